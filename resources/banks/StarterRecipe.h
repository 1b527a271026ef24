#pragma once
// The recipe helpers the starter patches are written with: the builder's pieces combined
// into the small networks the recipes repeat (a held key's pitch and gate, an ADSR, a sum or
// product of weighted terms, a slow sine, a feedback echo).

#include <cstdint>
#include <initializer_list>

#include "resources/banks/StarterPatchBuilder.h"
#include "synth/operators/QMOperatorTypes.h"

namespace velmora_starter_bank {

// Option positions of the oscillator's waveform and the biquad's type.
constexpr int32_t kSine = 0;
constexpr int32_t kSquare = 1;
constexpr int32_t kTriangle = 2;
constexpr int32_t kSaw = 3;
constexpr int32_t kLowpass = 0;
constexpr int32_t kHighpass = 1;
constexpr int32_t kBandpass = 2;
constexpr int32_t kNotch = 3;

// Ports.
constexpr int32_t kPitch = 0;    // a key input's pitch in Hz
constexpr int32_t kVelocity = 1; // and its velocity
constexpr int32_t kScaled = 0;   // an envelope's signal times the envelope
constexpr int32_t kEnvelope = 1; // and the envelope itself

// The ADSR envelope's parameters.
constexpr int32_t kAttack = 0;
constexpr int32_t kDecay = 1;
constexpr int32_t kRelease = 2;
constexpr int32_t kSustain = 3;
// The delay's.
constexpr int32_t kEchoLevel = 0;
constexpr int32_t kEchoTime = 1;

// A key's pitch, scaled by this, opens an envelope (threshold 0.6) for every key from the
// lowest C up while the key is held, and closes it when the key is let go (the pitch falls
// to 0). The part's continuous voice, started by PLAY, sits at the lowest key (8.7 Hz,
// 0.43 scaled) and so leaves the envelope closed until a key is played.
constexpr double kGateScale = 0.05;

struct Envelope {
    double attack, decay, sustain, release;
};

class Recipe {
public:
    explicit Recipe(StarterPatchBuilder& builder) : b(builder) {}

    // The pitch of a held key that stays after the key is let go (a percussive key whose
    // velocity does not fall), so that a release still rings at the note.
    Port heldPitch() { return {b.key(true, 0.0), kPitch}; }
    // The gate of the key: above the envelopes' threshold while a key is held.
    Port gate()
    {
        const int64_t thru = b.add(quillmere::kClassIdPassThrough);
        b.wire({b.key(), kPitch}, {thru, 0}, kGateScale);
        return {thru, 0};
    }
    int64_t adsr(Port signal, Port trigger, Envelope e)
    {
        const int64_t node = b.add(quillmere::kClassIdAdsrEnvelope);
        b.real(node, kAttack, e.attack);
        b.real(node, kDecay, e.decay);
        b.real(node, kSustain, e.sustain);
        b.real(node, kRelease, e.release);
        if (signal.node != 0)
            b.wire(signal, {node, 0});
        b.wire(trigger, {node, 1});
        return node;
    }
    struct Term {
        Port port;
        double weight;
    };
    int64_t sum(std::initializer_list<Term> terms) { return combine(quillmere::kClassIdSum, terms); }
    int64_t product(std::initializer_list<Term> terms) { return combine(quillmere::kClassIdProduct, terms); }
    // A slow sine of the frequency in Hz.
    Port lfo(double hertz) { return {b.oscillator(kSine, {b.constant(1.0), 0}, hertz), 0}; }
    Port osc(int32_t waveform, Port frequency, double ratio = 1.0) { return {b.oscillator(waveform, frequency, ratio), 0}; }
    Port noise() { return {b.add(quillmere::kClassIdNoise), 0}; }
    // A feedback echo on signal: the sum of the dry signal and the delay line, which reads
    // that sum again (a route back reads the previous block, so each echo comes a block
    // later than the delay time).
    int64_t echo(Port signal, double seconds, double level)
    {
        const int64_t mix = b.add(quillmere::kClassIdSum);
        b.inputs(mix, 2);
        const int64_t line = b.add(quillmere::kClassIdDelay);
        b.real(line, kEchoTime, seconds);
        b.real(line, kEchoLevel, level);
        b.wire(signal, {mix, 0});
        b.wire({line, 0}, {mix, 1});
        b.wire({mix, 0}, {line, 0});
        b.wire({b.constant(1.0), 0}, {line, 1});
        return mix;
    }

    StarterPatchBuilder& b;

private:
    int64_t combine(int32_t classId, std::initializer_list<Term> terms)
    {
        const int64_t node = b.add(classId);
        b.inputs(node, static_cast<int32_t>(terms.size()));
        int32_t input = 0;
        for (const Term& t : terms)
            b.wire(t.port, {node, input++}, t.weight);
        return node;
    }
};

} // namespace velmora_starter_bank
