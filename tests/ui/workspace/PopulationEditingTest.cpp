// The population display's editing beyond the keys: removing the unfit members as one step
// that closes after the next synchronisation, the background menu and what it offers,
// edits refused during a cycle, and saving the selection as numbered patch files.
#include "PopulationRig.h"
#include "foundation/QMClipboard.h"
#include "foundation/QMMetaData.h"

namespace {

using namespace velmora_workspace_test;
using velmora_ui_test::Mouse;
using velmora_ui_test::pump;
using velmora_ui_test::waitUntil;

using PopulationEditing = DisplayFixture;

// Separators are skipped but order is kept, so one comparison checks ids, their sequence and
// whether each entry is enabled. Label text is not covered. The iterator visits the top level only
// and does not descend into submenus.
std::vector<std::pair<int, bool>> itemsOf(const juce::PopupMenu& menu)
{
    std::vector<std::pair<int, bool>> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (!it.getItem().isSeparator)
            items.emplace_back(it.getItem().itemID, it.getItem().isEnabled);
    return items;
}

// The result of loading is ignored: a missing file leaves the block empty and comes back as empty
// Bytes.
Bytes readFile(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    const auto* data = static_cast<const uint8_t*>(block.getData());
    return Bytes(data, data + block.getSize());
}

TEST_F(PopulationEditing, RemovingTheUnfitIsOneStepClosedAfterTheNextSynchronisation)
{
    fill(6);
    QMPopulationDisplayComponent& d = display();
    // These two ratings decide who survives: of the six members only those in slots 1 and 4 remain
    // after the removal, hence the counts of 2 below.
    rate(1, 0.5);
    rate(4, 0.2);
    const Bytes before = rig.populationBytes();

    // From the background menu, chosen after the click as a menu's choice comes.
    dialogs.holdAnswers(true);
    // With answers held, the click only records the menu request. The removal runs when
    // answerPending delivers the choice, after the click has returned.
    Mouse::rightClick(d, {d.getWidth() / 2, d.getHeight() / 2});
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, QMDialogs::Request::Kind::menu);
    QMDialogs::Answer choice;
    choice.button = QMPopulationDisplayComponent::removeUnfitItem;
    dialogs.answerPending(choice);
    dialogs.holdAnswers(false);
    EXPECT_EQ(rig.memberCount(), 2);
    // The members are already gone here while the transaction is still open, so the undo label is
    // read only after the wait below sees it closed.
    EXPECT_EQ(d.getUndoManager()->getNestingCount(), 1) << "open until the icons follow";
    ASSERT_TRUE(waitUntil([&] { return d.getUndoManager()->getNestingCount() == 0; }));
    EXPECT_EQ(d.getIconCount(), 2);
    // Survivors keep their slots: they are looked up at 1 and 4, not moved up to 0 and 1.
    EXPECT_NE(d.getIconAt(1), nullptr);
    EXPECT_NE(d.getIconAt(4), nullptr);
    EXPECT_STREQ(d.getUndoManager()->getUndoLabel()->getChars(), "Undo remove unfit");
    const Bytes after = rig.populationBytes();

    d.undo();
    // No wait comes between undo or redo and these checks, so members and icons must both be right
    // as soon as the call returns.
    EXPECT_EQ(rig.populationBytes(), before);
    EXPECT_EQ(d.getIconCount(), 6);
    d.redo();
    EXPECT_EQ(rig.populationBytes(), after);
    EXPECT_EQ(d.getIconCount(), 2);
}

