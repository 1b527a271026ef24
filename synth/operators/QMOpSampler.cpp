#include "synth/operators/QMOpSampler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "dsp/QMDspBase.h"
#include "foundation/QMRange.h"
#include "foundation/QMString.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

namespace {

constexpr QMOpSampler::Parameters kDefaults = {QMOpSampler::kDefaultCapacity};

constexpr int32_t kLargestRecordLength = 0x7FFFFFFF;

// Only the first sample of a control input is read; a missing input reads as silence.
double firstSample(double* const* inputs, int32_t inputCount, int32_t input)
{
    if (inputs == nullptr || input >= inputCount || inputs[input] == nullptr)
        return 0.0;
    return inputs[input][0];
}

void zeroFill(double* out, int32_t frames)
{
    if (out != nullptr)
        std::fill(out, out + frames, 0.0);
}

} // namespace

QMOpSampler::QMOpSampler(QMRenderEngineAttributes* engineAttributes)
    : QMOperator(engineAttributes)
{
    setPortCounts(kInputCount, 1);
    applyParameters(&kDefaults);
}

QMOpSampler::QMOpSampler(QMRenderEngineAttributes* engineAttributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(engineAttributes, chunk)
{
    setPortCounts(kInputCount, 1);
    applyParametersFromChunk(chunk);
}

QMOpSampler::QMOpSampler(const QMOpSampler& other)
    : QMOperator(other),
      block(other.block),
      lastTrigger(other.lastTrigger),
      loopStartFraction(other.loopStartFraction),
      loopLengthFraction(other.loopLengthFraction),
      playbackRate(other.playbackRate)
{
    // The source's buffer and looper stay with the source; the copy gets its own when it
    // is activated, and until then has nothing recorded.
    inUse.store(kInactive, std::memory_order_release);
    maxRecordLength = recordLengthFor(block.capacitySeconds, renderSampleRate());
}

QMOpSampler::~QMOpSampler()
{
    QMOpSampler::setActive(false);
}

int32_t QMOpSampler::recordLengthFor(double capacitySeconds, double sampleRate)
{
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        sampleRate = kDefaultSampleRate;
    // Saturating: no capacity or rate can make the length overflow or turn negative, and
    // a NaN capacity gives the shortest recording.
    const int64_t samples = roundUpToInt64((capacitySeconds + kHeadroomSeconds) * sampleRate);
    return static_cast<int32_t>(std::min<int64_t>(kLargestRecordLength, std::max<int64_t>(kMinimumRecordLength, samples)));
}

// ---------------------------------------------------------------------------------------
// The hand-over of the run state

int32_t QMOpSampler::holdRunState(bool mayWait)
{
    for (;;) {
        int32_t seen = inUse.load(std::memory_order_acquire);
        if (seen == kInactive || seen == kIdle) {
            // The swap succeeds only from the state just seen, so no block can have
            // started in between: there is no gap between the check and the take.
            if (inUse.compare_exchange_weak(seen, kHeld, std::memory_order_acq_rel, std::memory_order_acquire))
                return seen;
            continue;
        }
        // A block is running on another thread (or another caller holds the state): the
        // audio thread itself never gets here, as it cannot be inside its own block.
        if (!mayWait)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void QMOpSampler::releaseRunState(int32_t state)
{
    inUse.store(state, std::memory_order_release);
}

void QMOpSampler::resetRunValues()
{
    playing = 1;
    lastTrigger = 0.0;
    loopStartFraction = 0.0;
    loopLengthFraction = 1.0;
    playbackRate = 1.0;
    recordLock = false;
    recordedLength = 0;
}

// ---------------------------------------------------------------------------------------
// Activation and reset

void QMOpSampler::clearWritten()
{
    if (!buffer.empty())
        std::fill(buffer.data(), buffer.data() + std::min(writtenLength, bufferLength), 0.0);
    writtenLength = 0;
}

size_t QMOpSampler::getHeapBytes() const
{
    size_t bufferBytes = buffer.heapBytes();
    if (buffer.empty())
        bufferBytes = sizeof(double) * static_cast<size_t>(recordLengthFor(block.capacitySeconds, renderSampleRate()));
    return sizeof(QMOpSampler) + bufferBytes;
}

void QMOpSampler::setActive(bool state)
{
    holdRunState(true);
    QMOperator::setActive(state);
    looper.reset();
    resetRunValues();
    // The capacity decides the record length on activation as it does on every change.
    maxRecordLength = recordLengthFor(block.capacitySeconds, renderSampleRate());

    int32_t next = kInactive;
    if (state && !buffer.empty() && buffer.size() == maxRecordLength) {
        // Switched on again with the length it has: a voice's layer is switched on several
        // times while it is prepared, and a buffer of seconds is not made anew each time.
        clearWritten();
    } else {
        buffer.release();
        bufferLength = 0;
        writtenLength = 0;
        if (state) {
            // Zeroed; a failed allocation leaves the sampler silent instead of throwing
            // out of the voice's activation.
            buffer = QMZeroedSamples(maxRecordLength);
            bufferLength = static_cast<int32_t>(buffer.size());
        }
    }
    if (state && !buffer.empty()) {
        looper.emplace();
        looper->reset();
        next = kIdle;
    }
    // Published last, once the buffer and the looper are complete.
    releaseRunState(next);
}

void QMOpSampler::reset()
{
    // Taken before anything is zeroed: a block running on another thread finishes with
    // the buffer first.
    const int32_t previous = holdRunState(true);
    clearWritten();
    resetRunValues();
    if (looper) {
        // As a fresh looper: nothing to play and at its start.
        looper->setBuffer(nullptr, 0);
        looper->reset();
    }
    releaseRunState(previous);
}

// ---------------------------------------------------------------------------------------
// Parameters

void QMOpSampler::applyParameters(const void* source)
{
    copyIntoParameterBlock(source);
    block.capacitySeconds = wrapDouble(block.capacitySeconds, kCapacityLow, kCapacityHigh);

    // Never waits: applyParameters may run on the audio thread. Only a caller that breaks
    // the engine's one-thread-at-a-time rule can find a block running; the new capacity
    // then reaches the run state at the next activation.
    const int32_t previous = holdRunState(false);
    if (previous < 0)
        return;
    int32_t length = recordLengthFor(block.capacitySeconds, renderSampleRate());
    // A recording must never run past the buffer that activation allocated.
    if (!buffer.empty() && length > bufferLength)
        length = bufferLength;
    maxRecordLength = length;
    // The recording is erased whole, so nothing of it can be looped any more.
    clearWritten();
    recordedLength = 0;
    releaseRunState(previous);
}

const char* QMOpSampler::getParameterName(int32_t index) const
{
    return index == 0 ? "Sampler time capacity" : nullptr;
}

const char* QMOpSampler::getParameterDescription(int32_t index) const
{
    return index == 0 ? "Time capacity of sampler, in seconds at default sample rate." : nullptr;
}

QMParameterType QMOpSampler::getParameterType(int32_t index) const
{
    return index == 0 ? kParameterReal : kParameterNone;
}

QMFRange QMOpSampler::getRealRange(int32_t index) const
{
    if (index != 0)
        return QMFRange();
    return QMFRange(kCapacityLow, kCapacityHigh);
}

double QMOpSampler::getRealParameter(int32_t index) const
{
    return hasParameterOfType(index, kParameterReal) ? block.capacitySeconds : 0.0;
}

int32_t QMOpSampler::setRealParameter(int32_t index, double value)
{
    if (!acceptsReal(index, value))
        return kStatusRefused;
    block.capacitySeconds = value;
    applyParameters(&block);
    return kStatusDone;
}

bool QMOpSampler::isInputControllable(int32_t input) const
{
    return input >= kSignalInput && input <= kLoopLengthInput;
}

QMSmartPtr<QMString> QMOpSampler::getPortName(int32_t kind, int32_t index) const
{
    static const char* const kInputNames[kInputCount] = {"Input Signal", "Input Record Trigger",
                                                         "Input Loop Start Offset", "Input Loop Duration",
                                                         "Input Playback Rate"};
    if (kind == kInputPort && index >= 0 && index < kInputCount)
        return QMSmartPtr<QMString>(new QMString(kInputNames[index]));
    if (kind == kOutputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Output Signal"));
    return QMSmartPtr<QMString>();
}

// ---------------------------------------------------------------------------------------
// Processing

void QMOpSampler::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                          int32_t frames, QMOpExecDesc* execDesc)
{
    if (frames <= 0)
        return;
    double* out = (outputCount > 0 && outputs != nullptr) ? outputs[0] : nullptr;

    int32_t idle = kIdle;
    if (!inUse.compare_exchange_strong(idle, kProcessing, std::memory_order_acq_rel, std::memory_order_acquire)) {
        // Inactive, or another thread holds the buffer: this block is silence, not what an
        // earlier block left in the port.
        zeroFill(out, frames);
        return;
    }

    // The patch parameters that scale the control inputs; without one the trigger, loop
    // length and rate pass unscaled and the loop starts at the recording's beginning.
    const QMControlValue* triggerControl = controlValueForInput(kTriggerInput);
    const QMControlValue* startControl = controlValueForInput(kLoopStartInput);
    const QMControlValue* lengthControl = controlValueForInput(kLoopLengthInput);
    const QMControlValue* rateControl = controlValueForInput(kRateInput);
    const double triggerScale = triggerControl != nullptr ? triggerControl->getCurrentValue() : 1.0;
    const double startScale = startControl != nullptr ? startControl->getCurrentValue() : 0.0;
    const double lengthScale = lengthControl != nullptr ? lengthControl->getCurrentValue() : 1.0;
    const double rateScale = rateControl != nullptr ? rateControl->getCurrentValue() * getInputWeight(kRateInput) : 1.0;

    const double trigger = firstSample(inputs, inputCount, kTriggerInput) * triggerScale;
    lastTrigger = trigger;
    if (trigger > kTriggerOn) {
        if (playing != 0 && !recordLock) {
            playing = 0;
            recordedLength = 0;
        }
    } else if (trigger < kTriggerOff) {
        recordLock = false;
    }

    loopStartFraction = clampDouble(firstSample(inputs, inputCount, kLoopStartInput) * startScale, 0.0, 1.0);
    loopLengthFraction = clampDouble(firstSample(inputs, inputCount, kLoopLengthInput) * lengthScale, 0.0, 1.0);
    playbackRate = clampDouble(firstSample(inputs, inputCount, kRateInput) * rateScale, kSlowestRate, kFastestRate);

    const int64_t loopStart = static_cast<int64_t>(std::trunc(recordedLength * loopStartFraction));
    const int64_t loopLength = static_cast<int64_t>(std::trunc((recordedLength - loopStart) * loopLengthFraction));
    looper->setLoop(QMIRange(loopStart, loopLength, true));

    if (playing != 0 && loopStartFraction <= kLatestLoopStart && loopLengthFraction >= kShortestLoop)
        looper->render(out, frames, playbackRate);
    else
        zeroFill(out, frames);

    if (playing == 0) {
        // Only while the trigger is high: the block in which it falls ends the recording
        // without adding to it, so a pulse of one block records exactly that block.
        if (trigger > kTriggerOn && !recordLock) {
            const int32_t limit = std::min(maxRecordLength, bufferLength);
            const int32_t room = std::max(0, limit - recordedLength);
            const int32_t n = std::min(frames, room);
            const double* in = (inputs != nullptr && inputCount > kSignalInput) ? inputs[kSignalInput] : nullptr;
            double* destination = buffer.data() + recordedLength;
            for (int32_t i = 0; i < n; ++i)
                destination[i] = in != nullptr ? in[i] : 0.0;
            // The input is heard while it is recorded; the rest of the block stays silent.
            if (out != nullptr)
                std::copy(destination, destination + n, out);
            recordedLength += n;
            writtenLength = std::max(writtenLength, recordedLength);
            if (recordedLength >= limit)
                recordLock = true;
        }
        if (trigger <= kTriggerOn || recordLock) {
            playing = 1;
            looper->setBuffer(buffer.data(), recordedLength);
        }
    }

    QMOperator::process(inputCount, inputs, outputCount, outputs, frames, execDesc);
    inUse.store(kIdle, std::memory_order_release);
}

} // namespace quillmere
