#pragma once
// What the librarian model's tests share: an alert desk that records what the model shows,
// loads that report how (and whether) they finished, banks made with the real bank file,
// and the state file read back with its checksum.

#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BankTestSupport.h"
#include "banks/QMBankFileManager.h"
#include "foundation/QMString.h"

namespace velmora_bank_test {

using Manager = QMBankFileManager;

// Records the model's alerts in place of the message boxes.
class AlertDesk {
public:
    AlertDesk()
    {
        QMBankFileManager::setAlertHandler([this](const QMBankFileManager::Alert& alert) { shown.push_back(alert); });
    }
    ~AlertDesk() { QMBankFileManager::setAlertHandler(nullptr); }
    AlertDesk(const AlertDesk&) = delete;
    AlertDesk& operator=(const AlertDesk&) = delete;

    // The alert with that text, or that text followed by what it adds (the file and the
    // system's reason, after an empty line).
    bool saw(const char* title, const char* text) const { return find(title, text) != nullptr; }
    const QMBankFileManager::Alert* find(const char* title, const char* text) const
    {
        for (const auto& alert : shown)
            if (alert.title == title && (alert.text == text || alert.text.startsWith(juce::String(text) + "\n\n")))
                return &alert;
        return nullptr;
    }
    std::string list() const
    {
        std::string all;
        for (const auto& alert : shown)
            all += "[" + alert.title.toStdString() + " / " + alert.text.toStdString() + "] ";
        return all;
    }

    std::vector<QMBankFileManager::Alert> shown;
};

// How a load finished: calls counts the callbacks (exactly one is expected).
struct LoadResult {
    int calls = 0;
    bool ok = false;
};
using LoadWatch = std::shared_ptr<LoadResult>;

inline QMBankFileManager::Done watch(const LoadWatch& result)
{
    return [result](bool ok) {
        ++result->calls;
        result->ok = ok;
    };
}

inline LoadWatch startLoadState(QMBankFileManager& manager)
{
    LoadWatch result = std::make_shared<LoadResult>();
    manager.loadState(watch(result));
    return result;
}

// loadState whose questions are answered at once: its result.
inline bool loadStateNow(QMBankFileManager& manager)
{
    const LoadWatch result = startLoadState(manager);
    EXPECT_EQ(result->calls, 1) << "the load must have finished exactly once";
    return result->ok;
}

inline bool loadBankNow(QMBankFileManager& manager, int position, const juce::File& file)
{
    LoadWatch result = std::make_shared<LoadResult>();
    manager.loadBank(position, file, watch(result));
    EXPECT_EQ(result->calls, 1) << "the load must have finished exactly once";
    return result->ok;
}

inline bool loadNewBankNow(QMBankFileManager& manager, int position, const juce::File& file)
{
    LoadWatch result = std::make_shared<LoadResult>();
    manager.loadNewBank(position, file, watch(result));
    EXPECT_EQ(result->calls, 1) << "the load must have finished exactly once";
    return result->ok;
}

// A record with a name and a time of its own: one whose time is empty takes the time it is
// read at, so two reads a second apart would differ.
inline QMSmartPtr<QMMetaData> named(const std::string& name, const std::string& author = "")
{
    QMSmartPtr<QMMetaData> meta(new QMMetaData());
    meta->setName(name.c_str());
    meta->setAuthor(author.c_str());
    meta->stampTime();
    return meta;
}

inline std::string nameOf(const QMSmartPtr<QMMetaData>& meta)
{
    if (!meta || meta->getName().getChars() == nullptr)
        return {};
    return meta->getName().getChars();
}

// Patch bytes of a slot, different for every slot and bank.
inline Bytes slotBytes(int slot, int salt = 0)
{
    Bytes bytes(static_cast<size_t>(30 + slot * 5 + salt));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(slot * 13 + salt * 7 + i);
    return bytes;
}

// A bank written with the bank file itself: its record named name, and the given slots
// holding slotBytes(slot, salt) under records "<name> <slot>".
inline void makeBank(const juce::File& file, const std::string& name, const std::vector<int>& filled, int salt = 0)
{
    QMBankFile bank;
    ASSERT_EQ(bank.createBank(file), QMFilePacker::kStatusDone);
    ASSERT_TRUE(bank.writeBankMetadata(named(name)));
    for (int slot : filled)
        ASSERT_EQ(bank.writeSlot(slot, named(name + " " + std::to_string(slot)), slotBytes(slot, salt)),
                  QMFilePacker::kStatusDone);
}

inline std::vector<int> allSlots()
{
    std::vector<int> slots;
    for (int slot = 0; slot < QMBankFile::kSlotCount; ++slot)
        slots.push_back(slot);
    return slots;
}

// The state file parsed with its checksum checked; empty when it does not parse.
inline QMSmartPtr<QMRiffPacker> readStateTree(const juce::File& file)
{
    const Bytes bytes = readFile(file);
    if (bytes.empty())
        return {};
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(bytes.data(), static_cast<int32_t>(bytes.size()), true));
    return tree->isValid() ? tree : QMSmartPtr<QMRiffPacker>();
}

// The text of a QMString chunk.
inline std::string textOf(const QMSmartPtr<QMRiffPacker>& chunk)
{
    if (!chunk)
        return "<missing>";
    const QMSmartPtr<QMRiffPacker> str = chunk->findChild(qmFourCC("str "));
    if (!str)
        return {};
    return std::string(reinterpret_cast<const char*>(str->getData()), static_cast<size_t>(str->getDataSize()));
}

// One 'bank' entry of a state file, made by hand.
inline QMSmartPtr<QMRiffPacker> stateEntry(const juce::File& path, bool selected, const std::string& name)
{
    QMSmartPtr<QMRiffPacker> bank(new QMRiffPacker(qmFourCC("bank")));
    QMUuid stamp;
    stamp.generate();
    bank->addChild(stamp.packToRiff());
    const std::string text = path.getFullPathName().toStdString();
    bank->addChild(QMString(text.data(), static_cast<int32_t>(text.size())).packToRiff(qmFourCC("path")));
    bank->addChild(named(name)->packToRiff());
    const uint8_t flag = selected ? 1 : 0;
    bank->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("selc"), &flag, 1)));
    return bank;
}

inline void writeStateTree(const juce::File& file, const QMSmartPtr<QMRiffPacker>& root)
{
    Bytes bytes(static_cast<size_t>(root->getPackedSize()));
    ASSERT_TRUE(root->writeToBuffer(bytes.data(), true));
    writeFile(file, bytes);
}

inline ino_t inodeOf(const juce::File& file)
{
    struct stat info {};
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

} // namespace velmora_bank_test
