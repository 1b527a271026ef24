#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dsp/QMOscilBank.h"

using namespace quillmere;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;
constexpr double kTableLength = 32768.0;
// The table is read without interpolation: a read position's fraction is dropped, which
// is at most one point of 2 pi / 32768 radians; the table's own angles use the
// single-precision 2 pi, which adds less than 2e-7.
constexpr double kLookupTolerance = 2.5e-4;

// Distance between two read positions around the table.
double circularDistance(double a, double b)
{
    const double d = std::fabs(a - b);
    return std::min(d, kTableLength - d);
}

// Targets for every partial: one amplitude and one pitch offset.
std::vector<double> targets(const std::vector<double>& amplitudes, double pitch = 0.0)
{
    std::vector<double> pairs;
    for (const double a : amplitudes) {
        pairs.push_back(a);
        pairs.push_back(pitch);
    }
    return pairs;
}

std::vector<double> run(QMOscilBank& bank, int count, const std::vector<double>& pairs)
{
    std::vector<double> out(static_cast<size_t>(count), 99.0);
    bank.process(count, pairs.empty() ? nullptr : pairs.data(), out.data());
    return out;
}

} // namespace

TEST(QMOscilBank, NameAndStateBeforeActivation)
{
    QMOscilBank bank;
    EXPECT_STREQ(bank.getClassName(), "QMOscilBank");
    EXPECT_EQ(bank.getTableLength(), 32768);
    EXPECT_EQ(bank.getPartialCount(), 0);
    // Without partials the bank is silent.
    EXPECT_EQ(run(bank, 8, {}), std::vector<double>(8, 0.0));
    // Nothing is written for an empty block or a missing output.
    std::vector<double> out(4, 99.0);
    bank.process(0, nullptr, out.data());
    bank.process(-3, nullptr, out.data());
    bank.process(4, nullptr, nullptr);
    EXPECT_EQ(out, std::vector<double>(4, 99.0));
}

TEST(QMOscilBank, PartialFrequenciesAroundTheBase)
{
    struct Case {
        const char* name;
        int32_t count;
        double base;
        double partialsPerOctave;
        std::vector<double> frequencies;
    };
    const Case cases[] = {
        {"four over two octaves", 4, 440.0, 2.0, {220.0, 311.1269837220809, 440.0, 622.2539674441618}},
        {"three over one octave", 3, 100.0, 3.0, {35.35533905932738, 70.71067811865476, 141.4213562373095}},
        {"one partial half an octave down", 1, 1000.0, 1.0, {707.1067811865476}},
        {"no spacing keeps the base", 2, 50.0, 0.0, {50.0, 50.0}},
        {"negative spacing keeps the base", 2, 50.0, -1.0, {50.0, 50.0}},
        {"NaN spacing keeps the base", 2, 50.0, kNaN, {50.0, 50.0}},
    };
    for (const Case& c : cases) {
        QMOscilBank bank;
        bank.activate(true, 44100.0, c.count, c.base, c.partialsPerOctave);
        ASSERT_EQ(bank.getPartialCount(), c.count) << c.name;
        EXPECT_TRUE(bank.isActive()) << c.name;
        for (int32_t i = 0; i < c.count; ++i) {
            EXPECT_DOUBLE_EQ(bank.getFrequency(i), c.frequencies[i]) << c.name << ", partial " << i;
            EXPECT_DOUBLE_EQ(bank.getIncrement(i), kTableLength * c.frequencies[i] / 44100.0) << c.name << ", " << i;
            EXPECT_EQ(bank.getPhase(i), 0.0) << c.name;
            EXPECT_EQ(bank.getAmplitude(i), 0.0) << c.name;
        }
    }
}

