/*
 * Breeds one generation of children from a set of parent patches in an evolution engine, and
 * rewrites a bred patch so that its node ids are numbers the caller chose. breedChildren sets up a
 * population, starts it and sleeps until the cycle's thread reports the end through
 * GenerationWatch, the one object both threads touch. It then collects the members that are not
 * parents and pairs each with the parents reported at its birth. plainPatch works on one patch at
 * a time and needs no population. Failures leave both functions as std::runtime_error.
 */
#include "resources/banks/StarterBreeding.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "evolution/QMEvolutionEngine.h"
#include "foundation/QMNetNode.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/patch/QMPolyPatch.h"

namespace velmora_starter_bank {

using namespace quillmere;

namespace {

// A generation of a few children takes well under a second; this is only a bound.
constexpr auto kGenerationPatience = std::chrono::minutes(5);

// What the cycle's thread reports: the generation's end and each child's parents.
struct GenerationWatch {
    // Guards finished and parentsOf, which the callbacks write while breedChildren may be reading
    // them.
    std::mutex mutex;
    std::condition_variable changed;
    int finished = 0;
    std::map<int64_t, std::pair<int64_t, int64_t>> parentsOf;

    static void childBorn(void* context, int64_t, int64_t parentA, int64_t parentB, int64_t child)
    {
        auto* self = static_cast<GenerationWatch*>(context);
        std::lock_guard<std::mutex> hold(self->mutex);
        // An id of 0 gets no entry, and a second report of the same child replaces the first.
        if (child != 0)
            self->parentsOf[child] = {parentA, parentB};
    }

    static void generationFinished(void* context, int64_t, uint64_t, uint64_t)
    {
        auto* self = static_cast<GenerationWatch*>(context);
        std::lock_guard<std::mutex> hold(self->mutex);
        // Counted under the mutex before the notify, so a generation that ends before the wait
        // begins is still seen by the wait's condition.
        ++self->finished;
        self->changed.notify_all();
    }
};

// Turns any answer but kStatusDone into an exception naming the call, so breeding never goes on
// from a half-made setup.
void check(int32_t answer, const char* what)
{
    if (answer != kStatusDone)
        throw std::runtime_error(std::string("breeding: ") + what + " answered " + std::to_string(answer));
}

std::vector<uint8_t> packed(const QMSmartPtr<QMRiffPacker>& tree)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
    if (!tree->writeToBuffer(bytes.data(), true))
        throw std::runtime_error("a bred patch that does not pack");
    return bytes;
}

} // namespace

