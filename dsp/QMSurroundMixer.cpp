#include "dsp/QMSurroundMixer.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "foundation/QMRange.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {

namespace {

// Equal power: the square root of the share each side gets.
constexpr double kSquareRootExponent = 0.5;
constexpr int64_t kLastEntry = QMSignalDistorter::kTableSize - 1;
constexpr double kCentrePan = 0.5;
// What a missing spread input means: the last channel pair, as with an explicit 1.0.
constexpr double kLastPairSpread = 1.0;

// The published mixer. Constant-initialised, so it reads as null (never as garbage) even
// from a static initialiser that runs before this file's own.
std::atomic<QMSurroundMixer*> sharedMixer{nullptr};

// Owns the process-wide mixer through a counted holder and withdraws it from readers
// before the holder releases it at exit.
struct SharedMixer {
    explicit SharedMixer(QMSurroundMixer* mixer)
        : holder(mixer)
    {
        // Release: a reader that sees the pointer sees the finished table.
        sharedMixer.store(mixer, std::memory_order_release);
    }
    ~SharedMixer() { sharedMixer.store(nullptr, std::memory_order_release); }

    QMSmartPtr<QMSurroundMixer> holder;
};

// T(v) = table[min(4095, trunc(|v| * 4096))]. A NaN v reads entry 0 (silence).
inline double root(const double* table, double v)
{
    int64_t index = toInt64Saturated(std::fabs(v) * QMSignalDistorter::kTableSize);
    if (index > kLastEntry)
        index = kLastEntry;
    return table[index];
}

// Whether the arrays of count samples share no byte, so a kernel may read ahead of its writes.
bool disjoint(const double* a, const double* b, int32_t count)
{
    const std::uintptr_t pa = reinterpret_cast<std::uintptr_t>(a);
    const std::uintptr_t pb = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t bytes = static_cast<std::uintptr_t>(count) * sizeof(double);
    return pa + bytes <= pb || pb + bytes <= pa;
}

// left[i] += x[i] * leftShare * g, right[i] += x[i] * rightShare * g for one gain g, on
// arrays that do not overlap: a loop the compiler vectorises, each product formed in the
// order of the per-sample rule.
void panConstantKernel(double* __restrict__ left, double* __restrict__ right, const double* __restrict__ in,
                       int32_t count, double leftShare, double rightShare, double g)
{
    for (int32_t i = 0; i < count; ++i) {
        const double x = in[i];
        left[i] += x * leftShare * g;
        right[i] += x * rightShare * g;
    }
}

// Whether p = pan[i] * scale names one table entry pair for the whole block: the scale does
// not move (a zero step leaves it where it is; the lookup reads |p| and 1 - p, so the sign
// of a zero does not matter) and every pan value has the bits of the first. Written as an
// OR of differences so that it vectorises; equal values of other bits (0.0 and -0.0) merely
// take the per-sample path.
bool panIsConstant(const double* pan, int32_t count, double scaleStep)
{
    if (scaleStep != 0.0)
        return false;
    if (pan == nullptr)
        return true;
    return allSameBits(pan, count, pan[0]);
}

// The two-channel rule: left += in * T(1 - p) * g, right += in * T(p) * g, with p the pan
// times a ramped scale and g the ramped gain.
void panPair(double* left, double* right, const double* table, const double* in, int32_t count, const double* pan,
             double scaleStart, double scaleEnd, double gainStart, double gainEnd)
{
    const double scaleStep = (scaleEnd - scaleStart) / count;
    const double gainStep = (gainEnd - gainStart) / count;
    if (panIsConstant(pan, count, scaleStep)) {
        // A pan that holds still for the block (a constant or no pan input, the usual case):
        // its two shares are looked up once.
        const double p = (pan != nullptr ? pan[0] : kCentrePan) * scaleStart;
        const double leftShare = root(table, 1.0 - p);
        const double rightShare = root(table, p);
        // Sample 0 takes the start gain and every later one the gain after one step; with a
        // zero step that is the gain of them all (a first step can still turn -0.0 into 0.0).
        double g = gainStart;
        const double x0 = in[0];
        left[0] += x0 * leftShare * g;
        right[0] += x0 * rightShare * g;
        g += gainStep;
        if (gainStep == 0.0 && disjoint(left, right, count) && disjoint(left, in, count)
            && disjoint(right, in, count)) {
            panConstantKernel(left + 1, right + 1, in + 1, count - 1, leftShare, rightShare, g);
            return;
        }
        for (int32_t i = 1; i < count; ++i) {
            const double x = in[i];
            left[i] += x * leftShare * g;
            right[i] += x * rightShare * g;
            g += gainStep;
        }
        return;
    }
    double scale = scaleStart;
    double g = gainStart;
    for (int32_t i = 0; i < count; ++i) {
        const double p = (pan != nullptr ? pan[i] : kCentrePan) * scale;
        const double x = in[i];
        left[i] += x * root(table, 1.0 - p) * g;
        right[i] += x * root(table, p) * g;
        scale += scaleStep;
        g += gainStep;
    }
}

// Places each sample between two neighbouring channel pairs of a K-channel layout. The
// pairs sit at equal steps of the spread, pair 0 at 0 and the last at 1, so every spread
// in [0, 1] lands between two pairs that exist, at any K of 4 or more, and an equal-power
// cross-fade between them keeps the loudness. (Pair boundaries at multiples of a step
// that grows with fewer pairs would leave layouts of up to 8 channels with no boundary
// below 1, and a 4-channel one with a step of 2 / 0: silent voices.)
void spreadOverPairs(double* const* outs, int32_t channels, const double* table, const double* in, int32_t count,
                     const double* pan, const double* spread, double gainStart, double gainEnd)
{
    const int32_t pairs = channels / 2;
    const int32_t lastSegment = pairs - 2;
    const double invStep = static_cast<double>(pairs - 1);
    const double gainStep = (gainEnd - gainStart) / count;
    double g = gainStart;
    for (int32_t i = 0; i < count; ++i) {
        const double s = clampDouble(spread != nullptr ? spread[i] : kLastPairSpread, 0.0, 1.0);
        const double position = s * invStep;
        int32_t segment = toInt32Saturated(position);
        if (segment > lastSegment)
            segment = lastSegment;
        const double f = clampDouble(position - segment, 0.0, 1.0);
        const double a = pan != nullptr ? pan[i] : kCentrePan;
        const double x = in[i];
        const double leftShare = root(table, 1.0 - a);
        const double rightShare = root(table, a);
        const double nearShare = root(table, 1.0 - f);
        const double farShare = root(table, f);
        const int32_t j = segment * 2;
        outs[j][i] += x * leftShare * nearShare * g;
        outs[j + 1][i] += x * rightShare * nearShare * g;
        outs[j + 2][i] += x * leftShare * farShare * g;
        outs[j + 3][i] += x * rightShare * farShare * g;
        g += gainStep;
    }
}

// Builds the process-wide mixer before main, so that no thread started later (an audio
// thread least of all) can be the first to ask for it.
[[maybe_unused]] const bool mixerBuiltBeforeMain = (QMSurroundMixer::initialise(), true);

} // namespace

