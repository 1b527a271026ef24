/*
 * Checks QMFreqTweaker block by block against an independent model of the same overlap-add effect,
 * and checks the class's set-up rules on their own. The model windows a frame made of the last
 * block and the new one, takes it through a direct DFT, a plain function for the mode under test
 * and the inverse DFT, then adds the overlapping halves. Both sides carry history from block to
 * block, so a comparison holds only if they start fresh together and receive the same blocks in
 * the same order. Inputs come from seeded generators, and separate tests cover identity settings,
 * mode changes, extreme values, in-place arrays and allocations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dsp/QMDspBase.h"
#include "dsp/QMFreqTweaker.h"
#include "support/AllocationCounter.h"

using namespace quillmere;
using velmora_test::AllocationCounter;

namespace {

using Complex = std::complex<double>;
using Spectrum = std::vector<Complex>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
constexpr long double kPi = 3.141592653589793238462643383279502884L;
// The transform pair's twiddles derive from the single-precision 2 pi, so a round trip
// through it is exact only to about 1e-7 of the signal's level per stage.
constexpr double kTransformTolerance = 2e-6;

// The generator is taken by reference, so successive calls continue one sequence: a block and the
// side block drawn after it differ, while a fixed seed repeats the run.
std::vector<double> randomBlock(int count, std::mt19937& rng)
{
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> block(static_cast<size_t>(count));
    for (double& x : block)
        x = dist(rng);
    return block;
}

// The raised-cosine window over L points from its formula: the table point
// trunc(i * 32768 / L) of (1 - cos(x)) / 2, x stepping by the single-precision 2 pi over
// 32768.
std::vector<double> window(int L)
{
    const double step = (double)6.2831855f / 32768.0;
    std::vector<double> w(static_cast<size_t>(L));
    for (int i = 0; i < L; ++i) {
        // For L = 64 the points lie 512 apart, so w[16] reads point 8192 and is about 0.5, and
        // w[32] reads 16384 and is about 1. The truncation matters once L exceeds 32768: at 65536
        // the spacing is 0.5, and samples 0 and 1 both read point 0.
        const int64_t point = static_cast<int64_t>(i * (32768.0 / L));
        w[i] = (1.0 - std::cos(point * step)) * 0.5;
    }
    return w;
}

// The transform by its definition over n complex values, sign -1 forwards; the inverse
// (sign +1) divides by n.
Spectrum directDft(const Spectrum& x, int sign)
{
    // The sum runs in long double and costs n * n steps, which suits the short frames used here.
    // Rounding to double happens once per bin, at the end.
    const int n = static_cast<int>(x.size());
    Spectrum out(x.size());
    for (int k = 0; k < n; ++k) {
        std::complex<long double> sum = 0.0L;
        for (int j = 0; j < n; ++j) {
            // The product j * k is reduced modulo n before it becomes an angle, since whole turns
            // change nothing and a small angle keeps its precision. With n = 8 and j = k = 5, 25
            // becomes 1, an eighth of a turn. The cast to long comes before the multiplication, so
            // the product is not formed in int.
            const long double angle = sign * 2.0L * kPi * ((static_cast<long>(j) * k) % n) / n;
            sum += std::complex<long double>(x[j].real(), x[j].imag()) *
                   std::complex<long double>(std::cos(angle), std::sin(angle));
        }
        if (sign > 0)
            sum /= static_cast<long double>(n);
        out[k] = Complex(static_cast<double>(sum.real()), static_cast<double>(sum.imag()));
    }
    return out;
}

// What every mode sees: the analysis spectrum, the side-chain spectrum (all zeros where
// the mode takes none), the parameter and the side value (the first side sample).
struct Frame {
    // The spectra are held by reference, so a Frame must not outlive them; process() builds one as
    // a temporary for a single mode call.
    const Spectrum& analysis;
    const Spectrum& side;
    // This is the raw value handed to process(), possibly NaN, infinite or out of range; the mode
    // functions that use it limit, wrap or truncate it themselves.
    double param;
    double sideValue;
};

using ModeFunction = std::function<Spectrum(const Frame&)>;

// Limits to [lo, hi]; NaN counts as lo.
double limit(double value, double lo, double hi)
{
    // The negated comparison is what catches NaN: value >= lo is false for it, so it leaves here
    // as lo. Written as value < lo, the test would let NaN through to the return below.
    if (!(value >= lo))
        return lo;
    return value > hi ? hi : value;
}

// Callers scale the result by a bin count or a bin distance and cast it to int, so the value
// passed in must be finite.
double wrapUnit(double value)
{
    return wrapDouble(value, 0.0, 1.0);
}

// The effect outside the class: frames of [previous block, this block], windowed, sample
// pairs taken as complex values, transformed by the direct DFT, reshaped, transformed
// back with 1/H, windowed again and overlap-added with the weight 1 / (w[n]^2 + w[n+H]^2).
class ReferenceTweaker {
public:
    // L must be even, as H is half of it and samples are paired. The zeroed histories stand for
    // silence before the first block, which makes the first output block silent when the mode
    // leaves the spectrum unchanged.
    explicit ReferenceTweaker(int L)
        : L(L), H(L / 2), w(window(L)), previousIn(H, 0.0), previousSide(H, 0.0), overlap(H, 0.0)
    {
    }

    // Returns H samples for H samples in. A block enters as the late half of one frame and comes
    // back as the early half of the next, so an unchanged spectrum gives the input delayed by one
    // block. Both in and side must hold H values, even for a mode without side-chain, because
    // side[0] is read as the control value either way.
    std::vector<double> process(const std::vector<double>& in, const std::vector<double>& side, double param,
                                bool usesSide, const ModeFunction& mode)
    {
        // Both transforms must run before the histories below are replaced, or the frame would
        // hold the new block twice.
        const Spectrum analysis = transformFrame(previousIn, in);
        Spectrum sideSpectrum(H);
        if (usesSide)
            sideSpectrum = transformFrame(previousSide, side);
        previousIn = in;
        // A block without side-chain leaves zeros as history, so the next side-chain frame has a
        // silent early half.
        previousSide = usesSide ? side : std::vector<double>(H, 0.0);

        const Spectrum shaped = directDft(mode({analysis, sideSpectrum, param, side[0]}), 1);
        std::vector<double> frame(L);
        for (int m = 0; m < H; ++m) {
            // Real parts return to the even samples and imaginary parts to the odd ones, undoing
            // the pairing in transformFrame().
            frame[2 * m] = shaped[m].real() * w[2 * m];
            frame[2 * m + 1] = shaped[m].imag() * w[2 * m + 1];
        }
        std::vector<double> out(H);
        for (int n = 0; n < H; ++n) {
            // A sample is windowed twice in each of two frames, so its shares carry w[n]^2 and
            // w[n+H]^2, and this weight brings their sum back to 1. In the middle of the block
            // both windows are about 0.5: the shares are 0.25 each and the weight is 2. The two
            // windows add up to about 1, so the divisor stays near 0.5 or above and never reaches
            // zero.
            const double weight = 1.0 / (w[n] * w[n] + w[n + H] * w[n + H]);
            // The stored tail is used before the next line overwrites it with the tail of this
            // frame.
            out[n] = overlap[n] + frame[n] * weight;
            overlap[n] = frame[n + H] * weight;
        }
        return out;
    }

private:
    Spectrum transformFrame(const std::vector<double>& early, const std::vector<double>& late) const
    {
        Spectrum values(H);
        for (int m = 0; m < H; ++m) {
            // The index a runs over the whole frame of 2H samples: below H it reads the early
            // block, from H on the late one. Two neighbouring samples form one complex value, so H
            // values cover the frame.
            const int a = 2 * m;
            const double re = (a < H ? early[a] : late[a - H]) * w[a];
            const double im = (a + 1 < H ? early[a + 1] : late[a + 1 - H]) * w[a + 1];
            values[m] = Complex(re, im);
        }
        return directDft(values, -1);
    }

    // Members are initialised in the order they are declared here, so H has to stay above the
    // vectors that take their size from it.
    int L;
    int H;
    std::vector<double> w;
    // The last input block as it came in, without the window, because it gets a different half of
    // the window in the next frame.
    std::vector<double> previousIn;
    std::vector<double> previousSide;
    // The second half of the last frame, already windowed and weighted, waiting to be added to the
    // next output block.
    std::vector<double> overlap;
};

// Unlike std::polar, whose result is undefined for a negative or NaN magnitude, the plain products
// here are defined for any value.
Complex fromPolar(double magnitude, double angle)
{
    return Complex(magnitude * std::cos(angle), magnitude * std::sin(angle));
}

// ---- the modes, written from their descriptions -------------------------------------

Spectrum scaleFrequencies(const Frame& f)
{
    // Output bin i reads the input at i / r, so a ratio of 2 moves content up: bin 3 reads
    // position 1.5, halfway between bins 1 and 2. Output bins whose source lies at H or above stay
    // zero.
    const int H = static_cast<int>(f.analysis.size());
    // The lower limit is the single-precision 0.01 widened to double, slightly off the double
    // 0.01. At that ratio bin 1 would read a position near 100, so with 32 bins just bin 0
    // survives; a NaN ratio ends up the same.
    const double r = limit(f.param, (double)0.01f, 16.0);
    Spectrum out(H);
    for (int i = 0; i < H; ++i) {
        const double position = i / r;
        const int k = static_cast<int>(std::floor(position));
        if (k >= H)
            continue;
        const double t = position - k;
        const double m0 = std::abs(f.analysis[k]);
        const double a0 = std::arg(f.analysis[k]);
        // Past the last bin the magnitude fades towards zero while the angle stays put. With 32
        // bins and a ratio of 0.7, bin 22 reads position 31.43 and gets about 0.57 of bin 31.
        const double m1 = k + 1 < H ? std::abs(f.analysis[k + 1]) : 0.0;
        const double a1 = k + 1 < H ? std::arg(f.analysis[k + 1]) : a0;
        // Angles are interpolated as plain numbers without unwrapping: halfway between 3 and -3
        // radians gives 0, not pi. The class has to do the same to match.
        out[i] = fromPolar(m0 + (m1 - m0) * t, a0 + (a1 - a0) * t);
    }
    return out;
}

// Moves bins by a whole number, and bins with no source stay zero. A parameter of -5.9 truncates
// to -5, so with 32 bins outputs 0 to 26 take inputs 5 to 31.
Spectrum shiftBins(const Frame& f)
{
    const int H = static_cast<int>(f.analysis.size());
    Spectrum out(H);
    const double whole = std::isnan(f.param) ? 0.0 : std::trunc(f.param);
    // This test must come before the cast to long, which is undefined for infinity or a value
    // beyond the range of long. A shift of H bins or more leaves nothing to copy anyway.
    if (!(std::fabs(whole) < H))
        return out;
    const long shift = static_cast<long>(whole);
    for (int i = 0; i < H; ++i) {
        const long source = i - shift;
        if (source >= 0 && source < H)
            out[i] = f.analysis[source];
    }
    return out;
}

// Real and imaginary parts are multiplied separately, which is not the complex product: 1+2i and
// 3+4i give 3+8i, where the complex product would be -5+10i.
Spectrum multiplyParts(const Frame& f)
{
    Spectrum out(f.analysis.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = Complex(f.analysis[i].real() * f.side[i].real(), f.analysis[i].imag() * f.side[i].imag());
    return out;
}

// Squares each part on its own, so 1+2i becomes 1+4i and neither part can turn out negative.
Spectrum squareParts(const Frame& f)
{
    Spectrum out(f.analysis.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = Complex(f.analysis[i].real() * f.analysis[i].real(), f.analysis[i].imag() * f.analysis[i].imag());
    return out;
}

// Where a side bin is exactly zero with positive signs, std::arg gives 0 and the magnitude comes
// out as a positive real value.
Spectrum analysisMagnitudes(const Frame& f)
{
    Spectrum out(f.analysis.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = fromPolar(std::abs(f.analysis[i]), std::arg(f.side[i]));
    return out;
}

Spectrum sideMagnitudes(const Frame& f)
{
    Spectrum out(f.analysis.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = fromPolar(std::abs(f.side[i]), std::arg(f.analysis[i]));
    return out;
}

// Mirrors the lower half of the bins under a falling gain and leaves the upper half zero. With 32
// bins, output 0 is bin 15 at gain 1, and output 15 is bin 0 at 1 - 15 * 0.06125 = 0.08125.
Spectrum reverseLowerHalf(const Frame& f)
{
    const int H = static_cast<int>(f.analysis.size());
    const int half = H / 2;
    Spectrum out(H);
    for (int i = 0; i < half; ++i)
        out[i] = f.analysis[half - 1 - i] * (1.0 - i * (0.98 / half));
    return out;
}

// Rotation acts on the doubles of each half of the frame, not on bins.
Spectrum rotateHalves(const Frame& f)
{
    // The bins are laid out as 2H doubles, real and imaginary parts alternating, and each run of H
    // doubles turns within itself. With H = 32 and a parameter of 0.3 the distance is trunc(9.6) =
    // 9; being odd, it moves real parts into imaginary places and the reverse.
    const int H = static_cast<int>(f.analysis.size());
    std::vector<double> flat(2 * H);
    for (int i = 0; i < H; ++i) {
        flat[2 * i] = f.analysis[i].real();
        flat[2 * i + 1] = f.analysis[i].imag();
    }
    const int d = static_cast<int>(wrapUnit(f.param) * H);
    std::vector<double> rotated = flat;
    // Distances of 0, H - 2 and H - 1 leave the values unrotated: 0.99 with H = 32 gives 31, which
    // is not below 30, so the frame is copied as it is.
    if (d > 0 && d < H - 2) {
        for (int half = 0; half < 2 * H; half += H)
            for (int i = 0; i < H; ++i)
                rotated[half + (i + d) % H] = flat[half + i];
    }
    Spectrum out(H);
    for (int i = 0; i < H; ++i)
        out[i] = Complex(rotated[2 * i], rotated[2 * i + 1]);
    return out;
}

Spectrum taperBand(const Frame& f)
{
    const int H = static_cast<int>(f.analysis.size());
    // The centre scales with H - 1 and is truncated, so a wrapped value just below 1 gives 62 of
    // 64 bins, not 63. For 0.5 it is trunc(31.5) = 31; with a width of 8, bin 35 gets gain 0.5,
    // and bins up to 23 or from 39 get none.
    const int centre = static_cast<int>(wrapUnit(f.param) * (H - 1));
    // The lower bound of 1 keeps the division below from having a zero divisor when H is under 8.
    const int width = std::max(1, H / 8);
    Spectrum out(H);
    for (int i = 0; i < H; ++i)
        out[i] = f.analysis[i] * std::max(0.0, 1.0 - std::abs(i - centre) / static_cast<double>(width));
    return out;
}

Spectrum resampleSpectrum(const Frame& f)
{
    const int H = static_cast<int>(f.analysis.size());
    // The cap at H - 1 keeps the span below at 1 or more, so fmod has a usable divisor and the bin
    // read stays inside the spectrum.
    const int start = std::min(H - 1, static_cast<int>(wrapUnit(f.param) * H));
    const double d = limit(f.sideValue, -10.0, 10.0);
    // The side value acts in octaves, inverted: 1 gives a step of 0.5, and -1.5 gives about 2.83.
    // A value of 20 is limited to 10, a step of 1/1024, so with 32 bins each output reads the
    // start bin.
    const double step = std::pow(2.0, -d);
    const double span = H - start;
    Spectrum out(H);
    // The read position wraps within the bins from start upwards. With H = 32, start 8 and step
    // 0.5, output 5 reads 8 + trunc(2.5) = bin 10. From start 31 the span is 1, and each output
    // reads bin 31.
    for (int i = 0; i < H; ++i)
        out[i] = f.analysis[start + static_cast<int>(std::fmod(i * step, span))];
    return out;
}

Spectrum morphPeaks(const Frame& f)
{
    const int H = static_cast<int>(f.analysis.size());
    const double mix = wrapUnit(f.param);
    Spectrum out(H);
    // The search windows are up to 64 bins long but start every 2 bins, so they overlap heavily
    // and one peak is found by many of them. Near the top the windows shrink to the bins that are
    // left.
    for (int i = 0; i < H; i += 2) {
        const int end = std::min(H, i + 64);
        int peakA = i;
        int peakS = i;
        for (int k = i; k < end; ++k) {
            // The strict comparison keeps the lowest bin when magnitudes tie; with >= the highest
            // would win and the target could move.
            if (std::abs(f.analysis[k]) > std::abs(f.analysis[peakA]))
                peakA = k;
            if (std::abs(f.side[k]) > std::abs(f.side[peakS]))
                peakS = k;
        }
        // The cast truncates towards the analysis peak in both directions: peaks at 10 and 5 with
        // a mix of 0.3 give 10 + trunc(-1.5) = 9.
        const int target = peakA + static_cast<int>((peakS - peakA) * mix);
        // This assigns rather than adds, so when several windows hit the same target the last one
        // stands, and the windows have to run in ascending order. At a mix of 0.3 the weights are
        // 0.2401 and 0.0081.
        out[target] = f.analysis[peakA] * std::pow(1.0 - mix, 4) + f.side[peakS] * std::pow(mix, 4);
    }
    return out;
}

Spectrum smoothMagnitudes(const Frame& f)
{
    const int H = static_cast<int>(f.analysis.size());
    // Maps the side value from [-1, 1] to a smoothing factor from 0 to 1; 0.2 gives 0.6. At 0 the
    // smoothed curve equals the magnitudes, so an amount of 1 doubles them. At 1 the state never
    // leaves the magnitude of bin 0, and that value is added to each bin.
    const double c = (limit(f.sideValue, -1.0, 1.0) + 1.0) * 0.5;
    const double amount = limit(f.param, 0.0, 1.0);
    std::vector<double> forward(H), backward(H);
    double state = std::abs(f.analysis[0]);
    for (int i = 0; i < H; ++i)
        forward[i] = state = c * state + (1.0 - c) * std::abs(f.analysis[i]);
    // The second pass runs downwards over the result of the first, starting from its last value,
    // so a peak spreads to both sides.
    state = forward[H - 1];
    for (int i = H - 1; i >= 0; --i)
        backward[i] = state = c * state + (1.0 - c) * forward[i];
    Spectrum out(H);
    // The smoothed curve is added on top of the original magnitude, and the angles stay. An amount
    // of 0 therefore leaves the spectrum unchanged whatever the side value is.
    for (int i = 0; i < H; ++i)
        out[i] = fromPolar(std::abs(f.analysis[i]) + amount * backward[i], std::arg(f.analysis[i]));
    return out;
}

// Returns 0 for an empty block. A NaN sample is passed over, since std::max keeps its first
// argument when the comparison fails.
double largestMagnitude(const std::vector<double>& x)
{
    double largest = 0.0;
    for (double v : x)
        largest = std::max(largest, std::fabs(v));
    return largest;
}

// A tweaker switched on at a given frame length.
std::unique_ptr<QMFreqTweaker> activeTweaker(int L)
{
    auto tweaker = std::make_unique<QMFreqTweaker>(L);
    tweaker->setActive(true);
    return tweaker;
}

std::vector<double> runBlock(QMFreqTweaker& tweaker, const std::vector<double>& in, const std::vector<double>& side,
                             double param)
{
    // The filler 99 lies far outside the blocks these tests expect, so a sample that process()
    // failed to write would stand out.
    std::vector<double> out(in.size(), 99.0);
    tweaker.process(out.data(), in.data(), side.data(), param);
    return out;
}

} // namespace

// ---- construction and set-up -----------------------------------------------------------

TEST(QMFreqTweaker, FrameLengthIsAPowerOfTwoInItsRange)
{
    struct Case {
        int32_t requested;
        int32_t expected;
    };
    // Lengths between two powers of two round down, 1000 to 512 and 17 to 16. Requests below 16,
    // zero and negative ones included, give 16, and those above 65536 give 65536.
    const Case cases[] = {
        {1024, 1024}, {1000, 512}, {16, 16}, {17, 16}, {8, 16}, {0, 16}, {-5, 16}, {65536, 65536}, {1 << 30, 65536},
    };
    for (const Case& c : cases) {
        QMFreqTweaker tweaker(c.requested);
        EXPECT_EQ(tweaker.getFrameLength(), c.expected) << c.requested;
        EXPECT_EQ(tweaker.getHalfFrame(), c.expected / 2) << c.requested;
    }
}

TEST(QMFreqTweaker, NameModeAndInactiveCopies)
{
    QMFreqTweaker tweaker(64);
    EXPECT_STREQ(tweaker.getClassName(), "QMFreqTweaker");
    EXPECT_EQ(tweaker.getMode(), 1);
    EXPECT_FALSE(tweaker.getUsesSideChain());
    EXPECT_FALSE(tweaker.isActive());

    // The original is switched on and given a mode other than the default before it is cloned, so
    // the checks below can tell what a copy takes over, frame length and mode, from what it does
    // not, the active state.
    tweaker.setActive(true);
    tweaker.setMode(5);
    std::unique_ptr<QMObject> object(tweaker.clone());
    // The unique_ptr keeps ownership; copy is just a typed view of the same object and must not be
    // deleted.
    auto* copy = dynamic_cast<QMFreqTweaker*>(object.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->getId(), tweaker.getId());
    EXPECT_EQ(copy->getFrameLength(), 64);
    EXPECT_EQ(copy->getMode(), 5);
    EXPECT_TRUE(copy->getUsesSideChain());
    // The copy has no buffers until it is switched on: it plays silence.
    EXPECT_FALSE(copy->isActive());
    std::vector<double> out(32, 99.0);
    const std::vector<double> in(32, 0.5);
    copy->process(out.data(), in.data(), in.data(), 1.0);
    EXPECT_EQ(out, std::vector<double>(32, 0.0));
}

TEST(QMFreqTweaker, ModeNumbersAndSideChainUse)
{
    struct Case {
        int32_t requested;
        int32_t mode;
        bool side;
    };
    const Case cases[] = {
        {1, 1, false},  {2, 2, false},   {3, 3, true},  {4, 4, false}, {5, 5, true},   {6, 6, true},
        {7, 7, true},   {8, 8, false},   {9, 9, false}, {10, 10, false}, {11, 11, true}, {12, 12, false},
        {0, 1, false},  {13, 1, false},  {-3, 1, false}, {INT32_MIN, 1, false},
    };
    QMFreqTweaker tweaker(32);
    for (const Case& c : cases) {
        // Mode 3 uses the side-chain, so starting from it shows that an invalid request really
        // falls back to mode 1 and clears the flag, rather than leaving the old mode in place.
        tweaker.setMode(3);
        tweaker.setMode(c.requested);
        EXPECT_EQ(tweaker.getMode(), c.mode) << c.requested;
        EXPECT_EQ(tweaker.getUsesSideChain(), c.side) << c.requested;
    }
}

TEST(QMFreqTweaker, WithoutBuffersTheOutputIsSilentAndNullArraysAreSafe)
{
    QMFreqTweaker tweaker(32);
    std::vector<double> out(16, 99.0);
    const std::vector<double> in(16, 1.0);
    // No buffers exist yet at this point, and reset() has to cope with that.
    tweaker.reset();
    tweaker.process(out.data(), in.data(), in.data(), 1.0);
    EXPECT_EQ(out, std::vector<double>(16, 0.0));

    tweaker.setActive(true);
    // With no output array there is nothing to compare; this step passes if the call returns.
    tweaker.process(nullptr, in.data(), in.data(), 1.0);
    // Refilled so that the silence checked next must come from the following call and not from an
    // earlier one.
    std::fill(out.begin(), out.end(), 99.0);
    tweaker.process(out.data(), nullptr, nullptr, 1.0);
    EXPECT_EQ(out, std::vector<double>(16, 0.0));

    // Switched off, the buffers are gone again.
    tweaker.setActive(false);
    std::fill(out.begin(), out.end(), 99.0);
    tweaker.process(out.data(), in.data(), in.data(), 1.0);
    EXPECT_EQ(out, std::vector<double>(16, 0.0));
}

// ---- identity: the inverse transform's scale -------------------------------------------

// Sines made here, plus noise, go through settings that leave the spectrum as it is; the
// output is the input one block later. An unscaled inverse would give H times the input,
// a quadrant lost to atan(im / re) would flip the sign of every bin whose real part is
// negative.
struct IdentityCase {
    // Also becomes the suffix of the test name, so it must be unique within the suite and use just
    // letters, digits and underscores.
    const char* name;
    int frameLength;
    int mode;
    double param;
    // The side input: the same signal as the input, or this constant.
    bool sideIsInput;
    double sideConstant;
};

// GoogleTest finds this overload through the type's own namespace and prints the name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const IdentityCase& c, std::ostream* os)
{
    *os << c.name;
}

class Identity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(Identity, OutputIsTheInputOneBlockLater)
{
    const IdentityCase& c = GetParam();
    auto tweaker = activeTweaker(c.frameLength);
    tweaker->setMode(c.mode);
    const int H = c.frameLength / 2;
    std::mt19937 rng(7);
    std::vector<double> previous(H, 0.0);
    // Counts samples across blocks, so the sines run on without a jump at block borders.
    int64_t n = 0;
    for (int block = 0; block < 8; ++block) {
        std::vector<double> in = randomBlock(H, rng);
        for (int i = 0; i < H; ++i, ++n)
            in[i] = 0.2 * in[i] + 0.5 * std::sin(2.0 * kPi * 0.013 * n) + 0.3 * std::cos(2.0 * kPi * 0.31 * n + 1.0);
        const std::vector<double> side = c.sideIsInput ? in : std::vector<double>(H, c.sideConstant);
        const std::vector<double> out = runBlock(*tweaker, in, side, c.param);
        for (int i = 0; i < H; ++i)
            ASSERT_NEAR(out[i], previous[i], kTransformTolerance) << "block " << block << ", sample " << i;
        previous = in;
    }
}

// Each setting leaves the spectrum alone for its own reason: a shift of 0.4 truncates to 0,
// magnitudes and angles taken from the same signal recombine to it, and a side value of 0 gives
// mode 10 a step of 1. The smoothing case has an amount of 0, so its side value of 0.3 must have
// no effect.
INSTANTIATE_TEST_SUITE_P(
    QMFreqTweaker, Identity,
    ::testing::Values(IdentityCase{"ScalingAtRatio1Frame16", 16, 1, 1.0, false, 0.0},
                      IdentityCase{"ScalingAtRatio1Frame64", 64, 1, 1.0, false, 0.0},
                      IdentityCase{"ScalingAtRatio1Frame1024", 1024, 1, 1.0, false, 0.0},
                      IdentityCase{"ShiftByNoBins", 64, 2, 0.4, false, 0.0},
                      IdentityCase{"AnalysisMagnitudesWithItsOwnAngles", 64, 5, 0.0, true, 0.0},
                      IdentityCase{"SideMagnitudesWithItsOwnAngles", 256, 6, 0.0, true, 0.0},
                      IdentityCase{"RotationByNothing", 64, 8, 0.0, false, 0.0},
                      IdentityCase{"ReadingAtRate1FromBin0", 64, 10, 0.0, false, 0.0},
                      IdentityCase{"SmoothingScaledToNothing", 64, 12, 0.0, false, 0.3}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.name); });

// A frame fed once and followed by silence comes back whole across the two blocks it
// reaches, whatever the window did to it on the way.
TEST(QMFreqTweaker, OneFrameComesBackWhole)
{
    const int L = 128;
    const int H = L / 2;
    auto tweaker = activeTweaker(L);
    std::mt19937 rng(11);
    const std::vector<double> frame = randomBlock(H, rng);
    const std::vector<double> silence(H, 0.0);
    // A new tweaker is in mode 1, where the parameter 1.0 is a ratio of 1. The first output is
    // silent because the block sits in the late half of its frame, and the third because the
    // overlap has been used up.
    const std::vector<double> first = runBlock(*tweaker, frame, silence, 1.0);
    const std::vector<double> second = runBlock(*tweaker, silence, silence, 1.0);
    const std::vector<double> third = runBlock(*tweaker, silence, silence, 1.0);
    for (int i = 0; i < H; ++i) {
        EXPECT_NEAR(first[i], 0.0, kTransformTolerance) << i;
        EXPECT_NEAR(second[i], frame[i], kTransformTolerance) << i;
        EXPECT_NEAR(third[i], 0.0, kTransformTolerance) << i;
    }
}

// ---- every mode against the reference ------------------------------------------------

enum class SideKind { Random, SameAsInput, Constant };

// The mode number and the reference function must describe the same effect, as nothing here ties
// them together. The constant counts just for SideKind::Constant; other kinds ignore it.
struct ModeCase {
    const char* name;
    int frameLength;
    int mode;
    double param;
    SideKind side;
    double sideConstant;
    ModeFunction reference;
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class Modes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(Modes, MatchTheReference)
{
    const ModeCase& c = GetParam();
    const int H = c.frameLength / 2;
    auto tweaker = activeTweaker(c.frameLength);
    tweaker->setMode(c.mode);
    ReferenceTweaker reference(c.frameLength);
    // The seed depends on the mode alone, so cases of one mode with the same frame length and kind
    // of side input hear identical blocks and differ just in their settings.
    std::mt19937 rng(1234 + c.mode);
    for (int block = 0; block < 6; ++block) {
        const std::vector<double> in = randomBlock(H, rng);
        std::vector<double> side;
        switch (c.side) {
        case SideKind::Random: side = randomBlock(H, rng); break;
        case SideKind::SameAsInput: side = in; break;
        case SideKind::Constant: side.assign(H, c.sideConstant); break;
        }
        const std::vector<double> out = runBlock(*tweaker, in, side, c.param);
        const std::vector<double> expected =
            reference.process(in, side, c.param, tweaker->getUsesSideChain(), c.reference);
        // Products of two spectra are as much larger as the spectra are.
        const double tolerance = kTransformTolerance * std::max(1.0, largestMagnitude(expected));
        for (int i = 0; i < H; ++i)
            ASSERT_NEAR(out[i], expected[i], tolerance) << "block " << block << ", sample " << i;
    }
}

// Several cases sit on the edges of the reference functions: ratios beyond both limits, a shift of
// 40 against 32 bins, a rotation just too long to apply, and a start at the top bin. The morph
// cases use frame 256, whose 128 bins exceed the 64-bin search window.
INSTANTIATE_TEST_SUITE_P(
    QMFreqTweaker, Modes,
    ::testing::Values(
        ModeCase{"ScaleUpByTwo", 64, 1, 2.0, SideKind::Random, 0.0, scaleFrequencies},
        ModeCase{"ScaleDownTo0_7", 64, 1, 0.7, SideKind::Random, 0.0, scaleFrequencies},
        ModeCase{"ScaleRatioLimitedBelow", 64, 1, 0.001, SideKind::Random, 0.0, scaleFrequencies},
        ModeCase{"ScaleRatioLimitedAbove", 64, 1, 100.0, SideKind::Random, 0.0, scaleFrequencies},
        ModeCase{"ScaleNaNRatioIsTheSmallest", 64, 1, kNaN, SideKind::Random, 0.0, scaleFrequencies},
        ModeCase{"ShiftUpThreeBins", 64, 2, 3.0, SideKind::Random, 0.0, shiftBins},
        ModeCase{"ShiftDownTruncatesTowardZero", 64, 2, -5.9, SideKind::Random, 0.0, shiftBins},
        ModeCase{"ShiftPastEveryBinIsSilent", 64, 2, 40.0, SideKind::Random, 0.0, shiftBins},
        ModeCase{"ShiftByInfinityIsSilent", 64, 2, -kInf, SideKind::Random, 0.0, shiftBins},
        ModeCase{"ProductOfParts", 64, 3, 0.0, SideKind::Random, 0.0, multiplyParts},
        ModeCase{"SquareOfParts", 64, 4, 0.0, SideKind::Random, 0.0, squareParts},
        ModeCase{"AnalysisMagnitudesSideAngles", 64, 5, 0.0, SideKind::Random, 0.0, analysisMagnitudes},
        ModeCase{"SideMagnitudesAnalysisAngles", 64, 6, 0.0, SideKind::Random, 0.0, sideMagnitudes},
        ModeCase{"ReversalFrame64", 64, 7, 0.0, SideKind::Random, 0.0, reverseLowerHalf},
        ModeCase{"ReversalFrame256", 256, 7, 0.0, SideKind::Random, 0.0, reverseLowerHalf},
        ModeCase{"RotateByNineValues", 64, 8, 0.3, SideKind::Random, 0.0, rotateHalves},
        ModeCase{"RotateByWrappedParameter", 64, 8, 1.25, SideKind::Random, 0.0, rotateHalves},
        ModeCase{"RotationTooLargeCopies", 64, 8, 0.99, SideKind::Random, 0.0, rotateHalves},
        ModeCase{"TaperAroundTheMiddle", 128, 9, 0.5, SideKind::Random, 0.0, taperBand},
        ModeCase{"TaperAtTheBottom", 128, 9, 0.0, SideKind::Random, 0.0, taperBand},
        ModeCase{"TaperAtTheTop", 128, 9, -1e-9, SideKind::Random, 0.0, taperBand},
        ModeCase{"ResampleAtHalfStepsFromAQuarter", 64, 10, 0.25, SideKind::Constant, 1.0, resampleSpectrum},
        ModeCase{"ResampleAtWideStepsFromTheMiddle", 64, 10, 0.5, SideKind::Constant, -1.5, resampleSpectrum},
        ModeCase{"ResampleRateLimited", 64, 10, 0.1, SideKind::Constant, 20.0, resampleSpectrum},
        ModeCase{"ResampleFromTheTopBin", 64, 10, 0.999, SideKind::Constant, 0.0, resampleSpectrum},
        ModeCase{"MorphTowardsTheSide", 256, 11, 0.3, SideKind::Random, 0.0, morphPeaks},
        ModeCase{"MorphAllAnalysis", 256, 11, 0.0, SideKind::Random, 0.0, morphPeaks},
        ModeCase{"MorphAllSide", 256, 11, 0.999, SideKind::Random, 0.0, morphPeaks},
        ModeCase{"SmoothHalfway", 64, 12, 0.5, SideKind::Constant, 0.2, smoothMagnitudes},
        ModeCase{"SmoothingWithoutMemoryDoublesMagnitudes", 64, 12, 1.0, SideKind::Constant, -1.0,
                 smoothMagnitudes},
        ModeCase{"SmoothingLimits", 64, 12, 7.0, SideKind::Constant, 5.0, smoothMagnitudes}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// The side-chain frame joins the side block of the previous side-chain block; after
// blocks without side-chain that earlier half is silence, not the control value left in
// the buffer.
TEST(QMFreqTweaker, SideChainStartsFromSilenceAfterBlocksWithoutIt)
{
    const int L = 64;
    const int H = L / 2;
    auto tweaker = activeTweaker(L);
    ReferenceTweaker reference(L);
    std::mt19937 rng(5);
    // Blocks 2 and 5 switch the side-chain on after blocks without it, so their earlier side half
    // must be silent. Blocks 3 and 6 follow side-chain blocks and must use the real previous side
    // block, even though block 6 also changes the mode.
    const int modes[] = {1, 1, 6, 6, 4, 3, 6};
    for (int block = 0; block < 7; ++block) {
        const int mode = modes[block];
        tweaker->setMode(mode);
        const std::vector<double> in = randomBlock(H, rng);
        std::vector<double> side = randomBlock(H, rng);
        // Far above the noise range of -1 to 1, so a control value wrongly kept as side history
        // would push the result well past the tolerance.
        side[0] = 50.0;
        const std::vector<double> out = runBlock(*tweaker, in, side, 1.0);
        const ModeFunction function = mode == 1 ? ModeFunction(scaleFrequencies)
                                      : mode == 3 ? ModeFunction(multiplyParts)
                                      : mode == 4 ? ModeFunction(squareParts)
                                                  : ModeFunction(sideMagnitudes);
        const std::vector<double> expected = reference.process(in, side, 1.0, tweaker->getUsesSideChain(), function);
        const double tolerance = kTransformTolerance * std::max(1.0, largestMagnitude(expected));
        for (int i = 0; i < H; ++i)
            ASSERT_NEAR(out[i], expected[i], tolerance) << "block " << block << ", sample " << i;
    }
}

TEST(QMFreqTweaker, PeakMorphAndSmoothingStartFromAClearedHistory)
{
    const int H = 32;
    std::mt19937 rng(3);
    for (const int mode : {11, 12}) {
        auto tweaker = activeTweaker(2 * H);
        for (int block = 0; block < 3; ++block)
            runBlock(*tweaker, randomBlock(H, rng), randomBlock(H, rng), 1.0);
        // The change of mode must come after the noise blocks, since it is what clears the
        // history. The silent block that follows is compared exactly, without a tolerance, so
        // nothing of the earlier frames may remain.
        tweaker->setMode(mode);
        const std::vector<double> silence(H, 0.0);
        EXPECT_EQ(runBlock(*tweaker, silence, silence, 0.5), silence) << mode;
    }
    // Other modes keep the history: the tail of the last frame still sounds.
    auto tweaker = activeTweaker(2 * H);
    for (int block = 0; block < 3; ++block)
        runBlock(*tweaker, randomBlock(H, rng), randomBlock(H, rng), 1.0);
    tweaker->setMode(4);
    const std::vector<double> silence(H, 0.0);
    EXPECT_GT(largestMagnitude(runBlock(*tweaker, silence, silence, 0.5)), 0.01);
}

// Parameters and side values of every kind keep every mode finite: no bin index is ever
// taken from them unchecked.
TEST(QMFreqTweaker, ExtremeParametersStayFiniteInEveryMode)
{
    // The value 2.5e9 is finite but larger than a 32-bit signed integer can hold, so it tests the
    // conversion to a bin number apart from the infinities.
    const double values[] = {kNaN, kInf, -kInf, 1e300, -1e300, 0.0, -0.0, 1.0, -1.0, 2.5e9};
    const int H = 32;
    std::mt19937 rng(9);
    for (int mode = 1; mode <= 12; ++mode) {
        // One tweaker runs through all 100 pairs of a mode, so a non-finite value caught in its
        // history could also show up in later blocks.
        auto tweaker = activeTweaker(2 * H);
        tweaker->setMode(mode);
        for (const double param : values) {
            for (const double sideValue : values) {
                const std::vector<double> in = randomBlock(H, rng);
                std::vector<double> side(H, sideValue);
                // In side-chain modes the side array is audio, and NaN samples would carry into
                // the spectrum by themselves. Extreme side values are therefore used just where
                // the array serves as a control value.
                if (tweaker->getUsesSideChain())
                    side = randomBlock(H, rng);
                const std::vector<double> out = runBlock(*tweaker, in, side, param);
                for (int i = 0; i < H; ++i)
                    ASSERT_TRUE(std::isfinite(out[i]))
                        << "mode " << mode << ", param " << param << ", side " << sideValue << ", sample " << i;
            }
        }
    }
}

// The caller may process in place: out may be the in or the side array.
TEST(QMFreqTweaker, InPlaceProcessingMatchesSeparateArrays)
{
    const int H = 32;
    for (const int mode : {1, 5}) {
        for (const bool overSide : {false, true}) {
            // The two tweakers get the same blocks from the start, so their histories agree and
            // the results can be compared for exact equality.
            auto separate = activeTweaker(2 * H);
            auto inPlace = activeTweaker(2 * H);
            separate->setMode(mode);
            inPlace->setMode(mode);
            std::mt19937 rng(17);
            for (int block = 0; block < 5; ++block) {
                const std::vector<double> in = randomBlock(H, rng);
                const std::vector<double> side = randomBlock(H, rng);
                const std::vector<double> expected = runBlock(*separate, in, side, 1.3);
                std::vector<double> a = in;
                std::vector<double> b = side;
                // Whichever array is the target gets overwritten, so process() must have taken
                // what it needs from both inputs before it writes there. Modes 1 and 5 cover this
                // without and with side-chain.
                double* target = overSide ? b.data() : a.data();
                inPlace->process(target, a.data(), b.data(), 1.3);
                ASSERT_EQ(overSide ? b : a, expected) << "mode " << mode << ", block " << block;
            }
        }
    }
}

// Blocks run on the audio thread: once the buffers exist, no mode allocates, nor does a
// change of mode.
TEST(QMFreqTweaker, BlocksAndModeChangesAllocateNothing)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "allocation counting is off under sanitizers";
    const int H = 256;
    auto tweaker = activeTweaker(2 * H);
    std::mt19937 rng(2);
    const std::vector<double> in = randomBlock(H, rng);
    const std::vector<double> side = randomBlock(H, rng);
    // The output is allocated before counting starts, and the loop calls process() directly
    // because runBlock() creates a vector on each call.
    std::vector<double> out(H);
    AllocationCounter counter(AllocationCounter::Scope::kAllThreads);
    for (int mode = 1; mode <= 12; ++mode) {
        tweaker->setMode(mode);
        for (int block = 0; block < 3; ++block)
            tweaker->process(out.data(), in.data(), side.data(), 0.37);
    }
    tweaker->reset();
    // Counting ends before the check, so memory that GoogleTest might use to report a failure is
    // not included. The reset() above still counts.
    counter.stop();
    EXPECT_EQ(counter.allocations(), 0);
}
