#include "dsp/QMSignalSmoother.h"

#include <cmath>

namespace quillmere {

QMSignalSmoother::QMSignalSmoother(const QMSignalSmoother& other)
    : QMDspBase(other),
      state(other.state),
      coefficient(other.coefficient)
{
}

QMObject* QMSignalSmoother::clone() const
{
    return new QMSignalSmoother(*this);
}

void QMSignalSmoother::reset()
{
    state = 0.0;
}

void QMSignalSmoother::setActive(bool)
{
    QMSignalSmoother::reset();
}

void QMSignalSmoother::process(double* out, const double* in, int32_t count)
{
    if (out == nullptr || in == nullptr || count <= 0)
        return;
    double y = state;
    for (int32_t i = 0; i < count; ++i) {
        const double next = y + (in[i] - y) * coefficient;
        // Once infinite, the state would never come back: the next finite input gives
        // inf - inf = NaN. Skipping the sample keeps the glide going from where it was.
        if (std::isfinite(next))
            y = next;
        out[i] = y;
    }
    state = y;
}

void QMSignalSmoother::processInPlace(double* samples, int32_t count)
{
    process(samples, samples, count);
}

void QMSignalSmoother::setCoefficient(double newCoefficient)
{
    coefficient = newCoefficient;
}

} // namespace quillmere
