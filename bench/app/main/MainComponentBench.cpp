// The standalone program as a whole: its main component in a window on the display, its
// devices on a JACK server with the dummy driver (paced in real time, as a sound card
// paces it), the message loop running as the program's does.
//
// BM_StartToFirstSound: from the start of the main component's construction, through the
// window being shown and the preset bar restoring the previous run's preset (one part of
// the typical eight-operator voice, as the previous run left it), to the first block the
// part renders that is not silent, for a note sent through the MIDI input queue the moment
// the part holds its patch again. "Not silent" is read from the part's peak meter, polled on
// the message thread between messages (about every millisecond; a block lasts 5.3 ms at
// 48 kHz in blocks of 256), so the figure is at most one poll late. Counters, in ms from the
// start: constructed_ms (constructor returned), shown_ms (window on screen), ready_ms (part
// holds its patch), first_sound_ms; note_to_sound_ms is the last minus ready_ms.
//
// BM_IdleCpu4Parts: the program restarted with four parts of the typical voice shown and no
// note playing; the message loop waits for its events as the program's does. cpu_pct is
// this process's CPU time (every thread: message, audio, engine worker, JUCE's timer) over
// the wall time, in % of one core; the JACK server's own time is not counted. Meant to
// stay under 3 %. message_pct, timer_pct and audio_and_others_pct split it by thread (the
// message thread, JUCE's timer thread, and the rest: audio, engine worker); the
// *_wakeups_per_s counters give how often each of them was woken.
//
// BM_Cpu16Parts8Voices: the same with 16 parts of the typical voice, each holding 8 notes
// (128 voices sounding throughout, checked at both ends of the measurement).
//
// Needs an X display (DISPLAY) and a JACK server (JACK_DEFAULT_SERVER); run it as
//   scripts/with-services.sh build/default/bench/velmora_bench_app_main
// VELMORA_BENCH_SHOT_DIR, when set, receives a picture of each window as measured.
#include <benchmark/benchmark.h>

#include <portaudio.h>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/VelmoraFooter.h"
#include "app/VelmoraMainComponent.h"
#include "app/standalone/QMAppMediaDeviceManager.h"
#include "bench/synth/BenchEngine.h"
#include "bench/synth/BenchPatches.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"
// Last: Xlib's macros (None, Bool, Status...) would clash with the names above.
#include <X11/Xlib.h>

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

