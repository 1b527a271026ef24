/*
 * Tests the block base class and the numeric helpers it is declared with: clamping, periodic
 * wrapping, array arithmetic, the FFT and the Hann window. Fixed answers come from tables of
 * cases, while generated inputs are compared with a slower reference such as a plain loop or the
 * DFT sum, or with properties like staying in range. Generators are built from constant seeds, so
 * a failure can be repeated. Many comparisons are exact to the last bit, which makes the order of
 * the floating-point operations in the reference loops part of what is tested. No test depends on
 * another having run first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "dsp/QMDspBase.h"

using namespace quillmere;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
// Extended-precision pi for the reference DFT only. The expected values for the window and for the
// twiddle angle use the widened single-precision 2 pi instead, because those tests need the
// helpers' own constant.
const long double kPi = std::acos(-1.0L);

// The smallest concrete block: only reset is required of a subclass.
class PlainBlock : public QMDspBase {
public:
    PlainBlock() = default;
    // Hands the source to the base copy constructor, which is the part under test. The resets
    // counter is not named here, so a copy takes its default of 0 rather than the source's count.
    PlainBlock(const PlainBlock& other) : QMDspBase(other) {}
    void reset() override { ++resets; }
    int resets = 0;
};

// Returns count values from -1 up to but not including 1. A given count and seed give the same
// vector again, so callers use different seeds when two operands must not be equal.
std::vector<double> randomSamples(int count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> distribution(-1.0, 1.0);
    std::vector<double> samples(static_cast<size_t>(count));
    for (double& s : samples)
        s = distribution(generator);
    return samples;
}

} // namespace

// ---- QMDspBase ----------------------------------------------------------------------

TEST(QMDspBase, StartsInactiveWithTheRootsIdentity)
{
    PlainBlock block;
    EXPECT_FALSE(block.isActive());
    EXPECT_STREQ(block.getClassName(), "QMDspBase");
    // PlainBlock overrides none of the identity methods, so these answers come from the base class
    // itself. The chain of kinds ends at QMDspBase, and a subclass that does not supply its own
    // clone gets null.
    EXPECT_TRUE(block.isKindOf("QMDspBase"));
    EXPECT_FALSE(block.isKindOf("QMObject"));
    EXPECT_EQ(block.getTypeId(), 0);
    EXPECT_EQ(block.clone(), nullptr);
    block.setActive(true);
    EXPECT_TRUE(block.isActive());
    block.reset();
    EXPECT_EQ(block.resets, 1);
}

TEST(QMDspBase, CopiesGetAFreshIdentifierAndStartInactive)
{
    PlainBlock source;
    source.setActive(true);
    const PlainBlock copy(source);
    // The identifier and the active flag are the two things a copy must not inherit: the source is
    // set active first, so a plain member-by-member copy would fail here.
    EXPECT_NE(copy.getId(), source.getId());
    EXPECT_FALSE(copy.isActive());
    EXPECT_TRUE(source.isActive());
}

// ---- clamp and validity --------------------------------------------------------------

TEST(BlockHelpers, ClampDouble)
{
    struct Case {
        const char* name;
        double value, lo, hi, expected;
    };
    const Case cases[] = {
        {"inside", 2.5, 2.0, 3.0, 2.5},
        {"below", 1.0, 2.0, 3.0, 2.0},
        {"above", 4.0, 2.0, 3.0, 3.0},
        {"at the ends", 3.0, 2.0, 3.0, 3.0},
        {"NaN counts as lo", kNaN, 2.0, 3.0, 2.0},
        {"minus infinity", -kInf, 2.0, 3.0, 2.0},
        {"plus infinity", kInf, 2.0, 3.0, 3.0},
    };
    // The comparison is exact, and a NaN that leaked through would fail it, since NaN is equal to
    // nothing. The expected value for a NaN input is therefore lo, not NaN.
    for (const Case& c : cases)
        EXPECT_EQ(clampDouble(c.value, c.lo, c.hi), c.expected) << c.name;
}

// Infinities count as valid numbers, so a caller that needs a finite value has to test for that
// separately.
TEST(BlockHelpers, IsValidNumberRejectsOnlyNaN)
{
    EXPECT_TRUE(isValidNumber(0.0));
    EXPECT_TRUE(isValidNumber(-1e300));
    EXPECT_TRUE(isValidNumber(kInf));
    EXPECT_TRUE(isValidNumber(-kInf));
    EXPECT_FALSE(isValidNumber(kNaN));
}

// ---- wrapDouble ----------------------------------------------------------------------

TEST(WrapDouble, FoldsPeriodically)
{
    struct Case {
        const char* name;
        double value, bound1, bound2, expected;
    };
    // The period is hi - lo: 7.5 into [2, 4] is 5.5 above lo, 5.5 leaves 1.5 after two periods of
    // 2, and the answer is 3.5. Both ends stay as they are, so a value whole periods away could go
    // to either; it takes the end on the far side, hi from below and lo from above. The NaN and
    // huge cases depend on the order of the arguments, not on which bound is larger.
    const Case cases[] = {
        {"above the range", 1.25, 0.0, 1.0, 0.25},
        {"below the range", -0.25, 0.0, 1.0, 0.75},
        {"bounds in reverse order", 1.25, 1.0, 0.0, 0.25},
        {"several periods above", 7.5, 2.0, 4.0, 3.5},
        {"several periods below", -3.5, 2.0, 4.0, 2.5},
        {"one span below lo gives hi", -1.0, 0.0, 1.0, 1.0},
        {"one span above hi gives lo", 2.0, 0.0, 1.0, 0.0},
        {"inside stays", 0.5, 0.0, 1.0, 0.5},
        {"lower end stays", 0.0, 0.0, 1.0, 0.0},
        {"upper end stays", 1.0, 0.0, 1.0, 1.0},
        {"NaN becomes bound1", kNaN, 3.0, 5.0, 3.0},
        {"NaN follows argument order", kNaN, 5.0, 3.0, 5.0},
        {"huge becomes bound2", 5e9, 0.0, 1.0, 1.0},
        {"huge follows argument order", 5e9, 1.0, 0.0, 0.0},
        {"huge negative becomes bound2", -5e9, 0.0, 1.0, 1.0},
        {"infinity becomes bound2", kInf, 0.0, 1.0, 1.0},
        {"tiny becomes zero", 1e-16, -1.0, 1.0, 0.0},
        {"tiny negative becomes zero", -1e-16, -1.0, 1.0, 0.0},
        {"small but not tiny stays", 1e-14, -1.0, 1.0, 1e-14},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(wrapDouble(c.value, c.bound1, c.bound2), c.expected) << c.name;
}

TEST(WrapDouble, AHugeBound2IsScaledDownBeforeItIsFolded)
{
    // 3e9 is replaced by bound2 = 2e11, which lies above (double)1e11f and so is scaled
    // once by the single-precision 0.0175 and lands inside [0, 2e11].
    const double expected = 2e11 * 0.017500000074505806;
    // The product is about 3.5e9, which is neither the input nor a bound, so the test tells
    // scaling apart from clamping and from plain replacement.
    EXPECT_EQ(wrapDouble(3e9, 0.0, 2e11), expected);
    // Rounding 1e11 to single precision loses 2048, so a comparison against the float literal
    // starts to scale slightly below the double 1e11.
    EXPECT_EQ((double)1e11f, 99999997952.0);
}

TEST(WrapDouble, DegenerateRangesHaveDefinedAnswers)
{
    struct Case {
        const char* name;
        double value, bound1, bound2, expected;
    };
    // Exact answers where the period is zero, NaN or infinite and no fold can be computed. The
    // width from -1e308 to 1e308 is 2e308, beyond the largest double, so it becomes infinite
    // although both bounds are finite.
    const Case cases[] = {
        {"zero width, value outside", 5.0, 2.0, 2.0, 2.0},
        {"zero width, value NaN", kNaN, 2.0, 2.0, 2.0},
        {"zero width, value huge", 1e12, -3.0, -3.0, -3.0},
        {"NaN bound1 answers bound2", 0.5, kNaN, 1.0, 1.0},
        {"NaN bound2 answers bound1", 0.5, 1.0, kNaN, 1.0},
        {"both bounds NaN", 0.5, kNaN, kNaN, 0.0},
        {"infinite upper bound clamps below", -5.0, 0.0, kInf, 0.0},
        {"infinite upper bound keeps inside", 3.0, 0.0, kInf, 3.0},
        {"infinite lower bound clamps above", 5.0, -kInf, 0.0, 0.0},
        {"overflowing width keeps inside", 5.0, -1e308, 1e308, 5.0},
        {"both bounds infinite", 7.0, -kInf, kInf, 7.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wrapDouble(c.value, c.bound1, c.bound2), c.expected) << c.name;

    // A span so small that the number of periods overflows still answers inside the range.
    const double tiny = std::numeric_limits<double>::denorm_min();
    // Dividing 1.0 by the smallest denormal overflows to infinity. The range holds just two
    // doubles, 0 and tiny, and the test accepts either one.
    const double folded = wrapDouble(1.0, 0.0, tiny);
    EXPECT_GE(folded, 0.0);
    EXPECT_LE(folded, tiny);
    // An infinite bound2 that a huge value is replaced by cannot be scaled down; this
    // must return rather than loop.
    EXPECT_EQ(wrapDouble(1e300, 0.0, kInf), kInf);
}

TEST(WrapDouble, ResultsLieInRangeAndDifferByWholePeriods)
{
    std::mt19937 generator(7);
    std::uniform_real_distribution<double> bounds(-100.0, 100.0);
    std::uniform_real_distribution<double> values(-1e6, 1e6);
    for (int round = 0; round < 5000; ++round) {
        const double b1 = bounds(generator);
        const double b2 = bounds(generator);
        // Odd rounds draw values up to a million away, which fold over many periods; even rounds
        // stay within 300 of zero, where values inside the range or just outside it are common.
        const double value = round % 2 ? values(generator) : bounds(generator) * 3.0;
        const double lo = std::min(b1, b2);
        const double hi = std::max(b1, b2);
        const double span = hi - lo;
        const double folded = wrapDouble(value, b1, b2);
        ASSERT_GE(folded, lo) << value << " into " << b1 << ", " << b2;
        ASSERT_LE(folded, hi) << value << " into " << b1 << ", " << b2;
        // The distance moved, measured in spans, must be a whole number. Rounding in the fold and
        // in this division keeps it from being exact, hence the tolerance on the next check.
        const double periods = (value - folded) / span;
        ASSERT_NEAR(periods, std::round(periods), 1e-6) << value << " into " << b1 << ", " << b2;
    }
}

TEST(WrapDouble, FoldingAFoldedValueChangesNothing)
{
    // Values just past a bound fold to a tiny remainder, which must be flushed as a tiny
    // value in range is, or a parameter block stored and loaded again reads differently.
    const double eps = std::numeric_limits<double>::epsilon();
    struct Case {
        double value, bound1, bound2;
    };
    const Case cases[] = {
        {1.0 + eps, 0.0, 1.0},  {-eps / 2, 0.0, 1.0},    {2.0 + 2 * eps, 0.0, 1.0},
        {1.0 + eps, -1.0, 1.0}, {-1.0 - eps, -1.0, 1.0}, {3.0 + 4 * eps, -1.0, 1.0},
    };
    for (const Case& c : cases) {
        const double once = wrapDouble(c.value, c.bound1, c.bound2);
        EXPECT_EQ(wrapDouble(once, c.bound1, c.bound2), once) << c.value;
    }
    // The remainder of 1 + eps is eps, about 2.2e-16. Left as it is, it would become 0 on a second
    // pass, so the first pass has to give 0 already.
    EXPECT_EQ(wrapDouble(1.0 + eps, 0.0, 1.0), 0.0);

    std::mt19937 generator(11);
    std::uniform_real_distribution<double> bounds(-10.0, 10.0);
    std::uniform_int_distribution<int> periods(-1000, 1000);
    std::uniform_int_distribution<int> steps(-4, 4);
    for (int round = 0; round < 20000; ++round) {
        // One round in three puts a bound at exactly 0. Values whole periods away then fold to
        // remainders next to zero, where the flush of tiny values decides the result.
        const double b1 = round % 3 ? bounds(generator) : 0.0;
        const double b2 = bounds(generator);
        // Whole periods away from a bound, give or take a few rounding steps.
        const double value = std::nextafter(b1 + periods(generator) * (b2 - b1), 0.0) + steps(generator) * eps;
        const double once = wrapDouble(value, b1, b2);
        ASSERT_EQ(wrapDouble(once, b1, b2), once) << value << " into " << b1 << ", " << b2;
    }
}

// ---- wrapInteger ---------------------------------------------------------------------

TEST(WrapInteger, FoldsWithPeriodHiMinusLo)
{
    struct Case {
        const char* name;
        int32_t value, bound1, bound2, expected;
    };
    // The period is hi - lo, not hi - lo + 1, so lo and hi stand for the same phase: 9 into [10,
    // 20] gives 19, not 20. The widest cases have a span that needs more than 32 signed bits: from
    // INT32_MIN to 0 it is 2^31, and INT32_MAX minus that is -1. INT32_MIN as a value is not
    // folded but replaced by bound1, as given rather than as sorted.
    const Case cases[] = {
        {"above", 5, 1, 3, 1},
        {"below", 0, 1, 3, 2},
        {"equal bounds", 7, 4, 4, 4},
        {"inside", 2, 1, 3, 2},
        {"lo stays", 1, 1, 3, 1},
        {"hi stays", 3, 1, 3, 3},
        {"lo - 1 gives hi - 1", 9, 10, 20, 19},
        {"hi + 1 gives lo + 1", 21, 10, 20, 11},
        {"lo - span gives hi", 0, 10, 20, 20},
        {"hi + span gives lo", 30, 10, 20, 10},
        {"bounds in reverse order", 0, 3, 1, 2},
        {"INT32_MIN becomes bound1", kInt32Min, 3, 1, 3},
        {"INT32_MIN with equal bounds", kInt32Min, 7, 7, 7},
        {"widest span from above", kInt32Max, kInt32Min, 0, -1},
        {"widest span from below", kInt32Min + 1, 0, kInt32Max, kInt32Max},
        {"far below a short range", kInt32Min + 1, 0, 2, 1},
        {"far above a short range", kInt32Max, -2, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wrapInteger(c.value, c.bound1, c.bound2), c.expected) << c.name;
}

TEST(WrapInteger, ResultsLieInRangeAndDifferByWholePeriods)
{
    const int32_t ranges[][2] = {{1, 3}, {3, 1}, {-5, 5}, {0, 1}, {-100, -37}, {10, 11}};
    for (const auto& range : ranges) {
        // The 64-bit types keep the test's own differences clear of 32-bit overflow.
        const int64_t lo = std::min(range[0], range[1]);
        const int64_t hi = std::max(range[0], range[1]);
        const int64_t span = hi - lo;
        for (int32_t value = -300; value <= 300; ++value) {
            const int64_t folded = wrapInteger(value, range[0], range[1]);
            ASSERT_GE(folded, lo) << value;
            ASSERT_LE(folded, hi) << value;
            ASSERT_EQ((value - folded) % span, 0) << value;
            // Fixes which of the two equivalent ends is chosen. With the range [0, 1] the period
            // is 1, so a value below it always gives 1 and a value above it always gives 0.
            if (value >= lo && value <= hi)
                ASSERT_EQ(folded, value);
            else if (value < lo)
                ASSERT_GT(folded, lo) << "from below the range never lands on lo";
            else
                ASSERT_LT(folded, hi) << "from above the range never lands on hi";
        }
    }
}

// ---- array operations ----------------------------------------------------------------

// Each array operation is checked against the plain per-sample loop, for counts that
// exercise both the four-at-a-time part and the remainder.
class ArrayOps : public ::testing::TestWithParam<int> {
protected:
    // Runs before each parameterized test, so the vectors start fresh. The 8 extra samples give
    // the overlap test room for its offsets and, because whole vectors are compared, reveal writes
    // past count. The three seeds differ so that swapped operands show up.
    void SetUp() override
    {
        count = GetParam();
        src = randomSamples(count + 8, 11);
        other = randomSamples(count + 8, 12);
        dst = randomSamples(count + 8, 13);
    }
    int count = 0;
    std::vector<double> src, other, dst;
};

TEST_P(ArrayOps, MatchThePlainLoop)
{
    // Both vectors carry on from one operation to the next, so add, mix and ramp work on the
    // results before them. The first mismatch can make later ones fail too.
    std::vector<double> expected = dst;
    std::vector<double> actual = dst;

    for (int i = 0; i < count; ++i)
        expected[i] = src[i];
    copyDoubles(count, actual.data(), src.data());
    EXPECT_EQ(actual, expected) << "copy";

    for (int i = 0; i < count; ++i)
        expected[i] += other[i];
    addDoubles(count, actual.data(), other.data());
    EXPECT_EQ(actual, expected) << "add";

    for (int i = 0; i < count; ++i)
        expected[i] = src[i] * other[i];
    multiplyDoubles(count, actual.data(), src.data(), other.data());
    EXPECT_EQ(actual, expected) << "multiply";

    for (int i = 0; i < count; ++i)
        expected[i] += other[i] * 0.3;
    mixWithGain(count, actual.data(), other.data(), 0.3);
    EXPECT_EQ(actual, expected) << "mix";

    const double step = (0.9 - -0.4) / count;
    double gain = -0.4;
    // The gain grows by repeated addition, and its rounding error grows with it. Computing start +
    // i * step instead could differ in the last bits and fail the exact comparison.
    for (int i = 0; i < count; ++i) {
        expected[i] += src[i] * gain;
        gain += step;
    }
    mixWithRamp(count, actual.data(), src.data(), -0.4, 0.9);
    EXPECT_EQ(actual, expected) << "ramp";
}

TEST_P(ArrayOps, OverlappingArraysGiveTheForwardLoopsResult)
{
    // dst one sample ahead of src: a forward loop carries values along, which a kernel
    // that reads ahead of its writes would not.
    for (const int shift : {1, -1, 3, 0}) {
        std::vector<double> expected = dst;
        std::vector<double> actual = dst;
        // Offset 4 keeps each shift inside the vectors: the lowest index written is 3 at shift -1,
        // the highest is count + 6 at shift 3, out of count + 8 elements.
        const int base = 4;
        double* e = expected.data() + base;
        double* a = actual.data() + base;

        // At shift 1 the copy spreads the first sample: a, b, c, d with count 3 becomes a, a, a,
        // a. A kernel that loads four samples before storing any would give a, a, b, c.
        for (int i = 0; i < count; ++i)
            e[i + shift] = e[i];
        copyDoubles(count, a + shift, a);
        ASSERT_EQ(actual, expected) << "copy, shift " << shift;

        for (int i = 0; i < count; ++i)
            e[i + shift] += e[i];
        addDoubles(count, a + shift, a);
        ASSERT_EQ(actual, expected) << "add, shift " << shift;

        // The destination overlaps both sources here. At shift 1 it is the second source itself,
        // and each product becomes the first factor of the next one.
        for (int i = 0; i < count; ++i)
            e[i + shift] = e[i] * e[i + 1];
        multiplyDoubles(count, a + shift, a, a + 1);
        ASSERT_EQ(actual, expected) << "multiply, shift " << shift;

        for (int i = 0; i < count; ++i)
            e[i + shift] += e[i] * 0.5;
        mixWithGain(count, a + shift, a, 0.5);
        ASSERT_EQ(actual, expected) << "mix, shift " << shift;
    }
}

// Counts 1 to 3 have only a remainder, 4, 8 and 256 only groups of four, and 5, 7, 9 and 31 have
// both.
INSTANTIATE_TEST_SUITE_P(Counts, ArrayOps, ::testing::Values(1, 2, 3, 4, 5, 7, 8, 9, 31, 256),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "count" + std::to_string(info.param);
                         });

TEST(ArrayOpsEdges, EmptyCountsAndNullArraysChangeNothing)
{
    std::vector<double> dst = {1.0, 2.0, 3.0};
    const std::vector<double> before = dst;
    const std::vector<double> src = {5.0, 6.0, 7.0};
    for (const int32_t count : {0, -1, -1000}) {
        copyDoubles(count, dst.data(), src.data());
        addDoubles(count, dst.data(), src.data());
        multiplyDoubles(count, dst.data(), src.data(), src.data());
        mixWithGain(count, dst.data(), src.data(), 2.0);
        mixWithRamp(count, dst.data(), src.data(), 0.0, 1.0);
    }
    // The count is valid here, so only a null check can stop the loop. Each call gets one null
    // array and must leave the other untouched.
    copyDoubles(3, dst.data(), nullptr);
    addDoubles(3, nullptr, src.data());
    multiplyDoubles(3, dst.data(), nullptr, src.data());
    mixWithGain(3, dst.data(), nullptr, 1.0);
    mixWithRamp(3, nullptr, src.data(), 0.0, 1.0);
    EXPECT_EQ(dst, before);
}

TEST(ArrayOpsEdges, RampStopsOneStepShortOfItsEnd)
{
    std::vector<double> dst(4, 0.0);
    const std::vector<double> ones(4, 1.0);
    // The step is (1 - 0) / 4, so the gains are 0, 0.25, 0.5 and 0.75. A following block that
    // starts at gain 1 continues the ramp without using one gain twice. Quarters are exact in
    // binary, which allows the exact comparison.
    mixWithRamp(4, dst.data(), ones.data(), 0.0, 1.0);
    EXPECT_EQ(dst, (std::vector<double>{0.0, 0.25, 0.5, 0.75}));

    // Equal gains mix with that gain.
    std::vector<double> flat(4, 1.0);
    mixWithRamp(4, flat.data(), ones.data(), 0.5, 0.5);
    EXPECT_EQ(flat, (std::vector<double>(4, 1.5)));
}

// ---- fft -----------------------------------------------------------------------------

namespace {

// The transform by its definition: X[k] = sum x[j] e^(sign 2 pi i j k / n).
std::vector<double> directDft(const std::vector<double>& x, int n, int sign)
{
    // Complex values are stored interleaved, real part at 2k and imaginary part at 2k + 1, so n
    // points take 2n doubles.
    std::vector<double> out(2 * static_cast<size_t>(n), 0.0);
    for (int k = 0; k < n; ++k) {
        long double re = 0.0L;
        long double im = 0.0L;
        for (int j = 0; j < n; ++j) {
            // Taking j * k modulo n drops whole turns, which do not change the sine or cosine, and
            // keeps the angle below one turn so that no precision is lost to large arguments.
            const long double angle = sign * 2.0L * kPi * ((static_cast<long>(j) * k) % n) / n;
            const long double c = std::cos(angle);
            const long double s = std::sin(angle);
            re += x[2 * j] * c - x[2 * j + 1] * s;
            im += x[2 * j] * s + x[2 * j + 1] * c;
        }
        out[2 * k] = static_cast<double>(re);
        out[2 * k + 1] = static_cast<double>(im);
    }
    return out;
}

// Each DFT factor has magnitude 1, so no output can be larger than this sum. That makes it a fair
// scale for an error tolerance.
double sumOfMagnitudes(const std::vector<double>& x)
{
    double total = 0.0;
    for (size_t j = 0; j < x.size(); j += 2)
        total += std::hypot(x[j], x[j + 1]);
    return total;
}

} // namespace

class FftSizes : public ::testing::TestWithParam<int> {};

TEST_P(FftSizes, ForwardAndInverseMatchTheDirectDft)
{
    const int n = GetParam();
    const std::vector<double> input = randomSamples(2 * n, 100 + n);
    // The twiddles derive from the single-precision 2 pi, so each output may differ from
    // the exact transform by about 1e-7 of the input's total magnitude per stage.
    const double tolerance = 2e-6 * sumOfMagnitudes(input);

    // The sign is that of the exponent in the reference: -1 for the forward transform, +1 for the
    // inverse. The reference has no 1/n factor, so this also shows that the inverse is not scaled.
    for (const int sign : {-1, 1}) {
        std::vector<double> data = input;
        if (sign < 0)
            fft(data.data(), n);
        else
            inverseFft(data.data(), n);
        const std::vector<double> expected = directDft(input, n, sign);
        for (int i = 0; i < 2 * n; ++i)
            ASSERT_NEAR(data[i], expected[i], tolerance) << "sign " << sign << ", value " << i;
    }
}

TEST_P(FftSizes, InverseOfForwardIsTheInputTimesN)
{
    const int n = GetParam();
    const std::vector<double> input = randomSamples(2 * n, 200 + n);
    std::vector<double> data = input;
    fft(data.data(), n);
    inverseFft(data.data(), n);
    // Neither direction divides by n, so a caller that wants the input back must do it, as here.
    for (int i = 0; i < 2 * n; ++i)
        ASSERT_NEAR(data[i] / n, input[i], 1e-6) << "value " << i;
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, FftSizes, ::testing::Values(1, 2, 4, 8, 16, 64, 128, 1024),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "n" + std::to_string(info.param);
                         });

TEST(Fft, SmallTransformsAreExactWhereNoTwiddleIsNeeded)
{
    // n = 2 uses no twiddle: (a + b, a - b).
    std::vector<double> data = {3.0, 1.0, 0.5, -2.0};
    fft(data.data(), 2);
    // With a = 3 + i and b = 0.5 - 2i the sum is 3.5 - i and the difference 2.5 + 3i, all exact in
    // binary.
    EXPECT_EQ(data, (std::vector<double>{3.5, -1.0, 2.5, 3.0}));
    // n = 1 is the identity.
    std::vector<double> one = {1.0, 0.0};
    fft(one.data(), 1);
    EXPECT_EQ(one, (std::vector<double>{1.0, 0.0}));
}

TEST(Fft, AnglesDeriveFromTheSinglePrecisionTwoPi)
{
    // A unit impulse at index 1 of a 4-point transform gives e^(-i theta) at bin 1, with
    // theta the single-precision 2 pi over 4: its real part is about -4.4e-8, where the
    // exact quarter turn would give 6e-17.
    std::vector<double> data = {0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    fft(data.data(), 4);
    const double theta = 6.2831854820251465 / 4.0;
    EXPECT_NEAR(data[2], std::cos(theta), 1e-15);
    EXPECT_NEAR(data[3], -std::sin(theta), 1e-15);
    // The limit lies between the two candidates, -4.4e-8 and 6e-17, so a switch to a
    // double-precision 2 pi would fail here.
    EXPECT_LT(data[2], -4e-8);
}

TEST(Fft, SizesThatAreNotPowersOfTwoLeaveTheDataAlone)
{
    for (const int32_t n : {3, 6, 12, 100, 0, -4}) {
        // Exactly 2n values (or none): a transform that ran would read or write past them.
        std::vector<double> data = randomSamples(n > 0 ? 2 * n : 0, 300);
        const std::vector<double> before = data;
        fft(data.data(), n);
        inverseFft(data.data(), n);
        EXPECT_EQ(data, before) << "n " << n;
    }
    // A valid size with a null array: there is nothing to compare, and the test passes if both
    // calls return.
    fft(nullptr, 8);
    inverseFft(nullptr, 8);
}

// ---- Hann window ---------------------------------------------------------------------

namespace {

// Gives the window at one of 32768 points per period: 0 at point 0 and about 1 at point 16384. The
// angle per point is computed first and then multiplied, since another grouping could round
// differently and break the exact comparisons.
double raisedCosine(int64_t point)
{
    return (1.0 - std::cos(point * (6.2831854820251465 / 32768.0))) * 0.5;
}

} // namespace

TEST(HannWindow, MultipliesByTheRaisedCosineAtARunningIndex)
{
    // The lengths cover whole and fractional steps. For 1000 the step is 32.768, so the points
    // read are 0, 32, 65 and so on; for 40000 it is 0.8192, below 1, so some points are read
    // twice.
    for (const int32_t count : {1, 100, 128, 1000, 1024, 32768, 40000}) {
        const std::vector<double> input = randomSamples(count, 400 + count);
        std::vector<double> data = input;
        applyHannWindow(data.data(), count);
        double index = 0.0;
        const double step = 32768.0 / count;
        for (int32_t i = 0; i < count; ++i) {
            const int64_t point = static_cast<int64_t>(index);
            ASSERT_EQ(data[i], input[i] * raisedCosine(point)) << "count " << count << ", sample " << i;
            // The index is a running sum cut down to an integer, not i * step. Near a whole number
            // the two can fall on different points.
            index += step;
        }
    }
}

TEST(HannWindow, PowerOfTwoLengthsReadEveryKthPoint)
{
    // With an input of ones the output is the window itself. The step 32768 / 128 is exactly 256,
    // so the running index has no rounding error.
    std::vector<double> data(128, 1.0);
    applyHannWindow(data.data(), 128);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(data[i], raisedCosine(i * 256)) << i;
    EXPECT_EQ(data[0], 0.0);
    // The peak sits at the single-precision pi, a little off the true one.
    EXPECT_NEAR(data[64], 1.0, 1e-14);
}

TEST(HannWindow, EmptyBlocksChangeNothing)
{
    std::vector<double> data = {2.0, 3.0};
    // A count of zero or less and a null array with a positive count must all return before
    // touching any sample.
    applyHannWindow(data.data(), 0);
    applyHannWindow(data.data(), -5);
    applyHannWindow(nullptr, 2);
    EXPECT_EQ(data, (std::vector<double>{2.0, 3.0}));
}
