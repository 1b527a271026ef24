// The synth strip as a component: its size, the views of its display (snapshots of each,
// looked at), the metadata picture without pixels or of an extreme shape, the options
// menu's view and channel items, the close button, the help button's setting, file drops
// by position and the drag that starts only past 30 px.
#include "StripRig.h"

#include "foundation/QMMetaData.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMImageChunk.h"
#include "ui/toolkit/QMWaveformDisplay.h"

namespace velmora_strip_test {
namespace {

using velmora_ui_test::Mouse;
using velmora_ui_test::pump;
using velmora_ui_test::waitUntil;

// Adds two helpers to the strip fixture, one that plants a metadata picture and one that picks an
// options menu item. The tests call showStrips first and keep a reference to strip 0. That
// reference stays good because the column owns the strips through unique_ptr, so a growing vector
// moves the pointers and not the strips.
class StripViewTest : public StripFixture {
protected:
    // The picture of the patch's metadata (the null image: none).
    void setPicture(QMRendererDisplayComponent& s, const juce::Image& picture)
    {
        // The picture reaches the editor as packed RIFF data, not as an image, so a test that uses
        // it also covers writing and reading the chunk.
        QMSmartPtr<QMMetaData> metadata(new QMMetaData());
        metadata->setName(QMString("Pictured"));
        // A null image leaves the picture chunk out altogether, which differs from a chunk that is
        // there but says 0 x 0. The extreme shape test builds that second case by hand.
        if (picture.isValid())
            metadata->setImageChunk(writeImageToRiff(picture));
        // This hands metadata to the editor and does not touch the strip's view. Callers select
        // metadataImage afterwards, even when it is already the current view, before they read the
        // display image.
        s.getPatchEditor().setMetadataFromRiff(metadata->packToRiff());
    }

    // A menu item of the options menu, chosen through the seam.
    void choose(QMRendererDisplayComponent& s, int item)
    {
        // The answer has to be queued before the click, because the click is what opens the menu
        // and the scripted responder then needs a reply ready.
        dialogs.thenMenuItem(item);
        click(s.getMenuButton());
        pump(30);
    }
};

// Whatever size is asked for, smaller, larger or empty, the strip ends at 550 x 100, while the
// position asked for is kept.
TEST_F(StripViewTest, AStripSetsItselfBackTo550By100)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    // The first rectangle is spelled out because the list's element type is deduced from it. The
    // braced ones after it convert to that type.
    for (const juce::Rectangle<int> asked : {juce::Rectangle<int>(0, 0, 300, 40), {0, 0, 900, 300}, {0, 0, 0, 0}}) {
        s.setBounds(asked.withPosition(0, 0));
        EXPECT_EQ(s.getBounds(), juce::Rectangle<int>(0, 0, 550, 100));
    }
    s.setBounds(7, 9, 10, 10);
    EXPECT_EQ(s.getBounds(), juce::Rectangle<int>(7, 9, 550, 100));
    // Child bounds are relative to the strip, so having moved the strip to (7, 9) does not shift
    // these numbers.
    EXPECT_EQ(s.getPlayButton().getBounds(), juce::Rectangle<int>(142, 26, 47, 47));
    EXPECT_EQ(s.getVolumeSlider().getBounds(), juce::Rectangle<int>(236, 14, 20, 77));
    EXPECT_EQ(s.getMeter(1).getBounds(), juce::Rectangle<int>(271, 22, 8, 69));
    EXPECT_EQ(s.getCloseButton().getBounds(), juce::Rectangle<int>(528, 4, 18, 18));
    EXPECT_EQ(s.getTitleArea(), juce::Rectangle<int>(5, 8, 146, 84));
    EXPECT_EQ(s.getName(), "Renderer");
}

// Takes one strip through its views in turn while its part sounds. The order matters at the end,
// where the first logo snapshot is compared with the view shown for a disabled mode.
TEST_F(StripViewTest, EveryDisplayModeDrawsItsView)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    ASSERT_EQ(rig.engine.setControlValue(engine_rig::pitchControlOf(rig.engine, parts[0]), 0.5), kStatusDone);
    // The start is reported as queued rather than done, so the test goes on to start an audio
    // thread. The waveform checks further down need real sound from this part.
    ASSERT_EQ(rig.engine.playPart(parts[0]), kStatusQueued);
    ASSERT_EQ(rig.engine.noteOnAllParts(40, 1.0), kStatusDone);
    AudioThread audio(rig.engine);

