#pragma once
// Audio thread: process, reset, setActive, applyParameters, the typed getters and setters
// run on it; none of them allocates, frees, locks, logs or waits. The constructors, clone
// and getPortName allocate and run on the message and worker threads.
//
// Follows the amplitude of its input: the output jumps up to the input's magnitude and
// otherwise falls by Decay Rate per second.
//
// The follower object is made by the constructors and lives as long as the operator, so
// the audio thread never creates or deletes it: activation starts it again in place at
// the render rate, and a process or reset that comes before the first activation finds it
// ready at the rate the operator was built with.

#include <cstdint>

#include "dsp/QMEnvFollower.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

class QMOpEnvFollower : public QMOperator {
public:
    // The stored parameter block, byte for byte the operator's "attr" chunk.
    struct Parameters {
        double decayRate; // offset 0, parameter 0: fall per second
    };
    static_assert(sizeof(Parameters) == 8, "the envelope follower block is 8 bytes");

    static constexpr int32_t kDecayRate = 0;

    // The default block applied, the follower made at the render rate; one input, one output.
    explicit QMOpEnvFollower(QMRenderEngineAttributes* attributes);
    // As the default, then the chunk's first "attr" over the defaults, as far as it reaches.
    QMOpEnvFollower(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    // Copies the block; the copy has a follower of its own, at rest.
    QMOpEnvFollower(const QMOpEnvFollower& other);
    QMOpEnvFollower& operator=(const QMOpEnvFollower&) = delete;
    ~QMOpEnvFollower() override;

    QMOpEnvFollower* clone() const override { return new QMOpEnvFollower(*this); }
    const char* getClassName() const override { return "QMOpEnvFollower"; }
    int32_t getTypeId() const override { return kClassIdEnvFollower; }
    // The follower's level back to 0.
    void reset() override;
    // The base behaviour, then the follower started again at the render rate with its
    // level at 0 and its fall taken from Decay Rate.
    void setActive(bool state) override;
    void* getParameterBlock() override { return &block; }
    int32_t getParameterBlockSize() const override { return static_cast<int32_t>(sizeof block); }
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;
    const char* getShortName() const override { return "Env Follower"; }
    const char* getDescription() const override
    {
        return "An implementation of a positive value asignal amplitude envelope follower, varying decay time.";
    }

    // Copies block over the operator's own (not when null), folds Decay Rate into its
    // range and sets the follower's fall from it.
    void applyParameters(const void* source) override;
    // Input 0 followed into output 0.
    void process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                 QMOpExecDesc* execDesc) override;

    int32_t getParameterCount() const override { return 1; }
    const char* getParameterName(int32_t index) const override;
    const char* getParameterDescription(int32_t index) const override;
    QMParameterType getParameterType(int32_t index) const override;
    // start -1, extent 0 for every index: there are no integer parameters.
    QMIRange getIntegerRange(int32_t index) const override;
    QMFRange getRealRange(int32_t index) const override;
    // Decay Rate's reference value is the start of its range.
    bool hasReferenceValue(int32_t index) const override;
    double getReferenceValue(int32_t index) const override;
    int32_t getOptionCount(int32_t index) const override { return 0; }
    int64_t getOptionValue(int32_t index, int32_t option) const override { return 0; }
    const char* getOptionName(int32_t index, int32_t option) const override { return nullptr; }
    int32_t getIntegerParameter(int32_t index) const override { return 0; }
    double getRealParameter(int32_t index) const override;
    int32_t getOptionParameter(int32_t index) const override { return 0; }
    int32_t setRealParameter(int32_t index, double value) override;

    // The follower; it lives as long as the operator and stays at this address.
    const QMEnvFollower* getFollower() const { return follower; }

private:
    // The follower started again at the render rate, its fall from Decay Rate.
    void startFollower();

    Parameters block = {0.0};
    // Owned; made by the constructors, deleted by the destructor only.
    QMEnvFollower* follower = nullptr;
};

} // namespace quillmere
