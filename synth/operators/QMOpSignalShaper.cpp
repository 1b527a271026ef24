#include "synth/operators/QMOpSignalShaper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/QMDspBase.h"
#include "foundation/QMByteOrder.h"
#include "foundation/QMRange.h"
#include "foundation/QMString.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

namespace {

// inUse: the table is there from construction on (1); a block holds it (2); the
// destructor takes it away (0, withdrawProcessing).
constexpr int32_t kIdle = 1;
constexpr int32_t kProcessing = 2;

constexpr int32_t kLastTableEntry = QMOpSignalShaper::kTableSize - 1;

// A stored coordinate outside the curve's square is brought to its nearest edge, so an
// overshoot stays an extreme instead of wrapping to some other place on the curve.
int32_t clampCoordinate(int32_t value)
{
    return std::min(QMOpSignalShaper::kFullScale, std::max(0, value));
}

// A coordinate given as a fraction: trunc(v * 32767) without undefined behaviour for any
// double (NaN reads as 0); clampCoordinate then brings it into range.
int32_t coordinateOfFraction(double value)
{
    return toInt32Saturated(value * QMOpSignalShaper::kFullScale);
}

double fractionOfCoordinate(int32_t value)
{
    return static_cast<double>(value) / QMOpSignalShaper::kFullScale;
}

// A curve under construction: integer points in ascending x, no two at the same x.
struct IntegerCurve {
    int32_t x[QMOpSignalShaper::kMaxPairs + 2];
    int32_t y[QMOpSignalShaper::kMaxPairs + 2];
    int32_t count = 0;

    // Before the first point with a larger x; a point at an equal x takes the new y.
    void insert(int32_t px, int32_t py)
    {
        int32_t index = 0;
        while (index < count && x[index] < px)
            ++index;
        if (index < count && x[index] == px) {
            y[index] = py;
            return;
        }
        for (int32_t k = count; k > index; --k) {
            x[k] = x[k - 1];
            y[k] = y[k - 1];
        }
        x[index] = px;
        y[index] = py;
        ++count;
    }
};

} // namespace

QMOpSignalShaper::Parameters QMOpSignalShaper::defaultParameters()
{
    Parameters defaults;
    std::memset(&defaults, 0, sizeof defaults);
    defaults.pairs[1][0] = kFullScale;
    defaults.pairs[1][1] = kFullScale;
    defaults.pairCount = 2;
    return defaults;
}

QMOpSignalShaper::QMOpSignalShaper(QMRenderEngineAttributes* engineAttributes)
    : QMOperator(engineAttributes), block(defaultParameters()), table(new double[kTableSize]())
{
    setPortCounts(1, 1);
    applyParameters(nullptr);
    inUse.store(kIdle, std::memory_order_release);
}

