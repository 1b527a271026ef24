#pragma once
// Message thread only.
//
// The undo memo of what one slot of a population display holds: a genotype (its "gtyp"
// bytes, fitness and marker) or nothing, before and after a change. Deleting, cutting,
// pasting, dropping and importing record one per slot they change.

#include <juce_core/juce_core.h>

#include "foundation/QMTransactionMemo.h"

namespace quillmere {

class QMPopulationDisplayComponent;

class QMPopDocSwapGenotypesMemo : public QMTransactionMemo {
public:
    // The new side is given (empty bytes: the slot is to be empty); the old side is read from
    // the slot now. applied tells whether the change was made already (the member exists).
    QMPopDocSwapGenotypesMemo(QMPopulationDisplayComponent* display, int slot, bool newMarker, bool applied,
                              const juce::MemoryBlock& newBytes, double newFitness);
    ~QMPopDocSwapGenotypesMemo() override;

    // Applied: the old side goes back; else the new side is put in. A side with bytes puts a
    // copy of them into the slot with its fitness and marker; a side without empties it.
    void toggle() override;

    int getSlot() const { return slot; }
    const juce::MemoryBlock& getNewBytes() const { return newBytes; }
    const juce::MemoryBlock& getOldBytes() const { return oldBytes; }
    double getOldFitness() const { return oldFitness; }
    bool getOldMarker() const { return oldMarker; }

private:
    void apply(const juce::MemoryBlock& bytes, double fitness, bool marker);

    QMPopulationDisplayComponent* display;
    juce::MemoryBlock newBytes;
    juce::MemoryBlock oldBytes;
    int slot;
    double newFitness;
    double oldFitness;
    bool newMarker;
    bool oldMarker;
};

} // namespace quillmere
