// A format change on a running engine (a host that changes its sample rate or block size
// between suspend and resume, a device reopened with another format): the notes sounding,
// fading out or waiting in the queue at the change, the control values set before it and a
// patch load cross-fading through it come through it, and every note struck afterwards
// sounds at its full level and pitch.

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "RenderEngineRig.h"

namespace {

using namespace velmora_render_engine_test;

constexpr double kStartRate = 48000.0;
constexpr int32_t kStartBlock = 256;
// MIDI A4 (440 Hz) is held or let go around the change; E5 is struck after it.
constexpr uint8_t kHeldKey = 69;
constexpr double kHeldHz = 440.0;
constexpr uint8_t kNextKey = 76;
const double kNextHz = 440.0 * std::pow(2.0, 7.0 / 12.0);
// What is measured of a note: the frames after its first quantum (the output's start and
// the DC filter settle there), long enough for a pitch to be read to a fraction of a hertz.
constexpr int32_t kNoteFrames = 8192;
constexpr size_t kSettled = 1024;
// Long enough for a released voice of the test patch to end (its release takes 0.05 s).
constexpr int32_t kReleaseFrames = 8192;

struct FormatChange {
    const char* name;
    double rate;
    int32_t block;
};

const FormatChange kChanges[] = {
    {"SameFormat", kStartRate, kStartBlock},
    {"OtherBlockSize", kStartRate, 512},
    {"OtherSampleRate", 44100.0, kStartBlock},
};

double rmsFrom(const std::vector<float>& x, size_t start)
{
    double sum = 0.0;
    for (size_t i = start; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return x.size() > start ? std::sqrt(sum / static_cast<double>(x.size() - start)) : 0.0;
}

double peakFrom(const std::vector<float>& x, size_t start)
{
    double peak = 0.0;
    for (size_t i = start; i < x.size(); ++i)
        peak = std::max(peak, std::fabs(static_cast<double>(x[i])));
    return peak;
}

// One running engine with one interface part (a pool of one voice) playing the sine patch
// at full volume and unbent pitch, its keys on MIDI channel 1.
class Player {
public:
    Player(int32_t playMode, double rate, int32_t block) : rate(rate), block(block)
    {
        EXPECT_EQ(engine.setAudioFormat(floatFormat(rate, kSampleLayoutPlanar, block)), kStatusDone);
        engine.setActive(true);
        uint64_t id = 0;
        EXPECT_EQ(engine.addPart(0, 0, false, &id), kStatusDone);
        part = static_cast<int64_t>(id);
        EXPECT_EQ(loadAndWait(engine, part, sineBytes(engine)), kStatusDone);
        uint16_t master = 0;
        engine.getMasterControlId(&master);
        EXPECT_NE(master, 0);
        EXPECT_EQ(engine.setControlValue(master, 1.0), kStatusDone);
        EXPECT_EQ(engine.getPartVolumeControl(part, &volume), kStatusDone);
        EXPECT_EQ(engine.setControlValue(volume, 1.0), kStatusDone);
        EXPECT_EQ(engine.setControlValue(pitchControlOf(engine, part), 0.5), kStatusDone);
        QMLocker* lock = engine.getRenderLock();
        lock->lock();
        engine.getRendererManager()->setPlayMode(part, playMode);
        lock->unlock();
        if (playMode == QMPatchRenderer::kPlayModeContinuous) {
            EXPECT_EQ(engine.playPart(part), kStatusQueued);
        }
        EXPECT_EQ(engine.mapPartKeysToMidiChannel(0, part), kStatusDone);
        render(kStartBlock * 4);
    }

    ~Player() { engine.setActive(false); }

    void noteOn(uint8_t key)
    {
        const uint8_t bytes[] = {0x90, key, 100};
        EXPECT_EQ(engine.processMidiData(bytes, 3), kStatusEmptySlot);
    }
    void noteOff(uint8_t key)
    {
        const uint8_t bytes[] = {0x80, key, 0};
        EXPECT_EQ(engine.processMidiData(bytes, 3), kStatusEmptySlot);
    }
    std::vector<float> render(int32_t frames) { return renderFloat(engine, kSampleLayoutPlanar, 2, frames, block)[0]; }
    void changeFormat(const FormatChange& change)
    {
        rate = change.rate;
        block = change.block;
        ASSERT_EQ(engine.setAudioFormat(floatFormat(rate, kSampleLayoutPlanar, block)), kStatusDone);
    }
    int32_t voices()
    {
        int32_t count = -1;
        EXPECT_EQ(engine.getPartVoiceCount(part, &count), kStatusDone);
        return count;
    }

    QMRenderEngine engine;
    int64_t part = 0;
    uint16_t volume = 0;
    double rate;
    int32_t block;
};

// The level of a note struck on a free voice of an engine that never changed its format
// (measured once per play mode, format and key).
double referenceLevel(int32_t playMode, double rate, int32_t block, uint8_t key)
{
    static std::map<std::tuple<int32_t, double, int32_t, uint8_t>, double> measured;
    const auto where = std::make_tuple(playMode, rate, block, key);
    const auto found = measured.find(where);
    if (found != measured.end())
        return found->second;
    Player fresh(playMode, rate, block);
    fresh.noteOn(key);
    const double level = rmsFrom(fresh.render(kNoteFrames), kSettled);
    measured[where] = level;
    return level;
}

// A note at the level an untouched engine gives it and at its key's pitch.
void expectFullNote(const std::vector<float>& out, double reference, double hz, double rate, const std::string& what)
{
    EXPECT_NEAR(rmsFrom(out, kSettled), reference, 0.02 * reference) << what;
    EXPECT_NEAR(zeroCrossingFrequency(out, kSettled, rate), hz, 0.5) << what;
}

enum class AtTheChange { Releasing, Sounding, NoNote };

struct Row {
    const char* name;
    int32_t playMode;
    AtTheChange voice;
};

// The interface's parts play continuously (one voice that every note retargets); the pool
// of one polyphonic voice is the engine's other way to play them, with a release that
// holds the voice until it has faded out.
const Row kRows[] = {
    {"PolyphonicVoiceReleasing", QMPatchRenderer::kPlayModePolyphonic, AtTheChange::Releasing},
    {"PolyphonicVoiceSounding", QMPatchRenderer::kPlayModePolyphonic, AtTheChange::Sounding},
    {"PolyphonicNoVoice", QMPatchRenderer::kPlayModePolyphonic, AtTheChange::NoNote},
    {"ContinuousKeyLetGo", QMPatchRenderer::kPlayModeContinuous, AtTheChange::Releasing},
    {"ContinuousKeyHeld", QMPatchRenderer::kPlayModeContinuous, AtTheChange::Sounding},
    {"ContinuousNoKey", QMPatchRenderer::kPlayModeContinuous, AtTheChange::NoNote},
};

// A note held through the change sounds on at its level and pitch and ends with its
// note-off; a voice that was fading out does not keep the next note from its key; and the
// next note, struck at once (or once the held one has ended), sounds in full.
TEST(RenderEngineFormatChange, EveryNoteAfterTheChangeSoundsAtItsFullLevelAndPitch)
{
    for (const Row& row : kRows) {
        for (const FormatChange& change : kChanges) {
            const std::string what = std::string(row.name) + " " + change.name;
            SCOPED_TRACE(what);
            Player player(row.playMode, kStartRate, kStartBlock);
            if (row.voice != AtTheChange::NoNote) {
                player.noteOn(kHeldKey);
                player.render(kNoteFrames);
            }
            if (row.voice == AtTheChange::Releasing) {
                player.noteOff(kHeldKey);
                player.render(kStartBlock);
                if (row.playMode == QMPatchRenderer::kPlayModePolyphonic) {
                    ASSERT_EQ(player.voices(), 1) << "the voice is still fading out at the change";
                }
            }

            player.changeFormat(change);

            if (row.voice == AtTheChange::Sounding) {
                const double held = referenceLevel(row.playMode, change.rate, change.block, kHeldKey);
                expectFullNote(player.render(kNoteFrames), held, kHeldHz, change.rate, what + ": the held note");
                player.noteOff(kHeldKey);
                player.render(kReleaseFrames);
                if (row.playMode == QMPatchRenderer::kPlayModePolyphonic) {
                    EXPECT_EQ(player.voices(), 0) << "the note-off ended the held note";
                }
            }
            const double next = referenceLevel(row.playMode, change.rate, change.block, kNextKey);
            player.noteOn(kNextKey);
            expectFullNote(player.render(kNoteFrames), next, kNextHz, change.rate, what + ": the next note");
        }
    }
}

// Notes and control changes wait in the queue while no block is rendered (a device being
// reopened, a host between suspend and resume); a format change in that time keeps them.
TEST(RenderEngineFormatChange, NotesAndControlChangesWaitingForTheNextBlockTakeEffectAfterTheChange)
{
    for (const FormatChange& change : kChanges) {
        SCOPED_TRACE(change.name);
        const double full =
            referenceLevel(QMPatchRenderer::kPlayModePolyphonic, change.rate, change.block, kNextKey);
        {
            SCOPED_TRACE("a note-on");
            Player player(QMPatchRenderer::kPlayModePolyphonic, kStartRate, kStartBlock);
            player.noteOn(kNextKey);
            player.changeFormat(change);
            expectFullNote(player.render(kNoteFrames), full, kNextHz, change.rate, "the waiting note");
        }
        {
            SCOPED_TRACE("a note-off");
            Player player(QMPatchRenderer::kPlayModePolyphonic, kStartRate, kStartBlock);
            player.noteOn(kHeldKey);
            player.render(kNoteFrames);
            player.noteOff(kHeldKey);
            player.changeFormat(change);
            const std::vector<float> tail = player.render(kReleaseFrames);
            EXPECT_EQ(player.voices(), 0) << "the note ended";
            EXPECT_LT(peakFrom(tail, tail.size() - 2048), 1e-3) << "and is silent";
            player.noteOn(kNextKey);
            expectFullNote(player.render(kNoteFrames), full, kNextHz, change.rate, "the next note");
        }
        {
            SCOPED_TRACE("a volume change");
            Player player(QMPatchRenderer::kPlayModePolyphonic, kStartRate, kStartBlock);
            ASSERT_EQ(player.engine.setControlValue(player.volume, 0.5), kStatusDone);
            player.changeFormat(change);
            player.noteOn(kNextKey);
            expectFullNote(player.render(kNoteFrames), 0.5 * full, kNextHz, change.rate, "the note at half volume");
        }
    }
}

// Whether the part's scratch layer, where a load's old content fades out, still sounds.
bool oldContentLive(Player& player)
{
    QMLocker* lock = player.engine.getRenderLock();
    lock->lock();
    QMRendererManager* manager = player.engine.getRendererManager();
    const QMPatchRenderer* part = manager->getPartAt(manager->indexOfPart(player.part));
    const bool live = part != nullptr && part->isLayerLive(part->layerCount());
    lock->unlock();
    return live;
}

// A load's cross-fade runs in the blocks rendered: renders until its completion comes
// (boundedly); whether it came.
bool renderUntilCompleted(Player& player, const Completion& done)
{
    for (int i = 0; i < 400 && done.calls.load() == 0; ++i) {
        player.render(kStartBlock * 8);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done.calls.load() > 0;
}

void postLoad(Player& player, const std::vector<uint8_t>& bytes, double fadeSeconds, Completion& done)
{
    EXPECT_EQ(player.engine.loadPartPatch(bytes.data(), static_cast<int32_t>(bytes.size()), player.part, 0,
                                          fadeSeconds, &Completion::record, &done),
              kStatusQueued);
}

// A patch load cross-fading from the old content at the change completes: the old content
// is gone, and the part takes the next load and plays it.
TEST(RenderEngineFormatChange, ALoadCrossFadingAtTheChangeCompletesAndThePartTakesTheNextLoad)
{
    for (const FormatChange& change : kChanges) {
        SCOPED_TRACE(change.name);
        Player player(QMPatchRenderer::kPlayModeContinuous, kStartRate, kStartBlock);
        player.noteOn(kHeldKey);
        player.render(kNoteFrames);
        // The engine's silent input through the output: nothing to hear once it has taken over.
        Completion silentLoad;
        postLoad(player, throughInputBytes(player.engine), 2.0, silentLoad);
        ASSERT_TRUE(waitUntil([&] { return oldContentLive(player); })) << "the cross-fade has begun";
        player.render(kStartBlock * 8);

        player.changeFormat(change);

        ASSERT_TRUE(renderUntilCompleted(player, silentLoad)) << "the load completed";
        EXPECT_EQ(silentLoad.answer.load(), kStatusDone);
        EXPECT_FALSE(oldContentLive(player));
        player.noteOn(kNextKey);
        EXPECT_LT(peakFrom(player.render(kNoteFrames), kSettled), 1e-3) << "the old patch is silent";

        Completion sineLoad;
        postLoad(player, sineBytes(player.engine), 0.0, sineLoad);
        ASSERT_TRUE(renderUntilCompleted(player, sineLoad));
        EXPECT_EQ(sineLoad.answer.load(), kStatusDone);
        player.noteOn(kNextKey);
        expectFullNote(player.render(kNoteFrames),
                       referenceLevel(QMPatchRenderer::kPlayModeContinuous, change.rate, change.block, kNextKey),
                       kNextHz, change.rate, "the next load's note");
    }
}

} // namespace
