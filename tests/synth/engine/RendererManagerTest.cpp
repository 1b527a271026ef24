// The renderer manager: part slots with holes and the 16-part limit, the mix with its
// per-part gain ramp, mutes and bypass, rendering one part alone, the part's volume control,
// the whole event-code table with answers and completion calls, the event flows through the
// queues (a load that completes after its cross-fade, a preset load that waits for fades,
// priority 4 dropping queued worker events, notes through the audio queue), copies of the
// manager, and a 16-part render loop with notes that never touches the heap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EngineRig.h"
#include "foundation/QMNetNode.h"
#include "support/TestSupport.h"
#include "synth/engine/QMControlValue.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMParameterType.h"
#include "synth/patch/QMPolyPatchProxy.h"
#include "support/AllocationCounter.h"

using namespace quillmere;
using velmora_test::AllocationCounter;
using velmora_engine_test::CompletionLog;
using velmora_engine_test::EngineRig;
using velmora_engine_test::kFrames;

namespace {

// Lower bound for "a voice can be heard": a block whose RMS is above this counts as sounding. A
// part mixed at volume 0.5 is compared with half of it.
constexpr double kSoundingRms = 0.02;
// Upper bound on the quanta a test waits for released voices to end. It turns a voice that never
// ends into a failed check instead of an endless loop.
constexpr int32_t kReleaseQuanta = 40;

// Answers the root mean square of one block: a constant 0.5 gives 0.5. The block must hold at
// least one sample, since n = 0 would divide zero by zero and give NaN. One sample with a nonzero
// square lifts the result above 0.0, so the tests can compare silence with exactly 0.0.
double rms(const double* block, int32_t n)
{
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i)
        sum += block[i] * block[i];
    return std::sqrt(sum / n);
}

// The blocks a part hands its audio taps (its output after the DC filter), one per quantum.
struct TapRecord {
    // Each call appends its own copy of the samples, so a test can count quanta by the size and
    // still read the last block after rendering has moved on.
    std::vector<std::vector<double>> blocks;
    int64_t partId = 0;

    // The context is the TapRecord given to addAudioTap. The length comes in bytes: 256 doubles
    // arrive as 2048, and 2048 / 8 gives 256 samples back. The cast keeps the division in signed
    // 32-bit arithmetic, as sizeof alone would make it unsigned.
    static void tap(void* context, int64_t partId, const void*, const void*, const void* samples, int32_t byteCount)
    {
        auto* record = static_cast<TapRecord*>(context);
        const auto* x = static_cast<const double*>(samples);
        record->blocks.emplace_back(x, x + byteCount / static_cast<int32_t>(sizeof(double)));
        record->partId = partId;
    }
};

// Counts listener calls in one number. The two functions add different weights, 1 and 100, so a
// total shows which of them ran and how often: 404 means four calls of each.
struct ChangeCount {
    int calls = 0;
    // Also checks that the manager passes zero for the three arguments after the context.
    static void changed(void* context, int64_t reserved, uint64_t first, uint64_t second)
    {
        EXPECT_EQ(reserved, 0);
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(second, 0u);
        ++static_cast<ChangeCount*>(context)->calls;
    }
    static void other(void* context, int64_t, uint64_t, uint64_t) { static_cast<ChangeCount*>(context)->calls += 100; }
};

// The test framework builds a new fixture for each test, so each starts with its own engine and no
// test sees the parts or control values of another.
class ManagerTest : public ::testing::Test {
protected:
    // Sets the part's volume, as a control thread does, and answers the value the mix will
    // use once the audio thread has flushed it.
    double setVolume(int64_t id, double value)
    {
        const uint16_t control = rig.manager->partVolumeControlId(id);
        rig.controls.setControlValueQuietly(control, value);
        // A control value goes through an encoding that need not give back exactly the same
        // double. Sending the value through the same round trip lets the tests compare gains with
        // EXPECT_EQ instead of a tolerance.
        return QMControlValue::decodeValue(QMControlValue::encodeValue(value));
    }

    EngineRig rig;
};

// ---------------------------------------------------------------------------------------
// Slots

TEST_F(ManagerTest, RemovingAPartLeavesAHoleThatTheNextPartTakes)
{
    ChangeCount changes;
    EXPECT_EQ(rig.manager->addChangeListener(ChangeCount::changed, &changes), kStatusDone);
    // The third argument 0 leaves the choice of id to the manager. The last one asks for the
    // change listeners to be called: three calls with true bring the count to 3.
    const int64_t a = rig.manager->createPart(1, false, 0, true);
    const int64_t b = rig.manager->createPart(1, false, 0, true);
    const int64_t c = rig.manager->createPart(1, false, 0, true);
    EXPECT_EQ(changes.calls, 3);
    EXPECT_EQ(rig.manager->partIdAt(1), b);

    // The slots now hold a, nothing, c. partCount counts parts (2) and slotCount counts slots (3).
    // In the same way getPartAt takes a slot index while partIdAt numbers only the parts, so index
    // 1 is an empty slot for one and c for the other.
    rig.manager->removePart(b, true);
    EXPECT_EQ(changes.calls, 4);
    EXPECT_EQ(rig.manager->partCount(), 2);
    EXPECT_EQ(rig.manager->slotCount(), 3);
    EXPECT_EQ(rig.manager->getPartAt(1), nullptr);
    EXPECT_EQ(rig.manager->partIdAt(1), c) << "holes are skipped";
    EXPECT_FALSE(rig.manager->hasPart(b));
    rig.manager->removePart(b, true);
    EXPECT_EQ(changes.calls, 4) << "an unknown id changes nothing";

    // The last argument is false, so the count stays at 4 although a part was added. The new part
    // takes slot 1, and the slot count does not grow.
    const int64_t d = rig.manager->createPart(1, false, 0, false);
    EXPECT_EQ(changes.calls, 4);
    EXPECT_EQ(rig.manager->indexOfPart(d), 1);
    EXPECT_EQ(rig.manager->slotCount(), 3);
    EXPECT_EQ(rig.manager->partIdAt(0), a);
    EXPECT_EQ(rig.manager->partIdAt(1), d);
    EXPECT_EQ(rig.manager->partIdAt(2), c);
    // An index past the last part or below zero answers id 0, the same value createPart answers
    // when it refuses.
    EXPECT_EQ(rig.manager->partIdAt(3), 0);
    EXPECT_EQ(rig.manager->partIdAt(-1), 0);

    // A given id is kept (presets restore their parts' ids); the flag is passed on.
    const int64_t kept = rig.manager->createPart(2, true, 987654321, false);
    EXPECT_EQ(kept, 987654321);
    EXPECT_EQ(rig.manager->partPoolSize(kept), 2);
    EXPECT_TRUE(rig.part(kept)->isSavedInPresets());
    EXPECT_TRUE(rig.part(kept)->isActive());

    // The same function registers once, with the newest context.
    ChangeCount second;
    // The function is already registered with another context. This call replaces the context and
    // adds no entry, so after the next call two listeners are registered, not three.
    rig.manager->addChangeListener(ChangeCount::changed, &second);
    rig.manager->addChangeListener(ChangeCount::other, &second);
    EXPECT_EQ(rig.manager->getChangeListenerCount(), 2);
    EXPECT_EQ(rig.manager->addChangeListener(nullptr, &second), kStatusBadArgument);
    rig.manager->removeAllParts();
    EXPECT_EQ(rig.manager->partCount(), 0);
    // Four parts were left (a, d, c and the one with the given id). Each removal calls both
    // listeners, which add 1 and 100 to the same counter, so 4 * 101 = 404.
    EXPECT_EQ(second.calls, 4 * 101);
    // The first context stayed at 4 because it was replaced, so the removals went only to the
    // second one.
    EXPECT_EQ(changes.calls, 4);
}