using namespace quillmere;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kBlock = 256;
constexpr double kMeasureSeconds = 5.0;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs messages until the condition holds; false after timeoutMs.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const Clock::time_point start = Clock::now();
    for (;;) {
        if (condition())
            return true;
        if (msSince(start) > timeoutMs)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void pumpFor(double seconds)
{
    pumpUntil([] { return false; }, static_cast<int>(seconds * 1000.0));
}

// Runs the message loop as the program does, waiting for events, for the given wall time.
void runLoopFor(double seconds)
{
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
    // Wakes the waiting loop once the time is up.
    std::thread waker([end] {
        std::this_thread::sleep_until(end);
        juce::MessageManager::callAsync([] {});
    });
    while (Clock::now() < end)
        juce::dispatchNextMessageOnSystemQueue(false);
    waker.join();
}

// The notice of missing devices (no MIDI input here) answered at once.
class FirstButton : public QMDialogs::Responder {
public:
    FirstButton() { QMDialogs::setResponder(this); }
    ~FirstButton() override { QMDialogs::setResponder(nullptr); }
    void respond(const QMDialogs::Request&, QMDialogs::Callback callback) override
    {
        juce::MessageManager::callAsync([callback] { callback({}); });
    }
};

// The program's main window, as far as the measurement needs it: the content fills it.
class Window : public juce::Component {
public:
    explicit Window(juce::Component& contentToShow) : content(contentToShow)
    {
        setOpaque(true);
        addAndMakeVisible(content);
        setBounds(40, 40, 1100, 800);
        addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        setVisible(true);
        pumpUntil([this] { return getPeer() != nullptr && isShowing(); }, 5000);
    }
    ~Window() override
    {
        removeChildComponent(&content);
        removeFromDesktop();
    }
    void resized() override { content.setBounds(getLocalBounds()); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }

    void saveShot(const char* name)
    {
        const char* folder = std::getenv("VELMORA_BENCH_SHOT_DIR");
        if (folder == nullptr)
            return;
        const juce::File file = juce::File(juce::String(folder)).getChildFile(juce::String(name) + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(createComponentSnapshot(getLocalBounds()), out);
    }

private:
    juce::Component& content;
};

// The JACK server's devices, as PortAudio numbers them; -1 when it is not there.
struct JackDevices {
    int input = -1;
    int output = -1;
};

JackDevices findJack()
{
    JackDevices found;
    if (Pa_Initialize() != paNoError)
        return found;
    for (int i = 0; i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        const PaHostApiInfo* host = info != nullptr ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        if (host == nullptr || host->type != paJACK)
            continue;
        if (found.input < 0 && info->maxInputChannels > 0)
            found.input = i;
        if (found.output < 0 && info->maxOutputChannels > 0)
            found.output = i;
    }
    Pa_Terminate();
    return found;
}

// Why the benchmarks cannot run here, or empty.
juce::String missingService(JackDevices& jack)
{
    if (std::getenv("DISPLAY") == nullptr)
        return "no X display: set DISPLAY or run through scripts/with-services.sh";
    jack = findJack();
    if (jack.input < 0 || jack.output < 0)
        return "no JACK server with a capture and a playback port (JACK_DEFAULT_SERVER); run through "
               "scripts/with-services.sh";
    return {};
}

// What every benchmark here needs, for as long as it runs: the display and the JACK
// server, the notice of missing devices answered, no slideshow request leaving the machine.
struct Services {
    // False, with the benchmark marked as not run, when a service is missing.
    bool start(benchmark::State& state)
    {
        const juce::String missing = missingService(jack);
        if (missing.isNotEmpty()) {
            state.SkipWithError(missing.toRawUTF8());
            return false;
        }
        VelmoraFooter::setEndpoints({});
        return true;
    }

    JackDevices jack;
    FirstButton answers;
};

// A settings folder as after a first run whose devices were set to the JACK server's in
// the settings dialog. Drops whatever an earlier benchmark left (presets included).
void freshSettings(const JackDevices& jack)
{
    QMAppPersistentProps props(QMAppPersistentProps::defaultApplicationName(),
                               QMAppPersistentProps::defaultApplicationName());
    props.getSettingsDirectory().deleteRecursively();
    props.setIntValue("qm_audio_device_in", jack.input);
    props.setIntValue("qm_audio_device_out", jack.output);
    props.setIntValue("qm_audioformat_framerate_in", kRate);
    props.setIntValue("qm_audioformat_framerate_out", kRate);
    props.setIntValue("qm_audioformat_buffersize", kBlock);
    props.setIntValue("qm_audioformat_channel_count_in", 1);
    props.setIntValue("qm_audioformat_channel_count_out", 2);
    props.save();
}

std::vector<uint8_t> typicalVoice(QMRenderEngine& engine)
{
    QMSmartPtr<QMRiffPacker> tree = bench::makeVoiceB2(engine.getAttributes());
    std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
    tree->writeToBuffer(bytes.data(), true);
    return bytes;
}

std::vector<int64_t> partIds(QMRenderEngine& engine)
{
    int32_t count = 0;
    engine.getPartCount(&count);
    std::vector<int64_t> ids;
    for (int32_t i = 0; i < count; ++i) {
        uint64_t id = 0;
        if (engine.getPartIdAt(i, &id) == kStatusDone)
            ids.push_back(static_cast<int64_t>(id));
    }
    return ids;
}

// count parts, each with a strip and holding its patch.
bool partsReady(VelmoraMainComponent& main, size_t count)
{
    QMRenderEngineDisplayComponent* workspace = main.getWorkspace();
    QMRenderEngine& engine = *workspace->getRenderEngine();
    const std::vector<int64_t> ids = partIds(engine);
    if (ids.size() != count || workspace->getStripCount() != static_cast<int>(count) ||
        workspace->isPresetLoadPending())
        return false;
    for (int64_t id : ids) {
        bool loaded = false;
        if (engine.isPartPatchLoaded(id, 0, &loaded) != kStatusDone || !loaded)
            return false;
    }
    return true;
}

int32_t soundingVoices(QMRenderEngine& engine)
{
    int32_t sounding = 0;
    for (int64_t id : partIds(engine)) {
        int32_t voices = 0;
        if (engine.getPartVoiceCount(id, &voices) == kStatusDone)
            sounding += voices;
    }
    return sounding;
}

// A run of the program that leaves `parts` parts of the typical voice in its default
// preset, so that the next start restores them. False when the parts did not load.
bool leavePresetWithParts(const JackDevices& jack, int parts)
{
    freshSettings(jack);
    VelmoraMainComponent main(true);
    Window window(main);
    QMRenderEngineDisplayComponent* workspace = main.getWorkspace();
    QMRenderEngine& engine = *workspace->getRenderEngine();
    // The first run's start-up adds the first part.
    if (!pumpUntil([&] { return partIds(engine).size() == 1 && workspace->getStripCount() == 1; }))
        return false;
    while (static_cast<int>(partIds(engine).size()) < parts)
        if (workspace->addRenderer() == 0)
            return false;
    const std::vector<uint8_t> patch = typicalVoice(engine);
    for (int64_t id : partIds(engine))
        engine.loadPartPatch(patch.data(), static_cast<int32_t>(patch.size()), id, 0, 0.0, nullptr, nullptr);
    if (!pumpUntil([&] { return partsReady(main, static_cast<size_t>(parts)); }))
        return false;
    main.userTriedToCloseWindow();
    return true;
}

// CPU seconds run so far by the message thread (the main thread), JUCE's timer thread and
// every other thread (audio, engine worker...), from the scheduler's counts in nanoseconds.
struct ThreadCpu {
    double message = 0, timer = 0, others = 0;
    // Times each of them went to sleep and was woken again: on a virtual machine a wake-up
    // costs more than the little work an idle program does.
    double messageWakeUps = 0, timerWakeUps = 0, otherWakeUps = 0;
};

double voluntarySwitches(const juce::File& task)
{
    const juce::String status = task.getChildFile("status").loadFileAsString();
    return status.fromFirstOccurrenceOf("\nvoluntary_ctxt_switches:", false, false)
        .upToFirstOccurrenceOf("\n", false, false)
        .trim()
        .getDoubleValue();
}

ThreadCpu threadCpuSeconds()
{
    ThreadCpu cpu;
    const juce::String self(static_cast<int>(getpid()));
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc/self/task"), false, "*",
                                                           juce::File::findDirectories)) {
        const juce::File task = entry.getFile();
        const double seconds =
            task.getChildFile("schedstat").loadFileAsString().upToFirstOccurrenceOf(" ", false, false).getDoubleValue() *
            1e-9;
        const double wakeUps = voluntarySwitches(task);
        if (task.getFileName() == self) {
            cpu.message += seconds;
            cpu.messageWakeUps += wakeUps;
        } else if (task.getChildFile("comm").loadFileAsString().trim() == "JUCE Timer") {
            cpu.timer += seconds;
            cpu.timerWakeUps += wakeUps;
        } else {
            cpu.others += seconds;
            cpu.otherWakeUps += wakeUps;
        }
    }
    return cpu;
}

