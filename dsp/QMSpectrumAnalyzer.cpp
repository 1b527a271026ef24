#include "dsp/QMSpectrumAnalyzer.h"

#include "foundation/QMSmartPtr.h"

namespace quillmere {

namespace {

// Made before main, so that the first use on an audio thread does not allocate.
[[maybe_unused]] const bool analyzerMadeBeforeMain = (QMSpectrumAnalyzer::instance(), true);

} // namespace

QMSpectrumAnalyzer* QMSpectrumAnalyzer::instance()
{
    static const QMSmartPtr<QMSpectrumAnalyzer> holder(new QMSpectrumAnalyzer);
    return holder.get();
}

int32_t QMSpectrumAnalyzer::strongestBin(const double* spectrum, int32_t count) const
{
    if (spectrum == nullptr)
        return -1;
    const int32_t bins = count / 2;
    int32_t best = -1;
    double bestPower = 0.0;
    for (int32_t bin = 0; bin < bins; ++bin) {
        const double re = spectrum[2 * bin];
        const double im = spectrum[2 * bin + 1];
        const double power = re * re + im * im;
        // A NaN power never compares larger, so a NaN bin is never chosen.
        if (power > bestPower) {
            bestPower = power;
            best = bin;
        }
    }
    return best;
}

} // namespace quillmere