TEST_F(ManagerTest, NoMoreThanSixteenPartsExist)
{
    std::vector<int64_t> ids;
    for (int32_t i = 0; i < 16; ++i)
        ids.push_back(rig.manager->createPart(1, false, 0, false));
    // Taken while all sixteen parts hold their control values. If a refused createPart had taken
    // an id and kept it, the next free id would be a different one below.
    const uint16_t firstFree = rig.controls.findFreeId();
    EXPECT_EQ(rig.manager->maxPartCount(), 16);
    EXPECT_EQ(rig.manager->createPart(1, false, 0, false), 0);
    EXPECT_EQ(rig.manager->createPart(4, true, 555, false), 0);
    EXPECT_EQ(rig.manager->partCount(), 16);
    EXPECT_FALSE(rig.manager->hasPart(555));
    EXPECT_EQ(rig.controls.findFreeId(), firstFree) << "a refused part takes no control values";

    // The limit applies to parts that exist now, not to parts ever created: one removal makes room
    // for exactly one more, and the call after that is refused again.
    rig.manager->removePart(ids[5], false);
    EXPECT_NE(rig.manager->createPart(1, false, 0, false), 0);
    EXPECT_EQ(rig.manager->createPart(1, false, 0, false), 0);
}

TEST_F(ManagerTest, UnknownPartsAnswerTheirDefaults)
{
    const int64_t unknown = 4242;
    // Real output variables are passed so that the unknown id decides the answer. A null pointer
    // could bring its own answer, as isPartActive gives kStatusBadArgument for one.
    bool flag = true;
    double level = 0.0;
    int64_t proxy = 0;
    QMSmartPtr<QMString> name;
    int32_t nodes = -1;
    EXPECT_EQ(rig.manager->partVolumeControlId(unknown), 0);
    EXPECT_EQ(rig.manager->partParameterCount(unknown), 0);
    EXPECT_EQ(rig.manager->partPoolSize(unknown), 0);
    EXPECT_FALSE(rig.manager->isLayerLoaded(unknown, 0));
    EXPECT_FALSE(rig.manager->getLayerInfo(unknown, 0, name, nodes));
    EXPECT_FALSE(rig.manager->getLayerChunk(unknown, 0));
    EXPECT_EQ(rig.manager->setLayerPatch(unknown, 0, QMSmartPtr<QMObject>(rig.tone)), kStatusUnknownId);
    // The direct call reports the unknown id, whereas an unload event (code 6) for an unknown part
    // answers kStatusDone.
    EXPECT_EQ(rig.manager->clearLayer(unknown, 0), kStatusUnknownId);
    EXPECT_EQ(rig.manager->isPartActive(unknown, &flag), kStatusUnknownId);
    EXPECT_EQ(rig.manager->setPartBypassed(unknown, true), kStatusUnknownId);
    EXPECT_EQ(rig.manager->setPartOutputMuted(unknown, true), kStatusUnknownId);
    EXPECT_FALSE(rig.manager->setPartMetering(unknown, true));
    EXPECT_EQ(rig.manager->getPartMeter(unknown, 0, &level), kStatusUnknownId);
    EXPECT_EQ(rig.manager->getPartProxyId(unknown, &proxy), kStatusUnknownId);
    EXPECT_EQ(rig.manager->beginEdit(unknown), kStatusUnknownId);
    EXPECT_EQ(rig.manager->addOperator(unknown, kClassIdOscillator, QMSmartPtr<QMDataBlock>()), 0);
    EXPECT_FALSE(rig.manager->wireEvaluationInput(unknown, 3));
    // The answer is -1 and not 0, so a caller can tell a missing part from a layer without nodes.
    EXPECT_EQ(rig.manager->executionNodeCount(unknown, 0), -1);
    EXPECT_EQ(rig.manager->addAudioTap(unknown, TapRecord::tap, nullptr), kStatusUnknownId);
    EXPECT_EQ(rig.manager->renderPart(unknown, 0, nullptr, 2, rig.outputs, kFrames), kStatusUnknownId);
}

TEST_F(ManagerTest, LayerQueriesGoThroughToThePart)
{
    const int64_t id = rig.makePart(2, rig.tone);
    QMSmartPtr<QMString> name;
    int32_t nodes = -1;
    ASSERT_TRUE(rig.manager->getLayerInfo(id, 0, name, nodes));
    EXPECT_EQ(nodes, 3);
    ASSERT_TRUE(name);
    // The part's name carries its id cut to 32 bits, so the expected text makes the same cut. For
    // id 12 it reads "Sub patch 12 - Layer 0".
    const std::string expected = "Sub patch " + std::to_string(static_cast<int32_t>(id)) + " - Layer 0";
    EXPECT_TRUE(name->equalsText(expected.c_str())) << name->getChars();
    EXPECT_FALSE(rig.manager->getLayerInfo(id, 1, name, nodes)) << "layer 1 is empty";

    EXPECT_TRUE(rig.manager->getLayerChunk(id, 0));
    EXPECT_FALSE(rig.manager->getLayerChunk(id, 3)) << "the scratch layer is no layer of the part";
    EXPECT_FALSE(rig.manager->getLayerChunk(id, -1));
    EXPECT_FALSE(rig.manager->getLayerChunk(0, 0));
    // Index 3 is the scratch layer. Setting or clearing it through the manager answers
    // kStatusDone, and the node count of layer 0 read after both calls shows that the part's
    // content is still the first patch.
    EXPECT_EQ(rig.manager->setLayerPatch(id, 3, QMSmartPtr<QMObject>(rig.otherTone)), kStatusDone);
    EXPECT_EQ(rig.manager->clearLayer(id, 3), kStatusDone);
    EXPECT_EQ(rig.manager->executionNodeCount(id, 0), 3);

    // Ids the manager knows: the part's own and every node of voice 0.
    const int64_t node = rig.part(id)->getVoice(0)->getNode(0, 1)->getId();
    EXPECT_TRUE(rig.manager->containsObjectId(id));
    EXPECT_TRUE(rig.manager->containsObjectId(node));
    EXPECT_FALSE(rig.manager->containsObjectId(node + 77777));

    int64_t proxy = 0;
    EXPECT_EQ(rig.manager->getPartProxyId(id, &proxy), kStatusDone);
    // The smart pointer keeps the proxy object alive past releaseProxy, so its held flag can be
    // read before and after. Holding and releasing go by the proxy's id, and an unknown id gives a
    // null pointer.
    QMSmartPtr<QMPolyPatch_proxy> held = rig.manager->holdProxy(proxy);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->isHeld());
    rig.manager->releaseProxy(proxy);
    EXPECT_FALSE(held->isHeld());
    EXPECT_FALSE(rig.manager->holdProxy(proxy + 1));
}

// ---------------------------------------------------------------------------------------
// The mix

TEST_F(ManagerTest, APartFadesInFromSilenceAndFollowsItsVolumeWithARamp)
{
    const int64_t id = rig.makePart(1, rig.tone);
    TapRecord taps;
    ASSERT_EQ(rig.manager->addAudioTap(id, TapRecord::tap, &taps), kStatusDone);
    const double g1 = setVolume(id, 0.5);
    rig.manager->noteOn(id, 70, 0.9);

    // Expected: the part's own block times g0 + i (g1 - g0) / 256 in both channels (the
    // test patch is centred, so the two channels are equal).
    auto expectRamp = [&](double g0, double gEnd, const char* what) {
        // Renders one quantum and compares it with the block the tap received in that same
        // quantum. The tap hears the part before the volume is applied, so the quotient of the two
        // is the gain. A failed ASSERT here leaves only the lambda, and the test itself goes on.
        rig.audioQuantum();
        ASSERT_FALSE(taps.blocks.empty());
        const std::vector<double>& block = taps.blocks.back();
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < kFrames; ++i)
                ASSERT_NEAR(rig.channels[c][i], block[i] * (g0 + i * (gEnd - g0) / kFrames), 1e-12)
                    << what << " channel " << c << " sample " << i;
    };
    // A new part starts from gain 0. With a target of 0.5, sample 0 is multiplied by 0, sample 128
    // by 0.25 and sample 255 by about 0.498. The full 0.5 is reached at sample 0 of the next
    // quantum, so two neighbouring ramps meet without a step.
    expectRamp(0.0, g1, "first quantum");
    // The manager keeps the gain a slot's ramp ended on, and the next ramp starts there. The index
    // is the slot, not the part's id.
    EXPECT_EQ(rig.manager->getLastGain(0), g1);
    for (int32_t q = 0; q < 10; ++q)
        expectRamp(g1, g1, "steady");
    // Half the usual threshold, because the part is mixed at volume 0.5.
    EXPECT_GT(rms(rig.outputs[0], kFrames), kSoundingRms / 2);
    const double g2 = setVolume(id, 0.25);
    expectRamp(g1, g2, "down");
    expectRamp(g2, g2, "steady again");
    EXPECT_EQ(taps.partId, id);

    // Switching rendering off and on starts every part from silence again.
    rig.manager->setRunning(false);
    // Switching on again puts the kept gain back to 0, although the volume control still holds
    // 0.25. The expected ramp below therefore runs from 0 to g2 and not from g2 to g2.
    rig.manager->setRunning(true);
    // The note is struck again so that the compared block has sound in it: with a silent block,
    // any gain would pass the comparison.
    rig.part(id)->noteOn(70, 0.9);
    expectRamp(0.0, g2, "after a restart");
}

