#include "synth/operators/QMOpExponential.h"

#include <algorithm>
#include <limits>
#include <new>

#include "dsp/QMDspBase.h"
#include "foundation/QMRange.h"
#include "foundation/QMString.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

namespace {

// Range starts and defaults that read as decimal fractions are single-precision values.
constexpr double kVelocityStart = -10.0;
constexpr double kVelocityEnd = 10.0;
constexpr double kLevelStart = -1.0;
constexpr double kLevelEnd = 1.0;
constexpr double kDurationStart = static_cast<double>(0.01f);
constexpr double kDurationEnd = 5.0;
constexpr double kThresholdStart = 0.25;
constexpr double kThresholdEnd = 0.999;

constexpr QMOpExponential::Parameters kDefaults = {
    0.5,                        // attack velocity
    0.5,                        // decay velocity
    1.0,                        // full on
    0.0,                        // full off
    static_cast<double>(0.05f), // attack duration
    1.5,                        // release duration
    static_cast<double>(0.9f),  // threshold
};

// One object per distinct range, shared by every instance; built before main, so no
// setter on the audio thread ever runs a static initialiser.
const QMFRange kVelocityRange(kVelocityStart, kVelocityEnd);
const QMFRange kLevelRange(kLevelStart, kLevelEnd);
const QMFRange kDurationRange(kDurationStart, kDurationEnd);
const QMFRange kThresholdRange(kThresholdStart, kThresholdEnd);

// Any settings do for the first pulse: applyParameters rebuilds it from the block at once.
QMExponentialPulse* newPulse()
{
    return new QMExponentialPulse(0, 0, 1.0, 1.0, 0.0, 0.0, 0.0);
}

// The block's value for a parameter index, or null; for a const or a changeable block.
template <class Block>
auto field(Block& block, int32_t index) -> decltype(&block.attackVelocity)
{
    switch (index) {
    case QMOpExponential::kAttackVelocity:
        return &block.attackVelocity;
    case QMOpExponential::kDecayVelocity:
        return &block.decayVelocity;
    case QMOpExponential::kFullOn:
        return &block.fullOn;
    case QMOpExponential::kFullOff:
        return &block.fullOff;
    case QMOpExponential::kAttackDuration:
        return &block.attackDuration;
    case QMOpExponential::kReleaseDuration:
        return &block.releaseDuration;
    case QMOpExponential::kThreshold:
        return &block.threshold;
    default:
        return nullptr;
    }
}

} // namespace

QMOpExponential::QMOpExponential(QMRenderEngineAttributes* engineAttributes)
    : QMOperator(engineAttributes),
      pulse(newPulse())
{
    setPortCounts(2, 2);
    applyParameters(&kDefaults);
}

