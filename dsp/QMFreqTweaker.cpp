/*
 * Reshapes a signal's spectrum in overlapping windowed frames, using one of twelve interchangeable
 * modes. A process call takes half a frame of input, joins it to the previous block, windows and
 * transforms the pair, and lets the current mode fill output from the spectra; it then transforms
 * back, windows again and overlap-adds. The modes share the buffers: analysis holds a spectrum
 * during the call and the last input block between calls, while smoothA and smoothB are scratch
 * for magnitudes and angles. setActive(true) must come first, since without buffers process writes
 * silence.
 */
#include "dsp/QMFreqTweaker.h"

#include <cmath>

#include "foundation/QMRange.h"

namespace quillmere {

namespace {

// The ratio limits of frequency scaling, single-precision 0.01 widened and 16.
constexpr double kSmallestRatio = (double)0.01f;
constexpr double kLargestRatio = 16.0;
// Mode 7's gain falls from 1 by this much across the mirrored half.
constexpr double kReversalFall = 0.98;
// Mode 10 reads at steps of 2^-d with d limited to this magnitude.
constexpr double kLargestRateExponent = 10.0;

// Rounds down to the minimum times a power of two: a request of five times the minimum gives four
// times it, if the maximum allows.
int32_t validFrameLength(int32_t requested)
{
    int32_t length = QMFreqTweaker::kMinimumFrameLength;
    while (length < QMFreqTweaker::kMaximumFrameLength && length * 2 <= requested)
        length *= 2;
    return length;
}

void zeroDoubles(double* data, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        data[i] = 0.0;
}

// A bin index from a real position, limited to [0, last].
int32_t binAt(double position, int32_t last)
{
    const int64_t bin = toInt64Saturated(position);
    if (bin < 0)
        return 0;
    if (bin > last)
        return last;
    return static_cast<int32_t>(bin);
}

} // namespace

QMFreqTweaker::QMFreqTweaker(int32_t requestedLength)
    : frameLength(validFrameLength(requestedLength)),
      halfFrame(frameLength / 2),
      activeMode(&QMFreqTweaker::scaleFrequencies),
      nextMode(&QMFreqTweaker::scaleFrequencies)
{
}

// The buffer pointers are not copied: two objects holding the same arrays would both delete them.
QMFreqTweaker::QMFreqTweaker(const QMFreqTweaker& other)
    : QMDspBase(other),
      frameLength(other.frameLength),
      halfFrame(other.halfFrame),
      usesSideChain(other.usesSideChain),
      activeMode(other.nextMode),
      nextMode(other.nextMode),
      mode(other.mode)
{
}

QMFreqTweaker::~QMFreqTweaker()
{
    freeBuffers();
}

QMObject* QMFreqTweaker::clone() const
{
    return new QMFreqTweaker(*this);
}

void QMFreqTweaker::reset()
{
    if (analysis == nullptr)
        return;
    zeroDoubles(analysis, frameLength);
    zeroDoubles(sideChain, frameLength);
    zeroDoubles(overlap, halfFrame);
    zeroDoubles(smoothA, halfFrame);
    zeroDoubles(smoothB, halfFrame);
    sideChainPrimed = true;
}

void QMFreqTweaker::setActive(bool state)
{
    QMDspBase::setActive(state);
    // Freed even when already active, so activating again starts from cleared buffers instead of
    // leaking the old ones. process uses these arrays, so it must not run during this call.
    freeBuffers();
    if (!state)
        return;
    allocateBuffers();
    reset();
}

void QMFreqTweaker::allocateBuffers()
{
    analysis = new double[frameLength]();
    output = new double[frameLength]();
    sideChain = new double[frameLength]();
    smoothA = new double[frameLength]();
    smoothB = new double[frameLength]();
    overlap = new double[halfFrame]();
    overlapGain = new double[halfFrame]();

    // The squared window of two frames half a frame apart, summed, weighs every output
    // sample; it is at least 1/2 (where both windows are 1/2), so the division is safe.
    for (int32_t i = 0; i < frameLength; ++i)
        output[i] = 1.0;
    applyHannWindow(output, frameLength);
    for (int32_t i = 0; i < halfFrame; ++i) {
        const double early = output[i];
        const double late = output[i + halfFrame];
        // halfFrame is divided out because inverseFft does not scale its halfFrame complex values.
        // Where the windows are 0 and 1 the gain is 1 / halfFrame; where both are 1/2 it is 2 /
        // halfFrame.
        overlapGain[i] = 1.0 / (halfFrame * (early * early + late * late));
    }
    zeroDoubles(output, frameLength);
}

void QMFreqTweaker::freeBuffers()
{
    delete[] analysis;
    delete[] output;
    delete[] sideChain;
    delete[] smoothA;
    delete[] smoothB;
    delete[] overlap;
    delete[] overlapGain;
    analysis = output = sideChain = smoothA = smoothB = overlap = overlapGain = nullptr;
}

void QMFreqTweaker::setMode(int32_t newMode)
{
    if (newMode < 2 || newMode > 12)
        newMode = 1;
    static constexpr SpectralFunction functions[12] = {
        &QMFreqTweaker::scaleFrequencies,       &QMFreqTweaker::shiftBins,
        &QMFreqTweaker::multiplySpectra,        &QMFreqTweaker::squareSpectrum,
        &QMFreqTweaker::crossAnalysisMagnitudes, &QMFreqTweaker::crossSideMagnitudes,
        &QMFreqTweaker::reverseLowerHalf,       &QMFreqTweaker::rotateHalves,
        &QMFreqTweaker::taperBand,              &QMFreqTweaker::resampleSpectrum,
        &QMFreqTweaker::morphPeaks,             &QMFreqTweaker::smoothMagnitudes,
    };
    if (newMode == 11 || newMode == 12)
        reset();
    mode = newMode;
    nextMode = functions[newMode - 1];
    usesSideChain = newMode == 3 || newMode == 5 || newMode == 6 || newMode == 7 || newMode == 11;
}

void QMFreqTweaker::process(double* out, const double* in, const double* side, double param)
{
    if (out == nullptr)
        return;
    const int32_t H = halfFrame;
    const int32_t L = frameLength;
    if (analysis == nullptr) {
        zeroDoubles(out, H);
        return;
    }

    activeMode = nextMode;

    if (in != nullptr)
        copyDoubles(H, analysis + H, in);
    else
        zeroDoubles(analysis + H, H);
    applyHannWindow(analysis, L);
    // The frame's L real samples are taken as H complex values, even indexes as real parts and odd
    // ones as imaginary parts, so a spectrum has H bins and fills the same L doubles.
    fft(analysis, H);

    // In side-chain modes side must hold H samples; in the others only side[0] is read.
    if (usesSideChain) {
        // After blocks without side-chain the first half holds a control value, not the
        // previous side block.
        if (!sideChainPrimed)
            zeroDoubles(sideChain, H);
        if (side != nullptr)
            copyDoubles(H, sideChain + H, side);
        else
            zeroDoubles(sideChain + H, H);
        applyHannWindow(sideChain, L);
        fft(sideChain, H);
    } else {
        sideChain[0] = side != nullptr ? side[0] : 0.0;
        sideChainPrimed = false;
    }

    // Needed because several modes write only some of the bins, and resampleSpectrum adds to what
    // is there.
    zeroDoubles(output, L);
    (this->*activeMode)(param);

    // The spectra are spent: this block becomes the first half of the next frames. Done
    // before out is written, so out may be the in or side array itself.
    if (in != nullptr)
        copyDoubles(H, analysis, in);
    else
        zeroDoubles(analysis, H);
    if (usesSideChain) {
        if (side != nullptr)
            copyDoubles(H, sideChain, side);
        else
            zeroDoubles(sideChain, H);
        sideChainPrimed = true;
    }

    inverseFft(output, H);
    applyHannWindow(output, L);
    // An output sample is the second half of the previous frame plus the first half of this one,
    // so out carries the previous input block, reshaped: a delay of H samples.
    for (int32_t i = 0; i < H; ++i) {
        out[i] = overlap[i] + output[i] * overlapGain[i];
        overlap[i] = output[i + H] * overlapGain[i];
    }
}

// Puts the H magnitudes in the lower half of polar and the H angles in the upper half, so polar
// needs frameLength elements and must not be the spectrum being read.
void QMFreqTweaker::toPolar(const double* spectrum, double* polar) const
{
    const int32_t H = halfFrame;
    for (int32_t i = 0; i < H; ++i) {
        const double re = spectrum[2 * i];
        const double im = spectrum[2 * i + 1];
        polar[i] = std::sqrt(re * re + im * im);
        // atan2, not atan(im / re): the ratio loses the quadrant of every bin whose real
        // part is negative.
        polar[H + i] = std::atan2(im, re);
    }
}

void QMFreqTweaker::fromPolar(const double* polar)
{
    const int32_t H = halfFrame;
    for (int32_t i = 0; i < H; ++i) {
        output[2 * i] = polar[i] * std::cos(polar[H + i]);
        output[2 * i + 1] = polar[i] * std::sin(polar[H + i]);
    }
}

// Fills bin i from source position i / ratio: ratio 4 lets bin 10 read 2.5, midway between bins 2
// and 3, and ratio 0.5 silences the bins from H / 2 up. Results go to smoothB because a ratio
// above 1 reads bins below i, which an in-place pass would already have replaced. A NaN param acts
// as the smallest ratio.
void QMFreqTweaker::scaleFrequencies(double param)
{
    const int32_t H = halfFrame;
    const double ratio = clampDouble(param, kSmallestRatio, kLargestRatio);
    toPolar(analysis, smoothA);
    const double* magnitude = smoothA;
    const double* angle = smoothA + H;
    for (int32_t i = 0; i < H; ++i) {
        const double position = i / ratio;
        const int64_t below = toInt64Saturated(position);
        if (below >= H) {
            // A ratio below 1 runs out of source bins: the rest of the spectrum is silent.
            smoothB[i] = smoothB[H + i] = 0.0;
            continue;
        }
        const double fraction = position - static_cast<double>(below);
        const int32_t k = static_cast<int32_t>(below);
        // Above the top bin the spectrum is empty: the magnitude fades towards 0 there.
        const double nextMagnitude = k + 1 < H ? magnitude[k + 1] : 0.0;
        const double nextAngle = k + 1 < H ? angle[k + 1] : angle[k];
        smoothB[i] = magnitude[k] + (nextMagnitude - magnitude[k]) * fraction;
        smoothB[H + i] = angle[k] + (nextAngle - angle[k]) * fraction;
    }
    fromPolar(smoothB);
}

void QMFreqTweaker::shiftBins(double param)
{
    const int32_t H = halfFrame;
    const int64_t shift = toInt64Saturated(param);
    if (shift >= H || shift <= -H)
        return;
    const int32_t d = static_cast<int32_t>(shift);
    for (int32_t i = 0; i < H; ++i) {
        // A shift of 3 fills bin 8 from bin 5 and leaves bins 0 to 2 at zero.
        const int32_t source = i - d;
        if (source < 0 || source >= H)
            continue;
        output[2 * i] = analysis[2 * source];
        output[2 * i + 1] = analysis[2 * source + 1];
    }
}

// Multiplies real parts with real parts and imaginary with imaginary, not as a complex product:
// 1+2i and 3+4i give 3+8i.
void QMFreqTweaker::multiplySpectra(double)
{
    multiplyDoubles(frameLength, output, analysis, sideChain);
}

void QMFreqTweaker::squareSpectrum(double)
{
    multiplyDoubles(frameLength, output, analysis, analysis);
}

void QMFreqTweaker::crossAnalysisMagnitudes(double)
{
    const int32_t H = halfFrame;
    toPolar(analysis, smoothA);
    toPolar(sideChain, smoothB);
    copyDoubles(H, smoothA + H, smoothB + H);
    fromPolar(smoothA);
}

// Pairs side-chain magnitudes with analysis angles, the opposite of crossAnalysisMagnitudes, so a
// silent side chain silences the output.
void QMFreqTweaker::crossSideMagnitudes(double)
{
    const int32_t H = halfFrame;
    toPolar(analysis, smoothA);
    toPolar(sideChain, smoothB);
    copyDoubles(H, smoothB + H, smoothA + H);
    fromPolar(smoothB);
}

// Bins from half up stay silent. With half = 4, bins 0 to 3 take bins 3 to 0 at gains 1, 0.755,
// 0.51 and 0.265.
void QMFreqTweaker::reverseLowerHalf(double)
{
    const int32_t half = halfFrame / 2;
    const double fall = kReversalFall / half;
    double gain = 1.0;
    for (int32_t i = 0; i < half; ++i) {
        const int32_t source = half - 1 - i;
        output[2 * i] = analysis[2 * source] * gain;
        output[2 * i + 1] = analysis[2 * source + 1] * gain;
        gain -= fall;
    }
}

void QMFreqTweaker::rotateHalves(double param)
{
    const int32_t H = halfFrame;
    const int64_t d = toInt64Saturated(wrapDouble(param, 0.0, 1.0) * H);
    if (!(d > 0 && d < H - 2)) {
        copyDoubles(frameLength, output, analysis);
        return;
    }
    const int32_t shift = static_cast<int32_t>(d);
    // The two halves of the array rotate separately, counted in doubles rather than bins: with H =
    // 8 and shift 2, index 7 lands on 1. An odd shift puts real parts in imaginary places.
    for (int32_t half = 0; half < frameLength; half += H) {
        for (int32_t i = 0; i < H; ++i) {
            int32_t target = i + shift;
            if (target >= H)
                target -= H;
            output[half + target] = analysis[half + i];
        }
    }
}

void QMFreqTweaker::taperBand(double param)
{
    const int32_t H = halfFrame;
    const int32_t centre = binAt(wrapDouble(param, 0.0, 1.0) * (H - 1), H - 1);
    const int32_t width = H / 8 > 0 ? H / 8 : 1;
    for (int32_t i = 0; i < H; ++i) {
        const int32_t distance = i > centre ? i - centre : centre - i;
        if (distance >= width)
            continue;
        // A triangle: with H = 64 the width is 8, so the gain is 1 at the centre, 0.5 four bins
        // away and 0 from eight bins on.
        const double gain = 1.0 - static_cast<double>(distance) / width;
        output[2 * i] = analysis[2 * i] * gain;
        output[2 * i + 1] = analysis[2 * i + 1] * gain;
    }
}

void QMFreqTweaker::resampleSpectrum(double param)
{
    const int32_t H = halfFrame;
    const int32_t start = binAt(wrapDouble(param, 0.0, 1.0) * H, H - 1);
    const double exponent = clampDouble(sideValue(), -kLargestRateExponent, kLargestRateExponent);
    // A side value of 1 gives step 0.5, so a bin is read twice in a row; -1 gives step 2, which
    // skips every other bin.
    const double step = std::pow(2.0, -exponent);
    // Reads run from the start bin to the top one and then start over there, so the
    // whole output is fed from the chosen part of the spectrum.
    const double span = H - start;
    for (int32_t i = 0; i < H; ++i) {
        double offset = i * step;
        // With H = 8, start 6 and step 1 the offsets run 0, 1, 0, 1, so bins 6 and 7 alternate.
        // start is at most H - 1, so span is never 0.
        offset -= std::floor(offset / span) * span;
        const int32_t k = binAt(start + offset, H - 1);
        output[2 * i] += analysis[2 * k];
        output[2 * i + 1] += analysis[2 * k + 1];
    }
}

void QMFreqTweaker::morphPeaks(double param)
{
    const int32_t H = halfFrame;
    const double mix = wrapDouble(param, 0.0, 1.0);
    const double keep = (1.0 - mix) * (1.0 - mix) * (1.0 - mix) * (1.0 - mix);
    const double take = mix * mix * mix * mix;
    toPolar(analysis, smoothA);
    toPolar(sideChain, smoothB);
    for (int32_t i = 0; i < H; i += 2) {
        const int32_t end = H - i > kPeakSearchBins ? i + kPeakSearchBins : H;
        int32_t peakA = i;
        int32_t peakS = i;
        for (int32_t k = i + 1; k < end; ++k) {
            if (smoothA[k] > smoothA[peakA])
                peakA = k;
            if (smoothB[k] > smoothB[peakS])
                peakS = k;
        }
        // The merged peak sits between the two, moved from the analysis peak towards the
        // side-chain peak by the mix; both lie in [i, end), so it does too.
        const int32_t target = peakA + static_cast<int32_t>(toInt64Saturated((peakS - peakA) * mix));
        // Peaks at 10 and 14 with mix 0.5 meet at bin 12, each weighted by 1/16. The result is
        // assigned, not added: when two search windows reach the same target, the later one
        // replaces the earlier.
        output[2 * target] = analysis[2 * peakA] * keep + sideChain[2 * peakS] * take;
        output[2 * target + 1] = analysis[2 * peakA + 1] * keep + sideChain[2 * peakS + 1] * take;
    }
}

void QMFreqTweaker::smoothMagnitudes(double param)
{
    const int32_t H = halfFrame;
    // Maps -1..1 to 0..1: coefficient 0 passes the magnitudes through unsmoothed, 1 holds the
    // starting value across all bins.
    const double coefficient = (clampDouble(sideValue(), -1.0, 1.0) + 1.0) * 0.5;
    const double amount = clampDouble(param, 0.0, 1.0);
    toPolar(analysis, smoothA);
    double state = smoothA[0];
    for (int32_t i = 0; i < H; ++i) {
        state = state * coefficient + smoothA[i] * (1.0 - coefficient);
        smoothB[i] = state;
    }
    // A second pass from the top down offsets the drift towards higher bins that the upward pass
    // causes.
    state = smoothB[H - 1];
    for (int32_t i = H - 1; i >= 0; --i) {
        state = state * coefficient + smoothB[i] * (1.0 - coefficient);
        smoothB[H + i] = state;
    }
    // The smoothed curve is added to the original magnitudes, so amount 0 leaves them alone and,
    // with coefficient 0, amount 1 doubles them. The angles in smoothA's upper half stay as
    // analysed.
    for (int32_t i = 0; i < H; ++i)
        smoothA[i] += smoothB[H + i] * amount;
    fromPolar(smoothA);
}

} // namespace quillmere
