// Reading XML: documents and their lazily read children, the typed attribute getters,
// markup outside the written subset, damaged and truncated text, and the limits that keep
// hostile text in bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

// The line breaks and blanks between the tags belong to the text and come back in the element
// contents compared below.
const char* const kMapDocument =
    "<?xml version=\"1.0\"?>\n"
    "<map a=\"1\">\n"
    "    <item b=\"x\">\n"
    "    </item>\n"
    "</map>\n";

// The length is passed along, so zero bytes inside the text survive; building from the pointer
// alone would stop at the first one.
std::string textOf(const QMXmlData& data) { return std::string(data.getText(), static_cast<size_t>(data.getLength())); }

std::string textOf(const QMSmartPtr<QMString>& text)
{
    // A null pointer and a string without characters both become "". Tests that care about the
    // difference check isNull() themselves.
    if (!text || text->getChars() == nullptr)
        return std::string();
    return std::string(text->getChars(), static_cast<size_t>(text->length()));
}

// Tag names of the children, in order.
std::vector<std::string> childNames(QMXmlData& data)
{
    // Asking for the count reads the children if they are stale, so this also works straight after
    // an append.
    std::vector<std::string> names;
    for (int32_t i = 0; i < data.getChildCount(); ++i)
        names.emplace_back(data.getChild(i)->getTagName());
    return names;
}

// The whole tree as one line: name{child child ...}, so trees compare as texts.
std::string shape(QMXmlData& data)
{
    // For "<p><q /><r /></p><t />" the result is "p{q r} t". The walk asks each element for its
    // children, so afterwards the children of the whole tree have been read; the copy tests make
    // use of that.
    std::string out;
    for (int32_t i = 0; i < data.getChildCount(); ++i) {
        Element child = data.getChild(i);
        if (i > 0)
            out += ' ';
        out += child->getTagName();
        // The braces depend on the number of children and not on their names, so an element whose
        // one child is nameless prints as "p{}".
        if (child->getChildCount() > 0)
            out += "{" + shape(*child) + "}";
    }
    return out;
}

// Reads the document and writes it again from the elements found. Top-level text that makes no
// element, such as a declaration or a comment, is missing from the result, so the output can be
// shorter than the input.
std::string written(const std::string& document)
{
    QMXmlElement root;
    // Passing the size lets the text be cut at any byte and needs no terminating zero.
    root.appendBytes(document.data(), static_cast<int32_t>(document.size()));
    return textOf(root.childrenToText());
}

// ---- the example document ---------------------------------------------------------------

TEST(QMXmlReading, DeclarationThenMapWithOneItem)
{
    QMXmlElement document(kMapDocument);
    // The document object is an element without a tag of its own; its children are the top-level
    // elements. The declaration does not count as one of them.
    EXPECT_EQ(std::string(document.getTagName()), "");
    ASSERT_EQ(document.getChildCount(), 1);

    Element map = document.getChild(0);
    EXPECT_EQ(std::string(map->getTagName()), "map");
    EXPECT_EQ(map->getTag().getKind(), QMXmlTag::kOpening);
    EXPECT_EQ(map->getIntAttribute("a"), 1);
    // The content runs from behind the opening tag up to the matching closing tag, with blanks and
    // nested tags kept as written.
    EXPECT_EQ(textOf(*map), "\n    <item b=\"x\">\n    </item>\n");

    ASSERT_EQ(map->getChildCount(), 1);
    Element item = map->getChild(0);
    EXPECT_EQ(std::string(item->getTagName()), "item");
    EXPECT_EQ(textOf(item->getStringAttribute("b")), "x");
    // What remains is the line break and the four blanks that stand before the closing tag of the
    // item.
    EXPECT_EQ(textOf(*item), "\n    ");
    EXPECT_EQ(item->getChildCount(), 0);
}

TEST(QMXmlReading, NullAndEmptyDocumentsHaveNoChildren)
{
    // A null text is accepted and gives the same result as an empty one.
    QMXmlElement none(nullptr);
    QMXmlElement empty("");
    QMXmlElement text("just text, no tags");
    EXPECT_EQ(none.getChildCount(), 0);
    EXPECT_EQ(empty.getChildCount(), 0);
    EXPECT_EQ(text.getChildCount(), 0);
    // An index without a child gives a null pointer, so callers must test the result before using
    // it.
    EXPECT_TRUE(none.getChild(0).isNull());
}

// ---- lazy children ----------------------------------------------------------------------

