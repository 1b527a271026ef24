// The bank file: a new bank's layout, slot reads and writes, clears and swaps, damaged banks
// reported and repaired or refused (the file untouched until the user agrees), surplus
// compartments, and writes that fail half-way.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BankTestSupport.h"
#include "foundation/QMException.h"

namespace {

using namespace velmora_bank_test;
using Entry = QMFilePacker::qm_file_compartment;
using Mode = QuestionDesk::Mode;

// Tags sort the compartments: this one marks the bank's own record, the next a slot's record, the
// last a slot's patch. A slot number is the ordinal among compartments of one tag, so taking one
// out renumbers those of the same tag behind it.
constexpr uint32_t kMeta = 0x6D657461u;
constexpr uint32_t kPmta = 0x706D7461u;
constexpr uint32_t kPdat = 0x70646174u;

// Gives each slot a patch that differs in length and in content, so a read from the wrong slot
// shows up. Slot 3 gets 40 + 3 * 13 = 79 bytes starting at 93, slot 4 gets 92 bytes starting at
// 124. The slot must not be negative, as the size is cast to an unsigned type.
Bytes patchFor(int slot)
{
    Bytes bytes(static_cast<size_t>(40 + slot * 13));
    // The cast keeps the low eight bits, so long patches wrap: slot 9 starts at 279, stored as 23.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(slot * 31 + i);
    return bytes;
}

QMSmartPtr<QMMetaData> record(const std::string& name, const std::string& author = "")
{
    QMSmartPtr<QMMetaData> meta(new QMMetaData());
    meta->setName(name.c_str());
    meta->setAuthor(author.c_str());
    return meta;
}

// A record without a name may hand back a null pointer, from which a std::string must not be
// built. Null and empty names both come out as "", which is what the tests expect of cleared
// slots.
std::string nameOf(const QMSmartPtr<QMMetaData>& meta)
{
    return meta->getName().getChars() == nullptr ? std::string() : std::string(meta->getName().getChars());
}

// Removes the ordinal-th compartment of a tag (a replace with nothing).
void removeCompartment(QMFilePacker& packer, uint32_t tag, int ordinal)
{
    // A lookup that finds nothing has offset 0. Stopping here keeps a test from going on with a
    // bank it wrongly believes damaged. A failed ASSERT leaves this helper alone, though; the
    // calling test runs on, marked as failed.
    ASSERT_NE(packer.findCompartment(tag, ordinal).dataOffset, 0u);
    ASSERT_EQ(packer.writeCompartment(tag, ordinal, 1, false, nullptr, 0), QMFilePacker::kStatusDone);
}

// Puts a new compartment in at the given ordinal instead of replacing one. An ordinal past the end
// of its tag lands behind the last: asking for 70 when 64 exist makes it number 64.
void insertCompartment(QMFilePacker& packer, uint32_t tag, int ordinal, const Bytes& bytes, uint32_t kind)
{
    // The packer is handed a malloc'ed copy, which this helper does not free, so the caller's
    // vector stays its own.
    void* copy = std::malloc(bytes.size());
    std::memcpy(copy, bytes.data(), bytes.size());
    ASSERT_EQ(packer.writeCompartment(tag, ordinal, kind, true, copy, static_cast<int>(bytes.size())),
              QMFilePacker::kStatusDone);
}

// Gives the bytes of a record in the form insertCompartment can store. The size has to be asked
// for first, because writeToBuffer fills a buffer that already has its full length.
Bytes packedRecord(const QMSmartPtr<QMMetaData>& meta)
{
    const QMSmartPtr<QMRiffPacker> tree = meta->packToRiff();
    Bytes bytes(static_cast<size_t>(tree->getPackedSize()));
    tree->writeToBuffer(bytes.data(), false);
    return bytes;
}

class BankFileTest : public ::testing::Test {
protected:
    // A bank whose slots each hold a patch and a named record of their own.
    void fillSlots(QMBankFile& bank, int count)
    {
        // Fills slots 0 to count - 1 and leaves the rest empty. The patch and the name both carry
        // the slot number, which expectSlotHolds relies on later.
        for (int slot = 0; slot < count; ++slot) {
            ASSERT_TRUE(bank.writeSlotPatch(slot, patchFor(slot)));
            ASSERT_TRUE(bank.writeSlotMetadata(slot, record("slot " + std::to_string(slot))));
        }
    }

