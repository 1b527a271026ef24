#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/QMCompressor.h"

using namespace quillmere;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
constexpr int kRun = 32;
// The default threshold: the single-precision 0.8 widened.
constexpr double kThreshold = 0.800000011920929;

// The level of a run with the given peak at the default threshold and output gain 1:
// 1.0 means the peak sits exactly at the threshold.
double levelOf(double peak)
{
    return 1.0 - kThreshold + peak;
}

// A run of constant magnitude with alternating signs, so the peak is the magnitude
// whichever sign it takes.
std::vector<double> constantRun(double magnitude)
{
    std::vector<double> run(kRun);
    for (int i = 0; i < kRun; ++i)
        run[i] = (i % 2 == 0) ? magnitude : -magnitude;
    return run;
}

std::vector<double> randomSignal(size_t count, uint64_t seed, double amplitude)
{
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    std::vector<double> signal(count);
    for (double& x : signal)
        x = dist(engine);
    return signal;
}

// The samples of one output run: the delayed input times a gain that starts at
// gainStart and moves by (gainEnd - gainStart) / 32 per sample.
std::vector<double> rampedRun(const std::vector<double>& delayed, double gainStart, double gainEnd)
{
    std::vector<double> out(kRun);
    const double slope = (gainEnd - gainStart) / kRun;
    for (int i = 0; i < kRun; ++i)
        out[i] = delayed[i] * (gainStart + i * slope);
    return out;
}

std::vector<double> processInBlocks(QMCompressor& comp, std::vector<double> signal, int32_t block)
{
    for (size_t done = 0; done < signal.size(); done += static_cast<size_t>(block))
        comp.process(signal.data() + done, block);
    return signal;
}

// The set-up the output operator and the master outputs use.
std::unique_ptr<QMCompressor> makeActiveCompressor(double release, double threshold = kThreshold)
{
    auto comp = std::make_unique<QMCompressor>();
    comp->activate(true, 44100.0);
    comp->setOutputGain(1.0);
    comp->setRelease(release);
    comp->setThreshold(threshold);
    return comp;
}

} // namespace

TEST(Compressor, DefaultsAndClassName)
{
    QMCompressor comp;
    EXPECT_STREQ(comp.getClassName(), "QMCompressor");
    EXPECT_EQ(comp.getThreshold(), kThreshold);
    EXPECT_EQ(comp.getOutputGain(), 1.0);
    EXPECT_EQ(comp.getKnee(), kThreshold);
    EXPECT_EQ(comp.getSampleRate(), 0.0);
    EXPECT_EQ(comp.getReleaseSeconds(), 0.10000000149011612);
    EXPECT_EQ(comp.getReleaseBlocks(), 0.0);
    EXPECT_EQ(comp.getReleaseCounter(), 0.0);
    EXPECT_EQ(comp.getReleaseStep(), 0.0);
    EXPECT_EQ(comp.getDivisor(), 1.0);
    EXPECT_EQ(comp.getLastLevel(), 1.0);
    EXPECT_FALSE(comp.isActive());
}

TEST(Compressor, KneeFollowsThresholdAndOutputGain)
{
    QMCompressor comp;
    comp.setThreshold(0.5);
    EXPECT_EQ(comp.getKnee(), 0.5);
    comp.setOutputGain(2.0);
    EXPECT_EQ(comp.getKnee(), 1.0);
    comp.setThreshold(0.25);
    EXPECT_EQ(comp.getKnee(), 0.5);
    comp.activate(true, 48000.0);
    EXPECT_EQ(comp.getKnee(), 0.5);
    EXPECT_TRUE(comp.isActive());
    comp.activate(false, 22050.0);
    EXPECT_FALSE(comp.isActive());
    EXPECT_EQ(comp.getSampleRate(), 22050.0);
}

