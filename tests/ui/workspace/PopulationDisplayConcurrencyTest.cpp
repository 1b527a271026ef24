// The population display and the engines' threads: a display destroyed while its breeding
// cycle is calling back is reached by no callback afterwards; notifications from breeding
// threads while the display paints the births; the C key's engine reset, auditions and
// playback keys while the audio thread renders and MIDI arrives. Built with ThreadSanitizer
// in the tsan preset.
#include <thread>

#include "PopulationRig.h"

namespace {

using namespace velmora_workspace_test;
using velmora_ui_test::Keys;
using velmora_ui_test::pump;
using velmora_ui_test::waitUntil;

// A panel whose going first lets the held cycle run on: the display (its child, destroyed
// after the panel's own destructor body) then goes while the cycle is calling back.
class ReleasingPanel : public PanelStandIn {
public:
    ReleasingPanel(QMAppPersistentProps* settings, GatedEvaluator& gate) : PanelStandIn(settings), gate(gate) {}
    ~ReleasingPanel() override { gate.open(); }

private:
    GatedEvaluator& gate;
};

TEST(PopulationDisplayThreads, ADisplayDestroyedWhileItsCycleCallsBackIsReachedByNothing)
{
    VELMORA_REQUIRE_DISPLAY();
    EngineRig rig;
    QMLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    QMAppPersistentProps settings("VelmoraTest", "VelmoraTest");
    rig.useEvaluator(false);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto panel = std::make_unique<ReleasingPanel>(&settings, rig.evaluator);
        panel->setSize(500, 300);
        auto window = std::make_unique<velmora_ui_test::TestWindow>(*panel, 500, 300);
        int64_t population = rig.population;
        if (round > 0) {
            ASSERT_EQ(rig.evolution->createPopulation(0, 0, &population), kStatusDone);
            ASSERT_EQ(rig.evolution->setPatchEvaluator(population, &GatedEvaluator::evaluate, &rig.evaluator),
                      kStatusDone);
        }
        panel->attach(rig.render, *rig.evolution, population);
        QMPopulationDisplayComponent& display = panel->display;

        ASSERT_EQ(rig.evolution->setGeneCount(population, 8), kStatusDone);
        ASSERT_EQ(rig.evolution->setPopulationSize(population, 6), kStatusDone);
        ASSERT_EQ(rig.evolution->startRandomRefill(population), kStatusDone);
        ASSERT_TRUE(waitUntil([&] { return panel->finishedCycles == 1 && display.getIconCount() == 6; }));
        display.setFitnessAt(0, 0.9);
        display.setFitnessAt(3, 0.6);

        // A cycle toward 150 members, each child taking a millisecond: held after a few
        // children while the display paints their births.
        ASSERT_EQ(rig.evolution->setPopulationSize(population, 150), kStatusDone);
        rig.evaluator.delayMs.store(1);
        rig.evaluator.holdAfter(10);
        ASSERT_TRUE(display.startBreeding());
        ASSERT_TRUE(waitUntil([&] {
            display.repaint();
            return rig.evaluator.waiting.load() == 1;
        }));
        pump(30);
        const int64_t gone = population;

        // The panel opens the gate as it goes; the display, going next, meets a cycle that
        // calls back while it unregisters and removes its population.
        window.reset();
        panel.reset();
        int32_t members = 0;
        EXPECT_EQ(rig.evolution->getMemberCount(gone, &members), kStatusUnknownId) << "the population went";
        // Whatever the cycle posted before the end finds no display.
        pump(100);
        rig.evaluator.delayMs.store(0);
    }
    // Every audition part and analysis part went with its display and population.
    EXPECT_TRUE(waitUntil([&] {
        int32_t parts = -1;
        rig.render.getPartCount(&parts);
        return parts == 0;
    }));
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

TEST(PopulationDisplayThreads, BreedingThreadsNotifyWhileTheDisplayPaintsTheirBirths)
{
    VELMORA_REQUIRE_DISPLAY();
    EngineRig rig;
    QMLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    QMAppPersistentProps settings("VelmoraTest", "VelmoraTest");
    rig.useEvaluator(false);
    {
        PanelStandIn panel(&settings);
        panel.setSize(500, 300);
        velmora_ui_test::TestWindow window(panel, 500, 300);
        panel.attach(rig.render, *rig.evolution, rig.population);
        QMPopulationDisplayComponent& display = panel.display;
        ASSERT_EQ(rig.evolution->setPopulationSize(rig.population, 8), kStatusDone);
        ASSERT_EQ(rig.evolution->startRandomRefill(rig.population), kStatusDone);
        ASSERT_TRUE(waitUntil([&] { return panel.finishedCycles == 1 && display.getIconCount() == 8; }));
        display.setFitnessAt(1, 0.5);
        display.setFitnessAt(2, 0.5);
        rig.evaluator.holdAfter(0);
        ASSERT_TRUE(display.startBreeding());
        ASSERT_TRUE(waitUntil([&] { return rig.evaluator.waiting.load() == 1; }));
        const int64_t a = display.getIconAt(0)->getGenotypeId();
        const int64_t b = display.getIconAt(1)->getGenotypeId();

        // Two threads report births and changes as fast as they can while the message
        // thread handles the messages and paints: each at least 300 times, and on
        // until the display has painted twenty times while they ran.
        constexpr int kReports = 300;
        constexpr int kPaints = 20;
        std::atomic<int> painted{0};
        std::atomic<int> finishedBreeders{0};
        const auto breeder = [&] {
            for (int i = 0; i < kReports || painted.load() < kPaints; ++i) {
                QMPopulationDisplayComponent::onChildBorn(&display, rig.population, a, b, a);
                QMPopulationDisplayComponent::onPopulationChanged(&display, rig.population, 0, 0);
                std::this_thread::yield();
            }
            finishedBreeders.fetch_add(1);
        };
        std::thread first(breeder);
        std::thread second(breeder);
        const bool done = waitUntil(
            [&] {
                display.repaint();
                const juce::Image shot = display.createComponentSnapshot(display.getLocalBounds());
                painted.fetch_add(1);
                return finishedBreeders.load() == 2;
            },
            120000);
        // However the wait ended, the breeders end once twenty paints are counted.
        while (painted.load() < kPaints)
            painted.fetch_add(1);
        first.join();
        second.join();
        ASSERT_TRUE(done);
        ASSERT_TRUE(waitUntil([&] { return display.getPendingMessageCount() == 0; }));

        rig.evaluator.open();
        ASSERT_TRUE(waitUntil([&] { return !display.isBreeding(); }));
        EXPECT_EQ(display.getIconCount(), rig.memberCount());
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

TEST(PopulationDisplayThreads, KeysResetAndAuditionWhileTheAudioThreadRendersAndMidiArrives)
{
    VELMORA_REQUIRE_DISPLAY();
    EngineRig rig;
    QMLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    QMAppPersistentProps settings("VelmoraTest", "VelmoraTest");
    rig.useEvaluator(false);
    {
        PanelStandIn panel(&settings);
        panel.setSize(500, 300);
        velmora_ui_test::TestWindow window(panel, 500, 300);
        panel.attach(rig.render, *rig.evolution, rig.population);
        QMPopulationDisplayComponent& display = panel.display;
        ASSERT_EQ(rig.evolution->setPopulationSize(rig.population, 5), kStatusDone);
        ASSERT_EQ(rig.evolution->startRandomRefill(rig.population), kStatusDone);
        ASSERT_TRUE(waitUntil([&] { return panel.finishedCycles == 1 && display.getIconCount() == 5; }));

        AudioThread audio(rig.render);
        std::atomic<bool> stop{false};
        std::thread midi([&] {
            for (int n = 0; !stop.load(); ++n) {
                const uint8_t key = static_cast<uint8_t>(48 + n % 24);
                const uint8_t bytes[] = {static_cast<uint8_t>(0x90 | (n % 16)), key, 100,
                                         static_cast<uint8_t>(0x80 | (n % 16)), key, 0,
                                         static_cast<uint8_t>(0xB0 | (n % 16)), 1, static_cast<uint8_t>(n % 128)};
                rig.render.processMidiData(bytes, sizeof bytes);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        const juce::KeyPress keys[] = {juce::KeyPress(juce::KeyPress::rightKey),
                                       juce::KeyPress('c', juce::ModifierKeys(), 'c'),
                                       juce::KeyPress(juce::KeyPress::upKey),
                                       juce::KeyPress(juce::KeyPress::spaceKey, juce::ModifierKeys(), ' '),
                                       juce::KeyPress(juce::KeyPress::leftKey),
                                       juce::KeyPress('c', juce::ModifierKeys(), 'c'),
                                       juce::KeyPress(juce::KeyPress::spaceKey, juce::ModifierKeys(), ' '),
                                       juce::KeyPress(juce::KeyPress::escapeKey)};
        bool rendering = true;
        for (int round = 0; round < 6 && rendering; ++round) {
            for (const juce::KeyPress& key : keys) {
                Keys::press(display, key);
                // Each key lands between, or during, blocks the audio thread renders.
                rendering = rendering && audio.waitForBlocks(1);
            }
        }
        stop.store(true);
        midi.join();
        ASSERT_TRUE(rendering);

        // Still whole: an audition plays once more.
        Keys::press(display, juce::KeyPress(juce::KeyPress::rightKey));
        ASSERT_TRUE(waitUntil([&] { return rig.patchLoaded(display.getAuditionPartId()); }));
        if (display.isPlaybackStopped())
            Keys::press(display, juce::KeyPress(juce::KeyPress::spaceKey, juce::ModifierKeys(), ' '));
        ASSERT_TRUE(waitUntil([&] {
            int32_t voices = 0;
            rig.render.getPartVoiceCount(static_cast<int64_t>(display.getAuditionPartId()), &voices);
            if (voices == 0)
                rig.render.playPart(static_cast<int64_t>(display.getAuditionPartId()));
            return voices == 1;
        }));
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

} // namespace
