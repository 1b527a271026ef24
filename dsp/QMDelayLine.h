#pragma once
// Audio thread: process, setDelay and reset run on it, and setLength may (the delay operator calls it from parameter changes and activation); none allocates, frees, locks, logs or waits. Construction, copying and destruction allocate or free the ring and stay off it.
//
// An integer-delay ring of 64-bit samples. A change of delay never jumps: the output
// cross-fades over 256 samples from the old read position to the new one, and a delay
// requested while a cross-fade runs waits (replacing any earlier waiting request) until
// the end of the block in which that cross-fade finishes.
//
// Every path reads a sample before it writes the input of the same instant, so a delay
// of d samples (1 <= d <= length) gives out[n] = in[n - d]: a delay equal to the ring's
// length reads the oldest sample instead of the one just written, and the block path
// and the per-sample path agree for every delay.

#include <cstddef>
#include <cstdint>

#include "dsp/QMDspBase.h"
#include "dsp/QMZeroedSamples.h"

namespace quillmere {

class QMDelayLine : public QMDspBase {
public:
    // Rings of this many samples or more are refused: their byte size no longer fits in
    // 32 bits.
    static constexpr int64_t kCapacityLimit = int64_t(1) << 29;
    // Samples over which a change of delay cross-fades; fadeGain grows by its inverse.
    static constexpr int32_t kFadeLength = 256;
    // The shortest ring setLength gives.
    static constexpr int32_t kMinimumLength = 5;

    // Allocates capacity samples, zeroed (large rings from fresh zero pages, which cost
    // memory only once written). A capacity below 1, at or above kCapacityLimit, or one the
    // allocator refuses leaves the line without a ring (capacity 0): it then outputs
    // silence. Until setLength gives it a length the line also outputs silence.
    explicit QMDelayLine(int64_t capacity);
    // A deep copy: the copy owns a ring of the same capacity holding the same samples,
    // so the two never free one buffer.
    QMDelayLine(const QMDelayLine& other);
    QMDelayLine& operator=(const QMDelayLine&) = delete;
    ~QMDelayLine() override;

    QMObject* clone() const override;
    const char* getClassName() const override { return "QMDelayLine"; }
    // Zeroes the first length samples; writeIndex 0, readIndex 1, delay = length, no
    // cross-fade. The waiting request, if any, stays.
    void reset() override;

    // Drops a waiting delay request and sets the ring length to max(5, length), limited
    // to the capacity (a line whose capacity is below 5 gets length 0 and stays silent).
    // When clearBuffer is true the whole capacity is zeroed, which costs time in
    // proportion to the capacity. Read and write positions beyond a shortened ring are
    // folded back into it, so no position ever points past the ring in use.
    virtual void setLength(bool clearBuffer, int32_t length);
    // Delays count samples of in into out. in and out may be the same array; otherwise
    // they must not overlap. A count of 0 or less or a null array does nothing; a line
    // without a length writes silence to out.
    virtual void process(int32_t count, const double* in, double* out);
    // Requests a delay of fraction * length samples, rounded up to a whole sample and at
    // least 1, reached through a 256-sample cross-fade. The fraction is limited to [0, 1]
    // first (NaN counts as 0). During a cross-fade the request waits instead.
    virtual void setDelay(double fraction);

    uint32_t getCapacity() const { return capacity; }
    // The bytes the ring takes on the heap (0 without one).
    size_t getHeapBytes() const { return ring.heapBytes(); }
    int32_t getLength() const { return length; }
    int32_t getDelay() const { return delay; }
    int32_t getReadIndex() const { return readIndex; }
    int32_t getFadeReadIndex() const { return fadeReadIndex; }
    int32_t getWriteIndex() const { return writeIndex; }
    int32_t getFadeRemaining() const { return fadeRemaining; }
    double getFadeGain() const { return fadeGain; }
    bool isFading() const { return fading; }
    double getPendingFraction() const { return pendingFraction; }

private:
    // The three paths of process; each handles count samples.
    void processFading(int32_t count, const double* in, double* out);
    void processBlock(int32_t count, const double* in, double* out);
    void processPerSample(int32_t count, const double* in, double* out);

    uint32_t capacity = 0;
    int32_t length = 0;
    int32_t delay = 0;
    int32_t fadeReadIndex = 0;
    int32_t readIndex = 0;
    int32_t fadeRemaining = 0;
    double fadeGain = 0.0;
    // The ring's storage; buffer is its first sample (null without one).
    QMZeroedSamples ring;
    double* buffer = nullptr;
    int32_t writeIndex = 1;
    bool fading = false;
    double pendingFraction = -1.0;
};

} // namespace quillmere
