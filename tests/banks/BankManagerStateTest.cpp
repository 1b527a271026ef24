// The librarian's state file: its bytes, the first run, the round trip into a new manager,
// a damaged state (asked about, set aside, never overwritten; "No" brings back the banks of
// a sound backup), an empty one, banks that are away staying listed, a path
// listed twice, read failures, the backup, the whole-or-nothing replacement, entries with
// missing parts, the selection file, and repair questions answered later.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BankManagerTestSupport.h"
#include "foundation/QMSetAside.h"
#include "support/FileFaults.h"

namespace {

using namespace velmora_bank_test;
using Mode = QuestionDesk::Mode;

// The chunk tree's checksum as its format describes it: every byte before the checksum
// word, taken as signed, shifted by its position mod 8, plus the position mod 32767, the
// sum kept below 134217727; worked out in 64 bits and reduced by hand.
uint32_t referenceTreeChecksum(const Bytes& bytes, size_t length)
{
    uint64_t h = 0;
    for (size_t i = 0; i < length; ++i) {
        const int64_t signedByte = static_cast<int8_t>(bytes[i]);
        const uint64_t shifted = static_cast<uint64_t>(signedByte * (int64_t{1} << (i & 7))) & 0xFFFFFFFFu;
        h = ((h + shifted + (i % 32767)) & 0xFFFFFFFFu) % 134217727u;
    }
    return static_cast<uint32_t>(h);
}

std::vector<QMSmartPtr<QMRiffPacker>> bankEntries(const QMSmartPtr<QMRiffPacker>& tree)
{
    std::vector<QMSmartPtr<QMRiffPacker>> entries;
    for (int i = 0; tree && i < tree->getChildCount(); ++i)
        entries.push_back(tree->getChild(i));
    return entries;
}

class BankManagerState : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bankFolder.createDirectory().wasOk()); }

    juce::File bankFile(const char* name) const { return bankFolder.getChildFile(name); }

    // Banks "Strings" (slots 0, 3) and "Brass" (slot 1) loaded in that order, Brass
    // selected, and the state saved.
    void twoBanksSaved(Manager& manager)
    {
        makeBank(strings, "Strings", {0, 3}, 1);
        makeBank(brass, "Brass", {1}, 2);
        ASSERT_TRUE(loadStateNow(manager));
        ASSERT_TRUE(loadBankNow(manager, 0, strings));
        ASSERT_TRUE(loadBankNow(manager, 1, brass));
        manager.setBankSelected(1, true);
        ASSERT_TRUE(manager.saveState());
    }

    ScratchFolder scratch;
    juce::File settings = scratch.get().getChildFile("settings");
    juce::File bankFolder = scratch.get().getChildFile("banks");
    juce::File stateFile = settings.getChildFile("Velmora_Banks.qm_bankmgr");
    juce::File backupFile = settings.getChildFile("Velmora_Banks.qm_bankmgr_bak");
    juce::File selectionFile = settings.getChildFile("qm_bank_patch_selection.txt");
    juce::File strings = bankFile("Strings.qm_vlbank");
    juce::File brass = bankFile("Brass.qm_vlbank");
};

