// One XML tag: the tag reader's states, the attribute buffer, the length limits and the
// entity helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QMString.h"
#include "foundation/QMXmlTag.h"

using quillmere::QMString;
using quillmere::QMXmlTag;
using Attributes = std::vector<std::pair<std::string, std::string>>;

namespace {

// Collecting all pairs lets one comparison check count, order and repeated names together. The
// loop stays below the count because the getters return null outside it.
Attributes attributesOf(const QMXmlTag& tag)
{
    Attributes out;
    for (int32_t i = 0; i < tag.getAttributeCount(); ++i)
        out.emplace_back(tag.getAttributeName(i), tag.getAttributeValue(i));
    return out;
}

int32_t parse(QMXmlTag& tag, const std::string& text, int32_t position = 0)
{
    return tag.parseTag(text.data(), static_cast<int32_t>(text.size()), position);
}

// ---- the reader, one tag at a time ------------------------------------------------------

struct TagRow {
    const char* label;
    std::string text;
    int32_t end; // position of the '>' that ends the tag, 0 when none does
    int32_t kind;
    std::string name;
    Attributes attributes;
};

std::ostream& operator<<(std::ostream& out, const TagRow& row) { return out << row.label; }

class TagReading : public ::testing::TestWithParam<TagRow> {};

TEST_P(TagReading, GivesKindNameAttributesAndEnd)
{
    const TagRow& row = GetParam();
    QMXmlTag tag;
    // Leftovers of an earlier tag must not survive into the next one.
    parse(tag, "<old x=\"1\" y=\"2\"/>");
    // Rows that return 0 go through the same checks, so a failed read must also have cleared the
    // two old attributes: CutOffInValue expects an empty list.
    EXPECT_EQ(parse(tag, row.text), row.end);
    EXPECT_EQ(tag.getKind(), row.kind);
    EXPECT_EQ(std::string(tag.getName()), row.name);
    EXPECT_EQ(attributesOf(tag), row.attributes);
}

// Positions count from 0. Quotes do not protect a '>': in GreaterThanInsideAValueEndsTheTag it
// stands at index 7, inside the value, so the tag ends there and the unfinished attribute is
// dropped. A slash after a blank or a finished value makes an opening tag empty, but directly
// after the name it joins the name and the kind stays 1. References are decoded in one pass, so
// "&amp;lt;" gives "&lt;". ZeroBytesIgnored passes its length of 13, since a string built from the
// literal alone would stop at the first zero.
const TagRow kTagRows[] = {
    {"Opening", "<map>", 4, 1, "map", {}},
    {"Closing", "</map>", 5, -1, "map", {}},
    {"OpeningWithAttribute", "<map a=\"1\">", 10, 1, "map", {{"a", "1"}}},
    {"AttributeThenSlashIsEmpty", "<a b=\"1\"/>", 9, 0, "a", {{"b", "1"}}},
    {"BlankThenSlashIsEmpty", "<a />", 4, 0, "a", {}},
    {"SlashAfterNameIsPartOfName", "<a/>", 3, 1, "a/", {}},
    {"BlanksAndTabsBetweenAttributes", "<a  b = \"1\"\tc=\"2\">", 17, 1, "a", {{"b", "1"}, {"c", "2"}}},
    {"EmptyValue", "<a b=\"\">", 7, 1, "a", {{"b", ""}}},
    {"RepeatedNamesAreKept", "<a b=\"1\" b=\"2\">", 14, 1, "a", {{"b", "1"}, {"b", "2"}}},
    {"BytesBeforeEqualsAreSkipped", "<a b c=\"1\">", 10, 1, "a", {{"b", "1"}}},
    {"SingleQuotesAreJunkUntilADoubleQuote", "<a x='1' y=\"2\">", 14, 1, "a", {{"x", "2"}}},
    {"SingleQuotedValueAloneStoresNothing", "<a x='1'>", 8, 1, "a", {}},
    {"GreaterThanInsideAValueEndsTheTag", "<a v=\"x>y\">", 7, 1, "a", {}},
    {"SlashMayOpenAValue", "<a b=/1\">", 8, 1, "a", {{"b", "1"}}},
    {"TabIsPartOfTheName", "<a\tb=\"1\">", 8, 1, "a\tb=\"1\"", {}},
    {"LeadingBlanksAndLessThanSignsSkipped", "< <a>", 4, 1, "a", {}},
    {"Declaration", "<?xml version=\"1.0\"?>", 20, 1, "?xml", {{"version", "1.0"}}},
    {"EntitiesDecoded", "<a b=\"x &lt;&amp;&gt; &quot;y&quot; &apos;z&apos;\">", 50, 1, "a", {{"b", "x <&> \"y\" 'z'"}}},
    {"UnknownEntitiesKept", "<a b=\"&amp;lt; &foo; & &am\">", 27, 1, "a", {{"b", "&lt; &foo; & &am"}}},
    {"NoNameBytes", "<>", 1, 0, "", {}},
    {"ClosingWithoutName", "</>", 2, -1, "", {}},
    {"SlashLaterStartsNoAttributeName", "<a / b=\"1\">", 10, 0, "a", {{"b", "1"}}},
    {"ClosingTagStaysClosingDespiteSlash", "</a />", 5, -1, "a", {}},
    {"ZeroBytesIgnored", std::string("<a\0b c\0=\"1\0\">", 13), 12, 1, "ab", {{"c", "1"}}},
    {"CutOffInValue", "<a b=\"1", 0, 1, "a", {}},
    {"CutOffInName", "<ab", 0, 1, "ab", {}},
    {"LoneLessThan", "<", 0, 0, "", {}},
};

// The labels become part of the test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(QMXmlTag, TagReading, ::testing::ValuesIn(kTagRows),
                         [](const ::testing::TestParamInfo<TagRow>& info) { return std::string(info.param.label); });

