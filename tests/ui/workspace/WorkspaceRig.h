#pragma once
// Shared set-up of the workspace and preset bar tests: a real workspace (real render and
// evolution engines, settings in the test program's temporary HOME) inside a parent that
// lays it out as the main component does, shown in a window; strips made by a factory of
// the tests' own (each a real MIDI-learn base that keeps what the workspace asked of it);
// stored patches made with the engine's own registry.

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "banks/QMBankFileManager.h"
#include "support/UiTestSupport.h"
#include "synth/engine/RenderEngineRig.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"
#include "ui/workspace/QMStripFactory.h"
#include "ui/workspace/QMStripRecord.h"

namespace velmora_workspace_test {

using namespace quillmere;
using Bytes = std::vector<uint8_t>;

// A strip as far as the workspace sees it: the MIDI-learn base, its part, its record.
class RecordingStrip : public QMMidiMappingComponent {
public:
    explicit RecordingStrip(uint64_t part) : partId(part) { setName("Renderer"); }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(0xFF203040));
        g.setColour(juce::Colours::white);
        g.drawRect(getLocalBounds().reduced(3), 2);
        g.drawText(name.isEmpty() ? juce::String("part ") + juce::String(static_cast<juce::int64>(partId)) : name,
                   getLocalBounds().reduced(10), juce::Justification::centredLeft, false);
    }

    uint64_t partId;
    juce::String name;
    bool saved = true;
    bool detached = false;
    int restored = 0;
    bool populationActive = false;
    juce::String populationName;
    bool populationEnabled = false;
    int populationUpdates = 0;
};

class RecordingStripFactory : public QMStripFactory {
public:
    std::unique_ptr<QMMidiMappingComponent> createStrip(QMAppPersistentProps*, const QMSmartPtr<QMBankFileManager>&,
                                                        QMRenderEngine* engine, uint64_t partId) override
    {
        auto strip = std::make_unique<RecordingStrip>(partId);
        strip->setRenderEngine(engine);
        made.push_back(partId);
        return strip;
    }
    void detachStrip(QMMidiMappingComponent& strip) override
    {
        as(strip).detached = true;
        detachedParts.push_back(as(strip).partId);
    }
    QMSmartPtr<QMRiffPacker> createRecord(QMMidiMappingComponent& strip) override
    {
        QMStripRecord record;
        record.name = as(strip).name.toStdString();
        record.hasName = true;
        record.partId = as(strip).partId;
        record.hasPartId = true;
        record.displayMode = 1;
        record.hasDisplayMode = true;
        return QMStripRecordFile::build(record);
    }
    bool restoreFromRecord(QMMidiMappingComponent& strip, const QMSmartPtr<QMRiffPacker>& chunk) override
    {
        QMStripRecord record;
        if (QMStripRecordFile::read(chunk, record) != QMStripRecordFile::Status::ok
            || !QMStripRecordFile::belongsTo(record, as(strip).partId))
            return false;
        as(strip).name = juce::String(record.name);
        ++as(strip).restored;
        return true;
    }
    void markPatchSaved(QMMidiMappingComponent& strip) override { as(strip).saved = true; }
    bool isPatchSaved(QMMidiMappingComponent& strip) override { return as(strip).saved; }
    void loadPatchFromFile(QMMidiMappingComponent& strip, Done done) override
    {
        fileLoads.push_back(as(strip).partId);
        done(loadsSucceed);
    }
    void loadSelectedLibrarianPatch(QMMidiMappingComponent& strip, Done done) override
    {
        bankLoads.push_back(as(strip).partId);
        done(loadsSucceed);
    }
    void setPopulationState(QMMidiMappingComponent& strip, bool windowActive, const juce::String& name,
                            const juce::Image&, bool enabled) override
    {
        as(strip).populationActive = windowActive;
        as(strip).populationName = name;
        as(strip).populationEnabled = enabled;
        ++as(strip).populationUpdates;
    }

    static RecordingStrip& as(QMMidiMappingComponent& strip) { return static_cast<RecordingStrip&>(strip); }

    std::vector<uint64_t> made;
    std::vector<uint64_t> detachedParts;
    std::vector<uint64_t> fileLoads;
    std::vector<uint64_t> bankLoads;
    bool loadsSucceed = true;
};

