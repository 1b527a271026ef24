#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/QMDspBase.h"
#include "dsp/QMOscillator.h"
#include "dsp/QMWaveforms.h"
#include "foundation/QMRange.h"

using namespace quillmere;

namespace {

constexpr int kLength = 32768;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kMax = std::numeric_limits<double>::max();
// The frequency a zero or NaN one is replaced by: the single-precision 0.1 widened.
constexpr double kStandstill = 0.10000000149011612;

// The saw table's points are -1 + k / 16384, so an output names the point it was read
// from exactly.
double sawPoint(int64_t k)
{
    return -1.0 + k / 16384.0;
}

// A saw oscillator activated at a given rate. At 32768 Hz one hertz is one table point
// per sample, so read positions are easy to follow by hand.
class SawOscillator : public ::testing::Test {
protected:
    void activateAt(double rate) { osc.activate(true, rate); }

    std::vector<double> run(const std::vector<double>& frequencies, double gainStart = 1.0,
                            double gainEnd = 1.0)
    {
        std::vector<double> out(frequencies.size(), 99.0);
        osc.process(out.data(), frequencies.data(), static_cast<int32_t>(frequencies.size()), gainStart,
                    gainEnd);
        return out;
    }

    void expectPhaseInRange(const char* what)
    {
        EXPECT_TRUE(std::isfinite(osc.getPhase())) << what << ": " << osc.getPhase();
        EXPECT_GE(osc.getPhase(), 0.0) << what;
        EXPECT_LT(osc.getPhase(), kLength) << what;
    }

    QMOscillator osc{QMWaveforms::kSaw};
};

} // namespace

TEST_F(SawOscillator, ConstructionAndActivation)
{
    EXPECT_STREQ(osc.getClassName(), "QMOscillator");
    EXPECT_EQ(osc.getWaveform(), QMWaveforms::kSaw);
    EXPECT_EQ(osc.getPhase(), 0.0);
    EXPECT_EQ(osc.getPhaseOffset(), 0.0);
    EXPECT_EQ(osc.getSampleRate(), 0.0);
    EXPECT_EQ(osc.getTable(), nullptr);
    EXPECT_EQ(osc.getTableLength(), 0);
    EXPECT_EQ(osc.getIncrement(), 1.0);
    EXPECT_FALSE(osc.isActive());

    activateAt(44100.0);
    int32_t length = 0;
    EXPECT_EQ(osc.getTable(), QMWaveforms::instance()->getTable(length, QMWaveforms::kSaw));
    EXPECT_TRUE(osc.isActive());
    EXPECT_EQ(osc.getTableLength(), kLength);
    EXPECT_EQ(osc.getSampleRate(), 44100.0);
    EXPECT_EQ(osc.getIncrement(), 32768.0 / 44100.0);

    // Deactivating stores the flag and nothing else.
    osc.activate(false, 22050.0);
    EXPECT_FALSE(osc.isActive());
    EXPECT_EQ(osc.getSampleRate(), 44100.0);
    EXPECT_EQ(osc.getIncrement(), 32768.0 / 44100.0);
}

TEST_F(SawOscillator, RateOverTableLengthAdvancesOnePointPerSample)
{
    // 65536 / 32768 Hz: an increment of 0.5 points per hertz times 2 Hz.
    activateAt(65536.0);
    std::vector<double> out(300);
    osc.process(out.data(), nullptr, 300, 2.0, 2.0);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(out[i], sawPoint(i)) << i;
    EXPECT_EQ(osc.getPhase(), 300.0);

    // At 44100 Hz the same rule holds up to rounding of the increment.
    QMOscillator other(QMWaveforms::kSaw);
    other.activate(true, 44100.0);
    std::vector<double> block(256);
    other.process(block.data(), nullptr, 256, 44100.0 / 32768.0, 44100.0 / 32768.0);
    EXPECT_NEAR(other.getPhase(), 256.0, 1e-9);
}

