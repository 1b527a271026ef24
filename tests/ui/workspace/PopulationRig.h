#pragma once
// Shared set-up of the population display tests: a running render engine, an evolution
// engine on it with one seeded population, evaluators that the tests control (one that
// accepts every child and can hold the cycle at a gate, one that runs the render engine's
// real analysis behind the same gate), a stand-in for the breeding control panel (the
// display's parent, which ends a breeding cycle as the panel does), and an audio thread
// that renders the engine at about the pace of a device.

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "evolution/QMEvolutionEngine.h"
#include "foundation/QMRange.h"
#include "support/UiTestSupport.h"
#include "synth/engine/QMPatchAnalysis.h"
#include "synth/engine/QMPatchRenderer.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMRendererManager.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/workspace/QMPopulationDisplayComponent.h"

namespace velmora_workspace_test {

using namespace quillmere;
using Bytes = std::vector<uint8_t>;

// The evaluator the tests install: every child is viable with a signature of its own, so a
// cycle runs to its target without the cost of an analysis. Children past passLimit wait
// at a gate until it is opened (or a generous bound runs out), so a test can look at the
// display while a cycle is held mid-way. When analysis is set, each child is judged by the
// render engine's real patch analysis instead (on the population's analysis part).
struct GatedEvaluator {
    std::atomic<int> calls{0};
    std::atomic<int> viableCount{0};
    std::atomic<int> passLimit{INT_MAX};
    std::atomic<int> viableLimit{INT_MAX};
    std::atomic<int> lastYieldLevel{-1};
    // Milliseconds each judgement takes past the gate (a slow analysis).
    std::atomic<int> delayMs{0};
    std::atomic<int> waiting{0};
    QMPatchAnalysisContext* analysis = nullptr;
    std::mutex mutex;
    std::condition_variable opened;

    static int evaluate(void* context, QMSmartPtr<QMRiffPacker> patch, int* signature, bool* viable, uint32_t flags,
                        double seconds, QMIRange complexity, int repairAllowed, int yieldLevel,
                        QMSmartPtr<QMRiffPacker>* repaired)
    {
        auto* self = static_cast<GatedEvaluator*>(context);
        const int call = self->calls.fetch_add(1) + 1;
        self->lastYieldLevel.store(yieldLevel);
        if (call > self->passLimit.load() || self->viableCount.load() >= self->viableLimit.load()) {
            std::unique_lock<std::mutex> hold(self->mutex);
            self->waiting.fetch_add(1);
            self->opened.wait_for(hold, std::chrono::seconds(60), [self] {
                return self->passLimit.load() == INT_MAX && self->viableLimit.load() == INT_MAX;
            });
            self->waiting.fetch_sub(1);
        }
        if (const int delay = self->delayMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        int answer = kStatusDone;
        if (self->analysis != nullptr) {
            answer = QMPatchAnalysis::evaluatePatch(self->analysis, patch, signature, viable, flags, seconds,
                                                    complexity, repairAllowed, yieldLevel, repaired);
        } else {
            *signature = call;
            *viable = true;
        }
        if (*viable)
            self->viableCount.fetch_add(1);
        return answer;
    }

    // Children after the next count judged viable wait at the gate.
    void holdAfterViable(int count)
    {
        std::lock_guard<std::mutex> hold(mutex);
        viableLimit.store(viableCount.load() + count);
    }

    // Children after the next count wait at the gate.
    void holdAfter(int count)
    {
        std::lock_guard<std::mutex> hold(mutex);
        passLimit.store(calls.load() + count);
    }
    void open()
    {
        std::lock_guard<std::mutex> hold(mutex);
        passLimit.store(INT_MAX);
        viableLimit.store(INT_MAX);
        opened.notify_all();
    }
};

// The breeding control panel as far as the display needs it: its parent, told of history
// changes (16420), and the one that hears the end of every cycle on the breeding thread
// and then has the display finish breeding on the message thread.
class PanelStandIn : public juce::Component {
public:
    explicit PanelStandIn(QMAppPersistentProps* settings) : display(settings)
    {
        // The breeding thread posts to the panel (see the display's constructor).
        const juce::WeakReference<juce::Component> prepared(this);
        addAndMakeVisible(display);
    }

    void attach(QMRenderEngine& render, QMEvolutionEngine& evolution, int64_t population)
    {
        evolution.addGenerationFinishedListener(population, &PanelStandIn::onGenerationFinished, this);
        display.attachPopulation(&render, &evolution, population);
    }

    static void onGenerationFinished(void* context, int64_t, uint64_t, uint64_t)
    {
        auto* self = static_cast<PanelStandIn*>(context);
        self->generations.fetch_add(1);
        self->postCommandMessage(QMPopulationDisplayComponent::kBreedingFinishedMessage);
    }

