// Every number box of the interface shows its value whole within its width: the breeding
// panel's sliders in a population window on the screen, the sliders of the property sheets
// for every real and integer parameter of every operator class (as the patch view lays a
// node's sheet out), and the value box of a slider array row. For each, values across its
// range (its ends, a third of the way with many digits, and the mutation factor
// 0.1) are put in, and the text the box shows is measured in the box's own font against
// the room inside its borders. Snapshots of the panel and of the sheet.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "PanelRig.h"
#include "synth/operators/QMParameterType.h"
#include "ui/toolkit/QMGenericPropertiesComponent.h"
#include "ui/toolkit/QMSlider.h"
#include "ui/toolkit/QMSliderArray.h"

namespace {

using namespace velmora_workspace_test;
using velmora_ui_test::Mouse;
using velmora_ui_test::snapshot;
using velmora_ui_test::waitUntil;

using NumberBoxes = PanelFixture;

// The label a slider shows its value in.
juce::Label* textBoxOf(juce::Slider& slider)
{
    for (juce::Component* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}

// Fails unless the box shows text, whole, in its font within the room its borders leave.
::testing::AssertionResult showsWhole(juce::Label& box)
{
    const juce::String text = box.getText();
    if (text.isEmpty())
        return ::testing::AssertionFailure() << "the box shows nothing";
    juce::LookAndFeel& look = box.getLookAndFeel();
    const juce::Font font = look.getLabelFont(box);
    const float needed = font.getStringWidthFloat(text);
    const int room = look.getLabelBorderSize(box).subtractedFrom(box.getLocalBounds()).getWidth();
    if (needed > static_cast<float>(room))
        return ::testing::AssertionFailure() << "\"" << text << "\" needs " << needed << " pixels, the box has " << room;
    return ::testing::AssertionSuccess() << "\"" << text << "\"";
}

// A number box: a name, how a value is put into it, and the label that shows it.
struct NumberBox {
    juce::String name;
    std::function<void(double)> show;
    std::function<juce::Label*()> box;
    std::vector<double> values;
};

// Values across the slider's range: its ends and a third of the way (a value of many digits).
std::vector<double> valuesAcross(const juce::Slider& slider)
{
    const double low = slider.getMinimum();
    const double high = slider.getMaximum();
    return {low, high, low + (high - low) / 3.0, low + (high - low) * 0.7};
}

NumberBox sliderBox(const juce::String& name, juce::Slider& slider)
{
    return {name, [&slider](double v) { slider.setValue(v, juce::dontSendNotification); },
            [&slider] { return textBoxOf(slider); }, valuesAcross(slider)};
}

void checkAll(std::vector<NumberBox>& boxes)
{
    for (NumberBox& box : boxes) {
        for (const double value : box.values) {
            box.show(value);
            juce::Label* label = box.box();
            ASSERT_NE(label, nullptr) << box.name;
            EXPECT_TRUE(showsWhole(*label)) << box.name << " at " << value;
        }
    }
}

TEST_F(NumberBoxes, TheBreedingPanelsBoxesShowTheirValuesWhole)
{
    QMPopulationControlComponent& p = panel();
    std::vector<NumberBox> boxes = {sliderBox("population size", p.getPopulationSizeSlider()),
                                    sliderBox("mutation factor", p.getMutationSlider()),
                                    sliderBox("crossover factor", p.getCrossoverSlider()),
                                    sliderBox("gene count", p.getGeneCountSlider())};
    boxes[1].values.push_back(0.1);
    checkAll(boxes);

    // The mutation factor of the issue reads 0.100, and the box shows what the slider holds.
    p.getMutationSlider().setValue(0.1, juce::dontSendNotification);
    EXPECT_EQ(textBoxOf(p.getMutationSlider())->getText(), "0.100");
    p.getPopulationSizeSlider().setValue(150, juce::dontSendNotification);
    p.getGeneCountSlider().setValue(100, juce::dontSendNotification);
    p.getCrossoverSlider().setValue(1.0, juce::dontSendNotification);
    velmora_ui_test::pump(40);
    snapshot(*first->window, "widest values");
}

TEST_F(NumberBoxes, EveryOperatorParametersSliderShowsItsValueWhole)
{
    // One sheet with a row for every real and integer parameter of every operator class,
    // each row as the patch view makes it from the class's range, the sheet sized as a
    // node's sheet is.
    QMGenericPropertiesComponent sheet(&settings);
    std::vector<NumberBox> boxes;
    std::vector<int> rows;
    for (int32_t type = 2; type <= 19; ++type) {
        int32_t count = 0;
        if (rig.render.getOperatorParameterCount(type, &count) != kStatusDone)
            continue;
        for (int32_t j = 0; j < count; ++j) {
            int32_t valueType = 0;
            int32_t nameSize = 0;
            ASSERT_EQ(rig.render.getOperatorParameterInfo(type, j, &valueType, &nameSize, nullptr), kStatusDone);
            std::vector<char> name(static_cast<size_t>(std::max(nameSize, 1)), '\0');
            rig.render.getOperatorParameterName(type, j, name.data(), 0);
            const juce::String label = "type " + juce::String(type) + " " + juce::String(name.data());
            if (valueType == kParameterReal) {
                double min = 0.0, max = 0.0, reference = 0.0;
                bool hasReference = false;
                ASSERT_EQ(rig.render.getOperatorParameterRealRange(type, j, &min, &max, &hasReference, &reference),
                          kStatusDone);
                rows.push_back(hasReference ? sheet.addSkewedSliderRow(label, QMFRange(min, max), min, reference)
                                            : sheet.addDoubleSliderRow(label, QMFRange(min, max), min));
            } else if (valueType == kParameterInteger) {
                int32_t min = 0, max = 0;
                ASSERT_EQ(rig.render.getOperatorParameterIntRange(type, j, &min, &max), kStatusDone);
                rows.push_back(sheet.addIntSliderRow(label, QMIRange(min, max, false), min));
            } else {
                continue;
            }
            QMGenericPropertiesComponent::QMChoiceInputter* row = sheet.getRow(rows.back());
            QMSlider* slider = row->getRealSlider() != nullptr ? row->getRealSlider() : row->getIntSlider();
            boxes.push_back(sliderBox(label, *slider));
        }
    }
    ASSERT_GT(boxes.size(), 20u) << "the operator classes have that many number parameters";
    const double array[3] = {1.0 / 3.0, 2.0 / 3.0, 1.0};
    const int arrayRow = sheet.addSliderArrayRow("values", 3, array);
    sheet.setDescription("Every number parameter");
    const juce::Rectangle<int> preferred = sheet.getPreferredBounds();
    sheet.setSize(preferred.getWidth() + 15, 600);
    velmora_ui_test::TestWindow window(sheet, sheet.getWidth(), sheet.getHeight());
    velmora_ui_test::pump(40);

    // The slider array's value box shows the column pressed last. Each press lands apart
    // from the one before, so none makes a double-click (which would set the value).
    auto* sliders = dynamic_cast<QMSliderArray*>(sheet.getRow(arrayRow)->getDataEditor());
    ASSERT_NE(sliders, nullptr);
    sheet.getViewport().setViewPosition(0, sheet.getRow(arrayRow)->getY());
    velmora_ui_test::pump(20);
    auto pressX = std::make_shared<int>(2);
    boxes.push_back({"slider array",
                     [sliders, pressX](double v) {
                         // The transfer block: a value count, then the values.
                         uint8_t block[4 + 8] = {1, 0, 0, 0};
                         std::memcpy(block + 4, &v, sizeof v);
                         sliders->setData(block, sizeof block);
                         Mouse::click(*sliders, {*pressX, 10});
                         *pressX += 15;
                         EXPECT_NEAR(sliders->getValueLabel().getText().getDoubleValue(), v, 1e-3);
                     },
                     [sliders] { return &sliders->getValueLabel(); },
                     {1.0 / 3.0, 0.0, 1.0, 0.123456789}});
    checkAll(boxes);
    snapshot(sheet, "sheet");
}

} // namespace
