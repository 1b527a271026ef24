#include "dsp/QMEnvFollower.h"

#include <cmath>

namespace quillmere {

QMEnvFollower::QMEnvFollower(const QMEnvFollower& other)
    : QMDspBase(other),
      level(other.level),
      decrement(other.decrement),
      sampleRate(other.sampleRate),
      releasePerSecond(other.releasePerSecond)
{
}

QMObject* QMEnvFollower::clone() const
{
    return new QMEnvFollower(*this);
}

void QMEnvFollower::reset()
{
    level = 0.0;
}

void QMEnvFollower::activate(bool active, double newSampleRate)
{
    setActive(active);
    sampleRate = newSampleRate;
    // Derived from the per-second release rather than by dividing the current decrement:
    // dividing again on every activation would slow the release by the sample rate each
    // time the follower is reused.
    decrement = releasePerSecond / sampleRate;
    level = 0.0;
}

void QMEnvFollower::process(double* out, const double* in, int32_t count)
{
    if (out == nullptr || in == nullptr || count <= 0)
        return;
    double current = level;
    for (int32_t i = 0; i < count; ++i) {
        const double a = std::fabs(in[i]);
        if (a >= current) {
            current = a < kLargestLevel ? a : kLargestLevel;
        } else {
            current -= decrement;
            // A NaN level would never be lifted again (no input compares >= NaN), and an
            // infinite fall would put -inf on the output: either way the release is as
            // fast as it gets, so land at silence.
            if (!std::isfinite(current))
                current = 0.0;
        }
        out[i] = current;
    }
    level = current;
}

void QMEnvFollower::setDecay(double perSecond)
{
    releasePerSecond = perSecond;
    decrement = perSecond / sampleRate;
}

} // namespace quillmere