TEST(QMXmlReading, ChildrenAreReadWhenAskedForAndAgainAfterTheTextChanges)
{
    QMXmlElement document("<a /><b />");
    // Building the document stores the text alone. The first question about the children reads
    // them and clears the flag.
    EXPECT_TRUE(document.areChildrenStale());
    EXPECT_EQ(document.getChildCount(), 2);
    EXPECT_FALSE(document.areChildrenStale());
    Element first = document.getChild(0);
    EXPECT_EQ(document.getChild(0), first); // kept, not read again

    document.appendText("<c x=\"3\"></c>");
    EXPECT_TRUE(document.areChildrenStale());
    EXPECT_EQ(childNames(document), (std::vector<std::string>{"a", "b", "c"}));
    // Reading again replaces all children, even those whose text did not change, so pointers taken
    // earlier refer to the old tree. Holding first keeps the old object alive, so a new one cannot
    // reuse its address.
    EXPECT_NE(document.getChild(0), first);
    EXPECT_EQ(document.getChild(2)->getIntAttribute("x"), 3);

    Element c = document.getChild(2);
    EXPECT_TRUE(c->areChildrenStale());
    EXPECT_EQ(c->getChildCount(), 0);
    // The tag arrives in three pieces, and nothing is read until the children are asked for, so
    // half a tag in between does no harm. Without a blank before it, the slash becomes part of the
    // name: "d/".
    c->appendChar('<');
    c->appendText("d/");
    c->appendChar('>');
    EXPECT_EQ(childNames(*c), (std::vector<std::string>{"d/"}));
}

TEST(QMXmlReading, NamedChildrenCompareExactly)
{
    // The first tag has a blank between its slash and the closing bracket. It still must not
    // swallow what follows, or there would be fewer than five children.
    QMXmlElement document("<e n=\"1\"/ ><f /><e n=\"2\" /><E n=\"3\" /><e n=\"4\" />");
    EXPECT_EQ(document.getChildCount(), 5);
    EXPECT_EQ(document.countNamedChildren("e"), 3);
    EXPECT_EQ(document.countNamedChildren("E"), 1);
    EXPECT_EQ(document.countNamedChildren("x"), 0);
    EXPECT_EQ(document.countNamedChildren(nullptr), 0);
    EXPECT_EQ(document.getFirstNamedChild("e")->getIntAttribute("n"), 1);
    EXPECT_EQ(document.getNamedChild("e", 1)->getIntAttribute("n"), 2);
    // The index counts matching children alone. The ones named "e" carry 1, 2 and 4, so index 2
    // skips "E" and gives 4.
    EXPECT_EQ(document.getNamedChild("e", 2)->getIntAttribute("n"), 4);
    // An index past the last match, a negative index and an unknown name all give a null pointer.
    EXPECT_TRUE(document.getNamedChild("e", 3).isNull());
    EXPECT_TRUE(document.getNamedChild("e", -1).isNull());
    EXPECT_TRUE(document.getFirstNamedChild("g").isNull());
    EXPECT_TRUE(document.getChild(5).isNull());
    EXPECT_TRUE(document.getChild(-1).isNull());
}

TEST(QMXmlReading, EmptyElementTagsMakeChildrenWithoutText)
{
    // Three ways to write the slash: behind a quoted value or behind a blank it ends an empty
    // element, but directly behind a bare name it is taken into the name.
    QMXmlElement document("<x b=\"1\"/><y /><z/>tail");
    ASSERT_EQ(childNames(document), (std::vector<std::string>{"x", "y", "z/"}));
    EXPECT_EQ(document.getChild(0)->getTag().getKind(), QMXmlTag::kEmpty);
    EXPECT_EQ(document.getChild(1)->getTag().getKind(), QMXmlTag::kEmpty);
    EXPECT_EQ(document.getChild(0)->getLength(), 0);
    // "z/" is an opening tag that is never closed: it keeps the rest of the text.
    EXPECT_EQ(document.getChild(2)->getTag().getKind(), QMXmlTag::kOpening);
    EXPECT_EQ(textOf(*document.getChild(2)), "tail");
}

TEST(QMXmlReading, SameNamedElementsNest)
{
    // The closing tag of the outer element is found by counting nested elements of the same name.
    // The innermost one is empty and must not be counted as open, or the outer element would
    // swallow "<b />".
    QMXmlElement document("<a n=\"1\"><a n=\"2\"><a n=\"3\" /></a></a><b />");
    EXPECT_EQ(shape(document), "a{a{a}} b");
    Element inner = document.getChild(0)->getChild(0);
    EXPECT_EQ(inner->getIntAttribute("n"), 2);
    EXPECT_EQ(textOf(*inner), "<a n=\"3\" />");
}

// ---- typed getters ------------------------------------------------------------------------

struct GetterRow {
    const char* label;
    const char* value; // null: no such attribute
    int32_t asInt;
    int64_t asLong;
    // Held as int so that a failure prints a number. The getter's result is in the range 0 to 255,
    // so -1 for an absent attribute appears as 255.
    int asChar;
    bool asBool;
};

// gtest prints a test parameter through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const GetterRow& row) { return out << row.label; }

class AttributeGetters : public ::testing::TestWithParam<GetterRow> {};

