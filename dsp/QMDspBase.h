#pragma once
// Audio thread: every free function here (clamp, wrap, array ops, fft, inverseFft, applyHannWindow) may run on it; none allocates, locks, logs or waits.
//
// The root of every processing block, and the block helpers that the library, the
// operators, the render engine and the evolution engine share. Samples are 64-bit
// doubles in plain arrays that the caller owns; a block operation takes a pointer and a
// count and works in place or from one array into another. A count of 0 or less, or a
// null array, does nothing.

#include <cstdint>
#include <cstring>

#include "foundation/QMObject.h"

namespace quillmere {

class QMDspBase : public QMObject {
public:
    // A fresh identifier, inactive.
    QMDspBase() = default;
    // Ignores the source: the copy has a fresh identifier and starts inactive. Subclasses
    // copy their own fields member by member.
    QMDspBase(const QMDspBase&) : QMObject() {}
    // Keeps this object's identifier and active flag, for the same reason as the copy.
    QMDspBase& operator=(const QMDspBase&) { return *this; }
    ~QMDspBase() override = default;

    // Every concrete subclass answers a copy made by its copy constructor.
    QMObject* clone() const override { return nullptr; }
    const char* getClassName() const override { return "QMDspBase"; }
    void reset() override = 0;
    int32_t getTypeId() const override { return 0; }
    void setActive(bool state) override { QMObject::setActive(state); }
};

// NaN counts as lo; then lo when value < lo, hi when value > hi, else value.
double clampDouble(double value, double lo, double hi);

// False only for NaN: zero, finite and infinite values are numbers.
bool isValidNumber(double value);

// The 64 bits of a double.
inline uint64_t bitsOf(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Compared as bits, not as values: 0.0 and -0.0 are equal values that later arithmetic can
// tell apart, and a NaN equals itself.
inline bool sameBits(double a, double b)
{
    return bitsOf(a) == bitsOf(b);
}

// Whether all n samples carry exactly the bits of value; written as an OR of differences so
// that it vectorises.
inline bool allSameBits(const double* samples, int32_t n, double value)
{
    const uint64_t expected = bitsOf(value);
    uint64_t differences = 0;
    for (int32_t i = 0; i < n; ++i)
        differences |= bitsOf(samples[i]) ^ expected;
    return differences == 0;
}

// Folds value periodically into the closed range between the two bounds (given in either
// order), with period hi - lo. A NaN value becomes bound1; a value beyond +-2147483647
// becomes bound2 (then folded when bound2 itself lies far outside). A non-zero value in
// range whose magnitude is below 1e-15 becomes 0.0. Defined for every input:
//  - equal bounds (a range of one point) answer that bound;
//  - a NaN bound answers the other bound, or 0.0 when both are NaN;
//  - a range of infinite width (an infinite bound, or bounds whose distance overflows)
//    has no period: the value is clamped into it instead of folded.
double wrapDouble(double value, double bound1, double bound2);

// Folds value periodically into the range between the two bounds (either order) with
// period hi - lo, not hi - lo + 1: lo - 1 gives hi - 1, hi + 1 gives lo + 1, lo - span
// gives hi, hi + span gives lo. INT32_MIN becomes bound1. Equal bounds answer that bound
// (a range of width 0 has no period, and nothing is divided by it). Never overflows.
int32_t wrapInteger(int32_t value, int32_t bound1, int32_t bound2);

// dst[i] = src[i], as a forward per-sample loop (so overlapping arrays give what that
// loop gives).
void copyDoubles(int32_t count, double* dst, const double* src);
// dst[i] += src[i].
void addDoubles(int32_t count, double* dst, const double* src);
// dst[i] = a[i] * b[i].
void multiplyDoubles(int32_t count, double* dst, const double* a, const double* b);
// dst[i] += src[i] * gain.
void mixWithGain(int32_t count, double* dst, const double* src, double gain);
// dst[i] += src[i] * g(i), g(0) = gainStart, g(i + 1) = g(i) + (gainEnd - gainStart) / count.
// The ramp stops one step short of gainEnd: the next block is expected to start there.
void mixWithRamp(int32_t count, double* dst, const double* src, double gainStart, double gainEnd);

// In-place complex transforms of n values stored as 2n doubles (re, im, re, im, ...);
// neither divides by n, so inverseFft(fft(x)) is n * x. n must be a power of two; any
// other n (and n < 1 or null data) leaves the data unchanged rather than reading or
// writing past it.
void fft(double* data, int32_t n);
void inverseFft(double* data, int32_t n);

// data[i] *= the raised-cosine table at a running index that grows by 32768 / count per
// sample. Reads the table built by QMWaveforms::initialise; never builds it.
void applyHannWindow(double* data, int32_t count);

} // namespace quillmere
