#pragma once
// Audio thread: process and reset run on it; neither allocates, frees, locks, logs or waits. activate allocates and frees the partials and stays off it, as do construction, copying and destruction.
//
// A bank of sine partials read from the QMWaveforms sine table. Partial i of N sits at
// baseFrequency * 2^((i - N / 2) / (N / partialsPerOctave)): partialsPerOctave / N octaves
// apart, spread over partialsPerOctave octaves centred on the base. Each block moves every
// partial's amplitude and pitch linearly towards the targets given for it.
//
// The read position of a partial is a real index into the table that advances by the
// partial's whole increment (table points per sample, fraction included) each sample and
// is read truncated, so a partial plays at its own frequency rather than at the nearest
// whole number of table points per sample.

#include <cstdint>

#include "dsp/QMDspBase.h"

namespace quillmere {

class QMOscilBank : public QMDspBase {
public:
    // activate limits the partial count to [0, kMaximumPartials].
    static constexpr int32_t kMaximumPartials = 65536;
    // The second target value is a pitch offset in octaves, limited to this magnitude.
    static constexpr double kLargestPitchOffset = 8.0;

    // Takes the sine table from QMWaveforms. No partials until activate.
    QMOscilBank();
    // A deep copy of the partials; the table is shared (the store owns it). The copy
    // starts inactive, as every copied block does, but keeps its partials.
    QMOscilBank(const QMOscilBank& other);
    QMOscilBank& operator=(const QMOscilBank&) = delete;
    ~QMOscilBank() override;

    QMObject* clone() const override;
    const char* getClassName() const override { return "QMOscilBank"; }
    // For each partial: increment = tableLength * frequency / sampleRate, and phase,
    // amplitude and amplitude step back to 0 (the amplitude target too).
    void reset() override;

    // Stores the flag, frees the partials and stores the count and rate. When active,
    // allocates the partials and gives each its frequency and increment. A partial count
    // below 0 counts as 0. A partialsPerOctave that is not positive, or a rate that is
    // not positive, leaves every frequency at baseFrequency or every increment at 0
    // rather than dividing by it; an increment that is not finite is 0.
    virtual void activate(bool active, double sampleRate, int32_t partialCount, double baseFrequency,
                          double partialsPerOctave);
    // Adds nothing but writes count samples of out: the sum of every partial's table
    // value at its read position times its amplitude. targets holds two doubles per
    // partial: the amplitude reached at the end of the block (NaN counts as 0), and a
    // pitch offset in octaves (NaN counts as 0) whose increment is likewise reached by a
    // linear glide over the block. A null targets array glides every amplitude to 0 at
    // the partials' own pitch. A count of 0 or less or a null out does nothing; without
    // partials or table out is silent.
    virtual void process(int32_t count, const double* targets, double* out);

    int32_t getPartialCount() const { return partialCount; }
    double getSampleRate() const { return sampleRate; }
    int32_t getTableLength() const { return tableLength; }
    // Per partial; an index outside [0, count) answers 0.
    double getFrequency(int32_t index) const;
    double getIncrement(int32_t index) const;
    double getPhase(int32_t index) const;
    double getAmplitude(int32_t index) const;

private:
    struct Partial {
        double frequency;
        // The read position in [0, tableLength).
        double phase;
        double increment;
        double targetIncrement;
        double amplitude;
        double amplitudeStep;
        double targetAmplitude;
    };

    bool validIndex(int32_t index) const { return index >= 0 && index < partialCount && partials != nullptr; }
    double incrementFor(double frequency) const;

    Partial* partials = nullptr;
    // Each partial's increment at its own frequency, which pitch offsets scale.
    double* nominalIncrements = nullptr;
    int32_t partialCount = 0;
    const double* sineTable = nullptr;
    int32_t tableLength = 0;
    double sampleRate = 0.0;
};

} // namespace quillmere