TEST_P(AttributeGetters, ReadTheFirstValueStrictly)
{
    const GetterRow& row = GetParam();
    QMXmlElement element;
    // The element is built by setters and not parsed, so the getters see the value exactly as it
    // stands in the row.
    element.setTag("e");
    if (row.value != nullptr)
        element.setStringAttribute("v", row.value);
    // A second attribute is always present, so the absent case also shows that a getter does not
    // fall back to some other attribute.
    element.setStringAttribute("other", "5");

    EXPECT_EQ(element.getIntAttribute("v"), row.asInt);
    EXPECT_EQ(element.getLongAttribute("v"), row.asLong);
    EXPECT_EQ(static_cast<int>(element.getCharAttribute("v")), row.asChar);
    EXPECT_EQ(element.getBoolAttribute("v"), row.asBool);
    QMSmartPtr<QMString> text = element.getStringAttribute("v");
    // The null test must come first, because the second half reads through the pointer. Absent and
    // empty values both give a null string.
    if (row.value == nullptr || row.value[0] == 0) {
        EXPECT_TRUE(text.isNull());
    } else {
        EXPECT_EQ(textOf(text), row.value);
    }
}

// An absent or empty value gives -1, while text that is not wholly a number gives 0. Leading
// blanks are skipped, trailing ones are not. Narrow results keep the low bits: -12 becomes 256 -
// 12 = 244, 300 becomes 300 - 256 = 44, and 9000000000 - 2 * 4294967296 leaves 410065408, whose
// low byte is 0. The two spellings of a truth value count as 0 when read as numbers.
const GetterRow kGetterRows[] = {
    {"Absent", nullptr, -1, -1, 255, false},
    {"EmptyCountsAsAbsent", "", -1, -1, 255, false},
    {"Plain", "12", 12, 12, 12, false},
    {"LeadingBlanksAndMinus", "  -12", -12, -12, 244, false},
    {"LeadingTab", "\t7", 7, 7, 7, false},
    {"TrailingBlankMakesZero", "12 ", 0, 0, 0, false},
    {"LetterAfterDigitsMakesZero", "1x", 0, 0, 0, false},
    {"LoneMinus", "-", 0, 0, 0, false},
    {"CharKeepsLowEightBits", "300", 300, 300, 44, false},
    {"LongKeepsAllBits", "9000000000", 410065408, 9000000000LL, 0, false},
    {"NegativeLong", "-9000000000", -410065408, -9000000000LL, 0, false},
    {"True", "QM_TRUE", 0, 0, 0, true},
    {"False", "QM_FALSE", 0, 0, 0, false},
    {"OtherTextIsFalse", "true", 0, 0, 0, false},
    {"TrueIsCaseSensitive", "qm_true", 0, 0, 0, false},
};

// The label becomes part of the test name, so labels must be unique and contain nothing but
// letters and digits.
INSTANTIATE_TEST_SUITE_P(QMXmlElement, AttributeGetters, ::testing::ValuesIn(kGetterRows),
                         [](const ::testing::TestParamInfo<GetterRow>& info) { return std::string(info.param.label); });

TEST(QMXmlAttributes, EveryGetterTakesTheFirstOfRepeatedNames)
{
    // Each name appears twice with values of different kinds, so a getter that searched on for a
    // value that suits it would give a different answer.
    QMXmlElement document("<e v=\"7\" v=\"QM_TRUE\" s=\"QM_TRUE\" s=\"9\" n=\"\" n=\"4\"/>");
    Element e = document.getChild(0);
    ASSERT_FALSE(e.isNull());
    EXPECT_EQ(e->getIntAttribute("v"), 7);
    EXPECT_EQ(e->getLongAttribute("v"), 7);
    EXPECT_EQ(e->getCharAttribute("v"), 7);
    // The second "v" would be true, but the first one, "7", decides.
    EXPECT_FALSE(e->getBoolAttribute("v"));
    EXPECT_EQ(textOf(e->getStringAttribute("v")), "7");
    EXPECT_TRUE(e->getBoolAttribute("s"));
    // The first "s" is not a number and gives 0; the later "9" is not tried.
    EXPECT_EQ(e->getIntAttribute("s"), 0);
    // The first "n" is empty, so "n" counts as absent even though a later one has a value.
    EXPECT_EQ(e->getIntAttribute("n"), -1);
    EXPECT_TRUE(e->getStringAttribute("n").isNull());
}

TEST(QMXmlAttributes, NamesAndValuesByIndex)
{
    QMXmlElement document("<e first=\"1\" empty=\"\" third=\"x &amp; y\"/>");
    Element e = document.getChild(0);
    // An attribute with an empty value still takes its place in the count and keeps its name; only
    // its value comes back as null.
    ASSERT_EQ(e->getTag().getAttributeCount(), 3);
    EXPECT_EQ(textOf(e->getAttributeName(0)), "first");
    EXPECT_EQ(textOf(e->getAttributeValue(0)), "1");
    EXPECT_EQ(textOf(e->getAttributeName(1)), "empty");
    EXPECT_TRUE(e->getAttributeValue(1).isNull());
    // Values are handed out with their references already turned back into characters.
    EXPECT_EQ(textOf(e->getAttributeValue(2)), "x & y");
    EXPECT_TRUE(e->getAttributeName(3).isNull());
    EXPECT_TRUE(e->getAttributeValue(-1).isNull());
}

