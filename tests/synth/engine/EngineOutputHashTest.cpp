// The engine's whole output, bit for bit: 16 parts of 8 voices render 400 quanta of a fixed
// score (notes, releases, retriggers, a pitch bend, volume and parameter changes, a silent
// tail) and the FNV-1a hash of every output sample's bytes must equal the one recorded from
// the reference implementation. Any change to the voice, mixer, compressor or filter
// arithmetic that is not exact shows up here, even one too small for a tolerance test.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "../patch/PatchRig.h"
#include "foundation/QMDenormalGuard.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMLocker.h"
#include "foundation/QMRandom.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMPatchRenderer.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMRendererManager.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOpConstantPcm.h"
#include "synth/operators/QMOpOscillator.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMPolyPatch.h"

namespace {

using namespace quillmere;
using velmora_patch_test::registerAvailableOperators;

constexpr int32_t kFrames = 256;
constexpr double kRate = 44100.0;
constexpr int32_t kParts = 16;
constexpr int32_t kVoices = 8;
constexpr int32_t kChannels = 2;
constexpr int32_t kQuanta = 400;

// 64-bit FNV-1a, over bytes in the order given.
class Fnv1a {
public:
    void add(const void* data, size_t size)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) {
            value ^= bytes[i];
            value *= 0x100000001B3ULL;
        }
    }
    uint64_t value = 0xCBF29CE484222325ULL;
};

TEST(Fnv1aTest, MatchesThePublishedVectors)
{
    struct Row {
        const char* text;
        uint64_t hash;
    };
    const Row rows[] = {{"", 0xCBF29CE484222325ULL}, {"a", 0xAF63DC4C8601EC8CULL}, {"foobar", 0x85944171F73967E8ULL}};
    for (const Row& row : rows) {
        Fnv1a h;
        h.add(row.text, std::strlen(row.text));
        EXPECT_EQ(h.value, row.hash) << '"' << row.text << '"';
    }
}

struct Op {
    int32_t classId;
    int32_t inputs = -1;
};

struct Route {
    int32_t from;
    int32_t fromPort;
    int32_t to;
    int32_t toPort;
    double weight = 1.0;
};

// A stored patch layer from operators and weighted routes; shape adjusts operators (a
// waveform, a constant's value) before the layer is written.
template <class Shape>
QMSmartPtr<QMRiffPacker> makePatch(QMRenderEngineAttributes& attributes, const std::vector<Op>& ops,
                                   const std::vector<Route>& routes, Shape shape)
{
    QMPolyPatch voice(&attributes);
    std::vector<int64_t> ids;
    for (const Op& op : ops) {
        ids.push_back(voice.addOperator(0, op.classId, QMSmartPtr<QMDataBlock>()));
        if (op.inputs >= 0)
            voice.setOperatorInputCount(0, ids.back(), op.inputs);
    }
    for (const Route& route : routes) {
        voice.connect(0, ids[static_cast<size_t>(route.from)], route.fromPort, ids[static_cast<size_t>(route.to)],
                      route.toPort);
        voice.getNode(0, route.to)->setInputWeight(route.toPort, route.weight);
    }
    shape(voice);
    return voice.writeLayer(0);
}

void setWaveform(QMPolyPatch& voice, int32_t node, int32_t option, double phase = 0.0)
{
    auto* oscillator = dynamic_cast<QMOpOscillator*>(voice.getNode(0, node));
    ASSERT_NE(oscillator, nullptr);
    ASSERT_EQ(oscillator->setOptionParameter(QMOpOscillator::kFunctionTypeIndex, option), kStatusDone);
    if (phase != 0.0) {
        ASSERT_EQ(oscillator->setRealParameter(QMOpOscillator::kPhaseIndex, phase), kStatusDone);
    }
}

void setConstant(QMPolyPatch& voice, int32_t node, double value)
{
    auto* constant = dynamic_cast<QMOpConstantPcm*>(voice.getNode(0, node));
    ASSERT_NE(constant, nullptr);
    ASSERT_EQ(constant->setRealParameter(0, value), kStatusDone);
}

