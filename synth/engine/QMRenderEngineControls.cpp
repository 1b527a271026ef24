/*
 * Turns the host's control, mapping and preset requests into calls on the control, parameter, MIDI
 * and renderer managers, and their answers into status codes. Ids, parts and ranges are mostly
 * checked before a manager is asked to change anything. The MIDI mapping calls finish by resetting
 * the MIDI manager, and the learn operations first tokenize captured bytes and then go through
 * those same mapping calls. Saving gathers one section from each manager into a tree. Loading
 * checks the sections it finds before it posts one worker event for each, so the managers take up
 * the new preset after the call has returned.
 */
#include <cstring>
#include <limits>
#include <new>

#include "foundation/QMByteOrder.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMList.h"
#include "foundation/QMLog.h"
#include "foundation/QMRange.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMMidiEvent.h"
#include "synth/engine/QMMidiManager.h"
#include "synth/engine/QMParameterManager.h"
#include "synth/engine/QMRenderEngine.h"

// Control values, the automatable parameters, MIDI mapping with its learn operations, and
// the preset entry points.

namespace quillmere {

namespace {

constexpr int32_t kMidiChannels = QMMidiManager::kChannelCount;
// Both limits are the last valid index, the count less one, so the range checks below compare with
// <= and not <.
constexpr int32_t kHighestKey = QMMidiChannel::kKeyCount - 1;
constexpr int32_t kHighestController = QMMidiChannel::kControllerCount - 1;
// The controller whose first mapping goes to a part's volume, and where its parameter
// controls begin.
constexpr int32_t kVolumeController = 7;
constexpr int32_t kFirstParameterController = 10;

constexpr const char* kAddControllerName = "quillmere::QMRenderEngine::midiMapAddCCToControlValue";
constexpr const char* kLearnControllerName = "quillmere::QMRenderEngine::mapMidiContinousControllerFromData";

constexpr int32_t kPresetId = qmFourCC("prst");
constexpr int32_t kPresetSectionPriority = 4;
constexpr int32_t kLoadSectionCode = 7;

bool isChannel(int32_t channel)
{
    // Channels count from zero here, so kMidiChannels itself is already out of range.
    return channel >= 0 && channel < kMidiChannels;
}

// "ver " of 1.4.0.0 as four little-endian int32.
QMSmartPtr<QMRiffPacker> makeVersionChunk()
{
    // Sixteen bytes are four int32 of four bytes each; part i starts at byte 4 * i, so the 4 of
    // {1, 4, 0, 0} lies in bytes 4 to 7.
    uint8_t bytes[16];
    const int32_t parts[4] = {1, 4, 0, 0};
    for (int32_t i = 0; i < 4; ++i)
        writeLE<int32_t>(bytes + 4 * i, parts[i]);
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMRiffPacker::kVersionChunkId, bytes, 16));
}

