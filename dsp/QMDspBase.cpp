#include "dsp/QMDspBase.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dsp/QMWaveforms.h"
#include "foundation/QMRange.h"

namespace quillmere {

namespace {

// Values beyond the int32 range are replaced by a bound before folding.
constexpr double kLargestFoldedValue = 2147483647.0;
// A bound far outside the range is brought closer by repeated scaling before it is
// folded; both constants are single-precision values widened, as the callers' data is.
constexpr double kScaleDownAbove = (double)1e11f;
constexpr double kScaleDownFactor = (double)0.0175f;
// Values this close to zero are noise left by earlier arithmetic; they fold to 0.0.
constexpr double kFlushBelow = (double)1e-15f;
// 2*pi as the single-precision constant the transforms' twiddles are derived from.
constexpr float kTwoPiSingle = 6.2831855f;

// True when the two count-long arrays share no byte, so the kernels may read ahead of
// their writes; otherwise only a forward per-sample loop keeps the plain-loop results.
bool disjoint(const double* a, const double* b, int32_t count)
{
    const std::uintptr_t pa = reinterpret_cast<std::uintptr_t>(a);
    const std::uintptr_t pb = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t bytes = static_cast<std::uintptr_t>(count) * sizeof(double);
    return pa + bytes <= pb || pb + bytes <= pa;
}

// Kernels for arrays known not to overlap: four samples per pass, the rest one by one.
// __restrict__ lets the compiler vectorise them; each result is computed exactly as the
// plain loop computes it.
void copyKernel(int32_t count, double* __restrict__ dst, const double* __restrict__ src)
{
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        dst[i] = src[i];
        dst[i + 1] = src[i + 1];
        dst[i + 2] = src[i + 2];
        dst[i + 3] = src[i + 3];
    }
    for (; i < count; ++i)
        dst[i] = src[i];
}

void addKernel(int32_t count, double* __restrict__ dst, const double* __restrict__ src)
{
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        dst[i] += src[i];
        dst[i + 1] += src[i + 1];
        dst[i + 2] += src[i + 2];
        dst[i + 3] += src[i + 3];
    }
    for (; i < count; ++i)
        dst[i] += src[i];
}

void multiplyKernel(int32_t count, double* __restrict__ dst, const double* __restrict__ a,
                    const double* __restrict__ b)
{
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        dst[i] = a[i] * b[i];
        dst[i + 1] = a[i + 1] * b[i + 1];
        dst[i + 2] = a[i + 2] * b[i + 2];
        dst[i + 3] = a[i + 3] * b[i + 3];
    }
    for (; i < count; ++i)
        dst[i] = a[i] * b[i];
}

void mixKernel(int32_t count, double* __restrict__ dst, const double* __restrict__ src, double gain)
{
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        dst[i] += src[i] * gain;
        dst[i + 1] += src[i + 1] * gain;
        dst[i + 2] += src[i + 2] * gain;
        dst[i + 3] += src[i + 3] * gain;
    }
    for (; i < count; ++i)
        dst[i] += src[i] * gain;
}

