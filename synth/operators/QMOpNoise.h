#pragma once
// Audio thread: process, reset, applyParameters, the getters and the typed setters run on
// it; none allocates, frees, locks, logs or waits. setActive may run on any thread: off the
// audio thread it waits (1 ms sleeps) for a block in progress to end before dropping the
// generator; it never allocates (the generator is rebuilt in storage the operator owns).
// The constructors, clone and getPortName allocate and run on the message and worker threads.
//
// A source operator of random signals: white noise, a random walk driven by input 0, or,
// while input 1 is connected, random segments whose length in milliseconds input 1 gives.
// Each block draws from the engine attributes' noise source (the process-wide generator
// unless a patch analysis renders the voice with a seeded one).

#include <cstdint>
#include <optional>

#include "dsp/QMNoiseGenerator.h"
#include "synth/operators/QMInputGain.h"
#include "synth/operators/QMOperator.h"

namespace quillmere {

class QMOpNoise : public QMOperator {
public:
    // The stored parameter block.
    struct Parameters {
        int32_t noiseType;   // offset 0: 1 white, 2 brown
        uint8_t interpolate; // offset 4: a bool byte; any value but 0 reads as true
        uint8_t reserved[3]; // offset 5
    };
    static_assert(sizeof(Parameters) == 8, "the noise block is 8 bytes");

    static constexpr int32_t kNoiseTypeIndex = 0;
    static constexpr int32_t kInterpolateIndex = 1;
    static constexpr int32_t kWhite = 1;
    static constexpr int32_t kBrown = 2;
    static constexpr int32_t kOptionCount = 2;
    // Operator chunks whose version number (a * 100000 + b * 1000 + c * 100 of "ver ")
    // does not exceed this predate the block: their "attr" is not read.
    static constexpr int64_t kOldestVersion = 99999;

    // White noise without interpolation; no generator until activated.
    explicit QMOpNoise(QMRenderEngineAttributes* attributes);
    QMOpNoise(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    // Copies the parameters and the control record; the copy has no generator (and inUse 0)
    // until it is activated.
    QMOpNoise(const QMOpNoise& other);
    // Goes through setActive(false), so it waits for a block in progress.
    ~QMOpNoise() override;

    QMOpNoise* clone() const override;
    const char* getClassName() const override { return "QMOpNoise"; }
    int32_t getTypeId() const override;
    // While active: the generator back to 0 and the control values read forgotten.
    void reset() override;
    // Drops the generator (after any block in progress) and, when switching on, builds a
    // fresh one for the render rate and publishes it through inUse.
    void setActive(bool state) override;
    void* getParameterBlock() override { return &block; }
    int32_t getParameterBlockSize() const override { return static_cast<int32_t>(sizeof block); }
    // Inputs 0 "Brownian Deviation" and 1 "Change Interval", output 0 "Noise Signal".
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;

    const char* getShortName() const override { return "Noise"; }
    const char* getDescription() const override
    {
        return "A random signal source, which may be either brown or white noise pattern.";
    }
    // Copies the block (when given), folds the noise type into 1 to 2 and hands type and
    // interpolation to the generator while active.
    void applyParameters(const void* source) override;
    // Without a generator output 0 is silence and nothing else happens (no level taps).
    void process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                 QMOpExecDesc* execDesc) override;

    int32_t getParameterCount() const override { return 2; }
    const char* getParameterName(int32_t index) const override;
    const char* getParameterDescription(int32_t index) const override;
    QMParameterType getParameterType(int32_t index) const override;
    int32_t getOptionCount(int32_t index) const override;
    int64_t getOptionValue(int32_t index, int32_t option) const override;
    const char* getOptionName(int32_t index, int32_t option) const override;
    int32_t getOptionParameter(int32_t index) const override;
    bool getBoolParameter(int32_t index) const override;
    int32_t setOptionParameter(int32_t index, int32_t option) override;
    int32_t setBoolParameter(int32_t index, bool value) override;

    const Parameters& getParameters() const { return block; }
    // The generator while active, else null. For inspection between blocks only.
    const QMNoiseGenerator* getGenerator() const { return generator ? &*generator : nullptr; }

private:
    Parameters block = {kWhite, 0, {0, 0, 0}};
    // Present only while active; inUse (0 none, 1 idle, 2 in use) tells other threads so.
    std::optional<QMNoiseGenerator> generator;
    // The control value that scales input 1's durations and what it read at this block
    // and at the one before.
    QMInputGain intervalControl;
};

} // namespace quillmere
