#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/QMSampleConverter.h"

using namespace quillmere;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Device bytes the converters must not touch.
constexpr uint8_t kFillByte = 0xA5;
// Engine samples the readers must not touch.
constexpr double kSentinel = -12345.5;

const int32_t kWriteFormats[] = {kSampleFormatUnsigned8, kSampleFormatSigned8, kSampleFormatSigned16,
                                 kSampleFormatSigned32, kSampleFormatFloat32};
const int32_t kReadFormats[] = {kSampleFormatSigned8, kSampleFormatSigned16, kSampleFormatSigned32,
                                kSampleFormatFloat32};
const int32_t kLayouts[] = {kSampleLayoutInterleaved, kSampleLayoutPlanar};

size_t widthOf(int32_t format)
{
    return format == kSampleFormatSigned16 ? 2 : (format == kSampleFormatSigned32 || format == kSampleFormatFloat32) ? 4 : 1;
}

std::string nameOf(int32_t format, int32_t layout)
{
    static const char* const formats[] = {"?", "unsigned8", "signed8", "?", "signed16", "signed32", "float32"};
    return std::string(formats[format]) + (layout == kSampleLayoutInterleaved ? " interleaved" : " planar");
}

template <typename T>
std::vector<uint8_t> bytesOf(T value)
{
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// The writers' formulas written out once more, independently of the kernels: saturate into
// [-1, 1] (NaN as 0), scale, truncate; float is rounded and never clipped.
std::vector<uint8_t> referenceWrite(int32_t format, double x)
{
    const double c = std::isnan(x) ? 0.0 : std::min(1.0, std::max(-1.0, x));
    switch (format) {
    case kSampleFormatUnsigned8:
        return bytesOf(static_cast<uint8_t>(std::trunc((c * 0.5 + 0.5) * 255.0)));
    case kSampleFormatSigned8:
        return bytesOf(static_cast<int8_t>(std::trunc(c * 127.0)));
    case kSampleFormatSigned16:
        return bytesOf(static_cast<int16_t>(std::trunc(c * 32767.0)));
    case kSampleFormatSigned32:
        return bytesOf(static_cast<int32_t>(std::trunc(c * 2147483647.0)));
    default:
        return bytesOf(static_cast<float>(x));
    }
}

// The readers' formulas.
double referenceRead(int32_t format, const uint8_t* bytes)
{
    switch (format) {
    case kSampleFormatSigned8: {
        int8_t v;
        std::memcpy(&v, bytes, 1);
        return v / 128.0;
    }
    case kSampleFormatSigned16: {
        int16_t v;
        std::memcpy(&v, bytes, 2);
        return v / 32767.0;
    }
    case kSampleFormatSigned32: {
        int32_t v;
        std::memcpy(&v, bytes, 4);
        return v * 4.656612875245797e-10;
    }
    default: {
        float v;
        std::memcpy(&v, bytes, 4);
        return v;
    }
    }
}

// A device buffer in either layout with `channels` channels of `frames` frames, filled with
// kFillByte, from which one channel's samples can be taken back as bytes.
class DeviceBuffer {
public:
    DeviceBuffer(int32_t layout, int32_t format, int32_t channels, int32_t frames)
        : layout(layout), width(widthOf(format)), channels(channels), frames(frames)
    {
        if (layout == kSampleLayoutInterleaved) {
            planes.assign(1, std::vector<uint8_t>(width * channels * frames, kFillByte));
        } else {
            planes.assign(channels, std::vector<uint8_t>(width * frames, kFillByte));
            for (auto& plane : planes)
                pointers.push_back(plane.data());
        }
    }

    // What the converters take: the interleaved base or the pointer array.
    void* handle() { return layout == kSampleLayoutInterleaved ? static_cast<void*>(planes[0].data()) : pointers.data(); }

    uint8_t* slot(int32_t channel, int32_t frame)
    {
        if (layout == kSampleLayoutInterleaved)
            return planes[0].data() + (static_cast<size_t>(frame) * channels + channel) * width;
        return planes[channel].data() + static_cast<size_t>(frame) * width;
    }

    std::vector<uint8_t> bytesAt(int32_t channel, int32_t frame)
    {
        const uint8_t* p = slot(channel, frame);
        return std::vector<uint8_t>(p, p + width);
    }

    void set(int32_t channel, int32_t frame, const std::vector<uint8_t>& bytes)
    {
        std::memcpy(slot(channel, frame), bytes.data(), width);
    }

    int32_t layout;
    size_t width;
    int32_t channels;
    int32_t frames;
    std::vector<std::vector<uint8_t>> planes;
    std::vector<void*> pointers;
};

const std::vector<uint8_t> untouched(size_t width)
{
    return std::vector<uint8_t>(width, kFillByte);
}

// Writes one sample through the writer of a format and layout (channel 1 of 3) and gives
// the bytes it produced.
std::vector<uint8_t> writeOne(int32_t format, int32_t layout, double x)
{
    DeviceBuffer device(layout, format, 3, 1);
    QMSampleConverter::writerFor(format, layout)(1, 1, 3, device.handle(), &x);
    return device.bytesAt(1, 0);
}

template <typename T>
T valueOf(const std::vector<uint8_t>& bytes)
{
    T value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// The integer a written sample holds, whatever its width.
int64_t integerOf(int32_t format, const std::vector<uint8_t>& bytes)
{
    switch (format) {
    case kSampleFormatUnsigned8:
        return valueOf<uint8_t>(bytes);
    case kSampleFormatSigned8:
        return valueOf<int8_t>(bytes);
    case kSampleFormatSigned16:
        return valueOf<int16_t>(bytes);
    default:
        return valueOf<int32_t>(bytes);
    }
}

std::vector<double> randomSamples(size_t count, uint32_t seed, double range)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> distribution(-range, range);
    std::vector<double> samples(count);
    for (double& s : samples)
        s = distribution(generator);
    return samples;
}

} // namespace

