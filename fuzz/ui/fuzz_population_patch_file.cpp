// The population window's patch file reader fed arbitrary bytes, as a file (checksum
// verified) and as a tree handed over whole (a dropped patch). Its answer must follow from
// what the depth-first patch file reader finds: a patch only from a readable tree whose
// first 'data' holds bytes and whose record is not locked, and then exactly those bytes; a
// refusal only with one of its two texts. A patch it gives, saved as the window saves a
// member, must read back to the same patch, and refused once the record is locked.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/QMMetaData.h"
#include "foundation/QMRiffPacker.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/workspace/QMPopulationPatchFile.h"

using namespace quillmere;

namespace {

constexpr fuzz::Checks check("fuzz_population_patch_file", "patch file");

using Bytes = std::vector<uint8_t>;
using Chunk = QMSmartPtr<QMRiffPacker>;
using Result = QMPopulationPatchFile::Result;
using Status = QMPopulationPatchFile::Status;

// The answer the rules give for what the patch file reader found.
void agrees(const Result& result, QMPatchFile::Status status, const QMPatchFile::Parts& parts)
{
    const char* message = result.message();
    switch (result.status) {
    case Status::ok:
        check(message[0] == '\0', "a patch given with a refusal's text");
        break;
    case Status::locked:
        check(std::strcmp(message, "Patch is locked, thus not loadable.") == 0, "a lock refused with another text");
        break;
    case Status::corrupt:
        check(std::strcmp(message, "Error:  Invalid or corrupt patch.") == 0, "a refusal with another text");
        break;
    }
    const bool hasPatch = status == QMPatchFile::Status::ok && parts.patchBytes() != nullptr;
    bool locked = false;
    if (hasPatch && parts.metadata) {
        QMMetaData record;
        record.unpackFromRiff(parts.metadata);
        locked = record.isLocked();
    }
    const Status expected = !hasPatch ? Status::corrupt : locked ? Status::locked : Status::ok;
    check(result.status == expected, "an answer the patch file does not call for");
    if (result.status != Status::ok) {
        check(result.patch.empty(), "a refusal that still gives a patch");
        return;
    }
    check(result.patch == Bytes(parts.patchBytes(), parts.patchBytes() + parts.patchLength()),
          "the patch given is not the file's first 'data'");
}

// The patch saved as a member and read back, open and locked.
void saveAndReadBack(const Bytes& patch)
{
    for (bool locked : {false, true}) {
        QMMetaData record;
        record.setName(QMString("member000"));
        record.setLocked(locked);
        const Bytes file = QMPatchFile::pack(
            QMPatchFile::build(patch.data(), static_cast<int32_t>(patch.size()), Chunk(), record.packToRiff()), true);
        check(!file.empty(), "a member's patch file cannot be packed");
        const Result back = QMPopulationPatchFile::read(file.data(), file.size());
        check(back.status == (locked ? Status::locked : Status::ok), "a saved member reads back with another answer");
        check(locked || back.patch == patch, "a saved member's patch changed on the way");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // A private copy of exactly size bytes, so that a read past the end is caught.
    const Bytes bytes(data, data + size);

    const Result fromBytes = QMPopulationPatchFile::read(bytes.data(), bytes.size());
    QMPatchFile::Parts parts;
    const QMPatchFile::Status status = QMPatchFile::readAnywhere(bytes.data(), bytes.size(), true, parts);
    agrees(fromBytes, status, parts);
    if (fromBytes.status == Status::ok)
        saveAndReadBack(fromBytes.patch);

    // The same bytes as a dropped tree, whose checksum nobody checks.
    fuzz::feedTree(bytes.data(), bytes.size(), [&](const Chunk& tree) {
        const Result fromTree = QMPopulationPatchFile::read(tree);
        QMPatchFile::Parts treeParts;
        agrees(fromTree, QMPatchFile::readAnywhere(tree, treeParts), treeParts);
        if (fromBytes.status == Status::ok)
            check(fromTree.status == Status::ok && fromTree.patch == fromBytes.patch,
                  "a file read and the same tree dropped give different patches");
    });
    check(QMPopulationPatchFile::read(Chunk()).status == Status::corrupt, "no tree gave a patch");
    return 0;
}
