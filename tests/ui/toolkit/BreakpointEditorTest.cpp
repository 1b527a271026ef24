// The breakpoint editor: its transfer block (one layout both ways), what setData accepts,
// the mouse (hit radii, drag limits, double-click add and remove, the point cap), the
// coalesced notification, a curve carried to a real signal shaper in a running engine and
// back, and what it draws.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/UiTestSupport.h"
#include "synth/engine/RenderEngineRig.h"
#include "synth/patch/QMPatchAccessorProxy.h"
#include "ui/toolkit/QMBreakpointEditor.h"

using quillmere::QMBreakpointEditor;
using quillmere::QMDataEditor;
using quillmere::QMDataEditorListener;
using quillmere::QMFRange;
using namespace velmora_ui_test;

static_assert(juce::ByteOrder::isBigEndian() == false, "the blocks below are written in the host's order");

namespace {

constexpr int kSide = 200;

using Pair = std::pair<double, double>;

constexpr int32_t kCountOfPairs = std::numeric_limits<int32_t>::min();

// A transfer block: the count (as given, or the number of pairs), then x and y per pair.
std::vector<uint8_t> block(std::initializer_list<Pair> pairs, int32_t count = kCountOfPairs, int extraBytes = 0)
{
    if (count == kCountOfPairs)
        count = static_cast<int32_t>(pairs.size());
    std::vector<uint8_t> bytes(4 + 16 * pairs.size() + static_cast<size_t>(extraBytes), 0xEE);
    std::memcpy(bytes.data(), &count, 4);
    size_t at = 4;
    for (const Pair& p : pairs) {
        std::memcpy(bytes.data() + at, &p.first, 8);
        std::memcpy(bytes.data() + at + 8, &p.second, 8);
        at += 16;
    }
    return bytes;
}

std::vector<uint8_t> dataOf(QMBreakpointEditor& editor)
{
    int length = -1;
    const auto* bytes = static_cast<const uint8_t*>(editor.getData(&length));
    return std::vector<uint8_t>(bytes, bytes + length);
}

void setCurve(QMBreakpointEditor& editor, std::initializer_list<Pair> pairs)
{
    const std::vector<uint8_t> bytes = block(pairs);
    editor.setData(bytes.data(), static_cast<int>(bytes.size()));
}

std::vector<Pair> pointsOf(const QMBreakpointEditor& editor)
{
    std::vector<Pair> out;
    for (const auto& p : editor.getPoints()) {
        EXPECT_EQ(p.z, 0.0);
        out.emplace_back(p.x, p.y);
    }
    return out;
}

// The pixel of a normalised point in an editor of kSide x kSide.
juce::Point<int> pixel(double x, double y)
{
    return {juce::roundToInt(x * kSide), juce::roundToInt((1.0 - y) * kSide)};
}

// Presses close in time and place count as one multiple click, and every release of one
// with two clicks or more is a double click: presses that stand for separate gestures are
// kept further apart in time than that.
void letClicksApart()
{
    pump(juce::MouseEvent::getDoubleClickTimeout() + 100);
}

// The normalised coordinates of a pixel, as a mouse there reads.
double nx(int px) { return px / static_cast<double>(kSide); }
double ny(int py) { return 1.0 - py / static_cast<double>(kSide); }

struct CountingListener : QMDataEditorListener {
    void dataEditorChanged(QMDataEditor*) override { ++calls; }
    int calls = 0;
};

// An editor as the property sheet makes it, on a window, with a listener.
class BreakpointEditorOnWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        editor = std::make_unique<QMBreakpointEditor>(16, QMFRange(0.0, 1.0), QMFRange(0.0, 1.0));
        editor->setSize(kSide, kSide);
        editor->addListener(&listener);
        window = std::make_unique<TestWindow>(*editor, kSide, kSide);
    }
    void TearDown() override
    {
        window.reset();
        editor.reset();
    }

    // Waits for the announcement of what was just done and makes sure no second one follows.
    void expectOneNotification()
    {
        ASSERT_TRUE(waitUntil([&] { return listener.calls > 0; }));
        pump(30);
        EXPECT_EQ(listener.calls, 1);
        listener.calls = 0;
    }

    std::unique_ptr<QMBreakpointEditor> editor;
    std::unique_ptr<TestWindow> window;
    CountingListener listener;
};

