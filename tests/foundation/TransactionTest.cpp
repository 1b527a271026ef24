/*
 * Checks undo and redo on plain ints. A SetValueMemo records one edit that is already applied, a
 * QMTransaction toggles its memos newest first on undo and oldest first on redo, and a
 * QMTransactionManager moves whole transactions between an undo and a redo stack. The memos write
 * to the ints, to a journal and to a live count, so values, order and lifetime can be checked
 * apart from each other. In the fixture, a step is begin, edit, end. Many manager cases turn on
 * the save point, which is an undo depth, or -1 when no depth stands for the saved document.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/QMSmartPtr.h"
#include "foundation/QMString.h"
#include "foundation/QMTransaction.h"
#include "foundation/QMTransactionManager.h"
#include "foundation/QMTransactionMemo.h"

using namespace quillmere;

namespace {

using Journal = std::vector<std::string>;

// An edit of one int: remembers the value before and after, writes what each toggle did
// into a journal ("<label> back" for the state before, "<label> forth" for the state after)
// and counts live memos so tests can see that memos are released.
class SetValueMemo : public QMTransactionMemo {
public:
    // The edit is applied before the memo is made, so the toggle state starts as true and the
    // target is not written here. The three pointers are borrowed and have to outlive the memo,
    // whose destructor still writes to liveMemos.
    SetValueMemo(std::string label, int* target, int before, int after, Journal* journal, int* liveMemos)
        : QMTransactionMemo(true), label(std::move(label)), target(target), before(before), after(after),
          journal(journal), liveMemos(liveMemos)
    {
        ++*liveMemos;
    }
    ~SetValueMemo() override { --*liveMemos; }

    // With before 0 and after 1, the first call writes 0 and logs "back", the second writes 1 and
    // logs "forth". The state is flipped last because both lines above it need the old value.
    void toggle() override
    {
        *target = toggleState ? before : after;
        journal->push_back(label + (toggleState ? " back" : " forth"));
        toggleState = !toggleState;
    }

private:
    std::string label;
    int* target;
    int before;
    int after;
    Journal* journal;
    int* liveMemos;
};

QMSmartPtr<QMString> text(const char* chars)
{
    return QMSmartPtr<QMString>(new QMString(chars));
}

std::string textOf(const QMSmartPtr<QMString>& s)
{
    // An empty pointer or missing characters give a marker, so a wrong label fails its comparison
    // instead of crashing the test.
    return s && s->getChars() ? std::string(s->getChars(), static_cast<size_t>(s->length())) : std::string("<none>");
}

// The edited document is two ints; every edit is applied first and then recorded, as an
// editor does.
class TransactionManagerTest : public ::testing::Test {
protected:
    // The manager is still alive at this point and may hold memos, so the count need not be zero.
    // A negative one would mean more memos destroyed than made.
    void TearDown() override { EXPECT_GE(liveMemos, 0); }

    QMSmartPtr<QMTransactionMemo> memo(const char* label, int& target, int before, int after)
    {
        return QMSmartPtr<QMTransactionMemo>(new SetValueMemo(label, &target, before, after, &journal, &liveMemos));
    }

    void edit(QMTransactionManager& m, const char* label, int& target, int value)
    {
        // Has to be read before the write below, because it is the value that an undo brings back.
        // The manager is a parameter so that a test can also record into one of its own.
        const int before = target;
        target = value;
        m.addMemo(memo(label, target, before, value));
    }

    // One finished step holding one edit, named and labelled after the edit.
    void step(const char* name, int& target, int value)
    {
        manager.beginTransaction(text(name));
        edit(manager, name, target, value);
        manager.endTransaction();
    }

    std::string undoLabel() const { return textOf(manager.getUndoLabel()); }
    std::string redoLabel() const { return textOf(manager.getRedoLabel()); }

    Journal journal;
    int liveMemos = 0;
    int x = 0;
    int y = 0;
    QMTransactionManager manager; // last: destroyed before what its memos point at
};

} // namespace

TEST(QMTransaction, UndoTogglesNewestFirstAndRedoOldestFirst)
{
    Journal journal;
    int live = 0;
    // The values already stand as after the edits, which is what freshly made memos expect.
    int a = 1, b = 2, c = 3;
    QMTransaction transaction;
    transaction.addMemo(QMSmartPtr<QMTransactionMemo>(new SetValueMemo("a", &a, 0, 1, &journal, &live)));
    transaction.addMemo(QMSmartPtr<QMTransactionMemo>(new SetValueMemo("b", &b, 0, 2, &journal, &live)));
    transaction.addMemo(QMSmartPtr<QMTransactionMemo>(new SetValueMemo("c", &c, 0, 3, &journal, &live)));

    transaction.undo();
    EXPECT_EQ(journal, (Journal{"c back", "b back", "a back"}));
    EXPECT_EQ(a + b + c, 0);

    journal.clear();
    transaction.redo();
    EXPECT_EQ(journal, (Journal{"a forth", "b forth", "c forth"}));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);

    transaction.clearMemos();
    EXPECT_EQ(live, 0) << "clearMemos releases every memo";
    journal.clear();
    transaction.undo();
    EXPECT_TRUE(journal.empty());
}

TEST(QMTransaction, GetMemoAnswersEmptyOutsideTheRecordedMemos)
{
    Journal journal;
    int live = 0;
    int value = 0;
    QMSmartPtr<QMTransactionMemo> first(new SetValueMemo("1", &value, 0, 1, &journal, &live));
    QMSmartPtr<QMTransactionMemo> second(new SetValueMemo("2", &value, 1, 2, &journal, &live));
    QMTransaction transaction;
    transaction.addMemo(first);
    transaction.addMemo(QMSmartPtr<QMTransactionMemo>()); // never stored: toggling must not meet it
    transaction.addMemo(second);

    // The empty pointer took no index, so second sits at 1 and index 2 is already out of range.
    EXPECT_EQ(transaction.getMemoCount(), 2);
    EXPECT_EQ(transaction.getMemo(0), first);
    EXPECT_EQ(transaction.getMemo(1), second);
    EXPECT_TRUE(transaction.getMemo(2).isNull());
    EXPECT_TRUE(transaction.getMemo(-1).isNull());
}

TEST(QMTransaction, NameIsACopyInAndACopyOut)
{
    QMTransaction transaction;
    EXPECT_TRUE(transaction.getName().isNull());

    QMSmartPtr<QMString> given = text("Cutoff");
    transaction.setName(given);
    // Changes the caller's string after it was handed over; the name below stays "Cutoff" only if
    // setName took a copy.
    given->assign("changed by the caller");
    QMSmartPtr<QMString> first = transaction.getName();
    QMSmartPtr<QMString> second = transaction.getName();
    EXPECT_EQ(textOf(first), "Cutoff");
    EXPECT_NE(first.get(), second.get()) << "each call hands out a string of its own";
    first->assign("changed by a reader");
    EXPECT_EQ(textOf(transaction.getName()), "Cutoff");

    // An empty pointer takes the name away again.
    transaction.setName(QMSmartPtr<QMString>());
    EXPECT_TRUE(transaction.getName().isNull());
}

TEST(QMTransactionMemo, BaseKeepsItsStateAndToggleDoesNothing)
{
    QMTransactionMemo memo(false);
    // The base does not even flip the state, so a derived toggle has to do that itself, as
    // SetValueMemo does.
    memo.toggle();
    EXPECT_FALSE(memo.getToggleState());
    EXPECT_TRUE(QMTransactionMemo(true).getToggleState());
}

TEST_F(TransactionManagerTest, NewManagerIsEmptyAndSaved)
{
    EXPECT_STREQ(manager.getClassName(), "QMTransactionManager");
    EXPECT_TRUE(manager.isKindOf("QMTransactionManager"));
    EXPECT_FALSE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());
    EXPECT_FALSE(manager.canToggle());
    EXPECT_FALSE(manager.getToggleFlag());
    EXPECT_EQ(manager.getMaxDepth(), 4096);
    // The save point and the undo depth both start at 0, so an untouched document counts as saved.
    EXPECT_TRUE(manager.isAtSavePoint());
    EXPECT_TRUE(manager.getOpenTransaction().isNull());
    EXPECT_EQ(undoLabel(), "Undo ") << "the blank stays with an empty stack";
    EXPECT_EQ(redoLabel(), "Redo ");
}

TEST_F(TransactionManagerTest, StepsUndoAndRedoInStackOrder)
{
    // Two edits within one begin and end form a single step, so one undo takes back both.
    manager.beginTransaction(text("Gain"));
    edit(manager, "x=1", x, 1);
    edit(manager, "y=1", y, 1);
    manager.endTransaction();
    step("Pan", x, 5);
    EXPECT_EQ(undoLabel(), "Undo Pan");
    EXPECT_EQ(redoLabel(), "Redo ");

    manager.undo();
    // Pan changed x from 1 to 5, so undoing it gives back 1, the value Gain had set, and not the
    // initial 0.
    EXPECT_EQ(x, 1);
    EXPECT_EQ(undoLabel(), "Undo Gain");
    EXPECT_EQ(redoLabel(), "Redo Pan");
    manager.undo();
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_FALSE(manager.canUndo());
    EXPECT_EQ(undoLabel(), "Undo ");
    EXPECT_EQ(redoLabel(), "Redo Gain");
    manager.undo(); // nothing left: no effect

    manager.redo();
    manager.redo();
    manager.redo(); // nothing left: no effect
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 1);
    EXPECT_EQ(undoLabel(), "Undo Pan");
    EXPECT_FALSE(manager.canRedo());

    // Undo goes backwards through the steps and through the memos within a step; redo runs the
    // same list forwards. The two calls that found an empty stack add no entry.
    const Journal expected{"Pan back", "y=1 back", "x=1 back", "x=1 forth", "y=1 forth", "Pan forth"};
    EXPECT_EQ(journal, expected);
}

TEST_F(TransactionManagerTest, SavePointFollowsUndoAndRedo)
{
    // The save point is 0 at first. A makes the depth 1, undo 0, redo 1, and the mark then stores
    // 1. B makes it 2, and the last undo returns to 1, which is saved again.
    step("A", x, 1);
    EXPECT_FALSE(manager.isAtSavePoint());
    manager.undo();
    EXPECT_TRUE(manager.isAtSavePoint());
    manager.redo();
    EXPECT_FALSE(manager.isAtSavePoint());
    EXPECT_EQ(manager.markSavePoint(), 1);
    EXPECT_TRUE(manager.isAtSavePoint());
    step("B", x, 2);
    EXPECT_FALSE(manager.isAtSavePoint());
    manager.undo();
    EXPECT_TRUE(manager.isAtSavePoint());
}

TEST_F(TransactionManagerTest, StepWithoutMemosLeavesNoTraceButEnablesToggle)
{
    manager.beginTransaction(text("Nothing"));
    EXPECT_EQ(manager.getUndoCount(), 1) << "a step is on the stack from its beginning";
    EXPECT_EQ(undoLabel(), "Undo Nothing");
    manager.endTransaction();

    EXPECT_EQ(manager.getUndoCount(), 0);
    EXPECT_FALSE(manager.canUndo());
    EXPECT_EQ(undoLabel(), "Undo ");
    EXPECT_TRUE(manager.getOpenTransaction().isNull());
    // Ending the empty step sets the flag although there is nothing to undo, so the flag alone
    // does not mean that a toggle is possible.
    EXPECT_TRUE(manager.getToggleFlag());
    EXPECT_TRUE(manager.isAtSavePoint());
}

TEST_F(TransactionManagerTest, NestedStepsMakeOneStepNamedAfterTheOuterCall)
{
    manager.beginTransaction(text("Outer"));
    // An inner begin raises the nesting count but opens no step of its own, and its name is not
    // used.
    manager.beginTransaction(text("Inner"));
    edit(manager, "x=1", x, 1);
    manager.endTransaction();
    EXPECT_EQ(manager.getNestingCount(), 1);
    EXPECT_FALSE(manager.getToggleFlag()) << "the step is still open";
    // The inner end took the count from 2 to 1, so this edit still goes into the same step.
    edit(manager, "y=2", y, 2);
    manager.endTransaction();

    EXPECT_EQ(manager.getUndoCount(), 1);
    EXPECT_EQ(undoLabel(), "Undo Outer");
    // The outermost end keeps the finished step as the current one; a cancel or the end of an
    // empty step lets go of it.
    ASSERT_FALSE(manager.getOpenTransaction().isNull());
    EXPECT_EQ(manager.getOpenTransaction()->getMemoCount(), 2);

    manager.undo();
    EXPECT_EQ(journal, (Journal{"y=2 back", "x=1 back"}));
    EXPECT_EQ(x + y, 0);
}

TEST_F(TransactionManagerTest, NewStepAfterUndoDiscardsOnlyTheRedoBranch)
{
    step("A", x, 1);
    step("B", y, 2);
    step("C", x, 3);
    manager.undo();
    EXPECT_EQ(redoLabel(), "Redo C");

    // Undo holds A and B, redo holds C. The new step drops C and leaves A, B, D.
    step("D", y, 4);
    EXPECT_FALSE(manager.canRedo());
    EXPECT_EQ(manager.getUndoCount(), 3);
    EXPECT_EQ(undoLabel(), "Undo D");

    journal.clear();
    manager.undo();
    EXPECT_EQ(undoLabel(), "Undo B");
    manager.undo();
    EXPECT_EQ(undoLabel(), "Undo A");
    manager.undo();
    EXPECT_FALSE(manager.canUndo());
    EXPECT_EQ(journal, (Journal{"D back", "B back", "A back"}));
    EXPECT_EQ(x, 0);
    // D changed y from 2 to 4, so its undo gave 2 and the undo of B then gave 0.
    EXPECT_EQ(y, 0);
}

TEST_F(TransactionManagerTest, SavePointInTheDiscardedRedoBranchIsForgotten)
{
    step("A", x, 1);
    step("B", x, 2);
    manager.markSavePoint(); // saved with x == 2
    manager.undo();
    step("C", x, 7); // same depth as the save point, different document
    // Comparing depths alone would answer true here, 2 against 2, so the save point has to be
    // forgotten along with step B.
    EXPECT_FALSE(manager.isAtSavePoint());
    manager.undo();
    EXPECT_FALSE(manager.isAtSavePoint());
}

TEST_F(TransactionManagerTest, SavePointBelowTheDiscardedRedoBranchIsKept)
{
    step("A", x, 1);
    manager.markSavePoint();
    step("B", x, 2);
    manager.undo();
    // The save point is depth 1 and the discarded step B lay above it. Depth 1 still stands for
    // the same document, so the mark stays good.
    step("C", x, 3);
    EXPECT_FALSE(manager.isAtSavePoint());
    manager.undo();
    EXPECT_TRUE(manager.isAtSavePoint());
    EXPECT_EQ(x, 1);
}

TEST_F(TransactionManagerTest, ToggleFlipsBetweenBeforeAndAfterTheLatestStep)
{
    step("A", x, 1);
    step("B", x, 2);
    EXPECT_TRUE(manager.getToggleFlag());
    EXPECT_TRUE(manager.canToggle());

    // The flag picks the direction: true makes toggle undo, false makes it redo. Starting from x =
    // 2 with the flag set, the four calls undo, redo, undo and redo step B.
    const int expectedValues[] = {1, 2, 1, 2};
    const bool expectedFlags[] = {false, true, false, true};
    for (int i = 0; i < 4; ++i) {
        manager.toggle();
        EXPECT_EQ(x, expectedValues[i]) << "toggle " << i;
        EXPECT_EQ(manager.getToggleFlag(), expectedFlags[i]) << "toggle " << i;
        EXPECT_TRUE(manager.canToggle()) << "toggle " << i;
    }
    EXPECT_EQ(manager.getUndoCount(), 2);
}

TEST_F(TransactionManagerTest, CanToggleFollowsTheStackTheFlagPointsAt)
{
    step("A", x, 1);
    manager.undo();
    // With the flag cleared by the undo, canToggle asks the redo stack, where A is waiting.
    EXPECT_FALSE(manager.getToggleFlag());
    EXPECT_TRUE(manager.canToggle()) << "redo is possible";
    manager.beginTransaction(text("Empty"));
    manager.endTransaction();
    // The empty step set the flag but left nothing on the undo stack, which is the one canToggle
    // asks now.
    EXPECT_TRUE(manager.getToggleFlag());
    EXPECT_FALSE(manager.canToggle()) << "nothing to undo";
}

TEST_F(TransactionManagerTest, DepthLimitDropsTheOldestStepsAndForgetsTheSavePoint)
{
    manager.setMaxDepth(2);
    step("A", x, 1);
    step("B", x, 2);
    EXPECT_EQ(manager.getSavePoint(), 0) << "within the limit nothing is trimmed";
    // The third step exceeds the limit of 2 and pushes out A. The save point 0 meant the document
    // before A, which no undo can reach any more.
    step("C", x, 3);

    EXPECT_EQ(manager.getUndoCount(), 2);
    EXPECT_EQ(manager.getSavePoint(), -1);
    manager.undo();
    manager.undo();
    EXPECT_FALSE(manager.canUndo());
    EXPECT_EQ(x, 1) << "A's edit can no longer be undone";
    // The depth is 0 again while x is 1, so a save point left at 0 would wrongly match here.
    EXPECT_FALSE(manager.isAtSavePoint());
    manager.markSavePoint();
    EXPECT_TRUE(manager.isAtSavePoint());
}

TEST_F(TransactionManagerTest, SetMaxDepthTrimsAtOnceAndANegativeLimitKeepsEverything)
{
    // A negative limit means no limit, so all five steps stay.
    manager.setMaxDepth(-1);
    for (int i = 1; i <= 5; ++i)
        step("S", x, i);
    EXPECT_EQ(manager.getUndoCount(), 5);
    manager.markSavePoint();

    manager.setMaxDepth(3);
    EXPECT_EQ(manager.getMaxDepth(), 3);
    EXPECT_EQ(manager.getUndoCount(), 3);
    // The document has not changed since the mark, but trimming from 5 steps to 3 shifts the
    // depths, so the mark is forgotten and has to be set again.
    EXPECT_FALSE(manager.isAtSavePoint());
    manager.markSavePoint();
    manager.setMaxDepth(3); // nothing to remove: the save point stays
    EXPECT_TRUE(manager.isAtSavePoint());

    // A limit of 0 keeps no step at all. Trimming drops steps without toggling them, so x keeps
    // its last value.
    manager.setMaxDepth(0);
    EXPECT_FALSE(manager.canUndo());
    EXPECT_EQ(x, 5);
}

TEST_F(TransactionManagerTest, CancelRevertsTheOpenStepAndRestoresTheManager)
{
    step("A", x, 1);
    manager.markSavePoint();
    manager.undo();
    manager.redo(); // flag set, redo stack empty again
    journal.clear();

    manager.beginTransaction(text("B"));
    edit(manager, "x=2", x, 2);
    edit(manager, "y=3", y, 3);
    // The cancel toggles the open step's memos newest first and then drops the step, so there is
    // no redo for it.
    manager.cancelTransaction();

    EXPECT_EQ(journal, (Journal{"y=3 back", "x=2 back"}));
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(manager.getNestingCount(), 0);
    EXPECT_EQ(manager.getUndoCount(), 1);
    EXPECT_EQ(undoLabel(), "Undo A");
    EXPECT_EQ(redoLabel(), "Redo ");
    EXPECT_TRUE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());
    EXPECT_TRUE(manager.getToggleFlag());
    // The mark was set at depth 1, before B began. B raised the depth to 2 and the cancel brought
    // it back to 1, so the mark is valid again.
    EXPECT_TRUE(manager.isAtSavePoint());
    EXPECT_TRUE(manager.getOpenTransaction().isNull());

    // A stray end, or memos arriving late, reach nothing: step A is untouched.
    edit(manager, "late", y, 9);
    manager.endTransaction();
    EXPECT_EQ(manager.getUndoCount(), 1);
    EXPECT_EQ(liveMemos, 1) << "only A's memo is kept";
    manager.undo();
    EXPECT_EQ(x, 0);
    EXPECT_FALSE(manager.canUndo());
}

TEST_F(TransactionManagerTest, CancelInsideNestedStepsEndsThemAll)
{
    manager.beginTransaction(text("Outer"));
    manager.beginTransaction(text("Inner"));
    edit(manager, "x=4", x, 4);
    // One cancel closes both levels and reverts the edit made in the inner one.
    manager.cancelTransaction();
    EXPECT_EQ(x, 0);
    EXPECT_EQ(manager.getNestingCount(), 0);
    EXPECT_FALSE(manager.canUndo());
    // The callers that began the two levels may still send their ends. These must not push the
    // nesting count below zero.
    manager.endTransaction();
    manager.endTransaction();
    EXPECT_EQ(manager.getNestingCount(), 0);
    EXPECT_TRUE(manager.isAtSavePoint());
}

TEST_F(TransactionManagerTest, CancelForgetsASavePointTakenInsideTheStep)
{
    manager.beginTransaction(text("A"));
    edit(manager, "x=1", x, 1);
    // A step counts from its beginning, so this mark stores depth 1. Kept after the cancel, it
    // would match the depth that step B reaches below.
    manager.markSavePoint(); // the saved document has x == 1
    manager.cancelTransaction();
    EXPECT_EQ(x, 0);
    EXPECT_FALSE(manager.isAtSavePoint());
    step("B", y, 1); // back at the saved depth with another document
    EXPECT_FALSE(manager.isAtSavePoint());
}

TEST_F(TransactionManagerTest, CancelWithoutAnOpenStepChangesNothing)
{
    step("A", x, 1);
    QMSmartPtr<QMTransaction> finished = manager.getOpenTransaction();
    journal.clear();
    // A is still the current transaction but its nesting is over. The cancel has to go by the
    // nesting count, or it would revert a finished step.
    manager.cancelTransaction();
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(x, 1);
    EXPECT_EQ(manager.getUndoCount(), 1);
    EXPECT_FALSE(manager.isAtSavePoint());
    EXPECT_EQ(manager.getOpenTransaction(), finished) << "a finished step stays current";
}

TEST_F(TransactionManagerTest, MemosAfterTheEndJoinTheFinishedStep)
{
    step("A", x, 1);
    edit(manager, "y=2", y, 2); // outside any step: still recorded in A
    manager.undo();
    EXPECT_EQ(journal, (Journal{"y=2 back", "A back"}));

    // The fixture's manager has already begun a step, so the case without any step needs a manager
    // of its own.
    QMTransactionManager fresh;
    int liveBefore = liveMemos;
    edit(fresh, "orphan", y, 5); // no step ever begun: released at once
    EXPECT_EQ(liveMemos, liveBefore);
    EXPECT_FALSE(fresh.canUndo());
}

TEST_F(TransactionManagerTest, EndingAnEmptyStepThatWasUndoneRemovesOnlyThatStep)
{
    step("A", x, 1);
    manager.beginTransaction(text("Empty"));
    manager.undo(); // the open step moves to the redo stack
    // The end has to find its step on the redo stack. Removing the newest undo step instead would
    // lose A.
    manager.endTransaction();
    EXPECT_FALSE(manager.canRedo());
    EXPECT_EQ(manager.getUndoCount(), 1);
    EXPECT_EQ(undoLabel(), "Undo A");
    manager.undo();
    EXPECT_EQ(x, 0);
}

TEST_F(TransactionManagerTest, DropNewestKeepsTheEditsApplied)
{
    step("A", x, 1);
    step("B", x, 2);
    manager.markSavePoint();
    journal.clear();
    // Removes the step but not its effect. The mark stood at depth 2 and the document is still the
    // saved one, so the save point moves down to 1 with it.
    manager.dropNewest();
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(x, 2);
    EXPECT_EQ(undoLabel(), "Undo A");
    EXPECT_TRUE(manager.isAtSavePoint()) << "the saved document is unchanged";
    EXPECT_EQ(manager.getSavePoint(), 1);

    step("C", y, 1);
    // C had raised the depth to 2 with the save point at 1. After the drop the depth is 1 again
    // but y is still 1, so keeping the save point would call an unsaved document saved.
    manager.dropNewest();
    EXPECT_EQ(manager.getSavePoint(), -1) << "dropped while unsaved: no depth means saved any more";

    QMTransactionManager empty;
    empty.dropNewest();
    EXPECT_TRUE(empty.isAtSavePoint());
}

TEST_F(TransactionManagerTest, RevertNewestUndoesWithoutARedoStep)
{
    step("A", x, 1);
    step("B", y, 2);
    journal.clear();
    // Toggles the memos back as an undo does, but then discards the step instead of moving it to
    // the redo stack.
    manager.revertNewest();
    EXPECT_EQ(journal, (Journal{"B back"}));
    EXPECT_EQ(y, 0);
    EXPECT_FALSE(manager.canRedo());
    EXPECT_EQ(undoLabel(), "Undo A");
    EXPECT_EQ(manager.getSavePoint(), -1);

    QMTransactionManager empty;
    empty.revertNewest();
    EXPECT_FALSE(empty.isAtSavePoint()) << "the save point is forgotten even on an empty stack";
}

TEST_F(TransactionManagerTest, ClearHistoryKeepsTheSavedStateWhenItWasSaved)
{
    step("A", x, 1);
    manager.markSavePoint();
    // The depth falls from 1 to 0 while the document stays the same, so the save point has to move
    // to 0 as well.
    manager.clearHistory();
    EXPECT_FALSE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());
    EXPECT_TRUE(manager.isAtSavePoint());

    step("B", x, 2);
    // Here the document is unsaved when the history goes. A save point of 0 would match the empty
    // stack, so it becomes -1.
    manager.clearHistory();
    EXPECT_FALSE(manager.isAtSavePoint());
    EXPECT_EQ(manager.getSavePoint(), -1);
}

TEST_F(TransactionManagerTest, ClearHistoryAbandonsAnOpenStepWithoutToggling)
{
    step("A", x, 1);
    manager.beginTransaction(text("B"));
    edit(manager, "y=2", y, 2);
    journal.clear();
    // Unlike a cancel, this leaves the open step's edit in place: y stays 2, though no undo can
    // take it back any more.
    manager.clearHistory();
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(y, 2);
    EXPECT_EQ(manager.getNestingCount(), 0);
    // Zero includes the memo of the open step, so the manager has let go of that one too.
    EXPECT_EQ(liveMemos, 0);
    edit(manager, "late", x, 3);
    EXPECT_EQ(liveMemos, 0) << "no step to record into";
}

TEST_F(TransactionManagerTest, DestructionReleasesEveryMemoWithoutToggling)
{
    {
        QMTransactionManager scoped;
        scoped.beginTransaction(text("A"));
        edit(scoped, "x=1", x, 1);
        scoped.endTransaction();
        // Takes x back to 0 before the manager dies, so the checks cover a step that was undone as
        // well as one still open.
        scoped.undo();
        scoped.beginTransaction(text("B"));
        edit(scoped, "y=2", y, 2);
        // B stays open
        journal.clear();
    }
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(liveMemos, 0);
    EXPECT_EQ(x, 0);
    // B's edit stays applied: destroying the manager releases the open step and does not cancel
    // it.
    EXPECT_EQ(y, 2);
}

TEST_F(TransactionManagerTest, CloneSharesTheStepsAndCopiesTheState)
{
    step("A", x, 1);
    step("B", x, 2);
    // Leaves A to undo and B to redo, so both stacks have something to copy.
    manager.undo();
    manager.setMaxDepth(10);
    manager.markSavePoint();

    QMSmartPtr<QMTransactionManager> copy(manager.clone());
    EXPECT_STREQ(copy->getClassName(), "QMTransactionManager");
    EXPECT_NE(copy->getId(), manager.getId());
    EXPECT_EQ(copy->getUndoCount(), 1);
    EXPECT_EQ(copy->getRedoCount(), 1);
    EXPECT_EQ(textOf(copy->getUndoLabel()), "Undo A");
    EXPECT_EQ(textOf(copy->getRedoLabel()), "Redo B");
    EXPECT_EQ(copy->getMaxDepth(), 10);
    EXPECT_EQ(copy->getToggleFlag(), manager.getToggleFlag());
    EXPECT_TRUE(copy->isAtSavePoint());
    EXPECT_EQ(copy->getOpenTransaction(), manager.getOpenTransaction());

    copy->redo(); // the step itself is shared: the document follows either manager
    // B's memo is one object with one toggle state, held by both managers. The redo through the
    // copy took x from 1 to 2, and another toggle of that memo through either manager would write
    // 1 again.
    EXPECT_EQ(x, 2);
    EXPECT_EQ(manager.getRedoCount(), 1) << "the stacks themselves are not shared";
}
