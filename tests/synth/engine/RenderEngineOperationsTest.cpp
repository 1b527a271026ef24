// The render engine's operations on parts, patches, edits, listeners and taps, control
// values and parameters, and MIDI mapping: each answer code in tables, and what the
// successful answers did.

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/TestSupport.h"
#include "RenderEngineRig.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMMidiManager.h"
#include "synth/engine/QMParameterManager.h"
#include "synth/operators/QMOpOscillator.h"
#include "synth/patch/QMPatchAccessorProxy.h"

namespace {

using namespace velmora_render_engine_test;

// What the linked interface functions were told.
struct Heard {
    // Guards calls, because the callbacks come from two sides: the taps run inside render on the
    // test's own thread, while notices such as the removal of a part arrive from the engine's
    // worker. A count taken during a worker push would otherwise read the vector as it grows.
    std::mutex lock;
    // One entry for each callback, in order of arrival, with repeats kept. The tests compare exact
    // numbers (14 adds give 14 entries of "parts"), so collapsing duplicates here would break
    // them.
    std::vector<std::string> calls;

    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(what);
    }
    // Compares whole strings, not prefixes: a count of "layer" leaves out the entries "layer with
    // proxy". It walks the list under the lock, so a waitUntil condition may call it again and
    // again while the worker still adds entries.
    int count(const std::string& what)
    {
        std::lock_guard<std::mutex> hold(lock);
        int n = 0;
        for (const std::string& call : calls)
            n += call == what ? 1 : 0;
        return n;
    }
};
// One record for the whole program, because the callbacks below ignore their context pointer and
// the tests register them with a null one. It outlives each test, so SetUp has to empty it before
// anything is counted.
Heard heard;

// Sorts the notices by whether a proxy id came with them. A loaded patch is expected to be
// announced with a nonzero proxy, and the listener test waits for exactly that entry.
void onLayer(void*, int64_t, uint64_t proxy, uint64_t)
{
    heard.add(proxy != 0 ? "layer with proxy" : "layer");
}
void onVoices(void*, int64_t, uint64_t, uint64_t)
{
    heard.add("voices");
}
// Runs inside render, once for each quantum while the tap is registered, so four rendered quanta
// give four entries. The samples are not looked at; only the number of calls matters here.
void onTap(void*, int64_t, const void*, const void*, const void*, int32_t)
{
    heard.add("tap");
}
void onLevel(void*, int64_t, uint64_t, uint64_t)
{
    heard.add("level");
}
void onPartSet(void*, int64_t, uint64_t, uint64_t)
{
    heard.add("parts");
}
// Its first parameter is a 16-bit control id, where the other callbacks get a 64-bit part id. The
// signatures must match the fields they are assigned to in linkCallbacks.
void onControl(void*, uint16_t, uint64_t, uint64_t)
{
    heard.add("control");
}

// One line of an answer table. The name is printed when the answer differs, which is the only hint
// to the failing row, as all rows share one EXPECT_EQ.
struct Row {
    const char* name;
    // Held back as a function so that the engine is called when expectAnswers reaches the row, not
    // when the table is built. A row can therefore rely on what the rows above it did. The lambdas
    // capture the test's locals by reference, so a table must not outlive them.
    std::function<int32_t()> call;
    int32_t answer;
};

// Runs the rows from the top and goes on after a mismatch, so one run shows each wrong answer.
// Where a table builds up state (opening an edit, adding a mapping), one failed row can make later
// rows fail too; the first one reported is the one to look at.
void expectAnswers(const std::vector<Row>& rows)
{
    for (const Row& row : rows)
        EXPECT_EQ(row.call(), row.answer) << row.name;
}

// Takes every event of the pool while it lives, including those the worker thread still
// delivers: only the events queued for the audio thread (this thread) stay out.
class DrainedPool {
public:
    // Polls, because an event the worker is still handling is in neither the pool nor the audio
    // queue and can only be taken once it has come back. Each round takes what has returned. With
    // two commands waiting for the audio thread, the wait ends when kPoolSize - 2 events are
    // taken. Nothing may render in the meantime, or the queued events would return to the pool and
    // be available again.
    explicit DrainedPool(QMEventManager& events) : events(events)
    {
        waitUntil([&] {
            while (QMEvent* event = events.allocEvent())
                taken.push_back(event);
            return static_cast<int>(taken.size()) + events.getQueuedCount(kThreadCategoryAudio)
                   == QMEventManager::kPoolSize;
        });
    }
    // Hands back what was taken, so the engine gets its events again. The object is a local of the
    // test body and the engine a member of the fixture, so it goes first and the event manager is
    // still there to take them.
    ~DrainedPool()
    {
        for (QMEvent* event : taken)
            events.releaseEvent(event);
    }

private:
    // Borrowed, not owned: the event manager belongs to the engine, which must outlive this
    // object.
    QMEventManager& events;
    std::vector<QMEvent*> taken;
};

// An active engine with two parts: loaded, at index 0, holds the sine patch and has been told to
// play, and empty, at index 1, holds no patch. Most operations are tried on both, to tell an
// unknown part from a known part without a patch.
class OperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.setActive(true);
        tone = sineBytes(engine);
        // Leaves two commands waiting for the audio thread. SetUp doesn't render, so they are
        // still queued when the test body begins and take effect with its first quantum.
        // OperatorParametersArePostedAndReachThePlayingPatch counts them, so a change to the
        // set-up's commands changes its expected number.
        loaded = addSoundingPart(engine, tone);
        uint64_t id = 0;
        ASSERT_EQ(engine.addPart(0, 0, false, &id), kStatusDone);
        // addPart writes an unsigned id while the other operations take a signed one, hence the
        // cast here and in the tests.
        empty = static_cast<int64_t>(id);
        // Drops what an earlier test left in the shared record. This engine has no callbacks
        // linked yet, so nothing of its own can be writing to the list at this point.
        heard.calls.clear();
    }

    // Kept out of SetUp on purpose of the tables: ListenerRegistrationsNeedTheLinkedFunctions
    // needs an engine without these links. A test that registers listeners or taps has to call
    // this first, or the registrations are refused.
    void linkCallbacks()
    {
        QMEngineCallbacks links;
        links.layerChanged = &onLayer;
        links.voicesChanged = &onVoices;
        links.audioTap = &onTap;
        links.levelTap = &onLevel;
        links.partSetChanged = &onPartSet;
        links.controlValueChanged = &onControl;
        engine.setInterfaceCallbacks(links);
    }

    // Renders on the calling thread, which thereby plays the audio thread: posted commands,
    // control writes and fades move on only here. One quantum is 256 frames, about 5.8 ms at 44.1
    // kHz. The samples are thrown away; tests that need them call renderFloat themselves.
    void renderQuanta(int quanta) { renderFloat(engine, kSampleLayoutPlanar, 2, 256 * quanta, 256); }

    // Opens an edit of layer 0 once the part lets it: busy is an answer to ask again on
    // (the worker may still be clearing what the last load or switch faded out).
    int32_t beginEditWhenFree(int64_t id)
    {
        // Starts as busy so that a wait that runs out reports busy. Each try stores its answer,
        // and any answer other than busy ends the wait, a refusal included, so the caller still
        // has to check for kStatusDone.
        int32_t answer = kStatusBusy;
        waitUntil([&] { return (answer = engine.beginPartEdit(id, 0)) != kStatusBusy; });
        return answer;
    }

    // Goes from id to index to pointer each time it is called, so a test need not keep a part
    // pointer while parts are added or removed. The id must be one the manager knows.
    QMPatchRenderer* part(int64_t id)
    {
        return engine.getRendererManager()->getPartAt(engine.getRendererManager()->indexOfPart(id));
    }

    QMRenderEngine engine;
    std::vector<uint8_t> tone;
    int64_t loaded = 0;
    int64_t empty = 0;
    // An id given to nothing in these tests. It stands in for a missing part as well as for a
    // missing node in the edit table.
    static constexpr int64_t kUnknown = 0x5eed;
};

// ---------------------------------------------------------------------------------------
// Parts

TEST_F(OperationsTest, PartOperationsAnswerTheirCodes)
{
    uint64_t id = 0;
    int32_t n = 0;
    bool flag = false;
    // A value no peak can have. It stays in place through the table, which shows that a refused
    // readPeakLevel doesn't write its output.
    double level = -3.0;
    // The fixture has parts at index 0 and 1, so index 2 is the first one past the end. The row
    // with both an unknown part and a null output pins the order of the checks: the part is looked
    // up first and its answer wins. Rows that answer kStatusQueued leave commands in the audio
    // queue, since nothing renders here.
    expectAnswers({
        {"addPart, null output", [&] { return engine.addPart(0, 0, false, nullptr); }, kStatusBadArgument},
        {"removePart, unknown", [&] { return engine.removePart(kUnknown); }, kStatusUnknownId},
        {"getPartCount, null", [&] { return engine.getPartCount(nullptr); }, kStatusBadArgument},
        {"getPartCount", [&] { return engine.getPartCount(&n); }, kStatusDone},
        {"getPartIdAt, past the end", [&] { return engine.getPartIdAt(2, &id); }, kStatusBadArgument},
        {"getPartIdAt, null", [&] { return engine.getPartIdAt(0, nullptr); }, kStatusBadArgument},
        {"isPartActive, null", [&] { return engine.isPartActive(loaded, nullptr); }, kStatusBadArgument},
        {"isPartActive, unknown", [&] { return engine.isPartActive(kUnknown, &flag); }, kStatusUnknownId},
        {"setPartBypassed, unknown", [&] { return engine.setPartBypassed(kUnknown, true); }, kStatusUnknownId},
        {"resetPart, unknown", [&] { return engine.resetPart(kUnknown); }, kStatusUnknownId},
        {"resetPart", [&] { return engine.resetPart(loaded); }, kStatusQueued},
        {"stopPart, unknown", [&] { return engine.stopPart(kUnknown); }, kStatusUnknownId},
        {"playPart", [&] { return engine.playPart(loaded); }, kStatusQueued},
        {"allNotesOffAllParts", [&] { return engine.allNotesOffAllParts(); }, kStatusDone},
        {"noteOnAllParts", [&] { return engine.noteOnAllParts(61, 1.0); }, kStatusDone},
        {"noteOffAllParts", [&] { return engine.noteOffAllParts(61); }, kStatusDone},
        {"getPartVoiceCount, null", [&] { return engine.getPartVoiceCount(loaded, nullptr); }, kStatusBadArgument},
        {"getPartVoiceCount, unknown", [&] { return engine.getPartVoiceCount(kUnknown, &n); }, kStatusUnknownId},
        {"getPartVoicePoolSize, unknown before null",
         [&] { return engine.getPartVoicePoolSize(kUnknown, nullptr); }, kStatusUnknownId},
        {"getPartVoicePoolSize, null", [&] { return engine.getPartVoicePoolSize(loaded, nullptr); },
         kStatusBadArgument},
        {"setPartInputMuted, unknown", [&] { return engine.setPartInputMuted(kUnknown, true); }, kStatusUnknownId},
        {"setPartOutputMuted, unknown", [&] { return engine.setPartOutputMuted(kUnknown, true); }, kStatusUnknownId},
        {"setPartMetering, unknown", [&] { return engine.setPartMetering(kUnknown, true); }, kStatusUnknownId},
        {"readPeakLevel, null", [&] { return engine.readPeakLevel(static_cast<uint64_t>(loaded), 0, nullptr); },
         kStatusBadArgument},
        {"readPeakLevel, engine input", [&] { return engine.readPeakLevel(0, 0, &level); }, kStatusNotReady},
        {"readPeakLevel, the engine", [&] { return engine.readPeakLevel(static_cast<uint64_t>(engine.getId()), 0, &level); },
         kStatusNotReady},
        {"readPeakLevel, unknown", [&] { return engine.readPeakLevel(kUnknown, 0, &level); }, kStatusUnknownId},
        {"readPeakLevel, metering off", [&] { return engine.readPeakLevel(static_cast<uint64_t>(loaded), 0, &level); },
         kStatusNotReady},
    });
    // Four rows passed this variable and were refused: the engine's input, the engine itself, an
    // unknown part and a part with metering off. None may have touched it.
    EXPECT_EQ(level, -3.0);

    // Built only after the first table, whose commands had to find free events. Those commands
    // still wait for the audio thread, and the drain counts them as queued rather than waiting for
    // them.
    DrainedPool drained(*engine.getEventManager());
    // The same calls that succeeded above, on the same existing parts, so the lack of an event is
    // the only thing left to refuse them. The calls for all parts answered kStatusDone before and
    // must report the shortage too. The refused removal leaves the empty part where it was.
    expectAnswers({
        {"resetPart, no event", [&] { return engine.resetPart(loaded); }, kStatusNoRoom},
        {"stopPart, no event", [&] { return engine.stopPart(loaded); }, kStatusNoRoom},
        {"playPart, no event", [&] { return engine.playPart(loaded); }, kStatusNoRoom},
        {"allNotesOffAllParts, no event", [&] { return engine.allNotesOffAllParts(); }, kStatusNoRoom},
        {"noteOnAllParts, no event", [&] { return engine.noteOnAllParts(61, 1.0); }, kStatusNoRoom},
        {"noteOffAllParts, no event", [&] { return engine.noteOffAllParts(61); }, kStatusNoRoom},
        {"removePart, no event", [&] { return engine.removePart(empty); }, kStatusNoRoom},
    });
}

