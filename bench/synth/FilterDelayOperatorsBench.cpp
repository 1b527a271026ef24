#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/support/BlockBench.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/operators/QMOpBiquad.h"
#include "synth/operators/QMOpDelay.h"
#include "synth/operators/QMOpSmoother.h"

using namespace quillmere;
using namespace quillmere::bench;

namespace {

std::vector<double> testSignal()
{
    std::vector<double> signal(kBlockFrames);
    for (int i = 0; i < kBlockFrames; ++i)
        signal[i] = 0.6 * std::sin(0.031 * i) + 0.3 * std::sin(0.17 * i);
    return signal;
}

} // namespace

// One block of the biquad operator. The frequency input alternates between two values
// every block, so each block recomputes the coefficients and the running ones glide.
static void BM_OpBiquad(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpBiquad op(&attributes);
    op.setOptionParameter(QMOpBiquad::kFilterTypeIndex, static_cast<int32_t>(state.range(0)));
    op.setActive(true);
    std::vector<double> frequency(kBlockFrames, 1000.0);
    std::vector<double> q(kBlockFrames, 0.7);
    std::vector<double> unused(kBlockFrames, 0.0);
    std::vector<double> signal = testSignal();
    std::vector<double> out(kBlockFrames);
    double* ins[4] = {frequency.data(), q.data(), unused.data(), signal.data()};
    double* outs[1] = {out.data()};
    bool high = false;
    for (auto _ : state) {
        high = !high;
        frequency[0] = high ? 1500.0 : 1000.0;
        op.process(4, ins, 1, outs, kBlockFrames, nullptr);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_OpBiquad)->ArgName("position")->Arg(0)->Arg(2);

// One block of the delay operator at a steady ratio (0.25 s ring of five seconds); Arg 1
// changes the ratio every block, so every block requests a move and most cross-fade.
static void BM_OpDelay(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpDelay op(&attributes);
    op.setActive(true);
    std::vector<double> signal = testSignal();
    std::vector<double> ratio(kBlockFrames, 0.8);
    std::vector<double> out(kBlockFrames);
    double* ins[2] = {signal.data(), ratio.data()};
    double* outs[1] = {out.data()};
    const bool moving = state.range(0) != 0;
    bool flip = false;
    for (auto _ : state) {
        if (moving) {
            flip = !flip;
            ratio[0] = flip ? 0.8 : 0.6;
        }
        op.process(2, ins, 1, outs, kBlockFrames, nullptr);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_OpDelay)->ArgName("moving")->Arg(0)->Arg(1);

// One block of the smoother operator with a factor that changes every block.
static void BM_OpSmoother(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpSmoother op(&attributes);
    op.setActive(true);
    std::vector<double> signal = testSignal();
    std::vector<double> factor(kBlockFrames, 0.5);
    std::vector<double> out(kBlockFrames);
    double* ins[2] = {signal.data(), factor.data()};
    double* outs[1] = {out.data()};
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        factor[0] = flip ? 0.5 : 0.7;
        op.process(2, ins, 1, outs, kBlockFrames, nullptr);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_OpSmoother);

// One parameter change per class, as the engine delivers it on the audio thread. None of
// them allocates: the biquad rebuilds its filter in place, the delay only derives a new
// length (the ring stays), the smoother stores a mode.
static void BM_OpBiquadParameterChange(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpBiquad op(&attributes);
    op.setActive(true);
    int32_t position = 0;
    for (auto _ : state) {
        position = position == 0 ? 3 : 0;
        benchmark::DoNotOptimize(op.setOptionParameter(QMOpBiquad::kFilterTypeIndex, position));
    }
}
BENCHMARK(BM_OpBiquadParameterChange);

static void BM_OpDelayParameterChange(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpDelay op(&attributes);
    op.setActive(true);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        benchmark::DoNotOptimize(op.setRealParameter(QMOpDelay::kMaxDelayIndex, flip ? 4.5 : 0.25));
    }
}
BENCHMARK(BM_OpDelayParameterChange);

static void BM_OpSmootherParameterChange(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpSmoother op(&attributes);
    op.setActive(true);
    int32_t position = 0;
    for (auto _ : state) {
        position = 1 - position;
        benchmark::DoNotOptimize(op.setOptionParameter(QMOpSmoother::kCenterModeIndex, position));
    }
}
BENCHMARK(BM_OpSmootherParameterChange);

// A part reset on the audio thread: one block played, then the delay operator reset. Only
// what was written since the ring was last silent is zeroed (here one block), not the
// five-second ring; Arg 1 plays the whole ring first, the most a reset ever zeroes.
static void BM_OpDelayReset(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpDelay op(&attributes);
    op.setActive(true);
    std::vector<double> signal = testSignal();
    std::vector<double> ratio(kBlockFrames, 1.0);
    std::vector<double> out(kBlockFrames);
    double* ins[2] = {signal.data(), ratio.data()};
    double* outs[1] = {out.data()};
    const int blocks = state.range(0) != 0 ? static_cast<int>(5.0 * kSampleRate) / kBlockFrames + 1 : 1;
    for (auto _ : state) {
        state.PauseTiming();
        for (int b = 0; b < blocks; ++b)
            op.process(2, ins, 1, outs, kBlockFrames, nullptr);
        state.ResumeTiming();
        op.reset();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpDelayReset)->ArgName("wholeRing")->Arg(0)->Arg(1);
