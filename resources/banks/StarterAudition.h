#pragma once
// Plays a patch the way a user first meets it: loaded into a new part of a render engine
// at the device rate, the part's volume and controls as a new strip leaves them, PLAY
// pressed (the part's one continuous voice started), a short wait, then one key held and
// let go through the engine's note path, and the sound that follows. The bank maker draws
// each patch's picture from this take and keeps only the bred children that pass the
// checks below.
//
// Noise operators draw from the process-wide generator, which each take seeds alike, so a
// patch sounds the same in every take and every build.

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "synth/engine/QMRenderEngine.h"

namespace velmora_starter_bank {

struct Take {
    double rate = 0.0;
    // The left channel, from the moment PLAY was pressed.
    std::vector<float> samples;
    size_t noteOn = 0;
    size_t noteOff = 0;
    int midiKey = 0;

    double noteFrequency() const;
};

class StarterAudition {
public:
    static constexpr double kRate = 48000.0;
    static constexpr double kLeadSeconds = 0.25;
    static constexpr double kHeldSeconds = 1.0;
    static constexpr double kTailSeconds = 3.5;
    static constexpr double kVelocity = 100.0 / 127.0;
    static constexpr double kPartVolume = 0.5;
    static constexpr double kInputPeak = 0.8;
    static constexpr double kInputFallPerSecond = 2.0;

    StarterAudition();
    ~StarterAudition();
    StarterAudition(const StarterAudition&) = delete;
    StarterAudition& operator=(const StarterAudition&) = delete;

    // The take of the patch (a checksummed "ptch" tree) at the MIDI key; empty samples when
    // the engine refused the patch.
    Take play(const std::vector<uint8_t>& patch, int midiKey);
    // The take of an effect patch: PLAY, a short wait, then a plucked sine at the MIDI key's
    // frequency into the engine's input (from noteOn to noteOff, falling from kInputPeak),
    // silence after it, and no key.
    Take playEffect(const std::vector<uint8_t>& patch, int midiKey);
    // The patch's layout chunk (StarterLayout), made from the engine's view of it.
    quillmere::QMSmartPtr<quillmere::QMRiffPacker> layout(const std::vector<uint8_t>& patch);

    quillmere::QMRenderEngine& engine() { return render; }

private:
    // A new part at a new strip's volume with the patch loaded (loaded tells whether the
    // engine took it), and its removal.
    int64_t addPart(const std::vector<uint8_t>& patch, bool* loaded);
    void removePart(int64_t part);
    // input, when given, is the engine's input at each frame of the take.
    void renderInto(std::vector<float>& samples, double seconds, const std::function<float(size_t)>& input = {});

    quillmere::QMRenderEngine render;
};

// ---- what the maker asks of a bred child ----

// Every sample finite.
bool allFinite(const Take& take);
// The largest magnitude while the key is held.
double heldPeak(const Take& take);
// Whether the held note carries a line at the key's frequency: stronger than a semitone on
// either side and than the half and one and a half times the frequency (no lower pitch),
// not far below the strongest partial, and with a fair share of the note's power.
bool soundsAtKey(const Take& take);
// Whether the sound has died away 3 s after the key was let go: 30 dB below the loudest
// stretch of the held note.
bool diesAway(const Take& take);
// Whether letting the key go clicks: a peak in the first 50 ms after it louder than the held
// note's.
bool clicksOnRelease(const Take& take);
// What a take sounds like, whatever its level and the phases of its oscillators: the
// strength of the partials at every half of the key's frequency up to its twelfth harmonic,
// early and late in the held note, as one vector of unit length.
std::vector<double> soundProfile(const Take& take);
// How unlike two takes of the same key sound: the distance between their profiles, from 0
// (the same) to the square root of 2 (nothing in common).
double difference(const std::vector<double>& a, const std::vector<double>& b);

} // namespace velmora_starter_bank
