#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dsp/QMNoiseGenerator.h"
#include "foundation/QMRandom.h"

using namespace quillmere;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kSeed = 20240611;

// The 48-bit generator the noise draws from, written out here from its definition
// (state = state * 0x5DEECE66D + 0xB mod 2^48; a draw is bits 46 ... 16 of the new state,
// mapped onto a range as (bits * extent) / (2^31 - 1) + start), so expected noise does not
// come from the code under test.
class Lcg48 {
public:
    static constexpr uint64_t kMultiplier = 0x5DEECE66DULL;
    static constexpr uint64_t kIncrement = 0xB;
    static constexpr uint64_t kMask = (uint64_t{1} << 48) - 1;

    explicit Lcg48(int64_t seed)
        : state((uint64_t{static_cast<uint32_t>(seed)} << 16) | 0x330E)
    {
    }

    uint32_t nextBits()
    {
        state = (state * kMultiplier + kIncrement) & kMask;
        return static_cast<uint32_t>(state >> 16) & 0x7FFFFFFFu;
    }

    double uniform(double start, double extent) { return (nextBits() * extent) * (1.0 / 2147483647.0) + start; }
    // A value within +-|w|.
    double symmetric(double w) { return uniform(std::fmin(w, -w), std::fabs(2.0 * w)); }

    uint64_t state;
};

// The state whose next step is `advanced`: the multiplier is odd, so it has an inverse
// modulo 2^48 (found by Newton's iteration, each round doubling the correct low bits).
uint64_t stateBefore(uint64_t advanced)
{
    uint64_t inverse = Lcg48::kMultiplier;
    for (int i = 0; i < 6; ++i)
        inverse *= 2 - Lcg48::kMultiplier * inverse;
    return ((advanced - Lcg48::kIncrement) * inverse) & Lcg48::kMask;
}

// A walk value mirrored back into [-1, 1] at the bound it crossed, folding periodically
// with period 2 for steps larger than that.
double mirrored(double v)
{
    if (v >= -1.0 && v <= 1.0)
        return v;
    if (v > 1.0) {
        const double t = (v - 1.0) / 2.0;
        return 1.0 - (t - std::floor(t)) * 2.0;
    }
    const double t = (-1.0 - v) / 2.0;
    return -1.0 + (t - std::floor(t)) * 2.0;
}

// Every test starts the shared generator and the reference from the same seed.
class NoiseTest : public ::testing::Test {
protected:
    void SetUp() override { QMRandom::instance()->setSeed(kSeed); }

    // Makes the next draw of both the shared generator and the reference yield `bits`
    // (31 bits): 0 draws the start of a range, 0x7FFFFFFF its end.
    void forceNextDraw(uint32_t bits)
    {
        const uint64_t before = stateBefore(uint64_t{bits} << 16);
        QMRandom::instance()->setState(static_cast<int64_t>(before));
        ref.state = before;
    }

    // A new generator begins inside a one-sample segment of its own; play it out and
    // start the walk, the shared generator and the reference afresh.
    void startClean()
    {
        std::vector<double> first(1);
        noise.processSegments(first.data(), nullptr, nullptr, 1.0, 1, 1.0);
        ASSERT_EQ(noise.getSamplesLeft(), 0);
        noise.reset();
        QMRandom::instance()->setSeed(kSeed);
        ref = Lcg48(kSeed);
    }

    std::vector<double> walk(const std::vector<double>& in, double scale)
    {
        std::vector<double> out(in.size(), 99.0);
        noise.processRandomWalk(out.data(), in.data(), scale, static_cast<int32_t>(in.size()));
        return out;
    }

    std::vector<double> segments(int count, double duration, double walk = 0.0, double walkScale = 1.0,
                                 double durationScale = 1.0)
    {
        std::vector<double> out(count, 99.0);
        noise.processSegments(out.data(), &duration, &walk, walkScale, count, durationScale);
        return out;
    }

    Lcg48 ref{kSeed};
    QMNoiseGenerator noise;
};

} // namespace