// releaseBlocks = trunc(rate * seconds) / 32, both divisions truncating.
TEST(Compressor, ReleaseRunsAreWholeSamplesThenWholeRuns)
{
    struct Case {
        const char* name;
        double rate;
        double seconds;
        double blocks;
    };
    const Case cases[] = {
        {"Default", 44100.0, 0.10000000149011612, 137.0}, // 4410.00006 samples
        {"At48k", 48000.0, 0.10000000149011612, 150.0},
        {"FourSeconds", 44100.0, 4.0, 5512.0},            // 176400 / 32 = 5512.5
        {"ShorterThanARun", 44100.0, 0.0005, 0.0},        // 22.05 samples
        {"Zero", 44100.0, 0.0, 0.0},
        {"NoRateYet", 0.0, 0.5, 0.0},
        {"Negative", 44100.0, -1.0, -1378.0},             // -44100 / 32 truncates toward zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMCompressor comp;
        comp.activate(true, c.rate);
        comp.setRelease(c.seconds);
        EXPECT_EQ(comp.getReleaseBlocks(), c.blocks);
        // activate recomputes from the stored release time as well.
        QMCompressor other;
        other.setRelease(c.seconds);
        other.activate(true, c.rate);
        EXPECT_EQ(other.getReleaseBlocks(), c.blocks);
    }
}

// Gain examples straight after construction (threshold 0.8, output gain 1, no release
// runs). Each row feeds runs of constant magnitude and gives, for every output run, the
// start and end of the gain ramp applied to the run before it.
struct GainCase {
    const char* name;
    std::vector<double> magnitudes;
    std::vector<std::pair<double, double>> gains;
};

class CompressorGains : public ::testing::TestWithParam<GainCase> {};

TEST_P(CompressorGains, OutputIsThePreviousRunTimesTheGainRamp)
{
    const GainCase& c = GetParam();
    ASSERT_EQ(c.magnitudes.size(), c.gains.size());
    QMCompressor comp;
    std::vector<double> previous(kRun, 0.0);
    for (size_t k = 0; k < c.magnitudes.size(); ++k) {
        SCOPED_TRACE("run " + std::to_string(k));
        std::vector<double> run = constantRun(c.magnitudes[k]);
        const std::vector<double> input = run;
        comp.process(run.data(), kRun);
        const std::vector<double> expected = rampedRun(previous, c.gains[k].first, c.gains[k].second);
        for (int i = 0; i < kRun; ++i)
            ASSERT_DOUBLE_EQ(run[i], expected[i]) << "sample " << i;
        // No release runs here: the step must not come from dividing by zero.
        EXPECT_EQ(comp.getReleaseStep(), 0.0);
        previous = input;
    }
}

const double kL15 = levelOf(1.5);
const double kL30 = levelOf(3.0);

INSTANTIATE_TEST_SUITE_P(
    Examples, CompressorGains,
    ::testing::Values(
        GainCase{"SilenceStaysSilent", {0.0, 0.0, 0.0}, {{1, 1}, {1, 1}, {1, 1}}},
        GainCase{"QuietPassesAtUnity", {0.5, 0.5, 0.5}, {{1, 1}, {1, 1}, {1, 1}}},
        // The level is exactly 1.0 here, which does not exceed 1.
        GainCase{"PeakAtTheThresholdPassesAtUnity", {kThreshold, kThreshold, kThreshold}, {{1, 1}, {1, 1}, {1, 1}}},
        // Peak 1.5 gives level 1.7: the run before it ramps from 1 towards 1/1.7, and the
        // loud run itself starts at 1/1.7.
        GainCase{"LoudRunIsAnticipated", {0.5, 1.5, 0.5}, {{1, 1}, {1, 1 / kL15}, {1 / kL15, 1 / kL15}}},
        GainCase{"LoudFirstRunRampsTheSilenceBeforeIt", {1.5, 0.5}, {{1, 1 / kL15}, {1 / kL15, 1 / kL15}}},
        GainCase{"LouderRunDeepensTheGain",
                 {1.5, 3.0, 0.5},
                 {{1, 1 / kL15}, {1 / kL15, 1 / kL30}, {1 / kL30, 1 / kL30}}},
        // Equal levels in a row keep the divisor in force (here the deeper one).
        GainCase{"EqualLevelsKeepThePreviousDivisor",
                 {3.0, 1.5, 1.5, 0.2},
                 {{1, 1 / kL30}, {1 / kL30, 1 / kL30}, {1 / kL30, 1 / kL30}, {1 / kL30, 1 / kL15}}},
        // Without whole release runs nothing brings the divisor back down: quiet runs
        // keep the gain of the last loud one.
        GainCase{"WithoutReleaseTheGainHolds",
                 {1.5, 0.2, 0.2, 0.2},
                 {{1, 1 / kL15}, {1 / kL15, 1 / kL15}, {1 / kL15, 1 / kL15}, {1 / kL15, 1 / kL15}}}),
    [](const ::testing::TestParamInfo<GainCase>& info) { return std::string(info.param.name); });

