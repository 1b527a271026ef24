#pragma once
// Audio thread: process, processInPlace, reset, setActive and setCoefficient run on it; none allocates, locks, logs or waits.
//
// A one-pole low-pass smoother for control signals: y += (x - y) * k per sample. Its state
// never holds an infinite or NaN value: a sample whose update would not be finite (an
// infinite or NaN input, an overflow, a coefficient that is not finite) is skipped, the
// state holds and that output sample repeats it, so a control signal glides on from
// where it was instead of jumping.

#include "dsp/QMDspBase.h"

namespace quillmere {

class QMSignalSmoother : public QMDspBase {
public:
    // y = 0, k = 0.5.
    QMSignalSmoother() = default;
    // Copies every field; a fresh identifier, inactive.
    QMSignalSmoother(const QMSignalSmoother& other);
    QMSignalSmoother& operator=(const QMSignalSmoother&) = delete;
    ~QMSignalSmoother() override = default;

    QMObject* clone() const override;
    const char* getClassName() const override { return "QMSignalSmoother"; }
    // y = 0.
    void reset() override;
    // reset; the flag itself is not stored.
    void setActive(bool state) override;

    // out[i] = y = y + (in[i] - y) * k. out and in may be the same array.
    virtual void process(double* out, const double* in, int32_t count);
    // The same recurrence in place.
    virtual void processInPlace(double* samples, int32_t count);
    virtual void setCoefficient(double newCoefficient);

    double getState() const { return state; }
    double getCoefficient() const { return coefficient; }

private:
    double state = 0.0;
    double coefficient = 0.5;
};

} // namespace quillmere
