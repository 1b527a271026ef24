#pragma once
// Audio thread: process and reset run on it, and activate may; none allocates, locks, logs or waits (the tables exist before main).
//
// A non-interpolating table-lookup oscillator on the QMWaveforms tables. Its frequency in
// hertz comes per sample from an input block scaled by a ramped gain, or from the ramp
// alone. The read position (phase) always stays a finite value in [0, table length),
// whatever frequencies it is driven with.

#include <cstdint>

#include "dsp/QMDspBase.h"

namespace quillmere {

class QMOscillator : public QMDspBase {
public:
    // waveform: a QMWaveforms table type (1 to 5), fixed for the object's life.
    explicit QMOscillator(int32_t waveform);
    // Copies every field; the table is shared (the store owns it).
    QMOscillator(const QMOscillator& other);
    QMOscillator& operator=(const QMOscillator&) = delete;
    ~QMOscillator() override = default;

    QMObject* clone() const override;
    const char* getClassName() const override { return "QMOscillator"; }
    // Back to the start phase: tableLength * phaseOffset.
    void reset() override;

    // Stores the active flag; when active, also the sample rate, the table of the
    // waveform and its length, and the table points per sample per hertz.
    virtual void activate(bool active, double sampleRate);
    // Fills count samples of out. Sample i reads the table at the current phase, then the
    // phase advances by increment * f, f = frequencyIn[i] * g (or g alone when frequencyIn
    // is null), g ramping from gainStart by (gainEnd - gainStart) / count per sample.
    // A zero or NaN f reads as 0.1 Hz so the oscillator never stands still; a negative
    // phase is reflected; a phase at or past the table's end wraps, and one that cannot be
    // wrapped (infinite, NaN) restarts at 0. Without a table (not activated, or a waveform
    // outside 1 to 5) out is filled with silence and the phase is left alone. The state is
    // read before the first sample is written and stored after the last; out may be
    // frequencyIn (frequency i is then read after sample i is written).
    virtual void process(double* out, const double* frequencyIn, int32_t count, double gainStart,
                         double gainEnd);
    // The start phase as a fraction of a cycle, folded into [0, 0.99]; then reset.
    virtual void setPhase(double offset);

    int32_t getWaveform() const { return waveform; }
    double getPhase() const { return phase; }
    double getPhaseOffset() const { return phaseOffset; }
    int32_t getTableLength() const { return tableLength; }
    double getSampleRate() const { return sampleRate; }
    double getIncrement() const { return increment; }
    const double* getTable() const { return table; }

private:
    const double* table = nullptr;
    int32_t waveform;
    double phase = 0.0;
    double phaseOffset = 0.0;
    int32_t tableLength = 0;
    double sampleRate = 0.0;
    double increment = 1.0;
};

} // namespace quillmere
