// Host automation against list edits: a host thread sets parameters without pause while an
// editing thread prunes, reloads "pmgr" sections and edits the lists, the worker thread
// handles load and prune events for the same manager, a message thread reads the lists and
// writes sections, and an audio thread flushes. Run under ThreadSanitizer for the races;
// the checks below catch a reader that walks a list being changed or freed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/QMEvent.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMRiffPacker.h"
#include "support/ChunkTrees.h"
#include "support/LittleEndianBytes.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMEventThread.h"
#include "synth/engine/QMParameterManager.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"

using namespace quillmere;
using velmora_test::dataChunk;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTableSize = 353;
constexpr int kSlots = QMParameterManager::kParameterCount;
// Ids the lists ever hold: 1..kMappedLast, plus dead ones that pruning removes.
constexpr uint16_t kMappedLast = 120;
// In use but never mapped: nobody may ever write them.
constexpr uint16_t kUnmappedFirst = 121, kUnmappedLast = 300;
// In the table, not in use: mapped now and then, pruned away.
constexpr uint16_t kDeadFirst = 330, kDeadLast = 340;
constexpr auto kRunTime = std::chrono::milliseconds(1500);
constexpr int kMinimumEdits = 50;

double stored(double x)
{
    return QMControlValue::decodeValue(QMControlValue::encodeValue(x));
}

// A section that maps every slot to two ids from 1..kMappedLast, one dead id and one
// beyond the table.
QMSmartPtr<QMRiffPacker> makeSection(int variant)
{
    QMSmartPtr<QMRiffPacker> section(new QMRiffPacker(QMParameterManager::kSectionId));
    section->addChild(dataChunk(QMRiffPacker::kVersionChunkId, velmora_test::int32Bytes({1, 4, 0, 0})));
    QMSmartPtr<QMRiffPacker> map(new QMRiffPacker(QMParameterManager::kMapId));
    for (int slot = 0; slot < kSlots; ++slot) {
        QMSmartPtr<QMRiffPacker> parameter(new QMRiffPacker(QMParameterManager::kParameterId));
        const double value = (slot + variant) % 9 / 9.0;
        parameter->addChild(dataChunk(QMParameterManager::kValueId, velmora_test::doubleBytes({value})));
        const uint16_t ids[] = {static_cast<uint16_t>((slot * 3 + variant) % kMappedLast + 1),
                                static_cast<uint16_t>((slot * 7 + variant * 5) % kMappedLast + 1),
                                static_cast<uint16_t>(kDeadFirst + slot % (kDeadLast - kDeadFirst + 1)), 400};
        for (uint16_t id : ids)
            parameter->addChild(dataChunk(QMParameterManager::kMappingId, velmora_test::leBytes<uint64_t>({id})));
        map->addChild(parameter);
    }
    section->addChild(map);
    return section;
}

class ParameterManagerConcurrency : public ::testing::Test {
protected:
    ParameterManagerConcurrency()
    {
        events.addQueue(kThreadCategoryWorker);
        events.addQueue(kThreadCategoryAudio);
        events.setActive(true);
        controls.resize(kTableSize);
        for (uint16_t id = 1; id <= kUnmappedLast; ++id)
            controls.acquireControl(id);
        events.addHandler(&params);
    }
    ~ParameterManagerConcurrency() override
    {
        worker.stop(1.0);
        events.clearQueues(false);
        events.removeHandler(params.getId());
    }

    // Posts a section load (as a preset load does) or a prune to the worker; skipped when the
    // pool is empty.
    void postToWorker(int32_t code, QMSmartPtr<QMRiffPacker> section)
    {
        QMEvent* event = events.allocEvent();
        if (event == nullptr)
            return;
        event->setCode(code);
        event->setTargetId(params.getId());
        if (section)
            event->setExtraPayload(section);
        events.postEvents(kThreadCategoryWorker, 1, &event);
    }

    QMRenderEngineAttributes attributes;
    QMEventManager events;
    QMControlManager controls{&events, &attributes};
    QMParameterManager params{&events, &controls};
    QMEventThread worker{&events};
};

