#include "dsp/QMCompressor.h"

#include <algorithm>
#include <cmath>

#include "foundation/QMRange.h"

namespace quillmere {

namespace {

// Below any magnitude, so the first sample of a run always sets the peak.
constexpr double kPeakStart = -999999999.0;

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
    for (int32_t i = 0; i < kBlockSize; ++i) {
        double x = samples[i];
        if (!std::isfinite(x))
            x = 0.0;
        currentBlock[i] = x;
        const double magnitude = std::fabs(x);
        if (magnitude > peak)
            peak = magnitude;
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

    for (int32_t i = 0; i < kBlockSize; ++i)
        samples[i] = delayedBlock[i] * (startGain + i * slope);

    divisor = std::max(target, 1.0);
    // Finite inputs and parameters can still overflow the level (extreme threshold and
    // output gain products); an infinite divisor would mute the channel for good.
    if (!std::isfinite(divisor)) {
        divisor = 1.0;
        releaseCounter = 0.0;
        releaseStep = 0.0;
    }
    lastLevel = level;
    std::copy(currentBlock, currentBlock + kBlockSize, delayedBlock);
}

} // namespace quillmere
