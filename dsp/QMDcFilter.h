#pragma once
// Audio thread: process, reset, setActive and setCoefficient run on it; none allocates, locks, logs or waits.
//
// The one-pole DC blocker a part renderer runs on each output channel:
// y[n] = (y[n-1] + x[n] - x[n-1]) * R, with R a little below 1. Its state never holds an
// infinite or NaN value: a sample whose output would not be finite (an infinite or NaN
// input, or finite inputs so large that the sum overflows) comes out as 0 and puts the
// filter back at rest, so the samples after it are filtered normally again.

#include "dsp/QMDspBase.h"

namespace quillmere {

class QMDcFilter : public QMDspBase {
public:
    // At rest, R = 0.995 in single precision widened.
    QMDcFilter() = default;
    // Copies every field; a fresh identifier, inactive.
    QMDcFilter(const QMDcFilter& other);
    QMDcFilter& operator=(const QMDcFilter&) = delete;
    ~QMDcFilter() override = default;

    QMObject* clone() const override;
    const char* getClassName() const override { return "QMDcFilter"; }
    // setActive(true).
    void reset() override;
    // Back at rest (last output, last input and current input cleared); the flag itself is
    // not stored.
    void setActive(bool state) override;

    // Filters count samples in place.
    virtual void process(double* samples, int32_t count);
    virtual void setCoefficient(double newCoefficient);

    double getLastOutput() const { return lastOutput; }
    double getLastInput() const { return lastInput; }
    double getCoefficient() const { return coefficient; }

    // The pole: the single-precision 0.995 widened.
    static constexpr double kDefaultCoefficient = (double)0.995f;

private:
    double lastOutput = 0.0;
    double lastInput = 0.0;
    // The sample being processed.
    double input = 0.0;
    double coefficient = kDefaultCoefficient;
};

} // namespace quillmere
