// The property sheet: where each of the nine row kinds goes as it is added and where the
// layout puts it (numbers worked out by hand from the layout rules), the getters by row
// index with their neutral answers, the skew of skewed sliders, and, in a real window
// worked with simulated mouse and keys, every change notification with its flag (a
// slider drag: 1s and a final 0; a text row only on Return or focus loss), the pin and
// the help button, dragging the sheet about, its colours and what it draws.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "FakeOpener.h"
#include "SharedDisplay.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMBreakpointEditor.h"
#include "ui/toolkit/QMGenericPropertiesComponent.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMSlider.h"
#include "ui/toolkit/QMSliderArray.h"

using juce::Colour;
using juce::Rectangle;
using quillmere::QMAppPersistentProps;
using quillmere::QMBreakpointEditor;
using quillmere::QMFRange;
using quillmere::QMGenericPropertiesComponent;
using quillmere::QMInterfaceLibGlobals;
using quillmere::QMIRange;
using quillmere::QMLookAndFeel;
using quillmere::QMSliderArray;
using quillmere::QMVector;
using namespace velmora_ui_test;

static_assert(juce::ByteOrder::isBigEndian() == false, "the blocks below are written in the host's order");

namespace {

using Sheet = QMGenericPropertiesComponent;
using Row = QMGenericPropertiesComponent::QMChoiceInputter;

const juce::String kSettingsName = "QuillMere_Velmora_free_1";

QMVector<juce::String> items(std::initializer_list<const char*> texts)
{
    QMVector<juce::String> list;
    for (const char* t : texts)
        list.add(t);
    return list;
}

// Runs the message loop until everything posted so far has been handled (posted messages,
// command messages and asynchronous updates are handled in the order they were posted),
// then a little longer.
void settle()
{
    auto done = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([done] { *done = true; });
    EXPECT_TRUE(waitUntil([done] { return *done; }));
    pump(20);
}

// One call of the change callback.
struct Call {
    int flag, row, a, b, c, d;
    bool operator==(const Call& o) const
    {
        return flag == o.flag && row == o.row && a == o.a && b == o.b && c == o.c && d == o.d;
    }
};

std::ostream& operator<<(std::ostream& out, const Call& call)
{
    return out << "{flag " << call.flag << ", row " << call.row << ", " << call.a << ", " << call.b << ", "
               << call.c << ", " << call.d << "}";
}

struct Recorder {
    static void record(void* context, int flag, int row, int a, int b, int c, int d)
    {
        static_cast<Recorder*>(context)->calls.push_back({flag, row, a, b, c, d});
    }
    std::vector<Call> calls;
};

// The five values every row of one sheet carries, for a callback with (7, -9).
constexpr int kA = 7;
constexpr int kB = -9;

std::vector<uint8_t> bytesOf(const void* data, int length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + length);
}

