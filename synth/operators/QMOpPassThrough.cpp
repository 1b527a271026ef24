/*
 * Writes input 0 to output 0, scaled by a gain that ramps across the block. Activation stores the
 * control value for input 0 in inputGain; process then advances that gain once per block and hands
 * its start and end values to the ramp.
 */
#include "synth/operators/QMOpPassThrough.h"

#include "foundation/QMString.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

QMOpPassThrough::QMOpPassThrough(QMRenderEngineAttributes* attributes)
    : QMOperator(attributes)
{
    setPortCounts(1, 1);
}

QMOpPassThrough::QMOpPassThrough(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(attributes, chunk)
{
    // Set after the base has read the chunk, so the operator ends up with one input and one
    // output.
    setPortCounts(1, 1);
}

QMOpPassThrough::QMOpPassThrough(const QMOpPassThrough& other)
    : QMOperator(other), inputGain(other.inputGain)
{
}

QMOpPassThrough* QMOpPassThrough::clone() const
{
    return new QMOpPassThrough(*this);
}

int32_t QMOpPassThrough::getTypeId() const
{
    return kClassIdPassThrough;
}

void QMOpPassThrough::reset()
{
    inputGain.clear();
}

void QMOpPassThrough::setActive(bool state)
{
    // Switching off leaves the pointer in inputGain as it was; the next switch-on looks it up
    // again.
    if (state)
        inputGain.control = controlValueForInput(0);
    QMOperator::setActive(state);
}

QMSmartPtr<QMString> QMOpPassThrough::getPortName(int32_t kind, int32_t index) const
{
    if (kind == kInputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Input Signal"));
    if (kind == kOutputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Output Signal"));
    // Other kinds and indices get an empty pointer, so callers must check before using the name.
    return QMSmartPtr<QMString>();
}

void QMOpPassThrough::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                              int32_t frames, QMOpExecDesc* execDesc)
{
    double* out = (outputCount > 0 && outputs != nullptr) ? outputs[0] : nullptr;
    if (out != nullptr && frames > 0) {
        const double* in = (inputCount > 0 && inputs != nullptr) ? inputs[0] : nullptr;
        double gainStart;
        double gainEnd;
        // Advanced before the input check, so the gain also moves on through blocks that have no
        // input buffer. Without an output buffer or frames it stays put.
        inputGain.advance(getInputWeight(0), gainStart, gainEnd);
        if (in != nullptr) {
            scaleWithRamp(out, in, gainStart, gainEnd, frames);
        } else {
            for (int32_t i = 0; i < frames; ++i)
                out[i] = 0.0;
        }
    }
    QMOperator::process(inputCount, inputs, outputCount, outputs, frames, execDesc);
}

bool QMOpPassThrough::isInputControllable(int32_t input) const
{
    return input >= 0 && input < getPortCount(kInputPort);
}

} // namespace quillmere
