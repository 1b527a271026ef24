// The bank loader on arbitrary files, stamped with their own checksum so that the checks
// behind the checksum are reached. A bank that opens is checked: when something is
// missing the user is asked, and while the answer is "No" the file stays byte for byte as
// it was and the bank is closed; after "Yes" it is whole and opens with its checksum. Every
// slot and record then reads without harm, and a slot write, a swap and a clear each do
// exactly what they say to the slots involved and nothing to any other compartment.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <cstring>
#include <utility>
#include <vector>

#include "BankFuzzSupport.h"
#include "FuzzSupport.h"
#include "banks/QMBankFile.h"
#include "foundation/QMException.h"

using namespace quillmere;

namespace {

constexpr fuzz::Checks check("fuzz_bank_file", "record");

struct Answers {
    bool yes = false;
    int asked = 0;
};

Answers& answers()
{
    static Answers* desk = [] {
        auto* made = new Answers;
        QMBankFile::setQuestionHandler([made](const QMBankFile::Question&, std::function<void(bool)> answer) {
            ++made->asked;
            answer(made->yes);
        });
        return made;
    }();
    return *desk;
}

int32_t checkStructureNow(QMBankFile& bank)
{
    int32_t result = 0;
    bank.checkStructure([&result](int32_t status) { result = status; });
    return result;
}

std::vector<std::pair<uint32_t, std::vector<uint8_t>>> contents(const QMFilePacker& packer)
{
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> all;
    for (const auto& entry : packer.getTable())
        all.emplace_back(entry.tag, packer.readCompartmentData(entry));
    return all;
}

std::vector<uint8_t> compartment(const QMFilePacker& packer, uint32_t tag, int ordinal)
{
    return packer.readCompartmentData(packer.findCompartment(tag, ordinal));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Answers& desk = answers();
    const juce::File file = fuzz::scratchFolder().getChildFile("bank.qm_vlbank");
    std::vector<uint8_t> input(data, data + size);
    check(fuzz::writeWhole(file, input.data(), input.size()), "the input could not be written");
    uint32_t computed = 0;
    if (input.size() >= 4 && QMFilePacker::computeFileChecksum(file, nullptr, &computed) == QMFilePacker::kStatusDone) {
        for (int i = 0; i < 4; ++i)
            input[static_cast<size_t>(i)] = static_cast<uint8_t>(computed >> (8 * i));
        check(fuzz::writeWhole(file, input.data(), input.size()), "the input could not be written");
    }

    QMBankFile bank;
    if (bank.open(file, true) != QMFilePacker::kStatusDone) {
        check(fuzz::readWhole(file) == input, "a refused bank was changed");
        return 0;
    }
    const bool whole = bank.hasBankStructure();

    desk.yes = false;
    desk.asked = 0;
    const int32_t declined = checkStructureNow(bank);
    check(fuzz::readWhole(file) == input, "a bank was changed before the user agreed");
    if (whole) {
        check(declined == QMFilePacker::kStatusDone && desk.asked == 0, "a whole bank was offered repair");
    } else {
        check(declined == QMFilePacker::kStatusRepairDeclined && desk.asked == 1, "a damaged bank was not offered repair");
        check(bank.getFile() == juce::File(), "a bank whose repair was declined stayed open");
        desk.yes = true;
        check(bank.open(file, true) == QMFilePacker::kStatusDone, "a damaged bank did not open again");
        const auto kept = contents(bank);
        check(checkStructureNow(bank) == QMFilePacker::kStatusDone, "a repair failed");
        check(bank.hasBankStructure(), "a repaired bank is still damaged");
        const auto repaired = contents(bank);
        check(repaired.size() >= kept.size()
                  && std::equal(kept.begin(), kept.end(), repaired.begin()),
              "a repair changed what the bank held");
    }
    {
        QMBankFile reader;
        check(reader.open(file, true) == QMFilePacker::kStatusDone, "a checked bank does not open with its checksum");
        check(checkStructureNow(reader) == QMFilePacker::kStatusDone, "a checked bank is damaged");
    }

    // Reads of every slot and record; none may harm anything.
    (void)bank.readBankMetadata();
    for (int slot = -1; slot <= QMBankFile::kSlotCount; ++slot) {
        (void)bank.readSlotMetadata(slot);
        const std::vector<uint8_t> patch = bank.readSlotPatch(slot);
        if (slot >= 0 && slot < QMBankFile::kSlotCount)
            check(patch == compartment(bank, QMFilePacker::kTagPatchData, slot), "a slot read other bytes");
        else
            check(patch.empty(), "a slot outside 0..63 read bytes");
    }

    // One slot written, two swapped, one cleared: the rest of the file as it was.
    const uint8_t pick = size > 0 ? data[size - 1] : 0;
    const int written = pick % QMBankFile::kSlotCount;
    const int a = (pick / 3) % QMBankFile::kSlotCount;
    const int b = (pick / 5 + 1) % QMBankFile::kSlotCount;
    const int cleared = (pick / 7 + 2) % QMBankFile::kSlotCount;

    auto expected = contents(bank);
    const auto indexOf = [&bank](uint32_t tag, int ordinal) {
        const auto table = bank.getTable();
        const auto entry = bank.findCompartment(tag, ordinal);
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i] == entry)
                return i;
        return table.size();
    };
    const std::vector<uint8_t> patch(static_cast<size_t>(pick) + 2, pick);
    check(bank.writeSlotPatch(written, patch), "a slot write failed");
    expected[indexOf(QMFilePacker::kTagPatchData, written)].second = patch;
    check(contents(bank) == expected, "a slot write touched another compartment");

    check(bank.swapSlots(a, b) == QMFilePacker::kStatusDone, "a swap failed");
    std::swap(expected[indexOf(QMFilePacker::kTagSlotMeta, a)].second,
              expected[indexOf(QMFilePacker::kTagSlotMeta, b)].second);
    std::swap(expected[indexOf(QMFilePacker::kTagPatchData, a)].second,
              expected[indexOf(QMFilePacker::kTagPatchData, b)].second);
    check(contents(bank) == expected, "a swap did something else than exchange two slots");

    check(bank.clearSlot(cleared) == QMFilePacker::kStatusDone, "a clear failed");
    check(compartment(bank, QMFilePacker::kTagPatchData, cleared) == std::vector<uint8_t>{0},
          "a cleared slot is not one zero byte");
    expected[indexOf(QMFilePacker::kTagPatchData, cleared)].second = {0};
    expected[indexOf(QMFilePacker::kTagSlotMeta, cleared)].second =
        compartment(bank, QMFilePacker::kTagSlotMeta, cleared);
    check(contents(bank) == expected, "a clear touched another slot");

    QMBankFile reader;
    check(reader.open(file, true) == QMFilePacker::kStatusDone, "an edited bank does not open with its checksum");
    check(contents(reader) == expected, "the file holds other than what was written");
    return 0;
}
