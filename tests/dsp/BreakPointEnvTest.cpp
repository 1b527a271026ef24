#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "dsp/QMBreakPointEnv.h"

using namespace quillmere;

namespace {

using Points = std::vector<std::pair<double, double>>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The minimum spacing of a moved point and its fraction of the old distance, as the
// single-precision values 0.001 and 0.01 widened.
constexpr double kSpacing = 0.0010000000474974513;
constexpr double kFraction = 0.009999999776482582;

Points pointsOf(const QMBreakPointEnv& env)
{
    Points points;
    for (int32_t i = 0; i < env.getPointCount(); ++i) {
        double x = 0.0;
        double y = 0.0;
        EXPECT_TRUE(env.getPoint(i, x, y));
        points.emplace_back(x, y);
    }
    return points;
}

// An envelope holding exactly the given points (ascending x), built through the public
// editing operations: the defaults are replaced or removed.
std::unique_ptr<QMBreakPointEnv> envelopeWith(const Points& points)
{
    auto env = std::make_unique<QMBreakPointEnv>();
    while (env->getPointCount() > 0)
        env->removePoint(0);
    for (const auto& p : points)
        env->insertPoint(p.first, p.second);
    EXPECT_EQ(pointsOf(*env), points);
    return env;
}

std::vector<double> rendered(const QMBreakPointEnv& env, int count)
{
    std::vector<double> out(static_cast<size_t>(count), -99.0);
    env.render(out.data(), count);
    return out;
}

} // namespace

// ---- points and range -----------------------------------------------------------------

TEST(BreakPointEnvPoints, StartsWithTwoEndPointsAndAnEmptyRange)
{
    QMBreakPointEnv env;
    EXPECT_STREQ(env.getClassName(), "QMBreakPointEnv");
    EXPECT_EQ(pointsOf(env), (Points{{0.0, 0.0}, {1.0, 0.0}}));
    EXPECT_EQ(env.getRangeStart(), 0.0);
    EXPECT_EQ(env.getRangeEnd(), 0.0);

    // The range is kept by insertion, not recomputed from the points.
    EXPECT_TRUE(env.insertPoint(0.5, 1.0));
    EXPECT_EQ(pointsOf(env), (Points{{0.0, 0.0}, {0.5, 1.0}, {1.0, 0.0}}));
    const QMFRange range = env.getRange();
    EXPECT_EQ(range.start, 0.0);
    EXPECT_EQ(range.extent, 0.5);
}

TEST(BreakPointEnvPoints, InsertionKeepsAscendingOrderAndMergesEqualX)
{
    QMBreakPointEnv env;
    for (double x : {0.7, 0.2, 0.9, 0.5, 0.1})
        EXPECT_TRUE(env.insertPoint(x, x * 10.0));
    EXPECT_EQ(pointsOf(env), (Points{{0.0, 0.0}, {0.1, 1.0}, {0.2, 2.0}, {0.5, 5.0}, {0.7, 7.0}, {0.9, 9.0},
                                     {1.0, 0.0}}));

    // An existing x takes the new y; the count stays.
    EXPECT_TRUE(env.insertPoint(0.5, -3.0));
    EXPECT_TRUE(env.insertPoint(1.0, 4.0));
    EXPECT_EQ(env.getPointCount(), 7);
    double x = 0.0;
    double y = 0.0;
    EXPECT_TRUE(env.getPoint(3, x, y));
    EXPECT_EQ(x, 0.5);
    EXPECT_EQ(y, -3.0);
    EXPECT_TRUE(env.getPoint(6, x, y));
    EXPECT_EQ(y, 4.0);

    // A NaN x has no place in the order: refused, nothing changes.
    EXPECT_FALSE(env.insertPoint(kNaN, 1.0));
    EXPECT_EQ(env.getPointCount(), 7);

    // Reads outside the points answer zeros.
    x = y = 5.0;
    EXPECT_FALSE(env.getPoint(7, x, y));
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    EXPECT_FALSE(env.getPoint(-1, x, y));
}

