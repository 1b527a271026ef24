// The population display's undo memos on a real population: each toggles between its two
// sides, and undo then redo (many times over) gives back the same members, byte for byte,
// with the same fitness values and, where a memo records them, markers.
#include "PopulationRig.h"
#include "ui/workspace/QMPopDocChangeFitnessMemo.h"
#include "ui/workspace/QMPopDocSetPopulationMemo.h"
#include "ui/workspace/QMPopDocSwapGenotypesMemo.h"

namespace {

using namespace velmora_workspace_test;
using velmora_ui_test::waitUntil;

using PopulationMemos = DisplayFixture;

// What a slot holds, as the memos see it.
struct SlotState {
    Bytes genes; // empty: no member
    double fitness = 0.0;
    bool marker = false;
    bool operator==(const SlotState& other) const
    {
        return genes == other.genes && fitness == other.fitness && marker == other.marker;
    }
};

class MemoFixture : public PopulationMemos {
protected:
    SlotState stateOf(int slot)
    {
        SlotState state;
        if (const QMGenotypeIconComponent* icon = display().getIconAt(slot)) {
            state.genes = rig.genotypeBytes(icon->getGenotypeId());
            state.fitness = rig.fitnessOf(icon->getGenotypeId());
            state.marker = icon->getMarker();
        }
        return state;
    }
    std::vector<SlotState> allSlots()
    {
        std::vector<SlotState> states;
        for (int slot = 0; slot < QMPopulationDisplayComponent::kSlotCount; ++slot)
            states.push_back(stateOf(slot));
        return states;
    }
    static juce::MemoryBlock block(const Bytes& bytes) { return juce::MemoryBlock(bytes.data(), bytes.size()); }
};

TEST_F(MemoFixture, AFitnessMemoSwitchesBetweenTheFitnessBeforeAndTheLatest)
{
    fill(3);
    QMPopulationDisplayComponent& d = display();
    rate(1, 0.2);
    const int64_t id = d.getIconAt(1)->getGenotypeId();
    // Made before the new value is stored: it reads the old one itself.
    QMPopDocChangeFitnessMemo memo(&d, 1, 0.5);
    EXPECT_NEAR(memo.getOldFitness(), 0.2, 1e-12);
    EXPECT_TRUE(memo.getToggleState()) << "applied from the start";
    rate(1, 0.5);
    memo.setNewFitness(0.7);
    rate(1, 0.7);
    for (int round = 0; round < 3; ++round) {
        memo.toggle();
        EXPECT_NEAR(rig.fitnessOf(id), 0.2, 1e-12);
        EXPECT_NEAR(d.getIconAt(1)->getFitness(), 0.2, 1e-12);
        EXPECT_FALSE(memo.getToggleState());
        memo.toggle();
        EXPECT_NEAR(rig.fitnessOf(id), 0.7, 1e-12);
        EXPECT_TRUE(memo.getToggleState());
    }
}

TEST_F(MemoFixture, ASwapMemoPutsEitherSideIntoItsSlot)
{
    fill(4);
    QMPopulationDisplayComponent& d = display();
    rate(0, 0.3);
    rate(2, 0.9);
    d.setMarkerAt(2, true);
    d.removeGenotypeAt(3);
    const SlotState first = stateOf(0);
    const SlotState third = stateOf(2);
    ASSERT_FALSE(first.genes.empty());

    struct Row {
        const char* name;
        int slot;
        const SlotState* newSide; // null: the slot is to be emptied
        double newFitness;
        bool newMarker;
    };
    const SlotState copyOfFirst{first.genes, 0.6, true};
    const Row rows[] = {
        {"into an empty slot", 3, &copyOfFirst, 0.6, true},
        {"emptying a slot", 2, nullptr, 0.0, false},
        {"one member for another", 0, &third, third.fitness, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SlotState oldSide = stateOf(row.slot);
        const SlotState newSide = row.newSide != nullptr ? SlotState{row.newSide->genes, row.newFitness, row.newMarker}
                                                         : SlotState{};
        const std::vector<SlotState> others = allSlots();
        QMPopDocSwapGenotypesMemo memo(&d, row.slot, row.newMarker, false, block(newSide.genes), row.newFitness);
        EXPECT_EQ(memo.getOldBytes().getSize(), oldSide.genes.size());
        for (int round = 0; round < 3; ++round) {
            memo.toggle(); // the new side
            EXPECT_EQ(stateOf(row.slot), newSide) << round;
            memo.toggle(); // the old side
            EXPECT_EQ(stateOf(row.slot), oldSide) << round;
        }
        // Nothing else changed.
        std::vector<SlotState> now = allSlots();
        EXPECT_TRUE(now == others);
    }
}

TEST_F(MemoFixture, AMemoOfAChangeAlreadyMadeUndoesFirst)
{
    fill(2);
    QMPopulationDisplayComponent& d = display();
    const SlotState before = stateOf(1);
    // A member added to the population directly (as a dropped patch is), recorded as
    // applied for the slot its icon will take at the next synchronisation.
    const Bytes genes = rig.genotypeBytes(d.getIconAt(0)->getGenotypeId());
    int64_t added = 0;
    ASSERT_EQ(rig.evolution->addGenotypeFromBytes(rig.population, genes.data(), static_cast<int32_t>(genes.size()),
                                                  &added),
              kStatusDone);
    QMSmartPtr<QMPopDocSwapGenotypesMemo> memo(new QMPopDocSwapGenotypesMemo(&d, 2, false, true, block(genes), 0.0));
    EXPECT_TRUE(memo->getToggleState());
    EXPECT_TRUE(memo->getOldBytes().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return d.getIconAt(2) != nullptr; }));
    EXPECT_EQ(d.getIconAt(2)->getGenotypeId(), added);

