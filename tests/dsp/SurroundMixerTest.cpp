#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "dsp/QMSurroundMixer.h"

using namespace quillmere;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Full level on one side: sqrt(4095 / 4096), the last entry of the square-root table.
const double kFullSide = std::sqrt(4095.0 / 4096.0);

// The square-root lookup computed directly: sqrt of |v| quantised down to 4096 steps,
// held at the last step.
double root(double v)
{
    double steps = std::floor(std::fabs(v) * 4096.0);
    if (std::isnan(steps))
        steps = 0.0;
    if (steps > 4095.0)
        steps = 4095.0;
    return std::sqrt(steps / 4096.0);
}

// Channel buffers that the mixer adds into, with a pointer array for the call.
struct Channels {
    Channels(int channels, int frames, double fill = 0.0)
        : data(static_cast<size_t>(channels), std::vector<double>(static_cast<size_t>(frames), fill))
    {
        for (auto& channel : data)
            pointers.push_back(channel.data());
    }
    double* const* outs() { return pointers.data(); }
    double at(int channel, int frame) const { return data[static_cast<size_t>(channel)][static_cast<size_t>(frame)]; }

    std::vector<std::vector<double>> data;
    std::vector<double*> pointers;
};

// A mixer of its own for every test, so the shared one is never switched off.
class SurroundMix : public ::testing::Test {
protected:
    // Mixes a block of count frames; the unused pair of doubles is passed as 1.0 as the
    // output operator passes it.
    void mix(Channels& channels, int channelCount, const std::vector<double>& in, const double* pan,
             double panScaleStart, double panScaleEnd, const double* spread, double gainStart, double gainEnd)
    {
        mixer.mix(channels.outs(), channelCount, in.data(), static_cast<int32_t>(in.size()), pan, panScaleStart,
                  panScaleEnd, spread, 1.0, 1.0, gainStart, gainEnd);
    }

    QMSurroundMixer mixer;
};

} // namespace

// ---- the shared mixer -----------------------------------------------------------------

TEST(SharedSurroundMixer, ExistsBeforeMainAndIsBuiltOnlyOnce)
{
    // No initialise has been called by this program: the library's static initialiser did it.
    QMSurroundMixer* shared = QMSurroundMixer::instance();
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(shared->getDistorter().getTable(), nullptr);

    QMSurroundMixer::initialise();
    QMSurroundMixer::initialise();
    EXPECT_EQ(QMSurroundMixer::instance(), shared);

    // Racing initialisers and readers all see the one mixer.
    std::vector<std::thread> threads;
    std::vector<QMSurroundMixer*> seen(8, nullptr);
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&seen, t] {
            if (t % 2 == 0)
                QMSurroundMixer::initialise();
            seen[t] = QMSurroundMixer::instance();
        });
    for (auto& thread : threads)
        thread.join();
    for (QMSurroundMixer* s : seen)
        EXPECT_EQ(s, shared);
}

TEST(SharedSurroundMixer, ConcurrentMixesIntoSeparateBuffersMatchASingleMix)
{
    QMSurroundMixer* shared = QMSurroundMixer::instance();
    ASSERT_NE(shared, nullptr);
    const int frames = 256;
    std::vector<double> in(frames);
    std::vector<double> pan(frames);
    std::vector<double> spread(frames);
    std::mt19937 generator(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < frames; ++i) {
        in[i] = unit(generator) * 2.0 - 1.0;
        pan[i] = unit(generator);
        spread[i] = unit(generator);
    }
    Channels reference(6, frames);
    shared->mix(reference.outs(), 6, in.data(), frames, pan.data(), 1.0, 1.0, spread.data(), 1.0, 1.0, 0.2, 0.9);

    std::vector<std::unique_ptr<Channels>> results;
    for (int t = 0; t < 6; ++t)
        results.push_back(std::make_unique<Channels>(6, frames));
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&, target = result.get()] {
            for (int block = 0; block < 50; ++block) {
                for (auto& channel : target->data)
                    std::fill(channel.begin(), channel.end(), 0.0);
                shared->mix(target->outs(), 6, in.data(), frames, pan.data(), 1.0, 1.0, spread.data(), 1.0, 1.0,
                            0.2, 0.9);
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result->data, reference.data);
}