// With 137 release runs the divisor falls by target / 137 per run after the loud one has
// passed, and stops within one step above 1.
TEST(Compressor, ReleaseStepsTheDivisorBackTowardsUnity)
{
    auto comp = makeActiveCompressor(0.10000000149011612);
    ASSERT_EQ(comp->getReleaseBlocks(), 137.0);
    const double target = kL15;
    const double step = target / 137.0;

    std::vector<double> loud = constantRun(1.5);
    comp->process(loud.data(), kRun);
    EXPECT_EQ(comp->getDivisor(), target);
    EXPECT_EQ(comp->getReleaseCounter(), 137.0);
    EXPECT_EQ(comp->getReleaseStep(), step);

    // The run after the loud one still sees it as lastLevel and restarts the release.
    const std::vector<double> quiet = constantRun(0.2);
    std::vector<double> run = quiet;
    comp->process(run.data(), kRun);
    EXPECT_EQ(comp->getDivisor(), target);

    double divisor = target;
    for (int k = 0; k < 200; ++k) {
        SCOPED_TRACE("quiet run " + std::to_string(k));
        const double previous = divisor;
        if (divisor - step > 1.0)
            divisor = divisor - step;
        run = quiet;
        comp->process(run.data(), kRun);
        ASSERT_EQ(comp->getDivisor(), divisor);
        // Each run ramps from the divisor in force to the new one.
        const std::vector<double> expected = rampedRun(quiet, 1.0 / previous, 1.0 / divisor);
        for (int i = 0; i < kRun; ++i)
            ASSERT_DOUBLE_EQ(run[i], expected[i]) << "sample " << i;
    }
    EXPECT_GT(comp->getDivisor(), 1.0);
    EXPECT_LE(comp->getDivisor(), 1.0 + step);
}

TEST(Compressor, QuietSignalIsDelayedByOneRunAndOtherwiseUnchanged)
{
    auto comp = makeActiveCompressor(0.5);
    const std::vector<double> in = randomSignal(1024, 1, 0.7);
    const std::vector<double> out = processInBlocks(*comp, in, 256);
    for (size_t n = 0; n < in.size(); ++n)
        ASSERT_EQ(out[n], n < kRun ? 0.0 : in[n - kRun]) << n;
}

TEST(Compressor, OutputDoesNotDependOnTheBlockSize)
{
    // Bursts above and below the threshold, so attacks and releases both happen.
    std::vector<double> in = randomSignal(8192, 2, 1.0);
    for (size_t n = 0; n < in.size(); ++n)
        in[n] *= ((n / 700) % 3 == 0) ? 2.5 : 0.4;
    std::vector<double> reference;
    for (int32_t block : {32, 64, 256, 1024}) {
        SCOPED_TRACE(block);
        auto comp = makeActiveCompressor(0.05);
        const std::vector<double> out = processInBlocks(*comp, in, block);
        if (reference.empty())
            reference = out;
        else
            ASSERT_EQ(0, std::memcmp(reference.data(), out.data(), out.size() * sizeof(double)));
    }
}

