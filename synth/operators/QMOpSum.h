#pragma once
// Audio thread: process, reset, setActive, applyParameters and the getters run on it; none
// allocates, frees, locks, logs or waits (the input weights and values hold room for 16
// inputs from construction on, so a stored block that changes the input count only
// resizes within it). The constructors, clone, getPortName and setPortCount run on the
// message and worker threads.
//
// The operator that adds its 1 to 16 inputs, each scaled by its gain, and holds the mix's
// RMS level at 32768 or below with a gain that glides from block to block.

#include <cstdint>

#include "synth/operators/QMMultiInputOperator.h"

namespace quillmere {

class QMOpSum : public QMMultiInputOperator {
public:
    // The RMS level above which the limiter turns the mix down.
    static constexpr double kLimiterLevel = 32768.0;

    explicit QMOpSum(QMRenderEngineAttributes* attributes);
    // Takes the input count from "attr", and keeps the stored weights and control values of
    // every input it has.
    QMOpSum(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    QMOpSum(const QMOpSum& other) = default;
    ~QMOpSum() override = default;

    QMOpSum* clone() const override;
    const char* getClassName() const override { return "QMOpSum"; }
    int32_t getTypeId() const override;
    // Forgets the control values read by every input and opens the limiter (gain 1).
    void reset() override;
    // Switching on binds each input to the control value its value names.
    void setActive(bool state) override;
    // Input i "Mixer Input Signal #i " (trailing blank included), output 0 "Mixed Output Signal".
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;

    const char* getShortName() const override { return "Sum"; }
    const char* getDescription() const override
    {
        return "Adds all of its inputs (by signal type) and directs the arithmetic sum to its output.";
    }
    // Output 0 = the sum of every input times its ramped gain, then limited. Silence
    // without inputs.
    void process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                 QMOpExecDesc* execDesc) override;

    double getLimiterGain() const { return limiterGain; }

private:
    // Scales the block by a ramp from the last block's limiter gain towards this one's.
    void limit(double* out, int32_t frames);

    double limiterGain = 1.0;
};

} // namespace quillmere
