#pragma once
// Audio thread: process, reset, setActive, applyParameters, the getters and the typed
// setters run on it; none allocates, frees, locks, logs or waits. The constructors, clone
// and getPortName allocate and run on the message and worker threads.
//
// A source operator that fills its one output with a constant value.

#include <cstdint>

#include "synth/operators/QMOperator.h"

namespace quillmere {

class QMOpConstantPcm : public QMOperator {
public:
    // The stored parameter block: the value as a little-endian double.
    struct Parameters {
        double value;
    };
    static_assert(sizeof(Parameters) == 8, "the constant's block is 8 bytes");

    static constexpr double kDefaultValue = 1.0;
    // The value range [0, 32768): the setter refuses the upper end; a stored block's value
    // is folded into [0, 32768].
    static constexpr double kValueRangeStart = 0.0;
    static constexpr double kValueRangeExtent = 32768.0;

    explicit QMOpConstantPcm(QMRenderEngineAttributes* attributes);
    QMOpConstantPcm(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    QMOpConstantPcm(const QMOpConstantPcm& other);
    ~QMOpConstantPcm() override = default;

    QMOpConstantPcm* clone() const override;
    const char* getClassName() const override { return "QMOpConstantPcm"; }
    int32_t getTypeId() const override;
    void* getParameterBlock() override { return &block; }
    int32_t getParameterBlockSize() const override { return static_cast<int32_t>(sizeof block); }
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;

    const char* getShortName() const override { return "Constant"; }
    const char* getDescription() const override { return "Generation of a constant, unvarying value."; }
    // Copies the block (when given) and folds the value into its range.
    void applyParameters(const void* source) override;
    // Every sample of output 0 gets the value.
    void process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                 QMOpExecDesc* execDesc) override;

    int32_t getParameterCount() const override { return 1; }
    const char* getParameterName(int32_t index) const override;
    const char* getParameterDescription(int32_t index) const override;
    QMParameterType getParameterType(int32_t index) const override;
    QMIRange getIntegerRange(int32_t index) const override;
    QMFRange getRealRange(int32_t index) const override;
    bool hasReferenceValue(int32_t index) const override;
    double getReferenceValue(int32_t index) const override;
    int32_t getOptionCount(int32_t index) const override { return 0; }
    double getRealParameter(int32_t index) const override;
    int32_t setRealParameter(int32_t index, double value) override;

    double getValue() const { return block.value; }

private:
    Parameters block = {kDefaultValue};
};

} // namespace quillmere