TEST_F(NoiseTest, ReferenceGeneratorAgreesWithTheCLibrary)
{
    // mrand48 answers bits 47 ... 16 of the same recurrence after srand48.
    srand48(kSeed);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(ref.nextBits(), static_cast<uint32_t>(mrand48()) & 0x7FFFFFFFu) << i;

    Lcg48 other(kSeed);
    const uint64_t before = other.state;
    other.nextBits();
    EXPECT_EQ(stateBefore(other.state), before);
}

TEST_F(NoiseTest, ConstructionActivationAndCopies)
{
    EXPECT_STREQ(noise.getClassName(), "QMNoiseGenerator");
    EXPECT_EQ(noise.getTypeId(), 0);
    EXPECT_EQ(noise.getMode(), 1);
    EXPECT_FALSE(noise.getInterpolate());
    EXPECT_EQ(noise.getCurrent(), 0.0);
    EXPECT_EQ(noise.getTarget(), 0.0);
    EXPECT_EQ(noise.getSamplesLeft(), 1);
    EXPECT_EQ(noise.getStep(), 1.0);
    EXPECT_EQ(noise.getSampleRate(), 44100.0);
    EXPECT_EQ(noise.getSamplesPerMs(), 1.0);

    noise.activate(true, 48000.0);
    EXPECT_EQ(noise.getSampleRate(), 48000.0);
    EXPECT_EQ(noise.getSamplesPerMs(), 48.0);
    EXPECT_FALSE(noise.isActive()); // the flag is not stored

    noise.setMode(2);
    noise.setInterpolate(true);
    segments(100, 1.0, 0.5); // mid-segment: 48 samples per segment
    std::unique_ptr<QMObject> copy(noise.clone());
    auto* twin = dynamic_cast<QMNoiseGenerator*>(copy.get());
    ASSERT_NE(twin, nullptr);
    EXPECT_NE(twin->getId(), noise.getId());
    EXPECT_FALSE(twin->isActive());
    EXPECT_EQ(twin->getMode(), 2);
    EXPECT_TRUE(twin->getInterpolate());
    EXPECT_EQ(twin->getCurrent(), noise.getCurrent());
    EXPECT_EQ(twin->getTarget(), noise.getTarget());
    EXPECT_EQ(twin->getSamplesLeft(), noise.getSamplesLeft());
    EXPECT_EQ(twin->getStep(), noise.getStep());
    EXPECT_EQ(twin->getSampleRate(), 48000.0);
    EXPECT_EQ(twin->getSamplesPerMs(), 48.0);
    EXPECT_EQ(twin->getSegmentLength(), 48);

    // reset and activate both bring the walk back to 0.
    ASSERT_NE(noise.getCurrent(), 0.0);
    noise.reset();
    EXPECT_EQ(noise.getCurrent(), 0.0);
    EXPECT_EQ(noise.getTarget(), 0.0);
    twin->activate(false, 22050.0);
    EXPECT_EQ(twin->getCurrent(), 0.0);
    EXPECT_EQ(twin->getTarget(), 0.0);
    EXPECT_EQ(twin->getSamplesPerMs(), 22.05);
}

TEST_F(NoiseTest, WhiteNoiseIsTheSeededSequenceWithinTheUnitRange)
{
    std::vector<double> out(4096);
    noise.processWhite(out.data(), 4096);
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(out[i], ref.uniform(-1.0, 2.0)) << i;
        ASSERT_GE(out[i], -1.0);
        ASSERT_LE(out[i], 1.0);
    }
    // Both ends of the range are reachable.
    forceNextDraw(0);
    noise.processWhite(out.data(), 1);
    EXPECT_EQ(out[0], -1.0);
    forceNextDraw(0x7FFFFFFF);
    noise.processWhite(out.data(), 1);
    EXPECT_EQ(out[0], 1.0);
}

