// Breeding one child from two parents of 100 genes, by each crossover scheme, with a 2 KB
// and a 90 KB byte pool: BM_Breed/<scheme>/<pool bytes>. Scheme 1 copies the runs the
// genes address into the child's pool; scheme 2 copies genes and blends the pools byte by
// byte. Each iteration also returns the child's genes, as the reproduction cycle does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "evolution/QMGene.h"
#include "evolution/QMGenotype.h"
#include "evolution/QMItemBank.h"
#include "foundation/QMDataBlock.h"
#include "foundation/QMRandom.h"

using namespace quillmere;

namespace {

constexpr int kGenes = 100;
constexpr int kAttributes = 7;

// The real generator with the scheme choice (the first fair coin after arm) forced.
class SchemeRandom : public QMRandom {
public:
    void arm(int scheme) { forced = scheme; }

    bool chance(double p) override
    {
        if (forced != 0 && p == 0.5) {
            const bool poolCopy = forced == 1;
            forced = 0;
            return poolCopy;
        }
        return QMRandom::chance(p);
    }

private:
    int forced = 0;
};

// A parent laid out as encoded patches are: each gene's attributes address consecutive
// runs of its own stretch of the pool.
void makeParent(QMGenotype& genotype, QMDataBlock& block, int poolBytes, QMItemBank<QMGene>& genePool,
                QMRandom& random)
{
    genotype.setDataBlock(&block);
    const int perGene = poolBytes / kGenes;
    const int run = perGene / kAttributes > 255 ? 255 : perGene / kAttributes;
    for (int s = 0; s < kGenes; ++s)
        for (int a = 0; a < kAttributes; ++a)
            genotype.setGeneAttribute(s, a, s * perGene + a * run, static_cast<uint8_t>(run), true, &genePool);
    std::vector<uint8_t> pool(static_cast<size_t>(poolBytes));
    random.fillBytes(pool.data(), poolBytes);
    genotype.appendBytes(pool.data(), poolBytes);
}

void BM_Breed(benchmark::State& state)
{
    const int scheme = static_cast<int>(state.range(0));
    const int poolBytes = static_cast<int>(state.range(1));
    QMItemBank<QMGene> genePool(18750);
    SchemeRandom random;
    random.setSeed(2718);

    QMDataBlock blockA, blockB, childBlock;
    QMGenotype a, b, child;
    makeParent(a, blockA, poolBytes, genePool, random);
    makeParent(b, blockB, poolBytes, genePool, random);

    int64_t childBytes = 0;
    for (auto _ : state) {
        child.setDataBlock(&childBlock);
        random.arm(scheme);
        a.breed(&b, &child, nullptr, kGenes, &genePool, 0.05, static_cast<double>(0.02f), &random);
        childBytes += childBlock.getTotalLength();
        benchmark::DoNotOptimize(child.getGene(0));
        child.releaseGenes(&genePool);
        childBlock.clear(false);
    }
    state.SetBytesProcessed(childBytes);
}
BENCHMARK(BM_Breed)->Args({1, 2048})->Args({1, 92160})->Args({2, 2048})->Args({2, 92160});

} // namespace