void put32(std::vector<uint8_t>& b, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

void putDouble(std::vector<uint8_t>& b, double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// A count, then the doubles.
std::vector<uint8_t> block(int32_t count, const std::vector<double>& values)
{
    std::vector<uint8_t> b;
    put32(b, count);
    for (double v : values)
        putDouble(b, v);
    return b;
}

// ---------------------------------------------------------------------------------------
// Adding rows (no window needed)

TEST(SheetRows, EachAdderPlacesItsRowAndGrowsTheSheet)
{
    const double pairs[] = {0.0, 0.2, 0.5, 0.9, 1.0, 0.1};
    const double values[] = {0.1, 0.2, 0.3};
    struct Case {
        const char* name;
        std::function<int(Sheet&)> add;
        int rowHeight;
        int editorWidth;
        int sheetWidth; // after setDescription: the counted width + 150 + 5
        std::function<juce::Component*(const Row&)> editor;
    };
    const Case cases[] = {
        {"real slider", [](Sheet& s) { return s.addDoubleSliderRow("Gain", QMFRange(0.0, 2.0), 1.0); }, 25, 200, 355,
         [](const Row& r) { return r.getRealSlider(); }},
        {"skewed slider", [](Sheet& s) { return s.addSkewedSliderRow("Gain", QMFRange(0.0, 2.0), 1.0, 0.5); }, 25,
         200, 355, [](const Row& r) { return r.getRealSlider(); }},
        {"integer slider", [](Sheet& s) { return s.addIntSliderRow("Gain", QMIRange(-24, 48, true), 3); }, 25, 200,
         355, [](const Row& r) { return r.getIntSlider(); }},
        {"choice", [](Sheet& s) { return s.addChoiceRow("Gain", items({"a", "b"}), 1); }, 25, 200, 355,
         [](const Row& r) { return r.getChoiceBox(); }},
        {"toggle: 50 wide, counted as 200", [](Sheet& s) { return s.addToggleRow("Gain", true); }, 25, 50, 355,
         [](const Row& r) { return r.getToggle(); }},
        {"text of 3 lines: 3 x 20 + 5", [](Sheet& s) { return s.addTextRow("Gain", 40, 3, "x"); }, 65, 200, 355,
         [](const Row& r) { return r.getTextField(); }},
        {"slider array", [&](Sheet& s) { return s.addSliderArrayRow("Gain", 3, values); }, 120, 160, 315,
         [](const Row& r) { return r.getDataEditor(); }},
        {"breakpoints", [&](Sheet& s) { return s.addBreakpointRow("Gain", 3, pairs); }, 160, 160, 315,
         [](const Row& r) { return r.getDataEditor(); }},
        // A line of 20 for its name, 2 apart from the selector's 116 (its sliders 22 apart,
        // below the colour's 22 and 4 between, 2 at the edges).
        {"colour: 140 wide, counted as 175", [](Sheet& s) { return s.addColourRow("Gain", Colour(0xFF336699)); },
         138, 140, 330, [](const Row& r) { return r.getColourSelector(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet sheet(nullptr);
        EXPECT_EQ(sheet.getPreferredBounds().getHeight(), 32);
        ASSERT_EQ(c.add(sheet), 0);
        const Row* row = sheet.getRow(0);
        ASSERT_NE(row, nullptr);
        juce::Component* editor = c.editor(*row);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(row->getEditor(), editor);
        // Exactly one editor is set.
        const int set = (row->getRealSlider() != nullptr) + (row->getIntSlider() != nullptr)
                        + (row->getChoiceBox() != nullptr) + (row->getToggle() != nullptr)
                        + (row->getTextField() != nullptr) + (row->getDataEditor() != nullptr)
                        + (row->getColourSelector() != nullptr);
        EXPECT_EQ(set, 1);
        EXPECT_EQ(editor->getBounds(), Rectangle<int>(150, 32, c.editorWidth, c.rowHeight));
        EXPECT_EQ(row->getNameLabel()->getBounds(), Rectangle<int>(10, 32, 150, c.rowHeight));
        EXPECT_EQ(row->getNameLabel()->getName(), "Gain");
        EXPECT_EQ(row->getNameLabel()->getText(), "Gain");
        EXPECT_EQ(row->getHeight(), c.rowHeight);
        EXPECT_EQ(editor->getParentComponent(), &sheet.getContentComponent());
        EXPECT_EQ(row->getNameLabel()->getParentComponent(), &sheet.getContentComponent());
        // The next row goes 5 below.
        EXPECT_EQ(sheet.getPreferredBounds().getHeight(), 32 + c.rowHeight + 5);
        sheet.setDescription("Sized");
        EXPECT_EQ(sheet.getBounds(), Rectangle<int>(0, 0, c.sheetWidth, 32 + c.rowHeight + 5));
    }
}

TEST(SheetRows, TheThreeRowExampleEndsAt142)
{
    Sheet sheet(nullptr);
    EXPECT_EQ(sheet.addToggleRow("Loop", false), 0);
    EXPECT_EQ(sheet.addChoiceRow("Mode", items({"Sine", "Square"}), 0), 1);
    EXPECT_EQ(sheet.addTextRow("Notes", 100, 2, "two lines"), 2);
    // 32 + 30 + 30 + 50.
    EXPECT_EQ(sheet.getPreferredBounds(), Rectangle<int>(0, 0, 300, 142));
    EXPECT_EQ(sheet.getRow(1)->getChoiceBox()->getBounds(), Rectangle<int>(150, 62, 200, 25));
    EXPECT_EQ(sheet.getRow(2)->getTextField()->getBounds(), Rectangle<int>(150, 92, 200, 45));
    EXPECT_TRUE(sheet.getRow(2)->getTextField()->isMultiLine());

    // setDescription sizes the sheet (the content is 200 + 150 wide), and laying it out
    // packs the rows: y 0, 22 and 44, the two-line field 40 high.
    sheet.setDescription("Three rows");
    EXPECT_EQ(sheet.getBounds(), Rectangle<int>(0, 0, 355, 142));
    EXPECT_EQ(sheet.getPreferredBounds(), Rectangle<int>(0, 0, 345, 44 + 40 + 5));
    EXPECT_EQ(sheet.getDescriptionLabel().getText(), "Three rows");
    // A smaller description never shrinks the sheet.
    sheet.setSize(500, 300);
    sheet.setDescription("Again");
    EXPECT_EQ(sheet.getBounds(), Rectangle<int>(0, 0, 500, 300));
}

TEST(SheetRows, TheTwoConstructors)
{
    Sheet panel(nullptr);
    EXPECT_EQ(panel.getDescription(), "No Description");
    EXPECT_EQ(panel.getBackgroundColour(), Colour(0xFFE6E6E6));
    EXPECT_EQ(panel.getHeaderColour(), Colour(0xFFE6E6E6));
    EXPECT_EQ(panel.getOutlineColour(), Colour(0xFFE6E6E6));
    EXPECT_FALSE(panel.isDraggable());
    EXPECT_FALSE(panel.getStayPutButton().isVisible());
    EXPECT_EQ(panel.getStayPutButton().getName(), "Stay put");
    EXPECT_EQ(panel.getStayPutButton().getTooltip(), "Stay put mode");
    EXPECT_TRUE(panel.getStayPutButton().getClickingTogglesState());
    EXPECT_EQ(panel.getHelpButton().getName(), "HELP");
    EXPECT_EQ(panel.getHelpButton().getTooltip(), "Context Help");
    EXPECT_FALSE(panel.getHelpButton().getClickingTogglesState());
    EXPECT_FALSE(panel.getHelpButton().isVisible()) << "no settings store";
    EXPECT_TRUE(panel.getHelpName().isEmpty());

    Sheet titled(nullptr, std::string("Application Colors"));
    EXPECT_EQ(titled.getDescription(), "Application Colors");
    EXPECT_EQ(titled.getBackgroundColour().getAlpha(), 0);
    EXPECT_EQ(titled.getHeaderColour().getAlpha(), 0);
    EXPECT_EQ(titled.getOutlineColour().getAlpha(), 0);
}

// ---------------------------------------------------------------------------------------
// Getters

TEST(SheetGetters, ValuesByIndexAndNeutralAnswersOtherwise)
{
    Sheet sheet(nullptr);
    const double arrayValues[] = {0.25, 0.5};
    const double pairs[] = {0.0, 0.3, 1.0, 0.6};
    const int toggle = sheet.addToggleRow("toggle", true);
    const int choice = sheet.addChoiceRow("choice", items({"a", "b", "c"}), 2);
    const int text = sheet.addTextRow("text", 20, 1, "hello");
    const int integer = sheet.addIntSliderRow("int", QMIRange(-10, 20, true), -3);
    const int real = sheet.addDoubleSliderRow("real", QMFRange(0.0, 1.0), 0.75);
    const int array = sheet.addSliderArrayRow("array", 2, arrayValues);
    const int curve = sheet.addBreakpointRow("curve", 2, pairs);
    const int colour = sheet.addColourRow("colour", Colour(0xFF102030));
    const int empty = sheet.addChoiceRow("nothing chosen", items({"a", "b"}), -1);

    EXPECT_TRUE(sheet.getToggleValue(toggle));
    EXPECT_EQ(sheet.getChoiceIndex(choice), 2);
    EXPECT_EQ(sheet.getTextValue(text), "hello");
    EXPECT_EQ(sheet.getIntValue(integer), -3);
    EXPECT_EQ(sheet.getDoubleValue(real), 0.75);
    EXPECT_EQ(sheet.getChoiceIndex(empty), -1);
    int length = -1;
    const void* data = sheet.getDataValues(array, &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(bytesOf(data, length), block(2, {0.25, 0.5}));
    data = sheet.getDataValues(curve, &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(bytesOf(data, length), block(2, {0.0, 0.3, 1.0, 0.6}));

    // Every other row, and indexes without a row, give the neutral value.
    for (int index : {-1, toggle, choice, text, integer, real, array, curve, colour, empty, 9, 1000}) {
        SCOPED_TRACE(index);
        if (index != toggle) {
            EXPECT_FALSE(sheet.getToggleValue(index));
        }
        if (index != choice && index != empty) {
            EXPECT_EQ(sheet.getChoiceIndex(index), 0);
        }
        if (index != text) {
            EXPECT_EQ(sheet.getTextValue(index), "");
        }
        if (index != integer) {
            EXPECT_EQ(sheet.getIntValue(index), 0);
        }
        if (index != real) {
            EXPECT_EQ(sheet.getDoubleValue(index), 0.0);
        }
        if (index != array && index != curve) {
            length = -1;
            EXPECT_EQ(sheet.getDataValues(index, &length), nullptr);
            EXPECT_EQ(length, 0);
        }
    }
}

TEST(SheetGetters, IntegerValuesAreTruncatedTowardsZero)
{
    Sheet sheet(nullptr);
    const int row = sheet.addIntSliderRow("int", QMIRange(-10, 20, true), 0);
    struct Case {
        double set;
        int expected;
    };
    // The slider's own interval rounds what the user can set; a value it holds off the
    // grid is still read by truncation.
    for (const Case& c : {Case{2.0, 2}, Case{-7.0, -7}, Case{10.0, 10}, Case{-10.0, -10}}) {
        sheet.getRow(row)->getIntSlider()->setValue(c.set, juce::dontSendNotification);
        EXPECT_EQ(sheet.getIntValue(row), c.expected) << c.set;
    }
    // Range: [start, start + extent] with interval 1.
    const auto* slider = sheet.getRow(row)->getIntSlider();
    EXPECT_EQ(slider->getMinimum(), -10.0);
    EXPECT_EQ(slider->getMaximum(), 10.0);
    EXPECT_EQ(slider->getInterval(), 1.0);
}

TEST(SheetGetters, ARangeWithoutWidthGivesASliderThatStandsStill)
{
    // The network view passes a width of 0 when a class's ends are reversed.
    Sheet sheet(nullptr);
    const int real = sheet.addDoubleSliderRow("real", QMFRange(3.0, 1.0), 3.0);
    const int skewed = sheet.addSkewedSliderRow("skewed", QMFRange(2.0, 2.0), 2.0, 2.0);
    const int integer = sheet.addIntSliderRow("int", QMIRange(4, 0, true), 4);
    EXPECT_EQ(sheet.getDoubleValue(real), 3.0);
    EXPECT_EQ(sheet.getDoubleValue(skewed), 2.0);
    EXPECT_EQ(sheet.getIntValue(integer), 4);
    for (int row : {real, skewed, integer}) {
        juce::Component* slider = sheet.getRow(row)->getEditor();
        EXPECT_FALSE(slider->isEnabled()) << row;
        EXPECT_TRUE(std::isfinite(dynamic_cast<juce::Slider*>(slider)->valueToProportionOfLength(3.0))) << row;
    }
}

TEST(SheetSkew, TheMidPointSetsTheSkew)
{
    struct Case {
        const char* name;
        QMFRange range;
        double midPoint;
        double skew;
    };
    const Case cases[] = {
        {"at the start", QMFRange(0.0, 10.0), 0.0, 0.5},
        {"at the end", QMFRange(0.0, 10.0), 10.0, 2.0},
        {"in the middle", QMFRange(0.0, 10.0), 5.0, 1.0},
        {"three quarters up", QMFRange(2.0, 10.0), 8.0, std::log(0.5) / std::log(0.75)},
        {"a tenth up", QMFRange(-1.0, 1.0), -0.8, std::log(0.5) / std::log(0.1)},
        {"below the range: unchanged", QMFRange(0.0, 10.0), -1.0, 1.0},
        {"above the range: unchanged", QMFRange(0.0, 10.0), 11.0, 1.0},
        {"the anchor of a class at its range start", QMFRange(0.005, 10.0), 0.005, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet sheet(nullptr);
        const int row = sheet.addSkewedSliderRow("s", c.range, c.range.start, c.midPoint);
        auto* slider = sheet.getRow(row)->getRealSlider();
        EXPECT_NEAR(slider->getSkewFactor(), c.skew, 1e-12);
        EXPECT_EQ(slider->getMinimum(), c.range.start);
        EXPECT_EQ(slider->getMaximum(), c.range.start + c.range.extent);
        EXPECT_EQ(slider->getInterval(), 0.0);
        // With skew 1 the middle of the track is the middle of the range; otherwise the
        // mid-point is.
        if (c.skew != 1.0 && c.midPoint > c.range.start && c.midPoint < c.range.start + c.range.extent) {
            EXPECT_NEAR(slider->proportionOfLengthToValue(0.5), c.midPoint, 1e-9);
        }
    }
}

// ---------------------------------------------------------------------------------------
// In a window

// A grey parent the sheets live in, as the network view is for node sheets.
class Ground : public juce::Component {
public:
    static constexpr juce::uint32 kGrey = 0xFF505050;
    Ground() { setSize(560, 520); }
    void paint(juce::Graphics& g) override { g.fillAll(Colour(kGrey)); }
};

class SheetOnWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        testHome().getChildFile(".config").getChildFile(kSettingsName).deleteRecursively();
        props = std::make_unique<QMAppPersistentProps>(kSettingsName, kSettingsName);
        window = std::make_unique<TestWindow>(ground, ground.getWidth(), ground.getHeight());
        moveToQuietCorner(*window);
    }
    void TearDown() override
    {
        sheets.clear();
        window.reset();
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // A node-panel sheet on the ground at (x, y), shown, with the recorder as its callback.
    Sheet& addSheet(const std::function<void(Sheet&)>& rows, int x = 20, int y = 20, int width = 400)
    {
        sheets.push_back(std::make_unique<Sheet>(props.get()));
        Sheet& sheet = *sheets.back();
        rows(sheet);
        sheet.setDescription("Test sheet");
        sheet.setBounds(x, y, width, sheet.getHeight());
        ground.addAndMakeVisible(sheet);
        // The values given when the rows were added are announced once the loop runs:
        // those calls belong to no edit.
        sheet.setChangeCallback(&Recorder::record, &recorder, kA, kB);
        settle();
        recorder.calls.clear();
        return sheet;
    }

    // Where a component's point lies on the ground.
    juce::Point<int> onGround(juce::Component& c, juce::Point<int> at) { return ground.getLocalPoint(&c, at); }

    QMLookAndFeel laf;
    Ground ground;
    std::unique_ptr<QMAppPersistentProps> props;
    std::unique_ptr<TestWindow> window;
    std::vector<std::unique_ptr<Sheet>> sheets;
    Recorder recorder;
};

TEST_F(SheetOnWindow, ResizedLaysOutEveryKindOfRow)
{
    const double values[] = {0.2, 0.4, 0.6, 0.8};
    const double pairs[] = {0.0, 0.0, 1.0, 1.0};
    Sheet& sheet = addSheet([&](Sheet& s) {
        s.addDoubleSliderRow("real", QMFRange(0.0, 1.0), 0.5);
        s.addSkewedSliderRow("skewed", QMFRange(0.0, 1.0), 0.5, 0.25);
        s.addIntSliderRow("integer", QMIRange(0, 10, true), 5);
        s.addChoiceRow("choice", items({"a", "b"}), 0);
        s.addToggleRow("toggle", true);
        s.addTextRow("text", 50, 3, "three lines");
        s.addSliderArrayRow("array", 4, values);
        s.addBreakpointRow("curve", 2, pairs);
        s.addColourRow("colour", Colour(0xFF20A040));
    });
    sheet.setSize(400, 600);
    // Editors at x 150, 400 - 162 = 238 wide, rows 2 apart; labels at x 5, 20 high,
    // centred on the editor's height. A colour row spans what the viewport shows (the
    // content's 390 less the scroll bar), 5 in from each side: its name on a line above
    // the selector, 2 apart, the selector 116 high.
    const int shown = std::min(390, 400 - sheet.getViewport().getScrollBarThickness());
    struct Expected {
        Rectangle<int> editor;
        Rectangle<int> label;
    };
    const Expected expected[] = {
        {{150, 0, 238, 20}, {5, 0, 150, 20}},     // real
        {{150, 22, 238, 20}, {5, 22, 150, 20}},   // skewed
        {{150, 44, 238, 20}, {5, 44, 150, 20}},   // integer
        {{150, 66, 238, 20}, {5, 66, 150, 20}},   // choice
        {{150, 88, 20, 20}, {5, 88, 150, 20}},    // toggle
        {{150, 110, 238, 60}, {5, 130, 150, 20}}, // text: 3 lines of 20
        {{150, 172, 238, 120}, {5, 222, 150, 20}}, // slider array keeps its height
        {{150, 294, 238, 160}, {5, 364, 150, 20}}, // breakpoints too
        {{5, 478, shown - 10, 116}, {5, 456, shown - 10, 20}}, // colour
    };
    ASSERT_EQ(sheet.getRowCount(), 9);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        const Row& row = *sheet.getRow(i);
        EXPECT_EQ(row.getEditor()->getBounds(), expected[i].editor);
        EXPECT_EQ(row.getNameLabel()->getBounds(), expected[i].label);
        EXPECT_EQ(row.getY(), std::min(expected[i].editor.getY(), expected[i].label.getY())) << "the row's top";
    }
    EXPECT_EQ(sheet.getPreferredBounds(), Rectangle<int>(0, 0, 390, 456 + 138 + 5));
    EXPECT_EQ(sheet.getContentComponent().getBounds(), Rectangle<int>(0, 0, 390, 599));
    EXPECT_EQ(sheet.getDescriptionLabel().getBounds(), Rectangle<int>(2, 2, 357, 25));
    EXPECT_EQ(sheet.getViewport().getBounds(), Rectangle<int>(0, 32, 400, 600));
    EXPECT_EQ(sheet.getStayPutButton().getBounds(), Rectangle<int>(377, 6, 18, 18));
    EXPECT_EQ(sheet.getHelpButton().getBounds(), Rectangle<int>(357, 6, 18, 18));
    // The slider array still has one slider per value.
    EXPECT_EQ(dynamic_cast<QMSliderArray*>(sheet.getRow(6)->getDataEditor())->getSliderCount(), 4);

    // Narrow: the content stays 300 wide; the colour row keeps to what the viewport shows.
    sheet.setSize(250, 600);
    const int narrow = std::min(300, 250 - sheet.getViewport().getScrollBarThickness());
    EXPECT_EQ(sheet.getRow(8)->getEditor()->getBounds(), Rectangle<int>(5, 478, narrow - 10, 116));
    EXPECT_EQ(sheet.getPreferredBounds(), Rectangle<int>(0, 0, 300, 456 + 138 + 5));
}

TEST_F(SheetOnWindow, ASliderDragReportsFlagOneThenAFinalZero)
{
    Sheet& sheet = addSheet([](Sheet& s) {
        s.addToggleRow("first", false);
        s.addDoubleSliderRow("Cutoff", QMFRange(0.0, 1.0), 0.1);
        s.addIntSliderRow("Transpose", QMIRange(-24, 48, true), -20);
    });
    struct Case {
        const char* name;
        int row;
        std::function<double()> value;
    };
    const Case cases[] = {
        {"real", 1, [&] { return sheet.getDoubleValue(1); }},
        {"integer", 2, [&] { return static_cast<double>(sheet.getIntValue(2)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        juce::Component& slider = *sheet.getRow(c.row)->getEditor();
        const double before = c.value();
        // The text box takes the slider's left; the track is to its right.
        Mouse::move(slider, {110, 10});
        Mouse::down(slider, {110, 10});
        for (int x = 125; x <= 225; x += 20) {
            Mouse::drag(slider, {x, 10});
            EXPECT_TRUE(sheet.isDraggingSlider());
        }
        Mouse::up(slider, {225, 10});
        settle();
        ASSERT_GE(recorder.calls.size(), 3u);
        for (size_t i = 0; i + 1 < recorder.calls.size(); ++i)
            EXPECT_EQ(recorder.calls[i], (Call{1, c.row, kA, kB, 0, 0})) << "call " << i;
        EXPECT_EQ(recorder.calls.back(), (Call{0, c.row, kA, kB, 0, 0}));
        EXPECT_FALSE(sheet.isDraggingSlider());
        EXPECT_GT(c.value(), before);
        recorder.calls.clear();
    }
    // The integer slider only takes whole numbers.
    EXPECT_EQ(sheet.getRow(2)->getIntSlider()->getValue(), std::trunc(sheet.getRow(2)->getIntSlider()->getValue()));
}

TEST_F(SheetOnWindow, ChoiceToggleAndDataRowsReportFlagZero)
{
    const double values[] = {0.1, 0.2, 0.3, 0.4, 0.5};
    const double pairs[] = {0.0, 0.0, 1.0, 1.0};
    Sheet& sheet = addSheet([&](Sheet& s) {
        s.addChoiceRow("Waveform", items({"Sine", "Square", "Triangle", "Sawtooth"}), 1);
        s.addToggleRow("Percussive", false);
        s.addSliderArrayRow("Levels", 5, values);
        s.addBreakpointRow("Curve", 2, pairs);
    });
    sheet.setSize(400, 420);
    settle();
    recorder.calls.clear();

    // The choice, moved by the keyboard: one step down.
    auto& box = *sheet.getRow(0)->getChoiceBox();
    pressWithFocus(box, juce::KeyPress(juce::KeyPress::downKey));
    ASSERT_TRUE(waitUntil([&] { return !recorder.calls.empty(); }));
    settle();
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{0, 0, kA, kB, 0, 0}}));
    EXPECT_EQ(sheet.getChoiceIndex(0), 2);
    recorder.calls.clear();

    // The toggle, clicked.
    clickWithPointer(*sheet.getRow(1)->getToggle(), {10, 10});
    juce::Desktop::setMousePosition(pointerParking());
    settle();
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{0, 1, kA, kB, 0, 0}}));
    EXPECT_TRUE(sheet.getToggleValue(1));
    recorder.calls.clear();

    // A column of the slider array dragged to the top: the third of five 238-wide columns.
    auto& array = *sheet.getRow(2)->getDataEditor();
    ASSERT_EQ(array.getWidth(), 238);
    Mouse::dragFromTo(array, {119, 60}, {119, 0}, 4);
    ASSERT_TRUE(waitUntil([&] { return !recorder.calls.empty(); }));
    settle();
    for (const Call& call : recorder.calls)
        EXPECT_EQ(call, (Call{0, 2, kA, kB, 0, 0}));
    int length = 0;
    const void* data = sheet.getDataValues(2, &length);
    EXPECT_EQ(bytesOf(data, length), block(5, {0.1, 0.2, 1.0, 0.4, 0.5}));
    recorder.calls.clear();

    // A point added to the curve by a double click.
    auto& curve = *sheet.getRow(3)->getDataEditor();
    Mouse::doubleClick(curve, {119, 40});
    ASSERT_TRUE(waitUntil([&] { return !recorder.calls.empty(); }));
    settle();
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{0, 3, kA, kB, 0, 0}}));
    EXPECT_EQ(dynamic_cast<QMBreakpointEditor&>(curve).getPoints().count(), 3);
}

