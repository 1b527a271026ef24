// The look-and-feel: its colour table and custom ids, colour schemes as XML text (bytes,
// round trips, partial and malformed schemes), random schemes, icon tinting, and every
// drawing method on a panel of real components in a real window, checked at pixels whose
// colours are worked out here from the colour table and saved as snapshots per state.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/QMRandom.h"
#include "foundation/QMXmlElement.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMLookAndFeel.h"

using juce::Colour;
using quillmere::QMLookAndFeel;
using quillmere::QMSmartPtr;
using quillmere::QMXmlElement;
using namespace velmora_ui_test;

namespace {

struct IdColour {
    int id;
    uint32_t argb;
};

constexpr int custom(uint32_t id) { return static_cast<int>(id); }

// The default table as the system defines it, written out here by hand: ids as numbers,
// so a JUCE name that stands for another number is caught too.
const std::vector<IdColour> kDefaultTable = {
    { custom(0xBEEF1001), 0xFF000000 }, { custom(0xBEEF1002), 0xFFFFFFFF }, { custom(0xBEEF1003), 0xFF754E00 },
    { custom(0xBEEF1004), 0xFFF87431 }, { custom(0xBEEF1005), 0xCC000000 }, { custom(0xBEEF1006), 0xFF00FF00 },
    { custom(0xBEEF1007), 0xFFE49B0F }, { custom(0xBEEF1008), 0xCCD0F0C0 }, { custom(0xBEEF1009), 0xFFFFCA27 },
    { custom(0xBEEF100A), 0xFF87CEFA }, { custom(0xBEEF100C), 0xFF043C04 }, { custom(0xBEEF1019), 0xFF963200 },
    { custom(0xBEEF100D), 0xFF009000 }, { custom(0xBEEF100E), 0xFFFFFF00 }, { custom(0xBEEF100F), 0xFFFFFF00 },
    { custom(0xBEEF1010), 0xFFFFFF00 }, { custom(0xBEEF1011), 0xFFFFFF00 }, { custom(0xBEEF1012), 0xFFFFFF00 },
    { custom(0xBEEF1013), 0xFFFFFF00 }, { custom(0xBEEF1014), 0xFFFFFF00 }, { custom(0xBEEF1015), 0xFFFFFF00 },
    { custom(0xBEEF1016), 0xFFFFFF00 }, { custom(0xBEEF1017), 0xFFFFFF00 }, { custom(0xBEEF1018), 0xFFFF8C00 },
    { 0x1000100, 0xFFFFA800 }, { 0x1000101, 0xFF4444FF }, { 0x1000103, 0xFF000000 }, { 0x1000D00, 0xFFBBBBFF },
    { 0x1000C00, 0xB2808080 }, { 0x1006501, 0xFF000000 }, { 0x1000200, 0xFFFFFFFF }, { 0x1000201, 0xFF000000 },
    { 0x1000202, 0x401111EE }, { 0x1000203, 0xFF000000 }, { 0x1000205, 0x00000000 }, { 0x1000206, 0xFFFFA800 },
    { 0x1000207, 0x38000000 }, { 0x1000280, 0x00000000 }, { 0x1000281, 0xFF000000 }, { 0x1000282, 0x00000000 },
    { 0x1000300, 0x00000000 }, { 0x1000400, 0xFFFFFFFF }, { 0x1000401, 0xFFFFFFFF }, { 0x1000501, 0x4C000000 },
    { 0x1000500, 0x00000000 }, { 0x1000700, 0xFF99FF00 }, { 0x1000600, 0xFF000000 }, { 0x1000601, 0xFF000000 },
    { 0x1000800, 0xFFFFFFFF }, { 0x1000900, 0x991111AA }, { 0x1000A00, 0xFF000000 }, { 0x1000B00, 0xFFFFFFFF },
    { 0x1000E00, 0x99000000 }, { 0x1002800, 0xFFFFFFFF }, { 0x1002810, 0xB2808080 }, { 0x1002820, 0xFF000000 },
    { 0x1001200, 0x00000000 }, { 0x1001300, 0xFFFFA800 }, { 0x1001310, 0x7F0F1800 }, { 0x1001311, 0x7F0000FF },
    { 0x1001312, 0x66000000 }, { 0x1001400, 0xFF000000 }, { 0x1001500, 0xFFA50000 }, { 0x1001600, 0x401111EE },
    { 0x1001700, 0xB2808080 }, { 0x1001800, 0xFFEDEDED }, { 0x1001810, 0xFF000000 }, { 0x1001820, 0xFF666666 },
    { 0x1001900, 0xFFEEEEEE }, { 0x1001A00, 0xFFAAAAEE }, { 0x1001B00, 0xFFEEEEBB }, { 0x1001C00, 0xFF000000 },
    { 0x1001C10, 0x4C000000 }, { 0x1003200, 0xFFF6F8F9 }, { 0x1003210, 0x4C000000 }, { 0x1003220, 0x4C0000FF },
    { 0x1003230, 0x800000FF }, { 0x1003240, 0xFF000000 }, { 0x1003250, 0xFFFF0000 }, { 0x1001F00, 0xCC1111EE },
    { 0x1005400, 0x66000000 }, { 0x1005410, 0xFF000000 }, { 0x1000540, 0x401111EE }, { 0x1000541, 0xFF000000 },
    { 0x1000440, 0x66DDDDDD }, { 0x1000441, 0x99111111 }, { 0x1004100, 0xFFFFFFFF },
};

std::string schemeText(const QMLookAndFeel& laf)
{
    return laf.createColourMapXml()->toText(0)->getChars();
}

// What the settings store and a scheme file hand over: the text, parsed as a document.
bool applyText(QMLookAndFeel& laf, const std::string& text)
{
    return laf.applyColourMapXml(QMSmartPtr<QMXmlElement>(new QMXmlElement(text.c_str())));
}

// The text the writer gives for a list of colours, built here from the format itself.
std::string expectedScheme(const std::vector<IdColour>& rows)
{
    std::string text = "<look_and_feel_settings>\n    <customized_color_map>\n";
    for (const IdColour& row : rows) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "        <custom_color color_id=\"%d\" red=\"%u\" green=\"%u\" blue=\"%u\" alpha=\"%u\" "
                      "argb=\"%d\">\n        </custom_color>\n",
                      row.id, (row.argb >> 16) & 0xFFu, (row.argb >> 8) & 0xFFu, row.argb & 0xFFu, row.argb >> 24,
                      static_cast<int32_t>(row.argb));
        text += line;
    }
    return text + "    </customized_color_map>\n</look_and_feel_settings>\n";
}

std::vector<int> listOf(const QMLookAndFeel& laf)
{
    std::vector<int> ids;
    for (const int id : laf.getCustomColourIds())
        ids.push_back(id);
    return ids;
}

std::vector<int> idsOf(const std::vector<IdColour>& rows)
{
    std::vector<int> ids;
    for (const IdColour& row : rows)
        ids.push_back(row.id);
    return ids;
}

std::string hex(uint32_t argb)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", argb);
    return text;
}

// src drawn over an opaque dst.
Colour over(Colour src, Colour dst)
{
    const float a = src.getFloatAlpha();
    const auto mix = [a](int s, int d) { return static_cast<juce::uint8>(juce::roundToInt(s * a + d * (1.0f - a))); };
    return Colour(mix(src.getRed(), dst.getRed()), mix(src.getGreen(), dst.getGreen()),
                  mix(src.getBlue(), dst.getBlue()), static_cast<juce::uint8>(255));
}

