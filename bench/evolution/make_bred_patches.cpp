// Writes the fixed set of bred patches that the analysis benchmark and the analysis
// regression test play: a seeded population of 150 is filled at random and bred, every
// child the breeding generation hands to the analysis is kept, and the first of them whose
// analysis runs to the end are played again, each twice with the shared random generator
// seeded alike, and written with what the analysis made of them when both runs agree.
//
// The file is one chunk tree: "RIFF" holding one "bred" chunk per patch, each with
//   "args"  the evaluation's arguments: seconds (double), complexity start and extent
//           (two int64), repair allowed and yield level (two int32), 32 bytes little-endian
//   "want"  the verdict (int32, 1 viable) and the signature (int32)
//   "ptch"  the patch itself, as the evolution engine handed it to the analysis
//   "rpar"  holding the "ptch" tree the analysis handed back (repaired where it had to be).
//
// Usage: make_bred_patches <output file> [count] [seed]
//        make_bred_patches --rejudge <set file> <output file>
// The second form plays an existing set again and writes it with this build's judgements:
// a set bred once can be judged by the engine as it was before a change.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "BredPatchSet.h"
#include "evolution/QMEvolutionEngine.h"
#include "foundation/QMByteOrder.h"
#include "foundation/QMRandom.h"
#include "synth/engine/QMPatchAnalysis.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"

using namespace quillmere;

namespace {

constexpr int32_t kPopulationSize = 150;
constexpr int32_t kRatedPerGeneration = 15;

struct Candidate {
    QMSmartPtr<QMRiffPacker> patch;
    double seconds = 0.0;
    QMIRange complexity;
    int repair = 0;
    int yieldLevel = 0;
};

// Collects what the breeding generation hands to the analysis, and judges it as usual.
struct Collector {
    QMPatchAnalysisContext* analysis = nullptr;
    std::mutex mutex;
    std::condition_variable finished;
    int generationsFinished = 0;
    std::vector<Candidate> bred;

    static int evaluate(void* context, QMSmartPtr<QMRiffPacker> patch, int* signature, bool* viable, uint32_t flags,
                        double seconds, QMIRange range, int repair, int yieldLevel, QMSmartPtr<QMRiffPacker>* repaired)
    {
        auto* self = static_cast<Collector*>(context);
        {
            std::lock_guard<std::mutex> hold(self->mutex);
            if (self->generationsFinished >= 1)
                self->bred.push_back(Candidate{patch, seconds, range, repair, yieldLevel});
        }
        return QMPatchAnalysis::evaluatePatch(self->analysis, patch, signature, viable, flags, seconds, range, repair,
                                              yieldLevel, repaired);
    }

    static void generationFinished(void* context, int64_t, uint64_t, uint64_t)
    {
        auto* self = static_cast<Collector*>(context);
        std::lock_guard<std::mutex> hold(self->mutex);
        ++self->generationsFinished;
        self->finished.notify_all();
    }

    void waitForGenerations(int count)
    {
        std::unique_lock<std::mutex> hold(mutex);
        finished.wait(hold, [&] { return generationsFinished >= count; });
    }
};

QMSmartPtr<QMRiffPacker> chunkOf(const char (&id)[5], const std::vector<uint8_t>& bytes)
{
    return QMSmartPtr<QMRiffPacker>(
        new QMRiffPacker(qmFourCC(id), bytes.data(), static_cast<int32_t>(bytes.size())));
}

bool check(int32_t answer, const char* what)
{
    if (answer != kStatusDone)
        std::fprintf(stderr, "make_bred_patches: %s answered %d\n", what, static_cast<int>(answer));
    return answer == kStatusDone;
}

struct Verdict {
    int signature = 0;
    bool viable = false;
    QMSmartPtr<QMRiffPacker> repaired;
};

Verdict replay(QMPatchAnalysisContext& context, const Candidate& candidate)
{
    // Noise operators draw from the shared generator: both replays hear the same noise.
    QMRandom::instance()->setSeed(bench::kBredPatchReplaySeed);
    Verdict verdict;
    QMPatchAnalysis::evaluatePatch(&context, candidate.patch, &verdict.signature, &verdict.viable, 0,
                                   candidate.seconds, candidate.complexity, candidate.repair, candidate.yieldLevel,
                                   &verdict.repaired);
    return verdict;
}

// Plays the candidates in order on an analysis part of the engine's own, one after another
// on this thread (so the shared generator's draws are each patch's alone), and writes the
// first count whose two replays agree on a complete analysis to path.
int writeSet(QMRenderEngine& render, const std::vector<Candidate>& candidates, int count, const char* path)
{
    QMPatchAnalysisContext context;
    if (!check(QMPatchAnalysis::openAnalysisPart(&render, &context), "openAnalysisPart"))
        return 1;
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(QMRiffPacker::getRootChunkId()));
    int kept = 0;
    for (const Candidate& candidate : candidates) {
        if (kept >= count)
            break;
        const Verdict first = replay(context, candidate);
        const Verdict second = replay(context, candidate);
        if (!first.viable || first.viable != second.viable || first.signature != second.signature
            || !first.repaired || !bench::sameTreeButIds(first.repaired, second.repaired))
            continue;
        std::vector<uint8_t> args;
        appendLE<double>(args, candidate.seconds);
        appendLE<int64_t>(args, candidate.complexity.start);
        appendLE<int64_t>(args, candidate.complexity.extent);
        appendLE<int32_t>(args, candidate.repair);
        appendLE<int32_t>(args, candidate.yieldLevel);
        std::vector<uint8_t> want;
        appendLE<int32_t>(want, first.viable ? 1 : 0);
        appendLE<int32_t>(want, first.signature);

        QMSmartPtr<QMRiffPacker> entry(new QMRiffPacker(qmFourCC("bred")));
        entry->addChild(chunkOf("args", args));
        entry->addChild(chunkOf("want", want));
        entry->addChild(candidate.patch);
        QMSmartPtr<QMRiffPacker> repaired(new QMRiffPacker(qmFourCC("rpar")));
        repaired->addChild(first.repaired);
        entry->addChild(repaired);
        root->addChild(entry);
        ++kept;
    }
    QMPatchAnalysis::closeAnalysisPart(&context);

