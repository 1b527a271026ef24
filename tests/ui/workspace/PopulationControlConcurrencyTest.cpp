// The breeding control panel and the breeding thread (built with ThreadSanitizer in the
// tsan preset): the breeding flag, written by the generation-finished callback on the
// breeding thread, read by the message thread all through each cycle (the buttons' states,
// the menu, the waits of saving); the mutation and gene-count sliders moved while the cycle
// reads them; a save asked for during a cycle, written after its end; and a window closed
// while its cycle runs, after which nothing reaches the panel.
#include <atomic>
#include <thread>

#include "PanelRig.h"

namespace {

using namespace velmora_workspace_test;
using velmora_ui_test::pump;
using velmora_ui_test::waitUntil;

using PopulationControlThreads = PanelFixture;

// Counts the generation ends on the breeding thread, beside the panel's own callback.
void countGeneration(void* context, int64_t, uint64_t, uint64_t)
{
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

TEST_F(PopulationControlThreads, TheBreedingFlagCrossesFromTheBreedingThread)
{
    QMPopulationControlComponent& p = panel();
    fill(6);
    std::atomic<int> generations{0};
    ASSERT_EQ(rig.evolution->addGenerationFinishedListener(rig.population, &countGeneration, &generations),
              kStatusDone);
    ASSERT_EQ(rig.evolution->setPopulationSize(rig.population, 24), kStatusDone);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        rateWithKeys(round % 3, 4);
        press(juce::KeyPress(juce::KeyPress::escapeKey));
        const int before = generations.load();
        rig.evaluator.holdAfter(3);
        click(p.getBreedButton());
        ASSERT_TRUE(p.isBreeding()) << "the start was refused";

        // While the cycle is held, the controls that stay enabled are worked (the
        // population takes their values under its lock as the cycle reads them).
        int slides = 0;
        ASSERT_TRUE(waitUntil([&] {
            EXPECT_TRUE(p.isBreeding());
            EXPECT_FALSE(p.getSaveButton().isEnabled());
            p.getMutationSlider().setValue(0.01 * (++slides % 5), juce::sendNotificationSync);
            p.getGeneCountSlider().setValue(8 + slides % 4, juce::sendNotificationSync);
            return rig.evaluator.waiting.load() == 1;
        }));

        // Then the cycle runs on and ends on its thread while the message thread does
        // nothing but read the flag: no lock and no message orders those reads before the
        // thread's write, so only the flag itself can carry the end across.
        rig.evaluator.open();
        const juce::uint32 deadline = juce::Time::getMillisecondCounter() + 60000;
        int reads = 0;
        while (p.isBreeding() && juce::Time::getMillisecondCounter() < deadline) {
            ++reads;
            std::this_thread::yield();
        }
        EXPECT_FALSE(p.isBreeding()) << "the end, cleared on the breeding thread, never reached the message thread";
        EXPECT_GT(reads, 0);

        ASSERT_TRUE(waitUntil([&] { return !display().isBreeding() && generations.load() > before; }, 60000));
        EXPECT_TRUE(p.getSaveButton().isEnabled());
        EXPECT_FALSE(p.getBreedButton().getToggleState());
        ASSERT_TRUE(rig.waitForCycleEnd());
    }
}

TEST_F(PopulationControlThreads, ASaveDuringACycleIsWrittenAfterItsEnd)
{
    QMPopulationControlComponent& p = panel();
    fill(6);
    rateWithKeys(2, 5);
    const juce::File file = folder.getChildFile("threads.qm_pln");
    dialogs.thenFile(file);
    p.savePopulation();
    ASSERT_TRUE(waitUntil([&] { return file.existsAsFile(); }));

    // A long cycle of slow children, held after a few so the save surely comes mid-way; it
    // goes on as the save asks it to stop, and the file is written once the breeding
    // thread has reported the end.
    ASSERT_EQ(rig.evolution->setPopulationSize(rig.population, 150), kStatusDone);
    rig.evaluator.delayMs.store(1);
    rig.evaluator.holdAfter(8);
    click(p.getBreedButton());
    ASSERT_TRUE(waitUntil([&] { return rig.evaluator.waiting.load() == 1; }));
    bool answered = false;
    bool saved = false;
    p.savePopulation([&](bool ok) {
        answered = true;
        saved = ok;
    });
    rig.evaluator.open();
    ASSERT_TRUE(waitUntil([&] { return answered; }, 60000));
    EXPECT_TRUE(saved);
    ASSERT_TRUE(rig.waitForCycleEnd());
    EXPECT_FALSE(p.isBreeding());
    const Bytes written = fileBytes(file);
    const QMPopulationFile::Contents contents = QMPopulationFile::read(written.data(), written.size());
    ASSERT_TRUE(contents.valid);
    EXPECT_EQ(contents.population, rig.populationBytes());
    EXPECT_LT(rig.memberCount(), 150) << "the cycle was stopped, not run to its end";
    rig.evaluator.delayMs.store(0);
}

// A panel whose going first lets its held cycle run on: the panel's own part (stopping the
// cycle, joining its thread) then runs while the cycle calls back.
class ReleasingPanel : public QMPopulationControlComponent {
public:
    ReleasingPanel(QMAppPersistentProps* settings, GatedEvaluator& gate)
        : QMPopulationControlComponent(settings), gate(gate)
    {
    }
    ~ReleasingPanel() override { gate.open(); }

private:
    GatedEvaluator& gate;
};

TEST_F(PopulationControlThreads, AWindowClosedWhileItsCycleRunsIsReachedByNothing)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int64_t population = 0;
        ASSERT_EQ(rig.evolution->createPopulation(0, 0, &population), kStatusDone);
        ASSERT_EQ(rig.evolution->setPatchEvaluator(population, &GatedEvaluator::evaluate, &rig.evaluator), kStatusDone);
        PopulationWindow& window = owner.open(settings, rig.render, *rig.evolution, population, {400, 300},
                                              std::make_unique<ReleasingPanel>(&settings, rig.evaluator));
        QMPopulationControlComponent& p = *window.panel;
        ASSERT_EQ(rig.evolution->setPopulationSize(population, 6), kStatusDone);
        ASSERT_EQ(rig.evolution->startRandomRefill(population), kStatusDone);
        ASSERT_TRUE(waitUntil([&] { return p.getDisplay().getIconCount() == 6 && !p.isBreeding(); }));
        // The refill's thread has ended once a seed is taken (refused while a cycle runs).
        ASSERT_TRUE(waitUntil([&] { return rig.evolution->setRandomSeed(population, round) == kStatusDone; }));
        p.getDisplay().setFitnessAt(1, 0.7);

        ASSERT_EQ(rig.evolution->setPopulationSize(population, 150), kStatusDone);
        rig.evaluator.delayMs.store(1);
        rig.evaluator.holdAfter(5);
        click(p.getBreedButton());
        ASSERT_TRUE(waitUntil([&] { return rig.evaluator.waiting.load() == 1; }));
        ASSERT_TRUE(p.isBreeding());

        // Deleted mid-cycle, as the workspace deletes a window whose question was answered.
        owner.remove(&window);
        int32_t members = 0;
        EXPECT_EQ(rig.evolution->getMemberCount(population, &members), kStatusUnknownId);
        // Whatever the cycle posted before its end finds no panel and no display.
        pump(100);
        rig.evaluator.delayMs.store(0);
    }
}

} // namespace
