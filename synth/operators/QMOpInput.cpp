/*
 * Passes one channel of the engine's audio input on as the operator's single output. The channel
 * number in the parameter block is the only state here: applyParameters folds it against the
 * engine's channel count at that moment, and process checks it again against the blocks it is
 * really given. The typed getter and setter work on that same number, and the setter goes back
 * through applyParameters after storing it.
 */
#include "synth/operators/QMOpInput.h"

#include <algorithm>

#include "dsp/QMDspBase.h"
#include "foundation/QMString.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

namespace {

constexpr QMOpInput::Parameters kDefaults = {0};

} // namespace

QMOpInput::QMOpInput(QMRenderEngineAttributes* engineAttributes)
    : QMOperator(engineAttributes)
{
    setPortCounts(0, 1);
    applyParameters(&kDefaults);
}

QMOpInput::QMOpInput(QMRenderEngineAttributes* engineAttributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(engineAttributes, chunk)
{
    setPortCounts(0, 1);
    applyParametersFromChunk(chunk);
}

// The channel is copied as it stands, without a new fold; process checks it against the real
// channel count anyway.
QMOpInput::QMOpInput(const QMOpInput& other)
    : QMOperator(other),
      block(other.block)
{
}

int32_t QMOpInput::engineInputChannels() const
{
    // Without engine attributes the count is 0, which the callers treat like an engine with no
    // audio input.
    return attributes != nullptr ? attributes->getInputChannelCount() : 0;
}

QMSmartPtr<QMString> QMOpInput::getPortName(int32_t kind, int32_t index) const
{
    if (kind == kOutputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Signal from Input"));
    return QMSmartPtr<QMString>();
}

void QMOpInput::applyParameters(const void* source)
{
    copyIntoParameterBlock(source);
    // The bounds follow the engine: two input channels give 0 to 1, none gives 0 to -1.
    block.channel = wrapInteger(block.channel, 0, engineInputChannels() - 1);
}

void QMOpInput::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                        QMOpExecDesc* execDesc)
{
    if (outputCount >= 1 && outputs != nullptr && outputs[0] != nullptr && frames > 0) {
        const int32_t channel = block.channel;
        // Folding into an engine without input channels can leave -1, and the engine's
        // channel count may have changed since the fold: only a channel that exists now
        // is read.
        const bool haveChannel = inputCount > 0 && inputs != nullptr && channel >= 0 && channel < inputCount
                                 && inputs[channel] != nullptr;
        if (haveChannel)
            copyDoubles(frames, outputs[0], inputs[channel]);
        else
            std::fill(outputs[0], outputs[0] + frames, 0.0);
    }
    // The base step runs even when there was no output to write or no frames.
    QMOperator::process(inputCount, inputs, outputCount, outputs, frames, execDesc);
}

const char* QMOpInput::getParameterName(int32_t index) const
{
    return index == 0 ? "Input Channel" : nullptr;
}

const char* QMOpInput::getParameterDescription(int32_t index) const
{
    return index == 0 ? "The input channel from which signal originates." : nullptr;
}

QMParameterType QMOpInput::getParameterType(int32_t index) const
{
    return index == 0 ? kParameterInteger : kParameterNone;
}

QMIRange QMOpInput::getIntegerRange(int32_t index) const
{
    if (index != 0)
        return QMIRange(-1, 0, true);
    // Eight input channels give min(8, 1) = 1, and a count of 0 or below gives 0. The fold in
    // applyParameters is wider, as it uses the full channel count.
    return QMIRange(0, std::min(std::max(0, engineInputChannels()), 1), true);
}

int32_t QMOpInput::getIntegerParameter(int32_t index) const
{
    // The 0 returned for a wrong index is also a valid channel, so callers must check the type to
    // tell them apart.
    return hasParameterOfType(index, kParameterInteger) ? block.channel : 0;
}

int32_t QMOpInput::setIntegerParameter(int32_t index, int32_t value)
{
    if (!acceptsInteger(index, value))
        return kStatusRefused;
    block.channel = value;
    // The block is its own source here, so the call only folds the value just stored.
    applyParameters(&block);
    return kStatusDone;
}

} // namespace quillmere