TEST_F(ManagerTest, MutedBypassedAndStoppedPartsAddNothing)
{
    const int64_t id = rig.makePart(1, rig.tone);
    TapRecord taps;
    rig.manager->addAudioTap(id, TapRecord::tap, &taps);
    setVolume(id, 1.0);
    rig.manager->noteOn(id, 70, 0.9);
    // The volume ramp takes up the first quantum. The others give the note time to rise to a level
    // well above the threshold.
    for (int32_t q = 0; q < 10; ++q)
        rig.audioQuantum();
    ASSERT_GT(rms(rig.outputs[0], kFrames), kSoundingRms);

    // Output muted: rendered (its taps still hear it) but not mixed.
    EXPECT_EQ(rig.manager->setPartOutputMuted(id, true), kStatusDone);
    // The number of tapped blocks shows whether the part was rendered, independently of what
    // reaches the outputs: one more block means rendered, the same number means skipped.
    const size_t before = taps.blocks.size();
    rig.audioQuantum();
    EXPECT_EQ(taps.blocks.size(), before + 1);
    EXPECT_GT(rms(taps.blocks.back().data(), kFrames), kSoundingRms);
    EXPECT_EQ(rms(rig.outputs[0], kFrames), 0.0);
    EXPECT_EQ(rms(rig.outputs[1], kFrames), 0.0);
    rig.manager->setPartOutputMuted(id, false);

    // Bypassed: not even rendered.
    bool enabled = false;
    EXPECT_EQ(rig.manager->setPartBypassed(id, true), kStatusDone);
    EXPECT_EQ(rig.manager->isPartActive(id, &enabled), kStatusDone);
    EXPECT_FALSE(enabled);
    // The part is known here, so it is the missing output pointer that gives kStatusBadArgument.
    EXPECT_EQ(rig.manager->isPartActive(id, nullptr), kStatusBadArgument);
    const size_t bypassed = taps.blocks.size();
    rig.audioQuantum();
    EXPECT_EQ(taps.blocks.size(), bypassed);
    EXPECT_EQ(rms(rig.outputs[0], kFrames), 0.0);
    rig.manager->setPartBypassed(id, false);

    // Rendering off: the outputs are zeroed and nothing is mixed.
    rig.manager->setRunning(false);
    EXPECT_FALSE(rig.manager->isRunning());
    // The buffer is filled with a value that only a real clearing can turn into 0. Without it,
    // zeros left over from the bypassed quantum would pass the check too.
    std::fill(rig.channels[0].begin(), rig.channels[0].end(), 5.0);
    rig.audioQuantum();
    EXPECT_EQ(rms(rig.outputs[0], kFrames), 0.0);
}

TEST_F(ManagerTest, AnInputMutedPartRendersWithSilentInputs)
{
    const int64_t id = rig.makePart(1, rig.throughInput);
    setVolume(id, 1.0);
    // 441 Hz at 44.1 kHz is one cycle in 100 samples, so a block of 256 holds 2.56 cycles. The
    // block is written once and serves as input for all quanta of the test.
    for (int32_t i = 0; i < kFrames; ++i)
        rig.inputChannels[0][i] = 0.8 * std::sin(2.0 * 3.141592653589793 * 441.0 * i / 44100.0);
    rig.manager->noteOn(id, 61, 0.9);
    for (int32_t q = 0; q < 10; ++q)
        rig.audioQuantum();
    // The level with the input open is the yardstick for both later checks: muted, the output must
    // fall below a hundredth of it, and reopened, it must come back to more than half.
    const double open = rms(rig.outputs[0], kFrames);
    ASSERT_GT(open, 0.05);

    EXPECT_EQ(rig.manager->setPartInputMuted(id, true), kStatusDone);
    // Six quanta are rendered before measuring because the output does not stop at once: the DC
    // filter after the patch still has a tail to let out.
    for (int32_t q = 0; q < 6; ++q)
        rig.audioQuantum();
    EXPECT_LT(rms(rig.outputs[0], kFrames), open / 100) << "only the DC filter's decay is left";
    EXPECT_EQ(rig.manager->setPartInputMuted(id, false), kStatusDone);
    for (int32_t q = 0; q < 3; ++q)
        rig.audioQuantum();
    EXPECT_GT(rms(rig.outputs[0], kFrames), open / 2);
}

TEST_F(ManagerTest, RenderPartRendersOnlyAPartThatIsNotMixed)
{
    const int64_t id = rig.makePart(1, rig.tone);
    setVolume(id, 1.0);
    rig.manager->noteOn(id, 70, 0.9);
    // The part is enabled and so belongs to the mix. Rendering it on its own is refused with
    // kStatusNotReady, since a second rendering would advance its voices twice in a quantum.
    // Bypassing it first is what allows the call.
    EXPECT_EQ(rig.manager->renderPart(id, 0, nullptr, 2, rig.outputs, kFrames), kStatusNotReady);

    rig.manager->setPartBypassed(id, true);
    // A single block is enough for a caller with one channel: nothing past it is touched.
    std::vector<double> mono(kFrames, 0.0);
    // The array has a single pointer, matching the channel count of 1. A renderer that went on to
    // a second channel would read past the array's end.
    double* one[1] = {mono.data()};
    double level = 0.0;
    for (int32_t q = 0; q < 10; ++q) {
        ASSERT_EQ(rig.manager->renderPart(id, 0, nullptr, 1, one, kFrames), kStatusDone);
        level = rms(mono.data(), kFrames);
    }
    EXPECT_GT(level, kSoundingRms);
    // The note still sounds in the part, as the level above shows, yet the mix stays at exactly 0
    // because a bypassed part is skipped.
    rig.audioQuantum();
    EXPECT_EQ(rms(rig.outputs[0], kFrames), 0.0) << "the mix leaves it out";
}

// The mix reads the volume through the use the part holds, so rendering never changes the
// id's use count, and another thread taking and giving back the id cannot take it from the
// part.
TEST_F(ManagerTest, TheMixNeverTouchesTheVolumeIdsUseCount)
{
    const int64_t id = rig.makePart(1, rig.tone);
    const uint16_t volume = rig.manager->partVolumeControlId(id);
    ASSERT_NE(volume, 0);
    // The one use is the part's own, taken when the part was created and given back when it is
    // removed.
    EXPECT_EQ(rig.controls.getUseCount(volume), 1);
    const double g = setVolume(id, 0.75);
    rig.manager->noteOn(id, 70, 0.9);
    for (int32_t q = 0; q < 20; ++q)
        rig.audioQuantum();
    EXPECT_EQ(rig.controls.getUseCount(volume), 1);

    // Takes the count from 1 to 2 and back to 1, as another user of the control would. Since the
    // part's use remains, the control keeps its name and value, and the next quantum still ends on
    // the same gain.
    ASSERT_NE(rig.controls.acquireControl(volume), nullptr);
    rig.controls.releaseId(volume);
    EXPECT_EQ(rig.controls.getUseCount(volume), 1);
    EXPECT_TRUE(rig.controls.getControl(volume)->getName().equalsText("Volume"));
    rig.audioQuantum();
    // The gain is compared with the value set before the id was taken and given back, so a control
    // that had been reset in between would show here.
    EXPECT_EQ(rig.manager->getLastGain(0), g);

    // After the part is gone, the id is free again.
    rig.manager->removePart(id, false);
    EXPECT_FALSE(rig.controls.isIdInUse(volume));
}

