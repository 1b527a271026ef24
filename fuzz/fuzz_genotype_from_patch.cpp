// The genotype translator's encoder on arbitrary patches: the input parsed as a chunk tree
// and handed to genotypeFromPatch (into a block of the caller's, and into the genotype's
// own empty pool), and to the evolution engine facade's addGenotypeFromPatch (the input as
// it stands, and the tree written again with its checksum, which the facade verifies).
// The encoder takes exactly a "ptch" with 1 .. kMaxGeneCount "op  " children; a refusal
// leaves the genotype empty and every gene in its pool. A genotype made holds one gene per
// operator, its root is the first output operator, it decodes into a patch of as many
// operators, and encoding that patch again decodes to the very same bytes. The facade adds
// a member exactly when the encoder takes the patch, whose patch is the decoded one.
#include <cstdint>
#include <vector>

#include "evolution/QMEvolutionEngine.h"
#include "evolution/QMGene.h"
#include "evolution/QMGenotype.h"
#include "evolution/QMGenotypeTranslator.h"
#include "evolution/QMItemBank.h"
#include "foundation/QMByteOrder.h"
#include "foundation/QMDataBlock.h"
#include "foundation/QMRiffPacker.h"
#include "fuzz/FuzzSupport.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMPolyPatch.h"

using namespace quillmere;

namespace {

const fuzz::Checks check{"fuzz_genotype_from_patch", "patch"};

// The facade's answer for bytes that give no genotype.
constexpr int32_t kNoSuchGenotype = kStatusQueued;

struct Rig {
    Rig() : genePool(QMGenotype::kMaxGeneCount + 100)
    {
        check(evolution.createPopulation(0, 0, &population) == kStatusDone, "createPopulation failed");
    }
    QMItemBank<QMGene> genePool;
    QMEvolutionEngine evolution;
    int64_t population = 0;
};

Rig& rig()
{
    static Rig* instance = new Rig;
    return *instance;
}

std::vector<uint8_t> bytesOf(const QMSmartPtr<QMRiffPacker>& tree)
{
    return check.packed(tree, false);
}

// The packed "op  " children of a patch, in order.
std::vector<std::vector<uint8_t>> operatorsOf(const QMSmartPtr<QMRiffPacker>& patch)
{
    std::vector<std::vector<uint8_t>> ops;
    for (int32_t c = 0; c < patch->getChildCount(); ++c) {
        const QMSmartPtr<QMRiffPacker> child = patch->getChild(c);
        if (child && child->getChunkId() == QMOperator::kOperatorChunkId)
            ops.push_back(bytesOf(child));
    }
    return ops;
}

// The index among the operators of the first whose "clas" names the output operator (on
// its low 16 bits, as a loader reads a class), or 0.
int32_t expectedRoot(const QMSmartPtr<QMRiffPacker>& patch)
{
    int32_t index = 0;
    for (int32_t c = 0; c < patch->getChildCount(); ++c) {
        const QMSmartPtr<QMRiffPacker> op = patch->getChild(c);
        if (!op || op->getChunkId() != QMOperator::kOperatorChunkId)
            continue;
        const QMSmartPtr<QMRiffPacker> clas = op->findChild(QMOperator::kClassChunkId);
        if (clas && clas->getDataSize() >= 4 && readLE<uint16_t>(clas->getData()) == (kClassIdOutput & 0xFFFF))
            return index;
        ++index;
    }
    return 0;
}

// Encodes the patch into a fresh genotype (into block, or into the genotype's own pool);
// answers whether it was taken and, when it was, the patch the genotype decodes to.
bool encode(const QMSmartPtr<QMRiffPacker>& patch, bool ownPool, QMSmartPtr<QMRiffPacker>* decoded)
{
    Rig& r = rig();
    const int32_t freeGenes = r.genePool.getFreeCount();
    QMDataBlock block;
    QMGenotype genotype;
    if (ownPool)
        genotype.setDataBlock(&block);
    const bool taken = QMGenotypeTranslator::genotypeFromPatch(&genotype, ownPool ? nullptr : &block, &r.genePool,
                                                               patch);
    if (!taken) {
        check(genotype.getGeneSlotCount() == 0, "a refused patch left genes in the genotype");
        check(r.genePool.getFreeCount() == freeGenes, "a refused patch kept genes from the pool");
        check(block.getTotalLength() == 0, "a refused patch left bytes in the pool");
        return false;
    }
    const int32_t operators = patch->countChildren(QMOperator::kOperatorChunkId);
    check(genotype.getGeneSlotCount() == operators && genotype.countLeadingGenes() == operators,
          "not one gene per operator");
    check(genotype.getRootGene() == expectedRoot(patch), "the root gene is not the first output operator");
    *decoded = QMGenotypeTranslator::patchFromGenotype(&genotype);
    check((*decoded)->countChildren(QMOperator::kOperatorChunkId) == operators, "decoded to another operator count");
    genotype.releaseGenes(&r.genePool);
    check(r.genePool.getFreeCount() == freeGenes, "genes did not go back to the pool");
    return true;
}

void feedFacade(const std::vector<uint8_t>& bytes, bool encodable, const QMSmartPtr<QMRiffPacker>& decoded)
{
    Rig& r = rig();
    QMEvolutionEngine& evolution = r.evolution;
    int64_t id = 0;
    const int32_t answer =
        evolution.addGenotypeFromPatch(r.population, bytes.data(), static_cast<int32_t>(bytes.size()), &id);
    int32_t members = -1;
    check(evolution.getMemberCount(r.population, &members) == kStatusDone, "getMemberCount refused");
    if (answer != kStatusDone) {
        check(answer == kNoSuchGenotype || answer == kStatusNoRoom, "addGenotypeFromPatch answered something else");
        check(answer == kStatusNoRoom || !encodable || decoded.isNull(), "the facade refused a patch the encoder takes");
        check(members == 0, "a refused patch added a member");
        return;
    }
    check(encodable, "the facade took a patch the encoder refuses");
    check(members == 1 && id != 0, "a taken patch added no member");
    int32_t size = 0;
    check(evolution.getGenotypePatchByteSize(r.population, id, &size) == kStatusDone && size > 0,
          "the member has no patch size");
    std::vector<uint8_t> written(static_cast<size_t>(size));
    check(evolution.writeGenotypePatch(r.population, id, written.data(), size) == kStatusDone,
          "the member's patch is not written");
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(written.data(), size, true));
    check(tree->isValid(), "the member's patch does not parse");
    check(operatorsOf(tree) == operatorsOf(decoded), "the member decodes to another patch");
    check(evolution.removeGenotype(r.population, id) == kStatusDone, "the member cannot be removed");
}

