#pragma once
// What the block benchmarks share: the engine's block and render rate, and the real-time
// rate they report.

#include <benchmark/benchmark.h>

#include <cstdint>

namespace quillmere {
namespace bench {

constexpr int kBlockFrames = 256;
constexpr double kSampleRate = 44100.0;

// Seconds of audio at rate, frames per iteration, delivered per second of CPU time.
inline benchmark::Counter audioSecondsPerSecond(const benchmark::State& state, int32_t frames, double rate)
{
    return benchmark::Counter(static_cast<double>(state.iterations()) * frames / rate, benchmark::Counter::kIsRate);
}

// Counts the frames of the blocks run and reports rt_factor: seconds of audio rendered per
// second of CPU time.
inline void reportRealTimeFactor(benchmark::State& state, int32_t frames = kBlockFrames, double rate = kSampleRate)
{
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["rt_factor"] = audioSecondsPerSecond(state, frames, rate);
}

} // namespace bench
} // namespace quillmere
