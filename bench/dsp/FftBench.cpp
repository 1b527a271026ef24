#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/QMDspBase.h"

using namespace quillmere;

// A forward complex transform of n points (the pitch tracker uses 128). The input is
// restored from a copy each time so that values stay bounded; the copy is part of the
// measured time and small next to the transform.
static void BM_FFT(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<double> input(2 * static_cast<size_t>(n));
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = std::sin(0.37 * static_cast<double>(i));
    std::vector<double> data(input.size());
    for (auto _ : state) {
        copyDoubles(static_cast<int32_t>(data.size()), data.data(), input.data());
        fft(data.data(), n);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FFT)->Arg(128)->Arg(1024);
