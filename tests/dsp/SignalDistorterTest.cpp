/*
 * Checks a waveshaper that looks its output up in a 4096-entry table: sample times drive picks an
 * entry, and the stored value v, between 0 and 1, comes out as 2v - 1. The table is filled from a
 * power function or from a breakpoint curve when the object is activated, and it goes away on
 * deactivation or when the curve is cleared. Tests therefore choose the shape, activate, and only
 * then process. Expected values come from a small model of the lookup, from the curve's formula,
 * or from figures worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/QMSignalDistorter.h"

using namespace quillmere;

namespace {

constexpr int kTable = 4096;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kPi = std::acos(-1.0);

// The entry an input in [-1, 1] reads: the range laid over the 4096 entries, held at the
// ends.
int referenceEntry(double driven)
{
    // An input of -0.75 gives 0.25 * 2048 = entry 512, and 0.0 gives the centre entry 2048. The
    // limits are applied while the value is still a double, because casting an infinite or huge
    // double to int is undefined. NaN must not be passed in: it fails both comparisons and would
    // reach the cast.
    const double position = std::floor((driven + 1.0) * 2048.0);
    if (position < 0.0)
        return 0;
    if (position > kTable - 1)
        return kTable - 1;
    return static_cast<int>(position);
}

// With exponent 1 the table is i / 4096, so the output is the input quantised down to a
// multiple of 1 / 2048.
double identityShape(double driven)
{
    // For 0.25 the entry is 1.25 * 2048 = 2560, and 2560 / 4096 * 2 - 1 gives 0.25 back.
    return referenceEntry(driven) / 4096.0 * 2.0 - 1.0;
}

std::vector<double> processed(QMSignalDistorter& d, const std::vector<double>& in, double driveStart, double driveEnd)
{
    // The fill value lies outside the shaper's output range of -1 to 1, so a sample that process()
    // leaves unwritten shows up in the comparison.
    std::vector<double> out(in.size(), -99.0);
    d.process(out.data(), in.data(), static_cast<int32_t>(in.size()), driveStart, driveEnd);
    return out;
}

// The signal shaper's way of setting up a curve: clear, insert, activate.
void setCurve(QMSignalDistorter& d, const std::vector<std::pair<double, double>>& points)
{
    // Clearing leaves the two default end points, at x = 0 and x = 1. Inserting at those positions
    // replaces them rather than adding to them, which is why a three-point list yields a count of
    // 3. Activation comes last because it builds the table from the points present.
    d.clearCurve();
    for (const auto& p : points)
        EXPECT_TRUE(d.insertCurvePoint(p.first, p.second));
    d.setActive(true);
}

} // namespace

TEST(SignalDistorter, StartsInactiveWithoutATable)
{
    QMSignalDistorter d(0.5, QMSignalDistorter::kPowerCurve);
    EXPECT_STREQ(d.getClassName(), "QMSignalDistorter");
    EXPECT_FALSE(d.isActive());
    EXPECT_EQ(d.getTable(), nullptr);
    EXPECT_EQ(d.getMode(), 1);
    EXPECT_EQ(d.getExponent(), 0.5);
    // The curve object holds its two default points even in power mode, where they do not shape
    // the signal.
    EXPECT_EQ(d.getCurve().getPointCount(), 2);
    EXPECT_EQ(d.shapeMagnitude(0.5), 0.0);

    // Without a table the output is silence, whatever the input.
    const std::vector<double> out = processed(d, {0.5, -1.0, kNaN}, 1.0, 1.0);
    EXPECT_EQ(out, (std::vector<double>{0.0, 0.0, 0.0}));
}

// Entry i samples the curve at i / 4096, not i / 4095, so the last entry falls just short of 1.
TEST(SignalDistorter, PowerTableIsTheCurveSampledAtWholeSteps)
{
    for (double exponent : {0.5, 1.0, 2.0, 3.7}) {
        QMSignalDistorter d(exponent, QMSignalDistorter::kPowerCurve);
        d.setActive(true);
        EXPECT_TRUE(d.isActive());
        const double* table = d.getTable();
        ASSERT_NE(table, nullptr);
        for (int i = 0; i < kTable; ++i)
            ASSERT_DOUBLE_EQ(table[i], std::pow(i / 4096.0, exponent)) << "exponent " << exponent << " entry " << i;
        d.setActive(false);
        EXPECT_FALSE(d.isActive());
        EXPECT_EQ(d.getTable(), nullptr);
    }
}

TEST(SignalDistorter, ExponentOnePassesTheSignalQuantised)
{
    QMSignalDistorter d(1.0, QMSignalDistorter::kPowerCurve);
    d.setActive(true);
    std::vector<double> in;
    for (int i = 0; i <= 400; ++i)
        in.push_back(-1.0 + i / 200.0);
    const std::vector<double> out = processed(d, in, 1.0, 1.0);
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(out[i], identityShape(in[i])) << in[i];
        EXPECT_LE(out[i], in[i]);
        // One quantising step is 2 / 4096. Input 1.0 is held at the last entry and comes out
        // exactly one full step low, so the strict comparison needs the tiny extra margin.
        EXPECT_GT(out[i], in[i] - 2.0 / 4096.0 - 1e-15);
    }
    // 1.0 lands on the last entry: 4095/4096 * 2 - 1.
    EXPECT_EQ(processed(d, {1.0}, 1.0, 1.0)[0], 4095.0 / 4096.0 * 2.0 - 1.0);
    EXPECT_EQ(processed(d, {-1.0}, 1.0, 1.0)[0], -1.0);
    EXPECT_EQ(processed(d, {0.0}, 1.0, 1.0)[0], 0.0);
}

namespace {

// One sample and drive pair, with the table entry the lookup must end up on.
struct LimitCase {
    const char* name;
    double sample;
    double drive;
    int entry;
};

// The flipped case reads entry 512, from 0.75 * -1 = -0.75. The entries for NaN are written out
// because referenceEntry cannot take it; infinite drive on silence belongs with them, since 0
// times infinity is NaN.
const LimitCase kLimitCases[] = {
    {"AboveOne", 1.5, 1.0, kTable - 1},
    {"BelowMinusOne", -1.5, 1.0, 0},
    {"DrivenPastOne", 0.5, 4.0, kTable - 1},
    {"DrivenPastMinusOne", -0.5, 4.0, 0},
    {"NegativeDriveFlips", 0.75, -1.0, referenceEntry(-0.75)},
    {"PlusInfinity", kInf, 1.0, kTable - 1},
    {"MinusInfinity", -kInf, 1.0, 0},
    {"HugeDrive", 1e-3, 1e300, kTable - 1},
    // NaN, and an infinite drive meeting silence, shape like silence: the centre entry.
    {"NaNSample", kNaN, 1.0, kTable / 2},
    {"NaNDrive", 0.5, kNaN, kTable / 2},
    {"InfiniteDriveOnSilence", 0.0, kInf, kTable / 2},
};

class DistorterLimits : public ::testing::TestWithParam<LimitCase> {};

} // namespace

TEST_P(DistorterLimits, ReadsAnEntryInsideTheTable)
{
    const LimitCase& c = GetParam();
    // Exponent 2 makes every entry distinct and different from its neighbours' outputs.
    QMSignalDistorter d(2.0, QMSignalDistorter::kPowerCurve);
    d.setActive(true);
    // Entry 512 gives 0.125 squared, times 2, minus 1 = -0.96875. The centre entry gives -0.5, so
    // with this exponent silence does not come out as 0.
    const double expected = std::pow(c.entry / 4096.0, 2.0) * 2.0 - 1.0;
    const double out = processed(d, {c.sample}, c.drive, c.drive)[0];
    EXPECT_TRUE(std::isfinite(out));
    EXPECT_DOUBLE_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(SignalDistorter, DistorterLimits, ::testing::ValuesIn(kLimitCases),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

TEST(SignalDistorter, DriveRampsAcrossTheBlock)
{
    QMSignalDistorter d(1.0, QMSignalDistorter::kPowerCurve);
    d.setActive(true);
    // Drive 0, 0.5, 1, 1.5 on a constant 0.5: the ramp stops a step short of driveEnd.
    const std::vector<double> out = processed(d, {0.5, 0.5, 0.5, 0.5}, 0.0, 2.0);
    EXPECT_EQ(out[0], identityShape(0.0));
    EXPECT_EQ(out[1], identityShape(0.25));
    EXPECT_EQ(out[2], identityShape(0.5));
    EXPECT_EQ(out[3], identityShape(0.75));

    // In place gives the same.
    std::vector<double> inPlace{0.5, 0.5, 0.5, 0.5};
    // Input and output may be the same array, as each sample is read before its place is
    // overwritten.
    d.process(inPlace.data(), inPlace.data(), 4, 0.0, 2.0);
    EXPECT_EQ(inPlace, out);

    // An empty block writes nothing.
    double sample = 7.0;
    d.process(&sample, &sample, 0, 1.0, 1.0);
    EXPECT_EQ(sample, 7.0);
}

TEST(SignalDistorter, BreakpointTableIsTheRenderedCurve)
{
    QMSignalDistorter d(1.0, QMSignalDistorter::kBreakpointCurve);
    EXPECT_EQ(d.getCurvePointCount(), 2);
    // The peak at x = 0.5 falls exactly on entry 2048, so both slopes can be checked with simple
    // fractions.
    setCurve(d, {{0.0, 0.0}, {0.5, 1.0}, {1.0, 0.5}});
    EXPECT_EQ(d.getCurvePointCount(), 3);
    const double* table = d.getTable();
    ASSERT_NE(table, nullptr);
    // 2048 entries rising from 0 by 1/2048, then 2048 falling from 1 by 0.5/2048.
    for (int i = 0; i < 2048; ++i)
        ASSERT_DOUBLE_EQ(table[i], i / 2048.0) << i;
    for (int m = 0; m < 2048; ++m)
        ASSERT_DOUBLE_EQ(table[2048 + m], 1.0 - 0.5 * m / 2048.0) << m;

    // A sample maps through the curve: input 0 sits at x = 0.5, the peak.
    EXPECT_DOUBLE_EQ(processed(d, {0.0}, 1.0, 1.0)[0], 1.0);
    EXPECT_DOUBLE_EQ(processed(d, {-1.0}, 1.0, 1.0)[0], -1.0);
}

TEST(SignalDistorter, IdentityCurveMapsASineOntoItself)
{
    QMSignalDistorter d(1.0, QMSignalDistorter::kBreakpointCurve);
    // This straight line fills the table with i / 4096, the same as exponent 1 in power mode, so
    // identityShape is the right model here too.
    setCurve(d, {{0.0, 0.0}, {1.0, 1.0}});
    std::vector<double> sine(512);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = std::sin(2.0 * kPi * static_cast<double>(i) / 128.0);
    const std::vector<double> out = processed(d, sine, 1.0, 1.0);
    for (size_t i = 0; i < sine.size(); ++i)
        ASSERT_EQ(out[i], identityShape(sine[i])) << i;
}

TEST(SignalDistorter, CurveEditingBelongsToTheBreakpointMode)
{
    QMSignalDistorter power(1.0, QMSignalDistorter::kPowerCurve);
    // In power mode edits are refused and the reported count is 0, though the curve object
    // underneath keeps its two points.
    EXPECT_FALSE(power.insertCurvePoint(0.5, 1.0));
    EXPECT_FALSE(power.moveCurvePoint(0, 0.0, 1.0));
    EXPECT_EQ(power.getCurvePointCount(), 0);
    EXPECT_EQ(power.getCurve().getPointCount(), 2);

    QMSignalDistorter curve(1.0, QMSignalDistorter::kBreakpointCurve);
    EXPECT_TRUE(curve.insertCurvePoint(0.5, 1.0));
    // Index 1 is the point just inserted, since points are ordered by x and it lies between the
    // default ends.
    EXPECT_TRUE(curve.moveCurvePoint(1, 0.25, 0.5));
    EXPECT_EQ(curve.getCurvePointCount(), 3);
    double x = 0.0;
    double y = 0.0;
    curve.getCurve().getPoint(1, x, y);
    EXPECT_EQ(x, 0.25);
    EXPECT_EQ(y, 0.5);

    // clearCurve frees the table and puts the default points back.
    curve.setActive(true);
    ASSERT_NE(curve.getTable(), nullptr);
    curve.clearCurve();
    EXPECT_EQ(curve.getTable(), nullptr);
    EXPECT_EQ(curve.getCurvePointCount(), 2);
    // The default curve (0, 0), (1, 0) shapes everything to the bottom.
    curve.setActive(true);
    EXPECT_EQ(processed(curve, {0.9, -0.3}, 1.0, 1.0), (std::vector<double>{-1.0, -1.0}));
}

TEST(SignalDistorter, AnUnknownModeBuildsNoTable)
{
    QMSignalDistorter d(1.0, 3);
    d.setActive(true);
    // Being active does not imply having a table, so code that reads getTable() must check for
    // null.
    EXPECT_TRUE(d.isActive());
    EXPECT_EQ(d.getTable(), nullptr);
    EXPECT_EQ(processed(d, {0.5}, 1.0, 1.0), (std::vector<double>{0.0}));
}

// The magnitude lookup spreads 0 to 1 over all 4096 entries, ignores the sign and returns the
// stored value without stretching it to -1 to 1. For 0.30, 0.30 * 4096 = 1228.8 reads entry 1228.
// NaN reads as 0, and anything from 1 upwards is held at entry 4095.
TEST(SignalDistorter, ShapeMagnitudeReadsTheQuantisedSquareRoot)
{
    QMSignalDistorter d(0.5, QMSignalDistorter::kPowerCurve);
    d.setActive(true);
    EXPECT_DOUBLE_EQ(d.shapeMagnitude(1.0), std::sqrt(4095.0 / 4096.0));
    EXPECT_DOUBLE_EQ(d.shapeMagnitude(0.5), std::sqrt(0.5));
    EXPECT_DOUBLE_EQ(d.shapeMagnitude(0.25), 0.5);
    EXPECT_EQ(d.shapeMagnitude(-0.25), d.shapeMagnitude(0.25));
    EXPECT_DOUBLE_EQ(d.shapeMagnitude(0.30), std::sqrt(std::floor(0.30 * 4096.0) / 4096.0));
    EXPECT_EQ(d.shapeMagnitude(0.0), 0.0);
    EXPECT_EQ(d.shapeMagnitude(kNaN), 0.0);
    EXPECT_EQ(d.shapeMagnitude(kInf), d.shapeMagnitude(1.0));
    EXPECT_EQ(d.shapeMagnitude(7.0), d.shapeMagnitude(1.0));
}

TEST(SignalDistorter, CopiesOwnTheirCurveAndBuildTheirOwnTable)
{
    QMSignalDistorter source(1.0, QMSignalDistorter::kBreakpointCurve);
    setCurve(source, {{0.0, 0.2}, {0.5, 0.9}, {1.0, 0.4}});
    std::unique_ptr<QMObject> object(source.clone());
    auto* copy = dynamic_cast<QMSignalDistorter*>(object.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->getId(), source.getId());
    EXPECT_EQ(copy->getMode(), source.getMode());
    EXPECT_EQ(copy->getExponent(), source.getExponent());
    // A copied block starts inactive: no table until it is activated.
    EXPECT_FALSE(copy->isActive());
    EXPECT_EQ(copy->getTable(), nullptr);

    copy->setActive(true);
    ASSERT_NE(copy->getTable(), nullptr);
    EXPECT_NE(copy->getTable(), source.getTable());
    // The tables have to be compared before the source is cleared below, because clearing frees
    // the source's table.
    for (int i = 0; i < kTable; ++i)
        ASSERT_EQ(copy->getTable()[i], source.getTable()[i]) << i;

    // Editing or freeing one leaves the other alone.
    source.clearCurve();
    EXPECT_EQ(copy->getCurvePointCount(), 3);
    EXPECT_NE(copy->getTable(), nullptr);
    // Input 0 reads entry 2048, the copied point at x = 0.5 with height 0.9, so the output is
    // still 0.8 after the source went back to its default curve.
    EXPECT_EQ(processed(*copy, {0.0}, 1.0, 1.0)[0], 0.9 * 2.0 - 1.0);
}