    // 0: the logo, no image, no animator.
    s.setDisplayMode(QMRendererDisplayComponent::staticLogo);
    EXPECT_FALSE(s.getDisplayImage().isValid());
    EXPECT_EQ(s.getWaveformDisplay(), nullptr);
    const juce::Image logo = velmora_ui_test::snapshot(s, "mode 0 logo");

    // 1: the patch network drawn into a 130 x 90 thumbnail.
    choose(s, QMRendererDisplayComponent::firstViewItem + QMRendererDisplayComponent::patchThumbnail);
    EXPECT_EQ(s.getDisplayMode(), QMRendererDisplayComponent::patchThumbnail);
    // The test patch has four operators (key, oscillator, sum, output), so more than three objects
    // means the editor really holds the network that the thumbnail draws.
    EXPECT_GT(s.getPatchEditor().objectCount(), 3);
    ASSERT_TRUE(s.getDisplayImage().isValid());
    EXPECT_EQ(s.getDisplayImage().getWidth(), 130);
    EXPECT_EQ(s.getDisplayImage().getHeight(), 90);
    // A blank thumbnail, or one with a single flat shape on its background, would have at most two
    // colours and fail here.
    EXPECT_GT(velmora_ui_test::distinctColours(s.getDisplayImage()), 2);
    velmora_ui_test::snapshot(s, "mode 1 thumbnail");

    // 2: the metadata picture scaled into 115 x 85 (a 230 x 100 picture: by 0.5).
    juce::Image picture(juce::Image::ARGB, 230, 100, true);
    {
        // The inner scope ends the Graphics object before the picture is encoded, so the drawing
        // is finished by then.
        juce::Graphics g(picture);
        g.fillAll(juce::Colour(0xFF2050A0));
        g.setColour(juce::Colours::orange);
        g.fillEllipse(20.0f, 10.0f, 190.0f, 80.0f);
    }
    setPicture(s, picture);
    s.setDisplayMode(QMRendererDisplayComponent::metadataImage);
    ASSERT_TRUE(s.getDisplayImage().isValid());
    // Width allows 115 / 230 = 0.5 and height allows 85 / 100 = 0.85. The smaller factor is used
    // for both sides, which keeps the shape and gives 115 x 50.
    EXPECT_EQ(s.getDisplayImage().getWidth(), 115);
    EXPECT_EQ(s.getDisplayImage().getHeight(), 50);
    const juce::Image pictured = velmora_ui_test::snapshot(s, "mode 2 picture");
    EXPECT_TRUE(velmora_ui_test::pixelNear(pictured, 80, 47, juce::Colours::orange, 12));

    // 3: a live waveform fed by the audio tap.
    s.setDisplayMode(QMRendererDisplayComponent::scrollWaveform);
    ASSERT_NE(s.getWaveformDisplay(), nullptr);
    EXPECT_EQ(s.getWaveformDisplay()->getBounds(), juce::Rectangle<int>(15, 20, 140, 65));
    EXPECT_TRUE(s.getWaveformDisplay()->isAnimating());
    // The index runs round a ring of columns, so the wait below tests for a different value, not a
    // larger one. A moving index shows that the animation runs, but not yet that sound arrives.
    const int column = s.getWaveformDisplay()->getWriteIndex();
    ASSERT_TRUE(waitUntil([&] { return s.getWaveformDisplay()->getWriteIndex() != column; }));
    // A trace lying on the centre line means silence. The whole ring is searched because the
    // column that caught sound can be anywhere in it.
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < QMWaveformDisplay::kRingSize; ++i)
            if (s.getWaveformDisplay()->getUpperTrace(i) != s.getWaveformDisplay()->getCentreY())
                return true;
        return false;
    }));
    // A dozen columns, so the band shows in the snapshot.
    for (int i = 0; i < 12; ++i) {
        const int at = s.getWaveformDisplay()->getWriteIndex();
        ASSERT_TRUE(waitUntil([&] { return s.getWaveformDisplay()->getWriteIndex() != at; }));
    }
    velmora_ui_test::snapshot(s, "mode 3 waveform");

    // A disabled view: the logo again, the animator gone.
    s.setDisplayMode(QMRendererDisplayComponent::spectrum);
    EXPECT_EQ(s.getWaveformDisplay(), nullptr);
    // What is compared below is the number of distinct colours in the two clips, not their pixels.
    // The clip ends at x = 135, well left of the meter at 271.
    const juce::Image back = velmora_ui_test::snapshot(s, "mode 5 logo");
    // The logo's area is drawn as before (the meters beside it move with the sound).
    EXPECT_EQ(velmora_ui_test::distinctColours(back.getClippedImage({15, 20, 120, 70})),
              velmora_ui_test::distinctColours(logo.getClippedImage({15, 20, 120, 70})));
}

