/*
 * Keeps two layout trees of its own and gives the editor one per toggle. The flag handed to the
 * base class picks the tree and flips after each use, so repeated toggles alternate between the
 * two.
 */
#include "ui/patch_editor/QMPatchEditChangeLayoutMemo.h"

#include "ui/patch_editor/QMPatchEditorComponent.h"

namespace quillmere {

namespace {

QMSmartPtr<QMRiffPacker> deepCopy(const QMSmartPtr<QMRiffPacker>& layout)
{
    return layout ? QMSmartPtr<QMRiffPacker>(new QMRiffPacker(*layout)) : QMSmartPtr<QMRiffPacker>();
}

} // namespace

QMPatchEditChangeLayoutMemo::QMPatchEditChangeLayoutMemo(QMPatchEditorComponent* owner, bool flag,
                                                         const QMSmartPtr<QMRiffPacker>& firstLayout,
                                                         const QMSmartPtr<QMRiffPacker>& secondLayout)
    : QMTransactionMemo(flag), editor(owner), first(deepCopy(firstLayout)), second(deepCopy(secondLayout))
{
}

QMPatchEditChangeLayoutMemo::~QMPatchEditChangeLayoutMemo() = default;

void QMPatchEditChangeLayoutMemo::setFirst(const QMSmartPtr<QMRiffPacker>& layout)
{
    first = deepCopy(layout);
}

void QMPatchEditChangeLayoutMemo::toggle()
{
    // Started with the flag true, the calls apply second, first, second; setFirst in between
    // changes what is applied but not whose turn it is.
    const QMSmartPtr<QMRiffPacker>& state = toggleState ? second : first;
    if (editor != nullptr)
        editor->applyLayout(state);
    toggleState = !toggleState;
}

} // namespace quillmere