QMOpSignalShaper::QMOpSignalShaper(QMRenderEngineAttributes* engineAttributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(engineAttributes, chunk), block(defaultParameters()), table(new double[kTableSize]())
{
    setPortCounts(1, 1);
    const int64_t version = storedVersionNumber(chunk);
    const QMSmartPtr<QMRiffPacker> attr = chunk ? chunk->findChild(kAttrChunkId) : QMSmartPtr<QMRiffPacker>();
    if (version > kLastFractionLayout || !attr || attr->getData() == nullptr)
        applyParametersFromChunk(chunk);
    else
        applyOlderLayout(attr->getData(), attr->getDataSize(), version <= kLastCountFirstLayout);
    inUse.store(kIdle, std::memory_order_release);
}

QMOpSignalShaper::QMOpSignalShaper(const QMOpSignalShaper& other)
    : QMOperator(other), block(other.block), table(new double[kTableSize]), drive(other.drive)
{
    std::copy(other.table.get(), other.table.get() + kTableSize, table.get());
    std::memcpy(points, other.points, sizeof points);
    inUse.store(kIdle, std::memory_order_release);
}

QMOpSignalShaper::~QMOpSignalShaper()
{
    // Only from the idle state: a block running on another thread ends first.
    withdrawProcessing();
}

void QMOpSignalShaper::applyOlderLayout(const uint8_t* data, int32_t size, bool countFirst)
{
    // Both older layouts hold the coordinates as fractions of the curve's square; only
    // whole numbers that lie inside the stored data are read, the rest keep the defaults.
    Parameters converted = defaultParameters();
    const int32_t coordinatesAt = countFirst ? 8 : 0;
    const int32_t countAt = countFirst ? 0 : 256;
    for (int32_t i = 0; i < 2 * kMaxPairs; ++i) {
        const int32_t at = coordinatesAt + 8 * i;
        if (at + 8 > size)
            break;
        converted.pairs[i / 2][i % 2] = coordinateOfFraction(readLE<double>(data + at));
    }
    if (countAt + 4 <= size)
        converted.pairCount = readLE<int32_t>(data + countAt);
    applyParameters(&converted);
}

void QMOpSignalShaper::applyParameters(const void* source)
{
    copyIntoParameterBlock(source);

    IntegerCurve curve;
    if (block.pairCount == 1) {
        // One point says one level: the line through it. Folding the count instead would
        // pull in unused pairs and flatten the curve at their zeros.
        const int32_t y = clampCoordinate(block.pairs[0][1]);
        curve.insert(0, y);
        curve.insert(kFullScale, y);
    } else {
        const int32_t count = wrapInteger(block.pairCount, 2, kMaxPairs);
        // The curve spans the whole input range.
        block.pairs[0][0] = 0;
        block.pairs[count - 1][0] = kFullScale;
        // The default end points, replaced by the pairs at 0 and at full scale.
        curve.insert(0, 0);
        curve.insert(kFullScale, 0);
        for (int32_t i = 0; i < count; ++i) {
            block.pairs[i][0] = clampCoordinate(block.pairs[i][0]);
            block.pairs[i][1] = clampCoordinate(block.pairs[i][1]);
            curve.insert(block.pairs[i][0], block.pairs[i][1]);
        }
    }

    const int32_t count = std::min(kMaxPairs, curve.count);
    for (int32_t i = 0; i < count; ++i) {
        // The integers themselves go back to the block, so applying a block again (or
        // storing and loading it) never shifts a coordinate by a rounding step.
        block.pairs[i][0] = curve.x[i];
        block.pairs[i][1] = curve.y[i];
        points[i][0] = fractionOfCoordinate(curve.x[i]);
        points[i][1] = fractionOfCoordinate(curve.y[i]);
    }
    for (int32_t i = count; i < kMaxPairs; ++i) {
        points[i][0] = 0.0;
        points[i][1] = 0.0;
    }
    block.pairCount = count;
    renderTable(points, count);
}

void QMOpSignalShaper::renderTable(const double (*curve)[2], int32_t count)
{
    // Each pair of neighbouring points a, b gets round((b.x - a.x) * 4096) entries (halves
    // up) stepping from a.y towards b.y; the rest of the table repeats the last entry.
    double* entries = table.get();
    int32_t written = 0;
    double last = 0.0;
    for (int32_t k = 1; k < count && written < kTableSize; ++k) {
        const double ax = curve[k - 1][0];
        const double ay = curve[k - 1][1];
        const int64_t n = toInt64Saturated(std::round((curve[k][0] - ax) * kTableSize));
        if (n <= 0)
            continue;
        const double step = (curve[k][1] - ay) / static_cast<double>(n);
        for (int64_t m = 0; m < n && written < kTableSize; ++m) {
            last = ay + static_cast<double>(m) * step;
            entries[written++] = last;
        }
    }
    if (written == 0)
        last = count > 0 ? curve[count - 1][1] : 0.0;
    std::fill(entries + written, entries + kTableSize, last);
}

void QMOpSignalShaper::setActive(bool state)
{
    QMOperator::setActive(state);
    if (state)
        drive.control = controlValueForInput(0);
}

void QMOpSignalShaper::reset()
{
    drive.currentValue = 0.0;
    drive.previousValue = 0.0;
}

QMSmartPtr<QMString> QMOpSignalShaper::getPortName(int32_t kind, int32_t index) const
{
    if (kind == kInputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Input (index) Signal"));
    if (kind == kOutputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Distorted Output Signal"));
    return QMSmartPtr<QMString>();
}

const char* QMOpSignalShaper::getParameterName(int32_t index) const
{
    return index == 0 ? "Breakpoints" : nullptr;
}

const char* QMOpSignalShaper::getParameterDescription(int32_t index) const
{
    return index == 0 ? "Segment Breakpoint Editor" : nullptr;
}

QMParameterType QMOpSignalShaper::getParameterType(int32_t index) const
{
    return index == 0 ? kParameterBreakpoints : kParameterNone;
}

int32_t QMOpSignalShaper::getBreakpointParameter(int32_t index, const double** curvePoints) const
{
    if (index != 0)
        return QMOperator::getBreakpointParameter(index, curvePoints);
    if (curvePoints != nullptr)
        *curvePoints = &points[0][0];
    return std::max(0, block.pairCount);
}

int32_t QMOpSignalShaper::setBreakpointParameter(int32_t index, int32_t count, const double* curvePoints)
{
    if (count > kMaxPairs)
        count = kMaxPairs;
    // An empty curve has nothing to draw; refused before anything is written.
    if (index != 0 || count < 1 || curvePoints == nullptr)
        return kStatusRefused;
    for (int32_t i = 0; i < 2 * count; ++i)
        block.pairs[i / 2][i % 2] = coordinateOfFraction(curvePoints[i]);
    // Points beyond the new count are cleared: left standing, a shorter curve would carry
    // the old one's tail into the stored block, and setting the same curve again would
    // not give the same bytes.
    for (int32_t i = count; i < kMaxPairs; ++i) {
        block.pairs[i][0] = 0;
        block.pairs[i][1] = 0;
    }
    block.pairCount = count;
    applyParameters(&block);
    return kStatusDone;
}

void QMOpSignalShaper::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                               int32_t frames, QMOpExecDesc* execDesc)
{
    if (frames <= 0)
        return;
    double* out = (outputs != nullptr && outputCount > 0) ? outputs[0] : nullptr;
    int32_t idle = kIdle;
    if (!inUse.compare_exchange_strong(idle, kProcessing, std::memory_order_acq_rel, std::memory_order_acquire)) {
        if (out != nullptr)
            std::fill(out, out + frames, 0.0);
        return;
    }

    double driveStart = 1.0;
    double driveEnd = 1.0;
    if (drive.control != nullptr) {
        drive.previousValue = drive.currentValue;
        drive.currentValue = drive.control->getCurrentValue();
        driveStart = drive.previousValue;
        driveEnd = drive.currentValue;
    }

    if (out != nullptr) {
        const double* in = (inputs != nullptr && inputCount > 0) ? inputs[0] : nullptr;
        const double* entries = table.get();
        const double step = (driveEnd - driveStart) / frames;
        double gain = driveStart;
        for (int32_t i = 0; i < frames; ++i) {
            double driven = (in != nullptr ? in[i] : 0.0) * gain;
            // NaN has no place on the curve: it is shaped as silence.
            if (std::isnan(driven))
                driven = 0.0;
            int64_t index = toInt64Saturated((driven + 1.0) * 0.5 * kTableSize);
            index = index < 0 ? 0 : (index > kLastTableEntry ? kLastTableEntry : index);
            out[i] = entries[index] * 2.0 - 1.0;
            gain += step;
        }
    }

    QMOperator::process(inputCount, inputs, outputCount, outputs, frames, execDesc);
    inUse.store(kIdle, std::memory_order_release);
}

} // namespace quillmere
