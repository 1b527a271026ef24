/*
 * Checks the integer and floating-point ranges and the conversions from double to integer, mostly
 * from tables of input and expected result. Both ranges store a start and an extent, and much of
 * the integer part concerns ends whose distance or sum does not fit in int64. The conversions are
 * tested where a plain cast would be undefined: beyond the limits of the target type, at infinity
 * and at NaN. The tests share only the constants below.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "foundation/QMRange.h"

using namespace quillmere;

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
// NaN is not equal to itself, so a NaN result has to be tested with std::isnan rather than
// EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

} // namespace

// ---- QMIRange -----------------------------------------------------------------------

TEST(QMIRange, Construction)
{
    struct Case {
        const char* name;
        int64_t a;
        int64_t b;
        // Decides how b is read: with false, (10, 20) means ends and gives extent 10; with true,
        // (3, 4) means a width and gives extent 4.
        bool bIsExtent;
        int64_t start;
        int64_t extent;
    };
    // Widths worked out from ends lie between 0 and the int64 maximum. From kInt64Min to kInt64Max
    // the distance is 2^64 - 1, so it is capped, while from -1 to kInt64Max - 1 it just fits. For
    // the reversed extremes the subtraction itself would overflow, so the order of the ends has to
    // decide first. A negative width survives only when it is passed as a width.
    const Case cases[] = {
        {"two ends", 10, 20, false, 10, 10},
        {"equal ends", 5, 5, false, 5, 0},
        {"reversed ends are empty", 20, 10, false, 20, 0},
        {"negative ends", -7, -2, false, -7, 5},
        {"width", 3, 4, true, 3, 4},
        {"negative width is kept", 3, -4, true, 3, -4},
        {"ends spanning int64 saturate", kInt64Min, kInt64Max, false, kInt64Min, kInt64Max},
        {"widest exact width", -1, kInt64Max - 1, false, -1, kInt64Max},
        {"reversed extremes", kInt64Max, kInt64Min, false, kInt64Max, 0},
        {"default", 0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        const QMIRange range(c.a, c.b, c.bIsExtent);
        EXPECT_EQ(range.start, c.start) << c.name;
        EXPECT_EQ(range.extent, c.extent) << c.name;
    }
    // The default constructor is separate from the row above that passes three arguments, so it is
    // checked on its own.
    const QMIRange empty;
    EXPECT_EQ(empty.start, 0);
    EXPECT_EQ(empty.extent, 0);
}

TEST(QMIRange, ContainsExcludesTheUpperEnd)
{
    struct Case {
        const char* name;
        QMIRange range;
        int64_t v;
        bool expected;
    };
    // Adding start and extent is not possible for every row: kInt64Max - 1 plus 10 overflows, yet
    // kInt64Max lies inside that range. The saturated range ends at kInt64Min + kInt64Max = -1,
    // which is excluded, so -2 is its last value.
    const Case cases[] = {
        {"lower end", QMIRange(10, 20, false), 10, true},
        {"below the upper end", QMIRange(10, 20, false), 19, true},
        {"upper end", QMIRange(10, 20, false), 20, false},
        {"below the lower end", QMIRange(10, 20, false), 9, false},
        {"empty range holds nothing", QMIRange(5, 5, false), 5, false},
        {"negative width holds nothing", QMIRange(5, -3, true), 4, false},
        {"negative width, start", QMIRange(5, -3, true), 5, false},
        {"reaching the top of int64", QMIRange(kInt64Max - 1, 10, true), kInt64Max, true},
        {"from the bottom of int64", QMIRange(kInt64Min, 1, true), kInt64Min, true},
        {"just past the bottom range", QMIRange(kInt64Min, 1, true), kInt64Min + 1, false},
        // Ends too far apart keep the lower end and the largest width int64 holds.
        {"saturated width, last value", QMIRange(kInt64Min, kInt64Max, false), -2, true},
        {"saturated width, past its end", QMIRange(kInt64Min, kInt64Max, false), 0, false},
        {"widest range, far below", QMIRange(0, kInt64Max, true), kInt64Min, false},
        {"widest range, its own upper end", QMIRange(0, kInt64Max, true), kInt64Max, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.range.contains(c.v), c.expected) << c.name;
}

// ---- QMFRange -----------------------------------------------------------------------

TEST(QMIRange, SetExtentFromBoundsKeepsTheStart)
{
    struct Case {
        int64_t min, max, extent;
    };
    const Case cases[] = {
        {2, 9, 7},
        {9, 2, 0},
        {-5, -5, 0},
        {-3, 4, 7},
        {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()},
    };
    for (const Case& c : cases) {
        // Starts with extent 3 and a start unrelated to the bounds, so the test shows that the
        // extent is replaced and the start is not moved to min.
        QMIRange range(100, 3, true);
        range.setExtentFromBounds(c.min, c.max);
        EXPECT_EQ(range.start, 100);
        EXPECT_EQ(range.extent, c.extent) << c.min << ".." << c.max;
    }
}

TEST(QMFRange, Construction)
{
    struct Case {
        const char* name;
        double min;
        double max;
        double start;
        double extent;
    };
    // Extents are compared exactly. The ends are exact in binary, or, in the single-precision row,
    // the expected value is the same double subtraction.
    const Case cases[] = {
        {"unit", 0.0, 1.0, 0.0, 1.0},
        {"around zero", -2.5, 1.5, -2.5, 4.0},
        {"single-precision ends", (double)0.1f, (double)0.7f, (double)0.1f, (double)0.7f - (double)0.1f},
        {"reversed ends have no width", 3.0, -1.0, 3.0, 0.0},
        {"single point", 4.0, 4.0, 4.0, 0.0},
        {"unbounded above", 0.0, kInf, 0.0, kInf},
    };
    for (const Case& c : cases) {
        const QMFRange range(c.min, c.max);
        EXPECT_EQ(range.start, c.start) << c.name;
        EXPECT_EQ(range.extent, c.extent) << c.name;
    }
    // The rule that turns reversed ends into width 0 must not catch NaN, for which every ordering
    // comparison is false.
    EXPECT_TRUE(std::isnan(QMFRange(0.0, kNaN).extent)) << "an end that is not a number gives no width";
}

// ---- Conversions --------------------------------------------------------------------

TEST(RoundUpToInt64, AgreesWithCeilingOnATable)
{
    struct Case {
        double x;
        int64_t expected;
    };
    // From 2^52 upwards doubles have no fraction bits, and just below it they are 0.5 apart. The
    // rows on both sides check the last values that still need rounding and the first that do not.
    const double twoTo52 = 4503599627370496.0;
    const Case cases[] = {
        {2.0, 2},
        {2.25, 3},
        {-2.5, -2},
        {-2.0, -2},
        {-0.0, 0},
        {0.0, 0},
        {-1e-12, 0},
        {1e-300, 1},
        {-0.9999999999999999, 0},
        {3.0, 3},
        {3.0000000000000004, 4},
        {2.9999999999999996, 3},
        {twoTo52 + 0.5, 4503599627370496LL}, // spacing is 1 here: the sum is 2^52 itself
        {twoTo52 - 0.5, 4503599627370496LL},
        {twoTo52 / 2.0 + 0.5, 2251799813685249LL},
        {-(twoTo52 - 0.5), -4503599627370495LL},
        {-(twoTo52 / 2.0 + 0.5), -2251799813685248LL},
        {twoTo52 * 2.0 + 2.0, 9007199254740994LL},
        {9223372036854774784.0, 9223372036854774784LL}, // the largest double below 2^63
        {-9223372036854775808.0, kInt64Min},
    };
    for (const Case& c : cases)
        EXPECT_EQ(roundUpToInt64(c.x), c.expected) << "x = " << c.x;
}

TEST(RoundUpToInt64, AgreesWithCeilingOnRandomValues)
{
    // Random bit patterns reach every exponent and sign; values outside int64 are left to
    // the saturation table.
    std::mt19937_64 bits(12345);
    // Counts accepted values only, since about half of the random patterns are skipped below.
    int compared = 0;
    while (compared < 200000) {
        const uint64_t pattern = bits();
        double x;
        // Copying the bytes is the defined way to view an integer's bits as a double; reading
        // through a cast pointer would break the aliasing rules.
        std::memcpy(&x, &pattern, sizeof x);
        // 9.2e18 lies a little under 2^63, so the cast of std::ceil(x) below stays defined.
        if (!std::isfinite(x) || std::fabs(x) >= 9.2e18)
            continue;
        ASSERT_EQ(roundUpToInt64(x), static_cast<int64_t>(std::ceil(x))) << "x = " << x;
        ++compared;
    }
    // Values near the integers, where rounding up is easiest to get wrong.
    std::uniform_real_distribution<double> near(-1000.0, 1000.0);
    for (int i = 0; i < 200000; ++i) {
        const double x = near(bits);
        ASSERT_EQ(roundUpToInt64(x), static_cast<int64_t>(std::ceil(x))) << "x = " << x;
        // The closest double below an integer has to round back up to it: from 3 this gives
        // 2.9999999999999996, and the answer is 3. Around 0 it is the smallest negative subnormal,
        // which rounds up to 0.
        const double justBelow = std::nextafter(std::round(x), -kInf);
        ASSERT_EQ(roundUpToInt64(justBelow), static_cast<int64_t>(std::ceil(justBelow))) << "x = " << justBelow;
    }
}

TEST(RoundUpToInt64, OutOfRangeAndNaNAnswerDefinedValues)
{
    struct Case {
        double x;
        int64_t expected;
    };
    // 2^63 is the first double too large for int64. The lower limit -2^63 itself fits and belongs
    // to the table above, so the negative side starts one double further down.
    const Case cases[] = {
        {9223372036854775808.0, kInt64Max},
        {1e300, kInt64Max},
        {kInf, kInt64Max},
        {-9223372036854777856.0, kInt64Min}, // the next double below -2^63
        {-1e300, kInt64Min},
        {-kInf, kInt64Min},
        {kNaN, 0},
        {-kNaN, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(roundUpToInt64(c.x), c.expected) << "x = " << c.x;
}

TEST(SaturatingConversion, TruncatesTowardZeroAndSaturates)
{
    struct Case {
        double x;
        int64_t expected64;
        int32_t expected32;
    };
    // Truncation comes before the limit check: 2147483647.9 becomes 2147483647, which fits, and
    // -2147483648.9 becomes the int32 minimum. From 2147483648.0 on, the 32-bit result stays at
    // its limit while the 64-bit one is still exact.
    const Case cases[] = {
        {2.75, 2, 2},
        {-2.75, -2, -2},
        {-0.0, 0, 0},
        {2147483647.0, 2147483647LL, kInt32Max},
        {2147483647.9, 2147483647LL, kInt32Max},
        {2147483648.0, 2147483648LL, kInt32Max},
        {-2147483648.0, -2147483648LL, kInt32Min},
        {-2147483648.9, -2147483648LL, kInt32Min},
        {-2147483649.0, -2147483649LL, kInt32Min},
        {9223372036854774784.0, 9223372036854774784LL, kInt32Max},
        {9223372036854775808.0, kInt64Max, kInt32Max},
        {-9223372036854775808.0, kInt64Min, kInt32Min},
        {-9223372036854777856.0, kInt64Min, kInt32Min},
        {kInf, kInt64Max, kInt32Max},
        {-kInf, kInt64Min, kInt32Min},
        {kNaN, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toInt64Saturated(c.x), c.expected64) << "x = " << c.x;
        EXPECT_EQ(toInt32Saturated(c.x), c.expected32) << "x = " << c.x;
    }
}
