#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/QMResampleLooper.h"

using namespace quillmere;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
// Written where the looper must write, and checked afterwards.
constexpr double kSentinel = -12345.5;

std::vector<double> render(QMResampleLooper& looper, int32_t count, double rate)
{
    std::vector<double> out(static_cast<size_t>(count), kSentinel);
    looper.render(out.data(), count, rate);
    return out;
}

// x mod m in [0, m), for m > 0.
double floorMod(double x, double m)
{
    return x - std::floor(x / m) * m;
}

// Independent model of looped playback with rates whose multiples are exact, so positions
// come from a closed form instead of the looper's step-by-step wrapping: a loop of
// [start, start + extent) repeats with period extent in both directions, the neighbour
// after the buffer's last sample is the loop start's sample and the one before its first
// is the sample at the loop's end.
struct LoopModel {
    std::vector<double> buffer;
    int64_t start;
    int64_t extent;

    double end() const { return static_cast<double>(start + extent); }

    double sample(int64_t i) const
    {
        const int64_t size = static_cast<int64_t>(buffer.size());
        if (i >= size)
            return buffer[static_cast<size_t>(start)];
        if (i < 0)
            return buffer[static_cast<size_t>(start + extent - 1)];
        return buffer[static_cast<size_t>(i)];
    }

    // Position of output k when output 0 plays at p0 (inside the loop, or before its end
    // when playing forwards).
    double positionAt(double p0, double rate, int k) const
    {
        const double raw = p0 + k * rate;
        if (rate > 0.0 && raw < end())
            return raw;
        return static_cast<double>(start) + floorMod(raw - static_cast<double>(start), static_cast<double>(extent));
    }

    double valueAt(double p) const
    {
        const double lower = std::floor(p);
        const double f = p - lower;
        const int64_t i = static_cast<int64_t>(lower);
        return sample(i) + (sample(i + 1) - sample(i)) * f;
    }
};

