#pragma once
// Audio thread: every measure (rms, peakLevel, signature, countJumps, sum, countAbove, countZeroPairs) may run on it; none allocates, locks, logs or waits.
//
// Stateless measures of blocks of 64-bit samples: peak and RMS over any length, and the
// five measures over exactly one 256-sample engine block from which the patch analysis
// forms its verdict. Callers make these objects as short-lived locals.
//
// Defined answers for bad input: a null block or a count of 0 or less measures as an
// empty block (0, or 0.0). A NaN sample carries no level: it adds nothing to rms, sum and
// signature, is never the peak, and satisfies no threshold or zero test (so neither it
// nor a pair containing it is counted). A NaN threshold is met by no sample.

#include <cstdint>

#include "dsp/QMDspBase.h"

namespace quillmere {

class QMPcmAnalyzer : public QMDspBase {
public:
    static constexpr int32_t kBlockLength = 256;

    QMPcmAnalyzer() = default;
    QMPcmAnalyzer(const QMPcmAnalyzer& other) : QMDspBase(other) {}
    ~QMPcmAnalyzer() override = default;

    // A fresh analyzer: there is no state to copy.
    QMObject* clone() const override { return new QMPcmAnalyzer; }
    const char* getClassName() const override { return "QMPcmAnalyzer"; }
    void reset() override {}
    // Nothing to start or stop; the flag is not stored.
    void setActive(bool) override {}

    // sqrt(sum of squares / count).
    double rms(const double* samples, int32_t count) const;
    // The largest magnitude.
    double peakLevel(const double* samples, int32_t count) const;

    // The remaining measures read exactly kBlockLength samples.
    // a = trunc(a + samples[i] * 1000 * i) for i = 0 ... 255, a 64-bit accumulator
    // converted back at every step (saturating beyond int64); answers a mod 32767 with
    // the sign of a.
    int32_t signature(const double* samples) const;
    // Neighbour pairs (of the 255) whose difference has magnitude >= threshold.
    int32_t countJumps(double threshold, const double* samples) const;
    double sum(const double* samples) const;
    // Samples whose magnitude is >= threshold.
    int32_t countAbove(double threshold, const double* samples) const;
    // Neighbour pairs (of the 255) that are both exactly 0.
    int32_t countZeroPairs(const double* samples) const;
};

} // namespace quillmere
