#pragma once
// Audio thread: process, applyParameters, the typed getters and setIntegerParameter run on
// it; none of them allocates, frees, locks, logs or waits. The constructors, clone and
// getPortName allocate and run on the message and worker threads.
//
// The audio input operator: copies one channel of the engine's audio input into the patch.
// It has no input ports of its own; the voice patch hands it the engine's input channel
// blocks in their place.

#include <cstdint>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

class QMOpInput : public QMOperator {
public:
    // The stored parameter block, byte for byte the operator's "attr" chunk.
    struct Parameters {
        int32_t channel; // offset 0: the engine input channel copied to output 0
    };
    static_assert(sizeof(Parameters) == 4, "the input block is 4 bytes");

    // Channel 0, folded into the engine's input channels; no inputs, one output.
    explicit QMOpInput(QMRenderEngineAttributes* attributes);
    // As the default, with the channel taken from the chunk's first "attr" when present.
    QMOpInput(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    QMOpInput(const QMOpInput& other);
    ~QMOpInput() override = default;

    QMOpInput* clone() const override { return new QMOpInput(*this); }
    const char* getClassName() const override { return "QMOpInput"; }
    int32_t getTypeId() const override { return kClassIdInput; }
    void* getParameterBlock() override { return &block; }
    int32_t getParameterBlockSize() const override { return static_cast<int32_t>(sizeof block); }
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;
    const char* getShortName() const override { return "Input"; }
    const char* getDescription() const override { return "Input audio signal from OS-routed sources."; }

    // Copies block over the operator's own (not when null) and folds the channel into the
    // engine's input channels, so a stored higher channel survives on an engine that has it.
    void applyParameters(const void* source) override;
    // inputCount and inputs are the engine's input channel blocks. Output 0 is a copy of
    // the selected channel; when the engine has no such channel it is silence, so the
    // port never carries a block left over from an earlier render.
    void process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                 QMOpExecDesc* execDesc) override;

    int32_t getParameterCount() const override { return 1; }
    const char* getParameterName(int32_t index) const override;
    const char* getParameterDescription(int32_t index) const override;
    QMParameterType getParameterType(int32_t index) const override;
    // Index 0: start 0 and extent min(max(0, engine input channels), 1), so only channel 0
    // can be chosen, and only when the engine has an input. Other indexes: start -1, extent 0.
    QMIRange getIntegerRange(int32_t index) const override;
    int32_t getOptionCount(int32_t index) const override { return 0; }
    int32_t getIntegerParameter(int32_t index) const override;
    int32_t setIntegerParameter(int32_t index, int32_t value) override;

private:
    int32_t engineInputChannels() const;

    Parameters block = {0};
};

} // namespace quillmere
