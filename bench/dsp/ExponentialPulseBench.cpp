#include <benchmark/benchmark.h>

#include <vector>

#include "dsp/QMExponentialPulse.h"

using namespace quillmere;

namespace {

constexpr int kBlockFrames = 256;
constexpr double kSampleRate = 44100.0;

// Seconds of 44100 Hz audio rendered per second of CPU time, for one envelope.
void reportRealTimeFactor(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kBlockFrames);
    state.counters["rt_factor"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlockFrames / kSampleRate, benchmark::Counter::kIsRate);
}

} // namespace

// One block of a running envelope (two power curves per sample): the exponential envelope
// operator's defaults, 0.05 s attack and 1.5 s decay, restarted whenever it has finished.
static void BM_ExponentialPulse(benchmark::State& state)
{
    QMExponentialPulse pulse(static_cast<int32_t>(0.05 * kSampleRate), static_cast<int32_t>(1.5 * kSampleRate), 0.5,
                             0.5, 0.9, 1.0, 0.0);
    pulse.reset();
    pulse.restart();
    std::vector<double> out(kBlockFrames);
    for (auto _ : state) {
        if (pulse.isFinished())
            pulse.restart();
        pulse.process(out.data(), kBlockFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_ExponentialPulse);

// One block of a finished envelope holding its end level.
static void BM_ExponentialPulseHeld(benchmark::State& state)
{
    QMExponentialPulse pulse(2205, 66150, 0.5, 0.5, 0.9, 1.0, 0.0);
    pulse.reset();
    std::vector<double> out(kBlockFrames);
    for (auto _ : state) {
        pulse.process(out.data(), kBlockFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_ExponentialPulseHeld);
