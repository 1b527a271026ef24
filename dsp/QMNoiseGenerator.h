#pragma once
// Audio thread: reset, activate, setMode, setInterpolate, setRandomSource, processSegments, processWhite, addNoise and processRandomWalk run on it; none allocates, locks, logs or waits (each draw is one atomic step of the generator).
//
// Noise on the process-wide QMRandom, or on another generator it is handed: white noise, a random walk driven per sample, random
// segments (held or gliding, their length and walk step read from input blocks once per
// segment) and noise added onto a block. Every value the walk and the segments produce
// lies in the closed range [-1, 1], whatever their inputs: a step that leaves it is
// mirrored back in, a glide never folds to the opposite end, and a segment length that is
// not a number of samples (NaN, infinite) is refused.

#include <cstdint>

#include "dsp/QMDspBase.h"

namespace quillmere {

class QMRandom;

class QMNoiseGenerator : public QMDspBase {
public:
    // current = target = 0, mode 1, no interpolation, one sample left, step 1.0, 44100 Hz
    // with 1.0 sample per millisecond until activate computes it. Fetches the shared
    // generator (creating it on first use) and draws from it, so construct off the audio
    // thread.
    QMNoiseGenerator();
    // Copies every field but the generator drawn from: the copy draws from the shared one.
    QMNoiseGenerator(const QMNoiseGenerator& other);
    QMNoiseGenerator& operator=(const QMNoiseGenerator&) = delete;
    ~QMNoiseGenerator() override = default;

    QMObject* clone() const override;
    const char* getClassName() const override { return "QMNoiseGenerator"; }
    // current = target = 0.
    void reset() override;

    // Stores the sample rate and samples per millisecond (rate / 1000); current = target = 0.
    // The flag is not stored.
    virtual void activate(bool active, double sampleRate);
    // 1: each segment takes a fresh random value; anything else: each segment walks from
    // the current value.
    virtual void setMode(int32_t mode);
    // Segments glide linearly to their target instead of jumping.
    virtual void setInterpolate(bool flag);
    // Every later draw comes from source (not owned; it must outlive its use here); null
    // goes back to the shared generator.
    void setRandomSource(QMRandom* source) { random = source != nullptr ? source : shared; }
    // The generator drawn from.
    QMRandom* getRandomSource() const { return random; }
    // Random segments of trunc(samplesPerMs * durationIn[0] * durationScale) samples (at
    // least 1), the walk step of a segment being walkIn[0] * walkScale. Only the first
    // sample of each input is read, once when a segment starts; a segment continues across
    // blocks. A segment length that is NaN or infinite is refused: the segment keeps the
    // length of the one before (1 sample before any segment has been played). A null
    // durationIn reads as a duration of 0, a null walkIn as a walk step of 0.
    virtual void processSegments(double* out, const double* durationIn, const double* walkIn, double walkScale,
                                 int32_t count, double durationScale);
    // out[i] = a random value from -1 to 1.
    virtual void processWhite(double* out, int32_t count);
    // samples[i] += a random value from -amplitude to amplitude. A negative amplitude has
    // no spread: every sample gets -amplitude added.
    virtual void addNoise(double* samples, double amplitude, int32_t count);
    // Each sample steps the walk by a random value within +-(in[i] * scale), in[i] limited
    // to +-32768 (NaN reads as -32768); a step past either bound is mirrored back in.
    // A null in reads as 0 (the walk stands still).
    virtual void processRandomWalk(double* out, const double* in, double scale, int32_t count);

    int32_t getMode() const { return mode; }
    bool getInterpolate() const { return interpolate; }
    double getCurrent() const { return current; }
    double getTarget() const { return target; }
    int32_t getSamplesLeft() const { return samplesLeft; }
    double getStep() const { return step; }
    double getSampleRate() const { return sampleRate; }
    double getSamplesPerMs() const { return samplesPerMs; }
    // The length of the last segment started (1 before any).
    int32_t getSegmentLength() const { return segmentLength; }

private:
    int32_t mode = 1;
    bool interpolate = false;
    double current = 0.0;
    double target = 0.0;
    int32_t samplesLeft = 1;
    double step = 1.0;
    double sampleRate = 44100.0;
    double samplesPerMs = 1.0;
    // The process-wide generator, fetched once so the audio thread never has to create it,
    // and the one drawn from.
    QMRandom* shared;
    QMRandom* random;
    // What a segment whose length cannot be computed falls back to.
    int32_t segmentLength = 1;
};

} // namespace quillmere
