#pragma once
// Audio thread: process, reset, setActive, applyParameters and the getters run on it; none
// allocates, frees, locks, logs or waits (the input weights and values hold room for 16
// inputs from construction on, so a stored block that changes the input count only
// resizes within it). The constructors, clone, getPortName and setPortCount run on the
// message and worker threads.
//
// The operator that multiplies its 1 to 16 inputs, each scaled by its gain.

#include <cstdint>

#include "synth/operators/QMMultiInputOperator.h"

namespace quillmere {

class QMOpProduct : public QMMultiInputOperator {
public:
    explicit QMOpProduct(QMRenderEngineAttributes* attributes);
    // Takes the input count from "attr", and keeps the stored weights and control values of
    // every input it has.
    QMOpProduct(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    QMOpProduct(const QMOpProduct& other) = default;
    ~QMOpProduct() override = default;

    QMOpProduct* clone() const override;
    const char* getClassName() const override { return "QMOpProduct"; }
    int32_t getTypeId() const override;
    // Unbinds every input; switching on binds each input to the control value its value names.
    void setActive(bool state) override;
    // Input i "Product Input Signal #i " (trailing blank included), output 0 "Product Output
    // Signal".
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;

    const char* getShortName() const override { return "Product"; }
    const char* getDescription() const override;
    // Output 0 = input 0 times its ramped gain, then times every further connected input
    // and that input's gain at the end of the block. Silence without inputs.
    void process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                 QMOpExecDesc* execDesc) override;
};

} // namespace quillmere