TEST_F(BankManagerState, FirstRunStartsEmptyAndSavesABareRoot)
{
    AlertDesk alerts;
    Manager manager(settings);
    EXPECT_EQ(manager.getStateFile(), stateFile);
    EXPECT_TRUE(selectionFile.existsAsFile()) << "the selection file is made with its folder";
    EXPECT_EQ(selectionFile.getSize(), 0);

    EXPECT_TRUE(loadStateNow(manager));
    EXPECT_TRUE(stateFile.existsAsFile());
    EXPECT_EQ(stateFile.getSize(), 0);
    EXPECT_EQ(manager.getBankCount(), 0);

    ASSERT_TRUE(manager.saveState());
    // "QMRF" little-endian, format 0x0401 with the checksum flag, 'bmgr', total 28, no
    // data, no children, then the checksum word.
    Bytes expected = {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x01, 'r', 'g', 'm', 'b', 28, 0, 0, 0,
                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put32(expected, 24, referenceTreeChecksum(expected, 24));
    EXPECT_EQ(readFile(stateFile), expected);
    // A list of no bank would bring nothing back: it never becomes the backup.
    EXPECT_FALSE(backupFile.exists()) << "an empty list was kept as the backup";

    ASSERT_TRUE(manager.saveState());
    EXPECT_FALSE(backupFile.exists()) << "an empty list was kept as the backup";
    EXPECT_TRUE(alerts.shown.empty()) << alerts.list();
}

TEST_F(BankManagerState, EveryBankIsSavedInListOrderWithItsStampPathRecordAndSelection)
{
    Manager manager(settings);
    twoBanksSaved(manager);
    const juce::File pads = bankFile("Pads.qm_vlbank");
    makeBank(pads, "Pads", {}, 3);
    ASSERT_TRUE(loadBankNow(manager, 1, pads)); // between the two: Strings, Pads, Brass
    ASSERT_TRUE(manager.saveState());

    const QMSmartPtr<QMRiffPacker> tree = readStateTree(stateFile);
    ASSERT_TRUE(tree) << "the state file must parse with its checksum";
    EXPECT_EQ(tree->getChunkId(), qmFourCC("bmgr"));
    const auto entries = bankEntries(tree);
    ASSERT_EQ(entries.size(), 3u);
    const struct {
        juce::File path;
        const char* name;
        uint8_t selected;
    } expected[] = {{strings, "Strings", 0}, {pads, "Pads", 0}, {brass, "Brass", 1}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        const QMSmartPtr<QMRiffPacker>& entry = entries[i];
        EXPECT_EQ(entry->getChunkId(), qmFourCC("bank"));
        ASSERT_EQ(entry->getChildCount(), 4);
        EXPECT_EQ(entry->getChild(0)->getChunkId(), qmFourCC("uuid"));
        EXPECT_EQ(entry->getChild(1)->getChunkId(), qmFourCC("path"));
        EXPECT_EQ(entry->getChild(2)->getChunkId(), qmFourCC("meta"));
        EXPECT_EQ(entry->getChild(3)->getChunkId(), qmFourCC("selc"));

        const QMSmartPtr<QMRiffPacker> inner = entry->getChild(0)->findChild(qmFourCC("uuid"));
        ASSERT_TRUE(inner);
        ASSERT_EQ(inner->getDataSize(), 16);
        const QMUuid stamp = manager.getBankStamp(static_cast<int>(i));
        EXPECT_FALSE(stamp.isNull());
        EXPECT_EQ(Bytes(inner->getData(), inner->getData() + 16), Bytes(stamp.getBytes(), stamp.getBytes() + 16));
        EXPECT_EQ(textOf(entry->getChild(1)), expected[i].path.getFullPathName().toStdString());
        QMMetaData record;
        record.unpackFromRiff(entry->getChild(2));
        EXPECT_EQ(std::string(record.getName().getChars()), expected[i].name);
        ASSERT_EQ(entry->getChild(3)->getDataSize(), 1);
        EXPECT_EQ(entry->getChild(3)->getData()[0], expected[i].selected);
    }
}

TEST_F(BankManagerState, ANewManagerReadsBackTheSameBanksOrderSelectionAndStamps)
{
    makeBank(strings, "Strings", {0, 3}, 1);
    makeBank(brass, "Brass", {1}, 2);
    const juce::File pads = bankFile("Pads.qm_vlbank");
    const juce::File away = bankFile("Away.qm_vlbank");
    makeBank(pads, "Pads", {}, 3);
    makeBank(away, "Away", {7}, 4);

    Manager first(settings);
    ASSERT_TRUE(loadStateNow(first));
    for (const juce::File& file : {strings, brass, pads, away})
        ASSERT_TRUE(loadBankNow(first, first.getBankCount(), file));
    first.setBankSelected(2, true);
    ASSERT_TRUE(first.shiftSelectedBanks(-1)); // Strings, Pads, Brass, Away
    first.setBankSelected(3, true);            // Pads and Away selected
    // Away's file goes; it stays listed and saved with what was known of it.
    ASSERT_TRUE(away.moveFileTo(away.withFileExtension(".gone")));
    ASSERT_TRUE(first.saveState());
    const Bytes saved = readFile(stateFile);

    Manager second(settings);
    EXPECT_FALSE(loadStateNow(second)) << "one bank is away";
    ASSERT_EQ(second.getBankCount(), 4);
    const char* names[] = {"Strings", "Pads", "Brass", "Away"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(second.getBankPath(i), first.getBankPath(i));
        EXPECT_EQ(nameOf(second.getBankMetadata(i)), names[i]);
        EXPECT_EQ(second.isBankSelected(i), first.isBankSelected(i));
        EXPECT_TRUE(second.getBankStamp(i) == first.getBankStamp(i));
        EXPECT_EQ(second.isBankAvailable(i), i != 3);
    }
    int single = 0;
    EXPECT_EQ(second.getSelectedBankCount(&single), 2);
    EXPECT_EQ(single, -1);

    // Written again by the new manager: the same bytes.
    ASSERT_TRUE(second.saveState());
    EXPECT_EQ(readFile(stateFile), saved);
    EXPECT_EQ(readFile(backupFile), saved);
}

// The ways a state file arrives damaged: bytes of something else, a file cut short by a
// full disk or a copy, one bit changed, a whole tree of another kind.
Bytes damaged(const std::string& kind, const Bytes& good)
{
    if (kind == "random bytes") {
        std::mt19937 generator(20240611);
        Bytes bytes(4000);
        for (uint8_t& byte : bytes)
            byte = static_cast<uint8_t>(generator());
        return bytes;
    }
    if (kind == "cut file")
        return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    if (kind == "one bit changed") {
        Bytes bytes = good;
        bytes[bytes.size() / 2] ^= 0x20;
        return bytes;
    }
    // A whole, checksummed tree whose root is no 'bmgr'.
    Bytes bytes = good;
    bytes[8] = 'X';
    put32(bytes, bytes.size() - 4, referenceTreeChecksum(bytes, bytes.size() - 4));
    return bytes;
}

TEST_F(BankManagerState, ADamagedStateIsAskedAboutSetAsideAndNeverOverwritten)
{
    enum class Backup { sound, none, damaged };
    struct Case {
        const char* damage;
        bool purge;
        Backup backup;
        bool banksBack; // the backup's two banks are listed again
    };
    const Case cases[] = {
        {"random bytes", false, Backup::sound, true},     {"random bytes", true, Backup::sound, false},
        {"cut file", false, Backup::sound, true},         {"cut file", true, Backup::none, false},
        {"one bit changed", false, Backup::none, false},  {"one bit changed", false, Backup::damaged, false},
        {"another kind of tree", false, Backup::sound, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.damage) + (c.purge ? ", Yes" : ", No")
                     + (c.backup == Backup::sound ? ", sound backup" : c.backup == Backup::none ? ", no backup" : ", damaged backup"));
        ASSERT_TRUE(settings.deleteRecursively());
        {
            Manager manager(settings);
            twoBanksSaved(manager);
            ASSERT_TRUE(manager.saveState()); // the backup holds the two banks too
        }
        const Bytes good = readFile(stateFile);
        if (c.backup == Backup::none) {
            ASSERT_TRUE(backupFile.deleteFile());
        }
        if (c.backup == Backup::damaged)
            writeFile(backupFile, damaged("cut file", good));
        const Bytes backup = readFile(backupFile);
        const Bytes broken = damaged(c.damage, good);
        writeFile(stateFile, broken);

        QuestionDesk desk(c.purge ? Mode::yes : Mode::no);
        AlertDesk alerts;
        Manager manager(settings);
        EXPECT_FALSE(loadStateNow(manager));
        ASSERT_EQ(desk.asked.size(), 1u);
        EXPECT_EQ(desk.asked[0].title, "Load Banks Failure");
        EXPECT_EQ(desk.asked[0].text,
                  "Velmora has detected that persistent state for your loaded banks is corrupt.  Do you wish to "
                  "purge this state and load reload banks manually (recommended)?");
        EXPECT_EQ(desk.asked[0].yesText, "Yes");
        EXPECT_EQ(desk.asked[0].noText, "No");
        EXPECT_TRUE(alerts.saw("Bank Librarian", "Some bank files failed to load.")) << alerts.list();

        const juce::File aside = settings.getChildFile("Velmora_Banks.qm_bankmgr.damaged");
        EXPECT_EQ(readFile(aside), broken) << "the damaged file is kept, byte for byte";
        EXPECT_EQ(readFile(backupFile), backup) << "the backup is left as it was";
        const QMSmartPtr<QMRiffPacker> state = readStateTree(stateFile);
        ASSERT_TRUE(state) << "a sound state file replaces the damaged one";
        if (c.banksBack) {
            EXPECT_EQ(readFile(stateFile), backup) << "the last sound state is the state again";
            ASSERT_EQ(manager.getBankCount(), 2);
            EXPECT_EQ(manager.getBankPath(0), strings.getFullPathName());
            EXPECT_EQ(manager.getBankPath(1), brass.getFullPathName());
            EXPECT_TRUE(manager.isBankAvailable(0));
            EXPECT_TRUE(manager.isBankAvailable(1));
            EXPECT_TRUE(manager.isBankSelected(1));
        } else {
            EXPECT_EQ(manager.getBankCount(), 0);
            EXPECT_EQ(state->getChildCount(), 0);
        }

        // Saving on keeps both files that held what the user had.
        const juce::File pads = bankFile("Pads.qm_vlbank");
        pads.deleteFile();
        makeBank(pads, "Pads", {2}, 3);
        EXPECT_TRUE(loadBankNow(manager, manager.getBankCount(), pads)) << alerts.list();
        EXPECT_EQ(readFile(aside), broken);
        if (c.backup == Backup::damaged) {
            EXPECT_EQ(readFile(settings.getChildFile("Velmora_Banks.qm_bankmgr_bak.damaged")), backup)
                << "a damaged backup goes aside too";
        } else if (c.banksBack) {
            EXPECT_EQ(readFile(backupFile), backup);
        }
        EXPECT_EQ(bankEntries(readStateTree(stateFile)).size(), c.banksBack ? 3u : 1u);
    }
}