TEST_F(SawOscillator, ZeroAndNaNFrequenciesCreepAtOneTenthHertz)
{
    activateAt(44100.0);
    const double creep = osc.getIncrement() * kStandstill;
    std::vector<double> out(1);
    osc.process(out.data(), nullptr, 1, 0.0, 0.0);
    EXPECT_EQ(osc.getPhase(), creep);

    osc.reset();
    run({0.0, kNaN, 0.0});
    EXPECT_EQ(osc.getPhase(), creep + creep + creep);

    // A NaN gain with no input is a NaN frequency too.
    osc.reset();
    osc.process(out.data(), nullptr, 1, kNaN, kNaN);
    EXPECT_EQ(osc.getPhase(), creep);
}

TEST_F(SawOscillator, NegativeFrequenciesReflectTheReadPosition)
{
    activateAt(32768.0);
    const std::vector<double> out = run({-2.5, -1.0, -3.0, 1.0});
    // Phase 0 -> -2.5 reflected to 2.5 -> 1.5 -> -1.5 reflected to 1.5 -> 2.5; reads
    // truncate the phase without interpolating.
    EXPECT_EQ(out, (std::vector<double>{sawPoint(0), sawPoint(2), sawPoint(1), sawPoint(1)}));
    EXPECT_EQ(osc.getPhase(), 2.5);
}

TEST_F(SawOscillator, PhaseWrapsAtTheTableLength)
{
    activateAt(32768.0);
    // Multiples of 0.25 below 2^30 are exact, so the reference positions are too.
    const int count = 1000;
    const std::vector<double> frequencies(count, 1000.25);
    const std::vector<double> out = run(frequencies);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(out[i], sawPoint(static_cast<int64_t>(std::fmod(i * 1000.25, kLength)))) << i;
    EXPECT_EQ(osc.getPhase(), std::fmod(count * 1000.25, kLength));

    // Landing exactly on the length wraps to 0.
    osc.reset();
    run({32768.0});
    EXPECT_EQ(osc.getPhase(), 0.0);
    run({32767.5, 0.75});
    EXPECT_EQ(osc.getPhase(), 0.25);
}

TEST_F(SawOscillator, FrequencyIsTheInputTimesARampedGain)
{
    activateAt(32768.0);
    // Gain 100 -> 300 over 4 samples: 100, 150, 200, 250 (the last step is not taken).
    std::vector<double> out(4);
    osc.process(out.data(), nullptr, 4, 100.0, 300.0);
    EXPECT_EQ(out, (std::vector<double>{sawPoint(0), sawPoint(100), sawPoint(250), sawPoint(450)}));
    EXPECT_EQ(osc.getPhase(), 700.0);

    osc.reset();
    out = run({1.0, 2.0, 1.0, 2.0}, 100.0, 300.0);
    // Frequencies 100, 300, 200, 500.
    EXPECT_EQ(out, (std::vector<double>{sawPoint(0), sawPoint(100), sawPoint(400), sawPoint(600)}));
    EXPECT_EQ(osc.getPhase(), 1100.0);
}

TEST_F(SawOscillator, UnboundedFrequenciesKeepThePhaseFiniteAndInRange)
{
    activateAt(44100.0);
    const double wild[] = {kInf, -kInf, kNaN, 1e300, -1e300, 1e19, -1e19, kMax, -kMax, 9.3e18};
    for (const double frequency : wild) {
        const std::vector<double> out = run({frequency, 440.0, frequency, frequency, -440.0});
        expectPhaseInRange("after an extreme frequency");
        for (const double sample : out) {
            ASSERT_GE(sample, -1.0);
            ASSERT_LT(sample, 1.0);
        }
    }
    // Infinite gains with no input, and an infinite ramp.
    std::vector<double> out(8);
    osc.process(out.data(), nullptr, 8, kInf, kInf);
    expectPhaseInRange("infinite gain");
    osc.process(out.data(), nullptr, 8, -kInf, kInf);
    expectPhaseInRange("infinite ramp");
    osc.process(out.data(), nullptr, 8, -kMax, kMax);
    expectPhaseInRange("ramp overflowing to infinity");
}

