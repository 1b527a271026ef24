#pragma once
// What the bank fuzz programs share: a scratch folder of the process's own (on the memory
// file system when there is one, since every rewrite forces its file to the disk), removed
// when the program ends, and whole-file reads and writes.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

namespace quillmere {
namespace fuzz {

// Removes the scratch folder and what the last input left in it when the program ends.
inline void removeScratch(const std::string& path)
{
    if (DIR* folder = opendir(path.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                unlink((path + "/" + name).c_str());
        }
        closedir(folder);
    }
    rmdir(path.c_str());
}

inline const juce::File& scratchFolder()
{
    static std::string path;
    static const juce::File folder = [] {
        std::string base = "/tmp";
        if (const char* tmp = std::getenv("TMPDIR"))
            base = tmp;
        else if (access("/dev/shm", W_OK) == 0)
            base = "/dev/shm";
        std::string pattern = base + "/velmora_bank_fuzz_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "no scratch folder under %s\n", base.c_str());
            std::abort();
        }
        path = pattern;
        std::atexit([] { removeScratch(path); });
        return juce::File(juce::String(pattern));
    }();
    return folder;
}

inline std::vector<uint8_t> readWhole(const juce::File& file)
{
    std::vector<uint8_t> bytes;
    if (FILE* in = std::fopen(file.getFullPathName().toRawUTF8(), "rb")) {
        uint8_t buffer[65536];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + got);
        std::fclose(in);
    }
    return bytes;
}

inline bool writeWhole(const juce::File& file, const uint8_t* data, size_t size)
{
    FILE* out = std::fopen(file.getFullPathName().toRawUTF8(), "wb");
    if (out == nullptr)
        return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && written;
}

// State files name their banks by full path, but every run has a scratch folder of its own.
// So the banks of a state fuzz run live in a folder whose full path is exactly
// kBankFolderLength bytes long, and seed state files name that folder by a placeholder of
// the same length, which the program swaps for its real folder before use: the tree's sizes
// stay right, only its checksum has to be stamped again.
constexpr size_t kBankFolderLength = 96;

inline const std::string& bankFolderPlaceholder()
{
    static const std::string placeholder = "/" + std::string(kBankFolderLength - 1, '@');
    return placeholder;
}

// A folder inside base whose full path is kBankFolderLength bytes; made when missing.
inline juce::File paddedFolder(const juce::File& base)
{
    const std::string prefix = base.getFullPathName().toStdString() + "/";
    if (prefix.size() + 8 > kBankFolderLength) {
        std::fprintf(stderr, "the folder %s leaves no room for the bank folder\n", prefix.c_str());
        std::abort();
    }
    const juce::File folder(juce::String(prefix + std::string(kBankFolderLength - prefix.size(), 'b')));
    if (!folder.isDirectory() && !folder.createDirectory().wasOk()) {
        std::fprintf(stderr, "cannot make %s\n", folder.getFullPathName().toRawUTF8());
        std::abort();
    }
    return folder;
}

// Every occurrence of from (as bytes) replaced by to, which has the same length.
inline void replaceAll(std::vector<uint8_t>& bytes, const std::string& from, const std::string& to)
{
    if (from.empty() || from.size() != to.size() || bytes.size() < from.size())
        return;
    for (size_t at = 0; at + from.size() <= bytes.size();) {
        if (std::equal(from.begin(), from.end(), bytes.begin() + static_cast<long>(at))) {
            std::copy(to.begin(), to.end(), bytes.begin() + static_cast<long>(at));
            at += from.size();
        } else {
            ++at;
        }
    }
}

} // namespace fuzz
} // namespace quillmere