// ---------------------------------------------------------------------------------------
// Transfer blocks

TEST(BreakpointEditorData, ANewEditorHandsBackTheDiagonalIn36Bytes)
{
    QMBreakpointEditor editor(16, QMFRange(0.0, 1.0), QMFRange(0.0, 1.0));
    // Count 2, then 0.0, 0.0, 1.0, 1.0 as little-endian doubles.
    const std::vector<uint8_t> expected = {
        0x02, 0x00, 0x00, 0x00,                         //
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, //
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, //
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F, //
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,
    };
    EXPECT_EQ(dataOf(editor), expected);
}

TEST(BreakpointEditorData, SetDataReadsTheLayoutGetDataWrites)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<Pair> expected;
    };
    std::vector<Row> rows = {
        {"three points in order", block({{0.0, 0.2}, {0.4, 0.9}, {1.0, 0.1}}), {{0.0, 0.2}, {0.4, 0.9}, {1.0, 0.1}}},
        {"out of order: sorted by x", block({{1.0, 0.1}, {0.0, 0.2}, {0.6, 0.5}, {0.3, 0.7}}),
         {{0.0, 0.2}, {0.3, 0.7}, {0.6, 0.5}, {1.0, 0.1}}},
        {"outside 0..1 and not numbers: clamped", block({{-0.5, 1.5}, {nan, -2.0}, {0.5, nan}, {inf, -inf}}),
         {{0.0, 1.0}, {0.0, 0.0}, {0.5, 0.0}, {1.0, 0.0}}},
        {"4 bytes past the last point are ignored (40 bytes)", block({{0.0, 0.5}, {1.0, 0.25}}, kCountOfPairs, 4),
         {{0.0, 0.5}, {1.0, 0.25}}},
        {"a count beyond the bytes: only the points there", block({{0.0, 0.5}, {1.0, 0.25}}, 5, 15),
         {{0.0, 0.5}, {1.0, 0.25}}},
        {"a count below the points: only the counted ones", block({{0.0, 0.5}, {0.5, 0.25}, {1.0, 1.0}}, 2),
         {{0.0, 0.5}, {0.5, 0.25}}},
        {"count 0", block({{0.0, 0.5}, {1.0, 0.25}}, 0), {}},
        {"a negative count", block({{0.0, 0.5}, {1.0, 0.25}}, -3), {}},
        {"only the count", block({}, 1), {}},
        {"fewer bytes than a count", std::vector<uint8_t>{2, 0, 0}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMBreakpointEditor editor(16, QMFRange(0.0, 1.0), QMFRange(0.0, 1.0));
        editor.setData(row.bytes.data(), static_cast<int>(row.bytes.size()));
        EXPECT_EQ(pointsOf(editor), row.expected);
        // What was taken comes back in the same layout, and reads in again unchanged.
        const std::vector<uint8_t> out = dataOf(editor);
        ASSERT_EQ(out.size(), 4 + 16 * row.expected.size());
        int32_t count = -1;
        std::memcpy(&count, out.data(), 4);
        EXPECT_EQ(count, static_cast<int32_t>(row.expected.size()));
        QMBreakpointEditor again(16, QMFRange(0.0, 1.0), QMFRange(0.0, 1.0));
        again.setData(out.data(), static_cast<int>(out.size()));
        EXPECT_EQ(dataOf(again), out);
    }

    QMBreakpointEditor editor(16, QMFRange(0.0, 1.0), QMFRange(0.0, 1.0));
    editor.setData(nullptr, 36);
    EXPECT_TRUE(editor.getPoints().count() == 0);
}