bool isPowerOfTwo(int32_t n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

// Radix-2 decimation in time on n complex values (2n doubles), sign -1 forward, +1 inverse.
void transform(double* data, int32_t n, int sign)
{
    if (data == nullptr || !isPowerOfTwo(n))
        return;
    // Indexes count doubles; 2n can exceed int32 for the largest n.
    const std::size_t size = static_cast<std::size_t>(n) * 2u;
    const std::size_t half = static_cast<std::size_t>(n);

    // Bit-reversal permutation over the complex pairs: j walks the bit-reversed partner of i.
    std::size_t j = 0;
    for (std::size_t i = 0; i < size; i += 2) {
        if (j > i) {
            const double re = data[j];
            const double im = data[j + 1];
            data[j] = data[i];
            data[j + 1] = data[i + 1];
            data[i] = re;
            data[i + 1] = im;
        }
        std::size_t m = half;
        while (m >= 2 && j >= m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }

    // Danielson-Lanczos passes; mmax counts doubles, so a pass combines halves of mmax / 2
    // complex values. The angle is formed in single precision and widened.
    for (std::size_t mmax = 2; mmax < size; mmax <<= 1) {
        const std::size_t istep = mmax << 1;
        const float thetaSingle = static_cast<float>(sign) * (kTwoPiSingle / static_cast<float>(mmax));
        const double theta = static_cast<double>(thetaSingle);
        const double wtemp = std::sin(theta / 2.0);
        const double wpr = -2.0 * wtemp * wtemp;
        const double wpi = std::sin(theta);
        double wr = 1.0;
        double wi = 0.0;
        for (std::size_t m = 0; m < mmax; m += 2) {
            for (std::size_t i = m; i < size; i += istep) {
                const std::size_t k = i + mmax;
                const double tempr = wr * data[k] - wi * data[k + 1];
                const double tempi = wr * data[k + 1] + wi * data[k];
                data[k] = data[i] - tempr;
                data[k + 1] = data[i + 1] - tempi;
                data[i] += tempr;
                data[i + 1] += tempi;
            }
            const double wrOld = wr;
            wr = wr + (wr * wpr - wi * wpi);
            wi = wi + (wi * wpr + wrOld * wpi);
        }
    }
}

} // namespace

double clampDouble(double value, double lo, double hi)
{
    if (std::isnan(value))
        return lo;
    if (value < lo)
        return lo;
    if (value > hi)
        return hi;
    return value;
}

bool isValidNumber(double value)
{
    return !std::isnan(value);
}

double wrapDouble(double value, double bound1, double bound2)
{
    // Without two numbers for bounds there is no range to fold into: answer the bound
    // that is a number, and 0.0 rather than NaN when neither is.
    if (std::isnan(bound1))
        return std::isnan(bound2) ? 0.0 : bound2;
    if (std::isnan(bound2))
        return bound1;
    // A range of one point: everything folds onto it (and nothing is divided by a zero span).
    if (bound1 == bound2)
        return bound1;

    const double lo = bound2 >= bound1 ? bound1 : bound2;
    const double hi = bound2 >= bound1 ? bound2 : bound1;
    const double span = hi - lo;

    if (std::isnan(value))
        value = bound1;
    if (std::fabs(value) > kLargestFoldedValue)
        value = bound2;
    // An infinite bound2 would never shrink: stop there rather than loop forever.
    while (std::fabs(value) > kScaleDownAbove && std::isfinite(value))
        value *= kScaleDownFactor;

    if (std::isinf(span)) {
        // No period to fold by; the nearest point of the range is the only sensible answer.
        if (value < lo)
            return lo;
        if (value > hi)
            return hi;
    } else if (value < lo) {
        const double t = (lo - value) / span;
        // t is never negative, so truncation is the floor. std::trunc rather than a
        // conversion to int64: it agrees wherever int64 holds t, and beyond that (a tiny
        // span) t is a whole number whose fraction is 0, which a saturated integer would
        // not give. An infinite t has no meaningful fraction either.
        const double fraction = std::isfinite(t) ? t - std::trunc(t) : 0.0;
        value = std::max(lo, hi - fraction * span);
    } else if (value > hi) {
        const double t = (value - hi) / span;
        const double fraction = std::isfinite(t) ? t - std::trunc(t) : 0.0;
        value = std::min(hi, lo + fraction * span);
    }

    // Folded results are flushed like values already in range, so folding what a fold
    // gave changes nothing: a stored parameter reads back as it was written.
    if (value != 0.0 && std::fabs(value) < kFlushBelow)
        return 0.0;
    return value;
}

int32_t wrapInteger(int32_t value, int32_t bound1, int32_t bound2)
{
    if (value == INT32_MIN)
        value = bound1;
    // Width 0: the range is one point, and there is no period to take a remainder by.
    if (bound1 == bound2)
        return bound1;

    // 64 bits: the span and the distances below can exceed int32.
    const int64_t lo = bound2 >= bound1 ? bound1 : bound2;
    const int64_t hi = bound2 >= bound1 ? bound2 : bound1;
    const int64_t span = hi - lo;
    const int64_t v = value;

    // Both results lie within [lo, hi], so they fit in int32.
    if (v < lo)
        return static_cast<int32_t>(hi - (lo - v) % span);
    if (v > hi)
        return static_cast<int32_t>(lo + (v - hi) % span);
    return value;
}

void copyDoubles(int32_t count, double* dst, const double* src)
{
    if (count <= 0 || dst == nullptr || src == nullptr)
        return;
    if (disjoint(dst, src, count)) {
        copyKernel(count, dst, src);
        return;
    }
    for (int32_t i = 0; i < count; ++i)
        dst[i] = src[i];
}

void addDoubles(int32_t count, double* dst, const double* src)
{
    if (count <= 0 || dst == nullptr || src == nullptr)
        return;
    if (disjoint(dst, src, count)) {
        addKernel(count, dst, src);
        return;
    }
    for (int32_t i = 0; i < count; ++i)
        dst[i] += src[i];
}

void multiplyDoubles(int32_t count, double* dst, const double* a, const double* b)
{
    if (count <= 0 || dst == nullptr || a == nullptr || b == nullptr)
        return;
    if (disjoint(dst, a, count) && disjoint(dst, b, count)) {
        multiplyKernel(count, dst, a, b);
        return;
    }
    for (int32_t i = 0; i < count; ++i)
        dst[i] = a[i] * b[i];
}

void mixWithGain(int32_t count, double* dst, const double* src, double gain)
{
    if (count <= 0 || dst == nullptr || src == nullptr)
        return;
    if (disjoint(dst, src, count)) {
        mixKernel(count, dst, src, gain);
        return;
    }
    for (int32_t i = 0; i < count; ++i)
        dst[i] += src[i] * gain;
}

void mixWithRamp(int32_t count, double* dst, const double* src, double gainStart, double gainEnd)
{
    if (count <= 0 || dst == nullptr || src == nullptr)
        return;
    if (gainStart == gainEnd) {
        mixWithGain(count, dst, src, gainStart);
        return;
    }
    // The gain accumulates step by step, so each sample's gain is the plain loop's.
    const double step = (gainEnd - gainStart) / count;
    double gain = gainStart;
    for (int32_t i = 0; i < count; ++i) {
        dst[i] += src[i] * gain;
        gain += step;
    }
}

void fft(double* data, int32_t n)
{
    transform(data, n, -1);
}

void inverseFft(double* data, int32_t n)
{
    transform(data, n, 1);
}

void applyHannWindow(double* data, int32_t count)
{
    if (data == nullptr || count <= 0)
        return;
    int32_t length = 0;
    const double* window = QMWaveforms::instance()->getTable(length, QMWaveforms::kRaisedCosine);
    if (window == nullptr || length <= 0)
        return;
    const double step = static_cast<double>(length) / count;
    const int64_t last = length - 1;
    double index = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        // Over a very long block the running index can round up to the table's length on
        // the last samples; the window ends there anyway.
        int64_t point = toInt64Saturated(index);
        if (point > last)
            point = last;
        data[i] *= window[point];
        index += step;
    }
}

} // namespace quillmere
