#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/BlockBench.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/operators/QMOpConstantPcm.h"
#include "synth/operators/QMOpNoise.h"
#include "synth/operators/QMOpOscillator.h"

using namespace quillmere;
using namespace quillmere::bench;

namespace {

// Port buffers as a voice patch hands them over: two inputs, one output, one block each.
struct Ports {
    Ports()
        : frequency(kBlockFrames), interval(kBlockFrames, 2.0), out(kBlockFrames)
    {
        for (int i = 0; i < kBlockFrames; ++i)
            frequency[i] = 440.0 + i * 0.5; // a gliding pitch
        outputs[0] = out.data();
    }
    std::vector<double> frequency;
    std::vector<double> interval;
    std::vector<double> out;
    double* outputs[1];
};

} // namespace

// One block of the constant operator.
static void BM_ConstantPcmBlock(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpConstantPcm op(&attributes);
    op.setActive(true);
    Ports ports;
    for (auto _ : state) {
        op.process(0, nullptr, 1, ports.outputs, kBlockFrames, nullptr);
        benchmark::DoNotOptimize(ports.out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_ConstantPcmBlock);

// One block of the oscillator operator driven by a frequency input; with argument 1 a
// patch parameter ramps the frequency gain (a new value every block).
static void BM_OscillatorOpBlock(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMControlValue control;
    QMVector<QMControlValue*> values;
    values.add(&control);
    QMOpOscillator op(&attributes);
    op.setOptionParameter(0, 3);
    if (state.range(0) == 1) {
        op.setControlValues(&values);
        op.setInputValue(0, 0);
    }
    op.setActive(true);
    Ports ports;
    double* inputs[1] = {ports.frequency.data()};
    double value = 0.5;
    for (auto _ : state) {
        control.writeValue(value);
        control.flush();
        value = value > 0.9 ? 0.5 : value + 0.01;
        op.process(1, inputs, 1, ports.outputs, kBlockFrames, nullptr);
        benchmark::DoNotOptimize(ports.out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_OscillatorOpBlock)->Arg(0)->Arg(1);

// One block of the noise operator: argument 0 white noise, 1 a random walk (brown), 2 held
// segments of 2 ms (interval input connected), 3 gliding segments.
static void BM_NoiseOpBlock(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpNoise op(&attributes);
    const int64_t mode = state.range(0);
    if (mode == 1)
        op.setOptionParameter(0, 1);
    if (mode == 3)
        op.setBoolParameter(1, true);
    op.setActive(true);
    Ports ports;
    std::vector<double> deviation(kBlockFrames, 0.05);
    double* silent = const_cast<double*>(attributes.getSilentBuffer());
    double* inputs[2] = {deviation.data(), mode >= 2 ? ports.interval.data() : silent};
    for (auto _ : state) {
        op.process(2, inputs, 1, ports.outputs, kBlockFrames, nullptr);
        benchmark::DoNotOptimize(ports.out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_NoiseOpBlock)->Arg(0)->Arg(1)->Arg(2)->Arg(3);
