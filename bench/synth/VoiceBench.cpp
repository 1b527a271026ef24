// One voice patch rendering a held note, one 256-frame quantum per iteration, stereo, the
// caller's channels cleared first as the part renderer clears them once per quantum.
// voices_per_core: how many such voices one core renders in real time at 44.1 kHz, that
// is (quanta rendered per second) / (44100 / 256 quanta per second of audio).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/synth/BenchPatches.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMPolyPatch.h"

using namespace quillmere;
using bench::Op;
using bench::Route;

namespace {

constexpr int32_t kFrames = 256;
constexpr double kRate = 44100.0;

// An engine's attributes and a part's controls around one sounding voice.
class VoiceRig {
public:
    VoiceRig()
    {
        attributes.setRenderSampleRate(kRate);
        attributes.setOutputChannelCount(2);
        bench::registerVoiceOperators(attributes);
        pitch.writeValue(0.5);
        pitch.flush();
        for (QMControlValue& value : values) {
            value.writeValue(1.0);
            value.flush();
            parameters.add(&value);
        }
        voice.reset(new QMPolyPatch(&attributes));
        voice->setPitchControl(&pitch);
        voice->setParameterControls(&parameters);
        voice->setActive(true);
        for (int32_t c = 0; c < 2; ++c)
            outputs[c] = channels[c];
    }

    void addLayer(int32_t layer, const std::vector<Op>& ops, const std::vector<Route>& routes)
    {
        bench::addOperators(*voice, layer, ops, routes);
        voice->compile(layer, voice->outputNodeIndex(layer, false));
        voice->prepareLayer(layer);
        voice->activateLayer(layer, 0, true);
    }

    void renderQuantum()
    {
        std::fill(channels[0], channels[0] + kFrames, 0.0);
        std::fill(channels[1], channels[1] + kFrames, 0.0);
        voice->render(0, nullptr, 2, outputs, kFrames, 0);
    }

    void run(benchmark::State& state)
    {
        voice->noteOn(70, 0.8);
        for (int32_t i = 0; i < 16; ++i)
            renderQuantum();
        for (auto _ : state) {
            renderQuantum();
            benchmark::DoNotOptimize(channels);
            benchmark::ClobberMemory();
        }
        state.counters["voices_per_core"] = bench::audioSecondsPerSecond(state, kFrames, kRate);
    }

    QMRenderEngineAttributes attributes;
    QMControlValue pitch;
    QMControlValue values[16];
    QMVector<QMControlValue*> parameters;
    std::unique_ptr<QMPolyPatch> voice;
    double channels[2][kFrames] = {};
    double* outputs[2];
};

// Minimal voice: key in -> oscillator -> output.
void BM_VoiceB1(benchmark::State& state)
{
    VoiceRig rig;
    rig.addLayer(0, {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOutput}}, {{0, 0, 1, 0}, {1, 0, 2, 0}});
    rig.run(state);
}
BENCHMARK(BM_VoiceB1);

// A typical voice of 8 operators: key in, two detuned oscillators and noise summed, scaled
// by the velocity, into an output with one pan group whose position a constant sets.
void BM_VoiceB2(benchmark::State& state)
{
    VoiceRig rig;
    rig.addLayer(0, bench::kVoiceB2Ops, bench::kVoiceB2Routes);
    rig.run(state);
}
BENCHMARK(BM_VoiceB2);

// The typical voice with an envelope and a filter in place: the sum passes through a
// biquad whose centre frequency a constant sets, and an ADSR triggered by the key input's
// velocity shapes it before the output.
void BM_VoiceB2EnvelopeFilter(benchmark::State& state)
{
    VoiceRig rig;
    rig.addLayer(0,
                 {{kClassIdMidiKeyIn},    // 0
                  {kClassIdOscillator},   // 1
                  {kClassIdOscillator},   // 2
                  {kClassIdNoise},        // 3
                  {kClassIdConstantPcm},  // 4
                  {kClassIdSum, 3},       // 5
                  {kClassIdBiquad},       // 6
                  {kClassIdAdsrEnvelope}, // 7
                  {kClassIdOutput}},      // 8
                 {{0, 0, 1, 0},
                  {0, 0, 2, 0, 1.005},
                  {1, 0, 5, 0},
                  {2, 0, 5, 1},
                  {3, 0, 5, 2, 0.05},
                  {4, 0, 6, 0, 2000.0},
                  {5, 0, 6, 3, 0.3},
                  {6, 0, 7, 0},
                  {0, 1, 7, 1},
                  {7, 0, 8, 0, 0.5},
                  {7, 0, 8, 1, 0.5},
                  {4, 0, 8, 2, 0.5}});
    rig.run(state);
}
BENCHMARK(BM_VoiceB2EnvelopeFilter);

// A heavy voice of 20 operators in 3 layers, the first with a feedback loop through a
// pass-through back into its mixer.
void BM_VoiceB3(benchmark::State& state)
{
    VoiceRig rig;
    rig.addLayer(0,
                 {{kClassIdMidiKeyIn},
                  {kClassIdOscillator},
                  {kClassIdOscillator},
                  {kClassIdSum, 3},
                  {kClassIdProduct, 2},
                  {kClassIdPassThrough},
                  {kClassIdOutput}},
                 {{0, 0, 1, 0},
                  {0, 0, 2, 0, 2.0},
                  {1, 0, 3, 0, 0.4},
                  {2, 0, 3, 1, 0.4},
                  {5, 0, 3, 2, 0.2},
                  {3, 0, 4, 0},
                  {0, 1, 4, 1},
                  {4, 0, 5, 0},
                  {4, 0, 6, 0, 0.5},
                  {4, 0, 6, 1, 0.5}});
    rig.addLayer(1,
                 {{kClassIdMidiKeyIn},
                  {kClassIdOscillator},
                  {kClassIdNoise},
                  {kClassIdSum, 2},
                  {kClassIdProduct, 2},
                  {kClassIdConstantPcm},
                  {kClassIdOutput}},
                 {{0, 0, 1, 0, 0.5},
                  {1, 0, 3, 0},
                  {2, 0, 3, 1, 0.1},
                  {3, 0, 4, 0},
                  {5, 0, 4, 1, 0.25},
                  {4, 0, 6, 0}});
    rig.addLayer(2,
                 {{kClassIdMidiKeyIn},
                  {kClassIdOscillator},
                  {kClassIdOscillator},
                  {kClassIdProduct, 2},
                  {kClassIdPassThrough},
                  {kClassIdOutput}},
                 {{0, 0, 1, 0}, {0, 0, 2, 0, 1.5}, {1, 0, 3, 0}, {2, 0, 3, 1}, {3, 0, 4, 0}, {4, 0, 5, 0, 0.3}});
    rig.run(state);
}
BENCHMARK(BM_VoiceB3);

} // namespace
