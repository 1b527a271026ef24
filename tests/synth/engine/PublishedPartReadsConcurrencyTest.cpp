// What the interface's timers ask of a part many times a second (whether it plays, its
// sounding voices, pool and play mode, its meter, its layer summary, its control ids, whether
// an edit is open) is answered from what the part publishes while another thread keeps the
// render lock, with the values the part really has; and a reader never meets a part the
// worker thread deletes under it.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RenderEngineRig.h"
#include "foundation/QMDataBlock.h"
#include "synth/engine/QMControlValue.h"

namespace {

using namespace velmora_render_engine_test;

// Each call makes a block of its own, so no two layers in these tests are handed the same patch
// object, even when they are loaded from the same bytes.
QMSmartPtr<QMObject> patchObject(const std::vector<uint8_t>& bytes)
{
    return QMSmartPtr<QMObject>(new QMDataBlock(bytes.data(), static_cast<int32_t>(bytes.size())));
}

// The largest level channel 0 of a part carried, as its audio tap saw it.
struct TapPeak {
    // Starts at zero, which the first test relies on: a tap that was not called, or heard only
    // silence, leaves 0.0 and fails the assertion after rendering.
    std::atomic<double> peak{0.0};
    // The tap passes its length in bytes and the samples are doubles, so 2048 bytes are read as
    // 256 samples. The peak is kept across calls and so covers all blocks since the tap was added.
    // Load and store are separate steps, so the maximum holds only while one thread at a time
    // calls this.
    static void record(void* context, int64_t, const void*, const void*, const void* samples, int32_t byteCount)
    {
        auto* self = static_cast<TapPeak*>(context);
        const auto* x = static_cast<const double*>(samples);
        for (int32_t i = 0; i < byteCount / static_cast<int32_t>(sizeof(double)); ++i)
            if (std::fabs(x[i]) > self->peak.load())
                self->peak.store(std::fabs(x[i]));
    }
};

TEST(PublishedPartReads, TheInterfacesFrequentReadsAnswerTrulyWhileAnotherThreadKeepsTheRenderLock)
{
    QMRenderEngine engine;
    engine.setActive(true);
    QMRendererManager* manager = engine.getRendererManager();
    const std::vector<uint8_t> tone = sineBytes(engine); // key -> oscillator -> output: 3 nodes
    const std::vector<uint8_t> pair = throughInputBytes(engine); // input -> output: 2 nodes

    // Four voices, polyphonic, three of them sounding; metered from the first block on.
    const int64_t sounding = manager->createPart(4, true, 0, false);
    ASSERT_EQ(manager->setLayerPatch(sounding, 0, patchObject(tone)), kStatusDone);
    TapPeak tapped;
    // Added before anything is rendered, so the tap and the part's meter cover the same blocks;
    // its peak is the value the second meter read is compared with.
    ASSERT_EQ(manager->addAudioTap(sounding, &TapPeak::record, &tapped), kStatusDone);
    {
        QMLockHold hold(engine.getRenderLock());
        manager->setPlayMode(sounding, QMPatchRenderer::kPlayModePolyphonic);
        // Three keys on a pool of four, so that the count of sounding voices (3) and the pool size
        // (4) cannot be mistaken for each other below.
        for (int32_t key : {61, 65, 68})
            manager->noteOn(sounding, key, 1.0);
    }
    ASSERT_TRUE(manager->setPartMetering(sounding, true));
    renderFloat(engine, kSampleLayoutPlanar, 2, 256 * 6, 256);
    // Without sound the second meter read would compare 0.0 with 0.0 and prove nothing.
    ASSERT_GT(tapped.peak.load(), 0.0);

    // Edited: the tone plus one oscillator added in an edit and committed, and a second
    // layer loaded: 4 nodes in layer 0, 2 layers with nodes.
    const int64_t edited = manager->createPart(1, true, 0, false);
    ASSERT_EQ(manager->setLayerPatch(edited, 0, patchObject(tone)), kStatusDone);
    ASSERT_EQ(manager->beginEdit(edited), kStatusDone);
    // The oscillator is left unconnected but still counts as a node, so layer 0 goes from 3 nodes
    // to 4. A summary taken only when a patch is loaded would still say 3.
    ASSERT_NE(manager->addOperator(edited, kClassIdOscillator, QMSmartPtr<QMDataBlock>()), 0);
    ASSERT_EQ(manager->switchLayer(edited, 0, false), kStatusDone);
    // The pair's 2 nodes go to layer 1. Queries about layer 0 must still answer 4 nodes, not 6,
    // while the number of layers becomes 2.
    ASSERT_EQ(manager->setLayerPatch(edited, 1, patchObject(pair)), kStatusDone);

    // Cleared: loaded, then its layer cleared again.
    const int64_t cleared = manager->createPart(1, true, 0, false);
    ASSERT_EQ(manager->setLayerPatch(cleared, 0, patchObject(tone)), kStatusDone);
    // The part itself stays, so reads of it must tell an empty layer from an unknown part: layer
    // info answers kStatusFailed, and the patch query answers kStatusDone with false.
    ASSERT_EQ(manager->clearLayer(cleared, 0), kStatusDone);

    // Also the target of the mute and metering rows, so those switches do not disturb the part
    // whose voices and meter are being read.
    const int64_t bypassed = manager->createPart(1, true, 0, false);
    ASSERT_EQ(engine.setPartBypassed(bypassed, true), kStatusDone);
    constexpr int64_t kUnknown = 987654321;

    // Ids travel through the answers as doubles, which hold every uint16_t exactly, so the cast
    // back loses nothing. The lookup is used only in checks, after the render lock has been
    // released.
    auto controlName = [&](double id) {
        const QMControlValue* control = engine.getControlManager()->getControl(static_cast<uint16_t>(id));
        return control != nullptr ? std::string(control->getName().getChars()) : std::string("(none)");
    };
    char layerName[64];
    std::snprintf(layerName, sizeof layerName, "Sub patch %d - Layer 0", static_cast<int>(edited));

    using Answer = std::vector<double>;
    // The read runs on a thread of its own while the render lock is held elsewhere; the check runs
    // on the test's thread after the release. Anything that may need the lock belongs in the
    // check.
    struct Case {
        const char* what;
        std::function<Answer()> read;
        std::function<void(const Answer&)> check;
    };
    auto equals = [](Answer expected) { return [expected](const Answer& got) { EXPECT_EQ(got, expected); }; };
    auto namesControl = [&](const char* name) {
        return [&controlName, name](const Answer& got) {
            // A failed ASSERT leaves only this lambda, so the indexing below stays in range and
            // the remaining cases are still checked.
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0], kStatusDone);
            EXPECT_EQ(controlName(got[1]), name);
        };
    };
    // The reads share these outputs, so each must copy what it got into its Answer before it
    // returns. The level starts at -1.0, which no meter row expects, so a call that leaves it
    // unwritten fails.
    bool flag = false;
    int32_t count = 0;
    int32_t other = 0;
    uint16_t id = 0;
    double level = -1.0;
    // When the call fails only the status is returned, so counts left over from an earlier read do
    // not enter the comparison.
    auto layerInfo = [&](int64_t part) {
        const int32_t answer = engine.getPartLayerInfo(part, 0, &count, &other);
        return answer == kStatusDone ? Answer{double(answer), double(count), double(other)} : Answer{double(answer)};
    };
    // The order matters for the meter: the first read answers 0.0 and the second the peak so far,
    // so no other meter read of the sounding part may come before or between them. Expected values
    // that call the engine, such as the parameter slot count, are worked out here, before the lock
    // is taken.
    const std::vector<Case> cases = {
        {"playing", [&] { return Answer{double(engine.isPartActive(sounding, &flag)), double(flag)}; },
         equals({kStatusDone, 1})},
        {"bypassed", [&] { return Answer{double(engine.isPartActive(bypassed, &flag)), double(flag)}; },
         equals({kStatusDone, 0})},
        {"active, unknown part", [&] { return Answer{double(engine.isPartActive(kUnknown, &flag))}; },
         equals({kStatusUnknownId})},
        {"sounding voices", [&] { return Answer{double(engine.getPartVoiceCount(sounding, &count)), double(count)}; },
         equals({kStatusDone, 3})},
        {"voice pool", [&] { return Answer{double(engine.getPartVoicePoolSize(sounding, &count)), double(count)}; },
         equals({kStatusDone, 4})},
        {"play mode", [&] { return Answer{double(manager->playMode(sounding))}; },
         equals({QMPatchRenderer::kPlayModePolyphonic})},
        {"meter, first read after switching on",
         [&] { return Answer{double(engine.readPeakLevel(static_cast<uint64_t>(sounding), 0, &level)), level}; },
         equals({kStatusDone, 0.0})},
        {"meter, second read",
         [&] { return Answer{double(engine.readPeakLevel(static_cast<uint64_t>(sounding), 0, &level)), level}; },
         [&](const Answer& got) { EXPECT_EQ(got, (Answer{kStatusDone, tapped.peak.load()})); }},
        {"meter, unknown part",
         [&] { return Answer{double(engine.readPeakLevel(static_cast<uint64_t>(kUnknown), 0, &level))}; },
         equals({kStatusUnknownId})},
        {"layer info, loaded", [&] { return layerInfo(sounding); }, equals({kStatusDone, 3, 1})},
        {"layer info, edited and a second layer", [&] { return layerInfo(edited); }, equals({kStatusDone, 4, 2})},
        {"layer info, cleared", [&] { return layerInfo(cleared); }, equals({kStatusFailed})},
        {"layer info, unknown part", [&] { return layerInfo(kUnknown); }, equals({kStatusUnknownId})},
        {"layer name",
         [&] {
             // An Answer holds only numbers, so the name is compared inside the read and handed on
             // as 1 or 0.
             QMSmartPtr<QMString> name;
             int32_t nodes = 0;
             const bool found = manager->getLayerInfo(edited, 0, name, nodes);
             const bool named = found && name && std::string(name->getChars()) == layerName;
             return Answer{double(found), double(nodes), double(named)};
         },
         equals({1, 4, 1})},
        {"patch loaded", [&] { return Answer{double(engine.isPartPatchLoaded(sounding, 0, &flag)), double(flag)}; },
         equals({kStatusDone, 1})},
        {"patch loaded, cleared",
         [&] { return Answer{double(engine.isPartPatchLoaded(cleared, 0, &flag)), double(flag)}; },
         equals({kStatusDone, 0})},
        {"volume control", [&] { return Answer{double(engine.getPartVolumeControl(sounding, &id)), double(id)}; },
         namesControl("Volume")},
        {"activator control",
         [&] { return Answer{double(engine.getPartActivatorControl(sounding, &id)), double(id)}; },
         namesControl("Patch Activator")},
        {"layer fade control",
         [&] { return Answer{kStatusDone, double(manager->partLayerFadeControlId(sounding, 1))}; },
         namesControl("Layer Fade 1")},
        {"parameter count",
         [&] { return Answer{double(engine.getPartParameterCount(sounding, &count)), double(count)}; },
         equals({kStatusDone, double(engine.getAttributes().getParameterSlotsPerPart())})},
        {"parameter control",
         [&] {
             // Starts as true so that the expected 0.0 can only come from the call having written
             // it.
             bool used = true;
             const int32_t answer = engine.getPartParameterControl(sounding, 3, &id, &used);
             return Answer{double(answer), double(id), double(used)};
         },
         [&](const Answer& got) {
             ASSERT_EQ(got.size(), 3u);
             EXPECT_EQ(got[0], kStatusDone);
             EXPECT_EQ(controlName(got[1]), "Parameter 3");
             EXPECT_EQ(got[2], 0.0) << "the tone reads no parameter";
         }},
        {"route without an open edit", [&] { return Answer{double(engine.addPartRoute(sounding, 1, 0, 2, 0))}; },
         equals({kStatusNotReady})},
        {"route, unknown part", [&] { return Answer{double(engine.addPartRoute(kUnknown, 1, 0, 2, 0))}; },
         equals({kStatusUnknownId})},
        {"output mute", [&] { return Answer{double(engine.setPartOutputMuted(bypassed, true))}; },
         equals({kStatusDone})},
        {"input mute", [&] { return Answer{double(engine.setPartInputMuted(bypassed, true))}; },
         equals({kStatusDone})},
        {"metering switch", [&] { return Answer{double(engine.setPartMetering(bypassed, true))}; },
         equals({kStatusDone})},
    };

    // Taken only once the parts, the rendering and the expected values are finished; from here
    // until the release the test's own thread only starts reads and waits for them.
    RenderLockHolder holder(engine);
    std::vector<std::future<Answer>> answers;
    std::vector<bool> prompt;
    bool anyLate = false;
    for (const Case& c : cases) {
        // The async policy is needed: a deferred read would not start by itself, and wait_for
        // would never report it as ready.
        answers.push_back(std::async(std::launch::async, c.read));
        // Once one read has waited, the others would too: they are not kept long.
        const auto patience = anyLate ? std::chrono::milliseconds(50) : std::chrono::milliseconds(5000);
        // The flag changes only after the wait, so the first late read gets the full 5 seconds. If
        // all 26 were late the loop would take 5000 + 25 * 50 ms, about 6.25 seconds.
        prompt.push_back(answers.back().wait_for(patience) == std::future_status::ready);
        anyLate = anyLate || !prompt.back();
    }
    // Must come before the answers are collected: a read still waiting for the lock could not
    // finish, and get() would block for good.
    holder.release();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Answer got = answers[i].get();
        SCOPED_TRACE(cases[i].what);
        EXPECT_TRUE(prompt[i]) << "waited for the render lock";
        // A late answer may date from after the release, so its values say nothing about reads
        // under the lock; only the lateness is reported.
        if (prompt[i])
            cases[i].check(got);
    }

    // The switches took effect on the part.
    QMLockHold hold(engine.getRenderLock());
    // The pointer is used only under the lock, which is held to the end of the test. The switch
    // rows checked just the status, so the state itself is looked at here.
    const QMPatchRenderer* part = manager->getPartAt(manager->indexOfPart(bypassed));
    ASSERT_NE(part, nullptr);
    EXPECT_TRUE(part->isOutputMuted());
    EXPECT_TRUE(part->isInputMuted());
    EXPECT_TRUE(part->isMetering());
}

