#include "synth/operators/QMOpSum.h"

#include <cmath>
#include <cstdio>

#include "dsp/QMDspBase.h"
#include "foundation/QMString.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

namespace {

constexpr QMOpSum::Parameters kDefaults = {1};

} // namespace

QMOpSum::QMOpSum(QMRenderEngineAttributes* attributes)
    : QMOperator(attributes)
{
    setPortCounts(kMaxInputPorts, 1);
    applyParameters(&kDefaults);
}

QMOpSum::QMOpSum(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(attributes, chunk)
{
    // Room for every input first: cutting to the default single input here would lose
    // the stored weights and values of the others before the block names their count.
    setPortCounts(kMaxInputPorts, 1);
    applyParametersFromChunk(chunk);
}

QMOpSum::QMOpSum(const QMOpSum& other)
    : QMOperator(other), limiterGain(other.limiterGain), block(other.block)
{
    for (int32_t i = 0; i < kMaxInputPorts; ++i)
        inputGains[i] = other.inputGains[i];
    reserveInputs();
}

QMOpSum* QMOpSum::clone() const
{
    return new QMOpSum(*this);
}

int32_t QMOpSum::getTypeId() const
{
    return kClassIdSum;
}

void QMOpSum::reserveInputs()
{
    const int32_t inputs = getPortCount(kInputPort);
    QMNetNode::setPortCount(kInputPort, kMaxInputPorts);
    QMNetNode::setPortCount(kInputPort, inputs);
}

void QMOpSum::reset()
{
    for (QMInputGain& gain : inputGains)
        gain.clear();
    limiterGain = 1.0;
}

void QMOpSum::setActive(bool state)
{
    if (state)
        for (int32_t i = 0; i < kMaxInputPorts; ++i)
            inputGains[i].control = controlValueForInput(i);
    QMOperator::setActive(state);
}

QMSmartPtr<QMString> QMOpSum::getPortName(int32_t kind, int32_t index) const
{
    if (kind == kInputPort && index >= 0 && index < getPortCount(kInputPort)) {
        char name[48];
        std::snprintf(name, sizeof name, "Mixer Input Signal #%d ", index);
        return QMSmartPtr<QMString>(new QMString(name));
    }
    if (kind == kOutputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Mixed Output Signal"));
    return QMSmartPtr<QMString>();
}

bool QMOpSum::setPortCount(int32_t kind, int32_t count)
{
    // A negative count would reach the block and, folded, become a different count from
    // the ports the node really has.
    if (kind != kInputPort || count < 0 || count > kMaxInputPorts || count == getPortCount(kInputPort))
        return false;
    QMNetNode::setPortCount(kInputPort, count);
    block.inputCount = count;
    return true;
}

bool QMOpSum::canChangePortCount(int32_t kind) const
{
    return kind == kInputPort && getPortCount(kInputPort) < kMaxInputPorts;
}

void QMOpSum::applyParameters(const void* source)
{
    if (source == nullptr)
        return;
    copyIntoParameterBlock(source);
    block.inputCount = wrapInteger(block.inputCount, 1, kMaxInputPorts);
    if (block.inputCount != getPortCount(kInputPort))
        QMNetNode::setPortCount(kInputPort, block.inputCount);
}

void QMOpSum::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                      QMOpExecDesc* execDesc)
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
            // Unconnected inputs read silence and still advance their gain, so a later
            // connection starts from the control value's present level.
            double gainStart;
            double gainEnd;
            inputGains[i].advance(getInputWeight(i), gainStart, gainEnd);
            mixWithRamp(frames, out, inputs != nullptr ? inputs[i] : nullptr, gainStart, gainEnd);
        }
        limit(out, frames);
    }
    QMOperator::process(inputCount, inputs, outputCount, outputs, frames, execDesc);
}

void QMOpSum::limit(double* out, int32_t frames)
{
    double energy = 0.0;
    for (int32_t k = 0; k < frames; ++k)
        energy += out[k] * out[k];
    const double rms = std::sqrt(energy / frames);
    // Silence (and a block that is not a number) leaves the gain where it was.
    if (!(rms > 0.0))
        return;
    const double target = rms > kLimiterLevel ? kLimiterLevel / rms : 1.0;
    if (limiterGain != 1.0 || target != 1.0) {
        const double difference = target - limiterGain;
        for (int32_t k = 0; k < frames; ++k)
            out[k] *= limiterGain + k * difference / frames;
    }
    limiterGain = target;
}

bool QMOpSum::isInputControllable(int32_t input) const
{
    return input >= 0 && input < getPortCount(kInputPort);
}

} // namespace quillmere
