// A synth strip's patches from the bank library, with a real bank file in the test's
// HOME: a patch saved from one strip into a bank slot, loaded into another strip through
// "Load from bank..." (the slot chosen in the dialog's tree) and through the librarian's
// selection, plays the same engine patch; an empty slot, no banks and a selection of two
// are told; a load from a bank empties the current file, so the next save asks for one.
#include "StripRig.h"

#include "foundation/QMMetaData.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMTreeChooser.h"
#include "ui/toolkit/QMTreeChooserItem.h"

namespace velmora_strip_test {
namespace {

using velmora_ui_test::Mouse;
using velmora_ui_test::pump;
using velmora_ui_test::waitUntil;

// A slot other than the first, so a load that fell back to slot 0 would fail the getBankSlot
// checks. Slot 6 (kSlot + 1) serves as the empty neighbour in one test and as the second stored
// patch in another.
constexpr int kSlot = 5;

// Strips are constructed with a bank manager, and makeBank replaces the fixture's, so the tests
// call makeBank before showStrips.
class StripBankTest : public StripFixture {
protected:
    void SetUp() override
    {
        StripFixture::SetUp();
        // Takes "banks", or a numbered sibling if that exists, so the state file and bank of an
        // earlier test in the same HOME are not picked up.
        folder = velmora_ui_test::testHome().getChildFile("banks").getNonexistentSibling();
        ASSERT_TRUE(folder.createDirectory());
        QMBankFileManager::setAlertHandler([this](const QMBankFileManager::Alert& alert) { alerts.add(alert.title); });
    }
    void TearDown() override
    {
        // The handler captures this fixture, so it must go before the fixture does; left in place,
        // a later alert would write into a destroyed object.
        QMBankFileManager::setAlertHandler({});
        StripFixture::TearDown();
    }

    // The librarian model with one new bank, selected.
    void makeBank()
    {
        banks = QMSmartPtr<QMBankFileManager>(new QMBankFileManager());
        ASSERT_EQ(banks->setStateFile(folder.getChildFile(QMBankFileManager::kStateFileName)),
                  QMBankFileManager::kStatusDone);
        bool loaded = false;
        // The callback's bool is ignored: loaded means only that the call has finished. It is
        // captured by reference, so the wait must end before this function returns.
        banks->loadState([&](bool) { loaded = true; });
        ASSERT_TRUE(waitUntil([&] { return loaded; }));
        // Reset for the second call; still true from loadState, it would let the next wait pass at
        // once.
        loaded = false;
        banks->loadNewBank(0, folder.getChildFile("Strips.qm_vlbank"), [&](bool) { loaded = true; });
        ASSERT_TRUE(waitUntil([&] { return loaded; }));
        // This is the check that the bank really arrived, since neither callback's result is
        // looked at.
        ASSERT_EQ(banks->getBankCount(), 1);
        // writeSlotToSelectedBank takes a slot but no bank, so storeIntoSlot depends on this
        // selection.
        banks->setBankSelected(0, true);
    }

    // The strip's patch file, as the librarian stores a strip's drop, into the slot.
    void storeIntoSlot(QMRendererDisplayComponent& s, int slot)
    {
        QMSmartPtr<QMMetaData> metadata;
        std::vector<uint8_t> stored;
        // Packs the editor's current patch and splits it into metadata and patch bytes, both
        // filled in here. A name set on the editor beforehand therefore travels into the slot.
        ASSERT_TRUE(QMBankFileManager::splitPatchFile(QMPatchFile::pack(s.getPatchEditor().createPatchFileRiff(), false),
                                                      false, metadata, stored));
        ASSERT_EQ(banks->writeSlotToSelectedBank(slot, metadata, stored), QMBankFileManager::kStatusDone);
    }


    // Searches the desktop's top-level windows for a visible dialog with this title. The nullptr
    // result is used too: the tests wait for it to learn that a dialog has closed.
    static juce::DialogWindow* findDialog(const juce::String& title)
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* dialog = dynamic_cast<juce::DialogWindow*>(juce::Desktop::getInstance().getComponent(i)))
                if (dialog->getName() == title && dialog->isVisible())
                    return dialog;
        return nullptr;
    }

