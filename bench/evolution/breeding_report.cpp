// Breeding quality, measured: a seeded population of 150 is filled at random and bred for a
// few generations, every child judged by the render engine's patch analysis, with a seeded
// share of the members rated before each generation. Prints one "name value" pair a line:
//
//   viable_share                   children judged viable / children tried
//   distinct_share                 distinct signatures / accepted children
//   ms_per_accepted_child          wall time of all cycles / accepted children
//   analysis_realtime_factor       audio time of one complete analysis / the median time
//                                  a complete analysis took (150: a 150th of real time)
//
// followed by the viable share of the bred generations alone (the random fill that starts
// the run is mostly silence and clicks), the median and mean time of a complete analysis,
// the wall time of the run, and the counts behind the figures. A complete analysis is one
// that judged the child viable: only those play every block. The analysis' own messages
// (complexity refusals) are dropped, so standard output holds only figures.
//
// Usage: breeding_report [generations] [seed]   generations bred after the random fill
//                                               (default 3), population seed (default 1966)
//        breeding_report --quick [seed]         one generation: a check in a few minutes at
//                                               most, figures comparable with a full run

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "evolution/QMEvolutionEngine.h"
#include "synth/engine/QMPatchAnalysis.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"

using namespace quillmere;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kPopulationSize = 150;
// Members rated before each breeding generation, as a listener would rate a page of them.
constexpr int32_t kRatedPerGeneration = 15;

// Wraps the analysis: times every evaluation and remembers its verdict and signature until
// the cycle reports the attempt it belonged to.
struct Meter {
    QMPatchAnalysisContext* analysis = nullptr;
    double renderedSeconds = 0.0; // audio time of one complete analysis

    std::mutex mutex;
    std::condition_variable finished;
    int generationsFinished = 0;
    int64_t attemptsAfterFill = 0;
    int64_t viableAfterFill = 0;

    int64_t attempts = 0;
    int64_t evaluations = 0;
    int64_t viable = 0;
    int64_t accepted = 0;
    int64_t completeAnalyses = 0;
    double completeSeconds = 0.0;
    std::vector<double> completeTimes;
    double evaluationSeconds = 0.0;
    std::vector<int> acceptedSignatures;
    bool evaluatedThisAttempt = false;
    int lastSignature = 0;

    static int evaluate(void* context, QMSmartPtr<QMRiffPacker> patch, int* signature, bool* viable, uint32_t flags,
                        double seconds, QMIRange range, int repair, int yieldLevel, QMSmartPtr<QMRiffPacker>* repaired)
    {
        auto* self = static_cast<Meter*>(context);
        const Clock::time_point start = Clock::now();
        QMPatchAnalysis::evaluatePatch(self->analysis, patch, signature, viable, flags, seconds, range, repair,
                                       yieldLevel, repaired);
        const double spent = std::chrono::duration<double>(Clock::now() - start).count();
        std::lock_guard<std::mutex> hold(self->mutex);
        ++self->evaluations;
        self->evaluationSeconds += spent;
        if (*viable) {
            // Viable means every block was rendered: a complete analysis.
            ++self->viable;
            ++self->completeAnalyses;
            self->completeSeconds += spent;
            self->completeTimes.push_back(spent);
        }
        self->evaluatedThisAttempt = true;
        self->lastSignature = *signature;
        return 0;
    }

    static void childBorn(void* context, int64_t, int64_t, int64_t, int64_t child)
    {
        auto* self = static_cast<Meter*>(context);
        std::lock_guard<std::mutex> hold(self->mutex);
        ++self->attempts;
        if (child != 0) {
            ++self->accepted;
            self->acceptedSignatures.push_back(self->evaluatedThisAttempt ? self->lastSignature : 0);
        }
        self->evaluatedThisAttempt = false;
    }

    static void generationFinished(void* context, int64_t, uint64_t, uint64_t)
    {
        auto* self = static_cast<Meter*>(context);
        std::lock_guard<std::mutex> hold(self->mutex);
        if (++self->generationsFinished == 1) {
            self->attemptsAfterFill = self->attempts;
            self->viableAfterFill = self->viable;
        }
        self->finished.notify_all();
    }

    void waitForGenerations(int count)
    {
        std::unique_lock<std::mutex> hold(mutex);
        finished.wait(hold, [&] { return generationsFinished >= count; });
    }
};