TEST_F(BankManagerState, AnEmptyStateFileIsANewStateAndAsksNothing)
{
    {
        Manager manager(settings);
        twoBanksSaved(manager);
        ASSERT_TRUE(manager.saveState());
    }
    const Bytes backup = readFile(backupFile);
    writeFile(stateFile, {});

    QuestionDesk desk(Mode::yes);
    AlertDesk alerts;
    Manager manager(settings);
    EXPECT_TRUE(loadStateNow(manager));
    EXPECT_TRUE(desk.asked.empty());
    EXPECT_TRUE(alerts.shown.empty()) << alerts.list();
    EXPECT_EQ(manager.getBankCount(), 0);
    EXPECT_EQ(stateFile.getSize(), 0);
    EXPECT_EQ(readFile(backupFile), backup);
    EXPECT_FALSE(settings.getChildFile("Velmora_Banks.qm_bankmgr.damaged").exists());
    ASSERT_TRUE(manager.saveState());
    EXPECT_EQ(readFile(backupFile), backup) << "an empty file never replaces the backup";
    EXPECT_FALSE(settings.getChildFile("Velmora_Banks.qm_bankmgr.damaged").exists());
}

TEST_F(BankManagerState, ASecondDamagedStateTakesTheNextFreeNameAndASaveNeverWritesOverOne)
{
    {
        Manager manager(settings);
        twoBanksSaved(manager);
    }
    const Bytes good = readFile(stateFile);
    const Bytes first = damaged("random bytes", good);
    writeFile(stateFile, first);
    QuestionDesk desk(Mode::yes);
    AlertDesk alerts;
    {
        Manager manager(settings);
        EXPECT_FALSE(loadStateNow(manager));
    }
    // Damaged again, and again while a librarian works on it: each copy gets a name of its
    // own, the ones before stay.
    const Bytes second = damaged("cut file", good);
    writeFile(stateFile, second);
    Manager manager(settings);
    EXPECT_FALSE(loadStateNow(manager));
    EXPECT_EQ(desk.asked.size(), 2u);
    const Bytes third = damaged("one bit changed", good);
    writeFile(stateFile, third);
    EXPECT_TRUE(loadBankNow(manager, 0, strings)) << alerts.list();

    const char* const names[] = {"Velmora_Banks.qm_bankmgr.damaged", "Velmora_Banks.qm_bankmgr.damaged-2",
                                 "Velmora_Banks.qm_bankmgr.damaged-3"};
    const Bytes* const expected[] = {&first, &second, &third};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readFile(settings.getChildFile(names[i])), *expected[i]) << names[i];
    EXPECT_FALSE(settings.getChildFile("Velmora_Banks.qm_bankmgr.damaged-4").exists());
    EXPECT_EQ(bankEntries(readStateTree(stateFile)).size(), 1u);
    EXPECT_NE(readFile(backupFile), third) << "a damaged state is never copied into the backup";
}

