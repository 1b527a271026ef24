// The librarian window changing the files: patches removed and banks unloaded by their
// buttons, drops declined or refused, and changes that fail on disk reported, with the
// files left as they were and the tables and panels showing what the files hold.
#include <cerrno>
#include <cstring>

#include "LibrarianRig.h"
#include "support/FileFaults.h"

namespace velmora_librarian_test {
namespace {

using velmora_bank_test::FileSizeLimit;
using velmora_bank_test::readFile;

const juce::ModifierKeys kCtrlClick(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
const char* const kWriteFailed = "Could not write to the bank file.  Disk full or write-protected?";

class LibrarianChanges : public LibrarianRig {
protected:
    void answered()
    {
        ASSERT_TRUE(waitUntil([this] { return responder.unanswered() == 0; }));
        velmora_patch_display_test::settle();
    }

    // What a bank file holds, read by the bank file alone.
    struct OnDisk {
        std::string bankName;
        std::vector<std::string> names;
        std::vector<Bytes> patches;
    };
    OnDisk readBack(const juce::File& file)
    {
        OnDisk disk;
        QMBankFile bank;
        EXPECT_EQ(bank.open(file, true), QMFilePacker::kStatusDone) << file.getFullPathName();
        disk.bankName = str(bank.readBankMetadata()->getName());
        for (int slot = 0; slot < QMBankFileManager::kRowCount; ++slot) {
            disk.names.push_back(str(bank.readSlotMetadata(slot)->getName()));
            disk.patches.push_back(bank.readSlotPatch(slot));
        }
        return disk;
    }

    // The one request with this title, or a failure.
    const QMDialogs::Request* request(const juce::String& title)
    {
        const QMDialogs::Request* found = nullptr;
        for (const auto& asked : responder.requests)
            if (asked.title == title) {
                EXPECT_EQ(found, nullptr) << "asked twice: " << title;
                found = &asked;
            }
        EXPECT_NE(found, nullptr) << "never asked: " << title;
        return found;
    }
};

TEST_F(LibrarianChanges, RemovePatchEmptiesTheSelectedSlotsOnlyWhenConfirmed)
{
    listBanks({{"Keys", {1, 2, 3, 4}}});
    openLibrarian();
    clickPatchRow(2);
    clickPatchRow(3, kCtrlClick);
    ASSERT_EQ(selectedSlots(), (std::vector<int>{2, 3}));
    ASSERT_TRUE(librarian->getButton(QMBankMgrComponent::removePatchButton).isEnabled());

    const Bytes before = readFile(bankFile("Keys"));
    responder.thenButton(1); // "No"
    clickButton(QMBankMgrComponent::removePatchButton);
    answered();
    const QMDialogs::Request* asked = request("Delete Patches");
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->text, "All selected patches will be permanently lost.  Do you wish to proceed?");
    EXPECT_EQ(asked->buttons, juce::StringArray({"Yes", "No"}));
    EXPECT_EQ(readFile(bankFile("Keys")), before);
    EXPECT_TRUE(model->holdsPatch(2));
    EXPECT_TRUE(model->holdsPatch(3));

    responder.thenButton(0); // "Yes"
    clickButton(QMBankMgrComponent::removePatchButton);
    answered();
    EXPECT_FALSE(model->holdsPatch(2));
    EXPECT_FALSE(model->holdsPatch(3));
    const OnDisk disk = readBack(bankFile("Keys"));
    // An empty slot keeps its place in the file as one zero byte.
    for (const int slot : {2, 3})
        EXPECT_EQ(disk.patches[static_cast<size_t>(slot)], Bytes{0}) << slot;
    for (const int slot : {1, 4}) {
        EXPECT_EQ(disk.names[static_cast<size_t>(slot)], "Keys " + std::to_string(slot));
        EXPECT_EQ(disk.patches[static_cast<size_t>(slot)], velmora_bank_test::slotBytes(slot, 1)) << slot;
    }
    snapshot(*librarian, "removed");
}

TEST_F(LibrarianChanges, UnloadBankTakesTheSelectedBanksOffTheListAndSelectsTheOneAbove)
{
    listBanks({{"A", {0}}, {"B", {1}}, {"C", {2}}, {"D", {}}});
    openLibrarian();
    const auto paths = [this] {
        std::vector<juce::File> files;
        for (int bank = 0; bank < model->getBankCount(); ++bank)
            files.emplace_back(model->getBankPath(bank));
        return files;
    };

    clickBankRow(2);
    clickButton(QMBankMgrComponent::unloadBankButton);
    EXPECT_EQ(paths(), (std::vector<juce::File>{bankFile("A"), bankFile("B"), bankFile("D")}));
    EXPECT_EQ(selectedBank(), 1) << "the bank that was above C";
    EXPECT_EQ(librarian->getBankTable().getNumRows(), 3);
    EXPECT_TRUE(bankFile("C").existsAsFile()) << "unloading only takes a bank off the list";

    // B and D at once: A, above the topmost of them, is selected.
    clickBankRow(2, kCtrlClick);
    ASSERT_TRUE(model->isBankSelected(1));
    ASSERT_TRUE(model->isBankSelected(2));
    clickButton(QMBankMgrComponent::unloadBankButton);
    EXPECT_EQ(paths(), (std::vector<juce::File>{bankFile("A")}));
    EXPECT_EQ(selectedBank(), 0);
    EXPECT_EQ(librarian->getBankTable().getNumRows(), 1);

    closeLibrarian();
    openLibrarian();
    EXPECT_EQ(paths(), (std::vector<juce::File>{bankFile("A")})) << "the state file was saved";
}

TEST_F(LibrarianChanges, ADropOverAFilledSlotWritesOnlyWhenAnsweredYes)
{
    listBanks({{"Pads", {5}}});
    openLibrarian();
    const Bytes before = readFile(bankFile("Pads"));
    nameStripPatch("Intruder");

    responder.thenButton(1); // "No"
    dropOnPatchRow(5);
    answered();
    const QMDialogs::Request* asked = request("Drop Patch to Bank");
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->text,
              "This operation will overwrite the current patch, with no possibility of recovery.  Do you wish to "
              "proceed?");
    EXPECT_EQ(asked->buttons, juce::StringArray({"Yes", "No"}));
    EXPECT_EQ(readFile(bankFile("Pads")), before);
    EXPECT_EQ(slotName(0, 5), "Pads 5");

