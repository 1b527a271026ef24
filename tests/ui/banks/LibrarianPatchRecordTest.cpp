// A patch's record as the user makes it in the librarian's patch panel, carried with the
// patch by a drag onto a synth strip. The patch came into the bank from another strip (its
// drop selects the slot it landed in); a picture chosen in the panel and a description typed
// there, ended with Return (a new line, not the end of the edit), and then the row dragged
// straight onto a strip: the bank file, the strip's record and its metadata view all hold
// what was typed and chosen, and the librarian's search finds the typed word. A picture of
// the window after the drag is left under ui-shots. And a description still being typed
// when a patch dragged over the table shows another row's record goes into its own slot.
#include "LibrarianRig.h"

#include "toolkit/SharedDisplay.h"
#include "ui/toolkit/QMImageChunk.h"
#include "ui/toolkit/QMMetadataComponent.h"
#include "ui/toolkit/QMSearchBar.h"

namespace velmora_librarian_test {
namespace {

const juce::Colour kRed(0xFFFF0000);
const juce::Colour kBlue(0xFF0000FF);
constexpr int kPictureWidth = 40;
constexpr int kPictureHeight = 20;

// Left half red, right half blue, as a PNG file.
juce::File writePicture(const juce::File& file)
{
    juce::Image image(juce::Image::ARGB, kPictureWidth, kPictureHeight, true);
    image.clear({0, 0, kPictureWidth / 2, kPictureHeight}, kRed);
    image.clear({kPictureWidth / 2, 0, kPictureWidth / 2, kPictureHeight}, kBlue);
    file.deleteFile();
    auto stream = file.createOutputStream();
    juce::PNGImageFormat png;
    EXPECT_TRUE(stream != nullptr && png.writeImageToStream(image, *stream));
    return file;
}

bool near(juce::Colour a, juce::Colour b)
{
    return std::abs(a.getRed() - b.getRed()) < 40 && std::abs(a.getGreen() - b.getGreen()) < 40
           && std::abs(a.getBlue() - b.getBlue()) < 40;
}

// Left part red and right part blue, as the picture is.
::testing::AssertionResult showsThePicture(const juce::Image& image)
{
    if (!image.isValid())
        return ::testing::AssertionFailure() << "no picture";
    const int y = image.getHeight() / 2;
    const juce::Colour left = image.getPixelAt(image.getWidth() / 4, y);
    const juce::Colour right = image.getPixelAt(image.getWidth() * 3 / 4, y);
    if (!near(left, kRed) || !near(right, kBlue))
        return ::testing::AssertionFailure() << "left " << left.toDisplayString(true) << ", right "
                                             << right.toDisplayString(true);
    return ::testing::AssertionSuccess();
}

class LibrarianPatchRecord : public LibrarianRig {
protected:
    // A fourth strip below the rig's three, on an empty part, made with the librarian's
    // model as the workspace makes its strips: a librarian row dropped on it loads the
    // model's selected slot.
    QMRendererDisplayComponent& addTargetStrip()
    {
        const int64_t part = parts.addPart(false);
        partIds.push_back(part);
        auto made = std::make_unique<QMRendererDisplayComponent>(settings.get(), true, model);
        made->attachToPart(&parts.engine, part);
        host->addAndMakeVisible(*made);
        host->strips.push_back(made.get());
        strips.push_back(std::move(made));
        host->resized();
        velmora_patch_display_test::settle();
        return *strips.back();
    }
};

TEST_F(LibrarianPatchRecord, WhatWasTypedAndChosenInThePanelGoesWithTheRowDraggedOntoAStrip)
{
    constexpr int kSlot = 3;
    const juce::String kTyped = " Bright.";
    listBanks({{"Keys", {}}});
    QMMetaData pad;
    pad.setName("Pad");
    pad.setDescription("Warm.");
    strip(0).getPatchEditor().setMetadataFromRiff(pad.packToRiff());
    openLibrarian();
    ASSERT_FALSE(HasFatalFailure());
    QMRendererDisplayComponent& target = addTargetStrip();
    target.setDisplayMode(QMRendererDisplayComponent::metadataImage);
    ASSERT_EQ(selectedBank(), 0);
    clickButton(QMBankMgrComponent::showPatchInfoButton);

    // Strip 0's patch dropped into an empty slot, which it selects: the panel shows the
    // record that came with it.
    dropOnPatchRow(kSlot);
    ASSERT_TRUE(waitUntil([&] { return model->holdsPatch(kSlot); }));
    velmora_patch_display_test::settle();
    QMMetadataComponent& panel = librarian->getPatchPanel();
    ASSERT_TRUE(panel.getMetaData());
    ASSERT_EQ(str(panel.getMetaData()->getName()), "Pad");

    // A picture chosen with a double-click on the panel's picture.
    const juce::File picture = writePicture(folder.getChildFile("halves.png"));
    responder.thenFile(picture);
    Mouse::doubleClick(panel, panel.getPictureComponent().getBounds().getCentre());
    ASSERT_TRUE(waitUntil([&] { return responder.unanswered() == 0 && panel.isShowingPicture(); }));
    velmora_patch_display_test::settle();

    // The description typed at the end of the text, then Return.
    juce::TextEditor& description = panel.getDescriptionEditor();
    panel.repaint();
    pump(30);
    Mouse::click(panel, description.getBounds().getCentre());
    ASSERT_TRUE(holdFocus(description));
    description.moveCaretToEnd();
    for (auto c : kTyped)
        pressWithFocus(description, juce::KeyPress(static_cast<int>(c), {}, c));
    pressWithFocus(description, juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_EQ(description.getText(), "Warm." + kTyped + "\n");

    // The row dragged from the table onto the strip at once.
    const Bytes slotPatch = enginePatchOf(slotBytes(0, kSlot));
    ASSERT_FALSE(slotPatch.empty());
    const juce::Point<int> onStrip =
        librarian->getPatchTable().getLocalPoint(&target, target.getLocalBounds().getCentre());
    Mouse::dragFromTo(librarian->getPatchTable(), patchRowCentre(kSlot), onStrip, 10);
    pump(30);
    ASSERT_TRUE(waitUntil([this] { return !librarian->isDragAndDropActive(); }));
    ASSERT_TRUE(waitUntil([&] { return parts.patchBytes(partIds.back()) == slotPatch && !target.isLoadPending(); }))
        << "the strip's part does not hold the slot's patch";
    velmora_patch_display_test::settle();
    snapshot(window->host(), "dragged onto the strip");

    // The bank file holds what was typed and chosen.
    const QMSmartPtr<QMMetaData> filed = model->readSlotMetadata(0, kSlot);
    ASSERT_TRUE(filed);
    EXPECT_EQ(str(filed->getDescription()), ("Warm." + kTyped + "\n").toStdString());
    EXPECT_TRUE(showsThePicture(readImageFromRiff(filed->getImageChunk())));

    // So does the strip's record, and its metadata view shows the picture.
    const QMSmartPtr<QMMetaData> onTarget = target.getPatchEditor().getMetadata();
    EXPECT_EQ(str(onTarget->getName()), "Pad");
    EXPECT_EQ(str(onTarget->getDescription()), ("Warm." + kTyped + "\n").toStdString());
    const juce::Image stored = readImageFromRiff(onTarget->getImageChunk());
    EXPECT_TRUE(showsThePicture(stored));
    EXPECT_EQ(stored.getWidth(), kPictureWidth);
    EXPECT_EQ(stored.getHeight(), kPictureHeight);
    EXPECT_TRUE(showsThePicture(target.getDisplayImage())) << "the strip's metadata view";

    // The search finds the typed word in that slot alone.
    librarian->getSearchBar().getTextField().setText("bright", false);
    Keys::press(librarian->getSearchBar().getTextField(), juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(waitUntil([&] { return librarian->isSearchActive(); }));
    velmora_patch_display_test::settle();
    ASSERT_EQ(librarian->getVisiblePatchCount(), 1);
    EXPECT_EQ(librarian->slotAtRow(0), kSlot);
}

// A patch dragged over the table selects the row under it and shows that row's record in
// the panel. Should a description still be open in the panel then, what was typed goes into
// the slot it was typed for, and the row under the patch keeps its own record.
TEST_F(LibrarianPatchRecord, AnEditEndedByAnotherRowsRecordGoesIntoItsOwnSlot)
{
    listBanks({{"Keys", {}}});
    QMMetaData first;
    first.setName("First");
    first.setDescription("One.");
    strip(0).getPatchEditor().setMetadataFromRiff(first.packToRiff());
    QMMetaData second;
    second.setName("Second");
    second.setDescription("Two.");
    strip(1).getPatchEditor().setMetadataFromRiff(second.packToRiff());
    openLibrarian();
    ASSERT_FALSE(HasFatalFailure());
    clickButton(QMBankMgrComponent::showPatchInfoButton);
    dropOnPatchRow(1, 0);
    dropOnPatchRow(2, 1);
    ASSERT_TRUE(waitUntil([&] { return model->holdsPatch(1) && model->holdsPatch(2); }));
    clickPatchRow(1);
    velmora_patch_display_test::settle();
    QMMetadataComponent& panel = librarian->getPatchPanel();
    ASSERT_EQ(str(panel.getMetaData()->getName()), "First");

    juce::TextEditor& description = panel.getDescriptionEditor();
    panel.repaint();
    pump(30);
    Mouse::click(panel, description.getBounds().getCentre());
    ASSERT_TRUE(holdFocus(description));
    description.moveCaretToEnd();
    for (auto c : juce::String(" Uno."))
        pressWithFocus(description, juce::KeyPress(static_cast<int>(c), {}, c));

    // What the table does for a patch hovering over row 2.
    model->clearPatchSelection();
    model->setPatchSelected(2, true);
    librarian->showPatchRecord(model->getPatchRow(2));
    velmora_patch_display_test::settle();

    EXPECT_EQ(str(model->readSlotMetadata(0, 1)->getName()), "First");
    EXPECT_EQ(str(model->readSlotMetadata(0, 1)->getDescription()), "One. Uno.");
    EXPECT_EQ(str(model->readSlotMetadata(0, 2)->getName()), "Second");
    EXPECT_EQ(str(model->readSlotMetadata(0, 2)->getDescription()), "Two.");
    EXPECT_EQ(selectedSlots(), std::vector<int>{2});
    EXPECT_EQ(str(panel.getMetaData()->getName()), "Second");
}

} // namespace
} // namespace velmora_librarian_test
