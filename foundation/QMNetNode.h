#pragma once
// A node of a signal graph: input and output port counts, a weight and a parameter
// binding per input, and the mark that compiling and pruning leave on reached nodes.
// Operators derive from it and override the port operations.
// Audio thread: the getters may be called while rendering; setPortCount and the input
// setters may allocate (they grow the per-input vectors), so they run only on the message
// and worker threads, under the owner's render lock when the node is live.

#include <cstdint>

#include "foundation/QMObject.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"

namespace quillmere {

class QMString;

class QMNetNode : public QMObject {
public:
    static constexpr int32_t kInputPort = 1;
    static constexpr int32_t kOutputPort = 2;

    QMNetNode();
    // Convenience for plain nodes: inputCount inputs (weight 1.0, unbound) and outputCount outputs.
    QMNetNode(int32_t inputCount, int32_t outputCount);
    // A new identifier, the same ports, weights and bindings, and no visited mark.
    QMNetNode(const QMNetNode& other);
    QMNetNode& operator=(const QMNetNode&) = delete;
    ~QMNetNode() override;

    QMNetNode* clone() const override;
    const char* getClassName() const override { return "QMNetNode"; }
    void reset() override {}
    void setActive(bool state) override { QMObject::setActive(state); }

    virtual void setVisited(bool state);
    // Empty for a plain node; operators name their ports.
    virtual QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const;
    // Kind 1 sets the input count and resizes the weights and bindings (new inputs get
    // weight 1.0 and no binding); kind 2 sets the output count; other kinds change
    // nothing. A negative count counts as 0. Always answers true.
    virtual bool setPortCount(int32_t kind, int32_t count);
    // The input count for kind 1, the output count for kind 2, else 0.
    virtual int32_t getPortCount(int32_t kind) const;
    // Grows the weights when needed; a negative input changes nothing.
    virtual void setInputWeight(int32_t input, double weight);
    // 1.0 for an input outside the stored weights. Not virtual: operators read their
    // weights every block.
    double getInputWeight(int32_t input) const { return inputWeights.itemAt(input); }
    // Grows the bindings when needed; a negative input changes nothing.
    virtual void setInputValue(int32_t input, int32_t value);
    // -1 (unbound) for an input outside the stored bindings.
    virtual int32_t getInputValue(int32_t input) const;
    virtual bool getExtensionFlag(int32_t which) const;

    bool isVisited() const { return visited; }
    int32_t getInputCount() const { return inputCount; }
    int32_t getOutputCount() const { return outputCount; }

private:
    int32_t outputCount = 0;
    int32_t inputCount = 0;
    QMVector<double> inputWeights;
    QMVector<int32_t> inputValues;
    bool visited = false;
};

} // namespace quillmere