TEST_F(ManagerTest, MetersAndTheirAnswers)
{
    const int64_t id = rig.makePart(1, rig.tone);
    double level = -1.0;
    // Without metering switched on there is no level to give, and the answer is kStatusNotReady.
    // With it on, channels 0 and 1 are valid and 2 is out of range.
    EXPECT_EQ(rig.manager->getPartMeter(id, 0, &level), kStatusNotReady);
    EXPECT_TRUE(rig.manager->setPartMetering(id, true));
    EXPECT_EQ(rig.manager->getPartMeter(id, 2, &level), kStatusIndexOutOfRange);
    rig.manager->noteOn(id, 70, 0.9);
    for (int32_t q = 0; q < 10; ++q)
        rig.audioQuantum();
    // No quantum is rendered between the two readings, yet the first gives 0.0 and the second a
    // level above 0. A caller that reads the meter once after starting a note must therefore not
    // take 0.0 for silence.
    EXPECT_EQ(rig.manager->getPartMeter(id, 0, &level), kStatusDone);
    EXPECT_EQ(level, 0.0);
    EXPECT_EQ(rig.manager->getPartMeter(id, 0, &level), kStatusDone);
    EXPECT_GT(level, 0.0);
}

// ---------------------------------------------------------------------------------------
// The event-code table: every code handled once, its answer and its completion calls.

// One case: a fresh engine with part A (two voices, the tone in layer 0, polyphonic,
// enabled) and an event of the row's code whose completion record names part A.
struct EventCase {
    // Each row gets a rig of its own, so queued events, open edits and control values of one row
    // cannot reach the next.
    EngineRig rig;
    int64_t a = 0;
    // Taken from the rig's event pool. The test that runs the table gives it back after the row's
    // check, also when the answer was kStatusBusy.
    QMEvent* event = nullptr;
    CompletionLog completions;

    // Starts key 70 and renders ten quanta, so that the row's event meets a part with an active
    // voice. A second call on the polyphonic part adds a second voice, although the key is the
    // same.
    void sound(int64_t id)
    {
        rig.manager->noteOn(id, 70, 0.9);
        for (int32_t q = 0; q < 10; ++q)
            rig.audioQuantum();
    }
    // Looks the part up by id at each call and keeps no pointer. Rows that remove part A must ask
    // the manager with hasPart afterwards, because there is no part left to refer to.
    QMPatchRenderer& part() { return *rig.part(a); }
};

// One line of the table. The prepare step runs after the part and the event exist and before the
// event is handled, and the check runs after the answer has been compared. Either may be null when
// a row has nothing to set up or to look at.
struct EventRow {
    const char* name;
    int32_t code;
    std::function<void(EventCase&)> prepare;
    // What handleEvent returns. kStatusBusy means the work is not finished and the event must be
    // handled again, which is why rows with that answer expect no completion call.
    int32_t answer;
    std::vector<int> completions; // the answers the completion function is called with
    std::function<void(EventCase&)> check;
};

// Fills in a load or unload for layer 0: object id 0 is the part, integer 0 the layer, integer 1
// the fade length in blocks. A null payload makes a load behave as an unload.
void setLoad(EventCase& c, int64_t part, const QMSmartPtr<QMObject>& payload, int32_t blocks)
{
    c.event->setObjectId(0, part);
    c.event->setIntArg(0, 0);
    c.event->setIntArg(1, blocks);
    c.event->setExtraPayload(payload);
}

// A well-formed data block whose content is neither a patch nor a chunk tree, so the failure comes
// from reading the bytes and not from a missing payload. The size includes the closing zero: 13
// characters and 1 make 14 bytes.
QMSmartPtr<QMObject> garbage()
{
    const char bytes[] = "no patch here";
    return QMSmartPtr<QMObject>(new QMDataBlock(bytes, static_cast<int32_t>(sizeof bytes)));
}

// A chunk tree with nothing in it. This is enough for code 7, because the rig's manager counts the
// calls of the section reader and gives a settable answer.
QMSmartPtr<QMObject> emptySection()
{
    return QMSmartPtr<QMObject>(new QMRiffPacker(qmFourCC("rndm")));
}