TEST_F(StripViewTest, MetadataViewWithoutPixelsOrWithAnExtremeShape)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    // No picture at all: "no image" is drawn, nothing is scaled.
    setPicture(s, juce::Image());
    s.setDisplayMode(QMRendererDisplayComponent::metadataImage);
    EXPECT_FALSE(s.getDisplayImage().isValid());
    velmora_ui_test::snapshot(s, "mode 2 no picture");
    // A picture chunk whose sizes say 0 x 0 reads as no picture.
    {
        // Built by hand because setPicture leaves the chunk out for a null image. This one carries
        // a width and a height of zero, four bytes each, and no pixel data.
        QMSmartPtr<QMMetaData> metadata(new QMMetaData());
        QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(QMImageChunk::kChunkId));
        const int32_t zero = 0;
        chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMImageChunk::kWidthChunkId, &zero, 4)));
        chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMImageChunk::kHeightChunkId, &zero, 4)));
        metadata->setImageChunk(chunk);
        s.getPatchEditor().setMetadataFromRiff(metadata->packToRiff());
        s.setDisplayMode(QMRendererDisplayComponent::metadataImage);
        EXPECT_FALSE(s.getDisplayImage().isValid());
    }
    // 4000 x 1 would scale to under a pixel high: it keeps one.
    setPicture(s, juce::Image(juce::Image::ARGB, 4000, 1, true));
    s.setDisplayMode(QMRendererDisplayComponent::metadataImage);
    ASSERT_TRUE(s.getDisplayImage().isValid());
    // The width sets the factor: 115 / 4000 = 0.02875. One row times that is about 0.03 of a
    // pixel, so the height has to be held at 1 for the image to stay valid.
    EXPECT_EQ(s.getDisplayImage().getWidth(), 115);
    EXPECT_EQ(s.getDisplayImage().getHeight(), 1);
}

TEST_F(StripViewTest, OptionsMenuViewAndChannelItems)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    // Starting from the waveform gives the later "Static logo" choice something to change, as the
    // animator must disappear.
    s.setDisplayMode(QMRendererDisplayComponent::scrollWaveform);
    // Channel 14 maps channel 14, and "Static logo" shows the logo.
    choose(s, QMRendererDisplayComponent::firstChannelItem + 14);
    bool listens = false;
    ASSERT_EQ(rig.engine.isPartMappedToKey(parts[0], 14, 61, &listens), kStatusDone);
    EXPECT_TRUE(listens);
    // The neighbouring channel must stay unmapped, which shows that the item's offset is used as
    // the channel number itself, counted from 0.
    ASSERT_EQ(rig.engine.isPartMappedToKey(parts[0], 15, 61, &listens), kStatusDone);
    EXPECT_FALSE(listens);
    choose(s, QMRendererDisplayComponent::firstViewItem + QMRendererDisplayComponent::staticLogo);
    EXPECT_EQ(s.getDisplayMode(), QMRendererDisplayComponent::staticLogo);
    EXPECT_EQ(s.getWaveformDisplay(), nullptr);
    // Channel 15 maps channel 15 and leaves the view alone; controller 10 + i of it drives
    // parameter i.
    choose(s, QMRendererDisplayComponent::firstChannelItem + 15);
    ASSERT_EQ(rig.engine.isPartMappedToKey(parts[0], 15, 61, &listens), kStatusDone);
    EXPECT_TRUE(listens);
    EXPECT_EQ(s.getDisplayMode(), QMRendererDisplayComponent::staticLogo);
    // 0xBF is a control change whose low four bits give channel 15. Controller 12 is 10 + 2, so it
    // drives parameter 2, and the top value 127 becomes 1.0.
    rig.midi({0xBF, 12, 127});
    // No audio thread runs in this test. waitForSlider renders on each poll, and without those
    // renders the control write would not reach the strip.
    EXPECT_TRUE(waitForSlider(*s.getParameterSlider(2), 1.0));
    // The menu's items: the last four views are offered disabled.
    const QMDialogs::Request& request = dialogs.requests.back();
    int disabledViews = 0;
    // The second argument makes the iterator go into submenus as well.
    for (juce::PopupMenu::MenuItemIterator it(request.menu, true); it.next();)
        if (it.getItem().itemID >= QMRendererDisplayComponent::firstViewItem + 4
            && it.getItem().itemID < QMRendererDisplayComponent::firstChannelItem && !it.getItem().isEnabled)
            ++disabledViews;
    EXPECT_EQ(disabledViews, 5);
    EXPECT_FALSE(s.isModal());
}

