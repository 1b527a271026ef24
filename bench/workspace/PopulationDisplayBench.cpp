// The population display's two hot paths with a full population of 150 members: painting
// the whole grid (the display's paint, every icon's stripes and frame, and the highlights
// painted over them, as one repaint of the window does), and one notification from the
// breeding thread end to end (the callback counts it and posts; the message thread handles
// the message: the icons are matched with the members, the grid is laid out, and the
// repaint the handling asks for is dispatched too).
//
// JUCE's message manager is made in main, before the benchmarks run; the display paints
// into an image, so no window (and no display server) is needed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <juce_gui_basics/juce_gui_basics.h>

#include "evolution/QMEvolutionEngine.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/workspace/QMPopulationDisplayComponent.h"

namespace juce {
// JUCE's dispatcher of one message on Linux (the message loop is built on it).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

using namespace quillmere;

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kMembers = QMPopulationDisplayComponent::kSlotCount;

// Every child viable, each with a signature of its own: the refill needs no analysis.
int acceptEverything(void* context, QMSmartPtr<QMRiffPacker>, int* signature, bool* viable, uint32_t, double,
                     QMIRange, int, int, QMSmartPtr<QMRiffPacker>*)
{
    *signature = static_cast<std::atomic<int>*>(context)->fetch_add(1) + 1;
    *viable = true;
    return kStatusDone;
}

void finished(void* context, int64_t, uint64_t, uint64_t)
{
    static_cast<std::atomic<bool>*>(context)->store(true);
}

// Dispatches messages until none is left.
void drainMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue(true)) {
    }
}

// The display gives handled notifications' queue places back on a timer tick; waited for
// outside the timing, so every notification measured is handled, none passed over.
void awaitQueuePlaces(benchmark::State& state, const QMPopulationDisplayComponent& display)
{
    state.PauseTiming();
    while (display.getPendingMessageCount() != 0) {
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.ResumeTiming();
}

// Engines, a population of 150 members and a display showing them, laid out at 800 x 600.
struct Scene {
    Scene()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        render.setActive(true);
        evolution = std::make_unique<QMEvolutionEngine>(&render);
        evolution->createPopulation(0, 0, &population);
        evolution->setRandomSeed(population, 3);
        evolution->setGeneCount(population, 12);
        evolution->setPopulationSize(population, kMembers);
        evolution->setPatchEvaluator(population, &acceptEverything, &signatures);
        evolution->addGenerationFinishedListener(population, &finished, &done);
        display = std::make_unique<QMPopulationDisplayComponent>(nullptr);
        display->setBounds(0, 0, kWidth, kHeight);
        display->attachPopulation(&render, evolution.get(), population);
        evolution->startRandomRefill(population);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((!done.load() || display->getIconCount() < kMembers) && std::chrono::steady_clock::now() < end) {
            drainMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The ordinary look of a session: a third rated, a few selected, one auditioned.
        for (int slot = 0; slot < kMembers; slot += 3)
            display->setFitnessAt(slot, 0.1 * (slot % 10));
        for (int slot = 10; slot < 20; ++slot)
            display->getIconAt(slot)->setSelected(true);
        display->setAuditionIcon(display->getIconAt(40));
        drainMessages();
    }
    ~Scene()
    {
        display.reset();
        evolution.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    QMLookAndFeel lookAndFeel;
    QMRenderEngine render;
    std::atomic<int> signatures{0};
    std::atomic<bool> done{false};
    std::unique_ptr<QMEvolutionEngine> evolution;
    int64_t population = 0;
    std::unique_ptr<QMPopulationDisplayComponent> display;
};

// Made by the first benchmark that runs, and let go in main while JUCE still runs.
std::unique_ptr<Scene> theScene;

Scene& scene()
{
    if (!theScene)
        theScene = std::make_unique<Scene>();
    return *theScene;
}

// One repaint of the full grid into an image the size of the display.
void BM_PopulationGridPaint(benchmark::State& state)
{
    Scene& s = scene();
    if (s.display->getIconCount() != kMembers) {
        state.SkipWithError("the population was not filled");
        return;
    }
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    for (auto _ : state) {
        juce::Graphics g(image);
        s.display->paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(20, 20));
    }
    state.counters["icons"] = s.display->getIconCount();
}
BENCHMARK(BM_PopulationGridPaint)->Unit(benchmark::kMillisecond);

// The display's own layers alone: its paint and what it paints over the icons.
void BM_PopulationDisplayPaintOnly(benchmark::State& state)
{
    Scene& s = scene();
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    for (auto _ : state) {
        juce::Graphics g(image);
        s.display->paint(g);
        s.display->paintOverChildren(g);
        benchmark::DoNotOptimize(image.getPixelAt(20, 20));
    }
}
BENCHMARK(BM_PopulationDisplayPaintOnly)->Unit(benchmark::kMillisecond);

// The population-changed notification as a breeding thread sends it, handled in full.
void BM_BreedingNotificationPopulationChanged(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state) {
        QMPopulationDisplayComponent::onPopulationChanged(s.display.get(), s.population, 0, 0);
        drainMessages();
        awaitQueuePlaces(state, *s.display);
    }
    if (s.display->getPendingMessageCount() != 0)
        state.SkipWithError("a notification was not handled");
}
BENCHMARK(BM_BreedingNotificationPopulationChanged)->Unit(benchmark::kMicrosecond);

// The child-born notification: the birth stored under the lock, the repaint posted.
void BM_BreedingNotificationChildBorn(benchmark::State& state)
{
    Scene& s = scene();
    const int64_t a = s.display->getIconAt(0)->getGenotypeId();
    const int64_t b = s.display->getIconAt(3)->getGenotypeId();
    const int64_t child = s.display->getIconAt(149)->getGenotypeId();
    for (auto _ : state) {
        QMPopulationDisplayComponent::onChildBorn(s.display.get(), s.population, a, b, child);
        drainMessages();
        awaitQueuePlaces(state, *s.display);
    }
}
BENCHMARK(BM_BreedingNotificationChildBorn)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theScene.reset();
    return 0;
}