TEST(Compressor, FirstRunAfterResetIsSilent)
{
    auto comp = makeActiveCompressor(0.1);
    std::vector<double> loud = randomSignal(512, 3, 2.0);
    processInBlocks(*comp, loud, 256);
    comp->reset();
    EXPECT_EQ(comp->getLastLevel(), 0.0);
    EXPECT_EQ(comp->getReleaseCounter(), 0.0);
    EXPECT_EQ(comp->getReleaseStep(), 0.0);
    std::vector<double> next = randomSignal(256, 4, 2.0);
    comp->process(next.data(), 256);
    for (int i = 0; i < kRun; ++i)
        ASSERT_EQ(next[i], 0.0) << i;
}

// A NaN or infinite sample counts as silence. Without that an infinite peak turns the
// divisor infinite, and since quiet runs never move the divisor, the channel would stay
// muted for good; NaN would pass straight through to the output.
TEST(Compressor, NonFiniteInputCannotLockTheGain)
{
    struct Case {
        const char* name;
        double bad;
    };
    const Case cases[] = {{"NaN", kNaN}, {"PlusInfinity", kInf}, {"MinusInfinity", -kInf}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (double release : {0.0, 0.1}) {
            SCOPED_TRACE(release);
            std::vector<double> in = randomSignal(2048, 5, 0.5);
            std::vector<double> cleaned = in;
            for (size_t n : {300u, 301u, 777u}) {
                in[n] = c.bad;
                cleaned[n] = 0.0;
            }
            auto comp = makeActiveCompressor(release);
            auto reference = makeActiveCompressor(release);
            const std::vector<double> out = processInBlocks(*comp, in, 256);
            const std::vector<double> expected = processInBlocks(*reference, cleaned, 256);
            for (size_t n = 0; n < out.size(); ++n) {
                ASSERT_TRUE(std::isfinite(out[n])) << n;
                ASSERT_EQ(out[n], expected[n]) << n;
            }
            EXPECT_EQ(comp->getDivisor(), 1.0);
            // The quiet signal that follows passes at unity, one run late.
            for (size_t n = 1024; n < out.size(); ++n)
                ASSERT_EQ(out[n], in[n - kRun]) << n;
        }
    }
}

TEST(Compressor, NonFiniteSettingsAreIgnored)
{
    auto comp = makeActiveCompressor(0.1, 0.5);
    for (double bad : {kNaN, kInf, -kInf}) {
        comp->setThreshold(bad);
        comp->setOutputGain(bad);
        comp->setRelease(bad);
    }
    EXPECT_EQ(comp->getThreshold(), 0.5);
    EXPECT_EQ(comp->getOutputGain(), 1.0);
    EXPECT_EQ(comp->getKnee(), 0.5);
    EXPECT_EQ(comp->getReleaseSeconds(), 0.1);
    EXPECT_EQ(comp->getReleaseBlocks(), 137.0);

    std::vector<double> loud = randomSignal(1024, 6, 3.0);
    const std::vector<double> out = processInBlocks(*comp, loud, 256);
    for (double x : out)
        ASSERT_TRUE(std::isfinite(x));
}

// Settings whose product overflows (a huge negative output gain against a huge
// threshold) make the level infinite; the divisor must still come back.
TEST(Compressor, AnOverflowingLevelDoesNotLeaveAnInfiniteDivisor)
{
    auto comp = makeActiveCompressor(0.1);
    comp->setThreshold(1e300);
    comp->setOutputGain(-1e300);
    std::vector<double> in = constantRun(0.5);
    comp->process(in.data(), kRun);
    EXPECT_TRUE(std::isfinite(comp->getDivisor()));
    comp->setOutputGain(1.0);
    comp->setThreshold(kThreshold);
    const std::vector<double> quiet = randomSignal(1024, 7, 0.5);
    const std::vector<double> out = processInBlocks(*comp, quiet, 256);
    EXPECT_EQ(comp->getDivisor(), 1.0);
    for (size_t n = 512; n < out.size(); ++n)
        ASSERT_EQ(out[n], quiet[n - kRun]) << n;
}