QMOpExponential::QMOpExponential(QMRenderEngineAttributes* engineAttributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(engineAttributes, chunk),
      pulse(newPulse())
{
    setPortCounts(2, 2);
    block = kDefaults;
    applyParametersFromChunk(chunk);
}

QMOpExponential::QMOpExponential(const QMOpExponential& other)
    : QMOperator(other),
      block(other.block),
      pulse(newPulse())
{
    // A pulse of its own, never the source's.
    rebuildPulse();
}

QMOpExponential::~QMOpExponential()
{
    delete pulse;
}

void QMOpExponential::reset()
{
    pulse->reset();
}

void QMOpExponential::setActive(bool state)
{
    QMOperator::setActive(state);
    // The render rate may have changed since the pulse was built.
    rebuildPulse();
}

QMSmartPtr<QMString> QMOpExponential::getPortName(int32_t kind, int32_t index) const
{
    const char* name = nullptr;
    if (kind == kInputPort && index == 0)
        name = "Input Modulated Signal";
    else if (kind == kInputPort && index == 1)
        name = "Input Trigger Signal";
    else if (kind == kOutputPort && index == 0)
        name = "Output Modulated Signal";
    else if (kind == kOutputPort && index == 1)
        name = "Output Exponential Envelope";
    return name != nullptr ? QMSmartPtr<QMString>(new QMString(name)) : QMSmartPtr<QMString>();
}

void QMOpExponential::applyParameters(const void* source)
{
    copyIntoParameterBlock(source);
    block.attackVelocity = wrapDouble(block.attackVelocity, kVelocityStart, kVelocityEnd);
    block.decayVelocity = wrapDouble(block.decayVelocity, kVelocityStart, kVelocityEnd);
    block.fullOn = wrapDouble(block.fullOn, kLevelStart, kLevelEnd);
    block.fullOff = wrapDouble(block.fullOff, kLevelStart, kLevelEnd);
    block.attackDuration = wrapDouble(block.attackDuration, kDurationStart, kDurationEnd);
    block.releaseDuration = wrapDouble(block.releaseDuration, kDurationStart, kDurationEnd);
    block.threshold = wrapDouble(block.threshold, kThresholdStart, kThresholdEnd);
    rebuildPulse();
}

void QMOpExponential::rebuildPulse()
{
    const double rate = renderSampleRate();
    const int32_t attackSamples = toInt32Saturated(block.attackDuration * rate);
    const int32_t decaySamples = toInt32Saturated(block.releaseDuration * rate);
    // A power curve of negative exponent starts its segment far beyond the levels it moves
    // between: its first step, (1 / n)^-0.5, is sqrt(n) times the segment's span, and an
    // exponent of enormous size gives an infinite or NaN level. The pulse would also carry that level
    // into the next restart. A negative velocity therefore makes its segment jump straight
    // to its target instead: attack exponent 0 holds Full On from the first sample, and a
    // decay velocity of infinity (exponent 0) holds Full Off from the first decay sample.
    const double attackCurve = block.attackVelocity < 0.0 ? 0.0 : block.attackVelocity;
    const double decayCurve =
        block.decayVelocity < 0.0 ? std::numeric_limits<double>::infinity() : block.decayVelocity;
    // A new pulse in the old one's storage: applyParameters runs on the audio thread, where
    // nothing may be freed or allocated. The pulse holds no resources, and its constructor
    // neither allocates nor throws.
    pulse->~QMExponentialPulse();
    pulse = ::new (static_cast<void*>(pulse)) QMExponentialPulse(attackSamples, decaySamples, attackCurve, decayCurve,
                                                                  block.threshold, block.fullOn, block.fullOff);
    pulse->reset();
    pulse->setActive(isActive());
}

void QMOpExponential::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                              int32_t frames, QMOpExecDesc* execDesc)
{
    if (frames > 0) {
        const double* signal = inputs != nullptr && inputCount >= 1 ? inputs[0] : nullptr;
        const double* trigger = inputs != nullptr && inputCount >= 2 ? inputs[1] : nullptr;
        double* modulated = outputs != nullptr && outputCount >= 1 ? outputs[0] : nullptr;
        double* envelope = outputs != nullptr && outputCount >= 2 ? outputs[1] : nullptr;

        // The whole block is examined; a missing trigger reads as silence.
        const QMControlValue* control = controlValueForInput(1);
        const double gain = getInputWeight(1) * (control != nullptr ? control->getCurrentValue() : 1.0);
        const double level = trigger != nullptr ? analyzer.peakLevel(trigger, frames) * gain : 0.0;
        if (level >= block.threshold)
            pulse->restart();

        // Pieces of at most kScratchFrames, so the pulse can run through the scratch buffer
        // when output 1 is missing; the pulse does not see the cuts.
        for (int32_t offset = 0; offset < frames;) {
            const int32_t length = std::min(kScratchFrames, frames - offset);
            double* env = envelope != nullptr ? envelope + offset : scratch;
            pulse->process(env, length);
            if (modulated != nullptr) {
                if (signal != nullptr)
                    multiplyDoubles(length, modulated + offset, env, signal + offset);
                else
                    std::fill(modulated + offset, modulated + offset + length, 0.0);
            }
            offset += length;
        }
    }
    QMOperator::process(inputCount, inputs, outputCount, outputs, frames, execDesc);
}

// ---------------------------------------------------------------------------------------
// Parameter descriptions and typed access

const char* QMOpExponential::getParameterName(int32_t index) const
{
    switch (index) {
    case kAttackVelocity:
        return "Attack Velocity";
    case kDecayVelocity:
        return "Decay Velocity";
    case kFullOn:
        return "Full On";
    case kFullOff:
        return "Full Off";
    case kAttackDuration:
        return "Attack Duration";
    case kReleaseDuration:
        return "Release Duration";
    case kThreshold:
        return "Threshold";
    default:
        return nullptr;
    }
}

const char* QMOpExponential::getParameterDescription(int32_t index) const
{
    switch (index) {
    case kAttackVelocity:
        return "Attack Velocity, power value of attack curve";
    case kDecayVelocity:
        return "Decay Velocity, power value of decay curve";
    case kFullOn:
        return "Full On exponential value at end of attack";
    case kFullOff:
        return "Full Off exponential value at end of decay";
    case kAttackDuration:
        return "Attack Duration, time for full-on value to be reached";
    case kReleaseDuration:
        return "Decay Duration, time for full-off value to be reached after attack";
    case kThreshold:
        return "Trigger Threshold, instantaneous trigger input value to start exponential envelope";
    default:
        return nullptr;
    }
}

QMParameterType QMOpExponential::getParameterType(int32_t index) const
{
    return index >= 0 && index < getParameterCount() ? kParameterReal : kParameterNone;
}

QMIRange QMOpExponential::getIntegerRange(int32_t) const
{
    return QMIRange(-1, 0, true);
}

QMFRange QMOpExponential::getRealRange(int32_t index) const
{
    switch (index) {
    case kAttackVelocity:
    case kDecayVelocity:
        return kVelocityRange;
    case kFullOn:
    case kFullOff:
        return kLevelRange;
    case kAttackDuration:
    case kReleaseDuration:
        return kDurationRange;
    case kThreshold:
        return kThresholdRange;
    default:
        return QMFRange();
    }
}

double QMOpExponential::getRealParameter(int32_t index) const
{
    const double* value = field(block, index);
    return value != nullptr ? *value : 0.0;
}

int32_t QMOpExponential::setRealParameter(int32_t index, double value)
{
    if (!acceptsReal(index, value))
        return kStatusRefused;
    *field(block, index) = value;
    applyParameters(&block);
    return kStatusDone;
}

} // namespace quillmere