// ---- Writers: single values ----------------------------------------------------------

struct WriteCase {
    const char* name;
    int32_t format;
    double x;
    int64_t expected;
};

const WriteCase kWriteCases[] = {
    {"u8 zero is 127", kSampleFormatUnsigned8, 0.0, 127},
    {"u8 full scale", kSampleFormatUnsigned8, 1.0, 255},
    {"u8 negative full scale", kSampleFormatUnsigned8, -1.0, 0},
    {"u8 half truncates 191.25", kSampleFormatUnsigned8, 0.5, 191},
    {"u8 minus half truncates 63.75", kSampleFormatUnsigned8, -0.5, 63},
    {"u8 above full scale saturates", kSampleFormatUnsigned8, 1.5, 255},
    {"u8 below negative full scale saturates", kSampleFormatUnsigned8, -3.0, 0},
    {"u8 infinity saturates", kSampleFormatUnsigned8, kInf, 255},
    {"u8 minus infinity saturates", kSampleFormatUnsigned8, -kInf, 0},
    {"u8 NaN is silence", kSampleFormatUnsigned8, kNaN, 127},

    {"s8 full scale", kSampleFormatSigned8, 1.0, 127},
    {"s8 negative full scale", kSampleFormatSigned8, -1.0, -127},
    {"s8 half truncates 63.5", kSampleFormatSigned8, 0.5, 63},
    {"s8 minus half truncates towards zero", kSampleFormatSigned8, -0.5, -63},
    {"s8 just below full scale", kSampleFormatSigned8, 0.999, 126},
    {"s8 above full scale saturates", kSampleFormatSigned8, 2.0, 127},
    {"s8 below negative full scale saturates", kSampleFormatSigned8, -2.0, -127},
    {"s8 infinity saturates", kSampleFormatSigned8, kInf, 127},
    {"s8 NaN is silence", kSampleFormatSigned8, kNaN, 0},

    {"s16 full scale", kSampleFormatSigned16, 1.0, 32767},
    {"s16 negative full scale", kSampleFormatSigned16, -1.0, -32767},
    {"s16 zero", kSampleFormatSigned16, 0.0, 0},
    {"s16 negative zero", kSampleFormatSigned16, -0.0, 0},
    {"s16 half truncates 16383.5", kSampleFormatSigned16, 0.5, 16383},
    {"s16 minus half truncates towards zero", kSampleFormatSigned16, -0.5, -16383},
    {"s16 quarter truncates 8191.75", kSampleFormatSigned16, 0.25, 8191},
    {"s16 slightly above full scale saturates", kSampleFormatSigned16, 1.0000001, 32767},
    {"s16 one and a half saturates, does not wrap", kSampleFormatSigned16, 1.5, 32767},
    {"s16 minus one and a half saturates", kSampleFormatSigned16, -1.5, -32767},
    {"s16 huge saturates", kSampleFormatSigned16, 1e300, 32767},
    {"s16 infinity saturates", kSampleFormatSigned16, kInf, 32767},
    {"s16 minus infinity saturates", kSampleFormatSigned16, -kInf, -32767},
    {"s16 NaN is silence", kSampleFormatSigned16, kNaN, 0},

    {"s32 full scale", kSampleFormatSigned32, 1.0, 2147483647},
    {"s32 negative full scale", kSampleFormatSigned32, -1.0, -2147483647},
    {"s32 half truncates 1073741823.5", kSampleFormatSigned32, 0.5, 1073741823},
    {"s32 minus quarter truncates towards zero", kSampleFormatSigned32, -0.25, -536870911},
    {"s32 double full scale saturates", kSampleFormatSigned32, 2.0, 2147483647},
    {"s32 below negative full scale saturates", kSampleFormatSigned32, -2.0, -2147483647},
    {"s32 beyond int range saturates", kSampleFormatSigned32, 1e10, 2147483647},
    {"s32 infinity saturates", kSampleFormatSigned32, kInf, 2147483647},
    {"s32 minus infinity saturates", kSampleFormatSigned32, -kInf, -2147483647},
    {"s32 NaN is silence", kSampleFormatSigned32, kNaN, 0},
};

