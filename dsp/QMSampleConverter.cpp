/*
 * Converts one channel at a time between double samples and integer or float storage, interleaved
 * or planar. A caller gets a function for a format and layout from readerFor, writerFor or
 * silenceWriterFor, with null for an unsupported pair, and then calls it for each channel. The
 * conversion functions pair a storage type with a per-sample functor and go through a shared
 * helper, which checks the arguments and finds the channel's first sample, to convert, which picks
 * a loop by overlap and spacing. The silence functions bypass convert and fill bytes directly.
 * Nothing is remembered between calls.
 */
#include "dsp/QMSampleConverter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere {

namespace {

// 1/128: signed 8-bit input is scaled so that -128 reads exactly -1.0.
constexpr double kSigned8InputScale = 0.0078125;
// Serves both directions, so 32767 reads 1.0 and is written back as 32767. The value -32768 reads
// slightly below -1.0 and, after saturation, is written as -32767.
constexpr double kSigned16Scale = 32767.0;
// 1/2147483647, so that 2147483647 reads 1.0.
constexpr double kSigned32InputScale = 4.656612875245797e-10;
// A double holds this value exactly, so a full-scale 1.0 converts to the largest int32_t and not
// one past it.
constexpr double kSigned32OutputScale = 2147483647.0;
// The largest int8_t, so that 1.0 still fits. Input is scaled by 1/128 instead, so a stored 64
// reads 0.5 and is written as trunc(63.5) = 63.
constexpr double kSigned8OutputScale = 127.0;
constexpr double kUnsigned8OutputScale = 255.0;
// Unsigned 8-bit's level for 0.0 (trunc(0.5 * 255)).
constexpr unsigned char kUnsigned8Silence = 127;

// Brings a sample into [-1, 1] before it is scaled to an integer format: a level beyond
// full scale would otherwise wrap round in the format's width (a loud click of the
// opposite sign), and NaN or a huge value converted to an integer is undefined. NaN
// becomes silence. With SSE2 the same three selects run branch-free as an ordered mask,
// a min and a max (each picking its second operand exactly where the selects do).
inline double saturateUnit(double x)
{
#if defined(__SSE2__)
    __m128d v = _mm_set_sd(x);
    // The mask has to come before the min: that instruction returns its second operand when an
    // input is NaN, so an unmasked NaN would leave as 1.0, a full-scale level, instead of silence.
    v = _mm_and_pd(v, _mm_cmpord_sd(v, v));
    v = _mm_max_sd(_mm_min_sd(v, _mm_set_sd(1.0)), _mm_set_sd(-1.0));
    return _mm_cvtsd_f64(v);
#else
    // Only NaN differs from itself. It must be replaced first, because the next comparison is
    // false for NaN and would select 1.0.
    x = (x == x) ? x : 0.0;
    x = x < 1.0 ? x : 1.0;
    x = x > -1.0 ? x : -1.0;
    return x;
#endif
}

struct ReadSigned8 {
    double operator()(int8_t v) const { return v * kSigned8InputScale; }
};
struct ReadSigned16 {
    double operator()(int16_t v) const { return v / kSigned16Scale; }
};
// The scale follows the positive maximum, so the most negative integer reads a hair below -1.0;
// nothing is clamped on input.
struct ReadSigned32 {
    double operator()(int32_t v) const { return v * kSigned32InputScale; }
};
// Widening a float to double is exact, and levels beyond full scale pass through as they are.
struct ReadFloat32 {
    double operator()(float v) const { return static_cast<double>(v); }
};

// Shifts [-1, 1] to [0, 1] before scaling: -1 gives 0, 0 gives trunc(127.5) = 127 and 1 gives 255.
// The middle result has to agree with kUnsigned8Silence, so change the two together.
struct WriteUnsigned8 {
    uint8_t operator()(double x) const
    {
        return static_cast<uint8_t>((saturateUnit(x) * 0.5 + 0.5) * kUnsigned8OutputScale);
    }
};
// The cast truncates towards zero, so 0.5 gives 63 and -0.5 gives -63. The output range is
// symmetric: -128 is not produced.
struct WriteSigned8 {
    int8_t operator()(double x) const { return static_cast<int8_t>(saturateUnit(x) * kSigned8OutputScale); }
};
struct WriteSigned16 {
    int16_t operator()(double x) const { return static_cast<int16_t>(saturateUnit(x) * kSigned16Scale); }
};
// The product needs double precision: a float could not hold 2147483647 and would round it up, out
// of the range of int32_t.
struct WriteSigned32 {
    int32_t operator()(double x) const { return static_cast<int32_t>(saturateUnit(x) * kSigned32OutputScale); }
};
// Unlike the integer writers this one does not saturate, so levels above full scale survive in
// float output.
struct WriteFloat32 {
    float operator()(double x) const { return static_cast<float>(x); }
};

// Both arrays contiguous and known apart: four samples per pass, which the compiler turns
// into two-sample vector operations; each sample is computed exactly as the plain loop does.
template <typename Dst, typename Src, typename Op>
void contiguousKernel(int32_t count, Dst* __restrict__ dst, const Src* __restrict__ src)
{
    // The restrict qualifiers are a promise that the arrays do not overlap. convert keeps it by
    // coming here only after comparing the two byte ranges.
    const Op op;
    int32_t i = 0;
    // With a count of 10 this loop handles samples 0 to 7 and the one below handles 8 and 9.
    for (; i + 4 <= count; i += 4) {
        dst[i] = op(src[i]);
        dst[i + 1] = op(src[i + 1]);
        dst[i + 2] = op(src[i + 2]);
        dst[i + 3] = op(src[i + 3]);
    }
    for (; i < count; ++i)
        dst[i] = op(src[i]);
}

#if defined(__SSE2__)
// The compiler does not vectorise the saturating select on its own, so the planar 32- and
// 16-bit writers do it two samples at a time by hand, step for step as saturateUnit:
// ordered mask (NaN to 0), min with 1 and max with -1, then the scale and a truncating
// convert. The two results sit in the low two 32-bit lanes.
inline __m128i saturatedPair(const double* src, __m128d scale)
{
    // An unaligned load, since the source is only known to be aligned for a double, not for a
    // 16-byte vector.
    __m128d x = _mm_loadu_pd(src);
    x = _mm_and_pd(x, _mm_cmpord_pd(x, x));
    x = _mm_max_pd(_mm_min_pd(x, _mm_set1_pd(1.0)), _mm_set1_pd(-1.0));
    // The conversion truncates like the static_cast in the scalar functors, so a sample gets the
    // same value here as in the tail loops. Saturation has already kept the product within int32_t
    // for both scales in use.
    return _mm_cvttpd_epi32(_mm_mul_pd(x, scale));
}

// Replaces the generic kernel for planar 32-bit output. It must be declared before convert is
// instantiated with these types, and its results must stay equal to those of WriteSigned32, which
// finishes the tail here and does all the work in the strided and overlapping loops.
template <>
void contiguousKernel<int32_t, double, WriteSigned32>(int32_t count, int32_t* __restrict__ dst,
                                                     const double* __restrict__ src)
{
    const __m128d scale = _mm_set1_pd(kSigned32OutputScale);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Each store writes just the low 8 bytes, two integers, so a pass fills dst[i] to dst[i +
        // 3] and nothing beyond.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), saturatedPair(src + i, scale));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i + 2), saturatedPair(src + i + 2, scale));
    }
    const WriteSigned32 op;
    for (; i < count; ++i)
        dst[i] = op(src[i]);
}

// The 16-bit counterpart, under the same rule: vector part and scalar tail must agree for each
// value, or the result would depend on a sample's place in the block.
template <>
void contiguousKernel<int16_t, double, WriteSigned16>(int32_t count, int16_t* __restrict__ dst,
                                                     const double* __restrict__ src)
{
    const __m128d scale = _mm_set1_pd(kSigned16Scale);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Both pairs lie within +-32767, so the saturating pack only narrows them.
        const __m128i four = _mm_unpacklo_epi64(saturatedPair(src + i, scale), saturatedPair(src + i + 2, scale));
        // Packing the vector with itself fills eight 16-bit lanes with the four results twice
        // over; the 8-byte store keeps one set.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(four, four));
    }
    const WriteSigned16 op;
    for (; i < count; ++i)
        dst[i] = op(src[i]);
}
#endif

