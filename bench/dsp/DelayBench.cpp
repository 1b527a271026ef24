#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/support/BlockBench.h"
#include "dsp/QMDelayLine.h"

using namespace quillmere;
using namespace quillmere::bench;

namespace {

std::vector<double> noiseBlock()
{
    std::mt19937_64 engine(42);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> block(kBlockFrames);
    for (double& x : block)
        x = dist(engine);
    return block;
}

// A line as the delay operator builds it: five seconds of capacity, a ring of `length`
// samples, a settled delay of `fraction` of it.
QMDelayLine makeSettledLine(int32_t length, double fraction)
{
    QMDelayLine line(static_cast<int64_t>(kSampleRate * 5.0));
    line.setLength(true, length);
    line.setDelay(fraction);
    std::vector<double> in(kBlockFrames, 0.0);
    std::vector<double> out(kBlockFrames);
    while (line.isFading())
        line.process(kBlockFrames, in.data(), out.data());
    return line;
}

} // namespace

// Blocks through a settled ring of length samples at half of it.
static void runSettledLine(benchmark::State& state, int32_t length)
{
    QMDelayLine line = makeSettledLine(length, 0.5);
    const std::vector<double> in = noiseBlock();
    std::vector<double> out(kBlockFrames);
    for (auto _ : state) {
        line.process(kBlockFrames, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}

// A quarter-second ring at half of it: the delay (5513 samples) exceeds two blocks, so
// each block is read and then written as two wrapped copies.
static void BM_DelayBlockPath(benchmark::State& state)
{
    runSettledLine(state, 11025);
}
BENCHMARK(BM_DelayBlockPath);

// A delay shorter than two blocks (300 samples) goes sample by sample.
static void BM_DelayPerSamplePath(benchmark::State& state)
{
    runSettledLine(state, 600);
}
BENCHMARK(BM_DelayPerSamplePath);

// Every block is one whole 256-sample cross-fade: a new delay is requested before each
// one, alternating between two so the read positions keep moving.
static void BM_DelayCrossFade(benchmark::State& state)
{
    QMDelayLine line = makeSettledLine(11025, 0.5);
    const std::vector<double> in = noiseBlock();
    std::vector<double> out(kBlockFrames);
    bool flip = false;
    for (auto _ : state) {
        line.setDelay(flip ? 0.25 : 0.75);
        flip = !flip;
        line.process(kBlockFrames, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_DelayCrossFade);
