/*
 * Copies the genotype bytes and fitness of a display's first slots, and toggle either empties
 * those slots or writes the copies back.
 */
#include "ui/workspace/QMPopDocSetPopulationMemo.h"

#include "ui/workspace/QMPopulationDisplayComponent.h"

namespace quillmere {

QMPopDocSetPopulationMemo::QMPopDocSetPopulationMemo(QMPopulationDisplayComponent* owner, int count, bool applied)
    : QMTransactionMemo(applied), display(owner), slotCount(count > 0 ? count : 0)
{
    bytes.reserve(static_cast<size_t>(slotCount));
    fitness.reserve(static_cast<size_t>(slotCount));
    for (int i = 0; i < slotCount; ++i) {
        bytes.push_back(display->getGenotypeBytesAt(i));
        // An empty slot records 0.0 so that both vectors keep one entry per slot and share the
        // index.
        fitness.push_back(bytes.back().isEmpty() ? 0.0 : display->getFitnessAt(i));
    }
}

QMPopDocSetPopulationMemo::~QMPopDocSetPopulationMemo() = default;

void QMPopDocSetPopulationMemo::toggle()
{
    if (toggleState) {
        for (int i = 0; i < slotCount; ++i)
            display->replaceGenotypeAt(i, juce::MemoryBlock());
    } else {
        for (int i = 0; i < slotCount; ++i) {
            const juce::MemoryBlock& recorded = bytes[static_cast<size_t>(i)];
            display->replaceGenotypeAt(i, recorded);
            // Fitness goes in after the genotype it belongs to; a slot just emptied gets none.
            if (!recorded.isEmpty())
                display->setFitnessAt(i, fitness[static_cast<size_t>(i)]);
        }
    }
    toggleState = !toggleState;
}

} // namespace quillmere
