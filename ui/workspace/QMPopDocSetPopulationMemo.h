#pragma once
// Message thread only.
//
// The undo memo of a whole population display: every slot's genotype ("gtyp" bytes, empty
// for an empty slot) and fitness at one moment. Breeding and removing the unfit members
// record one before (not applied) and one after (applied); undoing empties the slots with
// the after-memo and puts the recorded population back with the before-memo, slot by slot.
// Markers are not recorded.

#include <vector>

#include <juce_core/juce_core.h>

#include "foundation/QMTransactionMemo.h"

namespace quillmere {

class QMPopulationDisplayComponent;

class QMPopDocSetPopulationMemo : public QMTransactionMemo {
public:
    // Records slots 0 .. slotCount - 1 now.
    QMPopDocSetPopulationMemo(QMPopulationDisplayComponent* display, int slotCount, bool applied);
    ~QMPopDocSetPopulationMemo() override;

    // Applied: every recorded slot is emptied. Else every slot gets its recorded genotype
    // (a copy) and fitness, or is emptied.
    void toggle() override;

    int getSlotCount() const { return slotCount; }
    const juce::MemoryBlock& getBytes(int slot) const { return bytes[static_cast<size_t>(slot)]; }
    double getFitness(int slot) const { return fitness[static_cast<size_t>(slot)]; }

private:
    QMPopulationDisplayComponent* display;
    int slotCount;
    std::vector<juce::MemoryBlock> bytes;
    std::vector<double> fitness;
};

} // namespace quillmere
