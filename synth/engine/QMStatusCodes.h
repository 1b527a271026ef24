#pragma once
// The integer answers of every render engine operation and of the handlers behind it.
// Callers compare against these names, never against bare numbers.

#include <cstdint>

namespace quillmere {

enum QMStatusCode : int32_t {
    kStatusDone = 1,
    kStatusSwitchFading = 2,        // a layer switch is still fading; the edit commits later
    kStatusBusy = 3,                // the handler could not finish: deliver the event again later
    kStatusLayerFadingOut = 4,      // a part's layer is still fading out
    kStatusQueued = 6,              // accepted for a worker thread; also render's success answer
    kStatusEmptySlot = 7,           // empty part slot; also "work done" of MIDI processing
    kStatusNotBelowScratch = 8,     // layer index not below the scratch layer
    kStatusFailed = 9,              // failed, or nothing there
    kStatusBadArgument = 11,
    kStatusUnknownId = 12,          // no object with that id
    kStatusIndexOutOfRange = 13,
    kStatusBadData = 14,
    kStatusWrongChunkForm = 16,     // a section reader met the wrong form id
    kStatusRefused = 17,            // an operator setter refused the index, type or value
    kStatusParameterInfoSet = 18,
    kStatusNotReady = 19,           // engine inactive, no edit open, listener not registered
    kStatusEditAlreadyOpen = 20,
    kStatusNoEvents = 21,           // the part takes no events
    kStatusNoRoom = 22,             // event pool exhausted, part limit reached
    kStatusOutOfMemory = 23,
    kStatusPatchParameterOutOfRange = 24,
    kStatusNewerVersion = 25,       // data of a newer version, or no "ver " chunk
    kStatusUnexpectedState = 31,
};

} // namespace quillmere
