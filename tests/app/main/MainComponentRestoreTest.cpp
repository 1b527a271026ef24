// The standalone main component quit and started again on the same HOME, as the program is:
// what the user made in the workspace (patch files loaded into strips with their LOAD
// buttons, a patch built in a strip's editor and saved with Save As, display modes chosen
// from the strips' menus, sliders dragged, a population window auditioning a member) goes
// into the default preset at the real shutdown and comes back from it at the real start-up:
// every strip with its name, patch, display mode and control values, and nothing else (the
// population window is not kept, so neither is the part it auditioned on).
#include <algorithm>
#include <climits>
#include <deque>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "app/VelmoraFooter.h"
#include "app/VelmoraMainComponent.h"
#include "app/main/MainComponentRig.h"
#include "app/standalone/MediaDeviceRig.h"
#include "support/UiTestSupport.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMPolyPatch.h"
#include "ui/patch_editor/QMPatchEditorComponent.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDocumentWindow.h"
#include "ui/toolkit/QMImageButton.h"
#include "ui/toolkit/QMSlider.h"
#include "ui/workspace/QMPopulationControlComponent.h"
#include "ui/workspace/QMPopulationDisplayComponent.h"
#include "ui/workspace/QMPresetFile.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"
#include "ui/workspace/QMRenderMgrComponent.h"
#include "ui/workspace/QMRendererDisplayComponent.h"

using namespace quillmere;
using namespace velmora_ui_test;
using velmora_main_test::HostWindow;
using velmora_main_test::settle;
using Bytes = std::vector<uint8_t>;

namespace {

// Answers the file choosers and menus from a script, in order, and every other box (the
// standalone form's notice of missing devices) with its first button.
class Answers : public QMDialogs::Responder {
public:
    Answers() { QMDialogs::setResponder(this); }
    ~Answers() override
    {
        if (QMDialogs::getResponder() == this)
            QMDialogs::setResponder(nullptr);
    }
    Answers& thenFile(const juce::File& file)
    {
        QMDialogs::Answer answer;
        answer.file = file;
        script.push_back(answer);
        return *this;
    }
    Answers& thenMenuItem(int item)
    {
        QMDialogs::Answer answer;
        answer.button = item;
        script.push_back(answer);
        return *this;
    }
    void respond(const QMDialogs::Request& request, QMDialogs::Callback callback) override
    {
        requests.push_back(request);
        QMDialogs::Answer answer;
        if (request.kind == QMDialogs::Request::Kind::file || request.kind == QMDialogs::Request::Kind::menu) {
            if (script.empty())
                ADD_FAILURE() << "nothing scripted for \"" << request.title << "\"";
            else {
                answer = script.front();
                script.pop_front();
            }
        }
        juce::MessageManager::callAsync([callback, answer] { callback(answer); });
    }
    bool allAnswered() const { return script.empty(); }

    std::vector<QMDialogs::Request> requests;

private:
    std::deque<QMDialogs::Answer> script;
};

// A voice patch: MIDI key -> oscillator (its output weighted) -> sum -> output, the sum's
// other two inputs driven by patch parameters 0 and 2, so the strip shows sliders for them.
Bytes voicePatch(QMRenderEngine& engine, double weight)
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
    voice.getNode(0, 2)->setInputValue(1, 0);
    voice.getNode(0, 2)->setInputValue(2, 2);
    voice.getNode(0, 3)->setInputWeight(0, weight);
    const QMSmartPtr<QMRiffPacker> tree = voice.writeLayer(0);
    Bytes bytes(static_cast<size_t>(tree->getPackedSize()));
    tree->writeToBuffer(bytes.data(), true);
    return bytes;
}

// A patch file as a patch saved from an editor holds it: no name in its metadata, so a
// strip is named after the file.
juce::File writePatchFile(const juce::File& file, const Bytes& patch)
{
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(QMPatchFile::kRootChunkId));
    const int32_t version[4] = {1, 4, 0, 0};
    root->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMPatchFile::kVersionChunkId, version, 16)));
    QMSmartPtr<QMRiffPacker> level(new QMRiffPacker(QMPatchFile::kPatchChunkId));
    level->addChild(QMSmartPtr<QMRiffPacker>(
        new QMRiffPacker(QMPatchFile::kDataChunkId, patch.data(), static_cast<int32_t>(patch.size()))));
    root->addChild(level);
    const Bytes bytes = QMPatchFile::pack(root, true);
    EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
    return file;
}