TEST_F(OperationsTest, PartsComeAndGoUpToSixteen)
{
    linkCallbacks();
    // Must follow linkCallbacks, since a registration without the linked function is refused, and
    // must come before the adds below, which are counted through it.
    ASSERT_EQ(engine.addRendererChangeListener(0, nullptr), kStatusDone);
    int32_t count = 0;
    uint64_t id = 0;
    ASSERT_EQ(engine.getPartCount(&count), kStatusDone);
    EXPECT_EQ(count, 2);
    // Fills the engine from the fixture's 2 parts to 16: i runs from 2 to 15, so this makes 14
    // adds.
    for (int i = 2; i < 16; ++i)
        ASSERT_EQ(engine.addPart(0, 0, false, &id), kStatusDone);
    // One notice for each add in the loop. The fixture's two parts were added before the callback
    // was linked and so are not among them.
    EXPECT_EQ(heard.count("parts"), 14);
    // The seventeenth part is refused. It gives no notice either: the later count of 15 leaves
    // room only for the 14 adds and one removal.
    EXPECT_EQ(engine.addPart(0, 0, false, &id), kStatusNoRoom);
    ASSERT_EQ(engine.getPartIdAt(15, &id), kStatusDone);
    EXPECT_EQ(static_cast<int64_t>(id), engine.getRendererManager()->partIdAt(15));
    int32_t size = 0;
    ASSERT_EQ(engine.getPartVoicePoolSize(static_cast<int64_t>(id), &size), kStatusDone);
    // A part added through the engine gets a pool of one voice, which is also what lets it be
    // edited: the edit table shows a part with four voices being turned away.
    EXPECT_EQ(size, 1);

    // An unknown id still leaves the key lists.
    ASSERT_TRUE(engine.getMidiManager()->addKeyListener(1, 30, kUnknown));
    EXPECT_EQ(engine.removePart(kUnknown), kStatusUnknownId);
    EXPECT_TRUE(engine.getMidiManager()->getKeyListeners(1, 30).empty());

    // Removal drops the MIDI key lists at once and the part on the worker thread.
    ASSERT_EQ(engine.mapPartKeysToMidiChannel(2, empty), kStatusDone);
    // Only queued: the part itself goes on the worker thread. The check of the key list two lines
    // on must stay ahead of the wait, as it shows that no new key can reach the part even while it
    // still exists.
    EXPECT_EQ(engine.removePart(empty), kStatusQueued);
    bool mapped = true;
    EXPECT_TRUE(engine.getMidiManager()->getKeyListeners(2, 60).empty());
    ASSERT_TRUE(waitUntil([&] { return !engine.getRendererManager()->hasPart(empty); }));
    EXPECT_EQ(engine.isPartMappedToKey(empty, 2, 60, &mapped), kStatusUnknownId);
    // 14 adds and this removal make 15. The notice is waited for separately, since the part may
    // already be gone from the manager before the listener has been told.
    EXPECT_TRUE(waitUntil([&] { return heard.count("parts") == 15; }));
    // The removal brought the count down to 15, so one more part fits again. Without the wait
    // above, this add could meet an engine that is still full.
    EXPECT_EQ(engine.addPart(0, 0, false, &id), kStatusDone);
}

// Checks each switch by reading it back from the part or the engine, then follows a voice through
// metering and a stop. The switches that would silence the tone are undone on the way, as the
// metering needs a part that sounds.
TEST_F(OperationsTest, BypassMutesAndMetersReachThePart)
{
    bool enabled = false;
    ASSERT_EQ(engine.isPartActive(loaded, &enabled), kStatusDone);
    EXPECT_TRUE(enabled);
    ASSERT_EQ(engine.setPartBypassed(loaded, true), kStatusDone);
    ASSERT_EQ(engine.isPartActive(loaded, &enabled), kStatusDone);
    EXPECT_FALSE(enabled);
    engine.setPartBypassed(loaded, false);

    EXPECT_EQ(engine.setPartOutputMuted(loaded, true), kStatusDone);
    EXPECT_TRUE(part(loaded)->isOutputMuted());
    EXPECT_EQ(engine.setPartInputMuted(loaded, true), kStatusDone);
    EXPECT_TRUE(part(loaded)->isInputMuted());
    // The output mute goes back off before the level is read. The input mute stays on: the tone
    // comes from the part's own oscillator, so it needs no input to sound.
    engine.setPartOutputMuted(loaded, false);

    // A read answers the peak latched at the read before: 0.0 right after switching on,
    // then the peak of the quanta between switching on and the first read.
    ASSERT_EQ(engine.setPartMetering(loaded, true), kStatusDone);
    renderQuanta(16);
    // Starts below any possible peak, so that the 0.0 expected next can only have been written by
    // the read. That first read also latches the peak of the 16 quanta, which the second one
    // returns.
    double level = -1.0;
    ASSERT_EQ(engine.readPeakLevel(static_cast<uint64_t>(loaded), 0, &level), kStatusDone);
    EXPECT_EQ(level, 0.0);
    ASSERT_EQ(engine.readPeakLevel(static_cast<uint64_t>(loaded), 0, &level), kStatusDone);
    EXPECT_GT(level, 0.2);
    // The channel is checked once the part is known and metered: channel 0 gives a level, channel
    // 9 is out of range.
    EXPECT_EQ(engine.readPeakLevel(static_cast<uint64_t>(loaded), 9, &level), kStatusIndexOutOfRange);

    int32_t voices = 0;
    ASSERT_EQ(engine.getPartVoiceCount(loaded, &voices), kStatusDone);
    EXPECT_EQ(voices, 1);
    // A stop fades the voice out over its release (the tone's 0.05 s: 9 quanta at 44.1 kHz)
    // and retires it after.
    ASSERT_EQ(engine.stopPart(loaded), kStatusQueued);
    // A stop is a command in the audio queue, so it does nothing until a quantum is rendered. This
    // one starts the release: 256 of its 2205 frames (0.05 s at 44.1 kHz) are done, and the voice
    // is still counted.
    renderQuanta(1);
    ASSERT_EQ(engine.getPartVoiceCount(loaded, &voices), kStatusDone);
    EXPECT_EQ(voices, 1) << "fading out";
    // Eleven quanta since the stop make 2816 frames, past the 2205 of the release, so the voice
    // must have been retired.
    renderQuanta(10);
    ASSERT_EQ(engine.getPartVoiceCount(loaded, &voices), kStatusDone);
    EXPECT_EQ(voices, 0);
}

// A stop fades the part out rather than cutting it: a sine part playing, PLAY then stop,
// at three moments of its cycle. No step of the output from the stop on is larger than the
// largest step the part made while it played (times the row's margin), the output dies
// away, and the voice goes. Without a key the part's one voice sits on the lowest key, a
// hum of about 8.7 Hz that the part's DC blocker turns into a signal of small, slow steps:
// the linear release of 50 ms bends a tone that slow by up to a quarter of its own steps,
// which the row allows; a cut steps by the signal's whole level there, hundreds of times
// more. With A4 held the fade adds nothing measurable.
TEST(StopPart, AStoppedPartFadesOutWithoutAStep)
{
    constexpr double kRate = 48000.0;
    constexpr int32_t kBlock = 256;
    const struct {
        const char* name;
        // Engine keys are one higher than MIDI keys, which leaves 0 free to mean none. A4 is MIDI
        // key 69 and so 70 here.
        int32_t engineKey; // 0: no key
        double margin;
    } rows[] = {{"no key held", 0, 1.5}, {"A4 held", 70, 1.01}};
    for (const auto& row : rows) {
        // The 8.7 Hz hum has a period of about 5500 frames at 48 kHz. Steps of 5000 frames
        // therefore stop it at three different points of its cycle, so a cut can't hide by falling
        // on a zero crossing each time.
        for (int32_t played : {48000, 53000, 58000}) {
            SCOPED_TRACE(std::string(row.name) + ", stopped after " + std::to_string(played) + " frames");
            // A new engine for each case, so the phase at the stop depends only on the number of
            // frames played and no earlier stop has left its mark.
            QMRenderEngine engine;
            ASSERT_EQ(engine.setAudioFormat(floatFormat(kRate, kSampleLayoutPlanar, kBlock)), kStatusDone);
            engine.setActive(true);
            const int64_t part = addSoundingPart(engine, sineBytes(engine), row.engineKey);
            std::vector<float> out = renderFloat(engine, kSampleLayoutPlanar, 2, played, kBlock)[0];
            ASSERT_EQ(engine.stopPart(part), kStatusQueued);
            const std::vector<float> after = renderFloat(engine, kSampleLayoutPlanar, 2, 24000, kBlock)[0];
            // Joined into one signal, because the step that matters most lies between the last
            // sample before the stop and the first one after it, which come from two render calls.
            out.insert(out.end(), after.begin(), after.end());

            // Compares each sample with the one before it, starting at from + 1, so it covers the
            // steps between samples from and to - 1. A range of fewer than two samples gives 0.
            // The sums are in double so that two close floats are not rounded again.
            const auto largestStep = [&](size_t from, size_t to) {
                double step = 0.0;
                for (size_t i = from + 1; i < to; ++i)
                    step = std::max(step, std::fabs(static_cast<double>(out[i]) - out[i - 1]));
                return step;
            };
            const size_t stop = static_cast<size_t>(played);
            // The yardstick: the largest step in the half second before the stop, about four
            // cycles of the 8.7 Hz hum. With the shortest run of 48000 frames it begins at frame
            // 24000, which leaves out the onset and its settling.
            const double own = largestStep(stop - 24000, stop);
            // A silent part would have no steps before the stop and none after it, and the
            // comparison below would pass as 0 against 0.
            ASSERT_GT(own, 0.0) << "the part did not play";
            // Starting at stop - 1 makes the very first comparison the one across the stop.
            // Starting at stop would skip the step a cut would make.
            EXPECT_LE(largestStep(stop - 1, out.size()), own * row.margin);
            double tail = 0.0;
            // The last 4800 of the 24000 frames rendered after the stop, so from 19200 frames on,
            // which is 0.4 s at 48 kHz. The release itself takes only 0.05 s; the rest is time for
            // the DC filter to settle.
            for (size_t i = out.size() - 4800; i < out.size(); ++i)
                tail = std::max(tail, std::fabs(static_cast<double>(out[i])));
            EXPECT_LT(tail, 1.0e-4) << "still sounding 0.4 s after the stop";
            int32_t voices = -1;
            ASSERT_EQ(engine.getPartVoiceCount(part, &voices), kStatusDone);
            EXPECT_EQ(voices, 0);
            engine.setActive(false);
        }
    }
}