// The main component's part: it holds the workspace and lays it out again when asked (16407).
class WorkspaceParent : public juce::Component {
public:
    void handleCommandMessage(int commandId) override
    {
        if (commandId == QMRenderEngineDisplayComponent::kLayOutMessage)
            ++layoutRequests;
    }
    int layoutRequests = 0;
};

// A workspace, active, in a parent 550 x 600 shown in a window, its strips made by a
// recording factory (or real synth strips), dialogs answered by the script.
struct WorkspaceRig {
    enum class Strips { recording, real };

    explicit WorkspaceRig(bool activate = true, Strips kind = Strips::recording)
        : settings("VelmoraTest", "VelmoraTest"),
          workspace(std::make_unique<QMRenderEngineDisplayComponent>(nullptr, &settings,
                                                                     QMSmartPtr<QMBankFileManager>()))
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&look);
        QMDialogs::setResponder(&dialogs);
        if (kind == Strips::recording) {
            auto made = std::make_unique<RecordingStripFactory>();
            factory = made.get();
            workspace->setStripFactory(std::move(made));
        }
        parent.setSize(QMRenderEngineDisplayComponent::kWidth, 600);
        parent.addAndMakeVisible(*workspace);
        workspace->setBounds(0, 0, QMRenderEngineDisplayComponent::kWidth, 600);
        window = std::make_unique<velmora_ui_test::TestWindow>(parent, QMRenderEngineDisplayComponent::kWidth, 600);
        if (activate)
            workspace->setActive(true);
    }
    ~WorkspaceRig()
    {
        workspace.reset();
        window.reset();
        QMDialogs::setResponder(nullptr);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    QMRenderEngine& engine() { return *workspace->getRenderEngine(); }
    RecordingStrip& strip(int index) { return RecordingStripFactory::as(*workspace->getStrip(index)); }

    bool waitForStrips(int count)
    {
        return velmora_ui_test::waitUntil([&] { return workspace->getStripCount() == count; });
    }

    // A part added through the workspace, its strip made.
    uint64_t addPart()
    {
        const int before = workspace->getStripCount();
        const uint64_t id = workspace->addRenderer();
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(waitForStrips(before + 1));
        return id;
    }

    std::vector<uint64_t> engineParts()
    {
        std::vector<uint64_t> ids;
        int32_t count = 0;
        engine().getPartCount(&count);
        for (int32_t i = 0; i < count; ++i) {
            uint64_t id = 0;
            engine().getPartIdAt(i, &id);
            ids.push_back(id);
        }
        return ids;
    }

    std::vector<uint64_t> stripParts()
    {
        std::vector<uint64_t> ids;
        for (int i = 0; i < workspace->getStripCount(); ++i)
            ids.push_back(workspace->getStripPartId(i));
        return ids;
    }

    Bytes enginePreset()
    {
        int32_t size = 0;
        EXPECT_EQ(engine().getPresetSize(&size), kStatusQueued);
        Bytes bytes(static_cast<size_t>(size));
        EXPECT_EQ(engine().writePreset(bytes.data(), size), kStatusQueued);
        return bytes;
    }

    double controlValue(uint16_t id)
    {
        double value = -1.0;
        engine().getControlValue(id, &value);
        return value;
    }

    // One block through the workspace's audio sink, as the device's callback renders it.
    void renderBlock()
    {
        std::vector<float> block(2 * 256);
        QMRenderEngineDisplayComponent::audioOutHandler(workspace.get(), block.data(), 2, 256);
    }

    // Control values written from outside the audio thread read back once the audio
    // thread has taken the change (at the start of a block).
    bool controlReaches(uint16_t id, double value)
    {
        return velmora_test::waitUntil([&] {
            renderBlock();
            return std::fabs(controlValue(id) - value) < 1e-6;
        });
    }

    uint16_t parameterControl(uint64_t partId, int index)
    {
        uint16_t id = 0;
        bool used = false;
        engine().getPartParameterControl(static_cast<int64_t>(partId), index, &id, &used);
        return id;
    }

    QMLookAndFeel look;
    QMAppPersistentProps settings;
    velmora_ui_test::ScriptedResponder dialogs;
    WorkspaceParent parent;
    std::unique_ptr<QMRenderEngineDisplayComponent> workspace;
    std::unique_ptr<velmora_ui_test::TestWindow> window;
    RecordingStripFactory* factory = nullptr;
};

} // namespace velmora_workspace_test
