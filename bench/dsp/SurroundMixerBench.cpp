#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/support/BlockBench.h"
#include "dsp/QMSurroundMixer.h"

using namespace quillmere;
using namespace quillmere::bench;

namespace {

// One input block with a moving pan and spread, mixed into channel buffers as an output
// operator mixes it.
struct MixBlock {
    explicit MixBlock(int channels)
        : buffers(static_cast<size_t>(channels), std::vector<double>(kBlockFrames, 0.0))
    {
        for (auto& buffer : buffers)
            outs.push_back(buffer.data());
        for (int i = 0; i < kBlockFrames; ++i) {
            in.push_back(std::sin(i * 0.0625));
            pan.push_back(0.5 + 0.45 * std::sin(i * 0.01));
            spread.push_back(0.5 + 0.49 * std::cos(i * 0.013)); // never exactly 1.0
        }
    }

    std::vector<std::vector<double>> buffers;
    std::vector<double*> outs;
    std::vector<double> in;
    std::vector<double> pan;
    std::vector<double> spread;
};

void runMix(benchmark::State& state, int channels)
{
    QMSurroundMixer* mixer = QMSurroundMixer::instance();
    if (mixer == nullptr) {
        state.SkipWithError("no shared mixer");
        return;
    }
    MixBlock block(channels);
    for (auto _ : state) {
        mixer->mix(block.outs.data(), channels, block.in.data(), kBlockFrames, block.pan.data(), 0.9, 1.0,
                   block.spread.data(), 1.0, 1.0, 0.7, 0.75);
        benchmark::DoNotOptimize(block.outs.data());
        benchmark::ClobberMemory();
    }
    // Seconds of 44100 Hz audio mixed per second of CPU time, for one voice's output.
    reportRealTimeFactor(state);
}

} // namespace

// One engine block panned into a stereo pair.
static void BM_SurroundMixerStereo(benchmark::State& state)
{
    runMix(state, 2);
}
BENCHMARK(BM_SurroundMixerStereo);

// One engine block spread over the three pairs of a 6-channel layout.
static void BM_SurroundMixerSixChannels(benchmark::State& state)
{
    runMix(state, 6);
}
BENCHMARK(BM_SurroundMixerSixChannels);