// What loading a section would answer, found before anything is posted, so a preset that
// cannot be loaded in full is refused whole and the engine keeps playing the previous one.
// The control and parameter sections are read by readers of their own kind that belong to
// no engine (they change nothing that is shared); the part section is checked by the
// renderer manager itself. The MIDI section has no refusal of its own: its reader passes
// over records it cannot use.
int32_t checkPresetSection(int32_t sectionId, const QMSmartPtr<QMRiffPacker>& section, QMControlManager* controls,
                           QMRendererManager* renderer)
{
    if (sectionId == qmFourCC("cmgr")) {
        // A throwaway reader made without the engine's collaborators: its answer is kept and
        // whatever it read goes with it at the end of the block.
        QMControlManager scratch(nullptr, nullptr);
        return scratch.readRiff(section);
    }
    if (sectionId == qmFourCC("pmgr")) {
        // Unlike the control reader, this one is handed the engine's present control manager. The
        // check therefore runs against the controls as they are now, before the preset's own
        // control section has been loaded.
        QMParameterManager scratch(nullptr, controls);
        // A newer section empties the lists by design: that is a load, not a refusal.
        const int32_t answer = scratch.readRiff(section);
        return answer == kStatusNewerVersion ? kStatusDone : answer;
    }
    if (sectionId == qmFourCC("rndm"))
        return renderer->checkFullPresetRiff(section);
    // The MIDI section ends up here, as would the id of a section added later without a check of
    // its own: it would pass unexamined.
    return kStatusDone;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Control values and parameters

int32_t QMRenderEngine::addControlValueListener(uint16_t id, int64_t, void* context)
{
    return controlManager->addValueListener(id, context) ? kStatusDone : kStatusUnknownId;
}

// The unnamed int64_t is accepted and ignored, as it is when a listener is added: id and context
// alone identify the listener to remove.
int32_t QMRenderEngine::removeControlValueListener(uint16_t id, int64_t, void* context)
{
    return controlManager->removeValueListener(id, context) ? kStatusDone : kStatusUnknownId;
}

int32_t QMRenderEngine::getControlValue(uint16_t id, double* value)
{
    if (value == nullptr)
        return kStatusBadArgument;
    // Tested before the read, so an unknown id leaves the caller's value as it was.
    if (!controlManager->isIdInUse(id))
        return kStatusUnknownId;
    *value = controlManager->getControlValue(id);
    return kStatusDone;
}

int32_t QMRenderEngine::setControlValue(uint16_t id, double value)
{
    return controlManager->setControlValue(id, value) ? kStatusDone : kStatusUnknownId;
}

int32_t QMRenderEngine::getMasterControlId(uint16_t* id)
{
    if (id == nullptr)
        return kStatusBadArgument;
    *id = masterControlId;
    return kStatusEmptySlot;
}

int32_t QMRenderEngine::getPartVolumeControl(int64_t partId, uint16_t* id)
{
    // The id is written before the part is looked up, so for an unknown part the caller's variable
    // has changed all the same. The status, not the id, tells whether the part exists.
    if (id == nullptr)
        return kStatusBadArgument;
    *id = rendererManager->partVolumeControlId(partId);
    return rendererManager->hasPart(partId) ? kStatusDone : kStatusUnknownId;
}

int32_t QMRenderEngine::getPartActivatorControl(int64_t partId, uint16_t* id)
{
    // As with the volume control, the id is stored whether or not the part exists; go by the
    // status.
    if (id == nullptr)
        return kStatusBadArgument;
    *id = rendererManager->partActivatorControlId(partId);
    return rendererManager->hasPart(partId) ? kStatusDone : kStatusUnknownId;
}

int32_t QMRenderEngine::getPartParameterCount(int64_t partId, int32_t* count)
{
    if (count == nullptr)
        return kStatusBadArgument;
    if (!rendererManager->hasPart(partId))
        return kStatusUnknownId;
    *count = rendererManager->partParameterCount(partId);
    return kStatusDone;
}

int32_t QMRenderEngine::getPartParameterControl(int64_t partId, int32_t index, uint16_t* id, bool* used)
{
    if (id == nullptr || used == nullptr)
        return kStatusBadArgument;
    // Published values: the interface asks for these while it builds its controls.
    const uint16_t control = rendererManager->partParameterControlId(partId, index);
    const bool inUse = rendererManager->isParameterUsed(partId, index);
    // Control id 0 stands for no control. Both outputs keep their old contents then, because they
    // are written only after this test.
    if (control == 0)
        return kStatusFailed;
    *id = control;
    *used = inUse;
    return kStatusDone;
}

int32_t QMRenderEngine::mapControlToParameter(int32_t slot, uint16_t id)
{
    return parameterManager->addControlToParameter(slot, id) ? kStatusDone : kStatusIndexOutOfRange;
}

int32_t QMRenderEngine::unmapControlFromParameter(uint16_t id)
{
    if (!controlManager->isIdInUse(id))
        return kStatusUnknownId;
    parameterManager->unmapControl(id);
    return kStatusDone;
}

int32_t QMRenderEngine::getParameterOfControl(uint16_t id, int32_t* slot)
{
    if (slot == nullptr)
        return kStatusBadArgument;
    if (!controlManager->isIdInUse(id))
        return kStatusUnknownId;
    // What the search found is told through slot alone: kStatusDone means that the control id is
    // in use, not that a parameter is mapped to it.
    parameterManager->findParameterOfControl(id, slot);
    return kStatusDone;
}

// ---------------------------------------------------------------------------------------
// MIDI

void QMRenderEngine::resetHeldKeys()
{
    // Called at the end of the mapping methods below, on many of their failing paths too. A
    // mapping method added here should do the same, so that the key state gathered under the old
    // mapping is not carried into the new one.
    midiManager->reset();
}

int32_t QMRenderEngine::processMidiData(const uint8_t* bytes, int32_t length)
{
    if (bytes == nullptr || length < 0)
        return kStatusBadArgument;
    // Turned away while activation rebuilds the control table the controllers write into.
    if (midiGate.enter()) {
        midiManager->processMidiDataBuffer(reinterpret_cast<const char*>(bytes), length);
        // Leaving belongs to a successful enter only, so it stays inside the branch.
        midiGate.leave();
    }
    // The same answer whether the bytes were processed or turned away at the gate, so a caller
    // cannot tell a dropped block from this status.
    return kStatusEmptySlot;
}

int32_t QMRenderEngine::mapMidiKeyRangeToPart(int32_t channel, int32_t low, int32_t high, int64_t partId)
{
    // The answer moves on as each check passes: out of range first, then unknown part, then what
    // the MIDI manager said. A single exit lets the reset below run for refused requests as well.
    int32_t answer = kStatusIndexOutOfRange;
    if (isChannel(channel) && low >= 0 && high <= kHighestKey && low <= high) {
        answer = kStatusUnknownId;
        // QMIRange takes a start and an extent, not two ends. Keys 60 to 72 become start 60 with
        // extent 12, and a single key, low equal to high, has extent 0.
        if (rendererManager->hasPart(partId))
            answer = midiManager->addKeyRangeListener(channel, QMIRange(low, high - low, true), partId)
                         ? kStatusDone
                         : kStatusFailed;
    }
    resetHeldKeys();
    return answer;
}

int32_t QMRenderEngine::mapPartKeysToMidiChannel(int32_t channel, int64_t partId)
{
    return mapMidiKeyRangeToPart(channel, 0, kHighestKey, partId);
}

int32_t QMRenderEngine::unmapPartMidiKeys(int64_t partId)
{
    // Looked up once and kept, so the removal and the status returned agree with each other.
    const bool known = rendererManager->hasPart(partId);
    if (known)
        midiManager->removePartListener(partId);
    resetHeldKeys();
    return known ? kStatusDone : kStatusUnknownId;
}

int32_t QMRenderEngine::mapPartToMidiChannel(int32_t channel, int64_t partId)
{
    if (!isChannel(channel))
        return kStatusIndexOutOfRange;
    if (!rendererManager->hasPart(partId))
        return kStatusUnknownId;
    // Starts as the result of the volume mapping, and each parameter mapping is then joined to it:
    // one failure anywhere makes the whole call answer kStatusFailed, though the mappings that
    // succeeded stay in place.
    bool allAdded = midiManager->addMidiControlToValueId(channel, kVolumeController,
                                                          rendererManager->partVolumeControlId(partId));
    const int32_t count = rendererManager->partParameterCount(partId);
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t id = rendererManager->partParameterControlId(partId, i);
        // Parameter i goes to controller 10 + i, so parameter 3 gets controller 13. Parameters
        // without a control, and those that would pass the highest controller, are left out
        // without counting as a failure. The manager call stands to the left of && so that it
        // still runs after an earlier one failed.
        if (id != 0 && kFirstParameterController + i <= kHighestController)
            allAdded = midiManager->addMidiControlToValueId(channel, kFirstParameterController + i, id) && allAdded;
    }
    resetHeldKeys();
    return allAdded ? kStatusDone : kStatusFailed;
}

