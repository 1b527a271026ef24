#pragma once
// The base of panels whose child controls are bound to MIDI by learning. It keeps a table
// of receivers: controller receivers (a control whose control value a MIDI controller can
// drive) and key receivers (an area standing for a part that can be given a key zone).
// While a mapping mode is on, the user clicks receivers to select them (Shift-click adds
// to the previous click's group), the raw MIDI bytes arrive through
// performMappingFromMidiData instead of going to the engine, and the engine's learn
// parsers bind what they find to the selected receivers, group by group. The overlay
// (outlines, blinking group numbers, the mode's title) is drawn over the children, and an
// "M" over every control that has a learned controller, in every mode. Letter keys of the
// computer keyboard play notes on every part.
//
// Audio thread: performMappingFromMidiData may be called on the MIDI delivery thread (a
// device's input callback, a host's audio thread). It never touches the receiver table: it copies
// the block with its arrival time into a preallocated single-reader ring (producers are
// serialised by their own lock, which the message thread never takes). The message thread
// takes the blocks out on a timer (short while a mapping mode is on), and there the learning,
// the learn hold and the forwarding of note-offs happen. The MIDI thread never allocates,
// logs, posts messages or waits for the message thread; a block that finds the ring full
// is dropped and counted. The owner stops calling it before the component is destroyed.
// Everything else runs on the message thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/QMRange.h"
#include "foundation/QMVector.h"
#include "ui/toolkit/QMComputerKeyboard.h"

namespace quillmere {

class QMRenderEngine;
class QMTimer;

// One receiver of the table.
struct _qm_midi_component {
    int32_t kind = 0;                           // 1 controller receiver, 2 key receiver
    juce::Component::SafePointer<juce::Component> control; // controller receivers only; null once deleted
    int32_t x = 0;                              // the registered rectangle, in the panel's coordinates
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t partId = 0;                        // key receivers
    uint16_t controlId = 0;                     // controller receivers (1-based)
    uint8_t selected = 0;                       // waits for MIDI
    int32_t group = 0;                          // selection group; -1 after a controller was learned
    int32_t learnedChannel = -1;
    int32_t learnedController = -1;
    int32_t hostParameterIndex = -1;            // plug-in host parameter learn only
    int32_t reserved = -1;
    QMIRange keyRange = QMIRange(-1, 1, true);
};

class QMMidiMappingComponent : public juce::Component {
public:
    // Posted to itself on every blink step; the subclass repaints when it arrives.
    static constexpr int kRepaintMessage = 16409;
    static constexpr int kModeNone = 0;
    static constexpr int kModeController = 1;
    static constexpr int kModeKeys = 2;
    static constexpr int kControllerReceiver = 1;
    static constexpr int kKeyReceiver = 2;
    static constexpr int kBlinkIntervalMs = 500;
    // After a block that bound something, further blocks are ignored for this long: a moved
    // knob sends a burst of blocks, and only its first should bind anything.
    static constexpr int kLearnHoldMs = 500;
    static constexpr int kRemoveMenuItem = 1;
    static constexpr int kInitialOctave = QMComputerKeyboard::kInitialOctave;
    static constexpr int kHighestOctave = QMComputerKeyboard::kHighestOctave;
    // The ring between the MIDI thread and the message thread: room for bursts of a few
    // hundred blocks (a moved knob sends one small block per message) and for a long
    // system-exclusive block; a block larger than the whole ring is dropped.
    static constexpr int kInboxBytes = 16384;
    static constexpr int kInboxBlocks = 512;
    // How often the message thread looks into the ring while a mapping mode is on, and
    // otherwise (a block the MIDI thread sent just as mapping stopped still gets its
    // note-offs passed on).
    static constexpr int kInboxPollMs = 10;
    static constexpr int kIdleInboxPollMs = 250;

    QMMidiMappingComponent();
    ~QMMidiMappingComponent() override;

    // The engine is not owned. Notes still held on the computer keyboard are ended on the
    // previous engine first.
    void setRenderEngine(QMRenderEngine* engine);
    QMRenderEngine* getRenderEngine() const { return renderEngine; }
    int getMappingMode() const { return mappingMode.load(std::memory_order_acquire); }
    void setTitleArea(int x, int y, int width, int height);
    juce::Rectangle<int> getTitleArea() const { return {titleX, titleY, titleWidth, titleHeight}; }

    // Appends a controller receiver when a control is given or the rectangle is not empty.
    // With a control and an empty rectangle the receiver follows the control's bounds.
    void registerChildCCReceiver(uint16_t controlId, juce::Component* control, int x, int y, int width, int height);
    // Appends a key receiver for the part when the rectangle is not empty (the control is
    // not kept).
    void registerChildKeyReceiver(uint64_t partId, juce::Component* control, int x, int y, int width, int height);

