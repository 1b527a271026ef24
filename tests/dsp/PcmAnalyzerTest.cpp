/*
 * Checks the block measurements of QMPcmAnalyzer: RMS and peak level, which take a sample count,
 * and a signature, a sum and several counts, which take only a pointer and work on 256 samples.
 * Expected values are either recomputed in the test by a plain loop or worked out by hand from
 * blocks of exact binary fractions, so results can be compared for exact equality. No measurement
 * depends on an earlier one, so the calls within a test can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/QMPcmAnalyzer.h"

using namespace quillmere;

namespace {

// The calls without a count argument read this many samples, so an array passed to them must hold
// at least 256.
constexpr int kBlock = 256;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class PcmAnalyzer : public ::testing::Test {
protected:
    static std::vector<double> block(double value) { return std::vector<double>(kBlock, value); }

    // The seed makes a failure repeatable. Tests recompute their expectations from the returned
    // samples, so no particular values are relied on.
    static std::vector<double> randomBlock(unsigned seed)
    {
        std::mt19937 generator(seed);
        std::uniform_real_distribution<double> distribution(-1.0, 1.0);
        std::vector<double> samples(kBlock);
        for (double& s : samples)
            s = distribution(generator);
        return samples;
    }

    // The signature of a block of 2^-8 everywhere: each step adds 3.90625 * i exactly and
    // truncates, so the accumulator is the sum of floor(125 i / 32), skipping the given
    // indices.
    static int64_t eighthBitSum(const std::vector<int>& skipped = {})
    {
        int64_t total = 0;
        for (int64_t i = 0; i < kBlock; ++i) {
            // A skipped index still uses up its position, so later samples keep their own weight
            // i.
            bool skip = false;
            for (const int s : skipped)
                skip = skip || s == i;
            if (!skip)
                total += 125 * i / 32;
        }
        return total;
    }

    QMPcmAnalyzer analyzer;
};

} // namespace

TEST_F(PcmAnalyzer, IsAStatelessDspObject)
{
    EXPECT_STREQ(analyzer.getClassName(), "QMPcmAnalyzer");
    // Activation has no effect here: the object still reports inactive after being switched on.
    analyzer.setActive(true);
    EXPECT_FALSE(analyzer.isActive());
    std::unique_ptr<QMObject> copy(analyzer.clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->getClassName(), "QMPcmAnalyzer");
    EXPECT_NE(copy->getId(), analyzer.getId());
}

TEST_F(PcmAnalyzer, RmsAndPeak)
{
    const std::vector<double> samples = randomBlock(1);
    double squares = 0.0;
    double peak = 0.0;
    // The comparison below is exact, so squares must be summed in index order; regrouping the
    // additions could change the last bits.
    for (const double s : samples) {
        squares += s * s;
        peak = std::max(peak, std::fabs(s));
    }
    EXPECT_EQ(analyzer.rms(samples.data(), kBlock), std::sqrt(squares / kBlock));
    EXPECT_EQ(analyzer.peakLevel(samples.data(), kBlock), peak);

    // The peak is a magnitude, so -3 gives 3, and the RMS is the root of (9 + 4) / 2 = 6.5.
    const double pair[] = {-3.0, 2.0};
    EXPECT_EQ(analyzer.peakLevel(pair, 2), 3.0);
    EXPECT_EQ(analyzer.rms(pair, 2), std::sqrt(6.5));
    const double infinite[] = {1.0, -kInf};
    EXPECT_EQ(analyzer.peakLevel(infinite, 2), kInf);
}

TEST_F(PcmAnalyzer, EmptyBlocksMeasureZero)
{
    const double samples[] = {4.0};
    for (const int32_t count : {0, -1}) {
        EXPECT_EQ(analyzer.rms(samples, count), 0.0) << count;
        EXPECT_EQ(analyzer.peakLevel(samples, count), 0.0) << count;
    }
    // A null block measures zero even with a positive count.
    EXPECT_EQ(analyzer.rms(nullptr, 5), 0.0);
    EXPECT_EQ(analyzer.peakLevel(nullptr, 5), 0.0);
    EXPECT_EQ(analyzer.signature(nullptr), 0);
    EXPECT_EQ(analyzer.countJumps(0.0, nullptr), 0);
    EXPECT_EQ(analyzer.sum(nullptr), 0.0);
    EXPECT_EQ(analyzer.countAbove(0.0, nullptr), 0);
    EXPECT_EQ(analyzer.countZeroPairs(nullptr), 0);
}

TEST_F(PcmAnalyzer, SignatureTruncatesAtEveryStep)
{
    EXPECT_EQ(analyzer.signature(block(0.0).data()), 0);

    // A sample is weighted by 1000 times its index, so 0.5 at index 1 gives 500, while index 0
    // adds nothing.
    std::vector<double> single = block(0.0);
    single[1] = 0.5;
    EXPECT_EQ(analyzer.signature(single.data()), 500);

    // Per-step truncation gives less than truncating the whole sum once would (127500).
    const int64_t steps = eighthBitSum();
    // Guards the test itself. Each run of 32 indices loses 15.5 to truncation, 124 over the block,
    // so steps is 127376 and the signature 29075; truncating once would give 29199.
    ASSERT_LT(steps, 127500);
    EXPECT_EQ(analyzer.signature(block(1.0 / 256.0).data()), steps % 32767);
    // Truncation is toward zero, and the remainder keeps the accumulator's sign.
    EXPECT_EQ(analyzer.signature(block(-1.0 / 256.0).data()), -(steps % 32767));
}

TEST_F(PcmAnalyzer, SignatureOfUnboundedSamplesIsDefined)
{
    // The accumulator saturates at the ends of int64 and stays there through zeros.
    std::vector<double> samples = block(0.0);
    // The index must be above 0, because infinity times a weight of 0 would be NaN. The saturated
    // ends leave remainders of 7 and -8.
    samples[5] = kInf;
    EXPECT_EQ(analyzer.signature(samples.data()),
              static_cast<int32_t>(std::numeric_limits<int64_t>::max() % 32767));
    samples[5] = -1e300;
    EXPECT_EQ(analyzer.signature(samples.data()),
              static_cast<int32_t>(std::numeric_limits<int64_t>::min() % 32767));
}

TEST_F(PcmAnalyzer, NaNSamplesCarryNoLevel)
{
    std::vector<double> samples = block(1.0 / 256.0);
    samples[10] = kNaN;
    samples[200] = kNaN;
    EXPECT_EQ(analyzer.signature(samples.data()), eighthBitSum({10, 200}) % 32767);
    EXPECT_EQ(analyzer.sum(samples.data()), 254.0 / 256.0);
    EXPECT_EQ(analyzer.countAbove(0.0, samples.data()), 254);
    // Pairs (9, 10), (10, 11), (199, 200) and (200, 201) contain a NaN.
    EXPECT_EQ(analyzer.countJumps(0.0, samples.data()), 251);
    EXPECT_EQ(analyzer.peakLevel(samples.data(), kBlock), 1.0 / 256.0);
    // NaN samples add no energy but still count in the length: 254 squares of 1/65536 are divided
    // by 256, not 254.
    EXPECT_EQ(analyzer.rms(samples.data(), kBlock), std::sqrt(254.0 / 65536.0 / 256.0));

    std::vector<double> silence = block(0.0);
    silence[100] = kNaN;
    // One NaN inside the block spoils both pairs it belongs to, so 255 becomes 253.
    EXPECT_EQ(analyzer.countZeroPairs(silence.data()), 253);

    const std::vector<double> allNaN = block(kNaN);
    EXPECT_EQ(analyzer.peakLevel(allNaN.data(), kBlock), 0.0);
    EXPECT_EQ(analyzer.rms(allNaN.data(), kBlock), 0.0);
    EXPECT_EQ(analyzer.sum(allNaN.data()), 0.0);
    EXPECT_EQ(analyzer.signature(allNaN.data()), 0);
    EXPECT_EQ(analyzer.countAbove(0.0, allNaN.data()), 0);
    EXPECT_EQ(analyzer.countZeroPairs(allNaN.data()), 0);

    // A NaN threshold is met by nothing.
    EXPECT_EQ(analyzer.countAbove(kNaN, samples.data()), 0);
    EXPECT_EQ(analyzer.countJumps(kNaN, samples.data()), 0);
}

TEST_F(PcmAnalyzer, JumpsAndLoudSamplesCountFromTheThresholdUp)
{
    std::vector<double> alternating(kBlock);
    for (int i = 0; i < kBlock; ++i)
        alternating[i] = i % 2 ? 0.5 : -0.25;
    // At threshold 0 even equal neighbours count, so all 255 adjacent pairs of a 256-sample block
    // do.
    EXPECT_EQ(analyzer.countJumps(0.0, randomBlock(2).data()), 255);
    // The step between -0.25 and 0.5 is exactly 0.75 in binary, so this tests equality with the
    // threshold.
    EXPECT_EQ(analyzer.countJumps(0.75, alternating.data()), 255);
    EXPECT_EQ(analyzer.countJumps(0.7500001, alternating.data()), 0);

    std::vector<double> oneStep = block(0.0);
    for (int i = 128; i < kBlock; ++i)
        oneStep[i] = -0.5;
    // Only the pair (127, 128) differs, and its fall of 0.5 counts by magnitude.
    EXPECT_EQ(analyzer.countJumps(0.5, oneStep.data()), 1);

    // Magnitudes count, and a sample equal to the threshold counts.
    EXPECT_EQ(analyzer.countAbove(0.5, alternating.data()), 128);
    EXPECT_EQ(analyzer.countAbove(0.25, alternating.data()), 256);
    EXPECT_EQ(analyzer.countAbove(0.0, block(0.0).data()), 256);
    EXPECT_EQ(analyzer.countAbove(0.5000001, alternating.data()), 0);
}

TEST_F(PcmAnalyzer, SumAndZeroPairs)
{
    const std::vector<double> samples = randomBlock(3);
    double total = 0.0;
    for (const double s : samples)
        total += s;
    EXPECT_EQ(analyzer.sum(samples.data()), total);

    EXPECT_EQ(analyzer.countZeroPairs(block(0.0).data()), 255);
    EXPECT_EQ(analyzer.countZeroPairs(block(-0.0).data()), 255);
    // Zero is matched exactly, without a tolerance, though either sign of zero qualifies.
    EXPECT_EQ(analyzer.countZeroPairs(block(1e-300).data()), 0);
    std::vector<double> silence = block(0.0);
    silence[100] = 1e-300;
    EXPECT_EQ(analyzer.countZeroPairs(silence.data()), 253);
    silence[100] = 0.0;
    // The last sample belongs to one pair only, so just (254, 255) is lost.
    silence[255] = 0.1;
    EXPECT_EQ(analyzer.countZeroPairs(silence.data()), 254);
}
