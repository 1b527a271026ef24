#pragma once
// One operator parameter changed through a node's property sheet, recorded as the value
// before the gesture and the value it ended with, in the byte layout of the parameter's
// type: a double for a real, a 32-bit integer for an integer or an option position, one
// byte for a bool, and for a data block or a breakpoint curve a 32-bit count followed by
// the doubles (values, or x and y per point). Toggling sends the other value straight to
// the playing patch. Message thread only.

#include <cstdint>
#include <vector>

#include "foundation/QMTransactionMemo.h"

namespace quillmere {

class QMPatchEditorComponent;

class QMPatchEditChangeNodeParamMemo : public QMTransactionMemo {
public:
    QMPatchEditChangeNodeParamMemo(QMPatchEditorComponent* editor, int64_t nodeId, int32_t parameterIndex,
                                   int32_t parameterType, const void* firstValue, int32_t firstLength,
                                   const void* secondValue, int32_t secondLength, bool flag);
    ~QMPatchEditChangeNodeParamMemo() override;

    // The first value becomes a copy (the value the gesture ended with).
    void setFirst(const void* bytes, int32_t length);
    // Sends the second value when the flag is set, else the first; then flips the flag.
    void toggle() override;

    int64_t getNodeId() const { return nodeId; }
    int32_t getParameterIndex() const { return parameterIndex; }
    int32_t getParameterType() const { return parameterType; }
    const std::vector<uint8_t>& getFirst() const { return first; }
    const std::vector<uint8_t>& getSecond() const { return second; }

private:
    QMPatchEditorComponent* editor;
    int64_t nodeId;
    int32_t parameterIndex;
    int32_t parameterType;
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
};

} // namespace quillmere