TEST(QMXmlTagReading, StartsAtTheGivenPosition)
{
    QMXmlTag tag;
    // The result is an index into the whole text, not an offset from the start position: the tag
    // starts at 5, is nine bytes long and ends at 13.
    EXPECT_EQ(parse(tag, "text <a b=\"1\"> more", 5), 13);
    EXPECT_EQ(std::string(tag.getName()), "a");
    EXPECT_EQ(attributesOf(tag), (Attributes{{"b", "1"}}));

    EXPECT_EQ(tag.parseTag(nullptr, 10, 0), 0);
    EXPECT_EQ(parse(tag, "<a>", -1), 0);
    EXPECT_EQ(parse(tag, "<a>", 3), 0);
}

TEST(QMXmlTagReading, NeverReadsPastTheGivenLength)
{
    // Each proper prefix of a tag is copied to a heap block of exactly its size, with no
    // terminating zero, so a read past the end is caught by the address sanitizer.
    const std::string whole = "<entry name=\"a &amp; b\" value=\"&quot;\" flag=\"QM_TRUE\" />";
    // The only '>' is the last byte and the loop stops short of it, so no prefix holds a complete
    // tag and each must give 0.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::unique_ptr<char[]> bytes(new char[cut == 0 ? 1 : cut]);
        std::memcpy(bytes.get(), whole.data(), cut);
        QMXmlTag tag;
        EXPECT_EQ(tag.parseTag(bytes.get(), static_cast<int32_t>(cut), 0), 0);
        EXPECT_LE(static_cast<int32_t>(std::strlen(tag.getName())), QMXmlTag::kMaxNameLength);
    }
    QMXmlTag tag;
    EXPECT_EQ(parse(tag, whole), static_cast<int32_t>(whole.size()) - 1);
    EXPECT_EQ(attributesOf(tag), (Attributes{{"name", "a & b"}, {"value", "\""}, {"flag", "QM_TRUE"}}));
}

