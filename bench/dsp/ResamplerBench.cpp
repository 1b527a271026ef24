#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/support/BlockBench.h"
#include "dsp/QMPcmResampler.h"
#include "dsp/QMResampleLooper.h"

using namespace quillmere;
using namespace quillmere::bench;

namespace {

// Input stream long enough that the caches see a realistic walk through it.
constexpr int32_t kStreamLength = 1 << 16;

std::vector<double> noise(size_t count)
{
    std::mt19937_64 engine(42);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> signal(count);
    for (double& x : signal)
        x = dist(engine);
    return signal;
}

// Fills one 256-frame block the way the audio path does: calls on the contiguous input
// that remains (the stream wraps to its start at its end) until the block is full.
void fillBlock(QMPcmResampler& resampler, const std::vector<double>& stream, int32_t& readIndex, double* block,
               double ratio)
{
    int32_t remaining = kBlockFrames;
    double* target = block;
    while (remaining > 0) {
        if (readIndex >= kStreamLength)
            readIndex = 0;
        int32_t consumed = 0;
        int32_t produced = 0;
        resampler.resampleBlock(target, stream.data() + readIndex, remaining, kStreamLength - readIndex, consumed,
                                produced, ratio);
        readIndex += consumed;
        target += produced;
        remaining -= produced;
    }
}

} // namespace

// Device input at 48 kHz into 44.1 kHz blocks.
static void BM_ResampleFixedRatio(benchmark::State& state)
{
    const std::vector<double> stream = noise(kStreamLength);
    std::vector<double> block(kBlockFrames);
    QMPcmResampler resampler;
    int32_t readIndex = 0;
    for (auto _ : state) {
        fillBlock(resampler, stream, readIndex, block.data(), 48000.0 / 44100.0);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_ResampleFixedRatio);

// A ratio that moves every block, gliding between 0.9 and 1.1 and back over 64 blocks.
static void BM_ResampleRampedRatio(benchmark::State& state)
{
    const std::vector<double> stream = noise(kStreamLength);
    std::vector<double> block(kBlockFrames);
    QMPcmResampler resampler;
    int32_t readIndex = 0;
    int step = 0;
    for (auto _ : state) {
        const int phase = step++ & 63;
        const double ratio = 0.9 + 0.2 * (phase < 32 ? phase : 64 - phase) / 32.0;
        fillBlock(resampler, stream, readIndex, block.data(), ratio);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_ResampleRampedRatio);

// The whole-buffer form with a gain ramp over every block, at a ratio of 1.3.
static void BM_ResampleProcessWithGain(benchmark::State& state)
{
    const std::vector<double> stream = noise(kStreamLength);
    std::vector<double> block(kBlockFrames);
    QMPcmResampler resampler;
    double advance = 0.0;
    int32_t status = 0;
    bool rising = true;
    for (auto _ : state) {
        if (resampler.getPosition() + kBlockFrames * 1.3 >= kStreamLength - 1)
            resampler.setPosition(0.0);
        resampler.processWithGain(block.data(), stream.data(), kBlockFrames, kStreamLength, 1.3, rising ? 0.0 : 1.0,
                                  rising ? 1.0 : 0.0, advance, status);
        rising = !rising;
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_ResampleProcessWithGain);

// Blocks of a two-second recording looped over its middle at the rate.
static void runLooper(benchmark::State& state, double rate)
{
    const std::vector<double> recording = noise(static_cast<size_t>(2.0 * kSampleRate));
    std::vector<double> block(kBlockFrames);
    QMResampleLooper looper;
    looper.setBuffer(recording.data(), static_cast<int32_t>(recording.size()));
    looper.setLoop(QMIRange(10000, 50000, true));
    for (auto _ : state) {
        looper.render(block.data(), kBlockFrames, rate);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}

// The sampler's playback: a two-second recording looped over its middle at rate 1.3.
static void BM_LooperPlayback(benchmark::State& state)
{
    runLooper(state, 1.3);
}
BENCHMARK(BM_LooperPlayback);

// The same loop played backwards.
static void BM_LooperPlaybackBackwards(benchmark::State& state)
{
    runLooper(state, -1.3);
}
BENCHMARK(BM_LooperPlaybackBackwards);
