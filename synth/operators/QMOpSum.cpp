/*
 * Mixes the inputs into output 0 and then turns the block down when its RMS is above
 * kLimiterLevel. In process, mixFirstInput handles the first input, the loop adds the others with
 * their gain ramps, limit scales the finished mix, and the base process runs last, on the buffers
 * as limited. limiterGain is carried from one block to the next and set back to 1 by reset.
 */
#include "synth/operators/QMOpSum.h"

#include <cmath>
#include <cstdio>

#include "dsp/QMDspBase.h"
#include "foundation/QMString.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

QMOpSum::QMOpSum(QMRenderEngineAttributes* attributes)
    : QMMultiInputOperator(attributes)
{
}

QMOpSum::QMOpSum(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMMultiInputOperator(attributes, chunk)
{
}

QMOpSum* QMOpSum::clone() const
{
    return new QMOpSum(*this);
}

int32_t QMOpSum::getTypeId() const
{
    return kClassIdSum;
}

void QMOpSum::reset()
{
    QMMultiInputOperator::reset();
    limiterGain = 1.0;
}

void QMOpSum::setActive(bool state)
{
    // Binds all kMaxInputPorts slots, whatever the current port count is. Switching off leaves the
    // bindings as they are.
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

void QMOpSum::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                      QMOpExecDesc* execDesc)
{
    double* out = (outputCount > 0 && outputs != nullptr) ? outputs[0] : nullptr;
    if (out != nullptr && frames > 0) {
        const int32_t count = mixFirstInput(inputCount, inputs, out, frames);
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
    // The RMS is measured before the gain is applied, so the target does not depend on the last
    // block's gain. An RMS of 65536 gives 0.5; coming from 1 over 4 frames, the samples are scaled
    // by 1, 0.875, 0.75 and 0.625, and the next block starts at 0.5.
    const double target = rms > kLimiterLevel ? kLimiterLevel / rms : 1.0;
    if (limiterGain != 1.0 || target != 1.0) {
        const double difference = target - limiterGain;
        for (int32_t k = 0; k < frames; ++k)
            out[k] *= limiterGain + k * difference / frames;
    }
    limiterGain = target;
}

} // namespace quillmere