TEST_F(BankManagerState, ADamagedStateThatCannotBeSetAsideIsLeftAndNothingIsSaved)
{
    {
        Manager manager(settings);
        twoBanksSaved(manager);
    }
    const Bytes broken = damaged("random bytes", readFile(stateFile));
    writeFile(stateFile, broken);
    // Every free name is taken by a folder: nothing can go aside.
    Manager manager(settings);
    for (int copy = 1; copy <= quillmere::QMSetAside::kMaxCopies; ++copy) {
        const juce::File aside(juce::String(quillmere::QMSetAside::nameFor(stateFile.getFullPathName().toStdString(), copy)));
        ASSERT_TRUE(aside.createDirectory().wasOk());
    }

    QuestionDesk desk(Mode::no);
    AlertDesk alerts;
    EXPECT_FALSE(loadStateNow(manager));
    EXPECT_TRUE(alerts.saw("Save Bank Librarian State", "Permissions or file path issue, could not save."))
        << alerts.list();
    EXPECT_EQ(readFile(stateFile), broken);
    EXPECT_FALSE(loadBankNow(manager, 0, strings));
    EXPECT_EQ(readFile(stateFile), broken) << "a save does not write over it either";
}

TEST_F(BankManagerState, NothingOverwritesTheStateWhileThePurgeQuestionWaits)
{
    {
        Manager manager(settings);
        twoBanksSaved(manager);
    }
    Bytes corrupt = readFile(stateFile);
    corrupt[10] ^= 0x01;
    writeFile(stateFile, corrupt);

    QuestionDesk desk(Mode::hold);
    Manager manager(settings);
    const LoadWatch load = startLoadState(manager);
    EXPECT_EQ(load->calls, 0) << "the load waits for the answer";
    ASSERT_EQ(desk.pending.size(), 1u);
    EXPECT_FALSE(manager.saveState());
    EXPECT_EQ(readFile(stateFile), corrupt);

    desk.answerHeld(false);
    EXPECT_EQ(load->calls, 1);
    EXPECT_FALSE(load->ok);
    EXPECT_EQ(readFile(settings.getChildFile("Velmora_Banks.qm_bankmgr.damaged")), corrupt);
}

TEST_F(BankManagerState, ABankThatIsAwayStaysListedAndComesBackWithItsFile)
{
    {
        Manager manager(settings);
        twoBanksSaved(manager);
    }
    const juce::File aside = bankFolder.getChildFile("aside");
    ASSERT_TRUE(brass.moveFileTo(aside));
    const Bytes stateBefore = readFile(stateFile);

    AlertDesk alerts;
    Manager manager(settings);
    EXPECT_FALSE(loadStateNow(manager));
    EXPECT_TRUE(alerts.saw("Bank Librarian", "Some bank files failed to load.")) << alerts.list();
    EXPECT_EQ(readFile(stateFile), stateBefore) << "a failed load rewrites nothing";
    ASSERT_EQ(manager.getBankCount(), 2);
    EXPECT_TRUE(manager.isBankAvailable(0));
    EXPECT_FALSE(manager.isBankAvailable(1));
    EXPECT_EQ(nameOf(manager.getBankMetadata(1)), "Brass") << "the record the state remembered";
    EXPECT_TRUE(manager.isBankLoaded(brass));

    // Selected but away: nothing is read from it or written to it, and no file appears.
    int single = -1;
    EXPECT_EQ(manager.getSelectedBankCount(&single), 1);
    EXPECT_EQ(single, 1);
    EXPECT_FALSE(manager.holdsPatch(1));
    EXPECT_EQ(manager.writePatchToSelectedBank(1, slotBytes(1)), Manager::kStatusNoFile);
    EXPECT_EQ(manager.addPatchToSelectedBank(named("x"), slotBytes(2)), Manager::kStatusNoFile);
    QMSmartPtr<QMMetaData> meta;
    Bytes data;
    EXPECT_EQ(manager.readPatch(1, 1, meta, data), Manager::kStatusNoFile);
    EXPECT_FALSE(brass.exists());

    // Saved while away: still listed.
    ASSERT_TRUE(manager.saveState());
    ASSERT_EQ(bankEntries(readStateTree(stateFile)).size(), 2u);

    // The file comes back: selecting the bank again opens it.
    ASSERT_TRUE(aside.moveFileTo(brass));
    manager.clearBankSelection();
    manager.setBankSelected(1, true);
    EXPECT_TRUE(manager.isBankAvailable(1));
    EXPECT_TRUE(manager.holdsPatch(1));
    EXPECT_EQ(nameOf(manager.getPatchRow(1)), "Brass 1");

    Manager later(settings);
    EXPECT_TRUE(loadStateNow(later));
    EXPECT_TRUE(later.isBankAvailable(0));
    EXPECT_TRUE(later.isBankAvailable(1));
}

