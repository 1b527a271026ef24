/*
 * Owns two byte copies of a patch file and has the editor load one per toggle, alternating by the
 * flag. The caller's buffers are needed only during the constructor or setFirst.
 */
#include "ui/patch_editor/QMPatchEditChangePatchMemo.h"

#include "ui/patch_editor/QMPatchEditorComponent.h"

namespace quillmere {

namespace {

std::vector<uint8_t> copyOf(const void* bytes, int32_t length)
{
    if (bytes == nullptr || length <= 0)
        return {};
    const auto* start = static_cast<const uint8_t*>(bytes);
    return std::vector<uint8_t>(start, start + length);
}

} // namespace

QMPatchEditChangePatchMemo::QMPatchEditChangePatchMemo(QMPatchEditorComponent* owner, const void* firstBytes,
                                                       int32_t firstLength, const void* secondBytes,
                                                       int32_t secondLength, bool flag)
    : QMTransactionMemo(flag), editor(owner), first(copyOf(firstBytes, firstLength)),
      second(copyOf(secondBytes, secondLength))
{
}

QMPatchEditChangePatchMemo::~QMPatchEditChangePatchMemo() = default;

void QMPatchEditChangePatchMemo::setFirst(const void* bytes, int32_t length)
{
    // The copy is finished before the old bytes are released, so the source may even lie inside
    // first.
    first = copyOf(bytes, length);
}

void QMPatchEditChangePatchMemo::toggle()
{
    const std::vector<uint8_t>& state = toggleState ? second : first;
    // The narrowing to int loses nothing, as both lengths came in as int32_t. An empty state is
    // still passed on, with length 0, and the flag flips even without an editor.
    if (editor != nullptr)
        editor->loadPatchBlob(state.data(), static_cast<int>(state.size()));
    toggleState = !toggleState;
}

} // namespace quillmere
