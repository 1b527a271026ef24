// The data animator's ring and timer (what is kept, cut and dropped, and when), and the
// waveform display: the column each frame becomes, positive samples above the centre
// line, and the band it draws.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/UiTestSupport.h"
#include "ui/toolkit/QMDataAnimator.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMWaveformDisplay.h"

using quillmere::QMDataAnimator;
using quillmere::QMLookAndFeel;
using quillmere::QMWaveformDisplay;
using namespace velmora_ui_test;

namespace {

using Bytes = std::vector<uint8_t>;

// count bytes counting up from first (mod 256), so a frame shows which bytes it holds.
Bytes pattern(int count, int first)
{
    Bytes bytes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>((first + i) & 0xFF);
    return bytes;
}

Bytes slice(const Bytes& bytes, int from, int count)
{
    return Bytes(bytes.begin() + from, bytes.begin() + from + count);
}

Bytes samples(std::initializer_list<double> values)
{
    Bytes bytes(values.size() * sizeof(double));
    std::memcpy(bytes.data(), std::data(values), bytes.size());
    return bytes;
}

void push(QMDataAnimator& animator, const Bytes& bytes)
{
    animator.pushData(bytes.data(), static_cast<int>(bytes.size()));
}

// An animator that keeps every frame it is handed.
class Recorder : public QMDataAnimator {
public:
    explicit Recorder(int periodMs) { timerPeriodMs = periodMs; }
    void consumeFrame(const void* bytes, int length) override
    {
        const auto* first = static_cast<const uint8_t*>(bytes);
        frames.push_back(length > 0 ? Bytes(first, first + length) : Bytes());
    }
    std::vector<Bytes> frames;
};

// Ticks only when a test calls timerCallback itself.
constexpr int kNoTicks = 1000 * 1000 * 1000;

// ---------------------------------------------------------------------------------------
// The animator

TEST(DataAnimator, KeepsNothingUntilItHasStorageAndAnimates)
{
    Recorder animator(kNoTicks);
    EXPECT_FALSE(animator.isAnimating());
    EXPECT_FALSE(animator.hasBufferStorage());
    bool self = true;
    bool children = false;
    animator.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self) << "clicks go through to what lies beneath";
    EXPECT_TRUE(children);

    push(animator, pattern(64, 0));
    EXPECT_EQ(animator.getPendingBytes(), 0);
    animator.setBufferAllocated(true);
    EXPECT_TRUE(animator.hasBufferStorage());
    push(animator, pattern(64, 0));
    EXPECT_EQ(animator.getPendingBytes(), 0) << "not animating: the data is dropped";

    animator.setAnimating(true);
    push(animator, pattern(40, 7));
    push(animator, pattern(24, 100));
    EXPECT_EQ(animator.getPendingBytes(), 64);
    animator.timerCallback();
    ASSERT_EQ(animator.frames.size(), 1u);
    Bytes expected = pattern(40, 7);
    const Bytes second = pattern(24, 100);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(animator.frames[0], expected);
    EXPECT_EQ(animator.getPendingBytes(), 0);

    // A tick with nothing new hands over an empty frame.
    animator.timerCallback();
    ASSERT_EQ(animator.frames.size(), 2u);
    EXPECT_TRUE(animator.frames[1].empty());

    // Stopped, further data leaves the ring as it was.
    push(animator, pattern(16, 1));
    animator.setAnimating(false);
    EXPECT_FALSE(animator.isAnimating());
    EXPECT_EQ(animator.getBusyCount(), 0);
    push(animator, pattern(200, 2));
    EXPECT_EQ(animator.getPendingBytes(), 16);

    // New storage starts empty, and allocating stops the animation.
    animator.setAnimating(true);
    animator.setBufferAllocated(true);
    EXPECT_FALSE(animator.isAnimating());
    EXPECT_EQ(animator.getPendingBytes(), 0);
    animator.setBufferAllocated(false);
    EXPECT_FALSE(animator.hasBufferStorage());
}

