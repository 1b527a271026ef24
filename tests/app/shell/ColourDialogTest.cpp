// The colour dialog as a person meets it: opened from the program's main window by its
// menu command, at the size it opens with. Every row is readable there: its name fits its
// label in the label's own font, within what the dialog shows side to side, and each of
// its colour sliders ("red", "green", "blue", "alpha") has a track of a usable size, its
// name beside it in full and its value whole in its box. A slider dragged with the real
// pointer changes the scheme's colour. Pictures of the dialog scrolled through its rows.
#include <memory>

#include <gtest/gtest.h>

#include "app/VelmoraFooter.h"
#include "app/VelmoraMainComponent.h"
#include "app/VelmoraShellCommands.h"
#include "app/main/MainComponentRig.h"
#include "app/program/VelmoraMainWindow.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMGenericPropertiesComponent.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMOkCancelComponent.h"

namespace {

using quillmere::QMGenericPropertiesComponent;
using quillmere::VelmoraMainComponent;
using quillmere::VelmoraMainWindow;
using namespace velmora_ui_test;
using velmora_main_test::settle;

// The menu command "Color Map...".
constexpr juce::CommandID kColourDialog = 16445;
// A slider is usable when its track is this long and this high: room to point at a value
// among 256 and to catch the thumb.
constexpr int kUsableTrack = 100;
constexpr int kUsableHeight = 16;
// The colour selector writes each slider's name left of it in this font height.
constexpr float kSliderNameFontHeight = 11.0f;

juce::Label* textBoxOf(juce::Slider& slider)
{
    for (juce::Component* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}

// Whether the label's text fits inside its borders in its own font.
::testing::AssertionResult fitsWhole(juce::Label& label)
{
    juce::LookAndFeel& look = label.getLookAndFeel();
    const float needed = look.getLabelFont(label).getStringWidthFloat(label.getText());
    const int room = look.getLabelBorderSize(label).subtractedFrom(label.getLocalBounds()).getWidth();
    if (needed > static_cast<float>(room))
        return ::testing::AssertionFailure()
               << "\"" << label.getText() << "\" needs " << needed << " pixels, its label has " << room;
    return ::testing::AssertionSuccess();
}

QMGenericPropertiesComponent* findSheet(juce::Component* in)
{
    if (auto* sheet = dynamic_cast<QMGenericPropertiesComponent*>(in))
        return sheet;
    for (juce::Component* child : in->getChildren())
        if (auto* sheet = findSheet(child))
            return sheet;
    return nullptr;
}

class ColourDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        quillmere::VelmoraFooter::setEndpoints({});
        juce::Desktop::setMousePosition({1275, 1019});
        window = std::make_unique<VelmoraMainWindow>(false);
        settle();
        main = window->getMainComponent();
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(main->getCommandManager()->invokeDirectly(kColourDialog, false));
        dialog = main->getShellCommands()->getColourDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(waitUntil([&] { return dialog->isShowing(); }));
        sheet = findSheet(dialog);
        ASSERT_NE(sheet, nullptr);
        pump(50);
    }
    void TearDown() override
    {
        if (auto* open = main != nullptr ? main->getShellCommands()->getColourDialog() : nullptr)
            open->exitModalState(0);
        pump(20);
        window.reset();
        pump(20);
    }

    std::unique_ptr<VelmoraMainWindow> window;
    VelmoraMainComponent* main = nullptr;
    juce::DialogWindow* dialog = nullptr;
    QMGenericPropertiesComponent* sheet = nullptr;
};

TEST_F(ColourDialog, EveryRowsLabelAndSlidersAreReadableAtTheDialogsSize)
{
    ASSERT_EQ(sheet->getRowCount(), quillmere::VelmoraShellCommands::kColourRowCount);
    juce::Viewport& viewport = sheet->getViewport();
    // What the dialog shows side to side: the viewport less its scroll bar.
    const int shownWidth = viewport.getMaximumVisibleWidth();
    const juce::Font nameFont(kSliderNameFontHeight);
    for (int index = 0; index < sheet->getRowCount(); ++index) {
        QMGenericPropertiesComponent::QMChoiceInputter& row = *sheet->getRow(index);
        juce::Label& label = *row.getNameLabel();
        SCOPED_TRACE(label.getText().toStdString());
        EXPECT_TRUE(fitsWhole(label));
        EXPECT_LE(label.getRight(), shownWidth) << "the label runs past what the dialog shows";

        juce::ColourSelector& selector = *row.getColourSelector();
        EXPECT_LE(selector.getRight(), shownWidth) << "the selector runs past what the dialog shows";
        EXPECT_FALSE(selector.getBounds().intersects(label.getBounds())) << "the label is drawn over";
        int sliders = 0;
        for (juce::Component* child : selector.getChildren()) {
            auto* slider = dynamic_cast<juce::Slider*>(child);
            if (slider == nullptr || !slider->isVisible())
                continue;
            ++sliders;
            SCOPED_TRACE(slider->getName().toStdString());
            juce::Label* box = textBoxOf(*slider);
            ASSERT_NE(box, nullptr);
            EXPECT_GE(slider->getWidth() - box->getWidth(), kUsableTrack) << "track of a slider " << slider->getWidth()
                                                                           << " wide with a box " << box->getWidth();
            EXPECT_GE(slider->getHeight(), kUsableHeight);
            EXPECT_TRUE(fitsWhole(*box));
            // Its name, written right-aligned from the selector's left edge to 8 pixels
            // before the slider.
            EXPECT_LE(nameFont.getStringWidthFloat(slider->getName() + ":"), static_cast<float>(slider->getX() - 8));
            EXPECT_LE(slider->getRight(), selector.getWidth());
        }
        EXPECT_EQ(sliders, 4) << "red, green, blue and alpha";
    }

    // Pictures from the top to the bottom of the rows.
    for (const int row : {0, 5, sheet->getRowCount() - 1}) {
        viewport.setViewPosition(0, sheet->getRow(row)->getY());
        pump(40);
        snapshot(*dialog, "row " + juce::String(row));
    }
}

TEST_F(ColourDialog, ASliderDraggedWithThePointerChangesTheColour)
{
    // "Menu color": its red slider dragged from the left end to the right.
    QMGenericPropertiesComponent::QMChoiceInputter& row = *sheet->getRow(10);
    sheet->getViewport().setViewPosition(0, row.getY());
    pump(40);
    juce::Slider* red = nullptr;
    for (juce::Component* child : row.getColourSelector()->getChildren())
        if (auto* slider = dynamic_cast<juce::Slider*>(child); slider != nullptr && red == nullptr)
            red = slider;
    ASSERT_NE(red, nullptr);
    juce::Label* box = textBoxOf(*red);
    ASSERT_NE(box, nullptr);
    const juce::Rectangle<int> track = red->getLocalBounds().withTrimmedLeft(box->getRight());
    quillmere::QMLookAndFeel& look = main->getQMLookAndFeel();
    Mouse::realDrag(*red, {track.getX() + 2, track.getCentreY()}, *red, {track.getRight() - 2, track.getCentreY()});
    EXPECT_TRUE(waitUntil([&] { return look.findColour(quillmere::menuColourId).getRed() > 0xF0; }))
        << look.findColour(quillmere::menuColourId).toDisplayString(true);
    EXPECT_EQ(row.getColourSelector()->getCurrentColour().getRed(), look.findColour(quillmere::menuColourId).getRed());
    snapshot(*dialog, "dragged");
}

} // namespace
