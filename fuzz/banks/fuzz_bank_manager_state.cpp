// The librarian's state loader on arbitrary state files, in a settings folder of its own,
// naming banks in a folder of its own: two whole banks, a damaged one, a file that is no
// bank and a path where nothing is. The first input byte holds the answers and the form:
// bit 0 answers the purge question ("Yes" when set); bit 1 stamps the rest with its own
// checksum when it parses as a tree, so the checks behind the checksum are reached. The
// repair question is always answered "No".
//
// Whatever the file holds: the load finishes once and at once; a state that does not read
// is kept aside byte for byte and, with no backup to bring back, replaced by an empty state; no file is
// listed twice; only whole banks become available; no bank file changes; and the list
// saved and read back by a new manager is the same list (banks, order, selection, stamps,
// availability), which it saves again to the same bytes.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BankFuzzSupport.h"
#include "FuzzSupport.h"
#include "banks/QMBankFileManager.h"
#include "foundation/QMString.h"

using namespace quillmere;

namespace {

constexpr fuzz::Checks check("fuzz_bank_manager_state", "state");

const char* const kBankNames[] = {"a.qm_vlbank", "b.qm_vlbank", "d.qm_vlbank", "n.qm_vlbank"};

struct Desk {
    bool purge = false;
    int purgeAsked = 0;
    int repairAsked = 0;
};

struct Scene {
    juce::File banks;
    juce::File settings;
    std::vector<std::vector<uint8_t>> bankBytes;
    std::vector<ino_t> bankInodes;
    Desk desk;
};

ino_t inodeOf(const juce::File& file)
{
    struct stat info {};
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

void makeWholeBank(const juce::File& file, const char* name, int slot)
{
    QMBankFile bank;
    check(bank.createBank(file) == QMFilePacker::kStatusDone, "a bank could not be made");
    QMSmartPtr<QMMetaData> record(new QMMetaData());
    record->setName(name);
    // A record read with an empty time takes the time of reading; with its own it reads the
    // same at every load, so the saved state does too.
    record->stampTime();
    check(bank.writeBankMetadata(record), "a bank record could not be written");
    check(bank.writeSlot(slot, record, std::vector<uint8_t>(40, static_cast<uint8_t>(slot))) == QMFilePacker::kStatusDone,
          "a slot could not be written");
}

Scene& scene()
{
    static Scene* made = [] {
        auto* s = new Scene;
        s->banks = fuzz::paddedFolder(fuzz::scratchFolder());
        s->settings = fuzz::scratchFolder().getChildFile("settings");
        check(s->settings.createDirectory().wasOk(), "no settings folder");
        makeWholeBank(s->banks.getChildFile(kBankNames[0]), "A", 0);
        makeWholeBank(s->banks.getChildFile(kBankNames[1]), "B", 5);
        const juce::File damaged = s->banks.getChildFile(kBankNames[2]);
        makeWholeBank(damaged, "D", 1);
        {
            QMBankFile bank;
            check(bank.open(damaged, true) == QMFilePacker::kStatusDone
                      && bank.writeCompartment(QMFilePacker::kTagPatchData, 63, 1, false, nullptr, 0)
                             == QMFilePacker::kStatusDone,
                  "the damaged bank could not be made");
        }
        const std::string words = "no bank in here, only words";
        check(fuzz::writeWhole(s->banks.getChildFile(kBankNames[3]), reinterpret_cast<const uint8_t*>(words.data()),
                               words.size()),
              "the text file could not be made");
        for (const char* name : kBankNames) {
            s->bankBytes.push_back(fuzz::readWhole(s->banks.getChildFile(name)));
            s->bankInodes.push_back(inodeOf(s->banks.getChildFile(name)));
        }
        QMBankFile::setQuestionHandler([s](const QMBankFile::Question& question, std::function<void(bool)> answer) {
            if (question.title == QMBankFileManager::purgeQuestion().title) {
                ++s->desk.purgeAsked;
                answer(s->desk.purge);
            } else {
                ++s->desk.repairAsked;
                answer(false);
            }
        });
        QMBankFileManager::setAlertHandler([](const QMBankFileManager::Alert&) {});
        return s;
    }();
    return *made;
}

// The paths a tree names anywhere in its 'path' chunks.
void collectPaths(const QMSmartPtr<QMRiffPacker>& chunk, std::vector<std::string>& paths, int depth = 0)
{
    if (!chunk || depth > QMRiffPacker::kMaxDepth)
        return;
    if (chunk->getChunkId() == QMBankFileManager::kPathChunkId) {
        const QMString text(chunk);
        if (text.getChars() != nullptr)
            paths.emplace_back(text.getChars(), static_cast<size_t>(text.length()));
    }
    for (int i = 0; i < chunk->getChildCount(); ++i)
        collectPaths(chunk->getChild(i), paths, depth + 1);
}

// Only the program's own files may be read: an input naming any other existing file of the
// machine is skipped.
bool namesOnlyOwnFiles(const std::vector<uint8_t>& bytes, const Scene& s)
{
    if (bytes.size() > 0x7FFFFFFF)
        return false;
    const QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(bytes.data(), static_cast<int32_t>(bytes.size()), false));
    if (!tree->isValid())
        return true;
    std::vector<std::string> paths;
    collectPaths(tree, paths);
    for (const std::string& path : paths) {
        struct stat info {};
        const std::string cut = path.substr(0, path.find('\0'));
        if (::stat(cut.c_str(), &info) != 0)
            continue;
        bool own = false;
        for (ino_t inode : s.bankInodes)
            own = own || info.st_ino == inode;
        if (!own)
            return false;
    }
    return true;
}

struct Listed {
    juce::String path;
    bool selected;
    bool available;
    QMUuid stamp;
};

std::vector<Listed> listOf(const QMBankFileManager& manager)
{
    std::vector<Listed> all;
    for (int i = 0; i < manager.getBankCount(); ++i)
        all.push_back({manager.getBankPath(i), manager.isBankSelected(i), manager.isBankAvailable(i),
                       manager.getBankStamp(i)});
    return all;
}

bool loadNow(QMBankFileManager& manager)
{
    int calls = 0;
    bool result = false;
    manager.loadState([&calls, &result](bool ok) {
        ++calls;
        result = ok;
    });
    check(calls == 1, "a load whose questions were answered at once did not finish once");
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Scene& s = scene();
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    std::vector<uint8_t> state(data + 1, data + size);
    fuzz::replaceAll(state, fuzz::bankFolderPlaceholder(), s.banks.getFullPathName().toStdString());
    if ((flags & 2) != 0 && !state.empty()) {
        const QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(state.data(), static_cast<int32_t>(state.size()), false));
        if (tree->isValid())
            state = check.packed(tree, true);
    }
    if (!namesOnlyOwnFiles(state, s))
        return 0;

