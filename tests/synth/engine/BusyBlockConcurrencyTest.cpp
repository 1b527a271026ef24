// A live render that cannot have the render lock (another thread keeps it) is a busy block.
// It leaves no trace: the delay from input to output is the same after any number of them,
// neither of its edges is a step, and a host callback cut into many segments waits for the
// lock once, not once per segment. Another thread holds the lock as the audio path's
// competitors would.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RenderEngineRig.h"

namespace {

using namespace velmora_render_engine_test;

constexpr double kRate = 48000.0;

// An engine at 48 kHz in planar float blocks of blockFrames, playing live, with one part
// that plays its input 0 (or a sine) at full volume.
struct LiveEngine {
    explicit LiveEngine(int32_t blockFrames, bool through = true) : block(blockFrames)
    {
        EXPECT_EQ(engine.setAudioFormat(floatFormat(kRate, kSampleLayoutPlanar, blockFrames)), kStatusDone);
        engine.setActive(true);
        engine.setLiveRendering(true);
        if (through)
            addSoundingPart(engine, throughInputBytes(engine), 0);
        else
            addSoundingPart(engine, sineBytes(engine));
    }

    // One device block: input (a click at every input frame that is a multiple of
    // clickPeriod, when it is not 0), then output, appended to heard.
    void runBlock(int64_t clickPeriod)
    {
        DeviceBuffer input(kSampleLayoutPlanar, kSampleFormatFloat32, 2, block);
        for (int32_t i = 0; i < block; ++i) {
            const float x = clickPeriod > 0 && (inputFrame + i) % clickPeriod == 0 ? 1.0f : 0.0f;
            input.setFloat(0, i, x);
            input.setFloat(1, i, x);
        }
        int32_t stored = -1;
        EXPECT_EQ(engine.writeInput(input.device(), 2, block, &stored), kStatusDone);
        inputFrame += block;
        DeviceBuffer output(kSampleLayoutPlanar, kSampleFormatFloat32, 2, block);
        int32_t done = -1;
        EXPECT_EQ(engine.render(output.device(), 0, block, &done), kStatusQueued);
        EXPECT_EQ(done, block);
        for (int32_t i = 0; i < block; ++i)
            heard.push_back(output.floatAt(0, i));
    }

    std::vector<int64_t> clickDelays(int64_t from, int64_t clickPeriod) const
    {
        return velmora_render_engine_test::clickDelays(heard, from, clickPeriod);
    }

    QMRenderEngine engine;
    int32_t block;
    int64_t inputFrame = 0;
    std::vector<float> heard;
};

// Input -> output: the delay before and after 1, 5 and 20 busy blocks in a row, at three
// device block sizes. Every busy block that kept its input in the ring would add a block of
// delay for good.
TEST(BusyBlocks, TheDelayFromInputToOutputStaysWhatItWasAfterAnyNumberOfBusyBlocks)
{
    // Not a multiple of any block size: the clicks fall at every place within a block.
    constexpr int64_t kClickPeriod = 2999;
    for (const int32_t block : {128, 256, 512}) {
        for (const int busyBlocks : {1, 5, 20}) {
            SCOPED_TRACE(::testing::Message() << block << "-frame blocks, " << busyBlocks << " busy blocks");
            LiveEngine live(block);
            const int warmBlocks = 24576 / block;
            for (int b = 0; b < warmBlocks; ++b)
                live.runBlock(kClickPeriod);
            const std::vector<int64_t> before = live.clickDelays(6000, kClickPeriod);
            ASSERT_GE(before.size(), 3u);
            ASSERT_TRUE(std::all_of(before.begin(), before.end(), [&](int64_t d) { return d == before[0]; }))
                << "the delay is steady before";
            ASSERT_LT(before[0], 2 * block + 256);

            {
                RenderLockHolder holder(live.engine);
                for (int b = 0; b < busyBlocks; ++b)
                    live.runBlock(0);
            }
            EXPECT_EQ(live.engine.getBusyBlockCount(), busyBlocks);

            const int64_t resumed = live.inputFrame;
            for (int b = 0; b < 2 * warmBlocks; ++b)
                live.runBlock(kClickPeriod);
            const std::vector<int64_t> after = live.clickDelays(resumed + 4 * block, kClickPeriod);
            ASSERT_GE(after.size(), 3u);
            for (int64_t d : after)
                EXPECT_EQ(d, before[0]);
        }
    }
}

// A steady sine, busy blocks in its middle: the stream goes down to silence and comes back,
// and no step between neighbouring samples, at either edge, is larger than twice the sine's
// own largest step.
TEST(BusyBlocks, TheEdgesOfABusyBlockAreNoLargerThanTheSignalsOwnSteps)
{
    for (const int32_t block : {128, 256, 512}) {
        for (const int busyBlocks : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << block << "-frame blocks, " << busyBlocks << " busy blocks");
            LiveEngine live(block, false);
            const int steadyBlocks = 8192 / block;
            for (int b = 0; b < steadyBlocks; ++b)
                live.runBlock(0);
            const size_t steadyFrom = 2048;
            float ownStep = 0.0f;
            float peak = 0.0f;
            for (size_t i = steadyFrom; i < live.heard.size(); ++i) {
                ownStep = std::max(ownStep, std::fabs(live.heard[i] - live.heard[i - 1]));
                peak = std::max(peak, std::fabs(live.heard[i]));
            }
            ASSERT_GT(peak, 0.2f) << "the sine sounds";

            const size_t busyFrom = live.heard.size();
            {
                RenderLockHolder holder(live.engine);
                for (int b = 0; b < busyBlocks; ++b)
                    live.runBlock(0);
            }
            ASSERT_EQ(live.engine.getBusyBlockCount(), busyBlocks);
            for (int b = 0; b < steadyBlocks; ++b)
                live.runBlock(0);

            // The busy stretch reached silence: without it the edges would prove nothing.
            size_t silent = 0;
            for (size_t i = busyFrom; i < live.heard.size(); ++i)
                silent += live.heard[i] == 0.0f ? 1 : 0;
            EXPECT_GT(silent, static_cast<size_t>(block / 2));
            float largest = 0.0f;
            size_t at = 0;
            for (size_t i = steadyFrom; i < live.heard.size(); ++i) {
                const float step = std::fabs(live.heard[i] - live.heard[i - 1]);
                if (step > largest) {
                    largest = step;
                    at = i;
                }
            }
            EXPECT_LE(largest, 2.0f * ownStep) << "at output frame " << at << " (busy from " << busyFrom << ")";
        }
    }
}

