// The dialog body: its button row laid out for every set of texts (worked out here by
// hand), a body with no buttons at all, the content placed above the row and handed back
// undeleted, and each button ending a real dialog window's modal state with its number,
// clicked through the window; outside a dialog a click does nothing.
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "SharedDisplay.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMOkCancelComponent.h"

using juce::Rectangle;
using quillmere::QMLookAndFeel;
using quillmere::QMOkCancelComponent;
using namespace velmora_ui_test;

namespace {

// Painted in one flat opaque colour, so a single pixel above the button row is enough to tell that
// the content is showing there.
class Content : public juce::Component {
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xFF204060)); }
};

class OkCancel : public ::testing::Test {
protected:
    void SetUp() override
    {
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
    }
    void TearDown() override
    {
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // Set as the default only between SetUp and TearDown. It is destroyed with the fixture, after
    // TearDown, so the default has to stop pointing at it before then.
    QMLookAndFeel laf;
};

TEST_F(OkCancel, TheButtonRowForEverySetOfTexts)
{
    // A text left empty expects no button, written as nullopt. At width 301 with three buttons,
    // (301 - 6 - 2) / 3 = 97.67 is cut to 97, so they start at 2, 101 and 200 and the last ends at
    // 297, the spare pixels staying on the right.
    struct Row {
        const char* name;
        const char* texts[3];
        int width;
        std::optional<Rectangle<int>> bounds[3];
    };
    // Height 200: the row at y 170, buttons 26 high; each (W - 2c - 2) / c wide from x 2
    // with 2 between.
    const Row rows[] = {
        {"OK alone, as the third text", {"", "", "OK"}, 300, {std::nullopt, std::nullopt, Rectangle<int>(2, 170, 296, 26)}},
        {"OK and Cancel", {"OK", "Cancel", ""}, 300,
         {Rectangle<int>(2, 170, 147, 26), Rectangle<int>(151, 170, 147, 26), std::nullopt}},
        {"three, odd width", {"Yes", "No", "Cancel"}, 301,
         {Rectangle<int>(2, 170, 97, 26), Rectangle<int>(101, 170, 97, 26), Rectangle<int>(200, 170, 97, 26)}},
        {"first and third", {"Apply", "", "Close"}, 200,
         {Rectangle<int>(2, 170, 97, 26), std::nullopt, Rectangle<int>(101, 170, 97, 26)}},
        {"no buttons", {"", "", ""}, 300, {std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QMOkCancelComponent body(row.texts[0], row.texts[1], row.texts[2]);
        // Declared after body, so it is destroyed first; a juce::Component takes itself out of its
        // parent as it goes.
        Content content;
        body.setContentComponent(&content);
        body.setSize(row.width, 200);
        // The row keeps its 30 pixels in every case, even with no buttons in it, so the content is
        // 170 high throughout.
        EXPECT_EQ(content.getBounds(), Rectangle<int>(0, 0, row.width, 170));
        for (int i = 0; i < 3; ++i) {
            auto* button = body.getButton(i);
            // Buttons keep the index of their text: with first and third given, button 2 stands in
            // the second place and button 1 is null. A mismatch must stop the test, because the
            // lines below read through both the pointer and the optional.
            ASSERT_EQ(button != nullptr, row.bounds[i].has_value()) << "button " << i;
            if (button == nullptr)
                continue;
            EXPECT_EQ(button->getBounds(), *row.bounds[i]) << "button " << i;
            EXPECT_EQ(button->getButtonText(), row.texts[i]);
            EXPECT_EQ(button->getName(), row.texts[i]);
            EXPECT_TRUE(button->isVisible());
        }
    }
}

TEST_F(OkCancel, TheContentIsTheCallersAndIsHandedBackUndeleted)
{
    Content content;
    {
        QMOkCancelComponent body("OK", "Cancel", "");
        // The size comes before the content here, the other way round from the row test, so
        // setContentComponent itself has to do the layout: 120 - 30 leaves 90.
        body.setSize(240, 120);
        body.setContentComponent(&content);
        EXPECT_EQ(content.getParentComponent(), &body);
        EXPECT_TRUE(content.isVisible());
        EXPECT_EQ(content.getBounds(), Rectangle<int>(0, 0, 240, 90));
        Content other;
        body.setContentComponent(&other);
        EXPECT_EQ(content.getParentComponent(), nullptr) << "replaced content is taken out";
        // Put back so that body is destroyed while content is the one it holds.
        body.setContentComponent(&content);
    }
    EXPECT_EQ(content.getParentComponent(), nullptr);
    content.setSize(10, 10); // still a live component
}

// A dialog window as the media settings dialog makes one, made modal without a loop.
class Dialog : public juce::DialogWindow {
public:
    Dialog() : juce::DialogWindow("Settings", juce::Colours::darkgrey, true, true) {}
    // -1 matches neither a button number (0 to 2) nor the -100 that stands for no result yet, so a
    // dialog closed this way could not pass for a click.
    void closeButtonPressed() override { exitModalState(-1); }
};

TEST_F(OkCancel, EachButtonEndsTheDialogWithItsNumber)
{
    VELMORA_REQUIRE_DISPLAY();
    // The row with a lone OK expects 2, showing that the result is the index of the text and not
    // the button's place in the row.
    const struct {
        const char* texts[3];
        int press;
        int expected;
    } rows[] = {
        {{"OK", "Cancel", ""}, 0, 0},
        {{"OK", "Cancel", ""}, 1, 1},
        {{"", "", "OK"}, 2, 2},
        {{"Yes", "No", "Cancel"}, 2, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(juce::String(row.texts[row.press]) + " of " + juce::String(row.texts[0]) + "/" + row.texts[1]
                     + "/" + row.texts[2]);
        Content content;
        QMOkCancelComponent body(row.texts[0], row.texts[1], row.texts[2]);
        body.setContentComponent(&content);
        body.setSize(300, 160);
        Dialog dialog;
        // Non-owned because body lives on the stack; true makes the window size itself round the
        // 300 x 160 body.
        dialog.setContentNonOwned(&body, true);
        dialog.setTopLeftPosition(quietCorner());
        dialog.setVisible(true);
        int result = -100;
        // This returns at once, and JUCE runs the callback later from the message queue, hence the
        // wait on result after the click. The final false keeps JUCE from deleting the dialog,
        // which is on the stack.
        dialog.enterModalState(true, juce::ModalCallbackFunction::create([&result](int r) { result = r; }), false);
        ASSERT_TRUE(waitUntil([&] { return dialog.isShowing() && dialog.getPeer() != nullptr; }));
        pump(20);
        auto* button = body.getButton(row.press);
        ASSERT_NE(button, nullptr);
        // At height 160 the row starts at y 130 and the lone button covers x 2 to 297, so x 1 and
        // x 299 are margins and (150, 131) is on the button. Margin and button are compared with
        // each other, so no fixed colours are needed.
        if (row.press == 2 && row.texts[0][0] == '\0') {
            const auto shot = snapshot(body, "ok alone");
            EXPECT_TRUE(pixelNear(shot, 150, 60, juce::Colour(0xFF204060))) << "content above the row";
            EXPECT_TRUE(pixelNear(shot, 1, 143, shot.getPixelAt(299, 143))) << "row margins alike";
            EXPECT_FALSE(pixelNear(shot, 150, 131, shot.getPixelAt(1, 131), 8)) << "the button across the row";
        }
        if (row.press == 2 && row.texts[0][0] == 'Y')
            snapshot(body, "three buttons");
        clickWithPointer(*button, button->getLocalBounds().getCentre());
        EXPECT_TRUE(waitUntil([&] { return result != -100; }));
        EXPECT_EQ(result, row.expected);
        EXPECT_FALSE(dialog.isCurrentlyModal());
        // Takes body out while both are alive; the dialog is destroyed first, being declared
        // later.
        dialog.setContentNonOwned(nullptr, false);
    }
}

TEST_F(OkCancel, OutsideADialogAClickDoesNothing)
{
    VELMORA_REQUIRE_DISPLAY();
    QMOkCancelComponent body("OK", "Cancel", "");
    body.setSize(200, 80);
    TestWindow window(body, 200, 80);
    moveToQuietCorner(window);
    clickWithPointer(*body.getButton(0), {10, 10});
    clickWithPointer(*body.getButton(1), {10, 10});
    // Leaves time for anything the clicks might have queued before checking that nothing closed or
    // became modal.
    pump(20);
    EXPECT_TRUE(body.isShowing());
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
}

} // namespace
