// The librarian model on real bank files: loadBank's checks and refusals (nothing created,
// nothing changed, nothing thrown), new banks, positions, the selection and the rows that
// follow it, slot writes, a full bank, removals and moves that follow what the file really
// holds, slot and bank indexes checked at both ends, read failures and exceptions reported,
// locked banks, the chooser's tree, and patch files turned into slots and back into a patch
// an engine part plays.

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../synth/engine/RenderEngineRig.h"
#include "BankManagerTestSupport.h"
#include "support/FileFaults.h"
#include "ui/patch_editor/QMPatchFile.h"

namespace {

using namespace velmora_bank_test;
using Mode = QuestionDesk::Mode;

// A slot's stored bytes as the bank file holds them.
Bytes storedIn(const juce::File& file, int slot)
{
    // The file is opened by a reader of its own, apart from the manager, so what comes back is
    // what the disk holds and not the manager's rows. The check is an EXPECT because gtest's
    // ASSERT macros need a function that returns void; a failed open is recorded and the read
    // still goes on.
    QMBankFile reader;
    EXPECT_EQ(reader.open(file, true), QMFilePacker::kStatusDone);
    return reader.readSlotPatch(slot);
}

// Same separate reader as storedIn, for the slot's record instead of its patch. Comparing this
// with getPatchRow tells a name that reached the file from one that only changed in the rows.
std::string storedName(const juce::File& file, int slot)
{
    QMBankFile reader;
    EXPECT_EQ(reader.open(file, true), QMFilePacker::kStatusDone);
    return nameOf(reader.readSlotMetadata(slot));
}

// The header's version words changed and the checksum stamped again.
void setVersion(const juce::File& file, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    // Four 32-bit words at offsets 16, 20, 24 and 28. The checksum has to be stamped after the
    // last of them: a bank with a stale checksum is refused as "Not a bank file", which would hide
    // the version answer the test is after.
    Bytes bytes = readFile(file);
    put32(bytes, 16, a);
    put32(bytes, 20, b);
    put32(bytes, 24, c);
    put32(bytes, 28, d);
    stampChecksum(bytes);
    writeFile(file, bytes);
}

class BankFileManagerTest : public ::testing::Test {
protected:
    // The folder has to exist before a test writes banks into it, and the manager reads its state
    // from a settings folder that holds nothing yet. A fatal failure here makes gtest skip the
    // test body.
    void SetUp() override
    {
        ASSERT_TRUE(bankFolder.createDirectory().wasOk());
        ASSERT_TRUE(loadStateNow(manager));
    }

    // Builds the path and touches nothing on disk, so it serves equally for banks that are to be
    // missing.
    juce::File bankFile(const std::string& name) const { return bankFolder.getChildFile(name.c_str()); }

    // One bank loaded at the end of the list, selected alone.
    void loadAndSelect(const juce::File& file)
    {
        // The bank count is the index just past the end, so the load appends, and afterwards the
        // new bank sits at count - 1. An ASSERT that fails here leaves this helper alone; the
        // calling test carries on.
        ASSERT_TRUE(loadBankNow(manager, manager.getBankCount(), file));
        manager.clearBankSelection();
        manager.setBankSelected(manager.getBankCount() - 1, true);
    }

    // Counts the 'bank' entries in the saved state, not in the manager's list. -1 stands for a
    // state file that gave no tree, so it can't be taken for a saved list with 0 banks.
    int bankEntriesSaved() const
    {
        const QMSmartPtr<QMRiffPacker> tree = readStateTree(manager.getStateFile());
        return tree ? tree->countChildren(qmFourCC("bank")) : -1;
    }

    // One entry for each of the 64 slots in order, so an index into the result is a slot number.
    // The rows belong to the single selected bank, so one has to be selected first.
    std::vector<std::string> rowNames()
    {
        std::vector<std::string> names;
        for (int slot = 0; slot < 64; ++slot)
            names.push_back(nameOf(manager.getPatchRow(slot)));
        return names;
    }

    // The order of these members matters. settings and bankFolder are built from scratch, and
    // manager from settings; on the way out manager is destroyed first, while the folder it works
    // in is still there.
    ScratchFolder scratch;
    juce::File settings = scratch.get().getChildFile("settings");
    juce::File bankFolder = scratch.get().getChildFile("banks");
    Manager manager{settings};
};

TEST_F(BankFileManagerTest, LoadBankChecksKindVersionChecksumAndStructure)
{
    // A good bank stays listed throughout, so each case inserts in front of an existing entry and
    // a refused one has a list that could be disturbed.
    const juce::File first = bankFile("First.qm_vlbank");
    makeBank(first, "First", {0});
    ASSERT_TRUE(loadBankNow(manager, 0, first));

    // prepare changes a good bank just before the load. refusal is the alert text expected when
    // loads is false, and asks tells whether the load must put a question to the user before it
    // ends.
    struct Case {
        const char* name;
        std::function<void(const juce::File&)> prepare;
        bool loads;
        const char* refusal;
        bool asks;
    };
    const std::vector<Case> cases = {
        {"a whole bank", [](const juce::File&) {}, true, "", false},
        {"version 1.0.0.0", [](const juce::File& f) { setVersion(f, 1, 0, 0, 0); }, true, "", false},
        {"version 0.100", [](const juce::File& f) { setVersion(f, 0, 100, 0, 0); }, true, "", false},
        {"version 0.99", [](const juce::File& f) { setVersion(f, 0, 99, 9, 9); }, false, "Error:  Incompatible version.",
         false},
        {"another kind",
         [](const juce::File& f) {
             // The checksum is stamped again so that the refusal comes from the changed word at
             // offset 4 and not from the checksum, whose refusal has the same text.
             Bytes bytes = readFile(f);
             put32(bytes, 4, 0x61626364u);
             stampChecksum(bytes);
             writeFile(f, bytes);
         },
         false, "Error:  Not a bank file.", false},
        {"a broken checksum",
         [](const juce::File& f) {
             // One bit is flipped and the checksum deliberately left as it was.
             Bytes bytes = readFile(f);
             bytes[100] ^= 0x01;
             writeFile(f, bytes);
         },
         false, "Error:  Not a bank file.", false},
        {"not a container", [](const juce::File& f) { writeFile(f, text("just some text, no bank at all")); }, false,
         "Error:  Not a bank file.", false},
        {"missing patches, repair declined",
         [](const juce::File& f) {
             // The damage goes through QMBankFile's own writer rather than through raw bytes. This
             // is the one case that leads to a question, and since the desk answers no, the load
             // ends with the same refusal as a file of another kind.
             QMBankFile bank;
             ASSERT_EQ(bank.open(f, true), QMFilePacker::kStatusDone);
             ASSERT_EQ(bank.writeCompartment(QMFilePacker::kTagPatchData, 63, 1, false, nullptr, 0),
                       QMFilePacker::kStatusDone);
         },
         false, "Error:  Not a bank file.", true},
    };
    // Numbers the files, because the cases that load stay listed and a second load of a listed
    // path would be refused as already loaded.
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const juce::File file = bankFile("case" + std::to_string(index++) + ".qm_vlbank");
        makeBank(file, test.name, {2});
        test.prepare(file);
        // Taken after prepare, so the comparison below is with the damaged file as the load met
        // it. A repair made without consent would show up here.
        const Bytes before = readFile(file);
        const int count = manager.getBankCount();

        // Both desks are made anew for each case, so the question count and the alerts belong to
        // this case alone.
        QuestionDesk desk(Mode::no);
        AlertDesk alerts;
        bool loaded = false;
        EXPECT_NO_THROW(loaded = loadBankNow(manager, 0, file));
        EXPECT_EQ(loaded, test.loads);
        EXPECT_EQ(desk.asked.size(), test.asks ? 1u : 0u);
        if (test.loads) {
            ASSERT_EQ(manager.getBankCount(), count + 1);
            // Index 0 was asked for, so the new bank is first and those loaded before it have
            // moved down by one.
            EXPECT_EQ(manager.getBankPath(0), file.getFullPathName());
            EXPECT_EQ(nameOf(manager.getBankMetadata(0)), test.name);
            EXPECT_TRUE(manager.isBankAvailable(0));
            // Loading lists a bank but doesn't select it; callers that want its rows select it
            // themselves, as loadAndSelect does.
            EXPECT_FALSE(manager.isBankSelected(0));
        } else {
            EXPECT_TRUE(alerts.saw("Bank Load Failure", test.refusal)) << alerts.list();
            EXPECT_EQ(manager.getBankCount(), count) << "a refused bank leaves the list as it was";
            EXPECT_EQ(readFile(file), before) << "a refused bank is not changed";
            // A refused path must not linger as loaded, or a later attempt with a mended file
            // would be turned away as a duplicate.
            EXPECT_FALSE(manager.isBankLoaded(file));
        }
    }
}

