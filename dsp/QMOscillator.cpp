#include "dsp/QMOscillator.h"

#include <algorithm>
#include <cstdint>

#include "dsp/QMWaveforms.h"
#include "foundation/QMRange.h"

namespace quillmere {

namespace {

// The slowest frequency the oscillator runs at: a zero or missing frequency would freeze
// the read position. A single-precision 0.1 widened.
constexpr double kStandstillFrequency = (double)0.1f;
// The largest start phase, a single-precision 0.99 widened.
constexpr double kLargestPhaseOffset = (double)0.99f;

// Samples whose steps are formed ahead of the read loop in one pass.
constexpr int32_t kStagedFrames = 256;

// The read position moved on by step within a table of length points.
inline double advancePosition(double position, double step, int32_t length, double lengthAsDouble)
{
    position += step;
    // Negative frequencies reflect the read position rather than wrapping it.
    if (position < 0.0)
        position = -position;
    // Written as "not below" so that a NaN position (an infinite step met by an infinite one
    // of the other sign) is caught here too.
    if (!(position < lengthAsDouble)) {
        // The saturated conversion keeps an infinite or NaN position defined: its fraction
        // is not finite, so it lands in the restart below.
        const int64_t whole = toInt64Saturated(position);
        position = static_cast<double>(whole % length) + (position - static_cast<double>(whole));
        if (!(position < lengthAsDouble))
            position = 0.0;
    }
    return position;
}

// The oscillator's loop on plain values: n samples of out read from points at position,
// which advances by pointsPerHertz * f per sample, f the frequency input times the gain (or
// the gain alone) with the gain growing by step. Answers the position after the block and
// leaves the gain after it in gain.
inline double runTable(const double* points, int32_t length, double pointsPerHertz, double position, double* out,
                       const double* frequencyIn, int32_t n, double& gain, double step)
{
    const double lengthAsDouble = length;
    double g = gain;
    for (int32_t i = 0; i < n; ++i) {
        // 0 <= position < length here, so the plain conversion is the saturated one.
        out[i] = points[static_cast<int64_t>(position)];

        // Read after the write above: a caller may hand in the output as its own frequency
        // input.
        double frequency = frequencyIn != nullptr ? frequencyIn[i] * g : g;
        g += step;
        if (frequency == 0.0 || frequency != frequency)
            frequency = kStandstillFrequency;
        position = advancePosition(position, pointsPerHertz * frequency, length, lengthAsDouble);
    }
    gain = g;
    return position;
}

// Whether the arrays of count samples share no byte.
bool disjoint(const double* a, const double* b, int32_t count)
{
    const std::uintptr_t pa = reinterpret_cast<std::uintptr_t>(a);
    const std::uintptr_t pb = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t bytes = static_cast<std::uintptr_t>(count) * sizeof(double);
    return pa + bytes <= pb || pb + bytes <= pa;
}

// steps[i] = pointsPerHertz * f, f the frequency input times one gain (or the gain alone),
// a zero or NaN f read as the standstill frequency: the per-sample rule for a gain that does
// not move, on arrays that do not overlap, in a loop the compiler vectorises.
void fillSteps(double* __restrict__ steps, const double* __restrict__ frequencyIn, int32_t n, double gain,
               double pointsPerHertz)
{
    for (int32_t i = 0; i < n; ++i) {
        double frequency = frequencyIn != nullptr ? frequencyIn[i] * gain : gain;
        if (frequency == 0.0 || frequency != frequency)
            frequency = kStandstillFrequency;
        steps[i] = pointsPerHertz * frequency;
    }
}

// The read loop alone, the position advancing by steps computed beforehand: all that is
// left on the loop-carried chain is one addition and the two range tests.
double runSteps(const double* points, int32_t length, double position, double* out, const double* steps, int32_t n)
{
    const double lengthAsDouble = length;
    for (int32_t i = 0; i < n; ++i) {
        out[i] = points[static_cast<int64_t>(position)];
        position = advancePosition(position, steps[i], length, lengthAsDouble);
    }
    return position;
}

} // namespace

QMOscillator::QMOscillator(int32_t waveform)
    : waveform(waveform)
{
}

QMOscillator::QMOscillator(const QMOscillator& other)
    : QMDspBase(other),
      table(other.table),
      waveform(other.waveform),
      phase(other.phase),
      phaseOffset(other.phaseOffset),
      tableLength(other.tableLength),
      sampleRate(other.sampleRate),
      increment(other.increment)
{
}

QMObject* QMOscillator::clone() const
{
    return new QMOscillator(*this);
}

void QMOscillator::reset()
{
    phase = tableLength * phaseOffset;
}

void QMOscillator::activate(bool active, double newSampleRate)
{
    setActive(active);
    if (!active)
        return;
    sampleRate = newSampleRate;
    int32_t length = 0;
    table = QMWaveforms::instance()->getTable(length, waveform);
    tableLength = length;
    increment = tableLength / sampleRate;
}

void QMOscillator::process(double* out, const double* frequencyIn, int32_t count, double gainStart,
                           double gainEnd)
{
    if (out == nullptr || count <= 0)
        return;
    if (table == nullptr || tableLength <= 0) {
        for (int32_t i = 0; i < count; ++i)
            out[i] = 0.0;
        return;
    }

    // The fields are copied into locals before the first sample is written and the phase is
    // stored after the last. out is a plain double array which, as far as the compiler can
    // tell, may overlap this object: reading the fields through the object inside the loop
    // forced a store and a reload of the phase on every sample. A caller's block never does
    // overlap the object; one that did would still get the rule's samples, and the phase
    // kept afterwards would be the oscillator's, not a sample.
    const double* const points = table;
    const int32_t length = tableLength;
    const double pointsPerHertz = increment;
    double position = phase;
    // Every lookup relies on 0 <= position < length; the loop keeps it so.
    if (!(position >= 0.0 && position < length))
        position = 0.0;
    const double step = (gainEnd - gainStart) / count;
    double gain = gainStart;

    if (step == 0.0 && (frequencyIn == nullptr || disjoint(out, frequencyIn, count))) {
        // A gain that holds for the block (the control value did not move): sample 0 takes
        // the start gain and every later one the gain after one zero step (the same value,
        // bar the sign of a zero). The frequencies and steps of a stretch are then formed
        // side by side before the read loop runs.
        double steps[kStagedFrames];
        const double laterGain = gain + step;
        for (int32_t done = 0; done < count; done += kStagedFrames) {
            const int32_t n = std::min(kStagedFrames, count - done);
            const double* frequency = frequencyIn != nullptr ? frequencyIn + done : nullptr;
            if (done == 0) {
                fillSteps(steps, frequency, 1, gain, pointsPerHertz);
                fillSteps(steps + 1, frequency != nullptr ? frequency + 1 : nullptr, n - 1, laterGain, pointsPerHertz);
            } else {
                fillSteps(steps, frequency, n, laterGain, pointsPerHertz);
            }
            position = runSteps(points, length, position, out + done, steps, n);
        }
    } else {
        position = runTable(points, length, pointsPerHertz, position, out, frequencyIn, count, gain, step);
    }
    phase = position;
}

void QMOscillator::setPhase(double offset)
{
    phaseOffset = wrapDouble(offset, 0.0, kLargestPhaseOffset);
    reset();
}

} // namespace quillmere
