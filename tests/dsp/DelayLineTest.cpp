#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/QMDelayLine.h"

using namespace quillmere;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
constexpr int kFade = 256;

std::vector<double> randomSignal(size_t count, uint64_t seed)
{
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> signal(count);
    for (double& x : signal)
        x = dist(engine);
    return signal;
}

// in[n] for n >= 0, else the silence a cleared line starts with.
double at(const std::vector<double>& in, int64_t n)
{
    return n >= 0 ? in[static_cast<size_t>(n)] : 0.0;
}

// Runs the whole input through the line in blocks whose sizes cycle through blockSizes.
std::vector<double> runInBlocks(QMDelayLine& line, const std::vector<double>& in,
                                const std::vector<int32_t>& blockSizes)
{
    std::vector<double> out(in.size(), 99.0);
    size_t done = 0;
    for (size_t b = 0; done < in.size(); ++b) {
        const int32_t size = static_cast<int32_t>(
            std::min<size_t>(static_cast<size_t>(blockSizes[b % blockSizes.size()]), in.size() - done));
        line.process(size, in.data() + done, out.data() + done);
        done += static_cast<size_t>(size);
    }
    return out;
}

// A line with a cleared ring of the given length, as the delay operator's activation
// leaves it.
std::unique_ptr<QMDelayLine> makeLine(int32_t length, int64_t capacity = 8192)
{
    auto line = std::make_unique<QMDelayLine>(capacity);
    line->setLength(true, length);
    return line;
}

} // namespace

TEST(DelayLine, ConstructionState)
{
    QMDelayLine line(1000);
    EXPECT_STREQ(line.getClassName(), "QMDelayLine");
    EXPECT_EQ(line.getCapacity(), 1000u);
    EXPECT_EQ(line.getLength(), 0);
    EXPECT_EQ(line.getDelay(), 0);
    EXPECT_EQ(line.getReadIndex(), 0);
    EXPECT_EQ(line.getWriteIndex(), 1);
    EXPECT_FALSE(line.isFading());
    EXPECT_EQ(line.getPendingFraction(), -1.0);
    EXPECT_FALSE(line.isActive());
}

// Before setLength there is no ring to index: the line must write silence and must not
// touch its buffer (address sanitizer builds check the latter).
TEST(DelayLine, LinesWithoutARingOutputSilence)
{
    struct Case {
        const char* name;
        int64_t capacity;
        bool callSetLength;
    };
    const Case cases[] = {
        {"NoLengthYet", 1000, false},
        {"ZeroCapacity", 0, true},
        {"NegativeCapacity", -5, true},
        {"CapacityAtTheLimit", QMDelayLine::kCapacityLimit, true},
        {"CapacityBelowTheShortestRing", 4, true},
    };
    const std::vector<double> in = randomSignal(300, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMDelayLine line(c.capacity);
        if (c.capacity <= 0 || c.capacity >= QMDelayLine::kCapacityLimit) {
            EXPECT_EQ(line.getCapacity(), 0u);
        }
        if (c.callSetLength)
            line.setLength(true, 100);
        line.setDelay(0.5);
        const std::vector<double> out = runInBlocks(line, in, {256, 7});
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0.0) << "sample " << i;
        line.reset();
        EXPECT_EQ(line.getLength(), 0);
    }
}