TEST(DataAnimator, MoreThanTheRingHoldsIsCutAtTheFreeRoomOrTheEndOfTheStorage)
{
    constexpr int kCapacity = QMDataAnimator::kBufferCapacity;
    ASSERT_EQ(kCapacity, 70560);
    Recorder animator(kNoTicks);
    animator.setBufferAllocated(true);
    animator.setAnimating(true);

    // Cut at the free room: 70000 bytes, then only 560 of the next 1000.
    const Bytes a = pattern(70000, 0);
    const Bytes b = pattern(1000, 33);
    push(animator, a);
    push(animator, b);
    EXPECT_EQ(animator.getPendingBytes(), kCapacity);
    animator.timerCallback();
    Bytes expected = a;
    expected.insert(expected.end(), b.begin(), b.begin() + 560);
    ASSERT_EQ(animator.frames.size(), 1u);
    EXPECT_EQ(animator.frames[0], expected);

    // Cut at the end of the storage: with 800 bytes read before, a whole ring's worth
    // keeps only the 69760 bytes up to the end; what comes next starts at the front.
    const Bytes c = pattern(800, 5);
    push(animator, c);
    animator.timerCallback();
    const Bytes d = pattern(kCapacity, 9);
    const Bytes e = pattern(1600, 77);
    push(animator, d);
    EXPECT_EQ(animator.getPendingBytes(), kCapacity - 800);
    push(animator, e);
    EXPECT_EQ(animator.getPendingBytes(), kCapacity);
    // The consumer takes the contiguous part first, the wrapped part on the next tick.
    animator.timerCallback();
    animator.timerCallback();
    animator.timerCallback();
    ASSERT_EQ(animator.frames.size(), 5u);
    EXPECT_EQ(animator.frames[1], c);
    EXPECT_EQ(animator.frames[2], slice(d, 0, kCapacity - 800));
    EXPECT_EQ(animator.frames[3], slice(e, 0, 800));
    EXPECT_TRUE(animator.frames[4].empty());
}

TEST(DataAnimator, TheTimerHandsOverWhatArrived)
{
    Recorder animator(QMDataAnimator::kDefaultTimerPeriodMs);
    EXPECT_EQ(animator.getTimerPeriodMs(), 100);
    animator.setBufferAllocated(true);
    animator.setAnimating(true);
    const Bytes data = pattern(48, 200);
    push(animator, data);
    ASSERT_TRUE(waitUntil([&] { return !animator.frames.empty(); }));
    EXPECT_EQ(animator.frames[0], data);
    // And keeps ticking, with empty frames while nothing comes.
    ASSERT_TRUE(waitUntil([&] { return animator.frames.size() >= 3; }));
    EXPECT_TRUE(animator.frames.back().empty());
    animator.setAnimating(false);
    const size_t frames = animator.frames.size();
    pump(350);
    EXPECT_EQ(animator.frames.size(), frames) << "no tick after the animation stopped";
}

// ---------------------------------------------------------------------------------------
// The waveform display's columns