// This process's CPU over kMeasureSeconds of the program's message loop, in % of one core:
// in all and by thread (threads that ended during the measurement count in the total only).
struct CpuShare {
    double total = 0, message = 0, timer = 0, others = 0;
    // Wake-ups per second.
    double messageWakeUps = 0, timerWakeUps = 0, otherWakeUps = 0;
};

CpuShare cpuPercentWhileRunning()
{
    const double cpu0 = processCpuSeconds();
    const ThreadCpu threads0 = threadCpuSeconds();
    const Clock::time_point wall0 = Clock::now();
    runLoopFor(kMeasureSeconds);
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const ThreadCpu threads1 = threadCpuSeconds();
    CpuShare share;
    share.total = 100.0 * (processCpuSeconds() - cpu0) / wall;
    share.message = 100.0 * (threads1.message - threads0.message) / wall;
    share.timer = 100.0 * (threads1.timer - threads0.timer) / wall;
    share.others = 100.0 * (threads1.others - threads0.others) / wall;
    share.messageWakeUps = (threads1.messageWakeUps - threads0.messageWakeUps) / wall;
    share.timerWakeUps = (threads1.timerWakeUps - threads0.timerWakeUps) / wall;
    share.otherWakeUps = (threads1.otherWakeUps - threads0.otherWakeUps) / wall;
    return share;
}

