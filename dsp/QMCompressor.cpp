#include "dsp/QMCompressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/QMRange.h"

namespace quillmere {

namespace {

// Below any magnitude, so the first sample of a run always sets the peak.
constexpr double kPeakStart = -999999999.0;

constexpr int32_t kRun = QMCompressor::kBlockSize;

// Copies a run of samples into run and raises peak to the largest magnitude among them, when
// every sample is finite; answers false (with run and peak unspecified) otherwise. The
// magnitudes carry no sign and no NaN, so their maximum is the same value in any order,
// which lets it be taken two lanes at a time.
bool takeFiniteRun(const double* samples, double* run, double& peak)
{
#if defined(__SSE2__)
    const __m128d signless = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    const __m128d largest = _mm_set1_pd(std::numeric_limits<double>::max());
    __m128d highest = _mm_set1_pd(peak);
    __m128d finite = _mm_cmpeq_pd(highest, highest);
    for (int32_t i = 0; i < kRun; i += 2) {
        const __m128d x = _mm_loadu_pd(samples + i);
        const __m128d magnitude = _mm_and_pd(x, signless);
        // False for infinities and NaN.
        finite = _mm_and_pd(finite, _mm_cmple_pd(magnitude, largest));
        highest = _mm_max_pd(magnitude, highest);
        _mm_storeu_pd(run + i, x);
    }
    if (_mm_movemask_pd(finite) != 3)
        return false;
    const double a = _mm_cvtsd_f64(highest);
    const double b = _mm_cvtsd_f64(_mm_unpackhi_pd(highest, highest));
    peak = a > b ? a : b;
    return true;
#else
    double highest = peak;
    for (int32_t i = 0; i < kRun; ++i) {
        const double x = samples[i];
        if (!std::isfinite(x))
            return false;
        run[i] = x;
        const double magnitude = std::fabs(x);
        if (magnitude > highest)
            highest = magnitude;
    }
    peak = highest;
    return true;
#endif
}

// out[i] = delayed[i] * (startGain + i * slope) over one run; the arrays never overlap (one
// is the caller's block, the other the compressor's own), which lets the loop vectorise.
void applyRamp(double* __restrict__ out, const double* __restrict__ delayed, double startGain, double slope)
{
    for (int32_t i = 0; i < kRun; ++i)
        out[i] = delayed[i] * (startGain + i * slope);
}

} // namespace

QMCompressor::QMCompressor()
    : knee(kDefaultThreshold * 1.0)
{
}

QMCompressor::QMCompressor(const QMCompressor& other)
    : QMDspBase(other),
      knee(other.knee),
      threshold(other.threshold),
      outputGain(other.outputGain),
      sampleRate(other.sampleRate),
      releaseSeconds(other.releaseSeconds),
      releaseBlocks(other.releaseBlocks),
      releaseCounter(other.releaseCounter),
      releaseStep(other.releaseStep),
      divisor(other.divisor),
      lastLevel(other.lastLevel)
{
    std::copy(other.delayedBlock, other.delayedBlock + kBlockSize, delayedBlock);
    std::copy(other.currentBlock, other.currentBlock + kBlockSize, currentBlock);
}

QMObject* QMCompressor::clone() const
{
    return new QMCompressor(*this);
}

void QMCompressor::reset()
{
    lastLevel = 0.0;
    releaseCounter = 0.0;
    releaseStep = 0.0;
    std::fill(delayedBlock, delayedBlock + kBlockSize, 0.0);
    std::fill(currentBlock, currentBlock + kBlockSize, 0.0);
}

void QMCompressor::clear()
{
    reset();
    divisor = 1.0;
}

void QMCompressor::activate(bool active, double newSampleRate)
{
    sampleRate = newSampleRate;
    knee = threshold * outputGain;
    updateReleaseBlocks();
    reset();
    setActive(active);
}

void QMCompressor::setRelease(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    releaseSeconds = seconds;
    updateReleaseBlocks();
}

void QMCompressor::setThreshold(double value)
{
    if (!std::isfinite(value))
        return;
    threshold = value;
    knee = outputGain * value;
}

void QMCompressor::setOutputGain(double value)
{
    if (!std::isfinite(value))
        return;
    outputGain = value;
    knee = threshold * value;
}

void QMCompressor::updateReleaseBlocks()
{
    // Whole samples first, then whole runs: both divisions truncate.
    releaseBlocks = static_cast<double>(toInt64Saturated(sampleRate * releaseSeconds) / kBlockSize);
}

void QMCompressor::process(double* samples, int32_t count)
{
    if (samples == nullptr || count <= 0)
        return;
    const int32_t whole = count - count % kBlockSize;
    for (int32_t start = 0; start < whole; start += kBlockSize)
        processRun(samples + start);
    // A partial run has no look-ahead; letting it through unlimited could pass peaks the
    // limiter exists to stop.
    std::fill(samples + whole, samples + count, 0.0);
}

void QMCompressor::processRun(double* samples)
{
    double peak = kPeakStart;
    if (!takeFiniteRun(samples, currentBlock, peak)) {
        // A run with an infinite or NaN sample, sample by sample.
        for (int32_t i = 0; i < kBlockSize; ++i) {
            double x = samples[i];
            if (!std::isfinite(x))
                x = 0.0;
            currentBlock[i] = x;
            const double magnitude = std::fabs(x);
            if (magnitude > peak)
                peak = magnitude;
        }
    }

    // 1.0 means the peak sits at the threshold (with an output gain of 1).
    const double level = outputGain - knee + peak;
    const double startGain = 1.0 / divisor;

    double newDivisor = 1.0;
    if (releaseCounter > 0.0) {
        releaseCounter -= 1.0;
        newDivisor = divisor - releaseStep;
    }

    double target = divisor;
    double slope = 0.0;
    if (lastLevel > 1.0 || level > 1.0 || newDivisor > 1.0) {
        if (releaseBlocks > 0.0 && newDivisor > lastLevel && newDivisor > level) {
            target = newDivisor; // the release goes on
        } else {
            if (level > lastLevel)
                target = level;
            else if (lastLevel > level)
                target = lastLevel;
            releaseCounter = releaseBlocks;
            // Without whole release runs the counter never runs, and the step is unused.
            releaseStep = releaseBlocks > 0.0 ? target / releaseBlocks : 0.0;
        }
        slope = (outputGain / target - startGain) / kBlockSize;
    }

    applyRamp(samples, delayedBlock, startGain, slope);

    divisor = std::max(target, 1.0);
    // Finite inputs and parameters can still overflow the level (extreme threshold and
    // output gain products); an infinite divisor would mute the channel for good.
    if (!std::isfinite(divisor)) {
        divisor = 1.0;
        releaseCounter = 0.0;
        releaseStep = 0.0;
    }
    lastLevel = level;
    std::memcpy(delayedBlock, currentBlock, sizeof delayedBlock);
}

} // namespace quillmere