// A generator handed another source draws every kind of noise from it and leaves the
// shared one alone; null hands it back to the shared one, and a copy starts on the shared one.
TEST_F(NoiseTest, DrawsFromTheSourceItIsHandedUntilToldOtherwise)
{
    EXPECT_EQ(noise.getRandomSource(), QMRandom::instance());
    QMRandom own;
    own.setSeed(77);
    Lcg48 ownRef(77);
    noise.setRandomSource(&own);
    EXPECT_EQ(noise.getRandomSource(), &own);
    const int64_t sharedBefore = QMRandom::instance()->getState();

    std::vector<double> out(600);
    noise.processWhite(out.data(), 300);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(out[i], ownRef.uniform(-1.0, 2.0)) << i;
    std::vector<double> added(300, 0.25);
    noise.addNoise(added.data(), 0.5, 300);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(added[i], 0.25 + ownRef.uniform(-0.5, 1.0)) << i;
    const std::vector<double> in(300, 0.01);
    double current = noise.getCurrent();
    const std::vector<double> walked = walk(in, 1.0);
    for (int i = 0; i < 300; ++i) {
        current = mirrored(current + ownRef.symmetric(0.01));
        ASSERT_EQ(walked[i], current) << i;
    }
    // The generator's first segment (one sample, holding the walk's value) plays out first;
    // every later one lasts a sample and takes a fresh value.
    const std::vector<double> held = segments(10, 0.0);
    EXPECT_EQ(held[0], current);
    for (int i = 1; i < 10; ++i)
        ASSERT_EQ(held[i], ownRef.uniform(-1.0, 2.0)) << i;
    EXPECT_EQ(QMRandom::instance()->getState(), sharedBefore);

    std::unique_ptr<QMObject> copy(noise.clone());
    EXPECT_EQ(dynamic_cast<QMNoiseGenerator*>(copy.get())->getRandomSource(), QMRandom::instance());

    noise.setRandomSource(nullptr);
    EXPECT_EQ(noise.getRandomSource(), QMRandom::instance());
    noise.processWhite(out.data(), 5);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(out[i], ref.uniform(-1.0, 2.0)) << i;
}

TEST_F(NoiseTest, AddNoiseAddsASymmetricDrawToEachSample)
{
    struct Row {
        const char* name;
        double amplitude;
        double start;  // the range drawn from
        double extent;
    };
    const Row rows[] = {
        {"quarter", 0.25, -0.25, 0.5},
        {"zero", 0.0, 0.0, 0.0},
        // A reversed range has no width: a negative amplitude adds -amplitude throughout.
        {"negative", -0.5, 0.5, 0.0},
    };
    for (const Row& row : rows) {
        std::vector<double> samples(300);
        for (int i = 0; i < 300; ++i)
            samples[i] = std::sin(0.1 * i);
        const std::vector<double> before = samples;
        noise.addNoise(samples.data(), row.amplitude, 300);
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(samples[i], before[i] + ref.uniform(row.start, row.extent)) << row.name << " " << i;
    }
}

TEST_F(NoiseTest, RandomWalkFollowsItsRecurrence)
{
    // Inputs cover plain steps, steps large enough to cross a bound (and more than one
    // period), the +-32768 limit and NaN, which reads as -32768.
    std::vector<double> in(2000);
    for (int i = 0; i < 2000; ++i)
        in[i] = 3.0 * std::sin(0.013 * i) + (i % 7 == 0 ? 1.5 : 0.0);
    in[10] = kNaN;
    in[11] = 1e9;
    in[12] = -1e9;
    in[13] = kInf;
    const double scale = 0.4;

    const std::vector<double> out = walk(in, scale);
    double current = 0.0;
    for (int i = 0; i < 2000; ++i) {
        double c = std::isnan(in[i]) ? -32768.0 : std::fmax(-32768.0, std::fmin(32768.0, in[i]));
        current = mirrored(current + ref.symmetric(c * scale));
        ASSERT_EQ(out[i], current) << i;
        ASSERT_GE(out[i], -1.0);
        ASSERT_LE(out[i], 1.0);
    }
    EXPECT_EQ(noise.getCurrent(), current);
    EXPECT_EQ(noise.getTarget(), current);
}

