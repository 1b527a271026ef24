// Writes the seed corpus of fuzz_population_file with the real writers: populations the
// evolution engine fills, rates and writes, packed into population files by the file writer
// (with and without icons, an empty population), and the files a reader must also meet: no
// "PREP", a "PREP" that is not 80 bytes, no "PLND", a population older than 1.1.0.
//
// Usage: make_population_file_corpus <corpus folder>   (the repository's fuzz/corpus)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "evolution/QMEvolutionEngine.h"
#include "foundation/QMRange.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/workspace/QMPopulationFile.h"

using namespace quillmere;

namespace {

using Bytes = std::vector<uint8_t>;

// Also used for the argument count, so wrong usage ends with status 1 like any other failure.
void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "make_population_file_corpus: %s\n", what);
        std::exit(1);
    }
}

void save(const std::string& folder, const char* name, const Bytes& bytes)
{
    const std::string path = folder + "/" + name;
    require(QMPopulationFile::replaceFile(path, bytes.data(), bytes.size()) == QMPopulationFile::WriteFailure::none,
            "a corpus file could not be written");
}

// Passes every child with a signature of its own (no child is a duplicate of another).
int acceptEveryChild(void* context, QMSmartPtr<QMRiffPacker>, int* signature, bool* viable, uint32_t, double,
                     QMIRange, int, int, QMSmartPtr<QMRiffPacker>*)
{
    *signature = ++*static_cast<int*>(context);
    *viable = true;
    // The counter is raised before it is stored, so signatures start at 1.
    return kStatusDone;
}

// Adds to a count instead of setting a flag, so the waiting side can insist on exactly one report.
// The count is atomic because it is raised while makePopulation polls it.
void countEnd(void* context, int64_t, uint64_t, uint64_t)
{
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

// A population of count random members from seed, the given ones rated.
int64_t makePopulation(QMEvolutionEngine& engine, int64_t seed, int count, int genes,
                       const std::vector<std::pair<int, double>>& ratings)
{
    int64_t population = 0;
    require(engine.createPopulation(0, 0, &population) == kStatusDone, "no population");
    require(engine.setRandomSeed(population, seed) == kStatusDone, "no seed");
    require(engine.setGeneCount(population, genes) == kStatusDone, "no gene count");
    // The evaluator stays set after this function returns, so its counter has to outlive the call.
    // Being static, it is also shared: the next population continues the numbering where the last
    // one stopped.
    static int signatures = 0;
    require(engine.setPatchEvaluator(population, &acceptEveryChild, &signatures) == kStatusDone, "no evaluator");
    // With a count of 0 no refill is started, which is how the empty population is made.
    if (count > 0) {
        std::atomic<int> ended{0};
        // Registered before the refill starts, as a cycle that ended earlier would go unreported
        // and the wait below would run out.
        require(engine.addGenerationFinishedListener(population, &countEnd, &ended) == kStatusDone, "no listener");
        require(engine.setPopulationSize(population, count) == kStatusDone, "no size");
        require(engine.startRandomRefill(population) == kStatusDone, "no refill");
        // At most 6000 sleeps of 10 ms, so a minute or slightly more. It stops early at the first
        // report.
        for (int wait = 0; wait < 6000 && ended.load() == 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        require(ended.load() == 1, "the refill did not end");
        // The cycle's thread ends just after its report; the evaluator cannot be set while
        // it runs.
        for (int wait = 0;
             wait < 6000 && engine.setPatchEvaluator(population, &acceptEveryChild, &signatures) != kStatusDone; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Ratings name members by index, so they come after the refill, and each index must be below
    // count. The engine rates by id, hence the lookup first.
    for (const auto& [index, fitness] : ratings) {
        int64_t id = 0;
        require(engine.getGenotypeIdAt(population, index, &id) == kStatusDone, "no member to rate");
        require(engine.rateGenotype(population, id, fitness) == kStatusDone, "a rating was refused");
    }
    return population;
}

Bytes populationBytes(QMEvolutionEngine& engine, int64_t population)
{
    int32_t size = 0;
    // The size must be above zero even for a population without members, so an empty population
    // still yields bytes to store.
    require(engine.getPopulationByteSize(population, &size) == kStatusDone && size > 0, "no population size");
    Bytes bytes(static_cast<size_t>(size));
    require(engine.writePopulation(population, bytes.data(), size) == kStatusDone, "the population was not written");
    return bytes;
}

// Reads the engine's settings at the moment of the call, so a setting has to be changed before
// this runs to reach the file. The evaluation mode is not asked from the engine but fixed at 1.
QMPopulationFile::Parameters parametersOf(QMEvolutionEngine& engine, int64_t population)
{
    QMPopulationFile::Parameters parameters;
    engine.getGeneCount(population, &parameters.geneCount);
    engine.getMutationFactor(population, &parameters.mutationFactor);
    engine.getPopulationSize(population, &parameters.populationSize);
    parameters.evaluationMode = 1;
    return parameters;
}

// Icons in a display's first row, one per member.
std::vector<QMPopulationFile::IconPlace> iconsFor(int count)
{
    // Only the first value changes, by 30 per icon: 10, 40, 70 for three members. Callers pass the
    // same count they gave makePopulation.
    std::vector<QMPopulationFile::IconPlace> icons;
    for (int i = 0; i < count; ++i)
        icons.push_back({10 + 30 * i, 10, 25, 72});
    return icons;
}

// Builds a file from whatever chunks it is given, bypassing QMPopulationFile::write, so that main
// can leave a chunk out or supply a wrong one.
Bytes packedTree(const std::vector<QMSmartPtr<QMRiffPacker>>& children)
{
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(QMPopulationFile::kRootChunkId));
    for (const auto& child : children)
        tree->addChild(child);
    return QMPopulationFile::pack(tree);
}

QMSmartPtr<QMRiffPacker> chunk(int32_t id, const Bytes& data)
{
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, data.data(), static_cast<int32_t>(data.size())));
}

} // namespace

