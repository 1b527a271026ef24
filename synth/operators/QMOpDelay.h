#pragma once
// Audio thread: process, reset, applyParameters, the getters and the typed setters run on
// it; none allocates, frees, locks, logs or waits. A parameter change only moves the read
// position within the ring the operator already has, through the delay line's 256-sample
// cross-fade; it never clears or replaces the ring, so a Max Delay raised past the ring is
// held to the ring until the next activation sizes it anew. reset zeroes in place only
// what was written since the ring was last silent (time in proportion to that, nothing
// else). setActive(true) belongs to activation, off the audio thread: it clears the ring,
// and when the settings (Max Delay, the render rate) need a ring of another size it
// replaces the ring (allocating and freeing). The constructors, clone, the destructor and
// getPortName allocate or free and run on the message and worker threads.
//
// The delay operator: delays input 0 by a fraction (input 1's first sample, limited to
// [0, 1] and scaled by the control value that drives input 1, if any) of Max Delay, and
// scales the delayed signal by Post Delay Scalar. Its ring holds what Max Delay can reach
// (at least 257 samples, at most five seconds), not five seconds whatever the setting:
// every delay the operator can ask for fits, it sounds as it would on a ring of five
// seconds, and a voice with many delays stays small.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dsp/QMDelayLine.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "synth/operators/QMOperator.h"

namespace quillmere {

class QMOpDelay : public QMOperator {
public:
    // The stored parameter block, byte for byte the operator's "attr" chunk.
    struct Parameters {
        double postDelayScalar; // offset 0, parameter 0: 0.001 ... 0.99
        double maxDelay;        // offset 8, parameter 1: seconds, 0.0 ... 5.0
    };
    static_assert(sizeof(Parameters) == 16, "the delay block is 16 bytes");

    static constexpr int32_t kPostDelayScalarIndex = 0;
    static constexpr int32_t kMaxDelayIndex = 1;

    // Input ports.
    static constexpr int32_t kSignalInput = 0;
    static constexpr int32_t kRatioInput = 1;

    // The scalar's range starts at the single-precision 0.001, widened.
    static constexpr double kLowestScalar = (double)0.001f;
    static constexpr double kHighestScalar = 0.99;
    static constexpr double kLongestDelay = 5.0;
    static constexpr double kDefaultScalar = 0.75;
    static constexpr double kDefaultMaxDelay = 0.25;
    // No ring holds more than this many seconds at the render rate.
    static constexpr double kRingSeconds = 5.0;

    // The defaults (0.75, 0.25 s) are applied and a ring sized to them is made; two
    // inputs, one output.
    explicit QMOpDelay(QMRenderEngineAttributes* attributes);
    // As the default, with the chunk's first "attr" over the defaults; the ring is sized
    // to the stored Max Delay.
    QMOpDelay(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    // Copies the block and the ratio and length; the copy owns a fresh, silent ring of the
    // same capacity, never its source's.
    QMOpDelay(const QMOpDelay& other);
    ~QMOpDelay() override = default;

    QMOpDelay* clone() const override { return new QMOpDelay(*this); }
    const char* getClassName() const override { return "QMOpDelay"; }
    int32_t getTypeId() const override;
    // Silences the ring; the next block places the read position afresh.
    void reset() override;
    // The base behaviour; switching on gives a silent ring sized to Max Delay at the
    // current render rate (replaced only when the settings need another capacity), and
    // the next block places the read position.
    void setActive(bool state) override;
    void* getParameterBlock() override { return &block; }
    int32_t getParameterBlockSize() const override { return static_cast<int32_t>(sizeof block); }
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;
    const char* getShortName() const override { return "Delay"; }
    const char* getDescription() const override { return "A signal delay of variant time duration."; }

    // Copies the block (when given), folds Max Delay into 0 ... 5 and the scalar into
    // 0.001 ... 0.99, and derives delayLength: render rate x Max Delay, rounded up when not
    // whole. A new length moves the delay at the next block, through the cross-fade.
    void applyParameters(const void* source) override;
    // Output 0: input 0 delayed by ratio x delayLength samples (at least 1, at most the
    // ring), times Post Delay Scalar. A missing signal input counts as silence.
    void process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                 QMOpExecDesc* execDesc) override;

    int32_t getParameterCount() const override { return 2; }
    const char* getParameterName(int32_t index) const override;
    const char* getParameterDescription(int32_t index) const override;
    QMParameterType getParameterType(int32_t index) const override;
    QMIRange getIntegerRange(int32_t index) const override;
    QMFRange getRealRange(int32_t index) const override;
    bool hasReferenceValue(int32_t index) const override;
    double getReferenceValue(int32_t index) const override;
    int32_t getOptionCount(int32_t index) const override { return 0; }
    double getRealParameter(int32_t index) const override;
    int32_t setRealParameter(int32_t index, double value) override;
    bool isInputControllable(int32_t input) const override;

    const Parameters& getParameters() const { return block; }
    // The delay line length in samples that Max Delay stands for.
    int32_t getDelayLength() const { return delayLength; }
    // The ratio last handed to the delay line.
    double getCurrentRatio() const { return currentRatio; }
    // The delay in samples that a ratio gives with the current delayLength and ring.
    int32_t delaySamplesForRatio(double ratio) const;
    // For inspection between blocks only.
    const QMDelayLine& getDelayLine() const { return *delayLine; }
    // The ring capacity the settings need at a render rate and Max Delay (seconds): what
    // Max Delay reaches, rounded up, at least 257 samples (one more than a cross-fade) and
    // at most five seconds (truncated); 0 for a rate whose five seconds are no positive
    // number of samples.
    static int64_t ringCapacityFor(double sampleRate, double maxDelaySeconds);
    // The heap the operator takes: the object, its delay line and the ring.
    size_t getHeapBytes() const override;

private:
    // ringCapacityFor the render rate and the current Max Delay.
    int64_t ringCapacityForSettings() const;
    // Replaces the ring by one of the capacity the settings need when its own differs;
    // allocates, so never on the audio thread. A ring the allocator refuses leaves the old
    // one in place. The ring is silenced either way.
    void fitRing();
    // The whole capacity as ring length, silenced, positions at rest, no waiting request;
    // the next block places the read position.
    void silenceRing();
    // Asks the delay line for exactly samples of delay within its ring.
    void moveDelayTo(int32_t samples);

    Parameters block = {kDefaultScalar, kDefaultMaxDelay};
    // Never null. Its ring length is always its whole capacity, so that any delay up to the
    // capacity is a move of the read position and never a change of the ring.
    std::unique_ptr<QMDelayLine> delayLine;
    double currentRatio = 1.0;
    int32_t delayLength = 0;
    // False until a block has placed the read position for currentRatio and delayLength;
    // activation, reset and a new delayLength clear it.
    bool delayPlaced = false;
    // Ring samples written since the ring was last all zero, at most its capacity. Writes
    // start at position 0 after every silencing, so only positions 0 ... writtenSamples - 1
    // can hold anything: silencing zeroes just those, not the whole ring.
    int64_t writtenSamples = 0;
};

} // namespace quillmere