void feed(const QMSmartPtr<QMRiffPacker>& patch)
{
    QMSmartPtr<QMRiffPacker> decoded;
    const bool taken = encode(patch, false, &decoded);
    const int32_t operators = patch->countChildren(QMOperator::kOperatorChunkId);
    const bool expected = patch->getChunkId() == QMPolyPatch::kPatchChunkId && operators >= 1
                          && operators <= QMGenotype::kMaxGeneCount;
    // More routes per operator than a gene has attributes is the only other refusal.
    if (!expected)
        check(!taken, "the encoder took what is no patch with operators");

    if (taken) {
        QMSmartPtr<QMRiffPacker> ownPoolDecoded;
        check(encode(patch, true, &ownPoolDecoded), "the genotype's own pool refused what a block took");
        check(bytesOf(ownPoolDecoded) == bytesOf(decoded), "the genotype's own pool decodes differently");
        // Encoding what was decoded decodes to the very same patch.
        QMSmartPtr<QMRiffPacker> again;
        check(encode(decoded, false, &again), "a decoded patch does not encode");
        check(bytesOf(again) == bytesOf(decoded), "encoded, decoded, encoded and decoded again differs");
    }
    feedFacade(check.packed(patch, true), taken, decoded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    // The bytes as they stand: most fail the checksum, and must add nothing.
    if (size > 0) {
        Rig& r = rig();
        int64_t id = 0;
        const int32_t answer = r.evolution.addGenotypeFromPatch(r.population, data, static_cast<int32_t>(size), &id);
        check(answer == kStatusDone || answer == kNoSuchGenotype || answer == kStatusNoRoom,
              "addGenotypeFromPatch answered something else");
        if (answer == kStatusDone)
            check(r.evolution.removeGenotype(r.population, id) == kStatusDone, "the member cannot be removed");
    }
    fuzz::feedTree(data, size, feed);
    return 0;
}
