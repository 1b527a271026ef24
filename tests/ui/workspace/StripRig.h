#pragma once
// Shared set-up of the synth strip tests: a running render engine with three parts, each
// holding a patch that uses parameters 0 and 2 (MIDI key -> oscillator -> sum -> output,
// the sum's other inputs driven by those parameters), a strip attached to each part in a
// real window (stacked as the workspace stacks them), an audio thread that renders as a
// device would, and the seam's dialogs answered by a script.

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PopulationRig.h"
#include "support/UiTestSupport.h"
#include "banks/QMBankFileManager.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMRendererManager.h"
#include "synth/engine/RenderEngineRig.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMPolyPatch.h"
#include "ui/patch_editor/QMPatchEditorComponent.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMDocumentWindow.h"
#include "ui/toolkit/QMImageButton.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMSignalMeterComponent.h"
#include "ui/toolkit/QMSlider.h"
#include "ui/workspace/QMRendererDisplayComponent.h"

namespace velmora_strip_test {

using namespace quillmere;
namespace engine_rig = velmora_render_engine_test;
using Bytes = std::vector<uint8_t>;

// The parameters the test patch uses.
constexpr int kUsedParameterA = 0;
constexpr int kUsedParameterB = 2;

// MIDI key -> oscillator -> sum (input 0) -> output; the sum's inputs 1 and 2 are driven by
// patch parameters 0 and 2.
inline Bytes parameterPatch(QMRenderEngine& engine)
{
    QMPolyPatch voice(&engine.getAttributes());
    const int64_t key = voice.addOperator(0, kClassIdMidiKeyIn, QMSmartPtr<QMDataBlock>());
    const int64_t osc = voice.addOperator(0, kClassIdOscillator, QMSmartPtr<QMDataBlock>());
    const int64_t sum = voice.addOperator(0, kClassIdSum, QMSmartPtr<QMDataBlock>());
    const int64_t out = voice.addOperator(0, kClassIdOutput, QMSmartPtr<QMDataBlock>());
    voice.setOperatorInputCount(0, sum, 3);
    EXPECT_EQ(voice.connect(0, key, 0, osc, 0), kStatusDone);
    EXPECT_EQ(voice.connect(0, osc, 0, sum, 0), kStatusDone);
    EXPECT_EQ(voice.connect(0, sum, 0, out, 0), kStatusDone);
    voice.getNode(0, 2)->setInputValue(1, kUsedParameterA);
    voice.getNode(0, 2)->setInputValue(2, kUsedParameterB);
    voice.getNode(0, 3)->setInputWeight(0, 0.25);
    QMSmartPtr<QMRiffPacker> tree = voice.writeLayer(0);
    Bytes bytes(static_cast<size_t>(tree->getPackedSize()));
    tree->writeToBuffer(bytes.data(), true);
    return bytes;
}

using velmora_workspace_test::AudioThread;

// A running engine with parts holding the parameter patch.
struct StripEngine {
    StripEngine()
    {
        EXPECT_EQ(engine.setAudioFormat(engine_rig::floatFormat(48000.0, kSampleLayoutInterleaved)), kStatusDone);
        engine.setActive(true);
    }

    int64_t addPart(bool loaded = true)
    {
        uint64_t id = 0;
        EXPECT_EQ(engine.addPart(0, 0, false, &id), kStatusDone);
        if (loaded) {
            EXPECT_EQ(engine_rig::loadAndWait(engine, static_cast<int64_t>(id), parameterPatch(engine)), kStatusDone);
        }
        return static_cast<int64_t>(id);
    }

    // One quantum here: control writes reach their listeners, note events their parts.
    void render() { engine_rig::renderFloat(engine, kSampleLayoutInterleaved, 2, 256, 256); }

    void midi(std::initializer_list<uint8_t> bytes)
    {
        const Bytes block(bytes);
        EXPECT_EQ(engine.processMidiData(block.data(), static_cast<int32_t>(block.size())), kStatusEmptySlot);
    }