// PLAY while a stop is still fading the part out takes its voice back (a quick second
// press undoes the first): the voice sounds on at full level and stays.
TEST(StopPart, PlayWhileAStopFadesTakesTheVoiceBack)
{
    QMRenderEngine engine;
    ASSERT_EQ(engine.setAudioFormat(floatFormat(48000.0, kSampleLayoutPlanar, 256)), kStatusDone);
    engine.setActive(true);
    const int64_t part = addSoundingPart(engine, sineBytes(engine), 0);
    // Half a second of the undisturbed tone, kept as the level to compare with after the voice has
    // been taken back.
    const std::vector<float> before = renderFloat(engine, kSampleLayoutPlanar, 2, 24000, 256)[0];
    ASSERT_EQ(engine.stopPart(part), kStatusQueued);
    // 512 of the release's 2400 frames (0.05 s at 48 kHz). The stop has taken effect and the fade
    // has begun, yet the voice is still there for PLAY to take back. Rendering past the release
    // here would test a fresh start instead.
    renderFloat(engine, kSampleLayoutPlanar, 2, 512, 256);
    ASSERT_EQ(engine.playPart(part), kStatusQueued);
    const std::vector<float> after = renderFloat(engine, kSampleLayoutPlanar, 2, 24000, 256)[0];
    int32_t voices = -1;
    ASSERT_EQ(engine.getPartVoiceCount(part, &voices), kStatusDone);
    // If PLAY had not stopped the release, the voice would have ended long before these 24000
    // frames were over and the count would be 0.
    EXPECT_EQ(voices, 1);
    // Looks only at the second half, 12000 frames or a quarter of a second. That skips the rise
    // back from the fade and still holds about two cycles of the 8.7 Hz hum, so its true peak is
    // met whatever the phase.
    const auto peak = [](const std::vector<float>& x) {
        float p = 0.0f;
        for (size_t i = x.size() / 2; i < x.size(); ++i)
            p = std::max(p, std::fabs(x[i]));
        return p;
    };
    EXPECT_NEAR(peak(after), peak(before), 0.01 * peak(before)) << "back at full level";
}

// The playing count tells whether the part plays, as its PLAY button shows it: a stopped
// part's voice is still heard through its release (the voice count keeps it) but no longer
// plays, a PLAY during that fade plays it again, and the faded voice counts nowhere.
TEST(StopPart, APartFadingOutAfterAStopNoLongerCountsAsPlaying)
{
    QMRenderEngine engine;
    ASSERT_EQ(engine.setAudioFormat(floatFormat(48000.0, kSampleLayoutPlanar, 256)), kStatusDone);
    engine.setActive(true);
    const int64_t part = addSoundingPart(engine, sineBytes(engine), 0);
    // Reads both counts between render calls: first the voices still heard, then those that play.
    // They start at -1 so that an output left unwritten can't pass for a count of zero.
    const auto counts = [&] {
        int32_t voices = -1;
        int32_t playing = -1;
        EXPECT_EQ(engine.getPartVoiceCount(part, &voices), kStatusDone);
        EXPECT_EQ(engine.getPartPlayingVoiceCount(part, &playing), kStatusDone);
        return std::make_pair(voices, playing);
    };
    // Each command in this test needs at least one quantum before the counts can show it, because
    // play and stop are only queued by their calls.
    const auto render = [&](int32_t quanta) { renderFloat(engine, kSampleLayoutPlanar, 2, 256 * quanta, 256); };
    using Counts = std::pair<int32_t, int32_t>;
    render(1);
    EXPECT_EQ(counts(), Counts(1, 1)) << "playing";
    ASSERT_EQ(engine.stopPart(part), kStatusQueued);
    render(2); // of a 0.05 s release, 12 quanta at 48 kHz
    // The one state in which the counts differ: the voice is still being rendered, but the stop
    // has already ended its playing.
    EXPECT_EQ(counts(), Counts(1, 0)) << "fading out";
    ASSERT_EQ(engine.playPart(part), kStatusQueued);
    render(1);
    EXPECT_EQ(counts(), Counts(1, 1)) << "taken back";
    ASSERT_EQ(engine.stopPart(part), kStatusQueued);
    // 20 quanta are 5120 frames, well past the 2400 of a 0.05 s release, so the voice has left
    // both counts.
    render(20);
    EXPECT_EQ(counts(), Counts(0, 0)) << "faded out";
    ASSERT_EQ(engine.playPart(part), kStatusQueued);
    render(1);
    // PLAY works from silence as well: with no fading voice to take back, the part's voice starts
    // anew and is counted in both.
    EXPECT_EQ(counts(), Counts(1, 1)) << "played again";

    int32_t playing = -1;
    EXPECT_EQ(engine.getPartPlayingVoiceCount(part + 1000, &playing), kStatusUnknownId);
    EXPECT_EQ(engine.getPartPlayingVoiceCount(part, nullptr), kStatusBadArgument);
    engine.setActive(false);
}

// ---------------------------------------------------------------------------------------
// Operator parameters

TEST_F(OperationsTest, OperatorParametersArePostedAndReachThePlayingPatch)
{
    // Node 1 of the tone is its oscillator: function type (option 0) and phase (real 1).
    QMPolyPatch* voice = part(loaded)->getVoice(0);
    // Parameters are addressed by the node's id, not by its index in the patch. The same node is
    // looked up again by index after the render to read its values.
    const int64_t oscillator = voice->getNode(0, 1)->getId();
    const double values[3] = {0.1, 0.2, 0.3};
    // An unknown part takes no event from the pool (once the worker has handed back the
    // set-up's load event, every event not queued for the audio thread is in it).
    QMEventManager& pool = *engine.getEventManager();
    // The pool must be at rest before it is measured. An event the worker gives back between the
    // two readings would raise the count and could cover up one taken by the refused call.
    ASSERT_TRUE(waitUntil([&] {
        return pool.getPoolCount() + pool.getQueuedCount(kThreadCategoryAudio) == QMEventManager::kPoolSize;
    }));
    const int poolBefore = pool.getPoolCount();
    // The part has to be checked before an event is allocated. Were it the other way round, the
    // event taken would show up as a lower pool count, unless the call gave it back.
    EXPECT_EQ(engine.setOperatorParameterData(kUnknown, oscillator, nullptr, 5, 3, values), kStatusUnknownId);
    EXPECT_EQ(engine.getEventManager()->getPoolCount(), poolBefore);
    // kStatusDone means here that the command was posted. The operator sees the values only later,
    // so these rows say nothing about whether it accepts them; the checks after the render do that
    // for the real and the option value.
    expectAnswers({
        {"real, unknown part", [&] { return engine.setOperatorParameterReal(kUnknown, oscillator, nullptr, 1, 0.5); },
         kStatusUnknownId},
        {"data, negative count",
         [&] { return engine.setOperatorParameterData(loaded, oscillator, nullptr, 0, -1, values); },
         kStatusBadArgument},
        {"curve, null points", [&] { return engine.setOperatorParameterCurve(loaded, oscillator, nullptr, 0, 2, nullptr); },
         kStatusBadArgument},
        {"real", [&] { return engine.setOperatorParameterReal(loaded, oscillator, nullptr, 1, 1.25); }, kStatusDone},
        {"option", [&] { return engine.setOperatorParameterOption(loaded, oscillator, nullptr, 0, 2); }, kStatusDone},
        {"integer", [&] { return engine.setOperatorParameterInteger(loaded, oscillator, nullptr, 5, 1); },
         kStatusDone},
        {"bool", [&] { return engine.setOperatorParameterBool(loaded, oscillator, nullptr, 5, true); }, kStatusDone},
        {"data", [&] { return engine.setOperatorParameterData(loaded, oscillator, nullptr, 5, 3, values); },
         kStatusDone},
        {"curve", [&] { return engine.setOperatorParameterCurve(loaded, oscillator, nullptr, 5, 1, values); },
         kStatusDone},
    });
    QMEventManager& events = *engine.getEventManager();
    // Real, option, integer and bool for the audio thread, behind the set-up's two commands.
    EXPECT_EQ(events.getQueuedCount(kThreadCategoryAudio), 2 + 4);
    // Applied when the audio thread renders, as the operator's own setter applies them.
    renderQuanta(1);
    auto* op = dynamic_cast<QMOperator*>(voice->getNode(0, 1));
    // A separate oscillator that belongs to no patch. It is given the same values through its own
    // setters, so the comparison holds whatever form a setter stores a value in, for instance one
    // scaled or wrapped.
    QMOpOscillator same(&engine.getAttributes());
    ASSERT_EQ(same.setRealParameter(1, 1.25), kStatusDone);
    ASSERT_EQ(same.setOptionParameter(0, 2), kStatusDone);
    EXPECT_EQ(op->getRealParameter(1), same.getRealParameter(1));
    // Rules out that both oscillators agree only because neither took the value.
    EXPECT_NE(op->getRealParameter(1), 0.0);
    EXPECT_EQ(op->getOptionParameter(0), 2);

    // Takes the whole pool again, after the worker has returned the events of the data and curve
    // rows. One call of each path is then tried, real for the audio thread and data for the other
    // side, and both have to report the shortage.
    DrainedPool drained(events);
    EXPECT_EQ(engine.setOperatorParameterReal(loaded, oscillator, nullptr, 1, 0.5), kStatusNoRoom);
    EXPECT_EQ(engine.setOperatorParameterData(loaded, oscillator, nullptr, 5, 3, values), kStatusNoRoom);
}

// ---------------------------------------------------------------------------------------
// Patches

