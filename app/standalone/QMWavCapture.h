#pragma once
// Audio thread: captureAudioOutHandler runs on PortAudio's output thread. It renders the
// block, converts it to integers and copies it into a ring made beforehand; it never
// allocates, frees, locks, logs, waits or touches the file. The file is written by a
// writer thread of this object's own; writers are made and deleted on the message thread.
//
// Recording what the standalone program plays into a 16-bit WAV file at the output
// device's rate and channel count. The device manager's audio-out pair points at
// captureAudioOutHandler with this object as context; it renders the engine's block into
// the device's buffer and, while a capture runs, hands the block on.
//
// How a block travels: the handler converts it in chunks of at most kChunkFrames frames
// (each sample scaled by 2^31 and saturated to an int32) into records tagged with the
// capture's generation, and puts each record whole into a single-producer ring. The
// writer thread takes the records off and writes those of the running capture. Stopping
// publishes the stop, ends the writer thread, writes what is left and closes the file on
// the message thread, so the file is complete when stopCapture returns. A block the audio
// thread was still putting into the ring then carries the old generation and is dropped,
// so a capture started straight after a stop never receives the old capture's samples
// and no writer is ever lost or shared.
//
// Appending continues the data of the last file: a file this object wrote earlier (a
// 16-bit PCM WAV whose data chunk ends the file, with the rate and channel count of the
// device now) gets its data chunk extended and its sizes rewritten; nothing else is
// touched and no second header is written. A new capture is its header alone, continued
// the same way. Message thread only, but for the handler and the counters.
//
// A write the disk refuses (full, an I/O error) ends the capture at once: the writer
// thread drops everything after it and asks the message thread to stop the capture and say
// which file and why. The file keeps the whole frames that reached it and its header counts
// exactly those, so it plays to its end and can be appended to.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "app/standalone/QMAppMediaDeviceManager.h"
#include "app/standalone/QMWavContinuation.h"

namespace quillmere {

class QMRenderEngine;

class QMWavCapture {
public:
    // Frames converted and handed on together.
    static constexpr int kChunkFrames = 32;
    // Most channels a capture records; a device opened with more records the first ones.
    static constexpr int kMaxChannels = 8;
    // The ring between the audio thread and the writer thread, in 32-bit words: about 20 s
    // of stereo at 48 kHz, far more than the writer thread ever falls behind.
    static constexpr int kRingWords = 1 << 21;
    static constexpr int kBitsPerSample = 16;
    // How often (in written frames, as a multiple of the rate) the file's sizes are brought
    // up to date while it grows, so that a program that dies mid-capture leaves a file
    // that opens.
    static constexpr double kHeaderRefreshSeconds = 1.0;

    // The device manager (not owned; it outlives this object) gives the rate and channel
    // count of each new file.
    explicit QMWavCapture(QMAppMediaDeviceManager* devices);
    // Stops a running capture and closes its file. The owner unhooks the handler (closes
    // the devices) before.
    ~QMWavCapture();
    QMWavCapture(const QMWavCapture&) = delete;
    QMWavCapture& operator=(const QMWavCapture&) = delete;

    // What fills the device's block before it is captured: the render engine (while it is
    // active; silence otherwise), or a plain audio-out pair. Set while the streams are
    // closed; null leaves the block silent.
    void setRenderEngine(QMRenderEngine* engine);
    void setSource(QMAudioOutFunction function, void* context);

    // The device manager's audio-out pair, context = this object. Output thread.
    static void captureAudioOutHandler(void* context, float* output, int channels, int frames);

    // Asks for a destination file (through the dialog seam, starting at the last file); a
    // file that exists is replaced, a name without extension gets ".wav"; then appends.
    // A running capture is stopped first. done (optional) hears whether a capture runs
    // afterwards; not called when this object is gone before the answer.
    void startCapture(std::function<void(bool capturing)> done = {});
    // Continues the last file (starting a new one when there is none yet, as startCapture).
    // True when a capture runs afterwards; a file that cannot be opened or continued is
    // reported through the dialog seam and nothing runs. Nothing when already capturing.
    bool appendCapture();
    // Ends the capture: the rest of its samples are written and the file closed before
    // this returns. A write that failed meanwhile is reported through the dialog seam, once
    // (a failed write stops the capture by itself, at once).
    void stopCapture();