int32_t QMRenderEngine::autoMapPartMidi(int64_t partId)
{
    if (!rendererManager->hasPart(partId))
        return kStatusUnknownId;
    const int32_t count = rendererManager->partParameterCount(partId);
    bool allAdded = true;
    // Every channel gets the same mapping, with controllers counted from 0 here and not from
    // kFirstParameterController: parameter 5 answers to controller 5 on each channel. Controller 7
    // is therefore parameter 7's, not the part volume's.
    for (int32_t channel = 0; channel < kMidiChannels; ++channel) {
        for (int32_t j = 0; j < count && j <= kHighestController; ++j) {
            const uint16_t id = rendererManager->partParameterControlId(partId, j);
            if (id != 0)
                allAdded = midiManager->addMidiControlToValueId(channel, j, id) && allAdded;
        }
        // The extent is kHighestKey because the range starts at 0, the same measure as high - low
        // in mapMidiKeyRangeToPart.
        allAdded = midiManager->addKeyRangeListener(channel, QMIRange(0, kHighestKey, true), partId) && allAdded;
    }
    // The automatable parameters are one set for the engine, not one per channel, so this stands
    // outside the channel loop. Part parameter j takes slot j, and those beyond kParameterCount
    // get no slot.
    for (int32_t j = 0; j < count && j < QMParameterManager::kParameterCount; ++j) {
        const uint16_t id = rendererManager->partParameterControlId(partId, j);
        if (id != 0)
            allAdded = parameterManager->setControlOfParameter(j, id) && allAdded;
    }
    resetHeldKeys();
    return allAdded ? kStatusDone : kStatusFailed;
}