// A two-stop linear gradient of opaque colours from c1 at p1 to c2 at p2, at the centre of
// pixel (px, py): the pixel is projected onto the line through the two points.
Colour gradientAt(float x1, float y1, Colour c1, float x2, float y2, Colour c2, int px, int py)
{
    const float vx = x2 - x1;
    const float vy = y2 - y1;
    float s = ((static_cast<float>(px) + 0.5f - x1) * vx + (static_cast<float>(py) + 0.5f - y1) * vy) / (vx * vx + vy * vy);
    s = juce::jlimit(0.0f, 1.0f, s);
    const auto mix = [s](int a, int b) { return static_cast<juce::uint8>(juce::roundToInt(a + (b - a) * s)); };
    return Colour(mix(c1.getRed(), c2.getRed()), mix(c1.getGreen(), c2.getGreen()), mix(c1.getBlue(), c2.getBlue()),
                  static_cast<juce::uint8>(255));
}

// Black or white, whichever stands out on c (by the usual weighting of perceived brightness).
Colour contrastOf(Colour c)
{
    const float r = c.getFloatRed();
    const float g = c.getFloatGreen();
    const float b = c.getFloatBlue();
    return std::sqrt(r * r * 0.241f + g * g * 0.691f + b * b * 0.068f) >= 0.5f ? Colour(0xFF000000) : Colour(0xFFFFFFFF);
}

// ---------------------------------------------------------------------------------------
// The colour table, the ids and the list

TEST(LookAndFeelColours, CustomIdsCarryTheirNumbers)
{
    using namespace quillmere;
    const std::vector<std::pair<int, uint32_t>> ids = {
        { patchEditorBackgroundColourId, 0xBEEF1001 }, { patchEditorForegroundColourId, 0xBEEF1002 },
        { windowBackgroundUpperColourId, 0xBEEF1003 }, { spareColour04Id, 0xBEEF1004 },
        { sliderTrackColourId, 0xBEEF1005 },           { sliderForegroundColourId, 0xBEEF1006 },
        { sliderKnobColourId, 0xBEEF1007 },            { menuColourId, 0xBEEF1008 },
        { buttonFaceColourId, 0xBEEF1009 },            { buttonIconTintColourId, 0xBEEF100A },
        { panelBackgroundUpperColourId, 0xBEEF100C },  { titleBarColourId, 0xBEEF100D },
        { highlightEdgeColourId, 0xBEEF100E },         { emphasisEdgeColourId, 0xBEEF100F },
        { spareColour10Id, 0xBEEF1010 },               { spareColour11Id, 0xBEEF1011 },
        { spareColour12Id, 0xBEEF1012 },               { spareColour13Id, 0xBEEF1013 },
        { spareColour14Id, 0xBEEF1014 },               { spareColour15Id, 0xBEEF1015 },
        { spareColour16Id, 0xBEEF1016 },               { spareColour17Id, 0xBEEF1017 },
        { userSelectionColourId, 0xBEEF1018 },         { spareColour19Id, 0xBEEF1019 },
    };
    for (const auto& [id, number] : ids)
        EXPECT_EQ(static_cast<uint32_t>(id), number);
    // The custom ids are negative as signed 32-bit numbers, which is how schemes write them.
    EXPECT_EQ(patchEditorBackgroundColourId, -1091629055);
}

TEST(LookAndFeelColours, NewLookAndFeelHoldsTheDefaultTableInOrder)
{
    QMLookAndFeel laf;
    ASSERT_EQ(kDefaultTable.size(), 87u);
    EXPECT_EQ(listOf(laf), idsOf(kDefaultTable));
    for (const IdColour& row : kDefaultTable)
        EXPECT_EQ(hex(laf.findColour(row.id).getARGB()), hex(row.argb)) << "colour id 0x" << hex(static_cast<uint32_t>(row.id));
    // Default element of the list.
    EXPECT_EQ(laf.getCustomColourIds().itemAt(87), 0);
}

TEST(LookAndFeelColours, SetCustomColourAddsAnIdOnceAndResetKeepsIdsOutsideTheTable)
{
    QMLookAndFeel laf;
    laf.setCustomColour(0x123456, Colour(0xFF102030));
    laf.setCustomColour(0x123456, Colour(0xFF405060));
    laf.setCustomColour(quillmere::sliderKnobColourId, Colour(0xFF0000FF));
    std::vector<int> expected = idsOf(kDefaultTable);
    expected.push_back(0x123456);
    EXPECT_EQ(listOf(laf), expected);
    EXPECT_EQ(laf.findColour(0x123456), Colour(0xFF405060));

    laf.resetColoursToDefault();
    EXPECT_EQ(listOf(laf), expected);
    EXPECT_EQ(laf.findColour(quillmere::sliderKnobColourId), Colour(0xFFE49B0F));
    EXPECT_EQ(laf.findColour(0x123456), Colour(0xFF405060));
}

// ---------------------------------------------------------------------------------------
// Colour schemes

TEST(LookAndFeelScheme, DefaultSchemeTextIsTheTableInTheWrittenForm)
{
    QMLookAndFeel laf;
    const std::string text = schemeText(laf);
    EXPECT_EQ(text, expectedScheme(kDefaultTable));
    // The head written out in full: the first colour is the patch editor's black.
    const std::string head = "<look_and_feel_settings>\n"
                             "    <customized_color_map>\n"
                             "        <custom_color color_id=\"-1091629055\" red=\"0\" green=\"0\" blue=\"0\" "
                             "alpha=\"255\" argb=\"-16777216\">\n"
                             "        </custom_color>\n"
                             "        <custom_color color_id=\"-1091629054\" red=\"255\" green=\"255\" blue=\"255\" "
                             "alpha=\"255\" argb=\"-1\">\n"
                             "        </custom_color>\n";
    EXPECT_EQ(text.substr(0, head.size()), head);

    QMXmlElement document(text.c_str());
    const auto map = document.getFirstNamedChild("look_and_feel_settings")->getFirstNamedChild("customized_color_map");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->countNamedChildren("custom_color"), 87);
}

