// A patch's whole record (name, author, time, description over two lines, location, genre,
// tags and a picture) along every road of the bank library's data path, each compared byte
// for byte with the record it started as: a patch file written and read again, the patch
// file a strip drags onto the librarian split into a slot's record, a bank slot written and
// read from the file, and the patch tree the librarian hands a strip for a slot. A guard:
// the formats kept the record before the interface's losses were mended, and must go on.
#include "BankTestSupport.h"
#include "banks/QMBankFileManager.h"
#include "ui/patch_editor/QMPatchFile.h"

namespace {

using namespace velmora_bank_test;

Bytes packed(const QMSmartPtr<QMRiffPacker>& tree)
{
    return QMPatchFile::pack(tree, false);
}

Bytes packedRecord(const QMMetaData& record)
{
    return packed(record.packToRiff());
}

// A picture as the image chunk holds one, by hand: 2 x 1 pixels, column by column, RGBA.
QMSmartPtr<QMRiffPacker> handPicture()
{
    QMSmartPtr<QMRiffPacker> picture(new QMRiffPacker(qmFourCC("img ")));
    const uint8_t width[4] = {2, 0, 0, 0};
    const uint8_t height[4] = {1, 0, 0, 0};
    const uint8_t pixels[8] = {0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF};
    picture->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("widh"), width, 4)));
    picture->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("heit"), height, 4)));
    picture->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("data"), pixels, 8)));
    return picture;
}

QMMetaData wholeRecord()
{
    QMMetaData record;
    record.setName("Glass Pad");
    record.setAuthor("A. Musician");
    record.setDescription("Slow attack.\nBright on top.");
    record.setLocation("Studio B");
    record.setGenre("Pad");
    record.addTag(7);
    record.addTag(-3);
    record.stampTime();
    record.setImageChunk(handPicture());
    return record;
}

// A patch file of the record, as a strip saves it (some bytes stand for the engine's patch:
// nothing on these roads reads them).
Bytes patchFileOf(const QMMetaData& record)
{
    const Bytes patch = text("engine patch bytes");
    return QMPatchFile::pack(QMPatchFile::build(patch.data(), static_cast<int32_t>(patch.size()),
                                                QMPatchFile::makeLayoutChunk(1.0, 0.0, 0.0, 0.0), record.packToRiff()),
                             true);
}

Bytes metadataOfPatchTree(const Bytes& bytes, bool verifyChecksum)
{
    QMPatchFile::Parts parts;
    EXPECT_EQ(QMPatchFile::readAnywhere(bytes.data(), bytes.size(), verifyChecksum, parts), QMPatchFile::Status::ok);
    if (!parts.metadata)
        return {};
    QMMetaData read;
    read.unpackFromRiff(parts.metadata);
    return packedRecord(read);
}

TEST(PatchRecordRoads, TheWholeRecordTravelsEveryRoadOfTheBankLibraryUnchanged)
{
    const QMMetaData record = wholeRecord();
    const Bytes expected = packedRecord(record);
    ASSERT_TRUE(record.getImageChunk());
    const Bytes file = patchFileOf(record);

    ScratchFolder scratch;
    QMBankFile bank;
    ASSERT_EQ(bank.createBank(scratch.get().getChildFile("Roads.qm_vlbank")), QMFilePacker::kStatusDone);

    // Strip -> librarian: the dragged patch file split into the slot's record and stored form.
    QMSmartPtr<QMMetaData> split;
    Bytes stored;
    ASSERT_TRUE(QMBankFileManager::splitPatchFile(file, true, split, stored));
    ASSERT_TRUE(split);
    // Slot -> bank file -> slot.
    ASSERT_EQ(bank.writeSlot(5, split, stored), QMFilePacker::kStatusDone);
    const QMSmartPtr<QMMetaData> slot = bank.readSlotMetadata(5);
    ASSERT_TRUE(slot);
    // Librarian -> strip: the patch tree the strip loads.
    const Bytes tree = QMBankFileManager::buildPatchTree(slot, bank.readSlotPatch(5));

    struct Road {
        const char* name;
        Bytes record;
    };
    const Road roads[] = {
        {"patch file", metadataOfPatchTree(file, true)},
        {"patch file split for a slot", packedRecord(*split)},
        {"bank slot", packedRecord(*slot)},
        {"patch tree a strip loads from a slot", metadataOfPatchTree(tree, false)},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        EXPECT_EQ(road.record, expected);
    }
}

} // namespace
