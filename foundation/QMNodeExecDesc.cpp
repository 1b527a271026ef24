#include "foundation/QMNodeExecDesc.h"

namespace quillmere {

QMNodeExecDesc::QMNodeExecDesc()
{
    setDefaults();
}

QMNodeExecDesc::QMNodeExecDesc(const QMNodeExecDesc& other)
    : QMObject(other), nodeIndex(other.nodeIndex)
{
    setDefaults();
    inputNodes.copyItems(other.inputNodes);
    inputPorts.copyItems(other.inputPorts);
    inputSlots.copyItems(other.inputSlots);
    feedbackFlags.copyItems(other.feedbackFlags);
    outputSlots.copyItems(other.outputSlots);
}

QMNodeExecDesc::~QMNodeExecDesc() = default;

QMNodeExecDesc* QMNodeExecDesc::clone() const
{
    return new QMNodeExecDesc(*this);
}

void QMNodeExecDesc::setDefaults()
{
    // Reads past the end mean "no slot" and "current block", never a log line.
    inputSlots.setDefaultItem(-1);
    feedbackFlags.setDefaultItem(0);
    outputSlots.setDefaultItem(-1);
}

} // namespace quillmere