TEST_F(SheetOnWindow, ATextRowCommitsOnlyOnReturnOrFocusLoss)
{
    Sheet& sheet = addSheet([](Sheet& s) {
        s.addTextRow("Label (18 char)", 18, 1, "Cut");
        s.addTextRow("Description (128 char)", 128, 4, "");
    });
    auto& label = *sheet.getRow(0)->getTextField();
    auto& notes = *sheet.getRow(1)->getTextField();
    auto type = [](juce::TextEditor& field, const juce::String& text) {
        for (auto c : text)
            pressWithFocus(field, juce::KeyPress(static_cast<int>(c), {}, c));
    };
    label.setCaretPosition(label.getTotalNumChars());
    type(label, "off");
    pressWithFocus(label, juce::KeyPress(juce::KeyPress::escapeKey));
    settle();
    EXPECT_TRUE(recorder.calls.empty()) << "typing and Escape are no commit";
    EXPECT_EQ(sheet.getTextValue(0), "Cutoff");

    pressWithFocus(label, juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(waitUntil([&] { return !recorder.calls.empty(); }));
    settle();
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{0, 0, kA, kB, 0, 0}}));
    recorder.calls.clear();

    // At most 18 characters, any characters.
    type(label, " & \"Q\" (2)!xyzw");
    EXPECT_EQ(sheet.getTextValue(0), "Cutoff & \"Q\" (2)!x");
    settle();
    EXPECT_TRUE(recorder.calls.empty());

    // The focus moving to the other field commits the first one, once.
    ASSERT_TRUE(holdFocus(notes));
    ASSERT_TRUE(waitUntil([&] { return !recorder.calls.empty(); }));
    settle();
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{0, 0, kA, kB, 0, 0}}));
    recorder.calls.clear();

    // A field of several lines wraps its words and commits on Return, too.
    EXPECT_TRUE(notes.isMultiLine());
    type(notes, "a longer text that wraps over more than one line of the field");
    settle();
    EXPECT_TRUE(recorder.calls.empty());
    pressWithFocus(notes, juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(waitUntil([&] { return !recorder.calls.empty(); }));
    settle();
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{0, 1, kA, kB, 0, 0}}));
    EXPECT_EQ(sheet.getTextValue(1), "a longer text that wraps over more than one line of the field");
    // Wrapped: the text takes more than one line of the field.
    EXPECT_GT(notes.getTextHeight(), 30);
    snapshot(ground, "typed");
}

