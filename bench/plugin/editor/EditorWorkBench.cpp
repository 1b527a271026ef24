// The plug-in's process calls while a user works in its editor. The instrument's processor
// with its whole content, its editor in a real window (Xvfb), 48 kHz, 256-frame blocks,
// paced in real time on an audio thread of its own (SCHED_FIFO where the system allows, as a
// host's), eight notes held on the loaded patch. Meanwhile the message thread (this
// program's main thread, which also pumps JUCE's messages) works as a user would, one phase
// after another: opens and cancels each file chooser (the strip's load and save-as, the
// preset's load and save-as, the File, Evolver and View menus' choosers), loads a patch file
// into the strip, edits the patch in the patch editor (adds two nodes, wires them, undoes
// the wire), loads a preset and breeds one generation in a population window.
//
// Every processBlock is timed. Counters: max_us, p999_us, p99_us, median_us over all calls,
// over_2ms (calls longer than 2 ms), over_block (longer than the 5.33 ms a block lasts),
// faulting_calls (calls during which the audio thread took a page fault), max_off_cpu_us (the
// longest a call spent off the processor: waiting for a lock or a page, or preempted; the
// thread's CPU time against the clock), busy_blocks (blocks the engine could not render
// because another thread kept its render lock past the audio thread's patience), and
// max_us_<phase> and busy_<phase> for each phase. A second case plays 20 and 60 MIDI events
// in every block while one generation is bred. Benchmarks are not
// tests: run by hand, e.g.
//   scripts/with-services.sh build/default/bench/velmora_bench_plugin_editor
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/VelmoraMainComponent.h"
#include "bench/synth/BenchPatches.h"
#include "foundation/QMRiffPacker.h"
#include "plugin/VelmoraAudioProcessor.h"
#include "plugin/VelmoraMainContent.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/operators/QMOperatorTypes.h"
#include "ui/patch_editor/QMNetEditUiNode.h"
#include "ui/toolkit/QMDocumentWindow.h"
#include "ui/patch_editor/QMPatchEditorComponent.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/workspace/QMPopulationControlComponent.h"
#include "ui/workspace/QMPopulationDisplayComponent.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"
#include "ui/workspace/QMRendererDisplayComponent.h"

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace velmora_ui_test {
void* prepareDisplay();
} // namespace velmora_ui_test

using namespace quillmere;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kRate = 48000.0;
constexpr int kFrames = 256;
constexpr double kBlockUs = 1e6 * kFrames / kRate;
constexpr size_t kMaxBlocks = 1 << 20;

enum Phase { choosers, patchLoad, presetLoad, patchEdit, breeding, phaseCount };
constexpr const char* kPhaseNames[phaseCount] = {"choosers", "patch_load", "preset_load", "patch_edit", "breed"};

// The main component's command ids of the menus that open choosers.
constexpr juce::CommandID kLoadPatchCommand = 16384;
constexpr juce::CommandID kLoadPopulationCommand = 16433;
constexpr juce::CommandID kLoadPresetCommand = 16435;
constexpr juce::CommandID kSavePresetAsCommand = 16436;
constexpr juce::CommandID kSaveColourMapCommand = 16446;
constexpr juce::CommandID kLoadColourMapCommand = 16447;

// Runs JUCE's messages for ms milliseconds, or until done holds.
bool pump(int ms, const std::function<bool()>& done = {})
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        while (juce::dispatchNextMessageOnSystemQueue(true)) {
        }
        if (done && done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !done || done();
}