// One side interleaved, the arrays known apart: four samples per pass.
template <typename Dst, typename Src, typename Op>
void stridedKernel(int32_t count, Dst* __restrict__ dst, std::ptrdiff_t dstStep, const Src* __restrict__ src,
                   std::ptrdiff_t srcStep)
{
    // Steps count elements, not bytes. Writing channel 0 of a stereo buffer has a dstStep of 2 and
    // a srcStep of 1, so one pass fills dst[0], dst[2], dst[4] and dst[6] and then moves dst on by
    // 8.
    const Op op;
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        dst[0] = op(src[0]);
        dst[dstStep] = op(src[srcStep]);
        dst[2 * dstStep] = op(src[2 * srcStep]);
        dst[3 * dstStep] = op(src[3 * srcStep]);
        dst += 4 * dstStep;
        src += 4 * srcStep;
    }
    for (; i < count; ++i) {
        *dst = op(*src);
        dst += dstStep;
        src += srcStep;
    }
}

// Overlapping arrays: strictly one sample after the other, each read before its result is
// stored, through byte copies so that no access is reordered across the shared bytes.
template <typename Dst, typename Src, typename Op>
void orderedLoop(int32_t count, unsigned char* dst, std::ptrdiff_t dstStep, const unsigned char* src,
                 std::ptrdiff_t srcStep)
{
    const Op op;
    for (int32_t i = 0; i < count; ++i) {
        Src v;
        // Copying bytes also avoids reading shared memory through two unrelated types, which the
        // aliasing rules forbid. The offset is taken in bytes, hence the multiplication by the
        // element size.
        std::memcpy(&v, src + i * srcStep * static_cast<std::ptrdiff_t>(sizeof(Src)), sizeof v);
        const Dst r = op(v);
        // Going forwards suits narrowing in place: from double to float, result i ends at byte 4i
        // + 4, while the next unread source sample starts at byte 8i + 8.
        std::memcpy(dst + i * dstStep * static_cast<std::ptrdiff_t>(sizeof(Dst)), &r, sizeof r);
    }
}

