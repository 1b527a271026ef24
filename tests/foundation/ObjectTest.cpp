/*
 * These tests pin down how objects get identifiers, how copying, cloning and copyIdFrom treat the
 * identifier and the active flag, and what the root class answers by default. Small subclasses
 * supply the overrides that the root's virtual calls must reach. The clock is tested too, because
 * an identifier is built from its elapsed value plus a counter.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/QMObject.h"
#include "foundation/QMTime.h"

using namespace quillmere;

namespace {

class TestBase : public QMObject {
public:
    TestBase() = default;
    TestBase(const TestBase&) = default;
    TestBase* clone() const override { return new TestBase(*this); }
    const char* getClassName() const override { return "QMTestBase"; }
};

class TestDerived : public TestBase {
public:
    TestDerived() = default;
    TestDerived(const TestDerived&) = default;
    TestDerived* clone() const override { return new TestDerived(*this); }
    const char* getClassName() const override { return "QMTestDerived"; }
};

// Overrides isActive so a copy must take the virtual answer, not the stored flag.
class AlwaysActive : public QMObject {
public:
    bool isActive() const override { return true; }
};

} // namespace

TEST(QMObject, ObjectsMadeInOneMillisecondDifferByTheirCounters)
{
    // Retry until both objects fall into one clock millisecond.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int64_t before = QMTime::instance()->elapsed();
        TestBase a;
        TestBase b;
        const int64_t after = QMTime::instance()->elapsed();
        // If the clock moved, the two objects may have different clock parts, and subtracting one
        // reading would not leave a counter.
        if (before != after)
            continue;
        // Unsigned subtraction stays defined when the identifiers wrap: the clock part, about
        // 1.6e18 times 1000, is far beyond 64 bits.
        EXPECT_EQ(static_cast<uint64_t>(b.getId()) - static_cast<uint64_t>(a.getId()), 1u);
        // id = elapsed x 1000 + counter, wrapping: what remains after the clock part is the counter.
        const uint64_t counterA = static_cast<uint64_t>(a.getId()) - static_cast<uint64_t>(before) * 1000u;
        EXPECT_GT(counterA, 0u);
        EXPECT_LT(counterA, 1u << 31);
        return;
    }
    FAIL() << "never saw two objects in one millisecond";
}

TEST(QMObject, CopiesGetTheirOwnIdentifierAndTheSourcesActiveFlag)
{
    TestBase source;
    source.setActive(true);
    TestBase copy(source);
    EXPECT_NE(copy.getId(), source.getId());
    EXPECT_TRUE(copy.isActive());

    AlwaysActive overriding;
    // Copying into a plain QMObject drops the override, so the true seen next must have been
    // stored during the copy.
    QMObject fromOverride(overriding);
    EXPECT_TRUE(fromOverride.isActive()) << "the copy asks the virtual isActive";

    TestBase fresh;
    EXPECT_FALSE(fresh.isActive());
}

TEST(QMObject, CloneNeverCopiesTheIdentifierAndCopyIdFromDoes)
{
    TestDerived source;
    source.setActive(true);
    QMObject* cloned = source.clone();
    ASSERT_NE(cloned, nullptr);
    EXPECT_STREQ(cloned->getClassName(), "QMTestDerived");
    EXPECT_NE(cloned->getId(), source.getId());
    // Cleared first, so the true expected below can only come from copyIdFrom, which carries the
    // flag along with the identifier.
    cloned->setActive(false);
    cloned->copyIdFrom(source);
    EXPECT_EQ(cloned->getId(), source.getId());
    EXPECT_TRUE(cloned->isActive());
    delete cloned;
}

TEST(QMObject, IsKindOfMatchesOnlyTheDynamicClassName)
{
    TestDerived derived;
    const QMObject& asRoot = derived;
    EXPECT_TRUE(asRoot.isKindOf("QMTestDerived"));
    EXPECT_FALSE(asRoot.isKindOf("QMTestBase"));
    EXPECT_FALSE(asRoot.isKindOf("QMObject"));
    // One character short of the real name: a prefix must not match.
    EXPECT_FALSE(asRoot.isKindOf("QMTestDerive"));
    EXPECT_FALSE(asRoot.isKindOf(nullptr));
}

TEST(QMObject, RootDefaults)
{
    QMObject root;
    // The root answers null here, so a caller holding a QMObject pointer must check the result of
    // clone.
    EXPECT_EQ(root.clone(), nullptr);
    EXPECT_EQ(root.getClassName(), nullptr);
    EXPECT_FALSE(root.isKindOf("QMObject"));
    EXPECT_EQ(root.getTypeId(), 0);
    EXPECT_EQ(root.getParameterBlock(), nullptr);
    EXPECT_EQ(root.getParameterBlockSize(), 0);
    root.setId(1234);
    EXPECT_EQ(root.getId(), 1234);
}

TEST(QMTime, ElapsedHasMillisecondResolutionAndResetBaseStartsNearZero)
{
    const int64_t now = QMTime::instance()->elapsed();
    EXPECT_EQ(now % 1000000, 0) << "nanoseconds at millisecond resolution";
    EXPECT_GT(now, 1600000000LL * 1000000000LL) << "absolute time since 1970";
    // A separate clock, so that resetting its base leaves the shared instance on absolute time.
    QMTime local;
    local.resetBase();
    const int64_t sinceBase = local.elapsed();
    EXPECT_GE(sinceBase, 0);
    EXPECT_LT(sinceBase, 1000000000);
    EXPECT_STREQ(local.getClassName(), "QMTime");
    EXPECT_EQ(QMTime::instance(), QMTime::instance());
}