TEST_F(OperationsTest, PatchOperationsAnswerTheirCodes)
{
    int32_t size = 0;
    bool flag = false;
    std::vector<uint8_t> buffer(4096);
    int32_t first = 0;
    int32_t second = 0;
    // The order of the checks shows in the codes. Missing bytes or a zero length are bad data even
    // for an unknown part, so the bytes are checked first. With good bytes, an unknown part makes
    // a load answer kStatusFailed, while the other operations answer kStatusUnknownId. Writing or
    // sizing a known part that has no patch fails as well.
    expectAnswers({
        {"load, no bytes", [&] { return engine.loadPartPatch(nullptr, 10, loaded, 0, 0.0, nullptr, nullptr); },
         kStatusBadData},
        {"load, no length, unknown part",
         [&] { return engine.loadPartPatch(tone.data(), 0, kUnknown, 0, 0.0, nullptr, nullptr); }, kStatusBadData},
        {"load, unknown part",
         [&] {
             return engine.loadPartPatch(tone.data(), static_cast<int32_t>(tone.size()), kUnknown, 0, 0.0, nullptr,
                                         nullptr);
         },
         kStatusFailed},
        {"unload, unknown part", [&] { return engine.unloadPartPatch(kUnknown, 0, nullptr, nullptr, 0, 0, 0, 0, 0.0); },
         kStatusUnknownId},
        {"write, null buffer", [&] { return engine.writePartPatch(loaded, 0, nullptr, 4096); }, kStatusBadArgument},
        {"write, unknown part", [&] { return engine.writePartPatch(kUnknown, 0, buffer.data(), 4096); },
         kStatusUnknownId},
        {"write, no patch", [&] { return engine.writePartPatch(empty, 0, buffer.data(), 4096); }, kStatusFailed},
        {"write, buffer too small", [&] { return engine.writePartPatch(loaded, 0, buffer.data(), 16); },
         kStatusBadArgument},
        {"size, null", [&] { return engine.getPartPatchSize(loaded, 0, nullptr); }, kStatusBadArgument},
        {"size, unknown", [&] { return engine.getPartPatchSize(kUnknown, 0, &size); }, kStatusUnknownId},
        {"size, no patch", [&] { return engine.getPartPatchSize(empty, 0, &size); }, kStatusFailed},
        {"loaded, null", [&] { return engine.isPartPatchLoaded(loaded, 0, nullptr); }, kStatusBadArgument},
        {"loaded, unknown", [&] { return engine.isPartPatchLoaded(kUnknown, 0, &flag); }, kStatusUnknownId},
        {"layer info, unknown", [&] { return engine.getPartLayerInfo(kUnknown, 0, &first, &second); },
         kStatusUnknownId},
        {"layer info, no patch", [&] { return engine.getPartLayerInfo(empty, 0, &first, &second); }, kStatusFailed},
    });

    // Having no patch is a valid answer to this question, not an error: both parts give
    // kStatusDone and the flag tells them apart. Reading a patch's size or layer info, by
    // contrast, fails on the empty part.
    ASSERT_EQ(engine.isPartPatchLoaded(loaded, 0, &flag), kStatusDone);
    EXPECT_TRUE(flag);
    ASSERT_EQ(engine.isPartPatchLoaded(empty, 0, &flag), kStatusDone);
    EXPECT_FALSE(flag);
    ASSERT_EQ(engine.getPartLayerInfo(loaded, 0, &first, &second), kStatusDone);
    // The tone's three nodes. Other tests rely on this layout, with the oscillator at index 1 and
    // the output at index 2.
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 1);

    // Valid bytes and an existing part this time, so only the missing event can refuse the two
    // calls.
    DrainedPool drained(*engine.getEventManager());
    EXPECT_EQ(engine.loadPartPatch(tone.data(), static_cast<int32_t>(tone.size()), loaded, 0, 0.0, nullptr, nullptr),
              kStatusNoRoom);
    EXPECT_EQ(engine.unloadPartPatch(loaded, 0, nullptr, nullptr, 0, 0, 0, 0, 0.0), kStatusNoRoom);
}

// Written, loaded into another part and written again: the same bytes.
TEST_F(OperationsTest, APartPatchRoundTripsThroughItsBytes)
{
    int32_t size = 0;
    // The size is asked for first and the buffer is made exactly that long. The write must then
    // fit to the byte, since a buffer that is too small is refused.
    ASSERT_EQ(engine.getPartPatchSize(loaded, 0, &size), kStatusDone);
    std::vector<uint8_t> written(static_cast<size_t>(size));
    ASSERT_EQ(engine.writePartPatch(loaded, 0, written.data(), size), kStatusDone);
    // Parses the written bytes as a chunk tree, to show that they stand on their own and don't
    // merely look alike when written twice.
    const QMRiffPacker tree(written.data(), size, true);
    ASSERT_TRUE(tree.isValid());
    EXPECT_EQ(tree.getChunkId(), qmFourCC("ptch"));

    ASSERT_EQ(loadAndWait(engine, empty, written), kStatusDone);
    int32_t again = 0;
    ASSERT_EQ(engine.getPartPatchSize(empty, 0, &again), kStatusDone);
    // Stops here on a different size, which is easier to read than a mismatch between two long
    // byte vectors.
    ASSERT_EQ(again, size);
    std::vector<uint8_t> rewritten(static_cast<size_t>(again));
    ASSERT_EQ(engine.writePartPatch(empty, 0, rewritten.data(), again), kStatusDone);
    EXPECT_EQ(rewritten, written);

    // Unloading clears the layer and reports to its completion.
    Completion done;
    // The completion record is a local that the worker writes to, so the test must wait for the
    // call before it goes on to read the record or leaves the scope.
    ASSERT_EQ(engine.unloadPartPatch(empty, 0, &Completion::record, &done, 0, 0, 0, 0, 0.0), kStatusQueued);
    ASSERT_TRUE(waitUntil([&] { return done.calls.load() == 1; }));
    EXPECT_EQ(done.answer.load(), kStatusDone);
    EXPECT_EQ(done.partId.load(), empty);
    // Begins as true, so the false expected below must have been written by the call.
    bool flag = true;
    ASSERT_EQ(engine.isPartPatchLoaded(empty, 0, &flag), kStatusDone);
    EXPECT_FALSE(flag);
}

// A second load queued behind one whose cross-fade still runs waits for it rather than
// failing: both complete, and the part ends with the second patch.
TEST_F(OperationsTest, BackToBackLoadsOfASoundingPartBothComplete)
{
    // Five nodes: the key input feeds two oscillators, and a sum of two inputs feeds the output. A
    // route reads source, its output, target, its input, so {2, 0, 3, 1} leads the second
    // oscillator into the sum's second input. The tone has three nodes, so the node count tells
    // which patch a part holds.
    const std::vector<uint8_t> other = patchBytes(
        engine, {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOscillator}, {kClassIdSum, 2}, {kClassIdOutput}},
        {{0, 0, 1, 0}, {0, 0, 2, 0}, {1, 0, 3, 0}, {2, 0, 3, 1}, {3, 0, 4, 0}}, 4, 0.3);
    renderQuanta(1); // the continuous voice sounds: every load cross-fades
    Completion first;
    Completion second;
    // A fade of 0.05 s takes 9 quanta at 44.1 kHz. Nothing renders until both loads are queued, so
    // the second one is certain to be posted before the first one's fade can finish.
    ASSERT_EQ(engine.loadPartPatch(other.data(), static_cast<int32_t>(other.size()), loaded, 0, 0.05,
                                   &Completion::record, &first),
              kStatusQueued);
    ASSERT_EQ(engine.loadPartPatch(tone.data(), static_cast<int32_t>(tone.size()), loaded, 0, 0.05,
                                   &Completion::record, &second),
              kStatusQueued);
    // The condition renders as well as tests: the fades advance only with rendered quanta, and the
    // worker needs the time between tries to finish one load and begin the next. Waiting without
    // rendering would never end the first fade.
    ASSERT_TRUE(waitUntil([&] {
        renderQuanta(1);
        return second.calls.load() == 1;
    }));
    // The second load has completed at this point, so the first must have done so before it, once
    // and with success.
    EXPECT_EQ(first.calls.load(), 1);
    EXPECT_EQ(first.answer.load(), kStatusDone);
    EXPECT_EQ(second.answer.load(), kStatusDone);
    int32_t nodes = 0;
    int32_t layers = 0;
    ASSERT_EQ(engine.getPartLayerInfo(loaded, 0, &nodes, &layers), kStatusDone);
    // Three nodes are the tone's, the patch loaded last. Five would mean that the first load had
    // won.
    EXPECT_EQ(nodes, 3);
}

// A sounding part's cross-fade waits for the audio thread to render the fade before the
// load completes; with the cross-fade on switch off, the worker finishes the load at once,
// and the next quantum plays the new patch.
TEST_F(OperationsTest, ALoadWithoutCrossFadeCompletesWithoutWaitingForAQuantum)
{
    const std::vector<uint8_t> other = patchBytes(
        engine, {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOscillator}, {kClassIdSum, 2}, {kClassIdOutput}},
        {{0, 0, 1, 0}, {0, 0, 2, 0}, {1, 0, 3, 0}, {2, 0, 3, 1}, {3, 0, 4, 0}}, 4, 0.3);
    renderQuanta(1); // the continuous voice sounds
    int32_t nodes = 0;

    // Cross-fading (the default): no completion while nothing renders.
    Completion faded;
    // A fade length of 0.0 does not switch the cross-fade off: the part still goes through its
    // fading state and waits for the audio thread.
    ASSERT_EQ(engine.loadPartPatch(other.data(), static_cast<int32_t>(other.size()), loaded, 0, 0.0,
                                   &Completion::record, &faded),
              kStatusQueued);
    // Waits without rendering. The worker takes the load as far as the fading state and can't get
    // further, so the check that follows finds the completion still open.
    ASSERT_TRUE(waitUntil([&] { return part(loaded)->getSwitchState() == QMPatchRenderer::kSwitchFading; }));
    EXPECT_EQ(faded.calls.load(), 0);
    ASSERT_TRUE(waitUntil([&] {
        renderQuanta(1);
        return faded.calls.load() == 1;
    }));
    EXPECT_EQ(faded.answer.load(), kStatusDone);

    // The switch is set under the render lock, as the part is shared with the engine's worker and
    // with render.
    engine.getRenderLock()->lock();
    part(loaded)->setCrossFadeOnSwitch(false);
    engine.getRenderLock()->unlock();
    Completion cut;
    // Asks for half a second of fade, which the part must ignore now that its cross-fade on switch
    // is off. Had it been followed, the wait below would time out, because no quantum is rendered.
    ASSERT_EQ(engine.loadPartPatch(tone.data(), static_cast<int32_t>(tone.size()), loaded, 0, 0.5,
                                   &Completion::record, &cut),
              kStatusQueued);
    // No render call in between: the worker alone completes it.
    ASSERT_TRUE(waitUntil([&] { return cut.calls.load() == 1; }));
    EXPECT_EQ(cut.answer.load(), kStatusDone);
    EXPECT_EQ(part(loaded)->getSwitchState(), QMPatchRenderer::kSwitchIdle);
    // The old content is cleared already and not merely set aside: the scratch layer, where it
    // would have faded out, has no nodes.
    EXPECT_EQ(part(loaded)->layerNodeCount(part(loaded)->getScratchLayer()), 0);
    // The last output is optional; this call wants only the node count.
    ASSERT_EQ(engine.getPartLayerInfo(loaded, 0, &nodes, nullptr), kStatusDone);
    EXPECT_EQ(nodes, 3);
    // Exactly one quantum, the first since the load. The new patch has to sound in it already,
    // with no gap and no silent block before it.
    const std::vector<std::vector<float>> heardOut = renderFloat(engine, kSampleLayoutPlanar, 2, 256, 256);
    float peak = 0.0f;
    for (float x : heardOut[0])
        peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.01f) << "the new patch sounds in the first quantum";
}

