/*
 * Binds incoming MIDI controllers and key zones to receivers the user has clicked, and draws the
 * overlay that shows which of them are waiting. A block travels from performMappingFromMidiData
 * through the Inbox ring to drainInbox, which hands it to learnFromBlock and then to
 * forwardNoteOffs. mouseDown marks receivers with a group number, and learnControllers and
 * learnKeys bind the marked ones and clear the mark. setMappingMode ties the parts together: it
 * empties the ring under the old mode before it stores the new one, then resets selection, groups
 * and timers.
 */
#include "ui/toolkit/QMMidiMappingComponent.h"

#include <algorithm>
#include <cmath>

#include "foundation/QMLog.h"
#include "synth/engine/QMMidiManager.h"
#include "synth/engine/QMParameterManager.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMImageButton.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMTimer.h"

namespace quillmere {

namespace {

constexpr const char* kRegisterName = "quillmere::QMMidiMappingComponent::registerChildCCReceiver";
constexpr const char* kLearnName = "quillmere::QMMidiMappingComponent::performMappingFromMidiData";
constexpr const char* kClearName = "quillmere::QMMidiMappingComponent::clearAllMappedMidi";

constexpr const char* kControllerTitle = "MIDI Controller Mapping Mode";
constexpr const char* kKeyTitle = "MIDI Key Mapping Mode";
constexpr const char* kRemoveItemText = "remove all mapped to this";
constexpr const char* kMarkerText = "M";

const juce::Colour kSelectedOutline(0xFF00FF00u);
const juce::Colour kOutline(0xFFFF7F00u);
const juce::Colour kTitleColour(0x7FFFFF00u);
constexpr float kOutlineThickness = 3.0f;
constexpr float kTitleHeightShare = 0.25f;
constexpr int kTitleLines = 3;
constexpr float kMarkerAlpha = 0.5f;
constexpr float kMarkerContrast = 0.9f;
constexpr float kMarkerShadowHeight = 14.0f;
constexpr float kMarkerHeight = 10.0f;

// The smallest message the controller parser can bind.
constexpr int kControlChangeSize = 3;

// A function-local static, so the reference getReceiver hands out for a bad index stays valid
// after the call. Its kind 0 equals neither mapping mode's receiver kind.
const _qm_midi_component& emptyReceiver()
{
    static const _qm_midi_component none;
    return none;
}

} // namespace

// Blocks from the MIDI thread to the message thread: the bytes in one ring, a record of
// each block (length, arrival time) in another. A record is published only after its bytes,
// so the reader never sees a record whose bytes are missing.
class QMMidiMappingComponent::Inbox {
public:
    // AbstractFifo only keeps positions; the data lies in the two vectors, so each vector must
    // have exactly the size its fifo was given. A fifo keeps one slot free to tell full from
    // empty, so the rings hold at most 16383 bytes and 511 blocks.
    Inbox()
        : byteFifo(kInboxBytes), blockFifo(kInboxBlocks), bytes(static_cast<size_t>(kInboxBytes)),
          blocks(static_cast<size_t>(kInboxBlocks))
    {
    }

    // Any thread. False when there is no room for the whole block.
    bool push(const unsigned char* data, int length, double arrivalMs)
    {
        // AbstractFifo allows one writer and one reader at a time. The lock makes several calling
        // threads count as one writer; pop does without it because it is the sole reader.
        std::lock_guard<std::mutex> producers(producerLock);
        // Both rings are checked before anything is written, so a refused block leaves no trace in
        // either. The answer stays good until the writes below, since the reader can only free
        // more room meanwhile.
        if (byteFifo.getFreeSpace() < length || blockFifo.getFreeSpace() < 1)
            return false;
        int start1 = 0;
        int size1 = 0;
        int start2 = 0;
        int size2 = 0;
        // A block that runs over the ring's end is split in two. With the write position at 16380
        // and 6 bytes to store, size1 is 4 (positions 16380 to 16383) and size2 is 2, starting at
        // 0.
        byteFifo.prepareToWrite(length, start1, size1, start2, size2);
        std::copy(data, data + size1, bytes.begin() + start1);
        std::copy(data + size1, data + size1 + size2, bytes.begin() + start2);
        byteFifo.finishedWrite(size1 + size2);

        blockFifo.prepareToWrite(1, start1, size1, start2, size2);
        // A single record is never split: it lies in whichever of the two parts has a size, and
        // the free-space check above made sure there is one.
        blocks[static_cast<size_t>(size1 > 0 ? start1 : start2)] = {length, arrivalMs};
        blockFifo.finishedWrite(1);
        return true;
    }

