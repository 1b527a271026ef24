// The patch file readers fed arbitrary bytes: the loaders' depth-first reader (with its
// version gate and short-file refusal) and the nested reader of the editor's own bytes,
// with and without the checksum. Whatever a reader takes must be what the tree holds where
// the reader looks, and built into a patch file again it must read back to the same parts
// and pack to the same bytes a second time (write, read, write). The layout's view record
// never reports a value that is not finite, the metadata record reads back as it packed,
// and the header length of a packed tree never reaches past the bytes.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/QMMetaData.h"
#include "foundation/QMRiffPacker.h"
#include "ui/patch_editor/QMNetEditUiNode.h"
#include "ui/patch_editor/QMPatchFile.h"

using namespace quillmere;

namespace {

constexpr fuzz::Checks check("fuzz_patch_file", "patch file");

using Bytes = std::vector<uint8_t>;
using Chunk = QMSmartPtr<QMRiffPacker>;
using Status = QMPatchFile::Status;

Bytes packedOrEmpty(const Chunk& chunk)
{
    return chunk ? check.packed(chunk, false) : Bytes();
}

Bytes patchOf(const QMPatchFile::Parts& parts)
{
    const uint8_t* bytes = parts.patchBytes();
    return bytes != nullptr ? Bytes(bytes, bytes + parts.patchLength()) : Bytes();
}

// A chunk found by a reader is one of the tree's own.
bool inTree(const Chunk& tree, const Chunk& chunk)
{
    if (!tree)
        return false;
    if (tree.get() == chunk.get())
        return true;
    for (int32_t i = 0; i < tree->getChildCount(); ++i)
        if (inTree(tree->getChild(i), chunk))
            return true;
    return false;
}

void checkViewRecord(const Chunk& layout)
{
    if (!layout)
        return;
    const QMPatchFile::ViewRecord record = QMPatchFile::readViewRecord(*layout);
    check(!record.hasZoom || std::isfinite(record.zoom), "a zoom read that is not finite");
    check(!record.hasCentre
              || (std::isfinite(record.centre[0]) && std::isfinite(record.centre[1]) && std::isfinite(record.centre[2])),
          "a centre read that is not finite");
}

// The file built again from what was read, as a strip saves what it loaded; it must read
// back to the same parts, and the second file must be the first byte for byte.
void rebuild(const QMPatchFile::Parts& parts)
{
    const Bytes patch = patchOf(parts);
    const Chunk layout = parts.layout;
    // The record as the view keeps it: unpacked and packed again. A record without a time
    // is stamped when it is read, so it settles on its second reading; from then on it
    // reads back as it packs.
    Chunk meta;
    if (parts.metadata) {
        QMMetaData record;
        record.unpackFromRiff(parts.metadata);
        QMMetaData settled;
        settled.unpackFromRiff(record.packToRiff());
        meta = settled.packToRiff();
        QMMetaData again;
        again.unpackFromRiff(meta);
        check(check.packed(again.packToRiff(), false) == check.packed(meta, false),
              "a metadata record read back differs");
    }

    const Bytes first = QMPatchFile::pack(QMPatchFile::build(patch.data(), static_cast<int32_t>(patch.size()),
                                                             layout, meta),
                                          true);
    check(!first.empty(), "a patch file built from what was read cannot be packed");
    for (bool nested : {true, false}) {
        QMPatchFile::Parts read;
        const Status status = nested ? QMPatchFile::readNested(first.data(), first.size(), true, read)
                                     : QMPatchFile::readAnywhere(first.data(), first.size(), true, read);
        check(status == Status::ok, "a patch file written does not read");
        check(patchOf(read) == patch, "the patch changed on the way");
        check(read.layout && read.metadata && read.version, "a written part was not found");
        check(packedOrEmpty(read.layout) == (layout ? packedOrEmpty(layout) : packedOrEmpty(Chunk(
                                                 new QMRiffPacker(QMPatchFile::kLayoutChunkId)))),
              "the layout changed on the way");
        uint32_t version = 0;
        check(QMPatchFile::versionOf(*read.version, version) && version == QMPatchFile::kWrittenVersion,
              "the written version reads as another");
        const Bytes second = QMPatchFile::pack(
            QMPatchFile::build(read.patchBytes(), read.patchLength(), read.layout, read.metadata), true);
        check(second == first, "a patch file written again differs");
    }
}

void readAnywhere(const Bytes& bytes, bool verify)
{
    QMPatchFile::Parts parts;
    const Status status = QMPatchFile::readAnywhere(bytes.data(), bytes.size(), verify, parts);
    if (bytes.size() < static_cast<size_t>(QMPatchFile::kShortestFile)) {
        check(status == Status::tooShort, "a short file was not refused as short");
        return;
    }
    check(status != Status::tooShort && status != Status::noPatchLevel, "the depth-first reader gave a wrong refusal");
    check(QMPatchFile::messageFor(status)[0] != '\0' || status == Status::ok, "a refusal without a message");
    if (status == Status::notATree) {
        check(!parts.tree || !parts.tree->isValid() || parts.tree->getChildCount() == 0,
              "a tree with children refused as none");
        return;
    }
    const Chunk& tree = parts.tree;
    check(tree && tree->isValid() && tree->getChildCount() > 0, "a tree read that is none");
    const Chunk version = tree->findDescendant(QMPatchFile::kVersionChunkId);
    check(version.get() == parts.version.get(), "the version found is not the first in the tree");
    uint32_t value = 0;
    const bool readable = !version || (QMPatchFile::versionOf(*version, value) && value >= 101000u);
    if (status == Status::tooOld) {
        check(!readable, "a readable version was refused");
        return;
    }
    check(readable, "an old version was read");
    check(parts.data.get() == tree->findDescendant(QMPatchFile::kDataChunkId).get()
              && parts.layout.get() == tree->findDescendant(QMPatchFile::kLayoutChunkId).get()
              && parts.metadata.get() == tree->findDescendant(QMPatchFile::kMetadataChunkId).get(),
          "a part found is not the first of its kind in the tree");
    check(!parts.data || inTree(tree, parts.data), "a part found outside the tree");
    checkViewRecord(parts.layout);
    if (parts.layout) {
        // Every node of the layout as the view's loader would build it.
        const int32_t nodes = parts.layout->countChildren(QMNetEditUiNode::kLayoutChunkId);
        for (int32_t i = 0; i < nodes && i < 64; ++i) {
            const QMNetEditUiNode node(nullptr, 1, parts.layout->findChild(QMNetEditUiNode::kLayoutChunkId, i));
            check.packed(node.writeLayoutChunk(), false);
        }
    }
    rebuild(parts);
}

void readNested(const Bytes& bytes, bool verify)
{
    QMPatchFile::Parts parts;
    const Status status = QMPatchFile::readNested(bytes.data(), bytes.size(), verify, parts);
    check(status == Status::ok || status == Status::notATree || status == Status::noPatchLevel,
          "the nested reader gave a refusal of the loaders");
    if (status != Status::ok)
        return;
    const Chunk body = parts.tree->findChild(QMPatchFile::kPatchChunkId);
    check(body && parts.data && parts.data.get() == body->findChild(QMPatchFile::kDataChunkId).get(),
          "the nested reader's patch is not the first 'data' of the first 'mpat'");
    check(parts.layout.get() == body->findChild(QMPatchFile::kLayoutChunkId).get()
              && parts.metadata.get() == body->findChild(QMPatchFile::kMetadataChunkId).get(),
          "the nested reader's layout or record is not the patch level's own");
    checkViewRecord(parts.layout);
    rebuild(parts);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // A private copy of exactly size bytes, so that a read past the end is caught.
    const Bytes bytes(data, data + size);
    readAnywhere(bytes, false);
    readNested(bytes, false);
    readAnywhere(bytes, true);
    readNested(bytes, true);

    const int32_t length = QMPatchFile::packedLengthAt(bytes.data(), static_cast<int32_t>(bytes.size()));
    check(length == 0 || (length >= 28 && static_cast<size_t>(length) <= bytes.size()),
          "a packed length beyond the bytes");
    return 0;
}
