// The run log and the engine's threads: render marks the audio thread real-time for the
// length of the call, and with the log on, the lines of a marked thread feeding MIDI and
// control values (the audio thread of a plug-in) are written out by the engine's worker,
// in their order. Run under ThreadSanitizer.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RenderEngineRig.h"
#include "foundation/QMLog.h"
#include "support/TestSupport.h"

namespace {

using namespace velmora_render_engine_test;

struct TapMarks {
    std::atomic<int> marked{0};
    std::atomic<int> unmarked{0};

    static void record(void* context, int64_t, const void*, const void*, const void*, int32_t)
    {
        auto* self = static_cast<TapMarks*>(context);
        (isRealTimeThread() ? self->marked : self->unmarked).fetch_add(1);
    }
};

TEST(RenderEngineLog, RenderMarksItsThreadRealTimeForTheCallOnly)
{
    QMRenderEngine engine;
    ASSERT_EQ(engine.setAudioFormat(floatFormat(48000.0, kSampleLayoutInterleaved, 256)), kStatusDone);
    engine.setActive(true);
    QMEngineCallbacks callbacks;
    callbacks.audioTap = &TapMarks::record;
    engine.setInterfaceCallbacks(callbacks);
    const int64_t part = addSoundingPart(engine, sineBytes(engine));
    TapMarks marks;
    ASSERT_EQ(engine.addPartAudioTap(part, 0, 0, 0, 0, 0, 0, &marks), kStatusDone);

    renderFloat(engine, kSampleLayoutInterleaved, 2, 4 * 256, 256);
    EXPECT_GT(marks.marked.load(), 0) << "the tap runs inside render, on the marked thread";
    EXPECT_EQ(marks.unmarked.load(), 0);
    EXPECT_FALSE(isRealTimeThread()) << "the mark ends with the call";
    engine.setActive(false);
}

TEST(RenderEngineLog, TheWorkerWritesOutWhatAMarkedThreadLogged)
{
    velmora_test::startLogCapture();
    QMRenderEngine engine;
    ASSERT_EQ(engine.setAudioFormat(floatFormat(48000.0, kSampleLayoutInterleaved, 256)), kStatusDone);
    engine.setActive(true);
    uint16_t master = 0;
    engine.getMasterControlId(&master);
    ASSERT_NE(master, 0);
    velmora_test::startLogCapture(); // only what follows

    // A plug-in's audio callback: MIDI bytes, then a control value, on a marked thread.
    std::thread audio([&] {
        const QMRealTimeThreadScope realTime;
        const uint8_t noteOn[] = {0x90, 60, 100};
        const uint8_t noteOff[] = {0x81, 61, 0};
        engine.processMidiData(noteOn, 3);
        engine.processMidiData(noteOff, 3);
        engine.setControlValue(master, 0.25);
    });
    audio.join();

    const std::vector<std::string> expected = {
        "[MIDI] quillmere::QMMidiManager::tokenizeMidiData received 3 raw midi bytes\n",
        "[MIDI] quillmere::QMMidiManager::tokenizeMidiData token NOTE_ON 61 vel 100, chan 0\n",
        "[MIDI] quillmere::QMMidiManager::tokenizeMidiData received 3 raw midi bytes\n",
        "[MIDI] quillmere::QMMidiManager::tokenizeMidiData token NOTE_OFF 62, chan 1\n",
        "[CONTROL] quillmere::QMControlManager::setControlValue setting var id " + std::to_string(master)
            + " to val 0.250000\n",
    };
    // The worker flushes after every pass, and a pass ends within a quarter of a second.
    ASSERT_TRUE(waitUntil([] {
        return velmora_test::capturedLog().find("setting var id") != std::string::npos;
    })) << velmora_test::capturedLog();
    const std::string log = velmora_test::capturedLog();
    size_t at = 0;
    for (const std::string& line : expected) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "in:\n" << log;
        at = found + line.size();
    }
    engine.setActive(false);
}

} // namespace
