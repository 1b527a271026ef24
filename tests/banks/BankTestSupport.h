#pragma once
// What the bank tests share: a private folder per test, whole-file reads and writes, a
// file-size limit that makes writes fail the way a full disk does, a question handler that
// answers as a test tells it and records what was asked, and a reference checksum written
// from the format's description.

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "banks/QMBankFile.h"
#include "banks/QMFilePacker.h"
#include "support/TestSupport.h"

namespace velmora_bank_test {

using namespace quillmere;
using Bytes = std::vector<uint8_t>;

inline Bytes readFile(const juce::File& file)
{
    std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const juce::File& file, const Bytes& bytes)
{
    std::ofstream out(file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes text(const char* chars)
{
    return Bytes(chars, chars + std::strlen(chars));
}

inline void put32(Bytes& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

inline void put64(Bytes& bytes, size_t at, uint64_t value)
{
    put32(bytes, at, static_cast<uint32_t>(value));
    put32(bytes, at + 4, static_cast<uint32_t>(value >> 32));
}

inline uint32_t get32(const Bytes& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | bytes[at + static_cast<size_t>(i)];
    return value;
}

// The checksum as the format describes it, computed the slow and obvious way: every byte
// after the first four, in 128-byte pieces, with 64-bit arithmetic reduced by hand.
inline uint32_t referenceChecksum(const Bytes& file)
{
    uint64_t h = 0;
    for (size_t start = 4; start < file.size(); start += 128) {
        for (size_t j = 0; j < 128 && start + j < file.size(); ++j) {
            const int64_t signedByte = static_cast<int8_t>(file[start + j]);
            const uint64_t shifted = static_cast<uint64_t>(signedByte * (int64_t{1} << (j & 7))) & 0xFFFFFFFFu;
            h = ((h + shifted + (j % 32767)) & 0xFFFFFFFFu) % 134217727u;
        }
    }
    return static_cast<uint32_t>(h);
}

// Stamps the reference checksum into the first four bytes.
inline void stampChecksum(Bytes& file)
{
    put32(file, 0, referenceChecksum(file));
}

// A fresh folder of the test's own under the system's temporary folder, removed with all
// it holds when the object goes.
class ScratchFolder {
public:
    ScratchFolder() : folder(juce::String(velmora_test::makeTempFolder())) {}
    ~ScratchFolder() { folder.deleteRecursively(); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const juce::File& get() const { return folder; }

private:
    juce::File folder;
};

// While it lives, no file of this process may grow beyond limit bytes: writes past it fail
// with EFBIG, as they would on a full disk. The signal the kernel sends with that failure
// is ignored meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t limit)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit lowered = previous;
        lowered.rlim_cur = static_cast<rlim_t>(limit);
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous{};
    void (*previousHandler)(int) = SIG_DFL;
};

// Answers the bank file's questions in place of a person and records them. While holding,
// answers are kept until the test gives them.
class QuestionDesk {
public:
    enum class Mode { yes, no, hold };

    explicit QuestionDesk(Mode answerMode) : mode(answerMode)
    {
        QMBankFile::setQuestionHandler([this](const QMBankFile::Question& question, std::function<void(bool)> answer) {
            asked.push_back(question);
            if (mode == Mode::hold)
                pending.push_back(std::move(answer));
            else
                answer(mode == Mode::yes);
        });
    }
    ~QuestionDesk() { QMBankFile::setQuestionHandler(nullptr); }
    QuestionDesk(const QuestionDesk&) = delete;
    QuestionDesk& operator=(const QuestionDesk&) = delete;

    // Gives the held answers.
    void answerHeld(bool yes)
    {
        std::vector<std::function<void(bool)>> waiting;
        waiting.swap(pending);
        for (auto& answer : waiting)
            answer(yes);
    }

    Mode mode;
    std::vector<QMBankFile::Question> asked;
    std::vector<std::function<void(bool)>> pending;
};

// What checkStructure reported through its callback; 0 while nothing came. Shared, so an
// answer given after the caller moved on still has somewhere to go.
using CheckResult = std::shared_ptr<int32_t>;

inline CheckResult startCheck(QMBankFile& bank)
{
    CheckResult result = std::make_shared<int32_t>(0);
    bank.checkStructure([result](int32_t status) { *result = status; });
    return result;
}

// checkStructure with a desk that answers at once.
inline int32_t checkNow(QMBankFile& bank)
{
    return *startCheck(bank);
}

} // namespace velmora_bank_test