TEST(BreakPointEnvPoints, InsertionWidensTheRangeOnEitherSide)
{
    QMBreakPointEnv env;
    env.insertPoint(-0.5, 0.0); // start moves down, the extent grows by the same amount
    EXPECT_EQ(env.getRangeStart(), -0.5);
    EXPECT_EQ(env.getRangeEnd(), 0.0);
    env.insertPoint(2.0, 0.0);
    EXPECT_EQ(env.getRangeStart(), -0.5);
    EXPECT_EQ(env.getRangeEnd(), 2.0);
    env.insertPoint(1.5, 0.0); // inside: unchanged
    EXPECT_EQ(env.getRange().extent, 2.5);
}

TEST(BreakPointEnvPoints, RemovalNarrowsTheRangeOnlyAtTheEnds)
{
    auto env = envelopeWith({{0.0, 0.0}, {0.25, 1.0}, {0.5, 0.5}, {0.75, 0.2}, {1.0, 0.0}});
    ASSERT_EQ(env->getRangeStart(), 0.0);
    ASSERT_EQ(env->getRangeEnd(), 1.0);

    env->removePoint(2); // inner point: range unchanged
    EXPECT_EQ(env->getRangeStart(), 0.0);
    EXPECT_EQ(env->getRangeEnd(), 1.0);

    env->removePoint(0); // first: start = the second point's x, the end stays
    EXPECT_EQ(env->getRangeStart(), 0.25);
    EXPECT_EQ(env->getRangeEnd(), 1.0);

    env->removePoint(env->getPointCount() - 1); // last: end = the second-to-last x
    EXPECT_EQ(env->getRangeStart(), 0.25);
    EXPECT_EQ(env->getRangeEnd(), 0.75);
    EXPECT_EQ(pointsOf(*env), (Points{{0.25, 1.0}, {0.75, 0.2}}));

    env->removePoint(5); // outside: nothing
    env->removePoint(-1);
    EXPECT_EQ(env->getPointCount(), 2);

    env->removePoint(0);
    env->removePoint(0); // the only point: an empty curve of width 0
    EXPECT_EQ(env->getPointCount(), 0);
    EXPECT_EQ(env->getRange().extent, 0.0);

    env->resetPoints();
    EXPECT_EQ(pointsOf(*env), (Points{{0.0, 0.0}, {1.0, 0.0}}));
    EXPECT_EQ(env->getRangeStart(), 0.0);
    EXPECT_EQ(env->getRangeEnd(), 0.0);
}

TEST(BreakPointEnvPoints, RemovingTheFirstOfPointsBelowTheStartNeverGivesANegativeExtent)
{
    QMBreakPointEnv env; // range (0, 0) although the points reach 1
    env.removePoint(0);  // new start 1 lies past the old end 0
    EXPECT_EQ(env.getRangeStart(), 1.0);
    EXPECT_EQ(env.getRange().extent, 0.0);
}