// ---- length limits ----------------------------------------------------------------------

TEST(QMXmlTagLimits, ReaderCutsLongNamesAndValues)
{
    const std::string longName(100, 'n');
    const std::string longAttribute(100, 'k');
    const std::string longValue(5000, 'v');
    QMXmlTag tag;
    const std::string text = "<" + longName + " " + longAttribute + "=\"" + longValue + "\" b=\"2\">";
    // The end is still the last byte and "b" is still found, so the bytes beyond a limit are read
    // and dropped rather than taken for the next attribute.
    EXPECT_EQ(parse(tag, text), static_cast<int32_t>(text.size()) - 1);
    EXPECT_EQ(std::string(tag.getName()), std::string(63, 'n'));
    EXPECT_EQ(attributesOf(tag), (Attributes{{std::string(63, 'k'), std::string(4095, 'v')}, {"b", "2"}}));
}

TEST(QMXmlTagLimits, DecodedValueIsCutNotTheEscapedOne)
{
    std::string escaped;
    // The escaped value is 25000 bytes and decodes to 5000 ampersands. A cut at 4095 escaped bytes
    // would leave only 819 of them, at five bytes each.
    for (int i = 0; i < 5000; ++i)
        escaped += "&amp;";
    QMXmlTag tag;
    parse(tag, "<a v=\"" + escaped + "\">");
    ASSERT_EQ(tag.getAttributeCount(), 1);
    EXPECT_EQ(std::string(tag.getAttributeValue(0)), std::string(4095, '&'));
}

TEST(QMXmlTagLimits, AddingCutsToTheSameLimits)
{
    QMXmlTag tag(std::string(80, 't').c_str());
    EXPECT_EQ(std::string(tag.getName()), std::string(63, 't'));
    tag.addAttribute(std::string(70, 'k').c_str(), std::string(4200, 'v').c_str());
    EXPECT_EQ(attributesOf(tag), (Attributes{{std::string(63, 'k'), std::string(4095, 'v')}}));
    // The size counts the bytes kept after cutting, with a zero after the name and one after the
    // value: 4160.
    EXPECT_EQ(tag.getAttributesSize(), 63 + 1 + 4095 + 1);
}

// ---- attribute buffer --------------------------------------------------------------------

TEST(QMXmlTagAttributes, AddedInOrderAsNameZeroValueZero)
{
    QMXmlTag tag("item");
    EXPECT_EQ(tag.getKind(), QMXmlTag::kEmpty);
    tag.addAttribute("b", "x");
    // A null value is stored as an empty one, while a null name, as below, drops the whole
    // attribute.
    tag.addAttribute("count", nullptr);
    tag.addAttribute("b", "second");
    tag.addAttribute(nullptr, "ignored");
    EXPECT_EQ(tag.getAttributeCount(), 3);
    // "b" and "x" with their zeros take 4 bytes, "count" with an empty value 7, "b" and "second"
    // 9.
    EXPECT_EQ(tag.getAttributesSize(), 4 + 7 + 9);
    EXPECT_EQ(attributesOf(tag), (Attributes{{"b", "x"}, {"count", ""}, {"b", "second"}}));
    // The first of two equal names wins. A present but empty value gives "", which callers can
    // tell from the null of an absent name; names are case-sensitive.
    EXPECT_STREQ(tag.findAttribute("b"), "x");
    EXPECT_STREQ(tag.findAttribute("count"), "");
    EXPECT_EQ(tag.findAttribute("B"), nullptr);
    EXPECT_EQ(tag.findAttribute(nullptr), nullptr);
    EXPECT_EQ(tag.getAttributeName(3), nullptr);
    EXPECT_EQ(tag.getAttributeValue(-1), nullptr);
}

