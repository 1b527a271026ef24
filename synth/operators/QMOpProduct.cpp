#include "synth/operators/QMOpProduct.h"

#include <cstdio>

#include "dsp/QMDspBase.h"
#include "foundation/QMString.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMOpExecDesc.h"

namespace quillmere {

namespace {

constexpr QMOpProduct::Parameters kDefaults = {1};

// An input is connected when the compiled order gives it a source node (the execution
// descriptor's source index is not negative). An operator driven without a descriptor
// learns it from the buffer instead: the voice binds unconnected inputs to the engine's
// shared silent block (or hands over null).
bool isInputConnected(const QMRenderEngineAttributes* attributes, const QMOpExecDesc* execDesc, int32_t input,
                      int32_t inputCount, double* const* inputs)
{
    if (input < 0 || input >= inputCount || inputs == nullptr || inputs[input] == nullptr)
        return false;
    if (execDesc != nullptr && input < execDesc->getInputNodes().count())
        return execDesc->getInputNodes()[input] >= 0;
    return attributes == nullptr || inputs[input] != attributes->getSilentBuffer();
}

} // namespace

QMOpProduct::QMOpProduct(QMRenderEngineAttributes* attributes)
    : QMOperator(attributes)
{
    setPortCounts(kMaxInputPorts, 1);
    applyParameters(&kDefaults);
}

QMOpProduct::QMOpProduct(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(attributes, chunk)
{
    // Room for every input first: cutting to the default single input here would lose
    // the stored weights and values of the others before the block names their count.
    setPortCounts(kMaxInputPorts, 1);
    applyParametersFromChunk(chunk);
}

QMOpProduct::QMOpProduct(const QMOpProduct& other)
    : QMOperator(other), block(other.block)
{
    for (int32_t i = 0; i < kMaxInputPorts; ++i)
        inputGains[i] = other.inputGains[i];
    reserveInputs();
}

QMOpProduct* QMOpProduct::clone() const
{
    return new QMOpProduct(*this);
}

int32_t QMOpProduct::getTypeId() const
{
    return kClassIdProduct;
}

void QMOpProduct::reserveInputs()
{
    const int32_t inputs = getPortCount(kInputPort);
    QMNetNode::setPortCount(kInputPort, kMaxInputPorts);
    QMNetNode::setPortCount(kInputPort, inputs);
}

void QMOpProduct::reset()
{
    for (QMInputGain& gain : inputGains)
        gain.clear();
}

void QMOpProduct::setActive(bool state)
{
    for (QMInputGain& gain : inputGains)
        gain.control = nullptr;
    if (state)
        for (int32_t i = 0; i < kMaxInputPorts; ++i)
            inputGains[i].control = controlValueForInput(i);
    QMOperator::setActive(state);
}

const char* QMOpProduct::getDescription() const
{
    // The run of 52 blanks is part of the text the interface shows.
    return "Multiplies all of its inputs (by signal type) and directs"
           "                                                    "
           "the arithmetic product to its output.";
}

QMSmartPtr<QMString> QMOpProduct::getPortName(int32_t kind, int32_t index) const
{
    if (kind == kInputPort && index >= 0 && index < getPortCount(kInputPort)) {
        char name[48];
        std::snprintf(name, sizeof name, "Product Input Signal #%d ", index);
        return QMSmartPtr<QMString>(new QMString(name));
    }
    if (kind == kOutputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Product Output Signal"));
    return QMSmartPtr<QMString>();
}

bool QMOpProduct::setPortCount(int32_t kind, int32_t count)
{
    // A negative count would reach the block and, folded, become a different count from
    // the ports the node really has.
    if (kind != kInputPort || count < 0 || count > kMaxInputPorts || count == getPortCount(kInputPort))
        return false;
    QMNetNode::setPortCount(kInputPort, count);
    block.inputCount = count;
    return true;
}

bool QMOpProduct::canChangePortCount(int32_t kind) const
{
    return kind == kInputPort && getPortCount(kInputPort) < kMaxInputPorts;
}

void QMOpProduct::applyParameters(const void* source)
{
    if (source == nullptr)
        return;
    copyIntoParameterBlock(source);
    block.inputCount = wrapInteger(block.inputCount, 1, kMaxInputPorts);
    if (block.inputCount != getPortCount(kInputPort))
        QMNetNode::setPortCount(kInputPort, block.inputCount);
}

void QMOpProduct::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                          int32_t frames, QMOpExecDesc* execDesc)
{
    double* out = (outputCount > 0 && outputs != nullptr) ? outputs[0] : nullptr;
    if (out != nullptr && frames > 0) {
        int32_t count = getPortCount(kInputPort);
        if (count > inputCount)
            count = inputCount;
        if (count > kMaxInputPorts)
            count = kMaxInputPorts;
        const double* first = (count > 0 && inputs != nullptr) ? inputs[0] : nullptr;
        if (first != nullptr) {
            double gainStart;
            double gainEnd;
            inputGains[0].advance(getInputWeight(0), gainStart, gainEnd);
            scaleWithRamp(out, first, gainStart, gainEnd, frames);
        } else {
            for (int32_t k = 0; k < frames; ++k)
                out[k] = 0.0;
        }
        for (int32_t i = 1; i < count; ++i) {
            // An input nothing feeds would zero the product: it leaves it alone instead.
            if (!isInputConnected(attributes, execDesc, i, inputCount, inputs))
                continue;
            double gainStart;
            double gainEnd;
            inputGains[i].advance(getInputWeight(i), gainStart, gainEnd);
            // Further inputs take one gain for the block: the value read now.
            multiplyWithGain(out, inputs[i], gainEnd, frames);
        }
    }
    QMOperator::process(inputCount, inputs, outputCount, outputs, frames, execDesc);
}

bool QMOpProduct::isInputControllable(int32_t input) const
{
    return input >= 0 && input < getPortCount(kInputPort);
}

} // namespace quillmere