// A load reports its outcome through the completion record: bad bytes are bad data.
TEST_F(OperationsTest, ALoadOfBadBytesCompletesWithItsFailure)
{
    const uint8_t garbage[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'a', 't', 'c', 'h'};
    Completion done;
    // Accepted as queued, because the bytes are not parsed by this call. What is wrong with them
    // is reported only through the completion, unlike a null pointer or a zero length, which the
    // call refuses itself.
    ASSERT_EQ(engine.loadPartPatch(garbage, sizeof garbage, empty, 0, 0.0, &Completion::record, &done),
              kStatusQueued);
    ASSERT_TRUE(waitUntil([&] { return done.calls.load() == 1; }));
    EXPECT_NE(done.answer.load(), kStatusDone);
    bool flag = true;
    ASSERT_EQ(engine.isPartPatchLoaded(empty, 0, &flag), kStatusDone);
    EXPECT_FALSE(flag);
}

// A load whose voices would take the engine's memory budget past its limit completes with
// kStatusOutOfMemory and changes nothing: the part plays its old patch on. The limit is
// set from what the sounding patch itself holds, so the bigger one cannot fit.
TEST_F(OperationsTest, ALoadPastTheMemoryBudgetIsRefusedAndThePartPlaysOn)
{
    // The five-node patch with two oscillators and a sum, which needs more voice memory than the
    // three-node tone.
    const std::vector<uint8_t> bigger = patchBytes(
        engine, {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOscillator}, {kClassIdSum, 2}, {kClassIdOutput}},
        {{0, 0, 1, 0}, {0, 0, 2, 0}, {1, 0, 3, 0}, {2, 0, 3, 1}, {3, 0, 4, 0}}, 4, 0.3);
    QMRendererManager* manager = engine.getRendererManager();
    const int64_t held = manager->getVoiceMemoryBytes();
    ASSERT_GT(held, 0);
    // Leaves room for half of the sounding patch again. A load keeps the old patch while it brings
    // in the new one, so both count at once: with 1000 bytes held the limit is 1500, but even a
    // second tone would need 2000.
    manager->setVoiceMemoryLimit(held + held / 2);
    // Recorded before the load, to compare the pitch. It also makes the part sound, so the refusal
    // meets a part that is playing.
    const std::vector<float> before = renderFloat(engine, kSampleLayoutPlanar, 2, 2048, 256)[0];

    Completion done;
    ASSERT_EQ(engine.loadPartPatch(bigger.data(), static_cast<int32_t>(bigger.size()), loaded, 0, 0.0,
                                   &Completion::record, &done),
              kStatusQueued);
    ASSERT_TRUE(waitUntil([&] { return done.calls.load() == 1; }));
    EXPECT_EQ(done.answer.load(), kStatusOutOfMemory);
    EXPECT_EQ(done.partId.load(), loaded);
    // Exactly the amount from before: whatever the refused load had set aside is given back in
    // full. A small rest left behind would add up over repeated attempts.
    EXPECT_EQ(manager->getVoiceMemoryBytes(), held);
    int32_t nodes = 0;
    ASSERT_EQ(engine.getPartLayerInfo(loaded, 0, &nodes, nullptr), kStatusDone);
    EXPECT_EQ(nodes, 3);
    // The same sine goes on where it was.
    const std::vector<float> after = renderFloat(engine, kSampleLayoutPlanar, 2, 2048, 256)[0];
    // Compares pitch and not samples, since the sine goes on from another phase. The peak check
    // below is needed beside it, because a pitch reading says little about the level.
    EXPECT_NEAR(zeroCrossingFrequency(after, 0, 44100.0), zeroCrossingFrequency(before, 0, 44100.0), 1.0);
    float peak = 0.0f;
    for (float x : after)
        peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.1f);

    // With room for both while they cross-fade, it loads.
    manager->setVoiceMemoryLimit(QMRendererManager::kVoiceMemoryBudgetBytes);
    // The very same bytes as in the refused load, so its failure came from the limit alone. Now
    // the old patch fades out, which is why quanta are rendered while waiting.
    Completion again;
    ASSERT_EQ(engine.loadPartPatch(bigger.data(), static_cast<int32_t>(bigger.size()), loaded, 0, 0.0,
                                   &Completion::record, &again),
              kStatusQueued);
    ASSERT_TRUE(waitUntil([&] {
        renderQuanta(1);
        return again.calls.load() == 1;
    }));
    EXPECT_EQ(again.answer.load(), kStatusDone);
    // The old patch has been let go by now, and the five-node one that took its place holds more
    // than the tone did.
    EXPECT_GT(manager->getVoiceMemoryBytes(), held);
}

// ---------------------------------------------------------------------------------------
// Edits

TEST_F(OperationsTest, EditOperationsAnswerTheirCodes)
{
    // Made through the renderer manager, because addPart on the engine gives a part with a single
    // voice and an edit needs exactly such a part. This one has four and is refused.
    const int64_t pool4 = engine.getRendererManager()->createPart(4, false, 0, true);
    QMPolyPatch* voice = part(loaded)->getVoice(0);
    const int64_t oscillator = voice->getNode(0, 1)->getId();
    const int64_t output = voice->getNode(0, 2)->getId();
    // Nodes are added by operator type, not by class id. The table also tries types 1 and 20,
    // which are not valid ones.
    const int32_t sumType = QMRenderEngine::operatorTypeFromClassId(kClassIdSum);
    uint64_t node = 0;
    // The order of the rows matters. Up to the "begin" row no edit is open, so operations on nodes
    // and routes answer kStatusNotReady; after it the same operations get as far as checking nodes
    // and inputs. A null output or a bad type is refused even without an edit, so those checks
    // come first. Setting a parameter's info needs no edit and has a success code of its own.
    expectAnswers({
        {"begin, unknown", [&] { return engine.beginPartEdit(kUnknown, 0); }, kStatusUnknownId},
        {"begin, four voices", [&] { return engine.beginPartEdit(pool4, 0); }, kStatusNoRoom},
        {"apply, unknown", [&] { return engine.applyPartEdit(0.0, kUnknown, false); }, kStatusUnknownId},
        {"apply, no edit", [&] { return engine.applyPartEdit(0.0, loaded, false); }, kStatusNotReady},
        {"add node, null output", [&] { return engine.addPartNode(loaded, sumType, nullptr, 0, nullptr); },
         kStatusBadArgument},
        {"add node, type 1", [&] { return engine.addPartNode(loaded, 1, nullptr, 0, &node); }, kStatusBadArgument},
        {"add node, type 20", [&] { return engine.addPartNode(loaded, 20, nullptr, 0, &node); }, kStatusBadArgument},
        {"add node, unknown part", [&] { return engine.addPartNode(kUnknown, sumType, nullptr, 0, &node); },
         kStatusUnknownId},
        {"add node, no edit", [&] { return engine.addPartNode(loaded, sumType, nullptr, 0, &node); }, kStatusNotReady},
        {"remove node, no edit", [&] { return engine.removePartNode(loaded, oscillator); }, kStatusNotReady},
        {"remove node, unknown part", [&] { return engine.removePartNode(kUnknown, oscillator); }, kStatusUnknownId},
        {"node input, no edit", [&] { return engine.addPartNodeInput(loaded, oscillator, 3); }, kStatusNotReady},
        {"route, unknown part", [&] { return engine.addPartRoute(kUnknown, oscillator, 0, output, 0); },
         kStatusUnknownId},
        {"route, no edit", [&] { return engine.addPartRoute(loaded, oscillator, 0, output, 0); }, kStatusNotReady},
        {"disconnect, no edit", [&] { return engine.disconnectPartInput(loaded, output, 0); }, kStatusNotReady},
        {"parameter map, no edit", [&] { return engine.setPartRouteParameterMap(loaded, output, 0, 3); },
         kStatusNotReady},
        {"scalar, no edit", [&] { return engine.setPartRouteScalar(loaded, output, 0, 0, 0.5); }, kStatusNotReady},
        {"parameter info, unknown", [&] { return engine.setPartParameterInfo(kUnknown, 0, "a", 1, "b", 1); },
         kStatusUnknownId},
        {"parameter info", [&] { return engine.setPartParameterInfo(loaded, 0, "Cutoff", 6, "Where", 5); },
         kStatusParameterInfoSet},
        {"remove mappings, unknown", [&] { return engine.removePartParameterMappings(kUnknown, 0); },
         kStatusUnknownId},
        {"consolidate, unknown", [&] { return engine.consolidatePartParameters(kUnknown); }, kStatusUnknownId},
        {"begin", [&] { return engine.beginPartEdit(loaded, 0); }, kStatusDone},
        {"begin again", [&] { return engine.beginPartEdit(loaded, 0); }, kStatusEditAlreadyOpen},
        {"node input, fixed operator", [&] { return engine.addPartNodeInput(loaded, oscillator, 3); }, kStatusFailed},
        {"route, unknown node", [&] { return engine.addPartRoute(loaded, kUnknown, 0, output, 0); },
         kStatusUnknownId},
        {"route, no such input", [&] { return engine.addPartRoute(loaded, oscillator, 0, output, 40); },
         kStatusFailed},
        {"parameter map, unknown node", [&] { return engine.setPartRouteParameterMap(loaded, kUnknown, 0, 3); },
         kStatusUnknownId},
        {"scalar, unknown node", [&] { return engine.setPartRouteScalar(loaded, kUnknown, 0, 0, 0.5); },
         kStatusUnknownId},
        {"scalar, no such input", [&] { return engine.setPartRouteScalar(loaded, output, 99, 0, 0.5); },
         kStatusIndexOutOfRange},
        {"remove mappings", [&] { return engine.removePartParameterMappings(loaded, 3); }, kStatusDone},
        {"consolidate", [&] { return engine.consolidatePartParameters(loaded); }, kStatusDone},
    });
}

// An edit built through the facade: a sum between oscillator and output, committed at once
// on a part that sounds no voice.
TEST_F(OperationsTest, AnEditIsBuiltAndCommitted)
{
    // Nothing has rendered since SetUp, so the stop joins the set-up's two commands in the queue.
    // The single quantum below handles all three, and the commit further down can then finish at
    // once rather than wait for a fade.
    ASSERT_EQ(engine.stopPart(loaded), kStatusQueued);
    renderQuanta(1);
    QMPolyPatch* voice = part(loaded)->getVoice(0);
    const int64_t oscillator = voice->getNode(0, 1)->getId();
    const int64_t output = voice->getNode(0, 2)->getId();
    ASSERT_EQ(beginEditWhenFree(loaded), kStatusDone);
    uint64_t sum = 0;
    ASSERT_EQ(engine.addPartNode(loaded, QMRenderEngine::operatorTypeFromClassId(kClassIdSum), nullptr, 0, &sum),
              kStatusDone);
    // A sum can be given further inputs. The same call on the oscillator fails in the table above,
    // because its inputs are fixed.
    EXPECT_EQ(engine.addPartNodeInput(loaded, static_cast<int64_t>(sum), 3), kStatusDone);
    // The output's input is freed from the oscillator before the sum is routed to it. The new
    // chain then runs from the oscillator through the sum to the output.
    EXPECT_EQ(engine.disconnectPartInput(loaded, output, 0), kStatusDone);
    EXPECT_EQ(engine.addPartRoute(loaded, oscillator, 0, static_cast<int64_t>(sum), 0), kStatusDone);
    EXPECT_EQ(engine.addPartRoute(loaded, static_cast<int64_t>(sum), 0, output, 0), kStatusDone);
    EXPECT_EQ(engine.setPartRouteScalar(loaded, static_cast<int64_t>(sum), 1, 0, 0.25), kStatusDone);
    EXPECT_EQ(engine.setPartRouteParameterMap(loaded, static_cast<int64_t>(sum), 0, 2), kStatusDone);
    // Nothing sounds until it is applied.
    EXPECT_FALSE(engine.containsObjectId(static_cast<int64_t>(sum)) && voice->findNodeById(0, static_cast<int64_t>(sum)));
    // With no voice to fade, the commit is complete when the call returns, so the checks below
    // need neither a wait nor another quantum. A fading commit answers kStatusQueued instead.
    ASSERT_EQ(engine.applyPartEdit(0.0, loaded, true), kStatusDone);
    EXPECT_NE(voice->findNodeById(0, static_cast<int64_t>(sum)), nullptr);
    EXPECT_TRUE(engine.containsObjectId(static_cast<int64_t>(sum)));
    int32_t first = 0;
    int32_t second = 0;
    ASSERT_EQ(engine.getPartLayerInfo(loaded, 0, &first, &second), kStatusDone);
    // The tone's three nodes and the new sum.
    EXPECT_EQ(first, 4);
    uint16_t control = 0;
    bool used = false;
    // Parameter 2 is in use because the sum's input 0 was mapped to it during the edit. In the
    // unedited tone, a parameter such as 3 is reported as unused.
    ASSERT_EQ(engine.getPartParameterControl(loaded, 2, &control, &used), kStatusDone);
    EXPECT_TRUE(used);
    // The commit has closed the edit, so a further change is refused even though the node exists
    // in the patch.
    EXPECT_EQ(engine.removePartNode(loaded, static_cast<int64_t>(sum)), kStatusNotReady);
}

// A commit whose old content must fade first is finished by the worker thread.
TEST_F(OperationsTest, AFadingCommitIsFinishedByTheWorker)
{
    renderQuanta(1); // the continuous voice sounds
    ASSERT_EQ(beginEditWhenFree(loaded), kStatusDone);
    // 0.25 s at 44100 Hz: 44 quanta of fade.
    ASSERT_EQ(engine.applyPartEdit(0.25, loaded, true), kStatusQueued);
    // The edit still counts as open on layer 0: the new content has been handed over, but the old
    // one has yet to fade.
    EXPECT_EQ(part(loaded)->getEditedLayer(), 0);
    // 0.25 s are 11025 frames, or 43.07 quanta, so the fade ends in the 44th. 50 leaves a few to
    // spare.
    renderQuanta(50);
    // The audio thread only renders the fade. Closing the edit is the worker's part, so the end
    // shows as a negative layer some time after the last quantum, and a new edit can't begin
    // before that.
    ASSERT_TRUE(waitUntil([&] { return part(loaded)->getEditedLayer() < 0; }));
    EXPECT_EQ(beginEditWhenFree(loaded), kStatusDone);
    EXPECT_EQ(engine.applyPartEdit(0.0, loaded, false), kStatusDone);
}

// ---------------------------------------------------------------------------------------
// Proxies, listeners and taps

TEST_F(OperationsTest, AccessorRecordsHoldTheirProxyUntilReleased)
{
    uint64_t proxy = 0;
    QMPatchAccessorProxy* record = nullptr;
    // Each output is refused when null, and an unknown proxy can be neither acquired nor released.
    expectAnswers({
        {"proxy id, null", [&] { return engine.getPartPatchProxyId(loaded, 0, nullptr); }, kStatusBadArgument},
        {"proxy id, unknown", [&] { return engine.getPartPatchProxyId(kUnknown, 0, &proxy); }, kStatusUnknownId},
        {"acquire, null", [&] { return engine.acquireAccessorProxy(1, nullptr); }, kStatusBadArgument},
        {"acquire, unknown", [&] { return engine.acquireAccessorProxy(12345, &record); }, kStatusUnknownId},
        {"release, unknown", [&] { return engine.releaseAccessorProxy(12345); }, kStatusUnknownId},
    });
    // The request for an unknown part was given this variable and must have left it at zero or
    // written zero, so a caller can read zero as no proxy.
    EXPECT_EQ(proxy, 0u);
    ASSERT_EQ(engine.getPartPatchProxyId(loaded, 0, &proxy), kStatusDone);
    ASSERT_NE(proxy, 0u);
    // Opens a record that holds the proxy. Each acquire needs its release: the record count goes
    // to 1 here and back to 0 below.
    ASSERT_EQ(engine.acquireAccessorProxy(proxy, &record), kStatusDone);
    EXPECT_EQ(engine.getAccessorRecordCount(), 1);
    EXPECT_EQ(record->getProxyId(), static_cast<int64_t>(proxy));
    EXPECT_EQ(record->getNodeCount(), 3);
    // A newer proxy drops the ones not held; the record's stays.
    uint64_t newer = 0;
    // Asking for the id again makes a new proxy, and this is the moment at which older ones are
    // dropped. The first one survives only because the record holds it.
    ASSERT_EQ(engine.getPartPatchProxyId(loaded, 0, &newer), kStatusDone);
    EXPECT_TRUE(part(loaded)->findProxy(static_cast<int64_t>(proxy)));
    EXPECT_EQ(engine.releaseAccessorProxy(proxy), kStatusDone);
    EXPECT_EQ(engine.getAccessorRecordCount(), 0);
    // The one hold is already gone, so a second release finds nothing. It answers an error and
    // doesn't bring the count below zero.
    EXPECT_EQ(engine.releaseAccessorProxy(proxy), kStatusUnknownId);
    // The release alone is not shown to drop the proxy; the next request for a new one clears it
    // away, now that nothing holds it.
    ASSERT_EQ(engine.getPartPatchProxyId(loaded, 0, &newer), kStatusDone);
    EXPECT_FALSE(part(loaded)->findProxy(static_cast<int64_t>(proxy)));
}

TEST_F(OperationsTest, ListenerRegistrationsNeedTheLinkedFunctions)
{
    // linkCallbacks is deliberately not called in this test. The refusals don't share one code:
    // part listeners and taps are not ready, the part-set listener fails, and the control listener
    // reports an unknown id.
    expectAnswers({
        {"remove layer listener", [&] { return engine.removeLayerListener(loaded, 0, nullptr); }, kStatusNotReady},
        {"voices listener", [&] { return engine.addVoicesChangedListener(loaded, 0, nullptr); }, kStatusNotReady},
        {"audio tap", [&] { return engine.addPartAudioTap(loaded, 0, 0, 0, 0, 0, 0, nullptr); }, kStatusNotReady},
        {"operator tap", [&] { return engine.addPartOperatorTap(loaded, 0, 1, 2, 0, 0, nullptr); }, kStatusNotReady},
        {"part-set listener", [&] { return engine.addRendererChangeListener(0, nullptr); }, kStatusFailed},
        {"control listener", [&] { return engine.addControlValueListener(1, 0, nullptr); }, kStatusUnknownId},
    });
}

TEST_F(OperationsTest, ListenersAndTapsAreCalledAndAnswerTheirCodes)
{
    linkCallbacks();
    const int64_t oscillator = part(loaded)->getVoice(0)->getNode(0, 1)->getId();
    uint16_t volume = 0;
    engine.getPartVolumeControl(loaded, &volume);
    // The registrations that succeed here stay in force for the rest of the test, so the counts
    // below depend on them. The audio tap leads to "tap" and the operator tap to "level". A tap on
    // a missing node or port fails, while a missing part is an unknown id.
    expectAnswers({
        {"patch listener, unknown", [&] { return engine.setPartPatchListener(kUnknown, 0, 0, &onLayer, nullptr); },
         kStatusUnknownId},
        {"patch listener", [&] { return engine.setPartPatchListener(empty, 0, 0, &onLayer, nullptr); }, kStatusDone},
        {"voices listener, unknown", [&] { return engine.addVoicesChangedListener(kUnknown, 0, nullptr); },
         kStatusUnknownId},
        {"voices listener", [&] { return engine.addVoicesChangedListener(loaded, 0, nullptr); }, kStatusDone},
        {"audio tap, unknown", [&] { return engine.addPartAudioTap(kUnknown, 0, 0, 0, 0, 0, 0, nullptr); },
         kStatusUnknownId},
        {"audio tap", [&] { return engine.addPartAudioTap(loaded, 0, 0, 0, 0, 0, 0, nullptr); }, kStatusDone},
        {"operator tap, unknown part", [&] { return engine.addPartOperatorTap(kUnknown, 0, oscillator, 2, 0, 0, nullptr); },
         kStatusUnknownId},
        {"operator tap, no such node", [&] { return engine.addPartOperatorTap(loaded, 0, 12345, 2, 0, 0, nullptr); },
         kStatusFailed},
        {"operator tap, no such port", [&] { return engine.addPartOperatorTap(loaded, 0, oscillator, 2, 7, 0, nullptr); },
         kStatusFailed},
        {"operator tap", [&] { return engine.addPartOperatorTap(loaded, 0, oscillator, 2, 0, 0, nullptr); },
         kStatusDone},
        {"control listener, beyond the table", [&] { return engine.addControlValueListener(9999, 0, nullptr); },
         kStatusUnknownId},
        {"control listener", [&] { return engine.addControlValueListener(volume, 0, nullptr); }, kStatusDone},
        {"part-set listener", [&] { return engine.addRendererChangeListener(0, nullptr); }, kStatusDone},
    });

    // The patch listener hears the load with a proxy; taps and meters hear every quantum;
    // the voices listener hears the note; the control listener hears the volume change.
    ASSERT_EQ(loadAndWait(engine, empty, tone), kStatusDone);
    // Waited for, as the notice may come in after the load's own completion. Exactly one is
    // expected, and it must carry a proxy.
    EXPECT_TRUE(waitUntil([] { return heard.count("layer with proxy") == 1; }));
    ASSERT_EQ(engine.noteOnAllParts(62, 1.0), kStatusDone);
    engine.setControlValue(volume, 0.5);
    // Renders four quanta, in which the posted note and the volume write take effect and each tap
    // is called four times.
    renderQuanta(4);
    // Read without waiting: the taps run inside render on this thread, so their calls are over
    // when it returns. The voices listener is waited for instead.
    EXPECT_EQ(heard.count("tap"), 4);
    EXPECT_EQ(heard.count("level"), 4);
    EXPECT_EQ(heard.count("control"), 1);
    EXPECT_TRUE(waitUntil([] { return heard.count("voices") >= 1; }));

    // A registration is found again by the same arguments, null context included. Removing it a
    // second time gives a different code by kind: the voices and layer listeners are not ready,
    // the control listener is an unknown id, and the audio tap answers kStatusQueued.
    expectAnswers({
        {"remove voices listener", [&] { return engine.removeVoicesChangedListener(loaded, 0, nullptr); },
         kStatusDone},
        {"remove voices listener again", [&] { return engine.removeVoicesChangedListener(loaded, 0, nullptr); },
         kStatusNotReady},
        {"remove audio tap", [&] { return engine.removePartAudioTap(loaded, 0, 0, 0, 0, 0, 0, nullptr); },
         kStatusDone},
        {"remove audio tap again", [&] { return engine.removePartAudioTap(loaded, 0, 0, 0, 0, 0, 0, nullptr); },
         kStatusQueued},
        {"remove layer listener", [&] { return engine.removeLayerListener(empty, 0, nullptr); }, kStatusDone},
        {"remove layer listener again", [&] { return engine.removeLayerListener(empty, 0, nullptr); },
         kStatusNotReady},
        {"remove control listener", [&] { return engine.removeControlValueListener(volume, 0, nullptr); },
         kStatusDone},
        {"remove control listener again", [&] { return engine.removeControlValueListener(volume, 0, nullptr); },
         kStatusUnknownId},
    });
    // Two more quanta, and the tap's count stays at four, so the removal was in force before the
    // first of them.
    renderQuanta(2);
    EXPECT_EQ(heard.count("tap"), 4);
}