TEST_F(NoiseTest, RandomWalkWithScaleZeroHoldsButStillDraws)
{
    walk({1.0, -0.5, 0.7}, 0.5);
    const double held = noise.getCurrent();
    ASSERT_NE(held, 0.0);
    const std::vector<double> out = walk(std::vector<double>(50, 0.8), 0.0);
    for (double v : out)
        ASSERT_EQ(v, held);

    // One draw per sample either way: white noise continues 53 draws into the sequence.
    for (int i = 0; i < 53; ++i)
        ref.nextBits();
    std::vector<double> white(4);
    noise.processWhite(white.data(), 4);
    for (double v : white)
        EXPECT_EQ(v, ref.uniform(-1.0, 2.0));
}

TEST_F(NoiseTest, StepsPastABoundAreMirroredAndTheBoundItselfIsKept)
{
    // Forced draws: 0x7FFFFFFF draws +|w| and 0 draws -|w|, exactly for these widths.
    struct Row {
        const char* name;
        uint32_t draw;
        double width;
        double expected;
    };
    const Row rows[] = {
        {"up to 0.5", 0x7FFFFFFF, 0.5, 0.5},
        {"1.5 mirrors to 0.5", 0x7FFFFFFF, 1.0, 0.5},
        {"-1.5 mirrors to -0.5", 0, 2.0, -0.5},
        {"down onto -1.0", 0, 0.5, -1.0},
        // -1.0 + 2.0 lands exactly on the upper bound: it stays there, no jump to -1.0.
        {"up onto +1.0", 0x7FFFFFFF, 2.0, 1.0},
        {"standing still at +1.0", 0x7FFFFFFF, 0.0, 1.0},
        {"1.25 mirrors to 0.75", 0x7FFFFFFF, 0.25, 0.75},
    };
    for (const Row& row : rows) {
        forceNextDraw(row.draw);
        const std::vector<double> out = walk({row.width}, 1.0);
        EXPECT_EQ(out[0], row.expected) << row.name;
    }
}

TEST_F(NoiseTest, WalkDrivenExactlyToTheUpperBoundHoldsThere)
{
    // From 0, a walk step of the full width 1.0 at the top of the range lands on 1.0.
    forceNextDraw(0x7FFFFFFF);
    const double landing = 0.0 + ref.symmetric(1.0);
    ASSERT_EQ(landing, 1.0);
    forceNextDraw(0x7FFFFFFF);
    std::vector<double> in = {1.0, 0.0, 0.0, 0.0};
    const std::vector<double> out = walk(in, 1.0);
    EXPECT_EQ(out, (std::vector<double>{1.0, 1.0, 1.0, 1.0}));
    EXPECT_EQ(noise.getCurrent(), 1.0);

    // The same landing for a walking segment, held for its three samples.
    startClean();
    noise.setMode(2);
    forceNextDraw(0x7FFFFFFF);
    EXPECT_EQ(segments(3, 3.0, 1.0), (std::vector<double>{1.0, 1.0, 1.0}));
    EXPECT_EQ(noise.getTarget(), 1.0);
}

TEST_F(NoiseTest, NonFiniteWalkWidthsStayInRange)
{
    const double scales[] = {kInf, -kInf, kNaN, 1e308};
    for (double scale : scales) {
        noise.reset();
        const std::vector<double> out = walk({1.0, -1.0, 32768.0, kNaN, 0.5}, scale);
        for (double v : out) {
            ASSERT_GE(v, -1.0) << scale;
            ASSERT_LE(v, 1.0) << scale;
        }
        // An ordinary walk carries on from there.
        const std::vector<double> after = walk({0.1, 0.1, 0.1}, 1.0);
        for (double v : after)
            ASSERT_TRUE(v >= -1.0 && v <= 1.0) << scale;
    }
}

