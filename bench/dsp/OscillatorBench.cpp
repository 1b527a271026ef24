#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/BlockBench.h"
#include "dsp/QMOscillator.h"
#include "dsp/QMWaveforms.h"

using namespace quillmere;
using namespace quillmere::bench;

namespace {

} // namespace

// One engine block of a table oscillator driven by a per-sample frequency input, as the
// oscillator operator runs it. rt_factor: seconds of 44100 Hz audio rendered per second
// of CPU time, for one oscillator.
static void BM_OscillatorBlock(benchmark::State& state)
{
    QMOscillator osc(QMWaveforms::kSaw);
    osc.activate(true, kSampleRate);
    std::vector<double> frequencies(kBlockFrames);
    for (int i = 0; i < kBlockFrames; ++i)
        frequencies[i] = 440.0 + i * 0.5; // a gliding pitch, so no lookup repeats a pattern
    std::vector<double> out(kBlockFrames);
    for (auto _ : state) {
        osc.process(out.data(), frequencies.data(), kBlockFrames, 1.0, 1.01);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_OscillatorBlock);

// The same block under a gain that holds still (a patch parameter that did not move), the
// usual case in a voice: the steps are formed ahead of the read loop.
static void BM_OscillatorBlockSteadyGain(benchmark::State& state)
{
    QMOscillator osc(QMWaveforms::kSaw);
    osc.activate(true, kSampleRate);
    std::vector<double> frequencies(kBlockFrames);
    for (int i = 0; i < kBlockFrames; ++i)
        frequencies[i] = 440.0 + i * 0.5;
    std::vector<double> out(kBlockFrames);
    for (auto _ : state) {
        osc.process(out.data(), frequencies.data(), kBlockFrames, 1.0, 1.0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_OscillatorBlockSteadyGain);
