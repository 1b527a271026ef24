#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/QMPcmResampler.h"

using namespace quillmere;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kPi = 3.14159265358979323846;
// Written where the resampler must not write, and checked where it must.
constexpr double kSentinel = -12345.5;

std::vector<double> randomSignal(size_t count, uint64_t seed)
{
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> signal(count);
    for (double& x : signal)
        x = dist(engine);
    return signal;
}

// The input stream as the streaming conversion sees it: x[-1] = 0 (the fresh carried
// sample), x[n] for 0 <= n < size, linearly interpolated.
double streamAt(const std::vector<double>& x, double t)
{
    const double base = std::floor(t);
    const auto sample = [&x](int64_t n) { return n < 0 ? 0.0 : x[static_cast<size_t>(n)]; };
    const int64_t n = static_cast<int64_t>(base);
    const double f = t - base;
    if (f == 0.0)
        return sample(n);
    return sample(n) + (sample(n + 1) - sample(n)) * f;
}

// A buffer interpolated at t, with silence outside it.
double bufferAt(const std::vector<double>& x, double t)
{
    const int64_t size = static_cast<int64_t>(x.size());
    const auto sample = [&](int64_t n) { return (n < 0 || n >= size) ? 0.0 : x[static_cast<size_t>(n)]; };
    const double base = std::floor(t);
    const int64_t n = static_cast<int64_t>(base);
    const double f = t - base;
    return sample(n) + (sample(n + 1) - sample(n)) * f;
}

// The audio path's way of using the streaming conversion: input arrives in chunks whose
// sizes cycle through inChunks into a FIFO; output is drawn into blocks whose capacities
// cycle through outBlocks, each filled by as many calls as it takes. ratioOfBlock gives
// the ratio for each output block. Every call gets exact-size copies of its input region
// and free output space, so the sanitizer build sees any access beyond them.
template <typename RatioOfBlock>
std::vector<double> runStream(QMPcmResampler& resampler, const std::vector<double>& input,
                              const std::vector<size_t>& inChunks, const std::vector<int32_t>& outBlocks,
                              RatioOfBlock ratioOfBlock, size_t maxOutput = SIZE_MAX)
{
    std::vector<double> out;
    std::vector<double> fifo;
    size_t fed = 0;
    size_t chunkIndex = 0;
    size_t blockIndex = 0;
    int32_t remaining = outBlocks[0];
    for (int guard = 0; guard < 10000000; ++guard) {
        const int32_t avail = static_cast<int32_t>(fifo.size());
        std::vector<double> region(fifo);
        std::vector<double> target(static_cast<size_t>(remaining), kSentinel);
        int32_t consumed = -1;
        int32_t produced = -1;
        resampler.resampleBlock(target.data(), region.empty() ? nullptr : region.data(), remaining, avail, consumed,
                                produced, ratioOfBlock(blockIndex));
        EXPECT_GE(consumed, 0);
        EXPECT_LE(consumed, avail);
        EXPECT_GE(produced, 0);
        EXPECT_LE(produced, remaining);
        if (consumed < 0 || consumed > avail || produced < 0 || produced > remaining)
            return out;
        for (int32_t k = produced; k < remaining; ++k)
            EXPECT_EQ(target[static_cast<size_t>(k)], kSentinel) << "wrote beyond produced";
        out.insert(out.end(), target.begin(), target.begin() + produced);
        if (out.size() >= maxOutput)
            return out;
        fifo.erase(fifo.begin(), fifo.begin() + consumed);
        remaining -= produced;
        if (remaining == 0) {
            ++blockIndex;
            remaining = outBlocks[blockIndex % outBlocks.size()];
        }
        if (consumed == 0 && produced == 0) {
            // Everything reachable with this input is out: feed the next chunk.
            if (fed == input.size())
                return out;
            const size_t n = std::min(inChunks[chunkIndex++ % inChunks.size()], input.size() - fed);
            fifo.insert(fifo.end(), input.begin() + static_cast<ptrdiff_t>(fed),
                        input.begin() + static_cast<ptrdiff_t>(fed + n));
            fed += n;
        }
    }
    ADD_FAILURE() << "the stream did not finish";
    return out;
}

