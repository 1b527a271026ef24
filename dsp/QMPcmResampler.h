#pragma once
// Audio thread: reset, setActive, setPosition, process, processWithGain and resampleBlock run on it; none allocates, frees, locks, logs or waits.
//
// A linear-interpolation rate converter of 64-bit samples, in two forms.
//
// The whole-buffer form (process, processWithGain) reads a buffer the caller holds in full
// at a fractional position that advances by ratio per output sample.
//
// The streaming form (resampleBlock) turns a stream that arrives in blocks of any length
// into blocks at another rate. ratio is input samples per output sample. The read position
// is kept relative to the current input block, with -1.0 standing for the last sample of
// the previous block (kept as lastSample), so the stream is read as one continuous signal
// x[-1] = 0, x[0], x[1], ... whatever its chunking: a fresh resampler's k-th output is the
// stream interpolated at -1 + k * ratio. With a ratio of 1 the output is therefore the
// input delayed by one sample. Each call reports how many input samples it consumed
// (never more than it was given) and how many output samples it wrote (never more than
// the capacity); the caller drops the consumed samples from its input and calls again
// with the rest.
//
// The read position is held as a whole sample index and a 64-bit binary fraction and is
// stepped in integer arithmetic. A ratio of 1/4096 or more is held exactly, so positions
// never round: the output is the same to the last bit however the input and output are
// chunked, and a long stream never drifts. (A double read position would round each step
// according to how far into its block it lies.)

#include <cstdint>

#include "dsp/QMDspBase.h"

namespace quillmere {

class QMPcmResampler : public QMDspBase {
public:
    // Position 0, lastSample 0, read position -1 (the carried sample).
    QMPcmResampler() = default;
    // Copies the positions and the carried sample; identifier and active flag as QMDspBase's copy.
    QMPcmResampler(const QMPcmResampler& other);
    QMPcmResampler& operator=(const QMPcmResampler&) = delete;
    ~QMPcmResampler() override = default;

    QMObject* clone() const override;
    const char* getClassName() const override { return "QMPcmResampler"; }
    // position 0, lastSample 0, read position -1.
    void reset() override;
    // Rewinds the whole-buffer position to 0; the flag itself is not stored.
    void setActive(bool state) override;

    // The whole-buffer read position.
    virtual void setPosition(double value);

    // Writes count samples of in (inLength samples) read from the whole-buffer position
    // onwards at ratio input samples per output sample: out[k] interpolates in at
    // position + k * ratio (accumulated), and position advances by that much; advance
    // receives the increase. When the request would read up to or past the end
    // (count * ratio + position >= inLength) out is count zeros, advance 0 and position
    // stays. A non-finite ratio or position, or a null in, is treated the same way.
    // Samples outside in (before index 0 for a negative ratio or position, after the last
    // for the final partner of a ratio below 1) read as silence; nothing outside the
    // buffer is touched. status is always 0. A count of 0 or less writes nothing.
    virtual void process(double* out, const double* in, int32_t count, int32_t inLength, double ratio,
                         double& advance, int32_t& status);
    // process, with out[k] multiplied by gainStart + k * (gainEnd - gainStart) / count
    // (accumulated); like mixWithRamp the gain stops one step short of gainEnd, where the
    // next block is expected to start.
    virtual void processWithGain(double* out, const double* in, int32_t count, int32_t inLength, double ratio,
                                 double gainStart, double gainEnd, double& advance, int32_t& status);

    // Converts up to srcCount samples of src into at most dstCapacity samples of dst and
    // carries the read position and the last consumed sample to the next call.
    // consumed <= srcCount and produced <= dstCapacity; dst beyond produced is untouched.
    // A ratio that is NaN, negative or infinite holds the read position (as ratio 0 does):
    // a stream cannot be read backwards, and such a ratio would otherwise leave a position
    // from which no later call recovers. A huge finite ratio skips that many input samples
    // (at most 2^62), carried across calls; reset clears it. A ratio below 2^-64 holds
    // the position too. Every call that is given at least one input
    // sample and room for one output either produces or consumes, so a caller looping until
    // its block is full cannot spin. An empty or null src produces and consumes nothing.
    void resampleBlock(double* dst, const double* src, int32_t dstCapacity, int32_t srcCount, int32_t& consumed,
                       int32_t& produced, double ratio);

    double getPosition() const { return position; }
    double getLastSample() const { return lastSample; }
    // resampleBlock's read position relative to the current input block (-1 is the
    // carried sample), rounded to a double.
    double getReadPosition() const;

private:
    // process and processWithGain: gainStep 0 and gainStart 1 is plain process.
    void processRamped(double* out, const double* in, int32_t count, int32_t inLength, double ratio,
                       double gainStart, double gainStep, bool applyGain, double& advance);

    double position = 0.0;
    double lastSample = 0.0;
    // resampleBlock's read position: the sample at or below it (-1 is the carried sample)
    // and how far past that sample it lies, in units of 2^-64.
    int64_t readIndex = -1;
    uint64_t readFraction = 0;
};

} // namespace quillmere
