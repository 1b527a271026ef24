// Writes the seed corpus of fuzz_bank_manager_state with the librarian itself: state files
// saved by a manager that loaded banks from a folder whose path has the fixed length, with
// that path then swapped for the placeholder (the fuzz program swaps its own folder in and
// stamps the checksum again). The banks are all whole here; in the fuzz program "d" is
// damaged, "n" is no bank and "m" is missing.
//
// Usage: make_bank_manager_corpus <corpus folder>   (the repository's fuzz/corpus)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BankFuzzSupport.h"
#include "banks/QMBankFileManager.h"

using namespace quillmere;

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "make_bank_manager_corpus: %s\n", what);
        std::exit(1);
    }
}

// The first byte: bit 0 answers the purge question, bit 1 asks for the checksum stamp.
constexpr uint8_t kPurgeYes = 1;
constexpr uint8_t kStamp = 2;

struct Seed {
    const char* name;
    std::vector<const char*> banks;
    std::vector<int> selected;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bank_manager_corpus <corpus folder>\n");
        return 2;
    }
    const juce::File corpus(
        juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]).getChildFile("bank_manager_state"));
    require(corpus.createDirectory().wasOk(), "no corpus folder");
    const juce::File work = juce::File::createTempFile("bank_manager_corpus");
    require(work.createDirectory().wasOk(), "no work folder");
    const juce::File banks = fuzz::paddedFolder(work);
    const std::string folder = banks.getFullPathName().toStdString();
    QMBankFileManager::setAlertHandler([](const QMBankFileManager::Alert& alert) {
        std::fprintf(stderr, "alert: %s / %s\n", alert.title.toRawUTF8(), alert.text.toRawUTF8());
    });

    for (const char* name : {"a", "b", "d", "n", "m"}) {
        QMBankFileManager maker;
        require(maker.createNewBankFile(banks.getChildFile(juce::String(name) + ".qm_vlbank")) == 1, "a bank");
    }

    const std::vector<Seed> seeds = {
        {"empty_list", {}, {}},
        {"one_bank", {"a"}, {0}},
        {"two_banks", {"a", "b"}, {1}},
        {"every_kind", {"b", "d", "a", "n", "m"}, {0, 2}},
        {"damaged_selected", {"d", "a"}, {0}},
        {"missing_selected", {"m"}, {0}},
    };
    for (const Seed& seed : seeds) {
        const juce::File settings = work.getChildFile(seed.name);
        QMBankFileManager manager(settings);
        bool loaded = false;
        manager.loadState([&loaded](bool ok) { loaded = ok; });
        require(loaded, "a new state");
        for (const char* name : seed.banks) {
            bool ok = false;
            manager.loadBank(manager.getBankCount(), banks.getChildFile(juce::String(name) + ".qm_vlbank"),
                             [&ok](bool done) { ok = done; });
            require(ok, "a bank load");
        }
        for (int index : seed.selected)
            manager.setBankSelected(index, true);
        require(manager.saveState(), "a save");

        std::vector<uint8_t> state = fuzz::readWhole(manager.getStateFile());
        fuzz::replaceAll(state, folder, fuzz::bankFolderPlaceholder());
        for (const uint8_t flags : {kStamp, static_cast<uint8_t>(kStamp | kPurgeYes)}) {
            std::vector<uint8_t> input{flags};
            input.insert(input.end(), state.begin(), state.end());
            const std::string file = std::string(seed.name) + ((flags & kPurgeYes) != 0 ? "_yes.bin" : ".bin");
            require(fuzz::writeWhole(corpus.getChildFile(file), input.data(), input.size()), "a seed");
        }
        // As saved, before the placeholder: its own checksum, a path nowhere, the raw form.
        if (seed.banks.size() == 2) {
            std::vector<uint8_t> raw = fuzz::readWhole(manager.getStateFile());
            raw.insert(raw.begin(), uint8_t{0});
            require(fuzz::writeWhole(corpus.getChildFile(std::string(seed.name) + "_raw.bin"), raw.data(), raw.size()),
                    "a raw seed");
            raw[raw.size() / 2] ^= 0x10;
            require(fuzz::writeWhole(corpus.getChildFile(std::string(seed.name) + "_corrupt_no.bin"), raw.data(),
                                     raw.size()),
                    "a corrupt seed");
            raw[0] = kPurgeYes;
            require(fuzz::writeWhole(corpus.getChildFile(std::string(seed.name) + "_corrupt_yes.bin"), raw.data(),
                                     raw.size()),
                    "a corrupt seed");
        }
    }
    // The state of the very first run: an empty file.
    const uint8_t firstRun[] = {0};
    require(fuzz::writeWhole(corpus.getChildFile("first_run.bin"), firstRun, sizeof firstRun), "first run");
    work.deleteRecursively();
    return 0;
}
