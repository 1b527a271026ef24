// The genotype translator at 100 operators: BM_PatchFromGenotype decodes an encoded
// patch's genotype into a patch tree; BM_GenotypeFromPatch encodes the patch into a
// genotype from the pools (and returns the genes, as a re-encoded child's are).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "evolution/QMGene.h"
#include "evolution/QMGenotype.h"
#include "evolution/QMGenotypeTranslator.h"
#include "evolution/QMItemBank.h"
#include "foundation/QMByteOrder.h"
#include "foundation/QMDataBlock.h"
#include "foundation/QMRandom.h"
#include "foundation/QMRiffPacker.h"

using namespace quillmere;

namespace {

// The array parameter takes exactly four characters plus the terminator, so an id of any other
// length fails to compile; that is why "ver " and "op  " are padded with spaces.
QMSmartPtr<QMRiffPacker> dataChunk(const char (&id)[5], const std::vector<uint8_t>& bytes)
{
    return QMSmartPtr<QMRiffPacker>(
        new QMRiffPacker(qmFourCC(id), bytes.data(), static_cast<int32_t>(bytes.size())));
}

// Packs the values back to back, four little-endian bytes each, so the four values of the "ver "
// chunk make 16 bytes of data.
std::vector<uint8_t> int32s(std::initializer_list<int32_t> values)
{
    std::vector<uint8_t> out;
    for (int32_t v : values)
        appendLE<int32_t>(out, v);
    return out;
}

// A patch of operators of every class in turn, each with its parameter block, 16 input
// weights and maps, and one or two routes from earlier operators.
QMSmartPtr<QMRiffPacker> patchOfOperators(int count)
{
    QMRandom random;
    // The fixed seed gives both benchmarks, on every run, the same parameter bytes, which keeps
    // their timings comparable.
    random.setSeed(100);
    QMSmartPtr<QMRiffPacker> patch(new QMRiffPacker(qmFourCC("ptch")));
    patch->addChild(dataChunk("ver ", int32s({1, 4, 0, 0})));
    for (int i = 0; i < count; ++i) {
        const int32_t row = i % QMGenotypeTranslator::kClassRowCount;
        QMSmartPtr<QMRiffPacker> op(new QMRiffPacker(qmFourCC("op  ")));
        op->addChild(dataChunk("clas", int32s({QMGenotypeTranslator::getClassIdOfRow(row)})));
        std::vector<uint8_t> attr(static_cast<size_t>(QMGenotypeTranslator::getParameterBytesOfRow(row)));
        random.fillBytes(attr.data(), static_cast<int32_t>(attr.size()));
        // A class row may have no parameter bytes; its operator then carries no "attr" chunk at
        // all rather than an empty one.
        if (!attr.empty())
            op->addChild(dataChunk("attr", attr));
        QMSmartPtr<QMRiffPacker> inputs(new QMRiffPacker(qmFourCC("inpt")));
        for (int k = 0; k < 16; ++k) {
            std::vector<uint8_t> weight(8, 0);
            // A little-endian double keeps its sign and exponent in the last two bytes: 0x3FF0
            // there with six zero bytes below is exactly 1.0.
            weight[6] = 0xF0;
            weight[7] = 0x3F; // 1.0
            inputs->addChild(dataChunk("insc", weight));
            inputs->addChild(dataChunk("cmap", int32s({-1})));
        }
        op->addChild(inputs);
        // Even operators get one route and odd ones two: for i = 3 the third and fifth values are
        // -1 and 0, then -2 and 1.
        for (int r = 0; r < 1 + i % 2; ++r)
            op->addChild(dataChunk("rout", int32s({0, 0, -1 - r, 0, r, 0})));
        patch->addChild(op);
    }
    return patch;
}

// Encodes once before the loop, so only decoding is timed, together with freeing each decoded tree
// as its pointer goes out of scope.
void BM_PatchFromGenotype(benchmark::State& state)
{
    QMItemBank<QMGene> genePool(18750);
    QMDataBlock block;
    QMGenotype genotype;
    QMGenotypeTranslator::genotypeFromPatch(&genotype, &block, &genePool,
                                            patchOfOperators(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        QMSmartPtr<QMRiffPacker> patch = QMGenotypeTranslator::patchFromGenotype(&genotype);
        benchmark::DoNotOptimize(patch.get());
    }
    // Items are operators, not patches: each iteration counts 100 with the registered argument.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PatchFromGenotype)->Arg(100);

void BM_GenotypeFromPatch(benchmark::State& state)
{
    QMItemBank<QMGene> genePool(18750);
    QMDataBlock block;
    QMGenotype genotype;
    QMSmartPtr<QMRiffPacker> patch = patchOfOperators(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!QMGenotypeTranslator::genotypeFromPatch(&genotype, &block, &genePool, patch))
            state.SkipWithError("encoding failed");
        // Gene 0 has to be read before releaseGenes hands the genes back to the pool.
        benchmark::DoNotOptimize(genotype.getGene(0));
        // Both resets run inside the timed loop, so their cost is part of the figure; they keep
        // genes and bytes from one pass out of the next.
        genotype.releaseGenes(&genePool);
        block.clear(false);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GenotypeFromPatch)->Arg(100);

} // namespace