TEST_F(SawOscillator, DegenerateSampleRatesKeepThePhaseInRange)
{
    // Rates of 0 (an infinite increment), below 0 and NaN give no meaningful pitch, but
    // the read position must stay valid.
    for (const double rate : {0.0, -44100.0, kNaN, 1e-300}) {
        QMOscillator other(QMWaveforms::kSine);
        other.activate(true, rate);
        std::vector<double> out(64);
        other.process(out.data(), nullptr, 64, 440.0, 440.0);
        EXPECT_TRUE(std::isfinite(other.getPhase())) << rate;
        EXPECT_GE(other.getPhase(), 0.0) << rate;
        EXPECT_LT(other.getPhase(), kLength) << rate;
        for (const double sample : out)
            ASSERT_TRUE(std::isfinite(sample)) << rate;
    }
}

TEST_F(SawOscillator, OutputDoesNotDependOnHowTheStreamIsChunked)
{
    activateAt(44100.0);
    std::mt19937 generator(5);
    std::uniform_real_distribution<double> distribution(-3000.0, 12000.0);
    std::vector<double> frequencies(1024);
    for (double& f : frequencies)
        f = distribution(generator);
    frequencies[17] = 0.0;
    frequencies[300] = kNaN;

    const std::vector<double> whole = run(frequencies);
    const double finalPhase = osc.getPhase();
    for (const int chunk : {1, 7, 64, 256}) {
        osc.reset();
        std::vector<double> pieces(frequencies.size());
        for (size_t start = 0; start < frequencies.size(); start += chunk) {
            const int32_t count = static_cast<int32_t>(std::min<size_t>(chunk, frequencies.size() - start));
            osc.process(pieces.data() + start, frequencies.data() + start, count, 1.0, 1.0);
        }
        EXPECT_EQ(pieces, whole) << "chunk " << chunk;
        EXPECT_EQ(osc.getPhase(), finalPhase) << "chunk " << chunk;
    }
}

TEST_F(SawOscillator, SetPhaseFoldsTheOffsetAndMovesThePhase)
{
    const double largest = 0.9900000095367432;
    // Before activation the table length is 0, so the phase stays at 0.
    osc.setPhase(1.5);
    EXPECT_NEAR(osc.getPhaseOffset(), 0.51, 1e-6);
    EXPECT_EQ(osc.getPhaseOffset(), wrapDouble(1.5, 0.0, largest));
    EXPECT_EQ(osc.getPhase(), 0.0);

    activateAt(44100.0);
    osc.setPhase(1.5);
    EXPECT_EQ(osc.getPhase(), osc.getPhaseOffset() * kLength);

    struct Case {
        const char* name;
        double offset;
        double expected;
    };
    const Case cases[] = {
        {"inside", 0.25, 0.25},
        {"largest", largest, largest},
        {"negative folds up", -0.25, largest - 0.25},
        {"NaN becomes 0", kNaN, 0.0},
        {"infinity becomes the largest", kInf, largest},
    };
    for (const Case& c : cases) {
        osc.setPhase(c.offset);
        EXPECT_DOUBLE_EQ(osc.getPhaseOffset(), c.expected) << c.name;
        EXPECT_EQ(osc.getPhase(), osc.getPhaseOffset() * kLength) << c.name;
    }
}

TEST_F(SawOscillator, ResetReturnsToTheStartPhase)
{
    activateAt(32768.0);
    osc.setPhase(0.5);
    EXPECT_EQ(osc.getPhase(), 16384.0);
    run({100.0, 200.0});
    EXPECT_EQ(osc.getPhase(), 16684.0);
    osc.reset();
    EXPECT_EQ(osc.getPhase(), 16384.0);
    EXPECT_EQ(run({1.0}), (std::vector<double>{sawPoint(16384)}));
}