TEST_F(BankManagerState, ABankThatGoesDuringTheSessionIsReportedAndKept)
{
    Manager manager(settings);
    twoBanksSaved(manager);
    ASSERT_TRUE(strings.deleteFile());

    AlertDesk alerts;
    EXPECT_TRUE(manager.saveState());
    EXPECT_TRUE(alerts.saw("Bank state mismatch", "Have you moved or deleted bank files?")) << alerts.list();
    EXPECT_EQ(manager.getBankCount(), 2);
    EXPECT_FALSE(manager.isBankAvailable(0));
    const auto entries = bankEntries(readStateTree(stateFile));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(textOf(entries[0]->findChild(qmFourCC("path"))), strings.getFullPathName().toStdString());

    // Known to be away: later saves do not report it again.
    alerts.shown.clear();
    EXPECT_TRUE(manager.saveState());
    EXPECT_TRUE(alerts.shown.empty()) << alerts.list();
}

TEST_F(BankManagerState, APathListedTwiceIsOpenedOnce)
{
    makeBank(strings, "Strings", {0});
    makeBank(brass, "Brass", {1});
    const juce::File link = bankFile("link.qm_vlbank");
    ASSERT_EQ(::symlink(strings.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE(settings.createDirectory().wasOk());
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(qmFourCC("bmgr")));
    root->addChild(stateEntry(strings, false, "Strings"));
    root->addChild(stateEntry(strings, true, "Strings again"));
    root->addChild(stateEntry(link, false, "Strings by a link"));
    root->addChild(stateEntry(brass, false, "Brass"));
    writeStateTree(stateFile, root);

    AlertDesk alerts;
    Manager manager(settings);
    EXPECT_TRUE(loadStateNow(manager)) << alerts.list();
    ASSERT_EQ(manager.getBankCount(), 2);
    EXPECT_EQ(manager.getBankPath(0), strings.getFullPathName());
    EXPECT_EQ(manager.getBankPath(1), brass.getFullPathName());
    EXPECT_FALSE(manager.isBankSelected(0)) << "the first listing counts";

    // Writes through the one entry reach the file, and nothing else rewrites it behind them.
    manager.setBankSelected(0, true);
    ASSERT_EQ(manager.writePatchToSelectedBank(5, slotBytes(5, 9)), Manager::kStatusDone);
    ASSERT_EQ(manager.writePatchToSelectedBank(6, slotBytes(6, 9)), Manager::kStatusDone);
    QMBankFile reader;
    ASSERT_EQ(reader.open(strings, true), QMFilePacker::kStatusDone);
    EXPECT_EQ(reader.readSlotPatch(0), slotBytes(0));
    EXPECT_EQ(reader.readSlotPatch(5), slotBytes(5, 9));
    EXPECT_EQ(reader.readSlotPatch(6), slotBytes(6, 9));
}

TEST_F(BankManagerState, AStateFileThatCannotBeReadAnswersFailure)
{
    AlertDesk alerts;
    {
        // A folder where the state file should be.
        ASSERT_TRUE(stateFile.createDirectory().wasOk());
        Manager manager(settings);
        EXPECT_FALSE(loadStateNow(manager));
        EXPECT_TRUE(alerts.saw("Bank Librarian", "Could not open banks file.")) << alerts.list();
        EXPECT_TRUE(stateFile.isDirectory());
        alerts.shown.clear();
        EXPECT_FALSE(manager.saveState());
        EXPECT_TRUE(alerts.saw("Save Bank Librarian State", "Permissions or file path issue, could not save."));
    }
    alerts.shown.clear();
    {
        Manager manager; // no state file at all
        EXPECT_FALSE(loadStateNow(manager));
        EXPECT_TRUE(alerts.saw("Bank Librarian", "Could not open banks file.")) << alerts.list();
        EXPECT_FALSE(manager.saveState());
    }
}

TEST_F(BankManagerState, TheStateIsReplacedWholeOrNotAtAll)
{
    Manager manager(settings);
    twoBanksSaved(manager);
    ASSERT_TRUE(manager.saveState());
    const Bytes state = readFile(stateFile);
    const Bytes backup = readFile(backupFile);
    const ino_t before = inodeOf(stateFile);
    const auto siblings = [this] { return settings.getNumberOfChildFiles(juce::File::findFiles, ".qm_tmp-*"); };

    manager.setBankSelected(0, true); // something to write
    {
        AlertDesk alerts;
        const FileSizeLimit limit(64);
        EXPECT_FALSE(manager.saveState());
        // Which file, and the system's reason: a full disk is no permissions issue.
        const std::string text = "Could not save the list of banks to \"" + stateFile.getFullPathName().toStdString()
                                 + "\": " + std::strerror(EFBIG) + ". The file was left as it was.";
        EXPECT_TRUE(alerts.saw("Save Bank Librarian State", text.c_str())) << alerts.list();
    }
    EXPECT_EQ(readFile(stateFile), state) << "a failed save leaves the old state whole";
    EXPECT_EQ(readFile(backupFile), backup);
    EXPECT_EQ(siblings(), 0);

    ASSERT_TRUE(manager.saveState());
    EXPECT_NE(inodeOf(stateFile), before) << "the new state is renamed in, not written over the old one";
    EXPECT_EQ(siblings(), 0);
    EXPECT_EQ(readFile(backupFile), state);
    const auto entries = bankEntries(readStateTree(stateFile));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->findChild(qmFourCC("selc"))->getData()[0], 1);
}

