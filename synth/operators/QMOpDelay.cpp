#include "synth/operators/QMOpDelay.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "dsp/QMDspBase.h"
#include "foundation/QMRange.h"
#include "foundation/QMString.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

namespace {

constexpr QMOpDelay::Parameters kDefaults = {QMOpDelay::kDefaultScalar, QMOpDelay::kDefaultMaxDelay};

// A whole product as it is, any other rounded up: x + 1 truncated.
int32_t roundUpUnlessWhole(double x)
{
    const int32_t whole = toInt32Saturated(x);
    if (static_cast<double>(whole) == x)
        return whole;
    return toInt32Saturated(x + 1.0);
}

// The delay that QMDelayLine::setDelay makes of a fraction on a ring of length samples.
int32_t delayForFraction(int32_t length, double fraction)
{
    return std::max(1, roundUpUnlessWhole(static_cast<double>(length) * fraction));
}

// A fraction that a ring of length samples turns into exactly samples of delay
// (1 <= samples <= length). samples / length can land a rounding step above the whole
// product, which the ring would round up to one sample more; the neighbouring doubles
// are tried until the product rounds to samples.
double fractionForDelay(int32_t samples, int32_t length)
{
    double fraction = static_cast<double>(samples) / static_cast<double>(length);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int32_t made = delayForFraction(length, fraction);
        if (made == samples)
            break;
        fraction = std::nextafter(fraction, made > samples ? 0.0 : 1.0);
    }
    return fraction;
}

// The first cross-fade after the ring is silenced starts from the read position at rest,
// one sample past the write position, and reads it for 256 samples. On a ring of more
// than 256 samples that position only ever meets silence, as it does on a ring of five
// seconds, so the fade-in sounds the same whatever the ring's size; a shorter ring would
// bring back samples it had just written.
constexpr int64_t kShortestRing = QMDelayLine::kFadeLength + 1;

// Limited to [0, 1]; NaN gives 0.
double limitRatio(double ratio)
{
    if (std::isnan(ratio) || ratio < 0.0)
        return 0.0;
    return ratio > 1.0 ? 1.0 : ratio;
}

} // namespace

QMOpDelay::QMOpDelay(QMRenderEngineAttributes* attributes)
    : QMOperator(attributes)
{
    // Without a ring until the parameters say how long it must be.
    delayLine.reset(new QMDelayLine(0));
    setPortCounts(2, 1);
    applyParameters(&kDefaults);
    fitRing();
}

