#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/QMPulseWidthMod.h"
#include "dsp/QMWaveforms.h"

using namespace quillmere;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
constexpr int kLength = 32768;
// The single-precision 0.001 and 0.1, widened.
constexpr double kSmallest = 0.0010000000474974513;
constexpr double kStandstill = 0.10000000149011612;

const double* sineTable()
{
    int32_t length = 0;
    return QMWaveforms::instance()->getTable(length, QMWaveforms::kSine);
}

// Limits to [0.001, 1]; NaN counts as the minimum.
double limitUnit(double v)
{
    if (!(v >= kSmallest))
        return kSmallest;
    return v > 1.0 ? 1.0 : v;
}

// The table point a reader takes at a phase, or -1 for the silent part of the cycle.
int64_t readerIndex(int mode, double phase, double width, double shape)
{
    if (mode == 2) {
        const double position = kLength * phase / width;
        return position < kLength ? static_cast<int64_t>(position) : -1;
    }
    if (mode == 3) {
        const double position = (phase - shape) * kLength / width;
        if (!(position > -1.0 && position < kLength))
            return -1;
        return static_cast<int64_t>(position);
    }
    const double q = phase / width;
    if (!(q < 1.0))
        return -1;
    const double e = shape < 0.5 ? shape * 1.75 + 0.125 : (shape - 0.5) * 14.0 + 1.0;
    return static_cast<int64_t>(std::pow(q, e) * (kLength - 1));
}

// The oscillator from its description, sample by sample.
struct ReferencePulse {
    double increment;
    double phase = 0.0;
    double smoothed = 0.0;

    std::vector<double> run(int mode, const std::vector<double>& frequencies, double widthStart, double widthEnd,
                            double shape, double gain)
    {
        const double* table = sineTable();
        const int count = static_cast<int>(frequencies.size());
        const double step = (widthEnd - widthStart) / count;
        double ramp = widthStart;
        std::vector<double> out(frequencies.size());
        for (int i = 0; i < count; ++i) {
            const double width = limitUnit(ramp);
            ramp += step;
            const int64_t index = readerIndex(mode, phase, width, limitUnit(shape));
            const double value = index >= 0 ? table[index] : 0.0;
            smoothed += (value - smoothed) * 0.5;
            out[i] = smoothed;
            double f = std::fabs(frequencies[i] * gain);
            if (f == 0.0 || std::isnan(f) || f > 22050.0)
                f = kStandstill;
            phase += increment * f;
            phase -= std::floor(phase);
        }
        return out;
    }
};

std::vector<double> run(QMPulseWidthMod& pulse, const std::vector<double>& frequencies, double widthStart,
                        double widthEnd, double shape, double gain)
{
    std::vector<double> out(frequencies.size(), 99.0);
    pulse.process(out.data(), frequencies.data(), static_cast<int32_t>(frequencies.size()), widthStart, widthEnd,
                  shape, gain);
    return out;
}

} // namespace

TEST(QMPulseWidthMod, NameActivationAndReset)
{
    QMPulseWidthMod pulse;
    EXPECT_STREQ(pulse.getClassName(), "QMPulseWidthMod");
    EXPECT_EQ(pulse.getTableLength(), kLength);
    EXPECT_EQ(pulse.getReadMode(), 1);

    pulse.activate(true, 48000.0);
    EXPECT_TRUE(pulse.isActive());
    EXPECT_EQ(pulse.getIncrement(), 1.0 / 48000.0);
    run(pulse, std::vector<double>(10, 1000.0), 0.5, 0.5, 0.5, 1.0);
    EXPECT_NE(pulse.getPhase(), 0.0);
    EXPECT_NE(pulse.getSmoothed(), 0.0);
    pulse.reset();
    EXPECT_EQ(pulse.getPhase(), 0.0);
    EXPECT_EQ(pulse.getSmoothed(), 0.0);

    // A rate that is not a positive number holds the phase still instead of dividing by it.
    for (const double rate : {0.0, -1.0, kNaN}) {
        pulse.activate(true, rate);
        EXPECT_EQ(pulse.getIncrement(), 0.0) << rate;
        run(pulse, std::vector<double>(4, 1000.0), 0.5, 0.5, 0.5, 1.0);
        EXPECT_EQ(pulse.getPhase(), 0.0) << rate;
    }

    // A copy carries on exactly like its source.
    pulse.activate(true, 44100.0);
    pulse.setReadMode(2);
    run(pulse, std::vector<double>(7, 3000.0), 0.3, 0.3, 0.5, 1.0);
    std::unique_ptr<QMObject> object(pulse.clone());
    auto* copy = dynamic_cast<QMPulseWidthMod*>(object.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getReadMode(), 2);
    const std::vector<double> frequencies(20, 2500.0);
    EXPECT_EQ(run(*copy, frequencies, 0.4, 0.2, 0.5, 1.0), run(pulse, frequencies, 0.4, 0.2, 0.5, 1.0));
}

