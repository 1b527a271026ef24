#pragma once
// Audio thread: reset, applyParameters, the getters and mixFirstInput run on it; none
// allocates, frees, locks, logs or waits (the input weights and values hold room for 16
// inputs from construction on, so a stored block that changes the input count only
// resizes within it). The constructors and setPortCount run on the message and worker
// threads.
//
// The base of the operators that combine 1 to 16 inputs into one output, each input
// scaled by its gain (the product and the sum): the stored input count, the per-input
// gains, and the first step of every block.

#include <cstdint>

#include "synth/operators/QMInputGain.h"
#include "synth/operators/QMOperator.h"

namespace quillmere {

class QMMultiInputOperator : public QMOperator {
public:
    // The stored parameter block: the number of inputs, folded into 1 to 16 when applied.
    struct Parameters {
        int32_t inputCount;
    };
    static_assert(sizeof(Parameters) == 4, "the block of a multi-input operator is 4 bytes");

    // Forgets the control values read by every input: the next block fades in from 0.
    void reset() override;
    void* getParameterBlock() override { return &block; }
    int32_t getParameterBlockSize() const override { return static_cast<int32_t>(sizeof block); }
    // Inputs only: refuses a negative count, one above 16 and the present one; 0 is taken.
    bool setPortCount(int32_t kind, int32_t count) override;
    // Takes the input count from a given block, folds it into 1 to 16 and sets the inputs
    // when it changed.
    void applyParameters(const void* source) override;

    bool canChangePortCount(int32_t kind) const override;
    int32_t getOptionCount(int32_t index) const override { return 0; }
    bool isInputControllable(int32_t input) const override;

    const QMInputGain& getInputGain(int32_t input) const { return inputGains[input]; }

protected:
    explicit QMMultiInputOperator(QMRenderEngineAttributes* attributes);
    // Takes the input count from "attr", and keeps the stored weights and control values of
    // every input it has.
    QMMultiInputOperator(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    QMMultiInputOperator(const QMMultiInputOperator& other);

    // The first step of a block: out = input 0 times its ramped gain, or silence when
    // there is no input 0. Answers how many inputs the block combines: the class's
    // inputs, no more than were handed over.
    int32_t mixFirstInput(int32_t inputCount, double** inputs, double* out, int32_t frames);

    QMInputGain inputGains[kMaxInputPorts];

private:
    // Resizes the per-input vectors to 16 and back, so later input counts never allocate.
    void reserveInputs();

    Parameters block = {1};
};

} // namespace quillmere
