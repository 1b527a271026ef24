#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench/support/BlockBench.h"
#include "dsp/QMCompressor.h"

using namespace quillmere;
using namespace quillmere::bench;

namespace {

} // namespace

// One engine block through a channel compressor set up as the output operator does it.
// The input swells above and below the threshold so attacks and releases alternate.
// rt_factor: seconds of 44100 Hz audio rendered per second of CPU time, for one channel.
static void BM_CompressorBlock(benchmark::State& state)
{
    QMCompressor comp;
    comp.activate(true, kSampleRate);
    comp.setOutputGain(1.0);
    comp.setRelease(0.1);
    comp.setThreshold(0.7);

    constexpr int kBlocks = 64;
    std::vector<double> source(static_cast<size_t>(kBlocks) * kBlockFrames);
    for (size_t n = 0; n < source.size(); ++n)
        source[n] = (0.2 + 1.3 * (0.5 + 0.5 * std::sin(n * 0.0007))) * std::sin(n * 0.0627);
    std::vector<double> block(kBlockFrames);
    size_t next = 0;
    for (auto _ : state) {
        // Compressing in place would feed the output back in; a fresh block is copied in
        // each time (2 KB, a small part of the figure, and no more than the mixing the
        // output operator does before each call anyway).
        std::copy(source.begin() + next * kBlockFrames, source.begin() + (next + 1) * kBlockFrames,
                  block.begin());
        next = (next + 1) % kBlocks;
        comp.process(block.data(), kBlockFrames);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_CompressorBlock);
