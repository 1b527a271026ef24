/*
 * Switches one slot between two fitness values: the constructor reads the old one from the display
 * and marks the memo applied, so the first toggle puts the old value back.
 */
#include "ui/workspace/QMPopDocChangeFitnessMemo.h"

#include "ui/workspace/QMPopulationDisplayComponent.h"

namespace quillmere {

QMPopDocChangeFitnessMemo::QMPopDocChangeFitnessMemo(QMPopulationDisplayComponent* owner, int slotIndex,
                                                     double fitness)
    : QMTransactionMemo(true), display(owner), slot(slotIndex), newFitness(fitness),
      oldFitness(owner->getFitnessAt(slotIndex))
{
}

QMPopDocChangeFitnessMemo::~QMPopDocChangeFitnessMemo() = default;

void QMPopDocChangeFitnessMemo::toggle()
{
    display->setFitnessAt(slot, toggleState ? oldFitness : newFitness);
    toggleState = !toggleState;
}

} // namespace quillmere