bool check(int32_t answer, const char* what)
{
    if (answer != kStatusDone)
        std::fprintf(stderr, "breeding_report: %s answered %d\n", what, static_cast<int>(answer));
    return answer == kStatusDone;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace

int main(int argc, char** argv)
{
    // "--quick" takes the place of the generation count: the seed follows either.
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int generations = quick ? 1 : (argc > 1 ? std::max(1, std::atoi(argv[1])) : 3);
    const int64_t seed = argc > 2 ? std::atoll(argv[2]) : 1966;
    const Clock::time_point runStart = Clock::now();

    // The analysis prints its refusals on standard output: kept away from the figures.
    std::fflush(stdout);
    const int figures = dup(STDOUT_FILENO);
    const int quiet = open("/dev/null", O_WRONLY);
    if (figures < 0 || quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0) {
        std::fprintf(stderr, "breeding_report: cannot set standard output aside\n");
        return 1;
    }

    QMRenderEngine render;
    render.setActive(true);
    Meter meter;
    int exitCode = 0;
    Clock::duration cycleTime{};
    {
        QMEvolutionEngine evolution(&render);
        int64_t population = 0;
        if (!check(evolution.createPopulation(0, 0, &population), "createPopulation"))
            return 1;
        meter.analysis = evolution.getAnalysisContext(population);
        const double rate = render.getAttributes().getRenderSampleRate();
        const auto frames = static_cast<int64_t>(rate * QMGenotypePopulation::kEvaluationSeconds);
        const int64_t blocks = (frames + QMPatchAnalysis::kBlockFrames - 1) / QMPatchAnalysis::kBlockFrames;
        meter.renderedSeconds = static_cast<double>(blocks * QMPatchAnalysis::kBlockFrames) / rate;

        bool ok = check(evolution.setRandomSeed(population, seed), "setRandomSeed")
                  && check(evolution.setPopulationSize(population, kPopulationSize), "setPopulationSize")
                  && check(evolution.setPatchEvaluator(population, &Meter::evaluate, &meter), "setPatchEvaluator")
                  && check(evolution.setChildBornListener(population, &Meter::childBorn, &meter),
                           "setChildBornListener")
                  && check(evolution.addGenerationFinishedListener(population, &Meter::generationFinished, &meter),
                           "addGenerationFinishedListener");
        std::mt19937_64 ratings(static_cast<uint64_t>(seed));
        for (int g = 0; ok && g <= generations; ++g) {
            const Clock::time_point start = Clock::now();
            if (g == 0) {
                ok = check(evolution.startRandomRefill(population), "startRandomRefill");
            } else {
                int32_t members = 0;
                evolution.getMemberCount(population, &members);
                std::uniform_int_distribution<int32_t> pick(0, std::max(0, members - 1));
                std::uniform_real_distribution<double> fitness(0.1, 1.0);
                for (int r = 0; r < kRatedPerGeneration && members > 0; ++r) {
                    int64_t id = 0;
                    if (evolution.getGenotypeIdAt(population, pick(ratings), &id) == kStatusDone)
                        evolution.rateGenotype(population, id, fitness(ratings));
                }
                ok = check(evolution.setBreeding(population, true), "setBreeding");
            }
            if (ok) {
                meter.waitForGenerations(g + 1);
                // The cycle's thread ends right after its callbacks.
                while (evolution.setPopulationChangedListener(population, nullptr, nullptr) != kStatusDone)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                cycleTime += Clock::now() - start;
            }
        }
        if (!ok)
            exitCode = 1;
    }
    render.setActive(false);

    std::fflush(stdout);
    dup2(figures, STDOUT_FILENO);
    close(figures);
    close(quiet);

    const std::set<int> distinct(meter.acceptedSignatures.begin(), meter.acceptedSignatures.end());
    const double cycleSeconds = std::chrono::duration<double>(cycleTime).count();
    auto share = [](double part, double whole) { return whole > 0.0 ? part / whole : 0.0; };
    std::printf("viable_share %.4f\n", share(static_cast<double>(meter.viable), static_cast<double>(meter.attempts)));
    std::printf("distinct_share %.4f\n",
                share(static_cast<double>(distinct.size()), static_cast<double>(meter.accepted)));
    std::printf("ms_per_accepted_child %.3f\n", share(cycleSeconds * 1000.0, static_cast<double>(meter.accepted)));
    const double medianSeconds = median(meter.completeTimes);
    std::printf("analysis_realtime_factor %.1f\n", share(meter.renderedSeconds, medianSeconds));
    std::printf("bred_viable_share %.4f\n", share(static_cast<double>(meter.viable - meter.viableAfterFill),
                                                   static_cast<double>(meter.attempts - meter.attemptsAfterFill)));
    std::printf("analysis_median_ms %.3f\n", medianSeconds * 1000.0);
    std::printf("analysis_mean_ms %.3f\n",
                share(meter.completeSeconds * 1000.0, static_cast<double>(meter.completeAnalyses)));
    std::printf("run_seconds %.1f\n", std::chrono::duration<double>(Clock::now() - runStart).count());
    std::printf("generations %d\n", generations);
    std::printf("children_tried %lld\n", static_cast<long long>(meter.attempts));
    std::printf("children_viable %lld\n", static_cast<long long>(meter.viable));
    std::printf("children_accepted %lld\n", static_cast<long long>(meter.accepted));
    std::printf("ms_per_evaluation %.3f\n",
                share(meter.evaluationSeconds * 1000.0, static_cast<double>(meter.evaluations)));
    return exitCode;
}
