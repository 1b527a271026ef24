/*
 * Keeps the port counts of a graph node beside two per-input vectors, weights and bindings, whose
 * default items answer for inputs they do not hold. setPortCount changes the counts and resizes
 * both vectors with the input count; the input setters may grow a vector but leave the count
 * alone.
 */
#include "foundation/QMNetNode.h"

#include "foundation/QMString.h"

namespace quillmere {

QMNetNode::QMNetNode()
{
    // The defaults come before any resize, so inputs added by setPortCount start at weight 1.0 and
    // binding -1.
    inputWeights.setDefaultItem(1.0);
    inputValues.setDefaultItem(-1);
}

QMNetNode::QMNetNode(int32_t inputs, int32_t outputs)
    : QMNetNode()
{
    QMNetNode::setPortCount(kInputPort, inputs);
    QMNetNode::setPortCount(kOutputPort, outputs);
}

QMNetNode::QMNetNode(const QMNetNode& other)
    : QMObject(other), outputCount(other.outputCount), inputCount(other.inputCount)
{
    // This constructor does not delegate to the default one, so it sets the default items itself
    // before copying.
    inputWeights.setDefaultItem(1.0);
    inputValues.setDefaultItem(-1);
    inputWeights.copyItems(other.inputWeights);
    inputValues.copyItems(other.inputValues);
}

QMNetNode::~QMNetNode() = default;

QMNetNode* QMNetNode::clone() const
{
    return new QMNetNode(*this);
}

void QMNetNode::setVisited(bool state)
{
    visited = state;
}

QMSmartPtr<QMString> QMNetNode::getPortName(int32_t, int32_t) const
{
    return QMSmartPtr<QMString>();
}

bool QMNetNode::setPortCount(int32_t kind, int32_t count)
{
    // A negative count would make the port loops of the compiler and the renderer
    // disagree with the vectors' sizes.
    if (count < 0)
        count = 0;
    if (kind == kInputPort) {
        inputCount = count;
        inputWeights.resize(count);
        inputValues.resize(count);
    } else if (kind == kOutputPort) {
        outputCount = count;
    }
    return true;
}

int32_t QMNetNode::getPortCount(int32_t kind) const
{
    if (kind == kInputPort)
        return inputCount;
    if (kind == kOutputPort)
        return outputCount;
    return 0;
}

void QMNetNode::setInputWeight(int32_t input, double weight)
{
    inputWeights.setItemAt(input, weight);
}

void QMNetNode::setInputValue(int32_t input, int32_t value)
{
    inputValues.setItemAt(input, value);
}

int32_t QMNetNode::getInputValue(int32_t input) const
{
    return inputValues.itemAt(input);
}

bool QMNetNode::getExtensionFlag(int32_t) const
{
    return false;
}

} // namespace quillmere