TEST(LookAndFeelScheme, SmallSchemeChangesItsColoursAndAddsItsIdsAtTheEnd)
{
    QMLookAndFeel laf;
    // Written by hand: a new slider track colour and an id the system does not know.
    const std::string scheme = "<look_and_feel_settings>\n"
                               "    <customized_color_map>\n"
                               "        <custom_color color_id=\"-1091629051\" red=\"32\" green=\"64\" blue=\"128\" "
                               "alpha=\"200\" argb=\"0\">\n"
                               "        </custom_color>\n"
                               "        <custom_color color_id=\"74565\" red=\"18\" green=\"52\" blue=\"86\" "
                               "alpha=\"120\" argb=\"0\">\n"
                               "        </custom_color>\n"
                               "    </customized_color_map>\n"
                               "</look_and_feel_settings>\n";
    ASSERT_TRUE(applyText(laf, scheme));

    std::vector<IdColour> rows = kDefaultTable;
    rows[4].argb = 0xC8204080; // 0xBEEF1005, in its place
    rows.push_back({ 0x12345, 0x78123456 });
    const std::string text = schemeText(laf);
    EXPECT_EQ(text, expectedScheme(rows));
    const std::string tail = "        <custom_color color_id=\"74565\" red=\"18\" green=\"52\" blue=\"86\" alpha=\"120\" "
                             "argb=\"2014458966\">\n"
                             "        </custom_color>\n"
                             "    </customized_color_map>\n"
                             "</look_and_feel_settings>\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(LookAndFeelScheme, RoundTripRestoresEveryColourAndWritesTheSameBytes)
{
    QMLookAndFeel written;
    quillmere::QMRandom::instance()->setSeed(4711);
    written.setRandomColours();
    written.setCustomColour(custom(0xCAFE0001), Colour(0x01020304));
    const std::string text = schemeText(written);

    QMLookAndFeel read;
    ASSERT_TRUE(applyText(read, text));
    EXPECT_EQ(listOf(read), listOf(written));
    for (const int id : written.getCustomColourIds())
        EXPECT_EQ(read.findColour(id), written.findColour(id)) << "colour id 0x" << hex(static_cast<uint32_t>(id));
    EXPECT_EQ(schemeText(read), text);

    // The element itself, without a trip through text.
    QMLookAndFeel direct;
    ASSERT_TRUE(direct.applyColourMapXml(written.createColourMapXml()));
    EXPECT_EQ(schemeText(direct), text);
}

TEST(LookAndFeelScheme, ArgbIsNeverReadBack)
{
    QMLookAndFeel laf;
    ASSERT_TRUE(applyText(laf, "<look_and_feel_settings><customized_color_map>"
                               "<custom_color color_id=\"-1091629049\" red=\"1\" green=\"2\" blue=\"3\" alpha=\"4\" "
                               "argb=\"-1\"/>"
                               "</customized_color_map></look_and_feel_settings>"));
    EXPECT_EQ(laf.findColour(quillmere::sliderKnobColourId), Colour(0x04010203));
}

TEST(LookAndFeelScheme, PartialSchemeKeepsTheColoursItDoesNotMention)
{
    QMLookAndFeel laf;
    laf.setCustomColour(quillmere::titleBarColourId, Colour(0xFF123456)); // a colour set before the scheme
    // A declaration and a comment are fine; absent components read 255, an absent id -1.
    const std::string scheme = "<?xml version=\"1.0\"?>\n<!-- two colours only -->\n"
                               "<look_and_feel_settings>\n    <customized_color_map>\n"
                               "        <custom_color color_id=\"-1091629050\" red=\"10\" blue=\"30\"/>\n"
                               "        <custom_color color_id=\"16779520\"/>\n"
                               "        <custom_color red=\"1\" green=\"2\" blue=\"3\" alpha=\"4\"/>\n"
                               "    </customized_color_map>\n</look_and_feel_settings>\n";
    ASSERT_TRUE(applyText(laf, scheme));

    EXPECT_EQ(laf.findColour(quillmere::sliderForegroundColourId), Colour(0xFF0AFF1E));
    EXPECT_EQ(laf.findColour(0x1000900), Colour(0xFFFFFFFF)); // PopupMenu highlighted background
    EXPECT_EQ(laf.findColour(-1), Colour(0x04010203));
    EXPECT_EQ(laf.findColour(quillmere::titleBarColourId), Colour(0xFF123456));
    for (const IdColour& row : kDefaultTable) {
        if (row.id == custom(0xBEEF1006) || row.id == 0x1000900 || row.id == custom(0xBEEF100D))
            continue;
        EXPECT_EQ(hex(laf.findColour(row.id).getARGB()), hex(row.argb)) << "colour id 0x" << hex(static_cast<uint32_t>(row.id));
    }
    std::vector<int> expected = idsOf(kDefaultTable);
    expected.push_back(-1);
    EXPECT_EQ(listOf(laf), expected);

    // The "look_and_feel_settings" element itself reads the same as the whole document.
    QMLookAndFeel fromElement;
    QMXmlElement document(scheme.c_str());
    ASSERT_TRUE(fromElement.applyColourMapXml(document.getFirstNamedChild("look_and_feel_settings")));
    EXPECT_EQ(fromElement.findColour(quillmere::sliderForegroundColourId), Colour(0xFF0AFF1E));
}

TEST(LookAndFeelScheme, SchemesWithoutAMapOrWithoutEntriesChangeNothing)
{
    QMLookAndFeel laf;
    const std::string before = schemeText(laf);
    EXPECT_FALSE(applyText(laf, "<look_and_feel_settings></look_and_feel_settings>"));
    EXPECT_FALSE(applyText(laf, "<other_settings><custom_color color_id=\"-1091629055\" red=\"9\"/></other_settings>"));
    EXPECT_TRUE(applyText(laf, "<look_and_feel_settings><customized_color_map></customized_color_map>"
                               "</look_and_feel_settings>"));
    EXPECT_FALSE(laf.applyColourMapXml(QMSmartPtr<QMXmlElement>()));
    EXPECT_EQ(schemeText(laf), before);
}

TEST(LookAndFeelScheme, MalformedSchemesAreRefusedWholeAndThePreviousSchemeStays)
{
    // Each text below holds, before its fault, an entry that would turn the slider track
    // white: were any part of it applied, the colours would change.
    const std::string good = "<look_and_feel_settings>\n    <customized_color_map>\n"
                             "        <custom_color color_id=\"-1091629051\" red=\"255\" green=\"255\" blue=\"255\" "
                             "alpha=\"255\" argb=\"-1\">\n        </custom_color>\n";
    const std::string end = "    </customized_color_map>\n</look_and_feel_settings>\n";
    const std::string entry = "        <custom_color color_id=\"-1091629050\" ";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        { "cut off inside a tag", good + entry + "red=\"1" },
        { "cut off after an entry", good },
        { "element never closed", good + entry + "red=\"1\">\n" + end },
        { "closing tags out of order", good + "</look_and_feel_settings>\n</customized_color_map>\n" },
        { "closing tag of another name", good + "</customized_color_mop>\n</look_and_feel_settings>\n" },
        { "value without quotes", good + entry + "red=12/>\n" + end },
        { "value cut by '>'", good + entry + "red=\"1>2\"/>\n" + end },
        { "attribute without value", good + entry + "red/>\n" + end },
        { "line break after a tag name", good + "        <custom_color\ncolor_id=\"-1091629050\"/>\n" + end },
        { "component not a number", good + entry + "red=\"abc\"/>\n" + end },
        { "component above 255", good + entry + "green=\"256\"/>\n" + end },
        { "negative component", good + entry + "blue=\"-1\"/>\n" + end },
        { "component with blanks", good + entry + "alpha=\" 12\"/>\n" + end },
        { "id beyond 32 bits", good + "        <custom_color color_id=\"4294967296\"/>\n" + end },
        { "id not a number", good + "        <custom_color color_id=\"0xBEEF1005\"/>\n" + end },
        { "comment never closed", good + "<!-- note\n" + end },
        { "stray '<'", good + "< \n" + end },
        { "no elements at all", "just some words" },
        { "empty", "" },
    };

    QMLookAndFeel laf;
    ASSERT_TRUE(applyText(laf, "<look_and_feel_settings><customized_color_map>"
                               "<custom_color color_id=\"-1091629051\" red=\"1\" green=\"2\" blue=\"3\" alpha=\"250\"/>"
                               "</customized_color_map></look_and_feel_settings>"));
    const std::string previous = schemeText(laf);
    // The well-formed text the cases are cut from is read.
    QMLookAndFeel check;
    ASSERT_TRUE(applyText(check, good + end));
    ASSERT_EQ(check.findColour(quillmere::sliderTrackColourId), Colour(0xFFFFFFFF));

    for (const auto& c : cases) {
        EXPECT_FALSE(applyText(laf, c.text)) << c.name;
        EXPECT_EQ(schemeText(laf), previous) << c.name;
    }
    EXPECT_EQ(laf.findColour(quillmere::sliderTrackColourId), Colour(0xFA010203));
}