TEST(Compressor, PartialRunsAndEmptyBlocks)
{
    auto comp = makeActiveCompressor(0.1);
    std::vector<double> in = randomSignal(40, 8, 0.5);
    const std::vector<double> original = in;
    comp->process(in.data(), 40);
    for (int i = 0; i < kRun; ++i)
        EXPECT_EQ(in[i], 0.0) << i; // the look-ahead run
    for (int i = kRun; i < 40; ++i)
        EXPECT_EQ(in[i], 0.0) << i; // the partial run is silenced, not passed unlimited
    // The whole run was still taken in: it comes out next.
    std::vector<double> next(kRun, 0.0);
    comp->process(next.data(), kRun);
    for (int i = 0; i < kRun; ++i)
        EXPECT_EQ(next[i], original[i]) << i;

    std::vector<double> untouched(64, 0.25);
    comp->process(untouched.data(), 0);
    comp->process(untouched.data(), -32);
    comp->process(nullptr, 32);
    for (double x : untouched)
        EXPECT_EQ(x, 0.25);
}

TEST(Compressor, CopiesCarryTheWholeState)
{
    auto comp = makeActiveCompressor(0.1);
    std::vector<double> warm = randomSignal(512, 9, 2.0);
    processInBlocks(*comp, warm, 256);
    std::unique_ptr<QMObject> cloned(comp->clone());
    auto* copy = dynamic_cast<QMCompressor*>(cloned.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->getId(), comp->getId());
    EXPECT_FALSE(copy->isActive());
    const std::vector<double> more = randomSignal(1024, 10, 2.0);
    EXPECT_EQ(processInBlocks(*comp, more, 256), processInBlocks(*copy, more, 256));
}

// A compressor taken over by a new note: clear forgets both the look-ahead block and the
// gain reduction, so the first quiet run comes out as a fresh compressor gives it.
TEST(Compressor, ClearStartsLikeAFreshCompressor)
{
    auto used = makeActiveCompressor(0.0);
    processInBlocks(*used, constantRun(20.0), 32);
    ASSERT_GT(used->getDivisor(), 1.0);
    used->clear();
    EXPECT_EQ(used->getDivisor(), 1.0);
    auto fresh = makeActiveCompressor(0.0);
    const std::vector<double> quiet = randomSignal(256, 7, 0.1);
    EXPECT_EQ(processInBlocks(*used, quiet, 32), processInBlocks(*fresh, quiet, 32));
}

// Adding the compressed output into another block is process followed by a sum, bit for
// bit: over loud and quiet stretches, non-finite samples, a partial last run and a
// destination holding -0.0; the input is left alone.
TEST(Compressor, ProcessAddingIsProcessThenASum)
{
    std::vector<double> in = randomSignal(1024 + 40, 9, 3.0);
    for (size_t i = 300; i < 700; ++i)
        in[i] *= 0.1;
    in[77] = kNaN;
    in[500] = -kInf;
    for (double release : {0.0, 0.1}) {
        for (int32_t block : {256, 1064}) {
            auto inPlace = makeActiveCompressor(release);
            auto adding = makeActiveCompressor(release);
            std::vector<double> compressed = in;
            std::vector<double> expected = randomSignal(in.size(), 4, 1.0);
            for (size_t i = 0; i < expected.size(); i += 7)
                expected[i] = -0.0;
            std::vector<double> destination = expected;
            const std::vector<double> input = in;
            for (size_t done = 0; done < in.size(); done += static_cast<size_t>(block)) {
                const int32_t n = static_cast<int32_t>(std::min(in.size() - done, static_cast<size_t>(block)));
                inPlace->process(compressed.data() + done, n);
                adding->processAdding(input.data() + done, destination.data() + done, n);
            }
            for (size_t i = 0; i < expected.size(); ++i)
                expected[i] += compressed[i];
            EXPECT_EQ(0, std::memcmp(destination.data(), expected.data(), expected.size() * sizeof(double)))
                << "release " << release << ", blocks of " << block;
            EXPECT_EQ(0, std::memcmp(input.data(), in.data(), in.size() * sizeof(double)));
            EXPECT_EQ(adding->getDivisor(), inPlace->getDivisor());
        }
    }
}