TEST_F(BankFileManagerTest, AnEmptyOrMissingPathFailsCleanlyAndCreatesNothing)
{
    AlertDesk alerts;
    const juce::File missingFolder = bankFolder.getChildFile("not/there");
    const juce::File missing = missingFolder.getChildFile("Lost.qm_vlbank");
    const juce::File plain = bankFolder.getChildFile("plain.txt");
    writeFile(plain, text("a file, not a folder"));
    // A path that runs through a regular file. Creating a folder there fails with ENOTDIR whatever
    // the permissions are, so the case also holds when the tests run as root.
    const juce::File underAFile = plain.getChildFile("sub/New.qm_vlbank");

    struct Case {
        const char* name;
        juce::File file;
        bool create;
        const char* title;
        const char* text;
        int reason; // named after the file in the alert; 0: neither is
    } cases[] = {
        {"empty path", juce::File(), false, "Bank Load Failure", "Error:  No bank file given.", 0},
        {"empty path, new bank", juce::File(), true, "Bank Load Failure", "Error:  No bank file given.", 0},
        {"missing file", missing, false, "Bank Load Failure", "Error:  Bank file not found.  File moved?", 0},
        {"new bank where no folder can be made", underAFile, true, "Bank Creation Failure",
         "Error:  Could not create the bank file.", ENOTDIR},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The desk is shared by the cases, so older alerts go first; otherwise the second empty
        // path would find the first one's identical message.
        alerts.shown.clear();
        // Starts as true, so a call that throws before it assigns is also caught by the check that
        // follows.
        bool loaded = true;
        EXPECT_NO_THROW(loaded = test.create ? loadNewBankNow(manager, 0, test.file) : loadBankNow(manager, 0, test.file));
        EXPECT_FALSE(loaded);
        // The ASSERT below protects the later uses of this pointer: find gives null when no alert
        // has this title and text.
        const QMBankFileManager::Alert* shown = alerts.find(test.title, test.text);
        ASSERT_NE(shown, nullptr) << alerts.list();
        if (test.reason != 0) {
            EXPECT_TRUE(shown->text.contains(test.file.getFullPathName())) << shown->text;
            EXPECT_TRUE(shown->text.contains(std::strerror(test.reason))) << shown->text;
        }
        EXPECT_EQ(manager.getBankCount(), 0);
    }
    // The whole missing chain, "not" and "there", must still be absent: only the new-bank path may
    // make folders.
    EXPECT_FALSE(missingFolder.exists()) << "loading a missing bank creates nothing";
    EXPECT_EQ(readFile(plain), text("a file, not a folder"));
}

TEST_F(BankFileManagerTest, ANewBankIsNamedAfterItsFileAndNeverWrittenOverAListedOne)
{
    const juce::File pads = bankFile("Warm Pads.qm_vlbank");
    // Something already lies at the path, and a new bank replaces it. That differs from the second
    // half of the test, where the file belongs to a listed bank and must be kept.
    writeFile(pads, text("whatever was here before"));
    ASSERT_TRUE(loadNewBankNow(manager, 0, pads));
    ASSERT_EQ(manager.getBankCount(), 1);
    const QMSmartPtr<QMMetaData> record = manager.getBankMetadata(0);
    EXPECT_EQ(nameOf(record), "Warm Pads");
    EXPECT_GT(record->getTime().length(), 0);
    // Rows exist for a single selected bank, so the selection comes before the questions about
    // rows.
    manager.setBankSelected(0, true);
    EXPECT_EQ(manager.findFirstEmptyRow(), 0);
    for (int slot = 0; slot < 64; ++slot)
        EXPECT_FALSE(manager.holdsPatch(slot));
    // A slot without a patch is stored as a single zero byte, not as zero bytes of data.
    EXPECT_EQ(storedIn(pads, 0), Bytes{0});

    // A patch is written first so that the listed bank differs from a fresh one; if the next call
    // replaced the file, the byte comparison would notice.
    ASSERT_EQ(manager.writePatchToSelectedBank(4, slotBytes(4)), Manager::kStatusDone);
    const Bytes written = readFile(pads);
    AlertDesk alerts;
    EXPECT_FALSE(loadNewBankNow(manager, 1, pads));
    EXPECT_TRUE(alerts.saw("Bank Load Failure", "The bank file you selected is already loaded")) << alerts.list();
    EXPECT_EQ(readFile(pads), written) << "a listed bank is never replaced by a new one";
    // The ordinary load refuses a listed path as well, so a file can't appear twice in the list by
    // either way in.
    EXPECT_FALSE(loadBankNow(manager, 1, pads));
    EXPECT_EQ(manager.getBankCount(), 1);
}

TEST_F(BankFileManagerTest, BanksGoWhereTheyAreLoadedAndMoveAsABlock)
{
    const char* names[] = {"A", "B", "C", "D"};
    for (const char* name : names)
        makeBank(bankFile(std::string(name) + ".qm_vlbank"), name, {});
    ASSERT_TRUE(loadBankNow(manager, 0, bankFile("A.qm_vlbank")));
    ASSERT_TRUE(loadBankNow(manager, 7, bankFile("B.qm_vlbank"))); // clamped to the end
    ASSERT_TRUE(loadBankNow(manager, 1, bankFile("C.qm_vlbank"))); // A C B
    ASSERT_TRUE(loadBankNow(manager, -3, bankFile("D.qm_vlbank"))); // D A C B
    // The names have one letter each, so the concatenation reads as the list order.
    const auto order = [this] {
        std::string all;
        for (int i = 0; i < manager.getBankCount(); ++i)
            all += nameOf(manager.getBankMetadata(i));
        return all;
    };
    // The order as the state file has it, read without the manager. No test step here calls
    // saveState, so a match with order() shows that loads, moves and unloads save by themselves.
    // An unreadable tree gives an empty string.
    const auto savedOrder = [this] {
        std::string all;
        const QMSmartPtr<QMRiffPacker> tree = readStateTree(manager.getStateFile());
        for (int i = 0; tree && i < tree->getChildCount(); ++i) {
            QMMetaData record;
            record.unpackFromRiff(tree->getChild(i)->findChild(qmFourCC("meta")));
            all += record.getName().getChars();
        }
        return all;
    };
    EXPECT_EQ(order(), "DACB");
    EXPECT_EQ(savedOrder(), "DACB");

    // A failed load leaves every bank where it was.
    writeFile(bankFile("E.qm_vlbank"), text("not a bank"));
    // Index 1 is valid here, so the refusal comes from the file's contents alone.
    EXPECT_FALSE(loadBankNow(manager, 1, bankFile("E.qm_vlbank")));
    EXPECT_EQ(order(), "DACB");

    // [D A C B] with C and B selected: up gives D C B A, and again C B D A, then the block
    // is at the top and stays.
    manager.setBankSelected(2, true);
    manager.setBankSelected(3, true);
    // The block steps over its neighbour A: [D A C B] becomes [D C B A], with C and B still in the
    // same order relative to each other.
    ASSERT_TRUE(manager.shiftSelectedBanks(-1));
    EXPECT_EQ(order(), "DCBA");
    ASSERT_TRUE(manager.shiftSelectedBanks(-1));
    EXPECT_EQ(order(), "CBDA");
    // At the edge the call still answers true. True means nothing went wrong, not that something
    // moved.
    ASSERT_TRUE(manager.shiftSelectedBanks(-1));
    EXPECT_EQ(order(), "CBDA");
    EXPECT_EQ(savedOrder(), "CBDA");
    // Down again, D steps over the block: [C B D A] becomes [D C B A].
    ASSERT_TRUE(manager.shiftSelectedBanks(1));
    EXPECT_EQ(order(), "DCBA");
    // A distance of 2 is refused outright; it is not carried out as two single steps.
    EXPECT_FALSE(manager.shiftSelectedBanks(2));
    EXPECT_EQ(order(), "DCBA");

    // Unloading saves; an index out of range unloads nothing but still saves.
    ASSERT_TRUE(manager.unloadBank(0));
    EXPECT_EQ(order(), "CBA");
    EXPECT_EQ(savedOrder(), "CBA");
    // Three banks are left, so 3 is the first index past the end and -1 the first before the
    // start.
    EXPECT_FALSE(manager.unloadBank(3));
    EXPECT_FALSE(manager.unloadBank(-1));
    EXPECT_EQ(savedOrder(), "CBA");
}