TEST(LookAndFeelScheme, AnIdMayBeWrittenUnsigned)
{
    QMLookAndFeel laf;
    ASSERT_TRUE(applyText(laf, "<look_and_feel_settings><customized_color_map>"
                               "<custom_color color_id=\"3203338247\" red=\"0\" green=\"0\" blue=\"255\" alpha=\"255\"/>"
                               "</customized_color_map></look_and_feel_settings>"));
    EXPECT_EQ(laf.findColour(quillmere::sliderKnobColourId), Colour(0xFF0000FF));
    EXPECT_EQ(listOf(laf), idsOf(kDefaultTable));
}

// ---------------------------------------------------------------------------------------
// Random colours

// The colours setRandomColours must give, from the C library's own drand48 sequence.
std::map<int, Colour> predictedRandomColours(long seed)
{
    srand48(seed);
    const auto byte = [] { return static_cast<juce::uint8>(mrand48() & 0xFF); };
    std::map<int, Colour> colours;
    for (const IdColour& row : kDefaultTable) {
        const juce::uint8 alpha = std::max<juce::uint8>(byte(), 100);
        const juce::uint8 blue = byte();
        const juce::uint8 green = byte();
        const juce::uint8 red = byte();
        colours[row.id] = Colour(red, green, blue, alpha);
    }
    colours[0x1000281] = colours[0x1000281].withAlpha(static_cast<juce::uint8>(255));
    if (colours[0x1000200].getAlpha() < 200)
        colours[0x1000200] = colours[0x1000200].withAlpha(static_cast<juce::uint8>(200));
    colours[0x1000201] = contrastOf(colours[0x1000200]);
    colours[0x1000600] = contrastOf(colours[custom(0xBEEF1008)]); // menu text on the menu colour
    colours[0x1000280] = colours[0x1000282] = colours[0x1001200] = Colour(0x00000000);
    return colours;
}

TEST(LookAndFeelRandom, ColoursFollowTheGeneratorAndTheLegibilityRules)
{
    for (const long seed : { 1L, 20240611L, 987654321L }) {
        QMLookAndFeel laf;
        quillmere::QMRandom::instance()->setSeed(seed);
        laf.setRandomColours();
        const auto predicted = predictedRandomColours(seed);
        for (const IdColour& row : kDefaultTable)
            EXPECT_EQ(hex(laf.findColour(row.id).getARGB()), hex(predicted.at(row.id).getARGB()))
                << "seed " << seed << ", colour id 0x" << hex(static_cast<uint32_t>(row.id));
        // Four draws per colour, no more.
        EXPECT_EQ(quillmere::QMRandom::instance()->next(), static_cast<int32_t>(mrand48())) << "seed " << seed;
        EXPECT_EQ(listOf(laf), idsOf(kDefaultTable));

        for (const IdColour& row : kDefaultTable) {
            const Colour c = laf.findColour(row.id);
            const bool clear = row.id == 0x1000280 || row.id == 0x1000282 || row.id == 0x1001200;
            EXPECT_TRUE(clear ? c.getARGB() == 0u : c.getAlpha() >= 100) << "colour id 0x" << hex(static_cast<uint32_t>(row.id));
        }
        EXPECT_GE(laf.findColour(0x1000200).getAlpha(), 200);
        for (const int text : { 0x1000201, 0x1000600 })
            EXPECT_TRUE(laf.findColour(text) == Colour(0xFF000000) || laf.findColour(text) == Colour(0xFFFFFFFF));
    }
}

// ---------------------------------------------------------------------------------------
// Tinting

TEST(LookAndFeelTint, PixelsTakeTheTintTheirOwnColourOrStay)
{
    const Colour first(0xFFFFCA27);
    const Colour second(0xFF87CEFA);
    // Source pixel, expected pixel; worked out by hand (tint channel * red / 255).
    const struct {
        const char* name;
        uint32_t source;
        uint32_t expected;
    } rows[] = {
        { "white takes the second tint whole", 0xFFFFFFFF, 0xFF87CEFA },
        { "black stays black", 0xFF000000, 0xFF000000 },
        { "grey takes the second tint scaled", 0xFF808080, 0xFF44677D },      // 135, 206, 250 * 128/255
        { "red takes the first tint scaled", 0xFFC80000, 0xFFC89E1F },        // 255, 202, 39 * 200/255
        { "a tint pixel without red is black", 0xFF00FFFF, 0xFF000000 },
        { "pure green stays green", 0xFF00FF00, 0xFF00FF00 },
        { "pure blue stays blue", 0xFF0000FF, 0xFF0000FF },
        { "any other colour stays", 0xFF0A325A, 0xFF0A325A },
        { "a dark colour stays", 0xFF000102, 0xFF000102 },
        { "translucent white keeps its alpha", 0x80FFFFFF, 0x8087CEFA },
        { "translucent green keeps everything", 0x4000FF00, 0x4000FF00 },
    };
    const int n = static_cast<int>(std::size(rows));

    juce::Image argb(juce::Image::ARGB, n, 1, true);
    for (int i = 0; i < n; ++i)
        argb.setPixelAt(i, 0, Colour(rows[i].source));
    const juce::Image tinted = QMLookAndFeel::tintImage(argb, first, second);
    ASSERT_EQ(tinted.getFormat(), juce::Image::ARGB);
    for (int i = 0; i < n; ++i) {
        // Translucent pixels are stored premultiplied, which costs a little precision.
        const int tolerance = rows[i].source >> 24 == 0xFF ? 1 : 3;
        EXPECT_TRUE(pixelNear(tinted, i, 0, Colour(rows[i].expected), tolerance)) << rows[i].name;
        EXPECT_TRUE(pixelNear(argb, i, 0, Colour(rows[i].source), tolerance)) << "source changed: " << rows[i].name;
    }

    juce::Image rgb(juce::Image::RGB, n, 1, true);
    for (int i = 0; i < n; ++i)
        rgb.setPixelAt(i, 0, Colour(rows[i].source));
    const juce::Image tintedRgb = QMLookAndFeel::tintImage(rgb, first, second);
    ASSERT_EQ(tintedRgb.getFormat(), juce::Image::RGB);
    for (int i = 0; i < n; ++i) {
        if (rows[i].source >> 24 != 0xFF)
            continue;
        EXPECT_TRUE(pixelNear(tintedRgb, i, 0, Colour(rows[i].expected), 1)) << rows[i].name;
    }

    // A single-channel image has only alpha, which every pixel keeps.
    juce::Image mask(juce::Image::SingleChannel, 3, 1, true);
    mask.setPixelAt(0, 0, Colour(0x00000000));
    mask.setPixelAt(1, 0, Colour(0x40FFFFFF));
    mask.setPixelAt(2, 0, Colour(0xFFFFFFFF));
    const juce::Image tintedMask = QMLookAndFeel::tintImage(mask, first, second);
    ASSERT_EQ(tintedMask.getFormat(), juce::Image::SingleChannel);
    EXPECT_EQ(tintedMask.getPixelAt(0, 0).getAlpha(), 0x00);
    EXPECT_EQ(tintedMask.getPixelAt(1, 0).getAlpha(), 0x40);
    EXPECT_EQ(tintedMask.getPixelAt(2, 0).getAlpha(), 0xFF);

    EXPECT_FALSE(QMLookAndFeel::tintImage(juce::Image(), first, second).isValid());
}