class WriteValue : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteValue, GivesTheFormatsIntegerInBothLayouts)
{
    const WriteCase& c = GetParam();
    for (int32_t layout : kLayouts)
        EXPECT_EQ(integerOf(c.format, writeOne(c.format, layout, c.x)), c.expected) << nameOf(c.format, layout);
}

INSTANTIATE_TEST_SUITE_P(SampleConverter, WriteValue, ::testing::ValuesIn(kWriteCases),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                             std::string name = info.param.name;
                             std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });

TEST(SampleConverter, FloatWriterRoundsToSinglePrecisionWithoutClipping)
{
    struct Case {
        const char* name;
        double x;
        uint32_t bits;
    };
    const Case cases[] = {
        {"one", 1.0, 0x3F800000u},
        {"a tenth rounds to the nearest float", 0.1, 0x3DCCCCCDu},
        {"minus two and a half", -2.5, 0xC0200000u},
        {"negative zero keeps its sign", -0.0, 0x80000000u},
        {"above full scale passes", 1.5, 0x3FC00000u},
        {"beyond float range is infinity", 1e300, 0x7F800000u},
        {"minus infinity", -kInf, 0xFF800000u},
    };
    for (const Case& c : cases) {
        for (int32_t layout : kLayouts)
            EXPECT_EQ(valueOf<uint32_t>(writeOne(kSampleFormatFloat32, layout, c.x)), c.bits)
                << c.name << ", " << nameOf(kSampleFormatFloat32, layout);
    }
    for (int32_t layout : kLayouts)
        EXPECT_TRUE(std::isnan(valueOf<float>(writeOne(kSampleFormatFloat32, layout, kNaN))));
}

// A sweep from -3 to 3 never steps downwards: a wrapped value would jump to the opposite
// end of the format's range.
TEST(SampleConverter, IntegerWritersNeverWrapRound)
{
    constexpr int32_t kCount = 6001;
    std::vector<double> sweep(kCount);
    for (int32_t i = 0; i < kCount; ++i)
        sweep[i] = -3.0 + i * 0.001;
    for (int32_t format : kWriteFormats) {
        if (format == kSampleFormatFloat32)
            continue;
        for (int32_t layout : kLayouts) {
            DeviceBuffer device(layout, format, 1, kCount);
            QMSampleConverter::writerFor(format, layout)(kCount, 0, 1, device.handle(), sweep.data());
            int64_t previous = integerOf(format, device.bytesAt(0, 0));
            for (int32_t i = 1; i < kCount; ++i) {
                const int64_t value = integerOf(format, device.bytesAt(0, i));
                ASSERT_GE(value, previous) << nameOf(format, layout) << " at x = " << sweep[i];
                previous = value;
            }
        }
    }
}

// ---- Readers: single values ----------------------------------------------------------

struct ReadCase {
    const char* name;
    int32_t format;
    int64_t raw;
    double expected;
};

