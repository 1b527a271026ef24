// The slider array: its transfer block written out by hand (count first, both ways), so a
// block read back and written again is unchanged, values beyond the sliders kept through
// later edits, short and lying blocks; the columns worked with simulated presses and drags
// (plain, fine with Shift, painted across with Ctrl, a double-click, a press right of the
// last column), the value typed into the label, and the bars as they look, at pixels
// worked out from the layout rules.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "SharedDisplay.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMDataEditorListener.h"
#include "ui/toolkit/QMSliderArray.h"

using juce::Colour;
using quillmere::QMDataEditor;
using quillmere::QMDataEditorListener;
using quillmere::QMFRange;
using quillmere::QMSliderArray;
using namespace velmora_ui_test;

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putDouble(Bytes& b, double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// A block as the engine hands it over: count, then the values.
Bytes block(int32_t count, const std::vector<double>& values)
{
    Bytes b;
    put32(b, static_cast<uint32_t>(count));
    for (double v : values)
        putDouble(b, v);
    return b;
}

Bytes dataOf(QMSliderArray& array)
{
    int length = -1;
    const auto* data = static_cast<const uint8_t*>(array.getData(&length));
    return Bytes(data, data + length);
}

std::vector<double> valuesOf(const QMSliderArray& array)
{
    return std::vector<double>(array.getValues().begin(), array.getValues().end());
}

struct Counter : QMDataEditorListener {
    void dataEditorChanged(QMDataEditor*) override { ++calls; }
    int calls = 0;
};

TEST(SliderArrayData, ANewArrayHandsBackCountAndZeros)
{
    QMSliderArray array(16, QMFRange(0.0, 1.0));
    Bytes expected = {0x10, 0x00, 0x00, 0x00};
    expected.resize(132, 0x00);
    EXPECT_EQ(dataOf(array), expected);
    // The block is the array's own, kept between calls of one size.
    int length = 0;
    void* first = array.getData(&length);
    EXPECT_EQ(array.getData(&length), first);
}

TEST(SliderArrayData, SetDataReadsTheBlockGetDataWrites)
{
    const std::vector<double> start = {0.9, 0.9, 0.9, 0.9, 0.9, 0.9};
    struct Row {
        const char* name;
        Bytes bytes;
        std::vector<double> after;
    };
    Bytes lying = block(5, {0.1, 0.2});
    lying.insert(lying.end(), {1, 2, 3, 4, 5, 6, 7}); // a part of a third value
    Bytes shortBlock = {0x03, 0x00, 0x00};
    const Row rows[] = {
        {"three values set the first three", block(3, {0.1, 0.2, 0.3}), {0.1, 0.2, 0.3, 0.9, 0.9, 0.9}},
        {"shorter than a count: nothing", shortBlock, start},
        {"a count above what is there: only whole values", lying, {0.1, 0.2, 0.9, 0.9, 0.9, 0.9}},
        {"a negative count: nothing", block(-2, {0.1, 0.2}), start},
        {"a count of 0: nothing", block(0, {0.1}), start},
        {"values outside 0..1 kept as they are", block(2, {-0.5, 7.0}), {-0.5, 7.0, 0.9, 0.9, 0.9, 0.9}},
        {"more values than sliders are kept", block(8, {1, 2, 3, 4, 5, 6, 7, 8}), {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QMSliderArray array(6, QMFRange(0.0, 1.0));
        const Bytes initial = block(6, start);
        array.setData(initial.data(), static_cast<int>(initial.size()));
        array.setData(row.bytes.data(), static_cast<int>(row.bytes.size()));
        EXPECT_EQ(valuesOf(array), row.after);
        EXPECT_EQ(dataOf(array), block(static_cast<int32_t>(row.after.size()), row.after));
    }
    QMSliderArray array(2, QMFRange(0.0, 1.0));
    array.setData(nullptr, 100);
    EXPECT_EQ(valuesOf(array), (std::vector<double>{0.0, 0.0}));
}

TEST(SliderArrayData, ABlockWrittenBackIsUnchanged)
{
    QMSliderArray array(16, QMFRange(0.0, 1.0));
    std::vector<double> values;
    for (int i = 0; i < 16; ++i)
        values.push_back(std::sin(i * 0.7) * 1.3);
    values[4] = std::numeric_limits<double>::quiet_NaN();
    values[9] = -0.0;
    values[11] = 1e-300;
    const Bytes original = block(16, values);
    array.setData(original.data(), static_cast<int>(original.size()));
    for (int round = 0; round < 3; ++round) {
        int length = 0;
        void* data = array.getData(&length);
        const Bytes copy(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
        array.setData(data, length);
        EXPECT_EQ(dataOf(array), original) << "round " << round;
        EXPECT_EQ(copy, original);
    }
}

// Opens the label's editor with a click, types the text and Return. Another program's
// window opening takes the focus, and the label then closes its editor (taking what was
// typed so far): the whole entry is made again, as a person would.
bool typeIntoLabel(juce::Label& label, const char* text)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        // JUCE takes a press held longer than 300 ms (by the events' times) for a drag,
        // which a loaded machine can make of a click: click again, as a person would.
        if (!waitUntil([&] {
                if (label.getCurrentTextEditor() == nullptr)
                    Mouse::click(label, {20, 10});
                return label.getCurrentTextEditor() != nullptr;
            }))
            return false;
        juce::Component::SafePointer<juce::TextEditor> editor(label.getCurrentTextEditor());
        if (!holdFocus(*editor) || editor == nullptr)
            continue;
        editor->selectAll();
        for (const char* c = text; *c != '\0' && editor != nullptr; ++c)
            pressWithFocus(*editor, juce::KeyPress(static_cast<int>(*c), {}, static_cast<juce::juce_wchar>(*c)));
        if (editor == nullptr)
            continue;
        pressWithFocus(*editor, juce::KeyPress(juce::KeyPress::returnKey));
        if (waitUntil([&] { return label.getCurrentTextEditor() == nullptr; }))
            return true;
    }
    return false;
}

class SliderArray : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::Desktop::setMousePosition(pointerParking());
    }

    // 16 sliders, 161 x 160: columns 10 apart from x 1, 9 wide; the mouse's column is
    // trunc(x / 10.0625); bars 140 high over the 20-pixel label.
    static constexpr int kW = 161;
    static constexpr int kH = 160;
    static juce::Point<int> column(int i, int y) { return {1 + 10 * i + 4, y}; }
    // The value a press at y sets: (160 - y) / 160.
    static double valueAtY(int y) { return (kH - y) / static_cast<double>(kH); }
};

