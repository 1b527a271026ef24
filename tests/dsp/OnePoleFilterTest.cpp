#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/QMDcFilter.h"
#include "dsp/QMEnvFollower.h"
#include "dsp/QMSignalSmoother.h"

using namespace quillmere;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kMax = std::numeric_limits<double>::max();

// The single-precision 0.995 widened, written out.
constexpr double kR = 0.9950000047683716;

// A test signal: noise around a DC offset, so the DC filter has something to remove.
std::vector<double> testSignal(int count, double offset, unsigned seed = 7)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> signal(count);
    for (double& s : signal)
        s = offset + dist(engine);
    return signal;
}

// Whether two signals are the same bit for bit (0.0 and -0.0 told apart, NaN equal to itself).
bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Splittings of a 2000-sample stream into blocks; every row adds up to 2000.
const std::vector<std::vector<int>> kChunkings = {
    {2000}, {256, 256, 256, 256, 256, 256, 256, 208}, {1, 1, 1, 997, 1000}, {13, 500, 7, 1, 479, 1000}};

// Runs `process(out, in, n)` over the stream in the given blocks.
std::vector<double> inBlocks(const std::vector<double>& in, const std::vector<int>& chunks,
                             const std::function<void(double*, const double*, int32_t)>& process)
{
    std::vector<double> out(in.size());
    size_t done = 0;
    for (int n : chunks) {
        process(out.data() + done, in.data() + done, n);
        done += static_cast<size_t>(n);
    }
    EXPECT_EQ(done, in.size());
    return out;
}

// ---- DC filter -------------------------------------------------------------------------

// y[n] = (y[n-1] + x[n] - x[n-1]) * R from rest.
std::vector<double> dcReference(const std::vector<double>& x, double r, size_t from = 0)
{
    std::vector<double> y(x.size() - from);
    double lastIn = 0.0;
    double lastOut = 0.0;
    for (size_t i = from; i < x.size(); ++i) {
        lastOut = (lastOut + x[i] - lastIn) * r;
        lastIn = x[i];
        y[i - from] = lastOut;
    }
    return y;
}

// The rule sample by sample, non-finite outputs included: such a sample comes out as 0 and
// the filter restarts from rest.
std::vector<double> guardedDcReference(const std::vector<double>& x, double r)
{
    std::vector<double> y(x.size());
    double lastIn = 0.0;
    double lastOut = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double out = (lastOut + x[i] - lastIn) * r;
        if (!std::isfinite(out)) {
            lastOut = lastIn = y[i] = 0.0;
            continue;
        }
        lastIn = x[i];
        y[i] = lastOut = out;
    }
    return y;
}

} // namespace

// The filter works in chunks: a silent chunk at rest is filled without running the
// recurrence, and finiteness is tested once per chunk. Neither may change a bit of the
// per-sample rule, whatever the signal: silence of both zero signs, a steady offset, a
// coefficient of either sign, and unfilterable samples on and around chunk boundaries.
TEST(DcFilter, ChunkShortcutsKeepEveryBitOfThePerSampleRule)
{
    struct Row {
        const char* name;
        std::vector<double> x;
    };
    std::vector<double> burstThenSilence = testSignal(300, 0.2);
    std::fill(burstThenSilence.begin() + 40, burstThenSilence.end(), 0.0);
    std::vector<double> negativeZeros(300, -0.0);
    std::vector<double> mixedZeros(300, 0.0);
    for (size_t i = 0; i < mixedZeros.size(); i += 3)
        mixedZeros[i] = -0.0;
    std::vector<double> offset(300, 0.25);
    std::vector<double> badOnBoundaries = testSignal(300, 0.1);
    for (size_t at : {63u, 64u, 127u, 128u, 129u, 255u})
        badOnBoundaries[at] = at % 2 == 0 ? kInf : kNaN;
    std::vector<double> silenceThenBad(300, 0.0);
    silenceThenBad[200] = -kInf;
    const Row rows[] = {{"silence", std::vector<double>(300, 0.0)},
                        {"a burst, then silence", burstThenSilence},
                        {"negative zeros", negativeZeros},
                        {"zeros of both signs", mixedZeros},
                        {"a steady offset", offset},
                        {"unfilterable samples on chunk boundaries", badOnBoundaries},
                        {"silence, then infinity", silenceThenBad}};
    const std::vector<std::vector<int>> splits = {{300}, {1, 63, 64, 65, 107}, {200, 100}};
    for (const Row& row : rows) {
        for (double r : {kR, -0.5, 1.0}) {
            const std::vector<double> expected = guardedDcReference(row.x, r);
            for (const std::vector<int>& split : splits) {
                QMDcFilter filter;
                filter.setCoefficient(r);
                std::vector<double> y = row.x;
                size_t done = 0;
                for (int n : split) {
                    filter.process(y.data() + done, n);
                    done += static_cast<size_t>(n);
                }
                EXPECT_TRUE(sameBits(y, expected)) << row.name << ", R " << r << ", " << split.size() << " blocks";
            }
        }
    }
}

