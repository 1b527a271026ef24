#include "dsp/QMResampleLooper.h"

#include <cmath>
#include <limits>

namespace quillmere {

namespace {

// start + extent without int64 overflow: a range reaching beyond int64 ends at its limit.
int64_t loopEndOf(const QMIRange& loop)
{
    int64_t end = 0;
    if (__builtin_add_overflow(loop.start, loop.extent, &end))
        return loop.extent > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return end;
}

} // namespace

QMResampleLooper::QMResampleLooper(const QMResampleLooper& other)
    : QMDspBase(other), position(other.position), buffer(other.buffer), length(other.length), loop(other.loop)
{
}

QMObject* QMResampleLooper::clone() const
{
    return new QMResampleLooper(*this);
}

void QMResampleLooper::reset()
{
    position = 0.0;
}

void QMResampleLooper::setActive(bool state)
{
    QMDspBase::setActive(state);
}

void QMResampleLooper::setBuffer(const double* samples, int32_t newLength)
{
    buffer = samples;
    length = newLength > 0 ? newLength : 0;
    loop.start = 0;
    loop.extent = length;
}

void QMResampleLooper::setLoop(const QMIRange& range)
{
    loop.start = range.start;
    loop.extent = range.extent;
}

void QMResampleLooper::render(double* out, int32_t count, double rate)
{
    if (out == nullptr || count <= 0)
        return;
    if (buffer == nullptr || length <= 0 || rate == 0.0 || std::isnan(rate)) {
        for (int32_t k = 0; k < count; ++k)
            out[k] = 0.0;
        return;
    }

    const double bufferLength = static_cast<double>(length);
    const int64_t loopEndIndex = loopEndOf(loop);
    const bool looping = loop.extent > 0;
    const double loopStart = static_cast<double>(loop.start);
    const double loopExtent = static_cast<double>(loop.extent);
    const double loopEnd = static_cast<double>(loopEndIndex);

    // The neighbours just outside the buffer: where the loop continues when it has a
    // sample there, else the opposite end of the buffer.
    const double afterLast = (looping && loop.start >= 0 && loop.start < length) ? buffer[loop.start] : buffer[0];
    const double beforeFirst =
        (looping && loopEndIndex >= 1 && loopEndIndex <= length) ? buffer[loopEndIndex - 1] : buffer[length - 1];

    double pos = position;
    if (rate > 0.0) {
        for (int32_t k = 0; k < count; ++k) {
            // Also catches NaN and positions below the buffer left by a loop outside it.
            if (!(pos >= 0.0 && pos < bufferLength))
                pos = 0.0;
            const int64_t i = toInt64Saturated(pos);
            const double f = pos - static_cast<double>(i);
            const double next = i + 1 < length ? buffer[i + 1] : afterLast;
            out[k] = (1.0 - f) * buffer[i] + f * next;
            pos += rate;
            if (looping && pos >= loopEnd) {
                const double over = pos - loopEnd;
                pos = over < loopExtent ? loopStart + over : loopStart + std::fmod(over, loopExtent);
                // Rounding at the loop's end, or an infinite step, still lands inside.
                if (!(pos < loopEnd))
                    pos = loopStart;
            }
        }
    } else {
        const double top = bufferLength - 1.0;
        for (int32_t k = 0; k < count; ++k) {
            if (!(pos >= 0.0 && pos < bufferLength))
                pos = top;
            // The sample at or above the position, in [0, length].
            int64_t i = toInt64Saturated(pos);
            if (static_cast<double>(i) < pos)
                ++i;
            const double d = static_cast<double>(i) - pos;
            const double upper = i < length ? buffer[i] : afterLast;
            const double lower = i >= 1 ? buffer[i - 1] : beforeFirst;
            out[k] = (1.0 - d) * upper + d * lower;
            pos += rate;
            if (looping && pos < loopStart) {
                const double under = loopStart - pos;
                pos = under < loopExtent ? loopEnd - under : loopEnd - std::fmod(under, loopExtent);
                // A whole number of loops below the start is the start itself; an
                // infinite step lands there too.
                if (!(pos < loopEnd))
                    pos = loopStart;
            }
        }
    }
    position = pos;
}

} // namespace quillmere
