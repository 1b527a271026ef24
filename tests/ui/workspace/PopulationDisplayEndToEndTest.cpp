// A person's breeding session, end to end: a population display in a window on running
// engines, filled with random genotypes from a seed (every one judged by the render
// engine's patch analysis), three members auditioned and rated with the keys, one
// generation bred with the real analysis while the result labels count, then undone to the
// population before breeding byte for byte and redone to the bred one. Snapshots before,
// during and after breeding.
#include <atomic>
#include <cmath>

#include "PopulationRig.h"

namespace {

using namespace velmora_workspace_test;
using velmora_ui_test::Keys;
using velmora_ui_test::pump;
using velmora_ui_test::snapshot;
using velmora_ui_test::waitUntil;

using PopulationEndToEnd = DisplayFixture;

constexpr int kMembers = 24;

// Counts the patch changes of a part (called on the engine's worker thread).
void countPatchChange(void* context, int64_t, uint64_t, uint64_t)
{
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

// Marks the completion of a load or unload (worker thread).
void markDone(void* context, int64_t, int64_t, int)
{
    static_cast<std::atomic<bool>*>(context)->store(true);
}

TEST_F(PopulationEndToEnd, RateBreedUndoAndRedoWithTheRealAnalysis)
{
    QMPopulationDisplayComponent& d = display();
    AudioThread audio(rig.render);
    rig.useEvaluator(true);
    ASSERT_NE(rig.evaluator.analysis, nullptr);
    const int64_t analysisPart = rig.evaluator.analysis->analysisPartId;
    ASSERT_NE(analysisPart, 0);
    ASSERT_NE(analysisPart, static_cast<int64_t>(d.getAuditionPartId()));

    // Random members from the seed, each one heard and passed by the analysis.
    ASSERT_EQ(rig.evolution->setPopulationSize(rig.population, kMembers), kStatusDone);
    ASSERT_EQ(rig.evolution->startRandomRefill(rig.population), kStatusDone);
    ASSERT_TRUE(waitUntil([&] { return panel->finishedCycles == 1 && d.getIconCount() == kMembers; }, 120000));
    ASSERT_TRUE(rig.waitForCycleEnd());
    int32_t unfit = 0;
    int32_t duplicates = 0;
    ASSERT_EQ(rig.evolution->getRejectionCounts(rig.population, 0, 0, &unfit, &duplicates), kStatusDone);
    EXPECT_GT(unfit, 0) << "random patches are mostly silent or click: the analysis turns many away";

    // Three members rated with the keys: auditioned with Right, raised with Up.
    const auto press = [&](const juce::KeyPress& key, int times) {
        for (int i = 0; i < times; ++i)
            Keys::press(d, key);
    };
    const juce::KeyPress right(juce::KeyPress::rightKey);
    const juce::KeyPress up(juce::KeyPress::upKey);
    press(right, 2); // slot 1
    ASSERT_EQ(d.getAuditionIndex(), 1);
    ASSERT_TRUE(waitUntil([&] { return rig.patchLoaded(d.getAuditionPartId()); }));
    press(up, 9);
    press(right, 3); // slot 4
    press(up, 5);
    press(right, 6); // slot 10
    press(up, 7);
    press(juce::KeyPress(juce::KeyPress::escapeKey), 1);
    const double step = static_cast<double>(0.1f);
    EXPECT_NEAR(d.getFitnessAt(1), 9 * step, 1e-9);
    EXPECT_NEAR(d.getFitnessAt(4), 5 * step, 1e-9);
    EXPECT_NEAR(d.getFitnessAt(10), 7 * step, 1e-9);
    EXPECT_EQ(d.getUndoManager()->getUndoCount(), 3);
    bool fit = false;
    ASSERT_EQ(rig.evolution->hasFitMember(rig.population, &fit), kStatusDone);
    EXPECT_TRUE(fit);
    const std::vector<int64_t> parents{d.getIconAt(1)->getGenotypeId(), d.getIconAt(4)->getGenotypeId(),
                                       d.getIconAt(10)->getGenotypeId()};
    pump(50);
    snapshot(*panel, "1 before breeding");
    const Bytes before = rig.populationBytes();

    // Every patch change of the audition part from here to the end of the cycle, once the
    // auditions' loads (each waits for the audio thread to fade it in) are through: an
    // unload queued after them completes after them.
    const auto auditionPart = static_cast<int64_t>(d.getAuditionPartId());
    std::atomic<bool> settled{false};
    ASSERT_EQ(rig.render.unloadPartPatch(auditionPart, 0, &markDone, &settled, 0, 0, 0, 0, 0.0), kStatusQueued);
    ASSERT_TRUE(waitUntil([&] { return settled.load(); }));
    std::atomic<int> auditionChanges{0};
    ASSERT_EQ(rig.render.setPartPatchListener(auditionPart, 0, 0, &countPatchChange, &auditionChanges), kStatusDone);
    const int changesBefore = auditionChanges.load();

    // One generation, held after eight viable children so the display can be looked at
    // mid-cycle.
    rig.evaluator.holdAfterViable(8);
    ASSERT_TRUE(d.startBreeding());
    ASSERT_TRUE(waitUntil([&] { return rig.evaluator.waiting.load() == 1; }, 120000));
    ASSERT_TRUE(waitUntil([&] { return d.getPendingMessageCount() == 0 && !d.isAnimationRunning(); }));
    pump(50);
    ASSERT_EQ(rig.evolution->getRejectionCounts(rig.population, 0, 0, &unfit, &duplicates), kStatusDone);
    EXPECT_TRUE(d.getUnfitLabel().isVisible());
    EXPECT_EQ(d.getUnfitLabel().getText(), "Genotypes rejected as unfit: " + juce::String(unfit));
    EXPECT_EQ(d.getDuplicatesLabel().getText(), "Genotypes rejected as duplicates: " + juce::String(duplicates));
    EXPECT_EQ(d.getIconCount(), rig.memberCount());
    EXPECT_EQ(d.getIconCount(), 3 + 8 - duplicates) << "the parents and the viable children that are no duplicates";
    // The parents gathered at the front, marked.
    for (int slot = 0; slot < 3; ++slot) {
        EXPECT_EQ(d.getIconAt(slot)->getGenotypeId(), parents[static_cast<size_t>(slot)]) << slot;
        EXPECT_TRUE(d.getIconAt(slot)->getMarker()) << slot;
        EXPECT_EQ(d.getIconAt(slot)->getBounds(), d.getSlotRectangle(slot)) << slot;
    }
    // The analysis ran on its own part; the audition part stayed silent and empty.
    EXPECT_FALSE(rig.patchLoaded(d.getAuditionPartId()));
    EXPECT_FALSE(d.getPlayButton().isVisible());
    snapshot(*panel, "2 during breeding");
    const int changesMidway = auditionChanges.load();
    const int judgedMidway = rig.evaluator.calls.load();

    rig.evaluator.open();
    ASSERT_TRUE(waitUntil([&] { return panel->finishedCycles == 2 && !d.isBreeding(); }, 120000));
    ASSERT_TRUE(rig.waitForCycleEnd());
    EXPECT_EQ(rig.memberCount(), kMembers);
    EXPECT_EQ(d.getIconCount(), kMembers);
    EXPECT_FALSE(d.getUnfitLabel().isVisible());
    // Hundreds of patches were judged on each side of the midway look; the audition part
    // changed only when breeding silenced it at the start and at the end.
    EXPECT_GT(judgedMidway, 100);
    EXPECT_GT(rig.evaluator.calls.load() - judgedMidway, 100);
    EXPECT_LE(changesMidway - changesBefore, 2) << "the start's silencing (and an audition's load still landing)";
    EXPECT_LE(auditionChanges.load() - changesMidway, 1) << "the end's silencing only";
    ASSERT_EQ(rig.render.setPartPatchListener(auditionPart, 0, 0, nullptr, nullptr), kStatusDone);
    ASSERT_EQ(rig.evolution->hasFitMember(rig.population, &fit), kStatusDone);
    EXPECT_FALSE(fit) << "a generation leaves every member unrated";
    const Bytes after = rig.populationBytes();
    EXPECT_NE(after, before);
    EXPECT_EQ(d.getUndoManager()->getUndoCount(), 4);
    EXPECT_STREQ(d.getUndoManager()->getUndoLabel()->getChars(), "Undo breed population");
    DisplayFixture::waitForFades();
    snapshot(*panel, "3 after breeding");

    // Undo: the population before breeding, byte for byte (ratings included); redo: the
    // bred one.
    Keys::press(d, juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_EQ(rig.populationBytes(), before);
    EXPECT_NEAR(d.getFitnessAt(1), 9 * step, 1e-9);
    DisplayFixture::waitForFades();
    snapshot(*panel, "4 undone");
    Keys::press(d, juce::KeyPress('r', juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_EQ(rig.populationBytes(), after);
    // And once more each way.
    Keys::press(d, juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_EQ(rig.populationBytes(), before);
    Keys::press(d, juce::KeyPress('r', juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_EQ(rig.populationBytes(), after);
    ASSERT_TRUE(waitUntil([&] { return d.getPendingMessageCount() == 0; }));
    EXPECT_EQ(d.getIconCount(), kMembers);
    DisplayFixture::waitForFades();
    snapshot(*panel, "5 redone");
}

} // namespace
