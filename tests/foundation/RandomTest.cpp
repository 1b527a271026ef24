/*
 * Holds QMRandom to the C library's 48-bit generator. Most tests give srand48 and setSeed the same
 * number and then draw from both in lockstep, so a helper that takes one step too many or too few
 * disagrees from that draw onward. The C library keeps its state for the whole process, so a
 * comparison has to reseed it first. Other tests place the state directly with setState, with
 * stateBefore working out which state leads to a chosen draw, and read getState afterwards to
 * prove whether a step was taken.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "foundation/QMRandom.h"
#include "foundation/QMTime.h"

using namespace quillmere;

namespace {

// Seeds the C library's generator and ours alike; every expectation below is read from
// the C library's own drand48 family, computed apart from the code under test.
const int64_t kSeeds[] = {0, 1, 42, 0x7FFFFFFF, -1, 123456789, std::numeric_limits<int32_t>::min(),
                          0x1234567890LL};
// Long enough that a wrong carry or a lost high bit has time to show: 20000 steps for eight seeds
// make 160000 comparisons in each recurrence test.
constexpr int kSteps = 20000;

// The state before which one step yields `after`: a is odd, so it is invertible modulo 2^48
// (Newton's iteration doubles the number of correct low bits each round).
int64_t stateBefore(uint64_t after)
{
    // Unsigned 64-bit arithmetic wraps modulo 2^64, and 2^48 divides that, so masking once at the
    // end gives the right result modulo 2^48.
    const uint64_t a = 0x5DEECE66DULL;
    const uint64_t mask = (uint64_t{1} << 48) - 1;
    uint64_t inverse = a; // correct to 3 bits for any odd a
    // The correct low bits go from 3 to 6, 12, 24 and 48, and the fifth round passes 64, so the
    // inverse holds for the whole word.
    for (int i = 0; i < 5; ++i)
        inverse *= 2 - a * inverse;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ((a * inverse) & mask, 1u);
    // Undoes after = a * before + 0xB: the addend comes off first, then the multiplier. With after
    // = 11 the difference is 0 and so is the answer, the same step FromStateZero takes forwards. A
    // value of after below 0xB wraps, and the mask brings it back into 48 bits.
    return static_cast<int64_t>(((after - 0xB) * inverse) & mask);
}

// Adds in list order, so a position in the braces is the index pickWeighted answers.
QMVector<double> weightsOf(std::initializer_list<double> values)
{
    QMVector<double> weights;
    for (double w : values)
        weights.add(w);
    return weights;
}

} // namespace

// ---- The recurrence against the C library ----------------------------------------------

TEST(QMRandomRecurrence, NextEqualsMrand48ForEverySeed)
{
    for (int64_t seed : kSeeds) {
        // srand48 uses the low 32 bits of its argument, so the seed wider than 32 bits also checks
        // that setSeed drops the rest.
        srand48(static_cast<long>(seed));
        QMRandom random;
        random.setSeed(seed);
        for (int i = 0; i < kSteps; ++i) {
            const long expected = mrand48();
            // ASSERT stops at the first mismatch; once two sequences part, the thousands of later
            // steps would only repeat the failure.
            ASSERT_EQ(random.next(), expected) << "seed " << seed << " step " << i;
        }
    }
}

TEST(QMRandomRecurrence, UnsignedHighBitsEqualLrand48)
{
    for (int64_t seed : kSeeds) {
        srand48(static_cast<long>(seed));
        QMRandom random;
        random.setSeed(seed);
        for (int i = 0; i < kSteps; ++i) {
            const long expected = lrand48();
            // lrand48 gives the top 31 bits of the state where mrand48 gives the top 32, hence the
            // shift by one. The cast to unsigned comes first so that no sign bit is shifted in: a
            // draw of -1 becomes 0x7FFFFFFF, not -1 again.
            ASSERT_EQ(static_cast<long>(static_cast<uint32_t>(random.nextInt32()) >> 1), expected)
                << "seed " << seed << " step " << i;
        }
    }
}

TEST(QMRandomRecurrence, StateAsFractionEqualsDrand48)
{
    for (int64_t seed : kSeeds) {
        srand48(static_cast<long>(seed));
        QMRandom random;
        random.setSeed(seed);
        for (int i = 0; i < kSteps; ++i) {
            const double expected = drand48();
            random.next();
            // drand48 answers its new state divided by 2^48, so getState is read after next. The
            // state has 48 bits and a double holds 53, which makes the scaling exact and allows
            // plain equality. This also compares the low 16 bits, which next does not return.
            ASSERT_EQ(std::ldexp(static_cast<double>(random.getState()), -48), expected)
                << "seed " << seed << " step " << i;
        }
    }
}

TEST(QMRandomRecurrence, ArbitraryStatesMatchSeed48AndHighBitsDropOnTheFirstStep)
{
    const uint64_t states[] = {0x0000000000000001ULL, 0x0000FFFFFFFFFFFFULL, 0x0000123456789ABCULL,
                               0x0000800000000000ULL};
    // Bits from 48 upwards. The last pattern also sets the sign bit, so the state starts out
    // negative, yet the sequence must be the one the low 48 bits give.
    const uint64_t wideBits[] = {0, 0x0001000000000000ULL, 0xFFFF000000000000ULL};
    for (uint64_t low : states) {
        for (uint64_t wide : wideBits) {
            // seed48 takes the least significant word first: 0x123456789ABC is passed as 0x9ABC,
            // 0x5678, 0x1234.
            unsigned short words[3] = {static_cast<unsigned short>(low), static_cast<unsigned short>(low >> 16),
                                       static_cast<unsigned short>(low >> 32)};
            seed48(words);
            QMRandom random;
            random.setState(static_cast<int64_t>(low | wide));
            EXPECT_EQ(static_cast<uint64_t>(random.getState()), low | wide) << "set states are kept whole";
            for (int i = 0; i < 1000; ++i) {
                const long expected = mrand48();
                ASSERT_EQ(random.next(), expected) << std::hex << (low | wide) << " step " << std::dec << i;
                // One step is enough to bring the state into 0 to 2^48 - 1, whatever was set
                // before.
                ASSERT_GE(random.getState(), 0);
                ASSERT_LT(random.getState(), int64_t{1} << 48);
            }
        }
    }
}

TEST(QMRandomRecurrence, FromStateZero)
{
    QMRandom random;
    random.setState(0);
    // The step gives 0 * a + 11 = 11, and the draw is the state without its low 16 bits: 11 >> 16
    // = 0.
    EXPECT_EQ(random.next(), 0);
    EXPECT_EQ(random.getState(), 11);
    // 11 * 0x5DEECE66D + 11 = 277363943098, worked out by hand.
    EXPECT_EQ(random.next(), 277363943098LL >> 16);
    // The draw above is 4232237; the low 16 bits, 59066, are visible only here.
    EXPECT_EQ(random.getState(), 277363943098LL);
}

TEST(QMRandomRecurrence, ConstructionSeedsFromTheClock)
{
    // The two clock readings bracket the construction, so no exact time is needed. The bounds hold
    // only if the reading itself becomes the state, not shifted into the upper bits as srand48
    // does with a seed.
    const int64_t before = QMTime::instance()->elapsed();
    QMRandom random;
    const int64_t after = QMTime::instance()->elapsed();
    EXPECT_GE(random.getState(), before);
    EXPECT_LE(random.getState(), after);
}

TEST(QMRandomRecurrence, NamesAndTheSharedInstance)
{
    QMRandom random;
    EXPECT_STREQ(random.getClassName(), "QMRandom");
    QMRandom* shared = QMRandom::instance();
    // Needed before the comparison below, since two null pointers would also be equal.
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(QMRandom::instance(), shared);
}

// ---- Helpers built on next ----------------------------------------------------------

TEST(QMRandomHelpers, BitSignAndByteAreTakenFromOneStep)
{
    srand48(7);
    QMRandom random;
    random.setSeed(7);
    for (int i = 0; i < 3000; ++i) {
        // The C library is stepped once before each helper call. A helper that drew twice would
        // leave the next one compared with the wrong value.
        const long bitSource = mrand48();
        ASSERT_EQ(random.nextBit(), (bitSource & 1) != 0);
        const long signSource = mrand48();
        // An odd draw means -1 and an even one 1; zero is not an answer.
        ASSERT_EQ(random.nextSign(), (signSource & 1) ? -1 : 1);
        const long byteSource = mrand48();
        // Only the low seven bits are kept, so the byte runs from 0 to 127.
        ASSERT_EQ(random.nextByte(), byteSource & 0x7F);
    }
}

TEST(QMRandomHelpers, NextIntCoversBothEndsOfTheRange)
{
    // Both ends can be drawn, so the modulus is the width plus one: QMIRange(3, 4, false) has
    // width 1 and modulus 2, and QMIRange(10, 3, true) yields 10 to 13. In the last row the
    // modulus is 2^32, which leaves the draw unchanged and covers every int32 value.
    struct Case {
        const char* name;
        QMIRange range;
        int64_t low;
        int64_t modulus; // of the unsigned 32-bit draw
    };
    const Case cases[] = {
        {"three to four", QMIRange(3, 4, false), 3, 2},
        {"zero to nine", QMIRange(0, 9, false), 0, 10},
        {"around zero", QMIRange(-5, 5, false), -5, 11},
        {"given as width", QMIRange(10, 3, true), 10, 4},
        {"one bit", QMIRange(0, 1, false), 0, 2},
        {"full unsigned draw", QMIRange(std::numeric_limits<int32_t>::min(), 0xFFFFFFFFLL, true),
         std::numeric_limits<int32_t>::min(), 0x100000000LL},
    };
    for (const Case& c : cases) {
        srand48(99);
        QMRandom random;
        random.setSeed(99);
        // Coverage is tracked for small ranges only; the full 2^32 range leaves this empty, and
        // the checks on it are skipped.
        std::vector<bool> seen(c.modulus < 64 ? static_cast<size_t>(c.modulus) : 0, false);
        for (int i = 0; i < 2000; ++i) {
            // The remainder is taken of the unsigned draw. For a draw of -1 and modulus 10 that is
            // 4294967295 % 10 = 5, where a signed remainder would be -1 and fall below the range.
            const int64_t expected = c.low + static_cast<int64_t>(static_cast<uint32_t>(mrand48()) % c.modulus);
            const int32_t drawn = random.nextInt(c.range);
            ASSERT_EQ(drawn, expected) << c.name << " draw " << i;
            // Counting from the low end makes the index start at 0: in the -5 to 5 case a draw of
            // 5 marks entry 10.
            if (!seen.empty())
                seen[static_cast<size_t>(drawn - c.low)] = true;
        }
        for (size_t k = 0; k < seen.size(); ++k)
            EXPECT_TRUE(seen[k]) << c.name << ": value " << c.low + static_cast<int64_t>(k) << " never drawn";
    }
}

TEST(QMRandomHelpers, NextIntOverAnEmptyOrSinglePointRangeAnswersTheStartWithoutAStep)
{
    struct Case {
        const char* name;
        QMIRange range;
        int32_t expected;
    };
    // Reversed ends collapse to width 0 and a negative width counts as empty, so both answer the
    // start. A start outside int32 is clamped to the nearer limit.
    const Case cases[] = {
        {"five to five", QMIRange(5, 5, false), 5},
        {"reversed ends", QMIRange(9, 2, false), 9},
        {"negative width", QMIRange(-4, -3, true), -4},
        {"start above int32", QMIRange(int64_t{1} << 40, 0, true), std::numeric_limits<int32_t>::max()},
        {"start below int32", QMIRange(-(int64_t{1} << 40), 0, true), std::numeric_limits<int32_t>::min()},
    };
    QMRandom random;
    random.setState(12345);
    // All cases share one generator, so a single unwanted step would show in every state check
    // after it.
    for (const Case& c : cases) {
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(random.nextInt(c.range), c.expected) << c.name;
        EXPECT_EQ(random.getState(), 12345) << c.name;
    }
}

TEST(QMRandomHelpers, NextIntOverRangesBeyondInt32StaysDefined)
{
    // Answers saturate instead of wrapping; the point is that no draw is undefined
    // behaviour (the sanitizer build checks) and nothing wraps to the other sign.
    QMRandom random;
    random.setSeed(3);
    for (int i = 0; i < 1000; ++i) {
        // Adding one to this width to get a modulus would overflow int64.
        EXPECT_GE(random.nextInt(QMIRange(0, std::numeric_limits<int64_t>::max(), true)), 0);
        // The start is one below the int64 maximum, so adding an offset of up to 5 could overflow
        // before the answer is narrowed to int32.
        EXPECT_EQ(random.nextInt(QMIRange(std::numeric_limits<int64_t>::max() - 1, 5, true)),
                  std::numeric_limits<int32_t>::max());
        EXPECT_LE(random.nextInt(QMIRange(std::numeric_limits<int64_t>::min(), 7, true)), 0);
    }
}

TEST(QMRandomHelpers, NextDoubleFollowsTheDrawAndReachesBothEnds)
{
    struct Case {
        const char* name;
        double min;
        double max;
    };
    const Case cases[] = {
        {"unit", 0.0, 1.0}, {"around zero", -3.5, 2.25}, {"wide", 100.0, 1.0e6}, {"single point", 4.0, 4.0},
    };
    for (const Case& c : cases) {
        srand48(5);
        QMRandom random;
        random.setSeed(5);
        const QMFRange range(c.min, c.max);
        for (int i = 0; i < 2000; ++i) {
            // Dividing the low 31 bits by 2^31 - 1 rather than 2^31 is what lets the fraction
            // reach exactly 1 as well as 0.
            const double fraction = static_cast<double>(mrand48() & 0x7FFFFFFF) / 2147483647.0;
            const double drawn = random.nextDouble(range);
            ASSERT_GE(drawn, c.min) << c.name;
            ASSERT_LE(drawn, c.max) << c.name;
            // The tolerance grows with the upper end, to about 1e-6 for the wide case, because the
            // two formulas may round differently. The bounds above have no tolerance.
            ASSERT_NEAR(drawn, c.min + fraction * (c.max - c.min), 1e-12 * (1.0 + std::fabs(c.max))) << c.name;
        }
    }

    QMRandom random;
    random.setState(0); // the step answers 0
    EXPECT_EQ(random.nextDouble(QMFRange(0.0, 1.0)), 0.0);
    random.setState(stateBefore(uint64_t{0x7FFFFFFF} << 16)); // the step answers 0x7FFFFFFF
    EXPECT_EQ(random.nextDouble(QMFRange(0.0, 1.0)), 1.0);
    // The raw draw here is -1; masked to 31 bits it equals the divisor, so the fraction is again
    // exactly 1.
    random.setState(stateBefore(uint64_t{0xFFFFFFFF} << 16)); // the sign bit is masked off
    EXPECT_EQ(random.nextDouble(QMFRange(0.0, 1.0)), 1.0);
}

TEST(QMRandomHelpers, ChanceAtOrBeyondTheEndsDrawsNothing)
{
    struct Case {
        double p;
        bool expected;
    };
    const Case cases[] = {
        {1.0, true},
        {1.5, true},
        {std::numeric_limits<double>::infinity(), true},
        {0.0, false},
        {-0.0, false},
        {-0.25, false},
        {-std::numeric_limits<double>::infinity(), false},
        {std::numeric_limits<double>::quiet_NaN(), false},
    };
    // The states include draws of fraction 0 and 1, where a comparison could mislead: with p = 0
    // and u = 1, the test p >= 1 - u would hold, although chance(0) must be false.
    const int64_t states[] = {0, 1, 0x7FFFFFFFFFFFLL, stateBefore(uint64_t{0x7FFFFFFF} << 16)};
    for (const Case& c : cases) {
        for (int64_t s : states) {
            QMRandom random;
            random.setState(s);
            EXPECT_EQ(random.chance(c.p), c.expected) << "p " << c.p << " state " << s;
            EXPECT_EQ(random.getState(), s) << "p " << c.p;
        }
    }
}

TEST(QMRandomHelpers, ChanceInsideTheUnitTakesOneStepAndComparesWithItsComplement)
{
    const double probabilities[] = {1e-9, 0.1, 0.5, 0.75, 0.999999};
    for (double p : probabilities) {
        srand48(11);
        QMRandom random;
        random.setSeed(11);
        int hits = 0;
        const int trials = 100000;
        for (int i = 0; i < trials; ++i) {
            const double u = static_cast<double>(mrand48() & 0x7FFFFFFF) / 2147483647.0;
            // Called in every round, including those whose comparison is skipped, to stay in step
            // with mrand48.
            const bool drawn = random.chance(p);
            // Off by one ulp of u at most; skip the draws that sit on the boundary.
            if (std::fabs(p - (1.0 - u)) > 1e-12) {
                // A hit needs u to reach 1 - p: for p = 0.75 that is u >= 0.25.
                ASSERT_EQ(drawn, p >= 1.0 - u) << "p " << p << " draw " << i;
            }
            hits += drawn ? 1 : 0;
        }
        // With 100000 trials the standard deviation is at most about 0.0016, so 0.01 leaves ample
        // room.
        EXPECT_NEAR(static_cast<double>(hits) / trials, p, 0.01) << "p " << p;
    }
}

TEST(QMRandomHelpers, ChanceAtZeroStateCanFailButNeverForOne)
{
    // u = 0 at this state, so only p = 1 (handled without a draw) would pass.
    QMRandom random;
    random.setState(0);
    EXPECT_FALSE(random.chance(0.999999));
    random.setState(stateBefore(uint64_t{0x7FFFFFFF} << 16)); // u = 1
    // 1 - u is exactly 0 here, so even a tiny positive p passes.
    EXPECT_TRUE(random.chance(1e-300));
}

// ---- Roulette -----------------------------------------------------------------------

TEST(QMRandomPickWeighted, NullOrEmptyAnswersMinusOneWithoutAStep)
{
    QMRandom random;
    random.setState(77);
    QMVector<double> empty;
    EXPECT_EQ(random.pickWeighted(nullptr), -1);
    // -1 cannot be mistaken for an index, and the unchanged state shows that the check comes
    // before the draw.
    EXPECT_EQ(random.pickWeighted(&empty), -1);
    EXPECT_EQ(random.getState(), 77);
}

TEST(QMRandomPickWeighted, KnownWeights)
{
    // The state fixes r, the drawn fraction times the sum. The expected index is the first whose
    // running sum is at least r, which is why r = 0 stops at a leading zero weight and r = sum
    // stops before trailing zeros.
    struct Case {
        const char* name;
        std::vector<double> weights;
        int64_t state;
        int32_t expected;
    };
    const int64_t zeroDraw = 0;                                          // r = 0
    const int64_t fullDraw = stateBefore(uint64_t{0x7FFFFFFF} << 16);    // r = sum
    // 0x40000000 / 0x7FFFFFFF is slightly over one half, so for weights {1, 1} r is about
    // 1.0000000005 and passes the first running sum.
    const int64_t halfDraw = stateBefore(uint64_t{0x40000000} << 16);    // r just above sum / 2
    const Case cases[] = {
        {"single weight, r = 0", {2.0}, zeroDraw, 0},
        {"single weight, r = sum", {2.0}, fullDraw, 0},
        {"leading zeros, r = 0 picks the first", {0.0, 0.0, 5.0}, zeroDraw, 0},
        {"leading zeros, r = sum", {0.0, 0.0, 5.0}, fullDraw, 2},
        {"leading zeros, r in between", {0.0, 0.0, 5.0}, halfDraw, 2},
        {"r = 0 picks the first positive weight", {1.0, 1.0}, zeroDraw, 0},
        {"r = sum picks the last", {1.0, 1.0, 1.0}, fullDraw, 2},
        {"r just above the first half", {1.0, 1.0}, halfDraw, 1},
        {"trailing zeros are never reached", {1.0, 0.0, 0.0}, fullDraw, 0},
        {"all zero answers the first", {0.0, 0.0, 0.0}, halfDraw, 0},
    };
    for (const Case& c : cases) {
        QMVector<double> weights;
        for (double w : c.weights)
            weights.add(w);
        QMRandom random;
        random.setState(c.state);
        EXPECT_EQ(random.pickWeighted(&weights), c.expected) << c.name;
    }
}

TEST(QMRandomPickWeighted, LeadingZerosPickTheOnlyWeightUnlessTheDrawIsZero)
{
    QMVector<double> weights = weightsOf({0.0, 0.0, 5.0});
    srand48(21);
    QMRandom random;
    random.setSeed(21);
    for (int i = 0; i < 20000; ++i) {
        // r = 0 is already reached by the first running sum of 0. That happens once in 2^31 draws,
        // so the test computes the case instead of assuming it away.
        const bool drawIsZero = (mrand48() & 0x7FFFFFFF) == 0;
        ASSERT_EQ(random.pickWeighted(&weights), drawIsZero ? 0 : 2);
    }
}

TEST(QMRandomPickWeighted, FrequenciesFollowTheWeights)
{
    // The weights add up to 10, so index k should come up in (k + 1) / 10 of the draws.
    QMVector<double> weights = weightsOf({1.0, 2.0, 3.0, 4.0});
    QMRandom random;
    random.setSeed(2024);
    const int trials = 200000;
    int counts[4] = {0, 0, 0, 0};
    for (int i = 0; i < trials; ++i) {
        const int32_t picked = random.pickWeighted(&weights);
        // The bounds are asserted before the value is used as an index into counts.
        ASSERT_GE(picked, 0);
        ASSERT_LT(picked, 4);
        ++counts[picked];
    }
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(static_cast<double>(counts[k]) / trials, (k + 1) / 10.0, 0.005) << "index " << k;
}

TEST(QMRandomPickWeighted, UnusableWeightsStayWithinTheVector)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double big = std::numeric_limits<double>::max();
    struct Case {
        const char* name;
        std::vector<double> weights;
    };
    // Only the bounds of the answer are checked, not which index comes out. The sum is NaN for
    // opposite infinities, and infinite for three maximal values.
    const Case cases[] = {
        {"nan alone", {nan}},
        {"nan in the middle", {1.0, nan, 1.0}},
        {"all nan", {nan, nan, nan, nan}},
        {"opposite infinities", {inf, -inf}},
        {"infinite", {1.0, inf, 1.0}},
        {"negative infinite", {-inf, 1.0}},
        {"negative sum", {-1.0, -2.0, -3.0}},
        {"mixed signs", {-1.0, 2.0, -0.5, 3.0}},
        {"sum overflows", {big, big, big}},
        {"subnormal", {4.9e-324, 0.0}},
        {"all zero", {0.0, 0.0}},
    };
    for (const Case& c : cases) {
        QMVector<double> weights;
        for (double w : c.weights)
            weights.add(w);
        QMRandom random;
        random.setSeed(8);
        for (int i = 0; i < 5000; ++i) {
            const int32_t picked = random.pickWeighted(&weights);
            ASSERT_GE(picked, 0) << c.name;
            ASSERT_LT(picked, weights.count()) << c.name;
        }
    }
}

TEST(QMRandomPickWeighted, WeightsThatAreNotANumberPickUniformly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Both sums are NaN, the second because inf + -inf has no value, so no running sum can be
    // compared with r and each of the four indices should get a quarter.
    const std::vector<std::vector<double>> tables = {{1.0, nan, 1.0, 1.0}, {inf, 0.0, -inf, 0.0}};
    for (const std::vector<double>& table : tables) {
        QMVector<double> weights;
        for (double w : table)
            weights.add(w);
        QMRandom random;
        random.setSeed(13);
        int counts[4] = {0, 0, 0, 0};
        const int trials = 40000;
        for (int i = 0; i < trials; ++i)
            ++counts[random.pickWeighted(&weights)];
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(static_cast<double>(counts[k]) / trials, 0.25, 0.02) << "index " << k;
    }
}

// ---- Bytes and bits -----------------------------------------------------------------

TEST(QMRandomBytes, FillBytesTakesOneStepPerByte)
{
    srand48(31);
    QMRandom random;
    random.setSeed(31);
    // Filled with 0xFF, which a seven-bit draw cannot produce, so a byte left unwritten is
    // noticed.
    std::vector<uint8_t> buffer(4096, 0xFF);
    random.fillBytes(buffer.data(), static_cast<int32_t>(buffer.size()));
    for (size_t i = 0; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], mrand48() & 0x7F) << "byte " << i;

    const int64_t stateAfter = random.getState();
    // A zero length, a negative length and a null buffer must each return before the first step;
    // the state is compared once after all three.
    random.fillBytes(buffer.data(), 0);
    random.fillBytes(buffer.data(), -3);
    random.fillBytes(nullptr, 10);
    EXPECT_EQ(random.getState(), stateAfter);
}

TEST(QMRandomBytes, FlipRandomBitInvertsExactlyTheDrawnBit)
{
    const int32_t lengths[] = {1, 2, 7, 64};
    for (int32_t length : lengths) {
        srand48(length);
        QMRandom random;
        random.setSeed(length);
        std::vector<uint8_t> buffer(static_cast<size_t>(length) + 1, 0x5A); // one guard byte
        std::vector<bool> bitSeen(8, false);
        for (int i = 0; i < 2000; ++i) {
            // A single byte is chosen without a step (its index range has no width).
            const uint32_t byteIndex =
                length > 1 ? static_cast<uint32_t>(mrand48()) % static_cast<uint32_t>(length) : 0u;
            // The byte index is drawn first and the bit second; swapping them would change both
            // results.
            const int32_t expectedBit = static_cast<int32_t>(static_cast<uint32_t>(mrand48()) % 8u);
            // Flips accumulate in the buffer, so each one is compared with the contents just
            // before it. Flipping bit 3 of 0x5A gives 0x52.
            const std::vector<uint8_t> before = buffer;
            const int32_t bit = random.flipRandomBit(buffer.data(), length);
            ASSERT_EQ(bit, expectedBit);
            bitSeen[static_cast<size_t>(bit)] = true;
            // The loop includes the guard byte, which must keep its value.
            for (size_t k = 0; k < buffer.size(); ++k) {
                const uint8_t expected =
                    k == byteIndex ? static_cast<uint8_t>(before[k] ^ (1u << expectedBit)) : before[k];
                ASSERT_EQ(buffer[k], expected) << "length " << length << " byte " << k;
            }
        }
        for (int b = 0; b < 8; ++b)
            EXPECT_TRUE(bitSeen[static_cast<size_t>(b)]) << "bit " << b;
    }
}

TEST(QMRandomBytes, FlipRandomBitWithoutBytesChangesNothing)
{
    QMRandom random;
    random.setState(500);
    uint8_t byte = 0x11;
    // -1 lies outside the bit numbers 0 to 7 that a real flip returns.
    EXPECT_EQ(random.flipRandomBit(&byte, 0), -1);
    EXPECT_EQ(random.flipRandomBit(&byte, -1), -1);
    EXPECT_EQ(random.flipRandomBit(nullptr, 4), -1);
    EXPECT_EQ(byte, 0x11);
    EXPECT_EQ(random.getState(), 500);
}

// A batch is exactly the run of single draws it replaces, and leaves the state where they would.
TEST(QMRandomBatch, FillRawEqualsConsecutiveDraws)
{
    // Runs shorter than, equal to and around the four interleaved sequences a run is drawn
    // as; from a seed, and from a state wider than 48 bits (whose high bits the first step
    // drops).
    const int64_t wide = static_cast<int64_t>(0x7FFF123456789ABCULL);
    for (const bool fromWideState : {false, true}) {
        // 1 to 3 do not fill one group of four, 5, 7 and 9 leave a remainder, and the others
        // divide evenly.
        for (int32_t count : {1, 2, 3, 4, 5, 7, 8, 9, 256, 1000}) {
            QMRandom batch, single;
            batch.setSeed(4242);
            single.setSeed(4242);
            if (fromWideState) {
                batch.setState(wide);
                single.setState(wide);
            }
            std::vector<int32_t> raw(static_cast<size_t>(count));
            batch.fillRaw(raw.data(), count);
            const QMFRange range(-1.0, 1.0);
            for (int32_t i = 0; i < count; ++i) {
                const double expected = single.nextDouble(range);
                // Exact equality requires rawToDouble to do the same arithmetic as nextDouble on
                // the same draw.
                ASSERT_EQ(batch.rawToDouble(raw[static_cast<size_t>(i)], range), expected) << count << " " << i;
            }
            // A batch that ended on the wrong state would spoil the draws after it even if its own
            // values were right.
            EXPECT_EQ(batch.getState(), single.getState()) << count;
        }
    }
    QMRandom untouched;
    untouched.setSeed(1);
    const int64_t before = untouched.getState();
    untouched.fillRaw(nullptr, 5);
    int32_t one = 0;
    untouched.fillRaw(&one, 0);
    EXPECT_EQ(untouched.getState(), before);
}