TEST_F(StripViewTest, CloseButtonRemovesThePart)
{
    showStrips(2);
    const int64_t removed = parts[0];
    click(strip(0).getCloseButton());
    // The strip lets go of the engine within the click, so this is checked at once. The part
    // leaves the engine later, hence the wait that follows.
    EXPECT_EQ(strip(0).getEngine(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !rig.engine.getRendererManager()->hasPart(removed); }));
    EXPECT_TRUE(rig.engine.getRendererManager()->hasPart(parts[1]));
}

TEST_F(StripViewTest, HelpButtonFollowsTheSettingOnlyWhenTold)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    EXPECT_FALSE(s.getHelpButton().isVisible());
    settings.setBoolValue("show_help_buttons", true);
    // This pause gives a strip that wrongly watched the setting time to react before the button is
    // checked again.
    pump(50);
    EXPECT_FALSE(s.getHelpButton().isVisible());
    // Posted messages are delivered by the message loop, so the result is waited for and not read
    // straight away.
    s.postCommandMessage(QMRendererDisplayComponent::kHelpButtonsChangedMessage);
    EXPECT_TRUE(waitUntil([&] { return s.getHelpButton().isVisible(); }));
    // The button ends at x = 512 + 15 = 527, one pixel short of the close button at 528.
    EXPECT_EQ(s.getHelpButton().getBounds(), juce::Rectangle<int>(512, 3, 15, 14));
}

TEST_F(StripViewTest, FileDropsLoadOnlyLeftOf150)
{
    // The part starts without a patch, so a drop that loads can be told from one that is ignored.
    showStrips(1, false);
    QMRendererDisplayComponent& s = strip(0);
    const juce::File file = velmora_ui_test::testHome().getChildFile("dropped.qm_patch");
    const Bytes patch = parameterPatch(rig.engine);
    ASSERT_TRUE(QMPatchFile::save(file, QMPatchFile::build(patch.data(), static_cast<int32_t>(patch.size()),
                                                             QMSmartPtr<QMRiffPacker>(), QMSmartPtr<QMRiffPacker>())));
    EXPECT_TRUE(s.isInterestedInFileDrag(juce::StringArray(file.getFullPathName())));
    EXPECT_FALSE(s.isInterestedInFileDrag(juce::StringArray(file.withFileExtension(".txt").getFullPathName())));
    juce::StringArray two(file.getFullPathName());
    two.add(file.getFullPathName());
    // Two files are refused even though the same file on its own was accepted above.
    EXPECT_FALSE(s.isInterestedInFileDrag(two));

    // x = 150 is the first position that is refused, and 149 further down is the last that loads.
    s.filesDropped(juce::StringArray(file.getFullPathName()), 150, 50);
    pump(100);
    // Starts as true so that the false expected below has to come from the engine.
    bool loaded = true;
    rig.engine.isPartPatchLoaded(parts[0], 0, &loaded);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(s.getDisplayedName(), "(not loaded)");

    s.filesDropped(juce::StringArray(file.getFullPathName()), 149, 50);
    // Loading finishes in stages, so the wait asks for all three: the engine holds the patch, the
    // strip shows the file's name, and no load is pending.
    ASSERT_TRUE(waitUntil([&] {
        rig.engine.isPartPatchLoaded(parts[0], 0, &loaded);
        return loaded && s.getDisplayedName() == "dropped" && !s.isLoadPending();
    }));
    EXPECT_TRUE(waitUntil([&] { return s.getSaveButton().isEnabled(); }));
    EXPECT_EQ(s.getCurrentFile(), file);
    // LOAD disabled: no more drops are taken.
    s.getLoadButton().setEnabled(false);
    EXPECT_FALSE(s.isInterestedInFileDrag(juce::StringArray(file.getFullPathName())));
}