// The bytes from the first sample to the end of the last, count samples step elements apart.
std::uintptr_t spanBytes(int32_t count, std::ptrdiff_t step, std::size_t size)
{
    // Needs a count of at least 1, as count - 1 would wrap in unsigned arithmetic; the helpers
    // that call convert reject smaller counts first. Four 16-bit samples with a step of 2 span (3
    // * 2 + 1) * 2 = 14 bytes, leaving out the other channel's slot after the last one.
    return (static_cast<std::uintptr_t>(count - 1) * static_cast<std::uintptr_t>(step) + 1) * size;
}

template <typename Dst, typename Src, typename Op>
void convert(int32_t count, Dst* dst, std::ptrdiff_t dstStep, const Src* src, std::ptrdiff_t srcStep)
{
    // The addresses are compared as integers because ordering pointers into unrelated arrays has
    // no specified result.
    const std::uintptr_t d = reinterpret_cast<std::uintptr_t>(dst);
    const std::uintptr_t s = reinterpret_cast<std::uintptr_t>(src);
    // Ranges that merely touch count as apart. The slots between strided samples count as part of
    // the range, so source and destination interleaved within one block take the ordered loop even
    // when no sample is shared.
    const bool apart = d + spanBytes(count, dstStep, sizeof(Dst)) <= s || s + spanBytes(count, srcStep, sizeof(Src)) <= d;
    if (!apart)
        orderedLoop<Dst, Src, Op>(count, reinterpret_cast<unsigned char*>(dst), dstStep,
                                  reinterpret_cast<const unsigned char*>(src), srcStep);
    else if (dstStep == 1 && srcStep == 1)
        contiguousKernel<Dst, Src, Op>(count, dst, src);
    else
        stridedKernel<Dst, Src, Op>(count, dst, dstStep, src, srcStep);
}

bool interleavedUsable(int32_t count, int32_t channel, int32_t stride, const void* buffer)
{
    // A stride above a channel that is not negative is also at least 1, so the loops always move
    // forwards and the channel lies inside the frame.
    return count > 0 && buffer != nullptr && channel >= 0 && stride > channel;
}

// The channel's buffer of a planar pointer array, or null when there is none.
template <typename Buffer>
Buffer planarChannel(int32_t count, int32_t channel, Buffer const* pointers)
{
    if (count <= 0 || pointers == nullptr || channel < 0)
        return nullptr;
    // The length of the pointer array is not known here, so the caller must keep channel below its
    // number of entries.
    return pointers[channel];
}