// ---------------------------------------------------------------------------------------
// Geometry that needs no window

TEST(LookAndFeelGeometry, ThumbRadiusIsSevenAtMostAndHalfTheShorterSide)
{
    QMLookAndFeel laf;
    const struct {
        int width, height, radius;
    } rows[] = { { 200, 24, 7 }, { 200, 13, 6 }, { 9, 200, 4 }, { 14, 14, 7 }, { 1, 1, 0 } };
    for (const auto& row : rows) {
        juce::Slider slider;
        slider.setSize(row.width, row.height);
        EXPECT_EQ(laf.getSliderThumbRadius(slider), row.radius) << row.width << " x " << row.height;
    }
}

TEST(LookAndFeelGeometry, TitleBarButtonsOnEitherSide)
{
    QMLookAndFeel laf;
    juce::DocumentWindow window("w", Colour(0xFF808080), juce::DocumentWindow::allButtons, false);
    juce::TextButton minimise, maximise, close;
    // Title bar at (10, 5), 300 x 24: buttons 21 wide (24 - 24 / 8), a quarter of that
    // (5) between the close button and the right end and between it and its neighbour.
    laf.positionDocumentWindowButtons(window, 10, 5, 300, 24, &minimise, &maximise, &close, false);
    EXPECT_EQ(close.getBounds(), juce::Rectangle<int>(284, 5, 21, 24));
    EXPECT_EQ(maximise.getBounds(), juce::Rectangle<int>(258, 5, 21, 24));
    EXPECT_EQ(minimise.getBounds(), juce::Rectangle<int>(237, 5, 21, 24));

    // On the left, close first, then minimise and maximise.
    laf.positionDocumentWindowButtons(window, 10, 5, 300, 24, &minimise, &maximise, &close, true);
    EXPECT_EQ(close.getBounds(), juce::Rectangle<int>(14, 5, 21, 24));
    EXPECT_EQ(minimise.getBounds(), juce::Rectangle<int>(35, 5, 21, 24));
    EXPECT_EQ(maximise.getBounds(), juce::Rectangle<int>(56, 5, 21, 24));

    // Missing buttons leave their places empty.
    laf.positionDocumentWindowButtons(window, 0, 0, 100, 16, nullptr, nullptr, &close, false);
    EXPECT_EQ(close.getBounds(), juce::Rectangle<int>(100 - 14 - 3, 0, 14, 16));
}

TEST(LookAndFeelGeometry, SliderTextBoxIsAPlainCentredLabelFramedInThePanelColour)
{
    QMLookAndFeel laf;
    juce::Slider slider;
    slider.setLookAndFeel(&laf);
    std::unique_ptr<juce::Label> box(laf.createSliderTextBox(slider));
    EXPECT_EQ(box->getName(), "n");
    EXPECT_EQ(box->getText(), "");
    EXPECT_EQ(box->getJustificationType(), juce::Justification(juce::Justification::centred));
    EXPECT_EQ(box->findColour(juce::Label::textColourId), Colour(0xFF000000));
    EXPECT_EQ(box->findColour(juce::Label::backgroundColourId), Colour(0xFFFFFFFF));
    EXPECT_EQ(box->findColour(juce::TextEditor::textColourId), Colour(0xFF000000));
    EXPECT_EQ(box->findColour(juce::TextEditor::backgroundColourId), Colour(0xFFFFFFFF));
    EXPECT_EQ(box->findColour(juce::Label::outlineColourId), Colour(0xFF043C04));
    EXPECT_EQ(box->findColour(juce::TextEditor::outlineColourId), Colour(0xFF043C04));

    // A box made after the colour changes takes the new colour, from the look-and-feel or
    // from the slider's own colours.
    laf.setCustomColour(quillmere::panelBackgroundUpperColourId, Colour(0xFF112233));
    box.reset(laf.createSliderTextBox(slider));
    EXPECT_EQ(box->findColour(juce::Label::outlineColourId), Colour(0xFF112233));
    slider.setColour(quillmere::panelBackgroundUpperColourId, Colour(0xFF445566));
    box.reset(laf.createSliderTextBox(slider));
    EXPECT_EQ(box->findColour(juce::TextEditor::outlineColourId), Colour(0xFF445566));
    EXPECT_EQ(laf.getScrollbarEffect(), nullptr);
    slider.setLookAndFeel(nullptr);
}

// The bar of a bar slider, drawn straight into an image: it starts at the slider area's
// left edge and ends exactly at the value's position, whatever the area's x.
TEST(LookAndFeelGeometry, LinearBarFillsExactlyToTheValuePosition)
{
    QMLookAndFeel laf;
    const Colour knob(0xFFE49B0F); // the knob colour made opaque
    const struct {
        const char* name;
        juce::Slider::TextEntryBoxPosition textBox;
        int x, width;
        float sliderPos;
        int firstFilled, lastFilled;
    } rows[] = {
        { "with a text box, area from 30", juce::Slider::TextBoxLeft, 30, 160, 110.0f, 30, 109 },
        { "with a text box, area from 1", juce::Slider::TextBoxLeft, 1, 198, 150.0f, 1, 149 },
        { "without a text box the bar starts at 0", juce::Slider::NoTextBox, 1, 198, 61.0f, 0, 60 },
    };
    for (const auto& row : rows) {
        juce::Slider slider(juce::Slider::LinearBar, row.textBox);
        slider.setLookAndFeel(&laf);
        slider.setSize(200, 20);
        juce::Image image(juce::Image::ARGB, 200, 20, true);
        {
            juce::Graphics g(image);
            laf.drawLinearSlider(g, row.x, 2, row.width, 16, row.sliderPos, 0.0f, 0.0f, juce::Slider::LinearBar, slider);
        }
        EXPECT_TRUE(pixelNear(image, row.firstFilled + 2, 10, knob, 0)) << row.name;
        EXPECT_TRUE(pixelNear(image, row.lastFilled, 10, knob, 0)) << row.name;
        EXPECT_TRUE(pixelNear(image, row.lastFilled + 1, 10, Colour(0x00000000), 0)) << row.name;
        if (row.firstFilled > 0) {
            EXPECT_TRUE(pixelNear(image, row.firstFilled - 1, 10, Colour(0x00000000), 0)) << row.name;
        }
        slider.setLookAndFeel(nullptr);
    }
}

// ---------------------------------------------------------------------------------------
// The panel: every kind of component the look-and-feel draws, in a real window

struct MenuNames : juce::MenuBarModel {
    juce::StringArray getMenuBarNames() override { return { "File", "Edit", "Help" }; }
    juce::PopupMenu getMenuForIndex(int, const juce::String&) override { return {}; }
    void menuItemSelected(int, int) override {}
};

