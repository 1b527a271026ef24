#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dsp/QMExponentialPulse.h"

using namespace quillmere;

namespace {

constexpr double kScale = 2147483647.0;
// The single-precision 0.0001 widened: what a decay curve of 0 becomes.
constexpr double kSmallestCurve = 9.999999747378752e-05;

int32_t mirrorOf(double level)
{
    return static_cast<int32_t>(level * kScale);
}

std::vector<double> take(QMExponentialPulse& pulse, int count)
{
    std::vector<double> out(static_cast<size_t>(count), -99.0);
    pulse.process(out.data(), count);
    return out;
}

// Settings of one envelope, in the constructor's order.
struct Settings {
    int32_t attack;
    int32_t decay;
    double attackCurve;
    double decayCurve;
    double start;
    double peak;
    double end;
};

std::unique_ptr<QMExponentialPulse> makePulse(const Settings& s)
{
    auto pulse = std::make_unique<QMExponentialPulse>(s.attack, s.decay, s.attackCurve, s.decayCurve, s.start,
                                                      s.peak, s.end);
    pulse->reset();
    return pulse;
}

} // namespace

// ---- construction, copies, reset ------------------------------------------------------

TEST(ExponentialPulse, ConstructionLeavesTheEnvelopeFinished)
{
    QMExponentialPulse pulse(10, 20, 2.0, 0.5, 0.3, 0.9, 0.2);
    EXPECT_STREQ(pulse.getClassName(), "QMExponentialPulse");
    EXPECT_EQ(pulse.getTotalSamples(), 30);
    EXPECT_EQ(pulse.getPosition(), 30);
    EXPECT_TRUE(pulse.isFinished());
    EXPECT_EQ(pulse.getStartLevel(), 0.3); // kept until reset
    EXPECT_EQ(pulse.getCurrentLevel(), 0.2);
    EXPECT_EQ(pulse.getLevelMirror(), mirrorOf(0.2));
    for (double v : take(pulse, 64))
        EXPECT_EQ(v, 0.2);

    // A decay of 0 counts as one sample in the curve but not in the total; a decay curve of 0
    // becomes 0.0001.
    QMExponentialPulse zero(7, 0, 1.0, 0.0, 0.0, 1.0, 0.0);
    EXPECT_EQ(zero.getDecaySamples(), 1);
    EXPECT_EQ(zero.getTotalSamples(), 7);
    EXPECT_EQ(zero.getDecayCurve(), kSmallestCurve);
    zero.reset();
    EXPECT_EQ(zero.getPosition(), 8);
    EXPECT_TRUE(zero.isFinished());
}

TEST(ExponentialPulse, CopiesAndResetsStartFinishedAtTheEndLevel)
{
    QMExponentialPulse pulse(50, 100, 1.5, 2.0, 0.0, 1.0, 0.25);
    pulse.reset();
    pulse.restart();
    take(pulse, 70); // in the decay

    std::unique_ptr<QMObject> copy(pulse.clone());
    auto* twin = dynamic_cast<QMExponentialPulse*>(copy.get());
    ASSERT_NE(twin, nullptr);
    EXPECT_NE(twin->getId(), pulse.getId());
    EXPECT_FALSE(twin->isActive());
    EXPECT_EQ(twin->getAttackSamples(), 50);
    EXPECT_EQ(twin->getDecaySamples(), 100);
    EXPECT_EQ(twin->getAttackCurve(), 1.5);
    EXPECT_EQ(twin->getDecayCurve(), 2.0);
    EXPECT_EQ(twin->getPeakLevel(), 1.0);
    EXPECT_EQ(twin->getPosition(), 150);
    EXPECT_EQ(twin->getStartLevel(), 0.25);
    EXPECT_EQ(twin->getCurrentLevel(), 0.25);
    EXPECT_EQ(twin->getLevelMirror(), mirrorOf(0.25));
    // Both run the same envelope from a restart at the same level.
    pulse.reset();
    pulse.restart();
    twin->restart();
    EXPECT_EQ(take(*twin, 200), take(pulse, 200));

    // setActive resets whatever the flag, and does not store it.
    pulse.restart();
    take(pulse, 30);
    pulse.setActive(true);
    EXPECT_FALSE(pulse.isActive());
    EXPECT_TRUE(pulse.isFinished());
    EXPECT_EQ(pulse.getCurrentLevel(), 0.25);
    EXPECT_EQ(pulse.getStartLevel(), 0.25);
    EXPECT_EQ(pulse.getLevelMirror(), mirrorOf(0.25));
}

// ---- the envelope, sample by sample ---------------------------------------------------

struct EnvelopeCase {
    const char* name;
    Settings settings;
    std::vector<double> expected; // from the restart on, ending in the held end level
};

// The start level after a reset and restart is the end level read back from the mirror.
const double kQuarterMirrored = static_cast<double>(mirrorOf(0.25)) / kScale;

