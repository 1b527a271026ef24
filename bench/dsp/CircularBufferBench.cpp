#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/QMCircularBuffer.h"

using namespace quillmere;

namespace {

constexpr int32_t kBlockFrames = 256;
constexpr int32_t kChannels = 2;

// Copies `bytes` in through the producer side, in up to two pieces where the ring wraps.
void produceBytes(QMCircularBuffer& ring, const uint8_t* from, int32_t bytes)
{
    while (bytes > 0) {
        int32_t n = bytes;
        uint8_t* region = ring.getWritePointer(n);
        if (n == 0)
            return;
        std::memcpy(region, from, static_cast<size_t>(n));
        ring.produced(n);
        from += n;
        bytes -= n;
    }
}

void consumeBytes(QMCircularBuffer& ring, uint8_t* to, int32_t bytes)
{
    while (bytes > 0) {
        int32_t n = bytes;
        const uint8_t* region = ring.getReadPointer(n);
        if (n == 0)
            return;
        std::memcpy(to, region, static_cast<size_t>(n));
        ring.consumed(n);
        to += n;
        bytes -= n;
    }
}

void reportFrames(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kBlockFrames);
}

} // namespace

// One ring per channel of 64-bit samples (the output rings' capacity of six quanta): each
// block, 256 samples go in and 256 come out of both rings.
static void BM_RingStereoBlockPerChannel(benchmark::State& state)
{
    std::vector<std::unique_ptr<QMCircularBuffer>> rings;
    std::vector<double> in(kBlockFrames);
    std::vector<double> out(kBlockFrames);
    for (int32_t i = 0; i < kBlockFrames; ++i)
        in[i] = std::sin(0.05 * i);
    for (int32_t c = 0; c < kChannels; ++c) {
        rings.push_back(std::make_unique<QMCircularBuffer>(kBlockFrames * 48));
        rings.back()->allocate(true);
    }
    constexpr int32_t kBytes = kBlockFrames * static_cast<int32_t>(sizeof(double));
    for (auto _ : state) {
        for (auto& ring : rings) {
            produceBytes(*ring, reinterpret_cast<const uint8_t*>(in.data()), kBytes);
            consumeBytes(*ring, reinterpret_cast<uint8_t*>(out.data()), kBytes);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportFrames(state);
}
BENCHMARK(BM_RingStereoBlockPerChannel);

// Interleaved stereo 32-bit float frames (2048 bytes a block) through one ring whose
// capacity is not a multiple of the block, so most blocks wrap and go in two pieces.
static void BM_RingStereoFloatFramesWrapping(benchmark::State& state)
{
    constexpr int32_t kBytes = kBlockFrames * kChannels * static_cast<int32_t>(sizeof(float));
    QMCircularBuffer ring(kBytes * 5 + 24);
    ring.allocate(true);
    std::vector<float> in(kBlockFrames * kChannels);
    std::vector<float> out(kBlockFrames * kChannels);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(std::sin(0.05 * i));
    for (auto _ : state) {
        produceBytes(ring, reinterpret_cast<const uint8_t*>(in.data()), kBytes);
        consumeBytes(ring, reinterpret_cast<uint8_t*>(out.data()), kBytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportFrames(state);
}
BENCHMARK(BM_RingStereoFloatFramesWrapping);
