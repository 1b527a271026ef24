#pragma once
// Audio thread: process, setReadMode and reset run on it, and activate may; none allocates, frees, locks, logs or waits.
//
// A table oscillator whose cycle is squeezed into the first part of each period: the
// table is played within a width (a fraction of the period) and silence fills the rest.
// The phase is a fraction of a cycle in [0, 1). The output is smoothed by a one-pole
// step of one half per sample.
//
// Read modes (setReadMode), with q = phase / width:
//   1  table[trunc(q^e * (length - 1))] while q < 1, e = shape * 1.75 + 0.125 below a
//      shape of 0.5 and (shape - 0.5) * 14 + 1 from there (the default)
//   2  table[trunc(length * q)] while that index is inside the table
//   3  table[trunc((phase - shape) * length / width)] while that index is inside the table
// and 0 otherwise. Width and shape are limited to [0.001, 1] (NaN counts as 0.001).

#include <cstdint>

#include "dsp/QMDspBase.h"

namespace quillmere {

class QMPulseWidthMod : public QMDspBase {
public:
    // The frequency that replaces a zero, NaN or too high one, so the phase never stands
    // still or runs past half of the usual audio rate. A single-precision 0.1 widened.
    static constexpr double kStandstillFrequency = (double)0.1f;
    static constexpr double kHighestFrequency = 22050.0;
    // The narrowest width and smallest shape, a single-precision 0.001 widened.
    static constexpr double kSmallestWidth = (double)0.001f;

    // Plays a QMWaveforms table (1 to 5), the sine by default; another type leaves the
    // oscillator without a table, and then silent.
    explicit QMPulseWidthMod(int32_t waveform = 1);
    // Copies every field; the table is shared (the store owns it).
    QMPulseWidthMod(const QMPulseWidthMod& other);
    QMPulseWidthMod& operator=(const QMPulseWidthMod&) = delete;
    ~QMPulseWidthMod() override = default;

    QMObject* clone() const override;
    const char* getClassName() const override { return "QMPulseWidthMod"; }
    // Phase and smoothed output back to 0.
    void reset() override;

    // Stores the flag, increment = 1 / sampleRate, phase 0, then reset. A rate that is
    // not a positive finite number gives increment 0: the phase then holds still.
    virtual void activate(bool active, double sampleRate);
    // Writes count samples of out. The width ramps from widthStart by
    // (widthEnd - widthStart) / count per sample. The frequency of sample i is
    // |frequencyIn[i] * gain| (|gain| when frequencyIn is null). A count of 0 or less or
    // a null out does nothing; without a table out is silent.
    virtual void process(double* out, const double* frequencyIn, int32_t count, double widthStart,
                         double widthEnd, double shape, double gain);
    // Selects read mode 1, 2 or 3 from the next process on; any other value selects 1.
    virtual void setReadMode(int32_t mode);

    int32_t getReadMode() const { return readMode; }
    double getPhase() const { return phase; }
    double getIncrement() const { return increment; }
    double getSmoothed() const { return smoothed; }
    int32_t getTableLength() const { return tableLength; }

private:
    using Reader = double (QMPulseWidthMod::*)(double width, double shape) const;

    double readPowerCurve(double width, double shape) const;
    double readSqueezed(double width, double shape) const;
    double readShifted(double width, double shape) const;
    // table[index] inside the table, else 0.
    double pointAt(int64_t index) const;

    double increment = 0.0;
    const double* table = nullptr;
    int32_t tableLength = 0;
    double phase = 0.0;
    Reader activeReader;
    Reader nextReader;
    int32_t readMode = 1;
    double smoothed = 0.0;
};

} // namespace quillmere
