/*
 * Runs an envelope follower as a one-input, one-output operator, keeping its single real parameter
 * in a block and the running level in a follower object. Parameter changes go through
 * applyParameters, which folds the value in the block and then hands it to the follower, so the
 * two agree. Construction and activation go through startFollower, which passes on the block's
 * value unfolded, so the block must hold a usable value by then. process picks the buffers, lets
 * the follower write the output and then calls the base class.
 */
#include "synth/operators/QMOpEnvFollower.h"

#include <algorithm>

#include "dsp/QMDspBase.h"
#include "foundation/QMRange.h"
#include "foundation/QMString.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

namespace {

// The range start is a single-precision value; it is also the reference value.
constexpr double kDecayStart = static_cast<double>(0.005f);
constexpr double kDecayEnd = 10.0;

constexpr QMOpEnvFollower::Parameters kDefaults = {0.5};

// One object for every instance; built before main, so no setter on the audio thread ever
// runs a static initialiser.
const QMFRange kDecayRange(kDecayStart, kDecayEnd);

} // namespace

// The defaults go into the block before startFollower because that call reads decayRate, which the
// member initialiser leaves at 0.0, below the range. The follower thus starts with 0.5.
QMOpEnvFollower::QMOpEnvFollower(QMRenderEngineAttributes* engineAttributes)
    : QMOperator(engineAttributes),
      follower(new QMEnvFollower)
{
    setPortCounts(1, 1);
    block = kDefaults;
    startFollower();
    applyParameters(&kDefaults);
}

QMOpEnvFollower::QMOpEnvFollower(QMRenderEngineAttributes* engineAttributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(engineAttributes, chunk),
      follower(new QMEnvFollower)
{
    setPortCounts(1, 1);
    block = kDefaults;
    startFollower();
    // The follower already runs with 0.5 here; a stored value has to reach it through the
    // parameter block.
    applyParametersFromChunk(chunk);
}

QMOpEnvFollower::QMOpEnvFollower(const QMOpEnvFollower& other)
    : QMOperator(other),
      block(other.block),
      follower(new QMEnvFollower)
{
    // A follower of its own, never the source's.
    startFollower();
}

QMOpEnvFollower::~QMOpEnvFollower()
{
    delete follower;
}

// Activation comes first and the decay second, so the follower has its rate when the fall is set.
void QMOpEnvFollower::startFollower()
{
    const double rate = renderSampleRate();
    follower->activate(isActive(), rate);
    follower->setDecay(block.decayRate);
}

void QMOpEnvFollower::reset()
{
    follower->reset();
}

void QMOpEnvFollower::setActive(bool state)
{
    // The base call goes first because startFollower asks isActive(). The follower is started
    // again for both states, so switching off also goes through activate.
    QMOperator::setActive(state);
    startFollower();
}

QMSmartPtr<QMString> QMOpEnvFollower::getPortName(int32_t kind, int32_t index) const
{
    const char* name = nullptr;
    if (kind == kInputPort && index == 0)
        name = "Input Signal";
    else if (kind == kOutputPort && index == 0)
        name = "Output Follower Signal";
    return name != nullptr ? QMSmartPtr<QMString>(new QMString(name)) : QMSmartPtr<QMString>();
}

// With a null source the current value is folded and handed on again.
void QMOpEnvFollower::applyParameters(const void* source)
{
    copyIntoParameterBlock(source);
    block.decayRate = wrapDouble(block.decayRate, kDecayStart, kDecayEnd);
    follower->setDecay(block.decayRate);
}

void QMOpEnvFollower::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                              int32_t frames, QMOpExecDesc* execDesc)
{
    double* out = outputs != nullptr && outputCount >= 1 ? outputs[0] : nullptr;
    const double* in = inputs != nullptr && inputCount >= 1 ? inputs[0] : nullptr;
    if (frames > 0 && out != nullptr) {
        if (in != nullptr) {
            follower->process(out, in, frames);
        } else {
            // A missing input follows as silence, as an unconnected input does: the level
            // keeps falling. The output doubles as the silent input, which the follower
            // may read and write in one pass.
            std::fill(out, out + frames, 0.0);
            follower->process(out, out, frames);
        }
    }
    // The base call is made even when there are no frames or no output buffer, and after the
    // output is written.
    QMOperator::process(inputCount, inputs, outputCount, outputs, frames, execDesc);
}

// ---------------------------------------------------------------------------------------
// Parameter descriptions and typed access

const char* QMOpEnvFollower::getParameterName(int32_t index) const
{
    return index == kDecayRate ? "Decay Rate" : nullptr;
}

const char* QMOpEnvFollower::getParameterDescription(int32_t index) const
{
    return index == kDecayRate ? "A decay factor for following envelope (larger = longer)." : nullptr;
}

QMParameterType QMOpEnvFollower::getParameterType(int32_t index) const
{
    return index == kDecayRate ? kParameterReal : kParameterNone;
}

QMIRange QMOpEnvFollower::getIntegerRange(int32_t) const
{
    return QMIRange(-1, 0, true);
}

QMFRange QMOpEnvFollower::getRealRange(int32_t index) const
{
    return index == kDecayRate ? kDecayRange : QMFRange();
}

bool QMOpEnvFollower::hasReferenceValue(int32_t index) const
{
    return index == kDecayRate;
}

// Index 0 gives the widened single-precision 0.005, about 0.00499999989, so comparing it with the
// double 0.005 fails. Other indexes give -1.0, which lies outside the range.
double QMOpEnvFollower::getReferenceValue(int32_t index) const
{
    return index == kDecayRate ? kDecayRange.start : -1.0;
}

double QMOpEnvFollower::getRealParameter(int32_t index) const
{
    return index == kDecayRate ? block.decayRate : 0.0;
}

int32_t QMOpEnvFollower::setRealParameter(int32_t index, double value)
{
    // A refusal returns before the write, leaving block and follower as they were.
    if (!acceptsReal(index, value))
        return kStatusRefused;
    block.decayRate = value;
    // The block is its own source here; the call is made for the folding and for setDecay, without
    // which the follower would keep its old fall.
    applyParameters(&block);
    return kStatusDone;
}

} // namespace quillmere