    responder.thenButton(0); // "Yes"
    dropOnPatchRow(5);
    answered();
    const OnDisk disk = readBack(bankFile("Pads"));
    EXPECT_EQ(disk.names[5], "Intruder");
    EXPECT_EQ(disk.patches[5], stripStored());
}

TEST_F(LibrarianChanges, ADropOnALockedBankIsRefusedAndWritesNothing)
{
    listBanks({{"Vault", {0}}});
    {
        QMBankFile bank;
        ASSERT_EQ(bank.open(bankFile("Vault"), true), QMFilePacker::kStatusDone);
        QMSmartPtr<QMMetaData> locked = velmora_bank_test::named("Vault");
        locked->setLockedWithPassword(true, "secret");
        ASSERT_TRUE(bank.writeBankMetadata(locked));
    }
    openLibrarian();
    EXPECT_FALSE(librarian->getButton(QMBankMgrComponent::addPatchButton).isEnabled());
    const Bytes before = readFile(bankFile("Vault"));

    for (const int row : {3, 0}) { // an empty slot and a filled one
        responder.requests.clear();
        responder.thenButton(0);
        dropOnPatchRow(row);
        answered();
        const QMDialogs::Request* refused = request("Operation aborted");
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->text, "A locked bank may not be altered.");
        EXPECT_EQ(responder.requests.size(), 1u) << "nothing is asked beyond the refusal";
        EXPECT_EQ(readFile(bankFile("Vault")), before) << "row " << row;
    }
    EXPECT_FALSE(model->holdsPatch(3));
    snapshot(*librarian, "locked");
}

TEST_F(LibrarianChanges, APatchWriteThatFailsOnDiskIsReportedAndTheSlotStaysEmpty)
{
    listBanks({{"Full disk", {0}}});
    openLibrarian();
    clickButton(QMBankMgrComponent::showPatchInfoButton);
    const Bytes before = readFile(bankFile("Full disk"));
    nameStripPatch("Lost");

    // The write's alert, and the selection file's, which the same disk refuses.
    responder.thenButton(0).thenButton(0);
    {
        // Every write fails as on a full disk.
        const FileSizeLimit full(0);
        dropOnPatchRow(2);
        answered();
    }
    const QMDialogs::Request* reported = request("File I/O Exception");
    ASSERT_NE(reported, nullptr);
    EXPECT_TRUE(reported->text.startsWith(kWriteFailed)) << reported->text;
    EXPECT_TRUE(reported->text.contains(bankFile("Full disk").getFullPathName())) << reported->text;
    EXPECT_TRUE(reported->text.contains(std::strerror(EFBIG))) << reported->text;
    EXPECT_EQ(readFile(bankFile("Full disk")), before);
    EXPECT_FALSE(model->holdsPatch(2));
    EXPECT_TRUE(librarian->getPatchPanel().getMetaData().isNull()) << "the panel shows no patch the file lacks";

    // With room on the disk again the same drop goes in.
    dropOnPatchRow(2);
    EXPECT_TRUE(model->holdsPatch(2));
    EXPECT_EQ(readBack(bankFile("Full disk")).names[2], "Lost");
}

