// The level meter: what setLevel takes (NaN, negative and too large values, the level
// held between paints, the peak kept), the lamp colours worked out by hand from the
// thresholds for levels from silence past the end of the range (where the colour used to
// wrap to black), the image bar showing the meter ramp from the bottom up to the peak,
// and the poll of a level source with its peak decay, stopped and started again.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/UiTestSupport.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMSignalMeterComponent.h"

using juce::Colour;
using quillmere::QMFRange;
using quillmere::QMSignalMeterComponent;
using namespace velmora_ui_test;

namespace {

// The configurations the interface uses, constants as single-precision values widened.
std::unique_ptr<QMSignalMeterComponent> patchEditorLamp()
{
    return std::make_unique<QMSignalMeterComponent>(200, 2, 0.95f, 0.0f, QMFRange(0.0, 1.5f), 0.8f);
}
std::unique_ptr<QMSignalMeterComponent> presetBarMeter()
{
    return std::make_unique<QMSignalMeterComponent>(250, 1, 0.95f, 0.5f, QMFRange(0.0, 1.0f), 0.9f);
}

class SignalMeter : public ::testing::Test {
protected:
    void SetUp() override { VELMORA_REQUIRE_DISPLAY(); }
    void TearDown() override { quillmere::QMInterfaceLibGlobals::getInstance()->clearImageCache(); }
};

TEST_F(SignalMeter, SetLevelLimitsAndIgnoresNaN)
{
    auto meter = patchEditorLamp();
    meter->setRunning(1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double limit = 1.2000000476837158; // 1.2 in single precision

    struct Row {
        const char* name;
        double value;
        bool changed;
        double level;
        double peak;
    };
    const Row rows[] = {
        {"NaN on a silent meter", nan, false, 0.0, 0.0},
        {"a negative level is silence", -3.0, false, 0.0, 0.0},
        {"0.5 rises", 0.5, true, 0.5, 0.5},
        {"a lower level is not taken", 0.25, false, 0.5, 0.5},
        {"a negative level never lowers it", -0.75, false, 0.5, 0.5},
        {"NaN changes nothing", nan, false, 0.5, 0.5},
        {"5.0 is limited", 5.0, true, limit, limit},
        {"5.0 again changes nothing", 5.0, false, limit, limit},
        {"infinity is limited too", inf, false, limit, limit},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(meter->setLevel(row.value), row.changed);
        EXPECT_EQ(meter->getLevel(), row.level);
        EXPECT_EQ(meter->getPeak(), row.peak);
    }
    EXPECT_TRUE(meter->isDirty());

    // A paint shows the level and starts collecting anew; the peak stays.
    meter->setSize(10, 10);
    juce::Image image(juce::Image::ARGB, 10, 10, true);
    juce::Graphics g(image);
    meter->paintEntireComponent(g, true);
    EXPECT_FALSE(meter->isDirty());
    EXPECT_EQ(meter->getLevel(), 0.0);
    EXPECT_EQ(meter->getPeak(), limit);
    EXPECT_TRUE(meter->setLevel(0.3));
    EXPECT_EQ(meter->getLevel(), 0.3);
    EXPECT_EQ(meter->getPeak(), limit);
}

TEST_F(SignalMeter, LampColoursFromSilenceToBeyondTheRange)
{
    // Thresholds as the meters hold them: middle M, high T; range end E.
    const double M = 0.8f, T = 0.95f, E = 1.5f;
    struct Row {
        const char* name;
        double level;
        Colour expected;
    };
    const Row rows[] = {
        {"silence is black", 0.0, Colour(0xFF000000)},
        {"half the middle", 0.4, Colour(0xFF007F00)},       // 255 x 0.4 / M = 127.49
        {"the middle is pure green", M, Colour(0xFF00FF00)},
        {"two thirds to the high", 0.9, Colour(0xFFD5D500)}, // 128 + 128 x 0.1 / 0.15 = 213.3
        {"the high threshold is full yellow", T, Colour(0xFFFFFF00)},
        {"a third of the red ramp", 1.2, Colour(0xFFBA0000)}, // 128 + 128 x 0.25 / 0.55 = 186.2
        {"the range end is full red", E, Colour(0xFFFF0000)},
    };
    auto meter = patchEditorLamp();
    meter->setRunning(1);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(meter->lampColour(row.level), row.expected);
    }

    // Levels up to 1.2 on a meter whose range ends at 1.0 (the preset bar's thresholds)
    // stay full red; a meter whose thresholds meet stays bright.
    QMSignalMeterComponent shortRange(250, 2, 0.95f, 0.5f, QMFRange(0.0, 1.0f), 0.9f);
    shortRange.setRunning(1);
    EXPECT_EQ(shortRange.lampColour(1.0f), Colour(0xFFFF0000));
    EXPECT_EQ(shortRange.lampColour(QMSignalMeterComponent::kLevelLimit), Colour(0xFFFF0000));
    QMSignalMeterComponent degenerate(250, 2, 0.9f, 0.0f, QMFRange(0.0, 0.9f), 0.9f);
    degenerate.setRunning(1);
    EXPECT_EQ(degenerate.lampColour(0.9f), Colour(0xFF00FF00));
    EXPECT_EQ(degenerate.lampColour(1.0), Colour(0xFFFF0000));
}

TEST_F(SignalMeter, TheLampFillsTheMeterWithTheLevelsColour)
{
    // A lamp whose range ends at 1.0, below the highest level 1.2: full scale and beyond
    // are the brightest red (they used to wrap round to black).
    auto meter = std::make_unique<QMSignalMeterComponent>(200, 2, 0.95f, 0.0f, QMFRange(0.0, 1.0f), 0.8f);
    meter->setRunning(1);
    meter->setSize(24, 24);
    TestWindow window(*meter, 24, 24);
    const struct {
        const char* name;
        double level;
        Colour expected;
    } rows[] = {
        {"silent", 0.0, Colour(0xFF000000)},
        {"middle", 0.8f, Colour(0xFF00FF00)},
        {"high", 0.95f, Colour(0xFFFFFF00)},
        {"red ramp", 0.975f, Colour(0xFFC00000)}, // 128 + 128 x 0.025 / 0.05 = 192
        {"full", 1.0f, Colour(0xFFFF0000)},
        {"over", 5.0, Colour(0xFFFF0000)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        meter->setLevel(row.level);
        const auto shot = snapshot(*meter, row.name);
        for (const auto& p : {juce::Point<int>(0, 0), juce::Point<int>(12, 12), juce::Point<int>(23, 23)})
            EXPECT_TRUE(pixelNear(shot, p.x, p.y, row.expected, 0));
        EXPECT_EQ(distinctColours(shot), 1);
    }
}

TEST_F(SignalMeter, TheImageBarShowsTheRampUpToThePeak)
{
    auto meter = presetBarMeter();
    meter->setRunning(1);
    // The ramp is 20 x 200: a meter of that size shows it 1:1.
    meter->setSize(20, 200);
    TestWindow window(*meter, 20, 200);
    const juce::Image ramp = quillmere::QMInterfaceLibGlobals::getInstance()->getImage(quillmere::QMIcon::meterRamp);
    ASSERT_EQ(ramp.getWidth(), 20);
    ASSERT_EQ(ramp.getHeight(), 200);

    // Peak 0.5: rows 0..99 black, rows 100..199 the ramp's own rows 100..199.
    meter->setLevel(0.5);
    const auto half = snapshot(*meter, "half");
    for (int y : {0, 50, 99})
        EXPECT_TRUE(pixelNear(half, 10, y, Colour(0xFF000000), 0)) << "row " << y;
    for (int y : {100, 120, 150, 196, 199})
        EXPECT_TRUE(pixelNear(half, 10, y, ramp.getPixelAt(10, y), 3)) << "row " << y;
    // Every eighth row from row 7 is a dark gap between lamps, so the last row is one.
    EXPECT_TRUE(pixelNear(half, 10, 196, Colour(0xFF2FBF4A), 12)) << "green at the bottom";

    // A higher level raises the peak; the whole ramp at 1.2 (shown up to 1).
    meter->setLevel(1.2);
    const auto full = snapshot(*meter, "full");
    for (int y : {0, 3, 100, 199})
        EXPECT_TRUE(pixelNear(full, 10, y, ramp.getPixelAt(10, y), 3)) << "row " << y;
    EXPECT_TRUE(pixelNear(full, 10, 0, Colour(0xFFE8322C), 12)) << "red at the top";

    // A quarter on a meter half the ramp's size: rows 75..99 show ramp rows 150..199.
    meter->setSize(10, 100);
    auto small = presetBarMeter();
    small->setRunning(1);
    small->setSize(10, 100);
    small->setLevel(0.25);
    juce::Component holder;
    holder.setSize(10, 100);
    holder.addAndMakeVisible(*small);
    const auto quarter = snapshot(*small, "quarter");
    EXPECT_TRUE(pixelNear(quarter, 5, 74, Colour(0xFF000000), 0));
    EXPECT_TRUE(pixelNear(quarter, 5, 98, ramp.getPixelAt(10, 196), 16));
    EXPECT_TRUE(pixelNear(quarter, 5, 80, ramp.getPixelAt(10, 161), 16));
}

struct Source {
    std::vector<double> values;
    int calls = 0;
    std::vector<std::array<int, 4>> arguments;
};

double readSource(void* context, int a, int b, int c, int d)
{
    auto* source = static_cast<Source*>(context);
    source->arguments.push_back({a, b, c, d});
    const double v = source->calls < static_cast<int>(source->values.size()) ? source->values[source->calls] : 0.0;
    ++source->calls;
    return v;
}

TEST_F(SignalMeter, PollsItsSourceAndLetsThePeakFall)
{
    // 20 ms polls, decay 0.5: after a first reading of 0.8 and silence after it, the peak
    // is 0.8 x 0.5^(k - 1) after k readings.
    QMSignalMeterComponent meter(20, 1, 0.95f, 0.5f, QMFRange(0.0, 1.0f), 0.9f);
    meter.setSize(20, 200);
    Source source;
    source.values = {0.8};
    meter.setLevelSource(readSource, &source, 3, 5, 7);
    TestWindow window(meter, 20, 200);
    ASSERT_TRUE(waitUntil([&] { return source.calls >= 4; }));
    const int k = source.calls;
    EXPECT_DOUBLE_EQ(meter.getPeak(), 0.8 * std::pow(0.5, k - 1));
    for (const auto& args : source.arguments)
        EXPECT_EQ(args, (std::array<int, 4>{3, 5, 7, 0}));

    // Stopped: no more readings. Another state leaves it stopped; 0 starts it again.
    meter.setRunning(1);
    const int stoppedAt = source.calls;
    pump(150);
    EXPECT_EQ(source.calls, stoppedAt);
    meter.setRunning(5);
    pump(150);
    EXPECT_EQ(source.calls, stoppedAt);
    meter.setRunning(0);
    EXPECT_TRUE(waitUntil([&] { return source.calls >= stoppedAt + 2; }));
    meter.setRunning(1);
}

TEST_F(SignalMeter, AChangeNotYetPaintedIsShownBeforeTheSourceIsAskedAgain)
{
    // A meter that is not on screen is never painted: its first reading stays unshown, so
    // the source is not asked again.
    QMSignalMeterComponent meter(20, 2, 0.95f, 0.0f, QMFRange(0.0, 1.5f), 0.8f);
    Source source;
    source.values = {0.5};
    meter.setLevelSource(readSource, &source, 0, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return source.calls >= 1; }));
    pump(150);
    EXPECT_EQ(source.calls, 1);
    EXPECT_TRUE(meter.isDirty());
    meter.setRunning(1);
}

} // namespace