int32_t QMRenderEngine::midiMapAddCCToControlValue(uint16_t id, int64_t, int32_t channel, int32_t controller)
{
    // Logged before the range check, so refused requests show up in the log too.
    logMessage("RNDR_API", kAddControllerName, "adding chan %d cc %d to control var %d", static_cast<int>(channel),
               static_cast<int>(controller), static_cast<int>(id));
    int32_t answer = kStatusIndexOutOfRange;
    if (isChannel(channel) && controller >= 0 && controller <= kHighestController)
        answer = midiManager->addMidiControlToValueId(channel, controller, id) ? kStatusDone : kStatusFailed;
    resetHeldKeys();
    return answer;
}

int32_t QMRenderEngine::unmapControlValueMidi(uint16_t id)
{
    // An unknown id returns before anything has changed, and so without the reset that the other
    // path ends with.
    if (!controlManager->isIdInUse(id))
        return kStatusUnknownId;
    midiManager->unmapControlValueId(id);
    resetHeldKeys();
    return kStatusDone;
}

int32_t QMRenderEngine::enableControlValueMidi(uint16_t id, bool enabled)
{
    if (!controlManager->isIdInUse(id))
        return kStatusUnknownId;
    midiManager->enableMappedControlValueId(id, enabled);
    resetHeldKeys();
    return kStatusDone;
}

int32_t QMRenderEngine::findMidiMappingOfControl(uint16_t id, int32_t* channel, int32_t* controller)
{
    if (channel == nullptr || controller == nullptr)
        return kStatusBadArgument;
    return midiManager->findControllerOfControlId(id, channel, controller) ? kStatusDone : kStatusUnknownId;
}

int32_t QMRenderEngine::isPartMappedToKey(int64_t partId, int32_t channel, int32_t key, bool* out)
{
    if (out == nullptr)
        return kStatusBadArgument;
    if (!rendererManager->hasPart(partId))
        return kStatusUnknownId;
    *out = midiManager->hasKeyListener(partId, channel, key);
    return kStatusDone;
}

int32_t QMRenderEngine::mapMidiKeyRangeFromData(int64_t partId, const uint8_t* bytes, int32_t length)
{
    QMList<QMMidiEvent> tokens;
    if (bytes == nullptr || length <= 0
        || !midiManager->tokenizeMidiData(reinterpret_cast<const char*>(bytes), length, &tokens)) {
        // Done on refusal too, since the tokenizer may already have counted keys as held before it
        // gave up.
        resetHeldKeys();
        return kStatusSwitchFading;
    }
    // kStatusSwitchFading doubles as the mark for nothing learned yet and keeps the loop going.
    // The first mapping attempt replaces it, even with a failure, so at most one range is tried
    // per call.
    int32_t answer = kStatusSwitchFading;
    QMMidiEvent token;
    while (answer == kStatusSwitchFading && tokens.popFront(token)) {
        if (token.startsNote()) {
            // A zone is learned from the keys held together, more than one of them.
            const QMIRange held = midiManager->heldKeyRange(token.channel);
            // The whole buffer was tokenized before this loop began, so the held range does not
            // grow from token to token. Its start and extent are turned back into the two ends the
            // mapping call takes: start 48 with extent 12 gives keys 48 to 60.
            if (held.extent > 1)
                answer = mapMidiKeyRangeToPart(token.channel, static_cast<int32_t>(held.start),
                                               static_cast<int32_t>(held.start + held.extent), partId);
        } else if (token.endsNote()) {
            // A key let go before any zone was held: that one key (as an engine key).
            answer = mapMidiKeyRangeToPart(token.channel, token.data1 + 1, token.data1 + 1, partId);
        }
    }
    // Tokenizing counted the captured notes as held.
    resetHeldKeys();
    return answer;
}

