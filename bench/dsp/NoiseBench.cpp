#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/BlockBench.h"
#include "dsp/QMNoiseGenerator.h"

using namespace quillmere;
using namespace quillmere::bench;

namespace {

} // namespace

// One engine block of white noise, as the noise operator renders it in mode 1.
static void BM_NoiseWhite(benchmark::State& state)
{
    QMNoiseGenerator noise;
    noise.activate(true, kSampleRate);
    std::vector<double> out(kBlockFrames);
    for (auto _ : state) {
        noise.processWhite(out.data(), kBlockFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_NoiseWhite);

// One block of the random walk (brown noise) driven by a per-sample step input.
static void BM_NoiseRandomWalk(benchmark::State& state)
{
    QMNoiseGenerator noise;
    noise.activate(true, kSampleRate);
    noise.setMode(2);
    std::vector<double> in(kBlockFrames, 0.05);
    std::vector<double> out(kBlockFrames);
    for (auto _ : state) {
        noise.processRandomWalk(out.data(), in.data(), 1.0, kBlockFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_NoiseRandomWalk);

// One block of random segments. Args: mode (1 fresh values, 2 walk), glide (0 held,
// 1 interpolated), segment length in milliseconds (short segments draw more often).
static void BM_NoiseSegments(benchmark::State& state)
{
    QMNoiseGenerator noise;
    noise.activate(true, kSampleRate);
    noise.setMode(static_cast<int32_t>(state.range(0)));
    noise.setInterpolate(state.range(1) != 0);
    std::vector<double> duration(kBlockFrames, static_cast<double>(state.range(2)));
    std::vector<double> walk(kBlockFrames, 0.2);
    std::vector<double> out(kBlockFrames);
    for (auto _ : state) {
        noise.processSegments(out.data(), duration.data(), walk.data(), 1.0, kBlockFrames, 1.0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_NoiseSegments)
    ->ArgNames({"mode", "glide", "ms"})
    ->Args({1, 0, 5})
    ->Args({1, 1, 5})
    ->Args({2, 0, 5})
    ->Args({2, 1, 5})
    ->Args({1, 0, 0});

// Noise added onto a block at a fixed amplitude.
static void BM_NoiseAdd(benchmark::State& state)
{
    QMNoiseGenerator noise;
    std::vector<double> samples(kBlockFrames, 0.0);
    for (auto _ : state) {
        noise.addNoise(samples.data(), 1e-3, kBlockFrames);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_NoiseAdd);
