#include "dsp/QMBreakPointEnv.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmere {

namespace {

// A moved inner point keeps at least this far from a neighbour it was pushed against, or
// 1% of the distance it had from it when that is less, so that a drag never makes two
// points meet. Both are single-precision values widened, as the editor's data is.
constexpr double kMinSpacing = (double)0.001f;
constexpr double kSpacingFraction = (double)0.01f;

} // namespace

QMBreakPointEnv::QMBreakPointEnv()
{
    QMBreakPointEnv::resetPoints();
}

QMBreakPointEnv::QMBreakPointEnv(const QMBreakPointEnv& other)
    : QMObject(other)
{
    QMBreakPointEnv::resetPoints();
    other.points.forEach([this](const QM3Point& p) { QMBreakPointEnv::insertPoint(p.x, p.y); });
}

QMObject* QMBreakPointEnv::clone() const
{
    return new QMBreakPointEnv(*this);
}

bool QMBreakPointEnv::insertPoint(double x, double y)
{
    // NaN compares false with everything, so it would land at the end out of order and
    // break every search that relies on ascending x.
    if (std::isnan(x))
        return false;

    const QM3Point point{x, y, 0.0};
    int32_t index = 0;
    bool equal = false;
    bool placed = false;
    points.forEach([&](const QM3Point& p) {
        if (placed)
            return;
        if (p.x >= x) {
            placed = true;
            equal = p.x == x;
            return;
        }
        ++index;
    });
    if (equal)
        replacePoint(index, point);
    else
        points.insertAt(index, point);

    if (x < range.start) {
        range.extent += range.start - x;
        range.start = x;
    } else if (x > range.start + range.extent) {
        range.extent = x - range.start;
    }
    return true;
}

void QMBreakPointEnv::removePoint(int32_t index)
{
    const int32_t count = getPointCount();
    if (index < 0 || index >= count)
        return;
    if (count == 1) {
        range.extent = 0.0;
    } else if (index == 0) {
        const double oldEnd = range.start + range.extent;
        range.start = pointAt(1).x;
        range.extent = std::max(0.0, oldEnd - range.start);
    } else if (index == count - 1) {
        range.extent = std::max(0.0, pointAt(count - 2).x - range.start);
    }
    points.removeAt(index);
}

int32_t QMBreakPointEnv::getPointCount() const
{
    return points.count();
}

bool QMBreakPointEnv::getPoint(int32_t index, double& x, double& y) const
{
    if (index < 0 || index >= getPointCount()) {
        x = 0.0;
        y = 0.0;
        return false;
    }
    const QM3Point p = pointAt(index);
    x = p.x;
    y = p.y;
    return true;
}

void QMBreakPointEnv::movePoint(int32_t index, double x, double y)
{
    const int32_t count = getPointCount();
    if (index < 0 || index >= count)
        return;
    QM3Point p = pointAt(index);
    if (p.x == x && p.y == y)
        return;
    // The ends keep their x: the curve's domain is fixed by them, and the last point has
    // no following neighbour to be kept left of.
    if (index == 0 || index == count - 1) {
        p.y = y;
        replacePoint(index, p);
        return;
    }

    const double prevX = pointAt(index - 1).x;
    const double nextX = pointAt(index + 1).x;
    const double oldX = p.x;
    double newX = oldX;
    if (std::isnan(x))
        newX = oldX;
    else if (x <= prevX)
        newX = prevX + std::min(kMinSpacing, (oldX - prevX) * kSpacingFraction);
    else if (x < nextX)
        newX = x;
    else
        newX = nextX - std::min(kMinSpacing, (nextX - oldX) * kSpacingFraction);
    // Points a few ulps apart leave no room for the spacing: the sum rounds onto the
    // neighbour, and two points at one x would make interpolation divide by zero.
    if (!(newX > prevX && newX < nextX))
        newX = oldX;

    p.x = newX;
    p.y = y;
    replacePoint(index, p);
}

int32_t QMBreakPointEnv::findNearestPoint(double x, double y, double maxDistance) const
{
    // The search starts with no candidate at all, so that only a point that really lies
    // within maxDistance can be answered.
    double best = std::numeric_limits<double>::infinity();
    int32_t bestIndex = -1;
    int32_t index = 0;
    points.forEach([&](const QM3Point& p) {
        const double dy = y - p.y;
        const double dx = x - p.x;
        const double distance = dy * dy + dx * dx;
        if (distance < best) {
            best = distance;
            bestIndex = index;
        }
        ++index;
    });
    if (bestIndex >= 0 && maxDistance > std::sqrt(best))
        return bestIndex;
    return -1;
}

double QMBreakPointEnv::valueAt(double x, bool interpolate) const
{
    QM3Point before;
    QM3Point at;
    bool haveBefore = false;
    bool found = false;
    points.forEach([&](const QM3Point& p) {
        if (found)
            return;
        if (p.x >= x) {
            found = true;
            at = p;
            return;
        }
        before = p;
        haveBefore = true;
    });
    // Past the last point (a NaN x never finds one either): hold the last value.
    if (!found)
        return haveBefore ? before.y : 0.0;
    // On a point, or before the first one: that point's value.
    if (x == at.x || !haveBefore)
        return at.y;
    if (interpolate)
        return before.y + (at.y - before.y) / (at.x - before.x) * (x - before.x);
    return before.y;
}

void QMBreakPointEnv::render(double* out, int32_t count) const
{
    if (out == nullptr || count <= 0)
        return;
    int32_t written = 0;
    double last = 0.0;
    bool havePrevious = false;
    QM3Point a;
    points.forEach([&](const QM3Point& b) {
        if (havePrevious && written < count) {
            // Halves round up; x distances are non-negative, so rounding away from zero is up.
            const int64_t n = toInt64Saturated(std::round((b.x - a.x) * count));
            if (n > 0) {
                const double d = (b.y - a.y) / static_cast<double>(n);
                for (int64_t m = 0; m < n && written < count; ++m) {
                    last = a.y + static_cast<double>(m) * d;
                    out[written++] = last;
                }
            }
        }
        a = b;
        havePrevious = true;
    });
    if (written == 0)
        last = havePrevious ? a.y : 0.0;
    for (int32_t i = written; i < count; ++i)
        out[i] = last;
}

double QMBreakPointEnv::getRangeEnd() const
{
    return range.start + range.extent;
}

double QMBreakPointEnv::getRangeStart() const
{
    return range.start;
}

QMFRange QMBreakPointEnv::getRange() const
{
    return range;
}

void QMBreakPointEnv::resetPoints()
{
    range.start = 0.0;
    range.extent = 0.0;
    points.clear();
    points.addBack(QM3Point{0.0, 0.0, 0.0});
    points.addBack(QM3Point{1.0, 0.0, 0.0});
}

void QMBreakPointEnv::replacePoint(int32_t index, const QM3Point& point)
{
    // Removing first hands the node back for the insertion to reuse.
    points.removeAt(index);
    points.insertAt(index, point);
}

} // namespace quillmere