    // The counterpart of fillSlots: it holds for a slot whose last write came from there, and
    // checks patch and record together so that a slot mixed from two others fails.
    void expectSlotHolds(const QMBankFile& bank, int slot)
    {
        SCOPED_TRACE("slot " + std::to_string(slot));
        EXPECT_EQ(bank.readSlotPatch(slot), patchFor(slot));
        EXPECT_EQ(nameOf(bank.readSlotMetadata(slot)), "slot " + std::to_string(slot));
    }

    // The order of these three matters: members are initialised as declared, the folder comes from
    // the scratch object and the path from the folder. GoogleTest builds a new fixture for each
    // test, so no bank is carried over to the next.
    ScratchFolder scratch;
    juce::File folder = scratch.get();
    juce::File path = folder.getChildFile("Strings.qm_vlbank");
};

TEST_F(BankFileTest, NewBankHoldsARecordAnd64EmptySlotsSharingOneIdentifier)
{
    QMBankFile bank;
    ASSERT_EQ(bank.createBank(path), QMFilePacker::kStatusDone);
    EXPECT_EQ(bank.getKind(), 0x63626E6Bu);
    EXPECT_EQ(bank.getVersion(), (QMFilePacker::Version{1, 4, 0, 0}));
    EXPECT_EQ(bank.getSlotCount(), 64);

    const std::vector<Entry> table = bank.getTable();
    // One bank record plus 64 slots of two compartments each: 1 + 64 * 2 = 129.
    ASSERT_EQ(table.size(), 129u);
    EXPECT_EQ(table[0].tag, kMeta);
    EXPECT_EQ(table[0].payloadKind, 2u);
    const Bytes shared = bank.readCompartmentData(table[0]);
    for (int slot = 0; slot < 64; ++slot) {
        SCOPED_TRACE(slot);
        // Record and patch of a slot lie side by side behind the bank record: slot 0 at entries 1
        // and 2, slot 63 at 127 and 128.
        const Entry& meta = table[static_cast<size_t>(1 + 2 * slot)];
        const Entry& patch = table[static_cast<size_t>(2 + 2 * slot)];
        EXPECT_EQ(meta.tag, kPmta);
        EXPECT_EQ(meta.payloadKind, 2u);
        EXPECT_EQ(bank.readCompartmentData(meta), shared) << "one record packed once, written everywhere";
        EXPECT_EQ(patch.tag, kPdat);
        EXPECT_EQ(patch.payloadKind, 1u);
        EXPECT_EQ(bank.readSlotPatch(slot), Bytes{0}) << "an empty slot is one zero byte";
        EXPECT_EQ(std::memcmp(bank.readSlotMetadata(slot)->getIdentifier().getBytes(),
                              bank.readBankMetadata()->getIdentifier().getBytes(), 16),
                  0);
    }
    // The comparisons in the loop would also pass if all identifiers were null, so this one has to
    // be checked by itself.
    EXPECT_FALSE(bank.readBankMetadata()->getIdentifier().isNull());

    QMBankFile reader;
    ASSERT_EQ(reader.open(path, true), QMFilePacker::kStatusDone);
    EXPECT_TRUE(reader.hasBankStructure());
    // The desk records any question put to the user. Answering "No" makes a needless question show
    // twice: in the status, which would be a declined repair, and in the list.
    QuestionDesk desk(Mode::no);
    EXPECT_EQ(checkNow(reader), QMFilePacker::kStatusDone);
    EXPECT_TRUE(desk.asked.empty());
}

TEST_F(BankFileTest, SlotsAreWrittenReadAndClearedAlone)
{
    QMBankFile bank;
    ASSERT_EQ(bank.createBank(path), QMFilePacker::kStatusDone);
    fillSlots(bank, 8);
    // The bank record is the first entry and is rewritten after the slots are filled, so the reads
    // below also show that its new size does no harm to what follows it.
    ASSERT_TRUE(bank.writeBankMetadata(record("Strings", "me")));

    // A second object opens the path, so the values come from the file and not from anything the
    // writing object remembers.
    QMBankFile reader;
    ASSERT_EQ(reader.open(path, true), QMFilePacker::kStatusDone);
    for (int slot = 0; slot < 8; ++slot)
        expectSlotHolds(reader, slot);
    EXPECT_EQ(reader.readSlotPatch(8), Bytes{0});
    EXPECT_EQ(nameOf(reader.readBankMetadata()), "Strings");

    ASSERT_EQ(bank.clearSlot(5), QMFilePacker::kStatusDone);
    EXPECT_EQ(bank.readSlotPatch(5), Bytes{0});
    EXPECT_EQ(nameOf(bank.readSlotMetadata(5)), "");
    for (int slot : {0, 1, 2, 3, 4, 6, 7})
        expectSlotHolds(bank, slot);
    // Clearing keeps both compartments of the slot and resets their contents. Had they been
    // removed, the table would hold 127 entries and slot 6 would answer as slot 5.
    EXPECT_EQ(bank.getTable().size(), 129u);

    // Empty bytes empty the slot; the slots behind it keep their numbers.
    ASSERT_TRUE(bank.writeSlotPatch(6, {}));
    EXPECT_EQ(bank.readSlotPatch(6), Bytes{0});
    expectSlotHolds(bank, 7);
    // If the empty write had dropped the compartment, the count would be 63 and slot 7's patch
    // would have moved to number 6.
    int patches = 0;
    bank.countCompartments(kPdat, &patches);
    EXPECT_EQ(patches, 64);
}

TEST_F(BankFileTest, SwappingTwiceGivesBackTheSameFile)
{
    QMBankFile bank;
    ASSERT_EQ(bank.createBank(path), QMFilePacker::kStatusDone);
    fillSlots(bank, 6);
    const Bytes before = readFile(path);

    QuestionDesk desk(Mode::no);
    ASSERT_EQ(bank.swapSlots(3, 4), QMFilePacker::kStatusDone);
    // The two patches differ in length, 79 and 92 bytes, so the swap has to move data and not just
    // overwrite it in place.
    EXPECT_EQ(bank.readSlotPatch(3), patchFor(4));
    EXPECT_EQ(bank.readSlotPatch(4), patchFor(3));
    EXPECT_EQ(nameOf(bank.readSlotMetadata(3)), "slot 4");
    EXPECT_EQ(nameOf(bank.readSlotMetadata(4)), "slot 3");
    // The neighbours on both sides must come through the move unharmed.
    expectSlotHolds(bank, 2);
    expectSlotHolds(bank, 5);

    ASSERT_EQ(bank.swapSlots(3, 4), QMFilePacker::kStatusDone);
    EXPECT_EQ(readFile(path), before);
    // A slot swapped with itself counts as done, not as an error, and leaves the file alone.
    ASSERT_EQ(bank.swapSlots(2, 2), QMFilePacker::kStatusDone);
    EXPECT_EQ(readFile(path), before);
    // A slot swapped with an empty one.
    ASSERT_EQ(bank.swapSlots(0, 63), QMFilePacker::kStatusDone);
    EXPECT_EQ(bank.readSlotPatch(0), Bytes{0});
    EXPECT_EQ(bank.readSlotPatch(63), patchFor(0));
    EXPECT_TRUE(desk.asked.empty());
}

TEST_F(BankFileTest, SlotNumbersAreCheckedAtBothEnds)
{
    QMBankFile bank;
    ASSERT_EQ(bank.createBank(path), QMFilePacker::kStatusDone);
    fillSlots(bank, 2);
    // A surplus slot behind the 64th, which no slot number may reach.
    insertCompartment(bank, kPmta, 64, packedRecord(record("surplus")), 2);
    // With the record above, ordinal 64 now exists for both slot tags. A bounds check that leaned
    // on a failed lookup would let slot 64 through; the limit has to be the slot count.
    insertCompartment(bank, kPdat, 64, patchFor(64), 1);
    const Bytes before = readFile(path);

    QuestionDesk desk(Mode::no);
    // -1 and 64 are the first numbers outside 0 to 63 at either end; the other two lie further
    // out.
    for (int slot : {-1, 64, 65, -1000}) {
        SCOPED_TRACE(slot);
        EXPECT_FALSE(bank.writeSlotMetadata(slot, record("x")));
        EXPECT_FALSE(bank.writeSlotPatch(slot, patchFor(1)));
        EXPECT_NE(bank.clearSlot(slot), QMFilePacker::kStatusDone);
        EXPECT_NE(bank.swapSlots(0, slot), QMFilePacker::kStatusDone);
        EXPECT_NE(bank.swapSlots(slot, 1), QMFilePacker::kStatusDone);
        // A refused read gives no bytes at all, which tells it apart from an empty slot, whose
        // patch is one zero byte.
        EXPECT_TRUE(bank.readSlotPatch(slot).empty());
        EXPECT_EQ(nameOf(bank.readSlotMetadata(slot)), "");
    }
    // Slot 0 is valid here, so it is the null record that gets refused.
    EXPECT_FALSE(bank.writeSlotMetadata(0, QMSmartPtr<QMMetaData>()));
    EXPECT_FALSE(bank.writeBankMetadata(QMSmartPtr<QMMetaData>()));
    EXPECT_EQ(readFile(path), before);
    // Each failed swap showed the question, whose answer is not used.
    ASSERT_EQ(desk.asked.size(), 8u);
    // Four bad numbers, each tried once as the second slot and once as the first, make the eight
    // questions. The refused writes, reads and clears add none.
    EXPECT_EQ(desk.asked[0].title, "Shift selected patches");
    EXPECT_EQ(desk.asked[0].text,
              "An internal error has occurred, potentially corrupting your bank file.  Do you wish to restore from "
              "backup?");
    EXPECT_EQ(desk.asked[0].yesText, "Yes");
    EXPECT_EQ(desk.asked[0].noText, "No");
}

TEST_F(BankFileTest, RepairAppendsWhatIsMissingAndKeepsEverySlot)
{
    QMBankFile bank;
    ASSERT_EQ(bank.createBank(path), QMFilePacker::kStatusDone);
    fillSlots(bank, 62);
    // The higher ordinal goes first. Removing 62 first would turn 63 into 62, and the second call
    // would find nothing. Slots 62 and 63 were left empty by fillSlots, so no patch of the test's
    // own is lost.
    removeCompartment(bank, kPdat, 63);
    removeCompartment(bank, kPdat, 62);
    const std::vector<Entry> damaged = bank.getTable();
    EXPECT_FALSE(bank.hasBankStructure());

    QuestionDesk desk(Mode::yes);
    EXPECT_EQ(checkNow(bank), QMFilePacker::kStatusDone);
    ASSERT_EQ(desk.asked.size(), 1u);
    EXPECT_EQ(desk.asked[0].title, "Bank File Damaged");
    EXPECT_EQ(desk.asked[0].text,
              "The bank file you are trying to load appears to be damaged.  Would you like Velmora to attempt "
              "repair?");
    EXPECT_EQ(desk.asked[0].yesText, "Yes");
    EXPECT_EQ(desk.asked[0].noText, "No");

    const std::vector<Entry> repaired = bank.getTable();
    ASSERT_EQ(repaired.size(), 129u);
    // Repair may add entries but must not reorder the 127 that were there, since a slot's number
    // follows from its place among its tag.
    for (size_t i = 0; i < damaged.size(); ++i) {
        EXPECT_EQ(repaired[i].tag, damaged[i].tag);
        EXPECT_EQ(repaired[i].size, damaged[i].size);
    }
    // The two missing patches go to the end of the table, behind the records of slots 62 and 63,
    // and not next to them as in a new bank. Ordinals still pair them up correctly.
    for (size_t i = 127; i < 129; ++i) {
        EXPECT_EQ(repaired[i].tag, kPdat);
        EXPECT_EQ(bank.readCompartmentData(repaired[i]), Bytes{0});
    }
    for (int slot = 0; slot < 62; ++slot)
        expectSlotHolds(bank, slot);

    QMBankFile reader;
    ASSERT_EQ(reader.open(path, true), QMFilePacker::kStatusDone);
    EXPECT_EQ(checkNow(reader), QMFilePacker::kStatusDone);
    EXPECT_EQ(desk.asked.size(), 1u) << "a repaired bank is not offered repair again";
}

// Each row damages a bank differently; every one must be offered repair, left byte for byte
// as it was when the answer is "No", and be a whole bank after "Yes".
TEST_F(BankFileTest, DamagedBanksAreUntouchedUntilTheUserAgrees)
{
    // Each row is a name for the trace and a plain function pointer, so the lambdas below cannot
    // capture anything and get the bank as their argument.
    const struct {
        const char* name;
        void (*damage)(QMBankFile&);
    } rows[] = {
        {"no bank record", [](QMBankFile& bank) { removeCompartment(bank, kMeta, 0); }},
        {"ten slot records missing",
         [](QMBankFile& bank) {
             // Counts down so that each ordinal still names the intended record. Counting up from
             // 54 would skip every other one and fail at 59, when only 0 to 58 are left.
             for (int i = 63; i >= 54; --i)
                 removeCompartment(bank, kPmta, i);
         }},
        {"a patch missing in the middle", [](QMBankFile& bank) { removeCompartment(bank, kPdat, 17); }},
        {"surplus records and missing patches",
         [](QMBankFile& bank) {
             // The two surplus records outweigh the one missing patch: 129 + 2 - 1 = 130 entries.
             // A check of the total alone would see enough compartments, so each tag has to be
             // counted separately.
             insertCompartment(bank, kPmta, 64, packedRecord(record("extra")), 2);
             insertCompartment(bank, kMeta, 1, packedRecord(record("second")), 2);
             removeCompartment(bank, kPdat, 63);
         }},
        {"nothing but the header",
         [](QMBankFile& bank) {
             // The path is copied out before create is called on the same object, as it is needed
             // again for the open.
             const juce::File file = bank.getFile();
             ASSERT_EQ(bank.create(file), QMFilePacker::kStatusDone);
             ASSERT_EQ(bank.open(file, false), QMFilePacker::kStatusDone);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            // The damaging bank lives in its own block and is gone before the snapshot is taken
            // and the file is opened again.
            QMBankFile bank;
            ASSERT_EQ(bank.createBank(path), QMFilePacker::kStatusDone);
            fillSlots(bank, 3);
            row.damage(bank);
        }
        const Bytes damaged = readFile(path);
        {
            // "No" is tried first: as it must leave the file unchanged, the "Yes" block below
            // starts from the very same damage.
            QuestionDesk desk(Mode::no);
            QMBankFile bank;
            ASSERT_EQ(bank.open(path, false), QMFilePacker::kStatusDone);
            EXPECT_EQ(checkNow(bank), QMFilePacker::kStatusRepairDeclined);
            EXPECT_EQ(desk.asked.size(), 1u);
            EXPECT_EQ(bank.getFile(), juce::File()) << "declining closes the bank";
            EXPECT_EQ(readFile(path), damaged);
            EXPECT_FALSE(bank.writeSlotPatch(0, patchFor(9))) << "a closed bank writes nothing";
            EXPECT_EQ(readFile(path), damaged);
        }
        {
            QuestionDesk desk(Mode::yes);
            QMBankFile bank;
            ASSERT_EQ(bank.open(path, false), QMFilePacker::kStatusDone);
            EXPECT_EQ(checkNow(bank), QMFilePacker::kStatusDone);
            EXPECT_TRUE(bank.hasBankStructure());
            QMBankFile reader;
            ASSERT_EQ(reader.open(path, true), QMFilePacker::kStatusDone);
            EXPECT_EQ(checkNow(reader), QMFilePacker::kStatusDone);
            // One question for two checks: the repaired bank, opened anew, passes without asking.
            EXPECT_EQ(desk.asked.size(), 1u);
        }
    }
}

TEST_F(BankFileTest, SurplusCompartmentsDoNotMakeEveryCheckFail)
{
    QMBankFile bank;
    ASSERT_EQ(bank.createBank(path), QMFilePacker::kStatusDone);
    fillSlots(bank, 64);
    insertCompartment(bank, kPmta, 64, packedRecord(record("surplus")), 2);
    // Only 64 patches exist, so this one becomes number 64 despite the 70; the last line of the
    // test looks for it there.
    insertCompartment(bank, kPdat, 70, patchFor(64), 1);
    insertCompartment(bank, kMeta, 1, packedRecord(record("second bank record")), 2);
    // With two bank records in the file, the write must reach the first, which is also the one the
    // readers below get.
    ASSERT_TRUE(bank.writeBankMetadata(record("first bank record")));
    const Bytes before = readFile(path);

    QuestionDesk desk(Mode::no);
    // Repeated with a new reader each time, to show that a check neither repairs nor alters a bank
    // that merely has too much.
    for (int check = 0; check < 3; ++check) {
        QMBankFile reader;
        ASSERT_EQ(reader.open(path, true), QMFilePacker::kStatusDone);
        EXPECT_EQ(checkNow(reader), QMFilePacker::kStatusDone);
        EXPECT_EQ(nameOf(reader.readBankMetadata()), "first bank record");
        for (int slot = 0; slot < 64; ++slot)
            expectSlotHolds(reader, slot);
    }
    EXPECT_TRUE(desk.asked.empty());
    EXPECT_EQ(readFile(path), before) << "the surplus is kept, byte for byte";
    // Writes to real slots carry the surplus along.
    ASSERT_TRUE(bank.writeSlotPatch(63, patchFor(1)));
    // Slot 63 has just shrunk from 859 to 53 bytes, so what lies behind it may move and must still
    // be found intact.
    EXPECT_EQ(bank.readCompartmentData(bank.findCompartment(kPdat, 64)), patchFor(64));
}

TEST_F(BankFileTest, AnAnswerGivenLaterIsWaitedFor)
{
    QMBankFile bank;
    ASSERT_EQ(bank.createBank(path), QMFilePacker::kStatusDone);
    removeCompartment(bank, kPmta, 63);
    const Bytes damaged = readFile(path);

    QuestionDesk desk(Mode::hold);
    {
        QMBankFile waiting;
        ASSERT_EQ(waiting.open(path, true), QMFilePacker::kStatusDone);
        // The check returns while its question is open. The result is shared with the running
        // check and reads 0 until the answer is dealt with.
        const CheckResult result = startCheck(waiting);
        EXPECT_EQ(*result, 0) << "no answer yet";
        EXPECT_EQ(readFile(path), damaged);
        desk.answerHeld(true);
        EXPECT_EQ(*result, QMFilePacker::kStatusDone);
        EXPECT_TRUE(waiting.hasBankStructure());
    }
    // The bank is gone before the answer comes: nothing is written.
    writeFile(path, damaged);
    // Declared outside the block because the result has to outlive the bank whose check fills it
    // in.
    CheckResult late;
    {
        QMBankFile leaving;
        ASSERT_EQ(leaving.open(path, true), QMFilePacker::kStatusDone);
        late = startCheck(leaving);
    }
    // The user says "Yes", yet the outcome is a declined repair: with the bank gone there is
    // nothing left to repair, and the pending check must still finish with a status.
    desk.answerHeld(true);
    EXPECT_EQ(*late, QMFilePacker::kStatusRepairDeclined);
    EXPECT_EQ(readFile(path), damaged);

    // Closed before the answer: nothing is written either.
    QMBankFile closing;
    ASSERT_EQ(closing.open(path, true), QMFilePacker::kStatusDone);
    late = startCheck(closing);
    // Here the object lives on but has no file, so it is not enough for the late answer to find
    // the bank object still there.
    closing.close();
    desk.answerHeld(true);
    EXPECT_EQ(*late, QMFilePacker::kStatusRepairDeclined);
    EXPECT_EQ(readFile(path), damaged);
}

TEST_F(BankFileTest, WithoutAHandlerNothingIsRepaired)
{
    QMBankFile bank;
    ASSERT_EQ(bank.createBank(path), QMFilePacker::kStatusDone);
    removeCompartment(bank, kMeta, 0);
    const Bytes damaged = readFile(path);
    // No QuestionDesk exists in this test. With nobody to ask, the check behaves as if the answer
    // were "No".
    EXPECT_EQ(checkNow(bank), QMFilePacker::kStatusRepairDeclined);
    EXPECT_EQ(readFile(path), damaged);
    QMBankFile none;
    // A bank that was never opened is reported as having no file, a status distinct from a
    // declined repair.
    EXPECT_EQ(checkNow(none), QMFilePacker::kStatusNoFile);
    EXPECT_EQ(none.repair(), QMFilePacker::kStatusNoFile);
}

TEST_F(BankFileTest, ACorruptBankIsRefusedAndLeftAsItWas)
{
    QMBankFile bank;
    ASSERT_EQ(bank.createBank(path), QMFilePacker::kStatusDone);
    fillSlots(bank, 4);
    Bytes bytes = readFile(path);
    const Entry patch = bank.findCompartment(kPdat, 2);
    // Flips one bit in the fourth byte of slot 2's 66-byte patch. The table and all sizes stay
    // valid, so the damage can be noticed only by looking at the contents.
    bytes[static_cast<size_t>(patch.dataOffset) + 3] ^= 0x40;
    writeFile(path, bytes);

    // The desk would answer "Yes", so an empty list at the end means that repair was not offered,
    // not that it was turned down.
    QuestionDesk desk(Mode::yes);
    QMBankFile reader;
    EXPECT_NE(reader.open(path, true), QMFilePacker::kStatusDone);
    EXPECT_EQ(reader.getFile(), juce::File());
    EXPECT_EQ(checkNow(reader), QMFilePacker::kStatusNoFile);
    EXPECT_TRUE(desk.asked.empty());
    EXPECT_EQ(readFile(path), bytes);
}

// A full disk, played by a file-size limit: every write that cannot be completed answers
// failure and leaves the file as it was.
TEST_F(BankFileTest, FailedWritesAreReportedAndChangeNothing)
{
    // A bank that cannot be written whole is not created at all.
    const juce::File probe = folder.getChildFile("probe.qm_vlbank");
    QMBankFile sizing;
    // Writes one bank without a limit to learn its full size, from which the limits below are
    // derived.
    ASSERT_EQ(sizing.createBank(probe), QMFilePacker::kStatusDone);
    const uint64_t bankSize = static_cast<uint64_t>(probe.getSize());
    // The limits stop the write at the very start, early on, further in, near the end and one byte
    // short of done.
    for (uint64_t limit : {uint64_t{0}, uint64_t{40}, uint64_t{1000}, bankSize - 200, bankSize - 1}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        QMBankFile bank;
        int32_t status = 0;
        {
            // The limit applies within this block, so it is lifted before the folder is examined.
            FileSizeLimit full(limit);
            status = bank.createBank(path);
        }
        EXPECT_EQ(status, QMFilePacker::kStatusFailed);
        EXPECT_FALSE(path.exists());
        // No half-written temporary file may stay behind either.
        EXPECT_EQ(path.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles, ".qm_tmp-*"), 0);
        EXPECT_EQ(bank.getFile(), juce::File());
    }

    QMBankFile bank;
    ASSERT_EQ(bank.createBank(path), QMFilePacker::kStatusDone);
    fillSlots(bank, 4);
    const Bytes before = readFile(path);
    {
        QMBankFile again;
        FileSizeLimit full(bankSize - 1);
        EXPECT_EQ(again.createBank(path), QMFilePacker::kStatusFailed);
    }
    EXPECT_EQ(readFile(path), before) << "a bank that cannot be made does not replace the old one";

    // Four spare bytes: enough to rewrite the file at its present size, too few for the growth
    // below. Slot 1's patch alone would go from 53 to 500 bytes.
    const uint64_t tight = before.size() + 4;
    {
        FileSizeLimit full(tight);
        EXPECT_FALSE(bank.writeSlotPatch(1, Bytes(500, 7)));
        EXPECT_FALSE(bank.writeSlotMetadata(1, record("a much longer name than the one it had before")));
        EXPECT_FALSE(bank.writeBankMetadata(record("a much longer name than the one it had before")));
    }
    EXPECT_EQ(readFile(path), before);
    for (int slot = 0; slot < 4; ++slot)
        expectSlotHolds(bank, slot);
    {
        // Clearing makes the file smaller and would fit under the limit used above, so a limit of
        // zero is needed to make it fail.
        FileSizeLimit full(0);
        EXPECT_EQ(bank.clearSlot(2), QMFilePacker::kStatusFailed);
    }
    EXPECT_EQ(readFile(path), before);
    expectSlotHolds(bank, 2);
}

TEST_F(BankFileTest, AFailedRepairIsReportedAndTheFileKept)
{
    QMBankFile bank;
    ASSERT_EQ(bank.createBank(path), QMFilePacker::kStatusDone);
    fillSlots(bank, 3);
    removeCompartment(bank, kPdat, 63);
    removeCompartment(bank, kPdat, 62);
    const Bytes damaged = readFile(path);
    // Room for one more one-byte slot and its entry, not for two.
    const uint64_t limit = damaged.size() + 25 + 10;
    {
        FileSizeLimit full(limit);
        // Two patches are missing and the room suffices for one. A repair that added them to the
        // file one at a time would leave it half mended; it has to be all or nothing.
        EXPECT_EQ(bank.repair(), QMFilePacker::kStatusFailed);
    }
    EXPECT_EQ(readFile(path), damaged);
    EXPECT_FALSE(bank.hasBankStructure());

    QuestionDesk desk(Mode::yes);
    int32_t status = 0;
    {
        FileSizeLimit full(limit);
        // The same failure, now reached through the check and a "Yes". The direct repair left the
        // bank open, or this would answer kStatusNoFile; the check closes it.
        status = checkNow(bank);
    }
    EXPECT_EQ(status, QMFilePacker::kStatusFailed);
    EXPECT_EQ(bank.getFile(), juce::File()) << "a bank that could not be repaired is not kept open";
    EXPECT_EQ(readFile(path), damaged);
}

TEST_F(BankFileTest, AFailedSwapLeavesBothSlotsAsTheyWere)
{
    QMBankFile bank;
    ASSERT_EQ(bank.createBank(path), QMFilePacker::kStatusDone);
    // Slot 3 has the longer record and the longer patch: swapping one compartment at a time
    // would shrink the file three times and only fail at the fourth step, with the slots
    // half exchanged.
    ASSERT_TRUE(bank.writeSlotPatch(3, Bytes(3000, 3)));
    ASSERT_TRUE(bank.writeSlotMetadata(3, record("a long name for the third slot", "an author")));
    ASSERT_TRUE(bank.writeSlotPatch(4, Bytes(100, 4)));
    ASSERT_TRUE(bank.writeSlotMetadata(4, record("four")));
    const Bytes before = readFile(path);

    QuestionDesk desk(Mode::yes);
    int32_t status = 0;
    {
        // A swap moves the same bytes around, so its result is as large as the file is now and
        // misses this limit by one byte.
        FileSizeLimit full(before.size() - 1);
        status = bank.swapSlots(3, 4);
    }
    EXPECT_NE(status, QMFilePacker::kStatusDone);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(bank.readSlotPatch(3), Bytes(3000, 3));
    EXPECT_EQ(nameOf(bank.readSlotMetadata(3)), "a long name for the third slot");
    EXPECT_EQ(bank.readSlotPatch(4), Bytes(100, 4));
    EXPECT_EQ(nameOf(bank.readSlotMetadata(4)), "four");
    // The desk answers "Yes" to restoring from a backup, and still the file equals the one before
    // the swap: the answer changes nothing.
    ASSERT_EQ(desk.asked.size(), 1u);
    EXPECT_EQ(desk.asked[0].title, "Shift selected patches");
}

TEST_F(BankFileTest, WritesToSlotsTheFileDoesNotHoldFail)
{
    QMBankFile bank;
    ASSERT_EQ(bank.createBank(path), QMFilePacker::kStatusDone);
    // The last slot is taken, so no other slot is renumbered by the removals.
    removeCompartment(bank, kPdat, 63);
    removeCompartment(bank, kPmta, 63);
    removeCompartment(bank, kMeta, 0);
    const Bytes before = readFile(path);
    QuestionDesk desk(Mode::no);
    // 63 is a valid slot number, so these calls pass the range check and fail because the
    // compartment is absent. A write must not create it; that is left to repair.
    EXPECT_FALSE(bank.writeSlotPatch(63, patchFor(63)));
    EXPECT_FALSE(bank.writeSlotMetadata(63, record("nowhere")));
    EXPECT_FALSE(bank.writeBankMetadata(record("nowhere")));
    EXPECT_EQ(bank.clearSlot(63), QMFilePacker::kStatusFailed);
    EXPECT_NE(bank.swapSlots(0, 63), QMFilePacker::kStatusDone);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(nameOf(bank.readBankMetadata()), "") << "an absent record reads as a default one";
}

} // namespace
