/*
 * Turns key events into two block-long signals, a pitch in Hz and a velocity. noteEvent only sets
 * targets; process then ramps each output from the previous block's target to the current one,
 * runs the result through a smoother and remembers the targets for the next call. In percussive
 * mode the velocity target is recomputed on every call as an exponential decay towards a rest
 * level, timed by blockSeconds, which reset derives from the render rate. A bound control value
 * bends the pitch in the sustained mode.
 */
#include "synth/operators/QMOpMidiKeyIn.h"

#include <algorithm>
#include <cmath>

#include "dsp/QMDspBase.h"
#include "foundation/QMString.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

namespace {

// All zero: no transposition, percussive mode off, no decay and no rest level.
constexpr QMOpMidiKeyIn::Parameters kDefaults = {0.0, 0.0, 0, 0, {0, 0, 0}};

// Both ratios share one range; the upper end itself is refused by the setters.
constexpr double kRatioLow = 0.0;
constexpr double kRatioHigh = 4.0;
// Two octaves either way, since noteEvent counts twelve keys to the octave.
constexpr int32_t kTranspositionLow = -24;
constexpr int32_t kTranspositionHigh = 24;

// The base of the percussive decay: e as a single-precision constant.
constexpr double kDecayBase = 2.7182817459106445;

// Blocks stored by versions up to 0.9.2 have another layout and are not applied.
constexpr int64_t kLastUnreadableVersion = 9299;

// dst[i] = start + i * (end - start) / n; every sample start when the two are equal.
void fillRamp(double* dst, double start, double end, int32_t n)
{
    if (start == end) {
        std::fill(dst, dst + n, start);
        return;
    }
    // The end value itself is not written: 0 to 1 over four samples gives 0, 0.25, 0.5, 0.75. The
    // next block starts at that end value, so consecutive ramps join without a repeated sample.
    const double difference = end - start;
    for (int32_t i = 0; i < n; ++i)
        dst[i] = start + static_cast<double>(i) * difference / static_cast<double>(n);
}

} // namespace

QMOpMidiKeyIn::QMOpMidiKeyIn(QMRenderEngineAttributes* engineAttributes)
    : QMOperator(engineAttributes)
{
    pitchSmoother.setCoefficient(kSmootherCoefficient);
    velocitySmoother.setCoefficient(kSmootherCoefficient);
    setPortCounts(0, 2);
    applyParameters(&kDefaults);
}