TEST_F(SheetOnWindow, AColourRowReportsTheColourAsRRGGBBAA)
{
    Sheet& sheet = addSheet([](Sheet& s) {
        s.addColourRow("Window background", Colour(0xFF336699));
        s.addColourRow("Slider knob", Colour(0xFFFFFFFF));
    });
    sheet.setSize(400, 300);
    settle();
    EXPECT_TRUE(recorder.calls.empty()) << "showing the colours is no edit";

    // ARGB 0x80112233 is 0x11223380 as RRGGBBAA.
    sheet.getRow(1)->getColourSelector()->setCurrentColour(Colour(0x80112233), juce::sendNotification);
    ASSERT_TRUE(waitUntil([&] { return !recorder.calls.empty(); }));
    settle();
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{1, 1, 0x11223380, 0, 0, 0}}));
    recorder.calls.clear();

    // By the mouse: a press in the colour field (the selector's largest part).
    auto& selector = *sheet.getRow(0)->getColourSelector();
    juce::Component* field = nullptr;
    for (auto* child : selector.getChildren())
        if (field == nullptr || child->getWidth() * child->getHeight() > field->getWidth() * field->getHeight())
            field = child;
    ASSERT_NE(field, nullptr);
    Mouse::click(*field, {field->getWidth() / 5, field->getHeight() / 5});
    ASSERT_TRUE(waitUntil([&] { return !recorder.calls.empty(); }));
    settle();
    const Colour chosen = selector.getCurrentColour();
    EXPECT_NE(chosen, Colour(0xFF336699));
    const auto rrggbbaa = static_cast<int>((static_cast<juce::uint32>(chosen.getRed()) << 24)
                                           | (static_cast<juce::uint32>(chosen.getGreen()) << 16)
                                           | (static_cast<juce::uint32>(chosen.getBlue()) << 8) | chosen.getAlpha());
    ASSERT_FALSE(recorder.calls.empty());
    for (const Call& call : recorder.calls)
        EXPECT_EQ(call.row, 0);
    EXPECT_EQ(recorder.calls.back(), (Call{1, 0, rrggbbaa, 0, 0, 0}));
    snapshot(ground, "colours");
}

