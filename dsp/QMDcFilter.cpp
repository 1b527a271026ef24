#include "dsp/QMDcFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quillmere {

namespace {

// Samples per chunk: one finiteness test and one at-rest test each.
constexpr int32_t kChunk = 64;

} // namespace

QMDcFilter::QMDcFilter(const QMDcFilter& other)
    : QMDspBase(other),
      lastOutput(other.lastOutput),
      lastInput(other.lastInput),
      input(other.input),
      coefficient(other.coefficient)
{
}

QMObject* QMDcFilter::clone() const
{
    return new QMDcFilter(*this);
}

void QMDcFilter::reset()
{
    QMDcFilter::setActive(true);
}

void QMDcFilter::setActive(bool)
{
    lastOutput = 0.0;
    lastInput = 0.0;
    input = 0.0;
}

void QMDcFilter::process(double* samples, int32_t count)
{
    if (samples == nullptr || count <= 0)
        return;
    const double r = coefficient;
    double y = lastOutput;
    double previous = lastInput;
    double chunk[kChunk];
    for (int32_t start = 0; start < count; start += kChunk) {
        const int32_t n = std::min(kChunk, count - start);
        double* x = samples + start;

        // At rest on a steady input (a silent part, the usual case once its notes are over):
        // when one step on the last input gives the state back bit for bit ((0 + c - c) * R
        // is 0 again), so does every step on a chunk of that input.
        if (sameBits((y + previous - previous) * r, y) && allSameBits(x, n, previous)) {
            // Silence at rest is its own output.
            if (!sameBits(previous, y))
                std::fill(x, x + n, y);
            continue;
        }

        // The filter without the finiteness test on its loop-carried chain, into a buffer of
        // its own (the samples are needed again should the chunk have to be redone). An
        // infinite or NaN output never turns finite again (a sum or product with an infinity
        // stays infinite or becomes NaN, and NaN stays NaN), so a finite last output means
        // every output of the chunk was finite.
        double z = y;
        double before = previous;
        for (int32_t i = 0; i < n; ++i) {
            const double in = x[i];
            z = (z + in - before) * r;
            before = in;
            chunk[i] = z;
        }
        if (std::isfinite(z)) {
            y = z;
            previous = before;
            std::copy(chunk, chunk + n, x);
            continue;
        }
        for (int32_t i = 0; i < n; ++i) {
            const double in = x[i];
            const double out = (y + in - previous) * r;
            if (!std::isfinite(out)) {
                // An infinite state would turn every later sample into inf - inf = NaN. The
                // filter sits on a part's output, where silence is the safe answer: output 0
                // and start again from rest.
                y = 0.0;
                previous = 0.0;
                x[i] = 0.0;
                continue;
            }
            previous = in;
            y = out;
            x[i] = out;
        }
    }
    lastOutput = y;
    lastInput = previous;
    // The sample last processed, which the filter has always taken as its last input (or
    // cleared together with it).
    input = previous;
}

void QMDcFilter::setCoefficient(double newCoefficient)
{
    coefficient = newCoefficient;
}

} // namespace quillmere
