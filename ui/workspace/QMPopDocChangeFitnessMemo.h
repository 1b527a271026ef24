#pragma once
// Message thread only.
//
// The undo memo of one genotype's fitness in a population display: it switches the slot's
// member between the fitness before the first of a run of Up and Down presses and the
// latest one. Made before the new fitness is stored, so it reads the old one itself.

#include "foundation/QMTransactionMemo.h"

namespace quillmere {

class QMPopulationDisplayComponent;

class QMPopDocChangeFitnessMemo : public QMTransactionMemo {
public:
    // Applied from the start (the creator stores newFitness right after); oldFitness is the
    // slot's fitness now.
    QMPopDocChangeFitnessMemo(QMPopulationDisplayComponent* display, int slot, double newFitness);
    ~QMPopDocChangeFitnessMemo() override;

    // Applied: the old fitness goes back; else the new one is set.
    void toggle() override;

    // The creator keeps it up to date while the same icon is rated on.
    void setNewFitness(double value) { newFitness = value; }
    double getNewFitness() const { return newFitness; }
    double getOldFitness() const { return oldFitness; }
    int getSlot() const { return slot; }

private:
    QMPopulationDisplayComponent* display;
    int slot;
    double newFitness;
    double oldFitness;
};

} // namespace quillmere
