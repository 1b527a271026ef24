/*
 * Holds the bank's playable patches as a table of recipes and builds each into a finished,
 * numbered patch. Each recipe is a function that wires operators through the Recipe it is given
 * and ends by feeding an output. The builder then writes the result as bytes, and the next patch's
 * ids start where the last one's ended. Table order therefore sets both bank order and ids: a new
 * entry, or one more operator in an old one, shifts the ids of every patch after it.
 */
#include "resources/banks/StarterPatches.h"

#include <functional>
#include <initializer_list>

#include "resources/banks/StarterPatchBuilder.h"
#include "resources/banks/StarterRecipe.h"
#include "synth/operators/QMOperatorTypes.h"

namespace velmora_starter_bank {

using namespace quillmere;

namespace {

// One row of the table. The two texts are string literals, so the pointers stay valid for the
// whole run.
struct Entry {
    const char* name;
    Family family;
    const char* description;
    std::function<void(Recipe&)> build;
};

// The table is built on the first call and kept, so the reference it returns stays valid.
const std::vector<Entry>& entries()
{
    static const std::vector<Entry> table = {
        // ---- sources ----
        {"Sine", Family::source,
         "The smallest patch: a key input's pitch drives a sine oscillator, which goes to the output. "
         "Press PLAY on the strip, then play: each key retunes the part's one voice.",
         [](Recipe& r) {
             const Port k{r.b.key(), kPitch};
             r.b.output(r.osc(kSine, k), 0.5);
         }},
        {"Saw", Family::source,
         "A sawtooth oscillator on the key's pitch: every harmonic, bright and buzzy. The raw material "
         "for filters.",
         [](Recipe& r) { r.b.output(r.osc(kSaw, {r.b.key(), kPitch}), 0.3); }},
        {"Square", Family::source,
         "A square wave on the key's pitch: odd harmonics only, hollow like a clarinet.",
         [](Recipe& r) { r.b.output(r.osc(kSquare, {r.b.key(), kPitch}), 0.3); }},
        {"Triangle", Family::source,
         "A triangle wave: odd harmonics that fall away quickly, softer than the square.",
         [](Recipe& r) { r.b.output(r.osc(kTriangle, {r.b.key(), kPitch}), 0.5); }},
        {"Octave Sines", Family::source,
         "Two sines added by a Sum: one at the key's pitch, one an octave up (its frequency input "
         "weighted 2). The weights of the Sum's inputs set the mix.",
         [](Recipe& r) {
             // Both oscillators read the same key input, so they retune together: a key at 220 Hz
             // gives 220 and 440 Hz. The Sum's weights add up to 0.9, which keeps the mix below
             // full scale.
             const Port k{r.b.key(), kPitch};
             r.b.output({r.sum({{r.osc(kSine, k), 0.6}, {r.osc(kSine, k, 2.0), 0.3}}), 0}, 0.6);
         }},
        {"Detuned Saws", Family::source,
         "Two sawtooths a few cents apart (frequency weights 1 and 1.007) beat against each other: the "
         "classic thick lead.",
         [](Recipe& r) {
             // The beating speeds up with the note, because the detuning is a ratio: at 440 Hz the
             // second saw runs at about 443.1 Hz, roughly three beats a second.
             const Port k{r.b.key(), kPitch};
             r.b.output({r.sum({{r.osc(kSaw, k), 0.5}, {r.osc(kSaw, k, 1.007), 0.5}}), 0}, 0.3);
         }},
        {"Saw and Fifth", Family::source,
         "A sawtooth with a quieter square a fifth above (frequency weight 1.5): an organ-like stack.",
         [](Recipe& r) {
             const Port k{r.b.key(), kPitch};
             r.b.output({r.sum({{r.osc(kSaw, k), 0.6}, {r.osc(kSquare, k, 1.5), 0.12}}), 0}, 0.35);
         }},
        // ---- filters ----
        {"Filtered Square", Family::filter,
         "A square wave through a lowpass Biquad whose centre follows the key (frequency input weighted "
         "4: four times the note) with a Q of 2 from a Constant. Brighter keys stay as bright.",
         [](Recipe& r) {
             const Port k{r.b.key(), kPitch};
             // A square has only odd harmonics, so a centre at four times the note lies between
             // its third and fifth. As the key's pitch feeds both the oscillator and the filter,
             // that holds for every key.
             r.b.output({r.b.filter(kLowpass, r.osc(kSquare, k), k, 4.0, 2.0), 0}, 0.4);
         }},
        {"Resonant Saw", Family::filter,
         "A sawtooth through a lowpass with a high Q (8): the harmonics near two and a half times the "
         "note ring out.",
         [](Recipe& r) {
             // The centre falls midway between the second and third harmonics, so both are lifted
             // by the resonance.
             const Port k{r.b.key(), kPitch};
             r.b.output({r.b.filter(kLowpass, r.osc(kSaw, k), k, 2.5, 8.0), 0}, 0.2);
         }},
        {"Filter Sweep", Family::filter,
         "An ADSR envelope opens a lowpass on every key: the centre is the pitch times 1.5, plus the "
         "pitch times the envelope times 10 (a Product into a Sum). A second ADSR shapes the loudness.",
         [](Recipe& r) {
             const Port pitch = r.heldPitch();
             const Port g = r.gate();
             // This envelope gets an empty Port as its signal because only its envelope output is
             // used. The four numbers are attack, decay, sustain and release, with the sustain a
             // level and the rest in seconds.
             const int64_t sweep = r.adsr({}, g, {0.005, 0.5, 0.2, 0.4});
             // For a note at 200 Hz the centre starts at 300 Hz, reaches 2300 Hz when the envelope
             // is full and settles at 700 Hz at the sustain of 0.2. Multiplying the envelope by
             // the pitch keeps the sweep the same musical width on every key.
             const int64_t centre =
                 r.sum({{pitch, 1.5}, {{r.product({{pitch, 1.0}, {{sweep, kEnvelope}, 1.0}}), 0}, 10.0}});
             // The ratio is 1 because the Sum already gives the centre in Hz.
             const int64_t lowpass = r.b.filter(kLowpass, r.osc(kSaw, pitch), {centre, 0}, 1.0, 3.0);
             r.b.output({r.adsr({lowpass, 0}, g, {0.005, 0.3, 0.7, 0.4}), kScaled}, 0.3);
         }},
        {"Wah Square", Family::filter,
         "A bandpass swept by a slow sine (an oscillator fed by a Constant, 2 Hz): the centre moves "
         "between one and seven times the note.",
         [](Recipe& r) {
             const Port k{r.b.key(), kPitch};
             // The slow sine is multiplied by the pitch before it is added, so the sweep scales
             // with the note. At 200 Hz the centre is 800 Hz plus or minus 600, that is 200 to
             // 1400 Hz.
             const int64_t centre = r.sum({{k, 4.0}, {{r.product({{k, 1.0}, {r.lfo(2.0), 1.0}}), 0}, 3.0}});
             r.b.output({r.b.filter(kBandpass, r.osc(kSquare, k), {centre, 0}, 1.0, 4.0), 0}, 0.7);
         }},
        {"Smooth Square", Family::filter,
         "A square through a Smoother, a one-pole lowpass whose amount comes from its second input "
         "(a Constant of 0.4): the edges round off.",
         [](Recipe& r) {
             const Port k{r.b.key(), kPitch};
             const int64_t smoother = r.b.add(kClassIdSmoother);
             r.b.wire(r.osc(kSquare, k), {smoother, 0});
             // The amount is a Constant, so it is the same for every key and does not follow the
             // pitch as the Biquad patches do.
             r.b.wire({r.b.constant(0.4), 0}, {smoother, 1});
             r.b.output({smoother, 0}, 0.6);
         }},
        {"Folded Sine", Family::filter,
         "A sine bent through a Signal Shaper curve that folds its peaks back: new harmonics from a "
         "pure tone.",
         [](Recipe& r) {
             const Port k{r.b.key(), kPitch};
             const int64_t shaper = r.b.add(kClassIdSignalShaper);
             // On the curve's scale 0.5 is silence, and it maps to itself, so a silent input stays
             // silent. The output climbs to 0.95 at an input of 0.8 and then drops back to 0.7 at
             // the top, which is the fold. The lower half mirrors the upper one, so a sine gains
             // odd harmonics only.
             r.b.curve(shaper, 0, {0.0, 0.3, 0.2, 0.05, 0.5, 0.5, 0.8, 0.95, 1.0, 0.7});
             r.b.wire(r.osc(kSine, k), {shaper, 0});
             r.b.output({shaper, 0}, 0.4);
         }},
        {"Hollow Saw", Family::filter,
         "A sawtooth through a notch Biquad at twice the note: the second harmonic is taken out and "
         "the tone turns hollow.",
         [](Recipe& r) {
             const Port k{r.b.key(), kPitch};
             // The notch follows the key at twice its pitch, so it stays on the second harmonic:
             // 440 Hz for a note at 220 Hz.
             r.b.output({r.b.filter(kNotch, r.osc(kSaw, k), k, 2.0, 1.5), 0}, 0.35);
         }},
        // ---- envelopes ----
        {"Pluck", Family::envelope,
         "A plucked tone: an ADSR envelope with a fast attack, a falling decay and a low sustain shapes a "
         "triangle and saw mix. The envelope opens while a key is held (its trigger is a key's pitch "
         "scaled by a Thru) and releases when it is let go; a percussive key input keeps the pitch for "
         "the release.",
         [](Recipe& r) {
             // The pitch and the envelope's trigger come from separate sources. The pitch has to
             // outlast the key, or the release would not keep the note's tuning.
             const Port pitch = r.heldPitch();
             const int64_t mix = r.sum({{r.osc(kTriangle, pitch), 0.6}, {r.osc(kSaw, pitch), 0.3}});
             const int64_t tone = r.b.filter(kLowpass, {mix, 0}, pitch, 6.0, 0.7);
             // With a sustain of 0.05 a held key is almost silent once the 0.6 s decay is over;
             // letting go then fades the rest in 0.3 s.
             r.b.output({r.adsr({tone, 0}, r.gate(), {0.002, 0.6, 0.05, 0.3}), kScaled}, 0.6);
         }},
        {"Organ Swell", Family::envelope,
         "Octave sines under a slow ADSR (attack 0.4 s, release 0.6 s): the sound swells in while the "
         "key is held and fades after it.",
         [](Recipe& r) {
             const Port pitch = r.heldPitch();
             // The sines stand at the note and one and two octaves above it, and their weights add
             // up to 0.95.
             const int64_t mix = r.sum(
                 {{r.osc(kSine, pitch), 0.5}, {r.osc(kSine, pitch, 2.0), 0.3}, {r.osc(kSine, pitch, 4.0), 0.15}});
             r.b.output({r.adsr({mix, 0}, r.gate(), {0.4, 0.2, 0.9, 0.6}), kScaled}, 0.6);
         }},
        {"Soft Pad", Family::envelope,
         "Three slightly detuned sawtooths, a gentle lowpass and a slow ADSR: a warm pad.",
         [](Recipe& r) {
             const Port pitch = r.heldPitch();
             // Three different tunings beat at three different rates. At 200 Hz the saws run at
             // 200, 201 and 199.2 Hz, which gives beats of 1, 0.8 and 1.8 a second, so the
             // movement does not settle into one plain pulse.
             const int64_t mix = r.sum(
                 {{r.osc(kSaw, pitch), 0.4}, {r.osc(kSaw, pitch, 1.005), 0.4}, {r.osc(kSaw, pitch, 0.996), 0.4}});
             const int64_t soft = r.b.filter(kLowpass, {mix, 0}, pitch, 3.0, 0.8);
             r.b.output({r.adsr({soft, 0}, r.gate(), {0.5, 1.0, 0.8, 1.0}), kScaled}, 0.4);
         }},
        // ---- percussion ----
        {"Noise Snare", Family::percussion,
         "White noise through a highpass at 1200 Hz and a short sine body at 190 Hz, both cut by fast "
         "ADSR envelopes: a snare on every key. The frequencies come from Constants, so every key "
         "sounds alike.",
         [](Recipe& r) {
             // Both envelopes share one gate, so the noise and the body start on the same strike.
             const Port g = r.gate();
             // A Constant of 1 weighted 1200 gives a centre fixed at 1200 Hz; the weight carries
             // the frequency.
             const int64_t hiss = r.b.filter(kHighpass, r.noise(), {r.b.constant(1.0), 0}, 1200.0, 0.7);
             const int64_t snap = r.adsr({hiss, 0}, g, {0.002, 0.18, 0.01, 0.1});
             // The body decays in 0.08 s and the noise in 0.18 s, so the tail of the hit is noise
             // alone.
             const int64_t body =
                 r.adsr(r.osc(kSine, {r.b.constant(1.0), 0}, 190.0), g, {0.002, 0.08, 0.01, 0.05});
             r.b.output({r.sum({{{snap, kScaled}, 0.8}, {{body, kScaled}, 0.5}}), 0}, 0.8);
         }},
        {"Noise Hat", Family::percussion,
         "White noise through a highpass at 7 kHz with a very short envelope: a closed hi-hat.",
         [](Recipe& r) {
             const int64_t hiss = r.b.filter(kHighpass, r.noise(), {r.b.constant(1.0), 0}, 7000.0, 0.7);
             // The sustain of 0.01 leaves a held key close to silent after the 0.05 s decay, so
             // holding it does not lengthen the hit much.
             r.b.output({r.adsr({hiss, 0}, r.gate(), {0.002, 0.05, 0.01, 0.04}), kScaled}, 0.7);
         }},
        {"Sine Kick", Family::percussion,
         "A kick drum: a sine whose frequency falls from 165 Hz to 45 Hz as a fast envelope decays (a "
         "Sum of a Constant and the envelope), under a longer loudness envelope.",
         [](Recipe& r) {
             const Port g = r.gate();
             const int64_t drop = r.adsr({}, g, {0.002, 0.12, 0.01, 0.05});
             // The Constant gives the floor of 45 Hz and the envelope adds up to 120 Hz, so the
             // strike starts near 165 Hz. At the sustain of 0.01 the pitch is 46.2 Hz.
             const int64_t frequency = r.sum({{{r.b.constant(1.0), 0}, 45.0}, {{drop, kEnvelope}, 120.0}});
             // The loudness decays in 0.4 s against 0.12 s for the pitch, so most of what is heard
             // is the low end of the fall.
             r.b.output({r.adsr(r.osc(kSine, {frequency, 0}), g, {0.002, 0.4, 0.01, 0.1}), kScaled}, 0.9);
         }},
        {"Keyed Tom", Family::percussion,
         "A tuned drum: a sine at the key with a burst of noise around it, both falling quickly. Unlike "
         "the snare, its pitch follows the keys.",
         [](Recipe& r) {
             const Port pitch = r.heldPitch();
             const Port g = r.gate();
             // The noise is narrowed to a band around twice the note, so it carries a pitch that
             // moves with the key. A band this narrow lets little of the noise through, and it
             // goes into the mix at a weight of 1.5.
             const int64_t ring = r.b.filter(kBandpass, r.noise(), pitch, 2.0, 6.0);
             const int64_t mix = r.sum({{r.osc(kSine, pitch), 0.8}, {{ring, 0}, 1.5}});
             r.b.output({r.adsr({mix, 0}, g, {0.002, 0.35, 0.01, 0.2}), kScaled}, 0.8);
         }},
        // ---- frequency modulation ----
        {"FM Bell", Family::frequencyModulation,
         "Frequency modulation: a sine at 1.4 times the note shakes the frequency of a sine at the "
         "note, which gives the inharmonic partials of a bell. The depth (a Product of the modulator, "
         "the pitch and a fast-falling percussive key velocity) fades faster than the loudness (a "
         "slower one); an ADSR lets the bell ring on for 2.5 s after the key.",
         [](Recipe& r) {
             // Two percussive inputs follow the same keys but let the velocity fall at different
             // rates. From a velocity of 1 the body takes about 0.77 s to reach zero and the
             // strike about 0.33 s, so the tone turns purer while it still sounds.
             const int64_t body = r.b.key(true, 1.3);
             const int64_t strike = r.b.key(true, 3.0);
             const Port pitch{body, kPitch};
             // The pitch is one of the factors, so the depth grows with the note and the timbre
             // stays alike across the keyboard. At 200 Hz and a velocity of 1 the carrier's
             // frequency swings by up to 220 Hz.
             const int64_t depth =
                 r.product({{r.osc(kSine, pitch, 1.4), 1.0}, {pitch, 1.1}, {{strike, kVelocity}, 1.0}});
             const Port carrier = r.osc(kSine, {r.sum({{pitch, 1.0}, {{depth, 0}, 1.0}}), 0});
             const int64_t struck = r.product({{carrier, 1.0}, {{body, kVelocity}, 1.0}});
             // At a sustain of 0.99 this envelope is almost fully open while the key is held, so
             // the fade during the note comes from the body's velocity. Its release acts only once
             // the key is let go.
             r.b.output({r.adsr({struck, 0}, r.gate(), {0.002, 0.01, 0.99, 2.5}), kScaled}, 0.8);
         }},
        {"FM Piano", Family::frequencyModulation,
         "Frequency modulation at a ratio of 1: the modulator at the note adds harmonics that fade "
         "faster than the note does, like an electric piano.",
         [](Recipe& r) {
             // The same build as the bell, with quicker decays: from a velocity of 1 the body
             // falls to zero in about 0.63 s and the strike in about 0.26 s.
             const int64_t body = r.b.key(true, 1.6);
             const int64_t strike = r.b.key(true, 3.9);
             const Port pitch{body, kPitch};
             // The modulator runs at the note itself, so the new partials fall on multiples of the
             // note and the tone stays harmonic, unlike the bell's ratio of 1.4.
             const int64_t depth =
                 r.product({{r.osc(kSine, pitch), 1.0}, {pitch, 1.1}, {{strike, kVelocity}, 1.0}});
             const Port carrier = r.osc(kSine, {r.sum({{pitch, 1.0}, {{depth, 0}, 1.0}}), 0});
             const int64_t struck = r.product({{carrier, 1.0}, {{body, kVelocity}, 1.0}});
             r.b.output({r.adsr({struck, 0}, r.gate(), {0.002, 0.01, 0.99, 0.6}), kScaled}, 0.8);
         }},
        {"FM Brass", Family::frequencyModulation,
         "One ADSR drives both the depth of a frequency modulation and the loudness: as it opens, the "
         "tone brightens, like a brass note.",
         [](Recipe& r) {
             const Port pitch = r.heldPitch();
             // No signal goes through this envelope. Its level is read twice, as a factor of the
             // depth and of the loudness, which ties brightness to volume.
             const int64_t envelope = r.adsr({}, r.gate(), {0.08, 0.3, 0.7, 0.25});
             const Port e{envelope, kEnvelope};
             // At 200 Hz the swing reaches 190 Hz when the envelope is full and settles at 133 Hz
             // at the sustain of 0.7.
             const int64_t depth = r.product({{r.osc(kSine, pitch), 1.0}, {pitch, 0.95}, {e, 1.0}});
             const Port carrier = r.osc(kSine, {r.sum({{pitch, 1.0}, {{depth, 0}, 1.0}}), 0});
             r.b.output({r.product({{carrier, 1.0}, {e, 1.0}}), 0}, 0.6);
         }},
        // ---- modulation ----
        {"Vibrato Sine", Family::modulation,
         "A 5.5 Hz sine wobbles the pitch by about one percent (a Product of the pitch and the slow sine, "
         "weighted 0.012, added to the pitch).",
         [](Recipe& r) {
             const Port k{r.b.key(), kPitch};
             // The sine is multiplied by the pitch so that the vibrato is equally wide on every
             // key: 0.012 of 440 Hz is about 5.3 Hz either way, some 20 cents.
             const int64_t wobble = r.product({{k, 1.0}, {r.lfo(5.5), 1.0}});
             r.b.output(r.osc(kSine, {r.sum({{k, 1.0}, {{wobble, 0}, 0.012}}), 0}), 0.5);
         }},
        {"Tremolo Triangle", Family::modulation,
         "A triangle whose loudness swings at 6 Hz: a Product of the tone, a Sum of a Constant and a "
         "slow sine, and the key's velocity (so it also plays softer for softer keys and stops when "
         "the key is let go).",
         [](Recipe& r) {
             // The node is kept instead of one Port because two of its outputs are read, the pitch
             // and the velocity.
             const int64_t k = r.b.key();
             // The sine swings the factor between 0.2 and 1.0, so the tone dips to a fifth but
             // does not vanish or change sign.
             const int64_t swing = r.sum({{{r.b.constant(1.0), 0}, 0.6}, {r.lfo(6.0), 0.4}});
             const int64_t shaped = r.product(
                 {{r.osc(kTriangle, {k, kPitch}), 1.0}, {{swing, 0}, 1.0}, {{k, kVelocity}, 1.0}});
             // There is no ADSR here; the velocity factor in the Product is what silences the
             // note.
             r.b.output({shaped, 0}, 0.6);
         }},
        {"Chorus Saw", Family::modulation,
         "A sawtooth mixed with a copy of itself through a Delay whose length a slow sine moves: the "
         "moving delay detunes the copy a little, like a chorus.",
         [](Recipe& r) {
             const Port k{r.b.key(), kPitch};
             // Kept in a variable so that the mix and the Delay read the same oscillator; the
             // delayed copy is then a true copy of the dry sound.
             const Port saw = r.osc(kSaw, k);
             const int64_t line = r.b.add(kClassIdDelay);
             r.b.real(line, kEchoTime, 0.02);
             r.b.real(line, kEchoLevel, 0.9);
             r.b.wire(saw, {line, 0});
             // Input 1 sets the share of the full 0.02 s that is used. It moves between 0.2 and
             // 0.8, so the delay runs from 4 to 16 ms and stays inside the line's length.
             r.b.wire({r.sum({{{r.b.constant(1.0), 0}, 0.5}, {r.lfo(0.8), 0.3}}), 0}, {line, 1});
             r.b.output({r.sum({{saw, 0.5}, {{line, 0}, 0.5}}), 0}, 0.35);
         }},
        // ---- delay ----
        {"Echo Pluck", Family::delay,
         "The pluck into a feedback echo: a Delay of a quarter second reads the Sum it feeds, so each "
         "echo comes back at 45 percent of the last.",
         [](Recipe& r) {
             const Port pitch = r.heldPitch();
             const int64_t tone = r.b.filter(kLowpass, r.osc(kSaw, pitch), pitch, 5.0, 0.7);
             const int64_t plucked = r.adsr({tone, 0}, r.gate(), {0.002, 0.4, 0.05, 0.2});
             // The echo reads the tone after its envelope, so the repeats go on when the key is
             // up. They come at 0.45, then about 0.2, then about 0.09 of the pluck's level.
             r.b.output({r.echo({plucked, kScaled}, 0.25, 0.45), 0}, 0.5);
         }},
        {"Pad with Delay", Family::delay,
         "The soft pad with a slow echo (0.33 s, 50 percent) behind it: the echoes carry on after the "
         "key is let go and die away.",
         [](Recipe& r) {
             const Port pitch = r.heldPitch();
             const int64_t mix = r.sum({{r.osc(kSaw, pitch), 0.4}, {r.osc(kSaw, pitch, 1.006), 0.4}});
             const int64_t soft = r.b.filter(kLowpass, {mix, 0}, pitch, 2.5, 0.8);
             const int64_t pad = r.adsr({soft, 0}, r.gate(), {0.3, 0.8, 0.7, 0.8});
             // At half the level each time, the third echo, about a second later, is down to an
             // eighth.
             r.b.output({r.echo({pad, kScaled}, 0.33, 0.5), 0}, 0.4);
         }},
        // ---- sampler ----
        {"Sampler Loop", Family::sampler,
         "The Sampler records its input while its trigger is above one half, then loops what it "
         "recorded. Here it records the first fifth of a second of each plucked note (the trigger is "
         "the pluck's own envelope) and repeats it for as long as the key is held: a stutter. Nothing "
         "is read from files: the sampler is fed by the patch itself.",
         [](Recipe& r) {
             const Port pitch = r.heldPitch();
             const Port g = r.gate();
             const int64_t mix = r.sum({{r.osc(kSaw, pitch), 0.5}, {r.osc(kSquare, pitch, 2.0), 0.2}});
             // The sustain has to stay below one half, since this envelope is also the Sampler's
             // trigger. It passes 0.5 during the decay, which ends the recording; a higher sustain
             // would keep it recording for as long as the key is held.
             const int64_t pluck = r.adsr({mix, 0}, g, {0.003, 0.35, 0.2, 0.3});
             const int64_t sampler = r.b.add(kClassIdSampler);
             // The shaped sound goes to the Sampler's input and the bare envelope to its trigger,
             // both from the same ADSR, so recording and pluck start together.
             r.b.wire({pluck, kScaled}, {sampler, 0});
             r.b.wire({pluck, kEnvelope}, {sampler, 1});
             r.b.wire({r.b.constant(1.0), 0}, {sampler, 3});
             r.b.wire({r.b.constant(1.0), 0}, {sampler, 4});
             // The loop does not fade with the pluck, so a second envelope on the same gate ends
             // it 0.3 s after the key is let go.
             r.b.output({r.adsr({sampler, 0}, g, {0.002, 0.01, 0.99, 0.3}), kScaled}, 0.6);
         }},
    };
    return table;
}

} // namespace

// Gives the label for a family as a literal the caller need not copy or free. It also covers bred
// and effect, which no entry of this table uses.
const char* genreOf(Family family)
{
    switch (family) {
    case Family::source:
        return "Source";
    case Family::filter:
        return "Filter";
    case Family::envelope:
        return "Envelope";
    case Family::percussion:
        return "Percussion";
    case Family::frequencyModulation:
        return "FM";
    case Family::modulation:
        return "Modulation";
    case Family::delay:
        return "Delay";
    case Family::sampler:
        return "Sampler";
    case Family::bred:
        return "Bred";
    case Family::effect:
        return "Effect";
    }
    // Reached only by a value that matches none of the cases.
    return "";
}

// Builds the bank in table order. An exception from any recipe leaves through here, so the caller
// gets either every patch or none.
std::vector<StarterPatch> makeStarterPatches(QMRenderEngineAttributes& attributes, int64_t firstId)
{
    std::vector<StarterPatch> patches;
    int64_t nextId = firstId;
    for (const Entry& entry : entries()) {
        // A new builder for each entry keeps one recipe's operators out of the next patch.
        StarterPatchBuilder builder(attributes);
        Recipe recipe(builder);
        entry.build(recipe);
        StarterPatch patch;
        patch.name = entry.name;
        patch.description = entry.description;
        patch.family = entry.family;
        patch.patch = builder.finish(nextId);
        // Counts the layer that finish has just numbered, so the ids run on without gaps: a patch
        // of three operators from 1000 takes 1000 to 1002, and the next starts at 1003.
        nextId += builder.voice().getNodeCount(0);
        patches.push_back(std::move(patch));
    }
    return patches;
}

} // namespace velmora_starter_bank
