// The render engine facade's life: construction, activation and deactivation, running,
// reset and destruction; the operator-class queries; the preset entry points.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RenderEngineRig.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMMidiManager.h"
#include "synth/engine/QMParameterManager.h"
#include "synth/patch/QMPatchAccessorProxy.h"

namespace {

using namespace velmora_render_engine_test;

// Largest absolute sample from index `from` to the end. A start at or past the end gives 0, and a
// NaN sample does not raise the result, because std::max keeps its first argument when the
// comparison is false. Callers pass 2048 on a 4096-frame render to judge the second half alone.
float peakOf(const std::vector<float>& x, size_t from = 0)
{
    float peak = 0.0f;
    for (size_t i = from; i < x.size(); ++i)
        peak = std::max(peak, std::fabs(x[i]));
    return peak;
}

TEST(RenderEngineLife, AFreshEngineIsInactiveWithTheDefaultFormat)
{
    QMRenderEngine engine;
    EXPECT_STREQ(engine.getClassName(), "QMRenderEngine");
    EXPECT_EQ(engine.clone(), nullptr);
    EXPECT_FALSE(engine.isActive());
    EXPECT_FALSE(engine.isRunning());
    // Construction leaves the event thread stopped and the event manager inactive, yet the
    // handlers are already registered, so the handler count does not tell whether the engine is
    // active.
    EXPECT_FALSE(engine.getEventThread()->isRunning());
    EXPECT_FALSE(engine.getEventManager()->isActive());
    // Control, MIDI, parameter and renderer managers.
    EXPECT_EQ(engine.getEventManager()->getHandlerCount(), 4);
    // The control table stays empty until activation builds it, so no control id can be in use on
    // a fresh engine.
    EXPECT_EQ(engine.getControlManager()->getControlCount(), 0);

    const QMAudioFormat f = engine.getAudioFormat();
    EXPECT_EQ(f.inputRate, 44100.0);
    EXPECT_EQ(f.outputRate, 44100.0);
    EXPECT_EQ(f.blockSize, 256);
    EXPECT_EQ(f.inputChannels, 2);
    EXPECT_EQ(f.inputLayout, 2);
    EXPECT_EQ(f.inputFormat, 6);
    EXPECT_EQ(f.outputChannels, 2);
    EXPECT_EQ(f.outputLayout, 2);
    EXPECT_EQ(f.outputFormat, 6);
    EXPECT_EQ(engine.getAttributes().getRenderSampleRate(), 44100.0);

    // Every registered class has its prototype.
    for (int32_t type = 2; type <= 19; ++type)
        EXPECT_NE(engine.getAttributes().findPrototype(QMRenderEngine::operatorClassIdFromType(type)), nullptr)
            << type;

    // Preset to 99 so that the 0 read afterwards must have been written by the call, even though
    // it answers kStatusEmptySlot.
    uint16_t master = 99;
    EXPECT_EQ(engine.getMasterControlId(&master), kStatusEmptySlot);
    EXPECT_EQ(master, 0);
    // No events while inactive.
    EXPECT_EQ(engine.allNotesOffAllParts(), kStatusNoRoom);
    EXPECT_FALSE(engine.isInputMuted());
    EXPECT_FALSE(engine.isOutputMuted());
}

TEST(RenderEngineLife, ActivationBuildsTheControlTableAndDeactivationEmptiesIt)
{
    QMRenderEngine engine;
    // One call brings up the whole chain: the engine becomes active, running is switched on, the
    // event thread starts and the event manager accepts events.
    engine.setActive(true);
    EXPECT_TRUE(engine.isActive());
    EXPECT_TRUE(engine.isRunning());
    EXPECT_TRUE(engine.getEventThread()->isRunning());
    EXPECT_TRUE(engine.getEventManager()->isActive());
    // (4 layer slots + 16 parameter slots) x 16 + 33.
    EXPECT_EQ(engine.getControlManager()->getControlCount(), 353);
    uint16_t master = 0;
    // The answer is kStatusEmptySlot here as well as on an inactive engine. What tells the two
    // apart is the id written: 1 while the control table exists, 0 when it does not. A caller has
    // to look at the id, not at the status.
    EXPECT_EQ(engine.getMasterControlId(&master), kStatusEmptySlot);
    EXPECT_EQ(master, 1);
    EXPECT_TRUE(engine.getControlManager()->isIdInUse(master));
    EXPECT_EQ(engine.allNotesOffAllParts(), kStatusDone);

    // Activating again changes nothing (the table keeps its uses).
    engine.setActive(true);
    EXPECT_TRUE(engine.getControlManager()->isIdInUse(master));

    // The single call undoes all of the activation, running and event thread included;
    // setRunning(false) does not have to come first.
    engine.setActive(false);
    EXPECT_FALSE(engine.isActive());
    EXPECT_FALSE(engine.isRunning());
    EXPECT_FALSE(engine.getEventThread()->isRunning());
    EXPECT_FALSE(engine.getEventManager()->isActive());
    EXPECT_EQ(engine.getControlManager()->getControlCount(), 0);
    EXPECT_EQ(engine.getMasterControlId(&master), kStatusEmptySlot);
    EXPECT_EQ(master, 0);
    EXPECT_EQ(engine.allNotesOffAllParts(), kStatusNoRoom);
    // An unknown part is answered as such even while the engine is inactive, where
    // allNotesOffAllParts runs into kStatusNoRoom: the id decides before the lack of events does.
    EXPECT_EQ(engine.stopPart(12345), kStatusUnknownId);
}

// Deactivation takes the renderer manager out of the event handlers; a second activation
// must put it back, or no note would ever reach a part again.
TEST(RenderEngineLife, PartsPlayAgainAfterASecondActivation)
{
    QMRenderEngine engine;
    engine.setActive(true);
    // The same id is used again after the second activation, so a part must survive the
    // deactivation; only its controls are made anew.
    const int64_t part = addSoundingPart(engine, sineBytes(engine));
    // The reference for the check at the end: the same render and threshold must hold before and
    // after the engine is cycled.
    EXPECT_GT(peakOf(renderFloat(engine, kSampleLayoutPlanar, 2, 4096, 256)[0], 2048), 0.2f);

    engine.setActive(false);
    engine.setActive(true);
    // Four again, as after construction: three would mean the renderer manager was not put back,
    // five that a handler was registered twice.
    EXPECT_EQ(engine.getEventManager()->getHandlerCount(), 4);
    // The part took fresh control values: full volume and unbent pitch again.
    uint16_t volume = 0;
    // The volume id is asked for after the second activation because deactivation emptied the
    // control table; an id kept from before could not be relied on.
    ASSERT_EQ(engine.getPartVolumeControl(part, &volume), kStatusDone);
    ASSERT_EQ(engine.setControlValue(volume, 1.0), kStatusDone);
    // 0.5 is the middle of the control's range and means no bend.
    ASSERT_EQ(engine.setControlValue(pitchControlOf(engine, part), 0.5), kStatusDone);
    // The part is set playing again before the note is sent, since the check below needs a part
    // that takes notes.
    ASSERT_EQ(engine.playPart(part), kStatusQueued);
    ASSERT_EQ(engine.noteOnAllParts(70, 1.0), kStatusDone);
    EXPECT_GT(peakOf(renderFloat(engine, kSampleLayoutPlanar, 2, 4096, 256)[0], 2048), 0.2f);
}

// Lives at namespace scope because the tap is a plain function pointer and this test gives it no
// context. Being shared, it has to be zeroed before a test counts with it.
std::atomic<int> quanta{0};
// Matches the signature of the engine's audio tap callback and ignores its arguments: one call
// stands for one rendered quantum of the tapped part.
void countQuantum(void*, int64_t, const void*, const void*, const void*, int32_t)
{
    quanta.fetch_add(1);
}

// reset empties the rings: the surplus of a quantum is gone, so the next call renders anew.
TEST(RenderEngineLife, ResetEmptiesTheRings)
{
    QMRenderEngine engine;
    QMEngineCallbacks links;
    links.audioTap = &countQuantum;
    engine.setInterfaceCallbacks(links);
    engine.setActive(true);
    uint64_t part = 0;
    ASSERT_EQ(engine.addPart(0, 0, false, &part), kStatusDone);
    // Setting the callback in the links is only half of it; the tap also has to be added to a
    // part. With a single part and a single tap, the number of calls equals the number of quanta.
    ASSERT_EQ(engine.addPartAudioTap(static_cast<int64_t>(part), 0, 0, 0, 0, 0, 0, nullptr), kStatusDone);
    // Zeroed after the setup, so that only the renders below are counted.
    quanta.store(0);
    renderFloat(engine, kSampleLayoutPlanar, 2, 100, 100);
    renderFloat(engine, kSampleLayoutPlanar, 2, 100, 100);
    // 200 frames were delivered but the tap ran once: the first call rendered a whole quantum and
    // the second was served from what was left of it in the rings.
    EXPECT_EQ(quanta.load(), 1);
    engine.reset();
    renderFloat(engine, kSampleLayoutPlanar, 2, 100, 100);
    EXPECT_EQ(quanta.load(), 2);
}

// An active engine whose running was switched off still hands the device defined samples.
TEST(RenderEngineLife, AStoppedActiveEngineRendersSilence)
{
    QMRenderEngine engine;
    engine.setActive(true);
    addSoundingPart(engine, sineBytes(engine));
    // Switches off running alone. The engine stays active and keeps its part, so the silence below
    // comes from the stopped state and not from a lack of anything to play.
    engine.setRunning(false);
    EXPECT_FALSE(engine.getEventThread()->isRunning());
    // 300 frames are more than the default block of 256, so the silence has to reach beyond one
    // block.
    DeviceBuffer buffer(kSampleLayoutPlanar, kSampleFormatFloat32, 2, 300);
    int32_t done = 0;
    EXPECT_EQ(engine.render(buffer.device(), 0, 300, &done), kStatusQueued);
    // Silence counts as delivered: the frame count reports the full request, so a device loop does
    // not wait for the rest.
    EXPECT_EQ(done, 300);
    // Checking bytes is enough, because a 32-bit float with all bytes zero is exactly 0.0.
    for (uint8_t byte : buffer.bytes())
        ASSERT_EQ(byte, 0);
    // Running can be switched back on without a deactivation, and the event thread starts again
    // with it.
    engine.setRunning(true);
    EXPECT_TRUE(engine.getEventThread()->isRunning());
}

// Taken apart while running, with parts, a held accessor record and queued worker events.
TEST(RenderEngineLife, DestructionWhileEverythingRunsLeavesNothingBehind)
{
    // Declared outside the inner block so that it is still reachable after the engine's destructor
    // has run at the end of that block.
    QMPatchAccessorProxy* record = nullptr;
    {
        QMRenderEngine engine;
        engine.setActive(true);
        const int64_t part = addSoundingPart(engine, sineBytes(engine));
        uint64_t proxy = 0;
        ASSERT_EQ(engine.getPartPatchProxyId(part, 0, &proxy), kStatusDone);
        ASSERT_EQ(engine.acquireAccessorProxy(proxy, &record), kStatusDone);
        renderFloat(engine, kSampleLayoutPlanar, 2, 512, 256);
        const std::vector<uint8_t> bytes = sineBytes(engine);
        // The answers are left unchecked on purpose of the scenario: what matters is that loads
        // may be waiting or under way on the worker when the engine goes out of scope right after
        // the loop.
        for (int i = 0; i < 20; ++i)
            engine.loadPartPatch(bytes.data(), static_cast<int32_t>(bytes.size()), part, 0, 0.5, nullptr, nullptr);
    }
    // The record holds its own proxy and outlives the engine.
    EXPECT_EQ(record->getNodeCount(), 3);
    // The caller owns an acquired record and deletes it, here with the engine already gone; its
    // destructor must therefore not need the engine.
    delete record;
}

// ---------------------------------------------------------------------------------------
// Operator classes

TEST(RenderEngineOperatorClasses, PaletteTypesMapToClassIdsSkippingTheGap)
{
    // In these rows types 2 to 10 give 0xB30000 + type - 1 and types from 11 on give 0xB30000 +
    // type: 10 becomes 0xB30009 and 11 becomes 0xB3000B, leaving out 0xB3000A. Types outside 2 to
    // 19 share the fallback 0xB30015.
    const struct {
        unsigned type;
        int32_t classId;
    } rows[] = {{2, 0xB30001}, {6, 0xB30005}, {10, 0xB30009}, {11, 0xB3000B},
                {19, 0xB30013}, {1, 0xB30015}, {0, 0xB30015}, {20, 0xB30015}};
    for (const auto& row : rows) {
        EXPECT_EQ(QMRenderEngine::operatorClassIdFromType(row.type), row.classId) << row.type;
        // The way back is checked only for real classes: 0, 1 and 20 all end at 0xB30015, so that
        // id has no single type to return to.
        if (row.classId != 0xB30015) {
            EXPECT_EQ(QMRenderEngine::operatorTypeFromClassId(static_cast<unsigned>(row.classId)),
                      static_cast<int32_t>(row.type));
        }
    }
}

TEST(RenderEngineOperatorClasses, TheQueriesReadTheClassTexts)
{
    // The engine is never activated here; the class texts and ranges can be read from a merely
    // constructed one.
    QMRenderEngine engine;
    constexpr int32_t kMidiKeyIn = 5;
    constexpr int32_t kOscillator = 6;
    const std::string description =
        "A midi key-value to frequency value translator, with event velocity and percussive mode.";

    int32_t shortSize = 0;
    int32_t descriptionSize = 0;
    // The sizes include the terminating zero, so they can be used directly as buffer lengths:
    // "Midi Key In" has 11 characters and reports 12.
    EXPECT_EQ(engine.getOperatorNameSizes(kMidiKeyIn, &shortSize, &descriptionSize), kStatusDone);
    EXPECT_EQ(shortSize, static_cast<int32_t>(std::strlen("Midi Key In")) + 1);
    EXPECT_EQ(descriptionSize, static_cast<int32_t>(description.size()) + 1);
    // Sized exactly as reported and filled with 'x', so the terminator can only come from the call
    // and must fit in the last byte.
    std::vector<char> shortName(static_cast<size_t>(shortSize), 'x');
    std::vector<char> text(static_cast<size_t>(descriptionSize), 'x');
    EXPECT_EQ(engine.getOperatorNames(kMidiKeyIn, shortName.data(), text.data()), kStatusDone);
    EXPECT_STREQ(shortName.data(), "Midi Key In");
    EXPECT_EQ(std::string(text.data()), description);

    // The oscillator's parameters: 0 "Function Type", an option list of four; 1 "Phase", real.
    int32_t count = 0;
    EXPECT_EQ(engine.getOperatorParameterCount(kOscillator, &count), kStatusDone);
    EXPECT_EQ(count, 2);
    int32_t valueType = 0;
    int32_t nameSize = 0;
    // The outputs are optional one by one: the last may be null as long as another is given. Only
    // all of them null is refused, as the table in the next test shows.
    EXPECT_EQ(engine.getOperatorParameterInfo(kOscillator, 0, &valueType, &nameSize, nullptr), kStatusDone);
    EXPECT_EQ(valueType, kParameterOption);
    EXPECT_EQ(nameSize, static_cast<int32_t>(std::strlen("Function Type")) + 1);
    char name[64];
    EXPECT_EQ(engine.getOperatorParameterName(kOscillator, 1, name, 0), kStatusDone);
    EXPECT_STREQ(name, "Phase");
    EXPECT_EQ(engine.getOperatorOptionCount(kOscillator, 0, &count), kStatusDone);
    EXPECT_EQ(count, 4);
    int32_t length = 0;
    EXPECT_EQ(engine.getOperatorOptionName(kOscillator, 0, 2, name, &length), kStatusDone);
    EXPECT_STREQ(name, "Triangle");
    // Counts the terminator like the other sizes: 8 characters of "Triangle" plus 1.
    EXPECT_EQ(length, 9);
    // Started the wrong way round, min above max, so that outputs left untouched would fail the
    // checks.
    double min = 1.0;
    double max = 0.0;
    EXPECT_EQ(engine.getOperatorParameterRealRange(kOscillator, 1, &min, &max, nullptr, nullptr), kStatusDone);
    EXPECT_EQ(min, 0.0);
    // The limit is held in single precision. Pi rounded to float and widened again differs from
    // the double literal, so the cast through float is needed for an exact match.
    EXPECT_EQ(max, static_cast<double>(3.14159265358979f));
    // The MIDI key input's transposition: -24 up to 24 (the end excluded by the setter).
    int32_t low = 0;
    int32_t high = 0;
    EXPECT_EQ(engine.getOperatorParameterIntRange(kMidiKeyIn, 0, &low, &high), kStatusDone);
    EXPECT_EQ(low, -24);
    EXPECT_EQ(high, 24);
}

TEST(RenderEngineOperatorClasses, TheQueriesAnswerTheirCodes)
{
    QMRenderEngine engine;
    constexpr int32_t kOscillator = 6;
    int32_t n = 0;
    double d = 0.0;
    char text[256];
    // The calls run while the table is being initialised, top to bottom; the loop only compares.
    // They separate three kinds of failure: a bad type or no output at all is kStatusBadArgument,
    // an option query on a real parameter is kStatusRefused, and option 4 of a list numbered 0 to
    // 3 is kStatusIndexOutOfRange.
    const struct {
        const char* name;
        int32_t answer;
        int32_t expected;
    } rows[] = {
        {"sizes, both outputs null", engine.getOperatorNameSizes(kOscillator, nullptr, nullptr), kStatusBadArgument},
        {"sizes, type 1", engine.getOperatorNameSizes(1, &n, &n), kStatusBadArgument},
        {"sizes, type 20", engine.getOperatorNameSizes(20, &n, &n), kStatusBadArgument},
        {"names, both null", engine.getOperatorNames(kOscillator, nullptr, nullptr), kStatusBadArgument},
        {"names, type 0", engine.getOperatorNames(0, text, text), kStatusBadArgument},
        {"count, null", engine.getOperatorParameterCount(kOscillator, nullptr), kStatusBadArgument},
        {"count, type 20", engine.getOperatorParameterCount(20, &n), kStatusBadArgument},
        {"info, all null", engine.getOperatorParameterInfo(kOscillator, 0, nullptr, nullptr, nullptr),
         kStatusBadArgument},
        {"name, null", engine.getOperatorParameterName(kOscillator, 0, nullptr, 0), kStatusBadArgument},
        {"int range, both null", engine.getOperatorParameterIntRange(kOscillator, 0, nullptr, nullptr),
         kStatusBadArgument},
        {"real range, both null", engine.getOperatorParameterRealRange(kOscillator, 1, nullptr, nullptr, nullptr,
                                                                       nullptr),
         kStatusBadArgument},
        {"real range, min only", engine.getOperatorParameterRealRange(kOscillator, 1, &d, nullptr, nullptr, nullptr),
         kStatusDone},
        {"option count, real parameter", engine.getOperatorOptionCount(kOscillator, 1, &n), kStatusRefused},
        {"option count, type 20", engine.getOperatorOptionCount(20, 0, &n), kStatusBadArgument},
        {"option count, null", engine.getOperatorOptionCount(kOscillator, 0, nullptr), kStatusBadArgument},
        {"option name, both null", engine.getOperatorOptionName(kOscillator, 0, 0, nullptr, nullptr),
         kStatusBadArgument},
        {"option name, real parameter", engine.getOperatorOptionName(kOscillator, 1, 0, text, &n), kStatusRefused},
        {"option name, option 4", engine.getOperatorOptionName(kOscillator, 0, 4, text, &n), kStatusIndexOutOfRange},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.answer, row.expected) << row.name;
}

// ---------------------------------------------------------------------------------------
// Presets

std::vector<uint8_t> writePresetBytes(QMRenderEngine& engine)
{
    // Measures first, then writes into a buffer of exactly that size, so the engine's state must
    // not change between the two calls. EXPECT is used because the ASSERT macros return without a
    // value and cannot stand in a function that returns one.
    int32_t size = 0;
    EXPECT_EQ(engine.getPresetSize(&size), kStatusQueued);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    EXPECT_EQ(engine.writePreset(bytes.data(), size), kStatusQueued);
    return bytes;
}

TEST(RenderEnginePresets, WritingTakesTheBufferLengthAndWritesAPrstTree)
{
    QMRenderEngine engine;
    engine.setActive(true);
    int32_t size = 0;
    EXPECT_EQ(engine.getPresetSize(nullptr), kStatusBadArgument);
    ASSERT_EQ(engine.getPresetSize(&size), kStatusQueued);
    // Eight spare bytes and a known fill make both a refused write and a write past the reported
    // size visible.
    std::vector<uint8_t> bytes(static_cast<size_t>(size) + 8, 0xEE);
    EXPECT_EQ(engine.writePreset(nullptr, size), kStatusBadArgument);
    // One byte short: refused, nothing written.
    EXPECT_EQ(engine.writePreset(bytes.data(), size - 1), kStatusBadArgument);
    for (uint8_t byte : bytes)
        ASSERT_EQ(byte, 0xEE);
    // A buffer longer than needed is accepted, here by 8 bytes. The length passed is a capacity,
    // and the byte just after the preset must keep its fill.
    ASSERT_EQ(engine.writePreset(bytes.data(), static_cast<int32_t>(bytes.size())), kStatusQueued);
    EXPECT_EQ(bytes[static_cast<size_t>(size)], 0xEE);

    // Parsed with the reported size and not the buffer's, since the spare bytes are no part of the
    // tree.
    const QMRiffPacker tree(bytes.data(), size, true);
    ASSERT_TRUE(tree.isValid());
    EXPECT_EQ(tree.getChunkId(), qmFourCC("prst"));
    const QMSmartPtr<QMRiffPacker> version = tree.findChild(qmFourCC("ver "));
    ASSERT_TRUE(version);
    const uint8_t expected[16] = {1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(version->getDataSize(), 16);
    EXPECT_EQ(std::memcmp(version->getData(), expected, 16), 0);
    // The sections in their order (the part section only once the renderer manager writes one).
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < tree.getChildCount(); ++i)
        ids.push_back(tree.getChild(i)->getChunkId());
    std::vector<int32_t> expectedIds = {qmFourCC("ver "), qmFourCC("cmgr"), qmFourCC("midm"), qmFourCC("pmgr")};
    // The part section belongs right after "cmgr", giving "ver ", "cmgr", "rndm", "midm", "pmgr".
    // Comparing the whole list also catches a section that is missing, doubled or unexpected.
    if (engine.getRendererManager()->writeFullPresetRiff())
        expectedIds.insert(expectedIds.begin() + 2, qmFourCC("rndm"));
    EXPECT_EQ(ids, expectedIds);
}

TEST(RenderEnginePresets, LoadingPostsOneEventPerSectionInOrder)
{
    QMRenderEngine engine;
    engine.setActive(true);
    // Taken while the engine still runs; the worker is stopped only afterwards, so that it cannot
    // consume the events posted by the load.
    const std::vector<uint8_t> bytes = writePresetBytes(engine);
    // The worker stopped, so the queued events can be looked at.
    engine.setRunning(false);
    QMEventManager& events = *engine.getEventManager();
    // kStatusDone means the sections were checked and posted. Nothing has been applied yet, which
    // is why all the events can still be found in the queue.
    ASSERT_EQ(engine.loadPreset(bytes.data(), static_cast<int32_t>(bytes.size()), 0, 0, 0, 0, 0, 0, 0.5),
              kStatusDone);
    // "cmgr", "midm", "pmgr", then "rndm" once the renderer manager writes one.
    const int sections = engine.getRendererManager()->writeFullPresetRiff() ? 4 : 3;
    ASSERT_EQ(events.getQueuedCount(kThreadCategoryWorker), sections);
    // The order of posting, which differs from the order in the file: the part section is written
    // second among the managers but loaded last, after controls and mappings. With three sections
    // the fourth entry is not read.
    const int64_t targets[] = {engine.getControlManager()->getId(), engine.getMidiManager()->getId(),
                               engine.getParameterManager()->getId(), engine.getRendererManager()->getId()};
    for (int i = 0; i < sections; ++i) {
        const QMEvent* event = events.getQueuedEvent(kThreadCategoryWorker, i);
        EXPECT_EQ(event->getCode(), 7);
        EXPECT_EQ(event->getPriority(), 4);
        EXPECT_EQ(event->getTargetId(), targets[i]);
        // The fade goes to the control section (which does not use it) and to the part
        // section, whose old parts fade out over it.
        EXPECT_EQ(event->getDoubleArg(0), i == 0 || i == 3 ? 0.5 : 0.0);
        // Each event carries its section as payload, so it does not depend on the caller's bytes.
        EXPECT_TRUE(event->getExtraPayload());
        EXPECT_EQ(event->getCompletionFunction(), nullptr);
    }
    // Emptied so that the counts below start from zero.
    events.clearQueues(true);

    // Bad bytes: nothing posted.
    std::vector<uint8_t> broken = bytes;
    // A single flipped bit in the middle keeps the length right and leaves the damage to the
    // checksum.
    broken[broken.size() / 2] ^= 0x40;
    // A well-formed tree with the wrong root id, to show that being readable is not enough: the
    // root must be "prst".
    const QMRiffPacker patchTree(qmFourCC("ptch"));
    std::vector<uint8_t> patchBytes(static_cast<size_t>(patchTree.getPackedSize()));
    patchTree.writeToBuffer(patchBytes.data(), true);
    const uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const struct {
        const char* name;
        const uint8_t* bytes;
        int32_t length;
        int32_t answer;
    } rows[] = {
        {"null bytes", nullptr, 10, kStatusBadArgument},
        {"no length", bytes.data(), 0, kStatusBadData},
        {"garbage", garbage, 8, kStatusBadData},
        {"broken checksum", broken.data(), static_cast<int32_t>(broken.size()), kStatusBadData},
        {"a patch tree", patchBytes.data(), static_cast<int32_t>(patchBytes.size()), kStatusBadData},
        {"cut short", bytes.data(), static_cast<int32_t>(bytes.size()) - 5, kStatusBadData},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(engine.loadPreset(row.bytes, row.length, 0, 0, 0, 0, 0, 0, 0.0), row.answer) << row.name;
        // The count must stay 0 for each row, so the whole input has to be checked before the
        // first event is posted; otherwise a bad preset could be applied in part.
        EXPECT_EQ(events.getQueuedCount(kThreadCategoryWorker), 0) << row.name;
    }

    // A tree with only a "pmgr" section posts that one.
    QMRiffPacker onlyParameters(qmFourCC("prst"));
    // No "ver " chunk is added either: absent sections are skipped and do not make the preset
    // invalid.
    onlyParameters.addChild(engine.getParameterManager()->writeRiff());
    std::vector<uint8_t> small(static_cast<size_t>(onlyParameters.getPackedSize()));
    onlyParameters.writeToBuffer(small.data(), true);
    EXPECT_EQ(engine.loadPreset(small.data(), static_cast<int32_t>(small.size()), 0, 0, 0, 0, 0, 0, 0.0), kStatusDone);
    ASSERT_EQ(events.getQueuedCount(kThreadCategoryWorker), 1);
    EXPECT_EQ(events.getQueuedEvent(kThreadCategoryWorker, 0)->getTargetId(), engine.getParameterManager()->getId());
    events.clearQueues(true);

    // No event for every section: nothing at all is posted.
    std::vector<QMEvent*> taken;
    // Drains the pool until allocEvent returns null, then one event is given back. The load needs
    // three or four, so it can get its first and must fail on the second.
    while (QMEvent* event = events.allocEvent())
        taken.push_back(event);
    taken.back()->resetEvent();
    events.releaseEvent(taken.back());
    taken.pop_back();
    EXPECT_EQ(engine.loadPreset(bytes.data(), static_cast<int32_t>(bytes.size()), 0, 0, 0, 0, 0, 0, 0.0),
              kStatusNoRoom);
    EXPECT_EQ(events.getQueuedCount(kThreadCategoryWorker), 0);
    // The one free event is back in the pool, so a load that runs short returns what it had
    // already taken.
    EXPECT_EQ(events.getPoolCount(), 1);
    for (QMEvent* event : taken)
        events.releaseEvent(event);
}

// What a preset holds comes back through the worker thread.
TEST(RenderEnginePresets, AWrittenPresetRestoresTheMappings)
{
    QMRenderEngine engine;
    engine.setActive(true);
    uint16_t master = 0;
    // The status is not checked because it is kStatusEmptySlot even when the id has been written.
    engine.getMasterControlId(&master);
    ASSERT_EQ(engine.midiMapAddCCToControlValue(master, 0, 3, 20), kStatusDone);
    ASSERT_EQ(engine.mapControlToParameter(5, master), kStatusDone);
    const std::vector<uint8_t> bytes = writePresetBytes(engine);

    // Both mappings are removed after saving, so whatever is found later can only have come from
    // the preset. The failed lookup below confirms the starting point.
    ASSERT_EQ(engine.unmapControlValueMidi(master), kStatusDone);
    ASSERT_EQ(engine.unmapControlFromParameter(master), kStatusDone);
    int32_t channel = 0;
    int32_t controller = 0;
    ASSERT_EQ(engine.findMidiMappingOfControl(master, &channel, &controller), kStatusUnknownId);

    ASSERT_EQ(engine.loadPreset(bytes.data(), static_cast<int32_t>(bytes.size()), 0, 0, 0, 0, 0, 0, 0.0),
              kStatusDone);
    // The load only posts events, so the result has to be waited for. The MIDI section is handled
    // before the parameter section and its mapping can show up first; waiting for both keeps the
    // test from ending between the two.
    ASSERT_TRUE(waitUntil([&] {
        int32_t slot = -1;
        return engine.findMidiMappingOfControl(master, &channel, &controller) == kStatusDone
               && engine.getParameterManager()->findParameterOfControl(master, &slot) && slot == 5;
    }));
    EXPECT_EQ(channel, 3);
    EXPECT_EQ(controller, 20);
}

} // namespace
