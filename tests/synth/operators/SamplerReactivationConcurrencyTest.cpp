// A sampler switched on again while another thread renders it, as a voice's layer is
// switched on several times while it is prepared: the buffer it keeps is cleared while no
// block runs, and every block either records, plays what was recorded since the last
// activation, or writes silence. A clearing that overlapped a block would show as a data
// race under ThreadSanitizer, or as a sample that is neither silence nor recorded input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "OperatorTestFixture.h"
#include "synth/operators/QMOpSampler.h"

using namespace quillmere;
using namespace velmora_test;

namespace {

constexpr int kFrames = kBlockFrames;

TEST(SamplerReactivation, SwitchingOnAgainWhileAnotherThreadRenders)
{
    // At 1000 Hz the default capacity gives a buffer of 3000 samples: a dozen blocks fill
    // it, so recordings reach every part of it between activations.
    OperatorRig<QMOpSampler, QMOpSampler::kInputCount, 1> rig(1000.0);
    QMOpSampler& op = *rig.op;
    op.setActive(true);
    const double* buffer = op.getBuffer();
    ASSERT_NE(buffer, nullptr);
    const int32_t length = op.getBufferLength();

    // The signal counts 1 ... 256 in every block, so a recorded sample is recognisable.
    for (int i = 0; i < kFrames; ++i)
        rig.inputs[QMOpSampler::kSignalInput][i] = 1.0 + i;
    rig.fillInput(QMOpSampler::kLoopLengthInput, 1.0);
    rig.fillInput(QMOpSampler::kRateInput, 1.0);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<int> badSamples{0};
    std::thread audio([&] {
        int block = 0;
        while (!stop.load()) {
            // Five blocks recording, three playing.
            rig.fillInput(QMOpSampler::kTriggerInput, block++ % 8 < 5 ? 1.0 : 0.0);
            rig.render();
            for (double v : rig.outputs[0])
                if (!(v >= 0.0 && v <= kFrames))
                    badSamples.fetch_add(1);
            blocks.fetch_add(1);
        }
    });
    // Switched on again and again while blocks run, until a good number of blocks have
    // run (bounded, so a stuck thread fails instead of hanging).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int activations = 0;
    while ((activations < 300 || blocks.load() < 2000) && std::chrono::steady_clock::now() < deadline) {
        op.setActive(true);
        ++activations;
        std::this_thread::yield();
    }
    stop.store(true);
    audio.join();

    EXPECT_GE(blocks.load(), 2000);
    EXPECT_EQ(badSamples.load(), 0);
    // One buffer all along, and switched on once more with no block running it is silent.
    EXPECT_EQ(op.getBuffer(), buffer);
    op.setActive(true);
    EXPECT_EQ(op.getBuffer(), buffer);
    EXPECT_TRUE(std::all_of(buffer, buffer + length, [](double v) { return v == 0.0; }));
    EXPECT_EQ(op.getInUse(), 1);
}

} // namespace
