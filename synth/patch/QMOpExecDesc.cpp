/*
 * Builds, copies and unbinds one rendering step. The copy constructor passes on only the
 * QMNodeExecDesc part, so the binding members keep their null and zero initializers.
 */
#include "synth/patch/QMOpExecDesc.h"

namespace quillmere {

QMOpExecDesc::QMOpExecDesc() = default;

QMOpExecDesc::QMOpExecDesc(const QMOpExecDesc& other)
    : QMNodeExecDesc(other)
{
}

void QMOpExecDesc::clearBinding()
{
    op = nullptr;
    opType = 0;
    inputCount = 0;
    outputCount = 0;
    for (int32_t set = 0; set < kBufferSets; ++set) {
        for (int32_t i = 0; i < kMaxInputs; ++i)
            inputs[set][i] = nullptr;
        for (int32_t k = 0; k < kMaxOutputs; ++k)
            outputs[set][k] = nullptr;
    }
}

} // namespace quillmere
