/*
 * Carries host parameter moves from any thread to one reader and decides which of them bind. put
 * writes a move into a ring cell and publishes it through the cell's sequence; take reads the
 * cells in order and frees each for the next lap. accept then judges a taken move by its stamped
 * time, not by when it was read.
 */
#include "plugin/VelmoraHostParameterLearn.h"

namespace quillmere {

// A bounded queue in the style of a sequence-numbered ring: each cell's sequence says whose
// turn it is, so producers claim cells with one compare-and-swap and the consumer sees a
// cell only once its producer has finished writing it.

VelmoraHostParameterInbox::VelmoraHostParameterInbox()
{
    for (uint32_t i = 0; i < kCapacity; ++i)
        cells[i].sequence.store(i, std::memory_order_relaxed);
}

bool VelmoraHostParameterInbox::put(int index, double arrivalMs)
{
    uint32_t position = writePosition.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells[position & (kCapacity - 1)];
        const uint32_t sequence = cell.sequence.load(std::memory_order_acquire);
        // Signed, so it stays right when the counters wrap. Zero is a free cell; negative is one
        // still holding the move from 256 positions ago, so the ring is full; positive means
        // another producer claimed it first.
        const int32_t difference = static_cast<int32_t>(sequence - position);
        if (difference == 0) {
            if (writePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                cell.index = index;
                cell.arrivalMs = arrivalMs;
                cell.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        } else if (difference < 0) {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            position = writePosition.load(std::memory_order_relaxed);
        }
    }
}

bool VelmoraHostParameterInbox::take(int& index, double& arrivalMs)
{
    Cell& cell = cells[readPosition & (kCapacity - 1)];
    const uint32_t sequence = cell.sequence.load(std::memory_order_acquire);
    if (static_cast<int32_t>(sequence - (readPosition + 1)) < 0)
        return false;
    index = cell.index;
    arrivalMs = cell.arrivalMs;
    // Frees the cell for the next lap: after position 3 is read it holds 259, the value put
    // expects there.
    cell.sequence.store(readPosition + kCapacity, std::memory_order_release);
    ++readPosition;
    return true;
}

bool VelmoraHostParameterLearnWindow::accept(int index, double arrivalMs)
{
    // A window opened at 1000 ends at 1500: a move at exactly 1500 opens a new one, where the same
    // index may bind again.
    if (open && arrivalMs >= windowEndMs)
        clear();
    if (open && taken >= kMostTakenPerWindow)
        return false;
    if (!open) {
        open = true;
        windowEndMs = arrivalMs + kWindowMs;
    }
    if (index == lastTaken)
        return false;
    ++taken;
    lastTaken = index;
    return true;
}

void VelmoraHostParameterLearnWindow::clear()
{
    open = false;
    taken = 0;
    lastTaken = -1;
}

} // namespace quillmere