// The fewest microseconds of a few tries of work.
template <typename Work>
double bestMicroseconds(int tries, Work work)
{
    double best = 1e30;
    for (int t = 0; t < tries; ++t) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// A host callback of 512 frames cut into segments at its events, against a lock another
// thread keeps: one wait for the whole callback, however many segments. Waiting once per
// segment costs 0.4 ms each, 24 ms for 60 events. The best of five callbacks against the held
// lock is compared with the best of five with the lock free, made just before: it may take
// one wait longer, and less than two.
TEST(BusyBlocks, AHostCallbackWaitsForTheRenderLockOnceWhateverItsSegments)
{
    constexpr int32_t kBlock = 512;
    const double patience = std::chrono::duration<double, std::micro>(QMRenderEngine::kRenderLockPatience).count();
    LiveEngine live(kBlock, false);
    for (int b = 0; b < 8; ++b)
        live.runBlock(0);
    DeviceBuffer output(kSampleLayoutPlanar, kSampleFormatFloat32, 2, kBlock);
    for (const int events : {0, 1, 20, 60}) {
        SCOPED_TRACE(::testing::Message() << events << " events");
        const int segments = events + 1;
        auto callback = [&] {
            live.engine.beginCallback();
            int32_t start = 0;
            for (int s = 0; s < segments; ++s) {
                const int32_t end = kBlock * (s + 1) / segments;
                void* moved[2] = {output.sample(0, start), output.sample(1, start)};
                int32_t done = -1;
                live.engine.render(moved, 0, end - start, &done);
                start = end;
            }
            live.engine.endCallback();
        };
        const double free = bestMicroseconds(5, callback);
        int64_t busy = live.engine.getBusyBlockCount();
        RenderLockHolder holder(live.engine);
        const double held = bestMicroseconds(5, callback);
        holder.release();
        EXPECT_LT(held, free + 2.0 * patience) << "with the lock free the callback took " << free << " us";
        busy += 5 * segments;
        EXPECT_EQ(live.engine.getBusyBlockCount(), busy);
    }
}

// A host callback that has the render lock keeps it to its end: another thread that asks for
// it after the callback's first segment (and keeps it once it has it) gets it only once the
// callback is over, and none of the callback's later segments turns busy. Were the lock given
// back after each segment, the other thread would take it there and the rest of the host's
// block, already half rendered, would play busy.
TEST(BusyBlocks, AHostCallbackThatHasTheRenderLockKeepsItToItsEnd)
{
    constexpr int32_t kBlock = 512;
    constexpr int kSegments = 16;
    LiveEngine live(kBlock, false);
    for (int b = 0; b < 8; ++b)
        live.runBlock(0);
    DeviceBuffer output(kSampleLayoutPlanar, kSampleFormatFloat32, 2, kBlock);
    const int64_t busy = live.engine.getBusyBlockCount();
    std::atomic<bool> asked{false};
    std::atomic<bool> taken{false};
    std::atomic<bool> callbackOver{false};
    live.engine.beginCallback();
    std::thread other;
    for (int s = 0; s < kSegments; ++s) {
        const int32_t start = kBlock * s / kSegments;
        const int32_t end = kBlock * (s + 1) / kSegments;
        void* moved[2] = {output.sample(0, start), output.sample(1, start)};
        int32_t done = -1;
        EXPECT_EQ(live.engine.render(moved, 0, end - start, &done), kStatusQueued);
        if (s == 0) {
            other = std::thread([&] {
                QMLocker* lock = live.engine.getRenderLock();
                asked.store(true);
                lock->lock();
                taken.store(true);
                velmora_test::waitForFlag(callbackOver);
                lock->unlock();
            });
            EXPECT_TRUE(velmora_test::waitForFlag(asked));
            // Time for the other thread to reach the lock, on a loaded machine too.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const bool takenInside = taken.load();
    callbackOver.store(true);
    live.engine.endCallback();
    other.join();
    EXPECT_FALSE(takenInside) << "another thread had the render lock inside the callback";
    EXPECT_TRUE(taken.load());
    EXPECT_EQ(live.engine.getBusyBlockCount(), busy);
}

} // namespace