QMOpMidiKeyIn::QMOpMidiKeyIn(QMRenderEngineAttributes* engineAttributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(engineAttributes, chunk)
{
    pitchSmoother.setCoefficient(kSmootherCoefficient);
    velocitySmoother.setCoefficient(kSmootherCoefficient);
    setPortCounts(0, 2);
    // The comparison is strict: a stored version of 9299 gets the defaults, and 9300 is the first
    // whose block is applied.
    if (storedVersionNumber(chunk) > kLastUnreadableVersion)
        applyParametersFromChunk(chunk);
    else
        applyParameters(&kDefaults);
}

// The copy takes over the note in progress, including its decay time and ramp starting points. It
// also refers to the same pitch control as the source until bindControl gives it another.
QMOpMidiKeyIn::QMOpMidiKeyIn(const QMOpMidiKeyIn& other)
    : QMOperator(other),
      pitch(other.pitch),
      previousPitch(other.previousPitch),
      noteVelocity(other.noteVelocity),
      previousVelocity(other.previousVelocity),
      velocity(other.velocity),
      restVelocity(other.restVelocity),
      blockSeconds(other.blockSeconds),
      noteSeconds(other.noteSeconds),
      block(other.block),
      pitchControl(other.pitchControl)
{
    // Smoothers of its own, at rest: a copy never shares or inherits processing state.
    pitchSmoother.setCoefficient(kSmootherCoefficient);
    velocitySmoother.setCoefficient(kSmootherCoefficient);
}

// Silences the note and restarts the decay clock. The smoothers are not touched; clearSmoothers
// does that separately.
void QMOpMidiKeyIn::reset()
{
    pitch = 0.0;
    previousPitch = 0.0;
    previousVelocity = 0.0;
    velocity = 0.0;
    restVelocity = 0.0;
    noteSeconds = 0.0;
    // A rate that is not a positive number would make the note time infinite or NaN and
    // the percussive velocity NaN; the decay then stands still instead.
    const double rate = attributes != nullptr ? attributes->getRenderSampleRate() : 0.0;
    // Seconds of audio in one engine block. process adds this stored figure on each percussive
    // call, so a changed render rate counts only after the next reset.
    blockSeconds = (rate > 0.0 && std::isfinite(rate)) ? kBlockFrames / rate : 0.0;
}

void QMOpMidiKeyIn::clearSmoothers()
{
    pitchSmoother.reset();
    velocitySmoother.reset();
}

void QMOpMidiKeyIn::setActive(bool state)
{
    QMOperator::setActive(state);
    // Runs on activation and deactivation alike, after the base has taken the new state. The
    // qualified name selects this class's reset even if a derived class overrides it.
    QMOpMidiKeyIn::reset();
}

QMSmartPtr<QMString> QMOpMidiKeyIn::getPortName(int32_t kind, int32_t index) const
{
    if (kind == kOutputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Output Pitch in Hz"));
    if (kind == kOutputPort && index == 1)
        return QMSmartPtr<QMString>(new QMString("Output Midi Key Velocity"));
    return QMSmartPtr<QMString>();
}

void QMOpMidiKeyIn::applyParameters(const void* source)
{
    applyKeyParameters(source);
}

void QMOpMidiKeyIn::applyKeyParameters(const void* source)
{
    copyIntoParameterBlock(source);
    // A new transposition does not move a note already sounding, because pitch is worked out only
    // in noteEvent.
    block.keyTransposition = wrapInteger(block.keyTransposition, kTranspositionLow, kTranspositionHigh);
    block.velocityDecayRate = wrapDouble(block.velocityDecayRate, kRatioLow, kRatioHigh);
    block.restVelocityRatio = wrapDouble(block.restVelocityRatio, kRatioLow, kRatioHigh);
    // Must follow the fold of the ratio. Recomputing it here lets a changed ratio reach the
    // current note: velocity 0.8 with ratio 0.5 gives a rest level of 0.4.
    restVelocity = noteVelocity * block.restVelocityRatio;
}

void QMOpMidiKeyIn::noteEvent(int32_t key, double noteOnVelocity)
{
    // A velocity of zero or below counts as a release; only a positive one starts a note.
    if (noteOnVelocity > 0.0) {
        // 64 bits: a key near the top of int32 plus a transposition must not overflow.
        const int64_t k = std::max<int64_t>(1, static_cast<int64_t>(key) + block.keyTransposition);
        // Equal temperament around key 69 at 440 Hz: key 57 with transposition 12 gives exponent 0
        // and 440 Hz, key 81 untransposed gives 1 and 880 Hz. The floor of 1 on the key puts the
        // lowest pitch near 8.66 Hz.
        const float exponent = (static_cast<float>(k) - 69.0f) / 12.0f;
        pitch = std::pow(2.0, static_cast<double>(exponent)) * 440.0;
        // Kept apart from velocity because the percussive decay overwrites velocity on each block
        // and needs the original strike to scale from.
        noteVelocity = noteOnVelocity;
        velocity = noteOnVelocity;
        restVelocity = block.restVelocityRatio * noteOnVelocity;
        // Restarts the decay, so a retriggered percussive note begins again at full strength.
        noteSeconds = 0.0;
        return;
    }
    // A percussive note runs its decay to the end whatever the key does.
    if (block.percussiveMode != 0)
        return;
    // Only targets change here; the next process call ramps both outputs from the old note down to
    // 0 across its block.
    pitch = 0.0;
    velocity = 0.0;
    noteSeconds = 0.0;
}

void QMOpMidiKeyIn::bindControl(QMControlValue* control)
{
    // Null removes the bend. The stored current value is left alone, so the first block with a new
    // control ramps from the last value read.
    pitchControl.control = control;
}

void QMOpMidiKeyIn::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                            int32_t frames, QMOpExecDesc* execDesc)
{
    double bendNow = kNeutralBend;
    double bendBefore = kNeutralBend;
    if (pitchControl.control != nullptr) {
        // The old reading must be saved before the new one is taken, as it is where this block's
        // bend begins. The control is read once per call, even when no output is written.
        pitchControl.previous = pitchControl.current;
        pitchControl.current = pitchControl.control->getCurrentValue();
        bendNow = pitchControl.current;
        bendBefore = pitchControl.previous;
    }

    const bool writing = outputs != nullptr && frames > 0;
    double* pitchOut = writing && outputCount >= 1 ? outputs[0] : nullptr;
    double* velocityOut = writing && outputCount >= 2 ? outputs[1] : nullptr;

    // The rest level is added on top of the decay. With strike 0.8, decay rate 2 and rest ratio
    // 0.25, the velocity is 0.8 + 0.2 = 1.0 at first, about 0.49 after half a second, and then
    // approaches 0.2. A decay rate of 0 holds it at 1.0. Pitch is written flat in this mode,
    // without the bend.
    if (block.percussiveMode != 0) {
        // Recomputed once per block and ramped across it; one engine block of time passes
        // per call whatever its length.
        velocity = std::pow(kDecayBase, -(block.velocityDecayRate * noteSeconds)) * noteVelocity + restVelocity;
        // Advanced after use, so the first block of a note is computed at time 0. Sustained mode
        // leaves the clock at rest.
        noteSeconds += blockSeconds;
        if (pitchOut != nullptr)
            std::fill(pitchOut, pitchOut + frames, pitch);
    } else if (pitchOut != nullptr) {
        // A control value of 0.5 leaves the pitch alone; 0.0 and 1.0 bend an octave down and up.
        const double start = previousPitch * std::pow(2.0, 2.0 * bendBefore - 1.0);
        // A control value of 0.75 gives 2^0.5, so 440 Hz ends near 622 Hz. The start uses the
        // previous pitch with the previous bend, which is exactly where the last block's ramp was
        // heading.
        const double end = pitch * std::pow(2.0, 2.0 * bendNow - 1.0);
        fillRamp(pitchOut, start, end, frames);
    }
    // Serves both modes; a held sustained note has equal ends and becomes a constant fill.
    if (velocityOut != nullptr)
        fillRamp(velocityOut, previousVelocity, velocity, frames);

    // Each smoother sees only samples that were really written, so a missing output does not feed
    // it.
    if (pitchOut != nullptr)
        pitchSmoother.processInPlace(pitchOut, frames);
    if (velocityOut != nullptr)
        velocitySmoother.processInPlace(velocityOut, frames);

    // Stored without the bend, which the next call applies itself; saving the bent pitch would
    // apply it twice. Both values are updated even when nothing was written, so an output that
    // appears later ramps from recent targets.
    previousPitch = pitch;
    previousVelocity = velocity;
    QMOperator::process(inputCount, inputs, outputCount, outputs, frames, execDesc);
}

// ---------------------------------------------------------------------------------------
// Parameter descriptions and typed access

const char* QMOpMidiKeyIn::getParameterName(int32_t index) const
{
    switch (index) {
    case kKeyTransposition:
        return "Key Transposition";
    case kPercussiveMode:
        return "Percussive Mode";
    case kVelocityDecayRate:
        return "Velocity Decay Rate";
    case kRestVelocityRatio:
        return "Rest Velocity Ratio";
    default:
        return nullptr;
    }
}

const char* QMOpMidiKeyIn::getParameterDescription(int32_t index) const
{
    switch (index) {
    case kKeyTransposition:
        return "The detuning transposition for this node, in key key increments.";
    case kPercussiveMode:
        return "Percussive mode enable, for decaying velocity.";
    case kVelocityDecayRate:
        return "Percussive mode velocity decay factor.";
    case kRestVelocityRatio:
        return "Rest velocity as ratio of initial velocity.";
    default:
        return nullptr;
    }
}

QMParameterType QMOpMidiKeyIn::getParameterType(int32_t index) const
{
    switch (index) {
    case kKeyTransposition:
        return kParameterInteger;
    case kPercussiveMode:
        return kParameterBool;
    case kVelocityDecayRate:
    case kRestVelocityRatio:
        return kParameterReal;
    default:
        return kParameterNone;
    }
}

QMIRange QMOpMidiKeyIn::getIntegerRange(int32_t index) const
{
    if (index != kKeyTransposition)
        return QMIRange();
    // The second argument is an extent, not the upper end: 24 - (-24) = 48.
    return QMIRange(kTranspositionLow, kTranspositionHigh - kTranspositionLow, true);
}

QMFRange QMOpMidiKeyIn::getRealRange(int32_t index) const
{
    if (index != kVelocityDecayRate && index != kRestVelocityRatio)
        return QMFRange();
    // Built from the two ends, unlike the integer range above with its start and extent.
    return QMFRange(kRatioLow, kRatioHigh);
}

int32_t QMOpMidiKeyIn::getIntegerParameter(int32_t index) const
{
    return hasParameterOfType(index, kParameterInteger) ? block.keyTransposition : 0;
}

double QMOpMidiKeyIn::getRealParameter(int32_t index) const
{
    if (!hasParameterOfType(index, kParameterReal))
        return 0.0;
    // The type check has left just the two real parameters, so one comparison is enough. A third
    // real parameter would need its own case here and in setRealParameter.
    return index == kVelocityDecayRate ? block.velocityDecayRate : block.restVelocityRatio;
}

bool QMOpMidiKeyIn::getBoolParameter(int32_t index) const
{
    // Any non-zero stored value reads as on, the same test process and noteEvent use.
    return hasParameterOfType(index, kParameterBool) && block.percussiveMode != 0;
}

int32_t QMOpMidiKeyIn::setIntegerParameter(int32_t index, int32_t value)
{
    if (!acceptsInteger(index, value))
        return kStatusRefused;
    block.keyTransposition = value;
    applyParameters(&block);
    return kStatusDone;
}

int32_t QMOpMidiKeyIn::setRealParameter(int32_t index, double value)
{
    if (!acceptsReal(index, value))
        return kStatusRefused;
    if (index == kVelocityDecayRate)
        block.velocityDecayRate = value;
    else
        block.restVelocityRatio = value;
    // Besides folding the value, this refreshes the rest velocity of the current note.
    applyParameters(&block);
    return kStatusDone;
}

int32_t QMOpMidiKeyIn::setBoolParameter(int32_t index, bool value)
{
    if (!hasParameterOfType(index, kParameterBool))
        return kStatusRefused;
    // process tests the mode on every call, so a switch acts from the next block. Turned on under
    // a held note, the decay starts from its full strength; turned off midway, the velocity stays
    // at the last decayed value until the next note event.
    block.percussiveMode = value ? 1 : 0;
    applyParameters(&block);
    return kStatusDone;
}

} // namespace quillmere
