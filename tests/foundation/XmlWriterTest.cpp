// Writing XML: both writers against documents written out by hand, the bottom-up way the
// system builds a file, escaping of values and text, and write-read-write round trips.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/QMString.h"
#include "foundation/QMXmlData.h"
#include "foundation/QMXmlElement.h"
#include "foundation/QMXmlTag.h"

using quillmere::QMSmartPtr;
using quillmere::QMString;
using quillmere::QMXmlData;
using quillmere::QMXmlElement;
using quillmere::QMXmlTag;
using Element = QMSmartPtr<QMXmlElement>;

namespace {

std::string textOf(const QMXmlData& data) { return std::string(data.getText(), static_cast<size_t>(data.getLength())); }

std::string textOf(const QMSmartPtr<QMString>& text)
{
    if (!text || text->getChars() == nullptr)
        return std::string();
    return std::string(text->getChars(), static_cast<size_t>(text->length()));
}

Element makeElement(const char* name)
{
    Element element(new QMXmlElement());
    element->setTag(name);
    return element;
}

// The file text of a document text, as the system saves it.
std::string rewritten(const std::string& document)
{
    // The root has no tag of its own; the document's top-level elements are its children, so they
    // are written at level 0. Declarations, remarks and loose text are not children and drop out.
    QMXmlElement root(document.c_str());
    return textOf(root.childrenToText());
}

const char* const kMapDocument =
    "<?xml version=\"1.0\"?>\n"
    "<map a=\"1\">\n"
    "    <item b=\"x\">\n"
    "    </item>\n"
    "</map>\n";

// ---- toText --------------------------------------------------------------------------------

TEST(QMXmlToText, MapWithOneItem)
{
    QMXmlElement document(kMapDocument);
    Element map = document.getFirstNamedChild("map");
    ASSERT_FALSE(map.isNull());
    EXPECT_EQ(textOf(map->toText(0)),
              "<map a=\"1\">\n"
              "    <item b=\"x\">\n"
              "    </item>\n"
              "</map>\n");
    // The argument is a level of four blanks, applied to the whole subtree: level 2 puts the map
    // behind 8 blanks and its item behind 12. A negative level counts as 0.
    EXPECT_EQ(textOf(map->toText(2)),
              "        <map a=\"1\">\n"
              "            <item b=\"x\">\n"
              "            </item>\n"
              "        </map>\n");
    EXPECT_EQ(textOf(map->toText(-3)), textOf(map->toText(0)));
    EXPECT_GE(map->toText(0)->getCapacity(), map->getLength() + 512);
}

TEST(QMXmlToText, TextOutsideChildrenIsNotWrittenAndLeavesStillClose)
{
    // In "leaf/" the slash directly follows the name and belongs to it, so the tag opens an
    // element that nothing closes. It is still a child and gets an end tag of the same name. The
    // slash of "q" follows a blank and makes it empty.
    QMXmlElement document("<p k=\"\">hello<q />world<r>inner text</r>!</p><leaf/ >");
    EXPECT_EQ(textOf(document.childrenToText()),
              "<p k=\"\">\n"
              "    <q>\n"
              "    </q>\n"
              "    <r>\n"
              "    </r>\n"
              "</p>\n"
              "<leaf/>\n"
              "</leaf/>\n");
}

TEST(QMXmlToText, DocumentIsReindentedAndStable)
{
    const std::string file =
        "<?xml version=\"1.0\"?>\n"
        "<settings>\n"
        "\t<value name=\"oversampling\" int=\"2\"/>\n"
        "  <!-- a remark -->\n"
        "\t<group name=\"g\"><value name=\"x\" long=\"-9000000000\" /></group>\n"
        "</settings>\n";
    const std::string expected =
        "<settings>\n"
        "    <value name=\"oversampling\" int=\"2\">\n"
        "    </value>\n"
        "    <group name=\"g\">\n"
        "        <value name=\"x\" long=\"-9000000000\">\n"
        "        </value>\n"
        "    </group>\n"
        "</settings>\n";
    EXPECT_EQ(rewritten(file), expected);
    // The first pass changes the layout: empty tags become start and end pairs, and the remark and
    // declaration go. Feeding the result in again must change nothing, or a file would shift with
    // each load and save.
    EXPECT_EQ(rewritten(expected), expected);
    QMXmlElement empty;
    EXPECT_EQ(textOf(empty.childrenToText()), "");
}

// ---- writeElement ---------------------------------------------------------------------------

TEST(QMXmlWriteElement, ItemWithItsRawText)
{
    QMXmlElement document(kMapDocument);
    Element item = document.getChild(0)->getChild(0);
    ASSERT_EQ(textOf(*item), "\n    ");

    QMXmlElement target;
    // writeElement indents both tags by tabs and copies the raw text between them unchanged. The
    // item's own line feed and blanks therefore stay, ahead of the tab of the end tag.
    target.writeElement(1, item);
    EXPECT_EQ(textOf(target), "\t<item b=\"x\">\n"
                              "\n    "
                              "\t</item>\n");
    // Five bytes of content leave the step at 128; the next test shows it rising to 1000 with
    // content of that size.
    EXPECT_EQ(target.getGrowthStep(), 128);

    QMXmlElement flat;
    // A level below 0 adds no tabs, and a null element, as in the next call, writes nothing at
    // all.
    flat.writeElement(-1, item);
    flat.writeElement(0, Element());
    EXPECT_EQ(textOf(flat), "<item b=\"x\">\n\n    </item>\n");
}

TEST(QMXmlWriteElement, GrowthStepFollowsALargeElement)
{
    Element big = makeElement("big");
    big->appendText(std::string(1000, 'x').c_str());
    QMXmlElement target;
    target.writeElement(0, big);
    EXPECT_EQ(target.getGrowthStep(), 1000);
    // The start tag with its line feed takes 6 bytes, the end tag with its own 7.
    EXPECT_EQ(target.getLength(), 6 + 1000 + 7);
}

// A MIDI map built the way the system builds every file: bottom-up, each finished element
// written into its parent, the top-level elements into an empty root, and the file text
// taken from the root.
class BuiltDocument : public ::testing::Test {
protected:
    // Order matters: writeElement puts an element's text into the parent at that moment, so its
    // attributes and children must be set first. An entry added to the group after the group went
    // into the map would be missing from the document.
    void SetUp() override
    {
        Element map = makeElement("midimap");
        map->setIntAttribute("version", 2);

        Element first = makeElement("entry");
        // Written as a number, not as a character: channel 1 gives "1" and channel 10 below gives
        // "10".
        first->setCharAttribute("channel", 1);
        first->setIntAttribute("controller", 74);
        first->setStringAttribute("target", "cutoff");
        map->writeElement(1, first);

        Element group = makeElement("group");
        group->setStringAttribute("name", "drums & keys");
        Element inner = makeElement("entry");
        inner->setCharAttribute("channel", 10);
        inner->setBoolAttribute("enabled", true);
        // The value does not fit in 32 bits, so a step that narrowed it would fail the checks on
        // the text and on reading back.
        inner->setLongAttribute("stamp", 9000000000LL);
        // The level is the depth in the finished document, not relative to the parent, because
        // later writes copy this text without indenting it again. The inner entry lies below
        // midimap and group, hence 2.
        group->writeElement(2, inner);
        map->writeElement(1, group);

        root.writeElement(0, map);
    }

