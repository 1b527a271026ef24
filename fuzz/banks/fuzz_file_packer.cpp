// The compartment container's reader on arbitrary files. Opening never changes the file;
// a table that opens lies inside the file (behind the header, each compartment before the
// table), so every compartment reads back exactly the bytes at its offset; verification
// agrees with the checksum of the file; and a rewrite (one compartment replaced, removed or
// inserted, chosen by the input) gives a file that opens with its checksum and holds every
// other compartment unchanged, in order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "BankFuzzSupport.h"
#include "FuzzSupport.h"
#include "banks/QMFilePacker.h"
#include "foundation/QMException.h"

using namespace quillmere;

namespace {

constexpr fuzz::Checks check("fuzz_file_packer", "compartment tree");

using Contents = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

// Pairs in table order rather than a map, since tags may repeat; comparing two results therefore
// compares tags, bytes and order at once.
Contents contents(const QMFilePacker& packer)
{
    Contents all;
    for (const auto& entry : packer.getTable())
        all.emplace_back(entry.tag, packer.readCompartmentData(entry));
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const juce::File file = fuzz::scratchFolder().getChildFile("box.qm_vlbank");
    check(fuzz::writeWhole(file, data, size), "the input could not be written");

    QMFilePacker packer;
    // Opened without checksum verification, so that inputs with a wrong checksum still reach the
    // table checks below; the verifying open comes later.
    const int32_t opened = packer.open(file, false);
    if (opened != QMFilePacker::kStatusDone) {
        check(opened == QMFilePacker::kStatusBadData, "a refused file answered something else than 14");
        check(packer.getFile() == juce::File(), "a refused file was adopted");
        check(fuzz::readWhole(file) == std::vector<uint8_t>(data, data + size), "a refused file was changed");
        return 0;
    }

    const std::vector<QMFilePacker::qm_file_compartment> table = packer.getTable();
    // Together with the next bound this keeps the memcmp below inside the input: offset plus size
    // is at most the table offset, which is at most size.
    check(packer.getTableOffset() >= 40 && packer.getTableOffset() <= size, "the table lies outside the file");
    Contents before;
    for (const auto& entry : table) {
        check(entry.dataOffset >= 40 && entry.dataOffset + entry.size <= packer.getTableOffset(),
              "a compartment lies outside the data area");
        std::vector<uint8_t> bytes = packer.readCompartmentData(entry);
        check(bytes.size() == entry.size, "a compartment read back a different size");
        // The empty case is decided first because an empty vector's data() may be null, which
        // memcmp does not accept.
        check(bytes.empty() || std::memcmp(bytes.data(), data + entry.dataOffset, bytes.size()) == 0,
              "a compartment read back other bytes than the file holds");
        before.emplace_back(entry.tag, std::move(bytes));
    }
    std::vector<int> ordinals;
    for (size_t i = 0; i < table.size(); ++i) {
        // The ordinal counts the earlier entries with the same tag, so tag and ordinal name one
        // entry even among duplicates: tags A, B, A get 0, 0, 1.
        int ordinal = 0;
        for (size_t j = 0; j < i; ++j)
            ordinal += table[j].tag == table[i].tag ? 1 : 0;
        ordinals.push_back(ordinal);
        check(packer.findCompartment(table[i].tag, ordinal) == table[i], "addressing by tag and ordinal");
        QMSmartPtr<QMRiffPacker> tree;
        // A compartment's bytes need not parse as a tree, so either outcome is accepted, as long
        // as a tree comes back exactly when the status is done.
        const int32_t parsed = packer.readCompartmentTree(table[i].tag, ordinal, tree);
        check(parsed == QMFilePacker::kStatusDone ? static_cast<bool>(tree) : !tree, "tree status and tree disagree");
    }

    uint32_t stored = 0;
    uint32_t computed = 0;
    check(QMFilePacker::computeFileChecksum(file, &stored, &computed) == QMFilePacker::kStatusDone,
          "the checksum of a readable file failed");
    {
        // A second packer, so that the first one keeps its opened table for the rewrite; the block
        // ends its life before that write.
        QMFilePacker verifying;
        check((verifying.open(file, true) == QMFilePacker::kStatusDone) == (stored == computed),
              "verification disagrees with the checksum");
    }
    // Placed after the last read, so it covers both opens, the tree reads and the checksum.
    check(fuzz::readWhole(file) == std::vector<uint8_t>(data, data + size), "reading changed the file");

    // One write, picked by the input's last bytes.
    const uint8_t pick = size > 0 ? data[size - 1] : 0;
    // The length runs from 0 to 222 bytes in steps of 37. A pick of 0x80 (128) gives 128 % 7 = 2,
    // so 74 bytes of 0x80, to be inserted; with three compartments the target is 128 % 3 = 2.
    // Multiples of 7 give an empty block.
    const std::vector<uint8_t> fresh(static_cast<size_t>(pick % 7) * 37, static_cast<uint8_t>(pick));
    const bool insert = (pick & 0x80) != 0;
    size_t target = table.empty() ? 0 : static_cast<size_t>(pick) % table.size();
    const uint32_t tag = table.empty() ? QMFilePacker::kTagPatchData : table[target].tag;
    const int ordinal = table.empty() ? 0 : ordinals[target];

    // A model of the result, built apart from the packer. With an empty table one compartment is
    // expected even if it holds no bytes; otherwise an empty block removes the target, or changes
    // nothing when inserting.
    Contents expected = before;
    if (table.empty()) {
        expected.emplace_back(tag, fresh);
    } else if (insert) {
        // The new compartment goes in front of the target and takes over its ordinal.
        if (!fresh.empty())
            expected.insert(expected.begin() + static_cast<long>(target), {tag, fresh});
    } else if (fresh.empty()) {
        expected.erase(expected.begin() + static_cast<long>(target));
    } else {
        expected[target].second = fresh;
    }
    // The extra byte keeps the request above zero, for which malloc may return null. The block is
    // handed to writeCompartment and not freed here.
    void* block = std::malloc(fresh.size() + 1);
    if (!fresh.empty())
        std::memcpy(block, fresh.data(), fresh.size());
    check(packer.writeCompartment(tag, ordinal, 1, insert || table.empty(), block, static_cast<int>(fresh.size()))
              == QMFilePacker::kStatusDone,
          "a rewrite failed");

    QMFilePacker reader;
    check(reader.open(file, true) == QMFilePacker::kStatusDone, "a rewritten file does not open with its checksum");
    check(reader.getTable() == packer.getTable(), "the table in memory differs from the file's");
    check(contents(reader) == expected, "a rewrite changed what it should have kept");
    // Stricter than the check on the input, which tolerates gaps: sizes 74, 0 and 10 must lie at
    // 40, 114 and 114, with the table at 124.
    uint64_t next = 40;
    for (const auto& entry : reader.getTable()) {
        check(entry.dataOffset == next, "a rewrite left a gap");
        next += entry.size;
    }
    check(reader.getTableOffset() == next, "the table is not right behind the data");
    return 0;
}
