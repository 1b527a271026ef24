#pragma once
// The memos of one user action under one name. Undoing toggles the memos newest first, so
// edits that build on each other are taken back in the reverse of the order they were made.
// User-interface thread only.

#include <cstdint>

#include "foundation/QMSmartPtr.h"
#include "foundation/QMString.h"
#include "foundation/QMTransactionMemo.h"
#include "foundation/QMVector.h"

namespace quillmere {

class QMTransaction {
public:
    QMTransaction() = default;
    // Shares the memos and the name with the other transaction.
    QMTransaction(const QMTransaction&) = default;
    QMTransaction& operator=(const QMTransaction&) = default;
    virtual ~QMTransaction();

    // Toggles every memo from the last to the first.
    virtual void undo();
    // Toggles every memo from the first to the last.
    virtual void redo();
    // The memo at index, or an empty pointer outside 0 .. count - 1.
    virtual QMSmartPtr<QMTransactionMemo> getMemo(int32_t index) const;
    virtual void clearMemos();
    // Appends the memo; an empty pointer is not stored, so toggling never meets one.
    virtual void addMemo(const QMSmartPtr<QMTransactionMemo>& memo);
    // Keeps a copy of the text; an empty pointer leaves the transaction without a name.
    virtual void setName(const QMSmartPtr<QMString>& newName);
    // A new copy of the name, or an empty pointer when there is none.
    virtual QMSmartPtr<QMString> getName() const;

    int32_t getMemoCount() const { return memos.count(); }

private:
    QMVector<QMSmartPtr<QMTransactionMemo>> memos;
    QMSmartPtr<QMString> name;
};

} // namespace quillmere