TEST(QMXmlAttributes, SettersStoreTextThatTheGettersReadBack)
{
    QMXmlElement e;
    e.setTag("e");
    // The smallest int is written as a subtraction because the literal 2147483648 does not fit
    // into an int.
    e.setIntAttribute("i", -2147483647 - 1);
    e.setLongAttribute("l", INT64_MIN);
    e.setLongAttribute("m", INT64_MAX);
    // 200 is above 127, so a signed reading anywhere on the way would turn it into -56.
    e.setCharAttribute("c", 200);
    e.setBoolAttribute("t", true);
    e.setBoolAttribute("f", false);
    e.setStringAttribute("s", "text");

    const char* const expected[][2] = {{"i", "-2147483648"}, {"l", "-9223372036854775808"},
                                       {"m", "9223372036854775807"}, {"c", "200"},
                                       {"t", "QM_TRUE"}, {"f", "QM_FALSE"}, {"s", "text"}};
    // Attributes keep the order in which they were set, so the index matches the rows of the
    // table. The loop needs the seven entries, hence the stop on a mismatch.
    ASSERT_EQ(e.getTag().getAttributeCount(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(textOf(e.getAttributeName(i)), expected[i][0]);
        EXPECT_EQ(textOf(e.getAttributeValue(i)), expected[i][1]);
    }
    EXPECT_EQ(e.getIntAttribute("i"), -2147483647 - 1);
    EXPECT_EQ(e.getLongAttribute("l"), INT64_MIN);
    EXPECT_EQ(e.getLongAttribute("m"), INT64_MAX);
    EXPECT_EQ(e.getCharAttribute("c"), 200);
    EXPECT_TRUE(e.getBoolAttribute("t"));
    EXPECT_FALSE(e.getBoolAttribute("f"));

    // Setting the tag replaces all of it and not just the name: the seven attributes are gone
    // afterwards.
    e.setTag("renamed");
    EXPECT_TRUE(e.hasTagName("renamed"));
    EXPECT_FALSE(e.hasTagName("e"));
    EXPECT_FALSE(e.hasTagName(nullptr));
    EXPECT_EQ(e.getTag().getAttributeCount(), 0);
    EXPECT_EQ(e.getTag().getKind(), QMXmlTag::kEmpty);
}

// ---- markup outside the subset and damaged text ------------------------------------------

struct DocumentRow {
    // Also used as part of the test name, so it has to be unique and made of letters and digits.
    const char* label;
    const char* document;
    const char* shape; // the tree as shape() prints it
};

std::ostream& operator<<(std::ostream& out, const DocumentRow& row) { return out << row.label; }

class OddDocuments : public ::testing::TestWithParam<DocumentRow> {};

TEST_P(OddDocuments, GiveTheseTrees)
{
    QMXmlElement document(GetParam().document);
    EXPECT_EQ(shape(document), GetParam().shape);
}

// In the misnested case the content of "a" is just "<b>", where "b" has no end and runs to the end
// of that content; the "</b>" left over outside is then a stray tag. In the case with the second
// less-than sign, "a<p" as a whole is the name, and "</a<p>" closes it. In the nameless case the
// result starts with a blank, because the first element prints as nothing before the separator.
const DocumentRow kOddDocuments[] = {
    {"CommentsAtTopLevelAreSkipped", "<!-- <x> --><a /><!-- second --><b />", "a b"},
    {"CommentHidesAClosingTag", "<p><!-- </p> --><q /></p><r />", "p{q} r"},
    {"UnclosedCommentEndsTheText", "<a /><!-- <b />", "a"},
    {"DeclarationsAndInstructionsMakeNoElements", "<?xml version=\"1.0\"?><!DOCTYPE x><?pi data?><a />", "a"},
    {"InstructionInsideAnElement", "<p><?pi x?><q /></p><r />", "p{q} r"},
    {"CdataIsNotReadAsTags", "<p><![CDATA[</p><q>]]></p><r />", "p r"},
    {"StrayClosingTagsAtTopLevelAreSkipped", "</x><a /></a><b></b></b><c />", "a b c"},
    {"StrayClosingTagInsideIsContent", "<p></x><q /></p><r />", "p{q} r"},
    {"MissingClosingTagRunsToTheEnd", "<p><q /><r />", "p{q r}"},
    {"MisnestedClosingTags", "<a><b></a></b><c />", "a{b} c"},
    {"LessThanInsideATagIsNotASecondTag", "<p><a<p>x</a<p></p><r />", "p{a<p} r"},
    {"CutOffTagAtTopLevel", "<a /><b x=\"1", "a"},
    {"CutOffTagInsideStaysContent", "<p><q /><r x=", "p{q}"},
    {"NamelessTags", "<><p><></></p>", " p{}"},
};

INSTANTIATE_TEST_SUITE_P(QMXmlElement, OddDocuments, ::testing::ValuesIn(kOddDocuments),
                         [](const ::testing::TestParamInfo<DocumentRow>& info) { return std::string(info.param.label); });

TEST(QMXmlDamage, ContentOfDamagedElementsIsKept)
{
    // The closing tag inside the section does not end the element, and the section stays in the
    // content with its own markers, not decoded.
    QMXmlElement cdata("<p><![CDATA[</p><q>]]></p>");
    EXPECT_EQ(textOf(*cdata.getChild(0)), "<![CDATA[</p><q>]]>");
    // The tag that was cut off makes no child, but its characters remain in the content.
    QMXmlElement cut("<p><q /><r x=");
    EXPECT_EQ(textOf(*cut.getChild(0)), "<q /><r x=");
}

TEST(QMXmlDamage, ZeroBytesInsideTagsAreIgnored)
{
    // The length has to be given, since the literal holds zero bytes and would otherwise end at
    // the first. No zero escape may be followed by a digit from 0 to 7, which would be read as
    // part of the escape.
    const std::string document("<a\0b x=\"1\0\"/><c>\0</c>", 21);
    QMXmlElement root;
    root.appendBytes(document.data(), static_cast<int32_t>(document.size()));
    ASSERT_EQ(childNames(root), (std::vector<std::string>{"ab", "c"}));
    EXPECT_EQ(root.getChild(0)->getIntAttribute("x"), 1);
    // Zero bytes are dropped within tags, but in the content they are kept and counted.
    EXPECT_EQ(root.getChild(1)->getLength(), 1);
}

TEST(QMXmlDamage, LongNamesAreCutAlikeSoElementsStillClose)
{
    // Longer than the reader keeps: names are cut to 63 characters and values to 4095. The closing
    // tag is cut in the same way, so the two still match and "after" is read as a sibling.
    const std::string name(100, 'n');
    const std::string value(5000, 'v');
    const std::string document = "<" + name + " k=\"" + value + "\"><x /></" + name + "><after />";
    QMXmlElement root(document.c_str());
    ASSERT_EQ(childNames(root), (std::vector<std::string>{std::string(63, 'n'), "after"}));
    EXPECT_EQ(textOf(root.getChild(0)->getStringAttribute("k")), std::string(4095, 'v'));
    EXPECT_EQ(shape(*root.getChild(0)), "x");
}

// Every prefix of a valid document reads without harm; the elements that the prefix holds
// whole read exactly as in the whole document, and what is read writes a text that reads
// back to the same text.
TEST(QMXmlDamage, EveryPrefixOfAValidDocumentReadsCleanly)
{
    const std::string document =
        "<?xml version=\"1.0\"?>\n"
        "<!-- colour scheme -->\n"
        "<scheme name=\"Night &amp; Day\" note=\"&lt;b&gt; &quot;q&quot;\">\n"
        "    <colour id=\"background\" rgb=\"-16777216\" />\n"
        "    <group name=\"g\">\n"
        "        <colour id=\"x\" rgb=\"12\"/>\n"
        "        <group name=\"inner\"><colour id=\"y\" /></group>\n"
        "    </group>\n"
        "</scheme>\n"
        "<settings>\n"
        "    <value name=\"big\" long=\"-9000000000\"/>\n"
        "</settings>\n"
        "<last flag=\"QM_TRUE\" />\n";

    QMXmlElement whole(document.c_str());
    std::vector<std::string> pieces; // toText (0) of each top-level element
    std::vector<size_t> ends;        // where each top-level element's text ends
    // The expected pieces come from reading the whole document once, so the loop below compares
    // each prefix against that reading.
    for (int32_t i = 0; i < whole.getChildCount(); ++i)
        pieces.push_back(textOf(whole.getChild(i)->toText(0)));
    ASSERT_EQ(pieces.size(), 3u);
    for (const char* closing : {"</scheme>", "</settings>", "<last flag=\"QM_TRUE\" />"}) {
        // Each of these texts occurs once in the document, so the first hit is the right one.
        // Adding its length gives the position just behind the element.
        const size_t at = document.find(closing);
        ASSERT_NE(at, std::string::npos);
        ends.push_back(at + std::strlen(closing));
    }

    // The range includes both ends: the empty prefix and the complete document.
    for (size_t cut = 0; cut <= document.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::string prefix = document.substr(0, cut);
        const std::string text = written(prefix);
        // A cut element may be written differently from how it stood in the prefix, but after one
        // round the text must no longer change.
        EXPECT_EQ(written(text), text);
        std::string expectedStart;
        // An element counts as whole once its last character is inside, so an end equal to cut is
        // included. One character before the end of "</scheme>" nothing is expected yet.
        for (size_t i = 0; i < ends.size() && ends[i] <= cut; ++i)
            expectedStart += pieces[i];
        // Just the start is compared, because a half-read element may add text of its own behind
        // the whole ones.
        EXPECT_EQ(text.compare(0, expectedStart.size(), expectedStart), 0);
        if (cut == document.size()) {
            EXPECT_EQ(text, pieces[0] + pieces[1] + pieces[2]);
        }
    }
}

TEST(QMXmlDamage, NestingIsReadToABoundedDepth)
{
    // Goes 36 levels past the limit, so there is something left over that must stay unread.
    const int levels = QMXmlData::kMaxNestingDepth + 36;
    std::string document;
    for (int i = 0; i < levels; ++i)
        document += "<n>";
    for (int i = 0; i < levels; ++i)
        document += "</n>";
    QMXmlElement root(document.c_str());

    // A plain pointer, because it starts at root, which is a local object. From the first step on,
    // holder keeps the element alive that it points to.
    QMXmlData* level = &root;
    Element holder;
    int depth = 0;
    // Ends at the first level that does not have exactly one child, which is the deepest element
    // read.
    while (level->getChildCount() == 1) {
        holder = level->getChild(0);
        level = holder.get();
        ++depth;
    }
    EXPECT_EQ(depth, QMXmlData::kMaxNestingDepth);
    EXPECT_EQ(level->getChildCount(), 0);
    // The deepest element read keeps the levels below it as text.
    EXPECT_EQ(level->getLength(), 7 * (levels - QMXmlData::kMaxNestingDepth));

    const std::string text = textOf(root.childrenToText());
    size_t openings = 0;
    for (size_t at = text.find("<n>"); at != std::string::npos; at = text.find("<n>", at + 1))
        ++openings;
    // The unread text of the deepest element is not written out; otherwise the 36 openings in it
    // would be counted as well.
    EXPECT_EQ(openings, static_cast<size_t>(QMXmlData::kMaxNestingDepth));
    EXPECT_EQ(written(text), text);
}

// A document nested far below the levels the reader goes to, each level different: names
// cycle through three, every level has its own attribute, a comment holding a fake tag,
// some text, and every third level an empty element before its child; behind each closing
// tag stands a little text. Where each level's content starts and ends is noted while the
// text is put together, so the expected contents come from the construction alone.
struct DeepDocument {
    std::string text;
    std::vector<size_t> contentStart; // per level, from 0 (the top-level element)
    // Position of the level's closing tag, so the length of the content is the end minus the
    // start.
    std::vector<size_t> contentEnd;
};

DeepDocument makeDeepDocument(int levels)
{
    DeepDocument d;
    d.text = "<?xml version=\"1.0\"?>\n";
    for (int i = 0; i < levels; ++i) {
        d.text += "<n" + std::to_string(i % 3) + " d=\"" + std::to_string(i) + "\">";
        // Noted directly behind the opening tag, so the comment and the text that follow already
        // belong to the content.
        d.contentStart.push_back(d.text.size());
        // The fake tag has the name of the next level. If comments were read as markup, it would
        // open an element that throws off the matching of the closing tags.
        d.text += "<!-- <n" + std::to_string((i + 1) % 3) + "> --> t";
        if (i % 3 == 0)
            d.text += "<e k=\"" + std::to_string(i) + "\" />";
    }
    d.contentEnd.resize(static_cast<size_t>(levels));
    // Closing tags go from the innermost level outwards. The end is noted before the tag is added,
    // while the "x" behind the tag belongs to the level above.
    for (int i = levels - 1; i >= 0; --i) {
        d.contentEnd[static_cast<size_t>(i)] = d.text.size();
        d.text += "</n" + std::to_string(i % 3) + ">x";
    }
    return d;
}

TEST(QMXmlDamage, ADocumentFarDeeperThanTheLimitReadsLevelByLevel)
{
    const int levels = 1000;
    const DeepDocument d = makeDeepDocument(levels);
    QMXmlElement root(d.text.c_str());

    QMXmlData* level = &root;
    Element holder;
    for (int i = 0; i < QMXmlData::kMaxNestingDepth; ++i) {
        SCOPED_TRACE(i);
        // The parent (the document for level 0) holds an empty element before this one
        // when it is a third level.
        const bool afterEmpty = i > 0 && (i - 1) % 3 == 0;
        // Level 1 lies in level 0, which has an empty element first, so two children are expected
        // there, and again at level 4. A wrong count has to stop the test, since the lines below
        // pick children by index.
        ASSERT_EQ(level->getChildCount(), afterEmpty ? 2 : 1);
        if (afterEmpty) {
            Element empty = level->getChild(0);
            EXPECT_STREQ(empty->getTagName(), "e");
            EXPECT_EQ(empty->getIntAttribute("k"), i - 1);
            EXPECT_EQ(empty->getLength(), 0);
        }
        // The nested level is the last child, whether or not an empty element stands before it.
        holder = level->getChild(level->getChildCount() - 1);
        level = holder.get();
        EXPECT_EQ(std::string(holder->getTagName()), "n" + std::to_string(i % 3));
        EXPECT_EQ(holder->getIntAttribute("d"), i);
        const size_t start = d.contentStart[static_cast<size_t>(i)];
        const size_t end = d.contentEnd[static_cast<size_t>(i)];
        EXPECT_EQ(textOf(*holder), d.text.substr(start, end - start));
    }
    // The deepest element read keeps everything below it as its text, unread.
    const size_t deepest = static_cast<size_t>(QMXmlData::kMaxNestingDepth) - 1;
    EXPECT_EQ(level->getChildCount(), 0);
    EXPECT_EQ(textOf(*level), d.text.substr(d.contentStart[deepest], d.contentEnd[deepest] - d.contentStart[deepest]));
}

TEST(QMXmlDamage, ElementsReadFromADeepDocumentOutliveItAndReadAgainWhenChanged)
{
    const DeepDocument d = makeDeepDocument(200);
    Element kept;
    {
        // The inner block destroys the document while kept still holds one of its elements, so the
        // checks below run without it.
        QMXmlElement root(d.text.c_str());
        Element level = root.getChild(0);
        // Starting from level 0, ten steps lead to level 10. Taking the last child skips the empty
        // elements on the way.
        for (int i = 1; i <= 10; ++i)
            level = level->getChild(level->getChildCount() - 1);
        kept = level; // level 10 of the document
    }
    EXPECT_EQ(kept->getIntAttribute("d"), 10);
    EXPECT_EQ(textOf(*kept), d.text.substr(d.contentStart[10], d.contentEnd[10] - d.contentStart[10]));
    // Its children are read as a document's would be, and a level below it too.
    ASSERT_EQ(kept->getChildCount(), 1);
    // Level 10 has no empty element, since 10 % 3 is 1, so its single child is level 11. The same
    // holds for level 11 and its child, level 12.
    EXPECT_EQ(kept->getChild(0)->getIntAttribute("d"), 11);
    ASSERT_EQ(kept->getChild(0)->getChildCount(), 1);
    EXPECT_EQ(kept->getChild(0)->getChild(0)->getIntAttribute("d"), 12);

    // A change of the text reads the children from the new text; the elements read before
    // stay as they were.
    Element before = kept->getChild(0);
    // Appended behind the existing content of level 10, so the new element becomes its second
    // child.
    kept->appendText("<late />");
    ASSERT_EQ(kept->getChildCount(), 2);
    EXPECT_STREQ(kept->getChild(1)->getTagName(), "late");
    // The child read again is a new object with the same content, while the earlier one is still
    // held by before and can be compared with the construction.
    EXPECT_NE(kept->getChild(0), before);
    EXPECT_EQ(kept->getChild(0)->getIntAttribute("d"), 11);
    EXPECT_EQ(textOf(*before), d.text.substr(d.contentStart[11], d.contentEnd[11] - d.contentStart[11]));

    // Copies of an element whose children are not read yet read their own.
    Element grandchild = kept->getChild(0)->getChild(0);
    // Level 12 was just read as a child, and its own children have not been asked for, so the copy
    // has to find them in its own text.
    QMSmartPtr<QMXmlElement> copy(grandchild->clone());
    EXPECT_EQ(textOf(*copy), textOf(*grandchild));
    EXPECT_EQ(copy->getCapacity(), grandchild->getCapacity());
    EXPECT_EQ(shape(*copy), shape(*grandchild));
}

// ---- text storage, growth and copies ----------------------------------------------------

TEST(QMXmlStorage, GrowsByTheGrowthStep)
{
    QMXmlData data;
    EXPECT_EQ(data.getCapacity(), 256);
    EXPECT_EQ(data.getGrowthStep(), 128);
    EXPECT_EQ(data.getLength(), 0);
    EXPECT_STREQ(data.getText(), "");
    // 255 characters and the terminating zero fill the first 256 bytes exactly, so the buffer does
    // not grow yet.
    for (int i = 0; i < 255; ++i)
        data.appendChar('a');
    EXPECT_EQ(data.getCapacity(), 256);
    data.appendChar('b');
    // One more character needs 257 bytes, so a single step of 128 is added.
    EXPECT_EQ(data.getCapacity(), 384);
    EXPECT_EQ(data.getLength(), 256);
    EXPECT_EQ(data.getText()[256], 0);

    // A step of 10 is not accepted and the old value stays.
    data.setGrowthStep(10);
    EXPECT_EQ(data.getGrowthStep(), 128);
    data.setGrowthStep(1000);
    EXPECT_EQ(data.getGrowthStep(), 1000);
    data.appendBytes(std::string(200, 'c').data(), 200);
    // 256 + 200 characters and the zero need 457 bytes, more than 384. One step of 1000 gives
    // 1384.
    EXPECT_EQ(data.getCapacity(), 1384);
    EXPECT_EQ(data.getLength(), 456);
}

TEST(QMXmlStorage, DocumentTextTakesOneAllocation)
{
    const std::string text(1000, 'x');
    QMXmlElement document(text.c_str());
    EXPECT_EQ(document.getLength(), 1000);
    // The step is the text length plus one for the terminating zero, so a single step on top of
    // the first 256 bytes holds the whole document.
    EXPECT_EQ(document.getGrowthStep(), 1001);
    EXPECT_EQ(document.getCapacity(), 256 + 1001);
    EXPECT_EQ(textOf(document), text);
}

TEST(QMXmlStorage, AppendsTakeBytesAsTheyStand)
{
    QMXmlData data;
    data.appendText("ab");
    data.appendText(nullptr);
    // The count decides how much is taken, so the zero in the middle is stored like any other
    // byte.
    data.appendBytes("c\0d", 3);
    // A null pointer or a negative count adds nothing, as the seven expected characters show.
    data.appendBytes(nullptr, 4);
    data.appendBytes("zz", -1);
    data.appendString(QMSmartPtr<QMString>(new QMString("ef")));
    data.appendString(QMSmartPtr<QMString>());
    EXPECT_EQ(textOf(data), std::string("abc\0def", 7));

    // Bytes of its own text stay valid although the buffer moves while appending.
    const std::string before = textOf(data);
    // Source and target are the same buffer. The length doubles each time, from 7 to 896
    // characters, so the buffer has to grow while its own bytes are being appended.
    for (int i = 0; i < 7; ++i)
        data.appendBytes(data.getText(), data.getLength());
    std::string expected = before;
    for (int i = 0; i < 7; ++i)
        expected += expected;
    EXPECT_EQ(textOf(data), expected);
}

TEST(QMXmlStorage, ChildContentTakesOneAllocationOfItsOwnSize)
{
    // The content is 6 + 300 + 4 = 310 characters long, so the capacity expected below is 256 +
    // 310 = 566.
    const std::string content = "<x v=\"" + std::string(300, 'y') + "\" />";
    const std::string document = "<a>" + content + "</a><rest>" + std::string(100000, 'r') + "</rest>";
    QMXmlElement root(document.c_str());
    Element a = root.getChild(0);
    EXPECT_EQ(textOf(*a), content);
    // Only the content is reserved, not the rest of the document behind it.
    EXPECT_EQ(a->getCapacity(), 256 + static_cast<int32_t>(content.size()));
    EXPECT_EQ(root.getChild(1)->getLength(), 100000);
}

TEST(QMXmlStorage, DecodedTextTurnsReferencesBack)
{
    QMXmlData data;
    // References are turned back once: "&amp;amp;" becomes "&amp;" and not "&". An unknown
    // reference and a lone "&" stay as they are.
    data.appendText("a &lt;b&gt; &amp;amp; &quot;c&apos; &unknown; &");
    EXPECT_EQ(textOf(data.getDecodedText()), "a <b> &amp; \"c' &unknown; &");
    QMXmlData empty;
    EXPECT_EQ(textOf(empty.getDecodedText()), "");
}

// gtest builds the fixture anew for each test, so both copy tests start with a document whose
// children have not been read.
class XmlCopies : public ::testing::Test {
protected:
    XmlCopies() : document("<p k=\"1\"><q /><r s=\"2\" /></p><t />") {}
    QMXmlElement document;
};

TEST_F(XmlCopies, CopyBeforeReadingReadsItsOwnChildren)
{
    // Nothing may ask for the children before this point, or the copy would no longer be stale and
    // the test would cover the other case.
    QMSmartPtr<QMXmlElement> copy(document.clone());
    EXPECT_TRUE(copy->areChildrenStale());
    EXPECT_EQ(textOf(*copy), textOf(document));
    EXPECT_EQ(copy->getCapacity(), document.getCapacity());
    EXPECT_EQ(copy->getGrowthStep(), 128);
    EXPECT_EQ(shape(*copy), "p{q r} t");
    // A copy gets an id of its own although its text is the same.
    EXPECT_NE(copy->getId(), document.getId());
}

TEST_F(XmlCopies, CopyAfterReadingCopiesTheChildrenDeeply)
{
    // Printing the shape reads the children of all levels, so the copy below is made from a
    // complete tree.
    EXPECT_EQ(shape(document), "p{q r} t");
    QMXmlElement copy(document);
    EXPECT_FALSE(copy.areChildrenStale());
    ASSERT_EQ(copy.getChildCount(), 2);
    EXPECT_NE(copy.getChild(0), document.getChild(0));
    // Grandchildren are compared too, since a copy that duplicated just the first level would
    // still share them.
    EXPECT_NE(copy.getChild(0)->getChild(1), document.getChild(0)->getChild(1));
    EXPECT_EQ(copy.getChild(0)->getChild(1)->getIntAttribute("s"), 2);

    // Changing the copy leaves the source alone.
    copy.getChild(0)->appendText("<u />");
    copy.getChild(0)->setIntAttribute("k2", 5);
    EXPECT_EQ(shape(copy), "p{q r u} t");
    EXPECT_EQ(shape(document), "p{q r} t");
    // The element in the source keeps its single "k"; "k2" went to the copy alone.
    EXPECT_EQ(document.getChild(0)->getTag().getAttributeCount(), 1);
}

TEST(QMXmlObjects, ClassNamesAndTypeIds)
{
    QMXmlData data;
    QMXmlElement element;
    EXPECT_STREQ(data.getClassName(), "QMXmlData");
    EXPECT_EQ(data.getTypeId(), 0);
    EXPECT_STREQ(element.getClassName(), "QMXmlElement");
    EXPECT_EQ(element.getTypeId(), 0xC00014);
    EXPECT_TRUE(element.isKindOf("QMXmlElement"));
    // The base class name is not accepted, although an element can be used as a QMXmlData, as the
    // cast below shows.
    EXPECT_FALSE(element.isKindOf("QMXmlData"));

    // Called through a reference to the base class, clone() still gives an element, so copying
    // through the base type does not lose the derived part.
    QMSmartPtr<QMXmlData> copy(static_cast<QMXmlData&>(element).clone());
    EXPECT_STREQ(copy->getClassName(), "QMXmlElement");
    QMSmartPtr<QMXmlData> plain(data.clone());
    EXPECT_STREQ(plain->getClassName(), "QMXmlData");
}

} // namespace