TEST_F(ParameterManagerConcurrency, HostAutomationDuringPrunesReloadsAndEdits)
{
    const QMSmartPtr<QMRiffPacker> sections[] = {makeSection(0), makeSection(1), makeSection(2)};
    worker.start();

    std::atomic<bool> stop{false};
    std::atomic<int64_t> hostRounds{0};
    std::atomic<int> edits{0};
    std::atomic<int> badSections{0};
    std::atomic<int> badFinds{0};

    std::thread host([&] {
        int64_t round = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            for (int32_t slot = 0; slot < kSlots; ++slot)
                params.setParameterValue(slot, ((round * 31 + slot * 17) % 201 - 100) / 100.0);
            ++round;
            hostRounds.store(round, std::memory_order_relaxed);
        }
    });

    std::thread audio([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            events.dispatch(kThreadCategoryAudio, false);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    std::thread messages([&] {
        QMEventManager scratchEvents;
        QMControlManager scratchControls(&scratchEvents, nullptr);
        scratchControls.resize(kTableSize);
        QMParameterManager scratch(&scratchEvents, &scratchControls);
        while (!stop.load(std::memory_order_relaxed)) {
            int32_t slot = -2;
            const uint16_t id = static_cast<uint16_t>(edits.load() % kMappedLast + 1);
            const bool found = params.findParameterOfControl(id, &slot);
            if (found != (slot >= 0 && slot < kSlots) || (!found && slot != -1))
                badFinds.fetch_add(1);
            params.isControlInParameter(id, 3);
            // Whatever the lists are at this moment, the section written from them reads back.
            if (scratch.readRiff(params.writeRiff()) != kStatusDone)
                badSections.fetch_add(1);
            std::this_thread::yield();
        }
    });

    std::thread editor([&] {
        const Clock::time_point end = Clock::now() + kRunTime;
        int round = 0;
        while (Clock::now() < end || round < kMinimumEdits) {
            const int variant = round % 3;
            if (params.readRiff(sections[variant]) != kStatusDone)
                badSections.fetch_add(1);
            for (int32_t slot = 0; slot < kSlots; slot += 5)
                params.addControlToParameter(slot, static_cast<uint16_t>((round + slot) % kMappedLast + 1));
            params.setControlOfParameter(round % kSlots, static_cast<uint16_t>(kDeadFirst + round % 5));
            params.pruneDeadControls();
            params.unmapControl(static_cast<uint16_t>(round % kMappedLast + 1));
            if (round % 4 == 0)
                postToWorker(QMParameterManager::kEventLoadSection, sections[(variant + 1) % 3]);
            if (round % 4 == 2)
                postToWorker(QMParameterManager::kEventPruneControls, QMSmartPtr<QMRiffPacker>());
            if (round % 10 == 9)
                params.clearAllMappings();
            edits.store(++round);
        }
        stop.store(true);
    });

    editor.join();
    host.join();
    audio.join();
    messages.join();
    worker.stop(1.0);
    ASSERT_FALSE(worker.isRunning());
    events.dispatch(kThreadCategoryWorker, false); // whatever the worker left queued
    events.dispatch(kThreadCategoryAudio, false);

    EXPECT_GE(edits.load(), kMinimumEdits);
    EXPECT_GT(hostRounds.load(), 0);
    EXPECT_EQ(badSections.load(), 0);
    EXPECT_EQ(badFinds.load(), 0);

    // No list ever held these, so a walk that read anything else would have written them.
    for (uint16_t id = kUnmappedFirst; id <= kUnmappedLast; ++id) {
        ASSERT_EQ(controls.getControl(id)->getValueWord(), 0) << id;
        ASSERT_EQ(controls.getControlValue(id), 0.0) << id;
    }

    // Quiet again: a known mapping and a value no thread used before arrive exactly.
    const auto finalValue = [](int32_t slot) { return 0.5 + slot / 1000.0 + 1e-7; };
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        params.setControlOfParameter(slot, static_cast<uint16_t>(slot + 1));
        params.addControlToParameter(slot, static_cast<uint16_t>(slot + 41));
    }
    for (int32_t slot = 0; slot < kSlots; ++slot)
        params.setParameterValue(slot, finalValue(slot));
    events.dispatch(kThreadCategoryAudio, false);
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        EXPECT_EQ(controls.getControlValue(static_cast<uint16_t>(slot + 1)), stored(finalValue(slot)));
        EXPECT_EQ(controls.getControlValue(static_cast<uint16_t>(slot + 41)), stored(finalValue(slot)));
    }
    EXPECT_EQ(controls.getPendingCount(), 0);
}

} // namespace
