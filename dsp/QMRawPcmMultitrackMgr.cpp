/*
 * Gives bounds-checked access to multichannel samples through one index of channel start pointers,
 * whichever layout the memory has. A constructor with usable arguments fills that index, and
 * getChannel, sampleAt and setSample go through it, using getStride as the distance between
 * frames. The index belongs to the object in either case, while sample memory is freed only when
 * ownsBuffers is set. Refused arguments and failed allocations end in the same empty state, where
 * a channel lookup returns null.
 */
#include "dsp/QMRawPcmMultitrackMgr.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace quillmere {

QMRawPcmMultitrackMgr::QMRawPcmMultitrackMgr() = default;

QMRawPcmMultitrackMgr::QMRawPcmMultitrackMgr(int32_t newLayout, int32_t newChannelCount, int64_t newFrameCount)
{
    if (!validCounts(newChannelCount, newFrameCount))
        return;
    // Layout and channel count are stored before allocating because freeOwned needs them to undo a
    // partial failure.
    layout = newLayout == kPerChannel ? kPerChannel : kInterleaved;
    channelCount = newChannelCount;
    frameCount = newFrameCount;
    ownsBuffers = true;

    const size_t frames = static_cast<size_t>(newFrameCount);
    bool allocated = true;
    if (layout == kInterleaved) {
        buffer = new (std::nothrow) double[frames * static_cast<size_t>(channelCount)]();
        allocated = buffer != nullptr;
    } else {
        // The parentheses null every entry, so freeOwned can walk the whole array after a failure:
        // if buffer 2 of 0 to 3 is refused, entries 2 and 3 are null and deleting them does
        // nothing.
        channels = new (std::nothrow) double*[channelCount]();
        allocated = channels != nullptr;
        for (int32_t c = 0; allocated && c < channelCount; ++c) {
            channels[c] = new (std::nothrow) double[frames]();
            allocated = channels[c] != nullptr;
        }
    }
    if (!allocated || !buildIndex()) {
        // This order matters: makeEmpty clears the pointers and counts that freeOwned works from.
        freeOwned();
        makeEmpty();
    }
}

QMRawPcmMultitrackMgr::QMRawPcmMultitrackMgr(double* interleaved, int32_t newChannelCount, int64_t newFrameCount)
{
    if (interleaved == nullptr || !validCounts(newChannelCount, newFrameCount))
        return;
    layout = kInterleaved;
    buffer = interleaved;
    channelCount = newChannelCount;
    frameCount = newFrameCount;
    // The lent buffer is only forgotten here, not freed.
    if (!buildIndex())
        makeEmpty();
}

QMRawPcmMultitrackMgr::QMRawPcmMultitrackMgr(double* const* channelBuffers, int32_t newChannelCount,
                                             int64_t newFrameCount)
{
    if (channelBuffers == nullptr || !validCounts(newChannelCount, newFrameCount))
        return;
    // Entries are checked before any field changes, so a null one leaves the defaults, which are
    // the empty state.
    for (int32_t c = 0; c < newChannelCount; ++c) {
        if (channelBuffers[c] == nullptr)
            return;
    }
    layout = kPerChannel;
    channelCount = newChannelCount;
    frameCount = newFrameCount;
    // The caller's array is read only here: the index below keeps the channel pointers.
    channelIndex = new (std::nothrow) double*[channelCount];
    if (channelIndex == nullptr) {
        makeEmpty();
        return;
    }
    for (int32_t c = 0; c < channelCount; ++c)
        channelIndex[c] = channelBuffers[c];
}

QMRawPcmMultitrackMgr::~QMRawPcmMultitrackMgr()
{
    if (ownsBuffers)
        freeOwned();
    delete[] channelIndex;
}

bool QMRawPcmMultitrackMgr::validCounts(int32_t count, int64_t frames)
{
    if (count < 1 || count > kMaximumChannels || frames < 0)
        return false;
    // The byte size of all channels together must be representable.
    const uint64_t limit = static_cast<uint64_t>(PTRDIFF_MAX) / sizeof(double) / static_cast<uint64_t>(count);
    // With a 64-bit ptrdiff_t and 2 channels the limit is 2^59 - 1 frames.
    return static_cast<uint64_t>(frames) <= limit;
}

bool QMRawPcmMultitrackMgr::buildIndex()
{
    channelIndex = new (std::nothrow) double*[channelCount];
    if (channelIndex == nullptr)
        return false;
    // Interleaved channels start one sample apart: with 2 channels, frame 3 of channel 1 is
    // buffer[1 + 3 * 2], the sample at 7.
    for (int32_t c = 0; c < channelCount; ++c)
        channelIndex[c] = layout == kInterleaved ? buffer + c : channels[c];
    return true;
}

void QMRawPcmMultitrackMgr::freeOwned()
{
    if (layout == kInterleaved) {
        delete[] buffer;
    } else if (channels != nullptr) {
        for (int32_t c = 0; c < channelCount; ++c)
            delete[] channels[c];
        delete[] channels;
    }
    buffer = nullptr;
    channels = nullptr;
}

void QMRawPcmMultitrackMgr::makeEmpty()
{
    delete[] channelIndex;
    channelIndex = nullptr;
    buffer = nullptr;
    channels = nullptr;
    channelCount = 0;
    frameCount = 0;
    ownsBuffers = false;
    layout = kInterleaved;
}

double* QMRawPcmMultitrackMgr::getChannel(int32_t channel) const
{
    if (channel < 0 || channel >= channelCount || channelIndex == nullptr)
        return nullptr;
    return channelIndex[channel];
}

double QMRawPcmMultitrackMgr::sampleAt(int32_t channel, int64_t frame) const
{
    const double* start = getChannel(channel);
    if (start == nullptr || frame < 0 || frame >= frameCount)
        return 0.0;
    // The product is computed in 64 bits and stays within the size validCounts accepted.
    return start[frame * getStride()];
}

bool QMRawPcmMultitrackMgr::setSample(int32_t channel, int64_t frame, double value)
{
    double* start = getChannel(channel);
    if (start == nullptr || frame < 0 || frame >= frameCount)
        return false;
    start[frame * getStride()] = value;
    return true;
}

} // namespace quillmere
