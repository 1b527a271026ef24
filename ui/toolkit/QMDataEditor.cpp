#include "ui/toolkit/QMDataEditor.h"

namespace quillmere {

QMDataEditor::QMDataEditor() = default;

QMDataEditor::~QMDataEditor()
{
    // A pending announcement must not reach listeners of an editor that is gone.
    cancelPendingUpdate();
}

void QMDataEditor::setData(const void*, int) {}

void* QMDataEditor::getData(int* length)
{
    if (length != nullptr)
        *length = 0;
    return nullptr;
}

void QMDataEditor::editorHook() {}

void QMDataEditor::refresh()
{
    repaint();
}

void QMDataEditor::addListener(QMDataEditorListener* listener)
{
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere(listener);
}

void QMDataEditor::removeListener(QMDataEditorListener* listener)
{
    listeners.removeFirstMatchingValue(listener);
}

void QMDataEditor::handleAsyncUpdate()
{
    // Newest first; counted down from the current size each step, so a listener that
    // removes itself (or another) from inside the call never makes the walk read past the
    // end.
    for (int i = listeners.size(); --i >= 0;) {
        if (i >= listeners.size())
            continue;
        listeners.getUnchecked(i)->dataEditorChanged(this);
    }
}

} // namespace quillmere
