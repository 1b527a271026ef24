#pragma once
// Integer and real intervals (the parameter ranges of operators and the bounds of random
// draws), and the conversions from real to integer that everything counting with them
// uses. Plain values and pure functions: any thread, the audio thread included, may use
// them; nothing here allocates, locks or logs.

#include <cstdint>
#include <limits>

namespace quillmere {

// An integer interval [start, start + extent).
class QMIRange {
public:
    QMIRange() = default;
    // When bIsExtent, b is the width as given; otherwise b is the upper end and a range
    // whose ends are reversed is empty. A width too large for int64 saturates.
    QMIRange(int64_t a, int64_t b, bool bIsExtent);
    QMIRange(const QMIRange&) = default;
    QMIRange& operator=(const QMIRange&) = default;
    virtual ~QMIRange() = default;

    // start <= v < start + extent: the upper end is excluded. Never overflows, so a range
    // that reaches the top of int64 still answers correctly.
    bool contains(int64_t v) const;

    // Sets the width to max - min (saturating), or 0 when max < min; the start stays.
    void setExtentFromBounds(int64_t min, int64_t max);

    int64_t start = 0;
    int64_t extent = 0;
};

// A real interval from start to start + extent.
class QMFRange {
public:
    QMFRange() = default;
    // A range whose ends are reversed has width 0.
    QMFRange(double min, double max);
    QMFRange(const QMFRange&) = default;
    QMFRange& operator=(const QMFRange&) = default;
    virtual ~QMFRange() = default;

    double start = 0.0;
    double extent = 0.0;
};

// Truncates toward zero. A value beyond the target type's range answers the nearest end
// (infinities included) and NaN answers 0, so no input is undefined behaviour.
// Inline: the oscillator, mixer and table readers call them once per sample.
inline int64_t toInt64Saturated(double x)
{
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (x != x)
        return 0; // NaN
    if (x >= kTwoTo63)
        return std::numeric_limits<int64_t>::max();
    if (x < -kTwoTo63)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}

inline int32_t toInt32Saturated(double x)
{
    constexpr double kTwoTo31 = 2147483648.0;
    if (x != x)
        return 0; // NaN
    if (x >= kTwoTo31)
        return std::numeric_limits<int32_t>::max();
    if (x <= -kTwoTo31 - 1.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// The smallest integer not below x (what std::ceil gives), as int64 with the saturation of
// toInt64Saturated. Block counts of fades are rounded up with it.
int64_t roundUpToInt64(double x);

} // namespace quillmere