// Paints a pop-up menu's background as a menu would.
struct MenuBackground : juce::Component {
    void paint(juce::Graphics& g) override { getLookAndFeel().drawPopupMenuBackground(g, getWidth(), getHeight()); }
};

// The four scroll-bar arrows, 16 x 16 each, 18 apart.
struct ScrollArrows : juce::Component {
    explicit ScrollArrows(juce::ScrollBar& bar) : bar(bar) {}
    void paint(juce::Graphics& g) override
    {
        for (int direction = 0; direction < 4; ++direction) {
            juce::Graphics::ScopedSaveState saved(g);
            g.setOrigin(direction * 18, 0);
            getLookAndFeel().drawScrollbarButton(g, bar, 16, 16, direction, true, false, false);
        }
    }
    juce::ScrollBar& bar;
};

const Colour kPanelGrey(0xFF808080);

class Panel : public juce::Component {
public:
    Panel()
    {
        const auto linear = [this](juce::Slider& s, juce::Slider::SliderStyle style, juce::Rectangle<int> bounds,
                                   double value, juce::Slider::TextEntryBoxPosition box = juce::Slider::NoTextBox,
                                   int boxWidth = 60, int boxHeight = 20) {
            s.setSliderStyle(style);
            s.setTextBoxStyle(box, false, boxWidth, boxHeight);
            s.setRange(0.0, 1.0);
            // The outer values first: a three-value slider keeps its value between them.
            if (s.isTwoValue() || s.isThreeValue())
                s.setMinAndMaxValues(0.2, 0.8, juce::dontSendNotification);
            s.setValue(value, juce::dontSendNotification);
            s.setBounds(bounds);
            addAndMakeVisible(s);
        };
        using S = juce::Slider;
        linear(horizontalWithBox, S::LinearHorizontal, { 10, 10, 260, 24 }, 0.5, S::TextBoxLeft);
        linear(horizontal, S::LinearHorizontal, { 10, 44, 200, 24 }, 0.5);
        linear(bar, S::LinearBar, { 10, 78, 200, 20 }, 0.25);
        linear(twoHorizontal, S::TwoValueHorizontal, { 10, 108, 200, 24 }, 0.5);
        linear(threeHorizontal, S::ThreeValueHorizontal, { 10, 142, 200, 24 }, 0.5);
        linear(incDec, S::IncDecButtons, { 10, 176, 140, 24 }, 0.5, S::TextBoxLeft);

        linear(verticalWithBox, S::LinearVertical, { 290, 10, 90, 200 }, 0.5, S::TextBoxLeft, 40, 20);
        linear(vertical, S::LinearVertical, { 390, 10, 24, 200 }, 0.3);
        linear(verticalBar, S::LinearBarVertical, { 424, 10, 20, 200 }, 0.6);
        linear(twoVertical, S::TwoValueVertical, { 454, 10, 24, 200 }, 0.5);
        linear(threeVertical, S::ThreeValueVertical, { 488, 10, 24, 200 }, 0.5);

        linear(rotary, S::Rotary, { 530, 10, 100, 100 }, 0.5);
        linear(rotaryDisabled, S::Rotary, { 640, 10, 100, 100 }, 0.75);
        rotaryDisabled.setEnabled(false);
        linear(rotaryHorizontal, S::RotaryHorizontalDrag, { 530, 120, 60, 80 }, 0.7, S::TextBoxBelow, 60, 20);
        linear(rotaryVertical, S::RotaryVerticalDrag, { 600, 120, 60, 60 }, 0.0);
        linear(rotaryBoth, S::RotaryHorizontalVerticalDrag, { 670, 120, 60, 60 }, 1.0);
        linear(rotarySmall, S::Rotary, { 530, 206, 28, 28 }, 1.0);
        linear(rotaryJustLarge, S::Rotary, { 570, 206, 30, 30 }, 1.0);

        play.setButtonText("Play");
        play.setBounds(10, 230, 100, 28);
        stop.setButtonText("Stop");
        stop.setBounds(120, 230, 100, 28);
        stop.setEnabled(false);
        record.setButtonText("Rec");
        record.setColour(juce::TextButton::buttonColourId, Colour(0xFF4040FF));
        record.setBounds(230, 230, 100, 28);
        toggle.setButtonText("Loop");
        toggle.setBounds(340, 232, 100, 24);
        for (juce::Button* button : { static_cast<juce::Button*>(&play), static_cast<juce::Button*>(&stop),
                                      static_cast<juce::Button*>(&record), static_cast<juce::Button*>(&toggle) })
            addAndMakeVisible(*button);

        combo.addItemList({ "Sine", "Saw", "Square" }, 1);
        combo.setSelectedId(1, juce::dontSendNotification);
        combo.setBounds(10, 270, 200, 26);
        addAndMakeVisible(combo);

        progressBar.setPercentageDisplay(false);
        progressBar.setBounds(10, 310, 300, 22);
        addAndMakeVisible(progressBar);

        for (auto* header : { &headerForwards, &headerBackwards }) {
            header->addColumn("Name", 1, 120);
            header->addColumn("Author", 2, 120);
            header->addColumn("Size", 3, 120);
            header->setColour(juce::TableHeaderComponent::backgroundColourId, kPanelGrey);
            addAndMakeVisible(*header);
        }
        headerForwards.setBounds(10, 345, 360, 24);
        headerForwards.setSortColumnId(1, true);
        headerBackwards.setBounds(10, 375, 360, 24);
        headerBackwards.setSortColumnId(1, false);

        menuBar.setBounds(380, 345, 300, 24);
        addAndMakeVisible(menuBar);
        menuBackground.setBounds(380, 385, 160, 80);
        addAndMakeVisible(menuBackground);

        verticalScroll.setRangeLimits(0.0, 100.0);
        verticalScroll.setCurrentRange(20.0, 30.0);
        verticalScroll.setBounds(740, 230, 18, 200);
        addAndMakeVisible(verticalScroll);
        horizontalScroll.setRangeLimits(0.0, 100.0);
        horizontalScroll.setCurrentRange(40.0, 30.0);
        horizontalScroll.setBounds(10, 410, 300, 18);
        addAndMakeVisible(horizontalScroll);
        arrows.setBounds(560, 385, 70, 16);
        addAndMakeVisible(arrows);
        corner.setBounds(700, 440, 24, 24);
        addAndMakeVisible(corner);

        for (auto* child : getChildren())
            child->setWantsKeyboardFocus(false);
        setSize(770, 480);
    }

    void paint(juce::Graphics& g) override { g.fillAll(kPanelGrey); }

    juce::Slider horizontalWithBox, horizontal, bar, twoHorizontal, threeHorizontal, incDec;
    juce::Slider verticalWithBox, vertical, verticalBar, twoVertical, threeVertical;
    juce::Slider rotary, rotaryDisabled, rotaryHorizontal, rotaryVertical, rotaryBoth, rotarySmall, rotaryJustLarge;
    juce::TextButton play, stop, record;
    juce::ToggleButton toggle;
    juce::ComboBox combo;
    double progress = 0.6;
    juce::ProgressBar progressBar { progress };
    juce::TableHeaderComponent headerForwards, headerBackwards;
    MenuNames menuNames;
    juce::MenuBarComponent menuBar { &menuNames };
    MenuBackground menuBackground;
    juce::ScrollBar verticalScroll { true };
    juce::ScrollBar horizontalScroll { false };
    ScrollArrows arrows { verticalScroll };
    juce::ResizableCornerComponent corner { this, nullptr };
};

class LookAndFeelPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel = std::make_unique<Panel>();
        panel->setLookAndFeel(&laf);
        window = std::make_unique<TestWindow>(*panel, panel->getWidth(), panel->getHeight());
        juce::Component::unfocusAllComponents();
        pump(50);
    }
    void TearDown() override
    {
        window.reset();
        panel->setLookAndFeel(nullptr);
        panel.reset();
    }

    // The colours changed: every component picks them up, as the application makes them.
    void coloursChanged()
    {
        panel->sendLookAndFeelChange();
        juce::Component::unfocusAllComponents();
        pump(50);
    }

    // Pixel (x, y) of child, in the panel's snapshot.
    ::testing::AssertionResult at(const juce::Image& shot, const juce::Component& child, int x, int y,
                                  Colour expected, int tolerance = 2)
    {
        return pixelNear(shot, child.getX() + x, child.getY() + y, expected, tolerance);
    }

    QMLookAndFeel laf;
    std::unique_ptr<Panel> panel;
    std::unique_ptr<TestWindow> window;
};

// Geometry used below (panel grey behind everything that is not opaque):
// - horizontalWithBox, 260 x 24, text box left 60 x 20 at (0, 2): slider area (67, 0, 186,
//   24), thumb radius 7; at 0.5 the value sits at 160, the track splits at 67 + 3.5 + 0.5 *
//   179 = 160: gradient from the track colour at (193, 15.5) to the foreground at (0, 8.5)
//   up to x = 160, plain track beyond, knob 156.5 ... 163.5.
// - bar, 200 x 20, no text box: value 0.25 sits at 1 + 0.25 * 198 = 50.5.
// - verticalWithBox, 90 x 200, text box left 40 wide: area (40, 7, 50, 186); at 0.5 the
//   track splits at 3.5 + (100 / 186) * 179 = 99.7; below it a gradient from the track
//   colour at (40, 7) to the foreground at (40, 186).
// - rotary, 100 x 100: radius 48 about (50, 50), disc radius 38.4, ring 28.8 ... 48 from
//   216 to 504 degrees (the gap is at the bottom); at 0.5 the pointer dot (diameter 16.3)
//   is centred at (41.8, 10.2).
// - rotarySmall 28 x 28 has radius 12 (no disc), rotaryJustLarge 30 x 30 radius 13.
// - table headers: columns 120 wide, 24 high; a sort arrow 12 wide from x = 101, between
//   y = 8.4 and 15.6, pointing up when sorted forwards.
TEST_F(LookAndFeelPanel, DefaultColours)
{
    VELMORA_REQUIRE_DISPLAY();
    const juce::Image shot = snapshot(*panel, "default");
    ASSERT_GT(distinctColours(shot), 50);
    Panel& p = *panel;
    const Colour black(0xFF000000), green(0xFF00FF00);

    // Horizontal slider: gradient, plain track, knob (E49B0F at 0.9 saturation), text box.
    EXPECT_TRUE(at(shot, p.horizontalWithBox, 100, 4, gradientAt(193, 15.5f, black, 0, 8.5f, green, 100, 4), 3));
    EXPECT_TRUE(at(shot, p.horizontalWithBox, 130, 20, gradientAt(193, 15.5f, black, 0, 8.5f, green, 130, 20), 3));
    EXPECT_TRUE(at(shot, p.horizontalWithBox, 200, 12, black));
    EXPECT_TRUE(at(shot, p.horizontalWithBox, 160, 12, Colour(0xFFE4A224)));
    EXPECT_TRUE(at(shot, p.horizontalWithBox, 0, 12, Colour(0xFF043C04)));
    EXPECT_TRUE(at(shot, p.horizontalWithBox, 3, 5, Colour(0xFFFFFFFF)));

    // Bar: the opaque knob colour up to the value, the panel beyond.
    EXPECT_TRUE(at(shot, p.bar, 40, 10, Colour(0xFFE49B0F), 0));
    EXPECT_TRUE(at(shot, p.bar, 49, 10, Colour(0xFFE49B0F), 0));
    EXPECT_TRUE(at(shot, p.bar, 52, 10, kPanelGrey, 0));

    // Vertical slider: track above the split, the gradient from the top of the slider area.
    EXPECT_TRUE(at(shot, p.verticalWithBox, 65, 50, black));
    for (const int y : { 110, 120, 150, 175 })
        EXPECT_TRUE(at(shot, p.verticalWithBox, 65, y, gradientAt(40, 7, black, 40, 186, green, 65, y), 3)) << "y " << y;
    EXPECT_TRUE(at(shot, p.verticalWithBox, 65, 190, kPanelGrey, 0));

    // Rotary: disc at brightness 0.5, ring in the track colour, pointer dot, gap at the bottom.
    EXPECT_TRUE(at(shot, p.rotary, 50, 50, Colour(0xFF008000)));
    EXPECT_TRUE(at(shot, p.rotary, 50, 15, black));
    EXPECT_TRUE(at(shot, p.rotary, 41, 10, Colour(0xFFE49B0F)));
    EXPECT_TRUE(at(shot, p.rotary, 50, 84, Colour(0xFF008000)));
    EXPECT_TRUE(at(shot, p.rotary, 50, 93, kPanelGrey, 0));
    // Disabled: disc (0, 191, 0) and track at alpha 0.2.
    const Colour disabledDisc = over(Colour(0x3300BF00), kPanelGrey);
    EXPECT_TRUE(at(shot, p.rotaryDisabled, 50, 50, disabledDisc, 3));
    EXPECT_TRUE(at(shot, p.rotaryDisabled, 50, 15, over(Colour(0x33000000), disabledDisc), 3));
    // At 0 the disc is black; a radius of 12 has no disc at all, 13 has one.
    EXPECT_TRUE(at(shot, p.rotaryVertical, 30, 30, black));
    EXPECT_TRUE(at(shot, p.rotarySmall, 13, 13, black));
    EXPECT_TRUE(at(shot, p.rotaryJustLarge, 14, 14, green));

    // Buttons: the face colour at 0.9 saturation; half alpha when disabled; a button's own
    // colour is used as it is.
    EXPECT_TRUE(at(shot, p.play, 8, 14, Colour(0xFFFFCF3D)));
    EXPECT_TRUE(at(shot, p.stop, 8, 14, over(Colour(0x80FFCF3D), kPanelGrey), 3));
    EXPECT_TRUE(at(shot, p.record, 8, 14, Colour(0xFF5353FF)));

    EXPECT_TRUE(at(shot, p.combo, 150, 13, Colour(0xFFFFFFFF)));
    EXPECT_TRUE(at(shot, p.progressBar, 290, 11, Colour(0xFFEEEEEE)));
    EXPECT_TRUE(at(shot, p.verticalScroll, 5, 70, Colour(0xFFFFFFFF)));
    EXPECT_TRUE(at(shot, p.arrows, 8, 9, Colour(0xFFFFFFFF)));

    // Table headers: title-bar colour, sort arrow in the text colour (white on it).
    EXPECT_TRUE(at(shot, p.headerForwards, 2, 2, Colour(0xFF009000), 0));
    EXPECT_TRUE(at(shot, p.headerForwards, 235, 2, Colour(0xFF009000), 0));
    EXPECT_TRUE(at(shot, p.headerForwards, 103, 14, Colour(0xFFFFFFFF), 0));
    EXPECT_TRUE(at(shot, p.headerForwards, 103, 9, Colour(0xFF009000), 0));
    EXPECT_TRUE(at(shot, p.headerBackwards, 103, 9, Colour(0xFFFFFFFF), 0));
    EXPECT_TRUE(at(shot, p.headerBackwards, 103, 14, Colour(0xFF009000), 0));

    // Menu background: the menu colour, a light-blue line on every third row, the outline.
    const Colour menu = over(Colour(0xCCD0F0C0), kPanelGrey);
    const Colour line = over(Colour(0xD5C8EBC7), menu); // menu colour with light blue at 0.17 over it
    EXPECT_TRUE(at(shot, p.menuBackground, 80, 1, menu, 2));
    EXPECT_TRUE(at(shot, p.menuBackground, 80, 3, line, 3));
    EXPECT_TRUE(at(shot, p.menuBackground, 0, 40, over(Colour(0x99000000), menu), 3));
}