TEST_F(SheetOnWindow, ValuesGivenWhenAddingAreAnnouncedOnceTheLoopRuns)
{
    sheets.push_back(std::make_unique<Sheet>(props.get()));
    Sheet& sheet = *sheets.back();
    const double pairs[] = {0.0, 0.0, 1.0, 1.0};
    sheet.addDoubleSliderRow("real", QMFRange(0.0, 1.0), 0.5);
    sheet.addChoiceRow("choice", items({"a", "b"}), 1);
    sheet.addToggleRow("toggle", true);
    sheet.addTextRow("text", 10, 1, "t");
    sheet.addBreakpointRow("curve", 2, pairs);
    sheet.addChoiceRow("none", items({"a", "b"}), -1);
    sheet.setChangeCallback(&Recorder::record, &recorder, kA, kB);
    EXPECT_TRUE(recorder.calls.empty());
    settle();
    std::vector<Call> expected = {{0, 0, kA, kB, 0, 0}, {0, 1, kA, kB, 0, 0}};
    EXPECT_EQ(recorder.calls, expected);
}

TEST_F(SheetOnWindow, WithoutACallbackEditsOnlyChangeTheEditors)
{
    sheets.push_back(std::make_unique<Sheet>(props.get()));
    Sheet& sheet = *sheets.back();
    sheet.addToggleRow("toggle", false);
    sheet.addDoubleSliderRow("real", QMFRange(0.0, 1.0), 0.1);
    sheet.setDescription("No callback");
    sheet.setTopLeftPosition(20, 20);
    ground.addAndMakeVisible(sheet);
    clickWithPointer(*sheet.getRow(0)->getToggle(), {10, 10});
    Mouse::dragFromTo(*sheet.getRow(1)->getEditor(), {110, 10}, {190, 10});
    settle();
    EXPECT_TRUE(sheet.getToggleValue(0));
    EXPECT_GT(sheet.getDoubleValue(1), 0.1);
}