// The host's audio thread: one processBlock each 5.33 ms of the clock, each timed.
class AudioThread {
public:
    // eventsPerBlock: MIDI events in every block from the first on (note-ons and note-offs
    // spread over the block), which cut it into as many segments plus one.
    AudioThread(VelmoraAudioProcessor& processor, const QMRenderEngine& engine, int eventsPerBlock = 0)
        : processor(processor), engine(engine), eventsPerBlock(eventsPerBlock)
    {
        microseconds.resize(kMaxBlocks);
        offCpu.resize(kMaxBlocks);
        phases.resize(kMaxBlocks);
        faulted.resize(kMaxBlocks);
        busy.resize(kMaxBlocks);
        buffer.setSize(VelmoraAudioProcessor::kInputChannels, kFrames);
        buffer.clear();
        midi.ensureSize(4096);
        thread = std::thread([this] { run(); });
    }
    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }
    void setPhase(int p) { phase = p; }
    // From the next block on, only the calls made from now count.
    void startMeasuring() { measuring = true; }
    size_t blocks() const { return count.load(); }
    bool realTime() const { return fifo; }

    std::vector<float> microseconds;
    std::vector<float> offCpu;
    std::vector<int> phases;
    std::vector<bool> faulted;
    // Whether the block was a busy block (the engine could not have its render lock).
    std::vector<bool> busy;

private:
    static double threadCpuMicroseconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return 1e6 * static_cast<double>(now.tv_sec) + 1e-3 * static_cast<double>(now.tv_nsec);
    }

    void run()
    {
        sched_param parameter{};
        parameter.sched_priority = 70;
        fifo = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0;
        const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * kFrames / kRate));
        auto next = Clock::now();
        bool notesSent = false;
        while (running) {
            next += period;
            std::this_thread::sleep_until(next);
            if (!notesSent) {
                for (int k = 0; k < 8; ++k)
                    midi.addEvent(juce::MidiMessage::noteOn(1, 48 + 5 * k, 0.7f), 0);
                notesSent = true;
            } else {
                for (int e = 0; e < eventsPerBlock; ++e) {
                    const int key = 84 + e % 8;
                    midi.addEvent(e % 2 == 0 ? juce::MidiMessage::noteOn(1, key, 0.5f) : juce::MidiMessage::noteOff(1, key),
                                  1 + e * (kFrames - 2) / eventsPerBlock);
                }
            }
            const int64_t busyBefore = engine.getBusyBlockCount();
            rusage before{};
            getrusage(RUSAGE_THREAD, &before);
            const double cpuStart = threadCpuMicroseconds();
            const auto start = Clock::now();
            processor.processBlock(buffer, midi);
            const auto end = Clock::now();
            const double cpuEnd = threadCpuMicroseconds();
            rusage after{};
            getrusage(RUSAGE_THREAD, &after);
            midi.clear();
            if (!measuring)
                continue;
            const size_t i = count.load();
            if (i >= kMaxBlocks)
                continue;
            microseconds[i] = std::chrono::duration<float, std::micro>(end - start).count();
            // Off the processor while the call ran: waiting (a lock, a page being made) or
            // preempted.
            offCpu[i] = std::max(0.0f, microseconds[i] - static_cast<float>(cpuEnd - cpuStart));
            phases[i] = phase.load();
            faulted[i] = after.ru_minflt + after.ru_majflt > before.ru_minflt + before.ru_majflt;
            busy[i] = engine.getBusyBlockCount() != busyBefore;
            count.store(i + 1);
            // A late block is not made up for: the next one starts a period after this one.
            if (Clock::now() > next + period)
                next = Clock::now();
        }
    }

    VelmoraAudioProcessor& processor;
    const QMRenderEngine& engine;
    int eventsPerBlock;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::atomic<bool> running{true};
    std::atomic<bool> measuring{false};
    std::atomic<int> phase{0};
    std::atomic<size_t> count{0};
    bool fifo = false;
    std::thread thread;
};

juce::FileChooserDialogBox* openChooser()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*>(desktop.getComponent(i)))
            return box;
    return nullptr;
}

// The patch the strip loads: the typical eight-operator voice, as a patch file.
bool writeVoicePatchFile(QMRenderEngine& engine, const juce::File& file)
{
    const QMSmartPtr<QMRiffPacker> voice = bench::makeVoiceB2(engine.getAttributes());
    std::vector<uint8_t> bytes(static_cast<size_t>(voice->getPackedSize()));
    voice->writeToBuffer(bytes.data(), true);
    const auto tree = QMPatchFile::build(bytes.data(), static_cast<int32_t>(bytes.size()),
                                         QMPatchFile::makeLayoutChunk(1.0, 0.0, 0.0, 0.0), {});
    return QMPatchFile::save(file, tree);
}