TEST_F(SurroundMix, OwnsASquareRootTable)
{
    EXPECT_STREQ(mixer.getClassName(), "QMSurroundMixer");
    const QMSignalDistorter& distorter = mixer.getDistorter();
    EXPECT_EQ(distorter.getMode(), QMSignalDistorter::kPowerCurve);
    EXPECT_EQ(distorter.getExponent(), 0.5);
    EXPECT_TRUE(distorter.isActive());
    const double* table = distorter.getTable();
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < QMSignalDistorter::kTableSize; ++i)
        ASSERT_DOUBLE_EQ(table[i], std::sqrt(i / 4096.0)) << i;

    std::unique_ptr<QMObject> object(mixer.clone());
    auto* copy = dynamic_cast<QMSurroundMixer*>(object.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->getId(), mixer.getId());
    ASSERT_NE(copy->getDistorter().getTable(), nullptr);
    EXPECT_NE(copy->getDistorter().getTable(), table);
}

// ---- one and two channels -------------------------------------------------------------

TEST_F(SurroundMix, OneChannelIsAGainRampedSum)
{
    const std::vector<double> in{1.0, -0.5, 0.25, 2.0};
    Channels out(1, 4, 10.0);
    // The pan is not read: null is fine, and so is garbage.
    mix(out, 1, in, nullptr, 0.0, 0.0, nullptr, 0.0, 1.0);
    const double gains[] = {0.0, 0.25, 0.5, 0.75};
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(out.at(0, i), 10.0 + in[i] * gains[i]) << i;

    Channels flat(1, 4);
    const std::vector<double> pan(4, kNaN);
    mix(flat, 1, in, pan.data(), 1.0, 1.0, pan.data(), 0.5, 0.5);
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(flat.at(0, i), in[i] * 0.5);
}

namespace {

struct PanCase {
    const char* name;
    double pan;
    double left;
    double right;
};

// The equal-power pan law: pan 0 is left at about 0.99988, 0.5 the centre at about 0.707
// on each side, 1 right.
const PanCase kPanCases[] = {
    {"HardLeft", 0.0, 0.99988, 0.0},
    {"Quarter", 0.25, std::sqrt(0.75), 0.5},
    {"Centre", 0.5, 0.70711, 0.70711},
    {"ThreeQuarters", 0.75, 0.5, std::sqrt(0.75)},
    {"HardRight", 1.0, 0.0, 0.99988},
    {"Tenth", 0.1, root(0.9), root(0.1)},
    // Beyond the ends the magnitude is read, held at the last step.
    {"PastRight", 1.5, root(0.5), 0.99988},
    {"PastLeft", -1.0, 0.99988, 0.99988},
    // A NaN pan reads the first entry on both sides: silence, never an index off the table.
    {"NaN", kNaN, 0.0, 0.0},
};

class StereoPan : public SurroundMix, public ::testing::WithParamInterface<PanCase> {};

} // namespace