TEST_F(SheetOnWindow, ACallbackThatDeletesTheSheetEndsTheNotification)
{
    struct Owner {
        std::unique_ptr<Sheet> sheet;
        int calls = 0;
        static void changed(void* context, int, int, int, int, int, int)
        {
            auto* owner = static_cast<Owner*>(context);
            ++owner->calls;
            owner->sheet.reset();
        }
    } owner;
    owner.sheet = std::make_unique<Sheet>(props.get());
    owner.sheet->addToggleRow("toggle", false);
    owner.sheet->setDescription("Goes away");
    owner.sheet->setTopLeftPosition(20, 20);
    ground.addAndMakeVisible(*owner.sheet);
    owner.sheet->setChangeCallback(&Owner::changed, &owner, 0, 0);
    clickWithPointer(*owner.sheet->getRow(0)->getToggle(), {10, 10});
    settle();
    EXPECT_EQ(owner.calls, 1);
    EXPECT_EQ(owner.sheet, nullptr);
}

TEST_F(SheetOnWindow, TheStayPutPinKeepsOrHidesTheSheet)
{
    Sheet& sheet = addSheet([](Sheet& s) { s.addToggleRow("toggle", false); });
    auto& pin = sheet.getStayPutButton();
    pin.setVisible(true);
    settle();
    const auto pinArea = pin.getBounds();
    const juce::Image loose = snapshot(sheet, "loose").getClippedImage(pinArea);

    clickWithPointer(pin, {9, 9});
    juce::Desktop::setMousePosition(pointerParking());
    settle();
    EXPECT_TRUE(pin.getToggleState());
    EXPECT_TRUE(sheet.isStayPut());
    EXPECT_TRUE(sheet.isVisible());
    // The pin is drawn pushed in now.
    const juce::Image pinned = snapshot(sheet, "pinned").getClippedImage(pinArea);
    int differing = 0;
    for (int y = 0; y < pinArea.getHeight(); ++y)
        for (int x = 0; x < pinArea.getWidth(); ++x)
            differing += loose.getPixelAt(x, y) != pinned.getPixelAt(x, y);
    EXPECT_GT(differing, 10);
    EXPECT_GT(distinctColours(pinned), 2);

    // Un-pinning hides the sheet; no edit was reported.
    clickWithPointer(pin, {9, 9});
    juce::Desktop::setMousePosition(pointerParking());
    settle();
    EXPECT_FALSE(pin.getToggleState());
    EXPECT_FALSE(sheet.isStayPut());
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_TRUE(recorder.calls.empty());
    // Nothing of it is left on the ground.
    const juce::Image after = snapshot(ground, "hidden");
    EXPECT_TRUE(pixelNear(after, 100, 30, Colour(Ground::kGrey)));
}

