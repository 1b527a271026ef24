#pragma once
// The computer keyboard as a small piano: the letter keys A W S E D F T G Y H U J K O L play
// the notes of one octave from its C on every part of the render engine, Z and X move the
// octave down and up. A panel whose keys play hands its key presses, key changes and focus
// losses here (the strips, the population windows). A note ends when its key is let go, or
// when the focus leaves the panel: a key let go while the focus is elsewhere never reports
// its release. Message thread only.

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmere {

class QMRenderEngine;

class QMComputerKeyboard {
public:
    static constexpr int kInitialOctave = 4;
    static constexpr int kHighestOctave = 8;

    QMComputerKeyboard() = default;

    // The engine is not owned: its owner ends the notes still held (releaseAll) while the
    // engine is there. Notes still held are ended on the previous engine first.
    void setRenderEngine(QMRenderEngine* engine);
    // True for a key of the keyboard (a note or an octave key, without Ctrl, Alt or Command):
    // its note started (or goes on, for a held key's repeat) or the octave moved. Every other
    // key is left to the caller.
    bool keyPressed(const juce::KeyPress& key);
    // Ends the note of every key that is no longer down.
    void releaseKeysUp() { release(true); }
    // Ends every note still held.
    void releaseAll() { release(false); }

    int getOctave() const { return octave; }
    // Whether a note the keyboard started still sounds.
    bool isHoldingNotes() const { return !held.empty(); }

private:
    struct HeldKey {
        int keyCode;
        int engineKey;
    };

    void release(bool onlyThoseUp);

    QMRenderEngine* engine = nullptr;
    int octave = kInitialOctave;
    std::vector<HeldKey> held;

    JUCE_DECLARE_NON_COPYABLE(QMComputerKeyboard)
};

} // namespace quillmere
