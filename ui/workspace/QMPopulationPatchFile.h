#pragma once
// The population windows' rules for the patch files they take in, on top of the patch file
// readers: the voice patch a file, a dropped tree or a bank slot carries, or the reason it
// is refused with the text the window shows. Besides what the readers refuse (too short,
// no tree, older than 1.1.0) a population refuses a locked patch (its owner did not allow
// it to be bred) and a file without a voice patch. Every refusal but the lock reads as a
// corrupt patch: the window cannot tell a damaged file from one that is no patch file.
// Saved members are written with QMPatchFile's builder. Any thread, no state.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "ui/patch_editor/QMPatchFile.h"

namespace quillmere {

class QMPopulationPatchFile {
public:
    static constexpr const char* kCorruptMessage = QMPatchFile::kCorruptPatchMessage;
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

    QMPopulationPatchFile() = delete;
};

} // namespace quillmere