class HelpButton : public SheetOnWindow {
protected:
    void SetUp() override
    {
        SheetOnWindow::SetUp();
        globals = QMInterfaceLibGlobals::getInstance();
        globals->setUserGuideRoot("https://velmora.example/guide/");
        globals->setHelpPage("QMPatchDisplayComponent_Osc", "00700000_patch_editor.html#Oscillator");
    }
    void TearDown() override
    {
        globals->setUserGuideRoot({});
        SheetOnWindow::TearDown();
    }
    QMInterfaceLibGlobals* globals = nullptr;
};

TEST_F(HelpButton, ShownWhenTheSettingSaysSoAndOpensThePage)
{
    // Off in the settings: hidden, and a help key does not show it.
    props->setBoolValue("show_help_buttons", false);
    Sheet& sheet = addSheet([](Sheet& s) { s.addToggleRow("toggle", false); });
    EXPECT_FALSE(sheet.getHelpButton().isVisible());
    sheet.setHelpName("QMPatchDisplayComponent_Osc");
    EXPECT_FALSE(sheet.getHelpButton().isVisible());

    // The setting changed: the sheet is told by command message.
    props->setBoolValue("show_help_buttons", true);
    sheet.postCommandMessage(16427);
    ASSERT_TRUE(waitUntil([&] { return sheet.getHelpButton().isVisible(); }));
    props->setBoolValue("show_help_buttons", false);
    sheet.postCommandMessage(16427);
    ASSERT_TRUE(waitUntil([&] { return !sheet.getHelpButton().isVisible(); }));
    // Other command messages leave it alone.
    props->setBoolValue("show_help_buttons", true);
    sheet.postCommandMessage(16409);
    settle();
    EXPECT_FALSE(sheet.getHelpButton().isVisible());

    // On in the settings: shown from the start, even before a key is set; an empty key
    // does not show a hidden button.
    Sheet& second = addSheet([](Sheet& s) { s.addToggleRow("toggle", false); }, 40, 200);
    EXPECT_TRUE(second.getHelpButton().isVisible());
    sheet.setHelpName("");
    EXPECT_FALSE(sheet.getHelpButton().isVisible());
    sheet.setHelpName("QMPatchDisplayComponent_Osc");
    EXPECT_TRUE(sheet.getHelpButton().isVisible());

    // A click opens the key's page under the user-guide root.
    FakeOpener opener("sheet-help", "exit 0");
    ScriptedResponder responder;
    clickWithPointer(sheet.getHelpButton(), {9, 9});
    juce::Desktop::setMousePosition(pointerParking());
    ASSERT_TRUE(waitUntil([&] { return !opener.invocations().empty(); }, 60000));
    settle();
    const auto starts = opener.invocations();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(onlyArgument(starts[0]),
              juce::String("https://velmora.example/guide/00700000_patch_editor.html#Oscillator"));
    EXPECT_TRUE(responder.requests.empty());
    EXPECT_TRUE(recorder.calls.empty());
    snapshot(ground, "help shown");
}