TEST_F(BankFileManagerTest, RowsDescribeTheSingleSelectedBank)
{
    const juce::File a = bankFile("A.qm_vlbank");
    const juce::File b = bankFile("B.qm_vlbank");
    makeBank(a, "A", {0, 3});
    makeBank(b, "B", {1});
    ASSERT_TRUE(loadBankNow(manager, 0, a));
    ASSERT_TRUE(loadBankNow(manager, 1, b));

    // The odd starting value shows that the call writes the out value itself, and sets it to -1
    // when no single bank is selected.
    int single = 7;
    EXPECT_EQ(manager.getSelectedBankCount(&single), 0);
    EXPECT_EQ(single, -1);
    EXPECT_FALSE(manager.getPatchRow(0));

    manager.setBankSelected(0, true);
    EXPECT_EQ(manager.getSelectedBankCount(&single), 1);
    EXPECT_EQ(single, 0);
    EXPECT_TRUE(manager.holdsPatch(0));
    EXPECT_FALSE(manager.holdsPatch(1));
    EXPECT_TRUE(manager.holdsPatch(3));
    EXPECT_EQ(nameOf(manager.getPatchRow(3)), "A 3");
    // Slots 0 and 3 are filled, so the first gap is 1.
    EXPECT_EQ(manager.findFirstEmptyRow(), 1);
    manager.setPatchSelected(3, true);
    int row = 0;
    EXPECT_EQ(manager.getSelectedPatchCount(&row), 1);
    EXPECT_EQ(row, 3);

    // Two banks selected: no rows.
    manager.setBankSelected(1, true);
    // With two banks selected there is no single index to give, so the out value returns to -1
    // although the count is not zero. The patch selection goes along with the rows.
    EXPECT_EQ(manager.getSelectedBankCount(&single), 2);
    EXPECT_EQ(single, -1);
    EXPECT_FALSE(manager.holdsPatch(0));
    EXPECT_EQ(manager.getSelectedPatchCount(&row), 0);
    EXPECT_EQ(row, -1);
    EXPECT_FALSE(manager.getPatchRow(3));
    // This status is distinct from kStatusFailed, so a caller can tell a missing single selection
    // from a write that was refused.
    EXPECT_EQ(manager.writePatchToSelectedBank(5, slotBytes(5)), Manager::kStatusNoSingleBank);

    // B alone: its rows; moving banks keeps the rows with their bank.
    manager.setBankSelected(0, false);
    // Dropping A from the selection leaves B as the single bank, and its rows arrive without a
    // further call.
    EXPECT_TRUE(manager.holdsPatch(1));
    EXPECT_FALSE(manager.holdsPatch(0));
    EXPECT_EQ(nameOf(manager.getPatchRow(1)), "B 1");
    manager.setPatchSelected(1, true);
    // B goes from index 1 to 0. The selected row must follow the bank and not the index, or row 1
    // would now describe A.
    ASSERT_TRUE(manager.shiftSelectedBanks(-1));
    EXPECT_EQ(manager.getBankPath(0), b.getFullPathName());
    EXPECT_TRUE(manager.isPatchSelected(1));

    // Back to A after another bank: fresh rows, nothing selected.
    manager.clearBankSelection();
    // A is at index 1 since the move above. Row 1 was selected in B, and that selection must not
    // carry over.
    manager.setBankSelected(1, true);
    EXPECT_EQ(manager.getSelectedPatchCount(&row), 0);
    EXPECT_EQ(nameOf(manager.getPatchRow(0)), "A 0");
}

TEST_F(BankFileManagerTest, SlotWritesReachTheFileAndTheRows)
{
    const juce::File file = bankFile("Keys.qm_vlbank");
    makeBank(file, "Keys", {0});
    loadAndSelect(file);
    // A copy of the stamp, so the later comparison is with the value from before the write.
    const QMUuid stamp = manager.getBankStamp(0);

    // The checks that follow look at three places: the row, which is also selected by the write,
    // the file through a separate reader, and the file through the manager.
    ASSERT_EQ(manager.writePatchToSelectedBank(2, slotBytes(2, 5)), Manager::kStatusDone);
    EXPECT_TRUE(manager.holdsPatch(2));
    EXPECT_TRUE(manager.isPatchSelected(2));
    EXPECT_FALSE(manager.getBankStamp(0) == stamp) << "a slot write gives the bank a new stamp";
    EXPECT_EQ(storedIn(file, 2), slotBytes(2, 5));
    EXPECT_EQ(manager.readSelectedBankPatchData(2), slotBytes(2, 5));

    // A record for a slot without a patch does not make it hold one.
    ASSERT_EQ(manager.writeSlotMetadataToSelectedBank(9, named("nine")), Manager::kStatusDone);
    EXPECT_FALSE(manager.holdsPatch(9));
    EXPECT_EQ(nameOf(manager.getPatchRow(9)), "nine");
    // The name is in the row and in the file, while the slot's patch bytes stay at the single zero
    // byte. Whether a slot holds a patch is thus decided by its patch data and not by its record.
    EXPECT_EQ(storedName(file, 9), "nine");
    EXPECT_EQ(storedIn(file, 9), Bytes{0});
    // A null record is refused, unlike empty patch bytes, which have a meaning of their own: they
    // empty the slot.
    EXPECT_EQ(manager.writeSlotMetadataToSelectedBank(9, QMSmartPtr<QMMetaData>()), Manager::kStatusFailed);

    // Record and patch together; empty bytes empty the slot.
    ASSERT_EQ(manager.writeSlotToSelectedBank(10, named("ten"), slotBytes(10)), Manager::kStatusDone);
    EXPECT_TRUE(manager.holdsPatch(10));
    EXPECT_EQ(storedName(file, 10), "ten");
    EXPECT_EQ(storedIn(file, 10), slotBytes(10));
    // Empty input is stored as the one zero byte of an empty slot, the same form a new bank has.
    ASSERT_EQ(manager.writePatchToSelectedBank(10, {}), Manager::kStatusDone);
    EXPECT_FALSE(manager.holdsPatch(10));
    EXPECT_EQ(storedIn(file, 10), Bytes{0});

    // Adding goes to the first empty slot, which becomes the only selected row.
    int slot = -1;
    // Slots 0 and 2 hold patches, so the first gap is 1. Slot 9 has a record and slot 10 was
    // emptied, and neither comes into play because the search starts from the top.
    ASSERT_EQ(manager.addPatchToSelectedBank(named("added"), slotBytes(1), &slot), Manager::kStatusDone);
    EXPECT_EQ(slot, 1);
    int row = -1;
    // Rows 2 and 10 were written earlier; after an add just the new row may be selected.
    EXPECT_EQ(manager.getSelectedPatchCount(&row), 1);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(storedName(file, 1), "added");
    // Eight bytes that fit bank 0 and row 1 as two little-endian 32-bit numbers.
    EXPECT_EQ(readFile(manager.getSelectionFile()), (Bytes{0, 0, 0, 0, 1, 0, 0, 0}));
    // Adding a patch of no bytes is refused, where writePatchToSelectedBank would take it as a
    // request to empty a slot. The out value goes back to -1, so the slot from the last success
    // can't be reused by mistake.
    EXPECT_EQ(manager.addPatchToSelectedBank(named("nothing"), {}, &slot), Manager::kStatusFailed);
    EXPECT_EQ(slot, -1);
}