// The number in a name is the event's code. Codes 5, 6, 7 and 18 call the completion function once
// with their final answer and not at all while they answer kStatusBusy. The other codes in the
// table do not call it. Node counts tell the patches apart: 3 for the tone in part A, 5 for the
// other tone.
const EventRow kEventRows[] = {
    {"1 is the control manager's", kEventFlushControls, nullptr, kStatusDone, {}, nullptr},
    {"2 is the MIDI and parameter managers'", kEventDropMappings, nullptr, kStatusDone, {}, nullptr},
    {"5 loads into a part that sounds no voice", kEventLoadPartPatch,
     [](EventCase& c) { setLoad(c, c.a, EngineRig::storedBytes(c.rig.otherTone), 4); }, kStatusDone, {kStatusDone},
     [](EventCase& c) {
         EXPECT_EQ(c.part().layerNodeCount(0), 5);
         EXPECT_FALSE(c.part().isEditLocked());
     }},
    {"5 into a sounding part becomes 18 while the cross-fade runs", kEventLoadPartPatch,
     [](EventCase& c) {
         // The active voice is what makes the difference from the row above: the new patch may not
         // replace the old one at once, so it goes into the scratch layer and the two are
         // cross-faded.
         c.sound(c.a);
         setLoad(c, c.a, EngineRig::storedBytes(c.rig.otherTone), 4);
     },
     kStatusBusy, {},
     [](EventCase& c) {
         // The same event object is rewritten. When the queue hands it over again, it finishes the
         // switch instead of reading the patch a second time.
         EXPECT_EQ(c.event->getCode(), kEventSwitchLayer);
         EXPECT_EQ(c.event->getPriority(), 3);
         // The same integer held the fade length of 4 blocks before. In a switch event it is a
         // flag, so the fade length has to be used before it is overwritten.
         EXPECT_EQ(c.event->getIntArg(1), 1) << "notify";
         EXPECT_EQ(c.event->getIntArg(0), 0) << "the layer stays";
         EXPECT_EQ(c.part().getSwitchState(), QMPatchRenderer::kSwitchFading);
         // The requested fade is the cross-fade's length.
         EXPECT_EQ(c.part().getVoice(1)->getLayerFade(c.part().getScratchLayer()).remainingBlocks, 4);
     }},
    {"5 with bad data keeps the layer", kEventLoadPartPatch, [](EventCase& c) { setLoad(c, c.a, garbage(), 4); },
     kStatusBadData, {kStatusBadData}, [](EventCase& c) { EXPECT_EQ(c.part().layerNodeCount(0), 3); }},
    {"5 for an unknown part", kEventLoadPartPatch,
     [](EventCase& c) { setLoad(c, c.a + 1, EngineRig::storedBytes(c.rig.otherTone), 4); }, kStatusUnknownId,
     {kStatusUnknownId}, nullptr},
    {"5 while the user's edit is open", kEventLoadPartPatch,
     [](EventCase& c) {
         // A load with a payload gives up when an edit is open and completes with the error.
         // Without a payload, in a row further down, the same situation answers kStatusBusy and
         // waits.
         ASSERT_EQ(c.rig.manager->beginEdit(c.a), kStatusDone);
         setLoad(c, c.a, EngineRig::storedBytes(c.rig.otherTone), 4);
     },
     kStatusEditAlreadyOpen, {kStatusEditAlreadyOpen}, [](EventCase& c) { EXPECT_EQ(c.part().layerNodeCount(0), 3); }},
    {"5 without a payload clears a silent layer", kEventLoadPartPatch,
     [](EventCase& c) { setLoad(c, c.a, QMSmartPtr<QMObject>(), 4); }, kStatusDone, {kStatusDone},
     [](EventCase& c) { EXPECT_EQ(c.part().layerNodeCount(0), 0); }},
    {"5 without a payload fades a sounding layer first", kEventLoadPartPatch,
     [](EventCase& c) {
         c.sound(c.a);
         setLoad(c, c.a, QMSmartPtr<QMObject>(), 7);
     },
     kStatusBusy, {},
     [](EventCase& c) {
         // The code stays 5, unlike a load with a patch. Clearing needs no switch at the end: the
         // event is handled again as it is, until the layer is silent and can be emptied.
         EXPECT_EQ(c.event->getCode(), kEventLoadPartPatch);
         // The layer keeps its three nodes while it fades, because the voices still render them.
         EXPECT_EQ(c.part().layerNodeCount(0), 3);
         EXPECT_EQ(c.part().getVoice(1)->getLayerFade(0).remainingBlocks, 7);
     }},
    {"5 without a payload while an edit holds the part", kEventLoadPartPatch,
     [](EventCase& c) {
         // Clearing the layer now would take it away under the open edit, so the event waits and
         // reports nothing yet.
         ASSERT_EQ(c.rig.manager->beginEdit(c.a), kStatusDone);
         setLoad(c, c.a, QMSmartPtr<QMObject>(), 4);
     },
     kStatusBusy, {}, [](EventCase& c) { EXPECT_EQ(c.part().layerNodeCount(0), 3); }},
    {"6 clears a silent layer", kEventUnloadPartPatch, [](EventCase& c) { setLoad(c, c.a, QMSmartPtr<QMObject>(), 4); },
     kStatusDone, {kStatusDone}, [](EventCase& c) { EXPECT_EQ(c.part().layerNodeCount(0), 0); }},
    {"6 fades a sounding layer first", kEventUnloadPartPatch,
     [](EventCase& c) {
         c.sound(c.a);
         setLoad(c, c.a, QMSmartPtr<QMObject>(), 5);
     },
     kStatusBusy, {},
     [](EventCase& c) {
         // Code 6 follows the same path as a load without a payload: fade first, keep the nodes
         // meanwhile, clear on a later pass.
         EXPECT_EQ(c.part().layerNodeCount(0), 3);
         EXPECT_EQ(c.part().getVoice(1)->getLayerFade(0).remainingBlocks, 5);
     }},
    {"6 for an unknown part counts as unloaded", kEventUnloadPartPatch,
     [](EventCase& c) { setLoad(c, c.a + 1, QMSmartPtr<QMObject>(), 4); }, kStatusDone, {kStatusDone}, nullptr},
    {"6 while an edit holds the part waits", kEventUnloadPartPatch,
     [](EventCase& c) {
         ASSERT_EQ(c.rig.manager->beginEdit(c.a), kStatusDone);
         setLoad(c, c.a, QMSmartPtr<QMObject>(), 4);
     },
     kStatusBusy, {}, [](EventCase& c) { EXPECT_EQ(c.part().layerNodeCount(0), 3); }},
    {"7 without a section", kEventLoadPresetSection, nullptr, kStatusDone, {kStatusDone},
     [](EventCase& c) {
         // Without a payload the event is finished before anything is touched: the reader is not
         // called and the parts stay.
         EXPECT_EQ(c.rig.manager->sectionLoads, 0);
         EXPECT_TRUE(c.rig.manager->hasPart(c.a));
     }},
    {"7 with a payload that is no chunk tree", kEventLoadPresetSection,
     [](EventCase& c) { c.event->setExtraPayload(garbage()); }, kStatusBadData, {kStatusBadData},
     [](EventCase& c) {
         EXPECT_NE(velmora_test::capturedLog().find(
                       "[LOAD] quillmere::QMRendererManager::handleEvent loadFullPreset riff check reports garbage in."),
                   std::string::npos);
         // The payload is checked before any part is removed, so a damaged preset leaves the
         // current sound as it was.
         EXPECT_TRUE(c.rig.manager->hasPart(c.a));
     }},
    {"7 while a part sounds fades it out first", kEventLoadPresetSection,
     [](EventCase& c) {
         c.sound(c.a);
         c.event->setExtraPayload(emptySection());
         c.event->setDoubleArg(0, 0.25); // 44 quanta at 44.1 kHz
     },
     kStatusBusy, {},
     [](EventCase& c) {
         EXPECT_EQ(c.rig.manager->sectionLoads, 0);
         EXPECT_TRUE(c.rig.manager->hasPart(c.a));
         // 0.25 s is 11025 samples, or 43.07 quanta of 256. Rounding up gives 44, so the fade is
         // not shorter than asked for.
         EXPECT_EQ(c.part().getVoice(1)->getLayerFade(0).remainingBlocks, 44);
     }},
    {"7 with silent parts removes them and reads the section", kEventLoadPresetSection,
     [](EventCase& c) {
         // With a second part, the row shows that all parts are removed and not only the one the
         // completion record names.
         c.rig.makePart(1, c.rig.otherTone);
         c.rig.manager->createOnLoad = true;
         c.event->setExtraPayload(emptySection());
     },
     kStatusDone, {kStatusDone},
     [](EventCase& c) {
         EXPECT_EQ(c.rig.manager->sectionLoads, 1);
         // The count the reader saw on entry: the old parts are gone before the section is read,
         // so the new ones find free slots. The one part counted below was made by the reader.
         EXPECT_EQ(c.rig.manager->partsWhenLoaded, 0);
         EXPECT_FALSE(c.rig.manager->hasPart(c.a));
         EXPECT_EQ(c.rig.manager->partCount(), 1);
         EXPECT_NE(velmora_test::capturedLog().find("loadFullPresetRiff succeeded."), std::string::npos);
     }},
    {"7 removes a part whose edit is open all the same", kEventLoadPresetSection,
     [](EventCase& c) {
         // An open edit holds up an unload but not a preset load, which removes the part together
         // with its edit.
         ASSERT_EQ(c.rig.manager->beginEdit(c.a), kStatusDone);
         c.event->setExtraPayload(emptySection());
     },
     kStatusDone, {kStatusDone},
     [](EventCase& c) {
         EXPECT_FALSE(c.rig.manager->hasPart(c.a));
         EXPECT_EQ(c.rig.manager->addOperator(c.a, kClassIdNoise, QMSmartPtr<QMDataBlock>()), 0)
             << "the editor's next call finds no part";
     }},
    {"7 with a section the reader refuses", kEventLoadPresetSection,
     [](EventCase& c) {
         // Makes the reader fail on a section that passed the chunk check. Its status becomes both
         // the event's answer and the completion's.
         c.rig.manager->sectionAnswer = kStatusBadData;
         c.event->setExtraPayload(emptySection());
     },
     kStatusBadData, {kStatusBadData},
     [](EventCase& c) {
         EXPECT_NE(velmora_test::capturedLog().find("loadFullPresetRiff failed."), std::string::npos);
     }},
    {"8 starts the continuous voice", kEventPlayPart,
     [](EventCase& c) {
         // The part was made polyphonic, so it is switched to the continuous mode first, and the
         // event then starts that mode's voice.
         c.rig.manager->setPlayMode(c.a, QMPatchRenderer::kPlayModeContinuous);
         c.event->setObjectId(0, c.a);
     },
     kStatusDone, {}, [](EventCase& c) { EXPECT_EQ(c.rig.manager->activeVoiceCount(c.a), 1); }},
    {"9 stops every voice", kEventPartNotesOff,
     [](EventCase& c) {
         c.sound(c.a);
         c.event->setObjectId(0, c.a);
     },
     kStatusDone, {}, [](EventCase& c) { EXPECT_EQ(c.rig.manager->activeVoiceCount(c.a), 0); }},
    {"10 starts a note", kEventNoteOn,
     [](EventCase& c) {
         // A note event carries the part in object id 0, the key in integer 0 and the velocity in
         // double 0.
         c.event->setObjectId(0, c.a);
         c.event->setIntArg(0, 62);
         c.event->setDoubleArg(0, 0.5);
     },
     kStatusDone, {},
     [](EventCase& c) {
         EXPECT_EQ(c.rig.manager->activeVoiceCount(c.a), 1);
         EXPECT_EQ(c.part().getVoice(1)->getLastKey(), 62);
     }},
    {"10 for part 0 reaches every part", kEventNoteOn,
     [](EventCase& c) {
         // The event's part id is left at 0, which addresses all parts. The second part is there
         // to show that the note does not stop at the first.
         c.rig.makePart(1, c.rig.tone);
         c.event->setIntArg(0, 62);
         c.event->setDoubleArg(0, 0.5);
     },
     kStatusDone, {},
     [](EventCase& c) {
         EXPECT_EQ(c.rig.manager->activeVoiceCount(c.rig.manager->partIdAt(0)), 1);
         EXPECT_EQ(c.rig.manager->activeVoiceCount(c.rig.manager->partIdAt(1)), 1);
     }},
    {"11 releases the note", kEventNoteOff,
     [](EventCase& c) {
         c.sound(c.a);
         c.event->setObjectId(0, c.a);
         c.event->setIntArg(0, 70);
     },
     kStatusDone, {},
     [](EventCase& c) {
         // A released voice still counts as active until its release has ended, so quanta are
         // rendered until the count drops to 0 or the bound is reached.
         for (int32_t q = 0; q < kReleaseQuanta && c.rig.manager->activeVoiceCount(c.a) > 0; ++q)
             c.rig.audioQuantum();
         EXPECT_EQ(c.rig.manager->activeVoiceCount(c.a), 0);
     }},
    {"12 stops every voice a note started", kEventStopPart,
     [](EventCase& c) {
         c.sound(c.a);
         // The second note gives a second active voice, so the row shows that code 12 ends both
         // and not only the newest.
         c.sound(c.a);
         ASSERT_EQ(c.rig.manager->activeVoiceCount(c.a), 2);
         c.event->setObjectId(0, c.a);
     },
     kStatusDone, {}, [](EventCase& c) { EXPECT_EQ(c.rig.manager->activeVoiceCount(c.a), 0); }},
    {"12 leaves the continuous voice playing, the note's key let go", kEventStopPart,
     [](EventCase& c) {
         c.rig.manager->setPlayMode(c.a, QMPatchRenderer::kPlayModeContinuous);
         // Order matters here: the mode is set, the continuous voice is started, and the note
         // after that changes the running voice's key to 70 instead of starting another one.
         c.rig.manager->startContinuousVoice(c.a);
         c.sound(c.a);
         // Starts at -1, a value that is no key, so an untouched variable cannot pass for an
         // answer.
         int32_t key = -1;
         double velocity = -1.0;
         c.part().getContinuousVoice(0, &key, &velocity);
         ASSERT_EQ(key, 70) << "the note retargets the voice";
         c.event->setObjectId(0, c.a);
     },
     kStatusDone, {},
     [](EventCase& c) {
         int32_t key = -1;
         double velocity = -1.0;
         c.part().getContinuousVoice(0, &key, &velocity);
         EXPECT_EQ(key, 0);
         EXPECT_EQ(velocity, 0.0);
         // The voices are counted only after ten more quanta. A voice that had been released would
         // still count as active right after the event.
         for (int32_t q = 0; q < 10; ++q)
             c.rig.audioQuantum();
         EXPECT_EQ(c.rig.manager->activeVoiceCount(c.a), 1);
         EXPECT_EQ(c.part().getVoice(1)->getLastKey(), 0) << "the voice was struck on key 0";
     }},
    {"13 removes the part", kEventRemovePart,
     [](EventCase& c) {
         c.sound(c.a);
         c.event->setObjectId(0, c.a);
     },
     kStatusDone, {},
     [](EventCase& c) {
         EXPECT_FALSE(c.rig.manager->hasPart(c.a));
         EXPECT_EQ(c.rig.manager->partCount(), 0);
         // A quantum after the removal shows that the mix passes over the empty slot and leaves
         // the outputs at exactly 0, although the part was sounding when it went.
         c.rig.audioQuantum();
         EXPECT_EQ(rms(c.rig.outputs[0], kFrames), 0.0);
     }},
    {"14 stops every part", kEventAllPartsNotesOff,
     [](EventCase& c) {
         // Both parts sound before the event, so a stop that reached only one of them would leave
         // an active voice in the other.
         const int64_t b = c.rig.makePart(1, c.rig.tone);
         c.sound(b);
         c.sound(c.a);
     },
     kStatusDone, {},
     [](EventCase& c) {
         EXPECT_EQ(c.rig.manager->activeVoiceCount(c.a), 0);
         EXPECT_EQ(c.rig.manager->activeVoiceCount(c.rig.manager->partIdAt(1)), 0);
     }},
    {"15 resets the part's voices", kEventResetPart,
     [](EventCase& c) {
         // Resetting is not stopping: the voice is still active afterwards, whereas code 9 leaves
         // none.
         c.sound(c.a);
         c.event->setObjectId(0, c.a);
     },
     kStatusDone, {}, [](EventCase& c) { EXPECT_EQ(c.rig.manager->activeVoiceCount(c.a), 1); }},
    {"16 resets every part and the gains", kEventResetAllParts,
     [](EventCase& c) {
         // The volume is set so that the gain has risen above 0 when the event arrives. Otherwise
         // the 0 expected afterwards would prove nothing.
         c.rig.controls.setControlValueQuietly(c.rig.manager->partVolumeControlId(c.a), 0.5);
         c.sound(c.a);
         ASSERT_GT(c.rig.manager->getLastGain(0), 0.0);
     },
     kStatusDone, {}, [](EventCase& c) { EXPECT_EQ(c.rig.manager->getLastGain(0), 0.0); }},
    {"17 sets the play mode and stops the voices", kEventSetPlayMode,
     [](EventCase& c) {
         // Changing the mode also ends the sounding voice, so no voice started under the old mode
         // runs on under the new one.
         c.sound(c.a);
         c.event->setObjectId(0, c.a);
         c.event->setIntArg(0, QMPatchRenderer::kPlayModeOneShot);
     },
     kStatusDone, {},
     [](EventCase& c) {
         EXPECT_EQ(c.rig.manager->playMode(c.a), QMPatchRenderer::kPlayModeOneShot);
         EXPECT_EQ(c.rig.manager->activeVoiceCount(c.a), 0);
     }},
    {"18 while the cross-fade runs", kEventSwitchLayer,
     [](EventCase& c) {
         // Starts the same 3-block cross-fade by a direct call, so the event is tested on its own,
         // without the load event that would normally turn into it.
         c.sound(c.a);
         ASSERT_EQ(c.rig.manager->setLayerPatch(c.a, 0, QMSmartPtr<QMObject>(c.rig.otherTone), 3),
                   kStatusSwitchFading);
         c.event->setObjectId(0, c.a);
         c.event->setIntArg(1, 1);
     },
     kStatusBusy, {}, [](EventCase& c) { EXPECT_TRUE(c.part().isEditLocked()); }},
    {"18 once the cross-fade has ended", kEventSwitchLayer,
     [](EventCase& c) {
         c.sound(c.a);
         ASSERT_EQ(c.rig.manager->setLayerPatch(c.a, 0, QMSmartPtr<QMObject>(c.rig.otherTone), 3),
                   kStatusSwitchFading);
         // Three quanta use up the 3-block fade. With the event handled any earlier, the answer
         // would still be kStatusBusy, as in the row above.
         for (int32_t q = 0; q < 3; ++q)
             c.rig.audioQuantum();
         c.event->setObjectId(0, c.a);
         c.event->setIntArg(1, 1);
     },
     kStatusDone, {kStatusDone},
     [](EventCase& c) {
         EXPECT_FALSE(c.part().isEditLocked());
         EXPECT_EQ(c.part().layerNodeCount(0), 5);
     }},
    {"18 commits an edit at once when nothing sounds", kEventSwitchLayer,
     [](EventCase& c) {
         ASSERT_EQ(c.rig.manager->beginEdit(c.a), kStatusDone);
         // The added operator brings the edited layer from 3 nodes to 4. The count checked after
         // the event therefore shows that the edit reached the part's layer.
         ASSERT_NE(c.rig.manager->addOperator(c.a, kClassIdNoise, QMSmartPtr<QMDataBlock>()), 0);
         c.event->setObjectId(0, c.a);
         c.event->setIntArg(0, 8);
     },
     kStatusDone, {kStatusDone}, [](EventCase& c) { EXPECT_EQ(c.part().layerNodeCount(0), 4); }},
    {"18 without an open edit", kEventSwitchLayer, [](EventCase& c) { c.event->setObjectId(0, c.a); },
     kStatusNotReady, {kStatusNotReady}, nullptr},
    {"18 for a part removed since", kEventSwitchLayer, [](EventCase& c) { c.event->setObjectId(0, c.a + 1); },
     kStatusUnknownId, {kStatusUnknownId}, nullptr},
    {"19 sets an operator parameter in every voice", kEventSetOperatorParameter,
     [](EventCase& c) {
         ASSERT_EQ(c.rig.manager->setLayerPatch(c.a, 0, QMSmartPtr<QMObject>(c.rig.withConstant)), kStatusDone);
         c.event->setObjectId(0, c.a);
         // The id is read from voice 0, but the check finds the new value in both voices: one
         // operator id addresses the matching operator of each voice.
         c.event->setObjectId(1, c.part().getVoice(0)->getNode(0, 2)->getId());
         c.event->setIntArg(0, 0);
         c.event->setIntArg(1, 0);
         // Tells which kind of value the event carries. Being a real parameter, the value itself
         // travels in double 0.
         c.event->setIntArg(2, kParameterReal);
         c.event->setDoubleArg(0, 0.25);
     },
     kStatusDone, {},
     [](EventCase& c) {
         for (int32_t v = 0; v < 2; ++v) {
             auto* op = dynamic_cast<QMOperator*>(c.part().getVoice(v)->getNode(0, 2));
             ASSERT_NE(op, nullptr);
             EXPECT_EQ(op->getRealParameter(0), 0.25) << "voice " << v;
         }
     }},
    {"an unknown code goes to the parts", 99, nullptr, kStatusDone, {}, nullptr},
};

