#include "foundation/QMTransaction.h"

namespace quillmere {

QMTransaction::~QMTransaction() = default;

void QMTransaction::undo()
{
    for (int32_t i = memos.count() - 1; i >= 0; --i)
        memos[i]->toggle();
}

void QMTransaction::redo()
{
    for (int32_t i = 0; i < memos.count(); ++i)
        memos[i]->toggle();
}

QMSmartPtr<QMTransactionMemo> QMTransaction::getMemo(int32_t index) const
{
    // Checked here rather than through itemAt: asking past the end is a normal question
    // for callers walking the memos, not an error worth a log line.
    if (index < 0 || index >= memos.count())
        return QMSmartPtr<QMTransactionMemo>();
    return memos[index];
}

void QMTransaction::clearMemos()
{
    memos.clear();
}

void QMTransaction::addMemo(const QMSmartPtr<QMTransactionMemo>& memo)
{
    if (memo)
        memos.add(memo);
}

void QMTransaction::setName(const QMSmartPtr<QMString>& newName)
{
    if (newName)
        name = QMSmartPtr<QMString>(new QMString(*newName));
    else
        name.release();
}

QMSmartPtr<QMString> QMTransaction::getName() const
{
    if (!name)
        return QMSmartPtr<QMString>();
    return QMSmartPtr<QMString>(new QMString(*name));
}

} // namespace quillmere
