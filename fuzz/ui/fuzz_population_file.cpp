// Feeds arbitrary bytes to the population file reader (QMPopulationFile::read), as the
// breeding control panel reads a ".qm_pln" file. What it calls valid must be a "RIFF" tree
// whose checksum holds, with a "PLND" child whose data it hands over unchanged, and
// parameters only from a first "PREP" of exactly 80 bytes; a file written again from what
// was read must read back the same. The population bytes then go where the panel sends
// them, into a population of the evolution engine: anything but success must add nothing,
// and a population that loads must write a file that loads into a fresh population with the
// same members and fitness values.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "evolution/QMEvolutionEngine.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/workspace/QMPopulationFile.h"

using namespace quillmere;

namespace {

constexpr fuzz::Checks check("fuzz_population_file", "population file");

QMEvolutionEngine& engine()
{
    // Without a render engine: no analysis part per population, no evaluator needed to load.
    static QMEvolutionEngine* instance = new QMEvolutionEngine(nullptr);
    return *instance;
}

bool sameParameters(const QMPopulationFile::Parameters& a, const QMPopulationFile::Parameters& b)
{
    return a.geneCount == b.geneCount && a.populationSize == b.populationSize && a.evaluationMode == b.evaluationMode
           && std::memcmp(&a.mutationFactor, &b.mutationFactor, sizeof(double)) == 0;
}

struct Member {
    std::vector<uint8_t> genotype;
    double fitness;
    bool operator==(const Member& o) const
    {
        return genotype == o.genotype && std::memcmp(&fitness, &o.fitness, sizeof fitness) == 0;
    }
};

std::vector<Member> membersOf(int64_t population)
{
    std::vector<Member> members;
    int32_t count = 0;
    check(engine().getMemberCount(population, &count) == kStatusDone, "no member count");
    for (int32_t i = 0; i < count; ++i) {
        int64_t id = 0;
        check(engine().getGenotypeIdAt(population, i, &id) == kStatusDone, "a member has no id");
        int32_t size = 0;
        check(engine().getGenotypeByteSize(population, id, &size) == kStatusDone && size > 0, "a member has no size");
        Member member;
        member.genotype.resize(static_cast<size_t>(size));
        check(engine().writeGenotype(population, id, member.genotype.data(), size) == kStatusDone,
              "a member cannot be written");
        check(engine().getFitness(population, id, &member.fitness) == kStatusDone, "a member has no fitness");
        members.push_back(std::move(member));
    }
    return members;
}

// Loads population bytes into a new population; its answer, and the population (removed by
// the caller) in *made.
int32_t loadInto(const std::vector<uint8_t>& bytes, int64_t* made)
{
    check(engine().createPopulation(0, 0, made) == kStatusDone, "no population could be made");
    return engine().loadPopulationFromBytes(*made, bytes.empty() ? nullptr : bytes.data(),
                                            static_cast<int32_t>(bytes.size()));
}

void checkThroughTheEngine(const QMPopulationFile::Contents& contents)
{
    int64_t first = 0;
    const int32_t answer = loadInto(contents.population, &first);
    if (answer != kStatusDone) {
        int32_t count = -1;
        check(engine().getMemberCount(first, &count) == kStatusDone && count == 0,
              "a refused population added members");
        engine().removePopulation(first);
        return;
    }
    const std::vector<Member> loaded = membersOf(first);

    // Saved as the panel saves it and read back into a fresh population.
    int32_t size = 0;
    check(engine().getPopulationByteSize(first, &size) == kStatusDone && size > 0, "a loaded population has no size");
    std::vector<uint8_t> written(static_cast<size_t>(size));
    check(engine().writePopulation(first, written.data(), size) == kStatusDone, "a loaded population cannot be written");
    const std::vector<uint8_t> file =
        QMPopulationFile::write({}, contents.parameters, written.data(), static_cast<int32_t>(written.size()));
    const QMPopulationFile::Contents again = QMPopulationFile::read(file.data(), file.size());
    check(again.valid && again.population == written, "a saved population does not read back");
    int64_t second = 0;
    check(loadInto(again.population, &second) == kStatusDone, "a saved population does not load");
    check(membersOf(second) == loaded, "a saved population loads other members");
    engine().removePopulation(second);
    engine().removePopulation(first);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFF)
        return 0;
    // A private copy of exactly size bytes, so any read past the end is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    const QMPopulationFile::Contents contents = QMPopulationFile::read(bytes.data(), bytes.size());

    // The container's own verdict, independently.
    const QMRiffPacker tree(bytes.data(), static_cast<int32_t>(bytes.size()), true);
    const QMSmartPtr<QMRiffPacker> plnd =
        tree.isValid() && tree.getChunkId() == QMPopulationFile::kRootChunkId
            ? tree.findChild(QMPopulationFile::kPopulationChunkId, 0)
            : QMSmartPtr<QMRiffPacker>();
    check(contents.valid == !plnd.isNull(), "valid without a RIFF root holding PLND, or the other way round");
    if (!contents.valid) {
        check(contents.population.empty() && !contents.hasParameters, "an invalid file handed something over");
        return 0;
    }
    check(contents.population.size() == static_cast<size_t>(plnd->getDataSize())
              && (contents.population.empty()
                  || std::memcmp(contents.population.data(), plnd->getData(), contents.population.size()) == 0),
          "the population bytes are not the PLND's");
    const QMSmartPtr<QMRiffPacker> prep = tree.findChild(QMPopulationFile::kParametersChunkId, 0);
    const bool eighty = !prep.isNull() && prep->getDataSize() == QMPopulationFile::kParametersChunkSize;
    check(contents.hasParameters == eighty, "parameters taken from a PREP that is not 80 bytes, or one missed");

    // Written again from what was read, it reads back the same.
    if (!contents.population.empty()) {
        const std::vector<uint8_t> rewritten = QMPopulationFile::write(
            {{1, 2, 3, 4}}, contents.parameters, contents.population.data(),
            static_cast<int32_t>(contents.population.size()));
        const QMPopulationFile::Contents again = QMPopulationFile::read(rewritten.data(), rewritten.size());
        check(again.valid && again.hasParameters && again.population == contents.population
                  && sameParameters(again.parameters, contents.parameters),
              "a file written from what was read reads back otherwise");
    }

    checkThroughTheEngine(contents);
    return 0;
}
