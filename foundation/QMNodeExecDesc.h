#pragma once
// One compiled node of an execution order: which node runs, where each input reads from
// (source node, source port, buffer slot, and whether it reads the previous block), and
// the buffer slot of each output.
// Built on the message and worker threads; the audio thread only reads a finished one.

#include <cstdint>

#include "foundation/QMObject.h"
#include "foundation/QMVector.h"

namespace quillmere {

class QMNodeExecDesc : public QMObject {
public:
    QMNodeExecDesc();
    // A new identifier and copies of every vector.
    QMNodeExecDesc(const QMNodeExecDesc& other);
    QMNodeExecDesc& operator=(const QMNodeExecDesc&) = delete;
    ~QMNodeExecDesc() override;

    QMNodeExecDesc* clone() const override;
    const char* getClassName() const override { return "QMNodeExecDesc"; }

    int32_t getNodeIndex() const { return nodeIndex; }
    void setNodeIndex(int32_t index) { nodeIndex = index; }

    // Per input port: the source node's index, -1 when unconnected.
    QMVector<int32_t>& getInputNodes() { return inputNodes; }
    const QMVector<int32_t>& getInputNodes() const { return inputNodes; }
    // Per input port: the source's output port, -1 when unconnected.
    QMVector<int32_t>& getInputPorts() { return inputPorts; }
    const QMVector<int32_t>& getInputPorts() const { return inputPorts; }
    // Per input port: the buffer slot it reads, -1 for none.
    QMVector<int32_t>& getInputSlots() { return inputSlots; }
    const QMVector<int32_t>& getInputSlots() const { return inputSlots; }
    // Per input port: 1 when it reads its source's output of the previous block.
    QMVector<uint8_t>& getFeedbackFlags() { return feedbackFlags; }
    const QMVector<uint8_t>& getFeedbackFlags() const { return feedbackFlags; }
    // Per output port: its buffer slot.
    QMVector<int32_t>& getOutputSlots() { return outputSlots; }
    const QMVector<int32_t>& getOutputSlots() const { return outputSlots; }

private:
    void setDefaults();

    int32_t nodeIndex = -1;
    QMVector<int32_t> inputNodes;
    QMVector<int32_t> inputPorts;
    QMVector<int32_t> inputSlots;
    QMVector<uint8_t> feedbackFlags;
    QMVector<int32_t> outputSlots;
};

} // namespace quillmere
