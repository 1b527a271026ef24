/*
 * Times the conversion of 256-frame blocks between per-channel double arrays and a device buffer,
 * in both directions, plus the writing of silence. Each benchmark passes a format and layout to a
 * shared runner, which takes the channel count from the benchmark argument, builds a DeviceBlock
 * and fetches the converter function before the timed loop starts. An iteration then calls that
 * function once per channel on the same block, so allocation, signal generation and converter
 * lookup stay out of the measured time.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/QMSampleConverter.h"

using namespace quillmere;

namespace {

constexpr int32_t kBlockFrames = 256;

// One 256-frame block: the engine's per-channel double arrays and a device buffer of the
// format in the layout, as the audio path converts them once per channel.
struct DeviceBlock {
    // The sine stays within 0.9 of zero and is shifted by one radian per channel, so channels hold
    // different data. With two channels at 2 bytes per sample, planeBytes is 512, the planes start
    // at offsets 0 and 512, and device holds 1024 bytes plus 16 spare.
    DeviceBlock(int32_t format, int32_t layout, int32_t channels)
        : channels(channels),
          engine(static_cast<size_t>(channels), std::vector<double>(kBlockFrames)),
          device(static_cast<size_t>(channels * kBlockFrames * QMSampleConverter::bytesPerSample(format)) + 16)
    {
        const size_t planeBytes = static_cast<size_t>(kBlockFrames * QMSampleConverter::bytesPerSample(format));
        for (int32_t c = 0; c < channels; ++c) {
            for (int32_t i = 0; i < kBlockFrames; ++i)
                engine[c][i] = 0.9 * std::sin(0.05 * i + c);
            planes.push_back(device.data() + c * planeBytes);
        }
        // Taken only after the loop, because push_back can move the pointer table while it grows.
        // Interleaved converters get the start of the samples, planar ones the table of plane
        // addresses.
        handle = layout == kSampleLayoutInterleaved ? static_cast<void*>(device.data()) : planes.data();
    }

    int32_t channels;
    std::vector<std::vector<double>> engine;
    std::vector<uint8_t> device;
    // Points into device, so device must not be resized after construction, and a copied
    // DeviceBlock would still refer to the original's memory.
    std::vector<void*> planes;
    void* handle = nullptr;
};

void reportFrames(benchmark::State& state)
{
    // Counts frames, not single samples: an iteration with 8 channels converts 2048 samples but
    // reports 256 items, so rates for different channel counts are not per-sample costs.
    state.SetItemsProcessed(state.iterations() * kBlockFrames);
}

// Engine block to device buffer, every channel.
void runWrite(benchmark::State& state, int32_t format, int32_t layout)
{
    const int32_t channels = static_cast<int32_t>(state.range(0));
    DeviceBlock block(format, layout, channels);
    const QMSampleConverter::Writer writer = QMSampleConverter::writerFor(format, layout);
    for (auto _ : state) {
        for (int32_t c = 0; c < channels; ++c)
            writer(kBlockFrames, c, channels, block.handle, block.engine[c].data());
        benchmark::DoNotOptimize(block.device.data());
        benchmark::ClobberMemory();
    }
    reportFrames(state);
}

// Device buffer to engine block, every channel.
void runRead(benchmark::State& state, int32_t format, int32_t layout)
{
    const int32_t channels = static_cast<int32_t>(state.range(0));
    DeviceBlock block(format, layout, channels);
    const QMSampleConverter::Writer writer = QMSampleConverter::writerFor(format, layout);
    // The device buffer starts zeroed, so it is filled once, untimed, to give the reader the sine
    // to convert. The timed reads then overwrite the engine arrays that it came from.
    for (int32_t c = 0; c < channels; ++c)
        writer(kBlockFrames, c, channels, block.handle, block.engine[c].data());
    const QMSampleConverter::Reader reader = QMSampleConverter::readerFor(format, layout);
    for (auto _ : state) {
        for (int32_t c = 0; c < channels; ++c)
            reader(kBlockFrames, c, channels, block.engine[c].data(), block.handle);
        benchmark::DoNotOptimize(block.engine.data());
        benchmark::ClobberMemory();
    }
    reportFrames(state);
}

} // namespace

static void BM_WriteSigned16Interleaved(benchmark::State& state)
{
    runWrite(state, kSampleFormatSigned16, kSampleLayoutInterleaved);
}
// Registers two runs, with 2 and 8 channels; the value arrives as state.range(0).
BENCHMARK(BM_WriteSigned16Interleaved)->Arg(2)->Arg(8);

static void BM_WriteSigned16Planar(benchmark::State& state)
{
    runWrite(state, kSampleFormatSigned16, kSampleLayoutPlanar);
}
BENCHMARK(BM_WriteSigned16Planar)->Arg(2)->Arg(8);

static void BM_WriteSigned32Planar(benchmark::State& state)
{
    runWrite(state, kSampleFormatSigned32, kSampleLayoutPlanar);
}
BENCHMARK(BM_WriteSigned32Planar)->Arg(2)->Arg(8);

static void BM_WriteFloat32Interleaved(benchmark::State& state)
{
    runWrite(state, kSampleFormatFloat32, kSampleLayoutInterleaved);
}
BENCHMARK(BM_WriteFloat32Interleaved)->Arg(2)->Arg(8);

static void BM_WriteFloat32Planar(benchmark::State& state)
{
    runWrite(state, kSampleFormatFloat32, kSampleLayoutPlanar);
}
BENCHMARK(BM_WriteFloat32Planar)->Arg(2)->Arg(8);

static void BM_ReadSigned16Interleaved(benchmark::State& state)
{
    runRead(state, kSampleFormatSigned16, kSampleLayoutInterleaved);
}
BENCHMARK(BM_ReadSigned16Interleaved)->Arg(2)->Arg(8);

static void BM_ReadSigned16Planar(benchmark::State& state)
{
    runRead(state, kSampleFormatSigned16, kSampleLayoutPlanar);
}
BENCHMARK(BM_ReadSigned16Planar)->Arg(2)->Arg(8);

static void BM_ReadSigned32Planar(benchmark::State& state)
{
    runRead(state, kSampleFormatSigned32, kSampleLayoutPlanar);
}
BENCHMARK(BM_ReadSigned32Planar)->Arg(2)->Arg(8);

static void BM_ReadFloat32Interleaved(benchmark::State& state)
{
    runRead(state, kSampleFormatFloat32, kSampleLayoutInterleaved);
}
BENCHMARK(BM_ReadFloat32Interleaved)->Arg(2)->Arg(8);

static void BM_ReadFloat32Planar(benchmark::State& state)
{
    runRead(state, kSampleFormatFloat32, kSampleLayoutPlanar);
}
BENCHMARK(BM_ReadFloat32Planar)->Arg(2)->Arg(8);

// Muting: silence into every channel.
static void BM_SilenceSigned16Interleaved(benchmark::State& state)
{
    const int32_t channels = static_cast<int32_t>(state.range(0));
    // Only the device side is used in the loop; the engine arrays are filled during setup but not
    // read.
    DeviceBlock block(kSampleFormatSigned16, kSampleLayoutInterleaved, channels);
    for (auto _ : state) {
        for (int32_t c = 0; c < channels; ++c)
            QMSampleConverter::writeSilenceInterleaved(2, kBlockFrames, c, channels, block.handle);
        benchmark::DoNotOptimize(block.device.data());
        benchmark::ClobberMemory();
    }
    reportFrames(state);
}
BENCHMARK(BM_SilenceSigned16Interleaved)->Arg(2)->Arg(8);