int main(int argc, char** argv)
{
    require(argc == 2, "usage: make_population_file_corpus <corpus folder>");
    // The argument is the common corpus folder; the subfolder is added here.
    const std::string folder = std::string(argv[1]) + "/population_file";

    QMEvolutionEngine engine(nullptr);
    const int64_t small = makePopulation(engine, 11, 3, 5, {{1, 0.5}});
    // Three of six members are rated, the first and last among them. The long fraction is 0.3
    // rounded to a float, so it passes through single precision unchanged.
    const int64_t rated = makePopulation(engine, 12, 6, 8, {{0, 0.9}, {2, 0.30000001192092896}, {5, 1.0}});
    const int64_t empty = makePopulation(engine, 13, 0, 5, {});
    // Comes before the population is written and its parameters are read, so both see the new
    // factor. 0.0625 is 1/16, which binary floating point holds exactly.
    require(engine.setMutationFactor(rated, 0.0625) == kStatusDone, "no mutation");

    const Bytes smallBytes = populationBytes(engine, small);
    const Bytes ratedBytes = populationBytes(engine, rated);
    const Bytes emptyBytes = populationBytes(engine, empty);
    save(folder, "small.qm_pln",
         QMPopulationFile::write(iconsFor(3), parametersOf(engine, small), smallBytes.data(),
                                 static_cast<int32_t>(smallBytes.size())));
    save(folder, "rated.qm_pln",
         QMPopulationFile::write(iconsFor(6), parametersOf(engine, rated), ratedBytes.data(),
                                 static_cast<int32_t>(ratedBytes.size())));
    save(folder, "empty_population.qm_pln",
         QMPopulationFile::write({}, parametersOf(engine, empty), emptyBytes.data(),
                                 static_cast<int32_t>(emptyBytes.size())));

    const Bytes prep = QMPopulationFile::encodeParameters(parametersOf(engine, small));
    // Drops the last of the 80 bytes, leaving the 79 that the seed's name gives.
    const Bytes shortPrep(prep.begin(), prep.end() - 1);
    save(folder, "no_prep.qm_pln", packedTree({chunk(QMPopulationFile::kPopulationChunkId, smallBytes)}));
    // Apart from the missing byte this has both chunks, so the length of the parameters is the one
    // thing that sets it apart from a complete tree.
    save(folder, "prep_79_bytes.qm_pln",
         packedTree({chunk(QMPopulationFile::kParametersChunkId, shortPrep),
                     chunk(QMPopulationFile::kPopulationChunkId, smallBytes)}));
    save(folder, "no_plnd.qm_pln", packedTree({chunk(QMPopulationFile::kParametersChunkId, prep)}));

    // This population holds nothing but its version chunk: four 32-bit values, lowest byte first,
    // reading 1, 0, 9, 0.
    QMSmartPtr<QMRiffPacker> old(new QMRiffPacker(QMGenotypePopulation::kFileChunkId));
    old->addChild(chunk(QMRiffPacker::kVersionChunkId, Bytes{1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}));
    const Bytes oldBytes = QMPopulationFile::pack(old);
    // The old population goes through the normal file writer with valid parameters, so the outer
    // file is well formed and the old version lies only inside it.
    save(folder, "version_1_0_9.qm_pln",
         QMPopulationFile::write({}, parametersOf(engine, small), oldBytes.data(), static_cast<int32_t>(oldBytes.size())));
    std::printf("population file corpus written to %s\n", folder.c_str());
    return 0;
}
