#pragma once
// Audio thread: process, reset, setActive, applyParameters, the typed getters and setters
// run on it; none of them allocates, frees, locks, logs or waits. The constructors, clone
// and getPortName allocate and run on the message and worker threads.
//
// A signal-triggered attack-decay-sustain-release envelope. The first sample of each block
// of the trigger input decides: above the trigger threshold an idle or releasing envelope
// starts its attack, below 0.01 a running one starts its release. Output 1 is the
// envelope, output 0 the input signal scaled by it.
//
// Level bounds: the attack always ends at full level 1.0, also when it starts from the
// level a release had reached, so rapid retriggers can never pump the envelope above 1.0;
// the decay never passes below the sustain ratio and the release never below 0.0. Each
// segment lasts at least one sample, so a render rate too low (or not a number) to give a
// segment a whole sample still steps by finite amounts.

#include <cstdint>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

class QMOpAdsrEnvelope : public QMOperator {
public:
    // The stored parameter block, byte for byte the operator's "attr" chunk.
    struct Parameters {
        double attack;           // offset 0, parameter 0: seconds
        double decay;            // offset 8, parameter 1: seconds
        double release;          // offset 16, parameter 2: seconds
        double sustainRatio;     // offset 24, parameter 3: level held after the decay
        double triggerThreshold; // offset 32, parameter 4: never folded
    };
    static_assert(sizeof(Parameters) == 40, "the ADSR envelope block is 40 bytes");

    // Parameter indexes.
    static constexpr int32_t kAttack = 0;
    static constexpr int32_t kDecay = 1;
    static constexpr int32_t kRelease = 2;
    static constexpr int32_t kSustainRatio = 3;
    static constexpr int32_t kTriggerThreshold = 4;

    // Envelope states.
    static constexpr int32_t kStateIdle = 0;
    static constexpr int32_t kStateAttack = 1;
    static constexpr int32_t kStateDecay = 2;
    static constexpr int32_t kStateSustain = 3;
    static constexpr int32_t kStateRelease = 4;

    // A running envelope is released when its trigger falls below this (the
    // single-precision 0.01).
    static constexpr double kReleaseBelow = static_cast<double>(0.01f);

    // Idle at level 0.0 with the default block applied; two inputs, two outputs.
    explicit QMOpAdsrEnvelope(QMRenderEngineAttributes* attributes);
    // As the default, then the chunk's first "attr" over the defaults, as far as it reaches.
    QMOpAdsrEnvelope(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    // Copies the block and every run field, so the copy continues where its source stands.
    QMOpAdsrEnvelope(const QMOpAdsrEnvelope& other);
    ~QMOpAdsrEnvelope() override = default;

    QMOpAdsrEnvelope* clone() const override { return new QMOpAdsrEnvelope(*this); }
    const char* getClassName() const override { return "QMOpAdsrEnvelope"; }
    int32_t getTypeId() const override { return kClassIdAdsrEnvelope; }
    // Idle, level 0.0.
    void reset() override;
    // The base behaviour, the segment lengths taken again from the render rate, then idle.
    void setActive(bool state) override;
    void* getParameterBlock() override { return &block; }
    int32_t getParameterBlockSize() const override { return static_cast<int32_t>(sizeof block); }
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;
    const char* getShortName() const override { return "ADSR-Env"; }
    const char* getDescription() const override
    {
        return "A signal-triggered ADSR envelope generator/filter with attack, decay, sustain, release parts.";
    }

    // Copies block over the operator's own (not when null), folds the four times and the
    // sustain ratio into their ranges and recomputes the segment lengths and steps. A
    // segment that is running goes on from the level it has reached at the new pace.
    void applyParameters(const void* source) override;
    // Input 0 signal, input 1 trigger; output 0 signal x envelope, output 1 envelope.
    void process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                 QMOpExecDesc* execDesc) override;

    int32_t getParameterCount() const override { return 5; }
    const char* getParameterName(int32_t index) const override;
    const char* getParameterDescription(int32_t index) const override;
    QMParameterType getParameterType(int32_t index) const override;
    // start -1, extent 0 for every index: there are no integer parameters.
    QMIRange getIntegerRange(int32_t index) const override;
    QMFRange getRealRange(int32_t index) const override;
    int32_t getOptionCount(int32_t index) const override { return 0; }
    int64_t getOptionValue(int32_t index, int32_t option) const override { return 0; }
    const char* getOptionName(int32_t index, int32_t option) const override { return nullptr; }
    int32_t getIntegerParameter(int32_t index) const override { return 0; }
    double getRealParameter(int32_t index) const override;
    int32_t getOptionParameter(int32_t index) const override { return 0; }
    int32_t setRealParameter(int32_t index, double value) override;

    // Run state, for the engine's displays and for tests.
    int32_t getEnvelopeState() const { return envelopeState; }
    int32_t getStateSamples() const { return stateSamples; }
    double getLevel() const { return level; }
    int32_t getAttackSamples() const { return attackSamples; }
    int32_t getDecaySamples() const { return decaySamples; }
    int32_t getReleaseSamples() const { return releaseSamples; }
    double getAttackStep() const { return attackStep; }
    double getDecayStep() const { return decayStep; }
    double getReleaseStep() const { return releaseStep; }

private:
    // Envelope samples made when output 1 is missing, so the state still advances.
    static constexpr int32_t kScratchFrames = 256;

    // Writes the next frames samples of the envelope and advances the state machine.
    void generate(double* out, int32_t frames);
    // The trigger decision of one block start.
    void examineTrigger(double trigger);
    void enterAttack();
    void enterDecay();
    void enterRelease();
    // Brings stateSamples and the release step in line with the current level after the
    // segment lengths were recomputed.
    void resynchronise(bool attackChanged, bool decayChanged, int32_t previousRelease);
    // Where a segment stands for the current level.
    int32_t attackPosition() const;
    int32_t decayPosition() const;

    int32_t attackSamples = 1;
    int32_t decaySamples = 1;
    int32_t releaseSamples = 1;
    double attackStep = 1.0;
    double decayStep = 0.0;
    double releaseStep = 1.0;
    double level = 0.0;
    Parameters block = {0.0, 0.0, 0.0, 0.0, 0.0};
    int32_t envelopeState = kStateIdle;
    int32_t stateSamples = 0;
    double scratch[kScratchFrames] = {};
};

} // namespace quillmere
