// The hand-over of processing objects between a block running on one thread and the
// threads that switch an operator on or off, reset it or delete it: the sampler's buffer
// and looper, the smoother's smoother and the signal shaper's table. A call that would
// take or change them waits until the running block has finished with them; a block that
// finds them withdrawn writes silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "OperatorTestFixture.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOpSampler.h"
#include "synth/operators/QMOpSignalShaper.h"
#include "synth/operators/QMOpSmoother.h"

using namespace quillmere;
using namespace velmora_test;

namespace {

constexpr int kFrames = 256;

// A level tap that, once armed, holds the block it runs in open until it is let go, so a
// test can act on another thread while the block is known to be inside process.
struct HeldBlock {
    std::atomic<bool> armed{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> letGo{false};

    static void tap(void* context, int64_t, uint64_t, uint64_t)
    {
        HeldBlock* self = static_cast<HeldBlock*>(context);
        if (!self->armed.load())
            return;
        self->entered.store(true);
        // A bound, so that a broken hand-over fails the test instead of hanging it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!self->letGo.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
};

// Runs `block` on an audio thread and holds it inside process (through a level tap on
// output 0 of op), then runs `call` on another thread. While the block is held the call
// must not complete; `whileHeld` looks at the operator then. Afterwards both finish.
void expectCallWaitsForTheBlock(QMOperator& op, const std::function<void()>& block, const std::function<void()>& call,
                                const std::function<void()>& whileHeld)
{
    HeldBlock held;
    ASSERT_EQ(op.addLevelListener(QMNetNode::kOutputPort, 0, &HeldBlock::tap, &held), kStatusDone);
    held.armed.store(true);
    std::thread audio(block);
    while (!held.entered.load())
        std::this_thread::yield();
    EXPECT_EQ(op.getInUse(), 2);

    std::atomic<bool> done{false};
    std::thread other([&] {
        call();
        done.store(true);
    });
    // Not a measurement: whatever the scheduling, a call that waits is still waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load()) << "the call went ahead while a block was running";
    whileHeld();
    held.letGo.store(true);
    audio.join();
    other.join();
    EXPECT_TRUE(done.load());
}

// ---------------------------------------------------------------------------------------
// Sampler

// A sampler with its five input blocks and its output; the output is NaN before each
// block, so a sample left unwritten shows.
struct SamplerRig : OperatorRig<QMOpSampler, QMOpSampler::kInputCount, 1, kFrames> {
    using OperatorRig::OperatorRig;

    // The signal input counts 1, 2, 3, ..., so every recorded sample is recognisable.
    void countSignal()
    {
        for (int i = 0; i < kFrames; ++i)
            inputs[QMOpSampler::kSignalInput][i] = 1.0 + i;
    }

    // One block recorded (1, 2, 3, ...) and then looped at rate 1 over the whole recording.
    void recordOneBlock()
    {
        countSignal();
        fillInput(QMOpSampler::kLoopLengthInput, 1.0);
        fillInput(QMOpSampler::kRateInput, 1.0);
        fillInput(QMOpSampler::kTriggerInput, 1.0);
        render();
        fillInput(QMOpSampler::kTriggerInput, 0.0);
        render();
    }
};

TEST(SamplerHandOver, ResetWaitsForARunningBlockBeforeZeroing)
{
    SamplerRig rig;
    rig.op->setActive(true);
    rig.recordOneBlock();
    ASSERT_EQ(rig.op->getBuffer()[0], 1.0);

    bool keptWhileHeld = false;
    expectCallWaitsForTheBlock(
        *rig.op, [&rig] { rig.render(); }, [&rig] { rig.op->reset(); },
        [&] { keptWhileHeld = rig.op->getBuffer()[0] == 1.0 && rig.op->getRecordedLength() == kFrames; });
    EXPECT_TRUE(keptWhileHeld) << "the recording was erased under a running block";
    EXPECT_EQ(rig.op->getBuffer()[0], 0.0);
    EXPECT_EQ(rig.op->getRecordedLength(), 0);
    EXPECT_EQ(rig.op->getInUse(), 1);
}

TEST(SamplerHandOver, SwitchingOffWaitsForARunningBlock)
{
    SamplerRig rig;
    rig.op->setActive(true);
    rig.recordOneBlock();

    bool keptWhileHeld = false;
    expectCallWaitsForTheBlock(
        *rig.op, [&rig] { rig.render(); }, [&rig] { rig.op->setActive(false); },
        [&] { keptWhileHeld = rig.op->getBuffer() != nullptr && rig.op->getBuffer()[0] == 1.0; });
    EXPECT_TRUE(keptWhileHeld) << "the buffer was freed under a running block";
    EXPECT_EQ(rig.op->getBuffer(), nullptr);
    EXPECT_EQ(rig.op->getInUse(), 0);
}

TEST(SamplerHandOver, BlocksAndResetsFromTwoThreadsNeverMeet)
{
    // The audio thread renders while another thread resets over and over: every block is
    // either a recording, a playing block or silence, and the counter always comes back
    // to idle.
    SamplerRig rig(1000.0);
    rig.op->setActive(true);
    rig.fillInput(QMOpSampler::kLoopLengthInput, 1.0);
    rig.fillInput(QMOpSampler::kRateInput, 1.0);
    std::atomic<bool> stop{false};
    std::atomic<int> resets{0};
    std::thread resetter([&] {
        while (!stop.load()) {
            rig.op->reset();
            resets.fetch_add(1);
        }
    });
    // At least 2000 blocks, and on until the other thread has reset a good number of times
    // (bounded, so that a stuck thread fails instead of hanging).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int block = 0; block < 2000 || (resets.load() < 200 && std::chrono::steady_clock::now() < deadline);
         ++block) {
        rig.countSignal();
        rig.fillInput(QMOpSampler::kTriggerInput, block % 3 == 0 ? 1.0 : 0.0);
        rig.render();
        ASSERT_TRUE(rig.everySampleWritten()) << block;
        for (double v : rig.outputs[0])
            ASSERT_TRUE(v >= 0.0 && v <= kFrames) << block;
    }
    stop.store(true);
    resetter.join();
    EXPECT_GE(resets.load(), 200);
    EXPECT_EQ(rig.op->getInUse(), 1);
}

TEST(SamplerHandOver, BlocksAndActivationOnTwoThreads)
{
    // One thread switches the sampler on and off (allocating and freeing its buffer and
    // looper) while the audio thread renders: a block either runs with a complete buffer
    // or writes silence, and never touches a buffer being built or freed.
    SamplerRig rig(1000.0);
    rig.fillInput(QMOpSampler::kLoopLengthInput, 1.0);
    rig.fillInput(QMOpSampler::kRateInput, 1.0);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<int> badSamples{0};
    std::thread audio([&] {
        SamplerRig& r = rig;
        int block = 0;
        while (!stop.load()) {
            r.countSignal();
            r.fillInput(QMOpSampler::kTriggerInput, block++ % 2 == 0 ? 1.0 : 0.0);
            r.render();
            for (double v : r.outputs[0])
                if (!(v >= 0.0 && v <= kFrames))
                    badSamples.fetch_add(1);
            blocks.fetch_add(1);
        }
    });
    for (int round = 0; round < 200; ++round) {
        rig.op->setActive(round % 2 == 0);
        if (round % 40 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (blocks.load() < 100)
        std::this_thread::yield();
    stop.store(true);
    audio.join();
    EXPECT_EQ(badSamples.load(), 0);
    EXPECT_EQ(rig.op->getInUse(), 0);
    EXPECT_EQ(rig.op->getBuffer(), nullptr);
}

// ---------------------------------------------------------------------------------------
// Smoother

// One block of the smoother: input 0 all `value`, smoothing factor 0.5 (coefficient
// 1/32).
std::vector<double> renderSmoother(QMOpSmoother& op, double value)
{
    std::vector<double> in(kFrames, value);
    std::vector<double> factor(kFrames, 0.5);
    std::vector<double> out(kFrames, -777.0);
    runBlock(op, {in.data(), factor.data()}, out.data(), kFrames);
    return out;
}

TEST(SmootherHandOver, SwitchingOffWaitsForTheBlockInProgress)
{
    QMRenderEngineAttributes attributes;
    QMOpSmoother op(&attributes);
    op.setActive(true);
    std::vector<double> out;
    bool keptWhileHeld = false;
    expectCallWaitsForTheBlock(
        op, [&] { out = renderSmoother(op, 1.0); }, [&] { op.setActive(false); },
        [&] { keptWhileHeld = op.getSmoother() != nullptr && op.getInUse() == 2; });
    EXPECT_TRUE(keptWhileHeld) << "the smoother was withdrawn under a running block";
    EXPECT_EQ(op.getInUse(), 0);
    EXPECT_EQ(op.getSmoother(), nullptr);
    // The held block was smoothed whole: y += (1 - y) / 32 from rest.
    double y = 0.0;
    for (int i = 0; i < kFrames; ++i) {
        y += (1.0 - y) * 0.03125;
        ASSERT_EQ(out[static_cast<size_t>(i)], y) << i;
    }
}

TEST(SmootherHandOver, BlocksAndActivationOnTwoThreads)
{
    // One thread renders while another switches the operator on and off: every block
    // either smooths with a complete smoother or writes silence, and the counter always
    // comes back to what the last switch says.
    QMRenderEngineAttributes attributes;
    QMOpSmoother op(&attributes);
    std::atomic<bool> stop{false};
    std::atomic<int> badSamples{0};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        while (!stop.load()) {
            for (double v : renderSmoother(op, 1.0))
                if (!(v >= 0.0 && v <= 1.0))
                    badSamples.fetch_add(1);
            blocks.fetch_add(1);
        }
    });
    for (int round = 0; round < 300; ++round) {
        op.setActive(round % 2 == 0);
        if (round % 50 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (blocks.load() < 100)
        std::this_thread::yield();
    stop.store(true);
    audio.join();
    EXPECT_EQ(badSamples.load(), 0);
    EXPECT_FALSE(op.isActive());
    EXPECT_EQ(op.getInUse(), 0);
    EXPECT_EQ(op.getSmoother(), nullptr);
}

// ---------------------------------------------------------------------------------------
// Signal shaper

TEST(SignalShaperHandOver, DeletionWaitsForTheBlockInProgress)
{
    QMRenderEngineAttributes attributes;
    auto* op = new QMOpSignalShaper(&attributes);
    std::vector<double> in(kFrames);
    for (int i = 0; i < kFrames; ++i)
        in[static_cast<size_t>(i)] = std::sin(0.05 * i);
    std::vector<double> out(kFrames, kNaN);
    double* ins[1] = {in.data()};
    double* outs[1] = {out.data()};
    const double* table = op->getTable();
    bool tableThereWhileHeld = false;
    expectCallWaitsForTheBlock(
        *op, [&] { op->process(1, ins, 1, outs, kFrames, nullptr); }, [&] { delete op; },
        [&] { tableThereWhileHeld = op->getTable() == table && op->getInUse() == 2; });
    EXPECT_TRUE(tableThereWhileHeld);
    // The identity curve, quantised to the table's 4096 steps.
    for (int i = 0; i < kFrames; ++i)
        ASSERT_NEAR(out[static_cast<size_t>(i)], in[static_cast<size_t>(i)], 2.0 / 4096) << i;
}

} // namespace
