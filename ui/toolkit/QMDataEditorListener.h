#pragma once
// Told by a data editor that the user changed its data. Called on the message thread,
// asynchronously after the edit (several edits in a row come as one call).

namespace quillmere {

class QMDataEditor;

class QMDataEditorListener {
public:
    virtual ~QMDataEditorListener() = default;
    virtual void dataEditorChanged(QMDataEditor* editor) = 0;
};

} // namespace quillmere