// What a strip is, as the user sees and hears it.
struct StripState {
    uint64_t part = 0;
    juce::String name;
    int displayMode = -1;
    Bytes patch;
    double volume = -1.0;
    // Per parameter slider: the control's value in the engine and the slider's.
    std::vector<double> parameters;
    std::vector<double> sliders;
    double volumeSlider = -1.0;
};

double valueOf(QMRenderEngine& engine, uint16_t id)
{
    double value = -1.0;
    engine.getControlValue(id, &value);
    return value;
}

Bytes patchOf(QMRenderEngine& engine, int64_t part)
{
    int32_t size = 0;
    if (engine.getPartPatchSize(part, 0, &size) != kStatusDone || size <= 0)
        return {};
    Bytes bytes(static_cast<size_t>(size));
    EXPECT_EQ(engine.writePartPatch(part, 0, bytes.data(), size), kStatusDone);
    return bytes;
}

StripState stateOf(QMRendererDisplayComponent& strip)
{
    QMRenderEngine& engine = *strip.getEngine();
    StripState state;
    state.part = static_cast<uint64_t>(strip.getPartId());
    state.name = strip.getNameText();
    state.displayMode = strip.getDisplayMode();
    state.patch = patchOf(engine, strip.getPartId());
    state.volume = valueOf(engine, strip.getVolumeControlId());
    state.volumeSlider = strip.getVolumeSlider().getValue();
    for (int i = 0; i < strip.getParameterSliderCount(); ++i) {
        state.parameters.push_back(valueOf(engine, strip.getSliderControlId(i)));
        state.sliders.push_back(strip.getParameterSlider(i)->getValue());
    }
    return state;
}

class MainComponentRestore : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        VelmoraFooter::setEndpoints({});
        velmora_device_test::writeAlsaConfig(velmora_device_test::standardAlsaConfig());
        // A first start: no settings, no default preset.
        QMAppPersistentProps props(QMAppPersistentProps::defaultApplicationName(),
                                   QMAppPersistentProps::defaultApplicationName());
        settingsFolder = props.getSettingsDirectory();
        settingsFolder.deleteRecursively();
        patches = testHome().getChildFile("patches").getNonexistentSibling();
        ASSERT_TRUE(patches.createDirectory());
    }

    static QMRendererDisplayComponent& stripAt(VelmoraMainComponent& main, int index)
    {
        return *dynamic_cast<QMRendererDisplayComponent*>(main.getWorkspace()->getStrip(index));
    }

    // A press and release where the button's picture is opaque (image buttons let clicks
    // on clear pixels through), nearest its centre.
    static void click(juce::Button& button)
    {
        Mouse::click(button, Mouse::opaquePointOf(button));
    }

    bool waitLoaded(QMRendererDisplayComponent& strip)
    {
        return waitUntil([&] { return !strip.isLoadPending() && strip.getSaveButton().isEnabled(); });
    }

    // A view of the options menu's "Patch View..." submenu.
    void chooseView(QMRendererDisplayComponent& strip, int mode)
    {
        answers.thenMenuItem(QMRendererDisplayComponent::firstViewItem + mode);
        click(strip.getMenuButton());
        ASSERT_TRUE(waitUntil([&] { return strip.getDisplayMode() == mode; }));
    }

    // Drags the slider's thumb from its middle by dy pixels and waits until the engine holds
    // the value it shows.
    void drag(juce::Slider& slider, int dy, QMRenderEngine& engine, uint16_t control)
    {
        const double before = slider.getValue();
        const juce::Point<int> from = slider.getLocalBounds().getCentre();
        Mouse::dragFromTo(slider, from, from.translated(0, dy));
        ASSERT_NE(slider.getValue(), before);
        ASSERT_TRUE(waitUntil([&] { return std::abs(valueOf(engine, control) - slider.getValue()) < 1e-6; }));
    }

    Answers answers;
    juce::File settingsFolder;
    juce::File patches;
};

