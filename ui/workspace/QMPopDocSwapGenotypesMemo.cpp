/*
 * Holds both sides of a change to one slot and puts in the side that is not there now; the
 * constructor must run before the slot changes, as it reads the old side from the display.
 */
#include "ui/workspace/QMPopDocSwapGenotypesMemo.h"

#include "ui/workspace/QMPopulationDisplayComponent.h"

namespace quillmere {

QMPopDocSwapGenotypesMemo::QMPopDocSwapGenotypesMemo(QMPopulationDisplayComponent* owner, int slotIndex,
                                                     bool marker, bool applied, const juce::MemoryBlock& bytes,
                                                     double fitness)
    : QMTransactionMemo(applied), display(owner), newBytes(bytes), oldBytes(owner->getGenotypeBytesAt(slotIndex)),
      slot(slotIndex), newFitness(fitness), oldFitness(owner->getFitnessAt(slotIndex)), newMarker(marker),
      oldMarker(owner->getMarkerAt(slotIndex))
{
}

QMPopDocSwapGenotypesMemo::~QMPopDocSwapGenotypesMemo() = default;

void QMPopDocSwapGenotypesMemo::toggle()
{
    if (toggleState)
        apply(oldBytes, oldFitness, oldMarker);
    else
        apply(newBytes, newFitness, newMarker);
    toggleState = !toggleState;
}

void QMPopDocSwapGenotypesMemo::apply(const juce::MemoryBlock& bytes, double fitness, bool marker)
{
    // No bytes means an empty slot, so its fitness and marker are not applied.
    if (bytes.isEmpty()) {
        display->removeGenotypeAt(slot);
        return;
    }
    // The member must be in the slot before its fitness and marker are set, since both are
    // addressed by slot.
    display->replaceGenotypeAt(slot, bytes);
    display->setFitnessAt(slot, fitness);
    display->setMarkerAt(slot, marker);
}

} // namespace quillmere