const EnvelopeCase kEnvelopeCases[] = {
    {"LinearAttackOfFour", {4, 4, 1.0, 1.0, 0.0, 1.0, 0.0}, {0.25, 0.5, 0.75, 1.0, 0.75, 0.5, 0.25, 0.0, 0.0, 0.0}},
    {"SquareAttack", {4, 2, 2.0, 1.0, 0.0, 1.0, 0.0}, {1.0 / 16, 4.0 / 16, 9.0 / 16, 1.0, 0.5, 0.0, 0.0}},
    {"NoAttack", {0, 4, 1.0, 1.0, 0.0, 1.0, 0.0}, {0.75, 0.5, 0.25, 0.0, 0.0}},
    {"NoDecay", {3, 0, 1.0, 1.0, 0.0, 1.0, 0.0}, {1.0 / 3, 2.0 / 3, 1.0, 0.0, 0.0}},
    {"NoAttackNoDecay", {0, 0, 1.0, 1.0, 0.0, 1.0, 0.5}, {0.5, 0.5, 0.5}},
    {"NegativeLengthsCountAsZero", {-3, -2, 1.0, 1.0, 0.0, 1.0, 0.5}, {0.5, 0.5, 0.5}},
    {"DecayCurveTwoFallsAsASquareRoot",
     {1, 4, 1.0, 2.0, 0.0, 1.0, 0.0},
     {1.0, 1.0 - std::sqrt(0.25), 1.0 - std::sqrt(0.5), 1.0 - std::sqrt(0.75), 0.0, 0.0}},
    {"FallingAttackToANegativePeak",
     {2, 2, 1.0, 1.0, 0.0, -0.5, 0.25},
     {0.5 * (-0.5 - kQuarterMirrored) + kQuarterMirrored, -0.5, -0.125, 0.25, 0.25}},
    {"ZeroCurvesStayFinite",
     {2, 3, 0.0, 0.0, 0.0, 1.0, 0.0},
     {1.0, 1.0, 1.0 - std::pow(1.0 / 3, 1.0 / kSmallestCurve), 1.0 - std::pow(2.0 / 3, 1.0 / kSmallestCurve), 0.0}},
};

class ExponentialPulseEnvelope : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(ExponentialPulseEnvelope, FollowsTheCurvesSampleBySample)
{
    const EnvelopeCase& c = GetParam();
    const int count = static_cast<int>(c.expected.size());
    auto pulse = makePulse(c.settings);
    pulse->restart();
    const std::vector<double> out = take(*pulse, count);
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(std::isfinite(out[i])) << i;
        EXPECT_NEAR(out[i], c.expected[i], 1e-15) << "sample " << i;
    }
    // The last attack sample is exactly the peak, and the sample at the total length (when
    // there is a decay) exactly the end level.
    const int32_t attack = c.settings.attack < 0 ? 0 : c.settings.attack;
    const int32_t total = pulse->getTotalSamples();
    if (attack > 0) {
        EXPECT_EQ(out[attack - 1], c.settings.peak);
    }
    if (c.settings.decay > 0) {
        EXPECT_EQ(out[total - 1], c.settings.end);
    }
    EXPECT_EQ(out[count - 1], c.settings.end);
    EXPECT_EQ(pulse->getCurrentLevel(), c.settings.end);
    EXPECT_EQ(pulse->getLevelMirror(), mirrorOf(c.settings.end));

    // The same samples one at a time.
    auto single = makePulse(c.settings);
    single->restart();
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(take(*single, 1)[0], out[i]) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(ExponentialPulse, ExponentialPulseEnvelope, ::testing::ValuesIn(kEnvelopeCases),
                         [](const ::testing::TestParamInfo<EnvelopeCase>& info) { return info.param.name; });

TEST(ExponentialPulse, LongEnvelopeMatchesThePowerCurves)
{
    const Settings s = {441, 2205, 0.5, 3.0, 0.0, 0.8, -0.1};
    auto pulse = makePulse(s);
    pulse->restart();
    const std::vector<double> out = take(*pulse, 3000);
    const double start = static_cast<double>(mirrorOf(-0.1)) / kScale;
    for (int i = 0; i < 3000; ++i) {
        const double p = i + 1;
        double expected;
        if (p <= 441)
            expected = start + (0.8 - start) * std::pow(p / 441, 0.5);
        else if (p < 2646)
            expected = -0.1 + (0.8 + 0.1) * (1.0 - std::pow((p - 441) / 2205, 1.0 / 3.0));
        else
            expected = -0.1;
        ASSERT_NEAR(out[i], expected, 1e-12) << i;
    }
    // The decay never reaches the end level before its last step.
    EXPECT_GT(out[2644], -0.1);
    EXPECT_EQ(out[2645], -0.1);
}

TEST(ExponentialPulse, DecayCurveZeroHoldsNearThePeakUntilTheLastSamples)
{
    auto pulse = makePulse({10, 10000, 1.0, 0.0, 0.0, 1.0, 0.0});
    pulse->restart();
    const std::vector<double> out = take(*pulse, 10020);
    for (int i = 10; i < 10 + 9500; ++i)
        ASSERT_GT(out[i], 0.999) << i;
    EXPECT_LT(out[10008], 0.7); // the last decay sample before the end
    EXPECT_EQ(out[10009], 0.0);
    for (double v : out)
        ASSERT_TRUE(std::isfinite(v));
}