template <typename Src, typename Op>
void readInterleaved(int32_t count, int32_t channel, int32_t stride, double* dst, const void* src)
{
    // Refused arguments leave dst as it was; it is not zeroed, so the caller cannot count on fresh
    // samples after a bad call.
    if (!interleavedUsable(count, channel, stride, src) || dst == nullptr)
        return;
    // The channel offset is added after the cast, so it counts samples: channel 1 with a stride of
    // 2 reads elements 1, 3, 5 and so on into consecutive doubles.
    convert<double, Src, Op>(count, dst, 1, static_cast<const Src*>(src) + channel, stride);
}

template <typename Src, typename Op>
void readPlanar(int32_t count, int32_t channel, double* dst, const void* src)
{
    // For planar data src is an array of channel pointers, not sample memory, which is why it is
    // cast differently from the interleaved case.
    const void* buffer = planarChannel(count, channel, static_cast<const void* const*>(src));
    if (buffer == nullptr || dst == nullptr)
        return;
    convert<double, Src, Op>(count, dst, 1, static_cast<const Src*>(buffer), 1);
}

template <typename Dst, typename Op>
void writeInterleaved(int32_t count, int32_t channel, int32_t stride, void* dst, const double* src)
{
    if (!interleavedUsable(count, channel, stride, dst) || src == nullptr)
        return;
    // Only this channel's slots are written, so a full interleaved buffer takes one call per
    // channel.
    convert<Dst, double, Op>(count, static_cast<Dst*>(dst) + channel, stride, src, 1);
}

template <typename Dst, typename Op>
void writePlanar(int32_t count, int32_t channel, void* dst, const double* src)
{
    void* buffer = planarChannel(count, channel, static_cast<void* const*>(dst));
    if (buffer == nullptr || src == nullptr)
        return;
    convert<Dst, double, Op>(count, static_cast<Dst*>(buffer), 1, src, 1);
}

// The sample widths the formats have, as fixed-size stores rather than a call per slot.
template <std::size_t Width>
void fillSlots(unsigned char value, int32_t count, unsigned char* slot, std::size_t frameBytes)
{
    for (int32_t k = 0; k < count; ++k, slot += frameBytes)
        std::memset(slot, value, Width);
}

// Repeats one byte value through each sample. Zero bytes mean 0 in the integer formats and 0.0 in
// float, so a single routine serves them all; a non-zero value is a proper level only for one-byte
// samples.
void fillInterleaved(unsigned char value, int32_t bytesPerSample, int32_t count, int32_t channel, int32_t stride,
                     void* dst)
{
    if (bytesPerSample <= 0 || !interleavedUsable(count, channel, stride, dst))
        return;
    const std::size_t width = static_cast<std::size_t>(bytesPerSample);
    // Widened before multiplying so that the product is not formed in 32 bits.
    const std::size_t frameBytes = static_cast<std::size_t>(stride) * width;
    // For 2-byte samples, channel 1 and stride 2, the first slot is at byte 2 and frameBytes is 4,
    // so bytes 2-3, 6-7 and so on are filled.
    unsigned char* slot = static_cast<unsigned char*>(dst) + static_cast<std::size_t>(channel) * width;
    switch (bytesPerSample) {
    case 1:
        fillSlots<1>(value, count, slot, frameBytes);
        break;
    case 2:
        fillSlots<2>(value, count, slot, frameBytes);
        break;
    case 4:
        fillSlots<4>(value, count, slot, frameBytes);
        break;
    // Other widths, such as 3 bytes, give the same layout with a size known only at run time.
    default:
        for (int32_t k = 0; k < count; ++k, slot += frameBytes)
            std::memset(slot, value, width);
        break;
    }
}

void fillPlanar(unsigned char value, int32_t bytesPerSample, int32_t count, int32_t channel, void* dst)
{
    void* buffer = planarChannel(count, channel, static_cast<void* const*>(dst));
    if (bytesPerSample <= 0 || buffer == nullptr)
        return;
    // A planar channel has no gaps, so one fill covers it.
    std::memset(buffer, value, static_cast<std::size_t>(count) * static_cast<std::size_t>(bytesPerSample));
}

} // namespace