TEST_F(NoiseTest, HeldSegmentsLastTheirDurationInSamples)
{
    // 10 ms at 48000 Hz: 480 samples per segment, each a fresh value.
    startClean();
    noise.activate(true, 48000.0);
    std::vector<double> out(1440);
    const double duration = 10.0;
    const double walkIn = 0.0;
    // Blocks of 256: segments continue across block boundaries.
    for (int start = 0; start < 1440; start += 256) {
        const int n = std::min(256, 1440 - start);
        noise.processSegments(out.data() + start, &duration, &walkIn, 1.0, n, 1.0);
    }
    for (int segment = 0; segment < 3; ++segment) {
        const double value = ref.uniform(-1.0, 2.0);
        for (int i = 0; i < 480; ++i)
            ASSERT_EQ(out[segment * 480 + i], value) << segment << " " << i;
    }
    EXPECT_EQ(noise.getSegmentLength(), 480);
    EXPECT_EQ(noise.getSamplesLeft(), 0);
}

TEST_F(NoiseTest, SegmentLengthIsTruncatedAndAtLeastOneSample)
{
    struct Row {
        const char* name;
        double duration;
        double durationScale;
        int expectedLength;
    };
    // samplesPerMs stays 1.0 (not activated), so the length is duration * scale.
    const Row rows[] = {
        {"zero", 0.0, 1.0, 1},
        {"below one", 0.9, 1.0, 1},
        {"negative", -25.0, 1.0, 1},
        {"truncated", 7.99, 1.0, 7},
        {"scaled", 2.5, 4.0, 10},
        {"huge saturates", 1e300, 1.0, 2147483647},
    };
    for (const Row& row : rows) {
        noise.reset();
        std::vector<double> out(1, 0.0);
        const double walkIn = 0.0;
        // Finish whatever segment is running, then start one of the row's length.
        while (noise.getSamplesLeft() > 0)
            noise.processSegments(out.data(), &row.duration, &walkIn, 1.0, 1, row.durationScale);
        noise.processSegments(out.data(), &row.duration, &walkIn, 1.0, 1, row.durationScale);
        EXPECT_EQ(noise.getSegmentLength(), row.expectedLength) << row.name;
        EXPECT_EQ(noise.getSamplesLeft(), row.expectedLength - 1) << row.name;
        if (row.expectedLength > 1000)
            break; // nothing after this row would finish its segment
    }
}

TEST_F(NoiseTest, OneSampleSegmentsAreWhiteNoise)
{
    startClean();
    const std::vector<double> out = segments(500, 0.0);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(out[i], ref.uniform(-1.0, 2.0)) << i;
}

TEST_F(NoiseTest, OnlyTheFirstInputSampleIsReadOncePerSegment)
{
    // Later samples of the inputs would give other lengths and steps if they were read.
    std::vector<double> duration(40, 999.0);
    std::vector<double> walkIn(40, 7.0);
    duration[0] = 5.0;
    walkIn[0] = 0.25;
    startClean();
    noise.setMode(2);
    std::vector<double> out(40);
    noise.processSegments(out.data(), duration.data(), walkIn.data(), 1.0, 23, 1.0);
    // The next block's first samples decide the segment starting in it; the running one
    // keeps its length.
    duration[0] = 4.0;
    noise.processSegments(out.data() + 23, duration.data(), walkIn.data(), 1.0, 17, 1.0);

    std::vector<double> expected;
    for (int segment = 0; segment < 5; ++segment) { // 5 segments of 5 cover 23 samples
        const double target = mirrored(0.0 + ref.symmetric(0.25));
        for (int i = 0; i < 5; ++i)
            expected.push_back(target);
    }
    while (expected.size() < 40) {
        const double target = mirrored(0.0 + ref.symmetric(0.25));
        for (int i = 0; i < 4; ++i)
            expected.push_back(target);
    }
    expected.resize(40);
    EXPECT_EQ(out, expected);
}

