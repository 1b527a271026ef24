#include "foundation/QMRange.h"

#include <cmath>
#include <limits>

namespace quillmere {

QMIRange::QMIRange(int64_t a, int64_t b, bool bIsExtent)
    : start(a)
{
    if (bIsExtent) {
        extent = b;
    } else if (b < a) {
        extent = 0;
    } else {
        // b - a can exceed int64 (from a negative a to a positive b): take the difference
        // in unsigned arithmetic, where it is exact, and saturate.
        const uint64_t width = static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
        const uint64_t largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        extent = width > largest ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(width);
    }
}

bool QMIRange::contains(int64_t v) const
{
    if (extent <= 0 || v < start)
        return false;
    // start + extent may overflow; the distance from start may not.
    return static_cast<uint64_t>(v) - static_cast<uint64_t>(start) < static_cast<uint64_t>(extent);
}

void QMIRange::setExtentFromBounds(int64_t min, int64_t max)
{
    if (max < min) {
        extent = 0;
        return;
    }
    const uint64_t width = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
    extent = width > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                                  : static_cast<int64_t>(width);
}

QMFRange::QMFRange(double min, double max)
    : start(min), extent(max < min ? 0.0 : max - min)
{
}

int64_t roundUpToInt64(double x)
{
    // Truncating and adding 1.0 afterwards would round negative non-integers (and sums
    // that round, such as 2^52 + 0.5 + 1.0) the wrong way; ceil is exact for every double.
    return toInt64Saturated(std::ceil(x));
}

} // namespace quillmere
