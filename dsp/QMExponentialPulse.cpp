/*
 * Renders a retriggerable attack-decay curve block by block. restart puts the position at 0, and
 * process steps it once per sample through rise, fall and hold, carrying position and level into
 * the next call. The level also goes into an atomic mirror, which restart reads for its new
 * starting level. Construction, copying and reset all leave the envelope finished, so it rests at
 * its end level until restart is called.
 */
#include "dsp/QMExponentialPulse.h"

#include <cmath>
#include <limits>

#include "foundation/QMRange.h"

namespace quillmere {

namespace {

constexpr int64_t kLargestPosition = std::numeric_limits<int32_t>::max();

// Positions and the total length live in 32 bits; sums are taken in 64 and held at the
// largest 32-bit value, so a finished envelope that keeps running for hours stays finished
// instead of wrapping to a negative position (whose power would be NaN).
int32_t saturatedSum(int64_t a, int64_t b)
{
    const int64_t sum = a + b;
    return static_cast<int32_t>(sum > kLargestPosition ? kLargestPosition : sum);
}

} // namespace

QMExponentialPulse::QMExponentialPulse(int32_t attack, int32_t decay, double attackCurveIn, double decayCurveIn,
                                       double start, double peak, double end)
    : startLevel(start),
      currentLevel(end),
      attackSamples(attack < 0 ? 0 : attack),
      decaySamples(decay < 1 ? 1 : decay),
      totalSamples(saturatedSum(attack < 0 ? 0 : attack, decay < 0 ? 0 : decay)),
      peakLevel(peak),
      endLevel(end),
      attackCurve(attackCurveIn),
      decayCurve(decayCurveIn == 0.0 ? kSmallestDecayCurve : decayCurveIn)
{
    // Set here rather than in the initialiser list: position is declared before totalSamples, so
    // there it would read a total not yet computed.
    position = totalSamples;
    mirror(endLevel);
}

QMExponentialPulse::QMExponentialPulse(const QMExponentialPulse& other)
    : QMDspBase(other),
      position(other.totalSamples),
      startLevel(other.endLevel),
      currentLevel(other.endLevel),
      attackSamples(other.attackSamples),
      decaySamples(other.decaySamples),
      totalSamples(other.totalSamples),
      peakLevel(other.peakLevel),
      endLevel(other.endLevel),
      attackCurve(other.attackCurve),
      decayCurve(other.decayCurve)
{
    // An atomic cannot be copied, so the copy's mirror is written here; otherwise its first
    // restart would rise from 0 instead of the end level.
    mirror(endLevel);
}

QMObject* QMExponentialPulse::clone() const
{
    return new QMExponentialPulse(*this);
}

void QMExponentialPulse::mirror(double level)
{
    levelMirror.store(toInt32Saturated(level * kMirrorScale), std::memory_order_relaxed);
}

void QMExponentialPulse::reset()
{
    // One past totalSamples when the decay was given as 0 (it counts as 1 here): finished
    // either way.
    position = saturatedSum(decaySamples, attackSamples);
    currentLevel = endLevel;
    startLevel = endLevel;
    mirror(endLevel);
}

void QMExponentialPulse::setActive(bool)
{
    // Either flag value ends the envelope, so restart must come after activation.
    reset();
}

void QMExponentialPulse::restart()
{
    position = 0;
    startLevel = levelMirror.load(std::memory_order_relaxed) / kMirrorScale;
}

void QMExponentialPulse::process(double* out, int32_t count)
{
    if (out == nullptr || count <= 0)
        return;

    if (position >= totalSamples) {
        for (int32_t i = 0; i < count; ++i)
            out[i] = endLevel;
        position = saturatedSum(position, count);
        currentLevel = endLevel;
        return;
    }

    const double decayExponent = 1.0 / decayCurve;
    int64_t p = position;
    double v = endLevel;
    for (int32_t i = 0; i < count; ++i) {
        // Stepped before use, so the first sample after restart is p = 1. With attack 4,
        // attackCurve 2, start 0 and peak 1 the rise is 1/16, 1/4, 9/16, 1. An attack of 0 goes
        // straight to the decay and never divides by 0.
        if (p < kLargestPosition)
            ++p;
        if (p <= attackSamples)
            v = std::pow(static_cast<double>(p) / attackSamples, attackCurve) * (peakLevel - startLevel) + startLevel;
        else if (p < totalSamples)
            v = (1.0 - std::pow(static_cast<double>(p - attackSamples) / decaySamples, decayExponent)) *
                    (peakLevel - endLevel) +
                endLevel;
        else
            v = endLevel;
        out[i] = v;
    }
    position = static_cast<int32_t>(p);
    currentLevel = v;
    mirror(currentLevel);
}

} // namespace quillmere
