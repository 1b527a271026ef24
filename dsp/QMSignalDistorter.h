#pragma once
// Audio thread: process, shapeMagnitude, reset and the getters run on it (no allocation, lock, log or wait); setActive, clearCurve, insertCurvePoint and moveCurvePoint build, free or edit and must not.
//
// A table waveshaper. A transfer table of 4096 entries, built as a power curve or by
// rendering a breakpoint curve, maps each input sample (scaled by a drive that ramps over
// the block) from [-1, 1] onto an output in [-1, 1]. The table exists only while the
// distorter is active; the curve always exists.

#include <cstdint>
#include <memory>

#include "dsp/QMBreakPointEnv.h"
#include "dsp/QMDspBase.h"

namespace quillmere {

class QMSignalDistorter : public QMDspBase {
public:
    enum : int32_t {
        kPowerCurve = 1,
        kBreakpointCurve = 2,
    };
    static constexpr int32_t kTableSize = 4096;

    // mode: kPowerCurve (table[i] = (i / 4096)^exponent) or kBreakpointCurve (the curve
    // rendered over the table); any other mode never builds a table. Starts inactive,
    // without a table, with a curve of the default points (0, 0) and (1, 0).
    QMSignalDistorter(double exponent, int32_t mode);
    // A fresh identifier and inactive, like every copied block: the mode, the exponent
    // and a curve of its own are copied, and the copy builds its own table when it is
    // activated. No table is ever shared.
    QMSignalDistorter(const QMSignalDistorter& other);
    QMSignalDistorter& operator=(const QMSignalDistorter&) = delete;
    ~QMSignalDistorter() override;

    QMObject* clone() const override;
    const char* getClassName() const override { return "QMSignalDistorter"; }
    // Nothing: the distorter keeps no state between samples.
    void reset() override {}
    // Stores the flag. On: frees any table and builds the one of the mode. Off: frees it.
    void setActive(bool state) override;

    // dst[i] = table[idx] * 2 - 1 with idx = trunc((src[i] * drive + 1) * 0.5 * 4096) held
    // to 0 ... 4095, drive starting at driveStart and growing by
    // (driveEnd - driveStart) / count after each sample. An input that is NaN after the
    // drive reads as 0, so it yields what silence yields. Without a table (inactive, or a
    // mode that builds none) dst is silence. dst and src may be the same array.
    virtual void process(double* dst, const double* src, int32_t count, double driveStart, double driveEnd);
    // In breakpoint mode inserts the point into the curve (true); otherwise false. The
    // table is rebuilt only by the next activation.
    virtual bool insertCurvePoint(double x, double y);

    // In breakpoint mode moves a curve point (QMBreakPointEnv::movePoint) and answers true;
    // otherwise false.
    bool moveCurvePoint(int32_t index, double x, double y);
    // In breakpoint mode the curve's point count, otherwise 0.
    int32_t getCurvePointCount() const;
    // Frees the table and puts the curve back to its default points.
    void clearCurve();
    // table[min(4095, trunc(|x| * 4096))]: the transfer of a magnitude in [0, 1]. A NaN x
    // reads entry 0. Without a table, 0.0.
    double shapeMagnitude(double x) const;

    int32_t getMode() const { return mode; }
    double getExponent() const { return exponent; }
    // The 4096 entries, or null while there is no table.
    const double* getTable() const { return table.get(); }
    const QMBreakPointEnv& getCurve() const { return *curve; }

private:
    int32_t mode;
    double exponent;
    std::unique_ptr<double[]> table;
    std::unique_ptr<QMBreakPointEnv> curve;
};

} // namespace quillmere
