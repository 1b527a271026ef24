// The workspace's two paths that scale with the number of parts: loading a preset of 16
// parts of the typical eight-operator voice, from the file on disk until every part holds
// its patch again (the engine's worker builds the parts, the message thread makes the
// strips, this thread renders as the audio thread would), and one 256-byte MIDI burst through the sink with 16 strips, into the
// engine and, in a learn mode, into every strip's inbox.
//
// JUCE's message manager is made in main (PopulationDisplayBench.cpp); no window is needed.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "banks/QMBankFileManager.h"
#include "bench/synth/BenchPatches.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

using namespace quillmere;

namespace {

constexpr int kParts = 16;

void drainMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue(true)) {
    }
}

// Strips as far as the sink reaches them: MIDI-learn bases (to tell the strips' own cost).
class BenchStripFactory : public QMStripFactory {
public:
    std::unique_ptr<QMMidiMappingComponent> createStrip(QMAppPersistentProps*, const QMSmartPtr<QMBankFileManager>&,
                                                        QMRenderEngine* engine, uint64_t) override
    {
        auto strip = std::make_unique<QMMidiMappingComponent>();
        strip->setRenderEngine(engine);
        return strip;
    }
    void detachStrip(QMMidiMappingComponent&) override {}
    QMSmartPtr<QMRiffPacker> createRecord(QMMidiMappingComponent&) override { return {}; }
    bool restoreFromRecord(QMMidiMappingComponent&, const QMSmartPtr<QMRiffPacker>&) override { return false; }
    void markPatchSaved(QMMidiMappingComponent&) override {}
    bool isPatchSaved(QMMidiMappingComponent&) override { return true; }
    void loadPatchFromFile(QMMidiMappingComponent&, Done done) override { done(false); }
    void loadSelectedLibrarianPatch(QMMidiMappingComponent&, Done done) override { done(false); }
    void setPopulationState(QMMidiMappingComponent&, bool, const juce::String&, const juce::Image&, bool) override {}
};

// The typical eight-operator voice, as a stored layer.
std::vector<uint8_t> voicePatch(QMRenderEngine& engine)
{
    QMSmartPtr<QMRiffPacker> tree = bench::makeVoiceB2(engine.getAttributes());
    std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
    tree->writeToBuffer(bytes.data(), true);
    return bytes;
}

struct Workspace {
    // realStrips: the workspace's synth strips; otherwise bare MIDI-learn bases.
    explicit Workspace(bool realStrips)
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        workspace = std::make_unique<QMRenderEngineDisplayComponent>(nullptr, nullptr, QMSmartPtr<QMBankFileManager>());
        if (!realStrips)
            workspace->setStripFactory(std::make_unique<BenchStripFactory>());
        workspace->setActive(true);
        QMRenderEngine& engine = *workspace->getRenderEngine();
        const std::vector<uint8_t> patch = voicePatch(engine);
        for (int i = 0; i < kParts; ++i) {
            const uint64_t id = workspace->addRenderer();
            engine.loadPartPatch(patch.data(), static_cast<int32_t>(patch.size()), static_cast<int64_t>(id), 0, 0.0,
                                 nullptr, nullptr);
        }
        waitUntilSounding();
    }
    ~Workspace()
    {
        workspace.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    void renderBlock()
    {
        QMRenderEngineDisplayComponent::audioOutHandler(workspace.get(), output.data(), 2, 256);
    }
    bool everyPartLoaded()
    {
        QMRenderEngine& engine = *workspace->getRenderEngine();
        int32_t count = 0;
        engine.getPartCount(&count);
        if (count != kParts || workspace->getStripCount() != kParts || workspace->isPresetLoadPending())
            return false;
        for (int32_t i = 0; i < count; ++i) {
            uint64_t id = 0;
            bool loaded = false;
            engine.getPartIdAt(i, &id);
            if (engine.isPartPatchLoaded(static_cast<int64_t>(id), 0, &loaded) != kStatusDone || !loaded)
                return false;
        }
        return true;
    }
    void waitUntilSounding()
    {
        while (!everyPartLoaded()) {
            drainMessages();
            renderBlock();
            juce::Thread::yield();
        }
    }

    QMLookAndFeel lookAndFeel;
    std::unique_ptr<QMRenderEngineDisplayComponent> workspace;
    std::vector<float> output = std::vector<float>(2 * 256);
};

void presetLoad(benchmark::State& state, bool realStrips)
{
    Workspace scene(realStrips);
    const juce::File file = juce::File::createTempFile(".qm_preset");
    scene.workspace->savePresetFile(file);
    for (auto _ : state) {
        scene.workspace->loadPresetFile(file);
        scene.waitUntilSounding();
    }
    file.deleteFile();
}

void BM_PresetLoad16Parts(benchmark::State& state)
{
    presetLoad(state, true);
}
BENCHMARK(BM_PresetLoad16Parts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PresetLoad16PartsBareStrips(benchmark::State& state)
{
    presetLoad(state, false);
}
BENCHMARK(BM_PresetLoad16PartsBareStrips)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MidiSink256ByteBurst16Strips(benchmark::State& state)
{
    Workspace scene(true);
    scene.workspace->setMidiMappingMode(static_cast<int>(state.range(0)));
    // Notes on and off and controllers across the channels, 256 bytes.
    std::vector<unsigned char> burst;
    for (int i = 0; burst.size() + 9 <= 256; ++i) {
        const unsigned char channel = static_cast<unsigned char>(i % 16);
        const unsigned char key = static_cast<unsigned char>(36 + i % 48);
        for (unsigned char b : {static_cast<unsigned char>(0x90 | channel), key, static_cast<unsigned char>(100),
                                static_cast<unsigned char>(0xB0 | channel), static_cast<unsigned char>(i % 32),
                                static_cast<unsigned char>(i % 128), static_cast<unsigned char>(0x80 | channel), key,
                                static_cast<unsigned char>(0)})
            burst.push_back(b);
    }
    while (burst.size() < 256)
        burst.push_back(0xFE);
    int sinceDrain = 0;
    for (auto _ : state) {
        QMRenderEngineDisplayComponent::midiDataHandler(scene.workspace.get(), burst.data(), 1,
                                                        static_cast<int>(burst.size()));
        // The audio thread takes the notes (mode 0) and the message thread the strips'
        // inboxes (learn modes) outside the measurement, as they would between bursts.
        if (++sinceDrain == 32) {
            state.PauseTiming();
            scene.renderBlock();
            drainMessages();
            sinceDrain = 0;
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(burst.size()));
}
BENCHMARK(BM_MidiSink256ByteBurst16Strips)->Arg(0)->Arg(1);

} // namespace