// The four voices of the score.
std::vector<QMSmartPtr<QMRiffPacker>> makePatchSet(QMRenderEngineAttributes& attributes)
{
    std::vector<QMSmartPtr<QMRiffPacker>> set;
    // The typical voice: key in, two detuned oscillators and noise summed, scaled by the
    // velocity, into an output with one pan group at a constant position.
    set.push_back(makePatch(attributes,
                            {{kClassIdMidiKeyIn},
                             {kClassIdOscillator},
                             {kClassIdOscillator},
                             {kClassIdNoise},
                             {kClassIdConstantPcm},
                             {kClassIdSum, 3},
                             {kClassIdProduct, 2},
                             {kClassIdOutput}},
                            {{0, 0, 1, 0},
                             {0, 0, 2, 0, 1.005},
                             {1, 0, 5, 0},
                             {2, 0, 5, 1},
                             {3, 0, 5, 2, 0.05},
                             {5, 0, 6, 0, 0.3},
                             {0, 1, 6, 1},
                             {6, 0, 7, 0, 0.5},
                             {6, 0, 7, 1, 0.5},
                             {4, 0, 7, 2, 0.5}},
                            [](QMPolyPatch&) {}));
    // Frequency modulation deep enough to drive the carrier through negative frequencies,
    // a square carrier, a pan swept by a slow triangle, and a level loud enough for the
    // output's limiter to work.
    set.push_back(makePatch(attributes,
                            {{kClassIdMidiKeyIn},   // 0
                             {kClassIdOscillator},  // 1 modulator (sawtooth)
                             {kClassIdSum, 2},      // 2 pitch + modulation
                             {kClassIdOscillator},  // 3 carrier (square)
                             {kClassIdConstantPcm}, // 4 pan rate
                             {kClassIdOscillator},  // 5 pan sweep (triangle)
                             {kClassIdOutput}},     // 6
                            {{0, 0, 1, 0, 0.5},
                             {0, 0, 2, 0},
                             {1, 0, 2, 1, 600.0},
                             {2, 0, 3, 0},
                             {4, 0, 5, 0, 1.0},
                             {3, 0, 6, 0, 0.6},
                             {3, 0, 6, 1, 1.4},
                             {5, 0, 6, 2, 1.0}},
                            [](QMPolyPatch& voice) {
                                setWaveform(voice, 1, 3);
                                setWaveform(voice, 3, 1, 1.0);
                                setWaveform(voice, 5, 2);
                                setConstant(voice, 4, 2.5);
                            }));
    // A smoothed noise walk multiplied onto a triangle and a sine, shaped by an envelope
    // the velocity triggers, filtered by a biquad.
    set.push_back(makePatch(attributes,
                            {{kClassIdMidiKeyIn},    // 0
                             {kClassIdOscillator},   // 1 triangle
                             {kClassIdOscillator},   // 2 sine an octave up
                             {kClassIdNoise},        // 3
                             {kClassIdConstantPcm},  // 4 smoothing factor
                             {kClassIdSmoother},     // 5
                             {kClassIdSum, 3},       // 6
                             {kClassIdConstantPcm},  // 7 filter frequency
                             {kClassIdBiquad},       // 8
                             {kClassIdAdsrEnvelope}, // 9
                             {kClassIdOutput}},      // 10
                            {{0, 0, 1, 0},
                             {0, 0, 2, 0, 2.0},
                             {3, 0, 5, 0},
                             {4, 0, 5, 1, 0.9},
                             {1, 0, 6, 0, 0.5},
                             {2, 0, 6, 1, 0.3},
                             {5, 0, 6, 2, 0.4},
                             {7, 0, 8, 0, 1500.0},
                             {6, 0, 8, 3, 0.8},
                             {8, 0, 9, 0},
                             {0, 1, 9, 1},
                             {9, 0, 10, 0, 0.4},
                             {9, 0, 10, 1, 0.6},
                             {7, 0, 10, 2, 0.3}},
                            [](QMPolyPatch& voice) { setWaveform(voice, 1, 2); }));
    // Plain and quiet: a sawtooth at the key's pitch, mono into the output.
    set.push_back(makePatch(attributes, {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOutput}},
                            {{0, 0, 1, 0}, {1, 0, 2, 0, 0.2}},
                            [](QMPolyPatch& voice) { setWaveform(voice, 1, 3, 2.0); }));
    return set;
}

// An engine's attributes, event queues, control table and renderer manager with 16 parts of
// 8 voices, driven quantum by quantum as the audio thread drives them.
class EngineScore {
public:
    EngineScore()
    {
        attributes.setRenderSampleRate(kRate);
        attributes.setOutputChannelCount(kChannels);
        registerAvailableOperators(attributes);
        events.addQueue(kThreadCategoryAudio);
        events.addQueue(kThreadCategoryWorker);
        events.setActive(true);
        controls.resize(800);
        manager.reset(new QMRendererManager(&events, &attributes, &controls));
        events.addHandler(&controls);
        events.addHandler(manager.get());
        manager->setActive(true);
        manager->setRunning(true);

        const std::vector<QMSmartPtr<QMRiffPacker>> patches = makePatchSet(attributes);
        for (int32_t p = 0; p < kParts; ++p) {
            const int64_t id = manager->createPart(kVoices, false, 0, false);
            manager->setPlayMode(id, QMPatchRenderer::kPlayModePolyphonic);
            manager->setLayerPatch(id, 0, QMSmartPtr<QMObject>(patches[static_cast<size_t>(p) % patches.size()]));
            controls.setControlValueQuietly(manager->partVolumeControlId(id), 0.25 + 0.05 * (p % 4));
            // The score was recorded with every part bent an octave down (0.0), where new
            // parts stood before they started unbent.
            controls.setControlValueQuietly(pitchControl(id), 0.0);
            const int32_t parameters = manager->partParameterCount(id);
            for (int32_t i = 0; i < parameters; ++i)
                controls.setControlValueQuietly(manager->partParameterControlId(id, i), 1.0);
            parts.push_back(id);
        }
        for (int32_t c = 0; c < kChannels; ++c)
            outputs[c] = channels[c];
    }

