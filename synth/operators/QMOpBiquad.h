#pragma once
// Audio thread: process, reset, setActive, applyParameters, the getters and the typed
// setters run on it; none allocates, frees, locks, logs or waits (a parameter change
// rebuilds the filter in storage the operator owns). The constructors, clone and
// getPortName allocate and run on the message and worker threads.
//
// The biquad operator: filters its signal input (input 3) with a QMBiquadFilter whose
// centre frequency and Q come from the first samples of inputs 0 and 1, once per block,
// each scaled by its input weight and, when a patch parameter drives the input, by that
// control value. Input 2 is a port without a use; it is never read.

#include <cstdint>
#include <optional>

#include "dsp/QMBiquadFilter.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "synth/operators/QMOperator.h"

namespace quillmere {

class QMOpBiquad : public QMOperator {
public:
    // The stored parameter block, byte for byte the operator's "attr" chunk.
    struct Parameters {
        int32_t filterType; // offset 0: the QMBiquadFilter type 1 ... 5 (option position + 1)
    };
    static_assert(sizeof(Parameters) == 4, "the biquad block is 4 bytes");

    static constexpr int32_t kFilterTypeIndex = 0;
    static constexpr int32_t kOptionCount = 5;
    static constexpr int32_t kDefaultFilterType = QMBiquadFilter::kBandPass;
    // The Q that activation and reset give the filter until the Q input sets its own.
    static constexpr double kRestingQ = 0.5;

    // Input ports.
    static constexpr int32_t kFrequencyInput = 0;
    static constexpr int32_t kQInput = 1;
    static constexpr int32_t kUnusedInput = 2;
    static constexpr int32_t kSignalInput = 3;

    // Band-pass; the filter is built and inactive; four inputs, one output.
    explicit QMOpBiquad(QMRenderEngineAttributes* attributes);
    // A stored biquad: the chunk's first "attr" over the defaults.
    QMOpBiquad(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    // Copies the block and builds a filter of its own from the copied type, as a
    // parameter change does; never shares the source's filter.
    QMOpBiquad(const QMOpBiquad& other);
    ~QMOpBiquad() override = default;

    QMOpBiquad* clone() const override { return new QMOpBiquad(*this); }
    const char* getClassName() const override { return "QMOpBiquad"; }
    int32_t getTypeId() const override;
    // The filter's reset; while active, smoothing 1 / render rate and Q 0.5 again.
    void reset() override;
    // The base behaviour; the filter activated with the flag and the render rate, and when
    // switching on also smoothing 1 / render rate and Q 0.5.
    void setActive(bool state) override;
    void* getParameterBlock() override { return &block; }
    int32_t getParameterBlockSize() const override { return static_cast<int32_t>(sizeof block); }
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;
    const char* getShortName() const override { return "Biquad"; }
    const char* getDescription() const override { return "Biquad IIR Filter"; }

    // Copies the block (when given), folds the type into 1 ... 5 and replaces the filter by
    // a fresh one of that type, activated with the operator's flag and the render rate. The
    // fresh filter keeps its constructor's smoothing (1) and Q (1) until the next
    // activation or reset.
    void applyParameters(const void* source) override;
    // Frequency and Q from the first samples of inputs 0 and 1, then input 3 filtered into
    // output 0. A missing input counts as silence.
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
    int32_t setOptionParameter(int32_t index, int32_t option) override;
    bool isInputControllable(int32_t input) const override;

    const Parameters& getParameters() const { return block; }
    // For inspection between blocks only.
    const QMBiquadFilter& getFilter() const { return *filter; }

private:
    // The weight of an input times the control value that drives it, if any.
    double inputGain(int32_t input) const;

    Parameters block = {kDefaultFilterType};
    // Always present once constructed; held in place so that rebuilding it on a parameter
    // change never touches the heap.
    std::optional<QMBiquadFilter> filter;
};

} // namespace quillmere
