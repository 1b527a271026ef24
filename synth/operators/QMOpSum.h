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

#include "synth/operators/QMOpPassThrough.h"
#include "synth/operators/QMOperator.h"

namespace quillmere {

class QMOpSum : public QMOperator {
public:
    // The stored parameter block: the number of inputs, folded into 1 to 16 when applied.
    struct Parameters {
        int32_t inputCount;
    };
    static_assert(sizeof(Parameters) == 4, "the sum's block is 4 bytes");

    // The RMS level above which the limiter turns the mix down.
    static constexpr double kLimiterLevel = 32768.0;

    explicit QMOpSum(QMRenderEngineAttributes* attributes);
    // Takes the input count from "attr", and keeps the stored weights and control values of
    // every input it has.
    QMOpSum(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    QMOpSum(const QMOpSum& other);
    ~QMOpSum() override = default;

    QMOpSum* clone() const override;
    const char* getClassName() const override { return "QMOpSum"; }
    int32_t getTypeId() const override;
    // Forgets the control values read by every input and opens the limiter (gain 1).
    void reset() override;
    // Switching on binds each input to the control value its value names.
    void setActive(bool state) override;
    void* getParameterBlock() override { return &block; }
    int32_t getParameterBlockSize() const override { return static_cast<int32_t>(sizeof block); }
    // Input i "Mixer Input Signal #i " (trailing blank included), output 0 "Mixed Output Signal".
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;
    // Inputs only: refuses a negative count, one above 16 and the present one; 0 is taken.
    bool setPortCount(int32_t kind, int32_t count) override;

    const char* getShortName() const override { return "Sum"; }
    const char* getDescription() const override
    {
        return "Adds all of its inputs (by signal type) and directs the arithmetic sum to its output.";
    }
    // Takes the input count from a given block, folds it into 1 to 16 and sets the inputs
    // when it changed.
    void applyParameters(const void* source) override;
    // Output 0 = the sum of every input times its ramped gain, then limited. Silence
    // without inputs.
    void process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                 QMOpExecDesc* execDesc) override;

    bool canChangePortCount(int32_t kind) const override;
    int32_t getOptionCount(int32_t index) const override { return 0; }
    bool isInputControllable(int32_t input) const override;

    double getLimiterGain() const { return limiterGain; }
    const QMInputGain& getInputGain(int32_t input) const { return inputGains[input]; }

private:
    // Resizes the per-input vectors to 16 and back, so later input counts never allocate.
    void reserveInputs();
    // Scales the block by a ramp from the last block's limiter gain towards this one's.
    void limit(double* out, int32_t frames);

    double limiterGain = 1.0;
    Parameters block = {1};
    QMInputGain inputGains[kMaxInputPorts];
};

} // namespace quillmere
