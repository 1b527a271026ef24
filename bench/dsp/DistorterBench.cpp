#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/support/BlockBench.h"
#include "dsp/QMSignalDistorter.h"

using namespace quillmere;
using namespace quillmere::bench;

namespace {

std::vector<double> sineBlock()
{
    std::vector<double> in(kBlockFrames);
    for (int i = 0; i < kBlockFrames; ++i)
        in[i] = std::sin(i * 0.0625);
    return in;
}

} // namespace

// One engine block through a breakpoint transfer curve with a ramped drive, as the signal
// shaper runs it. rt_factor: seconds of 44100 Hz audio shaped per second of CPU time.
static void BM_DistorterBlock(benchmark::State& state)
{
    QMSignalDistorter distorter(1.0, QMSignalDistorter::kBreakpointCurve);
    distorter.clearCurve();
    distorter.insertCurvePoint(0.0, 0.0);
    distorter.insertCurvePoint(0.3, 0.6);
    distorter.insertCurvePoint(0.7, 0.4);
    distorter.insertCurvePoint(1.0, 1.0);
    distorter.setActive(true);
    const std::vector<double> in = sineBlock();
    std::vector<double> out(kBlockFrames);
    for (auto _ : state) {
        distorter.process(out.data(), in.data(), kBlockFrames, 0.8, 1.2);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_DistorterBlock);
