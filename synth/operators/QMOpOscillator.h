#pragma once
// Audio thread: process, reset, setActive, applyParameters, applyLegacyParameters, the
// getters and the typed setters run on it; none allocates, frees, locks, logs or waits
// (a parameter change rebuilds the table oscillator in storage the operator owns). The
// constructors, clone and getPortName allocate and run on the message and worker threads.
//
// A source operator that plays one of the QMWaveforms tables at the frequency its input
// carries, scaled by the input's weight and, when a patch parameter drives the input, by
// that control value ramped across the block.

#include <cstdint>
#include <optional>

#include "dsp/QMOscillator.h"
#include "synth/operators/QMInputGain.h"
#include "synth/operators/QMOperator.h"

namespace quillmere {

class QMOpOscillator : public QMOperator {
public:
    // The stored parameter block.
    struct Parameters {
        double phase;         // offset 0: radians as set, kept as a fraction of a cycle in [0, 1]
        int32_t functionType; // offset 8: the table type, 1 to 5
        int32_t reserved;     // offset 12
    };
    static_assert(sizeof(Parameters) == 16, "the oscillator's block is 16 bytes");

    // The block of patches written before the phase moved to the front.
    struct LegacyParameters {
        int32_t functionType; // offset 0
        int32_t reserved;     // offset 4
        double phase;         // offset 8
    };
    static_assert(sizeof(LegacyParameters) == 16, "the older oscillator block is 16 bytes");

    static constexpr int32_t kFunctionTypeIndex = 0;
    static constexpr int32_t kPhaseIndex = 1;
    // Stored values of the function type. 5, the raised cosine, is reachable only through a
    // stored block: no option names it.
    static constexpr int32_t kSine = 1;
    static constexpr int32_t kSquare = 2;
    static constexpr int32_t kTriangle = 3;
    static constexpr int32_t kSawtooth = 4;
    static constexpr int32_t kRaisedCosine = 5;
    static constexpr int32_t kOptionCount = 4;
    // The setter's phase range ends at the single-precision pi, widened.
    static constexpr double kPhaseRangeExtent = (double)3.14159265358979f;
    // Operator chunks whose version number (a * 100000 + b * 1000 + c * 100 of "ver ")
    // exceeds this hold the current block; older ones hold the legacy layout.
    static constexpr int64_t kLegacyVersionLimit = 9299;

    // Sine at phase 0; the table oscillator is built and inactive.
    explicit QMOpOscillator(QMRenderEngineAttributes* attributes);
    // A stored oscillator; an "attr" of a version at or below kLegacyVersionLimit is read in
    // the legacy layout and converted.
    QMOpOscillator(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    // Copies the parameters and control record and builds a table oscillator of its own.
    QMOpOscillator(const QMOpOscillator& other);
    ~QMOpOscillator() override = default;

    QMOpOscillator* clone() const override;
    const char* getClassName() const override { return "QMOpOscillator"; }
    int32_t getTypeId() const override;
    // Clears the waveform back to its phase offset and forgets the control values read.
    void reset() override;
    // Activates the table oscillator with the render rate and binds the control value that
    // drives input 0 (when switching on).
    void setActive(bool state) override;
    void* getParameterBlock() override { return &block; }
    int32_t getParameterBlockSize() const override { return static_cast<int32_t>(sizeof block); }
    // Input 0 "Frequency Signal" (and "Phase Signal" for index 1, which is never a port),
    // output 0 "Output Signal".
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;

    const char* getShortName() const override { return "Oscillator"; }
    const char* getDescription() const override
    {
        return "An oscillating waveform generator.  Available waveforms are SINE, SQUARE, SAWTOOTH, TRIANGLE.";
    }
    // Copies the block (when given), folds the function type into 1 to 5 and the phase into
    // [0, 1], and rebuilds the table oscillator, which restarts at its phase offset.
    void applyParameters(const void* source) override;
    // Output 0 = the table read at input 0's frequency in hertz times the input's gain
    // (without an input buffer the gain alone is the frequency).
    void process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                 QMOpExecDesc* execDesc) override;

    int32_t getParameterCount() const override { return 2; }
    const char* getParameterName(int32_t index) const override;
    const char* getParameterDescription(int32_t index) const override;
    QMParameterType getParameterType(int32_t index) const override;
    QMFRange getRealRange(int32_t index) const override;
    int32_t getOptionCount(int32_t index) const override;
    int64_t getOptionValue(int32_t index, int32_t option) const override;
    const char* getOptionName(int32_t index, int32_t option) const override;
    double getRealParameter(int32_t index) const override;
    int32_t getOptionParameter(int32_t index) const override;
    int32_t setRealParameter(int32_t index, double value) override;
    int32_t setOptionParameter(int32_t index, int32_t option) override;
    bool isInputControllable(int32_t input) const override;

    // Converts a block of the legacy layout (16 bytes) and applies it; null re-applies the
    // current block.
    virtual void applyLegacyParameters(const void* oldBlock);

    const Parameters& getParameters() const { return block; }
    // The table oscillator in use (built by every applyParameters).
    const QMOscillator* getOscillator() const { return oscillator ? &*oscillator : nullptr; }

private:
    Parameters block = {0.0, kSine, 0};
    // Rebuilt in place, so a parameter change on the audio thread never allocates.
    std::optional<QMOscillator> oscillator;
    // The control value that drives the frequency input and what it read at this block and
    // at the one before: the block's gain ramps between the two.
    QMInputGain frequencyControl;
};

} // namespace quillmere
