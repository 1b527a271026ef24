#pragma once
// Audio thread: process, noteEvent, restart, release, isFinished, reset, applyParameters,
// the parameter getters and the typed setters run on it and never allocate, free, lock,
// log or wait. setActive allocates (on) or frees (off) the mix buffers and compressors:
// it runs where a voice is switched on or off (voice set-up, under the render lock), never
// inside a block. The constructors, clone, the destructor, getPortName and setPortCount
// allocate and run on the message and worker threads.
//
// The end point of a layer: what reaches its inputs is what the voice adds to the part's
// output channels. It applies a level envelope (a linear rise while the voice starts
// sounding, a linear fall after note-off), a volume and one block compressor per output
// channel, and spreads up to three panned channel groups over the outputs through the
// process-wide surround mixer. It is the only operator that can answer false from
// isFinished, so it decides when a released voice may be retired.

#include <cstddef>
#include <cstdint>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"
#include "synth/operators/QMOperator.h"

namespace quillmere {

class QMCompressor;
class QMControlValue;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the parameter block is stored byte for byte as little-endian chunk data"
#endif

// The parameter block, stored byte for byte as the operator's "attr" chunk. Volume,
// roll-off and threshold are encoded as a fraction of their range: x is stored as
// trunc((x - start) * 2147483647 / span), volume read as signed and the other two as
// unsigned 32-bit numbers.
struct QMOutputParameterBlock {
    double riseTime;      // seconds
    double releaseTime;   // seconds
    int32_t channels;     // panned channel groups, 0-3
    int32_t volume;       // encoded
    int32_t reserved;     // written as 0x7FFFFFFF or -1, never read
    uint32_t rollOff;     // encoded compressor release, seconds
    uint32_t threshold;   // encoded compressor threshold
    uint8_t flag;         // 1 in every block the system builds; not read
    uint8_t padding[3];
};
static_assert(sizeof(QMOutputParameterBlock) == 40, "the output block is 40 bytes");
static_assert(offsetof(QMOutputParameterBlock, channels) == 16 && offsetof(QMOutputParameterBlock, volume) == 20
                  && offsetof(QMOutputParameterBlock, reserved) == 24
                  && offsetof(QMOutputParameterBlock, rollOff) == 28
                  && offsetof(QMOutputParameterBlock, threshold) == 32 && offsetof(QMOutputParameterBlock, flag) == 36,
              "the output block layout is fixed");

// The patch-parameter control value behind one input, with its value at the start of the
// previous and of the current block, so gains can ramp between them.
struct qm_input_control {
    QMControlValue* control; // not owned; null when no patch parameter drives the input
    double current;
    double previous;
};

class QMOpOutput : public QMOperator {
public:
    static constexpr int32_t kBlockFrames = 256;
    // One mix buffer and one compressor per output channel, at most this many.
    static constexpr int32_t kMaxChannels = 8;
    static constexpr int32_t kControlRecords = 16;
    // Input count 1 + 4 * groups must stay below 16.
    static constexpr int32_t kMaxPanGroups = 3;
    static constexpr int32_t kInputsPerGroup = 4;
    static constexpr int32_t kParameterCount = 5;
    // Frames by which the compressors' look-ahead delays everything the operator adds.
    static constexpr int32_t kLookAheadFrames = 32;

    // Version gates of a stored operator, ((a * 100 + b) * 10 + c) * 100 of its "ver ".
    static constexpr int64_t kCurrentBlockVersion = 100100; // 1.0.1: the 40-byte block
    static constexpr int64_t kOldBlockVersion = 9300;       // 0.9.3: the 24-byte block
    static constexpr int32_t kOldBlockSize = 24;

    // Encoded values of the converted older blocks.
    static constexpr int32_t kFullScale = 0x7FFFFFFF;          // volume 1.0
    static constexpr uint32_t kOldRollOff = 0x79999980u;       // 3.8 seconds
    static constexpr uint32_t kOldThreshold = 0x59999980u;     // 0.723

