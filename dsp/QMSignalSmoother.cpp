#include "dsp/QMSignalSmoother.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quillmere {

namespace {

// Samples per chunk: one finiteness test and one standing-still test each.
constexpr int32_t kChunk = 64;

// Whether the arrays of count samples share a byte.
bool overlap(const double* a, const double* b, int32_t count)
{
    const std::uintptr_t pa = reinterpret_cast<std::uintptr_t>(a);
    const std::uintptr_t pb = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t bytes = static_cast<std::uintptr_t>(count) * sizeof(double);
    return pa < pb + bytes && pb < pa + bytes;
}

} // namespace

QMSignalSmoother::QMSignalSmoother(const QMSignalSmoother& other)
    : QMDspBase(other),
      state(other.state),
      coefficient(other.coefficient)
{
}

QMObject* QMSignalSmoother::clone() const
{
    return new QMSignalSmoother(*this);
}

void QMSignalSmoother::reset()
{
    state = 0.0;
}

void QMSignalSmoother::setActive(bool)
{
    QMSignalSmoother::reset();
}

void QMSignalSmoother::process(double* out, const double* in, int32_t count)
{
    if (out == nullptr || in == nullptr || count <= 0)
        return;
    const double k = coefficient;
    double y = state;
    if (out != in && overlap(out, in, count)) {
        // Arrays that partly overlap: later samples read earlier outputs, so the samples go
        // one by one in order.
        for (int32_t i = 0; i < count; ++i) {
            const double next = y + (in[i] - y) * k;
            if (std::isfinite(next))
                y = next;
            out[i] = y;
        }
        state = y;
        return;
    }
    // Each chunk is computed into a buffer of its own: in and out may be the same array, and
    // a chunk that has to be redone needs its inputs intact.
    double chunk[kChunk];
    for (int32_t start = 0; start < count; start += kChunk) {
        const int32_t n = std::min(kChunk, count - start);
        const double* x = in + start;
        double* o = out + start;

        // A control signal spends most of its time held: a constant input that the state has
        // reached (or stalled next to, where (x - y) * k rounds away). The step then gives y
        // back bit for bit, and so does every later step with the same operands.
        const double first = x[0];
        if (sameBits(y + (first - y) * k, y) && allSameBits(x, n, first)) {
            // In place on an input the state has reached exactly, the samples are the
            // output already.
            if (o != x || !sameBits(first, y))
                std::fill(o, o + n, y);
            continue;
        }

        // The recurrence without the finiteness test on its loop-carried chain. A state that
        // turns infinite or NaN never comes back to a finite value (inf - inf and NaN
        // propagate), so a finite end state means every step was finite and the chunk is
        // exactly what the per-sample test would have given.
        double z = y;
        for (int32_t i = 0; i < n; ++i) {
            z = z + (x[i] - z) * k;
            chunk[i] = z;
        }
        if (!std::isfinite(z)) {
            // Once infinite, the state would never come back: the next finite input gives
            // inf - inf = NaN. Skipping the sample keeps the glide going from where it was.
            z = y;
            for (int32_t i = 0; i < n; ++i) {
                const double next = z + (x[i] - z) * k;
                if (std::isfinite(next))
                    z = next;
                chunk[i] = z;
            }
        }
        std::copy(chunk, chunk + n, o);
        y = z;
    }
    state = y;
}

void QMSignalSmoother::processInPlace(double* samples, int32_t count)
{
    process(samples, samples, count);
}

void QMSignalSmoother::setCoefficient(double newCoefficient)
{
    coefficient = newCoefficient;
}

} // namespace quillmere
