/*
 * Fills the output device's audio blocks and, while a capture runs, records what was played into a
 * WAV file. The audio thread turns each block into integer samples and puts them into a ring
 * buffer as whole records; a writer thread drains the ring into the file, which keeps disk work
 * off the audio thread. The two sides share the ring and one atomic word holding the capture's
 * generation and its on/off bit. Starting sets up file, ring and writer thread before that bit
 * goes on; stopping clears the bit first, then joins the thread, drains what is left and closes
 * the file.
 */
#include "app/standalone/QMWavCapture.h"

#include <cmath>
#include <cstring>

#include "app/standalone/QMWavContinuation.h"
#include "foundation/QMLog.h"
#include "synth/engine/QMRenderEngine.h"
#include "ui/toolkit/QMDialogs.h"

namespace quillmere {

static_assert(QMWavCapture::kBitsPerSample == QMWavContinuation::kBitsPerSample,
              "a continued file holds samples of the width the capture writes");

namespace {

const char* const kChooserTitle = "Choose a destination audio file";
const char* const kFilePattern = "*.wav";
const char* const kReportTitle = "Audio capture";

// The lowest bit of the command word says whether to record; the bits above it hold the
// generation. Generation 5 is stored as 11 while it records and as 10 once stopped.
constexpr uint32_t kCapturingBit = 1u;

} // namespace

QMWavCapture::QMWavCapture(QMAppMediaDeviceManager* devices)
    : devices(devices)
{
}

// Ends a running capture in stopCapture's order, but without its report.
QMWavCapture::~QMWavCapture()
{
    if (capturing) {
        // Nobody is left to hear of a failed write.
        command.store(generation << 1, std::memory_order_release);
        capturing = false;
        stopWriterThread();
        drainRing();
        writer.reset();
    }
}

// The audio handler reads this pointer without a lock on every block, so change it only while no
// block is being rendered. A set engine takes precedence over the source function.
void QMWavCapture::setRenderEngine(QMRenderEngine* renderEngine)
{
    engine = renderEngine;
}

// Two separate plain stores: a block rendered between them would call the new function with the
// old context, so this too belongs before the audio runs.
void QMWavCapture::setSource(QMAudioOutFunction function, void* context)
{
    sourceFunction = function;
    sourceContext = context;
}

// Scales a float to the full 32-bit range: 0.5 becomes 1073741824. The limits are tested before
// the cast, because converting an out-of-range double to int32_t is undefined; 1.0 scales to
// 2147483648, one too many, and so becomes INT32_MAX. NaN passes neither limit test and is
// therefore caught first, as silence.
int32_t QMWavCapture::toCaptureSample(float sample)
{
    if (std::isnan(sample))
        return 0;
    const double scaled = static_cast<double>(sample) * 2147483648.0;
    if (scaled >= 2147483647.0)
        return INT32_MAX;
    if (scaled <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(scaled);
}

// The device's callback, on the audio thread. The block is filled first, from the engine or else
// from the source function, and recorded afterwards, so the file gets just what is played, silence
// included.
void QMWavCapture::captureAudioOutHandler(void* context, float* output, int channels, int frames)
{
    auto* self = static_cast<QMWavCapture*>(context);
    if (self == nullptr || output == nullptr || frames < 1 || channels < 1)
        return;
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    bool filled = false;
    if (self->engine != nullptr) {
        int32_t done = 0;
        // An inactive engine, or a render that returns anything but kStatusQueued, counts as not
        // filled and the whole block is silenced below.
        filled = self->engine->isActive() && self->engine->render(output, 0, frames, &done) == kStatusQueued;
    } else if (self->sourceFunction != nullptr) {
        self->sourceFunction(self->sourceContext, output, channels, frames);
        filled = true;
    }
    // The device hands over whatever its buffer held: play and record silence instead.
    if (!filled)
        std::memset(output, 0, samples * sizeof(float));

    // Read once per block, so that a block belongs to one generation as a whole even if a stop
    // comes while it is being copied. The acquire pairs with the release in appendCapture and
    // makes the ring set up there visible here.
    const uint32_t state = self->command.load(std::memory_order_acquire);
    if ((state & kCapturingBit) != 0)
        self->captureBlock(output, channels, frames, state >> 1);
}

// Cuts the block into chunks and puts each into the ring as a header and interleaved samples,
// without locking or allocating. With chunks of 256 frames, a block of 600 would go in as 256, 256
// and 88.
void QMWavCapture::captureBlock(const float* block, int channels, int frames, uint32_t recordGeneration)
{
    const int kept = juce::jmin(channels, kMaxChannels);
    for (int first = 0; first < frames; first += kChunkFrames) {
        const int count = juce::jmin(kChunkFrames, frames - first);
        const int words = kRecordHeaderWords + count * kept;
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        ring->prepareToWrite(words, start1, size1, start2, size2);
        // Chunks of this block that already went in stay; the rest is given up and counted. If 256
        // of 600 frames were in, 344 are added to the dropped count.
        if (size1 + size2 < words) {
            // Whole records or nothing: the reader never sees half a chunk.
            droppedFrames.fetch_add(frames - first, std::memory_order_acq_rel);
            return;
        }
        record[0] = static_cast<int32_t>(recordGeneration);
        // Channel count in the upper 16 bits, frame count in the lower: 2 channels and 256 frames
        // give 131328. Either count must fit its half, or drainRing would misread the record's
        // length.
        record[1] = (kept << 16) | count;
        int32_t* out = record + kRecordHeaderWords;
        for (int i = 0; i < count; ++i) {
            const float* frame = block + static_cast<size_t>(first + i) * static_cast<size_t>(channels);
            for (int c = 0; c < kept; ++c)
                *out++ = toCaptureSample(frame[c]);
        }
        // The free space may wrap round the end of the ring, so a record can lie in two pieces.
        // The reader sees nothing of it until finishedWrite.
        std::memcpy(ringWords.data() + start1, record, static_cast<size_t>(size1) * sizeof(int32_t));
        if (size2 > 0)
            std::memcpy(ringWords.data() + start2, record + size1, static_cast<size_t>(size2) * sizeof(int32_t));
        ring->finishedWrite(words);
    }
}

// Empties the ring into the file. The ring allows one reader at a time: the writer thread while it
// runs, and the stopping thread only after joining it.
void QMWavCapture::drainRing()
{
    for (;;) {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        // Only a look at the header, to learn the record's length. Without a finishedRead the read
        // position stays, so the second prepareToRead starts at the header again and covers the
        // whole record.
        ring->prepareToRead(kRecordHeaderWords, start1, size1, start2, size2);
        if (size1 + size2 < kRecordHeaderWords)
            return;
        int32_t header[kRecordHeaderWords];
        std::memcpy(header, ringWords.data() + start1, static_cast<size_t>(size1) * sizeof(int32_t));
        if (size2 > 0)
            std::memcpy(header + size1, ringWords.data() + start2, static_cast<size_t>(size2) * sizeof(int32_t));
        const int recordChannels = (header[1] >> 16) & 0xFFFF;
        const int count = header[1] & 0xFFFF;
        const int words = kRecordHeaderWords + recordChannels * count;
        // Records are put in whole, so the rest of this one is there.
        ring->prepareToRead(words, start1, size1, start2, size2);
        std::memcpy(readRecord, ringWords.data() + start1, static_cast<size_t>(size1) * sizeof(int32_t));
        if (size2 > 0)
            std::memcpy(readRecord + size1, ringWords.data() + start2, static_cast<size_t>(size2) * sizeof(int32_t));
        // Freed before the record is judged, so that dropped records leave the ring as well and
        // the audio thread keeps finding room.
        ring->finishedRead(words);

        // A record of an earlier capture (put in while that capture was being stopped) is
        // dropped; so is everything once the file refused a write.
        if (static_cast<uint32_t>(header[0]) != generation || writer == nullptr
            || writeFailed.load(std::memory_order_acquire))
            continue;
        const int32_t* in = readRecord + kRecordHeaderWords;
        const int* channelPointers[kMaxChannels];
        // The file's channel count is fixed at the start of the capture. If the device's count
        // changes meanwhile, missing channels are written as silence and surplus ones are left
        // out.
        for (int c = 0; c < captureChannels; ++c) {
            for (int i = 0; i < count; ++i)
                channelSamples[c][i] = c < recordChannels ? in[i * recordChannels + c] : 0;
            channelPointers[c] = channelSamples[c];
        }
        if (!writer->write(channelPointers, count)) {
            noteWriteFailure(writer->getError());
            continue;
        }
        framesWritten.fetch_add(count, std::memory_order_acq_rel);
        framesSinceHeaderRefresh += count;
        // Flushes after every kHeaderRefreshSeconds of recorded audio, counted in frames written
        // rather than by a clock.
        if (framesSinceHeaderRefresh >= static_cast<int64_t>(captureRate * kHeaderRefreshSeconds)) {
            framesSinceHeaderRefresh = 0;
            if (!writer->flush())
                noteWriteFailure(writer->getError());
        }
    }
}

// Called by whichever thread is draining or flushing. Only the first failure is noted; the
// exchange makes later ones return, so the error kept is the original one and one stop is posted.
void QMWavCapture::noteWriteFailure(int error)
{
    if (writeFailed.exchange(true, std::memory_order_acq_rel))
        return;
    writeError.store(error, std::memory_order_release);
    // What reached the file, not what was handed to the writer.
    const int64_t frameBytes = static_cast<int64_t>(captureChannels) * 2;
    // At two bytes a sample a stereo frame takes 4 bytes: 44000 data bytes, 4000 of them from
    // before this capture, make 10000 frames.
    framesWritten.store((writer->getDataBytes() - earlierDataBytes) / frameBytes, std::memory_order_release);
    // Said now, not at Stop: the user is still playing into a file that takes nothing more.
    std::weak_ptr<int> stillAlive = alive;
    const uint32_t failedGeneration = generation;
    // Stopping joins the writer thread, which cannot join itself, so it is left to the message
    // thread. The weak pointer keeps the call from touching a capture object deleted in between.
    juce::MessageManager::callAsync([this, stillAlive, failedGeneration] {
        if (!stillAlive.expired())
            stopAfterWriteFailure(failedGeneration);
    });
}

void QMWavCapture::stopAfterWriteFailure(uint32_t failedGeneration)
{
    // Stopped meanwhile (and told), or another capture runs by now.
    if (capturing && failedGeneration == generation && writeFailed.load(std::memory_order_acquire))
        stopCapture();
}

// The stop flag has its own lock, released while draining, so that a stop request need not wait
// for the disk to be set. writerPaused is read under the drain lock: whoever sets it and then
// takes that lock knows that no drain of this loop is under way.
void QMWavCapture::writerThreadLoop()
{
    std::unique_lock<std::mutex> hold(writerThreadLock);
    while (!writerThreadStop) {
        hold.unlock();
        {
            std::lock_guard<std::mutex> draining(writerDrainLock);
            if (!writerPaused.load(std::memory_order_acquire))
                drainRing();
        }
        hold.lock();
        // The audio thread never wakes this thread (that could make it wait): a short nap
        // keeps the ring far from full.
        writerThreadWake.wait_for(hold, std::chrono::milliseconds(10), [this] { return writerThreadStop; });
    }
}

void QMWavCapture::startWriterThread()
{
    // No writer thread exists yet, so the flag needs no lock here.
    writerThreadStop = false;
    writerThread = std::thread([this] { writerThreadLoop(); });
}

void QMWavCapture::stopWriterThread()
{
    if (!writerThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(writerThreadLock);
        writerThreadStop = true;
    }
    // Cuts the nap short; the join still waits for a drain in progress.
    writerThreadWake.notify_all();
    writerThread.join();
}

void QMWavCapture::fail(const juce::String& text)
{
    lastError = text;
    logMessage("ERROR", "QMWavCapture", "%s", text.toRawUTF8());
    QMDialogs::showMessage(QMDialogs::Icon::warning, kReportTitle, "Error:  " + text);
}

void QMWavCapture::startCapture(std::function<void(bool)> done)
{
    // A running capture ends first: its file is closed before the next one is chosen.
    if (capturing)
        stopCapture();
    chooseAndStart(std::move(done));
}

// Asks for a file, suggesting the last one, and starts on it. done hears whether a capture runs
// afterwards; a cancelled dialog gives an empty file and changes nothing.
void QMWavCapture::chooseAndStart(std::function<void(bool)> done)
{
    const juce::File initial = lastCaptureFile != nullptr ? *lastCaptureFile : juce::File();
    std::weak_ptr<int> stillAlive = alive;
    QMDialogs::chooseFileToSave(kChooserTitle, initial, kFilePattern, {".wav"},
                          [this, stillAlive, done](const juce::File& chosen) {
                              if (stillAlive.expired())
                                  return;
                              bool started = false;
                              if (chosen != juce::File() && !capturing) {
                                  // Forgotten until the new file has been made: after a failure,
                                  // the next appendCapture asks for a file again instead of going
                                  // on with the old one.
                                  lastCaptureFile.reset();
                                  juce::File file = chosen;
                                  // An existing file is deleted so that create() leaves an empty
                                  // one, to which openWriter gives a new header.
                                  if (file.exists())
                                      file.deleteFile();
                                  else if (file.getFileExtension().isEmpty())
                                      file = file.withFileExtension(".wav");
                                  const juce::Result created = file.create();
                                  if (created.failed()) {
                                      fail("The capture file \"" + file.getFullPathName()
                                           + "\" could not be made: " + created.getErrorMessage());
                                  } else {
                                      lastCaptureFile = std::make_unique<juce::File>(file);
                                      started = appendCapture();
                                  }
                              } else {
                                  started = capturing;
                              }
                              if (done)
                                  done(started);
                          });
}

// Continues the last capture file, or asks for one when there is none. The chooser's answer calls
// this method again, by then with a file set.
bool QMWavCapture::appendCapture()
{
    if (capturing)
        return true;
    if (lastCaptureFile == nullptr) {
        chooseAndStart({});
        return capturing; // an answer may already have come
    }
    const double rate = devices != nullptr ? devices->getOutputFrameRate() : 0.0;
    const int channels = devices != nullptr ? devices->getOutputChannelCount() : 0;
    // Written as a negation so that a NaN rate is refused too.
    if (!(rate > 0.0) || channels < 1) {
        fail("There is no output device to capture from.");
        return false;
    }
    int64_t earlierBytes = 0;
    std::unique_ptr<QMWavContinuation::Writer> opened =
        openWriter(rate, juce::jmin(channels, kMaxChannels), &earlierBytes);
    if (opened == nullptr)
        return false;

    // Made once and kept between captures, because an audio block that began before a stop may
    // still be writing into it.
    if (ring == nullptr) {
        ringWords.assign(static_cast<size_t>(kRingWords), 0);
        ring = std::make_unique<juce::AbstractFifo>(kRingWords);
    }
    // Whatever an earlier capture's last block left in the ring carries its generation and
    // is dropped by the reader.
    writer = std::move(opened);
    earlierDataBytes = earlierBytes;
    captureRate = rate;
    captureChannels = juce::jmin(channels, kMaxChannels);
    // Kept to 31 bits, as the command word shifts it up by one; after 0x7FFFFFFF it starts again
    // at 0.
    generation = (generation + 1) & 0x7FFFFFFFu;
    framesWritten.store(0, std::memory_order_release);
    framesSinceHeaderRefresh = 0;
    writeFailed.store(false, std::memory_order_release);
    writeError.store(0, std::memory_order_release);
    capturing = true;
    startWriterThread();
    // Comes last: from here on the audio thread records, so everything it and the writer thread
    // use must be in place.
    command.store((generation << 1) | kCapturingBit, std::memory_order_release);
    return true;
}

// Opens lastCaptureFile for appending, or reports the reason and returns null. earlierBytes is set
// only on success, to the sample data already in the file, so that this capture's frames can be
// counted apart from it.
std::unique_ptr<QMWavContinuation::Writer> QMWavCapture::openWriter(double rate, int channels, int64_t* earlierBytes)
{
    const juce::File file = *lastCaptureFile;
    const juce::String where = "The capture file \"" + file.getFullPathName() + "\"";
    if (!file.exists()) {
        const juce::Result created = file.create();
        if (created.failed()) {
            fail(where + " could not be made: " + created.getErrorMessage());
            return nullptr;
        }
    }
    // A new capture starts as a header without samples, which is then continued as any
    // earlier capture is: one writer, whose sizes always count what the file holds.
    if (file.getSize() == 0) {
        const juce::String problem = QMWavContinuation::writeNewHeader(file, rate, channels);
        if (problem.isNotEmpty()) {
            fail(where + " could not be written: " + problem + ".");
            return nullptr;
        }
    }
    QMWavContinuation::Existing existing;
    const juce::String problem = QMWavContinuation::readExisting(file, existing);
    if (problem.isNotEmpty()) {
        fail(where + " cannot be continued: " + problem + ".");
        return nullptr;
    }
    // The output rate is cut to a whole number before comparing, so an output at 44100.5 Hz can
    // continue a file of 44100 Hz.
    if (existing.channels != channels || existing.rate != static_cast<double>(static_cast<int>(rate))) {
        fail(where + " was recorded with " + juce::String(existing.channels) + " channels at "
             + juce::String(existing.rate, 0) + " Hz; the output now has " + juce::String(channels) + " channels at "
             + juce::String(rate, 0) + " Hz. Start a new capture instead.");
        return nullptr;
    }
    int error = 0;
    std::unique_ptr<QMWavContinuation::Writer> made =
        QMWavContinuation::makeWriter(file, rate, channels, existing, &error);
    if (made == nullptr) {
        fail(where + " could not be opened for writing: " + juce::String(std::strerror(error)) + ".");
        return nullptr;
    }
    *earlierBytes = existing.dataBytes;
    return made;
}

// Order matters: recording goes off first, then the writer thread is joined, and only then may
// this thread drain the ring and close the writer. A write failure found here is reported below;
// the stop it also posts finds the capture ended, or a newer generation, and does nothing.
void QMWavCapture::stopCapture()
{
    if (!capturing)
        return;
    command.store(generation << 1, std::memory_order_release);
    capturing = false;
    stopWriterThread();
    drainRing();
    // The last frames go to the file and the sizes are brought up to date: a disk that
    // refuses them now is told as well.
    if (!writeFailed.load(std::memory_order_acquire) && !writer->flush())
        noteWriteFailure(writer->getError());
    writer.reset();
    if (writeFailed.load(std::memory_order_acquire)) {
        const int error = writeError.load(std::memory_order_acquire);
        fail("The capture file \"" + getLastCaptureFile().getFullPathName() + "\" could not be written: "
             + (error != 0 ? juce::String(std::strerror(error)) : juce::String("the write failed"))
             + ". The capture stopped there; the file keeps what was recorded up to then and plays to its end.");
    }
}

} // namespace quillmere
