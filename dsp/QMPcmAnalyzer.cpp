/*
 * Reduces a block of samples to one number per call, in a single pass and with no state kept
 * between calls. The caller gives the length for two measures; the others read kBlockLength
 * samples unchecked, so the buffer must hold that many. NaN is skipped explicitly where it would
 * spoil a running total, and elsewhere simply fails the comparison.
 */
#include "dsp/QMPcmAnalyzer.h"

#include <cmath>

#include "foundation/QMRange.h"

namespace quillmere {

namespace {

// The signature's modulus: keeps it within 15 bits plus a sign.
constexpr int64_t kSignatureModulus = 32767;

} // namespace

double QMPcmAnalyzer::rms(const double* samples, int32_t count) const
{
    if (samples == nullptr || count <= 0)
        return 0.0;
    double squares = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        if (!std::isnan(samples[i]))
            squares += samples[i] * samples[i];
    }
    // Skipped NaN samples still count in the divisor: {4, NaN, NaN, NaN} gives sqrt(16 / 4) = 2.
    return std::sqrt(squares / count);
}

double QMPcmAnalyzer::peakLevel(const double* samples, int32_t count) const
{
    if (samples == nullptr || count <= 0)
        return 0.0;
    double peak = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        const double level = std::fabs(samples[i]);
        // A NaN level never compares larger, so it is never the peak.
        if (level > peak)
            peak = level;
    }
    return peak;
}

int32_t QMPcmAnalyzer::signature(const double* samples) const
{
    if (samples == nullptr)
        return 0;
    int64_t accumulator = 0;
    for (int32_t i = 0; i < kBlockLength; ++i) {
        if (std::isnan(samples[i]))
            continue;
        // Weighting by i makes the result depend on order, and a finite sample 0 adds nothing.
        // Samples of 0.5 at i = 1 and 2 give 500, then 1500. Fractions are dropped at each step,
        // so they never build up.
        accumulator = toInt64Saturated(static_cast<double>(accumulator) + samples[i] * 1000.0 * i);
    }
    return static_cast<int32_t>(accumulator % kSignatureModulus);
}

int32_t QMPcmAnalyzer::countJumps(double threshold, const double* samples) const
{
    if (samples == nullptr)
        return 0;
    int32_t jumps = 0;
    for (int32_t i = 1; i < kBlockLength; ++i) {
        // A threshold of 0 or below also counts equal neighbours.
        if (std::fabs(samples[i] - samples[i - 1]) >= threshold)
            ++jumps;
    }
    return jumps;
}

double QMPcmAnalyzer::sum(const double* samples) const
{
    if (samples == nullptr)
        return 0.0;
    double total = 0.0;
    for (int32_t i = 0; i < kBlockLength; ++i) {
        if (!std::isnan(samples[i]))
            total += samples[i];
    }
    return total;
}

int32_t QMPcmAnalyzer::countAbove(double threshold, const double* samples) const
{
    if (samples == nullptr)
        return 0;
    int32_t loud = 0;
    for (int32_t i = 0; i < kBlockLength; ++i) {
        if (std::fabs(samples[i]) >= threshold)
            ++loud;
    }
    return loud;
}

int32_t QMPcmAnalyzer::countZeroPairs(const double* samples) const
{
    if (samples == nullptr)
        return 0;
    int32_t pairs = 0;
    for (int32_t i = 1; i < kBlockLength; ++i) {
        // Negative zero matches too; a run of n zeros gives n - 1 pairs.
        if (samples[i] == 0.0 && samples[i - 1] == 0.0)
            ++pairs;
    }
    return pairs;
}

} // namespace quillmere
