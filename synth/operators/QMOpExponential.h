#pragma once
// Audio thread: process, reset, setActive, applyParameters, the typed getters and setters
// run on it; none of them allocates, frees, locks, logs or waits. applyParameters rebuilds
// the pulse in the storage the constructor allocated. The constructors, clone and
// getPortName allocate and run on the message and worker threads.
//
// A triggered envelope of power curves: whenever the peak of a block of the trigger input
// (scaled by the input's weight and control value) reaches the threshold, the pulse
// restarts from the level it last produced, rises to Full On and falls to Full Off.
// Output 1 is the envelope, output 0 the input signal scaled by it.
//
// Level bounds: every envelope sample lies between the levels its segment moves between
// (the level the attack started from, Full On and Full Off). A negative velocity, whose
// power curve would start the segment far beyond those levels (or at an infinite or NaN
// level), makes its segment jump straight to its target instead.

#include <cstdint>

#include "dsp/QMExponentialPulse.h"
#include "dsp/QMPcmAnalyzer.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

class QMOpExponential : public QMOperator {
public:
    // The stored parameter block, byte for byte the operator's "attr" chunk.
    struct Parameters {
        double attackVelocity;   // offset 0, parameter 0: exponent of the rise
        double decayVelocity;    // offset 8, parameter 1: the fall's exponent is its reciprocal
        double fullOn;           // offset 16, parameter 2: level at the end of the attack
        double fullOff;          // offset 24, parameter 3: level at the end of the decay
        double attackDuration;   // offset 32, parameter 4: seconds
        double releaseDuration;  // offset 40, parameter 5: seconds of the falling segment
        double threshold;        // offset 48, parameter 6: trigger level that restarts
    };
    static_assert(sizeof(Parameters) == 56, "the exponential envelope block is 56 bytes");

    // Parameter indexes.
    static constexpr int32_t kAttackVelocity = 0;
    static constexpr int32_t kDecayVelocity = 1;
    static constexpr int32_t kFullOn = 2;
    static constexpr int32_t kFullOff = 3;
    static constexpr int32_t kAttackDuration = 4;
    static constexpr int32_t kReleaseDuration = 5;
    static constexpr int32_t kThreshold = 6;

    // The default block applied and its pulse built, finished at Full Off; two inputs, two
    // outputs.
    explicit QMOpExponential(QMRenderEngineAttributes* attributes);
    // As the default, then the chunk's first "attr" over the defaults, as far as it reaches.
    QMOpExponential(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    // Copies the block; the copy builds a pulse of its own from it, finished at Full Off.
    QMOpExponential(const QMOpExponential& other);
    QMOpExponential& operator=(const QMOpExponential&) = delete;
    ~QMOpExponential() override;

    QMOpExponential* clone() const override { return new QMOpExponential(*this); }
    const char* getClassName() const override { return "QMOpExponential"; }
    int32_t getTypeId() const override { return kClassIdExponential; }
    // The pulse back to its finished state.
    void reset() override;
    // The base behaviour, then the pulse rebuilt at the current render rate and finished.
    void setActive(bool state) override;
    void* getParameterBlock() override { return &block; }
    int32_t getParameterBlockSize() const override { return static_cast<int32_t>(sizeof block); }
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;
    const char* getShortName() const override { return "Exp-Env"; }
    const char* getDescription() const override { return "An exponential envelope generator/filter."; }

    // Copies block over the operator's own (not when null), folds all seven values into
    // their ranges and rebuilds the pulse from them, so a change restarts the envelope from
    // its finished state, even in the middle of a note.
    void applyParameters(const void* source) override;
    // Input 0 signal, input 1 trigger; output 0 signal x envelope, output 1 envelope.
    void process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                 QMOpExecDesc* execDesc) override;

    int32_t getParameterCount() const override { return 7; }
    const char* getParameterName(int32_t index) const override;
    const char* getParameterDescription(int32_t index) const override;
    QMParameterType getParameterType(int32_t index) const override;
    // start -1, extent 0 for every index: there are no integer parameters.
    QMIRange getIntegerRange(int32_t index) const override;
    QMFRange getRealRange(int32_t index) const override;
    bool hasReferenceValue(int32_t index) const override { return false; }
    double getReferenceValue(int32_t index) const override { return -1.0; }
    int32_t getOptionCount(int32_t index) const override { return 0; }
    int64_t getOptionValue(int32_t index, int32_t option) const override { return 0; }
    const char* getOptionName(int32_t index, int32_t option) const override { return nullptr; }
    int32_t getIntegerParameter(int32_t index) const override { return 0; }
    double getRealParameter(int32_t index) const override;
    int32_t getOptionParameter(int32_t index) const override { return 0; }
    bool getBoolParameter(int32_t index) const override { return false; }
    int32_t setRealParameter(int32_t index, double value) override;

    // The envelope's generator; it lives as long as the operator and stays at this address.
    const QMExponentialPulse* getPulse() const { return pulse; }

private:
    // Envelope samples made when output 1 is missing, so the pulse still advances.
    static constexpr int32_t kScratchFrames = 256;

    // Builds the pulse from the block at the current render rate, in place.
    void rebuildPulse();

    Parameters block = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    // Owned; allocated by the constructors and rebuilt in the same storage afterwards.
    QMExponentialPulse* pulse = nullptr;
    QMPcmAnalyzer analyzer;
    double scratch[kScratchFrames] = {};
};

} // namespace quillmere
