#include "resources/banks/StarterEffects.h"

#include <cmath>
#include <functional>

#include "resources/banks/StarterPatchBuilder.h"
#include "resources/banks/StarterRecipe.h"
#include "synth/operators/QMOpEnvFollower.h"
#include "synth/operators/QMOpSmoother.h"
#include "synth/operators/QMOperatorTypes.h"

namespace velmora_starter_bank {

using namespace quillmere;

namespace {

// The output operator's compressor threshold: the pass-through sets it and its volume to the
// top of their ranges, so the input leaves as it came (the compressor acts only on peaks
// above the threshold). The volume's range stops just short of 1: its top is the largest
// number below 1, which the operator keeps as 1 - 5e-10 (a level 0.999 would take 0.009 dB
// off the track).
constexpr int32_t kOutputThreshold = 4;
const double kFullVolume = std::nextafter(1.0, 0.0);
constexpr double kHighestThreshold = 0.989;
// The Smoother's option position for a factor centred at zero (-1 passes all, 1 holds).
constexpr int32_t kCentredAtZero = 0;

struct Effect {
    const char* name;
    const char* description;
    std::function<void(Recipe&, Port input)> build;
};

// The envelope follower of the signal: the input's level, falling by fallPerSecond between
// its peaks.
Port follower(Recipe& r, Port signal, double fallPerSecond)
{
    const int64_t node = r.b.add(kClassIdEnvFollower);
    r.b.real(node, QMOpEnvFollower::kDecayRate, fallPerSecond);
    r.b.wire(signal, {node, 0});
    return {node, 0};
}

// Echoes of the input every `seconds`, each `level` times the one before, `count` of them:
// a Sum of the input and a Delay of `seconds` scaled by `level`, the Delay reading the same
// Sum one step further down, `count` steps deep. No node is read twice, and each step has an
// Input and a Constant (the Delay's full-length ratio) of its own: a node the compiled order
// reaches a second time (a route back, or a second reader) is read as it was a quantum
// before, which would add a quantum to every repeat. So every echo comes exactly `seconds`
// after the last, at any rate and block size.
int64_t echoes(Recipe& r, Port dry, double seconds, double level, int32_t count)
{
    const int64_t top = r.b.add(kClassIdSum);
    r.b.inputs(top, 2);
    r.b.wire(dry, {top, 0});
    int64_t step = top;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t line = r.b.add(kClassIdDelay);
        r.b.real(line, kEchoTime, seconds);
        r.b.real(line, kEchoLevel, level);
        r.b.wire({line, 0}, {step, 1});
        r.b.wire({r.b.constant(1.0), 0}, {line, 1});
        const Port input{r.b.add(kClassIdInput), 0};
        if (i + 1 == count) {
            r.b.wire(input, {line, 0});
            break;
        }
        const int64_t below = r.b.add(kClassIdSum);
        r.b.inputs(below, 2);
        r.b.wire(input, {below, 0});
        r.b.wire({below, 0}, {line, 0});
        step = below;
    }
    return top;
}

// What an Env Follower reads of a signal to follow its level up to full scale: the signal
// through a Signal Shaper's default (straight) curve, which stops at -1 and 1. The follower
// falls by a fixed amount per second, so one that took a burst far louder at face value
// would hold the level up for as many seconds as the burst was loud.
Port upToFullScale(Recipe& r, Port signal)
{
    const int64_t limit = r.b.add(kClassIdSignalShaper);
    r.b.wire(signal, {limit, 0});
    return {limit, 0};
}

const std::vector<Effect>& effects()
{
    static const std::vector<Effect> table = {
        {kPassThroughName,
         "The input straight to the output: an Input operator (the track the plug-in sits on, or the "
         "program's audio input) wired to the Output, at full volume and with the output's compressor "
         "threshold at its top. At a strip volume of 1 the sound leaves as it came; VelmoraFx starts "
         "with it playing. Press PLAY: effect patches need no key.",
         [](Recipe& r, Port in) {
             r.b.real(r.b.output(in, kFullVolume), kOutputThreshold, kHighestThreshold);
         }},
        {"Input Echo",
         "Echoes of the input every 0.3 s, each at half the level of the one before, ten of them: a Sum "
         "of the input and a Delay of 0.3 s at half level, which reads the same Sum one step further "
         "down, ten steps deep. Press PLAY, then play into it.",
         [](Recipe& r, Port in) { r.b.output({echoes(r, in, 0.3, 0.5, 10), 0}, 0.8); }},
        {"Input Filter Sweep",
         "The input through a resonant lowpass Biquad (Q 2) whose centre a slow sine (0.2 Hz) sweeps "
         "between 100 Hz and 1.9 kHz: a Sum of a Constant (1000) and the sine (900). The Biquad glides "
         "to each new centre over about a second, so it suits slow sweeps.",
         [](Recipe& r, Port in) {
             const int64_t centre = r.sum({{{r.b.constant(1.0), 0}, 1000.0}, {r.lfo(0.2), 900.0}});
             r.b.output({r.b.filter(kLowpass, in, {centre, 0}, 1.0, 2.0), 0}, 0.8);
         }},
        {"Input Tremolo",
         "The input's loudness swings at 5 Hz between full and one fifth: a Product of the input and a "
         "Sum of a Constant (0.6) and a slow sine (0.4).",
         [](Recipe& r, Port in) {
             const int64_t swing = r.sum({{{r.b.constant(1.0), 0}, 0.6}, {r.lfo(5.0), 0.4}});
             r.b.output({r.product({{in, 1.0}, {{swing, 0}, 1.0}}), 0}, 0.9);
         }},
        {"Ring Modulator",
         "The input multiplied by a 300 Hz sine (a Product): every partial splits into two, 300 Hz "
         "above and below it, and the input's own pitch is gone. Metallic and bell-like.",
         [](Recipe& r, Port in) {
             const Port carrier = r.osc(kSine, {r.b.constant(1.0), 0}, 300.0);
             r.b.output({r.product({{in, 1.0}, {carrier, 1.0}}), 0}, 0.9);
         }},
        {"Drive",
         "The input raised four times by a Thru and bent through a Signal Shaper curve that rounds off "
         "its peaks: a soft overdrive that adds odd harmonics and evens out the level.",
         [](Recipe& r, Port in) {
             const int64_t gain = r.b.add(kClassIdPassThrough);
             r.b.wire(in, {gain, 0}, 4.0);
             const int64_t shaper = r.b.add(kClassIdSignalShaper);
             r.b.curve(shaper, 0, {0.0, 0.02, 0.2, 0.08, 0.35, 0.25, 0.5, 0.5, 0.65, 0.75, 0.8, 0.92, 1.0, 0.98});
             r.b.wire({gain, 0}, {shaper, 0});
             r.b.output({shaper, 0}, 0.5);
         }},
        {"Envelope Filter",
         "An auto-wah: an Env Follower measures the input's level, which sets how much a Smoother (a "
         "one-pole lowpass) cuts from the input, from block to block. Quiet playing stays dark (around "
         "200 Hz), loud playing opens it up to about 4 kHz. The Smoother's factor is a Sum of a Constant "
         "(0.1) and the level (weighted -1.6), centred at zero.",
         [](Recipe& r, Port in) {
             const Port level = follower(r, in, 1.5);
             const int64_t amount = r.sum({{{r.b.constant(1.0), 0}, 0.1}, {level, -1.6}});
             const int64_t smoother = r.b.add(kClassIdSmoother);
             r.b.option(smoother, QMOpSmoother::kCenterModeIndex, kCentredAtZero);
             r.b.wire(in, {smoother, QMOpSmoother::kSignalInput});
             r.b.wire({amount, 0}, {smoother, QMOpSmoother::kFactorInput});
             r.b.output({smoother, 0}, 0.8);
         }},
        {"Pitch Double",
         "A sine that follows the input's pitch, mixed under it: a Pitch Tracker gives the strongest "
         "frequency of the input (in steps of about 190 Hz, so the sine lands near the note rather "
         "than on it), a sine oscillator plays it, and an Env Follower makes it as loud as the input, up "
         "to full scale (it reads the input through a Signal Shaper that stops there).",
         [](Recipe& r, Port in) {
             const int64_t tracker = r.b.add(kClassIdPitchTracker);
             r.b.wire(in, {tracker, 0});
             const Port sine = r.osc(kSine, {tracker, 0});
             const int64_t gated = r.product({{sine, 1.0}, {follower(r, upToFullScale(r, in), 2.0), 1.0}});
             r.b.output({r.sum({{in, 0.7}, {{gated, 0}, 0.7}}), 0}, 0.9);
         }},
    };
    return table;
}

} // namespace

std::vector<StarterPatch> makeStarterEffects(QMRenderEngineAttributes& attributes, int64_t firstId)
{
    std::vector<StarterPatch> patches;
    int64_t nextId = firstId;
    for (const Effect& effect : effects()) {
        StarterPatchBuilder builder(attributes);
        Recipe recipe(builder);
        effect.build(recipe, {builder.add(kClassIdInput), 0});
        StarterPatch patch;
        patch.name = effect.name;
        patch.description = effect.description;
        patch.family = Family::effect;
        patch.patch = builder.finish(nextId);
        nextId += builder.voice().getNodeCount(0);
        patches.push_back(std::move(patch));
    }
    return patches;
}

} // namespace velmora_starter_bank
