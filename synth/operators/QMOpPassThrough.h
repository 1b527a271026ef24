#pragma once
// Audio thread: process, reset, setActive, applyParameters and the getters run on it; none
// allocates, frees, locks, logs or waits. The constructors, clone and getPortName allocate
// and run on the message and worker threads.
//
// The operator that forwards its one input to its output, scaled by the input's gain
// (class name "QMOpWire").

#include <cstdint>

#include "synth/operators/QMInputGain.h"
#include "synth/operators/QMOperator.h"

namespace quillmere {

class QMOpPassThrough : public QMOperator {
public:
    explicit QMOpPassThrough(QMRenderEngineAttributes* attributes);
    QMOpPassThrough(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    QMOpPassThrough(const QMOpPassThrough& other);
    ~QMOpPassThrough() override = default;

    QMOpPassThrough* clone() const override;
    const char* getClassName() const override { return "QMOpWire"; }
    int32_t getTypeId() const override;
    // Forgets the control values read: the next block fades in from 0.
    void reset() override;
    // Switching on binds the control value that getInputValue(0) names.
    void setActive(bool state) override;
    // Input 0 "Input Signal", output 0 "Output Signal".
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;

    const char* getShortName() const override { return "Thru"; }
    const char* getDescription() const override
    {
        return "An inactive operator, which simply copies its input to its output";
    }
    // Output 0 = input 0 times the input's gain; silence without an input buffer.
    void process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                 QMOpExecDesc* execDesc) override;

    int32_t getOptionCount(int32_t index) const override { return 0; }
    bool isInputControllable(int32_t input) const override;

    const QMInputGain& getInputGain() const { return inputGain; }

private:
    QMInputGain inputGain;
};

} // namespace quillmere