TEST(QMPulseWidthMod, ReadModeNumbers)
{
    struct Case {
        int32_t requested;
        int32_t expected;
    };
    const Case cases[] = {{1, 1}, {2, 2}, {3, 3}, {0, 1}, {4, 1}, {-2, 1}, {INT32_MAX, 1}};
    QMPulseWidthMod pulse;
    for (const Case& c : cases) {
        pulse.setReadMode(3);
        pulse.setReadMode(c.requested);
        EXPECT_EQ(pulse.getReadMode(), c.expected) << c.requested;
    }
}

// At 1000 Hz a 100 Hz tone moves the phase by a tenth per sample: 0, 0.1, 0.2,
// 0.30000000000000004, 0.4, 0.5, 0.6, 0.7. The table points below follow from each
// reader's formula at width 0.5 (shape 0.5, e = 1, for reader 1; shape 0.2 for reader 3);
// -1 is the silent part of the cycle.
TEST(QMPulseWidthMod, ReadersTakeTheseTablePoints)
{
    struct Case {
        const char* name;
        int32_t mode;
        double shape;
        std::vector<int64_t> points;
    };
    const Case cases[] = {
        {"power curve", 1, 0.5, {0, 6553, 13106, 19660, 26213, -1, -1, -1}},
        {"squeezed", 2, 0.5, {0, 6553, 13107, 19660, 26214, -1, -1, -1}},
        {"shifted", 3, 0.2, {-1, -1, 0, 6553, 13107, 19660, 26214, 32767}},
    };
    const double* table = sineTable();
    for (const Case& c : cases) {
        QMPulseWidthMod pulse;
        pulse.activate(true, 1000.0);
        pulse.setReadMode(c.mode);
        const std::vector<double> out = run(pulse, std::vector<double>(8, 100.0), 0.5, 0.5, c.shape, 1.0);
        double smoothed = 0.0;
        for (size_t i = 0; i < c.points.size(); ++i) {
            const double value = c.points[i] >= 0 ? table[c.points[i]] : 0.0;
            smoothed += (value - smoothed) * 0.5;
            EXPECT_EQ(out[i], smoothed) << c.name << ", sample " << i;
        }
    }
}

// Reader 1's curve exponent: shape * 1.75 + 0.125 below 0.5, (shape - 0.5) * 14 + 1 from
// there. At q = 0.2 the point is trunc(0.2^e * 32767); the first output is 0 (phase 0
// reads point 0), so the second is half that point's value.
TEST(QMPulseWidthMod, PowerCurveExponents)
{
    struct Case {
        const char* name;
        double shape;
        int64_t point;
    };
    const Case cases[] = {
        {"0 is limited to 0.001: e = 0.12675", 0.0, 26720},
        {"NaN counts as 0.001", kNaN, 26720},
        {"0.25: e = 0.5625", 0.25, 13251},
        {"0.5: e = 1", 0.5, 6553},
        {"0.75: e = 4.5", 0.75, 23},
        {"1: e = 8", 1.0, 0},
        {"above 1 is limited to 1", 3.0, 0},
    };
    const double* table = sineTable();
    for (const Case& c : cases) {
        QMPulseWidthMod pulse;
        pulse.activate(true, 1000.0);
        const std::vector<double> out = run(pulse, {100.0, 100.0}, 0.5, 0.5, c.shape, 1.0);
        EXPECT_EQ(out[0], 0.0) << c.name;
        EXPECT_EQ(out[1], table[c.point] * 0.5) << c.name;
    }
}

// The frequency is |frequencyIn * gain|; zero, NaN and anything above 22050 Hz become the
// single-precision 0.1 Hz.
TEST(QMPulseWidthMod, FrequenciesOutsideTheAudioRangeBecomeAStandstillTone)
{
    struct Case {
        const char* name;
        double frequency;
        double gain;
        double expected;
    };
    const Case cases[] = {
        {"plain", 441.0, 1.0, 441.0},
        {"gain scales", 100.0, -2.0, 200.0},
        {"negative is reflected", -300.0, 1.0, 300.0},
        {"the top is kept", 22050.0, 1.0, 22050.0},
        {"above the top", 22050.5, 1.0, kStandstill},
        {"zero", 0.0, 1.0, kStandstill},
        {"zero gain", 500.0, 0.0, kStandstill},
        {"NaN", kNaN, 1.0, kStandstill},
        {"infinite", kInf, 1.0, kStandstill},
        {"infinite times zero", kInf, 0.0, kStandstill},
    };
    for (const Case& c : cases) {
        QMPulseWidthMod pulse;
        pulse.activate(true, 44100.0);
        run(pulse, {c.frequency}, 0.5, 0.5, 0.5, c.gain);
        EXPECT_EQ(pulse.getPhase(), (1.0 / 44100.0) * c.expected) << c.name;
    }
    // Without a frequency input the gain alone is the frequency.
    QMPulseWidthMod pulse;
    pulse.activate(true, 44100.0);
    std::vector<double> out(3);
    pulse.process(out.data(), nullptr, 3, 0.5, 0.5, 0.5, -1000.0);
    EXPECT_DOUBLE_EQ(pulse.getPhase(), 3.0 * (1.0 / 44100.0) * 1000.0);
}

