/*
 * Stores two byte images of one parameter value, with the node, index and type needed to address
 * it, and passes one image to the editor per toggle. The bytes are never interpreted here, so the
 * type given at construction must match the layout of both values.
 */
#include "ui/patch_editor/QMPatchEditChangeNodeParamMemo.h"

#include "ui/patch_editor/QMPatchEditorComponent.h"

namespace quillmere {

namespace {

// Length counts bytes: a double arrives as 8 and gives 8 elements. Null, zero or negative input
// yields an empty vector, which also keeps the range below from running backwards.
std::vector<uint8_t> copyOf(const void* bytes, int32_t length)
{
    if (bytes == nullptr || length <= 0)
        return {};
    const auto* start = static_cast<const uint8_t*>(bytes);
    return std::vector<uint8_t>(start, start + length);
}

} // namespace

QMPatchEditChangeNodeParamMemo::QMPatchEditChangeNodeParamMemo(QMPatchEditorComponent* owner, int64_t node,
                                                               int32_t index, int32_t type, const void* firstValue,
                                                               int32_t firstLength, const void* secondValue,
                                                               int32_t secondLength, bool flag)
    : QMTransactionMemo(flag), editor(owner), nodeId(node), parameterIndex(index), parameterType(type),
      first(copyOf(firstValue, firstLength)), second(copyOf(secondValue, secondLength))
{
}

QMPatchEditChangeNodeParamMemo::~QMPatchEditChangeNodeParamMemo() = default;

void QMPatchEditChangeNodeParamMemo::setFirst(const void* bytes, int32_t length)
{
    first = copyOf(bytes, length);
}

void QMPatchEditChangeNodeParamMemo::toggle()
{
    const std::vector<uint8_t>& state = toggleState ? second : first;
    if (editor != nullptr)
        editor->applyNodeParameter(nodeId, parameterIndex, parameterType, state);
    toggleState = !toggleState;
}

} // namespace quillmere
