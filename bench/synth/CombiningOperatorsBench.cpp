#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/support/BlockBench.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/operators/QMOpPassThrough.h"
#include "synth/operators/QMOpProduct.h"
#include "synth/operators/QMOpSum.h"

using namespace quillmere;
using namespace quillmere::bench;

namespace {

constexpr int kMaxInputs = 16;

// Sixteen input blocks of different sines at the given level, and one output block.
struct Ports {
    explicit Ports(double level)
        : in(kMaxInputs, std::vector<double>(kBlockFrames)), out(kBlockFrames)
    {
        for (int i = 0; i < kMaxInputs; ++i) {
            for (int k = 0; k < kBlockFrames; ++k)
                in[i][k] = level * std::sin(0.01 * (i + 1) * k);
            inputs[i] = in[i].data();
        }
        outputs[0] = out.data();
    }
    std::vector<std::vector<double>> in;
    std::vector<double> out;
    double* inputs[kMaxInputs];
    double* outputs[1];
};

} // namespace

// One block of the pass-through; with argument 1 a patch parameter ramps its gain.
static void BM_PassThroughBlock(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMControlValue control;
    QMVector<QMControlValue*> values;
    values.add(&control);
    QMOpPassThrough op(&attributes);
    if (state.range(0) == 1) {
        op.setControlValues(&values);
        op.setInputValue(0, 0);
    }
    op.setActive(true);
    Ports ports(1.0);
    double value = 0.5;
    for (auto _ : state) {
        control.writeValue(value);
        control.flush();
        value = value > 0.9 ? 0.5 : value + 0.01;
        op.process(1, ports.inputs, 1, ports.outputs, kBlockFrames, nullptr);
        benchmark::DoNotOptimize(ports.out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_PassThroughBlock)->Arg(0)->Arg(1);

// Blocks of a combining operator of the given number of inputs, fed sines of the level.
template <typename Op>
void runCombining(benchmark::State& state, int inputs, double level)
{
    QMRenderEngineAttributes attributes;
    Op op(&attributes);
    op.setPortCount(QMNetNode::kInputPort, inputs);
    op.setActive(true);
    Ports ports(level);
    for (auto _ : state) {
        op.process(inputs, ports.inputs, 1, ports.outputs, kBlockFrames, nullptr);
        benchmark::DoNotOptimize(ports.out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}

// One block of the product of N connected inputs.
static void BM_ProductBlock(benchmark::State& state)
{
    runCombining<QMOpProduct>(state, static_cast<int>(state.range(0)), 1.0);
}
BENCHMARK(BM_ProductBlock)->Arg(2)->Arg(4)->Arg(16);

// One block of the sum of N inputs at ordinary levels (the limiter only measures).
static void BM_SumBlock(benchmark::State& state)
{
    runCombining<QMOpSum>(state, static_cast<int>(state.range(0)), 1.0);
}
BENCHMARK(BM_SumBlock)->Arg(2)->Arg(4)->Arg(16);

// One block of the sum of 4 inputs loud enough that the limiter scales every block.
static void BM_SumLimitingBlock(benchmark::State& state)
{
    runCombining<QMOpSum>(state, 4, 40000.0);
}
BENCHMARK(BM_SumLimitingBlock);
