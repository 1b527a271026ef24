#pragma once
// Audio thread: process, applyParameters, setBreakpointParameter, reset, setActive, the
// getters and the other (refusing) setters run on it; none allocates, frees, locks, logs
// or waits: the curve is kept in fixed arrays and its 4096-entry transfer table, owned
// from construction on, is rebuilt in place. The constructors, clone and getPortName
// allocate, and the destructor frees and waits (1 ms sleeps) for a block running on
// another thread; they run on the message and worker threads.
//
// Bends its input through a transfer curve of up to 16 breakpoints in [0, 1] x [0, 1]:
// the table maps the input range [-1, 1] (after a drive that the patch parameter bound to
// input 0 gives, ramped over the block) through the curve onto [-1, 1]. The table is the
// one a breakpoint-mode QMSignalDistorter builds from the same points, and the lookup is
// that distorter's, so the shaper sounds exactly like it without touching the heap when
// the curve changes. A shaper shapes from its first block, activated or not.
//
// Stored blocks come in three layouts, told apart by the operator chunk's "ver ": the
// current one (16 int32 pairs and a pair count), and two older ones of 32 doubles in
// [0, 1] with the pair count after them or before them; both older ones are converted
// into the current one.

#include <cstdint>
#include <memory>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

class QMControlValue;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the parameter block is stored byte for byte as little-endian chunk data"
#endif

class QMOpSignalShaper : public QMOperator {
public:
    static constexpr int32_t kMaxPairs = 16;
    // A curve coordinate in [0, 1] is stored as trunc(coordinate * kFullScale).
    static constexpr int32_t kFullScale = 32767;
    static constexpr int32_t kTableSize = 4096;

    // The stored parameter block, byte for byte the operator's "attr" chunk.
    struct Parameters {
        int32_t pairs[kMaxPairs][2]; // offset 0: (x, y), each a coordinate times 32767
        int32_t pairCount;           // offset 128: pairs in use
    };
    static_assert(sizeof(Parameters) == 132, "the signal shaper block is 132 bytes");

    // Version gates of a stored operator, a * 100000 + b * 1000 + c * 100 of its "ver ".
    // Above kLastFractionLayout the block is current; above kLastCountFirstLayout it holds
    // 32 doubles and then the pair count at byte 256; otherwise the pair count at byte 0
    // and 32 doubles from byte 8.
    static constexpr int64_t kLastFractionLayout = 102999;
    static constexpr int64_t kLastCountFirstLayout = 9299;
    static constexpr int32_t kOlderLayoutSize = 264;

    // The identity curve: (0, 0) and (1, 1).
    explicit QMOpSignalShaper(QMRenderEngineAttributes* attributes);
    // The block as the chunk's "ver " says it is laid out; what the stored data lacks
    // keeps the defaults.
    QMOpSignalShaper(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    // The block, the curve, the table (a copy of its own) and the input's control record.
    QMOpSignalShaper(const QMOpSignalShaper& other);
    QMOpSignalShaper& operator=(const QMOpSignalShaper&) = delete;
    // Waits for a block in progress on another thread before the table goes.
    ~QMOpSignalShaper() override;

    QMOpSignalShaper* clone() const override { return new QMOpSignalShaper(*this); }
    const char* getClassName() const override { return "QMOpSignalShaper"; }
    int32_t getTypeId() const override { return kClassIdSignalShaper; }
    // Forgets the drive read so far: the next bound block ramps up from 0.
    void reset() override;
    // Switching on binds input 0's drive to the control value that getInputValue(0) names.
    void setActive(bool state) override;
    void* getParameterBlock() override { return &block; }
    int32_t getParameterBlockSize() const override { return static_cast<int32_t>(sizeof block); }
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;

    const char* getShortName() const override { return "Signal Shaper"; }
    const char* getDescription() const override { return "A signal distortortion curve mapper."; }
    // Copies the block (when given) and rebuilds the curve and the table from it:
    //  - a pair count of 1 is a level line through its one point; any other count is
    //    folded into 2 ... 16;
    //  - the first pair's x becomes 0 and the last pair's x 32767;
    //  - coordinates are clamped into 0 ... 32767;
    //  - pairs are sorted by x, equal x merging with the later y winning, and written back
    //    with the count of distinct points.
    void applyParameters(const void* source) override;
    // Output 0 = the curve applied to input 0 times the drive; every sample is written.
    void process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                 QMOpExecDesc* execDesc) override;

    int32_t getParameterCount() const override { return 1; }
    const char* getParameterName(int32_t index) const override;
    const char* getParameterDescription(int32_t index) const override;
    QMParameterType getParameterType(int32_t index) const override;
    int32_t getOptionCount(int32_t index) const override { return 0; }
    // Index 0: the pair count, with points set to the curve's (x, y) pairs in ascending x.
    int32_t getBreakpointParameter(int32_t index, const double** points) const override;
    // Index 0: count pairs (x0, y0, x1, y1, ...; at most 16 taken) become the curve, each
    // coordinate clamped into [0, 1]. Refused, with nothing changed, for another index, a
    // count below 1 or no points.
    int32_t setBreakpointParameter(int32_t index, int32_t count, const double* points) override;

    // For the tests (between blocks only).
    const Parameters& getParameters() const { return block; }
    // The 4096 transfer entries in [0, 1].
    const double* getTable() const { return table.get(); }
    QMControlValue* getDriveControl() const { return drive.control; }

    static Parameters defaultParameters();

private:
    // The patch parameter that drives input 0 and what it read at this block and the one
    // before, so the drive can ramp between them.
    struct DriveRecord {
        QMControlValue* control = nullptr;
        double currentValue = 0.0;
        double previousValue = 0.0;
    };

    // Converts a 264-byte block of an older layout (as far as the data reaches) and
    // applies it.
    void applyOlderLayout(const uint8_t* data, int32_t size, bool countFirst);
    // The curve's points laid over the table as a breakpoint envelope renders them.
    void renderTable(const double (*curve)[2], int32_t count);

    Parameters block;
    std::unique_ptr<double[]> table;
    double points[kMaxPairs][2] = {};
    DriveRecord drive;
};

} // namespace quillmere
