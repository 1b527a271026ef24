#include "dsp/QMOscillator.h"

#include "dsp/QMWaveforms.h"
#include "foundation/QMRange.h"

namespace quillmere {

namespace {

// The slowest frequency the oscillator runs at: a zero or missing frequency would freeze
// the read position. A single-precision 0.1 widened.
constexpr double kStandstillFrequency = (double)0.1f;
// The largest start phase, a single-precision 0.99 widened.
constexpr double kLargestPhaseOffset = (double)0.99f;

} // namespace

QMOscillator::QMOscillator(int32_t waveform)
    : waveform(waveform)
{
}

QMOscillator::QMOscillator(const QMOscillator& other)
    : QMDspBase(other),
      table(other.table),
      waveform(other.waveform),
      phase(other.phase),
      phaseOffset(other.phaseOffset),
      tableLength(other.tableLength),
      sampleRate(other.sampleRate),
      increment(other.increment)
{
}

QMObject* QMOscillator::clone() const
{
    return new QMOscillator(*this);
}

void QMOscillator::reset()
{
    phase = tableLength * phaseOffset;
}

void QMOscillator::activate(bool active, double newSampleRate)
{
    setActive(active);
    if (!active)
        return;
    sampleRate = newSampleRate;
    int32_t length = 0;
    table = QMWaveforms::instance()->getTable(length, waveform);
    tableLength = length;
    increment = tableLength / sampleRate;
}

void QMOscillator::process(double* out, const double* frequencyIn, int32_t count, double gainStart,
                           double gainEnd)
{
    if (out == nullptr || count <= 0)
        return;
    if (table == nullptr || tableLength <= 0) {
        for (int32_t i = 0; i < count; ++i)
            out[i] = 0.0;
        return;
    }

    const double length = tableLength;
    // Every lookup below relies on 0 <= phase < length; the loop keeps it so.
    if (!(phase >= 0.0 && phase < length))
        phase = 0.0;

    const double step = (gainEnd - gainStart) / count;
    double gain = gainStart;
    for (int32_t i = 0; i < count; ++i) {
        out[i] = table[toInt64Saturated(phase)];

        double frequency = frequencyIn != nullptr ? frequencyIn[i] * gain : gain;
        gain += step;
        if (frequency == 0.0 || frequency != frequency)
            frequency = kStandstillFrequency;

        phase += increment * frequency;
        // Negative frequencies reflect the read position rather than wrapping it.
        if (phase < 0.0)
            phase = -phase;
        // Written as "not below" so that a NaN phase (an infinite step met by an infinite
        // one of the other sign) is caught here too.
        if (!(phase < length)) {
            // The saturated conversion keeps an infinite or NaN phase defined: its
            // fraction is not finite, so it lands in the restart below.
            const int64_t whole = toInt64Saturated(phase);
            phase = static_cast<double>(whole % tableLength) + (phase - static_cast<double>(whole));
            if (!(phase < length))
                phase = 0.0;
        }
    }
}

void QMOscillator::setPhase(double offset)
{
    phaseOffset = wrapDouble(offset, 0.0, kLargestPhaseOffset);
    reset();
}

} // namespace quillmere