TEST_F(LibrarianChanges, ABankRecordEditThatFailsOnDiskIsReportedAndThePanelShowsTheFile)
{
    listBanks({{"Choir", {0}}});
    openLibrarian();
    clickButton(QMBankMgrComponent::showBankInfoButton);
    ASSERT_TRUE(librarian->isBankInfoOpen());
    QMMetadataComponent& panel = librarian->getBankPanel();
    ASSERT_EQ(panel.getNameLabel().getText(), "Choir");
    const Bytes before = readFile(bankFile("Choir"));

    responder.thenButton(0);
    {
        const FileSizeLimit full(0);
        panel.getNameLabel().setText("Renamed", juce::sendNotificationSync);
    }
    answered();
    const QMDialogs::Request* reported = request("File I/O Exception");
    ASSERT_NE(reported, nullptr);
    EXPECT_TRUE(reported->text.startsWith(kWriteFailed)) << reported->text;
    EXPECT_TRUE(reported->text.contains(bankFile("Choir").getFullPathName())) << reported->text;
    EXPECT_TRUE(reported->text.contains(std::strerror(EFBIG))) << reported->text;
    EXPECT_EQ(readFile(bankFile("Choir")), before);
    EXPECT_EQ(str(model->getBankMetadata(0)->getName()), "Choir") << "the table shows the name the file holds";
    EXPECT_EQ(panel.getNameLabel().getText(), "Choir");

    panel.getNameLabel().setText("Renamed", juce::sendNotificationSync);
    velmora_patch_display_test::settle();
    EXPECT_EQ(readBack(bankFile("Choir")).bankName, "Renamed");
    EXPECT_EQ(str(model->getBankMetadata(0)->getName()), "Renamed");
}

// The longest name a file may have is a bank name like any other: the new bank is made
// under a short name of its own beside the file, then takes the file's place (replacing the
// file of that name, as asked).
TEST_F(LibrarianChanges, ANewBankMayHaveTheLongestNameAFileMayHave)
{
    listBanks({{"Kept", {0}}});
    const std::string longName(255 - std::strlen(".qm_vlbank"), 'n');
    const juce::File target = folder.getChildFile(longName + ".qm_vlbank");
    ASSERT_EQ(target.getFileName().getNumBytesAsUTF8(), 255u);
    // The bank file writes beside its target too: the old bank is made under a short name.
    velmora_bank_test::makeBank(folder.getChildFile("Long.qm_vlbank"), "Long", {1, 2});
    ASSERT_TRUE(folder.getChildFile("Long.qm_vlbank").moveFileTo(target));
    openLibrarian();

    // "File already exists", answered Overwrite.
    responder.thenMenuItem(2).thenFile(target).thenButton(0);
    clickButton(QMBankMgrComponent::addBankButton);
    answered();
    for (const auto& asked : responder.requests)
        EXPECT_FALSE(asked.title.contains("Failure")) << asked.title << ": " << asked.text;
    ASSERT_EQ(model->getBankCount(), 2);
    EXPECT_EQ(juce::File(model->getBankPath(1)), target);
    const auto written = readBack(target);
    EXPECT_EQ(written.bankName, longName);
    for (const std::string& name : written.names)
        EXPECT_EQ(name, "") << "the new bank is empty";
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*.qm_vlbank").size(), 2);
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, ".qm_tmp-*").size(), 0) << "nothing left beside it";
    snapshot(*librarian, "longest_name");
}

// A new bank that cannot be made says so under its own title, with the file and why; the
// file of that name and the list stay as they were.
TEST_F(LibrarianChanges, ANewBankThatCannotBeMadeLeavesTheFileOfThatNameAndTheList)
{
    listBanks({{"Kept", {0}}});
    const juce::File target = folder.getChildFile("Taken.qm_vlbank");
    velmora_bank_test::makeBank(target, "Taken", {1, 2});
    const Bytes before = readFile(target);
    openLibrarian();

    responder.thenMenuItem(2).thenFile(target).thenButton(0).thenButton(0);
    {
        // The disk holding the banks is full.
        const velmora_test::FileFaults full(folder.getFullPathName().toStdString(),
                                            velmora_test::FileFaults::Call::write, ENOSPC);
        clickButton(QMBankMgrComponent::addBankButton);
        answered();
    }
    const QMDialogs::Request* reported = request("Bank Creation Failure");
    ASSERT_NE(reported, nullptr);
    EXPECT_TRUE(reported->text.startsWith("Error:  Could not create the bank file.")) << reported->text;
    EXPECT_TRUE(reported->text.contains(target.getFullPathName())) << reported->text;
    EXPECT_TRUE(reported->text.contains(std::strerror(ENOSPC))) << reported->text;
    EXPECT_EQ(readFile(target), before);
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*.qm_vlbank").size(), 2);
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, ".qm_tmp-*").size(), 0) << "nothing left beside it";
    ASSERT_EQ(model->getBankCount(), 1);
    EXPECT_EQ(juce::File(model->getBankPath(0)), bankFile("Kept"));
    EXPECT_EQ(selectedBank(), 0);
    EXPECT_EQ(librarian->getBankTable().getNumRows(), 1);
}

} // namespace
} // namespace velmora_librarian_test
