#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/support/BlockBench.h"
#include "dsp/QMDcFilter.h"
#include "dsp/QMEnvFollower.h"
#include "dsp/QMSignalSmoother.h"

using namespace quillmere;
using namespace quillmere::bench;

namespace {

// A block of a decaying sine with some DC, so every branch of the followers is taken.
std::vector<double> signalBlock()
{
    std::vector<double> block(kBlockFrames);
    for (int i = 0; i < kBlockFrames; ++i)
        block[i] = 0.1 + std::sin(0.07 * i) * std::exp(-0.01 * i);
    return block;
}

} // namespace

// One block of a part's output channel through the DC blocker (in place). The input is
// restored each time so that the filter always sees the same signal; the copy is part of
// the measured time and small next to the filter.
static void BM_DcFilter(benchmark::State& state)
{
    QMDcFilter filter;
    const std::vector<double> input = signalBlock();
    std::vector<double> samples(kBlockFrames);
    for (auto _ : state) {
        samples = input;
        filter.process(samples.data(), kBlockFrames);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_DcFilter);

// One block through the control smoother, from an input array into an output array.
static void BM_SignalSmoother(benchmark::State& state)
{
    QMSignalSmoother smoother;
    smoother.setCoefficient((double)0.01f);
    const std::vector<double> input = signalBlock();
    std::vector<double> out(kBlockFrames);
    for (auto _ : state) {
        smoother.process(out.data(), input.data(), kBlockFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_SignalSmoother);

// One block through the peak follower with a release of 4 per second.
static void BM_EnvFollower(benchmark::State& state)
{
    QMEnvFollower follower;
    follower.activate(true, kSampleRate);
    follower.setDecay(4.0);
    const std::vector<double> input = signalBlock();
    std::vector<double> out(kBlockFrames);
    for (auto _ : state) {
        follower.process(out.data(), input.data(), kBlockFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_EnvFollower);