TEST(BreakPointEnvPoints, CopiesInsertTheSourcesPointsOverTheDefaults)
{
    // Source points away from 0 and 1: the copy keeps its default end points as well.
    QMBreakPointEnv source;
    source.removePoint(0);
    source.insertPoint(0.5, 1.0);
    ASSERT_EQ(pointsOf(source), (Points{{0.5, 1.0}, {1.0, 0.0}}));
    QMBreakPointEnv copy(source);
    EXPECT_EQ(pointsOf(copy), (Points{{0.0, 0.0}, {0.5, 1.0}, {1.0, 0.0}}));
    EXPECT_NE(copy.getId(), source.getId());
    EXPECT_EQ(copy.getRangeStart(), 0.0);
    EXPECT_EQ(copy.getRangeEnd(), 1.0);

    // Points at exactly 0 and 1 replace the defaults.
    auto ends = envelopeWith({{0.0, 0.3}, {0.4, 0.9}, {1.0, 0.7}});
    std::unique_ptr<QMObject> clone(ends->clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_STREQ(clone->getClassName(), "QMBreakPointEnv");
    auto* cloned = dynamic_cast<QMBreakPointEnv*>(clone.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(pointsOf(*cloned), pointsOf(*ends));

    // The copy is independent.
    cloned->movePoint(1, 0.5, 0.0);
    EXPECT_EQ(pointsOf(*ends), (Points{{0.0, 0.3}, {0.4, 0.9}, {1.0, 0.7}}));
}

// ---- movePoint ------------------------------------------------------------------------

namespace {

struct MoveCase {
    const char* name;
    Points start;
    int32_t index;
    double x;
    double y;
    Points expected;
};

const Points kFourPoints{{0.0, 0.0}, {0.4, 0.0}, {0.6, 0.0}, {1.0, 0.0}};
const double kAfterOne = std::nextafter(1.0, 2.0);

const MoveCase kMoveCases[] = {
    {"BeforePreviousLandsJustAfterIt", kFourPoints, 2, 0.3, 0.5,
     {{0.0, 0.0}, {0.4, 0.0}, {0.4 + kSpacing, 0.5}, {1.0, 0.0}}},
    {"OntoPreviousLandsJustAfterIt", kFourPoints, 2, 0.4, 0.0,
     {{0.0, 0.0}, {0.4, 0.0}, {0.4 + kSpacing, 0.0}, {1.0, 0.0}}},
    {"BetweenNeighboursIsTakenAsIs", kFourPoints, 2, 0.5, 0.25, {{0.0, 0.0}, {0.4, 0.0}, {0.5, 0.25}, {1.0, 0.0}}},
    {"PastNextLandsJustBeforeIt", kFourPoints, 1, 0.9, 1.0,
     {{0.0, 0.0}, {0.6 - kSpacing, 1.0}, {0.6, 0.0}, {1.0, 0.0}}},
    // Close to a neighbour, the spacing shrinks to 1% of the old distance.
    {"CloseNeighbourKeepsOnePercent",
     {{0.0, 0.0}, {0.4, 0.0}, {0.4005, 0.0}, {1.0, 0.0}},
     2,
     0.1,
     0.0,
     {{0.0, 0.0}, {0.4, 0.0}, {0.4 + (0.4005 - 0.4) * kFraction, 0.0}, {1.0, 0.0}}},
    {"FirstPointKeepsItsX", kFourPoints, 0, 0.7, 0.9, {{0.0, 0.9}, {0.4, 0.0}, {0.6, 0.0}, {1.0, 0.0}}},
    {"LastPointKeepsItsX", kFourPoints, 3, 0.2, 0.3, {{0.0, 0.0}, {0.4, 0.0}, {0.6, 0.0}, {1.0, 0.3}}},
    {"IndexPastTheEndChangesNothing", kFourPoints, 4, 0.5, 0.5, kFourPoints},
    {"NegativeIndexChangesNothing", kFourPoints, -1, 0.5, 0.5, kFourPoints},
    {"NaNXKeepsTheOldX", kFourPoints, 1, kNaN, 0.8, {{0.0, 0.0}, {0.4, 0.8}, {0.6, 0.0}, {1.0, 0.0}}},
    // One ulp apart there is no room for any spacing: the point stays rather than landing
    // on its neighbour's x.
    {"NoRoomKeepsTheOldX",
     {{0.0, 0.0}, {1.0, 0.0}, {kAfterOne, 0.0}, {2.0, 0.0}},
     2,
     0.5,
     0.7,
     {{0.0, 0.0}, {1.0, 0.0}, {kAfterOne, 0.7}, {2.0, 0.0}}},
};

class MovePoint : public ::testing::TestWithParam<MoveCase> {};

} // namespace

TEST_P(MovePoint, KeepsThePointBetweenItsNeighbours)
{
    const MoveCase& c = GetParam();
    auto env = envelopeWith(c.start);
    const QMFRange rangeBefore = env->getRange();
    env->movePoint(c.index, c.x, c.y);
    EXPECT_EQ(pointsOf(*env), c.expected);
    // A move never updates the range.
    EXPECT_EQ(env->getRange().start, rangeBefore.start);
    EXPECT_EQ(env->getRange().extent, rangeBefore.extent);
    // Order and distinct x survive every move.
    const Points after = pointsOf(*env);
    for (size_t i = 1; i < after.size(); ++i)
        EXPECT_LT(after[i - 1].first, after[i].first) << i;
}

INSTANTIATE_TEST_SUITE_P(BreakPointEnv, MovePoint, ::testing::ValuesIn(kMoveCases),
                         [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.name; });

TEST(BreakPointEnvMove, RandomDragsNeverReorderOrMergePoints)
{
    auto env = envelopeWith({{0.0, 0.0}, {0.2, 0.1}, {0.4, 0.2}, {0.6, 0.3}, {0.8, 0.4}, {1.0, 0.5}});
    std::mt19937 generator(7);
    std::uniform_real_distribution<double> position(-0.5, 1.5);
    std::uniform_int_distribution<int32_t> pick(0, 5);
    for (int step = 0; step < 5000; ++step) {
        env->movePoint(pick(generator), position(generator), position(generator));
        const Points points = pointsOf(*env);
        ASSERT_EQ(points.size(), 6u);
        ASSERT_EQ(points.front().first, 0.0);
        ASSERT_EQ(points.back().first, 1.0);
        for (size_t i = 1; i < points.size(); ++i)
            ASSERT_LT(points[i - 1].first, points[i].first) << "step " << step;
    }
}

// ---- findNearestPoint -----------------------------------------------------------------

TEST(BreakPointEnvNearest, AnswersTheNearestPointWithinTheDistance)
{
    auto env = envelopeWith({{0.0, 0.0}, {0.5, 1.0}, {1.0, 0.0}});
    EXPECT_EQ(env->findNearestPoint(0.45, 0.9, 0.2), 1);
    EXPECT_EQ(env->findNearestPoint(0.9, 0.05, 0.2), 2);
    EXPECT_EQ(env->findNearestPoint(0.0, 0.0, 0.01), 0);
    // No point within 0.1.
    EXPECT_EQ(env->findNearestPoint(0.25, 0.5, 0.1), -1);
    // The distance must exceed the point's distance strictly.
    EXPECT_EQ(env->findNearestPoint(0.5, 0.75, 0.25), -1);
    EXPECT_EQ(env->findNearestPoint(0.5, 0.75, 0.2500001), 1);
    // Ties keep the earlier point.
    EXPECT_EQ(env->findNearestPoint(0.5, 0.0, 1.0), 0);
}

TEST(BreakPointEnvNearest, AFarClickNeverAnswersAPointBeyondTheDistance)
{
    auto env = envelopeWith({{0.0, 0.0}, {1.0, 0.0}});
    // Both points lie farther than sqrt(2) and farther than the distance: nothing is near.
    EXPECT_EQ(env->findNearestPoint(5.0, 5.0, 2.0), -1);
    // Far from both, with a distance that reaches only the second: the second, not point 0.
    EXPECT_EQ(env->findNearestPoint(3.0, 0.0, 2.5), 1);
    // A distance that reaches both answers the nearer one.
    EXPECT_EQ(env->findNearestPoint(10.0, 0.0, 100.0), 1);
    EXPECT_EQ(env->findNearestPoint(-10.0, 0.0, 100.0), 0);
    // NaN coordinates and an empty curve find nothing.
    EXPECT_EQ(env->findNearestPoint(kNaN, 0.0, 100.0), -1);
    QMBreakPointEnv empty;
    empty.removePoint(0);
    empty.removePoint(0);
    EXPECT_EQ(empty.findNearestPoint(0.0, 0.0, 100.0), -1);
}

TEST(BreakPointEnvNearest, AgreesWithABruteForceSearch)
{
    std::mt19937 generator(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<double> wide(-3.0, 3.0);
    QMBreakPointEnv env;
    for (int i = 0; i < 10; ++i)
        env.insertPoint(unit(generator), unit(generator));
    const Points points = pointsOf(env);
    for (int trial = 0; trial < 2000; ++trial) {
        const double x = wide(generator);
        const double y = wide(generator);
        const double maxDistance = unit(generator) * 4.0;
        int expected = -1;
        double bestDistance = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < points.size(); ++i) {
            const double distance = std::hypot(x - points[i].first, y - points[i].second);
            if (distance < bestDistance) {
                bestDistance = distance;
                expected = static_cast<int>(i);
            }
        }
        if (!(bestDistance < maxDistance))
            expected = -1;
        ASSERT_EQ(env.findNearestPoint(x, y, maxDistance), expected) << x << ", " << y << " within " << maxDistance;
    }
}

// ---- valueAt --------------------------------------------------------------------------

namespace {

struct ValueCase {
    const char* name;
    double x;
    bool interpolate;
    double expected;
};

// On (0, 0), (0.5, 1), (1, 0.5).
const ValueCase kValueCases[] = {
    {"LinearQuarter", 0.25, true, 0.5},
    {"StepQuarterHoldsThePreviousY", 0.25, false, 0.0},
    {"LinearSecondSegment", 0.75, true, 0.75},
    {"StepSecondSegment", 0.75, false, 1.0},
    {"OnAPointLinear", 0.5, true, 1.0},
    {"OnAPointStep", 0.5, false, 1.0},
    {"FirstPoint", 0.0, true, 0.0},
    {"LastPoint", 1.0, false, 0.5},
    // Outside the points the curve holds its end values.
    {"BeforeTheFirstPointLinear", -2.0, true, 0.0},
    {"BeforeTheFirstPointStep", -0.1, false, 0.0},
    {"AfterTheLastPointLinear", 1.5, true, 0.5},
    {"AfterTheLastPointStep", 1e300, false, 0.5},
    {"NaNHoldsTheLastValue", kNaN, true, 0.5},
};

class ValueAt : public ::testing::TestWithParam<ValueCase> {};

} // namespace

TEST_P(ValueAt, MatchesTheCurve)
{
    const ValueCase& c = GetParam();
    auto env = envelopeWith({{0.0, 0.0}, {0.5, 1.0}, {1.0, 0.5}});
    EXPECT_EQ(env->valueAt(c.x, c.interpolate), c.expected);
}

INSTANTIATE_TEST_SUITE_P(BreakPointEnv, ValueAt, ::testing::ValuesIn(kValueCases),
                         [](const ::testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

TEST(BreakPointEnvValue, FollowsTheStraightLinesBetweenRandomPoints)
{
    std::mt19937 generator(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    QMBreakPointEnv env;
    for (int i = 0; i < 12; ++i)
        env.insertPoint(unit(generator), unit(generator) * 2.0 - 1.0);
    const Points points = pointsOf(env);
    for (int trial = 0; trial < 1000; ++trial) {
        const double x = unit(generator);
        size_t b = 0;
        while (points[b].first < x)
            ++b;
        if (points[b].first == x) {
            EXPECT_EQ(env.valueAt(x, true), points[b].second);
            continue;
        }
        const auto& lo = points[b - 1];
        const auto& hi = points[b];
        const double t = (x - lo.first) / (hi.first - lo.first);
        EXPECT_NEAR(env.valueAt(x, true), lo.second * (1.0 - t) + hi.second * t, 1e-12) << x;
        EXPECT_EQ(env.valueAt(x, false), lo.second) << x;
    }
    QMBreakPointEnv empty;
    empty.removePoint(0);
    empty.removePoint(0);
    EXPECT_EQ(empty.valueAt(0.5, true), 0.0);
}

// ---- render ---------------------------------------------------------------------------

namespace {

struct RenderCase {
    const char* name;
    Points points;
    int count;
    std::vector<double> expected;
};

const RenderCase kRenderCases[] = {
    {"Ramp", {{0.0, 0.0}, {1.0, 1.0}}, 4, {0.0, 0.25, 0.5, 0.75}},
    {"Triangle", {{0.0, 0.0}, {0.5, 1.0}, {1.0, 0.0}}, 8, {0.0, 0.25, 0.5, 0.75, 1.0, 0.75, 0.5, 0.25}},
    // 0.375 * 4 = 1.5 rounds up to 2 samples, 0.625 * 4 = 2.5 to 3: the second segment
    // runs out of room after two.
    {"HalvesRoundUpAndRoomRunsOut", {{0.0, 0.0}, {0.375, 1.0}, {1.0, 0.0}}, 4, {0.0, 0.5, 1.0, 1.0 - 1.0 / 3.0}},
    // A segment of half a sample gets one.
    {"HalfASampleGetsOne", {{0.0, 0.0}, {0.125, 1.0}, {1.0, 1.0}}, 4, {0.0, 1.0, 1.0, 1.0}},
    // A curve that ends before x = 1 leaves its last sample repeated; the last y itself
    // is never written.
    {"ShortCurveRepeatsItsLastSample", {{0.0, 0.0}, {0.5, 1.0}}, 4, {0.0, 0.5, 0.5, 0.5}},
    // Segments shorter than half a sample write nothing; the next one starts at out[0].
    {"ShortSegmentsAreSkipped", {{0.0, 0.2}, {0.01, 0.4}, {0.02, 0.6}, {0.5, 1.0}}, 4, {0.6, 0.8, 0.8, 0.8}},
    // Nothing written by any segment: the last point's y, or silence for no points.
    {"OnePointIsItsY", {{0.3, 0.7}}, 3, {0.7, 0.7, 0.7}},
    {"CollapsedPointsGiveTheLastY", {{0.0, 0.1}, {0.01, 0.9}}, 4, {0.9, 0.9, 0.9, 0.9}},
    {"EmptyCurveIsSilence", {}, 2, {0.0, 0.0}},
};

class Render : public ::testing::TestWithParam<RenderCase> {};

} // namespace

TEST_P(Render, LaysTheCurveOverTheBlock)
{
    const RenderCase& c = GetParam();
    auto env = envelopeWith(c.points);
    const std::vector<double> out = rendered(*env, c.count);
    ASSERT_EQ(out.size(), c.expected.size());
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_NEAR(out[i], c.expected[i], 1e-15) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(BreakPointEnv, Render, ::testing::ValuesIn(kRenderCases),
                         [](const ::testing::TestParamInfo<RenderCase>& info) { return info.param.name; });

TEST(BreakPointEnvRender, ALongBlockFollowsTheLinearCurve)
{
    // Over a block the rendered curve is the linear curve sampled at i / count wherever
    // the points fall on whole samples.
    auto env = envelopeWith({{0.0, -1.0}, {0.25, 1.0}, {0.75, 0.0}, {1.0, 0.5}});
    const int count = 4096;
    const std::vector<double> out = rendered(*env, count);
    for (int i = 0; i < count; ++i)
        ASSERT_NEAR(out[i], env->valueAt(static_cast<double>(i) / count, true), 1e-12) << i;
}

TEST(BreakPointEnvRender, WritesNothingForAnEmptyBlock)
{
    QMBreakPointEnv env;
    double sample = 5.0;
    env.render(&sample, 0);
    env.render(&sample, -3);
    env.render(nullptr, 4);
    EXPECT_EQ(sample, 5.0);
}
