/*
 * Keeps the input count of a many-input operator in step between its ports and its parameter
 * block, and starts each block's mix. Construction opens all 16 inputs before a parameter block is
 * applied; later changes go through setPortCount or applyParameters, which update both sides.
 * mixFirstInput then fills the output from input 0 and returns how many inputs a derived class may
 * combine.
 */
#include "synth/operators/QMMultiInputOperator.h"

#include "dsp/QMDspBase.h"

namespace quillmere {

namespace {

constexpr QMMultiInputOperator::Parameters kDefaults = {1};

} // namespace

QMMultiInputOperator::QMMultiInputOperator(QMRenderEngineAttributes* attributes)
    : QMOperator(attributes)
{
    setPortCounts(kMaxInputPorts, 1);
    // In a constructor this virtual call resolves to this class, never to a derived override.
    applyParameters(&kDefaults);
}

QMMultiInputOperator::QMMultiInputOperator(QMRenderEngineAttributes* attributes,
                                           const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(attributes, chunk)
{
    // Room for every input first: cutting to the default single input here would lose
    // the stored weights and values of the others before the block names their count.
    setPortCounts(kMaxInputPorts, 1);
    applyParametersFromChunk(chunk);
}

QMMultiInputOperator::QMMultiInputOperator(const QMMultiInputOperator& other)
    : QMOperator(other), block(other.block)
{
    for (int32_t i = 0; i < kMaxInputPorts; ++i)
        inputGains[i] = other.inputGains[i];
    // A copied vector need not keep its source's spare capacity, so the room is made again.
    reserveInputs();
}

void QMMultiInputOperator::reserveInputs()
{
    const int32_t inputs = getPortCount(kInputPort);
    // The base version leaves block.inputCount alone while the ports go, say, from 3 to 16 and
    // back to 3.
    QMNetNode::setPortCount(kInputPort, kMaxInputPorts);
    QMNetNode::setPortCount(kInputPort, inputs);
}

void QMMultiInputOperator::reset()
{
    for (QMInputGain& gain : inputGains)
        gain.clear();
}

bool QMMultiInputOperator::setPortCount(int32_t kind, int32_t count)
{
    // A negative count would reach the block and, folded, become a different count from
    // the ports the node really has.
    if (kind != kInputPort || count < 0 || count > kMaxInputPorts || count == getPortCount(kInputPort))
        return false;
    QMNetNode::setPortCount(kInputPort, count);
    block.inputCount = count;
    return true;
}

bool QMMultiInputOperator::canChangePortCount(int32_t kind) const
{
    return kind == kInputPort && getPortCount(kInputPort) < kMaxInputPorts;
}

void QMMultiInputOperator::applyParameters(const void* source)
{
    if (source == nullptr)
        return;
    copyIntoParameterBlock(source);
    // Folded before use, since the count sizes the ports and bounds the walk over inputGains.
    block.inputCount = wrapInteger(block.inputCount, 1, kMaxInputPorts);
    if (block.inputCount != getPortCount(kInputPort))
        QMNetNode::setPortCount(kInputPort, block.inputCount);
}

bool QMMultiInputOperator::isInputControllable(int32_t input) const
{
    return input >= 0 && input < getPortCount(kInputPort);
}

int32_t QMMultiInputOperator::mixFirstInput(int32_t inputCount, double** inputs, double* out, int32_t frames)
{
    int32_t count = getPortCount(kInputPort);
    if (count > inputCount)
        count = inputCount;
    // Keeps the answer within inputGains. With 3 ports and 2 buffers handed over it is 2.
    if (count > kMaxInputPorts)
        count = kMaxInputPorts;
    const double* first = (count > 0 && inputs != nullptr) ? inputs[0] : nullptr;
    if (first != nullptr) {
        double gainStart;
        double gainEnd;
        inputGains[0].advance(getInputWeight(0), gainStart, gainEnd);
        scaleWithRamp(out, first, gainStart, gainEnd, frames);
    } else {
        // Input 0's gain is not advanced here, so its control values stay as they were.
        for (int32_t k = 0; k < frames; ++k)
            out[k] = 0.0;
    }
    return count;
}

} // namespace quillmere
