/*
 * Checks the five waveform tables point by point against formulas restated here, then checks how
 * the tables are stored and handed out. The point functions give the expected value for an index,
 * and processTable fetches a table from the shared store together with its length. Comparisons are
 * exact, with no tolerance, so the formulas must round just as the tables do. The last tests
 * compare pointers, since a table must be built once per store and keep its address.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/QMWaveforms.h"

using namespace quillmere;

namespace {

constexpr int kLength = 32768;
// The tables' single-precision constants, written out as their widened values.
constexpr double kTwoPiSingle = 6.2831854820251465;
constexpr double kSquareLevel = 0.9990000128746033;
// This is 25/8192, which a double holds exactly, so its small multiples and the sums along an edge
// are exact too; the edge checks below rely on that.
constexpr double kSquareStep = 0.0030517578125;

// Expected points from the tables' definitions.
double sinePoint(int i)
{
    return std::sin(i * kTwoPiSingle / 32768);
}

// Five pieces: rise, high plateau, fall, low plateau, rise. The edges do not meet the plateaus
// evenly: point 326 is 326 steps (about 0.9949), point 327 is already at the plateau level, and
// point 32440 drops to -328 steps, slightly below -1, before climbing to -1 step at 32767.
double squarePoint(int i)
{
    if (i <= 326)
        return i * kSquareStep;
    if (i <= 16055)
        return kSquareLevel;
    if (i <= 16710)
        return (327 - (i - 16056)) * kSquareStep;
    if (i <= 32439)
        return -kSquareLevel;
    return (i - 32440 - 328) * kSquareStep;
}

// Both points at the turn hold the same value: 16383 gives -1 + 16383/8192 and 16384 gives 1 -
// 1/8192, which are equal.
double trianglePoint(int i)
{
    return i <= 16383 ? -1.0 + i / 8192.0 : 1.0 - (i - 16383) / 8192.0;
}

double sawPoint(int i)
{
    return -1.0 + i / 16384.0;
}

double raisedCosinePoint(int i)
{
    return (1.0 - std::cos(i * 0.0001917476038215682)) * 0.5;
}

const double* processTable(int32_t type)
{
    int32_t length = 0;
    const double* table = QMWaveforms::instance()->getTable(length, type);
    // A fatal ASSERT cannot be used in a function that returns a value, so a wrong length is
    // recorded here and the table is still returned.
    EXPECT_EQ(length, kLength);
    return table;
}

} // namespace

TEST(QMWaveforms, EveryTableHoldsItsDefinedPoints)
{
    struct Case {
        const char* name;
        int32_t type;
        double (*point)(int);
    };
    const Case cases[] = {
        {"sine", QMWaveforms::kSine, sinePoint},
        {"square", QMWaveforms::kSquare, squarePoint},
        {"triangle", QMWaveforms::kTriangle, trianglePoint},
        {"saw", QMWaveforms::kSaw, sawPoint},
        {"raised cosine", QMWaveforms::kRaisedCosine, raisedCosinePoint},
    };
    for (const Case& c : cases) {
        const double* table = processTable(c.type);
        ASSERT_NE(table, nullptr) << c.name;
        for (int i = 0; i < kLength; ++i)
            ASSERT_EQ(table[i], c.point(i)) << c.name << " point " << i;
    }
}

TEST(QMWaveforms, WidenedConstantsAreTheSinglePrecisionValues)
{
    EXPECT_EQ((double)6.2831855f, kTwoPiSingle);
    EXPECT_EQ((double)0.999f, kSquareLevel);
    // Ties the literal in raisedCosinePoint to the same two pi divided by the table length.
    EXPECT_EQ(kTwoPiSingle / 32768, 0.0001917476038215682);
    EXPECT_EQ(100.0 / 32768, kSquareStep);
}

TEST(QMWaveforms, SquareIsATrapezoidWithLongPlateaus)
{
    const double* square = processTable(QMWaveforms::kSquare);
    ASSERT_NE(square, nullptr);
    // Points 327 to 16055 are high and 16711 to 32439 are low, 15729 each.
    EXPECT_EQ(std::count(square, square + kLength, kSquareLevel), 15729);
    EXPECT_EQ(std::count(square, square + kLength, -kSquareLevel), 15729);
    EXPECT_EQ(*std::min_element(square, square + kLength), -1.0009765625);
    EXPECT_EQ(square[0], 0.0);
    EXPECT_EQ(square[326], 326 * kSquareStep);
    EXPECT_EQ(square[16056], 327 * kSquareStep);
    EXPECT_EQ(square[16710], -327 * kSquareStep);
    EXPECT_EQ(square[32440], -1.0009765625);
    EXPECT_EQ(square[32767], -kSquareStep);
    // Each edge point is its neighbour plus or minus one step.
    for (int i = 1; i <= 326; ++i)
        ASSERT_EQ(square[i], square[i - 1] + kSquareStep) << i;
    // Starts at 16057 because 16056 follows the plateau, whose level is not a whole number of
    // steps.
    for (int i = 16057; i <= 16710; ++i)
        ASSERT_EQ(square[i], square[i - 1] - kSquareStep) << i;
    for (int i = 32441; i < kLength; ++i)
        ASSERT_EQ(square[i], square[i - 1] + kSquareStep) << i;
}

TEST(QMWaveforms, SawAndTriangleEnds)
{
    const double* saw = processTable(QMWaveforms::kSaw);
    const double* triangle = processTable(QMWaveforms::kTriangle);
    ASSERT_NE(saw, nullptr);
    ASSERT_NE(triangle, nullptr);
    EXPECT_EQ(saw[0], -1.0);
    EXPECT_EQ(saw[kLength - 1], 0.99993896484375);
    EXPECT_EQ(triangle[0], -1.0);
    EXPECT_EQ(triangle[kLength - 1], -1.0);
    // The peak 1.0 is never stored.
    EXPECT_EQ(std::count(triangle, triangle + kLength, 1.0), 0);
    EXPECT_EQ(*std::max_element(triangle, triangle + kLength), 1.0 - 1.0 / 8192.0);
}

TEST(QMWaveforms, UnknownTypesAnswerNullButStillReportTheLength)
{
    for (const int32_t type : {0, 6, -1, 1000}) {
        // A value no call should leave behind, so the check shows that the length is written even
        // when the answer is null.
        int32_t length = -7;
        EXPECT_EQ(QMWaveforms::instance()->getTable(length, type), nullptr) << type;
        EXPECT_EQ(length, kLength) << type;
    }
}

TEST(QMWaveforms, TheProcessTablesExistBeforeAnyoneAsksAndStayPut)
{
    // Every table was built before main; asking again and initialising again change
    // nothing.
    const double* before[5];
    for (int32_t type = 1; type <= 5; ++type) {
        before[type - 1] = processTable(type);
        ASSERT_NE(before[type - 1], nullptr) << type;
    }
    QMWaveforms* instance = QMWaveforms::instance();
    QMWaveforms::initialise();
    EXPECT_EQ(QMWaveforms::instance(), instance);
    instance->buildSineTable();
    instance->buildHannTable();
    for (int32_t type = 1; type <= 5; ++type)
        EXPECT_EQ(processTable(type), before[type - 1]) << type;
}

TEST(QMWaveforms, AStandaloneStoreBuildsEachTableOnceOnFirstRequest)
{
    QMWaveforms store;
    store.buildSawTable();
    int32_t length = 0;
    const double* saw = store.getTable(length, QMWaveforms::kSaw);
    ASSERT_NE(saw, nullptr);
    EXPECT_EQ(saw[kLength - 1], 0.99993896484375);
    // Building again keeps the one table.
    store.buildSawTable();
    EXPECT_EQ(store.getTable(length, QMWaveforms::kSaw), saw);

    // A table nobody built is built by the request, with the same points as the process
    // store's, and kept for later requests.
    for (int32_t type = 1; type <= 5; ++type) {
        // Cleared each time so that a stale length from the previous call cannot pass.
        length = 0;
        const double* table = store.getTable(length, type);
        EXPECT_EQ(length, kLength);
        ASSERT_NE(table, nullptr) << type;
        EXPECT_NE(table, processTable(type)) << "each store owns its tables";
        EXPECT_TRUE(std::equal(table, table + kLength, processTable(type))) << type;
        EXPECT_EQ(store.getTable(length, type), table) << type;
    }
    EXPECT_EQ(store.getTable(length, 6), nullptr);
}
