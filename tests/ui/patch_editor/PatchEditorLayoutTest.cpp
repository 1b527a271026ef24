// The patch editor's own controls and layout: the info button shows the metadata panel in
// the lower left quarter (only in an editor of at least 401 x 301 pixels, and a small
// editor turns the button off), the help button follows the setting, the play button
// starts and stops the part's voice, and "Set patch centered" and panning move the view.
// The panel is re-fitted to its viewport on request.
#include "PatchEditorRig.h"
#include "ui/toolkit/QMMetadataComponent.h"

using namespace velmora_patch_editor_test;
using namespace velmora_ui_test;

namespace {

class PatchEditorLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        part = parts.addPart();
        shown = std::make_unique<ShownEditor>(parts, part);
        ASSERT_EQ(parts.load(part, engine_rig::sineBytes(parts.engine)), kDone);
        ASSERT_TRUE(waitUntil([&] { return editor().objectCount() == 5; }));
        settle();
    }
    void TearDown() override
    {
        shown.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    QMPatchEditorComponent& editor() { return shown->editor; }

    QMLookAndFeel laf;
    ScriptedResponder responder;
    RenderingEngine parts;
    int64_t part = 0;
    std::unique_ptr<ShownEditor> shown;
};

TEST_F(PatchEditorLayout, TheInfoButtonShowsThePanelInLargeEditorsOnly)
{
    // 800 x 400: the button sits at the bottom left while the panel is hidden.
    EXPECT_FALSE(editor().getMetadataViewport().isVisible());
    EXPECT_EQ(editor().getInfoButton().getBounds(), juce::Rectangle<int>(2, 400 - 27, 33, 25));
    EXPECT_EQ(editor().getPlayButton().getBounds(), juce::Rectangle<int>(800 - 28, 400 - 28, 25, 25));
    EXPECT_EQ(editor().getHelpButton().getBounds(), juce::Rectangle<int>(800 - 20, 2, 18, 18));

    Mouse::click(editor(), editor().getInfoButton().getBounds().getCentre());
    EXPECT_TRUE(editor().getInfoButton().getToggleState());
    EXPECT_TRUE(editor().getMetadataViewport().isVisible());
    EXPECT_EQ(editor().getMetadataViewport().getBounds(), juce::Rectangle<int>(2, 200, 400, 198));
    EXPECT_EQ(editor().getInfoButton().getBounds(), juce::Rectangle<int>(2, 200 - 27, 33, 25));
    settle();
    snapshot(editor(), "info shown");

    // Too small for the panel: hidden, the button off; grown again, still hidden.
    struct Size {
        int w, h;
    };
    for (const Size size : {Size{400, 400}, Size{800, 300}}) {
        editor().setSize(size.w, size.h);
        EXPECT_FALSE(editor().getMetadataViewport().isVisible()) << size.w << " x " << size.h;
        EXPECT_FALSE(editor().getInfoButton().getToggleState());
        editor().setSize(800, 400);
        EXPECT_FALSE(editor().getMetadataViewport().isVisible());
        Mouse::click(editor(), editor().getInfoButton().getBounds().getCentre());
        EXPECT_TRUE(editor().getMetadataViewport().isVisible());
    }

    // Re-fitted to its viewport: as wide as the viewport less a vertical bar when one is
    // shown, and never lower than the viewport.
    juce::Viewport& port = editor().getMetadataViewport();
    juce::Component& panel = editor().getMetadataPanel();
    const auto fittedWidth = [&] {
        return port.getWidth() - (port.isVerticalScrollBarShown() ? port.getScrollBarThickness() : 0);
    };
    for (const int height : {10, port.getHeight() * 3}) {
        panel.setSize(10, height);
        editor().postCommandMessage(QMPatchEditorComponent::kRefitMetadataCommand);
        settle();
        EXPECT_EQ(panel.getWidth(), fittedWidth()) << height;
        EXPECT_EQ(panel.getHeight(), std::max(height, port.getHeight()));
    }
}

TEST_F(PatchEditorLayout, TheHelpButtonFollowsTheSettingAndPlayStartsAndStopsTheVoice)
{
    EXPECT_FALSE(editor().getHelpButton().isVisible());
    shown->props.setBoolValue("show_help_buttons", true);
    editor().postCommandMessage(QMPatchDisplayComponent::kShowHelpButtonsChangedCommand);
    settle();
    EXPECT_TRUE(editor().getHelpButton().isVisible());
    shown->props.setBoolValue("show_help_buttons", false);
    editor().postCommandMessage(QMPatchDisplayComponent::kShowHelpButtonsChangedCommand);
    settle();
    EXPECT_FALSE(editor().getHelpButton().isVisible());

    const juce::Point<int> play = editor().getPlayButton().getBounds().getCentre();
    const auto shownPlaying = [&](bool playing) {
        return waitUntil([&] { return editor().getPlayButton().getToggleState() == playing; });
    };
    Mouse::click(editor(), play);
    parts.render(2);
    EXPECT_EQ(parts.voices(part), 1);
    EXPECT_TRUE(shownPlaying(true));
    Mouse::click(editor(), play);
    // The stop fades the voice out over its release (the output's 0.05 s): still heard, but
    // stopped, and shown so; a click meanwhile plays the part again.
    parts.render(2);
    EXPECT_EQ(parts.voices(part), 1);
    EXPECT_TRUE(shownPlaying(false)) << "shown playing while the stop fades out";
    Mouse::click(editor(), play);
    parts.render(16);
    EXPECT_EQ(parts.voices(part), 1) << "a click during the fade did not play the part again";
    EXPECT_TRUE(shownPlaying(true));
    // Stopped, the voice is retired once faded out.
    Mouse::click(editor(), play);
    parts.render(16);
    EXPECT_EQ(parts.voices(part), 0);
    EXPECT_TRUE(shownPlaying(false));
}

TEST_F(PatchEditorLayout, PanningMovesTheViewAgainstTheMouseAndCenteringFitsThePatch)
{
    editor().setViewCentre(0.0, 0.0, 0.0);
    editor().setZoom(2.0);
    settle();
    // An empty spot, dragged 80 pixels right and 40 down: 4 world units per 800 pixels
    // across and per 400 down, so the centre moves by (-0.4, -0.4).
    Mouse::dragFromTo(editor(), {400, 20}, {480, 60}, 4);
    EXPECT_NEAR(editor().getViewCentre().x, -0.4, 1e-9);
    EXPECT_NEAR(editor().getViewCentre().y, -0.4, 1e-9);
    EXPECT_EQ(editor().getTransactionManager().getUndoCount(), 0);

    responder.thenMenuItem(9);
    Mouse::rightClick(editor(), {400, 20});
    ASSERT_TRUE(waitUntil([&] { return responder.unanswered() == 0; }));
    settle();
    EXPECT_EQ(editor().getViewCentre(), (QMNetEditCoords{0.0, 0.0, 0.0}));
    EXPECT_DOUBLE_EQ(editor().getZoom(), editor().fitExtent());
}

} // namespace
