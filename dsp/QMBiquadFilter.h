#pragma once
// Audio thread: process, reset, activate and every setter (setFrequency, setQ, setLfo, setFilterType, setSmoothing) run on it; none allocates, locks, logs or waits.
//
// A multimode second-order section (low-pass, high-pass, band-pass, notch, all-pass) on
// the Audio EQ Cookbook formulas, run in transposed direct form II. New coefficients are
// computed at the start of the first block after a parameter change and the running
// coefficients glide towards them by a fixed fraction per sample. Behind the recursion sit
// an output guard and a running power normaliser; a sine LFO can wobble the numerator.
//
// Guarantees beyond the recursion itself:
//  - the state never holds an infinite or NaN value for longer than one sample: a sample
//    whose output is not finite comes out as 0 and puts the state back at rest, so the
//    finite samples after it are filtered normally (no lasting offset, no stuck output);
//  - an output whose magnitude is below 1e-15 comes out as 0 (the state keeps it);
//  - once the running mean square of the output exceeds 1 the output is divided by its
//    square root, the running RMS level: loud signals are normalised by amplitude, so a
//    steady signal settles at an RMS level of 1;
//  - the LFO scales the gliding numerator by at most 2.5% and never compounds, whatever
//    the smoothing;
//  - activate makes the next block recompute the coefficients, so a re-activated filter
//    glides to the filter its frequency, Q and type describe.
// The output does not depend on how a stream is cut into blocks.

#include <cstdint>

#include "dsp/QMDspBase.h"

namespace quillmere {

class QMBiquadFilter : public QMDspBase {
public:
    // Filter types; any other value makes the filter output silence.
    enum : int32_t {
        kLowPass = 1,
        kHighPass = 2,
        kBandPass = 3,
        kNotch = 4,
        kAllPass = 5,
    };

    // The six coefficients of one section, a0 first normalised to 1 once computed.
    struct Coefficients {
        double b0 = 0.0;
        double b1 = 0.0;
        double b2 = 0.0;
        double a0 = 0.0;
        double a1 = 0.0;
        double a2 = 0.0;
    };

    // Smoothing 1 (coefficients jump), Q 1, band-pass, frequency 0, LFO off, sample rate 0,
    // every target coefficient 0.01 (single precision). The running coefficients are set by
    // reset, which must run before the first process (setFilterType runs it).
    QMBiquadFilter();
    // Copies every field; a fresh identifier, inactive.
    QMBiquadFilter(const QMBiquadFilter& other);
    QMBiquadFilter& operator=(const QMBiquadFilter&) = delete;
    ~QMBiquadFilter() override = default;

    QMObject* clone() const override;
    const char* getClassName() const override { return "QMBiquadFilter"; }
    // State, power and LFO phase cleared; all twelve coefficients 0.5; the next computed
    // set is written straight into the running coefficients.
    void reset() override;

    // The flag is not used. Stores the sample rate, clears the state and the power, sets
    // every target to 0.01 and fetches the sine table again; the LFO rate is re-derived for
    // the new sample rate, and the next block recomputes the coefficients into the targets
    // so that the running ones glide to the filter the current settings describe.
    virtual void activate(bool active, double sampleRate);
    // Filters count samples of in into out (they may be the same array). The flag is not
    // used.
    virtual void process(double* out, const double* in, int32_t count, int32_t flag = 0);
    // Ignored when equal to the current value. NaN and non-zero magnitudes below 1e-15 give
    // 16 Hz; anything else is clamped into [16, sampleRate / 2] (0 gives 16).
    virtual void setFrequency(double hz);
    // Ignored when equal to the current value. NaN and non-zero magnitudes below 1e-15 give
    // 0.001 (single precision); anything else is clamped into [0.001, 32]. The computation
    // limits the stored Q further to at most 4.
    virtual void setQ(double q);
    // Depth in [0, 1] (NaN or negative gives 0); rate in [0.01, 60] Hz (NaN or lower gives
    // 0.01). Without a positive finite sample rate the LFO stands still.
    virtual void setLfo(double depth, double rateHz);
    // Stores the type and calls reset.
    virtual void setFilterType(int32_t type);
    // The fraction of the remaining distance each running coefficient moves towards its
    // target per sample: 1 jumps at once, 1 / sampleRate glides with a time constant of
    // about a second. Kept within [0, 1] (NaN gives 1), since a larger step overshoots and
    // past 2 makes the coefficients diverge.
    virtual void setSmoothing(double fraction);

    double getFrequency() const { return frequency; }
    double getQ() const { return q; }
    int32_t getFilterType() const { return filterType; }
    double getSmoothing() const { return smoothing; }
    double getSampleRate() const { return sampleRate; }
    double getLfoDepth() const { return lfoDepth; }
    double getLfoIncrement() const { return lfoIncrement; }
    double getLfoPhase() const { return lfoPhase; }
    // The running mean square of the output.
    double getPower() const { return power; }
    // The coefficients the recursion uses (numerator including the LFO factor).
    const Coefficients& getCoefficients() const { return current; }
    const Coefficients& getTargetCoefficients() const { return target; }
    bool isDirty() const { return dirty; }
    double getState1() const { return s1; }
    double getState2() const { return s2; }

    // The value every target starts at and returns to on activate: single-precision 0.01.
    static constexpr double kInitialTarget = (double)0.01f;
    // Output magnitudes below this (but not zero) are denormal-range noise and come out as
    // 0; also the threshold below which frequency and Q settings count as unset.
    static constexpr double kTinyValue = (double)1e-15f;
    static constexpr double kLowestFrequency = 16.0;
    static constexpr double kLowestQ = (double)0.001f;
    static constexpr double kHighestQ = 32.0;
    static constexpr double kLowestLfoRate = (double)0.01f;
    static constexpr double kHighestLfoRate = 60.0;

private:
    void computeCoefficients();
    // Per-sample loops: the general one glides and modulates, the other only filters and
    // is taken when neither the glide nor the LFO can change a coefficient in this block.
    void processGliding(double* out, const double* in, int32_t count);
    void processFixed(double* out, const double* in, int32_t count);
    // Guard and power normaliser on one raw output; resets the state on a non-finite y.
    double finishSample(double y);
    void deriveLfoIncrement();

    bool dirty = true;
    Coefficients target;
    double smoothing = 1.0;
    bool firstTime = true;
    double s1 = 0.0;
    double s2 = 0.0;
    // What the recursion uses; its numerator is glidingNumerator times the LFO factor.
    Coefficients current;
    // The numerator as glided towards the target, before the LFO factor. Modulating this
    // rather than the already-modulated coefficient keeps the LFO from compounding: with a
    // slow glide, a factor applied to its own previous output grows by e^350 over half a
    // cycle of a 1 Hz LFO.
    double glidingNumerator[3] = {0.0, 0.0, 0.0};
    double sampleRate = 0.0;
    double frequency = 0.0;
    double q = 1.0;
    double lfoDepth = 0.0;
    // The rate last given to setLfo (0 before the first call), kept so that a new sample
    // rate re-derives the increment.
    double lfoRate = 0.0;
    double lfoIncrement = 0.0;
    const double* lfoTable = nullptr;
    double lfoPhase = 0.0;
    int32_t lfoTableLength = 0;
    int32_t filterType = kBandPass;
    double power = 0.0;
};

} // namespace quillmere
