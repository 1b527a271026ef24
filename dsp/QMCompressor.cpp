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
static_assert(kRun % 8 == 0, "a run is taken eight samples at a time");

// Copies a run of samples into run and raises peak to the largest magnitude among them, when
// every sample is finite; answers false (with run and peak unspecified) otherwise. The
// magnitudes carry no sign and no NaN, so their maximum is the same value in any order,
// which lets it be taken in several lanes at once.
bool takeFiniteRun(const double* samples, double* run, double& peak)
{
#if defined(__SSE2__)
    const __m128d signless = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    const __m128d largest = _mm_set1_pd(std::numeric_limits<double>::max());
    // Four running maxima, so that no maximum waits for the one before it.
    __m128d highest[4];
    __m128d finite[4];
    for (int32_t lane = 0; lane < 4; ++lane) {
        highest[lane] = _mm_set1_pd(peak);
        finite[lane] = _mm_cmpeq_pd(highest[lane], highest[lane]);
    }
    for (int32_t i = 0; i < kRun; i += 8) {
        for (int32_t lane = 0; lane < 4; ++lane) {
            const __m128d x = _mm_loadu_pd(samples + i + 2 * lane);
            const __m128d magnitude = _mm_and_pd(x, signless);
            // False for infinities and NaN.
            finite[lane] = _mm_and_pd(finite[lane], _mm_cmple_pd(magnitude, largest));
            highest[lane] = _mm_max_pd(magnitude, highest[lane]);
            _mm_storeu_pd(run + i + 2 * lane, x);
        }
    }
    const __m128d allFinite = _mm_and_pd(_mm_and_pd(finite[0], finite[1]), _mm_and_pd(finite[2], finite[3]));
    if (_mm_movemask_pd(allFinite) != 3)
        return false;
    const __m128d top = _mm_max_pd(_mm_max_pd(highest[0], highest[1]), _mm_max_pd(highest[2], highest[3]));
    const double a = _mm_cvtsd_f64(top);
    const double b = _mm_cvtsd_f64(_mm_unpackhi_pd(top, top));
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

// out[i] += delayed[i] * (startGain + i * slope): the same products, added.
void addRamp(double* __restrict__ out, const double* __restrict__ delayed, double startGain, double slope)
{
    for (int32_t i = 0; i < kRun; ++i)
        out[i] += delayed[i] * (startGain + i * slope);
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
    std::memcpy(runs, other.runs, sizeof runs);
    delayedRun = other.delayedRun;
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
    std::fill(&runs[0][0], &runs[0][0] + 2 * kBlockSize, 0.0);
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
        processRun(samples + start, samples + start, false);
    // A partial run has no look-ahead; letting it through unlimited could pass peaks the
    // limiter exists to stop.
    std::fill(samples + whole, samples + count, 0.0);
}

void QMCompressor::processAdding(const double* samples, double* destination, int32_t count)
{
    if (samples == nullptr || destination == nullptr || count <= 0)
        return;
    const int32_t whole = count - count % kBlockSize;
    for (int32_t start = 0; start < whole; start += kBlockSize)
        processRun(samples + start, destination + start, true);
    // The silenced partial run, added as process would leave it (a sum that turns -0.0 into
    // 0.0 included).
    for (int32_t i = whole; i < count; ++i)
        destination[i] += 0.0;
}

void QMCompressor::processRun(const double* in, double* out, bool adding)
{
    double* const current = runs[1 - delayedRun];
    const double* const delayed = runs[delayedRun];
    double peak = kPeakStart;
    if (!takeFiniteRun(in, current, peak)) {
        // A run with an infinite or NaN sample, sample by sample.
        for (int32_t i = 0; i < kBlockSize; ++i) {
            double x = in[i];
            if (!std::isfinite(x))
                x = 0.0;
            current[i] = x;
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

    if (adding)
        addRamp(out, delayed, startGain, slope);
    else
        applyRamp(out, delayed, startGain, slope);

    divisor = std::max(target, 1.0);
    // Finite inputs and parameters can still overflow the level (extreme threshold and
    // output gain products); an infinite divisor would mute the channel for good.
    if (!std::isfinite(divisor)) {
        divisor = 1.0;
        releaseCounter = 0.0;
        releaseStep = 0.0;
    }
    lastLevel = level;
    // The run just taken plays next.
    delayedRun = 1 - delayedRun;
}

} // namespace quillmere