    void handleCommandMessage(int commandId) override
    {
        if (commandId == QMPopulationDisplayComponent::kBreedingFinishedMessage) {
            display.finishBreeding();
            ++finishedCycles;
        } else if (commandId == QMPopulationDisplayComponent::kHistoryChangedMessage) {
            ++historyMessages;
        }
    }
    void resized() override { display.setBounds(getLocalBounds()); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }

    QMPopulationDisplayComponent display;
    std::atomic<int> generations{0};
    int finishedCycles = 0;
    int historyMessages = 0;
};

// Renders the engine on a thread of its own in blocks of 256 frames, a little faster than a
// 48 kHz device would ask for them.
class AudioThread {
public:
    explicit AudioThread(QMRenderEngine& engine) : engine(engine)
    {
        worker = std::thread([this] {
            std::vector<float> output(256 * 2);
            int32_t frames = 0;
            while (!stopping.load()) {
                this->engine.render(output.data(), 0, 256, &frames);
                blocks.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~AudioThread()
    {
        stopping.store(true);
        worker.join();
    }
    // Waits (message loop running) until count more blocks were rendered.
    bool waitForBlocks(int count)
    {
        const int64_t target = blocks.load() + count;
        return velmora_ui_test::waitUntil([&] { return blocks.load() >= target; });
    }

    std::atomic<int64_t> blocks{0};

private:
    QMRenderEngine& engine;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

// The engines and one population. Declared before any display, so they outlive it.
struct EngineRig {
    explicit EngineRig(int64_t seed = 5, int32_t geneCount = 12)
    {
        QMAudioFormat format;
        format.inputRate = 48000.0;
        format.outputRate = 48000.0;
        format.blockSize = 256;
        format.inputLayout = 1;
        format.outputLayout = 1;
        format.outputChannels = 2;
        EXPECT_EQ(render.setAudioFormat(format), kStatusDone);
        render.setActive(true);
        evolution = std::make_unique<QMEvolutionEngine>(&render);
        EXPECT_EQ(evolution->createPopulation(0, 0, &population), kStatusDone);
        EXPECT_EQ(evolution->setRandomSeed(population, seed), kStatusDone);
        EXPECT_EQ(evolution->setGeneCount(population, geneCount), kStatusDone);
        // An empty population as the engine writes it, for cycleRuns.
        int64_t empty = 0;
        EXPECT_EQ(evolution->createPopulation(0, 0, &empty), kStatusDone);
        int32_t size = 0;
        EXPECT_EQ(evolution->getPopulationByteSize(empty, &size), kStatusDone);
        emptyPopulation.resize(static_cast<size_t>(size));
        EXPECT_EQ(evolution->writePopulation(empty, emptyPopulation.data(), size), kStatusDone);
        EXPECT_EQ(evolution->removePopulation(empty), kStatusDone);
    }
    ~EngineRig()
    {
        // Whatever a test left held goes on, so the cycle can end with the engine.
        evaluator.open();
    }

    // Children judged by the gated evaluator (real analysis when analysed is true).
    void useEvaluator(bool analysed)
    {
        evaluator.analysis = analysed ? evolution->getAnalysisContext(population) : nullptr;
        EXPECT_EQ(evolution->setPatchEvaluator(population, &GatedEvaluator::evaluate, &evaluator), kStatusDone);
    }

    int32_t memberCount()
    {
        int32_t count = -1;
        EXPECT_EQ(evolution->getMemberCount(population, &count), kStatusDone);
        return count;
    }
    std::vector<int64_t> memberIds()
    {
        std::vector<int64_t> ids;
        for (int32_t i = 0, n = memberCount(); i < n; ++i) {
            int64_t id = 0;
            EXPECT_EQ(evolution->getGenotypeIdAt(population, i, &id), kStatusDone);
            ids.push_back(id);
        }
        return ids;
    }
    double fitnessOf(int64_t id)
    {
        double fitness = -1.0;
        evolution->getFitness(population, id, &fitness);
        return fitness;
    }
    // The whole population as the engine writes it ("gpop" with checksum).
    Bytes populationBytes()
    {
        int32_t size = 0;
        EXPECT_EQ(evolution->getPopulationByteSize(population, &size), kStatusDone);
        Bytes bytes(static_cast<size_t>(size));
        EXPECT_EQ(evolution->writePopulation(population, bytes.data(), size), kStatusDone);
        return bytes;
    }
    Bytes genotypeBytes(int64_t id)
    {
        int32_t size = 0;
        EXPECT_EQ(evolution->getGenotypeByteSize(population, id, &size), kStatusDone);
        Bytes bytes(static_cast<size_t>(size));
        EXPECT_EQ(evolution->writeGenotype(population, id, bytes.data(), size), kStatusDone);
        return bytes;
    }
    // Whether a cycle runs: reading an empty population file is refused (busy) during one,
    // and changes nothing otherwise.
    bool cycleRuns()
    {
        return evolution->loadPopulationFromBytes(population, emptyPopulation.data(),
                                                  static_cast<int32_t>(emptyPopulation.size()))
               == kStatusBusy;
    }
    bool waitForCycleEnd()
    {
        return velmora_ui_test::waitUntil([&] { return !cycleRuns(); }, 60000);
    }
    QMPatchRenderer* part(uint64_t id)
    {
        QMRendererManager* manager = render.getRendererManager();
        return manager->getPartAt(manager->indexOfPart(static_cast<int64_t>(id)));
    }
    bool crossFadeOnSwitch(uint64_t id)
    {
        render.getRenderLock()->lock();
        const QMPatchRenderer* p = part(id);
        const bool on = p != nullptr && p->isCrossFadeOnSwitch();
        render.getRenderLock()->unlock();
        return on;
    }
    bool patchLoaded(uint64_t id)
    {
        bool loaded = false;
        EXPECT_EQ(render.isPartPatchLoaded(static_cast<int64_t>(id), 0, &loaded), kStatusDone);
        return loaded;
    }

    QMRenderEngine render;
    GatedEvaluator evaluator;
    std::unique_ptr<QMEvolutionEngine> evolution;
    int64_t population = 0;
    Bytes emptyPopulation;
};

// A population display in a window, its stand-in panel as parent, attached to the rig's
// engines; the desktop's look-and-feel is the interface's own and every dialog goes to a
// script.
class DisplayFixture : public ::testing::Test {
protected:
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 400;

    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        // The real pointer waits in the screen's corner, away from the window: its own
        // crossings would reach JUCE besides the events the tests send.
        juce::Desktop::setMousePosition({1275, 1019});
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        QMDialogs::setResponder(&dialogs);
        panel = std::make_unique<PanelStandIn>(&settings);
        panel->setSize(kWidth, kHeight);
        window = std::make_unique<velmora_ui_test::TestWindow>(*panel, kWidth, kHeight);
        panel->attach(rig.render, *rig.evolution, rig.population);
        velmora_ui_test::pump(20);
    }
    void TearDown() override
    {
        window.reset();
        panel.reset();
        QMDialogs::setResponder(nullptr);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    QMPopulationDisplayComponent& display() { return panel->display; }

    // count random members (a refill cycle of the accepting evaluator), each with an icon.
    void fill(int count)
    {
        rig.useEvaluator(false);
        ASSERT_EQ(rig.evolution->setPopulationSize(rig.population, count), kStatusDone);
        const int cycles = panel->finishedCycles;
        ASSERT_EQ(rig.evolution->startRandomRefill(rig.population), kStatusDone);
        ASSERT_TRUE(velmora_ui_test::waitUntil([&] {
            return panel->finishedCycles > cycles && display().getIconCount() == count && !rig.cycleRuns();
        }));
        ASSERT_EQ(rig.memberCount(), count);
    }

    // Rates the icon of a slot through the engine and the display (as a memo would).
    void rate(int slot, double fitness) { display().setFitnessAt(slot, fitness); }

    void press(const juce::KeyPress& key) { velmora_ui_test::Keys::press(display(), key); }
    void pressTimes(const juce::KeyPress& key, int times)
    {
        for (int i = 0; i < times; ++i)
            press(key);
    }
    void type(const juce::String& text)
    {
        for (const juce::juce_wchar c : text)
            press(juce::KeyPress(static_cast<int>(c), juce::ModifierKeys(), c));
    }
    static juce::KeyPress ctrl(char letter)
    {
        return juce::KeyPress(letter, juce::ModifierKeys::ctrlModifier, 0);
    }
    // The icons' genotype ids by slot (0 for an empty slot).
    std::vector<int64_t> slotIds()
    {
        std::vector<int64_t> ids;
        for (int slot = 0; slot < QMPopulationDisplayComponent::kSlotCount; ++slot) {
            const QMGenotypeIconComponent* icon = display().getIconAt(slot);
            ids.push_back(icon != nullptr ? icon->getGenotypeId() : 0);
        }
        return ids;
    }
    // Waits until the fading snapshots of removed icons are gone.
    static void waitForFades()
    {
        velmora_ui_test::waitUntil([] { return !juce::Desktop::getInstance().getAnimator().isAnimating(); });
    }

    EngineRig rig;
    QMLookAndFeel lookAndFeel;
    QMAppPersistentProps settings{"VelmoraTest", "VelmoraTest"};
    velmora_ui_test::ScriptedResponder dialogs;
    std::unique_ptr<PanelStandIn> panel;
    std::unique_ptr<velmora_ui_test::TestWindow> window;
};

} // namespace velmora_workspace_test