    // Depth first, testing c itself before its children. An empty wanted accepts the first T; a
    // predicate skips the others, as when the button reading "OK" is picked from a dialog's
    // buttons. Returns nullptr if none matches.
    template <class T>
    static T* findChild(juce::Component& c, const std::function<bool(T&)>& wanted = {})
    {
        if (auto* found = dynamic_cast<T*>(&c))
            if (!wanted || wanted(*found))
                return found;
        for (auto* child : c.getChildren())
            if (T* found = findChild<T>(*child, wanted))
                return found;
        return nullptr;
    }

    juce::File folder;
    juce::StringArray alerts;
};

TEST_F(StripBankTest, ABankSlotPlaysTheSamePatchInAnotherStrip)
{
    makeBank();
    showStrips(2);
    QMMetaData named;
    named.setName(QMString("Banked"));
    // Must precede storeIntoSlot, which reads the metadata from the editor; the tree and strip 1
    // are later expected to show this name.
    strip(0).getPatchEditor().setMetadataFromRiff(named.packToRiff());
    storeIntoSlot(strip(0), kSlot);
    ASSERT_EQ(rig.engine.unloadPartPatch(parts[1], 0, nullptr, nullptr, 0, 0, 0, 0, 0.0), kStatusQueued);
    // The unload is only queued, so Save going off is the sign that it has happened.
    ASSERT_TRUE(waitUntil([&] { return !strip(1).getSaveButton().isEnabled(); }));
    // Gives strip 1 a current file by loading one written on the spot from strip 0's patch.
    // Without it, the later check that the current file is empty would prove nothing.
    strip(1).loadPatchFile([&] {
        const juce::File file = folder.getChildFile("earlier.qm_patch");
        EXPECT_TRUE(QMPatchFile::save(file, strip(0).getPatchEditor().createPatchFileRiff()));
        return file;
    }());
    ASSERT_TRUE(waitUntil([&] { return !strip(1).isLoadPending(); }));
    ASSERT_NE(strip(1).getCurrentFile(), juce::File());

    // "Load from bank...": the tree shows the bank and its 64 slots; the slot is chosen.
    dialogs.thenMenuItem(QMRendererDisplayComponent::loadFromBankItem);
    click(strip(1).getMenuButton());
    ASSERT_TRUE(waitUntil([] { return findDialog("Select patch to load") != nullptr; }));
    juce::DialogWindow* dialog = findDialog("Select patch to load");
    QMTreeChooser* chooser = findChild<QMTreeChooser>(*dialog);
    ASSERT_NE(chooser, nullptr);
    juce::TreeViewItem* bank = chooser->getRootItem()->getSubItem(0);
    ASSERT_NE(bank, nullptr);
    ASSERT_EQ(bank->getNumSubItems(), 64);
    EXPECT_EQ(bank->getUniqueName(), "Strips");
    EXPECT_EQ(bank->getSubItem(kSlot)->getUniqueName(), "Banked");
    EXPECT_EQ(bank->getSubItem(kSlot + 1)->getUniqueName(), "--empty--");
    bank->setOpen(true);
    // The second true deselects other items, leaving this slot as the tree's only selection.
    bank->getSubItem(kSlot)->setSelected(true, true);
    pump(30);
    velmora_ui_test::snapshot(*dialog, "bank chooser");
    juce::TextButton* ok = findChild<juce::TextButton>(*dialog, [](juce::TextButton& b) { return b.getButtonText() == "OK"; });
    ASSERT_NE(ok, nullptr);
    Mouse::click(*ok, ok->getLocalBounds().getCentre());
    ASSERT_TRUE(waitUntil([&] { return findDialog("Select patch to load") == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return !strip(1).isLoadPending() && strip(1).getSaveButton().isEnabled(); }));
    EXPECT_EQ(strip(1).getDisplayedName(), "Banked");
    EXPECT_EQ(strip(1).getBankIndex(), 0);
    EXPECT_EQ(strip(1).getBankSlot(), kSlot);
    EXPECT_EQ(strip(1).getCurrentFile(), juce::File());
    // Compares what the engine holds for the two parts, not what the strips display.
    EXPECT_EQ(rig.patchBytes(parts[1]), rig.patchBytes(parts[0]));
    EXPECT_FALSE(strip(1).isModal());

    // The current file went with the bank load: the next save asks where.
    dialogs.thenFile(juce::File());
    strip(1).savePatch();
    // Once the queued answer is used up, the last request is the one savePatch made. The empty
    // file stands for a chooser closed without a choice.
    ASSERT_TRUE(waitUntil([&] { return dialogs.unanswered() == 0; }));
    EXPECT_EQ(dialogs.requests.back().title, "Choose destination patch file");
}

