#include "dsp/QMPcmResampler.h"

#include <cmath>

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

} // namespace

QMPcmResampler::QMPcmResampler(const QMPcmResampler& other)
    : QMDspBase(other), position(other.position), lastSample(other.lastSample), readPosition(other.readPosition)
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
    readPosition = -1.0;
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

void QMPcmResampler::resampleBlock(double* dst, const double* src, int32_t dstCapacity, int32_t srcCount,
                                   int32_t& consumed, int32_t& produced, double ratio)
{
    consumed = 0;
    produced = 0;
    // Without a first input sample there is nothing to interpolate towards.
    if (src == nullptr || srcCount <= 0)
        return;
    const int32_t capacity = (dst == nullptr || dstCapacity < 0) ? 0 : dstCapacity;
    // readPosition never falls below -1 and stays finite only while the step is a finite
    // number >= 0; anything else holds the position.
    const double step = (std::isfinite(ratio) && ratio > 0.0) ? ratio : 0.0;

    double rp = readPosition;
    int32_t n = 0;

    // Between the carried sample at -1 and src[0].
    while (n < capacity && rp < 0.0) {
        const double u = -rp;
        dst[n++] = (1.0 - u) * src[0] + u * lastSample;
        rp += step;
    }

    // Inside the block: rp >= 0 and rp < srcCount - 1, so src[i + 1] exists.
    const double lastPairStart = static_cast<double>(srcCount - 1);
    while (n < capacity && rp < lastPairStart) {
        const int32_t i = toInt32Saturated(rp);
        const double f = rp - static_cast<double>(i);
        dst[n++] = (1.0 - f) * src[i] + f * src[i + 1];
        rp += step;
    }
    produced = n;

    // Everything below the next read position is done with, except the sample just before
    // it, which is carried. A position still before src[0] consumes nothing and keeps the
    // carried sample as it is. A position past the whole block (a ratio above 1) consumes
    // the block and keeps the rest of the step for the next one, so the stream is read the
    // same whatever its chunking.
    int32_t used = 0;
    if (rp >= static_cast<double>(srcCount))
        used = srcCount;
    else if (rp >= 0.0)
        used = toInt32Saturated(rp) + 1;
    if (used > 0) {
        lastSample = src[used - 1];
        rp -= static_cast<double>(used);
    }
    readPosition = rp;
    consumed = used;
}

} // namespace quillmere
