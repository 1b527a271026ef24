#pragma once
// Audio thread: process, applyParameters, the getters and the typed setters run on it and
// never allocate, free, lock, log or wait; applyParameters and reset clear only what was
// recorded since the buffer was last silent, not the whole buffer. reset may run on it
// too: it only waits for a block running on another thread, which never happens while the
// audio thread itself calls it. setActive allocates (on, unless the buffer it holds has
// the length the capacity needs already) or frees (off) the recording buffer and the
// looper, and waits for a block in progress; it runs where a voice is switched on or off,
// never inside a block. The constructors, clone, the destructor and getPortName allocate
// or free and run on the message and worker threads.
//
// Records its input while a trigger signal is high, then loops what it recorded through a
// resampling looper whose loop start, loop length and playback rate come from further
// inputs. The recording buffer and the looper are handed between the audio thread and the
// threads that switch the operator on, off or back to its start through inUse, with
// compare-and-swap only: 0 no buffer (inactive), 1 active and idle, 2 a block is running,
// 3 a non-audio caller holds the run state. A block only ever tries to take the state
// (1 -> 2) and plays silence when it cannot; the waiting side is always the other caller.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "dsp/QMResampleLooper.h"
#include "dsp/QMZeroedSamples.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

class QMOpSampler : public QMOperator {
public:
    // The stored parameter block, byte for byte the operator's "attr" chunk.
    struct Parameters {
        double capacitySeconds; // offset 0, parameter 0: 0.25 ... 10.0
    };
    static_assert(sizeof(Parameters) == 8, "the sampler block is 8 bytes");

    // Ports.
    static constexpr int32_t kSignalInput = 0;
    static constexpr int32_t kTriggerInput = 1;
    static constexpr int32_t kLoopStartInput = 2;
    static constexpr int32_t kLoopLengthInput = 3;
    static constexpr int32_t kRateInput = 4;
    static constexpr int32_t kInputCount = 5;

    // The capacity's range; the setter refuses the upper end itself.
    static constexpr double kCapacityLow = 0.25;
    static constexpr double kCapacityHigh = 10.0;
    static constexpr double kDefaultCapacity = 2.0;
    // A recording holds the capacity plus this much, and never less than one block.
    static constexpr double kHeadroomSeconds = 1.0;
    static constexpr int32_t kMinimumRecordLength = 256;

    // Trigger levels: above kTriggerOn a recording starts, below kTriggerOff a full buffer
    // may be recorded again.
    static constexpr double kTriggerOn = 0.5;
    static constexpr double kTriggerOff = 0.25;
    // Playback needs a loop that starts at most this far in (the single-precision 0.99)
    // and spans at least this much of the recording (the single-precision 0.01).
    static constexpr double kLatestLoopStart = static_cast<double>(0.99f);
    static constexpr double kShortestLoop = static_cast<double>(0.01f);
    // Playback rates are held to this range (the lower end is the single-precision 0.05),
    // so the sampler never stands still or plays backwards.
    static constexpr double kSlowestRate = static_cast<double>(0.05f);
    static constexpr double kFastestRate = 16.0;

    // States of inUse.
    static constexpr int32_t kInactive = 0;
    static constexpr int32_t kIdle = 1;
    static constexpr int32_t kProcessing = 2;
    static constexpr int32_t kHeld = 3;