class EditorRig {
public:
    EditorRig()
    {
        home = juce::File::createTempFile("velmora_editor_bench_home");
        home.createDirectory();
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        auto owned = std::make_unique<VelmoraMainContent>();
        content = owned.get();
        processor = std::make_unique<VelmoraAudioProcessor>(std::move(owned));
        processor->setRateAndBufferSizeDetails(kRate, kFrames);
        processor->prepareToPlay(kRate, kFrames);
        editor.reset(processor->createEditor());
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        editor->setTopLeftPosition(0, 0);
        editor->setVisible(true);
        patchFile = home.getChildFile("voice.qm_patch");
        presetFile = home.getChildFile("two_parts.qm_preset");
    }
    ~EditorRig()
    {
        editor.reset();
        processor->releaseResources();
        processor.reset();
        home.deleteRecursively();
    }

    QMRenderEngineDisplayComponent& workspace() const { return *content->getMainComponent()->getWorkspace(); }
    QMRendererDisplayComponent* strip(int i) const
    {
        return i < workspace().getStripCount() ? dynamic_cast<QMRendererDisplayComponent*>(workspace().getStrip(i))
                                               : nullptr;
    }

    juce::File home;
    VelmoraMainContent* content = nullptr;
    std::unique_ptr<VelmoraAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::File patchFile;
    juce::File presetFile;
};

// Opens one chooser with open(), lets it list its folder, cancels it.
bool openAndCancel(const std::function<void()>& open)
{
    open();
    if (!pump(20000, [] { return openChooser() != nullptr; }))
        return false;
    pump(300);
    if (auto* box = openChooser())
        box->exitModalState(0);
    return pump(10000, [] { return openChooser() == nullptr; });
}

bool loadPatchIntoStrip(EditorRig& rig)
{
    QMRendererDisplayComponent* strip = rig.strip(0);
    if (strip == nullptr || !strip->loadPatchFile(rig.patchFile))
        return false;
    return pump(20000, [&] { return !strip->isLoadPending(); });
}

// The node ids the editor shows.
std::vector<int64_t> nodeIds(QMPatchEditorComponent& patchEditor)
{
    std::vector<int64_t> ids;
    for (int i = 0; i < patchEditor.objectCount(); ++i)
        if (auto* node = dynamic_cast<QMNetEditUiNode*>(patchEditor.objectAt(i).get()))
            ids.push_back(node->getNodeId());
    return ids;
}

// Adds a node of class classId at a point of the editor; its id, or 0.
int64_t addNode(QMPatchEditorComponent& patchEditor, int32_t classId, juce::Point<int> at)
{
    const std::vector<int64_t> before = nodeIds(patchEditor);
    if (!patchEditor.insertNode(QMRenderEngine::operatorTypeFromClassId(static_cast<unsigned>(classId)), at))
        return 0;
    int64_t added = 0;
    pump(10000, [&] {
        for (const int64_t id : nodeIds(patchEditor))
            if (std::find(before.begin(), before.end(), id) == before.end())
                added = id;
        return added != 0;
    });
    return added;
}

// In the strip's editor window: a constant and a sum added, the constant wired into the sum,
// the wire undone.
bool editPatch(EditorRig& rig)
{
    QMRendererDisplayComponent* strip = rig.strip(0);
    if (strip == nullptr)
        return false;
    strip->toggleEditorWindow();
    QMPatchEditorComponent& patchEditor = strip->getPatchEditor();
    pump(500);
    const int64_t constant = addNode(patchEditor, kClassIdConstantPcm, {80, 120});
    const int64_t sum = addNode(patchEditor, kClassIdSum, {200, 120});
    if (constant == 0 || sum == 0 || !patchEditor.addRoute(constant, 0, sum, 0))
        return false;
    pump(300);
    patchEditor.undo();
    pump(300);
    strip->toggleEditorWindow();
    return pump(300);
}