TEST_F(StripViewTest, DragStartsOnlyPast30PixelsAndLeftOf140)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    // The press at x = 60 arms the drag. Moving to 80 is 20 px and starts nothing, while 100 is 40
    // px and does.
    Mouse::down(s, {60, 50});
    EXPECT_TRUE(s.isDragArmed());
    Mouse::drag(s, {80, 50});
    EXPECT_FALSE(s.isDragAndDropActive());
    Mouse::drag(s, {100, 50});
    EXPECT_TRUE(s.isDragAndDropActive());
    Mouse::up(s, {100, 50});
    EXPECT_FALSE(s.isDragArmed());
    pump(50);
    // At x >= 140 nothing is armed.
    Mouse::down(s, {141, 95});
    EXPECT_FALSE(s.isDragArmed());
    Mouse::up(s, {141, 95});
}

TEST_F(StripViewTest, DisplayOnlyStripOfAPopulationWindow)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    juce::Image picture(juce::Image::ARGB, 36, 94, true);
    // The temporary Graphics object ends with this statement, so the fill is complete before the
    // picture is handed to the strip.
    juce::Graphics(picture).fillAll(juce::Colour(0xFF30C030));
    s.setDisplayOnly("Population", "Pop 7", picture, false, false, false, false, false);
    pump(50);
    EXPECT_FALSE(s.getPlayButton().isEnabled());
    EXPECT_FALSE(s.getLoadButton().isEnabled());
    EXPECT_FALSE(s.getUnloadButton().isEnabled());
    EXPECT_FALSE(s.getSaveButton().isEnabled());
    EXPECT_FALSE(s.getCloseButton().isVisible());
    EXPECT_FALSE(s.getPatchEditor().getPlayButton().isVisible());
    // The extension is one that an ordinary strip accepts, so the refusal comes from the strip's
    // display-only state. The file need not exist for this.
    EXPECT_FALSE(s.isInterestedInFileDrag(juce::StringArray("/tmp/a.qm_patch")));
    const juce::Image shot = velmora_ui_test::snapshot(s, "display only");
    EXPECT_TRUE(velmora_ui_test::pixelNear(shot, 10, 60, juce::Colour(0xFF30C030)));
    // The help key carries the title.
    settings.setBoolValue("show_help_buttons", true);
    s.postCommandMessage(QMRendererDisplayComponent::kHelpButtonsChangedMessage);
    ASSERT_TRUE(waitUntil([&] { return s.getHelpButton().isVisible(); }));
}

TEST_F(StripViewTest, DoubleClickOnThePatchPanelTogglesTheEditorWindow)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    // The window is not made with the strip. It is null until the first double click on the panel
    // creates it.
    EXPECT_EQ(s.getEditorWindow(), nullptr);
    Mouse::doubleClick(s, {200, 95}); // right of the panel: nothing
    EXPECT_EQ(s.getEditorWindow(), nullptr);
    Mouse::doubleClick(s, {60, 50});
    ASSERT_NE(s.getEditorWindow(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return s.getEditorWindow()->isVisible(); }));
    // Placed below the strip, 550 x 400, showing the part's patch.
    const juce::Point<int> below = s.localPointToGlobal(juce::Point<int>(0, 70));
    // The strip is 100 high and the window starts at its y = 70, so the window covers the strip's
    // lowest 30 rows.
    EXPECT_EQ(s.getEditorWindow()->getPosition(), below);
    EXPECT_EQ(s.getEditorWindow()->getWidth(), 550);
    EXPECT_TRUE(s.getPatchEditor().isLiveUpdating());
    EXPECT_GT(s.getPatchEditor().objectCount(), 3);
    pump(100);
    EXPECT_EQ(s.getEditorWindow()->getName(), s.getNameText());
    velmora_ui_test::snapshot(*s.getEditorWindow(), "editor window");
    // Hides the window without deleting it, so the pointer can still be read below. Live updating
    // has to stop with it, and the last check guards that.
    s.toggleEditorWindow();
    EXPECT_FALSE(s.getEditorWindow()->isVisible());
    EXPECT_FALSE(s.getPatchEditor().isLiveUpdating());
}

} // namespace
} // namespace velmora_strip_test