    // Capacity 2 seconds; inactive, no buffer.
    explicit QMOpSampler(QMRenderEngineAttributes* attributes);
    // The stored block's leading bytes over the defaults.
    QMOpSampler(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    // The block and the playback settings; the copy has no buffer and no looper (inUse 0)
    // until it is activated, and nothing recorded.
    QMOpSampler(const QMOpSampler& other);
    QMOpSampler& operator=(const QMOpSampler&) = delete;
    // Goes through setActive(false), so it waits for a block in progress.
    ~QMOpSampler() override;

    QMOpSampler* clone() const override { return new QMOpSampler(*this); }
    const char* getClassName() const override { return "QMOpSampler"; }
    int32_t getTypeId() const override { return kClassIdSampler; }
    // After any block in progress: the recording erased (the buffer zeroed), playback
    // settings back to their start values and the looper rewound and emptied. Inactive, it
    // resets the run values only.
    void reset() override;
    // After any block in progress, drops the looper and (switching off) the buffer;
    // switching on gives a zeroed buffer of the capacity's record length (the one already
    // held, cleared as far as it was written, when its length is right; else a fresh one,
    // whose pages cost memory only once recorded into) and a fresh looper, and publishes
    // them through inUse last.
    void setActive(bool state) override;
    void* getParameterBlock() override { return &block; }
    int32_t getParameterBlockSize() const override { return static_cast<int32_t>(sizeof block); }
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;

    const char* getShortName() const override { return "Sampler"; }
    const char* getDescription() const override { return "A signal sampler of variant time duration."; }
    // Copies the block (when given), folds the capacity into 0.25 ... 10.0 and derives the
    // record length from it, held to the buffer while there is one; the recording is
    // erased. Never allocates: a longer capacity than the buffer holds takes full effect at
    // the next activation.
    void applyParameters(const void* source) override;
    // Records, plays or does both for one block; output 0 gets every sample of the block.
    // Inactive (or while another thread holds the run state) the output is silence.
    void process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                 QMOpExecDesc* execDesc) override;

    int32_t getParameterCount() const override { return 1; }
    const char* getParameterName(int32_t index) const override;
    const char* getParameterDescription(int32_t index) const override;
    QMParameterType getParameterType(int32_t index) const override;
    QMFRange getRealRange(int32_t index) const override;
    int32_t getOptionCount(int32_t index) const override { return 0; }
    double getRealParameter(int32_t index) const override;
    int32_t setRealParameter(int32_t index, double value) override;
    // Signal, trigger, loop start and loop length; not the rate.
    bool isInputControllable(int32_t input) const override;

    // Run state, for the voice patch and the tests (between blocks only).
    const Parameters& getParameters() const { return block; }
    bool isPlaying() const { return playing != 0; }
    bool isRecordLocked() const { return recordLock; }
    int32_t getRecordedLength() const { return recordedLength; }
    int32_t getMaxRecordLength() const { return maxRecordLength; }
    // Samples the buffer holds; 0 without one.
    int32_t getBufferLength() const { return bufferLength; }
    const double* getBuffer() const { return buffer.data(); }
    // The heap the operator takes: the object and its buffer; while inactive, the buffer
    // that switching on will take.
    size_t getHeapBytes() const override;
    double getLastTrigger() const { return lastTrigger; }
    double getLoopStartFraction() const { return loopStartFraction; }
    double getLoopLengthFraction() const { return loopLengthFraction; }
    double getPlaybackRate() const { return playbackRate; }
    const QMResampleLooper* getLooper() const { return looper ? &*looper : nullptr; }

    // The samples a recording may hold at a capacity and sample rate: (capacity + 1)
    // seconds rounded up, at least one block. A rate that is not a positive number counts
    // as 44100 Hz.
    static int32_t recordLengthFor(double capacitySeconds, double sampleRate);

private:
    // Takes the run state away from the audio thread with one compare-and-swap from the
    // state actually seen (0 or 1) to kHeld, and answers that state, to be given back with
    // releaseRunState. While a block runs on another thread it sleeps 1 ms and tries again
    // when mayWait, else it answers -1 at once (nothing taken).
    int32_t holdRunState(bool mayWait);
    void releaseRunState(int32_t state);
    // The start values of playback and recording.
    void resetRunValues();
    // Zeroes what was recorded since the buffer was last all zero.
    void clearWritten();

    Parameters block = {kDefaultCapacity};
    std::optional<QMResampleLooper> looper;
    double lastTrigger = 0.0;
    double loopStartFraction = 0.0;
    double loopLengthFraction = 1.0;
    double playbackRate = 1.0;
    QMZeroedSamples buffer;
    int32_t bufferLength = 0;
    // Samples from the buffer's start that recordings have written since it was last all
    // zero; everything from here on is zero, so clearing stops here.
    int32_t writtenLength = 0;
    int32_t playing = 1;
    int32_t recordedLength = 0;
    int32_t maxRecordLength = kMinimumRecordLength;
    bool recordLock = false;
};

} // namespace quillmere
