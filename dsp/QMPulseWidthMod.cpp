/*
 * Renders a shaped table oscillator from a running phase: process asks one of three readers for
 * the table value at the current phase, smooths it, and then advances the phase by increment times
 * frequency. activate supplies the increment, so before it has run with a usable rate the phase
 * does not move. setReadMode only stages its choice in nextReader; process adopts it on entry, so
 * a whole block is rendered by a single reader.
 */
#include "dsp/QMPulseWidthMod.h"

#include <cmath>

#include "dsp/QMWaveforms.h"
#include "foundation/QMRange.h"

namespace quillmere {

QMPulseWidthMod::QMPulseWidthMod(int32_t waveform)
    : activeReader(&QMPulseWidthMod::readPowerCurve),
      nextReader(&QMPulseWidthMod::readPowerCurve)
{
    int32_t length = 0;
    table = QMWaveforms::instance()->getTable(length, waveform);
    // Without a table the length is forced to 0, which sends process down its silent path.
    tableLength = table != nullptr ? length : 0;
}

QMPulseWidthMod::QMPulseWidthMod(const QMPulseWidthMod& other)
    : QMDspBase(other),
      increment(other.increment),
      table(other.table),
      tableLength(other.tableLength),
      phase(other.phase),
      activeReader(other.activeReader),
      nextReader(other.nextReader),
      readMode(other.readMode),
      smoothed(other.smoothed)
{
}

QMObject* QMPulseWidthMod::clone() const
{
    return new QMPulseWidthMod(*this);
}

void QMPulseWidthMod::reset()
{
    phase = 0.0;
    smoothed = 0.0;
}

void QMPulseWidthMod::activate(bool active, double sampleRate)
{
    setActive(active);
    increment = 1.0 / sampleRate;
    // A tiny positive rate can still overflow the division to infinity, which the second test
    // catches.
    if (!(sampleRate > 0.0) || !std::isfinite(increment))
        increment = 0.0;
    phase = 0.0;
    reset();
}

void QMPulseWidthMod::setReadMode(int32_t mode)
{
    if (mode < 1 || mode > 3)
        mode = 1;
    readMode = mode;
    if (mode == 2)
        nextReader = &QMPulseWidthMod::readSqueezed;
    else if (mode == 3)
        nextReader = &QMPulseWidthMod::readShifted;
    else
        nextReader = &QMPulseWidthMod::readPowerCurve;
}

double QMPulseWidthMod::pointAt(int64_t index) const
{
    return index >= 0 && index < tableLength ? table[index] : 0.0;
}

double QMPulseWidthMod::readPowerCurve(double width, double shape) const
{
    const double position = phase / width;
    if (!(position < 1.0))
        return 0.0;
    // Both branches meet at shape 0.5, where each formula gives 1.0 and the table is read
    // linearly; shape 1 gives an exponent of 8.
    const double exponent = shape < 0.5 ? shape * 1.75 + 0.125 : (shape - 0.5) * 14.0 + 1.0;
    return pointAt(toInt64Saturated(std::pow(position, exponent) * (tableLength - 1)));
}

double QMPulseWidthMod::readSqueezed(double width, double) const
{
    return pointAt(toInt64Saturated(tableLength * phase / width));
}

double QMPulseWidthMod::readShifted(double width, double shape) const
{
    // Shape delays the start: with length 1000, width 0.5 and shape 0.25, phase 0.125 gives -250,
    // which pointAt turns into 0, and phase 0.5 gives 500.
    return pointAt(toInt64Saturated((phase - shape) * tableLength / width));
}

void QMPulseWidthMod::process(double* out, const double* frequencyIn, int32_t count, double widthStart,
                              double widthEnd, double shape, double gain)
{
    if (out == nullptr || count <= 0)
        return;
    activeReader = nextReader;
    if (table == nullptr || tableLength <= 0) {
        for (int32_t i = 0; i < count; ++i)
            out[i] = 0.0;
        return;
    }
    // Every reader relies on 0 <= phase < 1.
    if (!(phase >= 0.0 && phase < 1.0))
        phase = 0.0;

    const double limitedShape = clampDouble(shape, kSmallestWidth, 1.0);
    const double widthStep = (widthEnd - widthStart) / count;
    double rampedWidth = widthStart;
    for (int32_t i = 0; i < count; ++i) {
        // Only a copy is limited; the ramp itself runs on unclamped, so its slope stays true
        // outside the range.
        const double width = clampDouble(rampedWidth, kSmallestWidth, 1.0);
        rampedWidth += widthStep;

        const double value = (this->*activeReader)(width, limitedShape);
        smoothed = smoothed + (value - smoothed) * 0.5;
        out[i] = smoothed;

        double frequency = std::fabs(frequencyIn != nullptr ? frequencyIn[i] * gain : gain);
        if (frequency == 0.0 || frequency != frequency || frequency > kHighestFrequency)
            frequency = kStandstillFrequency;
        phase += increment * frequency;
        // Drops whole cycles, so a step longer than one also wraps: 2.25 becomes 0.25.
        phase -= std::floor(phase);
        // An enormous increment (a rate close to 0) can overflow the step; the fraction
        // of that is not a number, and the readers need one in [0, 1).
        if (!(phase >= 0.0 && phase < 1.0))
            phase = 0.0;
    }
}

} // namespace quillmere
