#include "ui/toolkit/QMComputerKeyboard.h"

#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

namespace {

// The keys that play notes, in the order of their offsets from the octave's C.
constexpr char kNoteKeys[] = "AWSEDFTGYHUJKOL";
constexpr int kOctaveDownKey = 'Z';
constexpr int kOctaveUpKey = 'X';
constexpr int kNotesPerOctave = 12;
constexpr double kVelocity = 1.0;

// The engine numbers its keys from 1 (0 is a part's continuous voice).
constexpr int engineKeyOf(int midiNote)
{
    return midiNote + 1;
}

int upperKeyCode(int keyCode)
{
    return static_cast<int>(juce::CharacterFunctions::toUpperCase(static_cast<juce::juce_wchar>(keyCode)));
}

int noteOffsetOf(int keyCode)
{
    const int upper = upperKeyCode(keyCode);
    for (int i = 0; kNoteKeys[i] != 0; ++i)
        if (kNoteKeys[i] == upper)
            return i;
    return -1;
}

} // namespace

void QMComputerKeyboard::setRenderEngine(QMRenderEngine* newEngine)
{
    if (newEngine != engine)
        release(false);
    engine = newEngine;
}

bool QMComputerKeyboard::keyPressed(const juce::KeyPress& key)
{
    const juce::ModifierKeys mods = key.getModifiers();
    if (mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;
    const int keyCode = key.getKeyCode();
    const int upper = upperKeyCode(keyCode);
    if (upper == kOctaveDownKey) {
        octave = juce::jmax(0, octave - 1);
        return true;
    }
    if (upper == kOctaveUpKey) {
        octave = juce::jmin(kHighestOctave, octave + 1);
        return true;
    }
    const int offset = noteOffsetOf(keyCode);
    if (offset < 0)
        return false;
    if (engine == nullptr)
        return true;
    // A held key repeats its press: the note it started goes on.
    for (const HeldKey& down : held)
        if (upperKeyCode(down.keyCode) == upper)
            return true;
    // The note goes to the audio thread as an event, in its order with the MIDI notes.
    const int engineKey = engineKeyOf(kNotesPerOctave * octave + offset);
    if (engine->noteOnAllParts(engineKey, kVelocity) == kStatusDone)
        held.push_back({keyCode, engineKey});
    return true;
}

void QMComputerKeyboard::release(bool onlyThoseUp)
{
    for (size_t i = held.size(); i-- > 0;) {
        const HeldKey down = held[i];
        if (onlyThoseUp && juce::KeyPress::isKeyCurrentlyDown(down.keyCode))
            continue;
        // The note that was started ends, even when the octave has changed since.
        if (engine != nullptr && engine->noteOffAllParts(down.engineKey) != kStatusDone)
            continue; // no free event now: the next key change or focus loss tries again
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

} // namespace quillmere
