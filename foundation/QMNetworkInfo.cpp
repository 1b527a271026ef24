/*
 * Builds and holds an execution order of owned descriptors. Insertion happens at the front, so an
 * order is assembled back to front: the descriptor added last has index 0. Slot numbers and the
 * slot total are kept apart, so handing out a slot does not raise the total.
 */
#include "foundation/QMNetworkInfo.h"

#include <algorithm>

#include "foundation/QMNodeExecDesc.h"

namespace quillmere {

QMNetworkInfo::QMNetworkInfo()
{
    execDescs.setDefaultItem(nullptr);
}

QMNetworkInfo::QMNetworkInfo(const QMNetworkInfo& other)
    : QMObject(other), checksum(other.checksum), outputSlotCount(other.outputSlotCount)
{
    execDescs.setDefaultItem(nullptr);
    execDescs.reserve(other.execDescs.count());
    // Through clone, so descriptor subclasses copy themselves.
    for (QMNodeExecDesc* desc : other.execDescs)
        execDescs.add(desc != nullptr ? desc->clone() : nullptr);
}

QMNetworkInfo::~QMNetworkInfo()
{
    // Pointers handed out by addExecDesc and getExecDesc dangle after this; null entries are
    // harmless to delete.
    for (QMNodeExecDesc* desc : execDescs)
        delete desc;
}

QMNetworkInfo* QMNetworkInfo::clone() const
{
    return new QMNetworkInfo(*this);
}

QMNodeExecDesc* QMNetworkInfo::addExecDesc()
{
    QMNodeExecDesc* desc = new QMNodeExecDesc();
    insertExecDescAtFront(desc);
    return desc;
}

void QMNetworkInfo::insertExecDescAtFront(QMNodeExecDesc* desc)
{
    try {
        // Growing comes before the shift because it can throw, while moving raw pointers cannot.
        execDescs.add(nullptr);
    } catch (...) {
        delete desc; // owned from the call on, so not leaked when the order cannot grow
        throw;
    }
    QMNodeExecDesc** first = execDescs.data();
    // Moves backward because the ranges overlap: [A, B, null] becomes [A, A, B], then [desc, A,
    // B].
    std::move_backward(first, first + execDescs.count() - 1, first + execDescs.count());
    first[0] = desc;
}

int32_t QMNetworkInfo::getChecksum() const
{
    return checksum;
}

void QMNetworkInfo::setChecksum(int32_t value)
{
    checksum = value;
}

int32_t QMNetworkInfo::getExecDescCount() const
{
    return execDescs.count();
}

QMNodeExecDesc* QMNetworkInfo::getExecDesc(int32_t index) const
{
    if (index < 0 || index >= execDescs.count())
        return nullptr;
    return execDescs[index];
}

bool QMNetworkInfo::containsNode(int32_t nodeIndex) const
{
    // Linear scan; entries may be null because copying preserves null positions.
    for (const QMNodeExecDesc* desc : execDescs)
        if (desc != nullptr && desc->getNodeIndex() == nodeIndex)
            return true;
    return false;
}

void QMNetworkInfo::addToCounter(int32_t n)
{
    // Unsigned so that an absurd total wraps instead of being undefined.
    outputSlotCount = static_cast<int32_t>(static_cast<uint32_t>(outputSlotCount) + static_cast<uint32_t>(n));
}

int32_t QMNetworkInfo::allocOutputSlot()
{
    const int32_t slot = nextOutputSlot;
    // Unsigned, so 2147483647 steps to -2147483648 without signed overflow.
    nextOutputSlot = static_cast<int32_t>(static_cast<uint32_t>(nextOutputSlot) + 1u);
    return slot;
}

int32_t QMNetworkInfo::getCounter() const
{
    // Changed only by addToCounter after construction, never by allocOutputSlot.
    return outputSlotCount;
}

} // namespace quillmere