    const juce::File stateFile = s.settings.getChildFile(QMBankFileManager::kStateFileName);
    const juce::File backup(stateFile.getFullPathName() + QMBankFileManager::kBackupSuffix);
    backup.deleteFile();
    check(fuzz::writeWhole(stateFile, state.data(), state.size()), "the state could not be written");

    s.desk = Desk{(flags & 1) != 0, 0, 0};
    QMBankFileManager manager(s.settings);
    const bool ok = loadNow(manager);
    check(s.desk.purgeAsked <= 1, "the purge question was asked twice");

    if (s.desk.purgeAsked == 1) {
        check(!ok && manager.getBankCount() == 0, "a corrupt state loaded banks");
        check(!backup.exists(), "a corrupt state made a backup");
        // Whatever the answer, the damaged file is kept aside byte for byte; with no
        // backup to bring back, either answer leaves an empty state in its place.
        const juce::File aside = manager.getDamagedFile(1);
        check(fuzz::readWhole(aside) == state, "the damaged state was not kept aside as it was");
        check(!manager.getDamagedFile(2).exists(), "the damaged state was kept twice");
        const std::vector<uint8_t> emptied = fuzz::readWhole(stateFile);
        const QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(emptied.data(), static_cast<int32_t>(emptied.size()), true));
        check(tree->isValid() && tree->getChildCount() == 0, "the damaged state was not replaced by an empty one");
        aside.deleteFile();
    } else {
        check(fuzz::readWhole(stateFile) == state, "loading a state changed the state file");
    }

    // What is listed.
    const std::vector<Listed> listed = listOf(manager);
    for (size_t i = 0; i < listed.size(); ++i) {
        check(juce::File::isAbsolutePath(listed[i].path), "a listed path is not absolute");
        check(!listed[i].stamp.isNull(), "a listed bank has no stamp");
        for (size_t j = 0; j < i; ++j)
            check(listed[i].path != listed[j].path && (inodeOf(juce::File(listed[i].path)) == 0
                                                       || inodeOf(juce::File(listed[i].path))
                                                              != inodeOf(juce::File(listed[j].path))),
                  "a file is listed twice");
        if (listed[i].available) {
            const ino_t inode = inodeOf(juce::File(listed[i].path));
            check(inode == s.bankInodes[0] || inode == s.bankInodes[1], "a bank that is not whole is available");
        }
    }
    if (ok)
        for (const Listed& bank : listed)
            check(bank.available, "a load that succeeded left a bank unavailable");
    for (size_t i = 0; i < s.bankBytes.size(); ++i)
        check(fuzz::readWhole(s.banks.getChildFile(kBankNames[i])) == s.bankBytes[i],
              "a bank file was changed without the user agreeing");

    // The rows and the chooser tree of whatever was listed.
    const QMSmartPtr<QMRiffPacker> chooser = manager.buildBankTree();
    check(listed.empty() ? !chooser : chooser && chooser->getChildCount() == static_cast<int>(listed.size()) + 1,
          "the chooser tree does not list every bank");
    int single = -1;
    manager.getSelectedBankCount(&single);
    if (single >= 0)
        check(!manager.isBankAvailable(single) || manager.getPatchRow(0), "the single selected bank has no rows");

    // Saved, read back by a new manager, saved again.
    if (s.desk.purgeAsked == 0) {
        check(manager.saveState(), "the state could not be saved");
        const std::vector<uint8_t> saved = fuzz::readWhole(stateFile);
        QMBankFileManager second(s.settings);
        loadNow(second);
        check(s.desk.purgeAsked == 0, "a saved state was found corrupt");
        const std::vector<Listed> back = listOf(second);
        check(back.size() == listed.size(), "the state read back holds another number of banks");
        for (size_t i = 0; i < back.size(); ++i) {
            check(back[i].path == listed[i].path, "a bank came back at another place");
            check(back[i].selected == listed[i].selected, "a bank came back with another selection");
            check(back[i].stamp == listed[i].stamp, "a bank came back with another stamp");
            check(back[i].available == (manager.isBankAvailable(static_cast<int>(i))),
                  "a bank came back with another availability");
        }
        check(second.saveState(), "the state read back could not be saved");
        check(fuzz::readWhole(stateFile) == saved, "the state read back was saved to other bytes");
    }
    return 0;
}