TEST_F(SawOscillator, WithoutATableItPlaysSilence)
{
    // Not activated.
    osc.setPhase(0.0);
    std::vector<double> out = run({440.0, 440.0});
    EXPECT_EQ(out, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(osc.getPhase(), 0.0);

    // A waveform outside 1 to 5 has no table even when activated.
    QMOscillator unknown(9);
    unknown.activate(true, 44100.0);
    EXPECT_EQ(unknown.getTable(), nullptr);
    EXPECT_EQ(unknown.getTableLength(), kLength);
    out.assign(3, 5.0);
    unknown.process(out.data(), nullptr, 3, 440.0, 440.0);
    EXPECT_EQ(out, (std::vector<double>{0.0, 0.0, 0.0}));

    // Nothing is written for an empty block or a null output.
    out.assign(2, 5.0);
    osc.process(out.data(), nullptr, 0, 1.0, 1.0);
    osc.process(out.data(), nullptr, -3, 1.0, 1.0);
    osc.process(nullptr, nullptr, 4, 1.0, 1.0);
    EXPECT_EQ(out, (std::vector<double>{5.0, 5.0}));
}

TEST_F(SawOscillator, CloneCopiesEveryFieldAndSharesTheTable)
{
    activateAt(32768.0);
    osc.setPhase(0.25);
    run({123.0});
    std::unique_ptr<QMObject> object(osc.clone());
    auto* copy = dynamic_cast<QMOscillator*>(object.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->getId(), osc.getId());
    EXPECT_STREQ(copy->getClassName(), "QMOscillator");
    EXPECT_EQ(copy->getTable(), osc.getTable());
    EXPECT_EQ(copy->getWaveform(), osc.getWaveform());
    EXPECT_EQ(copy->getPhase(), osc.getPhase());
    EXPECT_EQ(copy->getPhaseOffset(), osc.getPhaseOffset());
    EXPECT_EQ(copy->getTableLength(), osc.getTableLength());
    EXPECT_EQ(copy->getSampleRate(), osc.getSampleRate());
    EXPECT_EQ(copy->getIncrement(), osc.getIncrement());

    const std::vector<double> frequencies = {50.0, -75.0, 3000.0};
    std::vector<double> fromCopy(3);
    copy->process(fromCopy.data(), frequencies.data(), 3, 1.0, 1.0);
    EXPECT_EQ(fromCopy, run(frequencies));
}

TEST(OscillatorWaveforms, EachWaveformReadsItsOwnTable)
{
    for (int32_t type = QMWaveforms::kSine; type <= QMWaveforms::kRaisedCosine; ++type) {
        QMOscillator osc(type);
        osc.activate(true, 32768.0);
        std::vector<double> out(64);
        osc.process(out.data(), nullptr, 64, 500.0, 500.0);
        int32_t length = 0;
        const double* table = QMWaveforms::instance()->getTable(length, type);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(out[i], table[i * 500]) << "type " << type << ", sample " << i;
    }
}

namespace {

// The oscillator's rule written out sample by sample, with every value read where the rule
// reads it: the output written first, then the frequency input read (so a block that is
// its own frequency input reads the sample just written).
struct ReferenceOscillator {
    const double* table;
    int32_t length;
    double increment;
    double phase;

    void process(double* out, const double* frequencyIn, int32_t count, double gainStart, double gainEnd)
    {
        if (!(phase >= 0.0 && phase < length))
            phase = 0.0;
        const double step = (gainEnd - gainStart) / count;
        double gain = gainStart;
        for (int32_t i = 0; i < count; ++i) {
            out[i] = table[static_cast<int64_t>(phase)];
            double f = frequencyIn != nullptr ? frequencyIn[i] * gain : gain;
            gain += step;
            if (f == 0.0 || f != f)
                f = kStandstill;
            phase += increment * f;
            if (phase < 0.0)
                phase = -phase;
            if (!(phase < length)) {
                const int64_t whole = toInt64Saturated(phase);
                phase = static_cast<double>(whole % length) + (phase - static_cast<double>(whole));
                if (!(phase < length))
                    phase = 0.0;
            }
        }
    }
};

bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

} // namespace

// The block loop keeps its state in registers and, for a gain that holds still, forms the
// steps of a stretch ahead of the read loop. Neither may change a bit of the per-sample
// rule: steady and ramped gains (a zero ramp whose ends differ in the sign of zero among
// them), no frequency input, zero, NaN, negative and huge frequencies, blocks longer than
// one stretch, and a block that is its own frequency input.
TEST(OscillatorBlocks, EveryPathKeepsEveryBitOfThePerSampleRule)
{
    std::mt19937 generator(11);
    std::uniform_real_distribution<double> distribution(-2000.0, 9000.0);
    std::vector<double> wild(700);
    for (double& f : wild)
        f = distribution(generator);
    wild[3] = 0.0;
    wild[4] = -0.0;
    wild[255] = kNaN;
    wild[256] = kInf;
    wild[300] = -kInf;
    wild[511] = kMax;
    wild[600] = -1e9;
    const std::vector<double> steady(700, 440.0);

    struct Gains {
        const char* name;
        double start;
        double end;
    };
    const Gains gains[] = {{"steady", 1.0, 1.0},       {"steady, from -0.0 to 0.0", -0.0, 0.0},
                           {"zero", 0.0, 0.0},         {"ramped", 0.5, 1.5},
                           {"ramped down through zero", 1.0, -1.0}, {"NaN", kNaN, kNaN}};
    struct Input {
        const char* name;
        const std::vector<double>* frequencies;
    };
    const Input inputs[] = {{"wild", &wild}, {"steady", &steady}, {"none", nullptr}};

    for (const int waveform : {QMWaveforms::kSine, QMWaveforms::kSaw, QMWaveforms::kSquare}) {
        for (const Gains& gain : gains) {
            for (const Input& input : inputs) {
                for (const int32_t count : {1, 255, 256, 257, 700}) {
                    QMOscillator osc(waveform);
                    osc.activate(true, 44100.0);
                    osc.setPhase(0.3);
                    ReferenceOscillator reference{osc.getTable(), osc.getTableLength(), osc.getIncrement(),
                                                  osc.getPhase()};
                    const double* frequencies = input.frequencies != nullptr ? input.frequencies->data() : nullptr;
                    std::vector<double> out(static_cast<size_t>(count), 99.0);
                    std::vector<double> expected(static_cast<size_t>(count), 99.0);
                    // Two blocks, so the second starts from the state the first left.
                    for (int block = 0; block < 2; ++block) {
                        osc.process(out.data(), frequencies, count, gain.start, gain.end);
                        reference.process(expected.data(), frequencies, count, gain.start, gain.end);
                        ASSERT_TRUE(sameBits(out, expected))
                            << waveform << ", " << gain.name << " gain, " << input.name << " input, " << count
                            << " samples, block " << block;
                        ASSERT_EQ(osc.getPhase(), reference.phase);
                    }
                }
            }
        }
    }

    // A block that is its own frequency input: each sample's frequency is the table value
    // written just before it.
    for (const double g : {3000.0, -500.0}) {
        QMOscillator osc(QMWaveforms::kSine);
        osc.activate(true, 44100.0);
        osc.setPhase(0.25);
        ReferenceOscillator reference{osc.getTable(), osc.getTableLength(), osc.getIncrement(), osc.getPhase()};
        std::vector<double> block(300, 1000.0);
        std::vector<double> expected = block;
        osc.process(block.data(), block.data(), 300, g, g);
        reference.process(expected.data(), expected.data(), 300, g, g);
        EXPECT_TRUE(sameBits(block, expected)) << "gain " << g;
        EXPECT_EQ(osc.getPhase(), reference.phase);
    }
}

// An output block that overlaps the oscillator itself (which no caller hands in, but which
// the compiler cannot rule out): the fields are read before the first sample is written
// and the phase stored after the last, so the samples land where they were asked for and
// the phase kept afterwards is the oscillator's own, not a sample.
TEST(OscillatorBlocks, AnOutputOverlappingTheOscillatorStillGetsTheRule)
{
    alignas(QMOscillator) unsigned char storage[sizeof(QMOscillator) + 64 * sizeof(double)];
    auto* osc = new (storage) QMOscillator(QMWaveforms::kSaw);
    osc->activate(true, 44100.0);
    osc->setPhase(0.5);
    ReferenceOscillator reference{osc->getTable(), osc->getTableLength(), osc->getIncrement(), osc->getPhase()};
    std::vector<double> frequencies(40, 1234.5);
    std::vector<double> expected(40);
    reference.process(expected.data(), frequencies.data(), 40, 1.0, 1.0);

    // The last double of the object and 39 past it.
    double* out = reinterpret_cast<double*>(storage + sizeof(QMOscillator) - sizeof(double));
    osc->process(out, frequencies.data(), 40, 1.0, 1.0);
    std::vector<double> written(40);
    std::memcpy(written.data(), out, sizeof(double) * 40);
    EXPECT_TRUE(sameBits(written, expected));
    EXPECT_EQ(osc->getPhase(), reference.phase);
    osc->~QMOscillator();
}
