// The zero-filled sample array behind delay rings and sampler buffers: every sample reads
// zero and can be written, whether the array comes from the heap or from pages of its
// own; ownership moves and never doubles; refused sizes give an empty array.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "dsp/QMDelayLine.h"
#include "dsp/QMZeroedSamples.h"

using namespace quillmere;

namespace {

constexpr int64_t kPageBackedSamples = static_cast<int64_t>(QMZeroedSamples::kPageBackedBytes / sizeof(double));

TEST(ZeroedSamples, EverySampleStartsZeroAndTakesAWrite)
{
    // Either side of the size where arrays move to pages of their own, an odd size, and a
    // five-second ring at 48 kHz.
    const int64_t counts[] = {1, 7, kPageBackedSamples - 1, kPageBackedSamples, kPageBackedSamples + 1, 100003,
                              240000};
    for (int64_t count : counts) {
        SCOPED_TRACE(count);
        QMZeroedSamples samples(count);
        ASSERT_FALSE(samples.empty());
        ASSERT_EQ(samples.size(), count);
        EXPECT_GE(samples.heapBytes(), static_cast<size_t>(count) * sizeof(double));
        double* data = samples.data();
        EXPECT_TRUE(std::all_of(data, data + count, [](double v) { return v == 0.0; }));
        // The last sample too: an array short of its size would show here under the
        // address sanitizer, or as a fault.
        for (int64_t i = 0; i < count; ++i)
            data[i] = static_cast<double>(i) + 0.5;
        EXPECT_EQ(data[count - 1], static_cast<double>(count - 1) + 0.5);
        EXPECT_EQ(data[0], 0.5);
    }
}

TEST(ZeroedSamples, RefusedSizesGiveAnEmptyArray)
{
    const int64_t counts[] = {0, -1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
    for (int64_t count : counts) {
        SCOPED_TRACE(count);
        QMZeroedSamples samples(count);
        EXPECT_TRUE(samples.empty());
        EXPECT_EQ(samples.data(), nullptr);
        EXPECT_EQ(samples.size(), 0);
        EXPECT_EQ(samples.heapBytes(), 0u);
    }
}

TEST(ZeroedSamples, OwnershipMovesAndIsReleasedOnce)
{
    for (int64_t count : {int64_t(100), kPageBackedSamples * 3}) {
        SCOPED_TRACE(count);
        QMZeroedSamples first(count);
        double* data = first.data();
        data[count - 1] = 3.0;

        QMZeroedSamples second(std::move(first));
        EXPECT_TRUE(first.empty());
        EXPECT_EQ(first.size(), 0);
        EXPECT_EQ(second.data(), data);
        EXPECT_EQ(second.size(), count);
        EXPECT_EQ(second.data()[count - 1], 3.0);

        // Assigning over a holder frees what it held and takes the other's array.
        QMZeroedSamples third(17);
        third = std::move(second);
        EXPECT_TRUE(second.empty());
        EXPECT_EQ(third.data(), data);
        EXPECT_EQ(third.size(), count);

        third.release();
        EXPECT_TRUE(third.empty());
        EXPECT_EQ(third.heapBytes(), 0u);
        third.release(); // a second release frees nothing
    }
}

TEST(ZeroedSamples, LongRingDelaysLikeAShortOne)
{
    // A ring from pages of its own plays exactly as one from the heap: a delay of 300
    // samples on a ring of 1000 and on one of 200000.
    std::vector<std::vector<double>> outputs;
    for (int64_t capacity : {int64_t(1000), int64_t(200000)}) {
        QMDelayLine line(capacity);
        ASSERT_EQ(line.getCapacity(), static_cast<uint32_t>(capacity));
        EXPECT_GE(line.getHeapBytes(), static_cast<size_t>(capacity) * sizeof(double));
        line.setLength(false, static_cast<int32_t>(capacity));
        line.setDelay(300.0 / static_cast<double>(capacity));
        std::vector<double> in(4096);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<double>(i % 97) - 48.0;
        std::vector<double> out(in.size());
        for (size_t done = 0; done < in.size(); done += 256)
            line.process(256, in.data() + done, out.data() + done);
        for (size_t i = 300 + 256; i < in.size(); ++i)
            ASSERT_EQ(out[i], in[i - 300]) << "sample " << i;
        outputs.push_back(out);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

} // namespace