TEST_F(BankFileManagerTest, AFullBankRefusesAnotherPatchAndStaysLoaded)
{
    const juce::File file = bankFile("Full.qm_vlbank");
    makeBank(file, "Full", allSlots());
    loadAndSelect(file);
    // 64 is one past the last row and means that no row is empty. Callers must check for it before
    // they use it as a slot.
    EXPECT_EQ(manager.findFirstEmptyRow(), 64);
    const Bytes before = readFile(file);

    AlertDesk alerts;
    // Starts at 0, a valid slot, so that -1 afterwards shows the failed add has reset it.
    int slot = 0;
    EXPECT_EQ(manager.addPatchToSelectedBank(named("one too many"), slotBytes(3), &slot), Manager::kStatusFailed);
    EXPECT_EQ(slot, -1);
    EXPECT_TRUE(alerts.saw("Bank Full", "Every slot of this bank holds a patch.  Remove a patch to make room for another."))
        << alerts.list();
    // The window's way of adding: the first empty row is 64, which does not exist.
    EXPECT_EQ(manager.writePatchToSelectedBank(64, slotBytes(3)), Manager::kStatusFailed);
    EXPECT_EQ(manager.writeSlotMetadataToSelectedBank(64, named("x")), Manager::kStatusFailed);
    EXPECT_EQ(manager.writeSlotToSelectedBank(64, named("x"), slotBytes(3)), Manager::kStatusFailed);
    // An index out of range must be turned down before the file is touched. Treated as a file
    // error, it would raise this alert and could make a healthy bank unavailable.
    EXPECT_FALSE(alerts.saw("File I/O Exception", "Failed to access.  File moved?")) << alerts.list();

    EXPECT_EQ(readFile(file), before);
    ASSERT_EQ(manager.getBankCount(), 1);
    EXPECT_TRUE(manager.isBankAvailable(0));
    EXPECT_TRUE(manager.isBankSelected(0));
    EXPECT_TRUE(manager.holdsPatch(63));
    EXPECT_EQ(bankEntriesSaved(), 1);
}

