// Writes the seed corpora of the bank fuzz programs with the real writers: containers for
// fuzz_file_packer and banks, whole and damaged, for fuzz_bank_file.
//
// Usage: make_bank_corpus <corpus folder>   (the repository's fuzz/corpus)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "banks/QMBankFile.h"
#include "banks/QMFilePacker.h"
#include "foundation/QMMetaData.h"

using namespace quillmere;

namespace {

// A function and not an assert macro, so the calls that callers place in the condition run in
// every build. A failure ends the program with 1 and leaves the files written so far in place.
void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "make_bank_corpus: %s\n", what);
        std::exit(1);
    }
}

QMSmartPtr<QMMetaData> record(const char* name)
{
    QMSmartPtr<QMMetaData> meta(new QMMetaData());
    meta->setName(name);
    meta->setAuthor("corpus");
    return meta;
}

// Inserts, never replaces: a compartment already at this tag and ordinal moves up by one. The
// block is allocated one byte larger so that an empty one still has an address, and is handed over
// to the packer.
void writeRaw(QMFilePacker& packer, uint32_t tag, int ordinal, uint32_t kind, const std::vector<uint8_t>& bytes)
{
    void* block = std::malloc(bytes.size() + 1);
    std::memcpy(block, bytes.data(), bytes.size());
    require(packer.writeCompartment(tag, ordinal, kind, true, block, static_cast<int>(bytes.size()))
                == QMFilePacker::kStatusDone,
            "a compartment could not be written");
}

// A null block of size 0 without the insert flag is the request to remove; the compartments of the
// same tag behind it move down by one ordinal.
void remove(QMFilePacker& packer, uint32_t tag, int ordinal)
{
    require(packer.writeCompartment(tag, ordinal, 1, false, nullptr, 0) == QMFilePacker::kStatusDone,
            "a compartment could not be removed");
}

// Reproducible bytes that tell slots apart: slot 1 starts 17, 20, 23, slot 5 starts at 85. Values
// wrap at 256, so the pattern repeats after 256 bytes.
std::vector<uint8_t> patch(int slot, size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(slot * 17 + i * 3);
    return bytes;
}

// The caller owns the bank, so it can go on editing the same object after the creation.
juce::File newBank(const juce::File& folder, const char* name, QMBankFile& bank)
{
    const juce::File file = folder.getChildFile(name);
    require(bank.createBank(file) == QMFilePacker::kStatusDone, "a bank could not be created");
    return file;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bank_corpus <corpus folder>\n");
        return 2;
    }
    // A relative argument is resolved against the working directory; an absolute path is taken as
    // it is.
    const juce::File root(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    const juce::File containers = root.getChildFile("file_packer");
    const juce::File banks = root.getChildFile("bank_file");
    require(containers.createDirectory().wasOk() && banks.createDirectory().wasOk(), "no corpus folders");

    {
        // No compartment is added, which leads the fuzz program into its empty-table branch.
        QMFilePacker packer;
        require(packer.create(containers.getChildFile("empty.bin")) == QMFilePacker::kStatusDone, "empty");
    }
    {
        QMFilePacker packer;
        require(packer.create(containers.getChildFile("mixed.bin")) == QMFilePacker::kStatusDone, "mixed");
        require(packer.insertCompartmentTree(QMFilePacker::kTagMeta, 0, record("mixed")->packToRiff())
                    == QMFilePacker::kStatusDone,
                "mixed record");
        writeRaw(packer, QMFilePacker::kTagPatchData, 0, 1, patch(0, 24));
        // A compartment without bytes between filled ones, so that two neighbours share an offset.
        writeRaw(packer, QMFilePacker::kTagSlotMeta, 0, 2, {});
        writeRaw(packer, QMFilePacker::kTagPatchData, 1, 1, patch(1, 2000));
        // Ordinal 1 is taken by the 2000 bytes, which move to ordinal 2; the patch compartments
        // then hold 24, 1 and 2000 bytes.
        writeRaw(packer, QMFilePacker::kTagPatchData, 1, 1, {0});
    }
    {
        // QMBankFile can be used as a QMFilePacker, so a whole bank also serves as a container
        // seed.
        QMBankFile bank;
        const juce::File file = newBank(containers, "bank.bin", bank);
        require(file.existsAsFile(), "bank");
    }

    {
        QMBankFile bank;
        newBank(banks, "new_bank.bin", bank);
    }
    {
        QMBankFile bank;
        newBank(banks, "filled_slots.bin", bank);
        require(bank.writeBankMetadata(record("Filled")), "filled record");
        // Scattered slots, the rest left as createBank made them. The patch sizes differ too: 60,
        // 61, 65 and 123 bytes.
        for (int slot : {0, 1, 5, 63}) {
            require(bank.writeSlotPatch(slot, patch(slot, 60 + static_cast<size_t>(slot))), "filled patch");
            require(bank.writeSlotMetadata(slot, record(("slot " + std::to_string(slot)).c_str())), "filled slot");
        }
    }
    {
        QMBankFile bank;
        newBank(banks, "missing_patches.bin", bank);
        require(bank.writeSlotPatch(3, patch(3, 80)), "missing patch");
        // The higher ordinal goes first: removing 62 first would turn 63 into 62, and the second
        // call would find nothing at 63. Slot 3 lies before both and keeps its ordinal.
        remove(bank, QMFilePacker::kTagPatchData, 63);
        remove(bank, QMFilePacker::kTagPatchData, 62);
    }
    {
        QMBankFile bank;
        newBank(banks, "no_bank_record.bin", bank);
        remove(bank, QMFilePacker::kTagMeta, 0);
    }
    {
        QMBankFile bank;
        newBank(banks, "surplus.bin", bank);
        // One tree serves both insertions; the smart pointer keeps it alive across them.
        const QMSmartPtr<QMRiffPacker> extra = record("surplus")->packToRiff();
        // Ordinal 64 lies one past slot 63, and ordinal 1 below puts a second record behind the
        // bank's own at 0.
        require(bank.insertCompartmentTree(QMFilePacker::kTagSlotMeta, 64, extra) == QMFilePacker::kStatusDone,
                "surplus record");
        require(bank.insertCompartmentTree(QMFilePacker::kTagMeta, 1, extra) == QMFilePacker::kStatusDone,
                "second bank record");
    }
    {
        // Created as a plain container and not through createBank, so it gets none of a bank's
        // compartments.
        QMFilePacker packer;
        require(packer.create(banks.getChildFile("header_only.bin")) == QMFilePacker::kStatusDone, "header only");
    }
    return 0;
}
