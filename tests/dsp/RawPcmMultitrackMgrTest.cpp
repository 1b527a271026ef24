/*
 * These tests pin down how the multitrack sample container behaves for each way of building it:
 * allocating its own memory, borrowing one interleaved buffer, or borrowing one buffer per
 * channel. Samples go in through setSample or directly into lent memory, and come back through
 * sampleAt and the raw channel pointers, so the addressing is checked from two sides. Borrowed
 * buffers are inspected again after the manager is gone. Refused constructions and out-of-range
 * accesses must end in an empty manager, a 0.0 or a false.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/QMRawPcmMultitrackMgr.h"

using namespace quillmere;

namespace {

// A value that names its channel and frame.
double mark(int32_t channel, int64_t frame)
{
    // Values stay distinct while frames are below 1000, and they are whole numbers, so exact
    // comparison works: channel 2, frame 7 gives 2007.
    return channel * 1000.0 + static_cast<double>(frame);
}

// Taking a const reference lets callers pass a temporary manager directly; the label tells which
// construction failed.
void expectEmpty(const QMRawPcmMultitrackMgr& pcm, const char* what)
{
    EXPECT_EQ(pcm.getChannelCount(), 0) << what;
    EXPECT_EQ(pcm.getFrameCount(), 0) << what;
    EXPECT_FALSE(pcm.getOwnsBuffers()) << what;
    EXPECT_EQ(pcm.getChannel(0), nullptr) << what;
    EXPECT_EQ(pcm.sampleAt(0, 0), 0.0) << what;
}

} // namespace

TEST(QMRawPcmMultitrackMgr, NameAndEmptyManager)
{
    QMRawPcmMultitrackMgr pcm;
    EXPECT_STREQ(pcm.getClassName(), "QMRawPcmMultitrackMgr");
    EXPECT_EQ(pcm.getLayout(), QMRawPcmMultitrackMgr::kInterleaved);
    expectEmpty(pcm, "default");
    // A refused write is reported by false, whereas a refused read just yields 0.0.
    EXPECT_FALSE(pcm.setSample(0, 0, 1.0));
}

// Owned memory in both layouts: zeroed, laid out as the layout says, every sample
// reachable by channel and frame. Leaks or double frees in the destructor show up under
// the address sanitizer.
TEST(QMRawPcmMultitrackMgr, OwnedMemoryInBothLayouts)
{
    // The requested and resulting layouts are separate because an unknown request, such as 7,
    // falls back to interleaved. The stride is the distance in doubles between successive frames
    // of one channel.
    struct Case {
        const char* name;
        int32_t requestedLayout;
        int32_t layout;
        int32_t stride;
    };
    const Case cases[] = {
        {"interleaved", 1, QMRawPcmMultitrackMgr::kInterleaved, 3},
        {"per channel", 2, QMRawPcmMultitrackMgr::kPerChannel, 1},
        {"unknown layout is interleaved", 7, QMRawPcmMultitrackMgr::kInterleaved, 3},
    };
    for (const Case& c : cases) {
        QMRawPcmMultitrackMgr pcm(c.requestedLayout, 3, 50);
        EXPECT_EQ(pcm.getLayout(), c.layout) << c.name;
        EXPECT_EQ(pcm.getChannelCount(), 3) << c.name;
        EXPECT_EQ(pcm.getFrameCount(), 50) << c.name;
        EXPECT_TRUE(pcm.getOwnsBuffers()) << c.name;
        EXPECT_EQ(pcm.getStride(), c.stride) << c.name;
        for (int32_t ch = 0; ch < 3; ++ch)
            for (int64_t f = 0; f < 50; ++f) {
                // Checking for zero just before each write also exposes aliasing: if two positions
                // shared a cell, the later one would find the earlier mark.
                ASSERT_EQ(pcm.sampleAt(ch, f), 0.0) << c.name;
                ASSERT_TRUE(pcm.setSample(ch, f, mark(ch, f))) << c.name;
            }
        for (int32_t ch = 0; ch < 3; ++ch) {
            const double* start = pcm.getChannel(ch);
            ASSERT_NE(start, nullptr) << c.name;
            for (int64_t f = 0; f < 50; ++f) {
                ASSERT_EQ(pcm.sampleAt(ch, f), mark(ch, f)) << c.name;
                // This bypasses sampleAt. With stride 3, channel 1 at frame 2 is start[6], which
                // is element 7 of the whole block.
                ASSERT_EQ(start[f * c.stride], mark(ch, f)) << c.name;
            }
        }
        if (c.layout == QMRawPcmMultitrackMgr::kInterleaved) {
            // Frame after frame, one sample per channel.
            EXPECT_EQ(pcm.getChannel(1), pcm.getChannel(0) + 1) << c.name;
            // Index 23 is frame 7, channel 2, so it must hold 2007.
            EXPECT_EQ(pcm.getChannel(0)[3 * 7 + 2], mark(2, 7)) << c.name;
        }
    }
}

TEST(QMRawPcmMultitrackMgr, LentInterleavedMemoryStaysTheCallers)
{
    std::vector<double> memory(2 * 4);
    for (int64_t f = 0; f < 4; ++f)
        for (int32_t ch = 0; ch < 2; ++ch)
            memory[2 * f + ch] = mark(ch, f);
    {
        // The inner scope destroys the manager before the vector is examined again.
        QMRawPcmMultitrackMgr pcm(memory.data(), 2, 4);
        EXPECT_EQ(pcm.getLayout(), QMRawPcmMultitrackMgr::kInterleaved);
        EXPECT_FALSE(pcm.getOwnsBuffers());
        EXPECT_EQ(pcm.getChannel(0), memory.data());
        EXPECT_EQ(pcm.sampleAt(1, 3), mark(1, 3));
        // Channel 0 of frame 2 lies at 2 * 2 + 0, which is memory[4].
        EXPECT_TRUE(pcm.setSample(0, 2, -5.0));
    }
    // The manager wrote into the caller's memory and left it allocated.
    EXPECT_EQ(memory[4], -5.0);
    EXPECT_EQ(memory[7], mark(1, 3));
}

TEST(QMRawPcmMultitrackMgr, LentChannelBuffersNeedNotKeepTheirArray)
{
    std::vector<double> left(5, 1.0);
    std::vector<double> right(5, 2.0);
    std::unique_ptr<QMRawPcmMultitrackMgr> pcm;
    {
        // The array of pointers goes away right after construction.
        std::vector<double*> channels = {left.data(), right.data()};
        // The manager has to copy the pointers themselves, since the array holding them is freed
        // at the closing brace while the sample buffers live on.
        pcm = std::make_unique<QMRawPcmMultitrackMgr>(channels.data(), 2, 5);
    }
    EXPECT_EQ(pcm->getLayout(), QMRawPcmMultitrackMgr::kPerChannel);
    EXPECT_FALSE(pcm->getOwnsBuffers());
    EXPECT_EQ(pcm->getStride(), 1);
    EXPECT_EQ(pcm->getChannel(0), left.data());
    EXPECT_EQ(pcm->getChannel(1), right.data());
    EXPECT_EQ(pcm->sampleAt(1, 4), 2.0);
    EXPECT_TRUE(pcm->setSample(1, 4, 9.0));
    pcm.reset();
    EXPECT_EQ(right[4], 9.0);
    EXPECT_EQ(left[0], 1.0);
}

TEST(QMRawPcmMultitrackMgr, RefusedRequestsGiveAnEmptyManager)
{
    double sample = 0.0;
    // The first pointer is valid, so looking only at channel 0 would miss the gap.
    double* channelsWithGap[2] = {&sample, nullptr};
    expectEmpty(QMRawPcmMultitrackMgr(1, 0, 10), "no channels");
    expectEmpty(QMRawPcmMultitrackMgr(2, -1, 10), "negative channels");
    expectEmpty(QMRawPcmMultitrackMgr(1, QMRawPcmMultitrackMgr::kMaximumChannels + 1, 10), "too many channels");
    expectEmpty(QMRawPcmMultitrackMgr(2, 2, -1), "negative frames");
    // Two channels times INT64_MAX frames exceeds 64 bits even before scaling to bytes.
    expectEmpty(QMRawPcmMultitrackMgr(1, 2, INT64_MAX), "size overflows");
    // The cast selects the overload; a bare nullptr would fit both pointer constructors equally
    // well.
    expectEmpty(QMRawPcmMultitrackMgr(static_cast<double*>(nullptr), 2, 10), "null interleaved buffer");
    expectEmpty(QMRawPcmMultitrackMgr(&sample, 1, -4), "lent with negative frames");
    expectEmpty(QMRawPcmMultitrackMgr(static_cast<double* const*>(nullptr), 2, 10), "null channel array");
    expectEmpty(QMRawPcmMultitrackMgr(channelsWithGap, 2, 1), "null channel buffer");

    // No frames is a valid, empty recording.
    QMRawPcmMultitrackMgr silent(2, 4, 0);
    // The channel count survives here, unlike after a refusal, which resets it to 0.
    EXPECT_EQ(silent.getChannelCount(), 4);
    EXPECT_EQ(silent.getFrameCount(), 0);
    EXPECT_EQ(silent.sampleAt(0, 0), 0.0);
}

TEST(QMRawPcmMultitrackMgr, AccessOutsideTheChannelsOrFramesIsRefused)
{
    struct Case {
        int32_t channel;
        int64_t frame;
    };
    // Valid channels are 0 to 1 and frames 0 to 7. In the interleaved layout, channel 2 of frame 0
    // would land on channel 0 of frame 1, inside the memory, so each index needs its own check.
    const Case cases[] = {{-1, 0}, {2, 0}, {INT32_MIN, 0}, {INT32_MAX, 0}, {0, -1}, {0, 8}, {1, INT64_MAX},
                          {1, INT64_MIN}};
    for (const int32_t layout : {1, 2}) {
        QMRawPcmMultitrackMgr pcm(layout, 2, 8);
        for (int32_t ch = 0; ch < 2; ++ch)
            for (int64_t f = 0; f < 8; ++f)
                pcm.setSample(ch, f, 1.0);
        for (const Case& c : cases) {
            // The memory is filled with 1.0, so a stray read inside it would not pass for the
            // expected 0.0.
            EXPECT_EQ(pcm.sampleAt(c.channel, c.frame), 0.0) << layout << ": " << c.channel << ", " << c.frame;
            EXPECT_FALSE(pcm.setSample(c.channel, c.frame, 3.0)) << layout << ": " << c.channel << ", " << c.frame;
        }
        EXPECT_EQ(pcm.getChannel(-1), nullptr);
        EXPECT_EQ(pcm.getChannel(2), nullptr);
        // Nothing inside was touched by the refused writes.
        for (int32_t ch = 0; ch < 2; ++ch)
            for (int64_t f = 0; f < 8; ++f)
                EXPECT_EQ(pcm.sampleAt(ch, f), 1.0);
    }
}
