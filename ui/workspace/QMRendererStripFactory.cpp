/*
 * Serves the workspace's strip calls by forwarding them to the QMRendererDisplayComponent behind
 * each base reference. createStrip makes such a strip, binds it to its part and hands ownership to
 * the caller; the calls that take a strip cast it back through stripOf, until detachStrip unbinds
 * it. The factory keeps no state of its own, so strips share nothing through it.
 */
#include "ui/workspace/QMRendererStripFactory.h"

#include "banks/QMBankFileManager.h"
#include "synth/engine/QMRenderEngine.h"
#include "ui/workspace/QMRendererDisplayComponent.h"

namespace quillmere {

namespace {

constexpr const char* kPopulationTitle = "Population";

// Every strip the workspace holds was made here.
QMRendererDisplayComponent& stripOf(QMMidiMappingComponent& strip)
{
    // The downcast is unchecked: a strip of another class here is undefined behaviour, not a null
    // result.
    return static_cast<QMRendererDisplayComponent&>(strip);
}

} // namespace

void QMRendererStripFactory::fillEngineCallbacks(QMEngineCallbacks& callbacks)
{
    QMRendererDisplayComponent::fillEngineCallbacks(callbacks);
}

std::unique_ptr<QMMidiMappingComponent> QMRendererStripFactory::createStrip(QMAppPersistentProps* settings,
                                                                            const QMSmartPtr<QMBankFileManager>& banks,
                                                                            QMRenderEngine* engine, uint64_t partId)
{
    auto strip = std::make_unique<QMRendererDisplayComponent>(settings, true, banks);
    // Attaching comes first because the refresh reads the part the strip is bound to. The cast
    // keeps the id's 64 bits, so an id of 2^63 or more arrives negative.
    strip->attachToPart(engine, static_cast<int64_t>(partId));
    strip->refreshFromEngine();
    return strip;
}

void QMRendererStripFactory::detachStrip(QMMidiMappingComponent& strip)
{
    // Detaching is an attach to a null engine; the strip itself stays alive and still belongs to
    // the caller.
    stripOf(strip).attachToPart(nullptr, 0);
}

QMSmartPtr<QMRiffPacker> QMRendererStripFactory::createRecord(QMMidiMappingComponent& strip)
{
    return stripOf(strip).createRecord();
}

bool QMRendererStripFactory::restoreFromRecord(QMMidiMappingComponent& strip, const QMSmartPtr<QMRiffPacker>& record)
{
    return stripOf(strip).restoreFromRecord(record);
}

void QMRendererStripFactory::markPatchSaved(QMMidiMappingComponent& strip)
{
    stripOf(strip).markPatchSaved();
}

bool QMRendererStripFactory::isPatchSaved(QMMidiMappingComponent& strip)
{
    return stripOf(strip).isPatchSaved();
}

void QMRendererStripFactory::loadPatchFromFile(QMMidiMappingComponent& strip, Done done)
{
    stripOf(strip).loadPatchFromFile(std::move(done));
}

void QMRendererStripFactory::loadSelectedLibrarianPatch(QMMidiMappingComponent& strip, Done done)
{
    stripOf(strip).loadSelectedLibrarianPatch(std::move(done));
}

void QMRendererStripFactory::setPopulationState(QMMidiMappingComponent& strip, bool windowActive,
                                                const juce::String& name, const juce::Image& image, bool enabled)
{
    QMRendererDisplayComponent& s = stripOf(strip);
    s.setPopulationWindowActive(windowActive);
    // The audition strip plays what the population window chooses: no loads, saves or close.
    s.setDisplayOnly(kPopulationTitle, name, image, enabled, false, false, false, false);
}

} // namespace quillmere
