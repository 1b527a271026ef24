// Node parameters edited in the property sheets a double-click opens, for every kind of
// parameter the operators have: a real and an integer slider, an option list, a toggle and
// a breakpoint curve of the full sixteen points. Each change reaches the playing patch as
// one undo step; undo gives back the engine's patch bytes from before the change exactly
// (a toggle or a choice included, which the sheet reports only once it has changed), redo
// the bytes after it, and the sheet shows the value of each. Opening a sheet, which
// announces the values its rows start with, records nothing.
#include <cstring>
#include <string>

#include "PatchEditorRig.h"
#include "synth/operators/QMOpMidiKeyIn.h"
#include "synth/operators/QMOpOscillator.h"
#include "synth/operators/QMOperatorTypes.h"
#include "ui/toolkit/QMDataEditor.h"
#include "ui/toolkit/QMGenericPropertiesComponent.h"
#include "ui/toolkit/QMSlider.h"

using namespace velmora_patch_editor_test;
using namespace velmora_ui_test;

namespace {

const int32_t kKeyIn = kindOf(kClassIdMidiKeyIn);
const int32_t kOsc = kindOf(kClassIdOscillator);
const int32_t kShaper = kindOf(kClassIdSignalShaper);

class PatchEditorParameters : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        part = parts.addPart();
        parts.startDevice();
        shown = std::make_unique<ShownEditor>(parts, part);
        // Key -> Osc -> Shaper -> Out.
        ASSERT_EQ(parts.load(part, describedPatch(parts.engine,
                                                  {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdSignalShaper},
                                                   {kClassIdOutput}},
                                                  {{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 3, 0}})),
                  kDone);
        ASSERT_TRUE(waitUntil([&] { return editor().objectCount() == 7; }));
        editor().setZoom(1.4);
        editor().setViewCentre(0.0, 0.0, 0.0);
        settle();
    }
    void TearDown() override
    {
        shown.reset();
        parts.stopDevice();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    QMPatchEditorComponent& editor() { return shown->editor; }

    // The sheet of the node of that kind, opened with a double-click (after a click on
    // empty space has put away the sheets shown before, which may cover the node).
    QMGenericPropertiesComponent& sheetOf(int32_t kind)
    {
        const int64_t id = parts.nodesOfKind(part, kind).at(0);
        Mouse::click(editor(), {400, 30});
        Mouse::doubleClick(editor(), nodeCentre(editor(), id));
        settle();
        auto* sheet = dynamic_cast<QMGenericPropertiesComponent*>(editor().findComponent(id));
        EXPECT_NE(sheet, nullptr);
        return *sheet;
    }

    // The sheet made for the node of that kind, as it is (no click).
    QMGenericPropertiesComponent& sheetShown(int32_t kind)
    {
        auto* sheet = dynamic_cast<QMGenericPropertiesComponent*>(
            editor().findComponent(parts.nodesOfKind(part, kind).at(0)));
        EXPECT_NE(sheet, nullptr);
        return *sheet;
    }

    // Makes the change, waits for it to reach the patch, and checks its step: undo and redo
    // give the patch bytes, and the sheet the value it showed, before and after the change.
    void checkStep(const char* name, const std::function<void()>& change, const std::function<std::string()>& shown)
    {
        SCOPED_TRACE(name);
        const int steps = editor().getTransactionManager().getUndoCount();
        const std::vector<uint8_t> before = parts.patchBytes(part);
        const std::string shownBefore = shown();
        change();
        ASSERT_TRUE(waitUntil([&] { return parts.patchBytes(part) != before; })) << "the change reached the patch";
        settle();
        const std::vector<uint8_t> after = parts.patchBytes(part);
        const std::string shownAfter = shown();
        ASSERT_NE(shownAfter, shownBefore);
        ASSERT_EQ(editor().getTransactionManager().getUndoCount(), steps + 1);

        editor().undo();
        EXPECT_TRUE(waitUntil([&] { return parts.patchBytes(part) == before; })) << "undo gives the bytes before";
        EXPECT_EQ(shown(), shownBefore) << "the sheet shows the value before";
        editor().redo();
        EXPECT_TRUE(waitUntil([&] { return parts.patchBytes(part) == after; })) << "redo gives the bytes after";
        EXPECT_EQ(shown(), shownAfter) << "the sheet shows the value after";
    }

    QMLookAndFeel laf;
    ScriptedResponder responder;
    RenderingEngine parts;
    int64_t part = 0;
    std::unique_ptr<ShownEditor> shown;
};