int32_t QMRenderEngine::mapMidiContinousControllerFromData(uint16_t id, const uint8_t* bytes, int32_t length,
                                                           int32_t* field, int32_t* channel, int32_t* controller,
                                                           int32_t* bytesUsed)
{
    QMList<QMMidiEvent> tokens;
    if (bytes == nullptr || length <= 0
        || !midiManager->tokenizeMidiData(reinterpret_cast<const char*>(bytes), length, &tokens)) {
        // On this path none of the four outputs is written; the caller's variables keep what they
        // held.
        resetHeldKeys();
        return kStatusQueued;
    }
    logMessage("RNDR_API", kLearnControllerName, "%d midi events found for CC mapping",
               static_cast<int>(tokens.count()));

    // kStatusQueued means that no mapping was attempted. The -1 values go out to the caller in
    // that case, so they also mark that nothing was learned.
    int32_t result = kStatusQueued;
    int32_t learnedField = -1;
    int32_t learnedChannel = -1;
    int32_t learnedController = -1;
    int32_t sum = 0;
    bool mapped = false;
    QMMidiEvent token;
    while (tokens.popFront(token)) {
        // Skipped messages are not added to the byte sum either, so bytesUsed covers control
        // changes only and is not an offset into the buffer when other messages lie between them.
        if (!token.isControlChange() || token.data1 == QMMidiManager::kAllNotesOffController)
            continue;
        if (mapped) {
            // The learned controller's run of messages ends at the first other one.
            if (token.reserved != learnedField || token.channel != learnedChannel || token.data1 != learnedController)
                break;
        } else if (controlManager->isIdInUse(id)) {
            logMessage("RNDR_API", kLearnControllerName, "from midi data stream, mapping chan %d cc %d to var id %d",
                       static_cast<int>(token.channel), static_cast<int>(token.data1), static_cast<int>(id));
            // Goes through the public call, so the range checks and its log line apply here too.
            // After a failure mapped stays false and the next control change is tried, with the
            // learned values overwritten by that newer attempt.
            result = midiMapAddCCToControlValue(id, 0, token.channel, token.data1);
            learnedField = token.reserved;
            learnedChannel = token.channel;
            learnedController = token.data1;
            mapped = result == kStatusDone;
        }
        // Reached by the message that made the mapping and by each one that continues its run, but
        // not by the one that ends it. Three messages of length 3 for one controller, followed by
        // another controller, give 9.
        sum += token.length;
    }
    if (bytesUsed != nullptr)
        *bytesUsed = sum;
    if (field != nullptr)
        *field = learnedField;
    if (channel != nullptr)
        *channel = learnedChannel;
    if (controller != nullptr)
        *controller = learnedController;
    resetHeldKeys();
    return result;
}

// ---------------------------------------------------------------------------------------
// Presets

QMSmartPtr<QMRiffPacker> QMRenderEngine::buildPresetTree()
{
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(kPresetId));
    tree->addChild(makeVersionChunk());
    // Nothing of a part left out of presets goes in: neither its controls' values nor the
    // mappings that name it or them.
    const QMRendererManager::UnsavedParts unsaved = rendererManager->collectUnsavedParts();
    // The order in which the sections are written does not matter to loadPreset, which looks each
    // one up by its id. A manager may return no section; the loop below then leaves it out.
    const QMSmartPtr<QMRiffPacker> sections[] = {controlManager->writeRiff(unsaved.controlIds),
                                                 rendererManager->writeFullPresetRiff(),
                                                 midiManager->writeMidiPreset(unsaved.partIds, unsaved.controlIds),
                                                 parameterManager->writeRiff(unsaved.controlIds)};
    for (const QMSmartPtr<QMRiffPacker>& section : sections)
        if (section)
            tree->addChild(section);
    return tree;
}

int32_t QMRenderEngine::getPresetSize(int32_t* size)
{
    if (size == nullptr)
        return kStatusBadArgument;
    // The size is worked out in 64 bits and compared before it is narrowed, so a preset too large
    // for int32_t is refused instead of reported with a wrapped size.
    const int64_t packed = buildPresetTree()->getPackedSize();
    if (packed > std::numeric_limits<int32_t>::max())
        return kStatusFailed;
    *size = static_cast<int32_t>(packed);
    return kStatusQueued;
}

