#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "foundation/QMDenormalGuard.h"
#include "foundation/QMEventManager.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMRenderEngine.h"

// The audio path: the format record and its converters, the input rings that writeInput
// fills at the device's input rate, the resampling of each quantum's input to the render
// rate, the quanta rendered into the output rings and their conversion into the device's
// buffer. The engine renders whole 256-frame quanta only; the output rings keep what a call
// did not ask for, so the device sees the same signal whatever its block size.

namespace quillmere {

namespace {

constexpr int32_t kSampleBytes = static_cast<int32_t>(sizeof(double));
constexpr int32_t kQuantumBytes = QMRenderEngine::kQuantumFrames * kSampleBytes;

bool isPositiveFinite(double x)
{
    return std::isfinite(x) && x > 0.0;
}

// The device buffer moved on by frameOffset frames. Interleaved: one buffer, frames of
// every channel. Planar: a fresh array of channel pointers, each moved by the offset in
// the caller's storage, because the converters pick their channel out of that array and the
// device's own array must not change (nor be stepped through as if it held samples).
template <class Byte>
Byte* offsetInterleaved(Byte* base, int32_t frameOffset, int32_t channels, int32_t bytesPerSample)
{
    return base + static_cast<ptrdiff_t>(frameOffset) * channels * bytesPerSample;
}

void offsetPlanar(const void* const* channelPointers, int32_t channels, int32_t frameOffset, int32_t bytesPerSample,
                  const void** moved)
{
    for (int32_t c = 0; c < channels; ++c) {
        const auto* base = static_cast<const uint8_t*>(channelPointers[c]);
        moved[c] = base != nullptr ? base + static_cast<ptrdiff_t>(frameOffset) * bytesPerSample : nullptr;
    }
}

// Silence in place of every sample outside [-limit, limit]. The one comparison is false
// for NaN and the infinities as well, and the loop has no branch, so it costs next to
// nothing beside the conversion it follows.
void keepInputRange(double* samples, int32_t count)
{
    constexpr double limit = QMRenderEngine::kMaxInputMagnitude;
    for (int32_t i = 0; i < count; ++i)
        samples[i] = std::fabs(samples[i]) <= limit ? samples[i] : 0.0;
}

void offsetPlanar(void* const* channelPointers, int32_t channels, int32_t frameOffset, int32_t bytesPerSample,
                  void** moved)
{
    for (int32_t c = 0; c < channels; ++c) {
        auto* base = static_cast<uint8_t*>(channelPointers[c]);
        moved[c] = base != nullptr ? base + static_cast<ptrdiff_t>(frameOffset) * bytesPerSample : nullptr;
    }
}

// An accepted format's output sample format and layout (a byte each) and channel count.
uint32_t packOutputShape(const QMAudioFormat& f)
{
    return (static_cast<uint32_t>(f.outputFormat) & 0xFFu) | ((static_cast<uint32_t>(f.outputLayout) & 0xFFu) << 8)
           | (static_cast<uint32_t>(f.outputChannels) << 16);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Format

bool QMRenderEngine::isAcceptableFormat(const QMAudioFormat& f)
{
    if (QMSampleConverter::readerFor(f.inputFormat, f.inputLayout) == nullptr)
        return false;
    if (QMSampleConverter::writerFor(f.outputFormat, f.outputLayout) == nullptr
        || QMSampleConverter::silenceWriterFor(f.outputFormat, f.outputLayout) == nullptr)
        return false;
    if (f.inputChannels < 0 || f.inputChannels > kMaxInputChannels)
        return false;
    if (f.outputChannels < 1 || f.outputChannels > kMaxOutputChannels)
        return false;
    if (!isPositiveFinite(f.inputRate) || !isPositiveFinite(f.outputRate))
        return false;
    return f.blockSize <= kMaxBlockSize;
}

int32_t QMRenderEngine::setAudioFormat(const QMAudioFormat& request)
{
    // Everything is checked before anything changes: a refused format leaves the engine
    // rendering with the format it had.
    if (!isAcceptableFormat(request))
        return kStatusBadArgument;

    std::lock_guard<std::mutex> hold(lifecycle);
    const bool wasRunning = isRunning();
    if (wasRunning)
        stopWorker(kRunningStopSeconds);
    ringGate.close();
    // The rings and blocks of both formats are made before the render lock is taken; under
    // it they only change places, and what they replace is freed after it.
    RunStorage stopped = prepareRunStorage(format, false);
    RunStorage fresh = prepareRunStorage(request, wasRunning);
    QMLocker* lock = attributes.getRenderLock();
    lock->lock();
    // The events waiting for the next block or for the worker stay queued: a note-off
    // dropped here would leave its voice sounding (and a part of one voice deaf to every
    // later note), a patch load would never complete, a preset would load in part.
    if (wasRunning)
        applyRunning(false, stopped, kQueuedEventsKept);

    format = request;
    attributes.setRenderSampleRate(format.outputRate);
    attributes.setInputRateRatio(format.inputRate / format.outputRate);
    attributes.setInputChannelCount(format.inputChannels);
    attributes.setOutputChannelCount(format.outputChannels);
    attributes.clearSilentBuffer();

    inputReader = QMSampleConverter::readerFor(format.inputFormat, format.inputLayout);
    inputBytesPerSample = QMSampleConverter::bytesPerSample(format.inputFormat);
    outputWriter = QMSampleConverter::writerFor(format.outputFormat, format.outputLayout);
    outputSilence = QMSampleConverter::silenceWriterFor(format.outputFormat, format.outputLayout);
    outputBytesPerSample = QMSampleConverter::bytesPerSample(format.outputFormat);
    outputShape.store(packOutputShape(format), std::memory_order_release);
    edgeRampFrames = std::clamp(static_cast<int32_t>(std::lround(format.outputRate * kEdgeRampSeconds)), 1,
                                kQuantumFrames);
    for (QMPcmResampler& resampler : inputResamplers)
        resampler.reset();

    eventManager->reset();
    controlManager->reset();
    // The new rings, with storage when the engine runs again.
    if (wasRunning)
        applyRunning(true, fresh, kQueuedEventsKept);
    else
        installRunStorage(fresh);
    lock->unlock();
    if (wasRunning) {
        ringGate.open();
        startWorker();
    }
    return kStatusDone;
}

QMAudioFormat QMRenderEngine::getAudioFormat() const
{
    QMLocker* lock = attributes.getRenderLock();
    lock->lock();
    const QMAudioFormat copy = format;
    lock->unlock();
    return copy;
}

int32_t QMRenderEngine::setInputMuted(bool muted)
{
    inputMuted.store(muted, std::memory_order_release);
    return kStatusDone;
}

int32_t QMRenderEngine::setOutputMuted(bool muted)
{
    outputMuted.store(muted, std::memory_order_release);
    return kStatusDone;
}

// ---------------------------------------------------------------------------------------
// Input

int32_t QMRenderEngine::writeInput(const void* input, int32_t channels, int32_t frames, int32_t* framesDone)
{
    if (framesDone != nullptr)
        *framesDone = 0;
    if (input == nullptr || channels < 0 || frames < 0)
        return kStatusBadArgument;
    if (!ringGate.enter())
        return kStatusDone; // the rings are being rebuilt: this block is dropped
    const int32_t n = std::min(channels, format.inputChannels);
    const bool interleaved = format.inputLayout == kSampleLayoutInterleaved;
    const int32_t bytes = inputBytesPerSample;
    // Every frame in every channel, or the fewest any channel took.
    int32_t stored = n > 0 ? frames : 0;
    for (int32_t c = 0; c < n; ++c) {
        QMCircularBuffer& ring = *inputRings[c];
        int32_t done = 0;
        while (done < frames) {
            int32_t room = ring.getFree();
            if (room < kSampleBytes)
                break; // full: the rest of this channel is dropped
            auto* region = reinterpret_cast<double*>(ring.getWritePointer(room));
            const int32_t k = std::min(room / kSampleBytes, frames - done);
            if (region == nullptr || k <= 0)
                break;
            if (interleaved) {
                // The device buffer's own channel count is its stride, however many of its
                // channels the engine takes.
                const auto* source = offsetInterleaved(static_cast<const uint8_t*>(input), done, channels, bytes);
                inputReader(k, c, channels, region, source);
            } else {
                const void* moved[kMaxInputChannels];
                offsetPlanar(static_cast<const void* const*>(input), n, done, bytes, moved);
                if (moved[c] != nullptr)
                    inputReader(k, c, n, region, moved);
                else
                    std::fill(region, region + k, 0.0);
            }
            // What a host or device hands over is never trusted: a NaN or an infinity let
            // into the ring would stay in every delay line, filter and resampler it reaches.
            keepInputRange(region, k);
            ring.produced(k * kSampleBytes);
            done += k;
        }
        stored = std::min(stored, done);
    }
    ringGate.leave();
    if (framesDone != nullptr)
        *framesDone = stored;
    return kStatusDone;
}

// ---------------------------------------------------------------------------------------
// Rendering (audio thread, under the render lock)

void QMRenderEngine::fillResampledInput(int32_t channel)
{
    QMCircularBuffer& ring = *inputRings[channel];
    QMPcmResampler& resampler = inputResamplers[channel];
    const double ratio = attributes.getInputRateRatio();
    double* target = resampledInputs[channel];
    int32_t remaining = kQuantumFrames;
    while (remaining > 0) {
        int32_t available = ring.getFill();
        const auto* region = reinterpret_cast<const double*>(ring.getReadPointer(available));
        const int32_t samples = available / kSampleBytes;
        if (region == nullptr || samples <= 0)
            break;
        int32_t consumed = 0;
        int32_t produced = 0;
        resampler.resampleBlock(target, region, remaining, samples, consumed, produced, ratio);
        ring.consumed(consumed * kSampleBytes);
        target += produced;
        remaining -= produced;
        if (consumed == 0 && produced == 0)
            break;
    }
    // Input that ran dry leaves silence, never the samples of an earlier quantum.
    std::fill(target, target + remaining, 0.0);
}

bool QMRenderEngine::renderQuantum()
{
    const int32_t inputs = format.inputChannels;
    for (int32_t c = 0; c < inputs; ++c)
        fillResampledInput(c);
    double** partInputs = isInputMuted() ? silentInputs : resampledInputs;

    const int32_t outputs = format.outputChannels;
    double* blocks[kMaxOutputChannels] = {};
    for (int32_t c = 0; c < outputs; ++c) {
        int32_t room = kQuantumBytes;
        uint8_t* region = outputRings[c]->getWritePointer(room);
        // Cannot happen while a call asks for at most maxFramesPerPass frames; without room
        // the quantum is not rendered rather than written past a region.
        if (region == nullptr || room < kQuantumBytes)
            return false;
        blocks[c] = reinterpret_cast<double*>(region);
    }
    rendererManager->render(inputs, partInputs, outputs, blocks, kQuantumFrames);
    // After skipped quanta the stream went down to silence: the parts come back in with a
    // ramp rather than a step.
    const bool rampIn = rampInPending;
    rampInPending = false;
    const double rampStep = 1.0 / (edgeRampFrames + 1);
    for (int32_t c = 0; c < outputs; ++c) {
        if (rampIn)
            for (int32_t i = 0; i < edgeRampFrames; ++i)
                blocks[c][i] *= (i + 1) * rampStep;
        lastQueued[c] = blocks[c][kQuantumFrames - 1];
        outputRings[c]->produced(kQuantumBytes);
    }
    return true;
}

bool QMRenderEngine::skipQuantum()
{
    // The input a rendered quantum would have taken, so that the delay from input to output
    // does not grow by a quantum with every busy block.
    const int32_t inputs = format.inputChannels;
    for (int32_t c = 0; c < inputs; ++c)
        fillResampledInput(c);

    const int32_t outputs = format.outputChannels;
    double* blocks[kMaxOutputChannels] = {};
    for (int32_t c = 0; c < outputs; ++c) {
        int32_t room = kQuantumBytes;
        uint8_t* region = outputRings[c]->getWritePointer(room);
        if (region == nullptr || room < kQuantumBytes)
            return false;
        blocks[c] = reinterpret_cast<double*>(region);
    }
    // From the last sample queued down to silence, in equal steps.
    const double rampStep = 1.0 / (edgeRampFrames + 1);
    for (int32_t c = 0; c < outputs; ++c) {
        double* block = blocks[c];
        const double from = lastQueued[c];
        for (int32_t i = 0; i < edgeRampFrames; ++i)
            block[i] = from * (edgeRampFrames - i) * rampStep;
        std::fill(block + edgeRampFrames, block + kQuantumFrames, 0.0);
        lastQueued[c] = 0.0;
        outputRings[c]->produced(kQuantumBytes);
    }
    rampInPending = true;
    return true;
}

namespace {

// The device's output buffer from a frame on, as the converters take it. For a planar
// buffer the moved channel pointers live in the caller's array.
void* deviceFrom(void* output, int32_t layout, int32_t channels, int32_t bytesPerSample, int32_t frame,
                 void* (&moved)[QMRenderEngine::kMaxOutputChannels])
{
    if (layout == kSampleLayoutInterleaved)
        return offsetInterleaved(static_cast<uint8_t*>(output), frame, channels, bytesPerSample);
    offsetPlanar(static_cast<void* const*>(output), channels, frame, bytesPerSample, moved);
    return moved;
}

} // namespace

void QMRenderEngine::playBusyBlock(void* output, int32_t frames)
{
    // Inside the ring gate the rings, the resamplers and the format stay as they are; the
    // render lock's other holders touch none of them.
    if (!ringGate.enter()) {
        writeBusySilence(output, frames);
        return;
    }
    if (!isRunning() || !outputRings[0] || !outputRings[0]->hasStorage()) {
        ringGate.leave();
        writeBusySilence(output, frames);
        return;
    }
    int32_t offset = 0;
    while (offset < frames) {
        const int32_t pass = std::min(frames - offset, maxFramesPerPass);
        const int32_t wanted = pass * static_cast<int32_t>(sizeof(double));
        while (outputRings[0]->getFill() < wanted)
            if (!skipQuantum())
                break;
        deliverOutput(output, pass, offset);
        offset += pass;
    }
    ringGate.leave();
}

void QMRenderEngine::writeBusySilence(void* output, int32_t frames)
{
    // format is the render lock's: what the silence needs of it comes from its packed copy.
    const uint32_t shape = outputShape.load(std::memory_order_acquire);
    const auto sampleFormat = static_cast<int32_t>(shape & 0xFFu);
    const auto layout = static_cast<int32_t>((shape >> 8) & 0xFFu);
    const auto channels = static_cast<int32_t>(shape >> 16);
    const QMSampleConverter::SilenceWriter silence = QMSampleConverter::silenceWriterFor(sampleFormat, layout);
    const int32_t bytes = QMSampleConverter::bytesPerSample(sampleFormat);
    if (silence == nullptr || channels < 1 || channels > kMaxOutputChannels)
        return;
    void* moved[kMaxOutputChannels];
    void* device = deviceFrom(output, layout, channels, bytes, 0, moved);
    for (int32_t c = 0; c < channels; ++c)
        silence(bytes, frames, c, channels, device);
}

void QMRenderEngine::writeDeviceSilence(void* output, int32_t frames, int32_t frameOffset)
{
    const int32_t channels = format.outputChannels;
    void* moved[kMaxOutputChannels];
    void* device = deviceFrom(output, format.outputLayout, channels, outputBytesPerSample, frameOffset, moved);
    for (int32_t c = 0; c < channels; ++c)
        outputSilence(outputBytesPerSample, frames, c, channels, device);
}

void QMRenderEngine::deliverOutput(void* output, int32_t frames, int32_t frameOffset)
{
    const int32_t channels = format.outputChannels;
    const int32_t bytes = outputBytesPerSample;
    const bool muted = isOutputMuted();
    void* moved[kMaxOutputChannels];
    for (int32_t c = 0; c < channels; ++c) {
        QMCircularBuffer& ring = *outputRings[c];
        int32_t done = 0;
        // Up to two pieces: the ring may wrap inside the request. A wrapped piece goes on at
        // its frame of the device buffer.
        while (done < frames) {
            int32_t available = (frames - done) * kSampleBytes;
            const auto* region = reinterpret_cast<const double*>(ring.getReadPointer(available));
            const int32_t k = available / kSampleBytes;
            if (region == nullptr || k <= 0)
                break;
            void* device = deviceFrom(output, format.outputLayout, channels, bytes, frameOffset + done, moved);
            if (muted)
                outputSilence(bytes, k, c, channels, device);
            else
                outputWriter(k, c, channels, device, region);
            ring.consumed(k * kSampleBytes);
            done += k;
        }
        // Only when a quantum could not be rendered: the rest of the channel is silence.
        if (done < frames)
            outputSilence(bytes, frames - done, c, channels,
                          deviceFrom(output, format.outputLayout, channels, bytes, frameOffset + done, moved));
    }
}

int32_t QMRenderEngine::render(void* output, int64_t, int32_t frames, int32_t* framesDone)
{
    // The host's thread is not ours: flush-to-zero for this call only, its modes restored on return.
    const QMDenormalGuard denormalModes;
    const QMRealTimeThreadScope realTime; // lines logged from here on are queued, never written
    if (!isActive())
        return kStatusNotReady;
    if (output == nullptr || frames < 0)
        return kStatusBadArgument;
    QMLocker* lock = attributes.getRenderLock();
    if (!callbackHoldsLock) {
        if (!liveRendering.load(std::memory_order_relaxed)) {
            lock->lock();
        } else {
            // A callback that has waited once already only tries: its deadline is the host's.
            const bool mayWait = callbackDepth == 0 || !callbackGaveUp;
            if (!(mayWait ? lock->tryLockFor(kRenderLockPatience) : lock->tryLock())) {
                if (callbackDepth > 0)
                    callbackGaveUp = true;
                playBusyBlock(output, frames);
                busyBlocks.fetch_add(1, std::memory_order_relaxed);
                if (framesDone != nullptr)
                    *framesDone = frames;
                return kStatusQueued;
            }
        }
        if (!isActive()) {
            lock->unlock();
            return kStatusNotReady;
        }
        // A host block cut into many segments takes and gives the lock once, not per segment.
        callbackHoldsLock = callbackDepth > 0;
    }

    // Within a callback a segment the output rings already hold renders no quantum, so no
    // event could change what it plays: the events wait for the quantum that hears them
    // (still before it, in their order), and the callback's many segments do not each walk
    // the event queues.
    eventsOwed = true;
    if (callbackDepth == 0)
        dispatchOwedEvents();

    if (!isRunning() || !outputRings[0] || !outputRings[0]->hasStorage()) {
        // Active but stopped (setRunning(false)): the device still gets defined samples.
        dispatchOwedEvents();
        writeDeviceSilence(output, frames, 0);
    } else {
        int32_t offset = 0;
        while (offset < frames) {
            const int32_t pass = std::min(frames - offset, maxFramesPerPass);
            const int32_t wanted = pass * static_cast<int32_t>(sizeof(double));
            while (outputRings[0]->getFill() < wanted) {
                dispatchOwedEvents();
                if (!renderQuantum())
                    break;
            }
            deliverOutput(output, pass, offset);
            offset += pass;
        }
    }
    if (framesDone != nullptr)
        *framesDone = frames;
    if (!callbackHoldsLock) {
        controlManager->publishValues();
        lock->unlock();
    }
    return kStatusQueued;
}

void QMRenderEngine::dispatchOwedEvents()
{
    if (!eventsOwed)
        return;
    eventsOwed = false;
    try {
        eventManager->dispatch(kThreadCategoryAudio, false);
    } catch (const std::exception&) {
        // A handler's failure must not end the audio callback; the events behind it are
        // delivered with the next block.
    }
}

void QMRenderEngine::beginCallback()
{
    if (callbackDepth++ == 0)
        callbackGaveUp = false;
}

void QMRenderEngine::endCallback()
{
    if (callbackDepth <= 0 || --callbackDepth > 0)
        return;
    callbackGaveUp = false;
    if (!callbackHoldsLock)
        return;
    // What the last segments queued is handed over now, as their own render calls would have.
    const QMDenormalGuard denormalModes;
    const QMRealTimeThreadScope realTime;
    dispatchOwedEvents();
    controlManager->publishValues();
    callbackHoldsLock = false;
    attributes.getRenderLock()->unlock();
}

} // namespace quillmere
