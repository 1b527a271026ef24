/*
 * Checks QMString case by case: how a text gets its buffer, parses as a number, compares, is
 * searched, changed and built up, and travels through a QMRiffPacker chunk. Two views of a text
 * recur: the counted one, length() bytes with embedded zeros, read through bytesOf, and the C text
 * that stops at the first zero, read with EXPECT_STREQ. Many cases also tell a string without a
 * buffer, where getChars() is null, from one that holds an empty text. Capacities are checked as
 * exact numbers, so a change in the growth rule shows up here. Each test builds its own strings,
 * but the time stamp test sets the process-wide LC_TIME locale.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "foundation/QMMap.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMString.h"

using namespace quillmere;

namespace {

// The whole stored text, embedded zero bytes included.
std::string bytesOf(const QMString& s)
{
    // Building a std::string from a null pointer is undefined, so a missing buffer reads as empty
    // here. A test that must tell the two apart has to check getChars() itself.
    if (s.getChars() == nullptr)
        return std::string();
    return std::string(s.getChars(), static_cast<size_t>(s.length()));
}

// Wraps a fresh string in a holder, the form in which equals and appendString take their argument.
QMSmartPtr<QMString> shared(const char* text)
{
    return QMSmartPtr<QMString>(new QMString(text));
}

} // namespace

// ---- standalone helpers ---------------------------------------------------------------

TEST(QMStringHelpers, TextLengthCountsBytesBeforeTheZeroAndAnswersMinusOneForNull)
{
    // Minus one keeps a null pointer apart from an empty text, which answers 0.
    EXPECT_EQ(textLength(nullptr), -1);
    EXPECT_EQ(textLength(""), 0);
    EXPECT_EQ(textLength("abc"), 3);
    EXPECT_EQ(textLength("ab\0cd"), 2);
}

TEST(QMStringHelpers, CopyTextCopiesTheZeroAndIgnoresNullPointers)
{
    char destination[8];
    // The filler makes stray writes visible: "abc" and its zero take four bytes, so the last four
    // must still be 'x'.
    std::memset(destination, 'x', sizeof destination);
    copyText(destination, "abc");
    EXPECT_EQ(std::memcmp(destination, "abc\0xxxx", 8), 0);

    copyText(destination, nullptr);
    copyText(nullptr, "abc");
    // Comparing all eight bytes again shows that a null source leaves the destination alone
    // instead of writing an empty text.
    EXPECT_EQ(std::memcmp(destination, "abc\0xxxx", 8), 0);
}

// ---- construction ---------------------------------------------------------------------

TEST(QMStringConstruction, DefaultAndNullTextHaveNoBuffer)
{
    const QMString plain;
    const QMString fromNull(static_cast<const char*>(nullptr));
    // The list holds pointers because a list of QMString values would copy the strings, and the
    // loop would then check the copies.
    for (const QMString* s : {&plain, &fromNull}) {
        EXPECT_EQ(s->getChars(), nullptr);
        EXPECT_EQ(s->length(), 0);
        EXPECT_EQ(s->getCapacity(), 0);
    }
}

TEST(QMStringConstruction, CStringReservesItsLengthPlusOne)
{
    const QMString s("hello");
    EXPECT_STREQ(s.getChars(), "hello");
    EXPECT_EQ(s.length(), 5);
    // Capacity counts the terminating zero: five letters plus one make 6.
    EXPECT_EQ(s.getCapacity(), 6);
    EXPECT_STREQ(s.getClassName(), "QMString");
}

TEST(QMStringConstruction, InitialCapacityGivesAnEmptyTextInABufferOnlyWhenPositive)
{
    const QMString roomy(8);
    ASSERT_NE(roomy.getChars(), nullptr);
    EXPECT_STREQ(roomy.getChars(), "");
    EXPECT_EQ(roomy.length(), 0);
    // The given capacity is taken as it is, with nothing added for the zero, so 8 leaves room for
    // seven bytes of text.
    EXPECT_EQ(roomy.getCapacity(), 8);

    // Zero and negative capacities give no buffer at all. This differs from reserve(0), which
    // makes one.
    for (int32_t n : {0, -3}) {
        const QMString none(n);
        EXPECT_EQ(none.getChars(), nullptr) << n;
        EXPECT_EQ(none.getCapacity(), 0) << n;
    }
}

TEST(QMStringConstruction, BytesKeepEmbeddedZeros)
{
    const char raw[] = {'a', 0, 'b', 0, 'c'};
    // The count alone sets the length, so the source needs no terminator. The string adds its own
    // zero at index 5.
    const QMString s(raw, 5);
    EXPECT_EQ(s.length(), 5);
    EXPECT_EQ(bytesOf(s), std::string(raw, 5));
    EXPECT_EQ(s.getChars()[5], 0) << "the text is followed by a zero";
    EXPECT_STREQ(s.getChars(), "a") << "C-string views stop at the first zero";
}

TEST(QMStringConstruction, CopyTakesTheCTextAndIsIndependent)
{
    QMString original("abc");
    QMString copy(original);
    // Changing the original after the copy would show in the copy if the two shared a buffer.
    original.append("def");
    EXPECT_STREQ(copy.getChars(), "abc");
    EXPECT_NE(copy.getChars(), original.getChars());

    const char raw[] = {'x', 0, 'y'};
    const QMString withZero(raw, 3);
    const QMString copied(withZero);
    // The source has length 3 but its C text is "x". Keeping all the bytes takes the constructor
    // with a count, given getChars() and length().
    EXPECT_EQ(copied.length(), 1) << "a copy takes the text before the first zero";

    const QMString none;
    const QMString copiedNone(none);
    EXPECT_EQ(copiedNone.getChars(), nullptr);
}

TEST(QMStringConstruction, MoveTakesTheBufferAndLeavesTheSourceEmpty)
{
    QMString source("moving");
    // The address is noted before the move, so finding it in the target proves that the buffer was
    // handed over and not copied.
    const char* storage = source.getChars();
    QMString target(std::move(source));
    EXPECT_EQ(target.getChars(), storage);
    EXPECT_EQ(target.length(), 6);
    EXPECT_EQ(source.getChars(), nullptr); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(source.length(), 0);

    QMString other("x");
    // Here the receiver already has a buffer of its own, and the source must still end up without
    // one.
    other = std::move(target);
    EXPECT_STREQ(other.getChars(), "moving");
    EXPECT_EQ(target.getChars(), nullptr); // NOLINT(bugprone-use-after-move)
}

TEST(QMStringConstruction, CloneAndCopySharedAreIndependentCopies)
{
    const QMString s("shared");
    // clone answers a raw pointer that the caller must delete, while copyShared answers a holder
    // that is the only owner, hence the use count of 1.
    QMString* clone = s.clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_STREQ(clone->getChars(), "shared");
    EXPECT_NE(clone->getChars(), s.getChars());
    delete clone;

    QMSmartPtr<QMString> copy = s.copyShared();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy.useCount(), 1);
    EXPECT_TRUE(copy->equalsText("shared"));
    EXPECT_NE(copy->getChars(), s.getChars());
}

namespace {

// The C library's own rendering of the same instant in the C locale, as a reference.
std::string referenceStamp(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    // %e pads a one-digit day with a space, which keeps the width fixed: 3+1+3+1+2+1+8+1+4 is 24,
    // and the newline makes 25.
    std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &local);
    return text;
}

} // namespace

TEST(QMStringConstruction, TimeStampIsTheLocalTimeInTheAsctimeForm)
{
    // strftime takes day and month names from LC_TIME, so under another locale the reference would
    // not have the fixed English form.
    std::setlocale(LC_TIME, "C");
    // The clock may tick between the reference and the stamp: accept either second.
    const std::time_t before = std::time(nullptr);
    const QMString stamp{QMTimeStamp{}};
    const std::time_t after = std::time(nullptr);

    // A fatal check, because the fixed positions read below exist only if the text has its full
    // length.
    ASSERT_EQ(stamp.length(), 25);
    EXPECT_EQ(stamp.charAt(24), '\n');
    const std::string text = bytesOf(stamp);
    EXPECT_TRUE(text == referenceStamp(before) || text == referenceStamp(after)) << text;
    // The fixed layout: "Www Mmm dd hh:mm:ss yyyy\n".
    EXPECT_EQ(text[3], ' ');
    EXPECT_EQ(text[7], ' ');
    EXPECT_EQ(text[10], ' ');
    EXPECT_EQ(text[13], ':');
    EXPECT_EQ(text[16], ':');
    EXPECT_EQ(text[19], ' ');
}

// ---- number parsing -------------------------------------------------------------------

struct IntRow {
    const char* name;
    const char* text;
    // 64 bits wide, so that the rows for both ends of the int64 range fit.
    int64_t expected;
};

// One unacceptable byte makes the whole answer 0, even after valid digits. Blanks and tabs may
// come before the number but nothing may follow it. A caller cannot tell a refused text from "0".
TEST(QMStringNumbers, ToInt64IsStrict)
{
    // The "smallest" row needs care in the parser: its digits are one more than the largest int64,
    // so they cannot be gathered as a positive int64 and negated afterwards.
    const IntRow rows[] = {
        {"blanks then negative", "  -42", -42},
        {"trailing blank", "42 ", 0},
        {"letter inside", "4x2", 0},
        {"lone minus", "-", 0},
        {"empty", "", 0},
        {"tab before", "\t7", 7},
        {"mixed blanks and tabs", " \t 15", 15},
        {"plus sign refused", "+5", 0},
        {"blank after minus", "- 4", 0},
        {"double minus", "--4", 0},
        {"leading zeros", "007", 7},
        {"beyond 32 bits", "12345678901", 12345678901LL},
        {"largest", "9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"smallest", "-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"newline after", "5\n", 0},
    };
    for (const IntRow& row : rows)
        EXPECT_EQ(QMString(row.text).toInt64(), row.expected) << row.name;
    EXPECT_EQ(QMString().toInt64(), 0) << "no buffer";
}

TEST(QMStringNumbers, ToInt64OfNumbersBeyondRangeIsDefinedAndToIntKeepsTheLow32Bits)
{
    // Beyond the int64 range the value is not meaningful, but parsing must stay defined
    // (the sanitizer build checks that) and toInt must still be its low 32 bits.
    for (const char* text : {"99999999999999999999", "-99999999999999999999", "18446744073709551617"}) {
        const QMString s(text);
        // Going through unsigned types makes taking the low 32 bits plain arithmetic modulo 2^32,
        // also for negative values.
        const uint64_t wide = static_cast<uint64_t>(s.toInt64());
        EXPECT_EQ(static_cast<uint32_t>(s.toInt()), static_cast<uint32_t>(wide)) << text;
    }
    // 18446744073709551617 is 2^64 + 1: accumulation modulo 2^64 leaves 1.
    EXPECT_EQ(QMString("18446744073709551617").toInt64(), 1);
}

TEST(QMStringNumbers, ToIntKeepsTheLow32Bits)
{
    EXPECT_EQ(QMString("4294967297").toInt(), 1); // 2^32 + 1
    // 2147483648 is 2^31, so only the top bit of the low 32 is set, which reads as the smallest
    // int32.
    EXPECT_EQ(QMString("2147483648").toInt(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(QMString("-1").toInt(), -1);
    EXPECT_EQ(QMString(" 123").toInt(), 123);
    EXPECT_EQ(QMString("1 2").toInt(), 0);
}

TEST(QMStringNumbers, ToDoubleIsTheCLibraryAnswer)
{
    // The expected values are exact in binary, so plain equality works without a tolerance.
    EXPECT_EQ(QMString("2.5").toDouble(), 2.5);
    EXPECT_EQ(QMString("-0.125e1").toDouble(), -1.25);
    // Unlike toInt64, which answers 0 for trailing text, this keeps the number read so far.
    EXPECT_EQ(QMString("3.5 trailing").toDouble(), 3.5) << "atof stops at the first non-number";
    EXPECT_EQ(QMString("abc").toDouble(), 0.0);
    EXPECT_EQ(QMString().toDouble(), 0.0);
}

// ---- comparison -----------------------------------------------------------------------

struct OrderRow {
    const char* name;
    // A std::string and not a C pointer, so that a row can carry an embedded zero with its true
    // length.
    std::string left;
    std::string right;
    bool less;
};

// Bytes compare as signed values: byte 200 counts as -56 and so comes before 'A' at 65, and byte
// 128 (-128) comes before byte 255 (-1). An unsigned comparison such as memcmp would reverse the
// mixed rows.
TEST(QMStringCompare, LessThanIsByteWiseOverSignedBytes)
{
    const OrderRow rows[] = {
        {"last byte decides", "abc", "abd", true},
        {"reverse", "abd", "abc", false},
        {"prefix is less", "ab", "abc", true},
        {"longer is not less", "abc", "ab", false},
        {"equal is not less", "abc", "abc", false},
        {"byte 200 before ASCII", "\xC8", "A", true},
        {"ASCII not before byte 200", "A", "\xC8", false},
        {"byte 128 before byte 255", "\x80", "\xFF", true},
        {"empty before anything", "", "a", true},
        {"empty vs empty", "", "", false},
        {"case matters", "B", "a", true},
        {"embedded zero counts", std::string("a\0b", 3), std::string("a\0c", 3), true},
    };
    for (const OrderRow& row : rows) {
        // Built from pointer and length: as C texts both sides of the embedded zero row would be
        // just "a" and neither would be less.
        const QMString left(row.left.data(), static_cast<int32_t>(row.left.size()));
        const QMString right(row.right.data(), static_cast<int32_t>(row.right.size()));
        EXPECT_EQ(left.lessThan(right), row.less) << row.name;
        EXPECT_EQ(left.notLessThan(right), !row.less) << row.name;
        EXPECT_EQ(left < right, row.less) << row.name;
    }
}

TEST(QMStringCompare, StringsWithoutBufferCompareAsEmpty)
{
    // For ordering, a missing buffer and an empty text are equivalent, although equals and
    // equalsText treat them as different.
    const QMString none;
    EXPECT_FALSE(none.lessThan(QMString()));
    EXPECT_FALSE(none.lessThan(QMString("")));
    EXPECT_TRUE(none.lessThan(QMString("a")));
    EXPECT_FALSE(QMString("a").lessThan(none));
}

TEST(QMStringCompare, ServesAsAnOrderedMapKey)
{
    QMMap<QMString, int> map;
    // The keys go in against their sort order, so the keyAt checks below show the map's ordering
    // and not the order of insertion.
    map[QMString("beta")] = 2;
    map[QMString("alpha")] = 1;
    map[QMString("\xC8high")] = 0;
    map[QMString("alpha")] = 10; // same key replaces
    // Four assignments leave three entries, since neither "alpha" is less than the other and the
    // map takes them as one key.
    ASSERT_EQ(map.count(), 3);
    EXPECT_STREQ(map.keyAt(0).getChars(), "\xC8high");
    EXPECT_STREQ(map.keyAt(1).getChars(), "alpha");
    EXPECT_STREQ(map.keyAt(2).getChars(), "beta");
    ASSERT_NE(map.lookup(QMString("alpha")), nullptr);
    EXPECT_EQ(*map.lookup(QMString("alpha")), 10);
}

TEST(QMStringCompare, EqualsNeedsBothBuffers)
{
    const QMString none;
    const QMString empty("");
    EXPECT_FALSE(none.equals(shared("")));
    // Two strings without a buffer are not even equal to each other.
    EXPECT_FALSE(none.equals(QMSmartPtr<QMString>(new QMString())));
    EXPECT_FALSE(empty.equals(QMSmartPtr<QMString>(new QMString())));
    EXPECT_FALSE(empty.equals(QMSmartPtr<QMString>())) << "an empty pointer is no text";
    EXPECT_TRUE(empty.equals(shared("")));
    EXPECT_TRUE(QMString("abc").equals(shared("abc")));
    EXPECT_FALSE(QMString("abc").equals(shared("abd")));
    EXPECT_FALSE(QMString("abc").equals(shared("ab")));

    const char raw[] = {'a', 'b', 0, 'c'};
    // The left side holds four bytes, but its C text is "ab". lessThan does look past the zero, so
    // two strings can be equal here and still be ordered one before the other.
    EXPECT_TRUE(QMString(raw, 4).equals(shared("ab"))) << "equality looks at the C texts";
}

TEST(QMStringCompare, EqualsTextIsFalseForNullTextOrMissingBuffer)
{
    EXPECT_FALSE(QMString().equalsText(""));
    EXPECT_FALSE(QMString("").equalsText(nullptr));
    EXPECT_FALSE(QMString().equalsText(nullptr));
    EXPECT_TRUE(QMString("").equalsText(""));
    EXPECT_TRUE(QMString("Osc 1").equalsText("Osc 1"));
    EXPECT_FALSE(QMString("Osc 1").equalsText("osc 1"));
    EXPECT_FALSE(QMString("Osc").equalsText("Osc 1"));
}

TEST(QMStringCompare, MatchesAtComparesTheTextAtAPosition)
{
    const QMString s("hello");
    // Position plus pattern length must not exceed the text: 2 + 3 is exactly 5 and fits, while 3
    // + 3 is 6 and does not.
    EXPECT_TRUE(s.matchesAt("llo", 2));
    EXPECT_TRUE(s.matchesAt("he", 0));
    EXPECT_FALSE(s.matchesAt("llo", 3)) << "would run past the end";
    EXPECT_FALSE(s.matchesAt("lo", 2));
    // An empty pattern still matches at the position just past the last byte.
    EXPECT_TRUE(s.matchesAt("", 5));
    EXPECT_FALSE(s.matchesAt(nullptr, 0));
    EXPECT_FALSE(s.matchesAt("h", -1));
    // Adding the pattern length to this position would overflow an int32, so the range test has to
    // hold without that sum.
    EXPECT_FALSE(s.matchesAt("h", std::numeric_limits<int32_t>::max()));
    EXPECT_FALSE(QMString().matchesAt("", 0));
}

// ---- access and search ----------------------------------------------------------------

TEST(QMStringAccess, CharAtAnswersZeroOutsideTheText)
{
    const QMString s("abc");
    EXPECT_EQ(s.charAt(0), 'a');
    EXPECT_EQ(s.charAt(2), 'c');
    // Index 3 is where the terminating zero lies, already outside the text. A zero answer alone
    // does not tell an embedded zero from a position out of range.
    for (int32_t position : {-1, 3, 4, 1000000, std::numeric_limits<int32_t>::min()})
        EXPECT_EQ(s.charAt(position), 0) << position;
    EXPECT_EQ(QMString().charAt(0), 0);
}

TEST(QMStringAccess, CopyToCopiesTheTextWithItsZero)
{
    char destination[8];
    std::memset(destination, 'x', sizeof destination);
    // copyTo is given no size, so the caller must provide length() + 1 bytes, four in this case.
    EXPECT_TRUE(QMString("abc").copyTo(destination));
    EXPECT_EQ(std::memcmp(destination, "abc\0xxxx", 8), 0);
}

TEST(QMStringAccess, CopyToAnswersFalseWhenNothingWasCopied)
{
    char destination[4] = {'x', 'x', 'x', 'x'};
    EXPECT_FALSE(QMString().copyTo(destination));
    // A false answer also means an untouched destination: no zero is written, so the caller must
    // not read it as a text.
    EXPECT_EQ(std::memcmp(destination, "xxxx", 4), 0);
    EXPECT_FALSE(QMString("abc").copyTo(nullptr));
}

struct SubstringRow {
    const char* name;
    int32_t start;
    int32_t count;
    const char* expected;
};

TEST(QMStringAccess, SubstringAnswersEmptyUnlessTheRangeFits)
{
    const QMString s("abcde");
    const int32_t big = std::numeric_limits<int32_t>::max();
    // A range that does not fit is not clipped: 3 + 3 passes the end of five letters and gives "",
    // not "de". In the two overflow rows a wrapped 32-bit sum would be negative and would look as
    // if it fitted.
    const SubstringRow rows[] = {
        {"middle to end", 2, 3, "cde"},
        {"past the end", 3, 3, ""},
        {"whole", 0, 5, "abcde"},
        {"nothing", 1, 0, ""},
        {"negative start", -1, 2, ""},
        {"negative count", 1, -1, ""},
        {"start + count overflows", big, 2, ""},
        {"count overflows", 2, big, ""},
        {"start at the end", 5, 0, ""},
    };
    for (const SubstringRow& row : rows) {
        const QMString part = s.substring(row.start, row.count);
        EXPECT_EQ(bytesOf(part), std::string(row.expected)) << row.name;
        EXPECT_EQ(part.length(), textLength(row.expected)) << row.name;
    }
}

TEST(QMStringAccess, SubstringKeepsEmbeddedZeros)
{
    const char raw[] = {'a', 0, 'b', 'c'};
    const QMString s(raw, 4);
    // The expected value has an explicit count because, as a C text, it would end at its first
    // byte.
    EXPECT_EQ(bytesOf(s.substring(1, 3)), std::string("\0bc", 3));
}

TEST(QMStringSearch, IndexOfCharFindsFromAStartPosition)
{
    const QMString s("abcabc");
    EXPECT_EQ(s.indexOfChar('c', 0), 2);
    EXPECT_EQ(s.indexOfChar('z', 0), -1);
    EXPECT_EQ(s.indexOfChar('a', 1), 3);
    EXPECT_EQ(s.indexOfChar('c', 5), 5);
    EXPECT_EQ(s.indexOfChar('c', 6), -1);
    EXPECT_EQ(s.indexOfChar('a', -5), 0) << "a negative start counts from 0";
    EXPECT_EQ(s.indexOfChar('a', std::numeric_limits<int32_t>::max()), -1);
    EXPECT_EQ(QMString().indexOfChar('a', 0), -1);
    // The text has length 1, so the zero at index 1 is outside the search even though it is in the
    // buffer.
    EXPECT_EQ(QMString("x").indexOfChar(0, 0), -1) << "the terminating zero is not text";
}

struct FindRow {
    const char* name;
    const char* text;
    const char* pattern;
    int32_t expected;
};

TEST(QMStringSearch, IndexOfIgnoreCaseFoldsOnlyLetters)
{
    // The symbol and high byte rows are pairs that differ by 0x20, just as 'A' (0x41) and 'a'
    // (0x61) do: '@' is 0x40 and the backquote 0x60. Folding that bit without a check for letters
    // would make them match.
    const FindRow rows[] = {
        {"upper pattern", "Hello World", "WORLD", 6},
        {"lower pattern in upper text", "HELLO", "ll", 2},
        {"mixed", "xxAbCxx", "aBc", 2},
        {"at the very end", "xyzABC", "abc", 3},
        {"empty pattern", "abc", "", 0},
        {"empty pattern in empty text", "", "", 0},
        {"pattern longer than text", "abc", "ABCD", -1},
        {"absent", "Hello", "xyz", -1},
        {"at sign is not a backquote", "a`b", "@", -1},
        {"backquote is not an at sign", "a@b", "`", -1},
        {"bracket is not a brace", "[", "{", -1},
        {"at sign matches itself", "a@b", "@", 1},
        {"high bytes do not fold", "\xC1", "\xE1", -1},
        {"first of two", "abAB", "ab", 0},
    };
    for (const FindRow& row : rows)
        EXPECT_EQ(QMString(row.text).indexOfIgnoreCase(QMString(row.pattern)), row.expected) << row.name;
    EXPECT_EQ(QMString().indexOfIgnoreCase(QMString("a")), -1);
    // An empty pattern is found at 0 even without a buffer, whereas matchesAt refuses an empty
    // pattern there.
    EXPECT_EQ(QMString().indexOfIgnoreCase(QMString()), 0);
}

TEST(QMStringTransform, ToLowerCaseChangesOnlyUpperLetters)
{
    // The text is joined from two counted pieces so that the zero is kept and the 'Q' after it
    // shows that the change runs over the full length.
    const std::string text = std::string("AbZ@[`{az09\xC4", 12) + std::string("\0Q", 2);
    const QMString lowered = QMString(text.data(), static_cast<int32_t>(text.size())).toLowerCase();
    EXPECT_EQ(bytesOf(lowered), std::string("abz@[`{az09\xC4", 12) + std::string("\0q", 2));
    EXPECT_EQ(QMString().toLowerCase().length(), 0);
}

TEST(QMStringTransform, ToPrintableKeepsNewlinesAndVisibleAscii)
{
    // The count of 12 takes in the first literal's own zero, so the input has two zero bytes. Of
    // its 15 bytes seven stay, and the 'd' shows that a zero is dropped without ending the scan.
    const std::string text = std::string("a\r\nb\tc\x80\x7f~ \xFF", 12) + std::string("\0d\x1f", 3);
    const QMString printable = QMString(text.data(), static_cast<int32_t>(text.size())).toPrintable();
    EXPECT_EQ(bytesOf(printable), "a\nbc~ d");

    // The carriage return is dropped and the newline kept, which turns the line end into a single
    // newline.
    EXPECT_EQ(bytesOf(QMString("line\r\n").toPrintable()), "line\n");
}

TEST(QMStringTransform, ByteByByteBuildingGrowsInSteps)
{
    // 300 printable bytes: the first byte reserves 256, byte 256 reserves 255 + 256.
    const std::string text(300, 'q');
    const QMString printable = QMString(text.c_str()).toPrintable();
    EXPECT_EQ(bytesOf(printable), text);
    // A buffer of 256 holds 255 bytes and the zero, so the 256th byte forces the growth. The step
    // is added to the length then, 255, not to the old capacity, and the last 44 bytes fit.
    EXPECT_EQ(printable.getCapacity(), 255 + 256);
}

// ---- building -------------------------------------------------------------------------

TEST(QMStringBuild, AppendGrowsByAtLeast256)
{
    QMString s;
    s.assign("abc");
    ASSERT_EQ(s.length(), 3);
    ASSERT_EQ(s.getCapacity(), 4);
    s.append("xy");
    // Adding two bytes needs 3 + 2 + 1 = 6, more than 4. The new capacity is the old length plus
    // the larger of 256 and the added length with its zero.
    EXPECT_EQ(s.getCapacity(), 3 + 256);
    EXPECT_EQ(s.length(), 5);
    EXPECT_STREQ(s.getChars(), "abcxy");
}

TEST(QMStringBuild, AppendThatFitsKeepsTheBuffer)
{
    QMString s(4);
    s.append("abc"); // 3 + 1 fits a capacity of 4 exactly
    EXPECT_EQ(s.getCapacity(), 4);
    const char* storage = s.getChars();
    s.append("");
    EXPECT_EQ(s.getChars(), storage);
    s.append(nullptr);
    EXPECT_STREQ(s.getChars(), "abc");
    s.append("d");
    // Now 3 + 1 + 1 = 5 no longer fits into 4, so this append is the one that grows.
    EXPECT_EQ(s.getCapacity(), 3 + 256);
    EXPECT_STREQ(s.getChars(), "abcd");
}

TEST(QMStringBuild, LongAppendReservesItsOwnLength)
{
    const std::string tail(400, 'z');
    QMString s("ab");
    s.append(tail.c_str());
    // 400 bytes and the zero are more than the 256 step, so the buffer is exactly full and the
    // next added byte grows it again.
    EXPECT_EQ(s.getCapacity(), 2 + 401);
    EXPECT_EQ(bytesOf(s), "ab" + tail);

    QMString b("ab");
    b.appendBytes(tail.data(), 400);
    EXPECT_EQ(b.getCapacity(), 2 + 401);
    EXPECT_EQ(bytesOf(b), "ab" + tail);
}

TEST(QMStringBuild, AppendBytesKeepsZerosAcrossGrowth)
{
    // The temporary std::string ends with this statement, so the bytes must have been copied by
    // then.
    QMString s(std::string("a\0b", 3).data(), 3);
    const std::string more(300, 'm');
    s.appendBytes(more.data(), 300);
    // Growth has to move the old bytes by count: copying them as a C text would lose the zero and
    // the 'b'.
    EXPECT_EQ(bytesOf(s), std::string("a\0b", 3) + more);
    s.appendBytes("\0z", 2);
    EXPECT_EQ(s.length(), 305);
    EXPECT_EQ(s.charAt(303), 0);
    EXPECT_EQ(s.charAt(304), 'z');
    EXPECT_EQ(s.getChars()[305], 0);
}

TEST(QMStringBuild, AppendBytesIgnoresNullAndNegativeCounts)
{
    QMString s("abc");
    s.appendBytes(nullptr, 5);
    s.appendBytes("xyz", -1);
    EXPECT_EQ(bytesOf(s), "abc");
}

TEST(QMStringBuild, AppendStringAddsTheOthersText)
{
    QMString s("Osc");
    s.appendString(shared(" 1"));
    // An empty holder and a string without a buffer both add nothing.
    s.appendString(QMSmartPtr<QMString>());
    s.appendString(QMSmartPtr<QMString>(new QMString()));
    EXPECT_STREQ(s.getChars(), "Osc 1");
}

TEST(QMStringBuild, AppendingPartsOfItselfSurvivesGrowth)
{
    QMString s("abc");
    // The argument points into the buffer that this append outgrows: seven bytes are needed and
    // four are there. The old buffer must stay alive until its text has been copied.
    s.append(s.getChars());
    EXPECT_STREQ(s.getChars(), "abcabc");

    QMString b("xyz");
    b.appendBytes(b.getChars() + 1, 2);
    EXPECT_EQ(bytesOf(b), "xyzyz");

    QMString t("tail");
    // Here the text fits, so source and destination overlap in one buffer and the copy must cope
    // with that.
    t.assign(t.getChars() + 2);
    EXPECT_STREQ(t.getChars(), "il");

    QMString u("bytes");
    u.setBytes(u.getChars() + 1, 3);
    EXPECT_EQ(bytesOf(u), "yte");

    QMString self("same");
    // Assigning through a reference is still a self-assignment, but it avoids the compiler warning
    // for the direct form.
    QMString& alias = self;
    self = alias;
    EXPECT_STREQ(self.getChars(), "same");
}

TEST(QMStringBuild, AssignAndSetBytesReserveExactlyTheNewLengthPlusOne)
{
    QMString s;
    s.assign("hello");
    EXPECT_EQ(s.getCapacity(), 6);
    s.assign("hi");
    EXPECT_EQ(s.getCapacity(), 6) << "a shorter text fits";
    EXPECT_STREQ(s.getChars(), "hi");
    EXPECT_EQ(s.length(), 2);

    QMString b;
    b.setBytes("abcdefgh", 8);
    EXPECT_EQ(b.getCapacity(), 9);
    EXPECT_EQ(bytesOf(b), "abcdefgh");
}

TEST(QMStringBuild, AssignNullOrEmptyBytesEmptiesButKeepsTheBuffer)
{
    QMString s("abc");
    // A null text empties the string here, while append ignores one.
    s.assign(nullptr);
    EXPECT_EQ(s.length(), 0);
    ASSERT_NE(s.getChars(), nullptr);
    EXPECT_STREQ(s.getChars(), "");

    for (int32_t count : {0, -4}) {
        QMString b("abc");
        b.setBytes("xyz", count);
        EXPECT_EQ(b.length(), 0) << count;
        ASSERT_NE(b.getChars(), nullptr) << count;
        EXPECT_EQ(b.getChars()[0], 0) << count;
    }
    QMString c("abc");
    c.setBytes(nullptr, 3);
    EXPECT_EQ(c.length(), 0);

    QMString none;
    none.setBytes(nullptr, 0);
    // A string can therefore be empty with or without a buffer, depending on what it held before.
    EXPECT_EQ(none.getChars(), nullptr) << "emptying does not make a buffer";
}

TEST(QMStringBuild, SetBytesKeepsEmbeddedZeros)
{
    // The old text is longer than the new one, so without a fresh zero at index 5 the 'o' of
    // "previous" would follow the new bytes.
    QMString s("previous text");
    const char raw[] = {0, 'a', 0, 0, 'b'};
    s.setBytes(raw, 5);
    EXPECT_EQ(s.length(), 5);
    EXPECT_EQ(bytesOf(s), std::string(raw, 5));
    EXPECT_EQ(s.getChars()[5], 0);
    // The search runs by length and passes three zero bytes to reach index 4.
    EXPECT_EQ(s.indexOfChar('b', 0), 4);
}

TEST(QMStringBuild, AssignmentOperatorTakesTheCText)
{
    QMString target("old");
    const QMString source("new text");
    target = source;
    EXPECT_STREQ(target.getChars(), "new text");
    EXPECT_NE(target.getChars(), source.getChars());

    QMString other("x");
    other.assignString(source);
    EXPECT_STREQ(other.getChars(), "new text");
}

TEST(QMStringBuild, TruncateCutsOrEmpties)
{
    QMString s("abcdef");
    // A length at or beyond the current one changes nothing; truncate never extends the text.
    s.truncate(10);
    EXPECT_STREQ(s.getChars(), "abcdef");
    s.truncate(6);
    EXPECT_EQ(s.length(), 6);
    s.truncate(3);
    EXPECT_EQ(s.length(), 3);
    EXPECT_EQ(bytesOf(s), "abc");
    EXPECT_EQ(s.getChars()[3], 0);
    s.truncate(-2);
    EXPECT_EQ(s.length(), 0);
    EXPECT_STREQ(s.getChars(), "");

    QMString none;
    none.truncate(-1);
    none.truncate(0);
    EXPECT_EQ(none.getChars(), nullptr);
}

TEST(QMStringBuild, ReserveGrowsKeepingTheTextAndNeverShrinks)
{
    QMString s("abc");
    s.reserve(100);
    // An explicit reserve gives exactly the number asked for, the zero included, without the 256
    // step of append.
    EXPECT_EQ(s.getCapacity(), 100);
    EXPECT_STREQ(s.getChars(), "abc");
    const char* storage = s.getChars();
    s.reserve(10);
    s.reserve(99);
    s.reserve(-5);
    EXPECT_EQ(s.getCapacity(), 100);
    EXPECT_EQ(s.getChars(), storage);

    QMString none;
    none.reserve(-1);
    EXPECT_EQ(none.getChars(), nullptr);
    none.reserve(0);
    // Now a buffer exists although its capacity reads 0, so only a null getChars() shows that
    // there is none.
    ASSERT_NE(none.getChars(), nullptr);
    EXPECT_STREQ(none.getChars(), "");
    EXPECT_EQ(none.getCapacity(), 0);
}

// ---- chunks ---------------------------------------------------------------------------

TEST(QMStringRiff, PackPutsTheTextBytesInOneStrChild)
{
    const QMString s("Pad 3");
    const QMSmartPtr<QMRiffPacker> chunk = s.packToRiff(qmFourCC("name"));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->getChunkId(), qmFourCC("name"));
    // The chunk holds no data itself; the text sits in its child.
    EXPECT_EQ(chunk->getDataSize(), 0);
    ASSERT_EQ(chunk->getChildCount(), 1);
    const QMSmartPtr<QMRiffPacker> text = chunk->getChild(0);
    // Spelled out as a number so that the byte order of the id, first letter in the top byte, is
    // checked without relying on qmFourCC.
    EXPECT_EQ(text->getChunkId(), 0x73747220); // 's', 't', 'r', ' '
    ASSERT_EQ(text->getDataSize(), 5) << "no terminating zero";
    EXPECT_EQ(std::memcmp(text->getData(), "Pad 3", 5), 0);
}

TEST(QMStringRiff, RoundTripThroughBytesKeepsTheText)
{
    const std::string texts[] = {"hello", std::string("a\0b", 3), std::string(1000, 'w'), "\xC8\xFF"};
    for (const std::string& original : texts) {
        const QMString s(original.data(), static_cast<int32_t>(original.size()));
        const QMSmartPtr<QMRiffPacker> chunk = s.packToRiff(qmFourCC("txt "));
        // writeToBuffer gets no size, so the buffer must be made as large as getPackedSize() says
        // beforehand.
        std::vector<uint8_t> bytes(static_cast<size_t>(chunk->getPackedSize()));
        ASSERT_TRUE(chunk->writeToBuffer(bytes.data(), true));
        const QMSmartPtr<QMRiffPacker> parsed(
            new QMRiffPacker(bytes.data(), static_cast<int32_t>(bytes.size()), true));
        ASSERT_TRUE(parsed->isValid());

        const QMString back(parsed);
        EXPECT_EQ(bytesOf(back), original);

        // Starts with another text, so the result shows that unpacking replaces and does not
        // append.
        QMString reused("something else");
        reused.unpackFromRiff(parsed);
        EXPECT_EQ(bytesOf(reused), original);
    }
}

TEST(QMStringRiff, EmptyStringPacksWithoutChildrenAndReadsBackEmpty)
{
    // Each string is made with new and deleted at the end of its round. The checks in between are
    // EXPECT ones, because a failing ASSERT would return before the delete.
    for (const QMString* empty : {new QMString(), new QMString("")}) {
        const QMSmartPtr<QMRiffPacker> chunk = empty->packToRiff(qmFourCC("name"));
        EXPECT_EQ(chunk->getChildCount(), 0);
        EXPECT_EQ(chunk->getPackedSize(), 28);
        QMString back("not empty");
        back.unpackFromRiff(chunk);
        EXPECT_EQ(back.length(), 0);
        // The old buffer is kept, so the text reads as "" and not as a null pointer.
        EXPECT_STREQ(back.getChars(), "");
        delete empty;
    }
}

TEST(QMStringRiff, UnpackTakesTheFirstStrChildOrEmpties)
{
    QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(qmFourCC("name")));
    // A child with another id comes first, so the text must be chosen by id and not by position.
    chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("othr"), "nope", 4)));
    chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("str "), "first", 5)));
    chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("str "), "second", 6)));
    QMString s;
    s.unpackFromRiff(chunk);
    EXPECT_EQ(bytesOf(s), "first");

    QMSmartPtr<QMRiffPacker> withoutText(new QMRiffPacker(qmFourCC("name")));
    // Ids are compared with their case, so "STR " is not taken as text. The string still holds
    // "first" at this point, and its length of 0 afterwards shows that it was emptied.
    withoutText->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("STR "), "case", 4)));
    s.unpackFromRiff(withoutText);
    EXPECT_EQ(s.length(), 0);

    QMString t("abc");
    t.unpackFromRiff(QMSmartPtr<QMRiffPacker>());
    EXPECT_EQ(t.length(), 0);

    QMSmartPtr<QMRiffPacker> emptyText(new QMRiffPacker(qmFourCC("name")));
    // A matching child without data also empties the string, just as a missing child or an empty
    // holder does.
    emptyText->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("str "), 0)));
    QMString u("abc");
    u.unpackFromRiff(emptyText);
    EXPECT_EQ(u.length(), 0);
}