// ---------------------------------------------------------------------------------------
// Control values and parameters

TEST_F(OperationsTest, ControlOperationsAnswerTheirCodes)
{
    uint16_t master = 0;
    // kStatusEmptySlot is what this call answers when it has written the id, not a failure. A null
    // output gives kStatusBadArgument.
    ASSERT_EQ(engine.getMasterControlId(&master), kStatusEmptySlot);
    const uint16_t unused = 300; // inside the table, taken by nobody
    // The rows with this id are about one that lies inside the table but is free. If some control
    // came to use 300, they would test something else, so the test stops here.
    ASSERT_FALSE(engine.getControlManager()->isIdInUse(unused));
    double value = 0.0;
    uint16_t id = 7;
    int32_t n = 0;
    bool used = false;
    int32_t slot = 0;
    // Three kinds of bad control id get the same answer: 0, one beyond the table and one in it
    // that is not in use. Parameter slots run from 0 to 31, so 32 and -1 are out of range, while a
    // part's own parameters end at index 15.
    expectAnswers({
        {"get value, null", [&] { return engine.getControlValue(master, nullptr); }, kStatusBadArgument},
        {"get value, id 0", [&] { return engine.getControlValue(0, &value); }, kStatusUnknownId},
        {"get value, beyond the table", [&] { return engine.getControlValue(9999, &value); }, kStatusUnknownId},
        {"get value, not in use", [&] { return engine.getControlValue(unused, &value); }, kStatusUnknownId},
        {"set value, id 0", [&] { return engine.setControlValue(0, 0.5); }, kStatusUnknownId},
        {"set value, beyond the table", [&] { return engine.setControlValue(9999, 0.5); }, kStatusUnknownId},
        {"master, null", [&] { return engine.getMasterControlId(nullptr); }, kStatusBadArgument},
        {"volume, null", [&] { return engine.getPartVolumeControl(loaded, nullptr); }, kStatusBadArgument},
        {"volume, unknown", [&] { return engine.getPartVolumeControl(kUnknown, &id); }, kStatusUnknownId},
        {"activator, unknown", [&] { return engine.getPartActivatorControl(kUnknown, &id); }, kStatusUnknownId},
        {"parameter count, null", [&] { return engine.getPartParameterCount(loaded, nullptr); }, kStatusBadArgument},
        {"parameter count, unknown", [&] { return engine.getPartParameterCount(kUnknown, &n); }, kStatusUnknownId},
        {"parameter control, null", [&] { return engine.getPartParameterControl(loaded, 0, &id, nullptr); },
         kStatusBadArgument},
        {"parameter control, index 16", [&] { return engine.getPartParameterControl(loaded, 16, &id, &used); },
         kStatusFailed},
        {"parameter control, unknown part", [&] { return engine.getPartParameterControl(kUnknown, 0, &id, &used); },
         kStatusFailed},
        {"map to parameter, slot 32", [&] { return engine.mapControlToParameter(32, master); },
         kStatusIndexOutOfRange},
        {"map to parameter, slot -1", [&] { return engine.mapControlToParameter(-1, master); },
         kStatusIndexOutOfRange},
        {"unmap from parameters, not in use", [&] { return engine.unmapControlFromParameter(unused); },
         kStatusUnknownId},
        {"parameter of control, null", [&] { return engine.getParameterOfControl(master, nullptr); },
         kStatusBadArgument},
        {"parameter of control, not in use", [&] { return engine.getParameterOfControl(unused, &slot); },
         kStatusUnknownId},
    });
    // Started at 7 and ended at 0: a refused look-up clears the id. A caller who ignores the
    // answer then holds 0, which the value calls refuse as unknown.
    EXPECT_EQ(id, 0);
}

TEST_F(OperationsTest, ControlValuesAndParametersTakeEffect)
{
    uint16_t master = 0;
    engine.getMasterControlId(&master);
    EXPECT_EQ(master, 1);
    ASSERT_EQ(engine.setControlValue(master, 0.75), kStatusDone);
    renderQuanta(1); // the audio thread flushes control writes
    double value = 0.0;
    // 0.75 x 2147483647 is 1610612735.25, stored as 1610612735, so the value read back lies about
    // 1.2e-10 below 0.75. The expected value is computed with the same steps, which is why an
    // exact comparison works where one with 0.75 itself would fail.
    ASSERT_EQ(engine.getControlValue(master, &value), kStatusDone);
    // Stored as 0.75 x (2^31 - 1), truncated.
    EXPECT_EQ(value, static_cast<double>(static_cast<int32_t>(0.75 * 2147483647.0)) / 2147483647.0);

    uint16_t volume = 0;
    uint16_t activator = 0;
    ASSERT_EQ(engine.getPartVolumeControl(loaded, &volume), kStatusDone);
    ASSERT_EQ(engine.getPartActivatorControl(loaded, &activator), kStatusDone);
    EXPECT_EQ(engine.getControlManager()->getControl(volume)->getName().getChars(), std::string("Volume"));
    EXPECT_EQ(engine.getControlManager()->getControl(activator)->getName().getChars(), std::string("Patch Activator"));
    int32_t count = 0;
    ASSERT_EQ(engine.getPartParameterCount(loaded, &count), kStatusDone);
    EXPECT_EQ(count, 16);
    uint16_t parameter = 0;
    bool used = true;
    // The parameter control exists and has its name whether or not the patch uses it. used begins
    // as true, so the false expected below shows that the call reports it for a patch without such
    // a mapping.
    ASSERT_EQ(engine.getPartParameterControl(loaded, 3, &parameter, &used), kStatusDone);
    EXPECT_EQ(engine.getControlManager()->getControl(parameter)->getName().getChars(), std::string("Parameter 3"));
    EXPECT_FALSE(used);

    int32_t slot = 0;
    ASSERT_EQ(engine.getParameterOfControl(parameter, &slot), kStatusDone);
    // No slot drives the control yet. That is answered with kStatusDone and -1, while a control
    // that is not in use is an error.
    EXPECT_EQ(slot, -1);
    ASSERT_EQ(engine.mapControlToParameter(7, parameter), kStatusDone);
    ASSERT_EQ(engine.mapControlToParameter(4, parameter), kStatusDone);
    ASSERT_EQ(engine.getParameterOfControl(parameter, &slot), kStatusDone);
    EXPECT_EQ(slot, 4);
    // Takes the control and not a slot, and after this one call no slot is reported for it any
    // more, although two mappings were made.
    ASSERT_EQ(engine.unmapControlFromParameter(parameter), kStatusDone);
    ASSERT_EQ(engine.getParameterOfControl(parameter, &slot), kStatusDone);
    EXPECT_EQ(slot, -1);
}

// ---------------------------------------------------------------------------------------
// MIDI

TEST_F(OperationsTest, MidiMappingOperationsAnswerTheirCodes)
{
    uint16_t master = 0;
    engine.getMasterControlId(&master);
    bool mapped = false;
    int32_t channel = 0;
    int32_t controller = 0;
    const uint8_t noteOn[] = {0x90, 60, 100};
    // Channels run from 0 to 15 and keys from 0 to 127, and a range must not be upside down.
    // Controllers go up to 255 here, beyond the 127 of a MIDI message. The last rows build on each
    // other: the mapping made by "add cc" is the one "find mapping" reads, and it must be unmapped
    // only after that.
    expectAnswers({
        {"process, null", [&] { return engine.processMidiData(nullptr, 3); }, kStatusBadArgument},
        {"process", [&] { return engine.processMidiData(noteOn, 3); }, kStatusEmptySlot},
        {"key range, channel 16", [&] { return engine.mapMidiKeyRangeToPart(16, 0, 10, loaded); },
         kStatusIndexOutOfRange},
        {"key range, channel -1", [&] { return engine.mapMidiKeyRangeToPart(-1, 0, 10, loaded); },
         kStatusIndexOutOfRange},
        {"key range, low -1", [&] { return engine.mapMidiKeyRangeToPart(0, -1, 10, loaded); }, kStatusIndexOutOfRange},
        {"key range, high 128", [&] { return engine.mapMidiKeyRangeToPart(0, 0, 128, loaded); },
         kStatusIndexOutOfRange},
        {"key range, low above high", [&] { return engine.mapMidiKeyRangeToPart(0, 20, 10, loaded); },
         kStatusIndexOutOfRange},
        {"key range, unknown part", [&] { return engine.mapMidiKeyRangeToPart(0, 0, 10, kUnknown); },
         kStatusUnknownId},
        {"key range", [&] { return engine.mapMidiKeyRangeToPart(1, 40, 50, loaded); }, kStatusDone},
        {"channel keys, channel 16", [&] { return engine.mapPartKeysToMidiChannel(16, loaded); },
         kStatusIndexOutOfRange},
        {"channel keys, unknown part", [&] { return engine.mapPartKeysToMidiChannel(0, kUnknown); }, kStatusUnknownId},
        {"unmap keys, unknown part", [&] { return engine.unmapPartMidiKeys(kUnknown); }, kStatusUnknownId},
        {"channel controls, channel 16", [&] { return engine.mapPartToMidiChannel(16, loaded); },
         kStatusIndexOutOfRange},
        {"channel controls, unknown part", [&] { return engine.mapPartToMidiChannel(0, kUnknown); }, kStatusUnknownId},
        {"auto map, unknown part", [&] { return engine.autoMapPartMidi(kUnknown); }, kStatusUnknownId},
        {"add cc, channel 16", [&] { return engine.midiMapAddCCToControlValue(master, 0, 16, 1); },
         kStatusIndexOutOfRange},
        {"add cc, controller 256", [&] { return engine.midiMapAddCCToControlValue(master, 0, 0, 256); },
         kStatusIndexOutOfRange},
        {"add cc, control 0", [&] { return engine.midiMapAddCCToControlValue(0, 0, 0, 1); }, kStatusFailed},
        {"add cc", [&] { return engine.midiMapAddCCToControlValue(master, 0, 15, 255); }, kStatusDone},
        {"unmap control, not in use", [&] { return engine.unmapControlValueMidi(300); }, kStatusUnknownId},
        {"enable control, not in use", [&] { return engine.enableControlValueMidi(300, false); }, kStatusUnknownId},
        {"find mapping, null", [&] { return engine.findMidiMappingOfControl(master, nullptr, &controller); },
         kStatusBadArgument},
        {"find mapping, none", [&] { return engine.findMidiMappingOfControl(300, &channel, &controller); },
         kStatusUnknownId},
        {"find mapping", [&] { return engine.findMidiMappingOfControl(master, &channel, &controller); }, kStatusDone},
        {"mapped to key, null", [&] { return engine.isPartMappedToKey(loaded, 0, 0, nullptr); }, kStatusBadArgument},
        {"mapped to key, unknown part", [&] { return engine.isPartMappedToKey(kUnknown, 0, 0, &mapped); },
         kStatusUnknownId},
        {"enable control", [&] { return engine.enableControlValueMidi(master, false); }, kStatusDone},
        {"unmap control", [&] { return engine.unmapControlValueMidi(master); }, kStatusDone},
    });
    // Written by the "find mapping" row, from the mapping to channel 15 and controller 255 made
    // earlier in the table. The later unmap row has removed it, so asking again finds none.
    EXPECT_EQ(channel, 15);
    EXPECT_EQ(controller, 255);
    EXPECT_EQ(engine.findMidiMappingOfControl(master, &channel, &controller), kStatusUnknownId);
    // Both ends of the range 40 to 50 belong to it. The keys just outside, 39 and 51, show that it
    // is not one too wide.
    for (int32_t key : {39, 40, 45, 50, 51}) {
        ASSERT_EQ(engine.isPartMappedToKey(loaded, 1, key, &mapped), kStatusDone);
        EXPECT_EQ(mapped, key >= 40 && key <= 50) << key;
    }
    // Every mapping operation leaves no key counted as held.
    EXPECT_EQ(engine.getMidiManager()->heldKeyRange(0).start, -1);
}

