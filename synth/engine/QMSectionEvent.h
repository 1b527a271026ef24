#pragma once
// How a manager that owns a preset section answers its worker-thread events: shared so that
// the MIDI and parameter managers answer alike and nothing thrown while loading a section
// reaches the worker's dispatch (it would lose the event and stop the thread).

#include <cstdint>
#include <exception>
#include <new>

#include "foundation/QMEvent.h"
#include "foundation/QMLog.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

// Worker thread. pruneCode: prune(), kStatusDone. loadCode: the extra payload is the
// manager's section: none gives kStatusDone; one that is no chunk tree is logged under
// "ERROR" with badPayloadMessage and answers kStatusBadData; else read(section), whose
// kStatusBusy is passed on and any other answer becomes kStatusDone. A failure thrown by
// either is logged under "ERROR" and handlerName and answered (kStatusOutOfMemory, else
// kStatusBadData). Other codes and a null event: kStatusDone.
template <typename Prune, typename Read>
int32_t answerSectionEvent(QMEvent* event, int32_t pruneCode, int32_t loadCode, const char* handlerName,
                           const char* badPayloadMessage, Prune prune, Read read)
{
    if (event == nullptr)
        return kStatusDone;
    try {
        const int32_t code = event->getCode();
        if (code == pruneCode) {
            prune();
            return kStatusDone;
        }
        if (code != loadCode)
            return kStatusDone;
        const QMSmartPtr<QMObject> payload = event->getExtraPayload();
        if (payload.isNull())
            return kStatusDone;
        QMSmartPtr<QMRiffPacker> section = QMSmartPtr<QMRiffPacker>::castFrom(payload);
        if (section.isNull()) {
            logMessage("ERROR", handlerName, "%s", badPayloadMessage);
            return kStatusBadData;
        }
        return read(section) == kStatusBusy ? kStatusBusy : kStatusDone;
    } catch (const std::bad_alloc&) {
        logMessage("ERROR", handlerName, "out of memory handling event %d", static_cast<int>(event->getCode()));
        return kStatusOutOfMemory;
    } catch (const std::exception& error) {
        logMessage("ERROR", handlerName, "event %d failed: %s", static_cast<int>(event->getCode()), error.what());
        return kStatusBadData;
    }
}

} // namespace quillmere
