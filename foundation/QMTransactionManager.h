#pragma once
// Undo and redo for one editor: the steps done (undo stack) and undone (redo stack), each a
// named QMTransaction of memos, newest at index 0 of its stack. A step goes onto the undo
// stack as soon as it is begun, so the stack depth counts the open step too; the save point
// is a depth, and is forgotten (-1) whenever the saved state can no longer be reached by
// undo and redo alone.
// User-interface thread only: one manager belongs to one editor and has no lock.

#include <cstdint>

#include "foundation/QMObject.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMString.h"
#include "foundation/QMTransaction.h"
#include "foundation/QMTransactionMemo.h"
#include "foundation/QMVector.h"

namespace quillmere {

class QMTransactionManager : public QMObject {
public:
    // Most steps kept when no other limit is set.
    static constexpr int32_t kDefaultMaxDepth = 4096;

    QMTransactionManager();
    // Shares the other manager's transactions; counts, flag, limit and save point are copied.
    QMTransactionManager(const QMTransactionManager& other);
    QMTransactionManager& operator=(const QMTransactionManager& other);
    // Discards the history without toggling any memo: the memos' targets may already be gone.
    ~QMTransactionManager() override;

    QMTransactionManager* clone() const override { return new QMTransactionManager(*this); }
    const char* getClassName() const override { return "QMTransactionManager"; }

    // Outermost call: drops the redo steps (they branch off a state the new step leaves
    // behind; the undo steps stay) and puts a new step named with a copy of name onto the
    // undo stack. Nested calls only count.
    virtual void beginTransaction(const QMSmartPtr<QMString>& name);
    // Records an edit that has already been applied; without a current step the memo is
    // not kept.
    virtual void addMemo(const QMSmartPtr<QMTransactionMemo>& memo);
    // Closes the outermost call: a step without memos is removed again, and toggle undoes.
    virtual void endTransaction();
    // Inside an open step: takes its edits back and removes it, so the edited thing, the
    // stacks and the save point all stand as before the step began.
    virtual void cancelTransaction();
    virtual bool canUndo() const;
    virtual bool canRedo() const;
    virtual bool canToggle() const;
    // "Undo " / "Redo " followed by the name of the step the call would take.
    virtual QMSmartPtr<QMString> getUndoLabel() const;
    virtual QMSmartPtr<QMString> getRedoLabel() const;
    virtual void undo();
    virtual void redo();
    // Undoes when the flag is set, else redoes: repeated calls flip between the states
    // before and after the latest step.
    virtual void toggle();
    virtual bool getToggleFlag() const { return toggleFlag; }
    // Removes the newest step keeping its edits applied.
    virtual void dropNewest();
    // Removes the newest step after taking its edits back; it cannot be redone.
    virtual void revertNewest();
    virtual int32_t getMaxDepth() const { return maxDepth; }
    // Keeps at most limit steps (none removed for a negative limit), dropping the oldest.
    virtual void setMaxDepth(int32_t limit);
    // Empties both stacks without toggling anything; an open step is abandoned with its
    // edits left as they are.
    virtual void clearHistory();
    virtual QMSmartPtr<QMTransaction> getOpenTransaction() const { return currentTransaction; }
    // Records the current undo depth as the saved state and answers it.
    virtual int32_t markSavePoint();
    virtual bool isAtSavePoint() const;

    int32_t getUndoCount() const { return undoStack.count(); }
    int32_t getRedoCount() const { return redoStack.count(); }
    int32_t getNestingCount() const { return nestingCount; }
    int32_t getSavePoint() const { return savePoint; }

private:
    // Ends an open step without toggling it: nesting back to 0, the step off the stacks.
    void abandonOpenStep();
    // Removes step from whichever stack holds it; answers which stack that was.
    enum class Found { nowhere, onUndoStack, onRedoStack };
    Found removeStep(const QMSmartPtr<QMTransaction>& step);
    // A save point deeper than the undo stack names a state that is gone for good.
    void forgetUnreachableSavePoint();

    QMVector<QMSmartPtr<QMTransaction>> undoStack;
    QMVector<QMSmartPtr<QMTransaction>> redoStack;
    int32_t nestingCount = 0;
    int32_t maxDepth = kDefaultMaxDepth;
    QMSmartPtr<QMTransaction> currentTransaction;
    bool toggleFlag = false;
    // A new manager counts as saved.
    int32_t savePoint = 0;
};

} // namespace quillmere