    std::vector<uint8_t> bytes(static_cast<size_t>(root->getPackedSize()));
    if (!root->writeToBuffer(bytes.data(), true))
        return 1;
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::fprintf(stderr, "make_bred_patches: cannot write %s\n", path);
        if (file != nullptr)
            std::fclose(file);
        return 1;
    }
    std::fclose(file);
    std::fprintf(stderr, "make_bred_patches: %d of %zu patches written to %s (%zu bytes)\n", kept,
                 candidates.size(), path, bytes.size());
    return kept == count ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const bool rejudge = argc > 1 && std::strcmp(argv[1], "--rejudge") == 0;
    if (argc < 2 || (rejudge && argc < 4)) {
        std::fprintf(stderr, "usage: make_bred_patches <output file> [count] [seed]\n"
                             "       make_bred_patches --rejudge <set file> <output file>\n");
        return 2;
    }

    // The analysis prints its refusals on standard output; they are not wanted here.
    std::fflush(stdout);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0)
        return 1;

    QMRenderEngine render;
    render.setActive(true);
    if (rejudge) {
        std::vector<Candidate> candidates;
        for (const bench::BredPatch& bred : bench::loadBredPatchSet(argv[2]))
            candidates.push_back(
                Candidate{bred.patch, bred.seconds, bred.complexity, bred.repairAllowed, bred.yieldLevel});
        if (candidates.empty()) {
            std::fprintf(stderr, "make_bred_patches: no set in %s\n", argv[2]);
            return 1;
        }
        const int answer = writeSet(render, candidates, static_cast<int>(candidates.size()), argv[3]);
        render.setActive(false);
        return answer;
    }

    const char* path = argv[1];
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    const int64_t seed = argc > 3 ? std::atoll(argv[3]) : 1966;
    Collector collector;
    std::vector<Candidate> bred;
    {
        QMEvolutionEngine evolution(&render);
        int64_t population = 0;
        if (!check(evolution.createPopulation(0, 0, &population), "createPopulation"))
            return 1;
        collector.analysis = evolution.getAnalysisContext(population);
        bool ok = check(evolution.setRandomSeed(population, seed), "setRandomSeed")
                  && check(evolution.setPopulationSize(population, kPopulationSize), "setPopulationSize")
                  && check(evolution.setPatchEvaluator(population, &Collector::evaluate, &collector),
                           "setPatchEvaluator")
                  && check(evolution.addGenerationFinishedListener(population, &Collector::generationFinished,
                                                                   &collector),
                           "addGenerationFinishedListener")
                  && check(evolution.startRandomRefill(population), "startRandomRefill");
        if (!ok)
            return 1;
        collector.waitForGenerations(1);
        while (evolution.setPopulationChangedListener(population, nullptr, nullptr) != kStatusDone)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

        std::mt19937_64 ratings(static_cast<uint64_t>(seed));
        int32_t members = 0;
        evolution.getMemberCount(population, &members);
        std::uniform_int_distribution<int32_t> pick(0, std::max(0, members - 1));
        std::uniform_real_distribution<double> fitness(0.1, 1.0);
        for (int r = 0; r < kRatedPerGeneration && members > 0; ++r) {
            int64_t id = 0;
            if (evolution.getGenotypeIdAt(population, pick(ratings), &id) == kStatusDone)
                evolution.rateGenotype(population, id, fitness(ratings));
        }
        if (!check(evolution.setBreeding(population, true), "setBreeding"))
            return 1;
        collector.waitForGenerations(2);
        while (evolution.setPopulationChangedListener(population, nullptr, nullptr) != kStatusDone)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> hold(collector.mutex);
        bred = collector.bred;
    }

    const int answer = writeSet(render, bred, count, path);
    render.setActive(false);
    return answer;
}
