#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/support/BlockBench.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/operators/QMOpInput.h"
#include "synth/operators/QMOpMidiKeyIn.h"

using namespace quillmere;
using namespace quillmere::bench;

namespace {

} // namespace

// One block of the audio input operator: the second of two engine input channels copied
// into its output port.
static void BM_OpInput(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpInput op(&attributes);
    op.setActive(true);
    std::vector<double> left(kBlockFrames);
    std::vector<double> right(kBlockFrames);
    for (int i = 0; i < kBlockFrames; ++i) {
        left[i] = std::sin(0.03 * i);
        right[i] = std::cos(0.05 * i);
    }
    const QMOpInput::Parameters second = {1};
    op.applyParameters(&second);
    std::vector<double> out(kBlockFrames);
    double* ins[2] = {left.data(), right.data()};
    double* outs[1] = {out.data()};
    for (auto _ : state) {
        op.process(2, ins, 1, outs, kBlockFrames, nullptr);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_OpInput);

// One block of the MIDI key input operator with a bound pitch control that moves every
// block, so the pitch ramps every time (the control's write and flush, a few atomic
// operations, are timed with the block). Arg 1: percussive mode, which
// adds the velocity decay and holds the pitch unbent.
static void BM_OpMidiKeyIn(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpMidiKeyIn op(&attributes);
    QMControlValue control;
    op.setActive(true);
    op.bindControl(&control);
    op.setBoolParameter(QMOpMidiKeyIn::kPercussiveMode, state.range(0) != 0);
    op.setRealParameter(QMOpMidiKeyIn::kVelocityDecayRate, 2.0);
    op.setRealParameter(QMOpMidiKeyIn::kRestVelocityRatio, 0.5);
    op.noteEvent(60, 0.8);
    std::vector<double> pitch(kBlockFrames);
    std::vector<double> velocity(kBlockFrames);
    double* outs[2] = {pitch.data(), velocity.data()};
    double bend = 0.25;
    for (auto _ : state) {
        bend = 1.0 - bend;
        control.writeValue(bend);
        control.flush();
        op.process(0, nullptr, 2, outs, kBlockFrames, nullptr);
        benchmark::DoNotOptimize(pitch.data());
        benchmark::DoNotOptimize(velocity.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_OpMidiKeyIn)->ArgName("percussive")->Arg(0)->Arg(1);
