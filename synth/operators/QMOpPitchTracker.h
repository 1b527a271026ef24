#pragma once
// Audio thread: process, reset, setActive, the getters and the (refusing) setters run on
// it; none allocates, frees, locks, logs or waits (the analysis frame is part of the
// object). The constructors, clone and getPortName allocate and run on the message and
// worker threads.
//
// Estimates the dominant frequency of its input once per analysis frame of 256 samples
// (a Hann-windowed FFT, resolution one bin: sample rate / 256) and outputs it in hertz as
// a control signal that glides from the previous estimate to the new one over the block.
// A silent frame has no dominant frequency and keeps the previous estimate; energy in the
// lowest bin (a constant or a frequency below one bin) reads as 0 Hz, never as the
// Nyquist frequency that shares that bin.

#include <cstdint>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

class QMOpPitchTracker : public QMOperator {
public:
    // Samples per analysis; the FFT sees them as kFrameSize / 2 complex values.
    static constexpr int32_t kFrameSize = 256;
    static constexpr int32_t kBinCount = kFrameSize / 2;

    explicit QMOpPitchTracker(QMRenderEngineAttributes* attributes);
    // No parameters: only the base's stored fields are read.
    QMOpPitchTracker(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    // Copies the frame collected so far and the last estimate.
    QMOpPitchTracker(const QMOpPitchTracker& other);
    QMOpPitchTracker& operator=(const QMOpPitchTracker&) = delete;
    ~QMOpPitchTracker() override = default;

    QMOpPitchTracker* clone() const override { return new QMOpPitchTracker(*this); }
    const char* getClassName() const override { return "QMOpPitchTracker"; }
    int32_t getTypeId() const override { return kClassIdPitchTracker; }
    // Forgets the estimate (back to 0 Hz) and the frame, and refreshes the sample rate.
    void reset() override;
    // Refreshes the sample rate and starts a new frame (zeroed when switching on).
    void setActive(bool state) override;
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;

    const char* getShortName() const override { return "Pitch Tracker"; }
    const char* getDescription() const override;
    // Appends the block to the frame; a block that completes it ramps output 0 from the
    // previous estimate to the new one, any other block holds the previous estimate.
    // Output 0 gets every sample of the block either way.
    void process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                 QMOpExecDesc* execDesc) override;

    int32_t getOptionCount(int32_t index) const override { return 0; }

    // Run state, for the tests (between blocks only).
    double getLastPitch() const { return lastPitch; }
    int32_t getFrameFill() const { return frameFill; }
    double getSampleRate() const { return sampleRate; }

    // The frequency that a strongest bin stands for: bins 1 ... 127 map to
    // (128 - bin) / 128 * sampleRate / 2; bin 0 is 0 Hz. Answers -1.0 for a bin outside
    // 0 ... 127 (no dominant frequency).
    static double frequencyOfBin(int32_t bin, double sampleRate);

private:
    // The base's render rate, or kDefaultSampleRate for one that is no positive number.
    double renderSampleRate() const;
    // Windows and transforms the full frame in place; answers the first strongest bin, or
    // -1 when every bin is silent.
    int32_t strongestBin();

    double frame[kFrameSize] = {};
    double lastPitch = 0.0;
    int32_t frameFill = 0;
    int32_t frameSize = kFrameSize;
    double sampleRate = 44100.0;
};

} // namespace quillmere