TEST(ManagerEventTest, EveryCodeAnswersAndCompletesAsTheTableSays)
{
    // Started before the first row because some checks search the log for the message a load
    // leaves there.
    velmora_test::startLogCapture();
    for (const EventRow& row : kEventRows) {
        SCOPED_TRACE(row.name);
        EventCase c;
        c.a = c.rig.makePart(2, c.rig.tone);
        c.event = c.rig.makeEvent(row.code);
        if (row.prepare)
            row.prepare(c);
        // Set after the prepare step. The record names part A even in rows whose event addresses
        // another id, so the calls checked below show that the record is passed back unchanged.
        c.event->setCompletion(CompletionLog::record, &c.completions, c.a, 0);

        EXPECT_EQ(c.rig.manager->handleEvent(c.event), row.answer);
        std::vector<int> answers;
        for (const CompletionLog::Call& call : c.completions.calls) {
            answers.push_back(call.answer);
            EXPECT_EQ(call.partId, c.a);
            EXPECT_EQ(call.value, 0);
        }
        // Comparing the whole lists checks the number of calls as well as their answers: a second
        // completion fails as surely as a missing one.
        EXPECT_EQ(answers, row.completions);
        if (row.check)
            row.check(c);
        // handleEvent does not give the event back to the pool, whatever it answers. Outside the
        // queues this is the caller's task, and it must happen while the rig still exists.
        c.rig.events.releaseEvent(c.event);
    }
    EngineRig rig;
    EXPECT_EQ(rig.manager->handleEvent(nullptr), kStatusDone);
}