TEST(WaveformDisplay, EachFrameBecomesOneColumnPositiveSamplesAbove)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* name;
        int height;
        Bytes frame;
        double upper;
        double lower;
    };
    const std::vector<Row> rows = {
        // Centre 50: a full-scale sample reaches 0.6 x 50 = 30 pixels from it.
        {"no samples: the centre line", 100, {}, 50.0, 50.0},
        {"-1 to +1: +1 at the top edge of the band", 100, samples({-1.0, 0.3, 1.0, -0.2}), 20.0, 80.0},
        {"only positive: all above the centre", 100, samples({0.5, 0.25}), 35.0, 42.5},
        {"only negative: all below", 100, samples({-0.5}), 65.0, 65.0},
        {"stray bytes after the last sample are not a sample", 100,
         [] {
             Bytes b = samples({0.5});
             b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0x7F});
             return b;
         }(),
         35.0, 35.0},
        {"no numbers are left out", 100, samples({nan, 0.5, inf, -inf}), 35.0, 35.0},
        {"nothing but no numbers: the centre line", 100, samples({nan}), 50.0, 50.0},
        // An odd height halves to the row above the middle.
        {"height 101: centre 50", 101, samples({1.0, -1.0}), 20.0, 80.0},
        {"height 60: centre 30", 60, samples({1.0, -0.5}), 12.0, 39.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMWaveformDisplay display;
        display.setSize(256, row.height);
        EXPECT_EQ(display.getWriteIndex(), 0);
        display.consumeFrame(row.frame.empty() ? nullptr : row.frame.data(), static_cast<int>(row.frame.size()));
        EXPECT_DOUBLE_EQ(display.getUpperTrace(0), row.upper);
        EXPECT_DOUBLE_EQ(display.getLowerTrace(0), row.lower);
        EXPECT_EQ(display.getWriteIndex(), 1);
        // The rest of the ring still lies flat on the centre line.
        EXPECT_DOUBLE_EQ(display.getUpperTrace(1), display.getCentreY());
        EXPECT_DOUBLE_EQ(display.getLowerTrace(67), display.getCentreY());
    }
}

TEST(WaveformDisplay, TheRingOf68ColumnsWrapsAndLayoutFlattensIt)
{
    QMWaveformDisplay display;
    display.setSize(128, 100);
    EXPECT_DOUBLE_EQ(display.getXStep(), 2.0);
    EXPECT_DOUBLE_EQ(display.getCentreY(), 50.0);
    for (int i = 0; i < 70; ++i) {
        const Bytes frame = samples({i / 100.0});
        display.consumeFrame(frame.data(), static_cast<int>(frame.size()));
    }
    // Frames 68 and 69 overwrote entries 0 and 1.
    EXPECT_EQ(display.getWriteIndex(), 2);
    EXPECT_DOUBLE_EQ(display.getUpperTrace(0), 50.0 - 30.0 * 0.68);
    EXPECT_DOUBLE_EQ(display.getUpperTrace(1), 50.0 - 30.0 * 0.69);
    EXPECT_DOUBLE_EQ(display.getUpperTrace(2), 50.0 - 30.0 * 0.02);

    display.setSize(320, 80);
    EXPECT_DOUBLE_EQ(display.getXStep(), 5.0);
    for (int i = 0; i < QMWaveformDisplay::kRingSize; ++i) {
        EXPECT_DOUBLE_EQ(display.getUpperTrace(i), 40.0);
        EXPECT_DOUBLE_EQ(display.getLowerTrace(i), 40.0);
    }
    const Bytes frame = samples({1.0});
    display.consumeFrame(frame.data(), static_cast<int>(frame.size()));
    display.setBufferAllocated(true);
    EXPECT_DOUBLE_EQ(display.getUpperTrace(2), 40.0);
}

// ---------------------------------------------------------------------------------------
// The display on a window, fed through the ring and the timer

// A dark ground under the display, which paints nothing but its band.
class Ground : public juce::Component {
public:
    static constexpr int kWidth = 256;
    static constexpr int kHeight = 100;
    explicit Ground(juce::Component& child)
    {
        setSize(kWidth, kHeight);
        child.setBounds(0, 0, kWidth, kHeight);
        addAndMakeVisible(child);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xFF202830)); }
};

// Ticks ten times as often as a strip's, so a screen's worth of columns comes quickly.
class QuickDisplay : public QMWaveformDisplay {
public:
    QuickDisplay() { timerPeriodMs = 10; }
};

class WaveformDisplayOnWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        display = std::make_unique<QuickDisplay>();
        display->setLookAndFeel(&laf);
        ground = std::make_unique<Ground>(*display);
        window = std::make_unique<TestWindow>(*ground, Ground::kWidth, Ground::kHeight);
        display->setBufferAllocated(true);
        display->setAnimating(true);
    }
    void TearDown() override
    {
        window.reset();
        ground.reset();
        if (display != nullptr)
            display->setLookAndFeel(nullptr);
        display.reset();
    }

    // One frame per tick: pushed, then waited for until a tick has made it a column.
    void feed(const Bytes& frame)
    {
        const int before = display->getWriteIndex();
        push(*display, frame);
        ASSERT_TRUE(waitUntil([&] { return display->getWriteIndex() != before; }));
    }

    QMLookAndFeel laf;
    std::unique_ptr<QMWaveformDisplay> display;
    std::unique_ptr<Ground> ground;
    std::unique_ptr<TestWindow> window;
};

