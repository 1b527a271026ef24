#pragma once
// Audio thread: instance and strongestBin may run on it; neither allocates, locks, logs or waits once the instance exists.
//
// Finds the strongest bin of a complex spectrum. Stateless; used through one
// process-wide instance, which is made before main.

#include <cstdint>

#include "dsp/QMDspBase.h"

namespace quillmere {

class QMSpectrumAnalyzer : public QMDspBase {
public:
    QMSpectrumAnalyzer() = default;
    QMSpectrumAnalyzer(const QMSpectrumAnalyzer& other) : QMDspBase(other) {}
    ~QMSpectrumAnalyzer() override = default;

    // A fresh analyzer: there is no state to copy.
    QMObject* clone() const override { return new QMSpectrumAnalyzer; }
    const char* getClassName() const override { return "QMSpectrumAnalyzer"; }
    void reset() override {}
    // Nothing to start or stop; the flag is not stored.
    void setActive(bool) override {}

    // The process-wide analyzer, held by a counted static holder released at process exit.
    static QMSpectrumAnalyzer* instance();

    // spectrum holds interleaved complex values (re, im). Examines bins 0 ... count / 2 - 1
    // and answers the index of the largest power re^2 + im^2. A bin wins only with a
    // strictly larger power than the best so far, which starts at 0: ties keep the lower
    // index, and a spectrum without any positive power (all zeros, NaN bins, a null
    // spectrum or count < 2) answers -1.
    int32_t strongestBin(const double* spectrum, int32_t count) const;
};

} // namespace quillmere