std::vector<double> runStream(QMPcmResampler& resampler, const std::vector<double>& input,
                              const std::vector<size_t>& inChunks, const std::vector<int32_t>& outBlocks,
                              double ratio)
{
    return runStream(resampler, input, inChunks, outBlocks, [ratio](size_t) { return ratio; });
}

// How many outputs a whole stream of n samples yields at this ratio: every position
// -1 + k * ratio below the last sample.
size_t expectedOutputCount(size_t n, double ratio)
{
    size_t k = 0;
    while (-1.0 + static_cast<double>(k) * ratio < static_cast<double>(n) - 1.0)
        ++k;
    return k;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Object state

TEST(PcmResampler, ConstructionResetAndActivation)
{
    QMPcmResampler resampler;
    EXPECT_STREQ(resampler.getClassName(), "QMPcmResampler");
    EXPECT_EQ(resampler.getPosition(), 0.0);
    EXPECT_EQ(resampler.getLastSample(), 0.0);
    EXPECT_EQ(resampler.getReadPosition(), -1.0);

    const std::vector<double> src = {1.0, 2.0, 3.0};
    int32_t consumed = 0;
    int32_t produced = 0;
    std::vector<double> dst(3);
    // Positions -1, -0.5, 0; the next one, 0.5, needs src[0] carried.
    resampler.resampleBlock(dst.data(), src.data(), 3, 3, consumed, produced, 0.5);
    resampler.setPosition(7.5);
    EXPECT_EQ(resampler.getPosition(), 7.5);
    EXPECT_EQ(resampler.getLastSample(), 1.0);
    EXPECT_EQ(resampler.getReadPosition(), -0.5);

    // Activation rewinds only the whole-buffer position and does not keep the flag.
    resampler.setActive(true);
    EXPECT_FALSE(resampler.isActive());
    EXPECT_EQ(resampler.getPosition(), 0.0);
    EXPECT_EQ(resampler.getLastSample(), 1.0);
    EXPECT_EQ(resampler.getReadPosition(), -0.5);

    resampler.setPosition(2.0);
    resampler.reset();
    EXPECT_EQ(resampler.getPosition(), 0.0);
    EXPECT_EQ(resampler.getLastSample(), 0.0);
    EXPECT_EQ(resampler.getReadPosition(), -1.0);
}

TEST(PcmResampler, CloneCarriesTheStreamState)
{
    QMPcmResampler resampler;
    const std::vector<double> src = {4.0, 8.0, 12.0, 16.0};
    std::vector<double> dst(16);
    int32_t consumed = 0;
    int32_t produced = 0;
    resampler.resampleBlock(dst.data(), src.data(), 16, 4, consumed, produced, 0.75);
    resampler.setPosition(3.25);

    std::unique_ptr<QMObject> object(resampler.clone());
    auto* copy = dynamic_cast<QMPcmResampler*>(object.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->getId(), resampler.getId());
    EXPECT_EQ(copy->getPosition(), 3.25);
    EXPECT_EQ(copy->getLastSample(), resampler.getLastSample());
    EXPECT_EQ(copy->getReadPosition(), resampler.getReadPosition());

    // Both continue the same stream identically.
    const std::vector<double> next = {20.0, 24.0, 28.0};
    std::vector<double> a(16);
    std::vector<double> b(16);
    int32_t consumedA = 0, producedA = 0, consumedB = 0, producedB = 0;
    resampler.resampleBlock(a.data(), next.data(), 16, 3, consumedA, producedA, 0.75);
    copy->resampleBlock(b.data(), next.data(), 16, 3, consumedB, producedB, 0.75);
    EXPECT_EQ(consumedA, consumedB);
    ASSERT_EQ(producedA, producedB);
    for (int32_t k = 0; k < producedA; ++k)
        EXPECT_EQ(a[static_cast<size_t>(k)], b[static_cast<size_t>(k)]);
}

// ---------------------------------------------------------------------------------------
// Streaming conversion: worked examples from a fresh resampler, values by hand.

struct BlockCase {
    const char* name;
    double ratio;
    std::vector<double> src;
    int32_t capacity;
    std::vector<double> expectedOut;
    int32_t expectedConsumed;
    double expectedLastSample;
    double expectedReadPosition;
};

class ResampleBlockExamples : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ResampleBlockExamples, FromAFreshResampler)
{
    const BlockCase& c = GetParam();
    QMPcmResampler resampler;
    std::vector<double> dst(static_cast<size_t>(c.capacity), kSentinel);
    int32_t consumed = -1;
    int32_t produced = -1;
    resampler.resampleBlock(dst.empty() ? nullptr : dst.data(), c.src.empty() ? nullptr : c.src.data(), c.capacity,
                            static_cast<int32_t>(c.src.size()), consumed, produced, c.ratio);
    ASSERT_EQ(produced, static_cast<int32_t>(c.expectedOut.size()));
    for (size_t k = 0; k < c.expectedOut.size(); ++k)
        EXPECT_DOUBLE_EQ(dst[k], c.expectedOut[k]) << "sample " << k;
    for (size_t k = c.expectedOut.size(); k < dst.size(); ++k)
        EXPECT_EQ(dst[k], kSentinel) << "sample " << k << " lies beyond produced";
    EXPECT_EQ(consumed, c.expectedConsumed);
    EXPECT_EQ(resampler.getLastSample(), c.expectedLastSample);
    EXPECT_DOUBLE_EQ(resampler.getReadPosition(), c.expectedReadPosition);
}