// Runs the measurement for each iteration and reports the mean shares.
void measureCpu(benchmark::State& state)
{
    CpuShare sum;
    for (auto _ : state) {
        const CpuShare share = cpuPercentWhileRunning();
        sum.total += share.total;
        sum.message += share.message;
        sum.timer += share.timer;
        sum.others += share.others;
        sum.messageWakeUps += share.messageWakeUps;
        sum.timerWakeUps += share.timerWakeUps;
        sum.otherWakeUps += share.otherWakeUps;
        state.SetIterationTime(kMeasureSeconds);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_pct"] = sum.total / n;
    state.counters["message_pct"] = sum.message / n;
    state.counters["timer_pct"] = sum.timer / n;
    state.counters["audio_and_others_pct"] = sum.others / n;
    state.counters["message_wakeups_per_s"] = sum.messageWakeUps / n;
    state.counters["timer_wakeups_per_s"] = sum.timerWakeUps / n;
    state.counters["others_wakeups_per_s"] = sum.otherWakeUps / n;
}

void BM_StartToFirstSound(benchmark::State& state)
{
    Services services;
    if (!services.start(state))
        return;
    const JackDevices& jack = services.jack;
    if (!leavePresetWithParts(jack, 1)) {
        state.SkipWithError("the previous run's part did not load");
        return;
    }
    double constructed = 0, shown = 0, ready = 0, sounded = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        VelmoraMainComponent main(true);
        constructed += msSince(start);
        Window window(main);
        shown += msSince(start);
        QMRenderEngine& engine = *main.getWorkspace()->getRenderEngine();
        if (!pumpUntil([&] { return partsReady(main, 1); })) {
            state.SkipWithError("the previous run's preset was not restored");
            return;
        }
        const double readyAt = msSince(start);
        ready += readyAt;
        const int64_t part = partIds(engine).front();
        engine.setPartMetering(part, true);
        // What the strip's play button does, and a key through the MIDI input queue.
        engine.playPart(part);
        main.getDeviceManager()->handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 60, 0.8f));
        const bool heard = pumpUntil([&] {
            double level = 0.0;
            return engine.readPeakLevel(static_cast<uint64_t>(part), 0, &level) == kStatusDone && level > 0.0;
        });
        const double soundAt = msSince(start);
        if (!heard) {
            state.SkipWithError("the note was never heard");
            return;
        }
        sounded += soundAt;
        state.SetIterationTime(soundAt / 1000.0);
        main.userTriedToCloseWindow();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["constructed_ms"] = constructed / n;
    state.counters["shown_ms"] = shown / n;
    state.counters["ready_ms"] = ready / n;
    state.counters["first_sound_ms"] = sounded / n;
    state.counters["note_to_sound_ms"] = (sounded - ready) / n;
}
BENCHMARK(BM_StartToFirstSound)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IdleCpu4Parts(benchmark::State& state)
{
    Services services;
    if (!services.start(state))
        return;
    const JackDevices& jack = services.jack;
    if (!leavePresetWithParts(jack, 4)) {
        state.SkipWithError("the four parts did not load");
        return;
    }
    VelmoraMainComponent main(true);
    Window window(main);
    if (!pumpUntil([&] { return partsReady(main, 4); })) {
        state.SkipWithError("the four parts were not restored");
        return;
    }
    // What the start-up posted runs out first.
    pumpFor(1.0);
    window.saveShot("idle_4_parts");
    measureCpu(state);
    state.counters["parts"] = static_cast<double>(main.getWorkspace()->getStripCount());
    main.userTriedToCloseWindow();
}
BENCHMARK(BM_IdleCpu4Parts)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Cpu16Parts8Voices(benchmark::State& state)
{
    constexpr int32_t kParts = 16;
    constexpr int32_t kVoices = 8;
    Services services;
    if (!services.start(state))
        return;
    const JackDevices& jack = services.jack;
    freshSettings(jack);
    VelmoraMainComponent main(true);
    Window window(main);
    QMRenderEngineDisplayComponent* workspace = main.getWorkspace();
    QMRenderEngine& engine = *workspace->getRenderEngine();
    if (!pumpUntil([&] { return partIds(engine).size() == 1; })) {
        state.SkipWithError("the first part was not added");
        return;
    }
    // The first part holds one voice: it makes way for 16 parts of 8 voices each, set up
    // while the devices are closed, as the settings dialog's reset does.
    engine.removePart(partIds(engine).front());
    if (!pumpUntil([&] { return partIds(engine).empty() && workspace->getStripCount() == 0; })) {
        state.SkipWithError("the first part was not removed");
        return;
    }
    main.getDeviceManager()->closeDevices();
    bench::addPlayingParts(engine, bench::makeVoiceB2(engine.getAttributes()), kParts, kVoices);
    main.getDeviceManager()->openDevices();
    if (!pumpUntil([&] { return partsReady(main, kParts); })) {
        state.SkipWithError("not every part came");
        return;
    }
    for (int32_t v = 0; v < kVoices; ++v)
        engine.noteOnAllParts(50 + 3 * v, 0.8);
    if (!pumpUntil([&] { return soundingVoices(engine) == kParts * kVoices; })) {
        state.SkipWithError("not every voice sounds");
        return;
    }
    pumpFor(1.0);
    window.saveShot("playing_16_parts");
    measureCpu(state);
    const int32_t sounding = soundingVoices(engine);
    if (sounding != kParts * kVoices)
        state.SkipWithError("voices stopped during the measurement");
    state.counters["voices"] = sounding;
    main.userTriedToCloseWindow();
}
BENCHMARK(BM_Cpu16Parts8Voices)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

// JUCE makes X errors harmless only in a standalone application; a bare display without a
// window manager gives one at the first window.
int passOverXError(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A HOME of its own: the benchmarks write settings and presets.
    char pattern[] = "/tmp/velmora-bench-home-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr)
        return 2;
    const juce::File home{juce::String(made)};
    setenv("HOME", made, 1);
    setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    setenv("XDG_DATA_HOME", home.getChildFile(".local/share").getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CACHE_HOME", home.getChildFile(".cache").getFullPathName().toRawUTF8(), 1);
    XSetErrorHandler(passOverXError);

    benchmark::Initialize(&argc, argv);
    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::RunSpecifiedBenchmarks();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
    benchmark::Shutdown();
    home.deleteRecursively();
    return 0;
}
