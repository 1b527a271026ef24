#pragma once
// A route of a signal graph: one output port of a source node feeds one input port of a
// destination node. Nodes are named by their index in the network copy's node list, so
// the network renumbers its routes whenever it moves or removes nodes.
// Not thread-safe; edited together with its network.

#include <cstdint>

#include "foundation/QMObject.h"

namespace quillmere {

class QMNetRoute : public QMObject {
public:
    QMNetRoute(int32_t sourceNode, int32_t sourceOutput, int32_t destNode, int32_t destInput);
    // A new identifier, the same four indices.
    QMNetRoute(const QMNetRoute& other);
    QMNetRoute& operator=(const QMNetRoute&) = delete;
    ~QMNetRoute() override;

    QMNetRoute* clone() const override;
    const char* getClassName() const override { return "QMNetRoute"; }

    int32_t getSourceNode() const { return sourceNode; }
    int32_t getSourceOutput() const { return sourceOutput; }
    int32_t getDestNode() const { return destNode; }
    int32_t getDestInput() const { return destInput; }
    void setSourceNode(int32_t index) { sourceNode = index; }
    void setSourceOutput(int32_t port) { sourceOutput = port; }
    void setDestNode(int32_t index) { destNode = index; }
    void setDestInput(int32_t port) { destInput = port; }

    bool matches(int32_t source, int32_t output, int32_t dest, int32_t input) const
    {
        return sourceNode == source && sourceOutput == output && destNode == dest && destInput == input;
    }

private:
    int32_t sourceNode;
    int32_t sourceOutput;
    int32_t destNode;
    int32_t destInput;
};

} // namespace quillmere