void QMSampleConverter::readSigned8Interleaved(int32_t count, int32_t channel, int32_t stride, double* dst,
                                               const void* src)
{
    readInterleaved<int8_t, ReadSigned8>(count, channel, stride, dst, src);
}

// The stride is unnamed and ignored; it is there so that planar and interleaved functions share
// one signature and readerFor can return either.
void QMSampleConverter::readSigned8Planar(int32_t count, int32_t channel, int32_t, double* dst, const void* src)
{
    readPlanar<int8_t, ReadSigned8>(count, channel, dst, src);
}

void QMSampleConverter::readSigned16Interleaved(int32_t count, int32_t channel, int32_t stride, double* dst,
                                                const void* src)
{
    readInterleaved<int16_t, ReadSigned16>(count, channel, stride, dst, src);
}

void QMSampleConverter::readSigned16Planar(int32_t count, int32_t channel, int32_t, double* dst, const void* src)
{
    readPlanar<int16_t, ReadSigned16>(count, channel, dst, src);
}

void QMSampleConverter::readSigned32Interleaved(int32_t count, int32_t channel, int32_t stride, double* dst,
                                                const void* src)
{
    readInterleaved<int32_t, ReadSigned32>(count, channel, stride, dst, src);
}

void QMSampleConverter::readSigned32Planar(int32_t count, int32_t channel, int32_t, double* dst, const void* src)
{
    readPlanar<int32_t, ReadSigned32>(count, channel, dst, src);
}

void QMSampleConverter::readFloat32Interleaved(int32_t count, int32_t channel, int32_t stride, double* dst,
                                               const void* src)
{
    readInterleaved<float, ReadFloat32>(count, channel, stride, dst, src);
}

void QMSampleConverter::readFloat32Planar(int32_t count, int32_t channel, int32_t, double* dst, const void* src)
{
    readPlanar<float, ReadFloat32>(count, channel, dst, src);
}

void QMSampleConverter::writeUnsigned8Interleaved(int32_t count, int32_t channel, int32_t stride, void* dst,
                                                  const double* src)
{
    writeInterleaved<uint8_t, WriteUnsigned8>(count, channel, stride, dst, src);
}

void QMSampleConverter::writeUnsigned8Planar(int32_t count, int32_t channel, int32_t, void* dst, const double* src)
{
    writePlanar<uint8_t, WriteUnsigned8>(count, channel, dst, src);
}

void QMSampleConverter::writeSigned8Interleaved(int32_t count, int32_t channel, int32_t stride, void* dst,
                                                const double* src)
{
    writeInterleaved<int8_t, WriteSigned8>(count, channel, stride, dst, src);
}

void QMSampleConverter::writeSigned8Planar(int32_t count, int32_t channel, int32_t, void* dst, const double* src)
{
    writePlanar<int8_t, WriteSigned8>(count, channel, dst, src);
}

void QMSampleConverter::writeSigned16Interleaved(int32_t count, int32_t channel, int32_t stride, void* dst,
                                                 const double* src)
{
    writeInterleaved<int16_t, WriteSigned16>(count, channel, stride, dst, src);
}

void QMSampleConverter::writeSigned16Planar(int32_t count, int32_t channel, int32_t, void* dst, const double* src)
{
    writePlanar<int16_t, WriteSigned16>(count, channel, dst, src);
}

void QMSampleConverter::writeSigned32Interleaved(int32_t count, int32_t channel, int32_t stride, void* dst,
                                                 const double* src)
{
    writeInterleaved<int32_t, WriteSigned32>(count, channel, stride, dst, src);
}

void QMSampleConverter::writeSigned32Planar(int32_t count, int32_t channel, int32_t, void* dst, const double* src)
{
    writePlanar<int32_t, WriteSigned32>(count, channel, dst, src);
}

void QMSampleConverter::writeFloat32Interleaved(int32_t count, int32_t channel, int32_t stride, void* dst,
                                                const double* src)
{
    writeInterleaved<float, WriteFloat32>(count, channel, stride, dst, src);
}

void QMSampleConverter::writeFloat32Planar(int32_t count, int32_t channel, int32_t, void* dst, const double* src)
{
    writePlanar<float, WriteFloat32>(count, channel, dst, src);
}