TEST(DcFilter, DefaultsAndCopies)
{
    QMDcFilter filter;
    EXPECT_STREQ(filter.getClassName(), "QMDcFilter");
    EXPECT_EQ(filter.getCoefficient(), kR);
    EXPECT_EQ(filter.getCoefficient(), (double)0.995f);
    EXPECT_EQ(filter.getLastOutput(), 0.0);
    EXPECT_EQ(filter.getLastInput(), 0.0);

    std::vector<double> block = {0.3, -0.2, 0.9};
    filter.setCoefficient(0.9);
    filter.process(block.data(), 3);
    std::unique_ptr<QMObject> copy(filter.clone());
    auto* twin = dynamic_cast<QMDcFilter*>(copy.get());
    ASSERT_NE(twin, nullptr);
    EXPECT_NE(twin->getId(), filter.getId());
    EXPECT_FALSE(twin->isActive());
    EXPECT_EQ(twin->getCoefficient(), 0.9);
    EXPECT_EQ(twin->getLastOutput(), filter.getLastOutput());
    EXPECT_EQ(twin->getLastInput(), 0.9);

    // The copy carries on exactly where the original is.
    std::vector<double> a = {0.5, 0.1}, b = a;
    filter.process(a.data(), 2);
    twin->process(b.data(), 2);
    EXPECT_EQ(a, b);
}

TEST(DcFilter, ResetAndSetActiveReturnToRest)
{
    for (int viaReset = 0; viaReset < 2; ++viaReset) {
        QMDcFilter filter;
        std::vector<double> block = testSignal(50, 0.5);
        filter.process(block.data(), 50);
        ASSERT_NE(filter.getLastOutput(), 0.0);
        if (viaReset)
            filter.reset();
        else
            filter.setActive(true);
        EXPECT_EQ(filter.getLastOutput(), 0.0);
        EXPECT_EQ(filter.getLastInput(), 0.0);
        EXPECT_FALSE(filter.isActive()); // the flag is not stored
        std::vector<double> one = {1.0};
        filter.process(one.data(), 1);
        EXPECT_EQ(one[0], kR);
    }
}

TEST(DcFilter, ConstantInputDecaysFromR)
{
    QMDcFilter filter;
    std::vector<double> ones(3000, 1.0);
    filter.process(ones.data(), 3000);
    EXPECT_EQ(ones[0], kR);
    EXPECT_EQ(ones[1], kR * kR);
    EXPECT_NEAR(ones[1], 0.990025, 1e-8);
    // Closed form for a unit step: y[n] = R^(n+1).
    for (int n = 0; n < 3000; n += 97)
        EXPECT_NEAR(ones[n], std::pow(kR, n + 1), 1e-12) << n;
    EXPECT_LT(ones[2999], 1e-6);
}

TEST(DcFilter, FollowsItsDifferenceEquation)
{
    for (double r : {kR, 0.9, 0.5}) {
        const std::vector<double> x = testSignal(4000, 0.7);
        std::vector<double> y = x;
        QMDcFilter filter;
        filter.setCoefficient(r);
        filter.process(y.data(), 4000);
        EXPECT_EQ(y, dcReference(x, r)) << r;
    }
    // The offset is removed: the mean of the last 2000 outputs is near zero.
    const std::vector<double> x = testSignal(20000, 0.7, 11);
    std::vector<double> y = x;
    QMDcFilter filter;
    filter.process(y.data(), 20000);
    double sum = 0.0;
    for (int i = 18000; i < 20000; ++i)
        sum += y[i];
    EXPECT_LT(std::fabs(sum / 2000), 0.02);
}

