/*
 * Checks a generator of Fibonacci numbers under a modulus, term by term, against short
 * hand-written lists and longer runs of a 64-bit reference. A test builds one generator per
 * modulus and calls next() once for each expected term. Since next() moves the sequence on, the
 * index i matches the term only if no call is skipped or added.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "foundation/QMFibonacci.h"

using namespace quillmere;

namespace {

// Fibonacci numbers modulo m, worked out with 64-bit sums from F(0) = 0, F(1) = 1.
std::vector<int64_t> referenceTerms(int64_t m, int count)
{
    // Not usable for m = 1: b is reduced before it becomes a, so the second term comes out as 0,
    // while the class answers 1 there.
    std::vector<int64_t> terms;
    uint64_t a = 0, b = 1;
    for (int i = 0; i < count; ++i) {
        terms.push_back(static_cast<int64_t>(a % static_cast<uint64_t>(m)));
        // Taken before a is overwritten. Both terms are below 2^31 here, so the sum cannot
        // overflow.
        const uint64_t sum = (a + b) % static_cast<uint64_t>(m);
        a = b % static_cast<uint64_t>(m);
        b = sum;
    }
    return terms;
}

} // namespace

TEST(QMFibonacci, HandWrittenSequences)
{
    struct Case {
        int32_t m;
        std::vector<int32_t> expected;
    };
    // With m = 1000 the first reduced term is 610 + 987 = 1597, giving 597; then 987 + 597 = 1584
    // gives 584.
    const Case cases[] = {
        {4, {0, 1, 1, 2, 3, 1, 0, 1, 1, 2}},
        {1000, {0, 1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 597, 584, 181}},
        {2, {0, 1, 1, 0, 1, 1, 0}},
        {10, {0, 1, 1, 2, 3, 5, 8, 3, 1, 4, 5, 9, 4, 3}},
    };
    for (const Case& c : cases) {
        QMFibonacci sequence(c.m);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(sequence.next(), c.expected[i]) << "m = " << c.m << ", term " << i;
    }
}

TEST(QMFibonacci, LongRunsAgreeWithAReferenceForAnyModulus)
{
    // The largest moduli make the sum of two terms exceed int32.
    const int32_t moduli[] = {3, 7, 1 << 16, 1000000007, std::numeric_limits<int32_t>::max() - 1,
                              std::numeric_limits<int32_t>::max()};
    for (int32_t m : moduli) {
        QMFibonacci sequence(m);
        const std::vector<int64_t> expected = referenceTerms(m, 5000);
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(sequence.next(), expected[i]) << "m = " << m << ", term " << i;
    }
}

TEST(QMFibonacci, SmallAndNegativeModuli)
{
    // The first two terms are 0 and 1 whatever the modulus; a negative modulus reduces by
    // its magnitude and zero counts as 1.
    struct Case {
        int32_t m;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {1, {0, 1, 0, 0, 0, 0}},
        {0, {0, 1, 0, 0, 0, 0}},
        {-1, {0, 1, 0, 0, 0, 0}},
        {-4, {0, 1, 1, 2, 3, 1, 0, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        QMFibonacci sequence(c.m);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(sequence.next(), c.expected[i]) << "m = " << c.m << ", term " << i;
    }
    QMFibonacci widest(std::numeric_limits<int32_t>::min());
    // The magnitude of the smallest int32_t is 2^31, which int32_t cannot hold, so the reference
    // takes it as a 64-bit value.
    const std::vector<int64_t> expected = referenceTerms(int64_t{1} << 31, 3000);
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(widest.next(), expected[i]) << "term " << i;
}

TEST(QMFibonacci, ClassName)
{
    QMFibonacci sequence(5);
    EXPECT_STREQ(sequence.getClassName(), "QMFibonacci");
}
