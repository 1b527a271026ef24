#pragma once
// Audio thread: process, noteEvent, bindControl, reset, setActive, applyParameters,
// applyKeyParameters, the typed getters and setters run on it; none of them allocates,
// frees, locks, logs or waits. The constructors, clone and getPortName allocate and run on
// the message and worker threads.
//
// The MIDI key input operator: turns the voice's note into its frequency in Hz, bent by the
// part's pitch control, and its velocity, which in percussive mode decays exponentially
// towards a rest level. Both outputs ramp across each block and pass through a one-pole
// smoother, so a new note, a note off or a bend never steps.

#include <cstdint>

#include "dsp/QMSignalSmoother.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

class QMControlValue;

class QMOpMidiKeyIn : public QMOperator {
public:
    // The stored parameter block, byte for byte the operator's "attr" chunk.
    struct Parameters {
        double velocityDecayRate; // offset 0, parameter 2: 0.0 ... 4.0
        double restVelocityRatio; // offset 8, parameter 3: 0.0 ... 4.0
        int32_t keyTransposition; // offset 16, parameter 0: -24 ... 23 (a stored 24 is kept)
        uint8_t percussiveMode;   // offset 20, parameter 1: any non-zero byte is on
        uint8_t reserved[3];      // offset 21: kept as stored
    };
    static_assert(sizeof(Parameters) == 24, "the MIDI key input block is 24 bytes");

    // The pitch control the voice binds, with its value at this block and the previous one;
    // both start at the unbending 0.5, so the first bound block cannot jump.
    struct PitchControl {
        QMControlValue* control; // not owned; null until bound
        double current;
        double previous;
    };

    // Parameter indexes.
    static constexpr int32_t kKeyTransposition = 0;
    static constexpr int32_t kPercussiveMode = 1;
    static constexpr int32_t kVelocityDecayRate = 2;
    static constexpr int32_t kRestVelocityRatio = 3;

    // Each block's pitch and velocity are ramped to and then smoothed with this
    // coefficient (the single-precision 0.3).
    static constexpr double kSmootherCoefficient = static_cast<double>(0.3f);
    // The decay is advanced by one engine block per processed block, whatever its length.
    static constexpr double kBlockFrames = 256.0;

    // Every run value 0.0, the all-zero block applied, no pitch control; no inputs, two outputs.
    explicit QMOpMidiKeyIn(QMRenderEngineAttributes* attributes);
    // As the default; the chunk's first "attr" is applied only when the chunk's "ver "
    // a.b.c gives a x 100000 + b x 1000 + c x 100 above 9299 (after 0.9.2), so blocks of
    // older layouts are not misread. A "ver " that is absent or too short to hold three
    // numbers counts as 1.4.0.
    QMOpMidiKeyIn(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    // Copies the block and run values; the copy has smoothers of its own (at rest) and its
    // own pitch-control record bound to the same control value.
    QMOpMidiKeyIn(const QMOpMidiKeyIn& other);
    ~QMOpMidiKeyIn() override = default;

    QMOpMidiKeyIn* clone() const override { return new QMOpMidiKeyIn(*this); }
    const char* getClassName() const override { return "QMOpMidiKeyIn"; }
    int32_t getTypeId() const override { return kClassIdMidiKeyIn; }
    // Pitch, velocities and note time back to 0.0 and the block time taken from the render
    // rate; the latest note velocity and the smoothers' states stay.
    void reset() override;
    // Brings both smoothers to rest. reset keeps their state (a part reset mid-note must
    // not jump); a voice taken from the pool for a new note calls this so that it does not
    // glide in from its previous note.
    void clearSmoothers();
    // The base behaviour, then reset.
    void setActive(bool state) override;
    void* getParameterBlock() override { return &block; }
    int32_t getParameterBlockSize() const override { return static_cast<int32_t>(sizeof block); }
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;
    const char* getShortName() const override { return "Midi Key In"; }
    const char* getDescription() const override
    {
        return "A midi key-value to frequency value translator, with event velocity and percussive mode.";
    }

    // Hands the block to applyKeyParameters.
    void applyParameters(const void* source) override;
    // Output 0: the pitch in Hz (bent unless percussive); output 1: the velocity.
    void process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                 QMOpExecDesc* execDesc) override;
    // A velocity above 0 starts a note at key + transposition (at least key 1; key 69 is
    // 440 Hz); 0 or below ends it, except in percussive mode, where it changes nothing.
    void noteEvent(int32_t key, double velocity) override;
    // Keeps the part's pitch control for bending; its stored values stay.
    void bindControl(QMControlValue* control) override;

    int32_t getParameterCount() const override { return 4; }
    const char* getParameterName(int32_t index) const override;
    const char* getParameterDescription(int32_t index) const override;
    QMParameterType getParameterType(int32_t index) const override;
    QMIRange getIntegerRange(int32_t index) const override;
    QMFRange getRealRange(int32_t index) const override;
    int32_t getOptionCount(int32_t index) const override { return 0; }
    int32_t getIntegerParameter(int32_t index) const override;
    double getRealParameter(int32_t index) const override;
    bool getBoolParameter(int32_t index) const override;
    int32_t setIntegerParameter(int32_t index, int32_t value) override;
    int32_t setRealParameter(int32_t index, double value) override;
    int32_t setBoolParameter(int32_t index, bool value) override;

    // Copies block over the operator's own (not when null), folds the transposition into
    // -24 ... 24 and both ratios into 0.0 ... 4.0, and recomputes the rest velocity.
    virtual void applyKeyParameters(const void* source);

private:
    // The control value that leaves the pitch unbent; an unbound record starts there.
    static constexpr double kNeutralBend = 0.5;

    double pitch = 0.0;            // Hz of the current note; 0.0 after a note off
    double previousPitch = 0.0;    // pitch at the end of the previous block
    double noteVelocity = 0.0;     // velocity of the latest note on
    double previousVelocity = 0.0; // velocity at the end of the previous block
    double velocity = 0.0;         // current output velocity
    double restVelocity = 0.0;     // noteVelocity x Rest Velocity Ratio
    double blockSeconds = 0.0;     // 256 frames at the render rate
    double noteSeconds = 0.0;      // time since the note on (percussive mode)
    Parameters block = {0.0, 0.0, 0, 0, {0, 0, 0}};
    QMSignalSmoother pitchSmoother;
    QMSignalSmoother velocitySmoother;
    PitchControl pitchControl = {nullptr, kNeutralBend, kNeutralBend};
};

} // namespace quillmere