const ReadCase kReadCases[] = {
    {"s8 minimum is minus one", kSampleFormatSigned8, -128, -1.0},
    {"s8 maximum", kSampleFormatSigned8, 127, 0.9921875},
    {"s8 sixty-four is a half", kSampleFormatSigned8, 64, 0.5},
    {"s8 minus one step", kSampleFormatSigned8, -1, -0.0078125},
    {"s8 zero", kSampleFormatSigned8, 0, 0.0},
    {"s16 maximum is one", kSampleFormatSigned16, 32767, 1.0},
    {"s16 negative full scale", kSampleFormatSigned16, -32767, -1.0},
    {"s16 minimum lies just below minus one", kSampleFormatSigned16, -32768, -32768.0 / 32767.0},
    {"s16 zero", kSampleFormatSigned16, 0, 0.0},
    {"s16 one step", kSampleFormatSigned16, 1, 1.0 / 32767.0},
    {"s32 maximum is one", kSampleFormatSigned32, 2147483647, 1.0},
    {"s32 negative full scale", kSampleFormatSigned32, -2147483647, -1.0},
    {"s32 zero", kSampleFormatSigned32, 0, 0.0},
    {"s32 two to the thirtieth", kSampleFormatSigned32, 1073741824, 1073741824 * 4.656612875245797e-10},
};

class ReadValue : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadValue, GivesTheScaledSampleInBothLayouts)
{
    const ReadCase& c = GetParam();
    std::vector<uint8_t> raw;
    if (c.format == kSampleFormatSigned8)
        raw = bytesOf(static_cast<int8_t>(c.raw));
    else if (c.format == kSampleFormatSigned16)
        raw = bytesOf(static_cast<int16_t>(c.raw));
    else
        raw = bytesOf(static_cast<int32_t>(c.raw));
    for (int32_t layout : kLayouts) {
        DeviceBuffer device(layout, c.format, 3, 1);
        device.set(1, 0, raw);
        double out = kSentinel;
        QMSampleConverter::readerFor(c.format, layout)(1, 1, 3, &out, device.handle());
        EXPECT_EQ(out, c.expected) << nameOf(c.format, layout);
    }
}

INSTANTIATE_TEST_SUITE_P(SampleConverter, ReadValue, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             std::string name = info.param.name;
                             std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });

TEST(SampleConverter, FloatReaderWidensExactly)
{
    const float values[] = {0.1f, -2.5f, 1.5f, -0.0f, std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity()};
    for (int32_t layout : kLayouts) {
        for (float v : values) {
            DeviceBuffer device(layout, kSampleFormatFloat32, 2, 1);
            device.set(0, 0, bytesOf(v));
            double out = kSentinel;
            QMSampleConverter::readerFor(kSampleFormatFloat32, layout)(1, 0, 2, &out, device.handle());
            EXPECT_EQ(bytesOf(out), bytesOf(static_cast<double>(v))) << v;
        }
    }
    EXPECT_EQ(static_cast<double>(0.1f), 0.10000000149011612);
}

// ---- Blocks: every converter, every count, against the formulas -----------------------

struct Converter {
    int32_t format;
    int32_t layout;
};

std::vector<Converter> allWriters()
{
    std::vector<Converter> all;
    for (int32_t format : kWriteFormats)
        for (int32_t layout : kLayouts)
            all.push_back({format, layout});
    return all;
}

std::vector<Converter> allReaders()
{
    std::vector<Converter> all;
    for (int32_t format : kReadFormats)
        for (int32_t layout : kLayouts)
            all.push_back({format, layout});
    return all;
}

std::string converterName(const ::testing::TestParamInfo<Converter>& info)
{
    std::string name = nameOf(info.param.format, info.param.layout);
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

// Counts around the four-sample passes and the two-sample vectors, and a whole block.
const int32_t kCounts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 255, 256, 257};

class WriterBlock : public ::testing::TestWithParam<Converter> {};