// A slot write the disk refuses, every way a disk refuses one: the bank stays byte for byte
// what it was, nothing is left beside it, the row keeps what the file holds, and the alert
// names the bank file and the system's reason after the librarian's own words.
TEST_F(BankFileManagerTest, AWriteTheDiskRefusesLeavesTheBankAndNamesItAndWhy)
{
    using velmora_test::FileFaults;
    const char* const refused = "Could not write to the bank file.  Disk full or write-protected?";
    // fromCall is the number of the first matching call that fails, counted from 1. With 2, the
    // first write goes through and the next meets the error, so the refusal comes when part of the
    // data is already out.
    struct Case {
        const char* name;
        FileFaults::Call call;
        int error;
        int fromCall;
    } cases[] = {
        {"a write with ENOSPC, after the first", FileFaults::Call::write, ENOSPC, 2},
        {"the first write with EIO", FileFaults::Call::write, EIO, 1},
        {"fsync with EIO", FileFaults::Call::fsync, EIO, 1},
        {"rename with EIO", FileFaults::Call::rename, EIO, 1},
        {"reading the old slots with EIO", FileFaults::Call::read, EIO, 1},
    };
    const juce::File file = bankFile("Faults.qm_vlbank");
    makeBank(file, "Faults", {0, 1, 2});
    loadAndSelect(file);
    const Bytes before = readFile(file);
    // Run after each case, when the injected error is gone. The ASSERT inside ends this lambda and
    // not the test, so one missing alert doesn't keep the other cases from running.
    const auto checkRefused = [&](const AlertDesk& alerts, int error) {
        const QMBankFileManager::Alert* shown = alerts.find("File I/O Exception", refused);
        ASSERT_NE(shown, nullptr) << alerts.list();
        EXPECT_TRUE(shown->text.contains("\"" + file.getFullPathName() + "\"")) << shown->text;
        EXPECT_TRUE(shown->text.contains(std::strerror(error))) << shown->text;
        EXPECT_EQ(readFile(file), before);
        // The rename case and this pattern belong together: new contents go to a sibling that then
        // takes the bank's name, so a failure on the way has to remove the sibling.
        EXPECT_EQ(bankFolder.getNumberOfChildFiles(juce::File::findFiles, ".qm_tmp-*"), 0) << "a sibling was left";
        EXPECT_FALSE(manager.holdsPatch(5));
        EXPECT_TRUE(manager.isBankAvailable(0));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlertDesk alerts;
        {
            // The faults last for this inner block. They have to be gone before checkRefused reads
            // the bank, or the case with failing reads would spoil the comparison itself.
            const FileFaults faults(bankFolder.getFullPathName().toStdString(), c.call, c.error, c.fromCall);
            EXPECT_EQ(manager.writeSlotToSelectedBank(5, named("New"), slotBytes(5)), Manager::kStatusFailed);
            // Guards against an empty success: if the write path stopped making this call, the
            // case would no longer test anything.
            EXPECT_GE(FileFaults::calls(), c.fromCall) << "the fault was never met";
        }
        checkRefused(alerts, c.error);
    }

    // Mode 000, as an ordinary user: the bank is neither read nor replaced.
    if (::geteuid() == 0) {
        // The mode bits do not stop root, so the check runs in a child that gives up root. The
        // folder and those above it are opened up so that user can reach the bank, which leaves
        // the file's own mode as the reason for the refusal.
        ASSERT_EQ(::chmod(bankFolder.getFullPathName().toRawUTF8(), 0777), 0);
        for (juce::File above = bankFolder.getParentDirectory(); above.getFullPathName() != "/tmp" && !above.isRoot();
             above = above.getParentDirectory())
            ASSERT_EQ(::chmod(above.getFullPathName().toRawUTF8(), 0777), 0);
        ASSERT_EQ(::chmod(file.getFullPathName().toRawUTF8(), 0), 0);
        // In this style gtest starts the test program afresh for the child and runs this test up
        // to the statement below, instead of going on in a plain fork, which is risky in a process
        // with threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The group is given up before the user, since without root the group can no longer be
        // changed. The exit codes tell the steps apart: 10 for the change of user, 11 for a write
        // that was not refused, 12 for a wrong alert. _exit runs no destructors, so the child does
        // not clean up the fixture's folder.
        EXPECT_EXIT(
            {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(10);
                AlertDesk alerts;
                if (manager.writeSlotToSelectedBank(5, named("New"), slotBytes(5)) != Manager::kStatusFailed)
                    ::_exit(11);
                const QMBankFileManager::Alert* shown = alerts.find("File I/O Exception", refused);
                if (shown == nullptr || !shown->text.contains(file.getFullPathName())
                    || !shown->text.contains(std::strerror(EACCES))) {
                    // Goes to the child's stderr, which gtest prints when the expected exit or
                    // text doesn't match, so the alerts that were shown can be read there.
                    std::fprintf(stderr, "told: %s\n", alerts.list().c_str());
                    ::_exit(12);
                }
                std::fprintf(stderr, "left alone\n");
                ::_exit(0);
            },
            ::testing::ExitedWithCode(0), "left alone");
        ASSERT_EQ(::chmod(file.getFullPathName().toRawUTF8(), 0644), 0);
        EXPECT_EQ(readFile(file), before);
    }

    // A full disk: a small file system mounted for the bank alone, filled to the last page.
    const juce::File disk = bankFolder.getChildFile("disk");
    ASSERT_TRUE(disk.createDirectory().wasOk());
    // Mounting needs privileges that many test machines don't give. The cases above have run by
    // then, so skipping here drops the full-disk part alone.
    if (::mount("tmpfs", disk.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "the full-disk case needs a tmpfs, which cannot be mounted here (" << std::strerror(errno) << ")";
    }
    // A guard, so the mount also goes when an ASSERT leaves the test early. It runs before the
    // fixture removes its folder, and the detaching form succeeds even if a file on the mount is
    // still open.
    struct Unmount {
        juce::File at;
        ~Unmount() { ::umount2(at.getFullPathName().toRawUTF8(), MNT_DETACH); }
    } unmount{disk};
    const juce::File onDisk = disk.getChildFile("Full.qm_vlbank");
    // The bank has to be made and loaded while there is room; the filler takes the rest
    // afterwards.
    makeBank(onDisk, "Full", {0, 1});
    // The bank from the earlier cases stays at index 0. This one is appended and selected alone,
    // so the write below goes to the small disk.
    loadAndSelect(onDisk);
    const Bytes full = readFile(onDisk);
    const int filler = ::open(disk.getChildFile("filler").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(filler, 0);
    // 256k is 64 pages of 4096 bytes. Writing page by page until write returns 0 or -1 takes what
    // the bank left over.
    const std::vector<char> page(4096, 'f');
    while (::write(filler, page.data(), page.size()) > 0) {
    }
    ::close(filler);
    AlertDesk alerts;
    // No injected error this time: the ENOSPC that the alert must name comes from the file system
    // itself.
    EXPECT_EQ(manager.writeSlotToSelectedBank(5, named("New"), slotBytes(5)), Manager::kStatusFailed);
    const QMBankFileManager::Alert* shown = alerts.find("File I/O Exception", refused);
    ASSERT_NE(shown, nullptr) << alerts.list();
    EXPECT_TRUE(shown->text.contains(onDisk.getFullPathName())) << shown->text;
    EXPECT_TRUE(shown->text.contains(std::strerror(ENOSPC))) << shown->text;
    EXPECT_EQ(readFile(onDisk), full);
    EXPECT_EQ(disk.getNumberOfChildFiles(juce::File::findFiles, ".qm_tmp-*"), 0);
}

TEST_F(BankFileManagerTest, RemovedPatchesFollowWhatTheFileReallyHolds)
{
    const juce::File file = bankFile("Remove.qm_vlbank");
    makeBank(file, "Remove", {1, 2, 3});
    loadAndSelect(file);
    const QMUuid stamp = manager.getBankStamp(0);

    // A write that fails half-way: nothing cleared, no row changed.
    manager.setPatchSelected(1, true);
    manager.setPatchSelected(2, true);
    // Slots 1 and 2 are both to be cleared, so a write that stopped between them would show up as
    // a difference from these bytes.
    const Bytes before = readFile(file);
    {
        AlertDesk alerts;
        // The limit holds for this block, so the checks and the real removal below run without it.
        const FileSizeLimit limit(100);
        // The return value counts the patches that were removed. Slot 1 must not be reported or
        // cleared when the write as a whole failed.
        EXPECT_EQ(manager.removeSelectedPatches(), 0);
        EXPECT_TRUE(alerts.saw("File I/O Exception",
                               "Could not write to the bank file.  Disk full or write-protected?"))
            << alerts.list();
    }
    EXPECT_EQ(readFile(file), before);
    EXPECT_TRUE(manager.holdsPatch(1));
    EXPECT_TRUE(manager.holdsPatch(2));
    EXPECT_TRUE(manager.isPatchSelected(1));
    EXPECT_TRUE(manager.isBankAvailable(0)) << "a refused write does not unload the bank";
    // The stamp changes with the contents, so after a refused write it must still be the old one.
    EXPECT_TRUE(manager.getBankStamp(0) == stamp);

    // Now for real, with an empty row selected too.
    manager.setPatchSelected(5, true);
    // Rows 1, 2 and 5 are selected, but 5 holds nothing: the answer is 2, and row 5 even keeps its
    // selection.
    EXPECT_EQ(manager.removeSelectedPatches(), 2);
    EXPECT_FALSE(manager.holdsPatch(1));
    EXPECT_FALSE(manager.holdsPatch(2));
    EXPECT_FALSE(manager.isPatchSelected(1));
    EXPECT_TRUE(manager.isPatchSelected(5)) << "an empty row is left alone";
    EXPECT_TRUE(manager.holdsPatch(3));
    // The record goes along with the patch, so no name is left on an empty row.
    EXPECT_EQ(nameOf(manager.getPatchRow(1)), "");
    EXPECT_EQ(storedIn(file, 1), Bytes{0});
    EXPECT_EQ(storedIn(file, 2), Bytes{0});
    EXPECT_EQ(storedIn(file, 3), slotBytes(3));
    EXPECT_FALSE(manager.getBankStamp(0) == stamp);
}

TEST_F(BankFileManagerTest, MovedPatchesFollowWhatTheFileReallyHolds)
{
    const juce::File file = bankFile("Move.qm_vlbank");
    makeBank(file, "Move", {2, 3, 4, 5, 6});
    loadAndSelect(file);
    manager.setPatchSelected(3, true);
    manager.setPatchSelected(4, true);

    // Down by one: slots 3, 4, 5 hold what were 5, 3, 4, in the rows and in the file.
    QuestionDesk desk(Mode::no);
    // Patch 5 steps over the block from slot 5 to slot 3, and patches 3 and 4 each go down by one.
    // The selection moves with them, from rows 3 and 4 to 4 and 5.
    ASSERT_TRUE(manager.shiftSelectedPatches(1));
    EXPECT_EQ(rowNames()[3], "Move 5");
    EXPECT_EQ(rowNames()[4], "Move 3");
    EXPECT_EQ(rowNames()[5], "Move 4");
    EXPECT_TRUE(manager.isPatchSelected(4));
    EXPECT_TRUE(manager.isPatchSelected(5));
    EXPECT_EQ(storedIn(file, 3), slotBytes(5));
    EXPECT_EQ(storedIn(file, 4), slotBytes(3));
    EXPECT_EQ(storedIn(file, 5), slotBytes(4));
    // A move that works asks nothing; the question checked below belongs to the refused one.
    EXPECT_TRUE(desk.asked.empty());

    // A swap the file refuses: no row moves.
    const Bytes before = readFile(file);
    // Names as well as bytes are kept, because rows and file could drift apart if the rows were
    // moved before the file had accepted the change.
    const std::vector<std::string> namesBefore = rowNames();
    {
        const FileSizeLimit limit(100);
        EXPECT_FALSE(manager.shiftSelectedPatches(-1));
    }
    // The refused swap leads to one question, answered no by the desk. The ASSERT also makes sure
    // there is an entry before asked[0] is read.
    ASSERT_EQ(desk.asked.size(), 1u);
    EXPECT_EQ(desk.asked[0].title, "Shift selected patches");
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(rowNames(), namesBefore);
    EXPECT_TRUE(manager.isPatchSelected(4));
    EXPECT_TRUE(manager.isPatchSelected(5));
    EXPECT_TRUE(manager.isBankAvailable(0));

    // Up again: back where they were; a block at the top edge stays.
    ASSERT_TRUE(manager.shiftSelectedPatches(-1));
    for (int slot : {2, 3, 4, 5, 6})
        EXPECT_EQ(storedIn(file, slot), slotBytes(slot));
    // Rows 3 and 4 are selected after the move up. They are dropped first, or they would move with
    // the next call and the file would change.
    manager.clearPatchSelection();
    manager.setPatchSelected(0, true);
    const Bytes atTop = readFile(file);
    // True although nothing moves, as with a block of banks at the top; the equal bytes show that
    // the contents stay put.
    EXPECT_TRUE(manager.shiftSelectedPatches(-1));
    EXPECT_EQ(readFile(file), atTop);
    // A distance of 0 is refused, unlike a valid distance at the edge.
    EXPECT_FALSE(manager.shiftSelectedPatches(0));

    // Without a single selected bank there is nothing to move.
    manager.clearBankSelection();
    EXPECT_TRUE(manager.shiftSelectedPatches(1));
}

TEST_F(BankFileManagerTest, SlotAndBankIndexesAreCheckedAtBothEnds)
{
    const juce::File file = bankFile("Edges.qm_vlbank");
    // The two end slots are filled, so the last lines of the test can read real patches at both
    // limits.
    makeBank(file, "Edges", {0, 63});
    loadAndSelect(file);
    manager.setPatchSelected(0, true);
    const Bytes before = readFile(file);
    // The saved selection is kept too: a stray setPatchSelected with a bad index could leave the
    // bank alone and still change this file.
    const Bytes selection = readFile(manager.getSelectionFile());

    AlertDesk alerts;
    // -1 and 64 are the first values outside the range at each end. INT_MIN and INT_MAX are there
    // for index arithmetic, which would overflow if something were added or taken away before the
    // check.
    for (int slot : {-1, 64, 65, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(slot);
        EXPECT_FALSE(manager.isPatchSelected(slot));
        EXPECT_FALSE(manager.holdsPatch(slot));
        EXPECT_FALSE(manager.getPatchRow(slot));
        manager.setPatchSelected(slot, true);
        EXPECT_TRUE(manager.readSelectedBankPatchData(slot).empty());
        EXPECT_EQ(manager.writePatchToSelectedBank(slot, slotBytes(1)), Manager::kStatusFailed);
        EXPECT_EQ(manager.writeSlotMetadataToSelectedBank(slot, named("x")), Manager::kStatusFailed);
        EXPECT_EQ(manager.writeSlotToSelectedBank(slot, named("x"), slotBytes(1)), Manager::kStatusFailed);
        QMSmartPtr<QMMetaData> meta;
        Bytes data;
        // A bad slot gives kStatusNoFile when reading and kStatusFailed when writing, and the out
        // values stay empty.
        EXPECT_EQ(manager.readPatch(0, slot, meta, data), Manager::kStatusNoFile);
        EXPECT_FALSE(meta);
        EXPECT_TRUE(data.empty());
        EXPECT_FALSE(manager.readSlotMetadata(0, slot));
    }
    // One bank is listed, so 0 is the single valid index and 1 is already past the end.
    for (int bank : {-1, 1, 2, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(bank);
        EXPECT_FALSE(manager.isBankSelected(bank));
        EXPECT_FALSE(manager.isBankAvailable(bank));
        EXPECT_FALSE(manager.getBankMetadata(bank));
        EXPECT_TRUE(manager.getBankPath(bank).isEmpty());
        manager.setBankSelected(bank, true);
        EXPECT_EQ(manager.writeBankMetadataToFile(bank), Manager::kStatusNoFile);
        QMSmartPtr<QMMetaData> meta;
        Bytes data;
        EXPECT_EQ(manager.readPatch(bank, 0, meta, data), Manager::kStatusNoFile);
        EXPECT_FALSE(manager.readSlotMetadata(bank, 0));
        EXPECT_FALSE(manager.unloadBank(bank));
    }
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(readFile(manager.getSelectionFile()), selection);
    EXPECT_EQ(manager.getBankCount(), 1);
    int single = -1;
    EXPECT_EQ(manager.getSelectedBankCount(&single), 1);
    EXPECT_EQ(single, 0);
    // The out pointer may be null when just the count is wanted.
    EXPECT_EQ(manager.getSelectedPatchCount(nullptr), 1);
    // Bad indexes are answered by the return value alone; no alert may reach the user for them.
    EXPECT_TRUE(alerts.shown.empty()) << alerts.list();

    // The last slot is reachable, and the first.
    QMSmartPtr<QMMetaData> meta;
    Bytes data;
    ASSERT_EQ(manager.readPatch(0, 63, meta, data), Manager::kStatusDone);
    EXPECT_EQ(data, slotBytes(63));
    ASSERT_EQ(manager.readPatch(0, 0, meta, data), Manager::kStatusDone);
    EXPECT_EQ(data, slotBytes(0));
}

TEST_F(BankFileManagerTest, ReadFailuresAndExceptionsAreReportedAndAnswerFailure)
{
    const juce::File file = bankFile("Fragile.qm_vlbank");
    makeBank(file, "Fragile", {0, 1});
    // The intact bytes, put back several times below to bring the file to life again.
    const Bytes whole = readFile(file);
    loadAndSelect(file);
    AlertDesk alerts;

    // The file cut short behind the librarian's back: the read stops and says why.
    writeFile(file, Bytes(whole.begin(), whole.begin() + 200));
    QMSmartPtr<QMMetaData> meta;
    Bytes data;
    // The bank was loaded whole, and the cut to 200 bytes comes afterwards, so the read meets a
    // compartment that lies beyond the new end. The outer macro adds that this must be answered
    // with a status and not with an exception.
    EXPECT_NO_THROW(EXPECT_EQ(manager.readPatch(0, 1, meta, data), Manager::kStatusFailed));
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(alerts.saw("File I/O Exception", "Compartment reaches past the end of the file.  File changed?"))
        << alerts.list();
    EXPECT_EQ(manager.getBankCount(), 1) << "the bank stays listed";
    // Being listed and being available are separate things. The failed read takes away the second,
    // and with it the rows, so the user keeps the entry.
    EXPECT_FALSE(manager.isBankAvailable(0));
    EXPECT_FALSE(manager.holdsPatch(0));
    // kStatusNoFile and not kStatusFailed: the bank is already known to be unavailable, so the
    // write is turned down without trying the file.
    EXPECT_EQ(manager.writePatchToSelectedBank(3, slotBytes(3)), Manager::kStatusNoFile);
    EXPECT_EQ(readFile(file).size(), 200u) << "nothing is written to a bank that could not be read";

    // Whole again: reading opens it anew.
    writeFile(file, whole);
    // A read tries an unavailable bank again and makes it available when the file opens. The rows
    // are refreshed separately below.
    ASSERT_EQ(manager.readPatch(0, 1, meta, data), Manager::kStatusDone);
    EXPECT_EQ(data, slotBytes(1));
    EXPECT_TRUE(manager.isBankAvailable(0));
    manager.refreshRows();
    EXPECT_TRUE(manager.holdsPatch(1));

    // Rows reloaded from a file that went: reported, rows empty, still listed.
    alerts.shown.clear();
    ASSERT_TRUE(file.deleteFile());
    // refreshRows finds the loss by itself here; no read or write has come between the deletion
    // and this call.
    manager.refreshRows();
    EXPECT_FALSE(manager.holdsPatch(0));
    EXPECT_EQ(manager.getBankCount(), 1);
    EXPECT_FALSE(manager.isBankAvailable(0));
    EXPECT_TRUE(manager.readSelectedBankPatchData(0).empty());

    // The bank record written to a file that went: reported, not swallowed, not recreated.
    writeFile(file, whole);
    manager.refreshRows();
    // The bank has to be available again before the next deletion, or the write would be turned
    // down early and never meet the missing file.
    ASSERT_TRUE(manager.isBankAvailable(0));
    ASSERT_TRUE(file.deleteFile());
    alerts.shown.clear();
    manager.getBankMetadata(0)->setName("Renamed");
    // The first write discovers that the file is gone, answers kStatusFailed and marks the bank
    // unavailable. The later writeSelectedBankMetadataToFile therefore answers kStatusNoFile.
    EXPECT_EQ(manager.writeBankMetadataToFile(0), Manager::kStatusFailed);
    EXPECT_TRUE(alerts.saw("File I/O Exception", "Failed to access.  File moved?")) << alerts.list();
    EXPECT_FALSE(file.exists());
    EXPECT_FALSE(manager.isBankAvailable(0));
    EXPECT_EQ(manager.writeSelectedBankMetadataToFile(), Manager::kStatusNoFile);
    EXPECT_EQ(manager.getBankCount(), 1);

    // A bank whose file is there writes its record.
    writeFile(file, whole);
    manager.refreshRows();
    manager.getBankMetadata(0)->setName("Renamed");
    EXPECT_EQ(manager.writeSelectedBankMetadataToFile(), Manager::kStatusDone);
    // A reader apart from the manager, so the new name is known to be in the file and not just in
    // the manager's record.
    QMBankFile reader;
    ASSERT_EQ(reader.open(file, true), QMFilePacker::kStatusDone);
    EXPECT_EQ(nameOf(reader.readBankMetadata()), "Renamed");
}

TEST_F(BankFileManagerTest, ALockedBankLocksWhatIsReadFromIt)
{
    const juce::File file = bankFile("Locked.qm_vlbank");
    makeBank(file, "Locked", {0});
    {
        // The lock is set on the bank's own record; the record of slot 0 is left as makeBank wrote
        // it. The block ends this QMBankFile before the manager loads the file.
        QMBankFile bank;
        ASSERT_EQ(bank.open(file, true), QMFilePacker::kStatusDone);
        QMSmartPtr<QMMetaData> record = named("Locked");
        record->setLocked(true);
        ASSERT_TRUE(bank.writeBankMetadata(record));
    }
    // The counterpart without a lock, so the test would notice if everything came back locked.
    const juce::File open = bankFile("Open.qm_vlbank");
    makeBank(open, "Open", {0});
    ASSERT_TRUE(loadBankNow(manager, 0, file));
    ASSERT_TRUE(loadBankNow(manager, 1, open));

    QMSmartPtr<QMMetaData> meta;
    Bytes data;
    ASSERT_EQ(manager.readPatch(0, 0, meta, data), Manager::kStatusDone);
    EXPECT_TRUE(meta->isLocked());
    // The same meta is used for both reads, so the lock from the first bank must not survive into
    // the second answer.
    ASSERT_EQ(manager.readPatch(1, 0, meta, data), Manager::kStatusDone);
    EXPECT_FALSE(meta->isLocked());
    manager.setBankSelected(0, true);
    // Rows carry the bank's lock just as readPatch does.
    EXPECT_TRUE(manager.getPatchRow(0)->isLocked());
    manager.clearBankSelection();
    manager.setBankSelected(1, true);
    EXPECT_FALSE(manager.getPatchRow(0)->isLocked());
}

TEST_F(BankFileManagerTest, TheChooserTreeListsEveryBankAndSlot)
{
    EXPECT_FALSE(manager.buildBankTree()) << "no bank, no tree";
    const juce::File a = bankFile("A.qm_vlbank");
    const juce::File b = bankFile("B.qm_vlbank");
    makeBank(a, "Alpha", {0, 5});
    makeBank(b, "Beta", {1});
    ASSERT_TRUE(loadBankNow(manager, 0, a));
    ASSERT_TRUE(loadBankNow(manager, 1, b));
    ASSERT_TRUE(b.deleteFile()); // away: listed with empty slots
    AlertDesk alerts;
    ASSERT_TRUE(manager.saveState());

    const QMSmartPtr<QMRiffPacker> tree = manager.buildBankTree();
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->getChunkId(), qmFourCC("item"));
    // One 'text' child for the title and one 'item' for each of the two banks.
    ASSERT_EQ(tree->getChildCount(), 3);
    EXPECT_EQ(tree->getChild(0)->getChunkId(), qmFourCC("text"));
    EXPECT_EQ(textOf(tree->getChild(0)), "root");
    // Beta has a patch in slot 1, but its file is gone, so no named slot is expected there. The
    // bank itself still appears under its name.
    const struct {
        const char* name;
        std::vector<std::pair<int, std::string>> named;
    } banks[] = {{"Alpha", {{0, "Alpha 0"}, {5, "Alpha 5"}}}, {"Beta", {}}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(banks[i].name);
        // Child 0 is the title, so bank i is child 1 + i. The slots below are shifted by one in
        // the same way.
        const QMSmartPtr<QMRiffPacker> item = tree->getChild(1 + i);
        EXPECT_EQ(item->getChunkId(), qmFourCC("item"));
        // 65 is the bank's own text plus its 64 slots; empty ones are listed too, so a position in
        // the tree always gives the slot.
        ASSERT_EQ(item->getChildCount(), 65);
        EXPECT_EQ(textOf(item->getChild(0)), banks[i].name);
        for (int slot = 0; slot < 64; ++slot) {
            std::string expected = "--empty--";
            for (const auto& [filled, name] : banks[i].named)
                if (filled == slot)
                    expected = name;
            const QMSmartPtr<QMRiffPacker> slotItem = item->getChild(1 + slot);
            EXPECT_EQ(slotItem->getChunkId(), qmFourCC("item"));
            ASSERT_EQ(slotItem->getChildCount(), 1);
            EXPECT_EQ(textOf(slotItem->getChild(0)), expected) << "slot " << slot;
        }
    }
}

TEST_F(BankFileManagerTest, PatchFilesBecomeSlotsAndComeBackAsPatchesAPartPlays)
{
    QMRenderEngine engine;
    engine.setActive(true);
    uint64_t partId = 0;
    ASSERT_EQ(engine.addPart(0, 0, false, &partId), kStatusDone);
    // The patch as the engine writes a part's patch, which is what a patch file carries.
    ASSERT_EQ(velmora_render_engine_test::loadAndWait(engine, static_cast<int64_t>(partId),
                                                      velmora_render_engine_test::sineBytes(engine, 0.25)),
              kStatusDone);
    // Asks for the size first and then fills a buffer of just that size. A failure in either step
    // gives empty bytes, which is why the first result is checked before it is used as the
    // reference.
    const auto partPatch = [&engine, partId] {
        int32_t size = 0;
        if (engine.getPartPatchSize(static_cast<int64_t>(partId), 0, &size) != kStatusDone || size <= 0)
            return Bytes();
        Bytes bytes(static_cast<size_t>(size));
        if (engine.writePartPatch(static_cast<int64_t>(partId), 0, bytes.data(), size) != kStatusDone)
            return Bytes();
        return bytes;
    };
    // The reference is what the engine writes and not the bytes that were loaded, so the
    // comparison at the end sets one engine output against another.
    const Bytes patch = partPatch();
    ASSERT_FALSE(patch.empty());

    const QMSmartPtr<QMRiffPacker> layout = QMPatchFile::makeLayoutChunk(1.5, 10.0, -20.0, 0.0);
    const QMSmartPtr<QMMetaData> record = named("Sine", "someone");
    // Packed with a checksum, because the split below is asked to verify it.
    const Bytes file = QMPatchFile::pack(
        QMPatchFile::build(patch.data(), static_cast<int32_t>(patch.size()), layout, record->packToRiff()), true);

    QMSmartPtr<QMMetaData> meta;
    Bytes stored;
    ASSERT_TRUE(Manager::splitPatchFile(file, true, meta, stored));
    EXPECT_EQ(nameOf(meta), "Sine");
    // The slot form: 'RIFF' { 'data' (the patch), 'pcom' }, packed without checksum.
    {
        const QMRiffPacker slot(stored.data(), static_cast<int32_t>(stored.size()), false);
        ASSERT_TRUE(slot.isValid());
        EXPECT_EQ(slot.getChunkId(), qmFourCC("RIFF"));
        ASSERT_EQ(slot.getChildCount(), 2);
        EXPECT_EQ(slot.getChild(0)->getChunkId(), qmFourCC("data"));
        EXPECT_EQ(Bytes(slot.getChild(0)->getData(), slot.getChild(0)->getData() + slot.getChild(0)->getDataSize()),
                  patch);
        EXPECT_EQ(slot.getChild(1)->getChunkId(), qmFourCC("pcom"));
        // The chunks are compared in packed form, which covers id, size and contents together.
        EXPECT_EQ(QMPatchFile::pack(slot.getChild(1), false), QMPatchFile::pack(layout, false));
        // The top byte of the word at offset 4 is zero when a tree was packed without a checksum.
        EXPECT_EQ(get32(stored, 4) >> 24, 0u) << "no checksum in a slot";
    }

    // Into a bank, and out again through a new librarian reading the saved state.
    const juce::File bank = bankFile("Sines.qm_vlbank");
    ASSERT_TRUE(loadNewBankNow(manager, 0, bank));
    manager.setBankSelected(0, true);
    int slot = -1;
    ASSERT_EQ(manager.addPatchToSelectedBank(meta, stored, &slot), Manager::kStatusDone);
    // The second manager knows the bank only through the saved state, so the state has to be
    // written before it loads.
    ASSERT_TRUE(manager.saveState());

    Manager later(settings);
    ASSERT_TRUE(loadStateNow(later));
    QMSmartPtr<QMMetaData> readMeta;
    Bytes readStored;
    // Reads by bank and slot index; no bank has been selected in the new manager.
    ASSERT_EQ(later.readPatch(0, slot, readMeta, readStored), Manager::kStatusDone);
    EXPECT_EQ(readStored, stored);
    const Bytes rebuilt = Manager::buildPatchTree(readMeta, readStored);
    ASSERT_FALSE(rebuilt.empty());

    QMPatchFile::Parts parts;
    ASSERT_EQ(QMPatchFile::readAnywhere(rebuilt.data(), rebuilt.size(), false, parts), QMPatchFile::Status::ok);
    ASSERT_TRUE(parts.data);
    // Copied out of parts, since these bytes are compared and then loaded into the engine.
    const Bytes played(parts.patchBytes(), parts.patchBytes() + parts.patchLength());
    EXPECT_EQ(played, patch);
    ASSERT_TRUE(parts.layout);
    EXPECT_EQ(QMPatchFile::pack(parts.layout, false), QMPatchFile::pack(layout, false));
    ASSERT_TRUE(parts.metadata);
    QMMetaData back;
    back.unpackFromRiff(parts.metadata);
    EXPECT_EQ(std::string(back.getName().getChars()), "Sine");
    EXPECT_EQ(std::string(back.getAuthor().getChars()), "someone");

    // Bytes that match could still be bytes the engine refuses, so the patch is really loaded into
    // the part and written out once more.
    ASSERT_EQ(velmora_render_engine_test::loadAndWait(engine, static_cast<int64_t>(partId), played), kStatusDone);
    EXPECT_EQ(partPatch(), patch) << "the part plays exactly the patch that went into the bank";
    engine.setActive(false);

    // Splitting the rebuilt tree gives the same slot again.
    QMSmartPtr<QMMetaData> againMeta;
    Bytes again;
    // The rebuilt tree is split without verification. An equal slot shows that going from slot to
    // patch file and back loses nothing and adds nothing.
    ASSERT_TRUE(Manager::splitPatchFile(rebuilt, false, againMeta, again));
    EXPECT_EQ(again, stored);
}

TEST_F(BankFileManagerTest, PatchFileSplitsAndRebuildsRefuseWhatHoldsNoPatch)
{
    const Bytes patch = slotBytes(40);
    const QMSmartPtr<QMRiffPacker> tree =
        QMPatchFile::build(patch.data(), static_cast<int32_t>(patch.size()), QMPatchFile::makeLayoutChunk(1, 0, 0, 0),
                           named("n")->packToRiff());
    const Bytes good = QMPatchFile::pack(tree, true);

    // A 'pane' under 'data' is kept beside it.
    {
        // The 'pane' starts as a child of 'data' and must come out as its sibling. This file has
        // no layout, so the slot has two children: 'data' and 'pane'.
        QMSmartPtr<QMRiffPacker> data(new QMRiffPacker(qmFourCC("data"), patch.data(), static_cast<int32_t>(patch.size())));
        data->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("pane"), "pn", 2)));
        QMSmartPtr<QMRiffPacker> body(new QMRiffPacker(qmFourCC("mpat")));
        body->addChild(data);
        QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(qmFourCC("RIFF")));
        root->addChild(QMPatchFile::makeVersionChunk());
        root->addChild(body);
        // Filled beforehand, so a null afterwards shows that the split cleared it and did not
        // simply leave it alone.
        QMSmartPtr<QMMetaData> meta = named("stale");
        Bytes stored;
        ASSERT_TRUE(Manager::splitPatchFile(QMPatchFile::pack(root, true), true, meta, stored));
        EXPECT_FALSE(meta) << "a file without a record gives none";
        const QMRiffPacker slot(stored.data(), static_cast<int32_t>(stored.size()), false);
        ASSERT_EQ(slot.getChildCount(), 2);
        EXPECT_EQ(slot.getChild(0)->getChunkId(), qmFourCC("data"));
        EXPECT_EQ(slot.getChild(1)->getChunkId(), qmFourCC("pane"));
        // A null record is accepted. The rebuilt tree then has two children, and 'pane' is the
        // second.
        const Bytes rebuilt = Manager::buildPatchTree(QMSmartPtr<QMMetaData>(), stored);
        const QMRiffPacker back(rebuilt.data(), static_cast<int32_t>(rebuilt.size()), false);
        ASSERT_EQ(back.getChildCount(), 2);
        EXPECT_EQ(back.getChild(1)->getChunkId(), qmFourCC("pane"));
    }

    Bytes flipped = good;
    // One bit changed in the middle with the old checksum left in place, so it is the verification
    // that has to catch it.
    flipped[flipped.size() / 2] ^= 0x04;
    Bytes old = good;
    {
        QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(qmFourCC("RIFF")));
        const uint8_t version[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        root->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("ver "), version, 16)));
        // The same 'mpat' as in the good file under a freshly packed root. The checksum is right
        // and the patch is there, so the version is the one thing left to refuse.
        root->addChild(tree->findChild(qmFourCC("mpat")));
        old = QMPatchFile::pack(root, true);
    }
    Bytes noData;
    {
        QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(qmFourCC("RIFF")));
        root->addChild(QMPatchFile::makeVersionChunk());
        // Version and checksum are in order and a record is present, so this refusal comes from
        // the absent patch.
        root->addChild(named("only a record")->packToRiff());
        noData = QMPatchFile::pack(root, true);
    }
    // The last two cases go without verification, so the bytes themselves must be found wanting
    // and not their checksum.
    const struct {
        const char* name;
        Bytes bytes;
        bool verify;
        bool splits;
    } cases[] = {
        {"whole", good, true, true},
        {"one changed byte, checked", flipped, true, false},
        {"older than 1.1.0", old, true, false},
        {"no patch in it", noData, true, false},
        {"not a tree", text("definitely not a chunk tree, only words"), false, false},
        {"nothing", {}, false, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        QMSmartPtr<QMMetaData> meta = named("stale");
        // Both out values start with leftovers: a failed split has to empty them, or a caller
        // could store the previous patch.
        Bytes stored = {1, 2, 3};
        EXPECT_EQ(Manager::splitPatchFile(test.bytes, test.verify, meta, stored), test.splits);
        if (!test.splits) {
            EXPECT_FALSE(meta);
            EXPECT_TRUE(stored.empty());
        }
    }

    // An empty slot or bytes that are no tree rebuild nothing.
    EXPECT_TRUE(Manager::buildPatchTree(named("x"), Bytes{0}).empty());
    // No bytes at all, next to the single zero byte above, which is how a bank stores an empty
    // slot.
    EXPECT_TRUE(Manager::buildPatchTree(named("x"), {}).empty());
    EXPECT_TRUE(Manager::buildPatchTree(named("x"), text("no tree here, just some words")).empty());
}

