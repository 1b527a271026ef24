#pragma once
// Audio thread: process, reset, applyParameters, the getters and the typed setters run on
// it; none allocates, frees, locks, logs or waits. setActive never allocates (the smoother
// is rebuilt in storage the operator owns) and may run on any thread; it waits (1 ms
// sleeps) only while a block is in progress on another thread, which the audio thread,
// being the thread that runs the blocks, never meets. The constructors, clone, the
// destructor and getPortName run on the message and worker threads.
//
// The smoother operator: low-pass filters input 0 with a one-pole QMSignalSmoother whose
// coefficient follows the smoothing factor on input 1, once per block: with the factor f
// limited to [0, 0.9999], y += (x - y) * (1 - f)^5 per sample. A factor of 0 passes the
// signal unchanged; one near 1 holds the output almost still.
//
// inUse hands the smoother over between threads: 0 inactive (no smoother), 1 active and
// idle, 2 inside a block. A block takes it by an atomic increment and uses the smoother
// only when the result shows one published; setActive withdraws the smoother only by a
// compare-and-swap from idle (1) to 0, so a block can never find it half withdrawn.

#include <cstdint>
#include <optional>

#include "dsp/QMSignalSmoother.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "synth/operators/QMOperator.h"

namespace quillmere {

class QMOpSmoother : public QMOperator {
public:
    // The stored parameter block, byte for byte the operator's "attr" chunk.
    struct Parameters {
        int32_t centerMode; // offset 0: 1 factor centred at zero, 2 factor used unchanged
    };
    static_assert(sizeof(Parameters) == 4, "the smoother block is 4 bytes");

    static constexpr int32_t kCenterModeIndex = 0;
    static constexpr int32_t kCenterAtZero = 1;
    static constexpr int32_t kCenterAtHalf = 2;
    static constexpr int32_t kOptionCount = 2;

    // Input ports.
    static constexpr int32_t kSignalInput = 0;
    static constexpr int32_t kFactorInput = 1;

    // The largest smoothing factor: the single-precision 0.9999, widened. The coefficient
    // (1 - f)^5 therefore stays above 0 (about 1e-20), so the output never freezes for good.
    static constexpr double kLargestFactor = (double)0.9999f;
    // The coefficient a newly made smoother starts with.
    static constexpr double kInitialCoefficient = 0.5;
    // Operator chunks whose version number (a * 100000 + b * 1000 + c * 100 of "ver ")
    // does not exceed this predate the block: their "attr" is not read.
    static constexpr int64_t kOldestVersion = 102999;

    // Centre mode 2; two inputs, one output; no smoother until activated.
    explicit QMOpSmoother(QMRenderEngineAttributes* attributes);
    // As the default; the chunk's "attr" is applied only when its "ver " says a version
    // after 1.2.9 (a chunk without a "ver " of at least three numbers counts as 1.4.0).
    QMOpSmoother(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    // Copies the block; a copy of an active operator gets a fresh smoother of its own
    // (coefficient 0.5, state 0), a copy of an inactive one none.
    QMOpSmoother(const QMOpSmoother& other);
    // Switches the operator off, waiting for a block in progress on another thread.
    ~QMOpSmoother() override;

    QMOpSmoother* clone() const override { return new QMOpSmoother(*this); }
    const char* getClassName() const override { return "QMOpSmoother"; }
    int32_t getTypeId() const override;
    // The smoother's state back to 0, when there is a smoother.
    void reset() override;
    // Withdraws the smoother (after a block in progress), stores the flag and ends a
    // release; switching on publishes a fresh smoother through inUse.
    void setActive(bool state) override;
    void* getParameterBlock() override { return &block; }
    int32_t getParameterBlockSize() const override { return static_cast<int32_t>(sizeof block); }
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;
    const char* getShortName() const override { return "Smoother"; }
    const char* getDescription() const override { return "Lowpass signal smoother"; }

    // Copies the block (when given) and folds the centre mode into 1 ... 2.
    void applyParameters(const void* source) override;
    // Output 0: input 0 smoothed. Without a smoother (inactive) output 0 is silence and
    // nothing else happens (no level taps). A missing input counts as silence.
    void process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                 QMOpExecDesc* execDesc) override;

    int32_t getParameterCount() const override { return 1; }
    const char* getParameterName(int32_t index) const override;
    const char* getParameterDescription(int32_t index) const override;
    QMParameterType getParameterType(int32_t index) const override;
    int32_t getOptionCount(int32_t index) const override;
    int64_t getOptionValue(int32_t index, int32_t option) const override;
    const char* getOptionName(int32_t index, int32_t option) const override;
    int32_t getOptionParameter(int32_t index) const override;
    int32_t getIntegerParameter(int32_t index) const override { return -1; }
    int32_t setOptionParameter(int32_t index, int32_t option) override;
    bool isInputControllable(int32_t input) const override;

    // The smoothing factor f (limited, NaN gives 0) that a first factor sample gives in a
    // centre mode, and the coefficient (1 - f)^5 it makes.
    static double smoothingFactor(double factorSample, int32_t centerMode);
    static double coefficientForFactor(double factor);

    const Parameters& getParameters() const { return block; }
    // The smoother while active, else null. For inspection between blocks only.
    const QMSignalSmoother* getSmoother() const { return smoother ? &*smoother : nullptr; }

private:
    Parameters block = {kCenterAtHalf};
    std::optional<QMSignalSmoother> smoother;
};

} // namespace quillmere
