#pragma once
// Turns a genotype into a voice patch chunk tree that a voice can load, and a voice patch
// chunk tree into a genotype. Every gene stands for one operator; its attributes are byte
// offsets into the genotype's pool, pointing at the operator's class row, its parameter
// block, its input weights and controller maps and its routes. Decoding folds every
// offset and every value into range, so any genotype at all decodes into a loadable patch.
// No state of its own: both operations take what they work on explicitly. One thread at a
// time may use a given genotype (decoding consolidates its pool). Not for the audio thread.

#include <cstdint>

#include "evolution/QMGene.h"
#include "evolution/QMGenotype.h"
#include "evolution/QMItemBank.h"
#include "foundation/QMDataBlock.h"
#include "foundation/QMObject.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {

class QMGenotypeTranslator : public QMObject {
public:
    // Rows of the operator class table.
    static constexpr int32_t kClassRowCount = 18;
    // The row of the output operator.
    static constexpr int32_t kOutputRow = 5;
    // Gene layout: attribute indices and the sizes of the runs they address.
    static constexpr int32_t kClassAttribute = 0;
    static constexpr int32_t kParameterAttribute = 1;
    static constexpr int32_t kInputAttribute = 2;
    static constexpr int32_t kFirstFillerAttribute = 3;
    static constexpr int32_t kFillerAttributeCount = 4;
    static constexpr int32_t kFirstRouteAttribute = 7;
    static constexpr int32_t kInputCount = 16;
    // 16 weights (double) then 16 controller maps (int32).
    static constexpr int32_t kInputBytes = kInputCount * 8 + kInputCount * 4;
    // 32 int32 terms of the filler sequence per filler attribute.
    static constexpr int32_t kFillerTerms = 32;
    static constexpr int32_t kRouteBytes = 80;

    QMGenotypeTranslator() = default;
    QMGenotypeTranslator(const QMGenotypeTranslator& other) = default;
    QMGenotypeTranslator& operator=(const QMGenotypeTranslator&) = delete;
    ~QMGenotypeTranslator() override = default;

    QMGenotypeTranslator* clone() const override { return new QMGenotypeTranslator(*this); }
    const char* getClassName() const override { return "QMGenotypeTranslator"; }

    // A new "ptch" tree (never empty): "ver ", then one "op  " per gene from slot 0 up to
    // the first empty slot. Consolidates the genotype's pool (its content stays the same).
    // A null genotype gives a patch without operators.
    static QMSmartPtr<QMRiffPacker> patchFromGenotype(const QMGenotype* genotype);

    // Fills an empty genotype (no gene slots) from a "ptch" tree with at least one "op  ".
    // block, when not null, is emptied and becomes the genotype's pool; without one the
    // genotype's own pool is used and must be empty. The root gene becomes the index of the
    // gene of the patch's output operator (the first output operator, which is the one a
    // loaded voice keeps), or 0 when there is none.
    // False, with nothing changed, for a tree that is no "ptch", has no "op  " child or more
    // operators than a genotype may have genes, for a genotype that already has genes, and
    // for one without a pool or whose own pool is not empty. False also when genePool runs
    // out of genes or a gene would need too many attributes: the genotype is then emptied
    // again (its genes back in genePool, its pool empty, block kept), never left half made.
    static bool genotypeFromPatch(QMGenotype* genotype, QMDataBlock* block, QMItemBank<QMGene>* genePool,
                                  QMSmartPtr<QMRiffPacker> patch);

    // The class table: class identifier and the "attr" size the decoder writes for a row
    // (0 for a row outside the table).
    static int32_t getClassIdOfRow(int32_t row);
    static int32_t getParameterBytesOfRow(int32_t row);
    // The row of a class identifier, matched on its low 16 bits as a patch loader reads a
    // class; -1 for a class that has no row.
    static int32_t findClassRow(int32_t classId);
};

} // namespace quillmere