int32_t QMRenderEngine::writePreset(uint8_t* buffer, int32_t capacity)
{
    if (buffer == nullptr)
        return kStatusBadArgument;
    // Built anew: the engine may have changed since its size was asked.
    const QMSmartPtr<QMRiffPacker> tree = buildPresetTree();
    // Refused before a byte is written. The size needed is not reported here, so the caller has to
    // ask getPresetSize again and come back with a larger buffer.
    if (tree->getPackedSize() > capacity)
        return kStatusBadArgument;
    return tree->writeToBuffer(buffer, true) ? kStatusQueued : kStatusFailed;
}

int32_t QMRenderEngine::loadPreset(const uint8_t* bytes, int32_t length, int64_t, int64_t, int64_t, int64_t, int64_t,
                                   int64_t, double fadeSeconds)
{
    // Of the arguments after the length only fadeSeconds is used; the six unnamed ones are
    // ignored.
    if (bytes == nullptr)
        return kStatusBadArgument;
    if (length <= 0)
        return kStatusBadData;
    const QMRiffPacker tree(bytes, length, true);
    if (!tree.isValid() || tree.getChunkId() != kPresetId)
        return kStatusBadData;

    // Ties a section's chunk id to the manager that will read it; chunk stays empty when the
    // preset lacks that section.
    struct Section {
        int32_t id;
        int64_t target;
        QMSmartPtr<QMRiffPacker> chunk;
    };
    // This is also the order in which the events are posted, whatever the order in the file:
    // controls first, then the MIDI and parameter mappings that refer to them, then the parts.
    Section order[] = {{qmFourCC("cmgr"), controlManager->getId(), {}},
                       {qmFourCC("midm"), midiManager->getId(), {}},
                       {qmFourCC("pmgr"), parameterManager->getId(), {}},
                       {qmFourCC("rndm"), rendererManager->getId(), {}}};
    int32_t found = 0;
    for (Section& section : order) {
        section.chunk = tree.findChild(section.id);
        if (!section.chunk)
            continue;
        ++found;
        const int32_t answer =
            checkPresetSection(section.id, section.chunk, controlManager.get(), rendererManager.get());
        // Returning from the middle of the loop is harmless because no event has been taken or
        // posted yet.
        if (answer != kStatusDone)
            return answer;
    }
    // A preset may lack some sections, but one with none of the four, such as a lone version
    // chunk, is refused.
    if (found == 0)
        return kStatusBadData;

    // One place for each entry of order above; a fifth section needs this array enlarged with it.
    QMEvent* events[4] = {};
    int32_t made = 0;
    for (const Section& section : order) {
        if (!section.chunk)
            continue;
        QMEvent* event = takeEvent(kLoadSectionCode);
        // All events are taken before the first is posted. If the third cannot be had, the two
        // already made are given back and the engine has seen nothing of the preset.
        if (event == nullptr) {
            // Half a preset would leave the engine in a state no preset describes.
            for (int32_t i = 0; i < made; ++i)
                eventManager->releaseEvent(events[i]);
            return kStatusNoRoom;
        }
        event->setTargetId(section.target);
        // The event carries its own smart pointer to the chunk, since order and tree are gone by
        // the time the worker may get to it.
        event->setExtraPayload(QMSmartPtr<QMObject>(section.chunk));
        // The renderer manager fades the old parts out over this time before it replaces
        // them; the control manager is handed it too and does not use it.
        if (section.id == qmFourCC("cmgr") || section.id == qmFourCC("rndm"))
            event->setDoubleArg(0, fadeSeconds);
        // The count is read now, at posting, so the control manager receives the number as it
        // stood at this call and not as it stands when the worker gets to the event.
        if (section.id == qmFourCC("cmgr"))
            event->setIntArg(QMControlManager::kRebuildCountArg, controlManager->getPartsRebuiltCount());
        event->setCategory(kThreadCategoryWorker);
        // All sections share one priority, so none is singled out to overtake the others.
        event->setPriority(kPresetSectionPriority);
        events[made++] = event;
    }
    // made is between 1 and 4 here, since a preset without sections was refused above. The
    // kStatusDone that follows says the sections passed their checks and were posted, not that
    // they are loaded.
    eventManager->postEvents(kThreadCategoryWorker, made, events);
    return kStatusDone;
}

} // namespace quillmere
