#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/BlockBench.h"
#include "dsp/QMExponentialPulse.h"

using namespace quillmere;
using namespace quillmere::bench;

namespace {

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