std::vector<double> distinctBuffer(size_t length)
{
    std::vector<double> buffer(length);
    for (size_t n = 0; n < length; ++n)
        buffer[n] = 1.0 + static_cast<double>((n * 7) % length) + 0.5 * static_cast<double>(n % 3);
    return buffer;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Object state

TEST(ResampleLooper, ConstructionAndSetters)
{
    QMResampleLooper looper;
    EXPECT_STREQ(looper.getClassName(), "QMResampleLooper");
    EXPECT_EQ(looper.getPosition(), 0.0);
    EXPECT_EQ(looper.getBuffer(), nullptr);
    EXPECT_EQ(looper.getLength(), 0);
    EXPECT_EQ(looper.getLoop().start, 0);
    EXPECT_EQ(looper.getLoop().extent, 0);

    looper.setActive(true);
    EXPECT_TRUE(looper.isActive());
    looper.setActive(false);
    EXPECT_FALSE(looper.isActive());

    const std::vector<double> buffer = {1, 2, 3, 4, 5, 6};
    looper.setLoop(QMIRange(2, 3, true));
    looper.setBuffer(buffer.data(), 6);
    EXPECT_EQ(looper.getBuffer(), buffer.data());
    EXPECT_EQ(looper.getLength(), 6);
    EXPECT_EQ(looper.getLoop().start, 0) << "a new buffer loops as a whole";
    EXPECT_EQ(looper.getLoop().extent, 6);

    looper.setLoop(QMIRange(2, 3, true));
    EXPECT_EQ(looper.getLoop().start, 2);
    EXPECT_EQ(looper.getLoop().extent, 3);

    looper.setBuffer(buffer.data(), -4);
    EXPECT_EQ(looper.getLoop().start, 0);
    EXPECT_EQ(looper.getLoop().extent, 0);
}

TEST(ResampleLooper, ResetRewindsAndCloneCopies)
{
    const std::vector<double> buffer = {1, 2, 3, 4, 5, 6};
    QMResampleLooper looper;
    looper.setBuffer(buffer.data(), 6);
    looper.setLoop(QMIRange(1, 4, true));
    render(looper, 3, 0.75);
    EXPECT_EQ(looper.getPosition(), 2.25);

    std::unique_ptr<QMObject> object(looper.clone());
    auto* copy = dynamic_cast<QMResampleLooper*>(object.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->getId(), looper.getId());
    EXPECT_EQ(copy->getPosition(), 2.25);
    EXPECT_EQ(copy->getBuffer(), buffer.data());
    EXPECT_EQ(copy->getLoop().start, 1);
    EXPECT_EQ(copy->getLoop().extent, 4);
    EXPECT_EQ(render(*copy, 20, 0.75), render(looper, 20, 0.75));

    looper.reset();
    EXPECT_EQ(looper.getPosition(), 0.0);
    EXPECT_EQ(looper.getBuffer(), buffer.data());
    EXPECT_EQ(looper.getLoop().start, 1);
    EXPECT_EQ(render(looper, 1, 1.0), std::vector<double>{1.0});
}

// ---------------------------------------------------------------------------------------
// Worked examples, values by hand.

TEST(ResampleLooper, WholeBufferLoopForwardsAndBackwards)
{
    const std::vector<double> buffer = {10, 20, 30, 40};
    QMResampleLooper forward;
    forward.setBuffer(buffer.data(), 4);
    EXPECT_EQ(render(forward, 10, 1.0), (std::vector<double>{10, 20, 30, 40, 10, 20, 30, 40, 10, 20}));

    // Backwards from the start: the loop start is played, then the wrap lands at the loop's
    // last sample and the buffer repeats backwards with the same period.
    QMResampleLooper backward;
    backward.setBuffer(buffer.data(), 4);
    EXPECT_EQ(render(backward, 10, -1.0), (std::vector<double>{10, 40, 30, 20, 10, 40, 30, 20, 10, 40}));

    // Half speed crosses the seam between the last sample and the loop start smoothly,
    // in both directions.
    QMResampleLooper slow;
    slow.setBuffer(buffer.data(), 4);
    EXPECT_EQ(render(slow, 10, 0.5), (std::vector<double>{10, 15, 20, 25, 30, 35, 40, 25, 10, 15}));
    QMResampleLooper slowBack;
    slowBack.setBuffer(buffer.data(), 4);
    EXPECT_EQ(render(slowBack, 6, -0.5), (std::vector<double>{10, 25, 40, 35, 30, 25}));
}

TEST(ResampleLooper, InnerLoopIsEnteredAndKept)
{
    const std::vector<double> buffer = {10, 20, 30, 40, 50, 60, 70, 80};
    QMResampleLooper looper;
    looper.setBuffer(buffer.data(), 8);
    looper.setLoop(QMIRange(2, 3, true));
    // Plays up to the loop's end, then samples 2..4 over and over.
    EXPECT_EQ(render(looper, 11, 1.0), (std::vector<double>{10, 20, 30, 40, 50, 30, 40, 50, 30, 40, 50}));
    // The last step from 4 wrapped to 2; backwards: 2, then below the start back to 4.
    EXPECT_EQ(looper.getPosition(), 2.0);
    EXPECT_EQ(render(looper, 7, -1.0), (std::vector<double>{30, 50, 40, 30, 50, 40, 30}));
}

// A loop of no extent is no loop: playback runs to the buffer's end and wraps to its start.
TEST(ResampleLooper, EmptyLoopPlaysTheWholeBuffer)
{
    const std::vector<double> buffer = {10, 20, 30, 40};
    QMResampleLooper looper;
    looper.setBuffer(buffer.data(), 4);
    looper.setLoop(QMIRange(1, 0, true));
    EXPECT_EQ(render(looper, 6, 1.0), (std::vector<double>{10, 20, 30, 40, 10, 20}));
    looper.reset();
    EXPECT_EQ(render(looper, 6, -1.0), (std::vector<double>{10, 40, 30, 20, 10, 40}));
}

struct SilentCase {
    const char* name;
    bool withBuffer;
    int32_t length;
    double rate;
};

class LooperSilence : public ::testing::TestWithParam<SilentCase> {};

TEST_P(LooperSilence, OutputsZerosAndKeepsPosition)
{
    const SilentCase& c = GetParam();
    const std::vector<double> buffer = {10, 20, 30, 40};
    QMResampleLooper looper;
    if (c.withBuffer)
        looper.setBuffer(buffer.data(), c.length);
    EXPECT_EQ(render(looper, 16, c.rate), std::vector<double>(16, 0.0));
    EXPECT_EQ(looper.getPosition(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(ResampleLooper, LooperSilence,
                         ::testing::Values(SilentCase{"NoBuffer", false, 0, 1.0},
                                           SilentCase{"NoBufferBackwards", false, 0, -1.0},
                                           SilentCase{"RateZero", true, 4, 0.0},
                                           SilentCase{"RateNaN", true, 4, kNaN},
                                           SilentCase{"EmptyBuffer", true, 0, 1.0},
                                           SilentCase{"NegativeLength", true, -3, -1.0}),
                         [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Looped playback against the closed-form model.

struct LoopCase {
    const char* name;
    size_t length;
    int64_t loopStart;
    int64_t loopExtent;
    double rate;
    int count;
};

class LooperAgainstModel : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LooperAgainstModel, MatchesClosedForm)
{
    const LoopCase& c = GetParam();
    const LoopModel model{distinctBuffer(c.length), c.loopStart, c.loopExtent};
    QMResampleLooper looper;
    looper.setBuffer(model.buffer.data(), static_cast<int32_t>(c.length));
    looper.setLoop(QMIRange(c.loopStart, c.loopExtent, true));
    double p0 = 0.0;
    if (c.rate < 0.0) {
        // Backwards playback starts inside the loop: walk forwards to its start first.
        render(looper, static_cast<int32_t>(c.loopStart), 1.0);
        ASSERT_EQ(looper.getPosition(), static_cast<double>(c.loopStart));
        p0 = static_cast<double>(c.loopStart);
    }
    const std::vector<double> out = render(looper, c.count, c.rate);
    for (int k = 0; k < c.count; ++k) {
        const double p = model.positionAt(p0, c.rate, k);
        ASSERT_GE(p, 0.0);
        EXPECT_NEAR(out[static_cast<size_t>(k)], model.valueAt(p), 1e-12) << "sample " << k << " position " << p;
    }
    EXPECT_DOUBLE_EQ(looper.getPosition(), model.positionAt(p0, c.rate, c.count));
}

INSTANTIATE_TEST_SUITE_P(
    ResampleLooper, LooperAgainstModel,
    ::testing::Values(LoopCase{"WholeRateOne", 5, 0, 5, 1.0, 17}, LoopCase{"WholeRateHalf", 5, 0, 5, 0.5, 23},
                      LoopCase{"WholeAcrossTheSeam", 5, 0, 5, 1.5, 20},
                      LoopCase{"InnerRateThreeQuarters", 12, 3, 5, 0.75, 40},
                      LoopCase{"InnerRateNineQuarters", 12, 3, 5, 2.25, 40},
                      LoopCase{"LoopToTheBufferEnd", 12, 7, 5, 1.25, 40},
                      // A step longer than the loop folds back into it.
                      LoopCase{"StepLongerThanTheLoop", 12, 4, 2, 5.0, 30},
                      LoopCase{"OneSampleLoop", 6, 2, 1, 0.5, 10}, LoopCase{"FastestRate", 64, 8, 40, 16.0, 50},
                      LoopCase{"WholeBackwardsRateOne", 5, 0, 5, -1.0, 17},
                      LoopCase{"WholeBackwardsAcrossTheSeam", 5, 0, 5, -0.5, 23},
                      LoopCase{"InnerBackwards", 12, 3, 5, -0.75, 40},
                      LoopCase{"InnerBackwardsFast", 12, 3, 5, -2.25, 40},
                      LoopCase{"LoopToTheBufferEndBackwards", 12, 7, 5, -1.25, 40},
                      LoopCase{"StepLongerThanTheLoopBackwards", 12, 4, 2, -5.0, 30}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

// Rendering in blocks of any size gives the same samples as rendering in one go.
TEST(ResampleLooper, OutputDoesNotDependOnBlocking)
{
    const std::vector<double> buffer = distinctBuffer(97);
    std::mt19937 engine(4);
    std::uniform_int_distribution<int32_t> sizes(1, 70);
    for (double rate : {0.37, 1.0, 2.9, -1.3, -0.61}) {
        QMResampleLooper whole;
        QMResampleLooper pieces;
        for (QMResampleLooper* looper : {&whole, &pieces}) {
            looper->setBuffer(buffer.data(), 97);
            looper->setLoop(QMIRange(11, 60, true));
        }
        const std::vector<double> reference = render(whole, 2000, rate);
        std::vector<double> out;
        while (out.size() < reference.size()) {
            const int32_t n = std::min<int32_t>(sizes(engine), static_cast<int32_t>(reference.size() - out.size()));
            const std::vector<double> piece = render(pieces, n, rate);
            out.insert(out.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(out, reference) << "rate " << rate;
        EXPECT_EQ(pieces.getPosition(), whole.getPosition()) << "rate " << rate;
    }
}

// A rate that glides from block to block (as the sampler's rate input moves it): each
// output lies one rate of its own block beyond the previous, and once the glide is over
// the spacing is exactly the target rate.
TEST(ResampleLooper, RateGlideAcrossBlocksEndsAtItsTarget)
{
    // buffer[n] = n, so an output equals the position it was read at.
    std::vector<double> buffer(4096);
    for (size_t n = 0; n < buffer.size(); ++n)
        buffer[n] = static_cast<double>(n);
    QMResampleLooper looper;
    looper.setBuffer(buffer.data(), 4096);
    constexpr int32_t kBlock = 32;
    constexpr int kGlideBlocks = 24;
    const double startRate = 0.5;
    const double target = 2.0;
    double position = 0.0;
    std::vector<double> last;
    for (int block = 0; block < kGlideBlocks + 4; ++block) {
        const double rate =
            block >= kGlideBlocks ? target : startRate + (target - startRate) * block / kGlideBlocks;
        last = render(looper, kBlock, rate);
        for (int32_t k = 0; k < kBlock; ++k) {
            ASSERT_DOUBLE_EQ(last[static_cast<size_t>(k)], position) << "block " << block << " sample " << k;
            position += rate;
        }
    }
    for (size_t k = 1; k < last.size(); ++k)
        EXPECT_EQ(last[k] - last[k - 1], target);
    EXPECT_DOUBLE_EQ(looper.getPosition(), position);
}

// ---------------------------------------------------------------------------------------
// Reads stay inside the buffer whatever the loop, rate or position.

// Every combination writes every output sample with a value between the buffer's smallest
// and largest (interpolation never leaves that range, up to rounding), and the sanitizer
// build sees no access outside the exact-size buffer.
TEST(ResampleLooper, EveryLoopAndRateStaysInsideTheBuffer)
{
    const std::vector<double> buffer = distinctBuffer(8);
    const double lo = *std::min_element(buffer.begin(), buffer.end());
    const double hi = *std::max_element(buffer.begin(), buffer.end());
    const QMIRange loops[] = {QMIRange(0, 8, true),          QMIRange(0, 0, true),
                              QMIRange(3, -2, true),         QMIRange(6, 10, true),
                              QMIRange(9, 4, true),          QMIRange(-5, 7, true),
                              QMIRange(-3, 2, true),         QMIRange(7, 1, true),
                              QMIRange(kInt64Max, kInt64Max, true), QMIRange(kInt64Min, 5, true),
                              QMIRange(2, kInt64Max, true),  QMIRange(kInt64Min, kInt64Max, true)};
    const double rates[] = {1.0, -1.0, 0.3, -0.3, 7.7, -7.7, 1e300, -1e300, kInf, -kInf, 1e-300, -1e-300};
    for (const QMIRange& loop : loops) {
        for (double rate : rates) {
            QMResampleLooper looper;
            looper.setBuffer(buffer.data(), 8);
            looper.setLoop(loop);
            const std::string where = "loop " + std::to_string(loop.start) + "+" + std::to_string(loop.extent) +
                                      " rate " + std::to_string(rate);
            for (int pass = 0; pass < 3; ++pass) {
                // Change direction between passes so each starts from where the other left.
                const std::vector<double> out = render(looper, 40, pass == 1 ? -rate : rate);
                for (double x : out) {
                    ASSERT_GE(x, lo - 1e-12) << where;
                    ASSERT_LE(x, hi + 1e-12) << where;
                }
            }
        }
    }
}

// A new, shorter buffer while the position lies beyond it: playback restarts at the
// buffer's first sample forwards and at its last sample backwards.
TEST(ResampleLooper, ShorterBufferRestartsAtItsEdge)
{
    const std::vector<double> longBuffer = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<double> shortBuffer = {10, 20, 30};
    for (double rate : {1.0, -1.0}) {
        QMResampleLooper looper;
        looper.setBuffer(longBuffer.data(), 8);
        render(looper, 6, 1.0);
        ASSERT_EQ(looper.getPosition(), 6.0);
        looper.setBuffer(shortBuffer.data(), 3);
        const std::vector<double> out = render(looper, 4, rate);
        if (rate > 0.0)
            EXPECT_EQ(out, (std::vector<double>{10, 20, 30, 10}));
        else
            EXPECT_EQ(out, (std::vector<double>{30, 20, 10, 30}));
    }
}

TEST(ResampleLooper, NullOutputOrNoCountWritesNothing)
{
    const std::vector<double> buffer = {10, 20, 30, 40};
    QMResampleLooper looper;
    looper.setBuffer(buffer.data(), 4);
    looper.render(nullptr, 16, 1.0);
    std::vector<double> out(4, kSentinel);
    looper.render(out.data(), 0, 1.0);
    looper.render(out.data(), -2, 1.0);
    EXPECT_EQ(out, std::vector<double>(4, kSentinel));
    EXPECT_EQ(looper.getPosition(), 0.0);
}