TEST_F(BankFileManagerTest, ALoadWaitsForTheRepairAnswerAndTheListWaitsWithIt)
{
    const juce::File first = bankFile("First.qm_vlbank");
    const juce::File damaged = bankFile("Damaged.qm_vlbank");
    makeBank(first, "First", {});
    makeBank(damaged, "Damaged", {0, 1});
    {
        // Takes out the record of slot 63, which makes the load stop and ask about a repair.
        QMBankFile bank;
        ASSERT_EQ(bank.open(damaged, true), QMFilePacker::kStatusDone);
        ASSERT_EQ(bank.writeCompartment(QMFilePacker::kTagSlotMeta, 63, 1, false, nullptr, 0), QMFilePacker::kStatusDone);
    }
    ASSERT_TRUE(loadBankNow(manager, 0, first));

    QuestionDesk desk(Mode::hold);
    LoadWatch load = std::make_shared<LoadResult>();
    // Called directly with a watch, because the answer comes later: calls stays at 0 while the
    // question is open, and the list must not show the bank yet.
    manager.loadBank(0, damaged, watch(load));
    EXPECT_EQ(load->calls, 0);
    ASSERT_EQ(desk.pending.size(), 1u);
    EXPECT_EQ(manager.getBankCount(), 1) << "the bank is not listed before its check ended";
    // Meanwhile another bank goes in at the top; the waiting one still goes where asked.
    const juce::File second = bankFile("Second.qm_vlbank");
    makeBank(second, "Second", {});
    ASSERT_TRUE(loadBankNow(manager, 0, second));
    // Asked for again while its question waits: refused at once, nothing opened twice.
    AlertDesk alerts;
    // The damaged bank isn't listed yet, but its waiting load already counts as loaded. A second
    // load would otherwise open the same file and ask the same question again.
    EXPECT_FALSE(loadBankNow(manager, 0, damaged));
    EXPECT_TRUE(alerts.saw("Bank Load Failure", "The bank file you selected is already loaded")) << alerts.list();
    EXPECT_EQ(desk.pending.size(), 1u);

    // The answer finishes the waiting load within this call, and its callback must run exactly
    // once.
    desk.answerHeld(true);
    EXPECT_EQ(load->calls, 1);
    EXPECT_TRUE(load->ok);
    ASSERT_EQ(manager.getBankCount(), 3);
    // Index 0 was asked for before Second went in there. The waiting load still takes that place,
    // so the list is now Damaged, Second, First.
    EXPECT_EQ(manager.getBankPath(0), damaged.getFullPathName());
    EXPECT_TRUE(manager.isBankAvailable(0));
    manager.setBankSelected(0, true);
    EXPECT_TRUE(manager.holdsPatch(1));
    // Repaired once: one record more, nothing else.
    QMBankFile reader;
    ASSERT_EQ(reader.open(damaged, true), QMFilePacker::kStatusDone);
    // The number fits 64 patches, 64 slot records and the one record of the bank.
    EXPECT_EQ(reader.getTable().size(), 129u);

    // A manager that is gone before the answer: the answer finds nothing to do.
    const juce::File third = bankFile("Third.qm_vlbank");
    makeBank(third, "Third", {});
    {
        // Takes away the bank's own record this time, so that loading it leaves a question open.
        QMBankFile bank;
        ASSERT_EQ(bank.open(third, true), QMFilePacker::kStatusDone);
        ASSERT_EQ(bank.writeCompartment(QMFilePacker::kTagMeta, 0, 1, false, nullptr, 0), QMFilePacker::kStatusDone);
    }
    LoadWatch orphan = std::make_shared<LoadResult>();
    {
        // A settings folder of its own keeps this manager's saved state apart from the fixture's.
        // It is destroyed at the end of the block with its question still held by the desk.
        Manager gone(scratch.get().getChildFile("other settings"));
        gone.loadBank(0, third, watch(orphan));
    }
    // The desk outlives the manager and answers now. The late answer must neither reach the
    // destroyed manager nor run the load's callback, so calls stays at 0.
    desk.answerHeld(false);
    EXPECT_EQ(orphan->calls, 0);
}

} // namespace