TEST_F(StripBankTest, TheLibrariansSelectionLoadsOnlyWhenItIsOnePatch)
{
    makeBank();
    showStrips(2);
    storeIntoSlot(strip(0), kSlot);
    // Both slots hold the same patch, so comparing bytes cannot tell which one was loaded; the
    // getBankSlot check at the end does.
    storeIntoSlot(strip(0), kSlot + 1);
    ASSERT_EQ(rig.engine.unloadPartPatch(parts[1], 0, nullptr, nullptr, 0, 0, 0, 0, 0.0), kStatusQueued);
    ASSERT_TRUE(waitUntil([&] { return !strip(1).getSaveButton().isEnabled(); }));

    // Two rows selected: told, nothing loaded.
    banks->clearPatchSelection();
    banks->setPatchSelected(kSlot, true);
    banks->setPatchSelected(kSlot + 1, true);
    bool finished = false;
    // Starts true so that the false expected below can only come from the callback.
    bool result = true;
    dialogs.thenButton(0);
    strip(1).loadSelectedLibrarianPatch([&](bool ok) {
        result = ok;
        finished = true;
    });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_FALSE(result);
    EXPECT_EQ(dialogs.requests.back().title, "Patch load failed");
    EXPECT_EQ(dialogs.requests.back().text, "Wrong number of patches.  Select only one.");

    // One row: it loads.
    banks->setPatchSelected(kSlot, false);
    finished = false;
    strip(1).loadSelectedLibrarianPatch([&](bool ok) {
        result = ok;
        finished = true;
    });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_TRUE(result);
    // Save has been off since the unload, so its return shows that the patch has landed; an idle
    // strip has no load pending either.
    ASSERT_TRUE(waitUntil([&] { return !strip(1).isLoadPending() && strip(1).getSaveButton().isEnabled(); }));
    EXPECT_EQ(strip(1).getBankSlot(), kSlot + 1);
    EXPECT_EQ(strip(1).getBankIndex(), 0);
    EXPECT_EQ(rig.patchBytes(parts[1]), rig.patchBytes(parts[0]));
}

TEST_F(StripBankTest, AnEmptySlotAndNoBanksAreTold)
{
    makeBank();
    showStrips(1);
    // An empty slot.
    dialogs.thenMenuItem(QMRendererDisplayComponent::loadFromBankItem);
    click(strip(0).getMenuButton());
    ASSERT_TRUE(waitUntil([] { return findDialog("Select patch to load") != nullptr; }));
    juce::DialogWindow* dialog = findDialog("Select patch to load");
    QMTreeChooser* chooser = findChild<QMTreeChooser>(*dialog);
    chooser->getRootItem()->getSubItem(0)->setOpen(true);
    // Slot 9 of the new bank has not been written, so choosing it must lead to the message rather
    // than a load.
    chooser->getRootItem()->getSubItem(0)->getSubItem(9)->setSelected(true, true);
    dialogs.thenButton(0);
    // Ends the dialog with result 1, as an accepted choice, without clicking OK. The answer to the
    // message that follows has to be queued before this.
    dialog->exitModalState(1);
    ASSERT_TRUE(waitUntil([&] { return dialogs.unanswered() == 0 && !strip(0).isModal(); }));
    EXPECT_EQ(dialogs.requests.back().title, "Patch load failed");
    EXPECT_EQ(dialogs.requests.back().text, "There is not patch loaded at that location");

    // No banks listed: told, and the dialog opens empty.
    ASSERT_TRUE(banks->unloadBank(0));
    // Answers are used in order: the menu item first, then button 0 for the error message.
    dialogs.thenMenuItem(QMRendererDisplayComponent::loadFromBankItem).thenButton(0);
    click(strip(0).getMenuButton());
    ASSERT_TRUE(waitUntil([] { return findDialog("Select patch to load") != nullptr; }));
    // The tree dialog is a real window, not a scripted request, so the error message is still the
    // last request while the dialog is open.
    EXPECT_EQ(dialogs.requests.back().title, "Load Patch Error");
    EXPECT_EQ(dialogs.requests.back().text, "No banks currently loaded");
    dialog = findDialog("Select patch to load");
    // Result 0 dismisses the dialog without a choice, and no further answer is queued for a
    // message.
    dialog->exitModalState(0);
    ASSERT_TRUE(waitUntil([&] { return findDialog("Select patch to load") == nullptr && !strip(0).isModal(); }));
}

} // namespace
} // namespace velmora_strip_test