    // The part's patch as the engine writes it; empty when it holds none.
    Bytes patchBytes(int64_t part)
    {
        int32_t size = 0;
        if (engine.getPartPatchSize(part, 0, &size) != kStatusDone || size <= 0)
            return {};
        Bytes bytes(static_cast<size_t>(size));
        EXPECT_EQ(engine.writePartPatch(part, 0, bytes.data(), size), kStatusDone);
        return bytes;
    }

    uint16_t parameterControl(int64_t part, int index)
    {
        uint16_t id = 0;
        bool used = false;
        engine.getPartParameterControl(part, index, &id, &used);
        return id;
    }

    double value(uint16_t id)
    {
        double v = -1.0;
        engine.getControlValue(id, &v);
        return v;
    }

    // The engine key the part's continuous voice plays after a render (0 its resting key,
    // MIDI key + 1 a note); -1 when it has no sounding voice.
    int32_t voiceKey(int64_t part)
    {
        render();
        int32_t key = -1;
        QMLocker* lock = engine.getRenderLock();
        lock->lock();
        QMRendererManager* manager = engine.getRendererManager();
        if (const QMPatchRenderer* renderer = manager->getPartAt(manager->indexOfPart(part)))
            renderer->getContinuousVoice(0, &key, nullptr);
        lock->unlock();
        return key;
    }

    int voices(int64_t part)
    {
        int32_t count = -1;
        EXPECT_EQ(engine.getPartVoiceCount(part, &count), kStatusDone);
        return count;
    }

    QMRenderEngine engine;
};

// A column of strips in a window, one per part.
class StripColumn : public juce::Component {
public:
    void add(std::unique_ptr<QMRendererDisplayComponent> strip)
    {
        addAndMakeVisible(*strip);
        strip->setTopLeftPosition(0, QMRendererDisplayComponent::kHeight * static_cast<int>(strips.size()));
        strips.push_back(std::move(strip));
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xFF101018)); }
    void handleCommandMessage(int id) override { messages.push_back(id); }

    std::vector<std::unique_ptr<QMRendererDisplayComponent>> strips;
    std::vector<int> messages;
};

class StripFixture : public ::testing::Test {
protected:
    static constexpr juce::Point<int> kPointerParking{1275, 1019};

    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::Desktop::setMousePosition(kPointerParking);
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        QMDialogs::setResponder(&dialogs);
        settings.setBoolValue("show_help_buttons", false);
    }
    void TearDown() override
    {
        window.reset();
        column.strips.clear();
        QMDialogs::setResponder(nullptr);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // count parts with their strips, shown in a window.
    void showStrips(int count, bool loaded = true)
    {
        for (int i = 0; i < count; ++i) {
            const int64_t part = rig.addPart(loaded);
            parts.push_back(part);
            auto strip = std::make_unique<QMRendererDisplayComponent>(&settings, true, banks);
            strip->attachToPart(&rig.engine, part);
            column.add(std::move(strip));
        }
        window = std::make_unique<velmora_ui_test::TestWindow>(column, QMRendererDisplayComponent::kWidth,
                                                               QMRendererDisplayComponent::kHeight * count);
        velmora_ui_test::pump(50);
    }

    QMRendererDisplayComponent& strip(int i) { return *column.strips[static_cast<size_t>(i)]; }

    // Waits until the slider shows the value (the audio thread flushed the write, the
    // strip's timer took the notice).
    bool waitForSlider(juce::Slider& slider, double value)
    {
        return velmora_ui_test::waitUntil([&] {
            rig.render();
            return std::abs(slider.getValue() - value) <= 0.5e-4 + 1.0e-9;
        });
    }

    // Clicks a button where its picture is opaque (image buttons let clicks on clear pixels
    // through).
    static void click(juce::Button& button)
    {
        velmora_ui_test::Mouse::click(button, velmora_ui_test::Mouse::opaquePointOf(button));
    }

    QMLookAndFeel lookAndFeel;
    QMAppPersistentProps settings{"VelmoraTest", "VelmoraTest"};
    velmora_ui_test::ScriptedResponder dialogs;
    StripEngine rig;
    // The librarian model the strips are made with (none unless a test sets one first).
    QMSmartPtr<QMBankFileManager> banks;
    std::vector<int64_t> parts;
    StripColumn column;
    std::unique_ptr<velmora_ui_test::TestWindow> window;
};

} // namespace velmora_strip_test
