#pragma once
// Nodes moved or arranged anew in the patch editor, recorded as the layout chunk ('pcom')
// before and after. Toggling hands the other layout to the view at once; the part's patch
// is not touched, so nothing is cross-faded. Message thread only.

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMTransactionMemo.h"

namespace quillmere {

class QMPatchEditorComponent;

class QMPatchEditChangeLayoutMemo : public QMTransactionMemo {
public:
    // Deep copies of both layouts; an empty one leaves its slot empty.
    QMPatchEditChangeLayoutMemo(QMPatchEditorComponent* editor, bool flag, const QMSmartPtr<QMRiffPacker>& firstLayout,
                                const QMSmartPtr<QMRiffPacker>& secondLayout);
    ~QMPatchEditChangeLayoutMemo() override;

    // The first layout becomes a deep copy (the layout after the move).
    void setFirst(const QMSmartPtr<QMRiffPacker>& layout);
    // Applies the second layout when the flag is set, else the first; then flips the flag.
    void toggle() override;

    QMSmartPtr<QMRiffPacker> getFirst() const { return first; }
    QMSmartPtr<QMRiffPacker> getSecond() const { return second; }

private:
    QMPatchEditorComponent* editor;
    QMSmartPtr<QMRiffPacker> first;
    QMSmartPtr<QMRiffPacker> second;
};

} // namespace quillmere
