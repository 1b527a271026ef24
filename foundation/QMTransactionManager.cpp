#include "foundation/QMTransactionManager.h"

#include <utility>

namespace quillmere {

namespace {

using QMStepStack = QMVector<QMSmartPtr<QMTransaction>>;

void insertFront(QMStepStack& stack, QMSmartPtr<QMTransaction> step)
{
    stack.add(std::move(step));
    for (int32_t i = stack.count() - 1; i > 0; --i)
        stack.swapItems(i, i - 1);
}

QMSmartPtr<QMTransaction> takeFront(QMStepStack& stack)
{
    QMSmartPtr<QMTransaction> step = stack[0];
    stack.removeAt(0);
    return step;
}

QMSmartPtr<QMString> makeLabel(const char* verb, const QMStepStack& stack)
{
    QMSmartPtr<QMString> label(new QMString(verb));
    if (stack.count() > 0) {
        QMSmartPtr<QMString> name = stack[0]->getName();
        if (name)
            label->appendString(name);
    }
    return label;
}

} // namespace

QMTransactionManager::QMTransactionManager() = default;

QMTransactionManager::QMTransactionManager(const QMTransactionManager& other)
    : QMObject(other),
      nestingCount(other.nestingCount),
      maxDepth(other.maxDepth),
      currentTransaction(other.currentTransaction),
      toggleFlag(other.toggleFlag),
      savePoint(other.savePoint)
{
    undoStack.copyItems(other.undoStack);
    redoStack.copyItems(other.redoStack);
}

QMTransactionManager& QMTransactionManager::operator=(const QMTransactionManager& other)
{
    if (this == &other)
        return *this;
    QMObject::operator=(other);
    undoStack.copyItems(other.undoStack);
    redoStack.copyItems(other.redoStack);
    nestingCount = other.nestingCount;
    maxDepth = other.maxDepth;
    currentTransaction = other.currentTransaction;
    toggleFlag = other.toggleFlag;
    savePoint = other.savePoint;
    return *this;
}

QMTransactionManager::~QMTransactionManager()
{
    abandonOpenStep();
    undoStack.clear();
    redoStack.clear();
    currentTransaction.release();
}

void QMTransactionManager::beginTransaction(const QMSmartPtr<QMString>& name)
{
    if (nestingCount == 0) {
        // The redo steps lead away from the state the new step starts from, so they can
        // never be reached again; the steps that led here stay undoable.
        if (redoStack.count() > 0) {
            redoStack.clear();
            forgetUnreachableSavePoint();
        }
        QMSmartPtr<QMTransaction> step(new QMTransaction());
        step->setName(name);
        currentTransaction = step;
        insertFront(undoStack, std::move(step));
    }
    ++nestingCount;
}

void QMTransactionManager::addMemo(const QMSmartPtr<QMTransactionMemo>& memo)
{
    if (currentTransaction)
        currentTransaction->addMemo(memo);
}

void QMTransactionManager::endTransaction()
{
    if (nestingCount > 0)
        --nestingCount;
    if (nestingCount != 0 || !currentTransaction)
        return;
    if (currentTransaction->getMemoCount() == 0) {
        // Removed by identity, not by position: the step need not be the newest any more
        // (an undo while it was open moves it), and removing index 0 blindly would throw
        // away some other step.
        removeStep(currentTransaction);
        currentTransaction.release();
        forgetUnreachableSavePoint();
    }
    toggleFlag = true;
    setMaxDepth(maxDepth);
}

void QMTransactionManager::cancelTransaction()
{
    if (nestingCount <= 0)
        return;
    nestingCount = 0;
    // The step is forgotten at once (moved out), so later memos and a stray
    // endTransaction cannot reach it or mistake another step for it.
    QMSmartPtr<QMTransaction> step = std::move(currentTransaction);
    if (step) {
        // A step still on the undo stack has its edits applied: take them back so that the
        // edited thing matches the history that remains. One on the redo stack was undone
        // already; one on neither stack was dropped or reverted by the caller on purpose.
        if (removeStep(step) == Found::onUndoStack)
            step->undo();
    }
    toggleFlag = true;
    forgetUnreachableSavePoint();
}

bool QMTransactionManager::canUndo() const
{
    return undoStack.count() > 0;
}

bool QMTransactionManager::canRedo() const
{
    return redoStack.count() > 0;
}

bool QMTransactionManager::canToggle() const
{
    return toggleFlag ? canUndo() : canRedo();
}

QMSmartPtr<QMString> QMTransactionManager::getUndoLabel() const
{
    return makeLabel("Undo ", undoStack);
}

QMSmartPtr<QMString> QMTransactionManager::getRedoLabel() const
{
    return makeLabel("Redo ", redoStack);
}

void QMTransactionManager::undo()
{
    if (undoStack.count() == 0)
        return;
    QMSmartPtr<QMTransaction> step = takeFront(undoStack);
    step->undo();
    insertFront(redoStack, std::move(step));
    toggleFlag = false;
}

void QMTransactionManager::redo()
{
    if (redoStack.count() == 0)
        return;
    QMSmartPtr<QMTransaction> step = takeFront(redoStack);
    step->redo();
    insertFront(undoStack, std::move(step));
    toggleFlag = true;
}

void QMTransactionManager::toggle()
{
    if (toggleFlag)
        undo();
    else
        redo();
}

void QMTransactionManager::dropNewest()
{
    const bool wasSaved = isAtSavePoint();
    if (undoStack.count() > 0)
        undoStack.removeAt(0);
    // The edits stay applied, so a saved state stays saved at the shallower depth.
    savePoint = wasSaved ? undoStack.count() : -1;
}

void QMTransactionManager::revertNewest()
{
    if (undoStack.count() > 0) {
        QMSmartPtr<QMTransaction> step = takeFront(undoStack);
        step->undo();
    }
    savePoint = -1;
}

void QMTransactionManager::setMaxDepth(int32_t limit)
{
    maxDepth = limit;
    if (limit < 0)
        return;
    bool removed = false;
    while (undoStack.count() > limit) {
        undoStack.removeAt(undoStack.count() - 1);
        removed = true;
    }
    if (removed)
        savePoint = -1;
}

void QMTransactionManager::clearHistory()
{
    const bool wasSaved = isAtSavePoint();
    abandonOpenStep();
    undoStack.clear();
    redoStack.clear();
    savePoint = wasSaved ? 0 : -1;
}

int32_t QMTransactionManager::markSavePoint()
{
    savePoint = undoStack.count();
    return savePoint;
}

bool QMTransactionManager::isAtSavePoint() const
{
    return undoStack.count() == savePoint;
}

void QMTransactionManager::abandonOpenStep()
{
    if (nestingCount <= 0)
        return;
    nestingCount = 0;
    if (currentTransaction) {
        removeStep(currentTransaction);
        currentTransaction.release();
    }
    toggleFlag = true;
}

QMTransactionManager::Found QMTransactionManager::removeStep(const QMSmartPtr<QMTransaction>& step)
{
    int32_t index = undoStack.indexOf(step);
    if (index >= 0) {
        undoStack.removeAt(index);
        return Found::onUndoStack;
    }
    index = redoStack.indexOf(step);
    if (index >= 0) {
        redoStack.removeAt(index);
        return Found::onRedoStack;
    }
    return Found::nowhere;
}

void QMTransactionManager::forgetUnreachableSavePoint()
{
    if (savePoint > undoStack.count())
        savePoint = -1;
}

} // namespace quillmere
