// One patch analysis as breeding runs it, over a fixed set of 50 bred patches
// (bred_patches.qmrf, written by make_bred_patches): each iteration judges the next patch
// of the set on the engine's analysis part, all 87 blocks of 256 frames of it, since every
// patch of the set was judged viable. BM_PatchAnalysis reports the time per evaluation,
// the median evaluation ("median_ms"), the audio of one analysis against that median
// ("median_realtime_factor", as breeding_report's analysis_realtime_factor: 150 means an
// analysis takes a 150th of the audio it plays) and the audio analysed per second of work
// over all evaluations ("analysis_realtime_factor", a mean).
// BM_PatchAnalysis/0 runs with the processor's default handling of subnormal numbers;
// /1 with flush-to-zero and denormals-are-zero, as the threads that render are to run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "BredPatchSet.h"
#include "foundation/QMRandom.h"
#include "support/BuildPaths.h"
#include "synth/engine/QMPatchAnalysis.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

using namespace quillmere;

namespace {

// Sets flush-to-zero and denormals-are-zero on this thread while it lives (x86 only).
class FlushToZero {
public:
    explicit FlushToZero(bool on)
    {
#if defined(__SSE2__)
        saved = _mm_getcsr();
        if (on)
            _mm_setcsr(saved | 0x8040);
#else
        (void)on;
#endif
    }
    ~FlushToZero()
    {
#if defined(__SSE2__)
        _mm_setcsr(saved);
#endif
    }
    FlushToZero(const FlushToZero&) = delete;
    FlushToZero& operator=(const FlushToZero&) = delete;

private:
    unsigned int saved = 0;
};

const std::vector<bench::BredPatch>& bredPatches()
{
    static const std::vector<bench::BredPatch> set = bench::loadBredPatchSet(velmora_build_paths::bredPatches());
    return set;
}

void BM_PatchAnalysis(benchmark::State& state)
{
    const std::vector<bench::BredPatch>& set = bredPatches();
    if (set.empty()) {
        static const std::string message = std::string("no bred patch set at ") + velmora_build_paths::bredPatches();
        state.SkipWithError(message.c_str());
        return;
    }
    QMRenderEngine render;
    render.setActive(true);
    QMPatchAnalysisContext context;
    if (QMPatchAnalysis::openAnalysisPart(&render, &context) != kStatusDone) {
        state.SkipWithError("no analysis part");
        return;
    }
    const double rate = render.getAttributes().getRenderSampleRate();
    const FlushToZero flushing(state.range(0) != 0);

    std::vector<double> spent;
    double audioSeconds = 0.0;
    size_t next = 0;
    int64_t viable = 0;
    for (auto _ : state) {
        const bench::BredPatch& bred = set[next++ % set.size()];
        // Noise operators draw from the shared generator: every pass hears the same noise.
        QMRandom::instance()->setSeed(bench::kBredPatchReplaySeed);
        int signature = 0;
        bool judged = false;
        QMSmartPtr<QMRiffPacker> repaired;
        const auto start = std::chrono::steady_clock::now();
        QMPatchAnalysis::evaluatePatch(&context, bred.patch, &signature, &judged, 0, bred.seconds, bred.complexity,
                                       bred.repairAllowed, bred.yieldLevel, &repaired);
        spent.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(signature);
        viable += judged ? 1 : 0;
        // A complete analysis plays whole blocks until the requested time is covered.
        const int64_t frames = static_cast<int64_t>(rate * bred.seconds);
        const int64_t blocks = (frames + QMPatchAnalysis::kBlockFrames - 1) / QMPatchAnalysis::kBlockFrames;
        audioSeconds += static_cast<double>(blocks * QMPatchAnalysis::kBlockFrames) / rate;
    }
    QMPatchAnalysis::closeAnalysisPart(&context);
    render.setActive(false);

    if (!spent.empty()) {
        std::nth_element(spent.begin(), spent.begin() + static_cast<std::ptrdiff_t>(spent.size() / 2), spent.end());
        const double median = spent[spent.size() / 2];
        state.counters["median_ms"] = median * 1000.0;
        // The figure breeding_report prints: one analysis' audio against the median time.
        state.counters["median_realtime_factor"] = audioSeconds / static_cast<double>(spent.size()) / median;
    }
    state.counters["analysis_realtime_factor"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["viable_share"] =
        static_cast<double>(viable) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.SetItemsProcessed(state.iterations());
}
// Five passes over the set, so every run times the same evaluations.
BENCHMARK(BM_PatchAnalysis)->Arg(0)->Arg(1)->Iterations(250)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