    ~EngineScore()
    {
        events.setActive(false);
        manager->setActive(false);
        manager.reset();
    }

    uint16_t pitchControl(int64_t id) const
    {
        return manager->getPartAt(manager->indexOfPart(id))->pitchControlId();
    }

    int32_t key(int32_t part, int32_t voice) const { return 40 + 4 * voice + part % 5; }

    // The score's events due before quantum q.
    void play(int32_t q)
    {
        for (int32_t p = 0; p < kParts; ++p) {
            const int64_t id = parts[static_cast<size_t>(p)];
            if (q == 2 * p)
                for (int32_t v = 0; v < kVoices; ++v)
                    manager->noteOn(id, key(p, v), 0.5 + 0.05 * v);
            // Half the parts release two of their notes and strike them again later, which
            // takes voices back from the pool.
            if (p % 2 == 1 && q == 120 + p) {
                manager->noteOff(id, key(p, 1), 0.0);
                manager->noteOff(id, key(p, 6), 0.0);
            }
            if (p % 2 == 1 && q == 200 + p) {
                manager->noteOn(id, key(p, 1), 0.9);
                manager->noteOn(id, key(p, 6), 0.3);
            }
            // A bend up and back down over 40 quanta moves every smoother on the pitch.
            if (q >= 60 && q < 100 && p % 4 == 0) {
                const double bend = 0.5 + 0.1 * std::sin(3.14159265358979 * (q - 60) / 40.0);
                controls.setControlValueQuietly(pitchControl(id), bend);
            }
            if (q == 250)
                controls.setControlValueQuietly(manager->partVolumeControlId(id), 0.6 - 0.02 * p);
            if (q == 300 && manager->partParameterCount(id) > 0)
                controls.setControlValueQuietly(manager->partParameterControlId(id, 0), 0.7);
            if (q == 340 + p)
                manager->allNotesOff(id);
        }
    }

    // What the audio thread does once per quantum, in the floating-point modes the engine's
    // render entry sets.
    void quantum()
    {
        const QMDenormalGuard modes;
        QMLocker* lock = attributes.getRenderLock();
        lock->lock();
        events.dispatch(kThreadCategoryAudio, false);
        manager->render(0, nullptr, kChannels, outputs, kFrames);
        lock->unlock();
    }

    QMRenderEngineAttributes attributes;
    QMEventManager events;
    QMControlManager controls{&events, &attributes};
    std::unique_ptr<QMRendererManager> manager;
    std::vector<int64_t> parts;
    double channels[kChannels][kFrames] = {};
    double* outputs[kChannels];
};

TEST(EngineOutputHashTest, SixteenPartsOfEightVoicesRenderTheRecordedBits)
{
    EngineScore score;
    // The noise operators draw from the process-wide generator: a fixed seed fixes them.
    QMRandom::instance()->setSeed(20240611);

    Fnv1a hash;
    double energy[4] = {};
    int32_t sounding = 0;
    int32_t peakVoices = 0;
    bool finite = true;
    for (int32_t q = 0; q < kQuanta; ++q) {
        score.play(q);
        score.quantum();
        sounding = 0;
        for (int64_t id : score.parts)
            sounding += score.manager->activeVoiceCount(id);
        if (sounding > peakVoices)
            peakVoices = sounding;
        for (int32_t c = 0; c < kChannels; ++c) {
            hash.add(score.channels[c], sizeof score.channels[c]);
            for (double x : score.channels[c]) {
                finite = finite && std::isfinite(x);
                energy[q / 100] += x * x;
            }
        }
    }

    // The score did what it describes: every voice sounded at once, every quarter carries
    // sound, and the notes were all gone by the end.
    EXPECT_TRUE(finite);
    EXPECT_EQ(peakVoices, kParts * kVoices);
    for (int32_t quarter = 0; quarter < 4; ++quarter)
        EXPECT_GT(energy[quarter], 1.0) << "quarter " << quarter;
    EXPECT_EQ(sounding, 0);

    // Taken by running this test on the plain per-sample implementation of the voices'
    // smoothers, oscillators, pan, compressors and DC filters (no chunked shortcuts, no
    // vectorised kernels, built at -O2) with neither flush-to-zero nor denormals-are-zero
    // set; g++ -O2 and clang -O1 builds gave the same value. The score never takes a signal
    // into the subnormal range within its 400 quanta (a DC filter needs about 550 quanta to
    // decay that far), so rendering it in the flushed modes the engine's entry sets leaves
    // every bit as it was. Each released note's last block ramps to silence a compressor
    // look-ahead (32 frames) before its end, so that nothing is left held back when the
    // voice is retired.
    constexpr uint64_t kRecordedHash = 0x17DDBC65FD0115E7ULL;
    EXPECT_EQ(hash.value, kRecordedHash) << std::hex << "hash 0x" << hash.value;
}

} // namespace