TEST(QMOscilBank, CountsAndRatesOutsideTheirRanges)
{
    QMOscilBank bank;
    bank.activate(true, 44100.0, -3, 440.0, 1.0);
    EXPECT_EQ(bank.getPartialCount(), 0);
    EXPECT_EQ(run(bank, 4, {}), std::vector<double>(4, 0.0));

    bank.activate(true, 44100.0, 1 << 20, 440.0, 1.0);
    EXPECT_EQ(bank.getPartialCount(), QMOscilBank::kMaximumPartials);

    // A rate of 0 gives increments of 0 rather than infinities: the partials hold still
    // on the table's first point, which is 0.
    for (const double rate : {0.0, -44100.0, kNaN}) {
        bank.activate(true, rate, 2, 440.0, 1.0);
        EXPECT_EQ(bank.getIncrement(0), 0.0) << rate;
        EXPECT_EQ(run(bank, 16, targets({1.0, 1.0})), std::vector<double>(16, 0.0)) << rate;
    }

    // Indexes outside the partials answer 0.
    bank.activate(true, 44100.0, 2, 440.0, 1.0);
    for (const int32_t index : {-1, 2, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(bank.getFrequency(index), 0.0) << index;
        EXPECT_EQ(bank.getIncrement(index), 0.0) << index;
        EXPECT_EQ(bank.getPhase(index), 0.0) << index;
        EXPECT_EQ(bank.getAmplitude(index), 0.0) << index;
    }

    // Switched off, the partials are gone; the count stays as given.
    bank.activate(false, 44100.0, 2, 440.0, 1.0);
    EXPECT_FALSE(bank.isActive());
    EXPECT_EQ(bank.getPartialCount(), 2);
    EXPECT_EQ(bank.getFrequency(0), 0.0);
    EXPECT_EQ(run(bank, 4, targets({1.0, 1.0})), std::vector<double>(4, 0.0));
}

// One partial at base / sqrt(2): its read position after n samples is n times the whole
// increment 32768 * f / rate around the table, fraction included, and its output is the
// sine of that phase. Advancing by the integer part alone would leave the slowest row
// silent and put every other one off pitch.
struct PhaseCase {
    const char* name;
    double rate;
    double base;
};

void PrintTo(const PhaseCase& c, std::ostream* os)
{
    *os << c.name;
}

class PhaseAdvance : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(PhaseAdvance, FollowsTheWholeIncrement)
{
    const PhaseCase& c = GetParam();
    const double frequency = c.base / std::sqrt(2.0);
    const double increment = kTableLength * frequency / c.rate;
    QMOscilBank bank;
    bank.activate(true, c.rate, 1, c.base, 1.0);
    const int count = 64;
    int64_t n = 0;
    for (int block = 0; block < 12; ++block) {
        const std::vector<double> out = run(bank, count, targets({1.0}));
        for (int i = 0; i < count; ++i, ++n) {
            // The first block's amplitude ramps from 0 by 1 / count per sample.
            const double amplitude = block == 0 ? static_cast<double>(i) / count : 1.0;
            const double expected = amplitude * std::sin(2.0 * kPi * frequency * n / c.rate);
            ASSERT_NEAR(out[i], expected, kLookupTolerance) << "sample " << n;
        }
        const double expectedPhase = std::fmod(n * increment, kTableLength);
        EXPECT_LT(circularDistance(bank.getPhase(0), expectedPhase), 1e-7) << "after " << n << " samples";
        EXPECT_NEAR(bank.getAmplitude(0), 1.0, 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(QMOscilBank, PhaseAdvance,
                         ::testing::Values(PhaseCase{"BelowOnePointPerSample", 48000.0, 1.0},
                                           PhaseCase{"AFewPointsPerSample", 44100.0, 7.3},
                                           PhaseCase{"AudioRange", 48000.0, 1000.0},
                                           PhaseCase{"NearHalfTheRate", 44100.0, 28000.0},
                                           PhaseCase{"AboveTheRateWraps", 8000.0, 20000.0}),
                         [](const ::testing::TestParamInfo<PhaseCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(QMOscilBank, OutputIsTheSumOfThePartials)
{
    const double rate = 44100.0;
    const double frequencies[] = {220.0, 311.1269837220809, 440.0, 622.2539674441618};
    const std::vector<double> amplitudes = {0.1, -0.2, 0.3, 0.4};
    QMOscilBank bank;
    bank.activate(true, rate, 4, 440.0, 2.0);
    const int count = 100;
    int64_t n = 0;
    for (int block = 0; block < 3; ++block) {
        const std::vector<double> out = run(bank, count, targets(amplitudes));
        for (int i = 0; i < count; ++i, ++n) {
            double expected = 0.0;
            for (int p = 0; p < 4; ++p) {
                const double amplitude = block == 0 ? amplitudes[p] * i / count : amplitudes[p];
                expected += amplitude * std::sin(2.0 * kPi * frequencies[p] * n / rate);
            }
            ASSERT_NEAR(out[i], expected, 4 * kLookupTolerance) << "sample " << n;
        }
    }
}

TEST(QMOscilBank, AmplitudesGlideToTheirTargets)
{
    QMOscilBank bank;
    bank.activate(true, 32768.0, 3, 1024.0, 3.0);
    run(bank, 50, targets({0.5, 1.0, -2.0}));
    EXPECT_NEAR(bank.getAmplitude(0), 0.5, 1e-12);
    EXPECT_NEAR(bank.getAmplitude(1), 1.0, 1e-12);
    EXPECT_NEAR(bank.getAmplitude(2), -2.0, 1e-12);

    // A NaN target counts as 0, so it cannot stay in the partial.
    std::vector<double> pairs = targets({kNaN, 0.25, 0.0});
    const std::vector<double> out = run(bank, 50, pairs);
    EXPECT_NEAR(bank.getAmplitude(0), 0.0, 1e-12);
    EXPECT_NEAR(bank.getAmplitude(1), 0.25, 1e-12);
    for (const double v : out)
        ASSERT_TRUE(std::isfinite(v));

    // Without targets every partial glides to silence.
    run(bank, 50, {});
    for (int p = 0; p < 3; ++p)
        EXPECT_NEAR(bank.getAmplitude(p), 0.0, 1e-12) << p;
    for (const double v : run(bank, 10, {}))
        EXPECT_NEAR(v, 0.0, 1e-12);
}

// The second target value moves the pitch in octaves: the increment glides linearly to
// nominal * 2^offset over the block and stays there.
TEST(QMOscilBank, PitchOffsetsGlideTheIncrement)
{
    const double rate = 44100.0;
    QMOscilBank bank;
    bank.activate(true, rate, 1, 440.0 * std::sqrt(2.0), 1.0);
    const double nominal = bank.getIncrement(0);
    ASSERT_NEAR(nominal, kTableLength * 440.0 / rate, 1e-9);
    const int count = 32;

    run(bank, count, targets({1.0}, 0.0));
    double phase = std::fmod(count * nominal, kTableLength);
    EXPECT_LT(circularDistance(bank.getPhase(0), phase), 1e-8);

    run(bank, count, targets({1.0}, 1.0));
    const double step = nominal / count;
    phase = std::fmod(phase + count * nominal + step * count * (count - 1) / 2.0, kTableLength);
    EXPECT_LT(circularDistance(bank.getPhase(0), phase), 1e-8);
    EXPECT_EQ(bank.getIncrement(0), 2.0 * nominal);

    run(bank, count, targets({1.0}, 1.0));
    phase = std::fmod(phase + count * 2.0 * nominal, kTableLength);
    EXPECT_LT(circularDistance(bank.getPhase(0), phase), 1e-8);

    struct Case {
        const char* name;
        double offset;
        double factor;
    };
    const Case cases[] = {
        {"an octave down", -1.0, 0.5},
        {"limited above", 20.0, 256.0},
        {"limited below", -1e300, 1.0 / 256.0},
        {"NaN is no offset", kNaN, 1.0},
    };
    for (const Case& c : cases) {
        run(bank, count, targets({1.0}, c.offset));
        EXPECT_DOUBLE_EQ(bank.getIncrement(0), nominal * c.factor) << c.name;
    }
}

TEST(QMOscilBank, ResetRestartsEveryPartial)
{
    QMOscilBank bank;
    bank.activate(true, 44100.0, 2, 440.0, 1.0);
    const double nominal = bank.getIncrement(1);
    run(bank, 40, targets({1.0, 1.0}, 0.5));
    ASSERT_NE(bank.getPhase(1), 0.0);
    bank.reset();
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(bank.getPhase(p), 0.0) << p;
        EXPECT_EQ(bank.getAmplitude(p), 0.0) << p;
    }
    EXPECT_EQ(bank.getIncrement(1), nominal);
}

TEST(QMOscilBank, CopiesOwnTheirPartials)
{
    QMOscilBank bank;
    bank.activate(true, 44100.0, 3, 440.0, 1.0);
    run(bank, 20, targets({1.0, 0.5, 0.25}));
    std::unique_ptr<QMObject> object(bank.clone());
    auto* copy = dynamic_cast<QMOscilBank*>(object.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->isActive());
    ASSERT_EQ(copy->getPartialCount(), 3);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(copy->getFrequency(p), bank.getFrequency(p)) << p;
        EXPECT_EQ(copy->getPhase(p), bank.getPhase(p)) << p;
        EXPECT_EQ(copy->getAmplitude(p), bank.getAmplitude(p)) << p;
    }
    // Both continue the same way, and one's blocks leave the other alone.
    const std::vector<double> fromCopy = run(*copy, 30, targets({1.0, 0.5, 0.25}));
    EXPECT_EQ(run(bank, 30, targets({1.0, 0.5, 0.25})), fromCopy);
    bank.activate(false, 44100.0, 0, 0.0, 1.0);
    EXPECT_EQ(copy->getPartialCount(), 3);
    EXPECT_NE(copy->getPhase(0), 0.0);
}
