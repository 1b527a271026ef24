#pragma once
// What the bank fuzz programs share besides the scratch folder and whole-file reads and
// writes (FuzzFiles.h): the fixed-length folder their state files name banks in.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzFiles.h"

namespace quillmere {
namespace fuzz {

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