TEST(DelayLine, SetLengthKeepsTheRingBetweenFiveAndTheCapacity)
{
    struct Case {
        const char* name;
        int32_t requested;
        int32_t expected;
    };
    const Case cases[] = {
        {"BelowFive", 3, 5},
        {"Zero", 0, 5},
        {"Negative", std::numeric_limits<int32_t>::min(), 5},
        {"Five", 5, 5},
        {"Inside", 100, 100},
        {"Capacity", 1000, 1000},
        {"BeyondCapacity", 1001, 1000},
        {"Huge", std::numeric_limits<int32_t>::max(), 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMDelayLine line(1000);
        line.setLength(false, c.requested);
        EXPECT_EQ(line.getLength(), c.expected);
    }
}

TEST(DelayLine, BeforeAnyDelayRequestTheLineDelaysByOneSample)
{
    auto line = makeLine(100);
    const std::vector<double> in = randomSignal(500, 2);
    const std::vector<double> out = runInBlocks(*line, in, {64});
    for (int64_t n = 0; n < 500; ++n)
        ASSERT_EQ(out[n], at(in, n - 1)) << n;
}

TEST(DelayLine, SetDelayRoundsUpToWholeSamples)
{
    struct Case {
        const char* name;
        int32_t length;
        double fraction;
        int32_t expected;
    };
    const Case cases[] = {
        {"Half", 100, 0.5, 50},
        {"Zero", 100, 0.0, 1},
        {"Whole", 100, 1.0, 100},
        {"NotWhole", 100, 0.333, 34},
        {"OddLengthHalf", 7, 0.5, 4},
        {"Tiny", 1000, 1e-9, 1},
        {"Negative", 100, -0.3, 1},
        {"AboveOne", 100, 1.7, 100},
        {"NaN", 100, kNaN, 1},
        {"PlusInfinity", 100, kInf, 100},
        {"MinusInfinity", 100, -kInf, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = makeLine(c.length);
        const int32_t write = line->getWriteIndex();
        const int32_t oldRead = line->getReadIndex();
        line->setDelay(c.fraction);
        EXPECT_EQ(line->getDelay(), c.expected);
        EXPECT_TRUE(line->isFading());
        EXPECT_EQ(line->getFadeRemaining(), kFade);
        EXPECT_EQ(line->getFadeGain(), 0.0);
        EXPECT_EQ(line->getFadeReadIndex(), oldRead);
        EXPECT_EQ(line->getReadIndex(), ((write - c.expected) % c.length + c.length) % c.length);
    }
}

// The defining property: once the cross-fade has run, out[n] = in[n - d] for the
// requested delay d, and the whole output (cross-fade included) is the same whatever
// the block sizes, which drives both the read-then-write block path and the per-sample
// path (the block path needs delay >= 2 * block).
struct ShiftCase {
    const char* name;
    int32_t length;
    double fraction;
    int32_t delay;
};

class DelayShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(DelayShift, OutputIsTheInputShiftedByTheDelayWhateverTheBlockSize)
{
    const ShiftCase& c = GetParam();
    const std::vector<double> in = randomSignal(4000, 1234 + c.length);
    const std::vector<std::vector<int32_t>> blockings = {
        {1}, {7}, {32}, {64}, {256}, {300}, {1000}, {256, 3, 97, 511, 1, 64},
    };

    std::vector<double> reference;
    for (const auto& blocks : blockings) {
        auto line = makeLine(c.length);
        line->setDelay(c.fraction);
        ASSERT_EQ(line->getDelay(), c.delay);
        const std::vector<double> out = runInBlocks(*line, in, blocks);
        SCOPED_TRACE("first block size " + std::to_string(blocks[0]));
        for (int64_t n = kFade; n < static_cast<int64_t>(in.size()); ++n)
            ASSERT_EQ(out[n], at(in, n - c.delay)) << "sample " << n;
        if (reference.empty())
            reference = out;
        else
            ASSERT_EQ(0, std::memcmp(reference.data(), out.data(), out.size() * sizeof(double)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Delays, DelayShift,
    ::testing::Values(ShiftCase{"Length100Half", 100, 0.5, 50}, ShiftCase{"Length100Zero", 100, 0.0, 1},
                      ShiftCase{"Length100Whole", 100, 1.0, 100}, ShiftCase{"Length5Whole", 5, 1.0, 5},
                      ShiftCase{"Length1000Tenth", 1000, 0.1, 100},
                      ShiftCase{"Length1000Most", 1000, 0.6, 600},
                      ShiftCase{"Length1000Whole", 1000, 1.0, 1000},
                      ShiftCase{"Length3000Third", 3000, 1.0 / 3.0, 1000}),
    [](const ::testing::TestParamInfo<ShiftCase>& info) { return std::string(info.param.name); });

// At a delay equal to the ring length the read position coincides with the write
// position; both paths must still read the oldest sample, a full ring back.
TEST(DelayLine, BlockAndPerSamplePathsAgreeAtTheFullDelay)
{
    constexpr int32_t kLength = 64;
    const std::vector<double> in = randomSignal(2048, 3);
    std::vector<std::vector<double>> outputs;
    // 32-sample blocks take the block path (64 >= 2 * 32); 33 and 1000 the per-sample one.
    for (int32_t block : {32, 33, 1000}) {
        auto line = makeLine(kLength);
        line->setDelay(1.0);
        ASSERT_EQ(line->getDelay(), kLength);
        // The cross-fade runs per sample; let it finish first.
        std::vector<double> scratch(kFade);
        line->process(kFade, in.data(), scratch.data());
        std::vector<double> rest(in.begin() + kFade, in.end());
        std::vector<double> out = runInBlocks(*line, rest, {block});
        out.insert(out.begin(), scratch.begin(), scratch.end());
        outputs.push_back(out);
    }
    for (int64_t n = kFade; n < 2048; ++n) {
        ASSERT_EQ(outputs[0][n], at(in, n - kLength)) << n;
        ASSERT_EQ(outputs[1][n], outputs[0][n]) << n;
        ASSERT_EQ(outputs[2][n], outputs[0][n]) << n;
    }
}

TEST(DelayLine, InPlaceProcessingMatchesSeparateArrays)
{
    const std::vector<double> in = randomSignal(3000, 4);
    for (double fraction : {0.05, 1.0}) {
        SCOPED_TRACE(fraction);
        auto separate = makeLine(1000);
        auto inPlace = makeLine(1000);
        separate->setDelay(fraction);
        inPlace->setDelay(fraction);
        const std::vector<double> expected = runInBlocks(*separate, in, {256});
        std::vector<double> data = in;
        for (size_t done = 0; done < data.size(); done += 256) {
            const int32_t size = static_cast<int32_t>(std::min<size_t>(256, data.size() - done));
            inPlace->process(size, data.data() + done, data.data() + done);
        }
        ASSERT_EQ(expected, data);
    }
}

// Over a cross-fade the output is new * k/256 + old * (1 - k/256) for the k-th sample.
TEST(DelayLine, CrossFadeMixesOldAndNewReadPositionsLinearly)
{
    constexpr int32_t kOld = 50;
    constexpr int32_t kNew = 100;
    const std::vector<double> in = randomSignal(1200, 5);
    for (int32_t block : {1, 64, 256, 1200}) {
        SCOPED_TRACE(block);
        auto line = makeLine(200);
        line->setDelay(0.25);
        std::vector<double> out(in.size());
        // First settle on the old delay.
        line->process(300, in.data(), out.data());
        ASSERT_FALSE(line->isFading());
        line->setDelay(0.5);
        ASSERT_EQ(line->getDelay(), kNew);
        std::vector<double> tail(in.begin() + 300, in.end());
        const std::vector<double> tailOut = runInBlocks(*line, tail, {block});
        for (int64_t k = 0; k < static_cast<int64_t>(tail.size()); ++k) {
            const int64_t n = 300 + k;
            const double g = k < kFade ? k / 256.0 : 1.0;
            const double expected =
                k < kFade ? at(in, n - kNew) * g + at(in, n - kOld) * (1.0 - g) : at(in, n - kNew);
            ASSERT_EQ(tailOut[k], expected) << "sample " << k << " of the fade";
        }
        EXPECT_FALSE(line->isFading());
    }
}

// A request made during a cross-fade waits for the end of the block in which that fade
// ends; a later request replaces it.
TEST(DelayLine, RequestsDuringACrossFadeWaitForTheEndOfItsBlock)
{
    const std::vector<double> in = randomSignal(1000, 6);
    std::vector<double> out(in.size());
    auto line = makeLine(1000);

    line->setDelay(0.1); // 100 samples, fading from the initial 1-sample delay
    line->setDelay(0.2);
    EXPECT_EQ(line->getPendingFraction(), 0.2);
    line->setDelay(0.3);
    EXPECT_EQ(line->getPendingFraction(), 0.3);
    EXPECT_EQ(line->getDelay(), 100);

    line->process(200, in.data(), out.data());
    EXPECT_TRUE(line->isFading());
    EXPECT_EQ(line->getDelay(), 100);
    EXPECT_EQ(line->getPendingFraction(), 0.3);

    // The fade ends 56 samples into this block; the rest of the block plays the settled
    // 100-sample delay and only then does the waiting request start its own fade.
    line->process(100, in.data() + 200, out.data() + 200);
    for (int64_t n = 256; n < 300; ++n)
        ASSERT_EQ(out[n], at(in, n - 100)) << n;
    EXPECT_EQ(line->getDelay(), 300);
    EXPECT_TRUE(line->isFading());
    EXPECT_EQ(line->getFadeRemaining(), kFade);
    EXPECT_EQ(line->getPendingFraction(), -1.0);

    line->process(700, in.data() + 300, out.data() + 300);
    for (int64_t n = 300; n < 1000; ++n) {
        const int64_t k = n - 300;
        const double expected = k < kFade
                                    ? at(in, n - 300) * (k / 256.0) + at(in, n - 100) * (1.0 - k / 256.0)
                                    : at(in, n - 300);
        ASSERT_EQ(out[n], expected) << n;
    }
}

TEST(DelayLine, ARequestWaitingAtABlockThatEndsWithTheFadeIsAppliedThen)
{
    const std::vector<double> in = randomSignal(256, 7);
    std::vector<double> out(256);
    auto line = makeLine(1000);
    line->setDelay(0.1);
    line->setDelay(0.4);
    line->process(256, in.data(), out.data());
    EXPECT_EQ(line->getDelay(), 400);
    EXPECT_TRUE(line->isFading());
    EXPECT_EQ(line->getPendingFraction(), -1.0);
}

TEST(DelayLine, SetLengthDropsAWaitingRequest)
{
    const std::vector<double> in = randomSignal(600, 8);
    std::vector<double> out(600);
    auto line = makeLine(1000);
    line->setDelay(0.1);
    line->setDelay(0.5);
    line->setLength(false, 1000);
    EXPECT_EQ(line->getPendingFraction(), -1.0);
    line->process(600, in.data(), out.data());
    EXPECT_FALSE(line->isFading());
    EXPECT_EQ(line->getDelay(), 100);
}

TEST(DelayLine, ClearingOnSetLengthZeroesTheWholeRing)
{
    const std::vector<double> loud = randomSignal(2000, 9);
    const std::vector<double> silence(2000, 0.0);
    for (bool clear : {true, false}) {
        SCOPED_TRACE(clear);
        auto line = makeLine(1000);
        line->setDelay(1.0);
        runInBlocks(*line, loud, {256});
        // A shorter ring is set: with clearing nothing of the old signal may come back,
        // not even from samples beyond the new length.
        line->setLength(clear, 500);
        const std::vector<double> out = runInBlocks(*line, silence, {256});
        bool anyNonZero = false;
        for (double x : out)
            anyNonZero = anyNonZero || x != 0.0;
        EXPECT_EQ(anyNonZero, !clear);
    }
}

// Shrinking the ring under positions that lie beyond the new length must fold them back
// into it; the line then keeps delaying exactly (sanitizer builds catch any stray read).
TEST(DelayLine, ShorteningTheRingFoldsItsPositions)
{
    auto line = makeLine(1000);
    const std::vector<double> warmUp = randomSignal(900, 10);
    line->setDelay(0.2);
    runInBlocks(*line, warmUp, {300});
    ASSERT_GT(line->getWriteIndex(), 100);

    line->setLength(true, 100);
    EXPECT_LT(line->getWriteIndex(), 100);
    EXPECT_LT(line->getReadIndex(), 100);
    EXPECT_LT(line->getFadeReadIndex(), 100);

    line->setDelay(0.3);
    const std::vector<double> in = randomSignal(2000, 11);
    const std::vector<double> out = runInBlocks(*line, in, {256, 13});
    for (int64_t n = kFade; n < 2000; ++n)
        ASSERT_EQ(out[n], at(in, n - 30)) << n;
}

// The block path's read-before-write is only right when the read positions are at least
// a block away from the write positions; a long delay left over from a longer ring must
// not send a short ring down it.
TEST(DelayLine, ALongDelayLeftFromALongerRingStillDelaysExactly)
{
    auto line = makeLine(2000);
    line->setDelay(1010.0 / 2000.0);
    ASSERT_EQ(line->getDelay(), 1010);
    runInBlocks(*line, randomSignal(500, 12), {256});

    // The positions keep their distance modulo the new length: 1010 mod 100 = 10, while
    // the delay field still says 1010, far beyond two 40-sample blocks.
    line->setLength(true, 100);
    ASSERT_EQ(line->getDelay(), 1010);
    ASSERT_EQ(((line->getWriteIndex() - line->getReadIndex()) % 100 + 100) % 100, 10);

    const std::vector<double> in = randomSignal(1000, 13);
    QMDelayLine copy(*line);
    const std::vector<double> perSample = runInBlocks(*line, in, {1});
    const std::vector<double> blocks = runInBlocks(copy, in, {40});
    for (int64_t n = 0; n < 1000; ++n) {
        ASSERT_EQ(perSample[n], at(in, n - 10)) << n;
        ASSERT_EQ(blocks[n], perSample[n]) << n;
    }
}

TEST(DelayLine, ResetClearsTheRingAndReadsOneSampleAheadOfTheWrite)
{
    auto line = makeLine(100);
    line->setDelay(0.3);
    line->setDelay(0.7);
    runInBlocks(*line, randomSignal(200, 14), {64});

    line->reset();
    EXPECT_EQ(line->getWriteIndex(), 0);
    EXPECT_EQ(line->getReadIndex(), 1);
    EXPECT_EQ(line->getDelay(), 100);
    EXPECT_FALSE(line->isFading());

    // Reading just ahead of the write position reads the oldest sample: length - 1 back.
    const std::vector<double> in = randomSignal(500, 15);
    const std::vector<double> out = runInBlocks(*line, in, {1, 256});
    for (int64_t n = 0; n < 500; ++n)
        ASSERT_EQ(out[n], at(in, n - 99)) << n;
}

TEST(DelayLine, CopiesOwnTheirRing)
{
    auto line = makeLine(300);
    line->setDelay(0.5);
    const std::vector<double> first = randomSignal(400, 16);
    runInBlocks(*line, first, {100});

    std::unique_ptr<QMObject> cloned(line->clone());
    auto* copy = dynamic_cast<QMDelayLine*>(cloned.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->getId(), line->getId());
    EXPECT_EQ(copy->getCapacity(), line->getCapacity());
    EXPECT_EQ(copy->getLength(), 300);
    EXPECT_EQ(copy->getDelay(), 150);

    // Both continue identically; then the original is cleared and destroyed, which must
    // not reach into the copy's samples.
    const std::vector<double> second = randomSignal(100, 17);
    const std::vector<double> a = runInBlocks(*line, second, {100});
    const std::vector<double> b = runInBlocks(*copy, second, {100});
    EXPECT_EQ(a, b);
    line->setLength(true, 300);
    line.reset();
    const std::vector<double> silence(200, 0.0);
    const std::vector<double> c = runInBlocks(*copy, silence, {200});
    // Overall sample 500 + n reads overall sample 350 + n: the tail of the first signal,
    // then the second, then the silence.
    for (int64_t n = 0; n < 50; ++n)
        ASSERT_EQ(c[n], first[350 + n]) << n;
    for (int64_t n = 50; n < 150; ++n)
        ASSERT_EQ(c[n], second[n - 50]) << n;
    for (int64_t n = 150; n < 200; ++n)
        ASSERT_EQ(c[n], 0.0) << n;
}

TEST(DelayLine, EmptyBlocksAndNullArraysChangeNothing)
{
    auto line = makeLine(100);
    line->setDelay(0.5);
    const int32_t write = line->getWriteIndex();
    double in[4] = {1, 2, 3, 4};
    double out[4] = {9, 9, 9, 9};
    line->process(0, in, out);
    line->process(-3, in, out);
    line->process(4, nullptr, out);
    line->process(4, in, nullptr);
    EXPECT_EQ(line->getWriteIndex(), write);
    EXPECT_EQ(line->getFadeRemaining(), kFade);
    EXPECT_EQ(out[0], 9.0);
}
