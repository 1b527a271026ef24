// Flush-to-zero and denormals-are-zero: what the modes do to arithmetic on subnormal
// numbers, a guard that sets them and gives the caller's register back exactly, and the
// permanent switch for threads the system starts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "foundation/QMDenormalGuard.h"

using namespace quillmere;

namespace {

// Through volatile, so the compiler cannot fold the arithmetic at build time (where the
// modes do not apply).
double multiply(double a, double b)
{
    volatile double x = a;
    volatile double y = b;
    return x * y;
}

double add(double a, double b)
{
    volatile double x = a;
    volatile double y = b;
    return x + y;
}

const double kSmallestNormal = std::numeric_limits<double>::min();
// A subnormal: below the smallest normal number, above zero.
const double kSubnormal = kSmallestNormal / 1024.0;

// Puts the register back after each test, so no test leaks modes into the next.
class DenormalModes : public ::testing::Test {
protected:
    void SetUp() override { saved = QMDenormalGuard::readControlRegister(); }
    void TearDown() override { QMDenormalGuard::writeControlRegister(saved); }
    uint64_t saved = 0;
};

} // namespace

TEST_F(DenormalModes, SubnormalsAreKeptWithoutTheModesAndFlushedWithThem)
{
    ASSERT_EQ(std::fpclassify(kSubnormal), FP_SUBNORMAL);
    // Without the modes: gradual underflow, and a subnormal operand counts.
    QMDenormalGuard::writeControlRegister(saved & ~uint64_t{0x8040});
    ASSERT_FALSE(QMDenormalGuard::isEnabledForThisThread());
    EXPECT_EQ(std::fpclassify(multiply(kSmallestNormal, 0.5)), FP_SUBNORMAL);
    EXPECT_EQ(add(kSubnormal, 0.0), kSubnormal);
    {
        const QMDenormalGuard modes;
        EXPECT_TRUE(QMDenormalGuard::isEnabledForThisThread());
        // A result below the normal range becomes 0...
        EXPECT_EQ(multiply(kSmallestNormal, 0.5), 0.0);
        // ...and a subnormal operand reads as 0.
        EXPECT_EQ(add(kSubnormal, 0.0), 0.0);
        EXPECT_EQ(multiply(kSubnormal, 1e300), 0.0);
        // Normal numbers are untouched.
        EXPECT_EQ(multiply(kSmallestNormal, 2.0), 2.0 * kSmallestNormal);
        EXPECT_EQ(multiply(0.1, 0.995), 0.1 * 0.995);
    }
    EXPECT_FALSE(QMDenormalGuard::isEnabledForThisThread());
    EXPECT_EQ(std::fpclassify(multiply(kSmallestNormal, 0.5)), FP_SUBNORMAL);
}

// The guard hands the register back as the caller had it, sticky exception flags
// included, whether the modes were off, already on, or the caller runs another rounding
// mode; the flags raised inside its span are dropped with it.
TEST_F(DenormalModes, TheGuardRestoresTheCallersWholeRegister)
{
#if defined(__SSE__)
    const uint64_t modes = 0x8040;
    const uint64_t flags = 0x003F;
    const uint64_t roundingDown = 0x2000;
    const uint64_t callers[] = {saved & ~modes & ~flags, (saved | modes) & ~flags, (saved & ~modes) | 0x0001,
                                (saved & ~modes & ~flags) | roundingDown};
    for (uint64_t caller : callers) {
        QMDenormalGuard::writeControlRegister(caller);
        {
            const QMDenormalGuard guard;
            EXPECT_EQ(QMDenormalGuard::readControlRegister() & modes, modes);
            // Raises the inexact and underflow flags inside the span.
            EXPECT_EQ(multiply(kSmallestNormal, 0.3), 0.0);
            EXPECT_NE(QMDenormalGuard::readControlRegister() & flags, caller & flags);
        }
        EXPECT_EQ(QMDenormalGuard::readControlRegister(), caller) << std::hex << caller;
    }
    // Guards nest.
    QMDenormalGuard::writeControlRegister(saved & ~modes);
    {
        const QMDenormalGuard outer;
        {
            const QMDenormalGuard inner;
            EXPECT_TRUE(QMDenormalGuard::isEnabledForThisThread());
        }
        EXPECT_TRUE(QMDenormalGuard::isEnabledForThisThread());
    }
    EXPECT_FALSE(QMDenormalGuard::isEnabledForThisThread());
#else
    GTEST_SKIP() << "the register layout is checked on x86 only";
#endif
}

TEST_F(DenormalModes, EnablingForTheThreadLastsUntilSwitchedOff)
{
    QMDenormalGuard::writeControlRegister(saved & ~uint64_t{0x8040});
    QMDenormalGuard::enableForThisThread();
    EXPECT_TRUE(QMDenormalGuard::isEnabledForThisThread());
    EXPECT_EQ(multiply(kSmallestNormal, 0.5), 0.0);
    // Twice changes nothing.
    const uint64_t once = QMDenormalGuard::readControlRegister();
    QMDenormalGuard::enableForThisThread();
    EXPECT_EQ(QMDenormalGuard::readControlRegister(), once);
}