// The voice patch inside a saved patch file, read by hand: a checksummed 'RIFF' holding
// 'ver ' 1.4.0 and 'mpat' { 'data', 'pcom', 'meta' named after the file }. Empty when the
// file is not such a tree.
Bytes patchIn(const juce::File& file)
{
    const Bytes bytes = readFile(file);
    const QMRiffPacker tree(bytes.data(), static_cast<int32_t>(bytes.size()), true);
    // Exactly two children are accepted, so an extra chunk at this level also gives an empty
    // result.
    if (!tree.isValid() || tree.getChunkId() != qmFourCC("RIFF") || tree.getChildCount() != 2)
        return {};
    const QMSmartPtr<QMRiffPacker> version = tree.findChild(qmFourCC("ver "));
    // Read as four little-endian 32-bit numbers this is 1, 4, 0, 0: the 1.4.0 followed by one more
    // zero.
    const Bytes expectedVersion{1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (!version || Bytes(version->getData(), version->getData() + version->getDataSize()) != expectedVersion)
        return {};
    const QMSmartPtr<QMRiffPacker> body = tree.findChild(qmFourCC("mpat"));
    if (!body || body->getChildCount() != 3 || !body->findChild(qmFourCC("pcom")))
        return {};
    QMMetaData metadata;
    metadata.unpackFromRiff(body->findChild(qmFourCC("meta")));
    // The stored name must follow the file's own name: pad002.qm_patch has to hold "pad002", or
    // the result is empty.
    if (!metadata.getName().equalsText(file.getFileNameWithoutExtension().toRawUTF8()))
        return {};
    const QMSmartPtr<QMRiffPacker> data = body->findChild(qmFourCC("data"));
    if (!data)
        return {};
    // Only the 'data' content is returned, so it can be compared directly with the bytes
    // writeGenotypePatch produces for a member.
    return Bytes(data->getData(), data->getData() + data->getDataSize());
}

TEST_F(PopulationEditing, TheBackgroundMenuOffersWhatTheStateAllows)
{
    fill(3);
    QMPopulationDisplayComponent& d = display();
    using Items = std::vector<std::pair<int, bool>>;
    // The clipboard is a shared instance, so whatever was copied earlier would otherwise enable
    // "paste" in the first expectation.
    QMClipboard::instance()->clearItems();
    EXPECT_EQ(itemsOf(d.buildMenu()), (Items{{1, false}, {2, false}, {5, true}, {6, true}, {7, false}}));
    juce::StringArray names;
    // The menu needs a named local because the iterator walks the menu's own items; a temporary
    // would be destroyed before the loop runs.
    const juce::PopupMenu menu = d.buildMenu();
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (!it.getItem().isSeparator)
            names.add(it.getItem().text);
    EXPECT_EQ(names, juce::StringArray({"copy", "paste", "import renderer patches...", "remove unfit genotypes",
                                        "stop playback"}));

    // Each step enables one entry: the selection enables copy (1), the copy fills the clipboard
    // for paste (2), and the right key starts an audition for "stop playback" (7).
    d.getIconAt(0)->setSelected(true);
    d.copySelection();
    velmora_ui_test::Keys::press(d, juce::KeyPress(juce::KeyPress::rightKey));
    EXPECT_EQ(itemsOf(d.buildMenu()), (Items{{1, true}, {2, true}, {5, true}, {6, true}, {7, true}}));
    // "stop playback" ends the audition.
    d.menuItemChosen(QMPopulationDisplayComponent::stopPlaybackItem);
    EXPECT_EQ(d.getAuditionedIcon(), nullptr);

    rate(0, 0.9);
    rig.evaluator.holdAfter(0);
    ASSERT_TRUE(d.startBreeding());
    // Indices are positions in the list, not ids: position 2 holds item 5 and position 3 holds
    // item 6.
    EXPECT_EQ(itemsOf(d.buildMenu())[2], (std::pair<int, bool>{5, false})) << "no import during a cycle";
    EXPECT_EQ(itemsOf(d.buildMenu())[3], (std::pair<int, bool>{6, false})) << "no removal during a cycle";
    // Edits during the cycle are refused with the alert and change nothing.
    ASSERT_TRUE(waitUntil([&] { return d.getIconCount() == 1; }));
    // Selected only after the icons have dropped to the one rated member, so delete and cut have
    // something to act on and are not refused merely for an empty selection.
    d.getIconAt(0)->setSelected(true);
    const Bytes during = rig.populationBytes();
    // One queued answer for each of the four edits below, as each raises its own alert.
    dialogs.thenButton(0).thenButton(0).thenButton(0).thenButton(0);
    d.deleteSelection();
    d.cutSelection();
    d.pasteGenotypes();
    d.removeUnfitGenotypes();
    // Requests accumulate over the test, so a count of four also shows that no earlier step opened
    // a dialog.
    ASSERT_EQ(dialogs.requests.size(), 4u);
    for (const QMDialogs::Request& request : dialogs.requests) {
        EXPECT_EQ(request.title, "Velmora");
        EXPECT_EQ(request.text, "Edit operation disabled during breeding cycle");
    }
    EXPECT_EQ(rig.populationBytes(), during);
    // Lets the held evaluation go on, and the cycle is waited for so that the test does not end
    // while breeding is running.
    rig.evaluator.open();
    ASSERT_TRUE(waitUntil([&] { return !d.isBreeding(); }));
}

TEST_F(PopulationEditing, TheSelectionIsSavedAsNumberedPatchFilesLastSlotFirst)
{
    fill(5);
    QMPopulationDisplayComponent& d = display();
    const juce::File folder = velmora_ui_test::testHome().getChildFile("patches");
    // Files left by an earlier run would bring up the overwrite question and use up answers queued
    // for other requests.
    folder.deleteRecursively();

    // Nothing selected: said so, nothing asked.
    dialogs.thenButton(0);
    d.saveSelectionAsPatches();
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].title, "No genotypes selected");
    EXPECT_EQ(dialogs.requests[0].text, "You must select at least one genotype icon to use this feature.");

    const auto patchOf = [&](int slot) {
        const int64_t id = d.getIconAt(slot)->getGenotypeId();
        int32_t size = 0;
        // EXPECT is used because ASSERT returns without a value, which a lambda returning Bytes
        // cannot do. The size is asked for first so that the buffer fits the patch exactly.
        EXPECT_EQ(rig.evolution->getGenotypePatchByteSize(rig.population, id, &size), kStatusDone);
        Bytes bytes(static_cast<size_t>(size));
        EXPECT_EQ(rig.evolution->writeGenotypePatch(rig.population, id, bytes.data(), size), kStatusDone);
        return bytes;
    };
    for (int slot : {0, 2, 3})
        d.getIconAt(slot)->setSelected(true);
    dialogs.thenFile(folder.getChildFile("pad.qm_patch"));
    d.saveSelectionAsPatches();
    // Answers come later, as a person's do.
    ASSERT_TRUE(waitUntil([&] { return folder.getChildFile("pad002.qm_patch").existsAsFile(); }));
    ASSERT_EQ(dialogs.requests.size(), 2u);
    EXPECT_EQ(dialogs.requests[1].kind, QMDialogs::Request::Kind::file);
    EXPECT_EQ(dialogs.requests[1].title, "Choose renderer patch name prefix.  Files will be numbered.");
    EXPECT_EQ(dialogs.requests[1].patterns, "*.qm_patch");
    EXPECT_EQ(dialogs.requests[1].fileMode, QMDialogs::FileMode::save);
    // Numbers count up while slots count down: slots 0, 2 and 3 give slot 3 as 000, slot 2 as 001
    // and slot 0 as 002.
    EXPECT_EQ(patchIn(folder.getChildFile("pad000.qm_patch")), patchOf(3));
    EXPECT_EQ(patchIn(folder.getChildFile("pad001.qm_patch")), patchOf(2));
    EXPECT_EQ(patchIn(folder.getChildFile("pad002.qm_patch")), patchOf(0));
    // The folder is remembered, not the chosen file; the next chooser's initialFile is checked
    // against it.
    EXPECT_EQ(settings.getStringValue("default_patch_file_path"), folder.getFullPathName());

    // Again: each file exists; "No" keeps the first, "Yes" overwrites the second with
    // another member's patch, and the chooser starts in the remembered folder.
    d.deselectAll();
    for (int slot : {1, 4})
        d.getIconAt(slot)->setSelected(true);
    // Slot 4 maps to pad000 and slot 1 to pad001. Button 1 is "No" and button 0 is "Yes", so
    // pad000 still holds slot 3's patch and pad001 changes from slot 2's to slot 1's. The prefix
    // has no extension this time, yet the file names come out the same.
    dialogs.thenFile(folder.getChildFile("pad")).thenButton(1).thenButton(0);
    d.saveSelectionAsPatches();
    ASSERT_TRUE(waitUntil([&] { return dialogs.requests.size() == 5u; }));
    // The wait compares contents because pad001 already exists from the first save, so testing for
    // existence would succeed at once.
    ASSERT_TRUE(waitUntil([&] { return patchIn(folder.getChildFile("pad001.qm_patch")) == patchOf(1); }));
    EXPECT_EQ(dialogs.requests[2].initialFile, folder);
    EXPECT_EQ(dialogs.requests[3].title, "pad000.qm_patch");
    EXPECT_EQ(dialogs.requests[3].text, "File already exists.  Do you wish to overwrite?");
    EXPECT_EQ(dialogs.requests[3].buttons, juce::StringArray({"Yes", "No"}));
    EXPECT_EQ(patchIn(folder.getChildFile("pad000.qm_patch")), patchOf(3)) << "kept";
    EXPECT_EQ(patchIn(folder.getChildFile("pad001.qm_patch")), patchOf(1)) << "overwritten";

    // One icon: the name as chosen.
    d.deselectAll();
    // With a single icon no number is added: the file is single.qm_patch, not single000.qm_patch.
    d.getIconAt(2)->setSelected(true);
    dialogs.thenFile(folder.getChildFile("single.qm_patch"));
    d.saveSelectionAsPatches();
    ASSERT_TRUE(waitUntil([&] { return folder.getChildFile("single.qm_patch").existsAsFile(); }));
    EXPECT_EQ(patchIn(folder.getChildFile("single.qm_patch")), patchOf(2));
    // An answer left in the queue would mean that an expected dialog never opened.
    EXPECT_EQ(dialogs.unanswered(), 0u);
}

} // namespace