TEST(DcFilter, OutputDoesNotDependOnBlockSizes)
{
    const std::vector<double> x = testSignal(2000, -0.3);
    const std::vector<double> expected = dcReference(x, kR);
    for (const auto& chunks : kChunkings) {
        QMDcFilter filter;
        const std::vector<double> y = inBlocks(x, chunks, [&](double* out, const double* in, int32_t n) {
            for (int32_t i = 0; i < n; ++i)
                out[i] = in[i];
            filter.process(out, n);
        });
        EXPECT_EQ(y, expected);
    }
}

TEST(DcFilter, NonFiniteOutputRestartsFromRest)
{
    struct Row {
        const char* name;
        std::vector<double> bad; // the samples that cannot be filtered
        size_t lastBad;          // index within bad of the sample after which the filter is at rest
    };
    const Row rows[] = {
        {"NaN", {kNaN}, 0},
        {"plus infinity", {kInf}, 0},
        {"minus infinity", {-kInf}, 0},
        {"run of NaN and infinity", {kNaN, kInf, -kInf, kNaN}, 3},
        // Finite, but the sum overflows on the second sample.
        {"overflow", {kMax, -kMax}, 1},
    };
    for (const Row& row : rows) {
        std::vector<double> x = testSignal(100, 0.4);
        const size_t at = 60;
        for (size_t k = 0; k < row.bad.size(); ++k)
            x[at + k] = row.bad[k];
        const size_t resume = at + row.lastBad + 1;

        // In one block, and with the bad samples at the end of a block.
        for (size_t split : {size_t{100}, resume}) {
            QMDcFilter filter;
            std::vector<double> y = x;
            filter.process(y.data(), static_cast<int32_t>(split));
            filter.process(y.data() + split, static_cast<int32_t>(100 - split));

            const std::vector<double> before = dcReference(std::vector<double>(x.begin(), x.begin() + at), kR);
            for (size_t i = 0; i < at; ++i)
                ASSERT_EQ(y[i], before[i]) << row.name;
            EXPECT_EQ(y[resume - 1], 0.0) << row.name;
            // After the sample that could not be filtered, the filter starts from rest.
            const std::vector<double> after = dcReference(x, kR, resume);
            for (size_t i = resume; i < 100; ++i) {
                ASSERT_TRUE(std::isfinite(y[i])) << row.name << " " << i;
                ASSERT_EQ(y[i], after[i - resume]) << row.name << " " << i;
            }
            EXPECT_TRUE(std::isfinite(filter.getLastOutput()));
        }
    }
}

TEST(DcFilter, NonFiniteCoefficientGivesSilenceNotNaN)
{
    for (double r : {kNaN, kInf}) {
        QMDcFilter filter;
        filter.setCoefficient(r);
        std::vector<double> y = testSignal(64, 0.2);
        filter.process(y.data(), 64);
        for (double v : y)
            ASSERT_EQ(v, 0.0);
        filter.setCoefficient(kR);
        y = {1.0};
        filter.process(y.data(), 1);
        EXPECT_EQ(y[0], kR);
    }
}

// ---- Signal smoother -------------------------------------------------------------------

namespace {

std::vector<double> smootherReference(const std::vector<double>& x, double k, double y = 0.0)
{
    std::vector<double> out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = y = y + (x[i] - y) * k;
    return out;
}

} // namespace