    explicit QMOpOutput(QMRenderEngineAttributes* attributes);
    // From a stored "op  " chunk; its "ver " decides whether "attr" holds a current block,
    // an old 24-byte one to convert, or nothing to use (the defaults then).
    QMOpOutput(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    // The block and run values are copied; the copy owns fresh control records and gets
    // its own buffers and compressors when it is activated.
    QMOpOutput(const QMOpOutput& other);
    QMOpOutput& operator=(const QMOpOutput&) = delete;
    ~QMOpOutput() override;

    QMOpOutput* clone() const override { return new QMOpOutput(*this); }
    const char* getClassName() const override { return "QMOpOutput"; }
    // Zeroes the control records' values and ends the release.
    void reset() override;
    int32_t getTypeId() const override;
    void setActive(bool state) override;
    void* getParameterBlock() override { return &block; }
    int32_t getParameterBlockSize() const override { return static_cast<int32_t>(sizeof block); }

    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;
    // Inputs only, in steps of whole channel groups: count is raised to 1 + 4k; false when
    // it equals the present count, or it (or its raised value) is not below 16.
    bool setPortCount(int32_t kind, int32_t count) override;

    const char* getShortName() const override { return "Output"; }
    const char* getDescription() const override;
    void applyParameters(const void* block) override;
    // Adds this block's mix to outputs[0 ... outputCount - 1] (never overwrites them).
    // At most one block (256 frames) is mixed per call.
    void process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                 QMOpExecDesc* execDesc) override;
    // Every note event restarts the level, whatever the velocity.
    void noteEvent(int32_t key, double velocity) override;
    // Full level at once, and a voice taken again for a new note is no longer releasing.
    void restart(double velocity) override;
    void release() override;
    bool isFinished() const override;

    int32_t getParameterCount() const override { return kParameterCount; }
    bool canChangePortCount(int32_t kind) const override;
    const char* getParameterName(int32_t index) const override;
    const char* getParameterDescription(int32_t index) const override;
    QMParameterType getParameterType(int32_t index) const override;
    QMIRange getIntegerRange(int32_t index) const override;
    QMFRange getRealRange(int32_t index) const override;
    int32_t getIntegerParameter(int32_t index) const override { return 0; }
    double getRealParameter(int32_t index) const override;
    bool getBoolParameter(int32_t index) const override { return false; }
    // There are no integer or bool parameters: both refuse every index.
    int32_t setIntegerParameter(int32_t index, int32_t value) override;
    int32_t setBoolParameter(int32_t index, bool value) override;
    // kStatusPatchParameterOutOfRange when value lies outside [start, start + span) of the
    // index's range (an index without a parameter has an empty range), else kStatusDone.
    int32_t setRealParameter(int32_t index, double value) override;

    // Builds and applies a current block from a 24-byte block of the old layout: int32
    // channels at byte 0, double time at byte 16. Null changes nothing.
    virtual void convertOldBlock(const void* oldBlock);
    // The same from the other 24-byte layout: double time at byte 8, int32 channels at 16.
    virtual void convertOlderBlock(const void* oldBlock);

    // Run state, for the voice patch and the tests.
    double getLevel() const { return level; }
    int32_t getReleaseCount() const { return releaseCount; }
    double getRiseStep() const { return riseStep; }
    double getReleaseStep() const { return releaseStep; }
    double getVolume() const { return volume; }
    double getRollOff() const { return rollOff; }
    double getThreshold() const { return threshold; }
    // Number of output channels with a mix buffer and compressor (0 while inactive).
    int32_t getActiveChannelCount() const { return compressors.count(); }
    const QMCompressor* getCompressor(int32_t channel) const;
    const qm_input_control& getPanControl(int32_t group) const { return panControls[group]; }
    const qm_input_control& getMixControl(int32_t group) const { return mixControls[group]; }

    // The default parameter block of a new operator.
    static QMOutputParameterBlock defaultBlock();

    // The encoding of the volume, roll-off and threshold.
    static int64_t encodeFraction(double x, const QMFRange& range);
    static double decodeFraction(int64_t n, const QMFRange& range);

private:
    // The construction steps both constructors share.
    void initialiseRunState();
    // Sets the input count to 4 * channels + 1 without allocating: the weights and values
    // keep room for 16 inputs from construction on.
    void matchInputsToChannels();
    void reserveInputRoom();
    void applyConvertedBlock(int32_t channels, double time);
    // The attributes' render rate; 0 without attributes.
    double renderSampleRate() const;
    void setUpCompressor(QMCompressor& compressor) const;
    void freeChannels();

    QMOutputParameterBlock block;
    double riseStep = 0.0;
    double releaseStep = 0.0;
    double level = 0.0;
    int32_t releaseCount = 0;
    QMVector<QMCompressor*> compressors;
    double rollOff = 0.0;
    double threshold = 0.0;
    double volume = 0.0;
    double* mixBuffers[kMaxChannels] = {};
    qm_input_control panControls[kControlRecords] = {};
    qm_input_control mixControls[kControlRecords] = {};
};

} // namespace quillmere