TEST_F(BankManagerState, EntriesWithMissingPartsDoNotStopTheLoad)
{
    makeBank(strings, "Strings", {0});
    makeBank(brass, "Brass", {1});
    const juce::File pads = bankFile("Pads.qm_vlbank");
    makeBank(pads, "Pads", {2});
    ASSERT_TRUE(settings.createDirectory().wasOk());

    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(qmFourCC("bmgr")));
    // No 'selc' and no 'uuid': unselected, with a stamp of its own.
    {
        const QMSmartPtr<QMRiffPacker> full = stateEntry(strings, true, "Strings");
        QMSmartPtr<QMRiffPacker> entry(new QMRiffPacker(qmFourCC("bank")));
        entry->addChild(full->findChild(qmFourCC("path")));
        root->addChild(entry);
    }
    // An empty 'selc': unselected.
    {
        const QMSmartPtr<QMRiffPacker> full = stateEntry(brass, true, "Brass");
        QMSmartPtr<QMRiffPacker> entry(new QMRiffPacker(qmFourCC("bank")));
        entry->addChild(full->findChild(qmFourCC("uuid")));
        entry->addChild(full->findChild(qmFourCC("path")));
        entry->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("selc"))));
        root->addChild(entry);
    }
    // Entries that name no usable file: no path, a relative path, a path that is not text,
    // a path in an encoding that does not come back the same.
    root->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("bank"))));
    {
        QMSmartPtr<QMRiffPacker> entry(new QMRiffPacker(qmFourCC("bank")));
        entry->addChild(QMString("banks/Pads.qm_vlbank").packToRiff(qmFourCC("path")));
        root->addChild(entry);
    }
    {
        QMSmartPtr<QMRiffPacker> entry(new QMRiffPacker(qmFourCC("bank")));
        const uint8_t notText[] = {'/', 't', 0xFF, 0xFE, 'x', 0, 'y'};
        entry->addChild(QMString(notText, sizeof notText).packToRiff(qmFourCC("path")));
        root->addChild(entry);
    }
    {
        // '<' written the overlong way: read as one name, it would be saved as another.
        QMSmartPtr<QMRiffPacker> entry(new QMRiffPacker(qmFourCC("bank")));
        const std::string overlong = bankFolder.getFullPathName().toStdString() + "/P\xC0\xBC" "ds.qm_vlbank";
        entry->addChild(QMString(overlong.data(), static_cast<int32_t>(overlong.size())).packToRiff(qmFourCC("path")));
        root->addChild(entry);
    }
    // Something that is not a bank entry at all, and a whole one behind everything.
    root->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("junk"), "abc", 3)));
    root->addChild(stateEntry(pads, true, "Pads"));
    writeStateTree(stateFile, root);

    AlertDesk alerts;
    Manager manager(settings);
    EXPECT_FALSE(loadStateNow(manager)) << "entries without a usable path are failures";
    EXPECT_TRUE(alerts.saw("Bank Librarian", "Some bank files failed to load.")) << alerts.list();
    ASSERT_EQ(manager.getBankCount(), 3);
    EXPECT_EQ(manager.getBankPath(0), strings.getFullPathName());
    EXPECT_EQ(manager.getBankPath(1), brass.getFullPathName());
    EXPECT_EQ(manager.getBankPath(2), pads.getFullPathName());
    EXPECT_FALSE(manager.isBankSelected(0));
    EXPECT_FALSE(manager.isBankSelected(1));
    EXPECT_TRUE(manager.isBankSelected(2));
    EXPECT_FALSE(manager.getBankStamp(0).isNull());
    EXPECT_EQ(nameOf(manager.getBankMetadata(0)), "Strings") << "read from the bank file";
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(manager.isBankAvailable(i));
}

TEST_F(BankManagerState, ARememberedRecordWithoutATimeReadsTheSameAtEveryStart)
{
    ASSERT_TRUE(settings.createDirectory().wasOk());
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(qmFourCC("bmgr")));
    {
        // A bank that is away, remembered by a record that has a name and nothing else.
        const QMSmartPtr<QMRiffPacker> full = stateEntry(bankFile("Away.qm_vlbank"), false, "unused");
        QMSmartPtr<QMRiffPacker> entry(new QMRiffPacker(qmFourCC("bank")));
        entry->addChild(full->findChild(qmFourCC("uuid")));
        entry->addChild(full->findChild(qmFourCC("path")));
        QMSmartPtr<QMRiffPacker> meta(new QMRiffPacker(qmFourCC("meta")));
        meta->addChild(QMString("Away").packToRiff(qmFourCC("name")));
        entry->addChild(meta);
        root->addChild(entry);
    }
    writeStateTree(stateFile, root);

    Manager first(settings);
    EXPECT_FALSE(loadStateNow(first));
    ASSERT_TRUE(first.saveState());
    const Bytes saved = readFile(stateFile);
    QMMetaData remembered;
    remembered.unpackFromRiff(readStateTree(stateFile)->getChild(0)->findChild(qmFourCC("meta")));
    EXPECT_EQ(std::string(remembered.getName().getChars()), "Away");
    EXPECT_GT(remembered.getTime().length(), 0) << "saved with the time it was first read at";

    Manager second(settings);
    EXPECT_FALSE(loadStateNow(second));
    ASSERT_TRUE(second.saveState());
    EXPECT_EQ(readFile(stateFile), saved);
}

