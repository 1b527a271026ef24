#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bench/support/BlockBench.h"
#include "foundation/QMNetNode.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/operators/QMOpOutput.h"

using namespace quillmere;
using namespace quillmere::bench;

namespace {

constexpr int kFrames = 256;
constexpr double kRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;

// One sounding output operator of a stereo voice: a mono mix and `groups` panned groups,
// each with its own signal and a pan position that sweeps across the block, loud enough
// for the compressors to work.
struct Rig {
    explicit Rig(int32_t groups)
    {
        attributes.setRenderSampleRate(kRate);
        attributes.setOutputChannelCount(2);
        op.setPortCount(QMNetNode::kInputPort, 1 + QMOpOutput::kInputsPerGroup * groups);
        op.setActive(true);
        op.noteEvent(61, 1.0);
        for (int i = 0; i < QMOperator::kMaxInputPorts; ++i)
            inputPointers[i] = inputs[i];
        for (int c = 0; c < 2; ++c)
            outputPointers[c] = outputs[c];
        for (int i = 0; i < kFrames; ++i) {
            const double phase = kTwoPi * i / kFrames;
            inputs[0][i] = 0.4 * std::sin(3.0 * phase);
            for (int k = 0; k < groups; ++k) {
                inputs[1 + 4 * k][i] = 0.5 * std::sin((5.0 + k) * phase);
                inputs[2 + 4 * k][i] = 0.5 + 0.5 * std::sin(phase + k);
                inputs[3 + 4 * k][i] = 1.0;
            }
        }
        inputCount = op.getPortCount(QMNetNode::kInputPort);
    }

    QMRenderEngineAttributes attributes;
    QMOpOutput op{&attributes};
    double inputs[QMOperator::kMaxInputPorts][kFrames] = {};
    double* inputPointers[QMOperator::kMaxInputPorts];
    double outputs[2][kFrames] = {};
    double* outputPointers[2];
    int32_t inputCount = 0;
};

// One 256-frame block of a held voice, stereo; the caller's channels are cleared first as
// the part renderer clears them once per block. Arg: panned channel groups (1 and the
// most an operator can have, 3).
void BM_OutputOperatorBlock(benchmark::State& state)
{
    Rig rig(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        std::fill(rig.outputs[0], rig.outputs[0] + kFrames, 0.0);
        std::fill(rig.outputs[1], rig.outputs[1] + kFrames, 0.0);
        rig.op.process(rig.inputCount, rig.inputPointers, 2, rig.outputPointers, kFrames, nullptr);
        benchmark::DoNotOptimize(rig.outputs);
        benchmark::ClobberMemory();
    }
    // Seconds of 44.1 kHz audio rendered per second of CPU time.
    reportRealTimeFactor(state, kFrames, kRate);
}
BENCHMARK(BM_OutputOperatorBlock)->ArgName("groups")->Arg(1)->Arg(3);

} // namespace
