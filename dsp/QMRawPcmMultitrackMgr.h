#pragma once
// Audio thread: the accessors (getChannel, sampleAt, setSample and the getters) may run on it; they never allocate, lock, log or wait. Construction allocates and destruction frees, so both stay off it.
//
// Raw multichannel PCM memory of 64-bit samples, in one of two layouts: one interleaved
// buffer (frame after frame, each frame holding one sample per channel), or one buffer
// per channel. The memory is either allocated here and owned, or lent by the caller, who
// keeps it alive for the manager's life. Every access by channel and frame is checked
// against the channel and frame counts.

#include <cstdint>

#include "foundation/QMObject.h"

namespace quillmere {

class QMRawPcmMultitrackMgr : public QMObject {
public:
    enum : int32_t {
        kInterleaved = 1,
        kPerChannel = 2,
    };
    static constexpr int32_t kMaximumChannels = 1024;

    // No memory: interleaved, 0 channels, 0 frames.
    QMRawPcmMultitrackMgr();
    // Allocates and owns zeroed memory of frameCount frames of channelCount channels in
    // the given layout (a layout other than 2 is interleaved). A channel count outside
    // [1, kMaximumChannels], a negative frame count, or memory the allocator refuses
    // gives an empty manager (0 channels, 0 frames).
    QMRawPcmMultitrackMgr(int32_t layout, int32_t channelCount, int64_t frameCount);
    // Lends an interleaved buffer of frameCount * channelCount samples; not freed here.
    // A null buffer or counts as refused above give an empty manager.
    QMRawPcmMultitrackMgr(double* interleaved, int32_t channelCount, int64_t frameCount);
    // Lends channelCount buffers of frameCount samples each. The array of pointers is
    // read only here; the buffers are not freed here. A null array or entry, or counts
    // as refused above, give an empty manager.
    QMRawPcmMultitrackMgr(double* const* channelBuffers, int32_t channelCount, int64_t frameCount);
    // Two managers never share owned memory.
    QMRawPcmMultitrackMgr(const QMRawPcmMultitrackMgr&) = delete;
    QMRawPcmMultitrackMgr& operator=(const QMRawPcmMultitrackMgr&) = delete;
    // Frees owned memory: the single buffer, or every channel buffer and then their
    // array; always frees the channel index.
    ~QMRawPcmMultitrackMgr() override;

    const char* getClassName() const override { return "QMRawPcmMultitrackMgr"; }

    int32_t getLayout() const { return layout; }
    int32_t getChannelCount() const { return channelCount; }
    int64_t getFrameCount() const { return frameCount; }
    bool getOwnsBuffers() const { return ownsBuffers; }
    // Samples between two frames of one channel: the channel count when interleaved,
    // else 1.
    int32_t getStride() const { return layout == kInterleaved ? channelCount : 1; }
    // The first sample of a channel, its later frames getStride() apart; null for a
    // channel outside [0, channelCount).
    double* getChannel(int32_t channel) const;
    // A sample, or 0 for a channel or frame out of range.
    double sampleAt(int32_t channel, int64_t frame) const;
    // Writes a sample; false (nothing written) for a channel or frame out of range.
    bool setSample(int32_t channel, int64_t frame, double value);

private:
    static bool validCounts(int32_t channelCount, int64_t frameCount);
    // Builds the channel index from the layout's memory; false when it cannot be
    // allocated.
    bool buildIndex();
    void freeOwned();
    void makeEmpty();

    int32_t layout = kInterleaved;
    // Layout 1: the single buffer.
    double* buffer = nullptr;
    // Layout 2 with owned memory: the array of channel buffers. Lent channel buffers are
    // reached through the index alone.
    double** channels = nullptr;
    int32_t channelCount = 0;
    bool ownsBuffers = false;
    int64_t frameCount = 0;
    // The further block: the first sample of each channel in either layout, always owned.
    double** channelIndex = nullptr;
};

} // namespace quillmere