TEST(SignalSmoother, DefaultsResetAndCopies)
{
    QMSignalSmoother smoother;
    EXPECT_STREQ(smoother.getClassName(), "QMSignalSmoother");
    EXPECT_EQ(smoother.getCoefficient(), 0.5);
    EXPECT_EQ(smoother.getState(), 0.0);

    std::vector<double> block = {1.0, 1.0};
    smoother.setCoefficient(0.25);
    smoother.processInPlace(block.data(), 2);
    std::unique_ptr<QMObject> copy(smoother.clone());
    auto* twin = dynamic_cast<QMSignalSmoother*>(copy.get());
    ASSERT_NE(twin, nullptr);
    EXPECT_NE(twin->getId(), smoother.getId());
    EXPECT_FALSE(twin->isActive());
    EXPECT_EQ(twin->getCoefficient(), 0.25);
    EXPECT_EQ(twin->getState(), 0.4375);

    smoother.reset();
    EXPECT_EQ(smoother.getState(), 0.0);
    twin->setActive(true);
    EXPECT_EQ(twin->getState(), 0.0);
    EXPECT_FALSE(twin->isActive()); // the flag is not stored
}

TEST(SignalSmoother, StepResponseMatchesClosedForm)
{
    // From rest, a unit step gives y[n] = 1 - (1 - k)^(n + 1).
    for (double k : {0.5, 0.1, (double)0.01f, 1.0}) {
        QMSignalSmoother smoother;
        smoother.setCoefficient(k);
        const std::vector<double> ones(500, 1.0);
        std::vector<double> y(500);
        smoother.process(y.data(), ones.data(), 500);
        for (int n = 0; n < 500; ++n)
            ASSERT_NEAR(y[n], 1.0 - std::pow(1.0 - k, n + 1), 1e-12) << k << " " << n;
    }
    QMSignalSmoother half;
    std::vector<double> y = {1.0, 1.0, 1.0};
    half.processInPlace(y.data(), 3);
    EXPECT_EQ(y, (std::vector<double>{0.5, 0.75, 0.875}));
}

TEST(SignalSmoother, BothFormsFollowTheRecurrence)
{
    const std::vector<double> x = testSignal(1000, 0.0);
    const std::vector<double> expected = smootherReference(x, 0.03);
    QMSignalSmoother a, b;
    a.setCoefficient(0.03);
    b.setCoefficient(0.03);
    std::vector<double> out(1000);
    const std::vector<double> input = x;
    a.process(out.data(), input.data(), 1000);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(input, x); // the input is left alone
    std::vector<double> inPlace = x;
    b.processInPlace(inPlace.data(), 1000);
    EXPECT_EQ(inPlace, expected);
    EXPECT_EQ(a.getState(), expected.back());
}

TEST(SignalSmoother, OutputDoesNotDependOnBlockSizes)
{
    const std::vector<double> x = testSignal(2000, 0.1);
    const std::vector<double> expected = smootherReference(x, 0.2);
    for (const auto& chunks : kChunkings) {
        QMSignalSmoother smoother;
        smoother.setCoefficient(0.2);
        EXPECT_EQ(inBlocks(x, chunks, [&](double* out, const double* in, int32_t n) { smoother.process(out, in, n); }),
                  expected);
    }
}

TEST(SignalSmoother, NonFiniteSamplesAreSkippedAndTheStateHolds)
{
    struct Row {
        const char* name;
        std::vector<double> bad;
    };
    const Row rows[] = {
        {"NaN", {kNaN}},
        {"plus infinity", {kInf}},
        {"minus infinity", {-kInf}},
        {"a run", {kInf, kNaN, -kInf}},
    };
    for (const Row& row : rows) {
        std::vector<double> x = testSignal(80, 0.0);
        const size_t at = 40;
        for (size_t k = 0; k < row.bad.size(); ++k)
            x[at + k] = row.bad[k];
        const size_t resume = at + row.bad.size();

        QMSignalSmoother smoother;
        smoother.setCoefficient(0.3);
        std::vector<double> y(80);
        smoother.process(y.data(), x.data(), 80);

        const std::vector<double> before = smootherReference(std::vector<double>(x.begin(), x.begin() + at), 0.3);
        for (size_t i = 0; i < at; ++i)
            ASSERT_EQ(y[i], before[i]) << row.name;
        for (size_t i = at; i < resume; ++i)
            EXPECT_EQ(y[i], before.back()) << row.name;
        const std::vector<double> after =
            smootherReference(std::vector<double>(x.begin() + resume, x.end()), 0.3, before.back());
        for (size_t i = resume; i < 80; ++i)
            ASSERT_EQ(y[i], after[i - resume]) << row.name << " " << i;
    }

    // Finite inputs whose difference overflows are skipped the same way.
    QMSignalSmoother smoother;
    std::vector<double> y(3);
    const std::vector<double> x = {-kMax, kMax, 1.0};
    smoother.process(y.data(), x.data(), 3);
    EXPECT_EQ(y[0], -kMax * 0.5);
    EXPECT_EQ(y[1], y[0]);
    EXPECT_TRUE(std::isfinite(y[2]));
}