TEST_F(SliderArray, PressesAndDragsSetTheColumns)
{
    QMSliderArray array(16, QMFRange(0.0, 1.0));
    array.setSize(kW, kH);
    Counter counter;
    array.addListener(&counter);
    TestWindow window(array, kW, kH);
    moveToQuietCorner(window);
    const auto left = juce::ModifierKeys::leftButtonModifier;
    const auto ctrl = juce::ModifierKeys(juce::ModifierKeys::ctrlModifier | left);
    const auto shift = juce::ModifierKeys(juce::ModifierKeys::shiftModifier | left);

    // A plain press picks a column and shows its value; it sets nothing.
    EXPECT_EQ(array.getSelectedIndex(), -1);
    EXPECT_FALSE(array.getValueLabel().isEditableOnSingleClick());
    Mouse::click(array, column(3, 50));
    EXPECT_EQ(array.getSelectedIndex(), 3);
    EXPECT_EQ(array.getValueLabel().getText(), "0");
    EXPECT_TRUE(array.getValueLabel().isEditableOnSingleClick());
    EXPECT_EQ(array.getValueLabel().findColour(juce::Label::backgroundColourId), Colour(0xFF00FF00));
    EXPECT_EQ(valuesOf(array), std::vector<double>(16, 0.0));
    EXPECT_TRUE(waitUntil([&] { return counter.calls >= 1; }));

    // Ctrl: the press sets the value from the height; a plain drag follows the mouse.
    Mouse::down(array, column(5, 40), ctrl);
    EXPECT_EQ(array.getValues()[5], 0.75);
    EXPECT_EQ(array.getValueLabel().getText(), "0.75");
    Mouse::drag(array, column(5, 80));
    EXPECT_EQ(array.getValues()[5], 0.5);
    // Shift pressed during the drag (JUCE reads keys from the keyboard state, buttons
    // from the event): a hundredth of the way to the mouse's value (1.0 at the top).
    juce::ModifierKeys::currentModifiers = shift;
    Mouse::drag(array, column(5, 0), shift);
    EXPECT_DOUBLE_EQ(array.getValues()[5], 0.5 + 0.5 * 0.009999999776482582);
    const double old = array.getValues()[5];
    Mouse::drag(array, column(5, 1), shift);
    EXPECT_DOUBLE_EQ(array.getValues()[5], old + (159.0 / 160.0 - old) * 0.009999999776482582);
    // Shift released: the value follows the mouse again; far below it is limited to 0.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys(left);
    Mouse::drag(array, column(5, 400));
    EXPECT_EQ(array.getValues()[5], 0.0);
    Mouse::up(array, column(5, 400));

    // Ctrl-drag paints across columns 0..4; beyond the right edge nothing grows.
    Mouse::down(array, column(0, 0), ctrl);
    for (int i = 1; i <= 4; ++i)
        Mouse::drag(array, column(i, 16 * i), ctrl);
    Mouse::drag(array, {kW + 40, 30}, ctrl);
    Mouse::up(array, {kW + 40, 30});
    EXPECT_EQ(array.getSelectedIndex(), 4);
    for (int i = 0; i <= 4; ++i)
        EXPECT_EQ(array.getValues()[i], valueAtY(16 * i)) << "column " << i;
    EXPECT_EQ(array.getValues().count(), 16);

    // Right of the last column's bar: still the last column.
    Mouse::click(array, {kW - 1, 70}, ctrl);
    EXPECT_EQ(array.getSelectedIndex(), 15);
    EXPECT_EQ(array.getValues()[15], valueAtY(70));

    // A double-click picks the column and sets it from the height.
    Mouse::doubleClick(array, column(7, 20));
    EXPECT_EQ(array.getSelectedIndex(), 7);
    EXPECT_EQ(array.getValues()[7], valueAtY(20));

    const int before = counter.calls;
    EXPECT_TRUE(waitUntil([&] { return counter.calls > before || counter.calls >= 6; }));
    int length = 0;
    const auto* data = static_cast<const uint8_t*>(array.getData(&length));
    EXPECT_EQ(length, 132);
    EXPECT_EQ(Bytes(data, data + length), block(16, valuesOf(array)));
    array.removeListener(&counter);
}