// Long runs with ramped widths, varying frequencies and every reader against the
// oscillator written out in the test, including widths and shapes outside [0.001, 1].
TEST(QMPulseWidthMod, EveryReaderFollowsItsFormulaOverManyBlocks)
{
    struct Block {
        double widthStart;
        double widthEnd;
        double shape;
        double gain;
    };
    const Block blocks[] = {
        {0.5, 0.5, 0.5, 1.0},   {0.9, 0.1, 0.3, 1.0},     {0.1, 1.0, 0.8, 2.0},   {0.0, 0.0, 0.0, 1.0},
        {5.0, -5.0, 1.5, 0.5},  {kNaN, 0.4, kNaN, 1.0},   {0.002, 0.02, 0.05, 3.0}, {1.0, 1.0, 1.0, -1.0},
    };
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> frequency(20.0, 12000.0);
    for (int mode = 1; mode <= 3; ++mode) {
        QMPulseWidthMod pulse;
        pulse.activate(true, 44100.0);
        pulse.setReadMode(mode);
        ReferencePulse reference{1.0 / 44100.0};
        int blockIndex = 0;
        for (const Block& b : blocks) {
            std::vector<double> frequencies(97);
            for (double& f : frequencies)
                f = frequency(rng);
            const std::vector<double> out = run(pulse, frequencies, b.widthStart, b.widthEnd, b.shape, b.gain);
            const std::vector<double> expected =
                reference.run(mode, frequencies, b.widthStart, b.widthEnd, b.shape, b.gain);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], expected[i]) << "mode " << mode << ", block " << blockIndex << ", sample " << i;
            EXPECT_GE(pulse.getPhase(), 0.0);
            EXPECT_LT(pulse.getPhase(), 1.0);
            ++blockIndex;
        }
    }
}

// A mode chosen between blocks reads the next block; the phase and the smoothing carry
// on across the change.
TEST(QMPulseWidthMod, ReadModeChangesBetweenBlocks)
{
    QMPulseWidthMod pulse;
    pulse.activate(true, 44100.0);
    ReferencePulse reference{1.0 / 44100.0};
    const std::vector<double> frequencies(50, 700.0);
    int blockIndex = 0;
    for (const int mode : {1, 3, 2, 1, 2}) {
        pulse.setReadMode(mode);
        const std::vector<double> out = run(pulse, frequencies, 0.4, 0.4, 0.3, 1.0);
        const std::vector<double> expected = reference.run(mode, frequencies, 0.4, 0.4, 0.3, 1.0);
        EXPECT_EQ(out, expected) << "block " << blockIndex;
        ++blockIndex;
    }
}

TEST(QMPulseWidthMod, SilentWithoutTableAndSafeWithoutArrays)
{
    // Table type 9 does not exist: the oscillator stays silent.
    QMPulseWidthMod noTable(9);
    noTable.activate(true, 44100.0);
    EXPECT_EQ(noTable.getTableLength(), 0);
    EXPECT_EQ(run(noTable, std::vector<double>(5, 440.0), 0.5, 0.5, 0.5, 1.0), std::vector<double>(5, 0.0));

    QMPulseWidthMod pulse;
    pulse.activate(true, 44100.0);
    std::vector<double> out(4, 99.0);
    pulse.process(out.data(), nullptr, 0, 0.5, 0.5, 0.5, 1.0);
    pulse.process(out.data(), nullptr, -1, 0.5, 0.5, 0.5, 1.0);
    pulse.process(nullptr, nullptr, 4, 0.5, 0.5, 0.5, 1.0);
    EXPECT_EQ(out, std::vector<double>(4, 99.0));
    EXPECT_EQ(pulse.getPhase(), 0.0);

    // A rate close to 0 makes every step overflow; the phase still stays in [0, 1).
    pulse.activate(true, 1e-310);
    const std::vector<double> result = run(pulse, std::vector<double>(6, 20000.0), 0.5, 0.5, 0.5, 1.0);
    for (const double v : result)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(pulse.getPhase(), 0.0);
    EXPECT_LT(pulse.getPhase(), 1.0);
}