INSTANTIATE_TEST_SUITE_P(
    PcmResampler, ResampleBlockExamples,
    ::testing::Values(
        // The carried 0 first, then the input one sample late.
        BlockCase{"RatioOneDelaysByOne", 1.0, {1, 2, 3, 4, 5}, 16, {0, 1, 2, 3, 4}, 5, 5.0, -1.0},
        // Twice as many outputs as inputs consumed.
        BlockCase{"RatioHalfDoubles", 0.5, {2, 4, 6, 8}, 16, {0, 1, 2, 3, 4, 5, 6, 7}, 4, 8.0, -1.0},
        // Positions -1, 1, 3; position 5 needs the next sample.
        BlockCase{"RatioTwoHalves", 2.0, {1, 2, 3, 4, 5, 6}, 16, {0, 2, 4}, 6, 6.0, -1.0},
        // Only the outputs between the carried sample and src[0].
        BlockCase{"SingleInputSample", 0.25, {4}, 16, {0, 1, 2, 3}, 1, 4.0, -1.0},
        // The step from -1 lands at 4, past the block: the block is consumed (never more)
        // and the rest of the step waits for the next block.
        BlockCase{"StepPastTheBlock", 5.0, {1, 2, 3}, 16, {0}, 3, 3.0, 1.0},
        // Output full before src[0] is reached: nothing consumed, the carried sample stays.
        BlockCase{"CapacityEndsBeforeFirstSample", 0.25, {4, 8}, 2, {0, 1}, 0, 0.0, -0.5},
        BlockCase{"NoCapacity", 1.0, {4, 8}, 0, {}, 0, 0.0, -1.0},
        BlockCase{"NoInput", 1.0, {}, 8, {}, 0, 0.0, -1.0}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// A block that stopped at its capacity resumes where it stopped, and the step carried past
// one block is taken out of the next.
TEST(PcmResampler, ResampleBlockCarriesPositionAcrossCalls)
{
    QMPcmResampler resampler;
    std::vector<double> dst(16, kSentinel);
    int32_t consumed = 0;
    int32_t produced = 0;

    const std::vector<double> first = {1, 2, 3};
    resampler.resampleBlock(dst.data(), first.data(), 16, 3, consumed, produced, 5.0);
    ASSERT_EQ(produced, 1);
    ASSERT_EQ(consumed, 3);

    // Stream positions 4 and 9 of 1, 2, ..., 8: x[4] = 5; 9 needs more input.
    const std::vector<double> second = {4, 5, 6, 7, 8};
    resampler.resampleBlock(dst.data(), second.data(), 16, 5, consumed, produced, 5.0);
    ASSERT_EQ(produced, 1);
    EXPECT_EQ(dst[0], 5.0);
    EXPECT_EQ(consumed, 5);
    EXPECT_EQ(resampler.getLastSample(), 8.0);
    EXPECT_EQ(resampler.getReadPosition(), 1.0);
}

// ---------------------------------------------------------------------------------------
// Streaming conversion: properties against independently computed streams.

TEST(PcmResampler, RatioOnePassesTheSignalOneSampleLate)
{
    const std::vector<double> input = randomSignal(3000, 1);
    for (const std::vector<size_t>& chunks : {std::vector<size_t>{3000}, {1}, {7, 256, 1, 40}}) {
        QMPcmResampler resampler;
        const std::vector<double> out = runStream(resampler, input, chunks, {256, 1, 33}, 1.0);
        ASSERT_EQ(out.size(), input.size());
        EXPECT_EQ(out[0], 0.0);
        for (size_t k = 1; k < out.size(); ++k)
            ASSERT_EQ(out[k], input[k - 1]) << "sample " << k;
    }
}

// Linear interpolation reproduces a straight line: the k-th output of x[n] = c (n + 1)
// (so that x[-1] = 0, the carried sample) is c k ratio.
TEST(PcmResampler, RampInputIsReproducedExactly)
{
    const double c = 0.001;
    std::vector<double> input(2000);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = c * static_cast<double>(n + 1);
    for (double ratio : {0.25, 0.75, 1.0, 1.5, 3.25, 48000.0 / 44100.0, 44100.0 / 48000.0}) {
        QMPcmResampler resampler;
        const std::vector<double> out = runStream(resampler, input, {300, 1, 77}, {256}, ratio);
        ASSERT_GT(out.size(), 100u) << "ratio " << ratio;
        for (size_t k = 0; k < out.size(); ++k)
            ASSERT_NEAR(out[k], c * static_cast<double>(k) * ratio, 1e-11) << "ratio " << ratio << " sample " << k;
    }
}

// A 1 kHz sine at 44.1 kHz resampled by 2 in both directions against the analytic sine at
// the output's instants. Dropping every other sample lands on input samples exactly; the
// in-between instants of upsampling stay within linear interpolation's error bound
// h^2 / 8 * max|f''| = w^2 / 8 for unit amplitude and a step of one input sample.
TEST(PcmResampler, SineResampledByTwoMatchesTheAnalyticSine)
{
    const double w = 2.0 * kPi * 1000.0 / 44100.0;
    std::vector<double> input(4410);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = std::sin(w * static_cast<double>(n));

    struct Row {
        double ratio;
        double bound;
    };
    const double interpolationBound = w * w / 8.0;
    for (const Row row : {Row{2.0, 1e-12}, Row{0.5, interpolationBound}, Row{44100.0 / 48000.0, interpolationBound}}) {
        QMPcmResampler resampler;
        const std::vector<double> out = runStream(resampler, input, {256}, {256}, row.ratio);
        ASSERT_NEAR(static_cast<double>(out.size()),
                    static_cast<double>(expectedOutputCount(input.size(), row.ratio)), 1.0);
        double worst = 0.0;
        for (size_t k = 0; k < out.size(); ++k) {
            // Output k stands at input instant -1 + k * ratio; before 0 the stream starts
            // from the carried silence, not from the sine.
            const double t = -1.0 + static_cast<double>(k) * row.ratio;
            if (t < 0.0)
                continue;
            worst = std::max(worst, std::fabs(out[k] - std::sin(w * t)));
        }
        EXPECT_LE(worst, row.bound + 1e-12) << "ratio " << row.ratio;
    }
}

// Whatever the sizes of the input chunks and output blocks, the stream comes out the same
// bit for bit, and equal to the stream interpolated at -1 + k * ratio. The engine feeds
// the resampler from a ring whose contiguous regions and 256-frame blocks fall wherever the
// host's block size puts them, so any dependence on chunking (a count, or a last bit that
// rounds differently) would make the same input render differently at another block size.
class ResampleChunking : public ::testing::TestWithParam<double> {};

TEST_P(ResampleChunking, OutputDoesNotDependOnBlocking)
{
    const double ratio = GetParam();
    const std::vector<double> input = randomSignal(2048, 7);
    QMPcmResampler whole;
    const std::vector<double> reference = runStream(whole, input, {input.size()}, {1 << 20}, ratio);
    // Every position -1 + k * ratio below the last sample, give or take the one nearest to
    // it, where the accumulated position and the product may fall on either side.
    ASSERT_NEAR(static_cast<double>(reference.size()),
                static_cast<double>(expectedOutputCount(input.size(), ratio)), 1.0);
    for (size_t k = 0; k < reference.size(); ++k)
        ASSERT_NEAR(reference[k], streamAt(input, -1.0 + static_cast<double>(k) * ratio), 1e-8) << "sample " << k;

    const std::vector<std::vector<size_t>> inChunkings = {{1}, {2}, {7}, {256}, {1, 2, 3, 5, 8, 13}, {3, 700, 17}};
    const std::vector<std::vector<int32_t>> outBlockings = {{1}, {2}, {7}, {256}, {7, 1, 64}};
    for (const auto& inChunks : inChunkings) {
        for (const auto& outBlocks : outBlockings) {
            QMPcmResampler resampler;
            const std::vector<double> out = runStream(resampler, input, inChunks, outBlocks, ratio);
            ASSERT_EQ(out.size(), reference.size()) << "input chunk " << inChunks[0] << ", output block " << outBlocks[0];
            for (size_t k = 0; k < out.size(); ++k)
                ASSERT_EQ(out[k], reference[k]) << "sample " << k << ", input chunk " << inChunks[0]
                                                << ", output block " << outBlocks[0];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PcmResampler, ResampleChunking,
                         ::testing::Values(0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 5.25, 48000.0 / 44100.0,
                                           44100.0 / 48000.0, 7.3));

// 48 kHz input into 44.1 kHz blocks for about 23 seconds of output: the read position
// stays exactly -1 + k * ratio (computed here in 128-bit integers from the ratio's
// mantissa), so input and output never drift apart however long the stream runs.
TEST(PcmResampler, LongStreamKeepsTheExactPosition)
{
    const double ratio = 48000.0 / 44100.0;
    // ratio lies in [1, 2), so it is mantissa * 2^-52 exactly.
    const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(ratio, 52));
    ASSERT_EQ(std::ldexp(static_cast<double>(mantissa), -52), ratio);

    QMPcmResampler resampler;
    const std::vector<double> input(300, 0.25);
    std::vector<double> block(256);
    int64_t totalConsumed = 0;
    uint64_t outputs = 0;
    for (int b = 0; b < 4000; ++b) {
        int32_t remaining = 256;
        double* target = block.data();
        while (remaining > 0) {
            int32_t consumed = 0;
            int32_t produced = 0;
            resampler.resampleBlock(target, input.data(), remaining, 300, consumed, produced, ratio);
            ASSERT_GT(consumed + produced, 0);
            totalConsumed += consumed;
            target += produced;
            remaining -= produced;
        }
        outputs += 256;
    }
    const unsigned __int128 exact = static_cast<unsigned __int128>(outputs) * mantissa;
    const int64_t whole = static_cast<int64_t>(exact >> 52) - 1;
    const double fraction = std::ldexp(static_cast<double>(static_cast<uint64_t>(exact) & ((uint64_t{1} << 52) - 1)), -52);
    const double readPosition = resampler.getReadPosition();
    EXPECT_EQ(totalConsumed + static_cast<int64_t>(std::floor(readPosition)), whole);
    EXPECT_EQ(readPosition - std::floor(readPosition), fraction);
}

// A ratio that glides from block to block: each output lies one ratio of its own block
// beyond the previous, and once the glide is over the spacing is exactly the target.
TEST(PcmResampler, RatioGlideAcrossBlocksEndsAtItsTarget)
{
    // x[n] = n + 1, so an output equals its stream position plus 1.
    std::vector<double> input(6000);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = static_cast<double>(n + 1);
    constexpr int32_t kBlock = 64;
    constexpr size_t kGlideBlocks = 16;
    const double target = 2.0;
    const auto ratioOfBlock = [&](size_t block) {
        return block >= kGlideBlocks ? target : 1.0 + (target - 1.0) * static_cast<double>(block) / kGlideBlocks;
    };
    QMPcmResampler resampler;
    const size_t total = (kGlideBlocks + 8) * kBlock;
    const std::vector<double> out = runStream(resampler, input, {97, 300}, {kBlock}, ratioOfBlock, total);
    ASSERT_GE(out.size(), total);

    double position = -1.0;
    for (size_t k = 0; k < total; ++k) {
        ASSERT_DOUBLE_EQ(out[k], position + 1.0) << "sample " << k;
        position += ratioOfBlock(k / kBlock);
    }
    for (size_t k = kGlideBlocks * kBlock + 1; k < total; ++k)
        ASSERT_EQ(out[k] - out[k - 1], target) << "sample " << k;
}

// ---------------------------------------------------------------------------------------
// Streaming conversion: ratios that are no rate at all.

// NaN, negative and infinite ratios hold the read position where it is; the stream then
// continues from there with a proper ratio.
TEST(PcmResampler, UnusableRatiosHoldThePosition)
{
    for (double bad : {0.0, -1.0, -kInf, kInf, kNaN}) {
        QMPcmResampler resampler;
        int32_t consumed = 0;
        int32_t produced = 0;
        const std::vector<double> src = {4.0, 8.0, 12.0};
        std::vector<double> dst(3);
        resampler.resampleBlock(dst.data(), src.data(), 3, 3, consumed, produced, 0.5);
        ASSERT_EQ(produced, 3);
        EXPECT_EQ(dst, (std::vector<double>{0.0, 2.0, 4.0}));
        ASSERT_EQ(consumed, 1);

        const std::vector<double> rest = {8.0, 12.0};
        std::vector<double> held(4, kSentinel);
        resampler.resampleBlock(held.data(), rest.data(), 4, 2, consumed, produced, bad);
        EXPECT_EQ(produced, 4) << "ratio " << bad;
        EXPECT_EQ(consumed, 0) << "ratio " << bad;
        EXPECT_EQ(held, (std::vector<double>(4, 6.0))) << "ratio " << bad;
        EXPECT_EQ(resampler.getReadPosition(), -0.5) << "ratio " << bad;
        EXPECT_EQ(resampler.getLastSample(), 4.0) << "ratio " << bad;

        std::vector<double> after(8, kSentinel);
        resampler.resampleBlock(after.data(), rest.data(), 8, 2, consumed, produced, 0.5);
        ASSERT_EQ(produced, 3) << "ratio " << bad;
        EXPECT_EQ(std::vector<double>(after.begin(), after.begin() + 3), (std::vector<double>{6.0, 8.0, 10.0}));
        EXPECT_EQ(consumed, 2);
        EXPECT_EQ(resampler.getLastSample(), 12.0);
    }
}

// A huge ratio skips that much input: every call consumes what it is given and no more,
// nothing is read or written outside the arrays, and reset brings the stream back.
TEST(PcmResampler, HugeRatioSkipsWithinBounds)
{
    QMPcmResampler resampler;
    const std::vector<double> src = randomSignal(5, 3);
    std::vector<double> dst(4, kSentinel);
    int32_t consumed = 0;
    int32_t produced = 0;
    resampler.resampleBlock(dst.data(), src.data(), 4, 5, consumed, produced, 1e300);
    EXPECT_EQ(produced, 1);
    EXPECT_EQ(dst[0], 0.0);
    EXPECT_EQ(consumed, 5);
    for (int call = 0; call < 3; ++call) {
        resampler.resampleBlock(dst.data(), src.data(), 4, 5, consumed, produced, 1e300);
        EXPECT_EQ(produced, 0);
        EXPECT_EQ(consumed, 5);
        EXPECT_TRUE(std::isfinite(resampler.getReadPosition()));
    }
    resampler.reset();
    resampler.resampleBlock(dst.data(), src.data(), 4, 5, consumed, produced, 1.0);
    EXPECT_EQ(produced, 4);
    EXPECT_EQ(dst[1], src[0]);
}

// ---------------------------------------------------------------------------------------
// Whole-buffer conversion

struct ProcessCase {
    const char* name;
    double startPosition;
    double ratio;
    int32_t count;
    int32_t inLength;
    bool silent;
};

class ProcessExamples : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(ProcessExamples, ReadsOrFallsSilent)
{
    const ProcessCase& c = GetParam();
    const std::vector<double> in = randomSignal(static_cast<size_t>(c.inLength), 11);
    QMPcmResampler resampler;
    resampler.setPosition(c.startPosition);
    std::vector<double> out(static_cast<size_t>(c.count), kSentinel);
    double advance = -1.0;
    int32_t status = -1;
    resampler.process(out.data(), in.data(), c.count, c.inLength, c.ratio, advance, status);
    EXPECT_EQ(status, 0);
    if (c.silent) {
        EXPECT_EQ(out, std::vector<double>(out.size(), 0.0));
        EXPECT_EQ(advance, 0.0);
        EXPECT_EQ(resampler.getPosition(), c.startPosition);
        return;
    }
    for (int32_t k = 0; k < c.count; ++k)
        EXPECT_NEAR(out[static_cast<size_t>(k)], bufferAt(in, c.startPosition + k * c.ratio), 1e-12) << "sample " << k;
    EXPECT_EQ(advance, c.count * c.ratio);
    EXPECT_EQ(resampler.getPosition(), c.startPosition + c.count * c.ratio);
}

INSTANTIATE_TEST_SUITE_P(
    PcmResampler, ProcessExamples,
    ::testing::Values(ProcessCase{"RatioOneInside", 0.0, 1.0, 8, 16, false},
                      ProcessCase{"RatioOneReachingTheEnd", 0.0, 1.0, 16, 16, true},
                      ProcessCase{"LatePositionReachingTheEnd", 10.0, 1.0, 6, 16, true},
                      ProcessCase{"LatePositionJustInside", 9.5, 1.0, 6, 16, false},
                      ProcessCase{"RatioHalf", 0.0, 0.5, 31, 16, false},
                      ProcessCase{"RatioTwoAndAHalfTooLong", 0.0, 2.5, 7, 16, true},
                      ProcessCase{"RatioTwoAndAHalfInside", 0.0, 2.5, 6, 16, false},
                      // The last output's right-hand neighbour lies past the buffer: silence.
                      ProcessCase{"LastPartnerPastTheEnd", 0.25, 0.5, 7, 4, false},
                      // Backwards past the start: the samples before it are silence.
                      ProcessCase{"NegativeRatioBeforeTheStart", 2.0, -1.0, 5, 4, false},
                      ProcessCase{"NegativeFractionalRatio", 1.25, -0.75, 6, 4, false}),
    [](const ::testing::TestParamInfo<ProcessCase>& info) { return std::string(info.param.name); });

// By hand: {1, 2, 3, 4} from 0.25 at ratio 0.5 ends at 3.25, between 4 and the silence
// after the buffer; backwards from 2 reaches -1, the silence before it.
TEST(PcmResampler, ProcessReadsSilenceOutsideTheBuffer)
{
    const std::vector<double> in = {1.0, 2.0, 3.0, 4.0};
    QMPcmResampler resampler;
    double advance = 0.0;
    int32_t status = -1;
    std::vector<double> out(7, kSentinel);
    resampler.setPosition(0.25);
    resampler.process(out.data(), in.data(), 7, 4, 0.5, advance, status);
    EXPECT_EQ(out, (std::vector<double>{1.25, 1.75, 2.25, 2.75, 3.25, 3.75, 3.0}));
    EXPECT_EQ(advance, 3.5);

    std::vector<double> back(4, kSentinel);
    resampler.setPosition(2.0);
    resampler.process(back.data(), in.data(), 4, 4, -1.0, advance, status);
    EXPECT_EQ(back, (std::vector<double>{3.0, 2.0, 1.0, 0.0}));
    EXPECT_EQ(advance, -4.0);
    EXPECT_EQ(resampler.getPosition(), -2.0);
}

// The gain starts at gainStart and grows by (gainEnd - gainStart) / count per sample,
// stopping one step short of gainEnd.
TEST(PcmResampler, ProcessWithGainRampsTheGain)
{
    const std::vector<double> ones(16, 1.0);
    QMPcmResampler resampler;
    std::vector<double> out(4, kSentinel);
    double advance = 0.0;
    int32_t status = -1;
    resampler.processWithGain(out.data(), ones.data(), 4, 16, 1.0, 0.0, 1.0, advance, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, (std::vector<double>{0.0, 0.25, 0.5, 0.75}));
    EXPECT_EQ(advance, 4.0);

    // On a random signal at a fractional ratio: the plain conversion times the ramp.
    const std::vector<double> in = randomSignal(1000, 5);
    QMPcmResampler plain;
    QMPcmResampler gained;
    const double gainStart = 0.8;
    const double gainEnd = -0.3;
    const int32_t count = 300;
    std::vector<double> expected(count);
    std::vector<double> got(count, kSentinel);
    double advancePlain = 0.0;
    double advanceGained = 0.0;
    plain.setPosition(3.5);
    gained.setPosition(3.5);
    plain.process(expected.data(), in.data(), count, 1000, 1.75, advancePlain, status);
    gained.processWithGain(got.data(), in.data(), count, 1000, 1.75, gainStart, gainEnd, advanceGained, status);
    EXPECT_EQ(advanceGained, advancePlain);
    EXPECT_EQ(gained.getPosition(), plain.getPosition());
    for (int32_t k = 0; k < count; ++k) {
        const double gain = gainStart + (gainEnd - gainStart) * k / count;
        EXPECT_NEAR(got[static_cast<size_t>(k)], expected[static_cast<size_t>(k)] * gain, 1e-12) << "sample " << k;
    }

    // Too long a request: silence whatever the gain.
    std::vector<double> silent(8, kSentinel);
    gained.setPosition(995.0);
    gained.processWithGain(silent.data(), in.data(), 8, 1000, 1.0, 1.0, 1.0, advance, status);
    EXPECT_EQ(silent, std::vector<double>(8, 0.0));
    EXPECT_EQ(advance, 0.0);
    EXPECT_EQ(gained.getPosition(), 995.0);
}

// Every combination of odd positions, ratios and lengths writes every output sample with
// a finite value and reads nothing outside the input (checked by the sanitizer build on
// exact-size heap arrays). Non-finite ratios and positions give silence and leave the
// position alone.
TEST(PcmResampler, ProcessIsDefinedForEveryRatioAndPosition)
{
    const std::vector<double> in = randomSignal(32, 9);
    const double ratios[] = {0.0, 1.0, 0.3, -0.3, -2.0, 1e300, -1e300, 1e-300, kInf, -kInf, kNaN};
    const double positions[] = {0.0, 31.5, -0.5, -40.0, 1e300, -1e300, kInf, -kInf, kNaN};
    const int32_t lengths[] = {32, 1, 0, -5};
    for (double ratio : ratios) {
        for (double start : positions) {
            for (int32_t length : lengths) {
                for (bool withGain : {false, true}) {
                    QMPcmResampler resampler;
                    resampler.setPosition(start);
                    std::vector<double> out(20, kSentinel);
                    double advance = -7.0;
                    int32_t status = -1;
                    if (withGain)
                        resampler.processWithGain(out.data(), in.data(), 20, length, ratio, 1.0, 0.5, advance, status);
                    else
                        resampler.process(out.data(), in.data(), 20, length, ratio, advance, status);
                    const std::string where = "ratio " + std::to_string(ratio) + " position " +
                                              std::to_string(start) + " length " + std::to_string(length);
                    EXPECT_EQ(status, 0) << where;
                    for (double x : out) {
                        ASSERT_NE(x, kSentinel) << where;
                        ASSERT_TRUE(std::isfinite(x)) << where;
                    }
                    if (!std::isfinite(ratio) || !std::isfinite(start)) {
                        EXPECT_EQ(out, std::vector<double>(out.size(), 0.0)) << where;
                        EXPECT_EQ(advance, 0.0) << where;
                        if (!std::isnan(start)) {
                            EXPECT_EQ(resampler.getPosition(), start) << where;
                        }
                    }
                }
            }
        }
    }

    // A null input or a count of 0 or less writes nothing past the request.
    QMPcmResampler resampler;
    std::vector<double> out(4, kSentinel);
    double advance = -7.0;
    int32_t status = -1;
    resampler.process(out.data(), nullptr, 4, 32, 1.0, advance, status);
    EXPECT_EQ(out, std::vector<double>(4, 0.0));
    EXPECT_EQ(advance, 0.0);
    std::vector<double> untouched(4, kSentinel);
    resampler.process(untouched.data(), in.data(), 0, 32, 1.0, advance, status);
    resampler.process(untouched.data(), in.data(), -3, 32, 1.0, advance, status);
    EXPECT_EQ(untouched, std::vector<double>(4, kSentinel));
    EXPECT_EQ(resampler.getPosition(), 0.0);
}
