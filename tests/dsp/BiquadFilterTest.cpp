/*
 * Checks a second-order filter from the outside, comparing the samples it writes and the
 * coefficients and state it exposes with values worked out here by separate arithmetic. For a
 * given type, frequency and Q, cookbook supplies the expected section; transfer turns a section
 * into gain and phase, and directForm turns it into an output stream. New settings reach the
 * coefficients during processing, so a test has to process at least one sample before it reads
 * them. Filter state and LFO phase carry over between runs of the same filter, which lets a test
 * split one stream into several calls or change a setting midway.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/QMBiquadFilter.h"

using namespace quillmere;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;

// Single-precision constants widened, written out.
constexpr double kTarget001 = 0.009999999776482582;
// The lower limit that setQ applies. The tests compare with EXPECT_EQ, so the widened value is
// needed here: the double 0.001 is a different number and would fail.
constexpr double kQ0001 = 0.0010000000474974513;
// Share of the new squared sample in the running mean square; the old mean keeps the other 0.95 or
// so.
constexpr double kPowerWeight = 0.05000000074505806;
// Largest relative swing the LFO gives the numerator, reached at depth 1: the factor runs from
// 0.975 to 1.025.
constexpr double kLfoScale = 0.02500000037252903;

using Coefficients = QMBiquadFilter::Coefficients;

// The Audio EQ Cookbook sections, normalised so that a0 = 1, with the exact pi. For the
// band-pass (constant 0 dB peak) and the notch Q is a bandwidth in octaves.
Coefficients cookbook(int type, double f0, double q, double fs)
{
    // Angle per sample in radians: 1000 Hz at 44100 Hz gives about 0.1425.
    const double w0 = 2.0 * kPi * f0 / fs;
    const double cw = std::cos(w0);
    const double sw = std::sin(w0);
    // Types 3 and 4 turn a bandwidth in octaves into alpha, the others use the plain Q form. One
    // octave at 1000 Hz and 44100 Hz gives 0.14199 * sinh(0.34775), about 0.0504.
    const double alpha = (type == 3 || type == 4) ? sw * std::sinh(std::log(2.0) / 2.0 * q * w0 / sw) : sw / (2.0 * q);
    double b0 = 0, b1 = 0, b2 = 0;
    // A type outside 1 to 5 falls through with a zero numerator but still gets a non-zero
    // denominator, so this is no reference for the filter's unknown types, where the denominator
    // is zero too.
    switch (type) {
    case 1: b0 = (1 - cw) / 2; b1 = 1 - cw; b2 = (1 - cw) / 2; break;
    case 2: b0 = (1 + cw) / 2; b1 = -(1 + cw); b2 = (1 + cw) / 2; break;
    case 3: b0 = alpha; b1 = 0; b2 = -alpha; break;
    case 4: b0 = 1; b1 = -2 * cw; b2 = 1; break;
    // The numerator is the denominator in reverse order, which makes the gain 1 at each frequency
    // and leaves just a phase shift.
    case 5: b0 = 1 - alpha; b1 = -2 * cw; b2 = 1 + alpha; break;
    }
    // Dividing by a0 leaves the response unchanged and lets the recursion in directForm leave a0
    // out.
    const double a0 = 1 + alpha;
    Coefficients c;
    c.b0 = b0 / a0;
    c.b1 = b1 / a0;
    c.b2 = b2 / a0;
    c.a0 = 1.0;
    c.a1 = -2 * cw / a0;
    c.a2 = (1 - alpha) / a0;
    return c;
}

// H(e^jw) of a section at frequency f.
std::complex<double> transfer(const Coefficients& c, double f, double fs)
{
    // One sample of delay is a turn by -w on the unit circle, and two samples are its square.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / fs);
    const std::complex<double> z2 = z1 * z1;
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (c.a0 + c.a1 * z1 + c.a2 * z2);
}

// The tolerance is absolute and applies to each coefficient alone, so for a very small coefficient
// it is a loose check in relative terms.
void expectCoefficientsNear(const Coefficients& actual, const Coefficients& expected, double tolerance)
{
    EXPECT_NEAR(actual.b0, expected.b0, tolerance);
    EXPECT_NEAR(actual.b1, expected.b1, tolerance);
    EXPECT_NEAR(actual.b2, expected.b2, tolerance);
    EXPECT_NEAR(actual.a0, expected.a0, tolerance);
    EXPECT_NEAR(actual.a1, expected.a1, tolerance);
    EXPECT_NEAR(actual.a2, expected.a2, tolerance);
}

// A filter set up the way the biquad operator sets one up, then given its settings.
std::unique_ptr<QMBiquadFilter> makeFilter(int32_t type, double hz, double q, double smoothing = 1.0)
{
    // Activation comes before setFrequency because it supplies the sample rate, and the highest
    // frequency accepted at 44100 Hz is 22050. The default smoothing of 1 makes the coefficients
    // arrive within one sample, so tests that don't study the glide can read them at once.
    auto filter = std::make_unique<QMBiquadFilter>();
    filter->setFilterType(type);
    filter->activate(true, kRate);
    filter->setSmoothing(smoothing);
    filter->setQ(q);
    filter->setFrequency(hz);
    return filter;
}

std::vector<double> run(QMBiquadFilter& filter, const std::vector<double>& in)
{
    // The output has its own buffer, so the input stays intact for a reference calculation. The
    // filter is taken by reference and keeps its state: two runs in a row act as one longer
    // stream.
    std::vector<double> out(in.size());
    filter.process(out.data(), in.data(), static_cast<int32_t>(in.size()));
    return out;
}

std::vector<double> noise(size_t count, double amplitude, unsigned seed)
{
    // A fixed seed repeats the same samples on each run of one build, so a failure can be
    // reproduced. Tests that need unrelated signals pass different seeds.
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    std::vector<double> v(count);
    for (double& s : v)
        s = dist(engine);
    return v;
}

// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2] from rest: the direct
// form of the same section, an independent route to the same output.
std::vector<double> directForm(const Coefficients& c, const std::vector<double>& x)
{
    std::vector<double> y(x.size());
    // Zero history is the state at rest, so a filter compared with this output must start at rest
    // as well. An impulse of 1 gives b0 first and then b1 - a1 * b0.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        y[n] = c.b0 * x[n] + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        // The older value has to move before the newer one is overwritten; the other way round
        // both delays would hold the same sample.
        x2 = x1;
        x1 = x[n];
        y2 = y1;
        y1 = y[n];
    }
    return y;
}

} // namespace

// ---- construction, reset, activation --------------------------------------------------

TEST(BiquadFilter, ConstructorResetAndActivateSetTheirFields)
{
    QMBiquadFilter filter;
    EXPECT_STREQ(filter.getClassName(), "QMBiquadFilter");
    EXPECT_EQ(filter.getFilterType(), 3);
    EXPECT_EQ(filter.getQ(), 1.0);
    EXPECT_EQ(filter.getFrequency(), 0.0);
    EXPECT_EQ(filter.getSmoothing(), 1.0);
    EXPECT_EQ(filter.getSampleRate(), 0.0);
    EXPECT_EQ(filter.getLfoDepth(), 0.0);
    EXPECT_EQ(filter.getLfoIncrement(), 0.0);
    EXPECT_EQ(filter.getPower(), 0.0);
    // The getter hands out a reference into the filter, so t would follow later changes. Its
    // values are read before reset() for that reason.
    const Coefficients& t = filter.getTargetCoefficients();
    for (double v : {t.b0, t.b1, t.b2, t.a0, t.a1, t.a2})
        EXPECT_EQ(v, kTarget001);

    filter.reset();
    EXPECT_TRUE(filter.isDirty());
    // Reset fills both the coefficients in use and the targets with 0.5, a value that differs from
    // the 0.01 that construction and activation put in the targets.
    for (const Coefficients* c : {&filter.getCoefficients(), &filter.getTargetCoefficients()})
        for (double v : {c->b0, c->b1, c->b2, c->a0, c->a1, c->a2})
            EXPECT_EQ(v, 0.5);

    // After the reset both sets hold 0.5, so the checks below can tell what activation touches:
    // the targets go back to 0.01 while the a2 in use stays at 0.5.
    filter.activate(false, 48000.0);
    EXPECT_EQ(filter.getSampleRate(), 48000.0);
    EXPECT_FALSE(filter.isActive()); // the flag is not used
    EXPECT_EQ(filter.getTargetCoefficients().b1, kTarget001);
    EXPECT_EQ(filter.getTargetCoefficients().a2, kTarget001);
    EXPECT_EQ(filter.getCoefficients().a2, 0.5);
}

TEST(BiquadFilter, CloneCarriesOnExactlyWhereTheOriginalIs)
{
    // With smoothing 1/2000 about 37% of the distance is still left after the 2000 samples
    // compared below, so the glide stays under way throughout the comparison. The LFO and the
    // noise before the copy give phase and state values away from their starting points.
    auto filter = makeFilter(1, 700.0, 2.0, 1.0 / 2000.0);
    filter->setLfo(0.5, 3.0);
    const std::vector<double> first = noise(300, 0.5, 1);
    run(*filter, first);
    filter->setFrequency(2500.0); // a glide under way when copied

    std::unique_ptr<QMObject> copy(filter->clone());
    auto* twin = dynamic_cast<QMBiquadFilter*>(copy.get());
    ASSERT_NE(twin, nullptr);
    EXPECT_NE(twin->getId(), filter->getId());
    EXPECT_FALSE(twin->isActive());
    const std::vector<double> next = noise(2000, 0.5, 2);
    // Exact equality, with no tolerance: state, settings, glide and LFO phase must all be copied,
    // since a difference in one of them would show in the output.
    EXPECT_EQ(run(*twin, next), run(*filter, next));
}

// ---- setters --------------------------------------------------------------------------

struct SetterCase {
    // The name becomes part of the test's name through the generators below, so it has to be
    // unique within a table and made of letters, digits or underscores.
    const char* name;
    double value;
    double expected;
};

// A separate, empty fixture for each setter lets both share SetterCase while each suite gets its
// own table.
class BiquadFrequencySetter : public ::testing::TestWithParam<SetterCase> {};

TEST_P(BiquadFrequencySetter, ClampsIntoTheAudibleRange)
{
    const SetterCase& c = GetParam();
    QMBiquadFilter filter;
    filter.setFilterType(1);
    filter.activate(true, kRate);
    filter.setFrequency(1000.0); // away from the constructor's 0, which a 0 would leave alone
    filter.setFrequency(c.value);
    EXPECT_EQ(filter.getFrequency(), c.expected);
    EXPECT_TRUE(filter.isDirty());
}

// NaN and values under 16 end at the lower limit, while infinity ends at the upper one, half the
// sample rate of 44100.
const SetterCase kFrequencyCases[] = {
    {"Zero", 0.0, 16.0},
    {"NaN", kNaN, 16.0},
    {"TinyPositive", 1e-16, 16.0},
    {"TinyNegative", -1e-16, 16.0},
    {"Negative", -5.0, 16.0},
    {"BelowLowest", 3.0, 16.0},
    {"AboveNyquist", 30000.0, 22050.0},
    {"Infinite", kInf, 22050.0},
    {"InRange", 440.0, 440.0},
};
INSTANTIATE_TEST_SUITE_P(BiquadFilter, BiquadFrequencySetter, ::testing::ValuesIn(kFrequencyCases),
                         [](const ::testing::TestParamInfo<SetterCase>& info) { return info.param.name; });

class BiquadQSetter : public ::testing::TestWithParam<SetterCase> {};

TEST_P(BiquadQSetter, ClampsIntoItsRange)
{
    const SetterCase& c = GetParam();
    QMBiquadFilter filter;
    filter.setFilterType(1);
    filter.activate(true, kRate);
    filter.setQ(c.value);
    EXPECT_EQ(filter.getQ(), c.expected);
    EXPECT_TRUE(filter.isDirty());
}

// The setter's range is wider than what the computation accepts: 100 becomes 32 here and is cut to
// 4 later, when the coefficients are worked out.
const SetterCase kQCases[] = {
    {"Large", 100.0, 32.0},
    {"NaN", kNaN, kQ0001},
    {"Tiny", 1e-20, kQ0001},
    {"Zero", 0.0, kQ0001},
    {"Negative", -3.0, kQ0001},
    {"InRange", 0.5, 0.5},
};
INSTANTIATE_TEST_SUITE_P(BiquadFilter, BiquadQSetter, ::testing::ValuesIn(kQCases),
                         [](const ::testing::TestParamInfo<SetterCase>& info) { return info.param.name; });

TEST(BiquadFilter, UnchangedSettingsDoNotDirtyAndComputationLimitsQ)
{
    auto filter = makeFilter(1, 1000.0, 100.0);
    EXPECT_EQ(filter->getQ(), 32.0);
    // Eight silent samples are enough to trigger the computation, which clears the dirty flag and,
    // at smoothing 1, puts the result in use.
    run(*filter, std::vector<double>(8, 0.0));
    EXPECT_FALSE(filter->isDirty());
    // The computation limits Q to 4 in place; the coefficients are those of Q 4.
    EXPECT_EQ(filter->getQ(), 4.0);
    expectCoefficientsNear(filter->getCoefficients(), cookbook(1, 1000.0, 4.0, kRate), 1e-6);

    // Both values equal what the filter now holds. For Q that is the limited 4, not the 100 first
    // asked for, so setting 4 again counts as unchanged.
    filter->setFrequency(1000.0);
    filter->setQ(4.0);
    EXPECT_FALSE(filter->isDirty());
    filter->setQ(4.5);
    EXPECT_TRUE(filter->isDirty());
}

TEST(BiquadFilter, SmoothingStaysAFraction)
{
    QMBiquadFilter filter;
    filter.setSmoothing(1.0 / kRate);
    EXPECT_EQ(filter.getSmoothing(), 1.0 / kRate);
    filter.setSmoothing(2.5);
    EXPECT_EQ(filter.getSmoothing(), 1.0);
    filter.setSmoothing(-1.0);
    EXPECT_EQ(filter.getSmoothing(), 0.0);
    // NaN gives 1, an immediate jump, and not 0, at which the coefficients would stop moving
    // towards their targets.
    filter.setSmoothing(kNaN);
    EXPECT_EQ(filter.getSmoothing(), 1.0);
}

// ---- frequency responses --------------------------------------------------------------

struct ResponseCase {
    const char* name;
    int32_t type;
    double frequency;
    // A quality factor for types 1, 2 and 5, and a width in octaves for types 3 and 4.
    double q;
};

// The frequencies stay between about 110 and 10760 Hz, where the filter uses them unaltered, and Q
// stays at or below 4, the computation's limit. A case outside either range would need its
// reference worked out from the limited value.
const ResponseCase kResponseCases[] = {
    {"LowPass", 1, 1000.0, 0.7071},
    {"LowPassResonant", 1, 3000.0, 4.0},
    {"HighPass", 2, 1000.0, 0.5},
    {"HighPassResonant", 2, 200.0, 2.0},
    {"BandPassOctave", 3, 1000.0, 1.0},
    {"BandPassNarrow", 3, 5000.0, 0.25},
    {"Notch", 4, 1000.0, 1.0},
    {"AllPass", 5, 2000.0, 0.7},
};

class BiquadResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(BiquadResponse, CoefficientsFollowTheCookbook)
{
    const ResponseCase& c = GetParam();
    auto filter = makeFilter(c.type, c.frequency, c.q);
    run(*filter, std::vector<double>(4, 0.0));
    const Coefficients expected = cookbook(c.type, c.frequency, c.q, kRate);
    // Pi enters the filter in single precision: a relative error near 3e-8 in w.
    expectCoefficientsNear(filter->getCoefficients(), expected, 1e-6);
    // The glide holds the computed set rather than pulling it anywhere else.
    expectCoefficientsNear(filter->getTargetCoefficients(), expected, 1e-6);
}

TEST_P(BiquadResponse, SteadyStateSinesMatchTheTransferFunction)
{
    const ResponseCase& c = GetParam();
    const Coefficients reference = cookbook(c.type, c.frequency, c.q, kRate);
    // Whole hertz, so a one-second window holds whole periods and the projection onto the
    // probe frequency is exact.
    for (double probe : {50.0, 250.0, 700.0, 1000.0, 1400.0, 4000.0, 12000.0, 20000.0}) {
        auto filter = makeFilter(c.type, c.frequency, c.q);
        const double amplitude = 0.1; // the running power stays well below 1
        // Lets the start-up transient die out before measuring. The slowest case, the high-pass at
        // 200 Hz with Q 2, has poles of radius about 0.993, and 0.993 to the power 20000 is far
        // below double precision.
        const size_t settle = 20000;
        const size_t window = static_cast<size_t>(kRate);
        std::vector<double> in(settle + window);
        for (size_t n = 0; n < in.size(); ++n)
            in[n] = amplitude * std::sin(2.0 * kPi * probe * static_cast<double>(n) / kRate);
        const std::vector<double> out = run(*filter, in);

        // For x = A sin(wn), y = A |H| sin(wn + arg H) and (2/N) sum y e^-jwn = A H / j.
        std::complex<double> sum(0.0, 0.0);
        // The index n counts from the start of the stream and not of the window, which keeps the
        // projection in phase with the input sine.
        for (size_t n = settle; n < in.size(); ++n)
            sum += out[n] * std::polar(1.0, -2.0 * kPi * probe * static_cast<double>(n) / kRate);
        const std::complex<double> measured = std::complex<double>(0.0, 1.0) * sum * (2.0 / window) / amplitude;
        const std::complex<double> expected = transfer(reference, probe, kRate);
        // The absolute part of the tolerance is needed where the expected gain is close to zero,
        // as for the notch probed at its centre of 1000 Hz.
        EXPECT_NEAR(std::abs(measured), std::abs(expected), 1e-5 + 1e-5 * std::abs(expected))
            << c.name << " at " << probe << " Hz";
        // Compares the complex values, so a wrong phase fails too; for the all-pass the magnitude
        // alone would say little.
        EXPECT_LT(std::abs(measured - expected), 1e-5 + 1e-5 * std::abs(expected)) << c.name << " at " << probe << " Hz";
    }
}

TEST_P(BiquadResponse, RecursionEqualsTheDirectForm)
{
    const ResponseCase& c = GetParam();
    auto filter = makeFilter(c.type, c.frequency, c.q);
    run(*filter, std::vector<double>(1, 0.0));
    filter->activate(true, kRate); // back at rest with the same coefficients
    // directForm has no normaliser, so the noise is kept quiet enough for the filter's running
    // power not to exceed 1.
    const std::vector<double> in = noise(5000, 0.2, 3);
    const std::vector<double> out = run(*filter, in);
    // Takes the filter's own coefficients and not the cookbook's. The small error from the
    // single-precision pi then drops out and the tolerance can be as tight as 1e-12.
    const std::vector<double> expected = directForm(filter->getCoefficients(), in);
    for (size_t n = 0; n < in.size(); ++n)
        ASSERT_NEAR(out[n], expected[n], 1e-12) << n;
}

INSTANTIATE_TEST_SUITE_P(BiquadFilter, BiquadResponse, ::testing::ValuesIn(kResponseCases),
                         [](const ::testing::TestParamInfo<ResponseCase>& info) { return info.param.name; });

TEST(BiquadFilter, NormalisedFrequencyIsHeldAwayFromDcAndNyquist)
{
    // 0.488 pi and 0.005 pi, in single precision.
    const double highest = 1.533097267150879;
    const double lowest = 0.015707964077591896;
    struct Row {
        double hz;
        double w;
    };
    // At 44100 Hz the two limits correspond to about 10760 Hz and 110.25 Hz. 22050 and 21600 both
    // lie above the first, 16 and 100 both below the second, so each pair must end on the same
    // coefficients.
    for (const Row& row : {Row{22050.0, highest}, Row{21600.0, highest}, Row{16.0, lowest}, Row{100.0, lowest}}) {
        auto filter = makeFilter(1, row.hz, 1.0);
        run(*filter, std::vector<double>(1, 0.0));
        // cookbook expects hertz, so the angle is converted back: 0.015708 * 44100 / (2 pi) is
        // 110.25.
        expectCoefficientsNear(filter->getCoefficients(), cookbook(1, row.w * kRate / (2.0 * kPi), 1.0, kRate), 1e-6);
    }
}

TEST(BiquadFilter, UnknownTypesAreSilent)
{
    // Covers the values next to the valid range 1 to 5, a negative one and a distant one. Even a0
    // becomes 0, and loud noise must still give exact zeros.
    for (int32_t type : {0, 6, -1, 1000}) {
        auto filter = makeFilter(type, 1000.0, 1.0);
        const std::vector<double> out = run(*filter, noise(1000, 0.9, 4));
        for (double v : out)
            ASSERT_EQ(v, 0.0) << type;
        const Coefficients& c = filter->getCoefficients();
        for (double v : {c.b0, c.b1, c.b2, c.a0, c.a1, c.a2})
            EXPECT_EQ(v, 0.0) << type;
    }
}

// ---- glide ----------------------------------------------------------------------------

TEST(BiquadFilter, JumpOrGlideTowardsNewCoefficients)
{
    const Coefficients before = cookbook(1, 1000.0, 0.5, kRate);
    const Coefficients after = cookbook(1, 4000.0, 0.5, kRate);

    // Smoothing 1: the new set is in place after the first sample of the next block.
    auto jump = makeFilter(1, 1000.0, 0.5);
    run(*jump, std::vector<double>(64, 0.0));
    jump->setFrequency(4000.0);
    run(*jump, std::vector<double>(1, 0.0));
    expectCoefficientsNear(jump->getCoefficients(), after, 1e-6);

    // Smoothing 1 / sampleRate: a time constant of about a second.
    auto glide = makeFilter(1, 1000.0, 0.5, 1.0 / kRate);
    run(*glide, std::vector<double>(64, 0.0));
    // The first computation is taken over at once even with slow smoothing: 64 samples at 1/44100
    // would have covered just 0.15% of the way. The glide measured below therefore starts from a
    // known set.
    expectCoefficientsNear(glide->getCoefficients(), before, 1e-6);
    glide->setFrequency(4000.0);
    run(*glide, std::vector<double>(static_cast<size_t>(kRate), 0.0));
    // Each sample leaves the fraction 1 - smoothing of the distance to the target, so after 44100
    // samples (1 - 1/44100)^44100, about 0.368, remains.
    const double remaining = std::pow(1.0 - 1.0 / kRate, kRate); // about 1 / e
    const Coefficients& c = glide->getCoefficients();
    // Distance still to go divided by the full distance: 1 at the start and 0 on arrival, whatever
    // the size or sign of the coefficient.
    EXPECT_NEAR((c.a1 - after.a1) / (before.a1 - after.a1), remaining, 1e-4);
    EXPECT_NEAR((c.b0 - after.b0) / (before.b0 - after.b0), remaining, 1e-4);
    EXPECT_NEAR(remaining, std::exp(-1.0), 1e-4);
}

TEST(BiquadFilter, StaysOnItsFilterThroughActivation)
{
    const Coefficients lowPass = cookbook(1, 1000.0, 0.5, kRate);
    // The operator's sequence: a new filter, its type, activation, then the glide and Q of
    // an active operator, and the frequency once per block.
    QMBiquadFilter filter;
    filter.setFilterType(1);
    filter.activate(true, kRate);
    filter.setSmoothing(1.0 / kRate);
    filter.setQ(0.5);
    std::vector<double> block(256, 0.0), out(256);
    // 344 blocks of 256 are 88064 samples. A glide at this smoothing would still have some 14% to
    // go by then, so the tight check after the loop also shows that a new filter starts directly
    // on its low-pass.
    for (int i = 0; i < 344; ++i) { // two seconds
        filter.setFrequency(1000.0);
        filter.process(out.data(), block.data(), 256);
    }
    expectCoefficientsNear(filter.getCoefficients(), lowPass, 1e-6);

    // Re-activation: frequency and Q are unchanged, so only activation itself can make the
    // filter recompute; it glides to the same low-pass, not to the cleared targets.
    filter.activate(true, kRate);
    filter.setSmoothing(1.0 / kRate);
    filter.setQ(0.5);
    for (int i = 0; i < 344; ++i) {
        filter.setFrequency(1000.0);
        filter.process(out.data(), block.data(), 256);
    }
    // The targets are checked first: activation sets them to 0.01, and values left there would
    // slowly pull the coefficients in use away from the low-pass.
    expectCoefficientsNear(filter.getTargetCoefficients(), lowPass, 1e-6);
    expectCoefficientsNear(filter.getCoefficients(), lowPass, 1e-6);

    // And it still low-passes: a 250 Hz sine passes, an 8 kHz one is cut by about 34 dB.
    for (double probe : {250.0, 8000.0}) {
        std::vector<double> in(8192), y(8192);
        for (size_t n = 0; n < in.size(); ++n)
            in[n] = 0.5 * std::sin(2.0 * kPi * probe * static_cast<double>(n) / kRate);
        filter.process(y.data(), in.data(), 8192);
        double peak = 0.0;
        // The first half is skipped because the same filter runs both probes, and the second one
        // begins with the remains of the first in its state.
        for (size_t n = 4096; n < y.size(); ++n)
            peak = std::max(peak, std::fabs(y[n]));
        EXPECT_NEAR(peak / 0.5, std::abs(transfer(lowPass, probe, kRate)), 2e-3) << probe;
    }
}

// ---- output guard and normaliser ------------------------------------------------------

TEST(BiquadFilter, NonFiniteOutputPutsTheStateBackAtRest)
{
    for (int32_t type = 1; type <= 5; ++type) {
        for (double bad : {kNaN, kInf, -kInf}) {
            auto filter = makeFilter(type, 1200.0, 0.8);
            std::vector<double> in(9000, 0.0);
            for (size_t n = 0; n < 4000; ++n)
                in[n] = 0.3 * std::sin(2.0 * kPi * 440.0 * static_cast<double>(n) / kRate);
            // The bad sample falls in the middle of the sine, when the state is not zero, so the
            // comparison below can tell a cleared state from a kept one.
            in[1500] = bad;
            const std::vector<double> out = run(*filter, in);

            EXPECT_EQ(out[1500], 0.0) << type << " " << bad;
            for (double v : out)
                ASSERT_TRUE(std::isfinite(v)) << type << " " << bad;

            // From the next sample on the filter behaves like one started at rest there.
            auto fresh = makeFilter(type, 1200.0, 0.8);
            // One silent sample puts the coefficients in place and activation then clears the
            // state, so the reference begins its tail at rest with the same coefficients as the
            // filter under test.
            run(*fresh, std::vector<double>(1, 0.0));
            fresh->activate(true, kRate);
            const std::vector<double> tail(in.begin() + 1501, in.end());
            const std::vector<double> expected = run(*fresh, tail);
            for (size_t n = 0; n < tail.size(); ++n)
                ASSERT_NEAR(out[1501 + n], expected[n], 1e-12) << type << " " << bad << " " << n;

            // No lasting offset: silence in gives silence out.
            for (size_t n = 8000; n < out.size(); ++n)
                ASSERT_LT(std::fabs(out[n]), 1e-9) << type << " " << bad << " " << n;
        }
    }
}

TEST(BiquadFilter, OverflowingInputRecovers)
{
    auto filter = makeFilter(5, 1000.0, 1.0);
    std::vector<double> in(30000, 0.0);
    // Two opposite extremes in a row drive both the recursion and the squared output past the
    // range of a double.
    in[100] = std::numeric_limits<double>::max();
    in[101] = -std::numeric_limits<double>::max();
    // The sine waits until sample 20000 because the running power falls by about 5% per silent
    // sample: from 1.8e308 it needs around 13840 samples to drop below 1, and until then the
    // output would still be divided.
    for (size_t n = 20000; n < 30000; ++n)
        in[n] = 0.2 * std::sin(2.0 * kPi * 1000.0 * static_cast<double>(n) / kRate);
    const std::vector<double> out = run(*filter, in);
    for (double v : out)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(filter->getPower()));
    // Once the running power has fallen back the all-pass passes the sine at full level.
    double peak = 0.0;
    for (size_t n = 25000; n < 30000; ++n)
        peak = std::max(peak, std::fabs(out[n]));
    EXPECT_NEAR(peak, 0.2, 1e-3);
}

TEST(BiquadFilter, TinyOutputsComeOutAsZeroWhileTheStateKeepsThem)
{
    auto filter = makeFilter(5, 1000.0, 1.0);
    // The all-pass gives about 0.867 * 1e-17 for the first sample, which comes out as exactly 0.
    // The state is not rounded in the same way, so small signals still take part in the recursion.
    std::vector<double> in = {1e-17, 0.0, 0.0};
    const std::vector<double> out = run(*filter, in);
    for (double v : out)
        EXPECT_EQ(v, 0.0);
    EXPECT_NE(filter->getState1(), 0.0);
    // Exact zeros pass as zeros.
    auto quiet = makeFilter(1, 1000.0, 1.0);
    for (double v : run(*quiet, std::vector<double>(100, 0.0)))
        EXPECT_EQ(v, 0.0);
}

TEST(BiquadFilter, LoudOutputIsNormalisedByItsRunningRms)
{
    const Coefficients lowPass = cookbook(1, 2000.0, 0.7, kRate);
    for (double level : {0.5, 3.0, -6.0}) {
        auto filter = makeFilter(1, 2000.0, 0.7);
        // A constant input meets a low-pass gain of 1 at 0 Hz, so the output settles at the level
        // itself and the settled power is its square, 9 for level 3.
        const std::vector<double> in(20000, level);
        const std::vector<double> out = run(*filter, in);

        // The direct form's output, then the mean square with weight 0.05 (single
        // precision); above a mean square of 1 the sample is divided by its square root.
        const std::vector<double> y = directForm(filter->getCoefficients(), in);
        double power = 0.0;
        for (size_t n = 0; n < in.size(); ++n) {
            // The current sample enters the mean before the comparison with 1. With y held at 3
            // the power runs 0.45, 0.88, 1.28, so division starts at the third sample, by about
            // 1.13.
            power = power + (y[n] * y[n] - power) * kPowerWeight;
            const double expected = power > 1.0 ? y[n] / std::sqrt(power) : y[n];
            ASSERT_NEAR(out[n], expected, 1e-9 * std::max(1.0, std::fabs(expected))) << level << " " << n;
        }
        // A steady level settles at RMS 1 when loud and passes unchanged when not.
        const double settled = std::fabs(level) > 1.0 ? std::copysign(1.0, level) : level;
        EXPECT_NEAR(out.back(), settled, 1e-9) << level;
        expectCoefficientsNear(filter->getCoefficients(), lowPass, 1e-6);
    }
}

// ---- LFO ------------------------------------------------------------------------------

TEST(BiquadFilter, LfoSettingsAreClampedAndFollowTheSampleRate)
{
    QMBiquadFilter filter;
    filter.setFilterType(3);
    filter.setLfo(0.5, 2.0); // before any sample rate: the LFO stands still
    EXPECT_EQ(filter.getLfoDepth(), 0.5);
    EXPECT_EQ(filter.getLfoIncrement(), 0.0);
    filter.activate(true, kRate);
    // A cycle has 32768 phase units, so 2 Hz at 44100 Hz advances about 1.486 units per sample.
    // The rate given before activation was kept and takes effect once a sample rate exists.
    EXPECT_DOUBLE_EQ(filter.getLfoIncrement(), 32768.0 * 2.0 / kRate);

    struct Row {
        double depth, rate, expectedDepth, expectedRate;
    };
    // Depth is held within 0 to 1 and rate within 0.01 to 60 Hz, with NaN ending at the lower
    // limit of both.
    const Row rows[] = {
        {kNaN, kNaN, 0.0, kTarget001}, {-0.5, -1.0, 0.0, kTarget001}, {2.0, 100.0, 1.0, 60.0},
        {0.25, 0.001, 0.25, kTarget001}, {1.0, 60.0, 1.0, 60.0},        {0.75, 5.0, 0.75, 5.0},
    };
    for (const Row& row : rows) {
        filter.setLfo(row.depth, row.rate);
        EXPECT_EQ(filter.getLfoDepth(), row.expectedDepth) << row.depth;
        EXPECT_DOUBLE_EQ(filter.getLfoIncrement(), 32768.0 * row.expectedRate / kRate) << row.rate;
    }
    // The last row left the rate at 5 Hz; halving the sample rate doubles the step, to about 7.43
    // units.
    filter.activate(true, 22050.0);
    EXPECT_DOUBLE_EQ(filter.getLfoIncrement(), 32768.0 * 5.0 / 22050.0);
}

TEST(BiquadFilter, LfoScalesTheNumeratorByUpToTwoAndAHalfPercent)
{
    auto filter = makeFilter(3, 1000.0, 1.0);
    filter->setLfo(1.0, 10.0);
    run(*filter, std::vector<double>(1, 0.0)); // coefficients computed, phase 0 used
    // A copy, not a reference, so the expected values stay fixed while the filter goes on
    // processing.
    const Coefficients target = filter->getTargetCoefficients();
    const double increment = filter->getLfoIncrement();
    double phase = increment;
    double x = 0.0, out = 0.0;
    // At 10 Hz a cycle takes 4410 samples, so the loop covers two full cycles and passes the phase
    // wrap twice.
    for (int n = 1; n < 9000; ++n) {
        // The phase is cut to a whole unit before the sine is taken, while the fraction stays in
        // the accumulator. At a quarter cycle, unit 8192, the factor is 1.025.
        const double factor = 1.0 + kLfoScale * std::sin(2.0 * kPi * std::floor(phase) / 32768.0);
        filter->process(&out, &x, 1);
        const Coefficients& c = filter->getCoefficients();
        ASSERT_NEAR(c.b0, target.b0 * factor, 1e-9) << n;
        ASSERT_NEAR(c.b2, target.b2 * factor, 1e-9) << n;
        // Exact equality: the LFO scales the numerator and leaves the feedback coefficients alone.
        ASSERT_EQ(c.a1, target.a1) << n;
        phase += increment;
        if (phase >= 32768.0)
            phase -= 32768.0;
    }
    EXPECT_NEAR(filter->getLfoPhase(), phase, 1e-6);

    // During a slow glide the factor scales the gliding numerator afresh on every sample;
    // it never compounds, so the numerator stays within 2.5% of the glide's path.
    auto gliding = makeFilter(3, 500.0, 1.0, 1.0 / kRate);
    gliding->setLfo(1.0, 0.5);
    run(*gliding, std::vector<double>(1, 0.0));
    // The single sample processed so far used phase 0, where the factor is 1, so this value
    // carries no LFO scaling.
    const double from = gliding->getCoefficients().b0;
    gliding->setFrequency(8000.0);
    // One sample makes the filter compute the new target, which is read next; at this smoothing
    // the glide itself has barely begun.
    run(*gliding, std::vector<double>(1, 0.0));
    const double to = gliding->getTargetCoefficients().b0;
    // The LFO swing widens the range between both ends of the glide by 2.5%, and the factor of
    // 1e-12 allows for rounding.
    const double lo = std::min(from, to) * (1.0 - kLfoScale) * (1.0 - 1e-12);
    const double hi = std::max(from, to) * (1.0 + kLfoScale) * (1.0 + 1e-12);
    std::vector<double> silence(256, 0.0), y(256);
    for (int block = 0; block < 700; ++block) { // four seconds
        gliding->process(y.data(), silence.data(), 256);
        const double b0 = gliding->getCoefficients().b0;
        ASSERT_GE(b0, lo) << block;
        ASSERT_LE(b0, hi) << block;
    }
}

// ---- blocks ---------------------------------------------------------------------------

TEST(BiquadFilter, OutputDoesNotDependOnBlockSizes)
{
    // Each row adds up to 6000, the length of the input. The first one, a single block, supplies
    // the reference, and the odd sizes put block borders at uneven places.
    const std::vector<std::vector<int>> chunkings = {
        {6000}, {256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256,
                 256, 256, 256, 256, 256, 112},
        {1, 1, 1, 2997, 3000}, {13, 500, 7, 1, 479, 5000}, {4096, 1904}};
    struct Setting {
        const char* name;
        double smoothing;
        double lfoDepth;
    };
    const Setting settings[] = {
        {"jump", 1.0, 0.0}, {"glide", 1.0 / 1000.0, 0.0}, {"slowGlide", 1.0 / kRate, 0.0}, {"glideWithLfo", 1.0 / 1000.0, 0.6}};
    const std::vector<double> in = noise(6000, 0.7, 5);
    for (const Setting& setting : settings) {
        std::vector<double> reference;
        for (const auto& chunks : chunkings) {
            auto filter = makeFilter(2, 300.0, 2.0, setting.smoothing);
            if (setting.lfoDepth > 0.0)
                filter->setLfo(setting.lfoDepth, 7.0);
            // Ten silent samples use up the first computation, which is taken over at once;
            // without them the change below would not start a glide.
            run(*filter, std::vector<double>(10, 0.0));
            filter->setFrequency(5000.0); // the glide starts with the stream
            filter->setQ(0.3);
            std::vector<double> out(in.size());
            size_t done = 0;
            for (int n : chunks) {
                filter->process(out.data() + done, in.data() + done, n);
                done += static_cast<size_t>(n);
            }
            ASSERT_EQ(done, in.size());
            if (reference.empty())
                reference = out;
            else
                EXPECT_EQ(out, reference) << setting.name << " in " << chunks.size() << " blocks";
        }
    }
}

TEST(BiquadFilter, ProcessesInPlaceAndIgnoresEmptyBlocks)
{
    auto a = makeFilter(4, 900.0, 0.5);
    auto b = makeFilter(4, 900.0, 0.5);
    const std::vector<double> in = noise(1000, 0.5, 6);
    std::vector<double> inPlace = in;
    // Input and output share one buffer, so each input sample has to be read before its place is
    // written. The second filter, with separate buffers, gives the reference.
    a->process(inPlace.data(), inPlace.data(), 1000);
    EXPECT_EQ(inPlace, run(*b, in));

    double sample = 0.25;
    // A count of zero, a negative count and a null output must each return without touching the
    // sample.
    a->process(&sample, &sample, 0);
    a->process(&sample, &sample, -4);
    a->process(nullptr, &sample, 1);
    EXPECT_EQ(sample, 0.25);
}