TEST_F(BankManagerState, TheSelectionFileHoldsTheSingleBankAndRow)
{
    Manager manager(settings);
    twoBanksSaved(manager); // Brass, index 1, is the single selected bank
    manager.setPatchSelected(5, true);
    EXPECT_EQ(readFile(selectionFile), (Bytes{1, 0, 0, 0, 5, 0, 0, 0}));
    manager.setPatchSelected(7, true);
    EXPECT_EQ(readFile(selectionFile), (Bytes{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    manager.setPatchSelected(5, false);
    EXPECT_EQ(readFile(selectionFile), (Bytes{1, 0, 0, 0, 7, 0, 0, 0}));
    manager.clearPatchSelection();
    EXPECT_FALSE(selectionFile.exists());
    manager.setPatchSelected(2, true);
    EXPECT_TRUE(selectionFile.exists());
    manager.clearBankSelection();
    EXPECT_FALSE(selectionFile.exists());
    // Without a single selected bank no row is selected and nothing is written.
    manager.setPatchSelected(2, true);
    EXPECT_FALSE(selectionFile.exists());
    EXPECT_FALSE(manager.isPatchSelected(2));
}

// A selection file the disk will not take is told, with the file and why, once however
// many clicks fail for the same reason, and again only after a write got through; the
// file keeps what it held.
TEST_F(BankManagerState, ASelectionFileThatCannotBeWrittenIsToldOnce)
{
    using velmora_test::FileFaults;
    Manager manager(settings);
    twoBanksSaved(manager);
    manager.setPatchSelected(5, true);
    const Bytes before = readFile(selectionFile);
    ASSERT_EQ(before, (Bytes{1, 0, 0, 0, 5, 0, 0, 0}));
    const struct {
        const char* name;
        FileFaults::Call call;
        int error;
    } cases[] = {
        {"write with ENOSPC", FileFaults::Call::write, ENOSPC},
        {"fsync with EIO", FileFaults::Call::fsync, EIO},
        {"rename with EIO", FileFaults::Call::rename, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlertDesk alerts;
        {
            const FileFaults faults(settings.getFullPathName().toStdString(), c.call, c.error);
            manager.setPatchSelected(5, false);
            manager.setPatchSelected(6, true);
            manager.clearPatchSelection();
            manager.setPatchSelected(5, true);
        }
        ASSERT_EQ(alerts.shown.size(), 1u) << alerts.list();
        EXPECT_EQ(alerts.shown[0].title, "Bank Librarian");
        EXPECT_TRUE(alerts.shown[0].text.startsWith("Could not save which bank and patch are selected.\n\n"))
            << alerts.shown[0].text;
        EXPECT_TRUE(alerts.shown[0].text.contains("\"" + selectionFile.getFullPathName() + "\""));
        EXPECT_TRUE(alerts.shown[0].text.contains(std::strerror(c.error))) << alerts.shown[0].text;
        EXPECT_EQ(settings.getNumberOfChildFiles(juce::File::findFiles, ".qm_tmp-*"), 0);
        // Written again once the disk takes it.
        manager.setPatchSelected(5, true);
        EXPECT_EQ(readFile(selectionFile), before);
        EXPECT_EQ(alerts.shown.size(), 1u) << alerts.list();
    }
}

TEST_F(BankManagerState, ARepairQuestionAnsweredLaterIsWaitedFor)
{
    {
        Manager manager(settings);
        twoBanksSaved(manager);
    }
    // Brass loses its last two slots' patches.
    {
        QMBankFile bank;
        ASSERT_EQ(bank.open(brass, true), QMFilePacker::kStatusDone);
        ASSERT_EQ(bank.writeCompartment(QMFilePacker::kTagPatchData, 63, 1, false, nullptr, 0), QMFilePacker::kStatusDone);
        ASSERT_EQ(bank.writeCompartment(QMFilePacker::kTagPatchData, 62, 1, false, nullptr, 0), QMFilePacker::kStatusDone);
    }
    const Bytes damaged = readFile(brass);

    for (const bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "repaired" : "declined");
        QuestionDesk desk(Mode::hold);
        AlertDesk alerts;
        Manager manager(settings);
        const LoadWatch load = startLoadState(manager);
        EXPECT_EQ(load->calls, 0);
        ASSERT_EQ(desk.pending.size(), 1u);
        EXPECT_EQ(desk.asked[0].title, "Bank File Damaged");
        // Meanwhile the whole list is there, the bank in question not yet available.
        ASSERT_EQ(manager.getBankCount(), 2);
        EXPECT_TRUE(manager.isBankAvailable(0));
        EXPECT_FALSE(manager.isBankAvailable(1));
        EXPECT_EQ(readFile(brass), damaged) << "nothing is changed before the user agrees";

        desk.answerHeld(repair);
        EXPECT_EQ(load->calls, 1);
        EXPECT_EQ(load->ok, repair);
        EXPECT_EQ(manager.isBankAvailable(1), repair);
        EXPECT_EQ(manager.getBankCount(), 2);
        if (repair) {
            EXPECT_TRUE(manager.holdsPatch(1)) << "the selected bank's rows follow it once it opened";
            QMBankFile reader;
            ASSERT_EQ(reader.open(brass, true), QMFilePacker::kStatusDone);
            EXPECT_TRUE(reader.hasBankStructure());
        } else {
            EXPECT_EQ(readFile(brass), damaged);
            EXPECT_TRUE(alerts.saw("Bank Librarian", "Some bank files failed to load.")) << alerts.list();
        }
    }

    // A manager that is gone before the answer comes: the answer finds nothing to do.
    QuestionDesk desk(Mode::hold);
    writeFile(brass, damaged);
    LoadWatch load;
    {
        Manager manager(settings);
        load = startLoadState(manager);
    }
    desk.answerHeld(false);
    EXPECT_EQ(load->calls, 0);
    EXPECT_EQ(readFile(brass), damaged);
}

} // namespace

// On a first run the list is saved once, when the starter bank goes in; damaged before it
// is saved again, it still has a backup to come back from.
TEST_F(BankManagerState, TheFirstSaveThatListsABankIsTheBackupToo)
{
    makeBank(strings, "Strings", {0}, 1);
    {
        Manager manager(settings);
        ASSERT_TRUE(loadStateNow(manager));
        ASSERT_TRUE(loadBankNow(manager, 0, strings));
    }
    const Bytes good = readFile(stateFile);
    ASSERT_EQ(bankEntries(readStateTree(stateFile)).size(), 1u);
    EXPECT_EQ(readFile(backupFile), good);

    writeFile(stateFile, damaged("cut file", good));
    QuestionDesk desk(Mode::no);
    AlertDesk alerts;
    Manager manager(settings);
    EXPECT_FALSE(loadStateNow(manager));
    ASSERT_EQ(manager.getBankCount(), 1) << alerts.list();
    EXPECT_EQ(manager.getBankPath(0), strings.getFullPathName());
    EXPECT_TRUE(manager.isBankAvailable(0));
}

// No backup that reads: "No" (keep) brings back the banks a first start lists, "Yes"
// (purge) starts empty. The damaged list is kept aside either way.
TEST_F(BankManagerState, NoWithoutASoundBackupBringsBackTheStarterBanks)
{
    makeBank(strings, "Strings", {0, 3}, 1);
    makeBank(brass, "Brass", {1}, 2);
    enum class Backup { none, damaged, listsNoBank };
    const struct {
        const char* name;
        bool purge;
        Backup backup;
        int banks;
    } cases[] = {
        {"No, no backup", false, Backup::none, 2},
        {"No, damaged backup", false, Backup::damaged, 2},
        {"No, a backup that lists no bank", false, Backup::listsNoBank, 2},
        {"Yes, no backup", true, Backup::none, 0},
    };
    // 'bmgr' with no child, with its checksum: what an empty list is saved as.
    Bytes emptyList = {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x01, 'r', 'g', 'm', 'b', 28, 0, 0, 0,
                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put32(emptyList, 24, referenceTreeChecksum(emptyList, 24));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(settings.deleteRecursively());
        ASSERT_TRUE(settings.createDirectory().wasOk());
        const Bytes broken = damaged("random bytes", {});
        writeFile(stateFile, broken);
        if (c.backup == Backup::damaged)
            writeFile(backupFile, damaged("random bytes", {}));
        if (c.backup == Backup::listsNoBank)
            writeFile(backupFile, emptyList);

        QuestionDesk desk(c.purge ? Mode::yes : Mode::no);
        AlertDesk alerts;
        Manager manager(settings);
        manager.setStarterBanks([this] { return juce::Array<juce::File>{strings, brass}; });
        EXPECT_FALSE(loadStateNow(manager));
        ASSERT_EQ(desk.asked.size(), 1u);
        ASSERT_EQ(manager.getBankCount(), c.banks) << alerts.list();
        for (int i = 0; i < c.banks; ++i) {
            EXPECT_EQ(manager.getBankPath(i), (i == 0 ? strings : brass).getFullPathName());
            EXPECT_TRUE(manager.isBankAvailable(i));
        }
        EXPECT_EQ(bankEntries(readStateTree(stateFile)).size(), static_cast<size_t>(c.banks));
        EXPECT_EQ(readFile(settings.getChildFile("Velmora_Banks.qm_bankmgr.damaged")), broken);
        if (c.purge)
            continue;
        // The banks that came back are the backup now, never the empty list written
        // before them: the list damaged once more brings them back again.
        EXPECT_EQ(bankEntries(readStateTree(backupFile)).size(), static_cast<size_t>(c.banks))
            << "the backup is " << readFile(backupFile).size() << " bytes";
        writeFile(stateFile, damaged("random bytes", {}));
        Manager again(settings);
        EXPECT_FALSE(loadStateNow(again));
        ASSERT_EQ(again.getBankCount(), c.banks) << alerts.list();
        for (int i = 0; i < c.banks; ++i)
            EXPECT_TRUE(again.isBankAvailable(i));
    }
}

// A list the system will not read (here: permission denied to an ordinary user) is no
// damaged one: the user is told which file and why, it stays where it is, and no save of
// that run replaces it.
TEST_F(BankManagerState, AStateTheSystemWillNotReadIsLeftAndNeverWrittenOver)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the check as another user";
    {
        Manager manager(settings);
        twoBanksSaved(manager);
    }
    const Bytes state = readFile(stateFile);
    // Folders an ordinary user may pass through; the list itself only root may read.
    for (juce::File folder = settings; folder.getFullPathName() != "/tmp" && folder.getFullPathName() != "/";
         folder = folder.getParentDirectory())
        ASSERT_EQ(::chmod(folder.getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_EQ(::chmod(stateFile.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ(::chmod(selectionFile.getFullPathName().toRawUTF8(), 0666), 0);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(10);
            AlertDesk alerts;
            Manager manager(settings);
            if (loadStateNow(manager))
                ::_exit(11);
            const juce::String told = alerts.shown.empty() ? juce::String() : alerts.shown[0].text;
            if (!told.startsWith("Could not open banks file.") || !told.contains(stateFile.getFullPathName())
                || !told.contains(std::strerror(EACCES))) {
                std::fprintf(stderr, "told: %s\n", told.toRawUTF8());
                ::_exit(12);
            }
            if (manager.saveState())
                ::_exit(13);
            std::fprintf(stderr, "left alone\n");
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "left alone");
    EXPECT_EQ(readFile(stateFile), state);
    EXPECT_EQ(settings.getNumberOfChildFiles(juce::File::findFiles, "*.damaged*"), 0);
}