QMSurroundMixer::QMSurroundMixer()
    : distorter(new QMSignalDistorter(kSquareRootExponent, QMSignalDistorter::kPowerCurve))
{
    distorter->setActive(true);
}

QMSurroundMixer::QMSurroundMixer(const QMSurroundMixer& other)
    : QMDspBase(other), distorter(new QMSignalDistorter(kSquareRootExponent, QMSignalDistorter::kPowerCurve))
{
    distorter->setActive(true);
}

QMSurroundMixer::~QMSurroundMixer() = default;

void QMSurroundMixer::initialise()
{
    // A local static is built exactly once even when threads race here; later calls only
    // read its guard.
    static SharedMixer shared(new QMSurroundMixer);
}

QMSurroundMixer* QMSurroundMixer::instance()
{
    return sharedMixer.load(std::memory_order_acquire);
}

QMObject* QMSurroundMixer::clone() const
{
    return new QMSurroundMixer(*this);
}

void QMSurroundMixer::setActive(bool state)
{
    QMDspBase::setActive(state);
    distorter->setActive(state);
}

void QMSurroundMixer::mix(double* const* outs, int32_t channelCount, const double* in, int32_t count,
                          const double* pan, double panScaleStart, double panScaleEnd, const double* spread,
                          double reservedStart, double reservedEnd, double gainStart, double gainEnd) const
{
    if (outs == nullptr || in == nullptr || count <= 0 || channelCount < 1)
        return;
    const int32_t channels = channelCount > 2 ? channelCount & ~1 : channelCount;
    for (int32_t c = 0; c < channels; ++c)
        if (outs[c] == nullptr)
            return;

    if (channels == 1) {
        mixWithRamp(count, outs[0], in, gainStart, gainEnd);
        return;
    }
    // Without the table every panned share is 0; writing nothing keeps an infinite input
    // from turning the buffers into NaN through inf * 0.
    const double* table = distorter->getTable();
    if (table == nullptr)
        return;
    if (channels == 2) {
        panPair(outs[0], outs[1], table, in, count, pan, panScaleStart, panScaleEnd, gainStart, gainEnd);
        return;
    }
    const double firstSpread = spread != nullptr ? spread[0] : kLastPairSpread;
    if (firstSpread == 1.0) {
        panPair(outs[channels - 2], outs[channels - 1], table, in, count, pan, 1.0, 1.0, gainStart, gainEnd);
        return;
    }
    spreadOverPairs(outs, channels, table, in, count, pan, spread, gainStart, gainEnd);
}

} // namespace quillmere