TEST_F(OperationsTest, ChannelMappingsSendControllersToThePartsControls)
{
    uint16_t volume = 0;
    engine.getPartVolumeControl(loaded, &volume);
    uint16_t parameter2 = 0;
    bool used = false;
    engine.getPartParameterControl(loaded, 2, &parameter2, &used);
    ASSERT_EQ(engine.mapPartToMidiChannel(4, loaded), kStatusDone);
    // Two control changes on channel 4, the low half of 0xB4. Controller 7 at 127 moves the part's
    // volume to full, and controller 12 at 0 moves its parameter 2 to the bottom.
    const uint8_t controllers[] = {0xB4, 7, 127, 0xB4, 12, 0};
    ASSERT_EQ(engine.processMidiData(controllers, sizeof controllers), kStatusEmptySlot);
    // Control writes are taken over by the audio thread, so the values can be read back only after
    // a quantum.
    renderQuanta(1);
    double value = 0.0;
    ASSERT_EQ(engine.getControlValue(volume, &value), kStatusDone);
    // The top MIDI value of 127 has to reach exactly 1.0, not 127/128.
    EXPECT_EQ(value, 1.0);
    ASSERT_EQ(engine.getControlValue(parameter2, &value), kStatusDone);
    EXPECT_EQ(value, 0.0);

    // Auto mapping: every channel's controller j moves parameter control j, every key goes
    // to the part, and automatable parameter j drives it.
    ASSERT_EQ(engine.autoMapPartMidi(empty), kStatusDone);
    uint16_t emptyParameter5 = 0;
    engine.getPartParameterControl(empty, 5, &emptyParameter5, &used);
    bool mapped = false;
    // The first channel, one in the middle and the last, to stand for all sixteen.
    for (int32_t channel : {0, 9, 15}) {
        ASSERT_EQ(engine.isPartMappedToKey(empty, channel, 100, &mapped), kStatusDone);
        EXPECT_TRUE(mapped);
        EXPECT_TRUE(engine.getMidiManager()->hasControllerMapping(emptyParameter5, channel, 5));
    }
    int32_t slot = -1;
    ASSERT_EQ(engine.getParameterOfControl(emptyParameter5, &slot), kStatusDone);
    EXPECT_EQ(slot, 5);

    // Takes the part off the keys of the channels; channel 9 is looked at as one of those mapped a
    // moment ago.
    ASSERT_EQ(engine.unmapPartMidiKeys(empty), kStatusDone);
    ASSERT_EQ(engine.isPartMappedToKey(empty, 9, 100, &mapped), kStatusDone);
    EXPECT_FALSE(mapped);
}

TEST_F(OperationsTest, MidiLearnOfAKeyZone)
{
    struct LearnRow {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t answer;
        int32_t channel;
        int32_t low; // engine keys; -1: nothing mapped
        int32_t high;
    };
    // Traced for the first row: 0x92 is a note-on on channel 2, and MIDI keys 60 and 64 are engine
    // keys 61 and 65, so with both held the zone is 61 to 65. In the second row a note-off for key
    // 70 alone closes a zone of the single key 71. One held key leaves the zone open, which is
    // reported as kStatusSwitchFading, as is data without notes.
    const LearnRow rows[] = {
        {"two keys held", {0x92, 60, 100, 0x92, 64, 100}, kStatusDone, 2, 61, 65},
        {"a key let go first", {0x83, 70, 0}, kStatusDone, 3, 71, 71},
        {"one key held only", {0x95, 60, 100}, kStatusSwitchFading, 5, -1, -1},
        {"controllers only", {0xB0, 1, 2}, kStatusSwitchFading, 0, -1, -1},
        {"no messages", {0xF8, 0xF8}, kStatusSwitchFading, 0, -1, -1},
    };
    for (const LearnRow& row : rows) {
        // Clears the zone of the row before, so that each row's keys can come only from its own
        // bytes.
        engine.unmapPartMidiKeys(empty);
        EXPECT_EQ(engine.mapMidiKeyRangeFromData(empty, row.bytes.data(), static_cast<int32_t>(row.bytes.size())),
                  row.answer)
            << row.name;
        for (int32_t key = 0; key < 128; ++key) {
            bool mapped = false;
            // Looks at all 128 keys of the row's channel, so a zone one key too wide at either end
            // is caught, as is a key mapped by a row that should map none.
            engine.isPartMappedToKey(empty, row.channel, key, &mapped);
            ASSERT_EQ(mapped, key >= row.low && key <= row.high && row.low >= 0) << row.name << " key " << key;
        }
        // Learning tracks held keys in the MIDI manager. They must be gone afterwards even in the
        // row that leaves a key down, or they would widen the zone learned next.
        EXPECT_EQ(engine.getMidiManager()->heldKeyRange(row.channel).start, -1) << row.name;
    }
}

TEST_F(OperationsTest, MidiLearnOfAController)
{
    uint16_t master = 0;
    engine.getMasterControlId(&master);
    struct LearnRow {
        const char* name;
        uint16_t id;
        std::vector<uint8_t> bytes;
        int32_t answer;
        int32_t field;
        int32_t channel;
        int32_t controller;
        int32_t bytesUsed;
    };
    // In the "learned" row, controller 20 on channel 3 is mapped and its run counts 3 bytes. The
    // note and controller 123 add nothing, and controller 21 on channel 4 ends the run. With an id
    // that is not in use there is nothing to map, so both controllers count, 6 bytes. A controller
    // 123 on its own is not learned: the outputs become -1 and the count 0.
    const LearnRow rows[] = {
        {"only all-notes-off", master, {0xB0, 123, 0}, kStatusQueued, -1, -1, -1, 0},
        // Nothing to walk: no output is written.
        {"no channel message", master, {0xF8}, kStatusQueued, 99, 99, 99, 99},
        // The first controller is learned; its run ends at another channel's controller.
        {"learned", master, {0xB3, 20, 64, 0x90, 60, 1, 0xB3, 123, 0, 0xB4, 21, 16}, kStatusDone, 0, 3, 20, 3},
        // Nothing in use to map to: every controller counts.
        {"id not in use", 300, {0xB3, 20, 64, 0xB4, 21, 16}, kStatusQueued, -1, -1, -1, 6},
    };
    for (const LearnRow& row : rows) {
        // 99 is no result of any row that writes its outputs. It tells an output left alone, as
        // with the lone 0xF8, from one set to -1.
        int32_t field = 99;
        int32_t channel = 99;
        int32_t controller = 99;
        int32_t used = 99;
        EXPECT_EQ(engine.mapMidiContinousControllerFromData(row.id, row.bytes.data(),
                                                            static_cast<int32_t>(row.bytes.size()), &field, &channel,
                                                            &controller, &used),
                  row.answer)
            << row.name;
        EXPECT_EQ(field, row.field) << row.name;
        EXPECT_EQ(channel, row.channel) << row.name;
        EXPECT_EQ(controller, row.controller) << row.name;
        EXPECT_EQ(used, row.bytesUsed) << row.name;
    }
    // The mapping itself is checked as well as the outputs. Channel 4's controller came later in
    // the same data and must not have been mapped along with the first.
    EXPECT_TRUE(engine.getMidiManager()->hasControllerMapping(master, 3, 20));
    EXPECT_FALSE(engine.getMidiManager()->hasControllerMapping(master, 4, 21));
    // The "learned" row carries a note-on for channel 0 without a note-off; it must not leave a
    // key held.
    EXPECT_EQ(engine.getMidiManager()->heldKeyRange(0).start, -1);
}

TEST_F(OperationsTest, TheMidiMappingOperationsWriteTheirLogLines)
{
    // Started after SetUp, so the lines looked for come from the calls below. The text of these
    // lines is compared word for word, odd spelling of the method name included.
    velmora_test::startLogCapture();
    uint16_t master = 0;
    engine.getMasterControlId(&master);
    // Refused for its channel, yet its log line is expected further down: the call logs what it
    // was asked before it checks the range.
    EXPECT_EQ(engine.midiMapAddCCToControlValue(master, 0, 16, 5), kStatusIndexOutOfRange);
    const uint8_t bytes[] = {0xB2, 9, 1};
    // All four outputs are null here, so a caller who only wants the mapping made can leave them
    // out. 0xB2 is a control change on channel 2, and 9 is the controller learned.
    EXPECT_EQ(engine.mapMidiContinousControllerFromData(master, bytes, 3, nullptr, nullptr, nullptr, nullptr),
              kStatusDone);
    // Read at once, without waiting for the worker: this thread is not marked real-time, so its
    // lines do not have to be written out by another.
    const std::string log = velmora_test::capturedLog();
    EXPECT_NE(log.find("[RNDR_API] quillmere::QMRenderEngine::midiMapAddCCToControlValue adding chan 16 cc 5 to "
                       "control var " + std::to_string(master)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[RNDR_API] quillmere::QMRenderEngine::mapMidiContinousControllerFromData 1 midi events found "
                       "for CC mapping"),
              std::string::npos);
    EXPECT_NE(log.find("from midi data stream, mapping chan 2 cc 9 to var id " + std::to_string(master)),
              std::string::npos);
}

} // namespace