TEST(QMXmlTagAttributes, ManyAttributesKeepTheirOrder)
{
    QMXmlTag tag("many");
    Attributes expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "n" + std::to_string(i);
        // Values of varying length make each attribute's start depend on those before it, so one
        // wrong step would shift the rest. For i = 999 the value is 999 % 7 = 5 times 'x', then
        // 2997.
        const std::string value = std::string(static_cast<size_t>(i % 7), 'x') + std::to_string(i * 3);
        tag.addAttribute(name.c_str(), value.c_str());
        expected.emplace_back(name, value);
    }
    EXPECT_EQ(attributesOf(tag), expected);
    EXPECT_STREQ(tag.findAttribute("n999"), (std::string(5, 'x') + "2997").c_str());
}

TEST(QMXmlTagAttributes, CopiesAreIndependent)
{
    QMXmlTag original("a");
    original.setKind(QMXmlTag::kOpening);
    original.addAttribute("x", "1");

    QMXmlTag copy(original);
    original.addAttribute("y", "2");
    EXPECT_EQ(copy.getKind(), QMXmlTag::kOpening);
    EXPECT_EQ(std::string(copy.getName()), "a");
    EXPECT_EQ(attributesOf(copy), (Attributes{{"x", "1"}}));

    QMXmlTag assigned("other");
    assigned.addAttribute("z", "3");
    // The target already holds "z", which must be replaced and not added to. Clearing the source
    // afterwards shows that the target has its own bytes.
    assigned = original;
    original.clearAttributes();
    EXPECT_EQ(std::string(assigned.getName()), "a");
    EXPECT_EQ(attributesOf(assigned), (Attributes{{"x", "1"}, {"y", "2"}}));
    EXPECT_EQ(original.getAttributeCount(), 0);
    EXPECT_EQ(original.getAttributesSize(), 0);

    const QMXmlTag& same = assigned;
    // Self-assignment, reached through a reference; an operator that released its buffer before
    // copying would lose both attributes here.
    assigned = same;
    EXPECT_EQ(attributesOf(assigned), (Attributes{{"x", "1"}, {"y", "2"}}));
}

// ---- entity helpers ----------------------------------------------------------------------

TEST(QMXmlTagEntities, EscapeWritesTheFourSpecialBytesAsReferences)
{
    QMString out("=");
    // escapeText appends, so the "=" already there stays, and a null text adds nothing. The
    // apostrophe can stay as it is because values are written between double quotes.
    QMXmlTag::escapeText(out, "a\"b<c>d&e'f");
    QMXmlTag::escapeText(out, nullptr);
    EXPECT_STREQ(out.getChars(), "=a&quot;b&lt;c&gt;d&amp;e'f");
}

TEST(QMXmlTagEntities, MatchStaysWithinTheLength)
{
    char byte = 0;
    EXPECT_EQ(QMXmlTag::matchEntity("&amp;", 5, 0, &byte), 5);
    EXPECT_EQ(byte, '&');
    // The result is the length of the reference, not the position after it: the match starts at 1
    // and ends before 7, yet 6 is returned.
    EXPECT_EQ(QMXmlTag::matchEntity("x&apos;", 7, 1, &byte), 6);
    EXPECT_EQ(byte, '\'');
    // The ';' lies beyond the length: no match, and it is not read.
    EXPECT_EQ(QMXmlTag::matchEntity("&amp;", 4, 0, &byte), 0);
    // The case must match, the '&' must stand exactly at the position, and a position at the end
    // or a null text gives 0.
    EXPECT_EQ(QMXmlTag::matchEntity("&AMP;", 5, 0, &byte), 0);
    EXPECT_EQ(QMXmlTag::matchEntity("a&lt;", 5, 0, &byte), 0);
    EXPECT_EQ(QMXmlTag::matchEntity("&lt;", 4, 4, &byte), 0);
    EXPECT_EQ(QMXmlTag::matchEntity(nullptr, 4, 0, &byte), 0);
}

} // namespace