// The smoother works in chunks: a held input the state has reached (or stalled next to) is
// passed without running the recurrence, and finiteness is tested once per chunk. Neither
// may change a bit of the per-sample rule: held and gliding inputs, zeros of both signs,
// coefficients from 0 to 1, and non-finite samples on and around chunk boundaries, in one
// block, in place and in blocks that cut the chunks.
TEST(SignalSmoother, ChunkShortcutsKeepEveryBitOfThePerSampleRule)
{
    auto guardedReference = [](const std::vector<double>& x, double k) {
        std::vector<double> out(x.size());
        double y = 0.0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double next = y + (x[i] - y) * k;
            if (std::isfinite(next))
                y = next;
            out[i] = y;
        }
        return out;
    };
    struct Row {
        const char* name;
        std::vector<double> x;
    };
    // A note's pitch: a glide, then held long enough for the state to settle.
    std::vector<double> glideThenHold(400, 440.0);
    for (size_t i = 0; i < 50; ++i)
        glideThenHold[i] = 220.0 + 4.4 * static_cast<double>(i);
    std::vector<double> heldThenStep(400, 0.8);
    std::fill(heldThenStep.begin() + 250, heldThenStep.end(), 0.0);
    std::vector<double> negativeZeros(300, -0.0);
    std::vector<double> badOnBoundaries(300, 1.5);
    for (size_t at : {63u, 64u, 127u, 128u, 129u, 255u})
        badOnBoundaries[at] = at % 2 == 0 ? kInf : kNaN;
    std::vector<double> heldThenOverflow(300, 1.0);
    heldThenOverflow[190] = -kMax;
    heldThenOverflow[191] = kMax;
    const Row rows[] = {{"a glide, then held", glideThenHold},
                        {"held, then a step to zero", heldThenStep},
                        {"negative zeros", negativeZeros},
                        {"non-finite samples on chunk boundaries", badOnBoundaries},
                        {"held, then an overflow", heldThenOverflow},
                        {"noise", testSignal(300, 0.0)}};
    // Block lengths; whatever they leave of a signal goes in one last block.
    const std::vector<std::vector<int>> splits = {{}, {1, 63, 64, 65, 107}, {128, 128}};
    for (const Row& row : rows) {
        for (double k : {(double)0.3f, 0.03, 1.0, 0.0}) {
            const std::vector<double> expected = guardedReference(row.x, k);
            for (const std::vector<int>& split : splits) {
                for (int inPlace = 0; inPlace < 2; ++inPlace) {
                    QMSignalSmoother smoother;
                    smoother.setCoefficient(k);
                    std::vector<double> y(row.x.size());
                    std::vector<double> in = row.x;
                    std::vector<int> blocks = split;
                    blocks.push_back(static_cast<int>(row.x.size()));
                    size_t done = 0;
                    for (int n : blocks) {
                        const int32_t count = static_cast<int32_t>(std::min(row.x.size() - done, static_cast<size_t>(n)));
                        if (inPlace)
                            smoother.processInPlace(in.data() + done, count);
                        else
                            smoother.process(y.data() + done, in.data() + done, count);
                        done += static_cast<size_t>(count);
                    }
                    EXPECT_TRUE(sameBits(inPlace ? in : y, expected))
                        << row.name << ", k " << k << ", " << split.size() << " cuts" << (inPlace ? ", in place" : "");
                    if (!inPlace) {
                        EXPECT_TRUE(sameBits(in, row.x)) << row.name << ": the input is left alone";
                    }
                    EXPECT_EQ(smoother.getState(), expected.back()) << row.name;
                }
            }
        }
    }
}