// bytesPerSample must be the width of the format in the buffer, because it sets both the slot size
// and the distance between frames.
void QMSampleConverter::writeSilenceInterleaved(int32_t bytesPerSample, int32_t count, int32_t channel,
                                                int32_t stride, void* dst)
{
    fillInterleaved(0, bytesPerSample, count, channel, stride, dst);
}

void QMSampleConverter::writeSilencePlanar(int32_t bytesPerSample, int32_t count, int32_t channel, int32_t,
                                           void* dst)
{
    fillPlanar(0, bytesPerSample, count, channel, dst);
}

// Fills with 127, the value WriteUnsigned8 gives for 0.0, so filled silence and converted zeros
// join without a step.
void QMSampleConverter::writeUnsigned8SilenceInterleaved(int32_t bytesPerSample, int32_t count, int32_t channel,
                                                         int32_t stride, void* dst)
{
    fillInterleaved(kUnsigned8Silence, bytesPerSample, count, channel, stride, dst);
}

void QMSampleConverter::writeUnsigned8SilencePlanar(int32_t bytesPerSample, int32_t count, int32_t channel,
                                                    int32_t, void* dst)
{
    fillPlanar(kUnsigned8Silence, bytesPerSample, count, channel, dst);
}

// Unsigned 8-bit has no reader and gives null like an unknown format, although writerFor supports
// it. Callers have to test the result before calling it.
QMSampleConverter::Reader QMSampleConverter::readerFor(int32_t format, int32_t layout)
{
    const bool interleaved = layout == kSampleLayoutInterleaved;
    if (!interleaved && layout != kSampleLayoutPlanar)
        return nullptr;
    switch (format) {
    case kSampleFormatSigned8:
        return interleaved ? &readSigned8Interleaved : &readSigned8Planar;
    case kSampleFormatSigned16:
        return interleaved ? &readSigned16Interleaved : &readSigned16Planar;
    case kSampleFormatSigned32:
        return interleaved ? &readSigned32Interleaved : &readSigned32Planar;
    case kSampleFormatFloat32:
        return interleaved ? &readFloat32Interleaved : &readFloat32Planar;
    default:
        return nullptr;
    }
}

// A format added here also needs an entry in bytesPerSample, or silenceWriterFor will refuse it.
QMSampleConverter::Writer QMSampleConverter::writerFor(int32_t format, int32_t layout)
{
    const bool interleaved = layout == kSampleLayoutInterleaved;
    if (!interleaved && layout != kSampleLayoutPlanar)
        return nullptr;
    switch (format) {
    case kSampleFormatUnsigned8:
        return interleaved ? &writeUnsigned8Interleaved : &writeUnsigned8Planar;
    case kSampleFormatSigned8:
        return interleaved ? &writeSigned8Interleaved : &writeSigned8Planar;
    case kSampleFormatSigned16:
        return interleaved ? &writeSigned16Interleaved : &writeSigned16Planar;
    case kSampleFormatSigned32:
        return interleaved ? &writeSigned32Interleaved : &writeSigned32Planar;
    case kSampleFormatFloat32:
        return interleaved ? &writeFloat32Interleaved : &writeFloat32Planar;
    default:
        return nullptr;
    }
}

QMSampleConverter::SilenceWriter QMSampleConverter::silenceWriterFor(int32_t format, int32_t layout)
{
    const bool interleaved = layout == kSampleLayoutInterleaved;
    // A width of 0 marks a format that bytesPerSample does not know, which spares a second list of
    // formats here.
    if ((!interleaved && layout != kSampleLayoutPlanar) || bytesPerSample(format) == 0)
        return nullptr;
    // Unsigned 8-bit is singled out because its zero level is not a zero byte.
    if (format == kSampleFormatUnsigned8)
        return interleaved ? &writeUnsigned8SilenceInterleaved : &writeUnsigned8SilencePlanar;
    return interleaved ? &writeSilenceInterleaved : &writeSilencePlanar;
}

int32_t QMSampleConverter::bytesPerSample(int32_t format)
{
    switch (format) {
    case kSampleFormatUnsigned8:
    case kSampleFormatSigned8:
        return 1;
    case kSampleFormatSigned16:
        return 2;
    case kSampleFormatSigned32:
    case kSampleFormatFloat32:
        return 4;
    default:
        // The interleaved and planar fills both refuse a width of 0, so passing this result
        // straight on writes nothing.
        return 0;
    }
}

} // namespace quillmere
