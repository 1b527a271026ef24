/*
 * Shapes samples by table lookup, in two stages. Activation renders the power or breakpoint curve
 * into a table, and process and shapeMagnitude then only read that table. Curve edits change the
 * breakpoints alone, so they are heard after the next setActive(true). Nothing here locks the
 * table, so calls that free or rebuild it must not overlap a call that reads it.
 */
#include "dsp/QMSignalDistorter.h"

#include <cmath>

#include "foundation/QMRange.h"

namespace quillmere {

namespace {

constexpr int64_t kLastEntry = QMSignalDistorter::kTableSize - 1;

// The entry for an input in [-1, 1]: the range is laid over the table's 4096 entries,
// and anything beyond it reads the first or last one.
inline int64_t entryForSample(double driven)
{
    // An input of -1 gives 0, 0 gives 2048 and 1 gives 4096, one past the end, which the upper
    // limit below brings back to 4095.
    const int64_t index = toInt64Saturated((driven + 1.0) * 0.5 * QMSignalDistorter::kTableSize);
    if (index < 0)
        return 0;
    if (index > kLastEntry)
        return kLastEntry;
    return index;
}

} // namespace

QMSignalDistorter::QMSignalDistorter(double exponent, int32_t mode)
    : mode(mode), exponent(exponent), curve(new QMBreakPointEnv)
{
}

QMSignalDistorter::QMSignalDistorter(const QMSignalDistorter& other)
    : QMDspBase(other), mode(other.mode), exponent(other.exponent), curve(new QMBreakPointEnv(*other.curve))
{
}

QMSignalDistorter::~QMSignalDistorter() = default;

QMObject* QMSignalDistorter::clone() const
{
    return new QMSignalDistorter(*this);
}

void QMSignalDistorter::setActive(bool state)
{
    QMDspBase::setActive(state);
    table.reset();
    if (!state)
        return;
    if (mode == kPowerCurve) {
        table.reset(new double[kTableSize]);
        // The base runs from 0 to 4095/4096 and never reaches 1; with exponent 2, entry 2048 is
        // 0.25.
        for (int32_t i = 0; i < kTableSize; ++i)
            table[i] = std::pow(i / static_cast<double>(kTableSize), exponent);
    } else if (mode == kBreakpointCurve) {
        table.reset(new double[kTableSize]);
        curve->render(table.get(), kTableSize);
    }
}

void QMSignalDistorter::process(double* dst, const double* src, int32_t count, double driveStart, double driveEnd)
{
    if (dst == nullptr || src == nullptr || count <= 0)
        return;
    const double* entries = table.get();
    if (entries == nullptr) {
        for (int32_t i = 0; i < count; ++i)
            dst[i] = 0.0;
        return;
    }
    // The ramp stops one step short of driveEnd: 0 to 1 over 4 samples uses 0, 0.25, 0.5, 0.75, so
    // a next block starting at 1 continues evenly.
    const double step = (driveEnd - driveStart) / count;
    double drive = driveStart;
    for (int32_t i = 0; i < count; ++i) {
        double driven = src[i] * drive;
        // A NaN sample (or an infinite drive meeting a zero sample) has no place on the
        // curve; it is shaped as silence instead of the curve's extreme.
        if (std::isnan(driven))
            driven = 0.0;
        dst[i] = entries[entryForSample(driven)] * 2.0 - 1.0;
        drive += step;
    }
}

bool QMSignalDistorter::insertCurvePoint(double x, double y)
{
    if (mode != kBreakpointCurve)
        return false;
    return curve->insertPoint(x, y);
}

bool QMSignalDistorter::moveCurvePoint(int32_t index, double x, double y)
{
    if (mode != kBreakpointCurve)
        return false;
    curve->movePoint(index, x, y);
    return true;
}

int32_t QMSignalDistorter::getCurvePointCount() const
{
    return mode == kBreakpointCurve ? curve->getPointCount() : 0;
}

void QMSignalDistorter::clearCurve()
{
    // Until the next activation process writes silence, even if the distorter is still flagged
    // active.
    table.reset();
    curve->resetPoints();
}

double QMSignalDistorter::shapeMagnitude(double x) const
{
    if (!table)
        return 0.0;
    // Magnitudes span the whole table, so 0.5 reads entry 2048, where process reads 3072 at unit
    // drive.
    int64_t index = toInt64Saturated(std::fabs(x) * kTableSize);
    if (index > kLastEntry)
        index = kLastEntry;
    return table[index];
}

} // namespace quillmere
