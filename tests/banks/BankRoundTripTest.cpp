// A bank of 64 real patches: bred patches (and the analysis's repaired versions of them)
// played into a part of the render engine and written back by the engine, stored in the 64
// slots with records of their own; the bank reopened with its checksum checked, every
// slot's patch loaded into an engine part, which writes back the very bytes the slot holds;
// and the bank copied slot by slot into a new bank, which comes out byte for byte the same.

#include <set>
#include <string>
#include <vector>

#include "../synth/engine/RenderEngineRig.h"
#include "BankTestSupport.h"
#include "bench/evolution/BredPatchSet.h"
#include "support/BuildPaths.h"

namespace {

using namespace velmora_bank_test;
using velmora_render_engine_test::loadAndWait;

// The layer a part holds, as the engine packs it.
Bytes partPatch(QMRenderEngine& engine, int64_t part)
{
    int32_t size = 0;
    if (engine.getPartPatchSize(part, 0, &size) != kStatusDone || size <= 0)
        return {};
    Bytes bytes(static_cast<size_t>(size));
    if (engine.writePartPatch(part, 0, bytes.data(), size) != kStatusDone)
        return {};
    return bytes;
}

Bytes packed(const QMSmartPtr<QMRiffPacker>& tree)
{
    Bytes bytes(static_cast<size_t>(tree->getPackedSize()));
    tree->writeToBuffer(bytes.data(), true);
    return bytes;
}

class BankRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.setActive(true);
        uint64_t id = 0;
        ASSERT_EQ(engine.addPart(0, 0, false, &id), kStatusDone);
        part = static_cast<int64_t>(id);
    }
    void TearDown() override { engine.setActive(false); }

    // 64 different patches as the engine writes them after playing them.
    std::vector<Bytes> realPatches()
    {
        std::vector<QMSmartPtr<QMRiffPacker>> sources;
        for (const bench::BredPatch& bred : bench::loadBredPatchSet(velmora_build_paths::bredPatches())) {
            sources.push_back(bred.patch);
            if (bred.repaired)
                sources.push_back(bred.repaired);
        }
        std::vector<Bytes> patches;
        std::set<Bytes> seen;
        for (const QMSmartPtr<QMRiffPacker>& source : sources) {
            if (patches.size() == 64)
                break;
            if (loadAndWait(engine, part, packed(source)) != kStatusDone)
                continue;
            Bytes bytes = partPatch(engine, part);
            if (!bytes.empty() && seen.insert(bytes).second)
                patches.push_back(std::move(bytes));
        }
        return patches;
    }

    QMRenderEngine engine;
    int64_t part = 0;
};

TEST_F(BankRoundTrip, SixtyFourRealPatchesComeBackPlayableAndByteForByte)
{
    const std::vector<Bytes> patches = realPatches();
    ASSERT_EQ(patches.size(), 64u) << "the bred set at " << velmora_build_paths::bredPatches();

    const ScratchFolder scratch;
    const juce::File folder = scratch.get();
    const juce::File first = folder.getChildFile("Bred.qm_vlbank");
    {
        QMBankFile bank;
        ASSERT_EQ(bank.createBank(first), QMFilePacker::kStatusDone);
        QMSmartPtr<QMMetaData> bankRecord(new QMMetaData());
        bankRecord->setName("Bred");
        bankRecord->setAuthor("the breeding engine");
        bankRecord->setDescription("Sixty-four patches bred and played");
        bankRecord->stampTime();
        ASSERT_TRUE(bank.writeBankMetadata(bankRecord));
        for (int slot = 0; slot < 64; ++slot) {
            QMSmartPtr<QMMetaData> slotRecord(new QMMetaData());
            slotRecord->setName(("bred " + std::to_string(slot)).c_str());
            slotRecord->addTag(slot);
            slotRecord->stampTime();
            ASSERT_TRUE(bank.writeSlotMetadata(slot, slotRecord));
            ASSERT_TRUE(bank.writeSlotPatch(slot, patches[static_cast<size_t>(slot)]));
        }
    }
    const Bytes written = readFile(first);

    QuestionDesk desk(QuestionDesk::Mode::no);
    QMBankFile reopened;
    ASSERT_EQ(reopened.open(first, true), QMFilePacker::kStatusDone);
    ASSERT_EQ(checkNow(reopened), QMFilePacker::kStatusDone);
    EXPECT_EQ(reopened.getKind(), 0x63626E6Bu);
    for (int slot = 0; slot < 64; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const Bytes stored = reopened.readSlotPatch(slot);
        ASSERT_EQ(stored, patches[static_cast<size_t>(slot)]);
        EXPECT_EQ(std::string(reopened.readSlotMetadata(slot)->getName().getChars()), "bred " + std::to_string(slot));
        ASSERT_EQ(loadAndWait(engine, part, stored), kStatusDone);
        EXPECT_EQ(partPatch(engine, part), stored) << "the part plays exactly what the slot holds";
    }

    // Copied into a new bank the way it was made: the same file.
    const juce::File second = folder.getChildFile("Copy.qm_vlbank");
    {
        QMBankFile copy;
        ASSERT_EQ(copy.createBank(second), QMFilePacker::kStatusDone);
        ASSERT_TRUE(copy.writeBankMetadata(reopened.readBankMetadata()));
        for (int slot = 0; slot < 64; ++slot) {
            ASSERT_TRUE(copy.writeSlotMetadata(slot, reopened.readSlotMetadata(slot)));
            ASSERT_TRUE(copy.writeSlotPatch(slot, reopened.readSlotPatch(slot)));
        }
    }
    EXPECT_EQ(readFile(second), written);
    EXPECT_EQ(readFile(first), written) << "reading changes nothing";

    // Every slot written again in place with what it holds: still the same file.
    for (int slot = 0; slot < 64; ++slot) {
        ASSERT_TRUE(reopened.writeSlotPatch(slot, reopened.readSlotPatch(slot)));
        ASSERT_TRUE(reopened.writeSlotMetadata(slot, reopened.readSlotMetadata(slot)));
    }
    EXPECT_EQ(readFile(first), written);
}

} // namespace