    // Message thread. The next block's bytes into out; false when none waits.
    bool pop(std::vector<uint8_t>& out, double& arrivalMs)
    {
        if (blockFifo.getNumReady() < 1)
            return false;
        int start1 = 0;
        int size1 = 0;
        int start2 = 0;
        int size2 = 0;
        blockFifo.prepareToRead(1, start1, size1, start2, size2);
        // Taken as a copy, because after finishedRead a producer may write over this slot.
        const Block block = blocks[static_cast<size_t>(size1 > 0 ? start1 : start2)];
        blockFifo.finishedRead(1);

        // The length from the record marks where the block ends in the byte ring, so both rings
        // must be read in step: one record, then exactly its bytes.
        byteFifo.prepareToRead(block.length, start1, size1, start2, size2);
        // assign reuses the capacity out already has. The caller passes blockBuffer, reserved for
        // the whole ring, so taking a block needs no new memory.
        out.assign(bytes.begin() + start1, bytes.begin() + start1 + size1);
        out.insert(out.end(), bytes.begin() + start2, bytes.begin() + start2 + size2);
        byteFifo.finishedRead(size1 + size2);
        arrivalMs = block.arrivalMs;
        return true;
    }

private:
    // What the byte ring can't tell by itself: where one block ends, and when it came in.
    struct Block {
        int length = 0;
        double arrivalMs = 0.0;
    };

