// The network view's work after a patch change: the automatic layout (nodes, columns,
// routes and their wire ends) and one full paint of an 800 x 500 view, for a patch of 24
// operators on a running engine. The view must keep this well under a frame.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMPolyPatch.h"
#include "ui/patch_editor/QMPatchDisplayComponent.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMLookAndFeel.h"

namespace {

using namespace quillmere;

// Out <- Smoother <- Sum (4 inputs) <- four voices of Biquad <- Product <- (Osc <- the
// shared key input, ADSR <- Const): 3 + 1 + 4 x 5 = 24 operators in six columns.
std::vector<uint8_t> twentyFourOperators(QMRenderEngine& engine)
{
    QMPolyPatch voice(&engine.getAttributes());
    const auto add = [&](int32_t classId) { return voice.addOperator(0, classId, QMSmartPtr<QMDataBlock>()); };
    const int64_t out = add(kClassIdOutput);
    const int64_t smoother = add(kClassIdSmoother);
    const int64_t sum = add(kClassIdSum);
    voice.setOperatorInputCount(0, sum, 4);
    const int64_t key = add(kClassIdMidiKeyIn);
    voice.connect(0, smoother, 0, out, 0);
    voice.connect(0, sum, 0, smoother, 0);
    for (int32_t i = 0; i < 4; ++i) {
        const int64_t biquad = add(kClassIdBiquad);
        const int64_t product = add(kClassIdProduct);
        voice.setOperatorInputCount(0, product, 2);
        const int64_t osc = add(kClassIdOscillator);
        const int64_t adsr = add(kClassIdAdsrEnvelope);
        const int64_t constant = add(kClassIdConstantPcm);
        voice.connect(0, biquad, 0, sum, i);
        voice.connect(0, product, 0, biquad, 0);
        voice.connect(0, osc, 0, product, 0);
        voice.connect(0, adsr, 0, product, 1);
        voice.connect(0, key, 0, osc, 0);
        voice.connect(0, constant, 0, adsr, 0);
    }
    QMSmartPtr<QMRiffPacker> tree = voice.writeLayer(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
    tree->writeToBuffer(bytes.data(), true);
    return bytes;
}

struct Loaded {
    std::atomic<int> answer{0};
    static void done(void* context, int64_t, int64_t, int answer)
    {
        static_cast<Loaded*>(context)->answer.store(answer);
    }
};

void BM_PatchDisplayLayoutAndPaint24(benchmark::State& state)
{
    // JUCE's message manager and the look-and-feel the view paints with.
    static juce::ScopedJuceInitialiser_GUI juce;
    static QMLookAndFeel laf;
    juce::LookAndFeel::setDefaultLookAndFeel(&laf);

    QMRenderEngine engine;
    engine.setActive(true);
    uint64_t part = 0;
    engine.addPart(0, 0, false, &part);
    QMAppPersistentProps props("QuillMere_Velmora_free_1", "QuillMere_Velmora_free_1");
    auto view = std::make_unique<QMPatchDisplayComponent>(&props);
    view->setSize(800, 500);
    view->attach(&engine, static_cast<int64_t>(part));
    view->setLiveUpdating(true, true);
    const std::vector<uint8_t> bytes = twentyFourOperators(engine);
    Loaded loaded;
    engine.loadPartPatch(bytes.data(), static_cast<int32_t>(bytes.size()), static_cast<int64_t>(part), 0, 0.0,
                         &Loaded::done, &loaded);
    for (int i = 0; i < 5000 && loaded.answer.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (loaded.answer.load() != kStatusDone) {
        state.SkipWithError("the patch did not load");
        return;
    }

    juce::Image image(juce::Image::ARGB, 800, 500, true);
    int objects = 0;
    for (auto _ : state) {
        QMLocker& lock = view->getViewLock();
        lock.lock();
        view->requestRebuild();
        view->applyPendingUpdate();
        lock.unlock();
        juce::Graphics g(image);
        view->paint(g);
        objects = view->objectCount();
    }
    state.counters["objects"] = objects;
    view.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
BENCHMARK(BM_PatchDisplayLayoutAndPaint24)->Unit(benchmark::kMillisecond);

} // namespace
