#include "dsp/QMPcmResampler.h"

#include <cmath>
#include <cstdint>

#include "foundation/QMRange.h"

namespace quillmere {

namespace {

// in interpolated at pos, with every sample outside [0, inLength) read as silence. Below 0
// the left neighbour is the silence at -1 (truncation would pick in[0] there and
// extrapolate); a position whose neighbours both lie outside the buffer, or NaN, reads 0.
inline double readInterpolated(const double* in, int32_t inLength, double pos)
{
    if (!(pos >= -1.0 && pos < static_cast<double>(inLength)))
        return 0.0;
    if (pos < 0.0)
        return in[0] * (pos + 1.0);
    const int64_t i = toInt64Saturated(pos);
    const double f = pos - static_cast<double>(i);
    const double next = i + 1 < inLength ? in[i + 1] : 0.0;
    return in[i] * (1.0 - f) + next * f;
}

constexpr double kTwoTo64 = 18446744073709551616.0;

// A 64-bit position fraction as an interpolation weight in [0, 1): its top 53 bits, which
// a double holds exactly, so the weight never rounds up to 1.
inline double weightOf(uint64_t fraction)
{
    return static_cast<double>(static_cast<int64_t>(fraction >> 11)) * 0x1p-53;
}

} // namespace

QMPcmResampler::QMPcmResampler(const QMPcmResampler& other)
    : QMDspBase(other),
      position(other.position),
      lastSample(other.lastSample),
      readIndex(other.readIndex),
      readFraction(other.readFraction)
{
}

QMObject* QMPcmResampler::clone() const
{
    return new QMPcmResampler(*this);
}

void QMPcmResampler::reset()
{
    position = 0.0;
    lastSample = 0.0;
    readIndex = -1;
    readFraction = 0;
}

void QMPcmResampler::setActive(bool)
{
    position = 0.0;
}

void QMPcmResampler::setPosition(double value)
{
    position = value;
}

void QMPcmResampler::process(double* out, const double* in, int32_t count, int32_t inLength, double ratio,
                             double& advance, int32_t& status)
{
    status = 0;
    processRamped(out, in, count, inLength, ratio, 1.0, 0.0, false, advance);
}

void QMPcmResampler::processWithGain(double* out, const double* in, int32_t count, int32_t inLength, double ratio,
                                     double gainStart, double gainEnd, double& advance, int32_t& status)
{
    status = 0;
    const double step = count > 0 ? (gainEnd - gainStart) / static_cast<double>(count) : 0.0;
    processRamped(out, in, count, inLength, ratio, gainStart, step, true, advance);
}

void QMPcmResampler::processRamped(double* out, const double* in, int32_t count, int32_t inLength, double ratio,
                                   double gainStart, double gainStep, bool applyGain, double& advance)
{
    advance = 0.0;
    if (out == nullptr || count <= 0)
        return;
    const double start = position;
    // The comparison is written so that NaN fails it: a request that cannot be read, and
    // one whose positions are not numbers, both give silence and leave the position alone.
    const bool readable = in != nullptr && std::isfinite(ratio) && std::isfinite(start)
                          && static_cast<double>(count) * ratio + start < static_cast<double>(inLength);
    if (!readable) {
        for (int32_t k = 0; k < count; ++k)
            out[k] = 0.0;
        return;
    }
    double pos = start;
    if (applyGain) {
        double gain = gainStart;
        for (int32_t k = 0; k < count; ++k) {
            out[k] = readInterpolated(in, inLength, pos) * gain;
            pos += ratio;
            gain += gainStep;
        }
    } else {
        for (int32_t k = 0; k < count; ++k) {
            out[k] = readInterpolated(in, inLength, pos);
            pos += ratio;
        }
    }
    position = pos;
    advance = pos - start;
}

double QMPcmResampler::getReadPosition() const
{
    return static_cast<double>(readIndex) + weightOf(readFraction);
}

void QMPcmResampler::resampleBlock(double* dst, const double* src, int32_t dstCapacity, int32_t srcCount,
                                   int32_t& consumed, int32_t& produced, double ratio)
{
    consumed = 0;
    produced = 0;
    // Without a first input sample there is nothing to interpolate towards.
    if (src == nullptr || srcCount <= 0)
        return;
    const int32_t capacity = (dst == nullptr || dstCapacity < 0) ? 0 : dstCapacity;

    // The step as whole samples and a 64-bit fraction. The position only moves forwards
    // by a finite step; anything else holds it. A step beyond 2^62 samples skips as far
    // as 2^62, which no stream reaches either, and keeps the index far from overflow.
    int64_t stepWhole = 0;
    uint64_t stepFraction = 0;
    if (std::isfinite(ratio) && ratio > 0.0) {
        constexpr double kLargestStep = 4611686018427387904.0; // 2^62
        if (ratio >= kLargestStep) {
            stepWhole = static_cast<int64_t>(kLargestStep);
        } else {
            const double whole = std::floor(ratio);
            stepWhole = static_cast<int64_t>(whole);
            // ratio - whole is exact and below 1, so the scaled value fits 64 bits.
            stepFraction = static_cast<uint64_t>((ratio - whole) * kTwoTo64);
        }
    }

    int64_t index = readIndex;
    uint64_t fraction = readFraction;
    const auto advance = [&index, &fraction, stepWhole, stepFraction] {
        const bool carry = __builtin_add_overflow(fraction, stepFraction, &fraction);
        index += stepWhole + (carry ? 1 : 0);
    };

    int32_t n = 0;
    // Between the carried sample at -1 and src[0]: the same interpolation as inside the
    // block, with the carried sample as the left neighbour.
    while (n < capacity && index < 0) {
        const double f = weightOf(fraction);
        dst[n++] = (1.0 - f) * lastSample + f * src[0];
        advance();
    }

    // Inside the block: 0 <= index < srcCount - 1, so src[index + 1] exists.
    const int64_t lastPairStart = srcCount - 1;
    while (n < capacity && index < lastPairStart) {
        const double f = weightOf(fraction);
        const double* pair = src + index;
        dst[n++] = (1.0 - f) * pair[0] + f * pair[1];
        advance();
    }
    produced = n;

    // Everything below the next read position is done with, except the sample just before
    // it, which is carried. A position still before src[0] consumes nothing and keeps the
    // carried sample as it is. A position past the whole block (a ratio above 1) consumes
    // the block and keeps the rest of the step for the next one, so the stream is read the
    // same whatever its chunking.
    int64_t used = 0;
    if (index >= srcCount)
        used = srcCount;
    else if (index >= 0)
        used = index + 1;
    if (used > 0) {
        lastSample = src[used - 1];
        index -= used;
    }
    readIndex = index;
    readFraction = fraction;
    consumed = static_cast<int32_t>(used);
}

} // namespace quillmere