    std::mutex producerLock;
    juce::AbstractFifo byteFifo;
    juce::AbstractFifo blockFifo;
    std::vector<uint8_t> bytes;
    std::vector<Block> blocks;
};

QMMidiMappingComponent::QMMidiMappingComponent()
    : blinkTimer(std::make_unique<QMTimer>()), learnHoldTimer(std::make_unique<QMTimer>()),
      inboxTimer(std::make_unique<QMTimer>()), inbox(std::make_unique<Inbox>())
{
    blinkTimer->setCallback(&QMMidiMappingComponent::blinkStep, this);
    learnHoldTimer->setCallback(&QMMidiMappingComponent::releaseLearnHold, this);
    inboxTimer->setCallback(&QMMidiMappingComponent::pollInbox, this);
    // The poll runs from construction on, at the slow rate, and setMappingMode changes only its
    // interval. It isn't stopped before the destructor.
    inboxTimer->startTimer(kIdleInboxPollMs);
    blockBuffer.reserve(static_cast<size_t>(kInboxBytes));
    // The computer keyboard plays through this panel, so a click on it takes the focus.
    setWantsKeyboardFocus(true);
}

QMMidiMappingComponent::~QMMidiMappingComponent()
{
    // The held notes are ended first, while the panel is still whole. The timers go next: their
    // callbacks hold a bare pointer to this panel, and the inbox is declared after them, so
    // without these resets it would be destroyed while the inbox timer still existed.
    keyboard.releaseAll();
    inboxTimer.reset();
    learnHoldTimer.reset();
    blinkTimer.reset();
}

void QMMidiMappingComponent::setRenderEngine(QMRenderEngine* engine)
{
    keyboard.setRenderEngine(engine);
    renderEngine = engine;
}

// A height of 0 stands for "not set": the first paint in a mapping mode then takes the panel's
// whole area.
void QMMidiMappingComponent::setTitleArea(int x, int y, int width, int height)
{
    titleX = x;
    titleY = y;
    titleWidth = width;
    titleHeight = height;
}

// ---------------------------------------------------------------------------------------
// The receiver table

void QMMidiMappingComponent::registerChildCCReceiver(uint16_t controlId, juce::Component* control, int x, int y,
                                                     int width, int height)
{
    if (control == nullptr && (width <= 0 || height <= 0))
        return;
    _qm_midi_component receiver;
    receiver.kind = kControllerReceiver;
    receiver.control = control;
    receiver.x = x;
    receiver.y = y;
    receiver.width = width;
    receiver.height = height;
    receiver.controlId = controlId;
    receivers.add(receiver);
    logMessage("MIDI_UI", kRegisterName, "registered child receiver component.");
}

// The receiver's control pointer stays null, so getEffectiveBounds answers the registered
// rectangle for it and setMappingMode has no control to make click-through.
void QMMidiMappingComponent::registerChildKeyReceiver(uint64_t partId, juce::Component*, int x, int y, int width,
                                                      int height)
{
    if (width <= 0 || height <= 0)
        return;
    _qm_midi_component receiver;
    receiver.kind = kKeyReceiver;
    receiver.x = x;
    receiver.y = y;
    receiver.width = width;
    receiver.height = height;
    receiver.partId = partId;
    receivers.add(receiver);
}

const _qm_midi_component& QMMidiMappingComponent::getReceiver(int index) const
{
    return index >= 0 && index < receivers.count() ? receivers[index] : emptyReceiver();
}

juce::Rectangle<int> QMMidiMappingComponent::getEffectiveBounds(int index) const
{
    if (index < 0 || index >= receivers.count())
        return {};
    const _qm_midi_component& receiver = receivers[index];
    juce::Component* control = receiver.control.getComponent();
    // getLocalArea converts through all parents in between, so a control nested deep inside the
    // panel still gives a rectangle in the panel's own coordinates.
    if (control != nullptr && control->isVisible())
        return getLocalArea(control, control->getLocalBounds());
    return {receiver.x, receiver.y, receiver.width, receiver.height};
}

// ---------------------------------------------------------------------------------------
// Mapping modes

void QMMidiMappingComponent::setMappingMode(int mode)
{
    // Read before the store below; entering and leaving are both judged against it.
    const int previous = getMappingMode();
    // Blocks that arrived under the previous mode are that mode's: learned with it before
    // it ends, or, when mapping starts, only their note-offs passed on.
    drainInbox(previous != kModeNone);

    // The release store pairs with the acquire load in getMappingMode, which makes the mode
    // readable from other threads.
    mappingMode.store(mode, std::memory_order_release);
    // Numbering restarts at 1 with the next click. Old group numbers left in the receivers do no
    // harm, since the loop below clears every selection and the learn loops skip unselected
    // receivers.
    groupCounter = 0;
    lastHostParameterTaken = -1;
    hostParametersTaken = 0;
    // A switch from controller mode (1) to key mode (2) is neither entering nor leaving. The saved
    // states are then left alone; saving again would record the buttons as disabled, because the
    // first mode disabled them.
    const bool entering = mode != kModeNone && previous == kModeNone;
    const bool leaving = mode == kModeNone && previous != kModeNone;
    if (mode != kModeNone) {
        blinkTimer->startTimer(kBlinkIntervalMs);
        inboxTimer->startTimer(kInboxPollMs);
    } else {
        blinkTimer->stopTimer();
        inboxTimer->startTimer(kIdleInboxPollMs);
    }
    if (entering)
        savedEnabledStates.clear();

    for (int i = 0; i < receivers.count(); ++i) {
        _qm_midi_component& receiver = receivers[i];
        receiver.selected = 0;
        juce::Component* control = receiver.control.getComponent();
        if (control == nullptr)
            continue;
        auto* button = dynamic_cast<QMImageButton*>(control);
        if (entering) {
            // Stored under the receiver's own index rather than appended, because receivers
            // without a control are skipped and the restore looks the state up by that same index.
            savedEnabledStates.setItemAt(i, control->isEnabled());
            // With clicks passing through both the control and its children, they reach the panel,
            // whose mouseDown selects the receiver instead of operating the control.
            control->setInterceptsMouseClicks(false, false);
            if (button != nullptr)
                button->setEnabled(false);
        } else if (mode != kModeNone) {
            // A control registered during the first mode joins in as well.
            control->setInterceptsMouseClicks(false, false);
        } else if (leaving) {
            control->setInterceptsMouseClicks(true, true);
            // A control registered while mapping had no state saved: it was never disabled.
            if (button != nullptr && i < savedEnabledStates.count())
                button->setEnabled(savedEnabledStates.itemAt(i));
        }
    }
    repaint();
}

// The phase flips every 500 ms, so a full blink takes one second. The callback posts a message
// rather than repainting here.
void QMMidiMappingComponent::blinkStep(void* context)
{
    auto* self = static_cast<QMMidiMappingComponent*>(context);
    self->blinkOn = !self->blinkOn;
    self->postCommandMessage(kRepaintMessage);
}

void QMMidiMappingComponent::releaseLearnHold(void* context)
{
    auto* self = static_cast<QMMidiMappingComponent*>(context);
    // Timers count whole milliseconds and may come a little early: the hold ends only once
    // its end has passed on the clock the arrivals are stamped with, so a block sent after
    // the hold was seen to end is never judged to lie within it.
    const double remaining = self->learnHoldEndMs - juce::Time::getMillisecondCounterHiRes();
    // An early tick starts the timer again for the rest: if the hold ends at 1500.0 and the tick
    // comes at 1499.4, 0.6 ms remain, which rounds up to 1 ms.
    if (remaining > 0.0) {
        self->learnHoldTimer->startTimer(juce::jmax(1, static_cast<int>(std::ceil(remaining))));
        return;
    }
    // The host parameter counters are reset together with the hold because the hold is their learn
    // window too: the next window starts with none taken.
    self->learnHold = false;
    self->lastHostParameterTaken = -1;
    self->hostParametersTaken = 0;
    self->learnHoldTimer->stopTimer();
}

void QMMidiMappingComponent::startLearnHold()
{
    holdUntil(juce::Time::getMillisecondCounterHiRes() + kLearnHoldMs);
}

// The end may already have passed when a block was handled late. A block that arrived at 1000 and
// is learned at 1700 gives an end of 1500 and -200 ms remaining; the timer is then set to 1 ms and
// releases the hold at its first tick. learnHoldEndMs stays at 1500, so blocks that arrived before
// that are still ignored.
void QMMidiMappingComponent::holdUntil(double endMs)
{
    learnHoldEndMs = endMs;
    learnHold = true;
    const double remaining = endMs - juce::Time::getMillisecondCounterHiRes();
    learnHoldTimer->startTimer(juce::jmax(1, static_cast<int>(std::ceil(remaining))));
}

// ---------------------------------------------------------------------------------------
// Learning

void QMMidiMappingComponent::performMappingFromMidiData(const unsigned char* bytes, int length)
{
    // An empty block would take a record slot and carry nothing to learn or pass on.
    if (bytes == nullptr || length <= 0)
        return;
    // Relaxed order is enough: the count carries no other data with it, and drainInbox only
    // compares it with the last value it saw.
    if (!inbox->push(bytes, length, juce::Time::getMillisecondCounterHiRes()))
        droppedBlocks.fetch_add(1, std::memory_order_relaxed);
}

// Learning is asked for even when no mode is on. learnFromBlock then finds mode 0 and binds
// nothing, while the note-offs still go to the engine.
void QMMidiMappingComponent::pollInbox(void* context)
{
    static_cast<QMMidiMappingComponent*>(context)->drainInbox(true);
}

void QMMidiMappingComponent::drainInbox(bool learn)
{
    // At most what the ring holds at once: a MIDI thread that pushes as fast as this drains
    // would otherwise keep the message thread here for good. The rest waits for the next tick.
    double arrivalMs = 0.0;
    for (int taken = 0; taken < kInboxBlocks && inbox->pop(blockBuffer, arrivalMs); ++taken) {
        const int length = static_cast<int>(blockBuffer.size());
        if (learn)
            learnFromBlock(blockBuffer.data(), length, arrivalMs);
        // Done whether or not the block was learned from, and also while the learn hold ignores
        // it: the release of a sounding note may come in any block.
        forwardNoteOffs(blockBuffer.data(), length);
        ++handledBlocks;
    }
    // A block the ring had no room for may have held the release of a sounding note.
    const int dropped = droppedBlocks.load(std::memory_order_relaxed);
    // Several drops between two ticks lead to one all-notes-off. The count is marked as seen even
    // without an engine, so an engine set later isn't silenced for old drops.
    if (dropped != droppedBlocksSeen) {
        droppedBlocksSeen = dropped;
        if (renderEngine != nullptr)
            renderEngine->allNotesOffAllParts();
    }
}

void QMMidiMappingComponent::learnFromBlock(const uint8_t* bytes, int length, double arrivalMs)
{
    logMessage("MIDI_UI", kLearnName, "midi mapping from %d raw data bytes.", length);
    // Judged by arrival: a block that waited in the ring while the hold ran out on the
    // message thread's clock still came within the hold.
    if (arrivalMs < learnHoldEndMs)
        return;

    const int mode = getMappingMode();
    int bound = 0;
    if (mode == kModeController)
        bound = learnControllers(bytes, length);
    else if (mode == kModeKeys)
        bound = learnKeys(bytes, length);
    // Only a block that bound something holds off the next ones: a block that bound
    // nothing (active sensing every 300 ms, clock ticks, controllers in key mode) would
    // otherwise keep the hold on most of the time and swallow the user's answer.
    if (bound > 0)
        holdUntil(arrivalMs + kLearnHoldMs);
    repaint();
}

// Spreads the controllers found in one block over the waiting groups, lowest group first. The
// first selected receiver of a group parses the block from readPosition; the others in that group
// get the same channel and controller. Take B0 07 40 B0 0A 20 with groups 1 and 2 waiting: if the
// parser binds controller 7 to group 1 and reports 3 bytes used, group 2 starts at byte 3 and can
// take controller 10.
int QMMidiMappingComponent::learnControllers(const uint8_t* bytes, int length)
{
    int bound = 0;
    int readPosition = 0;
    // Clicks hand out numbers from 1 up to groupCounter, so this range covers every group a click
    // can have made.
    for (int group = 0; group <= groupCounter; ++group) {
        int groupChannel = -1;
        int groupController = -1;
        for (int i = 0; i < receivers.count() && renderEngine != nullptr; ++i) {
            _qm_midi_component& receiver = receivers[i];
            if (receiver.selected == 0 || receiver.group != group || receiver.kind != kControllerReceiver)
                continue;
            int32_t status = kStatusFailed;
            // Still negative until a receiver of this group has parsed a controller. If the first
            // one fails, the next selected receiver of the group tries in its place.
            if (groupController < 0) {
                const int unread = length - readPosition;
                if (unread < kControlChangeSize)
                    continue; // waits for a later block
                int32_t field = -1;
                int32_t channel = -1;
                int32_t controller = -1;
                int32_t used = 0;
                status = renderEngine->mapMidiContinousControllerFromData(receiver.controlId, bytes + readPosition,
                                                                          unread, &field, &channel, &controller,
                                                                          &used);
                // The position moves on even after a failed parse, so the next attempt doesn't
                // meet the same bytes. The clamp to 0..unread keeps it from running backwards or
                // past the block's end, which the pointer handed to the parser depends on.
                readPosition += juce::jlimit(0, unread, static_cast<int>(used));
                if (status == kStatusDone) {
                    groupChannel = channel;
                    groupController = controller;
                }
            } else {
                status = renderEngine->midiMapAddCCToControlValue(receiver.controlId, 0, groupChannel, groupController);
            }
            if (status == kStatusDone) {
                // Reached only on success. A receiver that failed stays selected in its group and
                // waits for another block.
                receiver.selected = 0;
                receiver.group = -1;
                receiver.learnedChannel = groupChannel;
                receiver.learnedController = groupController;
                ++bound;
                logMessage("MIDI_UI", kLearnName, "successfully stream mapped chan %d cc %d", groupChannel,
                           groupController);
            } else {
                logMessage("MIDI_UI", kLearnName, "unsuccessful mapping chan %d cc %d!", groupChannel,
                           groupController);
            }
        }
    }
    return bound;
}

// The inner loop goes through a whole group; the outer one stops after the first group that bound
// something. Say group 1 holds controls 5 and 6, neither with a slot, and index is 3: control 5 is
// set as the slot's control, then control 6 is added because bound is already 1. If no control of
// a group can be bound, the next group is tried.
int QMMidiMappingComponent::bindHostParameter(int index)
{
    if (renderEngine == nullptr || getMappingMode() != kModeController)
        return 0;
    QMParameterManager* parameters = renderEngine->getParameterManager();
    int bound = 0;
    for (int group = 0; group <= groupCounter && bound == 0; ++group) {
        for (int i = 0; i < receivers.count(); ++i) {
            _qm_midi_component& receiver = receivers[i];
            if (receiver.selected == 0 || receiver.group != group || receiver.kind != kControllerReceiver)
                continue;
            // The first control a slot gets in this call replaces the slot's list, unless it
            // was bound before; the others join it, so a whole group drives the slot.
            const bool done = receiver.hostParameterIndex < 0 && bound == 0
                                  ? parameters->setControlOfParameter(index, receiver.controlId)
                                  : parameters->addControlToParameter(index, receiver.controlId);
            if (!done)
                continue;
            // Remembered so that a later call adds this control to a slot instead of replacing the
            // slot's list with it.
            receiver.hostParameterIndex = index;
            receiver.selected = 0;
            receiver.group = -1;
            ++bound;
        }
    }
    if (bound > 0)
        postCommandMessage(kRepaintMessage);
    return bound;
}

// Unlike learnControllers, nothing is used up here, so there is no read position and groups don't
// compete for bytes. A receiver whose parse isn't done stays selected for the next block.
int QMMidiMappingComponent::learnKeys(const uint8_t* bytes, int length)
{
    int bound = 0;
    for (int group = 0; group <= groupCounter; ++group) {
        for (int i = 0; i < receivers.count() && renderEngine != nullptr; ++i) {
            _qm_midi_component& receiver = receivers[i];
            if (receiver.selected == 0 || receiver.group != group || receiver.kind != kKeyReceiver)
                continue;
            // Every key receiver reads the whole block: one played zone may go to several parts.
            if (renderEngine->mapMidiKeyRangeFromData(static_cast<int64_t>(receiver.partId), bytes, length)
                == kStatusDone) {
                receiver.selected = 0;
                ++bound;
            }
        }
    }
    return bound;
}

void QMMidiMappingComponent::forwardNoteOffs(const uint8_t* bytes, int length)
{
    if (renderEngine == nullptr)
        return;
    // Read as the engine reads MIDI: every channel message starts with its status byte.
    uint8_t releases[3 * 64];
    int count = 0;
    // Needs three bytes from i on, so a block of one or two bytes passes nothing on.
    for (int i = 0; i + 2 < length; ++i) {
        const uint8_t status = bytes[i];
        const uint8_t first = bytes[i + 1];
        const uint8_t second = bytes[i + 2];
        // Without a status byte followed by two data bytes the scan moves on by one byte, which
        // lets it find its place again after other messages. In 90 3C 40 80 3C 00 the note-on at 0
        // isn't a release, 3C and 40 are stepped over as data, and 80 3C 00 at 3 is copied.
        if (status < 0x80 || first >= 0x80 || second >= 0x80)
            continue;
        const uint8_t kind = status & 0xF0;
        // A note-on with velocity 0 counts as a note-off in MIDI, so 90 3C 00 is passed on just
        // like 80 3C 00.
        const bool release = kind == 0x80 || (kind == 0x90 && second == 0)
                          || (kind == 0xB0 && first == QMMidiManager::kAllNotesOffController);
        if (!release)
            continue;
        releases[count++] = status;
        releases[count++] = first;
        releases[count++] = second;
        // Together with the loop's own step this moves past all three bytes of the message.
        i += 2;
        // The count grows by 3 and the array's 192 bytes are a multiple of 3, so it meets the size
        // exactly and is emptied before the next write. Changing the size to something not
        // divisible by 3 would break this.
        if (count == static_cast<int>(sizeof releases)) {
            renderEngine->processMidiData(releases, count);
            count = 0;
        }
    }
    if (count > 0)
        renderEngine->processMidiData(releases, count);
}

// ---------------------------------------------------------------------------------------
// Removing mappings

void QMMidiMappingComponent::removeMappings(int index, int mode)
{
    // The index comes back from a menu that may be answered long after the click, so it's checked
    // again here. The mode is the one in force at the click, whatever mode is on by now.
    if (index < 0 || index >= receivers.count())
        return;
    _qm_midi_component& receiver = receivers[index];
    if (mode == kModeController) {
        if (renderEngine != nullptr) {
            renderEngine->unmapControlValueMidi(receiver.controlId);
            // The control is taken off its host parameter slot as well: "all mapped"
            // includes the host's automation, and a slot left holding it would go on
            // moving a control the user cleared.
            renderEngine->unmapControlFromParameter(receiver.controlId);
        }
        receiver.learnedChannel = -1;
        receiver.learnedController = -1;
        receiver.hostParameterIndex = -1;
    } else if (mode == kModeKeys) {
        if (renderEngine != nullptr)
            renderEngine->unmapPartMidiKeys(static_cast<int64_t>(receiver.partId));
        receiver.reserved = -1;
        // The same value a fresh receiver starts with, meaning no range has been given.
        receiver.keyRange = QMIRange(-1, 1, true);
    }
    repaint();
}

void QMMidiMappingComponent::clearAllMappedMidi()
{
    logMessage("RNDR_API", kClearName, "clear all mapped midi for component.");
    for (int i = 0; i < receivers.count(); ++i) {
        _qm_midi_component& receiver = receivers[i];
        if (renderEngine != nullptr) {
            // An id of 0 means the receiver has none: control ids count from 1, and a receiver of
            // the other kind keeps the default 0. That's why neither kind nor mapping mode has to
            // be asked here.
            if (receiver.controlId != 0) {
                renderEngine->unmapControlValueMidi(receiver.controlId);
                renderEngine->unmapControlFromParameter(receiver.controlId);
            }
            if (receiver.partId != 0)
                renderEngine->unmapPartMidiKeys(static_cast<int64_t>(receiver.partId));
        }
        receiver.learnedChannel = -1;
        receiver.learnedController = -1;
        receiver.hostParameterIndex = -1;
        receiver.reserved = -1;
        receiver.keyRange = QMIRange(-1, 1, true);
    }
    repaint();
}

// ---------------------------------------------------------------------------------------
// Mouse

void QMMidiMappingComponent::mouseDown(const juce::MouseEvent& e)
{
    const int mode = getMappingMode();
    if (mode == kModeNone)
        return;
    // Brought into the panel's coordinates, the ones getEffectiveBounds answers in, whichever
    // component the event came from.
    const juce::Point<int> at = e.getEventRelativeTo(this).getPosition();
    std::vector<int> under;
    // Receivers may overlap, so all under the mouse are collected, the last registered first. That
    // is also the order in which the removal menus appear.
    for (int i = receivers.count() - 1; i >= 0; --i)
        if (getEffectiveBounds(i).contains(at))
            under.push_back(i);

    if (e.mods.isPopupMenu()) {
        // Only receivers the mode can unmap are offered: a menu for one of the other kind
        // would remove nothing.
        std::vector<int> ofMode;
        for (int index : under)
            if (receivers[index].kind == mode)
                ofMode.push_back(index);
        offerRemoval(std::move(ofMode), mode);
        return;
    }

    for (int index : under) {
        _qm_midi_component& receiver = receivers[index];
        receiver.selected = receiver.selected != 0 ? 0 : 1;
        if (receiver.selected != 0) {
            // A plain click opens a new group and a Shift-click stays in the latest one: click,
            // Shift-click, click gives groups 1, 1, 2. A Shift-click before any group exists opens
            // group 1, since 0 isn't a group a click hands out. Deselecting doesn't lower the
            // counter.
            if (!e.mods.isShiftDown() || groupCounter == 0)
                ++groupCounter;
            receiver.group = groupCounter;
        }
    }
    repaint();
}

// Works through the list by chaining: it shows the menu for the first index, and that menu's
// callback calls this method again with the rest, until the list is empty. No two of these menus
// are open at once.
void QMMidiMappingComponent::offerRemoval(std::vector<int> pending, int mode)
{
    if (pending.empty())
        return;
    const int index = pending.front();
    pending.erase(pending.begin());
    juce::PopupMenu menu;
    menu.addItem(kRemoveMenuItem, kRemoveItemText);
    // The answer may come after the panel has been deleted; the safe pointer is then null and the
    // chain ends.
    juce::Component::SafePointer<QMMidiMappingComponent> self(this);
    QMDialogs::showMenu(menu, nullptr, [self, index, mode, rest = std::move(pending)](int chosen) {
        if (self == nullptr)
            return;
        if (chosen == kRemoveMenuItem)
            self->removeMappings(index, mode);
        // Goes on to the next receiver whatever was chosen, so dismissing one menu skips that
        // receiver alone.
        self->offerRemoval(rest, mode);
    });
}

// ---------------------------------------------------------------------------------------
// Painting

void QMMidiMappingComponent::paint(juce::Graphics&) {}

void QMMidiMappingComponent::paintOverChildren(juce::Graphics& g)
{
    const int mode = getMappingMode();
    if (mode != kModeNone) {
        for (int i = 0; i < receivers.count(); ++i) {
            const _qm_midi_component& receiver = receivers[i];
            if (receiver.kind != mode)
                continue;
            const juce::Rectangle<int> area = getEffectiveBounds(i);
            // In the other half of the blink a selected receiver falls through to the plain
            // outline colour, and this change is what makes it blink. The group number shows only
            // in controller mode, where groups decide who gets which controller.
            if (blinkOn && receiver.selected != 0) {
                g.setColour(kSelectedOutline);
                if (mode == kModeController)
                    g.drawFittedText(juce::String(receiver.group), area, juce::Justification::centred, 1, 0.0f);
            } else {
                g.setColour(kOutline);
            }
            g.drawRect(area.toFloat(), kOutlineThickness);
        }

        if (titleHeight == 0) {
            const juce::Rectangle<int> whole = getLocalBounds();
            setTitleArea(whole.getX(), whole.getY(), whole.getWidth(), whole.getHeight());
        }
        g.setColour(kTitleColour);
        // The text size follows the title area: a height of 200 gives letters 50 high, and up to
        // three such lines fit.
        g.setFont(g.getCurrentFont().withHeight(kTitleHeightShare * static_cast<float>(titleHeight)));
        g.drawFittedText(mode == kModeController ? kControllerTitle : kKeyTitle, getTitleArea(),
                         juce::Justification::centred, kTitleLines, 0.0f);
    }

    const juce::Colour marker = findColour(highlightEdgeColourId).withAlpha(kMarkerAlpha);
    // The larger, bold M in a contrasting colour goes underneath as a rim, so the smaller one on
    // top can be read on light and dark controls alike.
    const juce::Colour shadow = marker.contrasting(kMarkerContrast).withAlpha(kMarkerAlpha);
    for (int i = 0; i < receivers.count(); ++i) {
        const _qm_midi_component& receiver = receivers[i];
        // Stays at -1 until a controller is learned, so a receiver bound solely to a host
        // parameter gets no marker.
        if (receiver.learnedController < 0)
            continue;
        juce::Component* control = receiver.control.getComponent();
        // Unlike getEffectiveBounds this doesn't ask whether the control is visible: as long as
        // the control exists, its own bounds place the marker.
        const juce::Rectangle<int> area = control != nullptr
                                              ? getLocalArea(control, control->getLocalBounds())
                                              : juce::Rectangle<int>(receiver.x, receiver.y, receiver.width,
                                                                     receiver.height);
        g.setColour(shadow);
        g.setFont(juce::Font(kMarkerShadowHeight, juce::Font::bold));
        g.drawFittedText(kMarkerText, area, juce::Justification::centredBottom, 1, 0.0f);
        g.setColour(marker);
        g.setFont(juce::Font(kMarkerHeight, juce::Font::plain));
        g.drawFittedText(kMarkerText, area, juce::Justification::centredBottom, 1, 0.0f);
    }
}

// ---------------------------------------------------------------------------------------
// Computer-keyboard notes

bool QMMidiMappingComponent::keyPressed(const juce::KeyPress& key)
{
    // The answer tells JUCE whether the key was used up; on false it goes on to the parent
    // components.
    return keyboard.keyPressed(key);
}

bool QMMidiMappingComponent::keyStateChanged(bool)
{
    keyboard.releaseKeysUp();
    // Reported as not handled even if a note ended, so the parents hear of the key change as well.
    return false;
}

void QMMidiMappingComponent::focusLost(FocusChangeType)
{
    keyboard.releaseAll();
}

void QMMidiMappingComponent::focusOfChildComponentChanged(FocusChangeType)
{
    // With true the question includes the children, so a move of the focus from one child to
    // another keeps the notes sounding. This covers the focus leaving from a child, a case in
    // which the panel's own focusLost isn't called.
    if (!hasKeyboardFocus(true))
        keyboard.releaseAll();
}

} // namespace quillmere
