#pragma once
// Patch files as the population windows take them in and give them out, without a window:
// the voice patch a file, a dropped tree or a bank slot carries (refused, with the text the
// window shows, when it is too short, does not parse, is older than 1.1.0, is locked or holds
// no patch), and the patch file written for a member the user saves.
//
// A patch file is the tree 'RIFF' { 'ver ' (int32 1, 4, 0, 0), 'mpat' { 'data' (the
// engine's serialised voice patch), 'pcom' (the editor's layout), 'meta' (the metadata
// record) } }; readers take 'ver ', 'data' and 'meta' wherever they first occur (depth
// first), so trees without the 'mpat' level read the same. Any thread, no state.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {

class QMMetaData;

class QMPopulationPatchFile {
public:
    // Shorter files cannot hold a patch and are refused before parsing.
    static constexpr size_t kShortestFile = 32;
    // Older versions are refused.
    static constexpr uint32_t kOldestVersion = 101000;
    static constexpr int32_t kFormatMajor = 1;
    static constexpr int32_t kFormatMinor = 4;

    static constexpr const char* kCorruptMessage = "Error:  Invalid or corrupt patch.";
    static constexpr const char* kLockedMessage = "Patch is locked, thus not loadable.";

    enum class Status { ok, corrupt, locked };

    struct Result {
        Status status = Status::corrupt;
        // The engine's serialised voice patch (ok only).
        std::vector<uint8_t> patch;
        // The text shown for a refusal; empty for ok.
        const char* message() const;
    };

    // Bytes of a file (checksum verified). Bytes that are no tree are refused: they are never
    // handed to the translator as they are.
    static Result read(const uint8_t* bytes, size_t length);
    // A tree handed over whole (a dropped patch).
    static Result read(const QMSmartPtr<QMRiffPacker>& tree);

    // The patch file of a voice patch: the layout chunk empty (the editor lays a patch out
    // again when it has none) and the metadata record's chunk.
    static QMSmartPtr<QMRiffPacker> build(const uint8_t* patch, size_t length, const QMMetaData& metadata);
    // The tree packed with its checksum; empty when it cannot be packed.
    static std::vector<uint8_t> pack(const QMSmartPtr<QMRiffPacker>& tree);
};

} // namespace quillmere