TEST_F(NoiseTest, HeldWalkSegmentsStepFromTheLastGlidedValue)
{
    // Without a glide current is never moved, so each segment is one step away from 0.
    startClean();
    noise.setMode(2);
    const std::vector<double> out = segments(60, 0.0, 0.6, 2.0);
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(out[i], mirrored(0.0 + ref.symmetric(1.2))) << i;
    EXPECT_EQ(noise.getCurrent(), 0.0);
}

TEST_F(NoiseTest, GlidingSegmentsReachTheirTargetOnTheLastSample)
{
    struct Row {
        const char* name;
        int32_t mode;
        double walk;
    };
    const Row rows[] = {{"fresh values", 1, 0.0}, {"walk", 2, 0.7}};
    for (const Row& row : rows) {
        startClean();
        noise.setMode(row.mode);
        noise.setInterpolate(true);
        // 3 ms at 1 sample per ms, scaled by 11: 33 samples per segment.
        const std::vector<double> out = segments(33 * 6, 3.0, row.walk, 1.0, 11.0);
        double current = 0.0;
        for (int segment = 0; segment < 6; ++segment) {
            const double target =
                row.mode == 1 ? ref.uniform(-1.0, 2.0) : mirrored(current + ref.symmetric(row.walk));
            const double step = (target - current) / 33;
            for (int i = 0; i < 33; ++i) {
                current += step;
                ASSERT_EQ(out[segment * 33 + i], current) << row.name << " " << segment << " " << i;
            }
            EXPECT_NEAR(current, target, 1e-14) << row.name << " " << segment;
        }
    }
}

TEST_F(NoiseTest, GlideRoundingPastABoundIsHeldAtTheBound)
{
    // Nine steps of 1/9 from 0 add up to just over 1.0; folded, that would jump to -1.0.
    double sum = 0.0;
    for (int i = 0; i < 9; ++i)
        sum += 1.0 / 9;
    ASSERT_GT(sum, 1.0);

    startClean();
    noise.setInterpolate(true);
    forceNextDraw(0x7FFFFFFF); // a target of exactly 1.0
    std::vector<double> out = segments(9, 9.0);
    EXPECT_EQ(noise.getTarget(), 1.0);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(out[i], (i + 1) / 9.0, 1e-14) << i;
    EXPECT_EQ(out[8], 1.0);

    // And from there down to exactly -1.0 over 9 samples: never below it, never a jump.
    forceNextDraw(0);
    out = segments(9, 9.0);
    EXPECT_EQ(noise.getTarget(), -1.0);
    double previous = 1.0;
    for (double v : out) {
        EXPECT_GE(v, -1.0);
        EXPECT_LE(v, 1.0);
        EXPECT_NEAR(previous - v, 2.0 / 9, 1e-14);
        previous = v;
    }
}

TEST_F(NoiseTest, NonFiniteDurationsKeepThePreviousSegmentLength)
{
    struct Row {
        const char* name;
        double duration;
        double durationScale;
        double sampleRate; // 0: not activated (1 sample per ms)
    };
    const Row rows[] = {
        {"NaN duration", kNaN, 1.0, 0.0},
        {"infinite duration", kInf, 1.0, 0.0},
        {"minus infinite duration", -kInf, 1.0, 0.0},
        {"NaN scale", 5.0, kNaN, 0.0},
        {"infinite scale", 5.0, kInf, 0.0},
        {"infinite rate with duration 0", 0.0, 1.0, kInf},
        {"NaN rate", 5.0, 1.0, kNaN},
    };
    for (const Row& row : rows) {
        QMNoiseGenerator fresh;
        if (row.sampleRate != 0.0)
            fresh.activate(true, row.sampleRate);
        std::vector<double> out(30);
        const double walkIn = 0.0;
        // Before any segment there is no earlier length: one sample. (The first sample
        // plays out the constructor's own one-sample segment.)
        fresh.processSegments(out.data(), &row.duration, &walkIn, 1.0, 2, row.durationScale);
        EXPECT_EQ(fresh.getSegmentLength(), 1) << row.name;
        EXPECT_EQ(fresh.getSamplesLeft(), 0) << row.name;

        // A segment of 7 samples, then a bad duration: the next segment lasts 7 as well.
        QMNoiseGenerator walker;
        const double seven = 7.0;
        walker.processSegments(out.data(), &seven, &walkIn, 1.0, 1, 1.0); // constructor's segment
        walker.processSegments(out.data(), &seven, &walkIn, 1.0, 7, 1.0);
        ASSERT_EQ(walker.getSegmentLength(), 7);
        if (row.sampleRate != 0.0)
            walker.activate(true, row.sampleRate);
        walker.processSegments(out.data(), &row.duration, &walkIn, 1.0, 7, row.durationScale);
        EXPECT_EQ(walker.getSegmentLength(), 7) << row.name;
        EXPECT_EQ(walker.getSamplesLeft(), 0) << row.name;
        for (int i = 1; i < 7; ++i)
            EXPECT_EQ(out[i], out[0]) << row.name << " " << i;
    }
}