    bool isCapturing() const { return capturing; }
    // The file of the running or last capture; a default File before the first choice.
    juce::File getLastCaptureFile() const { return lastCaptureFile != nullptr ? *lastCaptureFile : juce::File(); }
    // Frames the running (or last) capture put into its file, the earlier data of an
    // appended file not counted.
    int64_t getFramesWritten() const { return framesWritten.load(std::memory_order_acquire); }
    // Frames the audio thread had to drop because the ring was full, since construction.
    int64_t getDroppedFrames() const { return droppedFrames.load(std::memory_order_acquire); }

    // The conversion of one sample: scaled by 2^31, truncated towards zero, saturated at
    // both ends of the int32 range (full scale and beyond); not-a-number is silence. The
    // 16-bit file keeps the upper 16 bits.
    static int32_t toCaptureSample(float sample);

    // Tests only: the message of the last failure to open, continue or write a file.
    juce::String getLastError() const { return lastError; }
    // Tests only: holds the writer thread back (the ring fills up); stopping still writes
    // everything that is in the ring. Returns once a drain the writer had begun has ended,
    // so from then on nothing leaves the ring.
    void pauseWriterForTesting(bool pause)
    {
        writerPaused.store(pause, std::memory_order_release);
        std::lock_guard<std::mutex> drainEnded(writerDrainLock);
    }

private:
    // One record in the ring: a two-word header, then frames x channels samples.
    static constexpr int kRecordHeaderWords = 2;
    static constexpr int kMaxRecordWords = kRecordHeaderWords + kChunkFrames * kMaxChannels;

    void chooseAndStart(std::function<void(bool)> done);
    // Opens the writer for the last file: a new file, or the continuation of one.
    // earlierBytes: the sound data the file held already.
    std::unique_ptr<QMWavContinuation::Writer> openWriter(double rate, int channels, int64_t* earlierBytes);
    // Writer thread: the file refused a write; the message thread is asked to stop.
    void noteWriteFailure(int error);
    // Message thread: the capture of that generation stops, and the user hears why.
    void stopAfterWriteFailure(uint32_t failedGeneration);
    // Takes every record off the ring and writes those of the running generation.
    void drainRing();
    void writerThreadLoop();
    void startWriterThread();
    void stopWriterThread();
    void fail(const juce::String& text);
    // Audio thread: the block, converted and put into the ring in records.
    void captureBlock(const float* block, int channels, int frames, uint32_t generation);

    QMAppMediaDeviceManager* devices;
    QMRenderEngine* engine = nullptr;
    QMAudioOutFunction sourceFunction = nullptr;
    void* sourceContext = nullptr;

    // Message thread's view of the state.
    bool capturing = false;
    std::unique_ptr<juce::File> lastCaptureFile;
    std::unique_ptr<QMWavContinuation::Writer> writer;
    juce::String lastError;

    // What the audio thread reads: bit 0 capturing, the rest the capture's generation.
    // Published after the ring exists and the writer is ready.
    std::atomic<uint32_t> command{0};
    uint32_t generation = 0;
    int captureChannels = 0;
    double captureRate = 0.0;
    // The sound data the file held before this capture (an append's earlier data).
    int64_t earlierDataBytes = 0;

    // The ring: the audio thread writes, the writer thread (or, while it is not running,
    // the message thread) reads.
    std::vector<int32_t> ringWords;
    std::unique_ptr<juce::AbstractFifo> ring;
    // Audio thread only: one record being built.
    int32_t record[kMaxRecordWords] = {};
    // Reader only: one record taken off, and its samples spread out per channel.
    int32_t readRecord[kMaxRecordWords] = {};
    int32_t channelSamples[kMaxChannels][kChunkFrames] = {};

    std::atomic<int64_t> framesWritten{0};
    std::atomic<int64_t> droppedFrames{0};
    std::atomic<bool> writeFailed{false};
    // The system's error of the failed write (0: none, or not known).
    std::atomic<int> writeError{0};
    std::atomic<bool> writerPaused{false};
    // Held by the writer thread while it drains the ring (never by the audio thread).
    std::mutex writerDrainLock;
    int64_t framesSinceHeaderRefresh = 0;

    std::thread writerThread;
    std::mutex writerThreadLock;
    std::condition_variable writerThreadWake;
    bool writerThreadStop = false;

    // Lets an answer of the dialog seam arriving after this object went find out.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

} // namespace quillmere