// An output that starts one sample after its input: each sample reads the output just
// written, as the per-sample rule does.
TEST(SignalSmoother, PartlyOverlappingArraysFollowTheSampleOrder)
{
    std::vector<double> buffer = testSignal(201, 0.3);
    std::vector<double> expected = buffer;
    double y = 0.0;
    for (size_t i = 0; i < 200; ++i)
        expected[i + 1] = y = y + (expected[i] - y) * 0.25;
    QMSignalSmoother smoother;
    smoother.setCoefficient(0.25);
    smoother.process(buffer.data() + 1, buffer.data(), 200);
    EXPECT_TRUE(sameBits(buffer, expected));
    EXPECT_EQ(smoother.getState(), expected.back());
}

TEST(SignalSmoother, NonFiniteCoefficientHoldsTheState)
{
    for (double k : {kNaN, kInf}) {
        QMSignalSmoother smoother;
        std::vector<double> y = {1.0};
        smoother.processInPlace(y.data(), 1);
        smoother.setCoefficient(k);
        y = testSignal(20, 0.0);
        smoother.processInPlace(y.data(), 20);
        for (double v : y)
            ASSERT_EQ(v, 0.5) << k;
    }
}

// ---- Envelope follower -----------------------------------------------------------------

namespace {

std::vector<double> followerReference(const std::vector<double>& x, double decrement, double level = 0.0)
{
    std::vector<double> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double a = std::fabs(x[i]);
        if (a >= level)
            level = std::fmin(a, 32768.0);
        else
            level -= decrement;
        out[i] = level;
    }
    return out;
}

size_t firstAtOrBelowZero(const std::vector<double>& out)
{
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] <= 0.0)
            return i;
    return out.size();
}

// A follower at 44100 Hz with the given release per second.
struct Follower {
    explicit Follower(double perSecond = 1.0)
    {
        follower.activate(true, 44100.0);
        follower.setDecay(perSecond);
    }
    std::vector<double> run(const std::vector<double>& in)
    {
        std::vector<double> out(in.size());
        follower.process(out.data(), in.data(), static_cast<int32_t>(in.size()));
        return out;
    }
    QMEnvFollower follower;
};

} // namespace

TEST(EnvFollower, DefaultsActivationAndCopies)
{
    QMEnvFollower follower;
    EXPECT_STREQ(follower.getClassName(), "QMEnvFollower");
    EXPECT_EQ(follower.getLevel(), 0.0);
    EXPECT_EQ(follower.getDecrement(), 1.0);
    EXPECT_EQ(follower.getSampleRate(), 0.0);

    // With the default release, activation gives a fall of 1.0 per second.
    follower.activate(true, 44100.0);
    EXPECT_TRUE(follower.isActive());
    EXPECT_EQ(follower.getSampleRate(), 44100.0);
    EXPECT_EQ(follower.getDecrement(), 1.0 / 44100.0);

    follower.setDecay(3.0);
    EXPECT_EQ(follower.getDecrement(), 3.0 / 44100.0);
    std::vector<double> in = {0.8}, out(1);
    follower.process(out.data(), in.data(), 1);
    std::unique_ptr<QMObject> copy(follower.clone());
    auto* twin = dynamic_cast<QMEnvFollower*>(copy.get());
    ASSERT_NE(twin, nullptr);
    EXPECT_NE(twin->getId(), follower.getId());
    EXPECT_FALSE(twin->isActive());
    EXPECT_EQ(twin->getLevel(), 0.8);
    EXPECT_EQ(twin->getDecrement(), 3.0 / 44100.0);
    EXPECT_EQ(twin->getSampleRate(), 44100.0);

    follower.reset();
    EXPECT_EQ(follower.getLevel(), 0.0);
    // activate clears the level too, and stores a false flag as well.
    twin->activate(false, 48000.0);
    EXPECT_FALSE(twin->isActive());
    EXPECT_EQ(twin->getLevel(), 0.0);
    EXPECT_EQ(twin->getDecrement(), 3.0 / 48000.0);
}