// ---------------------------------------------------------------------------------------
// Event flows through the queues

TEST_F(ManagerTest, ALoadIntoASoundingPartCompletesOnceAfterItsCrossFade)
{
    const int64_t id = rig.makePart(1, rig.tone);
    setVolume(id, 1.0);
    rig.manager->noteOn(id, 70, 0.9);
    for (int32_t q = 0; q < 10; ++q)
        rig.audioQuantum();

    CompletionLog completions;
    // Integer 1 is the fade length of 3 blocks, the number of quanta the test expects to wait
    // below.
    QMEvent* load = rig.makeEvent(kEventLoadPartPatch, [&](QMEvent& e) {
        e.setObjectId(0, id);
        e.setIntArg(1, 3);
        e.setExtraPayload(EngineRig::storedBytes(rig.otherTone));
        e.setCompletion(CompletionLog::record, &completions, id, 0);
    });
    rig.post(kThreadCategoryWorker, 3, load);
    EXPECT_EQ(rig.workerPass(), kStatusBusy);
    // The unfinished event stays in the queue under its new code, and nobody has to post a second
    // one.
    EXPECT_EQ(rig.events.getQueuedCount(kThreadCategoryWorker), 1);
    EXPECT_EQ(rig.events.getQueuedEvent(kThreadCategoryWorker, 0)->getCode(), kEventSwitchLayer);

    int32_t quanta = 0;
    // Each round tries the event once on the worker side and then renders one quantum, which moves
    // the fade on by a block. After three busy passes the fourth finds the fade ended and
    // completes. The limit of 20 ends the loop if it never does.
    while (rig.workerPass() == kStatusBusy && quanta < 20) {
        EXPECT_TRUE(completions.calls.empty());
        rig.audioQuantum();
        // No click: the old content fades while the new one sounds at full level.
        ASSERT_GT(rms(rig.outputs[0], kFrames), kSoundingRms) << "quantum " << quanta;
        ++quanta;
    }
    EXPECT_EQ(quanta, 3);
    ASSERT_EQ(completions.calls.size(), 1u);
    EXPECT_EQ(completions.calls[0].answer, kStatusDone);
    EXPECT_EQ(rig.manager->activeVoiceCount(id), 1) << "the note goes on";
    EXPECT_EQ(rig.part(id)->layerNodeCount(0), 5);
    // After the completion the event is back in the pool, so a load that changed its code on the
    // way is not left behind.
    EXPECT_FALSE(rig.events.hasEventsInUse());
}

TEST_F(ManagerTest, APresetLoadWaitsUntilEveryPartHasFadedOut)
{
    velmora_test::startLogCapture();
    const int64_t first = rig.makePart(1, rig.tone);
    // This part stays silent. It needs no fade, yet it has to wait for the first one, and both are
    // gone by the time the section is read.
    const int64_t second = rig.makePart(1, rig.otherTone);
    rig.manager->noteOn(first, 70, 0.9);
    for (int32_t q = 0; q < 10; ++q)
        rig.audioQuantum();
    // The reader makes one part, which is why exactly one part is left at the end.
    rig.manager->createOnLoad = true;

    CompletionLog completions;
    QMEvent* section = rig.makeEvent(kEventLoadPresetSection, [&](QMEvent& e) {
        e.setTargetId(rig.manager->getId());
        e.setExtraPayload(emptySection());
        e.setDoubleArg(0, 0.02); // four quanta at 44.1 kHz (3.45 rounded up)
        e.setCompletion(CompletionLog::record, &completions, 0, 0);
    });
    rig.post(kThreadCategoryWorker, 4, section);
    int32_t passes = 0;
    // The old parts must stay, and the reader must not be called, for as long as the passes answer
    // kStatusBusy. Each quantum moves the fade on by one block.
    while (rig.workerPass() == kStatusBusy && passes < 20) {
        EXPECT_TRUE(rig.manager->hasPart(first));
        EXPECT_EQ(rig.manager->sectionLoads, 0);
        rig.audioQuantum();
        ++passes;
    }
    EXPECT_EQ(passes, rig.attributes.fadeSecondsToBlocks(0.02));
    EXPECT_EQ(passes, 4);
    EXPECT_EQ(rig.manager->sectionLoads, 1);
    EXPECT_EQ(rig.manager->partsWhenLoaded, 0);
    EXPECT_FALSE(rig.manager->hasPart(first));
    EXPECT_FALSE(rig.manager->hasPart(second));
    EXPECT_EQ(rig.manager->partCount(), 1);
    ASSERT_EQ(completions.calls.size(), 1u);
    EXPECT_EQ(completions.calls[0].answer, kStatusDone);
}

TEST_F(ManagerTest, APresetSectionDropsTheWorkerEventsQueuedBeforeIt)
{
    const int64_t id = rig.makePart(1, rig.tone);
    CompletionLog dropped;
    // Two loads that would change the part's patch if either were run, so the unchanged node count
    // at the end shows that both were dropped.
    for (int32_t i = 0; i < 2; ++i)
        rig.post(kThreadCategoryWorker, 3, rig.makeEvent(kEventLoadPartPatch, [&](QMEvent& e) {
            e.setObjectId(0, id);
            e.setExtraPayload(EngineRig::storedBytes(rig.otherTone));
            e.setCompletion(CompletionLog::record, &dropped, id, 0);
        }));
    ASSERT_EQ(rig.events.getQueuedCount(kThreadCategoryWorker), 2);

    CompletionLog loaded;
    // No payload is set, so the section event itself changes nothing and only its effect on the
    // queue is seen.
    rig.post(kThreadCategoryWorker, 4, rig.makeEvent(kEventLoadPresetSection, [&](QMEvent& e) {
        e.setTargetId(rig.manager->getId());
        e.setCompletion(CompletionLog::record, &loaded, 0, 0);
    }));
    // The queue holds one event before any worker pass has run: the earlier ones are dropped when
    // the section is posted, not when it is handled.
    EXPECT_EQ(rig.events.getQueuedCount(kThreadCategoryWorker), 1);
    EXPECT_EQ(rig.workerPass(), kStatusQueued);
    // Dropped events do not call their completion function, so whoever posted one must not depend
    // on getting an answer.
    EXPECT_TRUE(dropped.calls.empty());
    ASSERT_EQ(loaded.calls.size(), 1u);
    EXPECT_EQ(rig.part(id)->layerNodeCount(0), 3) << "the dropped loads never ran";
}

