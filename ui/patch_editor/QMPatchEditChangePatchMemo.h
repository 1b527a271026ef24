#pragma once
// One structural edit of the patch editor (a node, input or route added, a selection
// deleted or pasted, a weight or parameter map changed), recorded as the whole patch file
// before and after it. Toggling hands the file of the other state to the editor, which
// loads its patch into the part with the usual short cross-fade and takes over its layout
// and metadata. Message thread only; the memo never outlives the editor's undo history.

#include <cstdint>
#include <vector>

#include "foundation/QMTransactionMemo.h"

namespace quillmere {

class QMPatchEditorComponent;

class QMPatchEditChangePatchMemo : public QMTransactionMemo {
public:
    // Copies both files. With flag set the first toggle applies the second file (the state
    // before the edit, as the editor records it).
    QMPatchEditChangePatchMemo(QMPatchEditorComponent* editor, const void* firstBytes, int32_t firstLength,
                               const void* secondBytes, int32_t secondLength, bool flag);
    ~QMPatchEditChangePatchMemo() override;

    // Replaces the first file with a copy (the state after the edit).
    void setFirst(const void* bytes, int32_t length);
    // Loads the second file when the flag is set, else the first; then flips the flag.
    void toggle() override;

    const std::vector<uint8_t>& getFirst() const { return first; }
    const std::vector<uint8_t>& getSecond() const { return second; }

private:
    QMPatchEditorComponent* editor;
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
};

} // namespace quillmere