const juce::Colour kGround(0xFF202830);
const juce::Colour kFill(0xFFFF8C00);   // the look-and-feel's selection colour

// The outline colour, alone or blended half with the ground (a line of width 1 between two
// pixel rows).
bool isOutline(const juce::Image& image, int x, int y)
{
    const juce::Colour c = image.getPixelAt(x, y);
    return c.getRed() > 120 && c.getGreen() > 120 && c.getBlue() < 60;
}

TEST_F(WaveformDisplayOnWindow, ATickWithoutDataRecordsTheCentreLine)
{
    const int before = display->getWriteIndex();
    ASSERT_TRUE(waitUntil([&] { return display->getWriteIndex() != before; }));
    EXPECT_DOUBLE_EQ(display->getUpperTrace(before), 50.0);
    EXPECT_DOUBLE_EQ(display->getLowerTrace(before), 50.0);
    display->setAnimating(false);
    pump(30);
    const juce::Image image = snapshot(*ground, "flat");
    // A flat band is its outline along the centre line; the ground everywhere else.
    EXPECT_TRUE(isOutline(image, 128, 50) || isOutline(image, 128, 49));
    EXPECT_TRUE(pixelNear(image, 128, 20, kGround));
    EXPECT_TRUE(pixelNear(image, 128, 80, kGround));
}

TEST_F(WaveformDisplayOnWindow, APositiveSignalIsDrawnAboveTheCentreLine)
{
    // 64 frames of a signal between +0.1 and +0.9: the band lies between rows 50 - 27 = 23
    // and 50 - 3 = 47.
    for (int i = 0; i < 64; ++i)
        feed(samples({0.1, 0.9, 0.5}));
    display->setAnimating(false);
    pump(30);
    const juce::Image image = snapshot(*ground, "positive");
    for (int x : {40, 128, 220}) {
        SCOPED_TRACE(x);
        EXPECT_TRUE(pixelNear(image, x, 35, kFill));
        EXPECT_TRUE(pixelNear(image, x, 15, kGround));
        EXPECT_TRUE(pixelNear(image, x, 65, kGround)) << "nothing below the centre line";
        EXPECT_TRUE(pixelNear(image, x, 85, kGround));
    }
}

TEST_F(WaveformDisplayOnWindow, AGrowingSignalScrollsInFromTheRight)
{
    // Columns of growing amplitude, skewed upwards (maximum a, minimum -a / 2): the newest
    // (right) columns reach furthest; older ones have scrolled left.
    for (int i = 1; i <= 64; ++i) {
        const double a = i / 64.0;
        feed(samples({a, -a / 2, 0.0}));
    }
    display->setAnimating(false);
    pump(30);
    const juce::Image image = snapshot(*ground, "growing");
    // Column 60 (x 240): maximum 61/64 -> row 50 - 30 x 0.953 = 21.4; minimum -> row 64.3.
    EXPECT_TRUE(pixelNear(image, 240, 26, kFill));
    EXPECT_TRUE(pixelNear(image, 240, 60, kFill));
    EXPECT_TRUE(pixelNear(image, 240, 16, kGround));
    EXPECT_TRUE(pixelNear(image, 240, 70, kGround));
    // Column 4 (x 16): maximum 5/64 -> row 47.7; nothing above row 45 there.
    EXPECT_TRUE(pixelNear(image, 16, 40, kGround));
    EXPECT_TRUE(pixelNear(image, 16, 26, kGround));
    EXPECT_GE(distinctColours(image), 3);
}

} // namespace