TEST(EnvFollower, ReactivationDoesNotCompoundTheFall)
{
    QMEnvFollower follower;
    follower.activate(true, 44100.0);
    follower.activate(true, 44100.0);
    EXPECT_EQ(follower.getDecrement(), 1.0 / 44100.0);

    // A release set before the first activation is kept through it.
    QMEnvFollower early;
    early.setDecay(4.0);
    early.activate(true, 48000.0);
    EXPECT_EQ(early.getDecrement(), 4.0 / 48000.0);
}

TEST(EnvFollower, FallsLinearlyToZeroInOneSecond)
{
    Follower f;
    std::vector<double> in(44200, 0.0);
    in[0] = 1.0;
    const std::vector<double> out = f.run(in);
    EXPECT_EQ(out, followerReference(in, 1.0 / 44100.0));
    // After the peak, 44100 falls of 1/44100 bring the level to 0, up to rounding; it dips
    // below 0 by less than one fall before the silent input lifts it back to 0.
    EXPECT_NEAR(firstAtOrBelowZero(out), 44100, 1);
    for (double v : out)
        ASSERT_GT(v, -1.0 / 44100.0);
    EXPECT_EQ(out.back(), 0.0);

    Follower fast(2.0);
    EXPECT_NEAR(firstAtOrBelowZero(fast.run(in)), 22050, 1);
}

TEST(EnvFollower, AttackIsInstantAndLimited)
{
    struct Row {
        const char* name;
        double input;
        double level;
    };
    const Row rows[] = {
        {"positive", 0.5, 0.5},
        {"negative", -0.7, 0.7},
        {"at the limit", 32768.0, 32768.0},
        {"above the limit", 40000.0, 32768.0},
        {"far below the limit", -40000.0, 32768.0},
        {"plus infinity", kInf, 32768.0},
        {"minus infinity", -kInf, 32768.0},
    };
    for (const Row& row : rows) {
        Follower f;
        EXPECT_EQ(f.run({row.input})[0], row.level) << row.name;
    }
    // A NaN input never lifts the level: it counts as falling.
    Follower f;
    const std::vector<double> out = f.run({0.5, kNaN, kNaN, 0.25});
    EXPECT_EQ(out, followerReference({0.5, 0.0, 0.0, 0.25}, 1.0 / 44100.0));
}

TEST(EnvFollower, FollowsTheRecurrenceInAnyBlocks)
{
    const std::vector<double> x = testSignal(2000, 0.0, 3);
    const std::vector<double> expected = followerReference(x, 5.0 / 44100.0);
    for (const auto& chunks : kChunkings) {
        Follower f(5.0);
        const auto process = [&](double* out, const double* in, int32_t n) { f.follower.process(out, in, n); };
        EXPECT_EQ(inBlocks(x, chunks, process), expected);
    }
}

TEST(EnvFollower, FallsThatCannotBeComputedLandAtZero)
{
    struct Row {
        const char* name;
        double sampleRate;
        bool setRelease; // otherwise the default of 1.0 per second
        double perSecond;
    };
    const Row rows[] = {
        {"rate 0 (infinite fall)", 0.0, false, 0.0},
        {"rate 0 and no release (NaN fall)", 0.0, true, 0.0},
        {"NaN release", 44100.0, true, kNaN},
        {"infinite release", 44100.0, true, kInf},
        {"NaN rate", kNaN, false, 0.0},
    };
    const std::vector<double> in = {0.9, 0.0, 0.0, 0.6, 0.2, kNaN, 0.4};
    for (const Row& row : rows) {
        QMEnvFollower follower;
        follower.activate(true, row.sampleRate);
        if (row.setRelease)
            follower.setDecay(row.perSecond);
        std::vector<double> out(in.size());
        follower.process(out.data(), in.data(), static_cast<int32_t>(in.size()));
        // Rises follow the input; every fall lands at 0.
        EXPECT_EQ(out, (std::vector<double>{0.9, 0.0, 0.0, 0.6, 0.0, 0.0, 0.4})) << row.name;
        EXPECT_EQ(follower.getLevel(), 0.4) << row.name;
    }
}