QMOpDelay::QMOpDelay(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(attributes, chunk)
{
    delayLine.reset(new QMDelayLine(0));
    setPortCounts(2, 1);
    applyParametersFromChunk(chunk);
    fitRing();
}

QMOpDelay::QMOpDelay(const QMOpDelay& other)
    : QMOperator(other),
      block(other.block),
      currentRatio(other.currentRatio),
      delayLength(other.delayLength)
{
    // A ring of its own; the source's samples stay with the source.
    delayLine.reset(new QMDelayLine(other.delayLine->getCapacity()));
    silenceRing();
}

int32_t QMOpDelay::getTypeId() const
{
    return kClassIdDelay;
}

int64_t QMOpDelay::ringCapacityFor(double sampleRate, double maxDelaySeconds)
{
    // The longest ring any setting may have: five seconds, truncated.
    const int64_t longest = toInt64Saturated(sampleRate * kRingSeconds);
    if (longest <= 0)
        return 0;
    // The longest delay the operator asks for is delayLength samples (Max Delay at the
    // rate, rounded up unless whole), and never less than the five-sample span a ratio
    // scales when Max Delay is shorter (see delaySamplesForRatio).
    const int64_t reach = std::max<int64_t>(QMDelayLine::kMinimumLength,
                                            roundUpUnlessWhole(sampleRate * maxDelaySeconds));
    return std::min(longest, std::max(kShortestRing, reach));
}

int64_t QMOpDelay::ringCapacityForSettings() const
{
    return ringCapacityFor(renderSampleRate(), block.maxDelay);
}

void QMOpDelay::fitRing()
{
    const int64_t capacity = ringCapacityForSettings();
    if (capacity != static_cast<int64_t>(delayLine->getCapacity())) {
        // A ring the allocator refuses leaves the old one in place; delays are then
        // limited to what it holds.
        std::unique_ptr<QMDelayLine> ring(new (std::nothrow) QMDelayLine(capacity));
        if (ring && static_cast<int64_t>(ring->getCapacity()) == capacity) {
            delayLine = std::move(ring);
            writtenSamples = 0; // a new ring is all zero
        }
    }
    silenceRing();
}

size_t QMOpDelay::getHeapBytes() const
{
    return sizeof(QMOpDelay) + sizeof(QMDelayLine) + delayLine->getHeapBytes();
}

void QMOpDelay::silenceRing()
{
    const int32_t capacity = static_cast<int32_t>(delayLine->getCapacity());
    // setLength drops a waiting request, which would otherwise survive reset and be
    // applied after the next cross-fade. The delay line's reset zeroes the ring it is given
    // and puts the write position at 0: a ring as long as the written part is zeroed, then
    // the whole capacity is given back without clearing, since the rest is zero already.
    // A part reset on the audio thread then costs what was played, not the whole ring.
    if (writtenSamples >= capacity) {
        delayLine->setLength(false, capacity);
        delayLine->reset();
    } else {
        delayLine->setLength(false, static_cast<int32_t>(writtenSamples));
        delayLine->reset();
        delayLine->setLength(false, capacity);
    }
    writtenSamples = 0;
    delayPlaced = false;
}

void QMOpDelay::applyParameters(const void* source)
{
    copyIntoParameterBlock(source);
    block.maxDelay = wrapDouble(block.maxDelay, 0.0, kLongestDelay);
    block.postDelayScalar = wrapDouble(block.postDelayScalar, kLowestScalar, kHighestScalar);
    const int32_t length = roundUpUnlessWhole(renderSampleRate() * block.maxDelay);
    if (length != delayLength) {
        delayLength = length;
        // The ring stays as it is, history included: the next block moves the read
        // position to the new delay through the cross-fade.
        delayPlaced = false;
    }
}

void QMOpDelay::setActive(bool state)
{
    QMOperator::setActive(state);
    if (!state)
        return;
    // The rate may have changed since the parameters were applied, and Max Delay may have
    // grown past the ring on the audio thread, where the ring could not follow.
    delayLength = roundUpUnlessWhole(renderSampleRate() * block.maxDelay);
    fitRing();
}

void QMOpDelay::reset()
{
    silenceRing();
}

QMSmartPtr<QMString> QMOpDelay::getPortName(int32_t kind, int32_t index) const
{
    if (kind == kInputPort && index == kSignalInput)
        return QMSmartPtr<QMString>(new QMString("Input Signal"));
    if (kind == kInputPort && index == kRatioInput)
        return QMSmartPtr<QMString>(new QMString("Duration Ratio"));
    if (kind == kOutputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Output Signal"));
    return QMSmartPtr<QMString>();
}

int32_t QMOpDelay::delaySamplesForRatio(double ratio) const
{
    // The ring a delay line is given is never shorter than five samples, so that is also
    // the shortest span a ratio scales.
    const int32_t span = std::max(QMDelayLine::kMinimumLength, delayLength);
    const int32_t samples = std::max(1, roundUpUnlessWhole(static_cast<double>(span) * limitRatio(ratio)));
    // A Max Delay or rate raised since activation can ask for more than the ring holds.
    return std::min(samples, std::max(1, delayLine->getLength()));
}

void QMOpDelay::moveDelayTo(int32_t samples)
{
    const int32_t ring = delayLine->getLength();
    if (ring <= 0)
        return;
    delayLine->setDelay(fractionForDelay(samples, ring));
}

void QMOpDelay::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                        int32_t frames, QMOpExecDesc* execDesc)
{
    double* out = (outputCount > 0 && outputs != nullptr) ? outputs[0] : nullptr;
    if (out != nullptr && frames > 0) {
        const double* in1 = (kRatioInput < inputCount && inputs != nullptr) ? inputs[kRatioInput] : nullptr;
        double ratio = limitRatio(in1 != nullptr ? in1[0] : 0.0);
        if (const QMControlValue* control = controlValueForInput(kRatioInput))
            ratio = limitRatio(control->getCurrentValue() * ratio);
        if (!delayPlaced || ratio != currentRatio) {
            moveDelayTo(delaySamplesForRatio(ratio));
            currentRatio = ratio;
            delayPlaced = true;
        }

        const double* in0 = (kSignalInput < inputCount && inputs != nullptr) ? inputs[kSignalInput] : nullptr;
        if (in0 != nullptr) {
            delayLine->process(frames, in0, out);
        } else {
            // Silence goes through the ring, so that time passes for it as for a signal.
            std::fill(out, out + frames, 0.0);
            delayLine->process(frames, out, out);
        }
        writtenSamples = std::min<int64_t>(writtenSamples + frames, delayLine->getCapacity());
        scaleBlock(out, out, block.postDelayScalar, frames);
    }
    QMOperator::process(inputCount, inputs, outputCount, outputs, frames, execDesc);
}

// ---------------------------------------------------------------------------------------
// Parameter descriptions and typed access

const char* QMOpDelay::getParameterName(int32_t index) const
{
    if (index == kPostDelayScalarIndex)
        return "Post Delay Scalar";
    if (index == kMaxDelayIndex)
        return "Max Delay (sec)";
    return nullptr;
}

const char* QMOpDelay::getParameterDescription(int32_t index) const
{
    if (index == kPostDelayScalarIndex)
        return "After delay signal scaled by this amount.  Should be an attenuation value.";
    if (index == kMaxDelayIndex)
        return "Maximum time duration of delay, in seconds.";
    return nullptr;
}

QMParameterType QMOpDelay::getParameterType(int32_t index) const
{
    return (index == kPostDelayScalarIndex || index == kMaxDelayIndex) ? kParameterReal : kParameterNone;
}

QMIRange QMOpDelay::getIntegerRange(int32_t) const
{
    return QMIRange(-1, 0, true);
}

QMFRange QMOpDelay::getRealRange(int32_t index) const
{
    if (index == kPostDelayScalarIndex)
        return QMFRange(kLowestScalar, kHighestScalar);
    if (index == kMaxDelayIndex)
        return QMFRange(0.0, kLongestDelay);
    return QMFRange();
}

bool QMOpDelay::hasReferenceValue(int32_t index) const
{
    return index == kMaxDelayIndex;
}

double QMOpDelay::getReferenceValue(int32_t index) const
{
    return index == kMaxDelayIndex ? 0.0 : -1.0;
}

double QMOpDelay::getRealParameter(int32_t index) const
{
    if (index == kPostDelayScalarIndex)
        return block.postDelayScalar;
    if (index == kMaxDelayIndex)
        return block.maxDelay;
    return 0.0;
}

int32_t QMOpDelay::setRealParameter(int32_t index, double value)
{
    if (!acceptsReal(index, value))
        return kStatusRefused;
    if (index == kPostDelayScalarIndex)
        block.postDelayScalar = value;
    else
        block.maxDelay = value;
    applyParameters(&block);
    return kStatusDone;
}

bool QMOpDelay::isInputControllable(int32_t input) const
{
    return input == kRatioInput;
}

} // namespace quillmere