bool breedOneGeneration(EditorRig& rig)
{
    rig.workspace().openNewPopulationWindow();
    if (!pump(10000, [&] { return rig.workspace().getPopulationWindowCount() > 0; }))
        return false;
    QMPopulationControlComponent* panel = rig.workspace().getPopulationPanel(0);
    QMPopulationDisplayComponent& display = panel->getDisplay();
    if (display.importPatchFiles(juce::StringArray(rig.patchFile.getFullPathName())) != 1)
        return false;
    // Rated, as a user rates the imported genotype before breeding from it.
    display.setFitnessAt(0, 0.8);
    panel->getPopulationSizeSlider().setValue(8.0);
    panel->getMutationSlider().setValue(0.1);
    pump(300);
    panel->getBreedButton().triggerClick();
    if (!pump(20000, [&] { return display.isBreeding(); }))
        return false;
    return pump(240000, [&] { return !display.isBreeding(); }) && display.getMemberCount() > 1;
}

double percentile(std::vector<float> values, double fraction)
{
    if (values.empty())
        return 0.0;
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

// The counters of every measured call, overall and per phase.
void report(benchmark::State& state, AudioThread& audio)
{
    const size_t n = audio.blocks();
    std::vector<float> all(audio.microseconds.begin(), audio.microseconds.begin() + static_cast<std::ptrdiff_t>(n));
    std::array<float, phaseCount> phaseMax{};
    std::array<int, phaseCount> phaseBusy{};
    int over2 = 0, overBlock = 0, faulting = 0, busy = 0;
    float offCpuMax = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const float us = audio.microseconds[i];
        const auto phase = static_cast<size_t>(audio.phases[i]);
        offCpuMax = std::max(offCpuMax, audio.offCpu[i]);
        phaseMax[phase] = std::max(phaseMax[phase], us);
        over2 += us > 2000.0f ? 1 : 0;
        overBlock += us > kBlockUs ? 1 : 0;
        faulting += audio.faulted[i] ? 1 : 0;
        busy += audio.busy[i] ? 1 : 0;
        phaseBusy[phase] += audio.busy[i] ? 1 : 0;
    }
    state.counters["blocks"] = static_cast<double>(n);
    state.counters["max_us"] = all.empty() ? 0.0 : *std::max_element(all.begin(), all.end());
    state.counters["p999_us"] = percentile(all, 0.999);
    state.counters["p99_us"] = percentile(all, 0.99);
    state.counters["median_us"] = percentile(all, 0.5);
    state.counters["over_2ms"] = over2;
    state.counters["over_block"] = overBlock;
    state.counters["faulting_calls"] = faulting;
    state.counters["max_off_cpu_us"] = offCpuMax;
    state.counters["sched_fifo"] = audio.realTime() ? 1 : 0;
    state.counters["busy_blocks"] = busy;
    for (int p = 0; p < phaseCount; ++p) {
        if (phaseMax[static_cast<size_t>(p)] == 0.0f)
            continue;
        state.counters[std::string("max_us_") + kPhaseNames[p]] = phaseMax[static_cast<size_t>(p)];
        state.counters[std::string("busy_") + kPhaseNames[p]] = phaseBusy[static_cast<size_t>(p)];
    }
}