// Channel 2 of 5 (interleaved stride 5), from a source that is not 16-byte aligned, with
// values beyond full scale, infinities and NaN mixed in: every sample of the channel equals
// the formula, and nothing else in the device buffer changes.
TEST_P(WriterBlock, EachSampleFollowsTheFormulaAndNothingElseIsTouched)
{
    const Converter c = GetParam();
    const auto writer = QMSampleConverter::writerFor(c.format, c.layout);
    ASSERT_NE(writer, nullptr);
    constexpr int32_t kChannels = 5;
    constexpr int32_t kChannel = 2;
    constexpr int32_t kFrames = 260;
    std::vector<double> source = randomSamples(kFrames + 1, 7u + c.format, 1.3);
    source[3] = kNaN;
    source[10] = kInf;
    source[17] = -kInf;
    source[40] = 1.0;
    source[41] = -1.0;
    for (int32_t count : kCounts) {
        DeviceBuffer device(c.layout, c.format, kChannels, kFrames);
        writer(count, kChannel, kChannels, device.handle(), source.data() + 1);
        for (int32_t channel = 0; channel < kChannels; ++channel) {
            for (int32_t frame = 0; frame < kFrames; ++frame) {
                const bool written = channel == kChannel && frame < count;
                const std::vector<uint8_t> expected =
                    written ? referenceWrite(c.format, source[frame + 1]) : untouched(device.width);
                ASSERT_EQ(device.bytesAt(channel, frame), expected)
                    << "count " << count << ", channel " << channel << ", frame " << frame;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SampleConverter, WriterBlock, ::testing::ValuesIn(allWriters()), converterName);

class ReaderBlock : public ::testing::TestWithParam<Converter> {};

// Channel 3 of 4 from a device buffer of random bytes (for float, random finite values
// with infinities and NaN mixed in): every sample read equals the formula, and the engine
// array beyond count keeps its sentinel.
TEST_P(ReaderBlock, EachSampleFollowsTheFormulaAndOnlyItsChannelIsRead)
{
    const Converter c = GetParam();
    const auto reader = QMSampleConverter::readerFor(c.format, c.layout);
    ASSERT_NE(reader, nullptr);
    constexpr int32_t kChannels = 4;
    constexpr int32_t kChannel = 3;
    constexpr int32_t kFrames = 260;
    DeviceBuffer device(c.layout, c.format, kChannels, kFrames);
    std::mt19937 generator(99u + c.format);
    std::uniform_real_distribution<float> level(-1.5f, 1.5f);
    for (int32_t channel = 0; channel < kChannels; ++channel) {
        for (int32_t frame = 0; frame < kFrames; ++frame) {
            std::vector<uint8_t> bytes(device.width);
            if (c.format == kSampleFormatFloat32)
                bytes = bytesOf(level(generator));
            else
                for (uint8_t& b : bytes)
                    b = static_cast<uint8_t>(generator());
            device.set(channel, frame, bytes);
        }
    }
    if (c.format == kSampleFormatFloat32) {
        device.set(kChannel, 5, bytesOf(std::numeric_limits<float>::infinity()));
        device.set(kChannel, 6, bytesOf(std::numeric_limits<float>::quiet_NaN()));
    }
    for (int32_t count : kCounts) {
        std::vector<double> out(kFrames + 2, kSentinel);
        reader(count, kChannel, kChannels, out.data() + 1, device.handle());
        EXPECT_EQ(out[0], kSentinel);
        for (int32_t frame = 0; frame <= kFrames; ++frame) {
            const double got = out[frame + 1];
            if (frame >= count) {
                ASSERT_EQ(got, kSentinel) << "count " << count << ", frame " << frame;
                continue;
            }
            const double expected = referenceRead(c.format, device.slot(kChannel, frame));
            if (std::isnan(expected))
                ASSERT_TRUE(std::isnan(got)) << "frame " << frame;
            else
                ASSERT_EQ(got, expected) << "count " << count << ", frame " << frame;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SampleConverter, ReaderBlock, ::testing::ValuesIn(allReaders()), converterName);

// ---- Layout ---------------------------------------------------------------------------

TEST(SampleConverter, InterleavedStereoChannelOneChangesOnlyOddPositions)
{
    constexpr int32_t kFrames = 11;
    const std::vector<double> source = randomSamples(kFrames, 3u, 1.0);
    for (int32_t format : kWriteFormats) {
        const size_t width = widthOf(format);
        std::vector<uint8_t> buffer(2 * kFrames * width, kFillByte);
        QMSampleConverter::writerFor(format, kSampleLayoutInterleaved)(kFrames, 1, 2, buffer.data(), source.data());
        for (int32_t position = 0; position < 2 * kFrames; ++position) {
            const std::vector<uint8_t> got(buffer.begin() + position * width, buffer.begin() + (position + 1) * width);
            if (position % 2 == 0)
                EXPECT_EQ(got, untouched(width)) << nameOf(format, 1) << " position " << position;
            else
                EXPECT_EQ(got, referenceWrite(format, source[position / 2])) << nameOf(format, 1) << " position " << position;
        }
    }
}

// Planar buffers ignore the stride: a stride that would be nonsense for an interleaved
// buffer changes nothing.
TEST(SampleConverter, PlanarConvertersIgnoreTheStride)
{
    const std::vector<double> source = randomSamples(9, 5u, 1.0);
    for (int32_t format : kWriteFormats) {
        DeviceBuffer withStride(kSampleLayoutPlanar, format, 2, 9);
        DeviceBuffer withoutStride(kSampleLayoutPlanar, format, 2, 9);
        QMSampleConverter::writerFor(format, kSampleLayoutPlanar)(9, 1, 2, withStride.handle(), source.data());
        QMSampleConverter::writerFor(format, kSampleLayoutPlanar)(9, 1, -7, withoutStride.handle(), source.data());
        EXPECT_EQ(withStride.planes, withoutStride.planes) << nameOf(format, 2);
    }
    for (int32_t format : kReadFormats) {
        DeviceBuffer device(kSampleLayoutPlanar, format, 2, 9);
        QMSampleConverter::writerFor(format, kSampleLayoutPlanar)(9, 1, 2, device.handle(), source.data());
        std::vector<double> a(9), b(9);
        QMSampleConverter::readerFor(format, kSampleLayoutPlanar)(9, 1, 2, a.data(), device.handle());
        QMSampleConverter::readerFor(format, kSampleLayoutPlanar)(9, 1, 0, b.data(), device.handle());
        EXPECT_EQ(a, b) << nameOf(format, 2);
    }
}

TEST(SampleConverter, UnusableArgumentsTouchNothing)
{
    const std::vector<double> source(8, 0.5);
    for (int32_t format : kWriteFormats) {
        for (int32_t layout : kLayouts) {
            const auto writer = QMSampleConverter::writerFor(format, layout);
            DeviceBuffer device(layout, format, 2, 8);
            const auto before = device.planes;
            writer(-3, 0, 2, device.handle(), source.data());
            writer(8, -1, 2, device.handle(), source.data());
            writer(8, 0, 2, device.handle(), nullptr);
            writer(8, 0, 2, nullptr, source.data());
            if (layout == kSampleLayoutInterleaved)
                writer(8, 2, 2, device.handle(), source.data()); // the channel lies outside the frame
            EXPECT_EQ(device.planes, before) << nameOf(format, layout);
        }
    }
    std::vector<double> out(8, kSentinel);
    int16_t samples[16] = {};
    QMSampleConverter::readSigned16Interleaved(8, 3, 2, out.data(), samples);
    QMSampleConverter::readSigned16Planar(8, 0, 1, out.data(), nullptr);
    EXPECT_EQ(out, std::vector<double>(8, kSentinel));
}

// The writers take a planar engine array converted in place (device samples written over
// the doubles they come from) sample by sample: the result equals a conversion from a copy.
TEST(SampleConverter, PlanarWriterInPlaceGivesThePlainLoopsResult)
{
    constexpr int32_t kCount = 37;
    const std::vector<double> source = randomSamples(kCount, 11u, 1.2);
    for (int32_t format : kWriteFormats) {
        std::vector<double> shared(source);
        void* inPlace[] = {shared.data()};
        QMSampleConverter::writerFor(format, kSampleLayoutPlanar)(kCount, 0, 1, inPlace, shared.data());
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(shared.data());
        const size_t width = widthOf(format);
        for (int32_t i = 0; i < kCount; ++i)
            ASSERT_EQ(std::vector<uint8_t>(bytes + i * width, bytes + (i + 1) * width), referenceWrite(format, source[i]))
                << nameOf(format, 2) << " sample " << i;
    }
}

// ---- Round trips ----------------------------------------------------------------------

// 64-bit samples through every integer format and back come within one quantisation step.
// Signed 8-bit is written with 127 per unit but read with 1/128 (so that -128 reads -1.0);
// its known gain of 127/128 is undone before the comparison.
TEST(SampleConverter, SamplesComeBackWithinOneStep)
{
    struct Case {
        int32_t format;
        double step;
        double gain;
    };
    const Case cases[] = {
        {kSampleFormatSigned8, 1.0 / 127.0, 127.0 / 128.0},
        {kSampleFormatSigned16, 1.0 / 32767.0, 1.0},
        {kSampleFormatSigned32, 1.0 / 2147483647.0, 1.0},
    };
    constexpr int32_t kCount = 4001;
    std::vector<double> samples = randomSamples(kCount, 21u, 1.0);
    for (int32_t i = 0; i < 201; ++i)
        samples[i] = -1.0 + i * 0.01; // the grid, both ends included
    for (const Case& c : cases) {
        for (int32_t layout : kLayouts) {
            DeviceBuffer device(layout, c.format, 2, kCount);
            std::vector<double> back(kCount);
            QMSampleConverter::writerFor(c.format, layout)(kCount, 1, 2, device.handle(), samples.data());
            QMSampleConverter::readerFor(c.format, layout)(kCount, 1, 2, back.data(), device.handle());
            for (int32_t i = 0; i < kCount; ++i) {
                const double error = std::fabs(back[i] / c.gain - samples[i]);
                ASSERT_LE(error, c.step * (1.0 + 1e-9)) << nameOf(c.format, layout) << " x = " << samples[i];
                // Truncation: never further from zero than the input.
                ASSERT_LE(std::fabs(back[i] / c.gain), std::fabs(samples[i]) * (1.0 + 1e-12));
            }
        }
    }
}

// Device integers through 64-bit samples and back land on the same value or one step
// towards zero: every 8- and 16-bit value, and 32-bit values spread over the range.
TEST(SampleConverter, DeviceValuesComeBackWithinOneStep)
{
    struct Case {
        int32_t format;
        int64_t lo, hi, stride;
    };
    const Case cases[] = {
        {kSampleFormatSigned8, -128, 127, 1},
        {kSampleFormatSigned16, -32768, 32767, 1},
        {kSampleFormatSigned32, -2147483647, 2147483647, 65521},
    };
    for (const Case& c : cases) {
        std::vector<int64_t> values;
        for (int64_t v = c.lo; v <= c.hi; v += c.stride)
            values.push_back(v);
        values.push_back(c.hi);
        const int32_t count = static_cast<int32_t>(values.size());
        for (int32_t layout : kLayouts) {
            DeviceBuffer device(layout, c.format, 1, count);
            for (int32_t i = 0; i < count; ++i) {
                const int64_t v = values[i];
                device.set(0, i, c.format == kSampleFormatSigned8    ? bytesOf(static_cast<int8_t>(v))
                                 : c.format == kSampleFormatSigned16 ? bytesOf(static_cast<int16_t>(v))
                                                                     : bytesOf(static_cast<int32_t>(v)));
            }
            std::vector<double> samples(count);
            QMSampleConverter::readerFor(c.format, layout)(count, 0, 1, samples.data(), device.handle());
            DeviceBuffer again(layout, c.format, 1, count);
            QMSampleConverter::writerFor(c.format, layout)(count, 0, 1, again.handle(), samples.data());
            for (int32_t i = 0; i < count; ++i) {
                const int64_t v = values[i];
                const int64_t back = integerOf(c.format, again.bytesAt(0, i));
                ASSERT_LE(std::llabs(back - v), 1) << nameOf(c.format, layout) << " v = " << v;
                ASSERT_LE(std::llabs(back), std::llabs(v)) << nameOf(c.format, layout) << " v = " << v;
            }
        }
    }
}

TEST(SampleConverter, FloatRoundTripsAreExactOrNearest)
{
    constexpr int32_t kCount = 1000;
    const std::vector<double> samples = randomSamples(kCount, 31u, 4.0);
    for (int32_t layout : kLayouts) {
        DeviceBuffer device(layout, kSampleFormatFloat32, 2, kCount);
        std::vector<double> back(kCount);
        QMSampleConverter::writerFor(kSampleFormatFloat32, layout)(kCount, 0, 2, device.handle(), samples.data());
        QMSampleConverter::readerFor(kSampleFormatFloat32, layout)(kCount, 0, 2, back.data(), device.handle());
        for (int32_t i = 0; i < kCount; ++i) {
            // Within half a float step of the input...
            const double halfStep = std::fabs(samples[i]) * std::ldexp(1.0, -24);
            ASSERT_LE(std::fabs(back[i] - samples[i]), halfStep) << samples[i];
        }
        // ...and a float read and written again is the same float, bit for bit.
        DeviceBuffer again(layout, kSampleFormatFloat32, 2, kCount);
        QMSampleConverter::writerFor(kSampleFormatFloat32, layout)(kCount, 0, 2, again.handle(), back.data());
        EXPECT_EQ(again.planes, device.planes);
    }
}

// ---- Silence --------------------------------------------------------------------------

TEST(SampleConverter, PlanarSilenceClearsExactlyCountSamplesOfItsChannel)
{
    for (int32_t width : {1, 2, 4}) {
        std::vector<uint8_t> a(64, kFillByte), b(64, kFillByte);
        void* pointers[] = {a.data(), b.data()};
        QMSampleConverter::writeSilencePlanar(width, 13, 1, 2, pointers);
        for (size_t i = 0; i < 64; ++i) {
            EXPECT_EQ(a[i], kFillByte) << "width " << width << " byte " << i;
            EXPECT_EQ(b[i], i < static_cast<size_t>(13 * width) ? 0 : kFillByte) << "width " << width << " byte " << i;
        }
    }
}

TEST(SampleConverter, InterleavedSilenceClearsOnlyTheChannelsSlots)
{
    for (int32_t width : {1, 2, 4}) {
        constexpr int32_t kChannels = 3;
        constexpr int32_t kFrames = 10;
        std::vector<uint8_t> buffer(kChannels * (kFrames + 1) * width, kFillByte);
        QMSampleConverter::writeSilenceInterleaved(width, kFrames, 2, kChannels, buffer.data());
        for (size_t i = 0; i < buffer.size(); ++i) {
            const size_t slot = i / width;
            const bool cleared = slot % kChannels == 2 && slot / kChannels < kFrames;
            EXPECT_EQ(buffer[i], cleared ? 0 : kFillByte) << "width " << width << " byte " << i;
        }
    }
}

// The silence the set-up picks for a format is what the writer gives for 0.0: zero bytes
// for the signed and float formats, and 127 for unsigned 8-bit, whose zero byte would be
// full negative level.
TEST(SampleConverter, SilenceOfEachFormatIsItsWrittenZero)
{
    constexpr int32_t kFrames = 9;
    const std::vector<double> zeros(kFrames, 0.0);
    for (int32_t format : kWriteFormats) {
        for (int32_t layout : kLayouts) {
            DeviceBuffer written(layout, format, 2, kFrames);
            DeviceBuffer silenced(layout, format, 2, kFrames);
            QMSampleConverter::writerFor(format, layout)(kFrames, 1, 2, written.handle(), zeros.data());
            const auto silence = QMSampleConverter::silenceWriterFor(format, layout);
            ASSERT_NE(silence, nullptr);
            silence(QMSampleConverter::bytesPerSample(format), kFrames, 1, 2, silenced.handle());
            EXPECT_EQ(silenced.planes, written.planes) << nameOf(format, layout);
        }
    }
    EXPECT_EQ(writeOne(kSampleFormatUnsigned8, kSampleLayoutPlanar, 0.0), std::vector<uint8_t>{127});
}

// ---- Selection by code ----------------------------------------------------------------

TEST(SampleConverter, LookupsAcceptExactlyTheKnownCodes)
{
    for (int32_t layout : kLayouts) {
        for (int32_t format = -1; format <= 8; ++format) {
            const bool readable = format == 2 || format == 4 || format == 5 || format == 6;
            const bool writable = readable || format == 1;
            EXPECT_EQ(QMSampleConverter::readerFor(format, layout) != nullptr, readable) << format;
            EXPECT_EQ(QMSampleConverter::writerFor(format, layout) != nullptr, writable) << format;
            EXPECT_EQ(QMSampleConverter::silenceWriterFor(format, layout) != nullptr, writable) << format;
        }
    }
    for (int32_t layout : {0, 3, -1}) {
        EXPECT_EQ(QMSampleConverter::readerFor(kSampleFormatFloat32, layout), nullptr);
        EXPECT_EQ(QMSampleConverter::writerFor(kSampleFormatFloat32, layout), nullptr);
        EXPECT_EQ(QMSampleConverter::silenceWriterFor(kSampleFormatFloat32, layout), nullptr);
    }
    // Interleaved and planar choices differ.
    EXPECT_NE(QMSampleConverter::readerFor(6, 1), QMSampleConverter::readerFor(6, 2));
    EXPECT_NE(QMSampleConverter::writerFor(4, 1), QMSampleConverter::writerFor(4, 2));

    const int32_t widths[] = {0, 1, 1, 0, 2, 4, 4, 0};
    for (int32_t format = 0; format < 8; ++format)
        EXPECT_EQ(QMSampleConverter::bytesPerSample(format), widths[format]) << format;
    EXPECT_EQ(QMSampleConverter::bytesPerSample(-1), 0);
}
