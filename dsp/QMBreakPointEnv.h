#pragma once
// Audio thread: nothing here is called on it (the engine reads curves only through a distorter's finished table); valueAt, getPoint, findNearestPoint and render neither allocate, lock nor log, while insertPoint may allocate a list node.
//
// A curve of points sorted by x, with no two points at the same x: step or linear lookup,
// rendering into a block, point editing that keeps a minimum spacing, and a nearest-point
// search. It is the transfer curve of the waveshaper and of the signal shaper, and the
// model behind the breakpoint editor. One thread at a time uses an envelope.

#include <cstdint>

#include "foundation/QMList.h"
#include "foundation/QMObject.h"
#include "foundation/QMRange.h"

namespace quillmere {

// One curve point. The third value is always 0 and never read by the envelope.
struct QM3Point {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

class QMBreakPointEnv : public QMObject {
public:
    // The points (0, 0) and (1, 0) and the range (0, 0).
    QMBreakPointEnv();
    // A fresh identity and the default points, then every point of other inserted in turn:
    // a default end point survives unless other has a point at exactly its x.
    QMBreakPointEnv(const QMBreakPointEnv& other);
    QMBreakPointEnv& operator=(const QMBreakPointEnv&) = delete;
    ~QMBreakPointEnv() override = default;

    QMObject* clone() const override;
    const char* getClassName() const override { return "QMBreakPointEnv"; }

    // Inserts (x, y, 0) before the first point with a larger x; a point at an equal x takes
    // the new y (and 0) instead. Widens the range to x. A NaN x has no place in the order
    // and is refused with false; every other point answers true.
    virtual bool insertPoint(double x, double y);
    // Narrows the range when the first or last point goes (an inner point leaves it alone),
    // then removes the point. An index outside the points changes nothing; removing the
    // only point leaves an empty curve with a range of width 0.
    virtual void removePoint(int32_t index);
    virtual int32_t getPointCount() const;
    // The point's x and y and true; outside the points both are 0.0 and the answer false.
    virtual bool getPoint(int32_t index, double& x, double& y) const;
    // Moves a point between its neighbours without the range following:
    //  - the first and the last point take the new y and keep their x, so the curve's ends
    //    stay where they are;
    //  - an inner point takes y, and x is kept strictly between its neighbours: a target at
    //    or before the previous point lands min(0.001, 1% of its old distance) after it, one
    //    at or after the next point as far before that one. A NaN x, or one that cannot be
    //    kept apart from a neighbour in double precision, leaves x where it was.
    // An index outside the points changes nothing.
    virtual void movePoint(int32_t index, double x, double y);
    // The index of the point nearest to (x, y), the earlier one on ties, when its distance
    // is below maxDistance; otherwise -1. A point farther than maxDistance is never
    // answered, however far every point lies.
    virtual int32_t findNearestPoint(double x, double y, double maxDistance) const;
    // The curve at x. Between two points: with interpolate the straight line through them,
    // without it the earlier point's y (a step curve). At a point's x: that point's y.
    // Outside the points the curve holds its end values: before the first point its y,
    // after the last point (and for a NaN x) the last point's y. An empty curve is 0.0.
    virtual double valueAt(double x, bool interpolate) const;
    // Lays the curve over count samples as if x ran over [0, 1]: each pair of neighbouring
    // points a, b gets round((b.x - a.x) * count) samples (halves up) stepping linearly
    // from a.y towards b.y, while out has room; the rest of out repeats the last sample
    // written. When no sample is written by a segment (one point, or points closer than
    // half a sample) out is filled with the last point's y, and with 0.0 for an empty curve.
    virtual void render(double* out, int32_t count) const;
    virtual double getRangeEnd() const;
    virtual double getRangeStart() const;
    virtual QMFRange getRange() const;
    // Range (0, 0) and the points (0, 0) and (1, 0); the range is not widened by them.
    virtual void resetPoints();

private:
    QM3Point pointAt(int32_t index) const { return points.itemAt(index); }
    void replacePoint(int32_t index, const QM3Point& point);

    // Kept by insertion and removal, never recomputed from the points.
    QMFRange range;
    // Ascending x, no two points at the same x.
    QMList<QM3Point> points;
};

} // namespace quillmere