TEST_P(StereoPan, FollowsTheEqualPowerLaw)
{
    const PanCase& c = GetParam();
    const std::vector<double> in(4, 1.0);
    const std::vector<double> pan(4, c.pan);
    Channels out(2, 4);
    mix(out, 2, in, pan.data(), 1.0, 1.0, nullptr, 1.0, 1.0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(out.at(0, i), c.left, 1e-5) << "left " << i;
        EXPECT_NEAR(out.at(1, i), c.right, 1e-5) << "right " << i;
        EXPECT_NEAR(out.at(0, i), root(1.0 - c.pan), 1e-15);
        EXPECT_NEAR(out.at(1, i), root(c.pan), 1e-15);
    }
    if (c.pan == 0.0) {
        EXPECT_DOUBLE_EQ(out.at(0, 0), kFullSide);
        EXPECT_EQ(out.at(1, 0), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(SurroundMixer, StereoPan, ::testing::ValuesIn(kPanCases),
                         [](const ::testing::TestParamInfo<PanCase>& info) { return info.param.name; });

TEST_F(SurroundMix, StereoRampsTheGainAndThePanScale)
{
    const int frames = 64;
    std::vector<double> in(frames);
    std::vector<double> pan(frames);
    for (int i = 0; i < frames; ++i) {
        in[i] = std::sin(i * 0.3);
        pan[i] = 0.3 + 0.6 * i / frames;
    }
    Channels out(2, frames, 0.125); // the mixer adds to what is there
    mix(out, 2, in, pan.data(), 0.5, 1.5, nullptr, 0.8, 0.2);
    for (int i = 0; i < frames; ++i) {
        const double scale = 0.5 + 1.0 * i / frames;
        const double gain = 0.8 - 0.6 * i / frames;
        const double p = pan[i] * scale;
        EXPECT_NEAR(out.at(0, i), 0.125 + in[i] * root(1.0 - p) * gain, 1e-12) << i;
        EXPECT_NEAR(out.at(1, i), 0.125 + in[i] * root(p) * gain, 1e-12) << i;
    }
}

namespace {

// The stereo rule sample by sample, on the mixer's own square-root table: every share
// looked up afresh, the scale and the gain stepped by repeated addition, the input sample
// read before either output is written.
void referenceStereo(const double* table, double* left, double* right, const double* in, int32_t count,
                     const double* pan, double scaleStart, double scaleEnd, double gainStart, double gainEnd)
{
    auto share = [table](double v) {
        const double scaled = std::fabs(v) * 4096.0;
        const int64_t index = scaled != scaled ? 0 : scaled >= 4095.0 ? 4095 : static_cast<int64_t>(scaled);
        return table[index];
    };
    const double scaleStep = (scaleEnd - scaleStart) / count;
    const double gainStep = (gainEnd - gainStart) / count;
    double scale = scaleStart;
    double g = gainStart;
    for (int32_t i = 0; i < count; ++i) {
        const double p = (pan != nullptr ? pan[i] : 0.5) * scale;
        const double x = in[i];
        left[i] += x * share(1.0 - p) * g;
        right[i] += x * share(p) * g;
        scale += scaleStep;
        g += gainStep;
    }
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

} // namespace

// A pan that holds still for the block has its two shares looked up once and, under a gain
// that holds still too, is mixed in a vectorised loop. Neither may change a bit of the
// per-sample rule: a held pan with a held or ramped gain, a gain running from -0.0 to 0.0
// into outputs of -0.0, no pan input, a pan that moves only at its last sample, a held pan
// under a moving scale, and an input that is also the left output.
TEST_F(SurroundMix, AHeldPanKeepsEveryBitOfThePerSampleRule)
{
    const double* table = mixer.getDistorter().getTable();
    ASSERT_NE(table, nullptr);
    const int32_t frames = 256;
    std::vector<double> signal(frames);
    for (int32_t i = 0; i < frames; ++i)
        signal[i] = std::sin(0.37 * i) * (i % 5 == 0 ? -1.0 : 1.0);
    signal[9] = -0.0;
    const std::vector<double> held(frames, 0.3);
    std::vector<double> movesLast = held;
    movesLast[frames - 1] = 0.7;

    struct Row {
        const char* name;
        const std::vector<double>* pan;
        double scaleStart, scaleEnd, gainStart, gainEnd;
        double fill;
        bool inputIsLeft;
    };
    const Row rows[] = {
        {"held pan, held gain", &held, 1.0, 1.0, 0.7, 0.7, 0.25, false},
        {"held pan, ramped gain", &held, 1.0, 1.0, 0.2, 0.9, 0.25, false},
        {"held pan, gain from -0.0 to 0.0, outputs -0.0", &held, 1.0, 1.0, -0.0, 0.0, -0.0, false},
        {"held pan, zero gain, outputs -0.0", &held, 1.0, 1.0, 0.0, 0.0, -0.0, false},
        {"no pan input", nullptr, 1.0, 1.0, 0.5, 0.5, 0.0, false},
        {"a pan that moves at its last sample", &movesLast, 1.0, 1.0, 0.6, 0.6, 0.0, false},
        {"held pan, moving scale", &held, 0.5, 1.5, 0.6, 0.6, 0.0, false},
        {"held pan, scale from -0.0 to 0.0", &held, -0.0, 0.0, 0.6, 0.6, 0.0, false},
        {"the input is the left output", &held, 1.0, 1.0, 0.8, 0.8, 0.0, true},
    };
    for (const Row& row : rows) {
        for (const int32_t count : {1, 2, 255, frames}) {
            Channels out(2, count, row.fill);
            std::vector<double> left(static_cast<size_t>(count), row.fill), right = left;
            std::vector<double> in(signal.begin(), signal.begin() + count);
            const double* pan = row.pan != nullptr ? row.pan->data() + (frames - count) : nullptr;
            if (row.inputIsLeft) {
                out.data[0] = in;
                left = in;
                mixer.mix(out.outs(), 2, out.pointers[0], count, pan, row.scaleStart, row.scaleEnd, nullptr, 1.0,
                          1.0, row.gainStart, row.gainEnd);
                referenceStereo(table, left.data(), right.data(), left.data(), count, pan, row.scaleStart,
                                row.scaleEnd, row.gainStart, row.gainEnd);
            } else {
                mixer.mix(out.outs(), 2, in.data(), count, pan, row.scaleStart, row.scaleEnd, nullptr, 1.0, 1.0,
                          row.gainStart, row.gainEnd);
                referenceStereo(table, left.data(), right.data(), in.data(), count, pan, row.scaleStart,
                                row.scaleEnd, row.gainStart, row.gainEnd);
            }
            EXPECT_TRUE(sameBits(out.data[0], left)) << row.name << ", " << count << " frames, left";
            EXPECT_TRUE(sameBits(out.data[1], right)) << row.name << ", " << count << " frames, right";
        }
    }
}

TEST_F(SurroundMix, OddChannelCountsRoundDownToEven)
{
    const std::vector<double> in(8, 1.0);
    const std::vector<double> pan(8, 0.0);
    Channels three(3, 8);
    mix(three, 3, in, pan.data(), 1.0, 1.0, nullptr, 1.0, 1.0);
    EXPECT_NEAR(three.at(0, 0), kFullSide, 1e-15); // the stereo rule on channels 0 and 1
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(three.at(2, i), 0.0);

    const std::vector<double> spread(8, 1.0);
    Channels five(5, 8);
    mix(five, 5, in, pan.data(), 1.0, 1.0, spread.data(), 1.0, 1.0);
    EXPECT_NEAR(five.at(2, 0), kFullSide, 1e-15); // last pair of four: channels 2 and 3
    for (int c : {0, 1, 3, 4})
        EXPECT_EQ(five.at(c, 0), 0.0) << c;
}

// ---- surround layouts -----------------------------------------------------------------

TEST_F(SurroundMix, SpreadOfOneUsesTheLastPairWithoutThePanScale)
{
    const int frames = 16;
    std::vector<double> in(frames, 0.5);
    std::vector<double> pan(frames);
    for (int i = 0; i < frames; ++i)
        pan[i] = i / 16.0;
    // Only the first spread sample decides.
    std::vector<double> spread(frames, 0.0);
    spread[0] = 1.0;
    for (int k : {4, 6, 8}) {
        Channels out(k, frames);
        mix(out, k, in, pan.data(), 0.0, 0.0, spread.data(), 1.0, 0.5);
        for (int i = 0; i < frames; ++i) {
            const double gain = 1.0 - 0.5 * i / frames;
            EXPECT_NEAR(out.at(k - 2, i), 0.5 * root(1.0 - pan[i]) * gain, 1e-12) << k << " " << i;
            EXPECT_NEAR(out.at(k - 1, i), 0.5 * root(pan[i]) * gain, 1e-12) << k << " " << i;
            for (int c = 0; c < k - 2; ++c)
                EXPECT_EQ(out.at(c, i), 0.0) << k << " channel " << c;
        }
    }
}

namespace {

struct SpreadCase {
    const char* name;
    int channels;
    double spread;
    // The share of each channel pair (before the pan), by pair.
    std::vector<double> pairShares;
};

// The pairs lie at equal steps of the spread: pair 0 at 0, the last pair at 1. Between two
// pairs the signal cross-fades with equal power.
const SpreadCase kSpreadCases[] = {
    {"FourAtZero", 4, 0.0, {kFullSide, 0.0}},
    {"FourHalfway", 4, 0.5, {std::sqrt(0.5), std::sqrt(0.5)}},
    {"FourQuarter", 4, 0.25, {std::sqrt(0.75), 0.5}},
    {"SixAtZero", 6, 0.0, {kFullSide, 0.0, 0.0}},
    {"SixBetweenFirstPairs", 6, 0.25, {std::sqrt(0.5), std::sqrt(0.5), 0.0}},
    {"SixAtTheMiddlePair", 6, 0.5, {0.0, kFullSide, 0.0}},
    {"SixBetweenLastPairs", 6, 0.875, {0.0, 0.5, std::sqrt(0.75)}},
    {"EightAtZero", 8, 0.0, {kFullSide, 0.0, 0.0, 0.0}},
    {"EightAtTheSecondPair", 8, 0.5 / 1.5, {0.0, kFullSide, 0.0, 0.0}},
    {"EightHalfway", 8, 0.5, {0.0, std::sqrt(0.5), std::sqrt(0.5), 0.0}},
    {"EightNearlyOne", 8, 0.9999, {0.0, 0.0, root(0.0003), root(0.9997)}},
    // Out of range spreads are held to the nearer end; NaN counts as 0.
    {"BelowZero", 6, -3.0, {kFullSide, 0.0, 0.0}},
    {"AboveOne", 6, 7.0, {0.0, 0.0, kFullSide}},
    {"Infinite", 8, kInf, {0.0, 0.0, 0.0, kFullSide}},
    {"NaN", 6, kNaN, {kFullSide, 0.0, 0.0}},
};

class SpreadPairs : public SurroundMix, public ::testing::WithParamInterface<SpreadCase> {};

} // namespace

TEST_P(SpreadPairs, CrossFadesBetweenNeighbouringPairs)
{
    const SpreadCase& c = GetParam();
    const int frames = 4;
    const std::vector<double> in(frames, 1.0);
    const std::vector<double> pan(frames, 0.25); // left 0.866, right 0.5
    const std::vector<double> spread(frames, c.spread);
    Channels out(c.channels, frames);
    mix(out, c.channels, in, pan.data(), 1.0, 1.0, spread.data(), 1.0, 1.0);
    for (int i = 0; i < frames; ++i)
        for (int pair = 0; pair < c.channels / 2; ++pair) {
            EXPECT_NEAR(out.at(2 * pair, i), c.pairShares[pair] * std::sqrt(0.75), 1e-3) << "pair " << pair;
            EXPECT_NEAR(out.at(2 * pair + 1, i), c.pairShares[pair] * 0.5, 1e-3) << "pair " << pair;
        }
}

INSTANTIATE_TEST_SUITE_P(SurroundMixer, SpreadPairs, ::testing::ValuesIn(kSpreadCases),
                         [](const ::testing::TestParamInfo<SpreadCase>& info) { return info.param.name; });

TEST_F(SurroundMix, EveryLayoutAndSpreadKeepsTheLevelAndStaysFinite)
{
    // Each sample of a unit input, whatever the layout, spread and pan, adds finite gains
    // whose powers sum to the full level less the table's quantisation: never a silent
    // voice, never a NaN. The quantised square roots lose at most 2/4096 of the power on
    // each of the two cross-fades.
    const double lowest = (4094.0 / 4096.0) * (4094.0 / 4096.0);
    std::vector<double> spreads{-1.0, kNaN, kInf, -kInf, 1.0 + 1e-9, 1.0};
    for (int s = 0; s <= 200; ++s)
        spreads.push_back(s / 200.0);
    const std::vector<double> pans{0.0, 0.1, 0.37, 0.5, 0.81, 1.0};
    for (int k = 4; k <= 9; ++k) {
        for (double firstSpread : {0.0, 0.5}) { // keep away from the spread-of-1 rule
            std::vector<double> spread{firstSpread};
            spread.insert(spread.end(), spreads.begin(), spreads.end());
            const int frames = static_cast<int>(spread.size());
            for (double panValue : pans) {
                const std::vector<double> in(static_cast<size_t>(frames), 1.0);
                const std::vector<double> pan(static_cast<size_t>(frames), panValue);
                Channels out(k, frames);
                mix(out, k, in, pan.data(), 1.0, 1.0, spread.data(), 1.0, 1.0);
                for (int i = 0; i < frames; ++i) {
                    double power = 0.0;
                    for (int c = 0; c < k; ++c) {
                        ASSERT_TRUE(std::isfinite(out.at(c, i))) << k << " spread " << spread[i];
                        power += out.at(c, i) * out.at(c, i);
                    }
                    EXPECT_GE(power, lowest) << k << " channels, spread " << spread[i] << ", pan " << panValue;
                    EXPECT_LE(power, 1.0 + 1e-12) << k << " channels, spread " << spread[i] << ", pan " << panValue;
                }
                if (k % 2 == 1) {
                    for (int i = 0; i < frames; ++i)
                        ASSERT_EQ(out.at(k - 1, i), 0.0) << "the odd channel is never written";
                }
            }
        }
    }
}

TEST_F(SurroundMix, SpreadMovesSmoothlyIntoTheSpreadOfOneRule)
{
    // The spread rule at 1 (on a later sample) puts the signal on the last pair as the
    // last-pair rule does, and a spread just below 1 nearly so: no jump when a spread
    // reaches 1.
    const std::vector<double> in(2, 1.0);
    const std::vector<double> pan(2, 0.3);
    for (int k : {4, 6, 8}) {
        Channels byRule(k, 2);
        const std::vector<double> one(2, 1.0);
        mix(byRule, k, in, pan.data(), 1.0, 1.0, one.data(), 1.0, 1.0);
        Channels bySpread(k, 2);
        const std::vector<double> rising{0.0, 1.0};
        mix(bySpread, k, in, pan.data(), 1.0, 1.0, rising.data(), 1.0, 1.0);
        Channels nearly(k, 2);
        const std::vector<double> below{0.0, 0.99999};
        mix(nearly, k, in, pan.data(), 1.0, 1.0, below.data(), 1.0, 1.0);
        // The spread rule's far share at 1 is T(1) = sqrt(4095/4096) where the last-pair
        // rule has none: they differ by that step of the table and no more.
        for (int c = 0; c < k; ++c) {
            EXPECT_NEAR(bySpread.at(c, 1), byRule.at(c, 1), 1.0 - kFullSide + 1e-15) << k << " channel " << c;
            EXPECT_NEAR(nearly.at(c, 1), byRule.at(c, 1), 0.02) << k << " channel " << c;
        }
    }
}

TEST_F(SurroundMix, SpreadFollowsThePerSampleGainAndPan)
{
    const int frames = 32;
    std::vector<double> in(frames);
    std::vector<double> pan(frames);
    std::vector<double> spread(frames);
    for (int i = 0; i < frames; ++i) {
        in[i] = std::cos(i * 0.2);
        pan[i] = i / 31.0;
        spread[i] = 0.5 * i / 31.0; // pairs 0 to 1 of a 6-channel layout
    }
    Channels out(6, frames);
    mix(out, 6, in, pan.data(), 0.0, 0.0, spread.data(), 0.5, 1.0);
    for (int i = 0; i < frames; ++i) {
        const double gain = 0.5 + 0.5 * i / frames;
        const double f = spread[i] * 2.0;
        EXPECT_NEAR(out.at(0, i), in[i] * root(1.0 - pan[i]) * root(1.0 - f) * gain, 1e-12) << i;
        EXPECT_NEAR(out.at(1, i), in[i] * root(pan[i]) * root(1.0 - f) * gain, 1e-12) << i;
        EXPECT_NEAR(out.at(2, i), in[i] * root(1.0 - pan[i]) * root(f) * gain, 1e-12) << i;
        EXPECT_NEAR(out.at(3, i), in[i] * root(pan[i]) * root(f) * gain, 1e-12) << i;
        EXPECT_EQ(out.at(4, i), 0.0);
        EXPECT_EQ(out.at(5, i), 0.0);
    }
}

// ---- what writes nothing --------------------------------------------------------------

TEST_F(SurroundMix, DegenerateCallsWriteNothing)
{
    const std::vector<double> in(4, 1.0);
    const std::vector<double> pan(4, 0.5);
    Channels out(4, 4, 3.0);
    mixer.mix(out.outs(), 0, in.data(), 4, pan.data(), 1.0, 1.0, nullptr, 1.0, 1.0, 1.0, 1.0);
    mixer.mix(out.outs(), -2, in.data(), 4, pan.data(), 1.0, 1.0, nullptr, 1.0, 1.0, 1.0, 1.0);
    mixer.mix(out.outs(), 2, in.data(), 0, pan.data(), 1.0, 1.0, nullptr, 1.0, 1.0, 1.0, 1.0);
    mixer.mix(out.outs(), 2, nullptr, 4, pan.data(), 1.0, 1.0, nullptr, 1.0, 1.0, 1.0, 1.0);
    mixer.mix(nullptr, 2, in.data(), 4, pan.data(), 1.0, 1.0, nullptr, 1.0, 1.0, 1.0, 1.0);
    double* missing[] = {out.pointers[0], nullptr};
    mixer.mix(missing, 2, in.data(), 4, pan.data(), 1.0, 1.0, nullptr, 1.0, 1.0, 1.0, 1.0);
    for (const auto& channel : out.data)
        for (double sample : channel)
            EXPECT_EQ(sample, 3.0);
}

TEST_F(SurroundMix, MissingPanAndSpreadReadAsCentreAndOne)
{
    const std::vector<double> in(2, 1.0);
    Channels stereo(2, 2);
    mix(stereo, 2, in, nullptr, 1.0, 1.0, nullptr, 1.0, 1.0);
    EXPECT_NEAR(stereo.at(0, 0), std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(stereo.at(1, 0), std::sqrt(0.5), 1e-15);
    Channels quad(4, 2);
    mix(quad, 4, in, nullptr, 1.0, 1.0, nullptr, 1.0, 1.0);
    EXPECT_EQ(quad.at(0, 0), 0.0);
    EXPECT_NEAR(quad.at(2, 0), std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(quad.at(3, 0), std::sqrt(0.5), 1e-15);
}

TEST_F(SurroundMix, SwitchedOffOnlyTheUnpannedSumRemains)
{
    mixer.setActive(false);
    EXPECT_FALSE(mixer.isActive());
    EXPECT_EQ(mixer.getDistorter().getTable(), nullptr);
    const std::vector<double> in{kInf, 1.0};
    const std::vector<double> pan(2, 0.5);
    Channels stereo(2, 2);
    mix(stereo, 2, in, pan.data(), 1.0, 1.0, nullptr, 1.0, 1.0);
    EXPECT_EQ(stereo.data, (std::vector<std::vector<double>>{{0.0, 0.0}, {0.0, 0.0}}));
    Channels mono(1, 2);
    const std::vector<double> finite{0.5, 1.0};
    mix(mono, 1, finite, nullptr, 1.0, 1.0, nullptr, 2.0, 2.0);
    EXPECT_EQ(mono.data[0], (std::vector<double>{1.0, 2.0}));

    mixer.setActive(true);
    EXPECT_NE(mixer.getDistorter().getTable(), nullptr);
}