TEST_F(LookAndFeelPanel, HoveredHeaderColumnTakesTheSelectionColour)
{
    VELMORA_REQUIRE_DISPLAY();
    // The event reaches the header at once through the window; the snapshot paints what
    // the header holds then.
    Mouse::move(panel->headerForwards, { 180, 12 });
    const juce::Image shot = snapshot(*panel, "hover");
    EXPECT_TRUE(at(shot, panel->headerForwards, 235, 2, Colour(0xFFFF8C00), 0));
    EXPECT_TRUE(at(shot, panel->headerForwards, 2, 2, Colour(0xFF009000), 0));
    EXPECT_TRUE(at(shot, panel->headerForwards, 355, 2, Colour(0xFF009000), 0));
}

TEST_F(LookAndFeelPanel, LoadedScheme)
{
    VELMORA_REQUIRE_DISPLAY();
    // Written by hand: slider track, foreground and knob, menu, button face, panel colour
    // (text-box frames), title bar and the scroll-bar thumb.
    const std::string scheme =
        "<look_and_feel_settings>\n    <customized_color_map>\n"
        "        <custom_color color_id=\"-1091629051\" red=\"32\" green=\"32\" blue=\"128\" alpha=\"255\"/>\n"
        "        <custom_color color_id=\"-1091629050\" red=\"255\" green=\"0\" blue=\"0\" alpha=\"255\"/>\n"
        "        <custom_color color_id=\"-1091629049\" red=\"0\" green=\"192\" blue=\"255\" alpha=\"255\"/>\n"
        "        <custom_color color_id=\"-1091629048\" red=\"255\" green=\"255\" blue=\"255\" alpha=\"128\"/>\n"
        "        <custom_color color_id=\"-1091629047\" red=\"64\" green=\"160\" blue=\"255\" alpha=\"255\"/>\n"
        "        <custom_color color_id=\"-1091629044\" red=\"255\" green=\"0\" blue=\"255\" alpha=\"255\"/>\n"
        "        <custom_color color_id=\"-1091629043\" red=\"96\" green=\"32\" blue=\"160\" alpha=\"255\"/>\n"
        "        <custom_color color_id=\"16778240\" red=\"40\" green=\"40\" blue=\"40\" alpha=\"255\"/>\n"
        "    </customized_color_map>\n</look_and_feel_settings>\n";
    ASSERT_TRUE(applyText(laf, scheme));
    coloursChanged();
    const juce::Image shot = snapshot(*panel, "scheme");
    ASSERT_GT(distinctColours(shot), 50);
    Panel& p = *panel;
    const Colour track(0xFF202080), red(0xFFFF0000);

    EXPECT_TRUE(at(shot, p.horizontalWithBox, 100, 4, gradientAt(193, 15.5f, track, 0, 8.5f, red, 100, 4), 3));
    EXPECT_TRUE(at(shot, p.horizontalWithBox, 200, 12, track));
    EXPECT_TRUE(at(shot, p.horizontalWithBox, 160, 12, Colour(0xFF1AC6FF))); // 00C0FF at 0.9 saturation
    EXPECT_TRUE(at(shot, p.horizontalWithBox, 0, 12, Colour(0xFFFF00FF)));  // the box was made anew
    EXPECT_TRUE(at(shot, p.bar, 40, 10, Colour(0xFF00C0FF), 0));
    EXPECT_TRUE(at(shot, p.verticalWithBox, 65, 120, gradientAt(40, 7, track, 40, 186, red, 65, 120), 3));
    EXPECT_TRUE(at(shot, p.rotary, 50, 50, Colour(0xFF800000)));
    EXPECT_TRUE(at(shot, p.rotary, 50, 15, track));
    EXPECT_TRUE(at(shot, p.play, 8, 14, Colour(0xFF53AAFF))); // 40A0FF at 0.9 saturation
    EXPECT_TRUE(at(shot, p.record, 8, 14, Colour(0xFF5353FF)));
    EXPECT_TRUE(at(shot, p.verticalScroll, 5, 70, Colour(0xFF282828)));
    EXPECT_TRUE(at(shot, p.headerForwards, 2, 2, Colour(0xFF6020A0), 0));
    EXPECT_TRUE(at(shot, p.headerForwards, 103, 14, Colour(0xFFFFFFFF), 0));
    EXPECT_TRUE(at(shot, p.menuBackground, 80, 1, over(Colour(0x80FFFFFF), kPanelGrey), 2));
    // What the scheme does not mention keeps its default.
    EXPECT_TRUE(at(shot, p.combo, 150, 13, Colour(0xFFFFFFFF)));
    EXPECT_TRUE(at(shot, p.progressBar, 290, 11, Colour(0xFFEEEEEE)));
}

TEST_F(LookAndFeelPanel, RandomColours)
{
    VELMORA_REQUIRE_DISPLAY();
    const long seed = 31337;
    quillmere::QMRandom::instance()->setSeed(seed);
    laf.setRandomColours();
    coloursChanged();
    const juce::Image shot = snapshot(*panel, "random");
    ASSERT_GT(distinctColours(shot), 50);
    const auto colours = predictedRandomColours(seed);
    const auto colourOf = [&colours](uint32_t id) { return colours.at(custom(id)); };
    Panel& p = *panel;

    EXPECT_TRUE(at(shot, p.bar, 40, 10, colourOf(0xBEEF1007).withAlpha(1.0f), 0));
    EXPECT_TRUE(at(shot, p.horizontalWithBox, 200, 12, colourOf(0xBEEF1005).withAlpha(1.0f)));
    EXPECT_TRUE(at(shot, p.verticalWithBox, 65, 50, colourOf(0xBEEF1005).withAlpha(1.0f)));
    // The text box frame on the box's own white, the header column over the header's grey,
    // the combo box over the panel.
    EXPECT_TRUE(at(shot, p.horizontalWithBox, 0, 12, over(colourOf(0xBEEF100C), Colour(0xFFFFFFFF)), 3));
    EXPECT_TRUE(at(shot, p.headerForwards, 2, 2, over(colourOf(0xBEEF100D), kPanelGrey), 3));
    EXPECT_TRUE(at(shot, p.combo, 150, 13, over(colours.at(0x1000B00), kPanelGrey), 3));
}

} // namespace
