#pragma once
// Audio thread: process, reset, setActive, activate and setDecay run on it; none allocates, locks, logs or waits.
//
// A peak follower with instant attack and linear release: the level jumps up to |in[i]|
// (limited to 32768) and otherwise falls by a fixed decrement per sample, set as a fall
// per second. The level always stays a finite number: an infinite input counts as the
// limit, a NaN input as a falling one, and a fall that cannot be computed (a decay or
// sample rate that makes the decrement infinite or NaN) drops the level to 0.

#include "dsp/QMDspBase.h"

namespace quillmere {

class QMEnvFollower : public QMDspBase {
public:
    // Level 0, decrement 1.0 per sample, sample rate 0 (until activate).
    QMEnvFollower() = default;
    // Copies every field; a fresh identifier, inactive.
    QMEnvFollower(const QMEnvFollower& other);
    QMEnvFollower& operator=(const QMEnvFollower&) = delete;
    ~QMEnvFollower() override = default;

    QMObject* clone() const override;
    const char* getClassName() const override { return "QMEnvFollower"; }
    // level = 0.
    void reset() override;

    // Stores the flag and the sample rate, and turns the release per second (1.0 until
    // setDecay) into the fall per sample; level = 0. Activating again at another rate
    // recomputes the fall from the release per second, so activations never compound.
    virtual void activate(bool active, double sampleRate);
    // Per sample: a = |in[i]|; a >= level: level = min(a, 32768); otherwise level falls by
    // the decrement. out[i] = level. out and in may be the same array.
    virtual void process(double* out, const double* in, int32_t count);
    // The release: decrement = perSecond / sampleRate.
    void setDecay(double perSecond);

    double getLevel() const { return level; }
    double getDecrement() const { return decrement; }
    double getSampleRate() const { return sampleRate; }

    // The highest level the follower reaches.
    static constexpr double kLargestLevel = 32768.0;

private:
    double level = 0.0;
    // The fall per sample.
    double decrement = 1.0;
    double sampleRate = 0.0;
    // The fall per second the decrement is derived from.
    double releasePerSecond = 1.0;
};

} // namespace quillmere
