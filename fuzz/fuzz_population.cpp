// Feeds arbitrary bytes, parsed as a chunk tree, to the population file reader
// (QMGenotypePopulation::readRiff) of a population that already has two members. A refused
// file must leave the members, their fitness values, the pools and the written file as they
// were; one that loads must add one member per "gtyp" with a clean fitness (a number, 0 or
// at least the single-precision 0.001), and the population it gives must write a file that
// reads into an empty population and writes the very same bytes. Afterwards the members read
// go again and every pool item comes back.
#include <cmath>
#include <cstdint>
#include <vector>

#include "evolution/QMGene.h"
#include "evolution/QMGenotype.h"
#include "evolution/QMGenotypePopulation.h"
#include "foundation/QMRiffPacker.h"
#include "fuzz/FuzzSupport.h"
#include "synth/engine/QMStatusCodes.h"

using namespace quillmere;

namespace {

const fuzz::Checks check{"fuzz_population", "tree"};

// A genotype tree of n genes of one attribute each and a small pool.
QMSmartPtr<QMRiffPacker> genotypeTree(int n)
{
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(QMGenotype::kChunkId));
    for (int g = 0; g < n; ++g) {
        QMSmartPtr<QMRiffPacker> gene(new QMRiffPacker(QMGene::kChunkId));
        const uint8_t record[8] = {static_cast<uint8_t>(g), 0, 0, 0, 4, 0, 0, 0};
        gene->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMGene::kAttributeChunkId, record, 8)));
        tree->addChild(gene);
    }
    const uint8_t pool[6] = {9, 8, 7, 6, 5, 4};
    tree->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("dblk"), pool, 6)));
    return tree;
}

struct Rig {
    Rig()
    {
        first.addGenotypeFromRiff(genotypeTree(3), 0.5);
        first.addGenotypeFromRiff(genotypeTree(5), 0.0);
    }
    QMGenotypePopulation first;
    QMGenotypePopulation second;
};

Rig& rig()
{
    static Rig* instance = new Rig;
    return *instance;
}

struct State {
    std::vector<int64_t> ids;
    std::vector<double> fitness;
    int genes, genotypes, blocks;
    std::vector<uint8_t> file;

    bool operator==(const State& o) const
    {
        if (ids != o.ids || genes != o.genes || genotypes != o.genotypes || blocks != o.blocks || file != o.file)
            return false;
        for (size_t i = 0; i < fitness.size(); ++i)
            if (!(fitness[i] == o.fitness[i] || (std::isnan(fitness[i]) && std::isnan(o.fitness[i]))))
                return false;
        return true;
    }
};

State stateOf(QMGenotypePopulation& population)
{
    State s;
    const QMVector<int64_t> ids = population.getMemberIds();
    for (int i = 0; i < ids.count(); ++i) {
        s.ids.push_back(ids[i]);
        double f = 0.0;
        population.getFitness(ids[i], &f);
        s.fitness.push_back(f);
    }
    s.genes = population.getGenePool()->getFreeCount();
    s.genotypes = population.getGenotypePool()->getFreeCount();
    s.blocks = population.getDataBlockPool()->getFreeCount();
    s.file = check.packed(population.writeRiff(), false);
    return s;
}

void feed(const QMSmartPtr<QMRiffPacker>& tree)
{
    Rig& r = rig();
    const State before = stateOf(r.first);
    const int answer = r.first.readRiff(tree);
    check(answer == kStatusDone || answer == kStatusBadData || answer == kStatusNoRoom
              || answer == kStatusNewerVersion,
          "unexpected answer");
    if (answer != kStatusDone) {
        check(stateOf(r.first) == before, "a refused file changed the population");
        return;
    }

    const QMVector<int64_t> ids = r.first.getMemberIds();
    const int added = ids.count() - static_cast<int>(before.ids.size());
    check(tree->getChunkId() == QMGenotypePopulation::kFileChunkId || added == 0, "another form added members");
    if (tree->getChunkId() == QMGenotypePopulation::kFileChunkId)
        check(added == tree->countChildren(QMGenotype::kChunkId), "not one member per genotype");
    for (int i = static_cast<int>(before.ids.size()); i < ids.count(); ++i) {
        double f = -1.0;
        check(r.first.getFitness(ids[i], &f), "a member read has no fitness answer");
        check(!std::isnan(f) && (f == 0.0 || f >= static_cast<double>(0.001f)), "a fitness was not cleaned");
        check(r.first.countMemberGenes(ids[i]) >= 1, "a member read has no genes");
    }

    // The whole population, written, reads into an empty one and writes the same bytes.
    const std::vector<uint8_t> written = check.packed(r.first.writeRiff(), true);
    QMSmartPtr<QMRiffPacker> again(new QMRiffPacker(written.data(), static_cast<int32_t>(written.size()), true));
    check(again->isValid(), "written file does not parse");
    check(r.second.readRiff(again) == kStatusDone, "written file does not read");
    check(check.packed(r.second.writeRiff(), true) == written, "written, read and written again differs");
    r.second.clearSelection(true);
    r.second.removeSelected();
    check(r.second.size() == 0, "the second population kept members");

    for (int i = static_cast<int>(before.ids.size()); i < ids.count(); ++i)
        r.first.removeMember(ids[i]);
    check(stateOf(r.first) == before, "removing the members read did not restore the population");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::feedTree(data, size, feed);
    return 0;
}
