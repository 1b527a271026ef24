#pragma once
// What the workspace asks of a synth strip, in one place: making the strip of a part and
// the few calls that reach past the MIDI-learn base (records, saved state, loads, the
// audition look). The workspace routes MIDI learning through the base itself
// (QMMidiMappingComponent), so the MIDI sink never depends on this seam.
// Message thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "ui/toolkit/QMMidiMappingComponent.h"

namespace quillmere {

class QMAppPersistentProps;
class QMBankFileManager;
class QMRenderEngine;
struct QMEngineCallbacks;

class QMStripFactory {
public:
    using Done = std::function<void(bool)>;

    virtual ~QMStripFactory() = default;

    // The strips' functions for the engine's registrations that take only a context; the
    // workspace links them into its engine when the factory is set.
    virtual void fillEngineCallbacks(QMEngineCallbacks&) {}

    // A strip attached to the part and refreshed from it (not yet a child of anything).
    virtual std::unique_ptr<QMMidiMappingComponent> createStrip(QMAppPersistentProps* settings,
                                                                const QMSmartPtr<QMBankFileManager>& banks,
                                                                QMRenderEngine* engine, uint64_t partId) = 0;
    // Lets go of the part (listeners, meters, editor) before the strip is deleted.
    virtual void detachStrip(QMMidiMappingComponent& strip) = 0;

    // The strip's 'rndr' record; empty when it has none.
    virtual QMSmartPtr<QMRiffPacker> createRecord(QMMidiMappingComponent& strip) = 0;
    // True when the record was the strip's own (its part id) and was applied.
    virtual bool restoreFromRecord(QMMidiMappingComponent& strip, const QMSmartPtr<QMRiffPacker>& record) = 0;
    virtual void markPatchSaved(QMMidiMappingComponent& strip) = 0;
    virtual bool isPatchSaved(QMMidiMappingComponent& strip) = 0;

    // The strip's "Load Patch" dialog, and the librarian's selected patch: done(true) once
    // a patch is on its way into the part, done(false) when nothing was loaded.
    virtual void loadPatchFromFile(QMMidiMappingComponent& strip, Done done) = 0;
    virtual void loadSelectedLibrarianPatch(QMMidiMappingComponent& strip, Done done) = 0;

    // The strip that auditions a population window: whether that window is the active
    // one, the population's name and picture, and whether it may play (not breeding).
    virtual void setPopulationState(QMMidiMappingComponent& strip, bool windowActive, const juce::String& name,
                                    const juce::Image& image, bool enabled) = 0;
};

} // namespace quillmere