TEST_F(SheetOnWindow, ADraggableSheetMovesWithItsTitleAndLabels)
{
    Sheet& back = addSheet([](Sheet& s) { s.addDoubleSliderRow("Cutoff", QMFRange(0.0, 1.0), 0.2); }, 20, 20);
    Sheet& front = addSheet([](Sheet& s) { s.addToggleRow("Loop", false); }, 200, 40);
    ASSERT_EQ(ground.getIndexOfChildComponent(&front), ground.getNumChildComponents() - 1);

    // A press on the sheet behind brings it to the front; not draggable yet, it stays.
    Mouse::dragFromTo(back, {60, 12}, {110, 42});
    EXPECT_EQ(ground.getIndexOfChildComponent(&back), ground.getNumChildComponents() - 1);
    EXPECT_EQ(back.getPosition(), juce::Point<int>(20, 20));

    back.setDraggable();
    EXPECT_TRUE(back.isDraggable());
    struct Case {
        const char* name;
        std::function<juce::Component&()> grip;
        juce::Point<int> at;
        juce::Point<int> by;
    };
    const Case cases[] = {
        {"by the title", [&]() -> juce::Component& { return back; }, {60, 12}, {50, 30}},
        {"by the title, back and up", [&]() -> juce::Component& { return back; }, {300, 20}, {-30, -10}},
        {"by a row label", [&]() -> juce::Component& { return *back.getRow(0)->getNameLabel(); }, {30, 10},
         {15, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        juce::Component& grip = c.grip();
        const juce::Point<int> start = back.getPosition();
        // The drag given on the ground, where the mouse really is while the sheet moves.
        const juce::Point<int> from = onGround(grip, c.at);
        Mouse::move(ground, from);
        Mouse::down(ground, from);
        for (int step = 1; step <= 5; ++step)
            Mouse::drag(ground, from + c.by * step / 5);
        Mouse::up(ground, from + c.by);
        settle();
        EXPECT_EQ(back.getPosition(), start + c.by);
        EXPECT_EQ(back.getWidth(), 400);
    }
    EXPECT_TRUE(recorder.calls.empty());

    // A slider drag works the slider, and the sheet stays where it is.
    const juce::Point<int> place = back.getPosition();
    Mouse::dragFromTo(*back.getRow(0)->getEditor(), {110, 10}, {220, 10});
    settle();
    EXPECT_EQ(back.getPosition(), place);
    EXPECT_GT(back.getDoubleValue(0), 0.2);
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_EQ(recorder.calls.back().flag, 0);
    snapshot(ground, "moved");
}

TEST_F(SheetOnWindow, TextStaysLegibleOnTheSheetColours)
{
    Sheet& sheet = addSheet([](Sheet& s) {
        s.addDoubleSliderRow("real", QMFRange(0.0, 1.0), 0.5);
        s.addChoiceRow("choice", items({"a", "b"}), 0);
        s.addTextRow("text", 10, 1, "t");
    });
    // The light node-panel colours: black text.
    EXPECT_EQ(sheet.getDescriptionLabel().findColour(juce::Label::textColourId), Colour(0xFF000000));
    EXPECT_EQ(sheet.getRow(0)->getNameLabel()->findColour(juce::Label::textColourId), Colour(0xFF000000));

    struct Case {
        const char* name;
        Colour background, header;
    };
    const Case cases[] = {
        {"dark header, light body", Colour(0xFFE0E0E0), Colour(0xFF101418)},
        {"light header, dark body", Colour(0xFF202830), Colour(0xFFF0F0F0)},
        {"both mid grey", Colour(0xFF707070), Colour(0xFF606060)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sheet.setColours(c.background, c.header, Colour(0xFF000000));
        const Colour title = sheet.getDescriptionLabel().findColour(juce::Label::textColourId);
        const Colour label = sheet.getRow(1)->getNameLabel()->findColour(juce::Label::textColourId);
        // Black, or black lightened until it differs by 0.3 in brightness: a grey either way.
        for (const Colour& text : {title, label}) {
            EXPECT_EQ(text.getRed(), text.getGreen());
            EXPECT_EQ(text.getGreen(), text.getBlue());
        }
        EXPECT_GE(std::abs(title.getPerceivedBrightness() - c.header.getPerceivedBrightness()), 0.29f);
        EXPECT_GE(std::abs(label.getPerceivedBrightness() - c.background.getPerceivedBrightness()), 0.29f);
        // The editors' own text is black on white, whatever the sheet.
        const auto& slider = *sheet.getRow(0)->getRealSlider();
        EXPECT_EQ(slider.findColour(juce::Slider::textBoxTextColourId), Colour(0xFF000000));
        EXPECT_EQ(slider.findColour(juce::Slider::textBoxBackgroundColourId), Colour(0xFFFFFFFF));
        const auto& box = *sheet.getRow(1)->getChoiceBox();
        EXPECT_EQ(box.findColour(juce::ComboBox::textColourId), Colour(0xFF000000));
        EXPECT_EQ(box.findColour(juce::ComboBox::backgroundColourId), Colour(0xFFFFFFFF));
        const auto& field = *sheet.getRow(2)->getTextField();
        EXPECT_EQ(field.findColour(juce::TextEditor::textColourId), Colour(0xFF000000));
        EXPECT_EQ(field.findColour(juce::TextEditor::backgroundColourId), Colour(0xFFFFFFFF));
        EXPECT_EQ(field.findColour(juce::TextEditor::outlineColourId), Colour(0xFF000000));
    }
    // A dark body with a light header: the rows' labels are light, the title dark.
    sheet.setColours(Colour(0xFF202830), Colour(0xFFF0F0F0), Colour(0xFF000000));
    EXPECT_GT(sheet.getRow(1)->getNameLabel()->findColour(juce::Label::textColourId).getPerceivedBrightness(), 0.4f);
    EXPECT_EQ(sheet.getDescriptionLabel().findColour(juce::Label::textColourId), Colour(0xFF000000));
}

TEST_F(SheetOnWindow, DrawsBodyTitleBandAndOutline)
{
    const Colour body(0xFFE6E6E6), header(0xFFB0C4DE), outline(0xFF4060A0);
    const double pairs[] = {0.0, 0.1, 0.4, 0.8, 1.0, 0.3};
    const double levels[] = {0.9, 0.1, 0.5, 0.7, 0.3, 0.6};
    Sheet& sheet = addSheet([&](Sheet& s) {
        s.addDoubleSliderRow("Cutoff", QMFRange(20.0, 20000.0), 440.0);
        s.addIntSliderRow("Transpose", QMIRange(-24, 48, true), 7);
        s.addChoiceRow("Waveform", items({"Sine", "Square"}), 1);
        s.addToggleRow("Percussive", true);
        s.addTextRow("Label", 18, 1, "Brightness");
        s.addSliderArrayRow("Levels", 6, levels);
        s.addBreakpointRow("Curve", 3, pairs);
        s.addColourRow("Colour", Colour(0xFF2080C0));
    }, 20, 10, 420);
    sheet.setColours(body, header, outline);
    sheet.setSize(420, 500);
    sheet.getStayPutButton().setVisible(true);
    settle();
    const juce::Image shot = snapshot(ground, "node panel");
    const juce::Point<int> o = sheet.getPosition();
    // The rounded corner lets the ground through; the outline runs along the edges.
    EXPECT_TRUE(pixelNear(shot, o.x, o.y, Colour(Ground::kGrey)));
    EXPECT_TRUE(pixelNear(shot, o.x + 200, o.y + 1, outline, 8));
    EXPECT_TRUE(pixelNear(shot, o.x + 1, o.y + 250, outline, 8));
    // The title band, right of the title's text and left of the buttons.
    EXPECT_TRUE(pixelNear(shot, o.x + 300, o.y + 24, header, 2));
    // The body between the title band and the first row, and between two rows.
    EXPECT_TRUE(pixelNear(shot, o.x + 300, o.y + 30, body, 2));
    EXPECT_TRUE(pixelNear(shot, o.x + 300, o.y + 32 + 21, body, 2));
    EXPECT_GT(distinctColours(shot), 50);

    // A titled sheet keeps its transparent colours until told: the ground shows through.
    sheet.setVisible(false);
    sheets.push_back(std::make_unique<Sheet>(props.get(), std::string("Application Colors")));
    Sheet& titled = *sheets.back();
    titled.addColourRow("Background", Colour(0xFFFF8000));
    titled.setDescription("Application Colors");
    titled.setTopLeftPosition(40, 300);
    ground.addAndMakeVisible(titled);
    settle();
    const juce::Image both = snapshot(ground, "titled");
    EXPECT_TRUE(pixelNear(both, 40 + 300, 300 + 14, Colour(Ground::kGrey)));
    EXPECT_TRUE(pixelNear(both, 40 + 300, 300 + 1, Colour(Ground::kGrey)));
}

} // namespace