    // 0 none, 1 controller mapping, 2 key mapping. Entering a mode (from 0) saves the
    // controls' enabled states, makes them click-through and disables the image buttons;
    // going back to 0 restores them. A switch between the two modes keeps the states saved
    // when mapping began.
    void setMappingMode(int mode);

    // Any thread (see the top of this file): one block of raw MIDI bytes to learn from.
    void performMappingFromMidiData(const unsigned char* bytes, int length);

    // Message thread, plug-in builds, controller mapping mode only: binds the selected
    // controller receivers of the lowest group that binds to host parameter slot index (a
    // receiver without a slot becomes the slot's only control, one with a slot joins its
    // list) and answers how many were bound. The caller applies the learn window.
    int bindHostParameter(int index);

    // Removes every mapping of every receiver, MIDI and host parameter alike.
    void clearAllMappedMidi();

    // The table, for the subclass and for tests.
    int getReceiverCount() const { return receivers.count(); }
    // A record of nothing (kind 0) for an index outside the table.
    const _qm_midi_component& getReceiver(int index) const;
    // Where a receiver is now: its visible control's bounds, else the registered rectangle.
    juce::Rectangle<int> getEffectiveBounds(int index) const;
    int getGroupCounter() const { return groupCounter; }
    bool isBlinkOn() const { return blinkOn; }
    bool isLearnHoldOn() const { return learnHold; }
    int getKeyboardOctave() const { return keyboard.getOctave(); }
    // Blocks the ring had no room for, since construction.
    int getDroppedBlockCount() const { return droppedBlocks.load(std::memory_order_relaxed); }
    // Blocks that reached the message thread (learned from or ignored), since construction.
    int getHandledBlockCount() const { return handledBlocks; }

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    // Letter keys play notes and Z / X change the octave; every other key (and a letter
    // with Ctrl, Alt or Command) is left to the parents.
    bool keyPressed(const juce::KeyPress& key) override;
    // Ends the note of every computer key that is no longer down.
    bool keyStateChanged(bool isKeyDown) override;
    // A key let go while the focus is elsewhere never reports its release here: the notes
    // end when the focus leaves.
    void focusLost(FocusChangeType cause) override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;

protected:
    // The plug-in builds' host parameter learn shares the learn hold as its learn window.
    _qm_midi_component& receiverAt(int index) { return receivers[index]; }
    int getLastHostParameterTaken() const { return lastHostParameterTaken; }
    void setLastHostParameterTaken(int index) { lastHostParameterTaken = index; }
    int getHostParametersTaken() const { return hostParametersTaken; }
    void setHostParametersTaken(int count) { hostParametersTaken = count; }
    // Opens the learn hold for kLearnHoldMs from now.
    void startLearnHold();

private:
    class Inbox;
    static void blinkStep(void* context);
    static void releaseLearnHold(void* context);
    static void pollInbox(void* context);
    // Message thread: learns from every block that waits in the inbox, or, with learn
    // false, only passes their note-offs on.
    void drainInbox(bool learn);
    void learnFromBlock(const uint8_t* bytes, int length, double arrivalMs);
    // Each answers the number of receivers it bound.
    int learnControllers(const uint8_t* bytes, int length);
    int learnKeys(const uint8_t* bytes, int length);
    // The note-offs (and all-notes-off controllers) of a block go on to the engine: the
    // block never reached it, and a note started before mapping began would hang.
    void forwardNoteOffs(const uint8_t* bytes, int length);
    void holdUntil(double endMs);
    // Right-click menus, one for each receiver under the mouse in turn.
    void offerRemoval(std::vector<int> pending, int mode);
    void removeMappings(int index, int mode);

    QMVector<_qm_midi_component> receivers;
    QMVector<bool> savedEnabledStates;
    QMRenderEngine* renderEngine = nullptr;
    std::atomic<int> mappingMode{kModeNone};
    std::unique_ptr<QMTimer> blinkTimer;
    std::unique_ptr<QMTimer> learnHoldTimer;
    std::unique_ptr<QMTimer> inboxTimer;
    bool blinkOn = false;
    bool learnHold = false;
    // When the current learn hold ends, on the clock of the blocks' arrival times: a block
    // is judged by when it arrived, not by when the message thread got to it.
    double learnHoldEndMs = 0.0;
    int titleX = 0;
    int titleY = 0;
    int titleWidth = 0;
    int titleHeight = 0;
    int groupCounter = 0;
    int lastHostParameterTaken = -1;
    int hostParametersTaken = 0;
    QMComputerKeyboard keyboard;
    int handledBlocks = 0;

    std::unique_ptr<Inbox> inbox;
    std::atomic<int> droppedBlocks{0};
    int droppedBlocksSeen = 0;
    std::vector<uint8_t> blockBuffer; // message thread: one block taken from the inbox

    JUCE_DECLARE_NON_COPYABLE(QMMidiMappingComponent)
};

} // namespace quillmere
