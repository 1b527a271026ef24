/*
 * Sums a bank of sine partials, all read from one shared wavetable, into a mono block. activate
 * allocates the partials, spreads their frequencies around a base and turns each into a table step
 * per sample; process then takes one amplitude and one pitch offset per partial and block and
 * glides linearly towards both. Phase, amplitude and step persist between blocks, so consecutive
 * blocks join without jumps. Until activate has run with active true there are no partials, and
 * process writes silence.
 */
#include "dsp/QMOscilBank.h"

#include <cmath>

#include "dsp/QMWaveforms.h"
#include "foundation/QMRange.h"

namespace quillmere {

namespace {

// Keeps a read position in [0, length) whatever it was moved by; one that cannot be
// folded (not finite) starts over at 0.
double foldPhase(double phase, double length)
{
    if (phase >= 0.0 && phase < length)
        return phase;
    // fmod keeps the sign of its first argument, so a negative phase needs one length added: with
    // length 1024, -3 becomes 1021.
    phase = std::fmod(phase, length);
    if (phase < 0.0)
        phase += length;
    // Besides NaN this catches a tiny negative phase whose sum with length rounds up to length
    // itself, one past the last table entry.
    if (!(phase >= 0.0 && phase < length))
        phase = 0.0;
    return phase;
}

} // namespace

QMOscilBank::QMOscilBank()
{
    int32_t length = 0;
    sineTable = QMWaveforms::instance()->getTable(length, QMWaveforms::kSine);
    // With length 0 every increment comes out as 0 and process stops after clearing its output.
    tableLength = sineTable != nullptr ? length : 0;
}

QMOscilBank::QMOscilBank(const QMOscilBank& other)
    : QMDspBase(other),
      partialCount(other.partialCount),
      sineTable(other.sineTable),
      tableLength(other.tableLength),
      sampleRate(other.sampleRate)
{
    if (other.partials == nullptr)
        return;
    // The partials are deep-copied, running phases and amplitudes included, while the sine table
    // is shared and never freed here.
    partials = new Partial[partialCount];
    nominalIncrements = new double[partialCount];
    for (int32_t i = 0; i < partialCount; ++i) {
        partials[i] = other.partials[i];
        nominalIncrements[i] = other.nominalIncrements[i];
    }
}

QMOscilBank::~QMOscilBank()
{
    delete[] partials;
    delete[] nominalIncrements;
}

QMObject* QMOscilBank::clone() const
{
    return new QMOscilBank(*this);
}

double QMOscilBank::incrementFor(double frequency) const
{
    if (!(sampleRate > 0.0))
        return 0.0;
    // Table entries to advance per sample: a table of 1024 entries at 440 Hz and 44100 Hz gives
    // about 10.22.
    const double increment = tableLength * frequency / sampleRate;
    return std::isfinite(increment) ? increment : 0.0;
}

void QMOscilBank::reset()
{
    if (partials == nullptr)
        return;
    for (int32_t i = 0; i < partialCount; ++i) {
        Partial& partial = partials[i];
        // Recomputing from the stored frequency drops any pitch offset still in effect; with the
        // amplitudes at 0, the next block fades in from silence.
        partial.increment = incrementFor(partial.frequency);
        partial.targetIncrement = partial.increment;
        nominalIncrements[i] = partial.increment;
        partial.phase = 0.0;
        partial.amplitude = 0.0;
        partial.amplitudeStep = 0.0;
        partial.targetAmplitude = 0.0;
    }
}

void QMOscilBank::activate(bool active, double newSampleRate, int32_t newPartialCount, double baseFrequency,
                           double partialsPerOctave)
{
    setActive(active);
    // Frees and reallocates, so it must not overlap a running process. The pointers are nulled
    // because the inactive path returns without new arrays.
    delete[] partials;
    delete[] nominalIncrements;
    partials = nullptr;
    nominalIncrements = nullptr;

    if (newPartialCount < 0)
        newPartialCount = 0;
    if (newPartialCount > kMaximumPartials)
        newPartialCount = kMaximumPartials;
    partialCount = newPartialCount;
    sampleRate = newSampleRate;
    if (!active)
        return;

    partials = new Partial[partialCount]();
    nominalIncrements = new double[partialCount]();
    // The exponents run from -partialsPerOctave / 2 up in steps of partialsPerOctave /
    // partialCount, centred on the base frequency; without a positive spacing every
    // partial stays at the base.
    const double octaves = partialCount / partialsPerOctave;
    // The quotient is the number of partials within one octave. With 4 partials and a
    // partialsPerOctave of 2 it is 2, the exponents are -1, -0.5, 0 and 0.5, and a base of 440
    // gives 220, 311.1, 440 and 622.3.
    const bool spaced = partialsPerOctave > 0.0 && std::isfinite(octaves) && octaves > 0.0;
    for (int32_t i = 0; i < partialCount; ++i) {
        const float offset = static_cast<float>(i) - static_cast<float>(partialCount) * 0.5f;
        const double exponent = spaced ? offset / octaves : 0.0;
        Partial& partial = partials[i];
        partial.frequency = std::pow(2.0, exponent) * baseFrequency;
        partial.increment = incrementFor(partial.frequency);
        partial.targetIncrement = partial.increment;
        nominalIncrements[i] = partial.increment;
    }
}

void QMOscilBank::process(int32_t count, const double* targets, double* out)
{
    if (count <= 0 || out == nullptr)
        return;
    // Partials are accumulated into out, so it starts at 0. This happens before targets is read,
    // so the two must not share memory.
    for (int32_t n = 0; n < count; ++n)
        out[n] = 0.0;
    if (partials == nullptr || sineTable == nullptr || tableLength <= 0)
        return;

    const double length = tableLength;
    for (int32_t i = 0; i < partialCount; ++i) {
        Partial& partial = partials[i];
        double amplitudeTarget = 0.0;
        double pitchOffset = 0.0;
        if (targets != nullptr) {
            // Targets are interleaved pairs, amplitude then pitch offset in octaves, so 2 *
            // partialCount values are read. Without targets the partials fade out at their nominal
            // pitch.
            amplitudeTarget = targets[2 * i];
            pitchOffset = targets[2 * i + 1];
        }
        // A NaN amplitude would stay in the partial for good.
        if (amplitudeTarget != amplitudeTarget)
            amplitudeTarget = 0.0;
        if (pitchOffset != pitchOffset)
            pitchOffset = 0.0;
        pitchOffset = clampDouble(pitchOffset, -kLargestPitchOffset, kLargestPitchOffset);

        partial.targetAmplitude = amplitudeTarget;
        // The ramp reaches its target at the start of the next block: going from 0 to 1 over 4
        // samples plays 0, 0.25, 0.5 and 0.75.
        partial.amplitudeStep = (amplitudeTarget - partial.amplitude) / count;
        if (!std::isfinite(partial.amplitudeStep))
            partial.amplitudeStep = 0.0;
        // The offset applies to the nominal step, not the current one, so a held offset does not
        // build up from block to block.
        double target = nominalIncrements[i] * std::pow(2.0, pitchOffset);
        if (!std::isfinite(target))
            target = 0.0;
        partial.targetIncrement = target;
        const double incrementStep = (target - partial.increment) / count;

        double phase = foldPhase(partial.phase, length);
        double amplitude = partial.amplitude;
        double increment = partial.increment;
        for (int32_t n = 0; n < count; ++n) {
            // 0 <= phase < length, so the truncated index lies inside the table.
            out[n] += sineTable[toInt32Saturated(phase)] * amplitude;
            phase = foldPhase(phase + increment, length);
            amplitude += partial.amplitudeStep;
            increment += incrementStep;
        }
        partial.phase = phase;
        // Keeps the accumulated value; the next block computes its step from it, so rounding
        // errors do not add up.
        partial.amplitude = amplitude;
        // The glide ends on its target exactly, so a constant pitch never drifts.
        partial.increment = target;
    }
}

double QMOscilBank::getFrequency(int32_t index) const
{
    return validIndex(index) ? partials[index].frequency : 0.0;
}

double QMOscilBank::getIncrement(int32_t index) const
{
    return validIndex(index) ? partials[index].increment : 0.0;
}

double QMOscilBank::getPhase(int32_t index) const
{
    return validIndex(index) ? partials[index].phase : 0.0;
}

double QMOscilBank::getAmplitude(int32_t index) const
{
    return validIndex(index) ? partials[index].amplitude : 0.0;
}

} // namespace quillmere