TEST_F(SliderArray, ValuesBeyondTheSlidersSurviveAnEdit)
{
    QMSliderArray array(16, QMFRange(0.0, 1.0));
    array.setSize(kW, kH);
    TestWindow window(array, kW, kH);
    moveToQuietCorner(window);
    std::vector<double> values;
    for (int i = 0; i < 20; ++i)
        values.push_back(i / 100.0);
    const Bytes given = block(20, values);
    array.setData(given.data(), static_cast<int>(given.size()));
    Mouse::click(array, column(2, 40), juce::ModifierKeys(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier));
    values[2] = 0.75;
    EXPECT_EQ(dataOf(array), block(20, values));
}

TEST_F(SliderArray, TheValueIsTypedIntoTheLabel)
{
    QMSliderArray array(16, QMFRange(0.0, 1.0));
    array.setSize(kW, kH);
    Counter counter;
    array.addListener(&counter);
    TestWindow window(array, kW, kH);
    moveToQuietCorner(window);
    auto& label = array.getValueLabel();
    EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(0, kH - 20, kW, 20));
    EXPECT_EQ(label.findColour(juce::Label::backgroundColourId), Colour(0xFF969696));

    Mouse::click(array, column(2, 60));
    struct Row {
        const char* typed;
        double value;
        const char* shown;
    };
    const Row rows[] = {
        {"0.3", 0.3, "0.3"},
        {"1.75", 1.0, "1"},            // limited to 1
        {"0.123456789", 0.123456, "0.123456"}, // at most 8 characters
        {"-0.5x", 0.5, "0.5"},          // only digits and the point get in
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        EXPECT_TRUE(typeIntoLabel(label, row.typed));
        EXPECT_EQ(array.getValues()[2], row.value);
        EXPECT_EQ(label.getText(), row.shown);
    }
    EXPECT_TRUE(waitUntil([&] { return counter.calls >= 4; }));
    array.removeListener(&counter);
}

TEST_F(SliderArray, BarsAndHandlesAsTheyLook)
{
    QMSliderArray array(16, QMFRange(0.0, 1.0));
    array.setSize(kW, kH);
    TestWindow window(array, kW, kH);
    moveToQuietCorner(window);
    std::vector<double> values;
    for (int i = 0; i < 16; ++i)
        values.push_back(i / 15.0);
    values[6] = std::numeric_limits<double>::quiet_NaN(); // drawn at 0
    values[8] = 3.0;                                      // drawn at 1
    const Bytes given = block(16, values);
    array.setData(given.data(), static_cast<int>(given.size()));
    pump(20);

    const auto idle = snapshot(array, "idle");
    const Colour black(0xFF000000), bar(0xFF404040), white(0xFFFFFFFF), green(0xFF00FF00), grey(0xFF969696);
    // Handle rows: y = trunc((1 - v) x 132) + 4, 8 high.
    EXPECT_TRUE(pixelNear(idle, 0, 50, black)) << "left of the first column";
    EXPECT_TRUE(pixelNear(idle, 10, 50, black)) << "between columns 0 and 1";
    EXPECT_TRUE(pixelNear(idle, 5, 50, bar)) << "column 0's bar";
    EXPECT_TRUE(pixelNear(idle, 5, 138, white)) << "column 0 at 0: handle from 136";
    EXPECT_TRUE(pixelNear(idle, 155, 8, white)) << "column 15 at 1: handle 4..11";
    EXPECT_TRUE(pixelNear(idle, 155, 13, bar));
    EXPECT_TRUE(pixelNear(idle, 35, 112, white)) << "column 3 at 0.2: handle 109..116";
    EXPECT_TRUE(pixelNear(idle, 35, 107, bar));
    EXPECT_TRUE(pixelNear(idle, 65, 138, white)) << "NaN drawn at 0";
    EXPECT_TRUE(pixelNear(idle, 85, 8, white)) << "3.0 drawn at 1";
    EXPECT_TRUE(pixelNear(idle, 80, 150, grey)) << "the label, nothing picked";

    Mouse::click(array, column(3, 60));
    pump(20);
    const auto picked = snapshot(array, "column 3 picked");
    EXPECT_TRUE(pixelNear(picked, 35, 112, green)) << "the picked column's handle";
    EXPECT_TRUE(pixelNear(picked, 45, 105, white)) << "column 4 at 0.267: handle 100..107";
    EXPECT_TRUE(pixelNear(picked, 150, 150, green)) << "the label, a column picked";
}

} // namespace
