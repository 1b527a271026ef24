#include "dsp/QMDcFilter.h"

#include <cmath>

namespace quillmere {

QMDcFilter::QMDcFilter(const QMDcFilter& other)
    : QMDspBase(other),
      lastOutput(other.lastOutput),
      lastInput(other.lastInput),
      input(other.input),
      coefficient(other.coefficient)
{
}

QMObject* QMDcFilter::clone() const
{
    return new QMDcFilter(*this);
}

void QMDcFilter::reset()
{
    QMDcFilter::setActive(true);
}

void QMDcFilter::setActive(bool)
{
    lastOutput = 0.0;
    lastInput = 0.0;
    input = 0.0;
}

void QMDcFilter::process(double* samples, int32_t count)
{
    if (samples == nullptr || count <= 0)
        return;
    for (int32_t i = 0; i < count; ++i) {
        input = samples[i];
        const double y = (lastOutput + input - lastInput) * coefficient;
        if (!std::isfinite(y)) {
            // An infinite state would turn every later sample into inf - inf = NaN. The
            // filter sits on a part's output, where silence is the safe answer: output 0
            // and start again from rest.
            lastOutput = 0.0;
            lastInput = 0.0;
            input = 0.0;
            samples[i] = 0.0;
            continue;
        }
        lastInput = input;
        lastOutput = y;
        samples[i] = y;
    }
}

void QMDcFilter::setCoefficient(double newCoefficient)
{
    coefficient = newCoefficient;
}

} // namespace quillmere
