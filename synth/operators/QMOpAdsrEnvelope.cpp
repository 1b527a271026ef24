#include "synth/operators/QMOpAdsrEnvelope.h"

#include <algorithm>
#include <cmath>

#include "dsp/QMDspBase.h"
#include "foundation/QMRange.h"
#include "foundation/QMString.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

namespace {

// Range starts and defaults that read as decimal fractions are single-precision values.
constexpr double kTimeStart = static_cast<double>(0.001f);
constexpr double kShortTimeEnd = 2.0;
constexpr double kReleaseEnd = 15.0;
constexpr double kRatioStart = static_cast<double>(0.01f);
constexpr double kRatioEnd = 0.999;

constexpr QMOpAdsrEnvelope::Parameters kDefaults = {
    static_cast<double>(0.02f), // attack
    static_cast<double>(0.1f),  // decay
    0.5,                        // release
    0.5,                        // sustain ratio
    static_cast<double>(0.6f),  // trigger threshold
};

// One object per distinct range, shared by every instance. They are built before main, so
// no setter on the audio thread ever runs a static initialiser.
const QMFRange kShortTimeRange(kTimeStart, kShortTimeEnd);
const QMFRange kReleaseRange(kTimeStart, kReleaseEnd);
const QMFRange kRatioRange(kRatioStart, kRatioEnd);

// A segment of fewer than one sample (a very low render rate, or one that is no number)
// lasts one sample, so its step stays finite.
int32_t segmentSamples(double samples)
{
    return std::max<int32_t>(1, toInt32Saturated(samples));
}

// x rounded down to a whole position within 0 ... last.
int32_t positionWithin(double x, int32_t last)
{
    const int32_t position = toInt32Saturated(std::floor(x));
    return std::min(std::max(position, 0), last);
}

// Sample counts grow in 64 bits and stop at the largest int32, so a sustain held for many
// hours never wraps round to a negative count.
int32_t addSaturated(int32_t a, int32_t b)
{
    const int64_t sum = static_cast<int64_t>(a) + b;
    return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

} // namespace

QMOpAdsrEnvelope::QMOpAdsrEnvelope(QMRenderEngineAttributes* engineAttributes)
    : QMOperator(engineAttributes)
{
    setPortCounts(2, 2);
    applyParameters(&kDefaults);
}

QMOpAdsrEnvelope::QMOpAdsrEnvelope(QMRenderEngineAttributes* engineAttributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(engineAttributes, chunk)
{
    setPortCounts(2, 2);
    block = kDefaults;
    applyParametersFromChunk(chunk);
}

QMOpAdsrEnvelope::QMOpAdsrEnvelope(const QMOpAdsrEnvelope& other)
    : QMOperator(other),
      attackSamples(other.attackSamples),
      decaySamples(other.decaySamples),
      releaseSamples(other.releaseSamples),
      attackStep(other.attackStep),
      decayStep(other.decayStep),
      releaseStep(other.releaseStep),
      level(other.level),
      block(other.block),
      envelopeState(other.envelopeState),
      stateSamples(other.stateSamples)
{
}

void QMOpAdsrEnvelope::reset()
{
    envelopeState = kStateIdle;
    stateSamples = 0;
    level = 0.0;
}

void QMOpAdsrEnvelope::setActive(bool state)
{
    QMOperator::setActive(state);
    // The render rate may have changed since the block was last applied.
    applyParameters(nullptr);
    QMOpAdsrEnvelope::reset();
}

QMSmartPtr<QMString> QMOpAdsrEnvelope::getPortName(int32_t kind, int32_t index) const
{
    const char* name = nullptr;
    if (kind == kInputPort && index == 0)
        name = "Input Signal";
    else if (kind == kInputPort && index == 1)
        name = "Trigger Signal";
    else if (kind == kOutputPort && index == 0)
        name = "Output Scaled";
    else if (kind == kOutputPort && index == 1)
        name = "Output Envelope";
    return name != nullptr ? QMSmartPtr<QMString>(new QMString(name)) : QMSmartPtr<QMString>();
}

void QMOpAdsrEnvelope::applyParameters(const void* source)
{
    copyIntoParameterBlock(source);
    block.attack = wrapDouble(block.attack, kTimeStart, kShortTimeEnd);
    block.decay = wrapDouble(block.decay, kTimeStart, kShortTimeEnd);
    block.release = wrapDouble(block.release, kTimeStart, kReleaseEnd);
    block.sustainRatio = wrapDouble(block.sustainRatio, kRatioStart, kRatioEnd);

    const int32_t previousAttack = attackSamples;
    const int32_t previousDecay = decaySamples;
    const double previousDecayStep = decayStep;
    const int32_t previousRelease = releaseSamples;

    const double rate = renderSampleRate();
    attackSamples = segmentSamples(block.attack * rate);
    attackStep = 1.0 / attackSamples;
    decaySamples = segmentSamples(block.decay * rate);
    decayStep = (1.0 - block.sustainRatio) / decaySamples;
    releaseSamples = segmentSamples(rate * block.release);
    releaseStep = 1.0 / releaseSamples;
    resynchronise(attackSamples != previousAttack, decaySamples != previousDecay || decayStep != previousDecayStep,
                  previousRelease);
}

void QMOpAdsrEnvelope::resynchronise(bool attackChanged, bool decayChanged, int32_t previousRelease)
{
    // After a change of length the running segment's position is taken from the level it
    // has reached, so the new length goes on from there: a shortened segment can neither
    // leave stateSamples past its end nor stop short of its target level.
    switch (envelopeState) {
    case kStateAttack:
        if (attackChanged)
            stateSamples = attackPosition();
        break;
    case kStateDecay:
        if (decayChanged)
            stateSamples = decayPosition();
        break;
    case kStateRelease: {
        // The release keeps heading for 0.0 from the level it has reached, over what is
        // left of it; the plain 1 / releaseSamples step would carry a release that began
        // below full level through zero into a negative envelope.
        if (releaseSamples != previousRelease && previousRelease > 0)
            stateSamples = toInt32Saturated(static_cast<double>(stateSamples) * releaseSamples / previousRelease);
        stateSamples = std::min(std::max(stateSamples, 0), releaseSamples);
        releaseStep = level / std::max<int32_t>(1, releaseSamples - stateSamples);
        break;
    }
    default:
        break;
    }
}

int32_t QMOpAdsrEnvelope::attackPosition() const
{
    // Rounded down: what is left of the attack is always enough to reach full level, where
    // the attack ends whatever its count.
    return positionWithin(level * attackSamples, attackSamples);
}

int32_t QMOpAdsrEnvelope::decayPosition() const
{
    // The decay runs from full level to the sustain ratio; rounded down, so what is left
    // always reaches the sustain ratio, where the decay ends whatever its count.
    return positionWithin((1.0 - level) / (1.0 - block.sustainRatio) * decaySamples, decaySamples);
}

void QMOpAdsrEnvelope::enterAttack()
{
    // A retrigger during the release rises from the level reached, at the attack's pace,
    // to full level: the attack never adds a whole 1.0 on top of a held level.
    envelopeState = kStateAttack;
    stateSamples = attackPosition();
}

void QMOpAdsrEnvelope::enterDecay()
{
    envelopeState = kStateDecay;
    stateSamples = decayPosition();
}

void QMOpAdsrEnvelope::enterRelease()
{
    envelopeState = kStateRelease;
    stateSamples = 0;
    releaseStep = level / releaseSamples;
}

void QMOpAdsrEnvelope::examineTrigger(double trigger)
{
    // NaN compares false both ways and changes nothing.
    switch (envelopeState) {
    case kStateIdle:
    case kStateRelease:
        if (trigger > block.triggerThreshold)
            enterAttack();
        break;
    case kStateAttack:
    case kStateDecay:
    case kStateSustain:
        if (trigger < kReleaseBelow)
            enterRelease();
        break;
    default:
        break;
    }
}

void QMOpAdsrEnvelope::generate(double* out, int32_t frames)
{
    int32_t c = 0;
    while (c < frames) {
        switch (envelopeState) {
        case kStateAttack: {
            const int32_t n = std::min(frames - c, attackSamples - stateSamples);
            bool peaked = false;
            int32_t i = 0;
            while (i < n) {
                level += attackStep;
                if (level >= 1.0) {
                    level = 1.0;
                    peaked = true;
                }
                out[c + i] = level;
                ++i;
                if (peaked)
                    break;
            }
            c += i;
            stateSamples += i;
            if (peaked || stateSamples >= attackSamples)
                enterDecay();
            break;
        }
        case kStateDecay: {
            const double sustain = block.sustainRatio;
            if (level <= sustain || stateSamples >= decaySamples) {
                envelopeState = kStateSustain;
                stateSamples = 0;
                break;
            }
            const int32_t n = std::min(frames - c, decaySamples - stateSamples);
            bool settled = false;
            int32_t i = 0;
            while (i < n) {
                level -= decayStep;
                if (level <= sustain) {
                    level = sustain;
                    settled = true;
                }
                out[c + i] = level;
                ++i;
                if (settled)
                    break;
            }
            c += i;
            stateSamples += i;
            if (settled || stateSamples >= decaySamples) {
                envelopeState = kStateSustain;
                stateSamples = 0;
            }
            break;
        }
        case kStateSustain: {
            std::fill(out + c, out + frames, level);
            stateSamples = addSaturated(stateSamples, frames - c);
            c = frames;
            break;
        }
        case kStateRelease: {
            const int32_t n = std::min(frames - c, releaseSamples - stateSamples);
            for (int32_t i = 0; i < n; ++i) {
                out[c + i] = level;
                level -= releaseStep;
                if (level < 0.0)
                    level = 0.0;
            }
            if (n > 0) {
                c += n;
                stateSamples += n;
            }
            if (stateSamples >= releaseSamples) {
                envelopeState = kStateIdle;
                stateSamples = 0;
                level = 0.0;
            }
            break;
        }
        default:
            // Idle, or a state no code path sets: silence for the rest of the block.
            envelopeState = kStateIdle;
            std::fill(out + c, out + frames, 0.0);
            c = frames;
            break;
        }
    }
}

void QMOpAdsrEnvelope::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                               int32_t frames, QMOpExecDesc* execDesc)
{
    if (frames > 0) {
        const double* signal = inputs != nullptr && inputCount >= 1 ? inputs[0] : nullptr;
        const double* trigger = inputs != nullptr && inputCount >= 2 ? inputs[1] : nullptr;
        double* scaled = outputs != nullptr && outputCount >= 1 ? outputs[0] : nullptr;
        double* envelope = outputs != nullptr && outputCount >= 2 ? outputs[1] : nullptr;

        // A missing trigger reads as silence, as an unconnected input does.
        const QMControlValue* control = controlValueForInput(1);
        const double gain = control != nullptr ? control->getCurrentValue() : 1.0;
        examineTrigger(std::fabs(trigger != nullptr ? trigger[0] : 0.0) * gain);

        // Pieces of at most kScratchFrames, so the envelope can run through the scratch
        // buffer when output 1 is missing; the state machine does not see the cuts.
        for (int32_t offset = 0; offset < frames;) {
            const int32_t length = std::min(kScratchFrames, frames - offset);
            double* env = envelope != nullptr ? envelope + offset : scratch;
            generate(env, length);
            if (scaled != nullptr) {
                if (signal != nullptr) {
                    copyDoubles(length, scaled + offset, signal + offset);
                    multiplyInPlace(scaled + offset, env, length);
                } else {
                    std::fill(scaled + offset, scaled + offset + length, 0.0);
                }
            }
            offset += length;
        }
    }
    QMOperator::process(inputCount, inputs, outputCount, outputs, frames, execDesc);
}

// ---------------------------------------------------------------------------------------
// Parameter descriptions and typed access

const char* QMOpAdsrEnvelope::getParameterName(int32_t index) const
{
    switch (index) {
    case kAttack:
        return "Attack";
    case kDecay:
        return "Decay";
    case kRelease:
        return "Release";
    case kSustainRatio:
        return "Sustain Ratio";
    case kTriggerThreshold:
        return "Trigger Trheshold";
    default:
        return nullptr;
    }
}

const char* QMOpAdsrEnvelope::getParameterDescription(int32_t index) const
{
    switch (index) {
    case kAttack:
        return "Time duration of attack, in seconds";
    case kDecay:
        return "Time duration of decay, in seconds";
    case kRelease:
        return "Time duration to release, in seconds";
    case kSustainRatio:
        return "Amplitude of sustain segment, as ratio of attack velocity";
    case kTriggerThreshold:
        return "Amplitude of trigger signal required to trigger envelope";
    default:
        return nullptr;
    }
}

QMParameterType QMOpAdsrEnvelope::getParameterType(int32_t index) const
{
    return index >= 0 && index < getParameterCount() ? kParameterReal : kParameterNone;
}

QMIRange QMOpAdsrEnvelope::getIntegerRange(int32_t) const
{
    return QMIRange(-1, 0, true);
}

QMFRange QMOpAdsrEnvelope::getRealRange(int32_t index) const
{
    switch (index) {
    case kAttack:
    case kDecay:
        return kShortTimeRange;
    case kRelease:
        return kReleaseRange;
    case kSustainRatio:
    case kTriggerThreshold:
        return kRatioRange;
    default:
        return QMFRange();
    }
}

double QMOpAdsrEnvelope::getRealParameter(int32_t index) const
{
    switch (index) {
    case kAttack:
        return block.attack;
    case kDecay:
        return block.decay;
    case kRelease:
        return block.release;
    case kSustainRatio:
        return block.sustainRatio;
    case kTriggerThreshold:
        return block.triggerThreshold;
    default:
        return 0.0;
    }
}

int32_t QMOpAdsrEnvelope::setRealParameter(int32_t index, double value)
{
    if (!acceptsReal(index, value))
        return kStatusRefused;
    switch (index) {
    case kAttack:
        block.attack = value;
        break;
    case kDecay:
        block.decay = value;
        break;
    case kRelease:
        block.release = value;
        break;
    case kSustainRatio:
        block.sustainRatio = value;
        break;
    default:
        block.triggerThreshold = value;
        break;
    }
    applyParameters(&block);
    return kStatusDone;
}

} // namespace quillmere