// ---- restart, finish, blocks ----------------------------------------------------------

TEST(ExponentialPulse, RestartContinuesFromTheLastLevel)
{
    auto pulse = makePulse({100, 1000, 0.5, 0.5, 0.0, 1.0, 0.0});
    pulse->restart();
    const std::vector<double> first = take(*pulse, 700); // 60% into the decay
    const double last = first.back();
    ASSERT_GT(last, 0.1);
    ASSERT_LT(last, 0.9);
    EXPECT_EQ(pulse->getLevelMirror(), mirrorOf(last));

    pulse->restart();
    EXPECT_EQ(pulse->getPosition(), 0);
    EXPECT_LE(std::fabs(pulse->getStartLevel() - last), 1.0 / kScale);
    // The new attack rises from there, by a fraction (1/100)^0.5 of the way to the peak.
    const double next = take(*pulse, 1)[0];
    EXPECT_NEAR(next, last + (1.0 - last) * 0.1, 2.0 / kScale);
    EXPECT_GT(next, last);
}

TEST(ExponentialPulse, FinishedBlocksHoldTheEndLevel)
{
    auto pulse = makePulse({5, 5, 1.0, 1.0, 0.0, 1.0, 0.3});
    pulse->restart();
    take(*pulse, 7); // mirror written from a decay sample
    const int32_t mirrored = pulse->getLevelMirror();
    take(*pulse, 3); // ends exactly on the end level
    EXPECT_EQ(pulse->getLevelMirror(), mirrorOf(0.3));
    EXPECT_NE(mirrored, mirrorOf(0.3));
    for (int block = 0; block < 3; ++block) {
        const int32_t before = pulse->getPosition();
        for (double v : take(*pulse, 256))
            ASSERT_EQ(v, 0.3);
        EXPECT_EQ(pulse->getPosition(), before + 256);
        EXPECT_EQ(pulse->getCurrentLevel(), 0.3);
    }

    // A finished envelope that runs on for longer than 32-bit positions count stays
    // finished instead of wrapping round into a negative position.
    QMExponentialPulse late(std::numeric_limits<int32_t>::max() - 300, 0, 1.0, 1.0, 0.0, 1.0, 0.7);
    for (int block = 0; block < 4; ++block) {
        for (double v : take(late, 256))
            ASSERT_EQ(v, 0.7);
        EXPECT_TRUE(late.isFinished());
    }
    EXPECT_EQ(late.getPosition(), std::numeric_limits<int32_t>::max());
}

TEST(ExponentialPulse, LevelMirrorSaturatesOutsideTheUnitRange)
{
    // A negative attack curve overshoots: (1/100)^-2 of the way is 10000 times the span.
    auto high = makePulse({100, 100, -2.0, 1.0, 0.0, 1.0, 0.0});
    high->restart();
    EXPECT_NEAR(take(*high, 1)[0], 10000.0, 1e-9);
    EXPECT_EQ(high->getLevelMirror(), std::numeric_limits<int32_t>::max());
    high->restart();
    EXPECT_EQ(high->getStartLevel(), 1.0);

    auto low = makePulse({100, 100, -2.0, 1.0, 0.0, -1.0, 0.0});
    low->restart();
    take(*low, 1);
    EXPECT_EQ(low->getLevelMirror(), std::numeric_limits<int32_t>::min());
}

TEST(ExponentialPulse, OutputDoesNotDependOnBlockSizes)
{
    // Restarts at stream positions 0 and 600 (mid decay); every chunking has a block
    // boundary there, as the operator restarts only between blocks.
    const std::vector<std::vector<int>> chunkings = {
        {600, 1400}, {256, 256, 88, 256, 256, 256, 256, 256, 120}, {1, 599, 700, 700}, {300, 300, 1, 1, 1, 1397}};
    std::vector<double> reference;
    for (const auto& chunks : chunkings) {
        auto pulse = makePulse({300, 700, 1.7, 0.6, 0.0, 1.0, 0.1});
        pulse->restart();
        std::vector<double> out(2000);
        int done = 0;
        for (int n : chunks) {
            if (done == 600)
                pulse->restart();
            pulse->process(out.data() + done, n);
            done += n;
        }
        ASSERT_EQ(done, 2000);
        if (reference.empty())
            reference = out;
        else
            EXPECT_EQ(out, reference) << chunks.size() << " blocks";
    }
    // The second attack started from the level at sample 599.
    EXPECT_NEAR(reference[600], reference[599] + (1.0 - reference[599]) * std::pow(1.0 / 300, 1.7), 2.0 / kScale);
}

TEST(ExponentialPulse, EmptyBlocksChangeNothing)
{
    auto pulse = makePulse({4, 4, 1.0, 1.0, 0.0, 1.0, 0.0});
    pulse->restart();
    double sample = -5.0;
    pulse->process(&sample, 0);
    pulse->process(&sample, -3);
    pulse->process(nullptr, 4);
    EXPECT_EQ(sample, -5.0);
    EXPECT_EQ(pulse->getPosition(), 0);
    EXPECT_EQ(take(*pulse, 1)[0], 0.25);
}
