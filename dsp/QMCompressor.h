#pragma once
// Audio thread: process, processAdding, reset, activate and the setters run on it; none allocates, frees, locks, logs or waits (both 32-sample blocks live inside the object).
//
// A peak compressor and limiter for one channel. It works on runs of 32 samples and
// looks one run ahead: the output lags the input by 32 samples, and the gain applied to
// a run ramps towards the value chosen from the peak of the run that follows it. The
// gain is 1 / divisor; a loud run raises the divisor at once, and it falls back by equal
// steps over the release time. When nothing exceeds the threshold the divisor is left
// where it is, so after a release the gain stays within one release step of unity until
// the next loud run.
//
// A NaN or infinite input sample is treated as silence: it would otherwise turn the
// divisor into infinity or NaN, and since a quiet signal never moves the divisor, the
// channel would stay muted (or NaN) for good. Setters ignore NaN and infinite values for
// the same reason.

#include <cstdint>

#include "dsp/QMDspBase.h"

namespace quillmere {

class QMCompressor : public QMDspBase {
public:
    // Samples per analysed run, and the look-ahead delay.
    static constexpr int32_t kBlockSize = 32;
    // The default threshold and release time: single-precision 0.8 and 0.1 widened.
    static constexpr double kDefaultThreshold = (double)0.8f;
    static constexpr double kDefaultReleaseSeconds = (double)0.1f;

    QMCompressor();
    QMCompressor(const QMCompressor& other);
    QMCompressor& operator=(const QMCompressor&) = delete;
    ~QMCompressor() override = default;

    QMObject* clone() const override;
    const char* getClassName() const override { return "QMCompressor"; }
    // lastLevel, releaseCounter and releaseStep to 0, both blocks zeroed. The divisor in
    // force stays.
    void reset() override;
    // reset, and the gain back to unity: a voice taken from the pool must not start ducked
    // by the last loud block of its previous note.
    void clear();

    // Stores the sample rate, recomputes knee and releaseBlocks, resets, then stores the
    // active flag.
    virtual void activate(bool active, double sampleRate);
    // Release time in seconds; releaseBlocks = trunc(sampleRate * seconds) / 32 in
    // integer arithmetic.
    virtual void setRelease(double seconds);
    // knee = outputGain * threshold.
    virtual void setThreshold(double value);
    // knee = threshold * outputGain.
    virtual void setOutputGain(double value);
    // Compresses count samples in place, 32 at a time. count should be a multiple of 32
    // (the engine passes 256); a trailing partial run cannot be analysed ahead and is
    // silenced rather than let through uncompressed. A count of 0 or less or a null
    // array does nothing.
    virtual void process(double* samples, int32_t count);
    // The same compression, its output added to destination instead of written over the
    // samples (which are left alone): destination[i] += what process would have left in
    // samples[i], sum for sum (a trailing partial run adds its silence). The arrays must not
    // overlap. A count of 0 or less or a null array does nothing.
    virtual void processAdding(const double* samples, double* destination, int32_t count);

    double getKnee() const { return knee; }
    double getThreshold() const { return threshold; }
    double getOutputGain() const { return outputGain; }
    double getSampleRate() const { return sampleRate; }
    double getReleaseSeconds() const { return releaseSeconds; }
    double getReleaseBlocks() const { return releaseBlocks; }
    double getReleaseCounter() const { return releaseCounter; }
    double getReleaseStep() const { return releaseStep; }
    double getDivisor() const { return divisor; }
    double getLastLevel() const { return lastLevel; }

private:
    void updateReleaseBlocks();
    // One run of 32 samples: in read, the gain-ramped delayed run written to out (or added
    // to it), in and out the same array or apart.
    void processRun(const double* in, double* out, bool adding);

    double knee;
    double threshold = kDefaultThreshold;
    double outputGain = 1.0;
    double sampleRate = 0.0;
    double releaseSeconds = kDefaultReleaseSeconds;
    double releaseBlocks = 0.0;
    double releaseCounter = 0.0;
    double releaseStep = 0.0;
    // The run waiting to be played (runs[delayedRun]) and the one just taken (the other):
    // the two swap roles after every run instead of being copied.
    double runs[2][kBlockSize] = {};
    int32_t delayedRun = 0;
    double divisor = 1.0;
    double lastLevel = 1.0;
};

} // namespace quillmere