std::vector<Child> breedChildren(QMRenderEngine& render, const std::vector<Parent>& parents,
                                 const Breeding& breeding)
{
    // Declared before the engine and so destroyed after it: the listeners hold a pointer to it,
    // even when an exception unwinds this function.
    GenerationWatch watch;
    QMEvolutionEngine evolution(&render);
    int64_t population = 0;
    check(evolution.createPopulation(0, 0, &population), "createPopulation");
    check(evolution.setRandomSeed(population, breeding.seed), "setRandomSeed");
    check(evolution.setGeneCount(population, breeding.geneCount), "setGeneCount");
    check(evolution.setMutationFactor(population, breeding.mutation), "setMutationFactor");
    check(evolution.setCrossoverFactor(population, breeding.crossover), "setCrossoverFactor");
    // The size counts the parents too: six parents and 16 children ask for 22.
    check(evolution.setPopulationSize(population, static_cast<int32_t>(parents.size()) + breeding.children),
          "setPopulationSize");
    // Both listeners must be in place before setBreeding, or a birth could go unrecorded and its
    // child be refused below.
    check(evolution.addGenerationFinishedListener(population, &GenerationWatch::generationFinished, &watch),
          "addGenerationFinishedListener");
    check(evolution.setChildBornListener(population, &GenerationWatch::childBorn, &watch), "setChildBornListener");

    // Kept in the order of parents, so that a position here is also an index there.
    std::vector<int64_t> parentIds;
    for (const Parent& parent : parents) {
        int64_t id = 0;
        check(evolution.addGenotypeFromPatch(population, parent.patch.data(), static_cast<int32_t>(parent.patch.size()),
                                             &id),
              "addGenotypeFromPatch");
        // Every parent alike: the breeding picks among them by chance alone.
        check(evolution.rateGenotype(population, id, 1.0), "rateGenotype");
        parentIds.push_back(id);
    }

    check(evolution.setBreeding(population, true), "setBreeding");
    {
        std::unique_lock<std::mutex> hold(watch.mutex);
        // The wait gives up the mutex while it sleeps, which lets the callbacks in, and the
        // condition ignores spurious wakeups.
        if (!watch.changed.wait_for(hold, kGenerationPatience, [&] { return watch.finished >= 1; }))
            throw std::runtime_error("breeding: the generation did not end");
    }
    // The generation's end is told from the cycle's thread; the cycle has ended once the
    // population takes a new listener again.
    while (evolution.setPopulationChangedListener(population, nullptr, nullptr) != kStatusDone)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // An unknown id gives parents.size(), one past the last index, which the range check below
    // turns into an exception.
    auto parentIndex = [&](int64_t id) {
        const auto at = std::find(parentIds.begin(), parentIds.end(), id);
        return at != parentIds.end() ? static_cast<size_t>(at - parentIds.begin()) : parents.size();
    };
    std::vector<Child> children;
    int32_t members = 0;
    check(evolution.getMemberCount(population, &members), "getMemberCount");
    for (int32_t i = 0; i < members; ++i) {
        int64_t id = 0;
        check(evolution.getGenotypeIdAt(population, i, &id), "getGenotypeIdAt");
        if (std::find(parentIds.begin(), parentIds.end(), id) != parentIds.end())
            continue;
        int32_t size = 0;
        check(evolution.getGenotypePatchByteSize(population, id, &size), "getGenotypePatchByteSize");
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        check(evolution.writeGenotypePatch(population, id, bytes.data(), size), "writeGenotypePatch");
        Child child;
        child.patch = std::move(bytes);
        {
            std::lock_guard<std::mutex> hold(watch.mutex);
            const auto born = watch.parentsOf.find(id);
            if (born == watch.parentsOf.end())
                throw std::runtime_error("breeding: a child nobody reported");
            // With parentIds 11, 12 and 13, a report of (12, 13) gives the indices 1 and 2, and
            // (12, 0) gives 1 and 1.
            child.parentA = parentIndex(born->second.first);
            // A child of one parent is reported with the other id 0.
            child.parentB = born->second.second != 0 ? parentIndex(born->second.second) : child.parentA;
        }
        if (child.parentA >= parents.size() || child.parentB >= parents.size())
            throw std::runtime_error("breeding: a child of unknown parents");
        children.push_back(std::move(child));
    }
    if (children.empty())
        throw std::runtime_error("breeding: the generation has no children");
    return children;
}

// Reads the patch into layer 0 of a temporary voice, edits the nodes there and packs the layer
// again, leaving bred untouched. The count put in nodes, which may be null, tells the caller how
// far to move firstId for the next patch.
std::vector<uint8_t> plainPatch(QMRenderEngine& render, const std::vector<uint8_t>& bred, int64_t firstId,
                                int32_t* nodes)
{
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(bred.data(), static_cast<int32_t>(bred.size()), true));
    QMPolyPatch voice(&render.getAttributes());
    if (!tree->isValid() || voice.readLayer(tree, 0) != kStatusDone)
        throw std::runtime_error("a bred patch that does not read");
    const int32_t count = voice.getNodeCount(0);
    for (int32_t i = 0; i < count; ++i) {
        QMNetNode* node = voice.getNode(0, i);
        if (node == nullptr)
            continue;
        // Ids follow the node's index: from 50001, five nodes take 50001 to 50005. A null node is
        // skipped but its number stays used, so count still covers the whole range.
        node->setId(firstId + i);
        for (int32_t input = 0; input < node->getPortCount(1); ++input)
            node->setInputValue(input, -1);
    }
    if (nodes != nullptr)
        *nodes = count;
    return packed(voice.writeLayer(0));
}

} // namespace velmora_starter_bank
