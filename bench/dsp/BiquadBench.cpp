#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/support/BlockBench.h"
#include "dsp/QMBiquadFilter.h"

using namespace quillmere;
using namespace quillmere::bench;

namespace {

std::vector<double> signalBlock()
{
    std::vector<double> block(kBlockFrames);
    for (int i = 0; i < kBlockFrames; ++i)
        block[i] = 0.5 * std::sin(0.07 * i) + 0.25 * std::sin(0.9 * i);
    return block;
}

// Set up as the biquad operator sets up its filter.
void prepare(QMBiquadFilter& filter, double smoothing)
{
    filter.setFilterType(QMBiquadFilter::kLowPass);
    filter.activate(true, kSampleRate);
    filter.setSmoothing(smoothing);
    filter.setQ(0.5);
    filter.setFrequency(1500.0);
}

} // namespace

// One block through a settled filter: frequency and Q unchanged, coefficients in place.
static void BM_BiquadSteady(benchmark::State& state)
{
    QMBiquadFilter filter;
    prepare(filter, 1.0);
    const std::vector<double> input = signalBlock();
    std::vector<double> out(kBlockFrames);
    filter.process(out.data(), input.data(), kBlockFrames);
    for (auto _ : state) {
        filter.setFrequency(1500.0);
        filter.setQ(0.5);
        filter.process(out.data(), input.data(), kBlockFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_BiquadSteady);

// One block while the coefficients glide: the frequency input moves every block, so each
// block recomputes the targets and every sample steps all six coefficients.
static void BM_BiquadGlide(benchmark::State& state)
{
    QMBiquadFilter filter;
    prepare(filter, 1.0 / kSampleRate);
    const std::vector<double> input = signalBlock();
    std::vector<double> out(kBlockFrames);
    filter.process(out.data(), input.data(), kBlockFrames);
    int block = 0;
    for (auto _ : state) {
        filter.setFrequency(500.0 + 40.0 * (block++ % 100));
        filter.setQ(0.5);
        filter.process(out.data(), input.data(), kBlockFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_BiquadGlide);