TEST(BreakpointEditorData, SetDataKeepsTheFirstPointsUpToTheMaximum)
{
    // 20 points given from right to left: the first 16 of the block are kept (as the
    // engine keeps them), then sorted.
    std::vector<uint8_t> bytes(4 + 20 * 16);
    const int32_t count = 20;
    std::memcpy(bytes.data(), &count, 4);
    for (int i = 0; i < 20; ++i) {
        const double x = (19 - i) / 19.0;
        const double y = i / 100.0;
        std::memcpy(bytes.data() + 4 + 16 * i, &x, 8);
        std::memcpy(bytes.data() + 12 + 16 * i, &y, 8);
    }
    for (int maximum : {16, 3}) {
        SCOPED_TRACE(maximum);
        QMBreakpointEditor editor(maximum, QMFRange(0.0, 1.0), QMFRange(0.0, 1.0));
        editor.setData(bytes.data(), static_cast<int>(bytes.size()));
        std::vector<Pair> expected;
        for (int i = maximum - 1; i >= 0; --i)
            expected.emplace_back((19 - i) / 19.0, i / 100.0);
        EXPECT_EQ(pointsOf(editor), expected);
    }
}

// ---------------------------------------------------------------------------------------
// Mouse

TEST_F(BreakpointEditorOnWindow, APressCatchesAPointWithinItsHitRadius)
{
    // Near the edges (x below 0.075 or above 0.925) the radius is 0.075, elsewhere 0.025;
    // the radius is the point's, wherever the mouse is.
    setCurve(*editor, {{0.0, 0.0}, {0.5, 0.5}, {0.92, 0.3}, {0.93, 0.7}, {1.0, 1.0}});
    struct Row {
        const char* name;
        juce::Point<int> at;
        int selected;
    };
    const Row rows[] = {
        {"first point, 0.0707 away", {10, 190}, 0},
        {"first point, 0.0778 away", {11, 189}, -1},
        {"middle point, 0.02 away", {104, 100}, 1},
        {"middle point, 0.03 away", {106, 100}, -1},
        {"middle point, 0.03 above", {100, 94}, -1},
        {"x 0.92 point, 0.03 to the right (towards the edge)", {190, 140}, -1},
        {"x 0.92 point, 0.02 away", {188, 140}, 2},
        {"x 0.93 point, 0.06 to the right", {198, 60}, 3},
        {"last point, 0.05 away", {195, 8}, 4},
        {"empty middle", {60, 40}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        letClicksApart();
        Mouse::down(*editor, row.at);
        EXPECT_EQ(editor->getSelectedIndex(), row.selected);
        EXPECT_EQ(editor->isDragging(), row.selected >= 0);
        Mouse::up(*editor, row.at);
        EXPECT_FALSE(editor->isDragging());
        // The next press starts clean.
        setCurve(*editor, {{0.0, 0.0}, {0.5, 0.5}, {0.92, 0.3}, {0.93, 0.7}, {1.0, 1.0}});
    }
    pump(30);
    EXPECT_EQ(listener.calls, 0) << "a press alone changes nothing";
}

TEST_F(BreakpointEditorOnWindow, HitRadiiAreMeasuredAcrossEachAxis)
{
    // 400 x 100: 0.02 of the width is 8 pixels, 0.03 of the height only 3.
    window.reset();
    editor->setSize(400, 100);
    window = std::make_unique<TestWindow>(*editor, 400, 100);
    setCurve(*editor, {{0.0, 0.0}, {0.5, 0.5}, {1.0, 1.0}});
    Mouse::down(*editor, {208, 50});
    EXPECT_EQ(editor->getSelectedIndex(), 1);
    Mouse::up(*editor, {208, 50});
    letClicksApart();
    Mouse::down(*editor, {200, 53});
    EXPECT_FALSE(editor->isDragging());
    Mouse::up(*editor, {200, 53});
}

TEST_F(BreakpointEditorOnWindow, DragsStayWithinTheirLimits)
{
    const std::initializer_list<Pair> start = {{0.0, 0.0}, {0.3, 0.5}, {0.6, 0.5}, {1.0, 1.0}};
    struct Row {
        const char* name;
        juce::Point<int> from;
        juce::Point<int> to;
        std::vector<Pair> expected;
    };
    const std::vector<Row> rows = {
        {"the first point only moves vertically", {2, 198}, {100, 50},
         {{0.0, ny(50)}, {0.3, 0.5}, {0.6, 0.5}, {1.0, 1.0}}},
        {"the last point only moves vertically", {198, 2}, {40, 150},
         {{0.0, 0.0}, {0.3, 0.5}, {0.6, 0.5}, {1.0, ny(150)}}},
        {"an interior point stops 0.001 before its right neighbour", pixel(0.3, 0.5), {190, 20},
         {{0.0, 0.0}, {0.6 - 0.001, ny(20)}, {0.6, 0.5}, {1.0, 1.0}}},
        {"an interior point stops 0.001 after its left neighbour, even outside", pixel(0.6, 0.5), {-30, 150},
         {{0.0, 0.0}, {0.3, 0.5}, {0.3 + 0.001, ny(150)}, {1.0, 1.0}}},
        {"y stays within 0..1 above the component", pixel(0.3, 0.5), {80, -40},
         {{0.0, 0.0}, {nx(80), 1.0}, {0.6, 0.5}, {1.0, 1.0}}},
        {"y stays within 0..1 below the component", pixel(0.6, 0.5), {100, 260},
         {{0.0, 0.0}, {0.3, 0.5}, {nx(100), 0.0}, {1.0, 1.0}}},
        {"a press beside every point moves nothing", {150, 150}, {100, 100},
         {{0.0, 0.0}, {0.3, 0.5}, {0.6, 0.5}, {1.0, 1.0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setCurve(*editor, start);
        letClicksApart();
        Mouse::dragFromTo(*editor, row.from, row.to);
        const std::vector<Pair> got = pointsOf(*editor);
        ASSERT_EQ(got.size(), row.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_DOUBLE_EQ(got[i].first, row.expected[i].first) << "point " << i;
            EXPECT_DOUBLE_EQ(got[i].second, row.expected[i].second) << "point " << i;
        }
        EXPECT_FALSE(editor->isDragging());
        pump(30);
        listener.calls = 0;
    }
}

TEST_F(BreakpointEditorOnWindow, APointHemmedInByItsNeighboursMovesOnlyVertically)
{
    setCurve(*editor, {{0.0, 0.0}, {0.5, 0.2}, {0.5005, 0.5}, {0.501, 0.8}, {1.0, 1.0}});
    Mouse::dragFromTo(*editor, {100, 100}, {160, 50});
    const std::vector<Pair> got = pointsOf(*editor);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_DOUBLE_EQ(got[2].first, 0.5005);
    EXPECT_DOUBLE_EQ(got[2].second, ny(50));
    EXPECT_DOUBLE_EQ(got[1].first, 0.5);
    EXPECT_DOUBLE_EQ(got[3].first, 0.501);
}

TEST_F(BreakpointEditorOnWindow, ADragIsAnnouncedOnceWhenItsStepsComeTogether)
{
    // Steps delivered one after the other, before the message loop comes round again, as
    // a burst of pointer motion arrives: one announcement, with the final curve.
    auto* peer = editor->getPeer();
    ASSERT_NE(peer, nullptr);
    const auto left = juce::ModifierKeys::leftButtonModifier;
    auto send = [&](juce::Point<int> at, juce::ModifierKeys mods, int64_t time) {
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), mods,
                               juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, time);
    };
    juce::Point<int> from = pixel(0.5, 0.5);
    setCurve(*editor, {{0.0, 0.0}, {0.5, 0.5}, {1.0, 1.0}});
    int64_t time = juce::Time::currentTimeMillis();
    send(from, {}, time);
    juce::ModifierKeys::currentModifiers = left;
    send(from, left, time += 20);
    for (int step = 1; step <= 6; ++step)
        send(from + juce::Point<int>(0, -10 * step), left, time += 20);
    juce::ModifierKeys::currentModifiers = {};
    send(from + juce::Point<int>(0, -60), {}, time += 20);
    EXPECT_EQ(listener.calls, 0);
    EXPECT_DOUBLE_EQ(pointsOf(*editor)[1].second, ny(100 - 60));
    expectOneNotification();

    // Steps with the message loop running in between are announced as they come.
    Mouse::dragFromTo(*editor, {100, 40}, {100, 160}, 4);
    pump(50);
    EXPECT_GE(listener.calls, 2);
}

TEST_F(BreakpointEditorOnWindow, DoubleClicksAddAndRemovePoints)
{
    struct Row {
        const char* name;
        juce::Point<int> at;
        std::vector<Pair> expected;
    };
    // Each row starts from the curve the row before left.
    const std::vector<Row> rows = {
        {"an empty spot adds a point in x order", {100, 40}, {{0.0, 0.0}, {0.5, ny(40)}, {1.0, 1.0}}},
        {"another, left of it", {50, 150}, {{0.0, 0.0}, {0.25, 0.25}, {0.5, ny(40)}, {1.0, 1.0}}},
        {"an interior point is removed", {52, 150}, {{0.0, 0.0}, {0.5, ny(40)}, {1.0, 1.0}}},
        {"the first point is kept, a point added beside it", {2, 198},
         {{0.0, 0.0}, {nx(2), ny(198)}, {0.5, ny(40)}, {1.0, 1.0}}},
        {"the last point is kept, a point added beside it", {197, 3},
         {{0.0, 0.0}, {nx(2), ny(198)}, {0.5, ny(40)}, {nx(197), ny(3)}, {1.0, 1.0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        letClicksApart();
        Mouse::doubleClick(*editor, row.at);
        const std::vector<Pair> got = pointsOf(*editor);
        ASSERT_EQ(got.size(), row.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_DOUBLE_EQ(got[i].first, row.expected[i].first) << "point " << i;
            EXPECT_DOUBLE_EQ(got[i].second, row.expected[i].second) << "point " << i;
        }
        expectOneNotification();
    }
}

TEST_F(BreakpointEditorOnWindow, AFullCurveTakesNoMorePointsButStillAnnounces)
{
    // 16 points, x 0, 1/15, ..., 1, all at y 0.1.
    std::vector<uint8_t> bytes(4 + 16 * 16);
    const int32_t count = 16;
    std::memcpy(bytes.data(), &count, 4);
    for (int i = 0; i < 16; ++i) {
        const double x = i / 15.0;
        const double y = 0.1;
        std::memcpy(bytes.data() + 4 + 16 * i, &x, 8);
        std::memcpy(bytes.data() + 12 + 16 * i, &y, 8);
    }
    editor->setData(bytes.data(), static_cast<int>(bytes.size()));
    const std::vector<uint8_t> full = dataOf(*editor);
    Mouse::doubleClick(*editor, {100, 40});
    EXPECT_EQ(dataOf(*editor), full);
    expectOneNotification();

    // Removing is still possible, and then adding again.
    letClicksApart();
    Mouse::doubleClick(*editor, pixel(7 / 15.0, 0.1));
    EXPECT_EQ(editor->getPoints().count(), 15);
    expectOneNotification();
    letClicksApart();
    Mouse::doubleClick(*editor, {100, 40});
    EXPECT_EQ(editor->getPoints().count(), 16);
    expectOneNotification();
}

TEST_F(BreakpointEditorOnWindow, SetDataDuringADragEndsTheDrag)
{
    setCurve(*editor, {{0.0, 0.0}, {0.3, 0.3}, {0.6, 0.6}, {1.0, 1.0}});
    // The last point (index 3) is pressed and dragged...
    Mouse::down(*editor, {198, 2});
    Mouse::drag(*editor, {198, 50});
    ASSERT_EQ(editor->getSelectedIndex(), 3);
    // ... when the parameter changes elsewhere to a curve of two points.
    setCurve(*editor, {{0.0, 0.5}, {1.0, 0.5}});
    EXPECT_FALSE(editor->isDragging());
    Mouse::drag(*editor, {198, 120});
    Mouse::drag(*editor, {150, 180});
    Mouse::up(*editor, {150, 180});
    EXPECT_EQ(pointsOf(*editor), (std::vector<Pair>{{0.0, 0.5}, {1.0, 0.5}}));

    // The same with the first point, which the new curve still has.
    setCurve(*editor, {{0.0, 0.0}, {0.3, 0.3}, {1.0, 1.0}});
    Mouse::down(*editor, {2, 198});
    Mouse::drag(*editor, {2, 150});
    setCurve(*editor, {{0.0, 0.5}, {1.0, 0.5}});
    Mouse::drag(*editor, {2, 20});
    Mouse::up(*editor, {2, 20});
    EXPECT_EQ(pointsOf(*editor), (std::vector<Pair>{{0.0, 0.5}, {1.0, 0.5}}));
}

TEST_F(BreakpointEditorOnWindow, WhatTheMouseMadeReadsBackUnchanged)
{
    Mouse::doubleClick(*editor, {40, 60});
    letClicksApart();
    Mouse::doubleClick(*editor, {130, 170});
    letClicksApart();
    Mouse::dragFromTo(*editor, {40, 60}, {70, 20});
    Mouse::dragFromTo(*editor, {2, 198}, {2, 120});
    const std::vector<uint8_t> made = dataOf(*editor);
    ASSERT_EQ(made.size(), 4u + 4 * 16);
    editor->setData(made.data(), static_cast<int>(made.size()));
    EXPECT_EQ(dataOf(*editor), made);
}

// ---------------------------------------------------------------------------------------
// A curve through the engine

using namespace velmora_render_engine_test;
using quillmere::QMPatchAccessorProxy;
using quillmere::QMRenderEngine;

// A running engine with one part: oscillator -> shaper -> shaper -> output.
class ShaperPart {
public:
    ShaperPart()
    {
        engine.setActive(true);
        const std::vector<uint8_t> bytes =
            patchBytes(engine,
                       {{quillmere::kClassIdOscillator}, {quillmere::kClassIdSignalShaper},
                        {quillmere::kClassIdSignalShaper}, {quillmere::kClassIdOutput}},
                       {{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 3, 0}}, 3, 0.5);
        uint64_t id = 0;
        EXPECT_EQ(engine.addPart(0, 0, false, &id), quillmere::kStatusDone);
        part = static_cast<int64_t>(id);
        EXPECT_EQ(loadAndWait(engine, part, bytes), quillmere::kStatusDone);
        // The shapers as the network view finds them: by the kind the accessor reports.
        const int32_t shaperKind = QMRenderEngine::operatorTypeFromClassId(quillmere::kClassIdSignalShaper);
        withAccessor([&](QMPatchAccessorProxy& record) {
            for (int32_t i = 0; i < record.getNodeCount(); ++i) {
                int64_t node = 0;
                int32_t kind = 0;
                if (record.getNodeIdAt(i, &node) == quillmere::kStatusDone
                    && record.getOperatorKind(node, &kind) == quillmere::kStatusDone && kind == shaperKind)
                    shapers.push_back(node);
            }
        });
        EXPECT_EQ(shapers.size(), 2u);
    }

    // Reads through a fresh accessor record of the part's patch.
    template <class Read>
    void withAccessor(Read&& read)
    {
        uint64_t proxy = 0;
        QMPatchAccessorProxy* record = nullptr;
        ASSERT_EQ(engine.getPartPatchProxyId(part, 0, &proxy), quillmere::kStatusDone);
        ASSERT_EQ(engine.acquireAccessorProxy(proxy, &record), quillmere::kStatusDone);
        read(*record);
        engine.releaseAccessorProxy(proxy);
    }

    // The shaper's curve as the accessor gives it: the pair count and the (x, y) doubles.
    std::vector<double> curveOf(int64_t node)
    {
        std::vector<double> values;
        withAccessor([&](QMPatchAccessorProxy& record) {
            int32_t count = -1;
            const void* points = nullptr;
            ASSERT_EQ(record.getBreakpointParameter(node, 0, &count, &points), quillmere::kStatusDone);
            ASSERT_GE(count, 0);
            values.resize(2 * static_cast<size_t>(count));
            if (count > 0)
                std::memcpy(values.data(), points, values.size() * sizeof(double));
        });
        return values;
    }

    // Posts a curve given as a transfer block (count, then pairs) to the shaper.
    void post(int64_t node, const std::vector<uint8_t>& transfer)
    {
        int32_t count = 0;
        std::memcpy(&count, transfer.data(), 4);
        std::vector<double> values(2 * static_cast<size_t>(count));
        std::memcpy(values.data(), transfer.data() + 4, values.size() * sizeof(double));
        ASSERT_EQ(engine.setOperatorParameterCurve(part, node, nullptr, 0, count, values.data()),
                  quillmere::kStatusDone);
    }

    QMRenderEngine engine;
    int64_t part = 0;
    std::vector<int64_t> shapers;
};

// The block a property sheet builds from what the accessor gives.
std::vector<uint8_t> transferOf(const std::vector<double>& curve)
{
    const int32_t count = static_cast<int32_t>(curve.size() / 2);
    std::vector<uint8_t> bytes(4 + curve.size() * sizeof(double));
    std::memcpy(bytes.data(), &count, 4);
    std::memcpy(bytes.data() + 4, curve.data(), curve.size() * sizeof(double));
    return bytes;
}

TEST(BreakpointEditorEngine, ACurveReadFromTheShaperAndWrittenBackIsUnchanged)
{
    ShaperPart rig;
    ASSERT_EQ(rig.shapers.size(), 2u);
    const int64_t shaper = rig.shapers[0];
    const int64_t marker = rig.shapers[1];

    // A curve of its own in the shaper first (the engine keeps it at its own resolution).
    rig.post(shaper, block({{0.0, 0.1}, {0.8, 0.9}, {0.2, 0.7}, {0.5, 0.3}, {1.0, 0.4}}));
    std::vector<double> stored;
    ASSERT_TRUE(waitUntil([&] {
        stored = rig.curveOf(shaper);
        return stored.size() == 10;
    }));
    EXPECT_NEAR(stored[2], 0.2, 1e-4);
    EXPECT_NEAR(stored[3], 0.7, 1e-4);

    // Into the editor as the property sheet hands it over, and back out.
    QMBreakpointEditor editor(16, QMFRange(0.0, 1.0), QMFRange(0.0, 1.0));
    const std::vector<uint8_t> read = transferOf(stored);
    editor.setData(read.data(), static_cast<int>(read.size()));
    const std::vector<uint8_t> written = dataOf(editor);
    EXPECT_EQ(written, read);

    // Written back to the engine, then a marker curve to the other shaper: the worker
    // applies them in turn, so once the marker shows, the write-back has been applied.
    rig.post(shaper, written);
    rig.post(marker, block({{0.0, 1.0}, {0.5, 0.0}, {1.0, 1.0}}));
    ASSERT_TRUE(waitUntil([&] { return rig.curveOf(marker).size() == 6; }));
    EXPECT_EQ(rig.curveOf(shaper), stored);
}

TEST(BreakpointEditorEngine, AnEditReachesTheShaperAndComesBackAsTheShaperKeepsIt)
{
    VELMORA_REQUIRE_DISPLAY();
    ShaperPart rig;
    ASSERT_EQ(rig.shapers.size(), 2u);
    const int64_t shaper = rig.shapers[0];
    const std::vector<double> identity = rig.curveOf(shaper);
    ASSERT_EQ(identity, (std::vector<double>{0.0, 0.0, 1.0, 1.0}));

    QMBreakpointEditor editor(16, QMFRange(0.0, 1.0), QMFRange(0.0, 1.0));
    editor.setSize(kSide, kSide);
    TestWindow window(editor, kSide, kSide);
    const std::vector<uint8_t> read = transferOf(identity);
    editor.setData(read.data(), static_cast<int>(read.size()));
    Mouse::doubleClick(editor, {60, 30});
    letClicksApart();
    Mouse::dragFromTo(editor, {198, 2}, {198, 150});
    const std::vector<Pair> edited = pointsOf(editor);
    ASSERT_EQ(edited.size(), 3u);

    rig.post(shaper, dataOf(editor));
    std::vector<double> stored;
    ASSERT_TRUE(waitUntil([&] {
        stored = rig.curveOf(shaper);
        return stored.size() == 6;
    }));
    // The shaper keeps coordinates in steps of 1/32767.
    for (size_t i = 0; i < edited.size(); ++i) {
        EXPECT_NEAR(stored[2 * i], edited[i].first, 1.0 / 32767) << "point " << i;
        EXPECT_NEAR(stored[2 * i + 1], edited[i].second, 1.0 / 32767) << "point " << i;
    }
    // Read back, the editor shows exactly what the shaper keeps.
    const std::vector<uint8_t> back = transferOf(stored);
    editor.setData(back.data(), static_cast<int>(back.size()));
    EXPECT_EQ(dataOf(editor), back);
}

// ---------------------------------------------------------------------------------------
// Drawing

// Holds the editor on a grey ground, so the rounded corners show.
class Ground : public juce::Component {
public:
    explicit Ground(juce::Component& child)
    {
        setSize(kSide + 20, kSide + 20);
        child.setBounds(10, 10, kSide, kSide);
        addAndMakeVisible(child);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xFF707070)); }
};

bool isBlue(const juce::Image& image, int x, int y)
{
    const juce::Colour c = image.getPixelAt(x, y);
    return c.getBlue() > 100 && c.getRed() < 40 && c.getGreen() < 40;
}

bool isBright(const juce::Image& image, int x, int y)
{
    const juce::Colour c = image.getPixelAt(x, y);
    return c.getRed() > 100 && c.getGreen() > 100 && c.getBlue() > 100;
}

TEST_F(BreakpointEditorOnWindow, DrawsAxesCurveAndPoints)
{
    window.reset();
    Ground ground(*editor);
    TestWindow groundWindow(ground, ground.getWidth(), ground.getHeight());
    const juce::Point<int> offset(10, 10);

    struct Shot {
        const char* name;
        std::vector<Pair> curve;
    };
    const std::vector<Shot> shots = {
        {"diagonal", {{0.0, 0.0}, {1.0, 1.0}}},
        {"five points", {{0.0, 0.25}, {0.25, 0.75}, {0.5, 0.5}, {0.75, 0.875}, {1.0, 0.125}}},
        {"sixteen points", {}},
    };
    for (Shot shot : shots) {
        SCOPED_TRACE(shot.name);
        if (shot.curve.empty()) {
            // A full curve: a zigzag between 0.3 and 0.7.
            for (int i = 0; i < 16; ++i)
                shot.curve.emplace_back(i / 15.0, i % 2 == 0 ? 0.3 : 0.7);
        }
        std::vector<uint8_t> bytes(4 + 16 * shot.curve.size());
        const int32_t count = static_cast<int32_t>(shot.curve.size());
        std::memcpy(bytes.data(), &count, 4);
        for (size_t i = 0; i < shot.curve.size(); ++i) {
            std::memcpy(bytes.data() + 4 + 16 * i, &shot.curve[i].first, 8);
            std::memcpy(bytes.data() + 12 + 16 * i, &shot.curve[i].second, 8);
        }
        editor->setData(bytes.data(), static_cast<int>(bytes.size()));
        pump(30);
        const juce::Image image = snapshot(ground, shot.name);
        // Grey ground at the rounded corner, black inside.
        EXPECT_TRUE(pixelNear(image, 10, 10, juce::Colour(0xFF707070), 10));
        EXPECT_TRUE(pixelNear(image, 10 + 170, 10 + 120, juce::Colours::black, 2));
        // The blue axes along the left and bottom edges.
        EXPECT_TRUE(isBlue(image, 10 + 2, 10 + 100) || isBlue(image, 10 + 1, 10 + 100));
        EXPECT_TRUE(isBlue(image, 10 + 60, 10 + kSide - 2) || isBlue(image, 10 + 60, 10 + kSide - 3));
        // A white ring of radius 5 around every point, and the polyline between them.
        for (const Pair& p : shot.curve) {
            const juce::Point<int> c = offset + pixel(p.first, p.second);
            if (p.first > 0.0 && p.first < 1.0) {
                EXPECT_TRUE(isBright(image, c.x, c.y - 5) || isBright(image, c.x, c.y - 6)) << p.first;
            }
        }
        for (size_t i = 1; i < shot.curve.size(); ++i) {
            const double mx = (shot.curve[i - 1].first + shot.curve[i].first) / 2;
            const double my = (shot.curve[i - 1].second + shot.curve[i].second) / 2;
            const juce::Point<int> m = offset + pixel(mx, my);
            bool lit = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    lit = lit || isBright(image, m.x + dx, m.y + dy);
            EXPECT_TRUE(lit) << "segment " << i;
        }
    }
}

} // namespace