    memo->toggle();
    EXPECT_EQ(d.getIconAt(2), nullptr) << "undone: the slot was empty before";
    EXPECT_EQ(rig.memberCount(), 2);
    memo->toggle();
    EXPECT_EQ(stateOf(2).genes, genes);
    EXPECT_EQ(rig.memberCount(), 3);
    EXPECT_EQ(stateOf(1), before);
}

// A before/after pair of whole-population memos in one step, as breeding and removing the
// unfit members record them.
TEST_F(MemoFixture, APopulationStepUndoesAndRedoesToTheSameMembersByteForByte)
{
    fill(10);
    QMPopulationDisplayComponent& d = display();
    rate(0, 0.25);
    rate(4, 1.0);
    rate(9, 0.5);
    d.setMarkerAt(4, true);
    const std::vector<SlotState> beforeSlots = allSlots();
    const Bytes beforeBytes = rig.populationBytes();

    QMTransactionManager history;
    history.beginTransaction(QMSmartPtr<QMString>(new QMString("reshape")));
    history.addMemo(QMSmartPtr<QMTransactionMemo>(new QMPopDocSetPopulationMemo(&d, 150, false)));
    // The change: some members go, one is rated again, a copy joins at the end.
    d.removeGenotypeAt(1);
    d.removeGenotypeAt(7);
    rate(9, 0.75);
    d.replaceGenotypeAt(12, block(rig.genotypeBytes(d.getIconAt(0)->getGenotypeId())));
    rate(12, 0.4);
    history.addMemo(QMSmartPtr<QMTransactionMemo>(new QMPopDocSetPopulationMemo(&d, 150, true)));
    history.endTransaction();
    const std::vector<SlotState> afterSlots = allSlots();
    const Bytes afterBytes = rig.populationBytes();
    ASSERT_NE(afterBytes, beforeBytes);

    // Markers are not recorded: what comes back is unmarked.
    const auto unmarked = [](std::vector<SlotState> slots) {
        for (SlotState& slot : slots)
            slot.marker = false;
        return slots;
    };
    const std::vector<SlotState> expectedBefore = unmarked(beforeSlots);
    const std::vector<SlotState> expectedAfter = unmarked(afterSlots);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        history.undo();
        EXPECT_TRUE(allSlots() == expectedBefore);
        EXPECT_EQ(rig.populationBytes(), beforeBytes);
        EXPECT_EQ(rig.memberCount(), 10);
        history.redo();
        EXPECT_TRUE(allSlots() == expectedAfter);
        EXPECT_EQ(rig.populationBytes(), afterBytes);
        EXPECT_EQ(rig.memberCount(), 9);
    }
    // The icons agree with the members once the notifications are handled.
    ASSERT_TRUE(waitUntil([&] { return d.getPendingMessageCount() == 0; }));
    EXPECT_EQ(d.getIconCount(), 9);
}

} // namespace
