#include "dsp/QMBiquadFilter.h"

#include <cmath>
#include <limits>

#include "dsp/QMWaveforms.h"
#include "foundation/QMRange.h"

namespace quillmere {

namespace {

// Pi as a single-precision constant: the normalised frequency is computed with it.
constexpr double kSinglePi = (double)3.1415927f;
// The normalised frequency stays between about 0.005 pi and 0.488 pi, away from DC and
// Nyquist where the sections' formulas lose precision or turn degenerate.
constexpr double kHighestW = (double)1.5330973f;
constexpr double kLowestW = (double)0.015707964f;
// The computation's own Q limits; setQ already keeps Q at or above 0.001.
constexpr double kLowestComputedQ = (double)0.0001f;
constexpr double kHighestComputedQ = 4.0;
// Per-sample weight of the newest squared output in the running power.
constexpr double kPowerWeight = (double)0.05f;
// Full LFO depth moves the numerator by 2.5%.
constexpr double kLfoScale = (double)0.025f;
// The running power saturates here instead of reaching infinity: an infinite power would
// turn into inf - inf = NaN on the next sample and switch the normaliser off for good.
constexpr double kLargestPower = std::numeric_limits<double>::max();

} // namespace

QMBiquadFilter::QMBiquadFilter()
{
    target.b0 = target.b1 = target.b2 = kInitialTarget;
    target.a0 = target.a1 = target.a2 = kInitialTarget;
    lfoTable = QMWaveforms::instance()->getTable(lfoTableLength, QMWaveforms::kSine);
}

QMBiquadFilter::QMBiquadFilter(const QMBiquadFilter& other)
    : QMDspBase(other),
      dirty(other.dirty),
      target(other.target),
      smoothing(other.smoothing),
      firstTime(other.firstTime),
      s1(other.s1),
      s2(other.s2),
      current(other.current),
      sampleRate(other.sampleRate),
      frequency(other.frequency),
      q(other.q),
      lfoDepth(other.lfoDepth),
      lfoRate(other.lfoRate),
      lfoIncrement(other.lfoIncrement),
      lfoTable(other.lfoTable),
      lfoPhase(other.lfoPhase),
      lfoTableLength(other.lfoTableLength),
      filterType(other.filterType),
      power(other.power)
{
    for (int k = 0; k < 3; ++k)
        glidingNumerator[k] = other.glidingNumerator[k];
}

QMObject* QMBiquadFilter::clone() const
{
    return new QMBiquadFilter(*this);
}

void QMBiquadFilter::reset()
{
    firstTime = true;
    dirty = true;
    power = 0.0;
    s1 = 0.0;
    s2 = 0.0;
    current.b0 = current.b1 = current.b2 = 0.5;
    current.a0 = current.a1 = current.a2 = 0.5;
    target = current;
    glidingNumerator[0] = glidingNumerator[1] = glidingNumerator[2] = 0.5;
    lfoPhase = 0.0;
}

void QMBiquadFilter::activate(bool, double newSampleRate)
{
    target.b0 = target.b1 = target.b2 = kInitialTarget;
    target.a0 = target.a1 = target.a2 = kInitialTarget;
    s1 = 0.0;
    s2 = 0.0;
    power = 0.0;
    lfoTable = QMWaveforms::instance()->getTable(lfoTableLength, QMWaveforms::kSine);
    sampleRate = newSampleRate;
    deriveLfoIncrement();
    // The targets just written describe no filter. Without a recomputation a re-activated
    // filter whose frequency and Q stay as they were would glide towards them for good.
    dirty = true;
}

void QMBiquadFilter::setFrequency(double hz)
{
    if (hz == frequency)
        return;
    if (std::isnan(hz) || (hz != 0.0 && std::fabs(hz) < kTinyValue))
        frequency = kLowestFrequency;
    else
        frequency = clampDouble(hz, kLowestFrequency, sampleRate * 0.5);
    dirty = true;
}

void QMBiquadFilter::setQ(double newQ)
{
    if (newQ == q)
        return;
    if (std::isnan(newQ) || (newQ != 0.0 && std::fabs(newQ) < kTinyValue))
        q = kLowestQ;
    else
        q = clampDouble(newQ, kLowestQ, kHighestQ);
    dirty = true;
}

void QMBiquadFilter::setLfo(double depth, double rateHz)
{
    if (std::isnan(depth) || depth < 0.0)
        lfoDepth = 0.0;
    else if (depth > 1.0)
        lfoDepth = 1.0;
    else
        lfoDepth = depth;

    if (std::isnan(rateHz) || rateHz < kLowestLfoRate)
        lfoRate = kLowestLfoRate;
    else if (rateHz > kHighestLfoRate)
        lfoRate = kHighestLfoRate;
    else
        lfoRate = rateHz;
    deriveLfoIncrement();
}

void QMBiquadFilter::setFilterType(int32_t type)
{
    filterType = type;
    reset();
}

void QMBiquadFilter::setSmoothing(double fraction)
{
    if (std::isnan(fraction))
        smoothing = 1.0;
    else
        smoothing = clampDouble(fraction, 0.0, 1.0);
}

void QMBiquadFilter::deriveLfoIncrement()
{
    // Before the first setLfo the increment stays 0, and without a usable sample rate the
    // division would give an infinite or negative step through the table.
    if (lfoRate > 0.0 && sampleRate > 0.0 && std::isfinite(sampleRate))
        lfoIncrement = static_cast<double>(lfoTableLength) * lfoRate / sampleRate;
    else
        lfoIncrement = 0.0;
}

void QMBiquadFilter::computeCoefficients()
{
    double w = frequency * 2.0 / sampleRate * kSinglePi;
    if (w >= kHighestW)
        w = kHighestW;
    else if (!(w > kLowestW)) // also a NaN from a sample rate of 0
        w = kLowestW;
    const double s = std::sin(w);
    const double c = std::cos(w);

    if (q < kLowestComputedQ)
        q = kLowestComputedQ;
    if (q > kHighestComputedQ)
        q = kHighestComputedQ;

    double alpha;
    if (filterType == kBandPass || filterType == kNotch)
        alpha = s * std::sinh(std::log(2.0) / 2.0 * q * w / s); // q as a bandwidth in octaves
    else
        alpha = s / (2.0 * q);

    Coefficients next;
    next.a0 = 1.0 + alpha;
    next.a1 = -2.0 * c;
    next.a2 = 1.0 - alpha;
    bool known = true;
    switch (filterType) {
    case kLowPass:
        next.b0 = (1.0 - c) / 2.0;
        next.b1 = 1.0 - c;
        next.b2 = (1.0 - c) / 2.0;
        break;
    case kHighPass:
        next.b0 = (1.0 + c) / 2.0;
        next.b1 = -(1.0 + c);
        next.b2 = (1.0 + c) / 2.0;
        break;
    case kBandPass:
        next.b0 = alpha;
        next.b1 = 0.0;
        next.b2 = -alpha;
        break;
    case kNotch:
        next.b0 = 1.0;
        next.b1 = -2.0 * c;
        next.b2 = 1.0;
        break;
    case kAllPass:
        next.b0 = 1.0 - alpha;
        next.b1 = -2.0 * c;
        next.b2 = 1.0 + alpha;
        break;
    default:
        known = false;
        break;
    }

    if (known) {
        const double a0 = next.a0;
        next.b0 /= a0;
        next.b1 /= a0;
        next.b2 /= a0;
        next.a0 /= a0;
        next.a1 /= a0;
        next.a2 /= a0;
    } else {
        // Silence: every coefficient 0, and nothing divided by the zero a0.
        next = Coefficients();
    }

    if (firstTime) {
        // The targets get the same set: left as they were, the running coefficients would
        // glide away from the filter just computed towards whatever the targets last held.
        current = next;
        target = next;
        glidingNumerator[0] = next.b0;
        glidingNumerator[1] = next.b1;
        glidingNumerator[2] = next.b2;
        firstTime = false;
    } else {
        target = next;
    }
    dirty = false;
}

double QMBiquadFilter::finishSample(double y)
{
    double out = y;
    if (!std::isfinite(y)) {
        // An infinite or NaN state would make every later output non-finite too. Silence
        // for this sample, and the recursion starts again from rest.
        s1 = 0.0;
        s2 = 0.0;
        out = 0.0;
    } else if (y != 0.0 && std::fabs(y) < kTinyValue) {
        out = 0.0;
    }
    power = power + (out * out - power) * kPowerWeight;
    if (power > kLargestPower)
        power = kLargestPower;
    if (power > 1.0)
        out /= std::sqrt(power);
    return out;
}

void QMBiquadFilter::processFixed(double* out, const double* in, int32_t count)
{
    const double b0 = current.b0, b1 = current.b1, b2 = current.b2;
    const double a1 = current.a1, a2 = current.a2;
    for (int32_t i = 0; i < count; ++i) {
        const double x = in[i];
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        out[i] = finishSample(y);
    }
    // The phase moves on even while the LFO has no depth, sample by sample as in the
    // gliding loop, so both loops leave it at the same value.
    if (lfoIncrement != 0.0 && lfoTableLength > 0) {
        const double length = static_cast<double>(lfoTableLength);
        for (int32_t i = 0; i < count; ++i) {
            lfoPhase += lfoIncrement;
            if (lfoPhase >= length) {
                lfoPhase -= length;
                if (lfoPhase >= length)
                    lfoPhase = std::fmod(lfoPhase, length);
            }
        }
    }
}

void QMBiquadFilter::processGliding(double* out, const double* in, int32_t count)
{
    const bool modulating = lfoDepth != 0.0 && lfoTable != nullptr && lfoTableLength > 0;
    const double length = static_cast<double>(lfoTableLength);
    for (int32_t i = 0; i < count; ++i) {
        const double x = in[i];
        const double y = current.b0 * x + s1;
        s1 = current.b1 * x - current.a1 * y + s2;
        s2 = current.b2 * x - current.a2 * y;
        out[i] = finishSample(y);

        current.a0 += (target.a0 - current.a0) * smoothing;
        current.a1 += (target.a1 - current.a1) * smoothing;
        current.a2 += (target.a2 - current.a2) * smoothing;
        glidingNumerator[0] += (target.b0 - glidingNumerator[0]) * smoothing;
        glidingNumerator[1] += (target.b1 - glidingNumerator[1]) * smoothing;
        glidingNumerator[2] += (target.b2 - glidingNumerator[2]) * smoothing;
        double factor = 1.0;
        if (modulating) {
            int32_t index = toInt32Saturated(lfoPhase);
            if (index < 0 || index >= lfoTableLength)
                index = 0;
            factor = 1.0 + lfoDepth * kLfoScale * lfoTable[index];
        }
        current.b0 = factor * glidingNumerator[0];
        current.b1 = factor * glidingNumerator[1];
        current.b2 = factor * glidingNumerator[2];

        if (lfoTableLength > 0) {
            lfoPhase += lfoIncrement;
            if (lfoPhase >= length) {
                lfoPhase -= length;
                // Only a sample rate below the table's length per LFO cycle steps more
                // than a table per sample; the read must stay inside the table anyway.
                if (lfoPhase >= length)
                    lfoPhase = std::fmod(lfoPhase, length);
            }
        }
    }
}

void QMBiquadFilter::process(double* out, const double* in, int32_t count, int32_t)
{
    if (out == nullptr || in == nullptr || count <= 0)
        return;
    if (dirty)
        computeCoefficients();

    // When no glide step moves a coefficient and the LFO has no depth, the general loop
    // would rewrite every coefficient with its own value for the whole block; the plain
    // recursion gives the same samples bit for bit. This holds both once a glide has
    // arrived and once it has stalled a rounding step short of its target.
    const auto still = [this](double value, double goal) { return value + (goal - value) * smoothing == value; };
    const bool fixed = lfoDepth == 0.0 && still(current.a0, target.a0) && still(current.a1, target.a1) &&
                       still(current.a2, target.a2) && still(glidingNumerator[0], target.b0) &&
                       still(glidingNumerator[1], target.b1) && still(glidingNumerator[2], target.b2) &&
                       current.b0 == glidingNumerator[0] && current.b1 == glidingNumerator[1] &&
                       current.b2 == glidingNumerator[2];
    if (fixed)
        processFixed(out, in, count);
    else
        processGliding(out, in, count);
    dirty = false;
}

} // namespace quillmere
