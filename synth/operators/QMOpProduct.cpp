/*
 * Multiplies its inputs sample by sample into output 0. Activation binds a control value to each
 * gain in inputGains, and process reads those gains block by block. The first input is written to
 * the output and the others are multiplied into it in place, so the first must come before the
 * rest.
 */
#include "synth/operators/QMOpProduct.h"

#include <cstdio>

#include "foundation/QMString.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

QMOpProduct::QMOpProduct(QMRenderEngineAttributes* attributes)
    : QMMultiInputOperator(attributes)
{
}

QMOpProduct::QMOpProduct(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMMultiInputOperator(attributes, chunk)
{
}

QMOpProduct* QMOpProduct::clone() const
{
    return new QMOpProduct(*this);
}

int32_t QMOpProduct::getTypeId() const
{
    return kClassIdProduct;
}

void QMOpProduct::setActive(bool state)
{
    for (QMInputGain& gain : inputGains)
        gain.control = nullptr;
    // Covers every slot up to kMaxInputPorts, not just the ports in use, so slots beyond the
    // current input count are bound too.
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
        // Indices count from 0, so the first input reads "#0 ". Even a ten-digit index needs only
        // 34 bytes with its terminator.
        char name[48];
        std::snprintf(name, sizeof name, "Product Input Signal #%d ", index);
        return QMSmartPtr<QMString>(new QMString(name));
    }
    if (kind == kOutputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Product Output Signal"));
    return QMSmartPtr<QMString>();
}

void QMOpProduct::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                          int32_t frames, QMOpExecDesc* execDesc)
{
    double* out = (outputCount > 0 && outputs != nullptr) ? outputs[0] : nullptr;
    if (out != nullptr && frames > 0) {
        // Fills out before the loop reads it, which is why the loop starts at 1. With samples 0.5
        // and 0.8 and steady gains 1.0 and 0.5, out holds 0.5 here and 0.5 * 0.8 * 0.5 = 0.2 after
        // input 1.
        const int32_t count = mixFirstInput(inputCount, inputs, out, frames);
        for (int32_t i = 1; i < count; ++i) {
            // An input nothing feeds would zero the product: it leaves it alone instead.
            if (!isInputConnected(execDesc, i, inputCount, inputs))
                continue;
            // Reached only for connected inputs: a skipped input's gain is not advanced in that
            // block.
            double gainStart;
            double gainEnd;
            inputGains[i].advance(getInputWeight(i), gainStart, gainEnd);
            // Further inputs take one gain for the block: the value read now.
            multiplyWithGain(out, inputs[i], gainEnd, frames);
        }
    }
    // Runs even when there was no output buffer or no frames to fill.
    QMOperator::process(inputCount, inputs, outputCount, outputs, frames, execDesc);
}

} // namespace quillmere