TEST_F(MainComponentRestore, ARestartBringsBackEveryStripAsItWasAndNoAuditionPart)
{
    const int oscillator = QMRenderEngine::operatorTypeFromClassId(kClassIdOscillator);
    std::vector<StripState> saved;
    {
        VelmoraMainComponent main(true);
        HostWindow window(main, {40, 40, 1100, 800});
        settle();
        QMRenderEngineDisplayComponent& workspace = *main.getWorkspace();
        QMRenderEngine& engine = *workspace.getRenderEngine();
        // The first start gives one empty part.
        ASSERT_TRUE(waitUntil([&] { return workspace.getStripCount() == 1; }));
        const juce::File warm = writePatchFile(patches.getChildFile("Warm Pad.qm_patch"), voicePatch(engine, 0.5));
        const juce::File bright =
            writePatchFile(patches.getChildFile("Bright Lead.qm_patch"), voicePatch(engine, 0.125));

        // Two patch files, each through a strip's LOAD button and the file chooser.
        answers.thenFile(warm);
        click(stripAt(main, 0).getLoadButton());
        ASSERT_TRUE(waitLoaded(stripAt(main, 0)));
        juce::Button* add = main.getPresetBar()->findButton("ADD RENDERER STRIP");
        ASSERT_NE(add, nullptr);
        click(*add);
        ASSERT_TRUE(waitUntil([&] { return workspace.getStripCount() == 2; }));
        answers.thenFile(bright);
        click(stripAt(main, 1).getLoadButton());
        ASSERT_TRUE(waitLoaded(stripAt(main, 1)));

        // A third part whose patch is built in its editor, then saved with Save As under a
        // new name without extension.
        click(*add);
        ASSERT_TRUE(waitUntil([&] { return workspace.getStripCount() == 3; }));
        QMRendererDisplayComponent& built = stripAt(main, 2);
        Mouse::doubleClick(built, {60, 50});
        ASSERT_TRUE(waitUntil([&] { return built.getEditorWindow()->isShowing(); }));
        // The editor's menu offers each operator kind as item 1000 + kind.
        answers.thenMenuItem(1000 + oscillator);
        Mouse::rightClick(built.getPatchEditor(), {200, 150});
        ASSERT_TRUE(waitLoaded(built));
        EXPECT_EQ(built.getNameText(), "(unnamed)*");
        Mouse::doubleClick(built, {60, 50});
        answers.thenMenuItem(QMRendererDisplayComponent::saveAsItem).thenFile(patches.getChildFile("Editor Built"));
        click(built.getMenuButton());
        ASSERT_TRUE(waitUntil([&] { return patches.getChildFile("Editor Built.qm_patch").existsAsFile(); }));
        // Named after the file, as loading it would name the strip.
        EXPECT_TRUE(waitUntil([&] { return built.getNameText() == "Editor Built"; })) << built.getNameText();

        // Views and controls as the user leaves them.
        chooseView(stripAt(main, 0), QMRendererDisplayComponent::patchThumbnail);
        chooseView(stripAt(main, 1), QMRendererDisplayComponent::scrollWaveform);
        drag(stripAt(main, 0).getVolumeSlider(), -25, engine, stripAt(main, 0).getVolumeControlId());
        ASSERT_GE(stripAt(main, 1).getParameterSliderCount(), 3);
        drag(*stripAt(main, 1).getParameterSlider(0), -30, engine, stripAt(main, 1).getSliderControlId(0));
        drag(*stripAt(main, 1).getParameterSlider(2), -15, engine, stripAt(main, 1).getSliderControlId(2));

        // A population window auditioning a member on a part of its own, shown as a strip.
        workspace.openNewPopulationWindow();
        ASSERT_TRUE(waitUntil([&] { return workspace.getStripCount() == 4; }));
        QMPopulationDisplayComponent& display = workspace.getPopulationPanel(0)->getDisplay();
        const auto audition = static_cast<int64_t>(display.getAuditionPartId());
        ASSERT_EQ(display.importPatchFiles({warm.getFullPathName()}), 1);
        ASSERT_TRUE(waitUntil([&] { return display.getIconAt(0) != nullptr; }));
        Keys::press(display, juce::KeyPress(juce::KeyPress::rightKey));
        ASSERT_EQ(display.getAuditionedIcon(), display.getIconAt(0));
        ASSERT_TRUE(waitUntil([&] {
            bool loaded = false;
            engine.isPartPatchLoaded(audition, 0, &loaded);
            return loaded;
        }));

        for (int i = 0; i < 3; ++i)
            saved.push_back(stateOf(stripAt(main, i)));
        EXPECT_EQ(saved[0].name, "Warm Pad");
        EXPECT_EQ(saved[1].name, "Bright Lead");
        for (const StripState& state : saved)
            EXPECT_FALSE(state.patch.empty());

        // The preset bar's save, into the default preset it has selected.
        juce::Button* save = main.getPresetBar()->findButton("SAVE PRESET TO FILE");
        ASSERT_NE(save, nullptr);
        click(*save);
        pump(100);
        snapshot(window, "before quitting");
        // The program's quit: the shutdown hook, then the component goes (and with its
        // preset bar saves the default preset once more).
        main.userTriedToCloseWindow();
    }
    EXPECT_TRUE(answers.allAnswered());

    // The default preset holds the three strips and their parts, nothing of the window.
    QMPresetFileContents contents;
    ASSERT_EQ(QMPresetFile::readFile(settingsFolder.getChildFile("default_preset"), contents),
              QMPresetFile::Status::ok);
    EXPECT_EQ(contents.strips.size(), 3u);
    const QMRiffPacker enginePreset(contents.enginePreset.data(), static_cast<int32_t>(contents.enginePreset.size()),
                                    true);
    ASSERT_TRUE(enginePreset.isValid());
    const QMSmartPtr<QMRiffPacker> parts = enginePreset.findChild(qmFourCC("rndm"));
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->countChildren(qmFourCC("rndr")), 3);
    for (size_t i = 0; i < std::min<size_t>(3, contents.strips.size()); ++i)
        EXPECT_EQ(contents.strips[i].partId, saved[i].part);

    {
        VelmoraMainComponent main(true);
        HostWindow window(main, {40, 40, 1100, 800});
        settle();
        QMRenderEngineDisplayComponent& workspace = *main.getWorkspace();
        ASSERT_TRUE(waitUntil([&] { return !workspace.isPresetLoadPending() && workspace.getStripCount() >= 3; }));
        pump(300);
        ASSERT_EQ(workspace.getStripCount(), 3);
        EXPECT_EQ(workspace.getPopulationWindowCount(), 0);
        int32_t partCount = 0;
        workspace.getRenderEngine()->getPartCount(&partCount);
        EXPECT_EQ(partCount, 3);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(saved[static_cast<size_t>(i)].name);
            QMRendererDisplayComponent& strip = stripAt(main, i);
            const StripState& was = saved[static_cast<size_t>(i)];
            // The control values come with the engine's control section, which may be
            // applied after the parts (it waits for a moment without audio); the sliders
            // follow them on the strip's timer.
            waitUntil([&] {
                const StripState now = stateOf(strip);
                return now.volume == was.volume && now.parameters == was.parameters
                       && now.volumeSlider == was.volumeSlider && now.sliders == was.sliders;
            });
            const StripState now = stateOf(strip);
            EXPECT_EQ(now.part, was.part);
            EXPECT_EQ(now.name, was.name);
            EXPECT_EQ(now.displayMode, was.displayMode);
            EXPECT_EQ(now.patch, was.patch);
            EXPECT_DOUBLE_EQ(now.volume, was.volume);
            EXPECT_DOUBLE_EQ(now.volumeSlider, was.volumeSlider);
            EXPECT_EQ(now.parameters, was.parameters);
            EXPECT_EQ(now.sliders, was.sliders);
            EXPECT_TRUE(strip.getSaveButton().isEnabled());
            EXPECT_TRUE(strip.getCloseButton().isVisible());
        }
        EXPECT_NE(stripAt(main, 1).getWaveformDisplay(), nullptr);
        EXPECT_TRUE(stripAt(main, 0).getDisplayImage().isValid());
        pump(200);
        snapshot(window, "after restarting");
        main.userTriedToCloseWindow();
    }
}

} // namespace