// Readers ask about parts while parts come and go and the removed ones are deleted: a reader
// that found a part keeps it from deletion until it is done, and never finds a removed one.
TEST(PublishedPartReads, ReadersNeverMeetADeletedPart)
{
    QMRenderEngine engine;
    engine.setActive(true);
    QMRendererManager* manager = engine.getRendererManager();
    const std::vector<uint8_t> tone = sineBytes(engine);
    // Zero until the first part is ready; createPart is asserted not to return it, so early passes
    // ask about an id no part has.
    std::atomic<int64_t> current{0};
    std::atomic<bool> stop{false};
    std::atomic<int64_t> reads{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Taken once per pass, so the part may be removed between any two of the calls
                // below. Their answers are therefore ignored: either outcome is valid, and what
                // matters is that no call touches a deleted part.
                const int64_t id = current.load();
                bool on = false;
                double level = 0.0;
                QMSmartPtr<QMString> name;
                int32_t nodes = 0;
                int32_t layers = 0;
                manager->isPartActive(id, &on);
                manager->activeVoiceCount(id);
                manager->getPartMeter(id, 0, &level);
                manager->getLayerInfo(id, 0, name, nodes);
                engine.getPartLayerInfo(id, 0, &nodes, &layers);
                manager->partParameterControlId(id, 0);
                // Counted after the last call, so the number stands for complete passes.
                reads.fetch_add(1);
            }
        });

    for (int round = 0; round < 200; ++round) {
        const int64_t id = manager->createPart(2, true, 0, false);
        ASSERT_NE(id, 0);
        manager->setPartMetering(id, true);
        manager->setLayerPatch(id, 0, patchObject(tone));
        // Handed to the readers only after the patch and metering are set, so they meet a part
        // with something to report.
        current.store(id);
        const int64_t before = reads.load();
        // Waits for three more passes, for example from 10 to 13. Each of the two readers can have
        // one pass under way with the previous id, so the third must have begun with the new one.
        ASSERT_TRUE(waitUntil([&] { return reads.load() > before + 2; })) << round;
        // The readers are not paused: they go on asking about this id while it is removed and
        // deleted, which is the overlap under test.
        manager->removePart(id, false);
        // What the worker thread does with message 2, here at once.
        manager->handleThreadMessage(QMRendererManager::kRetiredMessage);
        // A removed part is no longer found.
        bool on = false;
        EXPECT_EQ(manager->isPartActive(id, &on), kStatusUnknownId);
    }
    // The readers use this function's locals by reference, so they are stopped and joined before
    // those go out of scope.
    stop.store(true);
    for (std::thread& reader : readers)
        reader.join();
}

} // namespace