TEST_F(NoiseTest, OutputDoesNotDependOnBlockSizes)
{
    struct Row {
        const char* name;
        int32_t mode;
        bool interpolate;
    };
    const Row rows[] = {
        {"held values", 1, false}, {"gliding values", 1, true}, {"held walk", 2, false}, {"gliding walk", 2, true}};
    const int total = 3000;
    const int chunkings[][6] = {{3000}, {256, 256, 256, 256, 256}, {1, 2, 3, 500, 7, 163}, {163, 1, 1, 1000, 999}};
    for (const Row& row : rows) {
        std::vector<std::vector<double>> renders;
        for (const auto& chunks : chunkings) {
            QMRandom::instance()->setSeed(kSeed);
            QMNoiseGenerator gen;
            gen.activate(true, 44100.0);
            gen.setMode(row.mode);
            gen.setInterpolate(row.interpolate);
            // Constant inputs, so every block offers the same first sample.
            const std::vector<double> duration(total, 3.7); // 163 samples
            const std::vector<double> walkIn(total, 0.3);
            std::vector<double> out(total);
            int done = 0;
            for (int c = 0; done < total; ++c) {
                const int n = (c < 6 && chunks[c] > 0) ? std::min(chunks[c], total - done) : total - done;
                gen.processSegments(out.data() + done, duration.data() + done, walkIn.data() + done, 1.5, n, 1.0);
                done += n;
            }
            renders.push_back(out);
        }
        for (size_t k = 1; k < renders.size(); ++k)
            EXPECT_EQ(renders[k], renders[0]) << row.name << " chunking " << k;
    }

    // The walk reads its input per sample, so it too is the same however it is split.
    std::vector<double> in(1000);
    for (int i = 0; i < 1000; ++i)
        in[i] = std::cos(0.05 * i);
    std::vector<double> whole(1000), pieces(1000);
    QMRandom::instance()->setSeed(kSeed);
    QMNoiseGenerator a;
    a.processRandomWalk(whole.data(), in.data(), 0.2, 1000);
    QMRandom::instance()->setSeed(kSeed);
    QMNoiseGenerator b;
    for (int done = 0, n = 1; done < 1000; done += n, n = n * 2 + 1)
        b.processRandomWalk(pieces.data() + done, in.data() + done, 0.2, std::min(n, 1000 - done));
    EXPECT_EQ(pieces, whole);
}

TEST_F(NoiseTest, EmptyAndNullBlocksDoNothing)
{
    std::vector<double> out(4, 5.0);
    noise.processWhite(out.data(), 0);
    noise.processWhite(nullptr, 4);
    noise.addNoise(out.data(), 1.0, -3);
    noise.processRandomWalk(out.data(), out.data(), 1.0, 0);
    noise.processSegments(nullptr, out.data(), out.data(), 1.0, 4, 1.0);
    EXPECT_EQ(out, std::vector<double>(4, 5.0));
    // Nothing drawn either.
    std::vector<double> white(1);
    noise.processWhite(white.data(), 1);
    EXPECT_EQ(white[0], ref.uniform(-1.0, 2.0));
}
