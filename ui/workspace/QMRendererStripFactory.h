#pragma once
// The workspace's strips: synth strips (QMRendererDisplayComponent) made and bound to their
// parts, and the strip's engine callbacks linked into the render engine.
// Message thread only.

#include "ui/workspace/QMStripFactory.h"

namespace quillmere {

class QMRendererStripFactory : public QMStripFactory {
public:
    void fillEngineCallbacks(QMEngineCallbacks& callbacks) override;
    std::unique_ptr<QMMidiMappingComponent> createStrip(QMAppPersistentProps* settings,
                                                        const QMSmartPtr<QMBankFileManager>& banks,
                                                        QMRenderEngine* engine, uint64_t partId) override;
    void detachStrip(QMMidiMappingComponent& strip) override;
    QMSmartPtr<QMRiffPacker> createRecord(QMMidiMappingComponent& strip) override;
    bool restoreFromRecord(QMMidiMappingComponent& strip, const QMSmartPtr<QMRiffPacker>& record) override;
    void markPatchSaved(QMMidiMappingComponent& strip) override;
    bool isPatchSaved(QMMidiMappingComponent& strip) override;
    void loadPatchFromFile(QMMidiMappingComponent& strip, Done done) override;
    void loadSelectedLibrarianPatch(QMMidiMappingComponent& strip, Done done) override;
    void setPopulationState(QMMidiMappingComponent& strip, bool windowActive, const juce::String& name,
                            const juce::Image& image, bool enabled) override;
};

} // namespace quillmere