    QMXmlElement root;
};

TEST_F(BuiltDocument, RootTextIsIndentedByTabs)
{
    EXPECT_EQ(textOf(root),
              "<midimap version=\"2\">\n"
              "\t<entry channel=\"1\" controller=\"74\" target=\"cutoff\">\n"
              "\t</entry>\n"
              "\t<group name=\"drums &amp; keys\">\n"
              "\t\t<entry channel=\"10\" enabled=\"QM_TRUE\" stamp=\"9000000000\">\n"
              "\t\t</entry>\n"
              "\t</group>\n"
              "</midimap>\n");
}

TEST_F(BuiltDocument, FileTextIsIndentedByBlanksAndReadsBack)
{
    // This writer works from the root's children and not from its layout, so four blanks replace
    // each tab. Values are decoded and escaped again, which keeps one "&amp;" instead of building
    // up "&amp;amp;".
    const std::string file = textOf(root.childrenToText());
    EXPECT_EQ(file,
              "<midimap version=\"2\">\n"
              "    <entry channel=\"1\" controller=\"74\" target=\"cutoff\">\n"
              "    </entry>\n"
              "    <group name=\"drums &amp; keys\">\n"
              "        <entry channel=\"10\" enabled=\"QM_TRUE\" stamp=\"9000000000\">\n"
              "        </entry>\n"
              "    </group>\n"
              "</midimap>\n");

    QMXmlElement reread(file.c_str());
    EXPECT_EQ(textOf(reread.childrenToText()), file);
    Element map = reread.getFirstNamedChild("midimap");
    ASSERT_FALSE(map.isNull());
    EXPECT_EQ(map->getIntAttribute("version"), 2);
    // Only direct children count: the entry inside the group is left out, so the answer is 1 and
    // not 2.
    EXPECT_EQ(map->countNamedChildren("entry"), 1);
    Element group = map->getFirstNamedChild("group");
    ASSERT_FALSE(group.isNull());
    EXPECT_EQ(textOf(group->getStringAttribute("name")), "drums & keys");
    Element inner = group->getFirstNamedChild("entry");
    ASSERT_FALSE(inner.isNull());
    EXPECT_EQ(inner->getCharAttribute("channel"), 10);
    EXPECT_TRUE(inner->getBoolAttribute("enabled"));
    EXPECT_EQ(inner->getLongAttribute("stamp"), 9000000000LL);
}

// ---- escaping --------------------------------------------------------------------------------

TEST(QMXmlEscaping, BothWritersEscapeValues)
{
    Element scheme = makeElement("scheme");
    scheme->setStringAttribute("name", "Night & Day");
    scheme->setStringAttribute("note", "say \"hi\" <b>");
    scheme->setStringAttribute("apostrophe", "it's");
    const char* const startTag = "<scheme name=\"Night &amp; Day\" note=\"say &quot;hi&quot; &lt;b&gt;\" apostrophe=\"it's\">\n";

    EXPECT_EQ(textOf(scheme->toText(0)), std::string(startTag) + "</scheme>\n");
    QMXmlElement target;
    target.writeElement(0, scheme);
    EXPECT_EQ(textOf(target), std::string(startTag) + "</scheme>\n");
}

struct ValueRow {
    const char* label;
    std::string value;
};

std::ostream& operator<<(std::ostream& out, const ValueRow& row) { return out << row.label; }

class ValueRoundTrip : public ::testing::TestWithParam<ValueRow> {};

// write, read, write: the same text both times, and the value read is the value written.
TEST_P(ValueRoundTrip, SurvivesWritingAndReading)
{
    const std::string& value = GetParam().value;
    Element outer = makeElement("outer");
    Element e = makeElement("e");
    // The neighbours on both sides catch a value that breaks out of its quotes: a bare '>' would
    // end the tag early and lose "after", and a bare quote could upset the count of 3.
    e->setStringAttribute("before", "1");
    e->setStringAttribute("v", value.c_str());
    e->setStringAttribute("after", "2");
    // The escaped value is now raw text inside outer, and the write into root copies it once more;
    // it must not be escaped a second time there.
    outer->writeElement(1, e);
    QMXmlElement root;
    root.writeElement(0, outer);

    const std::string first = textOf(root.childrenToText());
    QMXmlElement reread(first.c_str());
    ASSERT_EQ(reread.getChildCount(), 1);
    Element outerRead = reread.getFirstNamedChild("outer");
    ASSERT_FALSE(outerRead.isNull());
    ASSERT_EQ(outerRead->getChildCount(), 1);
    Element read = outerRead->getChild(0);
    EXPECT_EQ(read->getTag().getAttributeCount(), 3);
    EXPECT_EQ(std::string(read->getTag().findAttribute("v")), value);
    EXPECT_EQ(read->getIntAttribute("after"), 2);
    EXPECT_EQ(textOf(reread.childrenToText()), first);

    // The tab writer's text reads back to the same value as well.
    QMXmlElement fromTabs(textOf(root).c_str());
    EXPECT_EQ(std::string(fromTabs.getChild(0)->getChild(0)->getTag().findAttribute("v")), value);
}

// Text that looks like a reference must survive too: "&amp;" is written as "&amp;amp;" and decoded
// once, back to "&amp;". Left alone it would come back as a bare '&'. LongestValue grows fivefold
// when escaped and must still be read whole, since the limit applies to the decoded value.
const ValueRow kValueRows[] = {
    {"Quote", "\""},
    {"LessThan", "<"},
    {"GreaterThan", ">"},
    {"Ampersand", "&"},
    {"AllFour", "a\"b>c<d&e"},
    {"LooksLikeAReference", "&amp;"},
    {"LooksLikeATag", "&lt;x&gt;</e><f a=\"1\"/>"},
    {"NumericReferenceStaysLiteral", "&#60;"},
    {"Apostrophe", "it's 'quoted'"},
    {"TabAndLineFeed", "tab\there\nnext"},
    {"BlanksAround", "  lead and trail  "},
    {"SlashAndEquals", "/=/"},
    {"Empty", ""},
    {"LongestValue", std::string(QMXmlTag::kMaxValueLength, '&')},
};

INSTANTIATE_TEST_SUITE_P(QMXmlElement, ValueRoundTrip, ::testing::ValuesIn(kValueRows),
                         [](const ::testing::TestParamInfo<ValueRow>& info) { return std::string(info.param.label); });

TEST(QMXmlEscaping, OverlongNamesAndValuesAreCutBeforeWriting)
{
    Element e = makeElement(std::string(80, 'n').c_str());
    // The cut comes before escaping, so no reference is split: 5000 '<' become 4095, written as
    // 16380 bytes of "&lt;", and all 4095 are read back.
    e->setStringAttribute(std::string(70, 'k').c_str(), std::string(5000, '<').c_str());
    QMXmlElement root;
    root.writeElement(0, e);
    const std::string file = textOf(root.childrenToText());
    QMXmlElement reread(file.c_str());
    ASSERT_EQ(reread.getChildCount(), 1);
    Element read = reread.getChild(0);
    EXPECT_EQ(std::string(read->getTagName()), std::string(63, 'n'));
    EXPECT_EQ(textOf(read->getAttributeName(0)), std::string(63, 'k'));
    EXPECT_EQ(textOf(read->getAttributeValue(0)), std::string(4095, '<'));
    EXPECT_EQ(textOf(reread.childrenToText()), file);
}

TEST(QMXmlEscaping, CharacterDataIsEscapedAndDecoded)
{
    const std::string value = "a < b && c > \"d\" </note><evil x=\"1\"/> it's";
    Element note = makeElement("note");
    // Unlike appendText, this call escapes what it adds, so the end tag and start tag inside the
    // value become plain characters and no child is found in them.
    note->appendEscapedText(value.c_str());
    EXPECT_EQ(textOf(*note), "a &lt; b &amp;&amp; c &gt; &quot;d&quot; &lt;/note&gt;&lt;evil x=&quot;1&quot;/&gt; it's");
    EXPECT_EQ(note->getChildCount(), 0);

    QMXmlElement root;
    root.writeElement(0, note);
    const std::string first = textOf(root);

    QMXmlElement reread(first.c_str());
    ASSERT_EQ(reread.getChildCount(), 1);
    Element read = reread.getChild(0);
    EXPECT_EQ(read->getChildCount(), 0);
    // The line feed is the one the writer puts after every start tag.
    const std::string decoded = textOf(read->getDecodedText());
    EXPECT_EQ(decoded, "\n" + value);

    Element again = makeElement("note");
    // substr(1) drops the line feed that the writer put after the start tag. Left in, each round
    // trip would add one more and the two texts would differ.
    again->appendEscapedText(decoded.substr(1).c_str());
    QMXmlElement second;
    second.writeElement(0, again);
    EXPECT_EQ(textOf(second), first);
}

// ---- round trips of whole documents -------------------------------------------------------

TEST(QMXmlRoundTrip, DocumentsWithEveryFeatureAreStable)
{
    // Odd and broken input: elements left open, a slash inside a name, stray end tags, nameless
    // tags, a tab taken into a tag name. In the second row x gets the value "ok", since bytes are
    // skipped until a double quote.
    const char* const documents[] = {
        kMapDocument,
        "<a x='single' y=\"ok\"><b/ ><c / z=\"1\"><d><![CDATA[<not a tag>]]></d><e v=\"x>y\">",
        "<p><a<p>x</a<p></p></stray><r t=\"&quot;&amp;&quot;\" />",
        "<><p><></></p><q\tr=\"1\">\n</q\tr=\"1\">",
        "<outer><outer><outer /></outer></outer><outer k=\"&lt;\"/>",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        const std::string first = rewritten(document);
        // The first writing may drop or change much of the input; only its result has to be
        // stable, so no expected text is spelled out.
        EXPECT_EQ(rewritten(first), first);
        QMXmlElement original(document);
        QMXmlElement copy(original);
        EXPECT_EQ(textOf(copy.childrenToText()), first);
    }
}

} // namespace
