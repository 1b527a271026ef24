#pragma once
// One recorded edit: holds the edited thing's states before and after the edit and switches
// between them, so the same toggle call serves undo and redo. Derived classes hold the
// target and both states; the base keeps only which state the next toggle applies.
// User-interface thread only: memos touch the documents of an editor.

namespace quillmere {

class QMTransactionMemo {
public:
    // initialState is what a derived toggle reads to choose the state it applies first.
    // Memos are recorded after their edit was applied, so the first toggle is an undo.
    explicit QMTransactionMemo(bool initialState);
    virtual ~QMTransactionMemo();

    // Applies the state that toggleState designates, then inverts toggleState.
    // The base has no state to apply and does nothing.
    virtual void toggle();

    bool getToggleState() const { return toggleState; }

protected:
    bool toggleState;
};

} // namespace quillmere