TEST_F(ManagerTest, NotesReachPartsOnlyWhenTheAudioThreadDeliversThem)
{
    const int64_t id = rig.makePart(2, rig.tone);
    // Posts a note through the audio queue instead of calling the manager. Note-offs go the same
    // way, and their key must be that of the note they end.
    auto note = [&](int32_t code, int32_t key) {
        rig.post(kThreadCategoryAudio, 3, rig.makeEvent(code, [&](QMEvent& e) {
            e.setObjectId(0, id);
            e.setIntArg(0, key);
            e.setDoubleArg(0, 0.8);
        }));
    };
    note(kEventNoteOn, 61);
    note(kEventNoteOn, 65);
    EXPECT_EQ(rig.manager->activeVoiceCount(id), 0) << "queued, not played";
    // The quantum delivers both queued notes, and the part's pool of two has a voice for each.
    rig.audioQuantum();
    EXPECT_EQ(rig.manager->activeVoiceCount(id), 2);
    note(kEventNoteOff, 61);
    note(kEventNoteOff, 65);
    int32_t quanta = 0;
    while (rig.manager->activeVoiceCount(id) > 0 && quanta < kReleaseQuanta) {
        rig.audioQuantum();
        ++quanta;
    }
    // The voices take more than one quantum to end: a note-off starts the release and does not cut
    // the sound.
    EXPECT_GT(quanta, 1);
    EXPECT_EQ(rig.manager->activeVoiceCount(id), 0);
}

// ---------------------------------------------------------------------------------------
// Copies

TEST_F(ManagerTest, ACopyOwnsItsOwnPartsSlotForSlot)
{
    // A manager apart from the rig's own, sharing the rig's attributes and control values. It can
    // be emptied here without touching the fixture's manager.
    QMRendererManager original(nullptr, &rig.attributes, &rig.controls);
    original.setActive(true);
    original.setRunning(true);
    const int64_t a = original.createPart(2, true, 0, false);
    const int64_t b = original.createPart(1, false, 0, false);
    const int64_t c = original.createPart(3, false, 0, false);
    original.setPlayMode(a, QMPatchRenderer::kPlayModePolyphonic);
    ASSERT_EQ(original.setLayerPatch(a, 0, QMSmartPtr<QMObject>(rig.tone)), kStatusDone);
    // Leaves a hole in slot 1, so the copy has to repeat the slots as they are and not close the
    // gap.
    original.removePart(b, false);
    ChangeCount changes;
    original.addChangeListener(ChangeCount::changed, &changes);

    // The clone belongs to the caller, and the unique_ptr takes it over at once.
    std::unique_ptr<QMRendererManager> copy(static_cast<QMRendererManager*>(original.clone()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->slotCount(), 3);
    EXPECT_EQ(copy->partCount(), 2);
    EXPECT_EQ(copy->getPartAt(1), nullptr);
    ASSERT_NE(copy->getPartAt(0), nullptr);
    EXPECT_NE(copy->getPartAt(0), original.getPartAt(0));
    EXPECT_TRUE(copy->getPartAt(0)->isSavedInPresets());
    EXPECT_EQ(copy->getPartAt(2)->getPoolSize(), 3);
    EXPECT_TRUE(copy->isRunning());
    // The id is asked from the copy and not taken from the original, so the test does not depend
    // on the two being equal.
    const int64_t copied = copy->partIdAt(0);

    // The original loses its parts before the copy is played. Sound from the copy can then only
    // come from parts and patches it holds itself.
    original.setActive(false);
    original.removeAll(false);
    EXPECT_FALSE(original.hasPart(a));
    EXPECT_FALSE(original.hasPart(c));

    rig.controls.setControlValueQuietly(copy->partVolumeControlId(copied), 1.0);
    // This manager is rendered directly and not by the rig's audio quantum, so the queued volume
    // change has to be flushed by hand before it can be heard.
    rig.controls.flushChanges();
    {
        QMLocker* lock = rig.attributes.getRenderLock();
        // The rendering and the note are done under the render lock, which the test takes itself
        // because it calls render directly.
        lock->lock();
        copy->noteOn(copied, 70, 0.9);
        for (int32_t q = 0; q < 12; ++q)
            copy->render(0, nullptr, 2, rig.outputs, kFrames);
        lock->unlock();
    }
    EXPECT_GT(rms(rig.outputs[0], kFrames), kSoundingRms);
    copy->removePart(copy->partIdAt(1), true);
    // The one call comes from this removal in the copy. The original's parts were removed with the
    // flag false, so they did not add to the count.
    EXPECT_EQ(changes.calls, 1) << "the copy kept the listener";
    copy->setActive(false);
}

// ---------------------------------------------------------------------------------------
// Real time

TEST_F(ManagerTest, SixteenPartsWithNotesStartingAndStoppingAllocateNothing)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "sanitizer runtimes replace the allocator";
    std::vector<int64_t> ids;
    for (int32_t p = 0; p < 16; ++p) {
        ids.push_back(rig.makePart(8, p % 2 == 0 ? rig.tone : rig.otherTone));
        // A low volume for each part keeps the sum of sixteen within bounds, and metering is
        // switched on so that its work is counted as well.
        rig.controls.setControlValueQuietly(rig.manager->partVolumeControlId(ids.back()), 0.1);
        rig.manager->setPartMetering(ids.back(), true);
    }
    // One part with its output muted and one with its input muted take the loop through those two
    // branches of the mix too.
    rig.manager->setPartOutputMuted(ids[3], true);
    rig.manager->setPartInputMuted(ids[4], true);
    auto post = [&](int32_t code, int64_t id, int32_t key) {
        // The event is taken from the pool and filled in directly. The completion is cleared so
        // that handling it calls nothing outside the engine.
        QMEvent* event = rig.events.allocEvent();
        event->clearCompletion();
        event->setCode(code);
        event->setObjectId(0, id);
        event->setIntArg(0, key);
        event->setDoubleArg(0, 0.7);
        rig.post(kThreadCategoryAudio, 3, event);
    };
    // One round outside the count, so anything made on first use exists already.
    post(kEventNoteOn, ids[0], 61);
    rig.audioQuantum();
    post(kEventAllPartsNotesOff, 0, 0);
    rig.audioQuantum();
    rig.workerPass();

    // Counts heap calls of all threads from here on, so work handed to another thread would be
    // noticed as well.
    AllocationCounter counter(AllocationCounter::Scope::kAllThreads);
    double level = 0.0;
    for (int32_t q = 0; q < 300; ++q) {
        for (int32_t p = 0; p < 16; ++p) {
            // Each part gets a note every third quantum, with keys from 40 to 79: at q = 0, part 3
            // starts key 40 + 15 = 55.
            if ((q + p) % 3 == 0)
                post(kEventNoteOn, ids[static_cast<size_t>(p)], 40 + (q + 5 * p) % 40);
            // Adding 37 modulo 40 is the same as subtracting 3, so the key is the one the formula
            // above gives three quanta earlier. Part 0 starts key 46 at q = 6 and releases it at q
            // = 9. Many of the note-offs name a key that was not started, which covers that path
            // too.
            if ((q + p) % 4 == 1)
                post(kEventNoteOff, ids[static_cast<size_t>(p)], 40 + (q + 5 * p + 37) % 40);
        }
        // Runs at q = 49, 99 and so on up to 299, each time for a different part: 49 % 16 is 1 and
        // 99 % 16 is 3.
        if (q % 50 == 49)
            post(kEventStopPart, ids[static_cast<size_t>(q % 16)], 0);
        // At q = 0, 97, 194 and 291 the volume of part 1 becomes 0, 0.30, 0.25 and 0.20, so its
        // gain ramps run inside the counted loop.
        if (q % 97 == 0)
            rig.controls.setControlValueQuietly(rig.manager->partVolumeControlId(ids[1]), 0.05 * (q % 7));
        rig.audioQuantum();
        // Keeps the loudest block, so the check at the end can show that the loop really made
        // sound and did not pass by doing nothing.
        level = std::max(level, rms(rig.outputs[0], kFrames));
    }
    // Stopped before the checks, because the test macros may allocate and would add to the count.
    counter.stop();
    EXPECT_EQ(counter.heapCalls(), 0);
    EXPECT_GT(level, 0.01);
    rig.workerPass();
}

} // namespace
