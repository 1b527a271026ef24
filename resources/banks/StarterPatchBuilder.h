#pragma once
// Builds one voice patch of the starter bank in code: operators added by class, their
// parameters set through the typed setters (so every value passes the range checks a
// user's edit would), routes with their weights, and the layer written as the checksummed
// "ptch" tree the engine and the patch files carry. Any refusal throws: a recipe that asks
// for something the engine does not take must stop the build, not ship a quieter patch.
//
// The operators' object ids are made from the clock when they are created; the layer is
// written with ids of a fixed sequence instead, so the same recipe gives the same bytes in
// every build.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "synth/patch/QMPolyPatch.h"

namespace quillmere {
class QMRenderEngineAttributes;
}

namespace velmora_starter_bank {

// A node and one of its ports.
struct Port {
    int64_t node;
    int32_t port;
};

class StarterPatchBuilder {
public:
    explicit StarterPatchBuilder(quillmere::QMRenderEngineAttributes& attributes);

    // A new operator of the class; its node id.
    int64_t add(int32_t classId);
    void real(int64_t node, int32_t parameter, double value);
    void option(int64_t node, int32_t parameter, int32_t position);
    void flag(int64_t node, int32_t parameter, bool value);
    void integer(int64_t node, int32_t parameter, int32_t value);
    // A breakpoint curve: x0, y0, x1, y1, ... in [0, 1].
    void curve(int64_t node, int32_t parameter, std::initializer_list<double> points);
    // The input count of a sum, product or output operator.
    void inputs(int64_t node, int32_t count);
    // A route from an output port to an input port, with the input's weight. Only some
    // inputs scale what they read by it (an oscillator's frequency, every input of a sum, a
    // product and a pass-through, a biquad's frequency and Q, a smoother's factor, an
    // exponential envelope's trigger); the others read their source as it is.
    void wire(Port from, Port to, double weight = 1.0);

    // ---- the usual pieces ----

    // A constant value.
    int64_t constant(double value);
    // A MIDI key input; percussive keys keep their pitch after the key is let go and let
    // the velocity fall by decayRate per second from each key's strike.
    int64_t key(bool percussive = false, double decayRate = 0.0);
    // An oscillator of the waveform (option position: 0 sine, 1 square, 2 triangle,
    // 3 sawtooth) whose frequency is the source times ratio.
    int64_t oscillator(int32_t waveform, Port frequency, double ratio = 1.0);
    // A biquad (option position: 0 lowpass, 1 highpass, 2 bandpass, 3 notch) on signal, its
    // centre the frequency source times ratio and its Q a constant.
    int64_t filter(int32_t type, Port signal, Port frequency, double ratio, double q);
    // The output operator, its mono input fed from source, at volume (0.001 to 1; the
    // output does not read its input weights).
    int64_t output(Port source, double volume);

    // The layer as a checksummed "ptch" tree, its operators renumbered firstId, firstId + 1,
    // ... in node order.
    std::vector<uint8_t> finish(int64_t firstId);

    quillmere::QMPolyPatch& voice() { return patch; }

private:
    quillmere::QMPolyPatch patch;
};

} // namespace velmora_starter_bank
