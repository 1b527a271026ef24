// The capture's output-thread path allocates and frees nothing: the handler called
// directly while a capture runs (and while the ring is full), and the handler on the JACK
// server's real stream with the engine rendering into it, counted on the stream's own
// thread. The writer thread may allocate; it is not the audio thread.

#include <optional>

#include <gtest/gtest.h>

#include "CaptureRig.h"
#include "EngineLink.h"
#include "support/AllocationCounter.h"

namespace {

using namespace velmora_capture_test;
using velmora_test::AllocationCounter;

class CaptureAllocations : public CaptureFixture {
protected:
    void SetUp() override
    {
        if (!velmora_test::kCountsAllocations)
            GTEST_SKIP() << "heap calls are not counted in sanitizer builds";
        CaptureFixture::SetUp();
    }
};

TEST_F(CaptureAllocations, TheHandlerCalledDirectlyAllocatesNothingWhileCapturing)
{
    SignalSource source(1 << 20);
    capture->setSource(&SignalSource::audioOut, &source);
    ASSERT_TRUE(startInto(folder.getChildFile("direct.wav")));
    std::vector<float> block(1024 * 2);

    {
        AllocationCounter counter(AllocationCounter::Scope::kThisThread);
        for (int frames : {1, 31, 32, 33, 70, 256, 1000, 1024})
            for (int i = 0; i < 20; ++i)
                QMWavCapture::captureAudioOutHandler(capture.get(), block.data(), 2, frames);
        counter.stop();
        EXPECT_EQ(counter.allocations(), 0);
        EXPECT_EQ(counter.frees(), 0);
    }
    // A full ring (the writer thread held back) only drops.
    {
        capture->pauseWriterForTesting(true);
        AllocationCounter counter(AllocationCounter::Scope::kThisThread);
        // Twice the ring's size in blocks.
        for (int i = 0; i < 2 * QMWavCapture::kRingWords / 2048; ++i)
            QMWavCapture::captureAudioOutHandler(capture.get(), block.data(), 2, 1024);
        counter.stop();
        capture->pauseWriterForTesting(false);
        EXPECT_GT(capture->getDroppedFrames(), 0);
        EXPECT_EQ(counter.allocations(), 0);
        EXPECT_EQ(counter.frees(), 0);
    }
    capture->stopCapture();
    EXPECT_GT(capture->getFramesWritten(), 0);
}

// Counts on the stream's thread from its 20th block to its 1000th while the engine renders
// into the block and the capture writes it.
struct CountingCapture {
    static constexpr int kFirst = 20;
    static constexpr int kLast = 1000;

    static void audioOut(void* context, float* out, int channels, int frames)
    {
        auto* self = static_cast<CountingCapture*>(context);
        const int n = self->calls.fetch_add(1) + 1;
        if (n == kFirst)
            self->counter.emplace(AllocationCounter::Scope::kThisThread);
        QMWavCapture::captureAudioOutHandler(self->capture, out, channels, frames);
        if (n == kLast) {
            self->counter->stop();
            self->allocations = self->counter->allocations();
            self->frees = self->counter->frees();
            self->done.store(true);
        }
    }

    QMWavCapture* capture = nullptr;
    std::atomic<int> calls{0};
    std::optional<AllocationCounter> counter;
    std::atomic<bool> done{false};
    long allocations = -1;
    long frees = -1;
};

TEST_F(CaptureAllocations, TheRealStreamRenderingAndCapturingAllocatesNothingOnItsThread)
{
    manager->setActive(true);
    const int jack = findDevice(paJACK, QMAudioDeviceDesc::kDirectionOutput);
    VELMORA_REQUIRE_JACK(jack);
    manager->setOutputDeviceIndex(jack);
    manager->scanDevices();
    manager->setInputDeviceIndex(-1);
    EngineLink link(1024);
    link.start(*manager);
    capture->setRenderEngine(&link.engine);
    CountingCapture counting;
    counting.capture = capture.get();
    manager->setAudioOutHandler(&CountingCapture::audioOut, &counting);
    ASSERT_TRUE(startInto(folder.getChildFile("stream.wav")));
    ASSERT_TRUE(manager->openDevices()) << manager->getStreamError(QMAudioDeviceDesc::kDirectionOutput);

    int sent = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            // Notes keep starting and stopping while the window is open.
            manager->handleIncomingMidiMessage(nullptr, juce::MidiMessage(sent % 2 == 0 ? 0x90 : 0x80, 69, 100));
            ++sent;
            return counting.done.load();
        },
        120000));
    manager->closeDevices();
    capture->stopCapture();

    EXPECT_EQ(counting.allocations, 0);
    EXPECT_EQ(counting.frees, 0);
    EXPECT_GT(capture->getFramesWritten(), 128 * (CountingCapture::kLast - CountingCapture::kFirst));
}

} // namespace