TEST_F(PatchEditorParameters, EveryKindOfParameterIsOneStepThatUndoesToTheBytesBefore)
{
    for (int32_t kind : {kOsc, kShaper, kKeyIn}) {
        sheetOf(kind);
        settle();
        EXPECT_EQ(editor().getTransactionManager().getUndoCount(), 0) << "opening a sheet changed nothing";
    }
    snapshot(editor(), "key input sheet");

    checkStep("toggle (percussive mode), clicked", [&] {
        QMGenericPropertiesComponent& keys = sheetOf(kKeyIn);
        juce::ToggleButton* toggle = keys.getRow(QMOpMidiKeyIn::kPercussiveMode)->getToggle();
        ASSERT_NE(toggle, nullptr);
        const bool was = toggle->getToggleState();
        Mouse::click(*toggle, {10, 10});
        ASSERT_NE(toggle->getToggleState(), was);
    }, [&] { return std::to_string(sheetShown(kKeyIn).getToggleValue(QMOpMidiKeyIn::kPercussiveMode)); });
    checkStep("choice (waveform)", [&] {
        QMGenericPropertiesComponent& osc = sheetOf(kOsc);
        juce::ComboBox* box = osc.getRow(QMOpOscillator::kFunctionTypeIndex)->getChoiceBox();
        ASSERT_NE(box, nullptr);
        box->setSelectedId(box->getSelectedId() == 3 ? 2 : 3, juce::sendNotificationSync);
    }, [&] { return std::to_string(sheetShown(kOsc).getChoiceIndex(QMOpOscillator::kFunctionTypeIndex)); });
    checkStep("integer (transposition)", [&] {
        QMGenericPropertiesComponent& keys = sheetOf(kKeyIn);
        QMSlider* slider = keys.getRow(QMOpMidiKeyIn::kKeyTransposition)->getIntSlider();
        ASSERT_NE(slider, nullptr);
        slider->setValue(slider->getValue() + 5, juce::sendNotificationSync);
    }, [&] { return std::to_string(sheetShown(kKeyIn).getIntValue(QMOpMidiKeyIn::kKeyTransposition)); });
    checkStep("real (velocity decay)", [&] {
        QMGenericPropertiesComponent& keys = sheetOf(kKeyIn);
        QMSlider* slider = keys.getRow(QMOpMidiKeyIn::kVelocityDecayRate)->getRealSlider();
        ASSERT_NE(slider, nullptr);
        slider->setValue(1.5, juce::sendNotificationSync);
    }, [&] { return std::to_string(sheetShown(kKeyIn).getDoubleValue(QMOpMidiKeyIn::kVelocityDecayRate)); });
    // Curves: sixteen points (the row's block alone is 4 + 256 bytes) replacing the two of
    // the default line, then sixteen others replacing those.
    const auto setCurve = [&](double low, double high) {
        QMGenericPropertiesComponent& shaper = sheetOf(kShaper);
        QMDataEditor* curve = shaper.getRow(0)->getDataEditor();
        ASSERT_NE(curve, nullptr);
        std::vector<uint8_t> block(4 + 16 * 2 * sizeof(double));
        const int32_t count = 16;
        std::memcpy(block.data(), &count, 4);
        for (int i = 0; i < 16; ++i) {
            const double point[2] = {i / 15.0, (i % 2 == 0) ? low : high};
            std::memcpy(block.data() + 4 + i * sizeof point, point, sizeof point);
        }
        curve->setData(block.data(), static_cast<int>(block.size()));
        curve->notifyListeners();
    };
    const int64_t shaperId = parts.nodesOfKind(part, kShaper).at(0);
    const auto curveNow = [&] {
        std::vector<double> points;
        parts.withAccessor(part, [&](QMPatchAccessorProxy& record) {
            int32_t count = 0;
            const void* data = nullptr;
            ASSERT_EQ(record.getBreakpointParameter(shaperId, 0, &count, &data), kDone);
            const auto* values = static_cast<const double*>(data);
            points.assign(values, values + 2 * count);
        });
        return points;
    };
    {
        // The engine keeps the points a shorter curve no longer uses in its stored block,
        // so the line of two points comes back as a curve, not byte for byte.
        const std::vector<double> line = curveNow();
        ASSERT_EQ(line.size(), 4u);
        const std::vector<uint8_t> before = parts.patchBytes(part);
        setCurve(0.2, 0.9);
        ASSERT_TRUE(waitUntil([&] { return parts.patchBytes(part) != before; }));
        settle();
        const std::vector<double> sixteen = curveNow();
        ASSERT_EQ(sixteen.size(), 32u);
        EXPECT_NEAR(sixteen[3], 0.9, 1e-3);
        editor().undo();
        EXPECT_TRUE(waitUntil([&] { return curveNow() == line; }));
        editor().redo();
        EXPECT_TRUE(waitUntil([&] { return curveNow() == sixteen; }));
    }
    const auto curveShown = [&] {
        int length = 0;
        const void* bytes = sheetShown(kShaper).getDataValues(0, &length);
        return bytes != nullptr ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(length))
                                : std::string();
    };
    checkStep("a breakpoint curve of sixteen points replacing sixteen", [&] { setCurve(0.6, 0.1); }, curveShown);
    EXPECT_EQ(editor().getTransactionManager().getUndoCount(), 6);
    EXPECT_TRUE(responder.requests.empty());
}

TEST_F(PatchEditorParameters, ASliderDragIsOneStepFromItsFirstValueBackToTheValueBeforeIt)
{
    QMGenericPropertiesComponent& keys = sheetOf(kKeyIn);
    QMSlider* slider = keys.getRow(QMOpMidiKeyIn::kRestVelocityRatio)->getRealSlider();
    ASSERT_NE(slider, nullptr);
    const std::vector<uint8_t> before = parts.patchBytes(part);
    // A drag along the track (right of the value box): changes while the mouse holds the
    // slider, then the release.
    const juce::Rectangle<int> track = slider->getLocalBounds();
    const double start = slider->getValue();
    Mouse::dragFromTo(*slider, {track.getRight() - 50, track.getCentreY()},
                      {track.getRight() - 5, track.getCentreY()}, 10);
    ASSERT_NE(slider->getValue(), start);
    ASSERT_TRUE(waitUntil([&] { return parts.patchBytes(part) != before; }));
    settle();
    EXPECT_EQ(editor().getTransactionManager().getUndoCount(), 1) << "one step for the whole drag";
    editor().undo();
    EXPECT_TRUE(waitUntil([&] { return parts.patchBytes(part) == before; }));
}

} // namespace