void BM_ProcessBlockWhileEditing(benchmark::State& state)
{
    EditorRig rig;
    // The start: the first part made, the voice loaded and a preset of it saved.
    if (!pump(20000, [&] { return rig.strip(0) != nullptr; })) {
        state.SkipWithError("no first strip");
        return;
    }
    if (!writeVoicePatchFile(*rig.workspace().getRenderEngine(), rig.patchFile) || !loadPatchIntoStrip(rig)
        || !rig.workspace().savePresetFile(rig.presetFile)) {
        state.SkipWithError("the set-up failed");
        return;
    }
    pump(500);
    QMRenderEngine* engine = rig.workspace().getRenderEngine();
    AudioThread audio(*rig.processor, *engine);
    pump(1000);

    for (auto _ : state) {
        audio.startMeasuring();
        const char* failed = nullptr;
        audio.setPhase(choosers);
        QMRendererDisplayComponent* strip = rig.strip(0);
        VelmoraMainComponent* main = rig.content->getMainComponent();
        const std::vector<std::function<void()>> openers = {
            [&] { strip->getLoadButton().triggerClick(); },
            [&] { strip->savePatchAs(); },
            [&] { main->invokeDirectly(kLoadPresetCommand, true); },
            [&] { main->invokeDirectly(kSavePresetAsCommand, true); },
            [&] { main->invokeDirectly(kLoadPatchCommand, true); },
            [&] { main->invokeDirectly(kLoadPopulationCommand, true); },
            [&] { main->invokeDirectly(kLoadColourMapCommand, true); },
            [&] { main->invokeDirectly(kSaveColourMapCommand, true); },
        };
        static const char* const kChooserFailures[] = {
            "the strip's load chooser failed",   "the strip's save-as chooser failed",
            "the preset load chooser failed",    "the preset save-as chooser failed",
            "the Load Patch chooser failed",     "the Load Population chooser failed",
            "the Load Color Map chooser failed", "the Save Color Map chooser failed"};
        for (size_t i = 0; i < openers.size(); ++i)
            if (failed == nullptr && !openAndCancel(openers[i]))
                failed = kChooserFailures[i];
        audio.setPhase(patchLoad);
        if (failed == nullptr && !loadPatchIntoStrip(rig))
            failed = "the patch did not load";
        audio.setPhase(patchEdit);
        if (failed == nullptr && !editPatch(rig))
            failed = "the patch edit failed";
        audio.setPhase(presetLoad);
        if (failed == nullptr
            && !(rig.workspace().loadPresetFile(rig.presetFile)
                 && pump(20000, [&] { return !rig.workspace().isPresetLoadPending() && rig.strip(0) != nullptr; })))
            failed = "the preset did not load";
        pump(500);
        audio.setPhase(breeding);
        if (failed == nullptr && !breedOneGeneration(rig))
            failed = "no generation was bred";
        pump(500);
        if (failed != nullptr) {
            state.SkipWithError(failed);
            break;
        }
    }
    audio.stop();

    report(state, audio);
}
BENCHMARK(BM_ProcessBlockWhileEditing)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Blocks of many MIDI events (each cut into a segment per event) while one generation is
// bred: the processor renders every segment, and a block that finds the render lock taken
// waits for it once, whatever its events.
void BM_ProcessBlockWithEventsWhileBreeding(benchmark::State& state)
{
    EditorRig rig;
    if (!pump(20000, [&] { return rig.strip(0) != nullptr; })) {
        state.SkipWithError("no first strip");
        return;
    }
    if (!writeVoicePatchFile(*rig.workspace().getRenderEngine(), rig.patchFile) || !loadPatchIntoStrip(rig)) {
        state.SkipWithError("the set-up failed");
        return;
    }
    pump(500);
    QMRenderEngine* engine = rig.workspace().getRenderEngine();
    AudioThread audio(*rig.processor, *engine, static_cast<int>(state.range(0)));
    pump(1000);
    for (auto _ : state) {
        audio.startMeasuring();
        audio.setPhase(breeding);
        if (!breedOneGeneration(rig)) {
            state.SkipWithError("no generation was bred");
            break;
        }
        pump(500);
    }
    audio.stop();
    report(state, audio);
}
BENCHMARK(BM_ProcessBlockWithEventsWhileBreeding)
    ->Arg(20)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

// This thread is JUCE's message thread: it makes the content and its windows and pumps
// their messages while the benchmark works.
int main(int argc, char** argv)
{
    // On a display without a window manager, the atoms JUCE expects one to have made.
    velmora_ui_test::prepareDisplay();
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
