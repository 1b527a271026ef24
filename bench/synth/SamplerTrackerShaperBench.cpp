#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/support/BlockBench.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/operators/QMOpPitchTracker.h"
#include "synth/operators/QMOpSampler.h"
#include "synth/operators/QMOpSignalShaper.h"

using namespace quillmere;
using namespace quillmere::bench;

namespace {

constexpr double kTwoPi = 6.283185307179586;

void fillSine(std::vector<double>& block, double cyclesPerBlock, double amplitude)
{
    for (int i = 0; i < kBlockFrames; ++i)
        block[i] = amplitude * std::sin(kTwoPi * cyclesPerBlock * i / kBlockFrames);
}

// A sampler that has recorded four blocks of a tone and now loops half of them at 1.5
// times the speed, with a patch parameter on the loop start.
struct SamplerRig {
    SamplerRig()
    {
        attributes.setRenderSampleRate(kSampleRate);
        startScale.writeValue(1.0);
        startScale.flush();
        values.add(&startScale);
        op.setControlValues(&values);
        op.setInputValue(QMOpSampler::kLoopStartInput, 0);
        op.setActive(true);
        for (auto& input : inputs)
            input.assign(kBlockFrames, 0.0);
        fillSine(inputs[QMOpSampler::kSignalInput], 5.0, 0.7);
        for (int i = 0; i < QMOpSampler::kInputCount; ++i)
            inputPointers[i] = inputs[i].data();
        outputPointers[0] = output.data();
        setControlInputs(1.0);
        for (int block = 0; block < 4; ++block)
            run();
        setControlInputs(0.0);
        run();
    }

    void setControlInputs(double trigger)
    {
        std::fill(inputs[QMOpSampler::kTriggerInput].begin(), inputs[QMOpSampler::kTriggerInput].end(), trigger);
        std::fill(inputs[QMOpSampler::kLoopStartInput].begin(), inputs[QMOpSampler::kLoopStartInput].end(), 0.25);
        std::fill(inputs[QMOpSampler::kLoopLengthInput].begin(), inputs[QMOpSampler::kLoopLengthInput].end(), 0.5);
        std::fill(inputs[QMOpSampler::kRateInput].begin(), inputs[QMOpSampler::kRateInput].end(), 1.5);
    }

    void run() { op.process(QMOpSampler::kInputCount, inputPointers, 1, outputPointers, kBlockFrames, nullptr); }

    QMRenderEngineAttributes attributes;
    QMOpSampler op{&attributes};
    QMControlValue startScale;
    QMVector<QMControlValue*> values;
    std::vector<double> inputs[QMOpSampler::kInputCount];
    std::vector<double> output = std::vector<double>(kBlockFrames);
    double* inputPointers[QMOpSampler::kInputCount];
    double* outputPointers[1];
};

} // namespace

// One block of the sampler playing its loop through the resampling looper.
static void BM_OpSamplerLoopBlock(benchmark::State& state)
{
    SamplerRig rig;
    for (auto _ : state) {
        rig.run();
        benchmark::DoNotOptimize(rig.output.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_OpSamplerLoopBlock);

// One capacity change on an active sampler at 44.1 kHz, alternating 1.0 and 1.5 seconds:
// it erases the recording, so the whole buffer (2 seconds, 88200 samples, allocated on
// activation for the first capacity) is zeroed each time. No allocation.
static void BM_OpSamplerCapacityChange(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    attributes.setRenderSampleRate(kSampleRate);
    QMOpSampler op(&attributes);
    op.setRealParameter(0, 1.0);
    op.setActive(true);
    double capacity = 1.0;
    for (auto _ : state) {
        capacity = capacity == 1.0 ? 1.5 : 1.0;
        benchmark::DoNotOptimize(op.setRealParameter(0, capacity));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpSamplerCapacityChange);

// One block of the pitch tracker: every 256-frame block completes an analysis frame
// (Hann window, 128-point complex FFT, peak search) and writes the glide.
static void BM_OpPitchTrackerBlock(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpPitchTracker op(&attributes);
    op.setActive(true);
    std::vector<double> input(kBlockFrames);
    std::vector<double> output(kBlockFrames);
    fillSine(input, 11.5, 0.8);
    double* ins[1] = {input.data()};
    double* outs[1] = {output.data()};
    for (auto _ : state) {
        op.process(1, ins, 1, outs, kBlockFrames, nullptr);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_OpPitchTrackerBlock);

// The pitch tracker has no parameters; its one audio-thread change is a reset (estimate
// and frame forgotten, rate refreshed, frame zeroed).
static void BM_OpPitchTrackerReset(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpPitchTracker op(&attributes);
    op.setActive(true);
    for (auto _ : state) {
        op.reset();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpPitchTrackerReset);

// One block of the signal shaper with its drive bound to a patch parameter that moves
// every block, so the drive ramps each time.
static void BM_OpSignalShaperBlock(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpSignalShaper op(&attributes);
    const double curve[10] = {0.0, 0.0, 0.2, 0.6, 0.5, 0.5, 0.8, 0.95, 1.0, 1.0};
    op.setBreakpointParameter(0, 5, curve);
    QMControlValue drive;
    QMVector<QMControlValue*> values;
    values.add(&drive);
    op.setControlValues(&values);
    op.setInputValue(0, 0);
    op.setActive(true);
    std::vector<double> input(kBlockFrames);
    std::vector<double> output(kBlockFrames);
    fillSine(input, 3.0, 0.9);
    double* ins[1] = {input.data()};
    double* outs[1] = {output.data()};
    double level = 0.5;
    for (auto _ : state) {
        level = 1.5 - level;
        drive.writeValue(level);
        drive.flush();
        op.process(1, ins, 1, outs, kBlockFrames, nullptr);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_OpSignalShaperBlock);

// One curve change of 16 breakpoints: sorting, merging and rebuilding the 4096-entry
// table in place, without allocation. Two curves alternate so every change is real.
static void BM_OpSignalShaperCurveChange(benchmark::State& state)
{
    QMRenderEngineAttributes attributes;
    QMOpSignalShaper op(&attributes);
    op.setActive(true);
    double curves[2][32];
    for (int i = 0; i < 16; ++i) {
        curves[0][2 * i] = i / 15.0;
        curves[0][2 * i + 1] = (i * 7 % 16) / 15.0;
        curves[1][2 * i] = (15 - i) / 15.0; // descending x: the setter sorts them
        curves[1][2 * i + 1] = (i * 5 % 16) / 15.0;
    }
    int which = 0;
    for (auto _ : state) {
        which ^= 1;
        benchmark::DoNotOptimize(op.setBreakpointParameter(0, 16, curves[which]));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpSignalShaperCurveChange);
