#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/support/BlockBench.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/operators/QMOpAdsrEnvelope.h"
#include "synth/operators/QMOpEnvFollower.h"
#include "synth/operators/QMOpExponential.h"

using namespace quillmere;
using namespace quillmere::bench;

namespace {

// A two-input, two-output envelope fed a sine and a trigger that is on for onBlocks
// blocks and off for offBlocks, so the timed blocks pass through every segment.
void runTriggered(benchmark::State& state, QMOperator& op, int onBlocks, int offBlocks)
{
    std::vector<double> signal(kBlockFrames);
    for (int i = 0; i < kBlockFrames; ++i)
        signal[i] = std::sin(0.03 * i);
    std::vector<double> on(kBlockFrames, 1.0);
    std::vector<double> off(kBlockFrames, 0.0);
    std::vector<double> scaled(kBlockFrames);
    std::vector<double> envelope(kBlockFrames);
    double* outs[2] = {scaled.data(), envelope.data()};
    int block = 0;
    for (auto _ : state) {
        double* ins[2] = {signal.data(), block < onBlocks ? on.data() : off.data()};
        op.process(2, ins, 2, outs, kBlockFrames, nullptr);
        block = block + 1 < onBlocks + offBlocks ? block + 1 : 0;
        benchmark::DoNotOptimize(scaled.data());
        benchmark::DoNotOptimize(envelope.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}

} // namespace

// One block of the ADSR envelope with its default lengths at 44100 Hz: 40 blocks of
// trigger (attack 4 blocks, decay 18, then sustain) and 90 without (the release's 87
// blocks, then idle).
static void BM_OpAdsrEnvelope(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpAdsrEnvelope op(&attributes);
    op.setActive(true);
    runTriggered(state, op, 40, 90);
}
BENCHMARK(BM_OpAdsrEnvelope);

// One block of the exponential envelope with its defaults: the trigger restarts the pulse
// every 300 blocks, so the attack (9 blocks) and decay (259 blocks) are timed with the
// finished tail.
static void BM_OpExponential(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpExponential op(&attributes);
    op.setActive(true);
    runTriggered(state, op, 1, 299);
}
BENCHMARK(BM_OpExponential);

// One block of the envelope follower over a decaying tone.
static void BM_OpEnvFollower(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpEnvFollower op(&attributes);
    op.setActive(true);
    std::vector<double> in(kBlockFrames);
    for (int i = 0; i < kBlockFrames; ++i)
        in[i] = std::sin(0.05 * i) * std::exp(-0.01 * i);
    std::vector<double> out(kBlockFrames);
    double* ins[1] = {in.data()};
    double* outs[1] = {out.data()};
    for (auto _ : state) {
        op.process(1, ins, 1, outs, kBlockFrames, nullptr);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_OpEnvFollower);

// One parameter change of each class, as the engine delivers it at a block start: the
// whole block applied (folding, segment lengths, for the exponential a pulse rebuilt in
// place). Two blocks alternate so that every call changes something.
static void BM_OpAdsrEnvelopeApplyParameters(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpAdsrEnvelope op(&attributes);
    op.setActive(true);
    const QMOpAdsrEnvelope::Parameters blocks[2] = {{0.02, 0.1, 0.5, 0.5, 0.6}, {0.05, 0.3, 1.5, 0.25, 0.4}};
    int which = 0;
    for (auto _ : state) {
        op.applyParameters(&blocks[which]);
        which ^= 1;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpAdsrEnvelopeApplyParameters);

static void BM_OpExponentialApplyParameters(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpExponential op(&attributes);
    op.setActive(true);
    const QMOpExponential::Parameters blocks[2] = {{0.5, 0.5, 1.0, 0.0, 0.05, 1.5, 0.9},
                                                   {2.0, 0.25, 0.8, 0.1, 0.02, 0.2, 0.5}};
    int which = 0;
    for (auto _ : state) {
        op.applyParameters(&blocks[which]);
        which ^= 1;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpExponentialApplyParameters);

static void BM_OpEnvFollowerApplyParameters(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpEnvFollower op(&attributes);
    op.setActive(true);
    const QMOpEnvFollower::Parameters blocks[2] = {{0.5}, {2.5}};
    int which = 0;
    for (auto _ : state) {
        op.applyParameters(&blocks[which]);
        which ^= 1;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpEnvFollowerApplyParameters);
