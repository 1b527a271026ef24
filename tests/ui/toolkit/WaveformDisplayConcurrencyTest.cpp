// The waveform display fed from another thread while its timer takes frames and paints,
// started, stopped, re-allocated and freed under the producer's feet: every frame holds
// only whole samples the producer wrote, and once the animation is stopped the producer no
// longer touches the ring.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/UiTestSupport.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMWaveformDisplay.h"

using quillmere::QMLookAndFeel;
using quillmere::QMWaveformDisplay;
using namespace velmora_ui_test;

namespace {

constexpr int kBlock = 64;
// The producer's samples are multiples of 1/1024 within -1..1: anything else in a frame is
// a torn or stale read.
constexpr double kStep = 1.0 / 1024.0;

// Checks each frame on the message thread, then draws it as the display does; ticks every
// 10 ms so many frames pass.
class CheckingDisplay : public QMWaveformDisplay {
public:
    CheckingDisplay() { timerPeriodMs = 10; }

    void consumeFrame(const void* bytes, int length) override
    {
        ++frames;
        if (length % 8 != 0)
            ++badLengths;
        if (length > 0) {
            ++framesWithData;
            bytesSeen += length;
        }
        const auto* data = static_cast<const uint8_t*>(bytes);
        for (int i = 0; i + 8 <= length; i += 8) {
            double v;
            std::memcpy(&v, data + i, sizeof v);
            const double k = v / kStep;
            if (!(std::fabs(v) <= 1.0) || k != std::floor(k))
                ++badValues;
        }
        QMWaveformDisplay::consumeFrame(bytes, length);
    }

    int frames = 0;
    int framesWithData = 0;
    int64_t bytesSeen = 0;
    int badLengths = 0;
    int badValues = 0;
};

// A dark ground under the display, which paints nothing but its band.
class Ground : public juce::Component {
public:
    explicit Ground(juce::Component& child)
    {
        setSize(256, 100);
        child.setBounds(0, 0, 256, 100);
        addAndMakeVisible(child);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xFF202830)); }
};

TEST(WaveformDisplayThreads, AProducerFeedsWhileTheTimerPaintsStopsAndReallocates)
{
    VELMORA_REQUIRE_DISPLAY();
    QMLookAndFeel laf;
    CheckingDisplay display;
    display.setLookAndFeel(&laf);
    Ground ground(display);
    TestWindow window(ground, 256, 100);

    std::atomic<bool> stop{false};
    std::atomic<int64_t> pushes{0};
    std::thread producer([&] {
        std::vector<double> block(kBlock);
        int64_t n = 0;
        while (!stop.load()) {
            for (int i = 0; i < kBlock; ++i, ++n)
                block[static_cast<size_t>(i)] = static_cast<double>(n % 2049 - 1024) * kStep;
            display.pushData(block.data(), static_cast<int>(block.size() * sizeof(double)));
            pushes.fetch_add(1);
            // Some room for the other side now and then, as an audio thread between blocks.
            if (n % (kBlock * 16) == 0)
                std::this_thread::yield();
        }
    });

    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // Every other round frees the storage first: animating without storage stores
        // nothing and hands over empty frames.
        if (round % 4 == 3) {
            display.setBufferAllocated(false);
            display.setAnimating(true);
            const int before = display.frames;
            ASSERT_TRUE(waitUntil([&] { return display.frames >= before + 5; }));
            EXPECT_EQ(display.getPendingBytes(), 0);
            display.setAnimating(false);
        }
        display.setBufferAllocated(true);
        display.setAnimating(true);
        const int withData = display.framesWithData;
        ASSERT_TRUE(waitUntil([&] { return display.framesWithData >= withData + 10; }));

        // Stopped: no call is inside the ring any more, and none enters it while the
        // producer keeps pushing (its calls still count themselves in and out, seeing
        // the animation off).
        display.setAnimating(false);
        const int pending = display.getPendingBytes();
        const int64_t pushed = pushes.load();
        ASSERT_TRUE(waitUntil([&] { return pushes.load() >= pushed + 200; }));
        EXPECT_EQ(display.getPendingBytes(), pending);
        // The band stays within its 60 % of the height around the centre line.
        for (int i = 0; i < QMWaveformDisplay::kRingSize; ++i) {
            EXPECT_GE(display.getUpperTrace(i), 50.0 - 30.0);
            EXPECT_LE(display.getLowerTrace(i), 50.0 + 30.0);
            EXPECT_LE(display.getUpperTrace(i), display.getLowerTrace(i));
        }
    }
    // The last picture, painted while the producer still runs.
    display.setAnimating(true);
    const int withData = display.framesWithData;
    ASSERT_TRUE(waitUntil([&] { return display.framesWithData >= withData + 70; }));
    display.setAnimating(false);
    stop.store(true);
    producer.join();

    EXPECT_EQ(display.badLengths, 0);
    EXPECT_EQ(display.badValues, 0);
    EXPECT_GT(display.bytesSeen, 0);
    const juce::Image image = snapshot(ground, "fed from another thread");
    // A sawtooth over the whole range: a frame holds several periods, so its column spans
    // nearly -1 to +1 (rows 20 to 80). Only a frame cut short at the end of the ring's
    // storage may hold less, so most columns are filled above and below the centre.
    int filledAbove = 0;
    int filledBelow = 0;
    for (int x = 0; x < 252; ++x) {
        filledAbove += pixelNear(image, x, 25, juce::Colour(0xFFFF8C00)) ? 1 : 0;
        filledBelow += pixelNear(image, x, 75, juce::Colour(0xFFFF8C00)) ? 1 : 0;
    }
    EXPECT_GT(filledAbove, 252 / 2);
    EXPECT_GT(filledBelow, 252 / 2);
    EXPECT_TRUE(pixelNear(image, 128, 10, juce::Colour(0xFF202830)));
    EXPECT_TRUE(pixelNear(image, 128, 90, juce::Colour(0xFF202830)));
    display.setLookAndFeel(nullptr);
}

} // namespace
