#pragma once
// What the fuzz programs that read files share: a scratch folder of the process's own (on
// the memory file system when there is one, since every rewrite forces its file to the
// disk), removed with everything in it when the program ends, and whole-file reads and
// writes.

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

namespace quillmere {
namespace fuzz {

// Removes the scratch folder and everything in it, subfolders included (programs keep a
// settings folder or their banks in folders of their own there).
inline void removeScratch(const std::string& path)
{
    // Depth first, so each folder is empty when it is removed; links are removed, never
    // followed.
    nftw(
        path.c_str(),
        [](const char* name, const struct stat*, int kind, struct FTW*) {
            // One entry that will not go must not keep the rest.
            if (kind == FTW_DP)
                rmdir(name);
            else
                unlink(name);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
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
        std::string pattern = base + "/velmora_fuzz_XXXXXX";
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

} // namespace fuzz
} // namespace quillmere
