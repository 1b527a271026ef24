/*
 * Converts strip records to and from 'rndr' chunk trees. build and read are the two directions,
 * and pack and readBytes wrap them for flat bytes. The readers share helpers that check a chunk's
 * width before decoding it, so a short value is left out and reported instead of being read past
 * its end. readPatchForStrip uses the same display mode helper on a patch's tree.
 */
#include "ui/workspace/QMStripRecord.h"

#include "foundation/QMByteOrder.h"

namespace quillmere {

namespace QMStripRecordFile {

namespace {

constexpr int32_t kInt32Width = 4;
constexpr int32_t kPartIdWidth = 8;

QMSmartPtr<QMRiffPacker> int32Chunk(int32_t id, int32_t value)
{
    uint8_t bytes[kInt32Width];
    writeLE<int32_t>(bytes, value);
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, bytes, kInt32Width));
}

// The chunk's int32, or false when it is missing or too short to hold one.
bool readInt32(const QMSmartPtr<QMRiffPacker>& chunk, int32_t& value)
{
    // On failure value is left untouched, so the caller's default survives. Extra bytes are
    // ignored: a 6-byte chunk yields its first 4.
    if (!chunk || chunk->getDataSize() < kInt32Width || chunk->getData() == nullptr)
        return false;
    value = readLE<int32_t>(chunk->getData());
    return true;
}

// The display mode of a 'pane' chunk: false when it has no 'thum' or a short one; short
// is set for the latter.
bool readDisplayMode(const QMSmartPtr<QMRiffPacker>& pane, int32_t& mode, bool& shortValue)
{
    if (!pane)
        return false;
    const QMSmartPtr<QMRiffPacker> thum = pane->findChild(kDisplayModeChunkId);
    if (!thum)
        return false;
    if (!readInt32(thum, mode)) {
        shortValue = true;
        return false;
    }
    return true;
}

} // namespace

QMSmartPtr<QMRiffPacker> build(const QMStripRecord& record)
{
    QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(kRecordChunkId));
    // Both branches give a temporary string, which the reference keeps alive to the end of the
    // function.
    const std::string& name = record.name.empty() ? std::string(kNoName) : record.name;
    chunk->addChild(
        QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kNameChunkId, name.data(), static_cast<int32_t>(name.size()))));
    chunk->addChild(int32Chunk(kActiveChunkId, record.active));
    if (record.hasPartId) {
        uint8_t bytes[kPartIdWidth];
        writeLE<uint64_t>(bytes, record.partId);
        chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kPartIdChunkId, bytes, kPartIdWidth)));
    }
    // The layout goes in under the id it already carries; read finds it again only if that is
    // 'pcom'. The same holds for metadata and 'meta'.
    if (record.layout)
        chunk->addChild(record.layout);
    if (record.hasDisplayMode) {
        QMSmartPtr<QMRiffPacker> pane(new QMRiffPacker(kPaneChunkId));
        pane->addChild(int32Chunk(kDisplayModeChunkId, record.displayMode));
        chunk->addChild(pane);
    }
    if (record.metadata)
        chunk->addChild(record.metadata);
    return chunk;
}

Status read(const QMSmartPtr<QMRiffPacker>& chunk, QMStripRecord& out)
{
    if (!chunk || !chunk->isValid() || chunk->getChunkId() != kRecordChunkId)
        return Status::notARecord;
    // Filled aside and copied to out at the end, so a rejected chunk leaves out as it was.
    QMStripRecord record;
    bool damaged = false;

    const QMSmartPtr<QMRiffPacker> name = chunk->findChild(kNameChunkId);
    record.hasName = static_cast<bool>(name);
    if (name && name->getDataSize() > 0 && name->getData() != nullptr)
        record.name.assign(reinterpret_cast<const char*>(name->getData()), static_cast<size_t>(name->getDataSize()));
    if (record.name.empty())
        record.name = kNoName;

    // A missing 'actv' is no damage and leaves active at 1; one of 3 bytes also leaves 1 but marks
    // the record damaged.
    const QMSmartPtr<QMRiffPacker> active = chunk->findChild(kActiveChunkId);
    if (active) {
        record.hasActive = readInt32(active, record.active);
        damaged = damaged || !record.hasActive;
    }

    const QMSmartPtr<QMRiffPacker> id = chunk->findChild(kPartIdChunkId);
    if (id) {
        // A 7-byte id leaves partId at 0 with hasPartId false, and the record is damaged.
        record.hasPartId = id->getDataSize() >= kPartIdWidth && id->getData() != nullptr;
        if (record.hasPartId)
            record.partId = readLE<uint64_t>(id->getData());
        damaged = damaged || !record.hasPartId;
    }

    record.layout = chunk->findChild(kLayoutChunkId);
    record.metadata = chunk->findChild(kMetadataChunkId);
    bool shortMode = false;
    record.hasDisplayMode = readDisplayMode(chunk->findChild(kPaneChunkId), record.displayMode, shortMode);
    damaged = damaged || shortMode;

    out = record;
    return damaged ? Status::damaged : Status::ok;
}

Status readBytes(const uint8_t* bytes, size_t length, bool verifyChecksum, QMStripRecord& out)
{
    // The packer takes an int32 length, so 0x80000000 bytes or more would turn negative in the
    // cast below.
    if (bytes == nullptr || length == 0 || length > 0x7FFFFFFFu)
        return Status::notARecord;
    const QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(bytes, static_cast<int32_t>(length), verifyChecksum));
    return read(chunk, out);
}

std::vector<uint8_t> pack(const QMStripRecord& record, bool withChecksum)
{
    return QMPatchFile::pack(build(record), withChecksum);
}

bool belongsTo(const QMStripRecord& record, uint64_t partId)
{
    // The flag matters because partId defaults to 0: without it, a record lacking an id would
    // match part 0.
    return record.hasPartId && record.partId == partId;
}

QMPatchFile::Status readPatchForStrip(const uint8_t* bytes, size_t length, bool verifyChecksum, StripPatch& out)
{
    StripPatch patch;
    const QMPatchFile::Status status = QMPatchFile::readAnywhere(bytes, length, verifyChecksum, patch.parts);
    // The tree is used only after an ok status. A short 'thum' just means no display mode here;
    // the status stays ok.
    if (status == QMPatchFile::Status::ok) {
        bool shortMode = false;
        patch.hasDisplayMode =
            readDisplayMode(patch.parts.tree->findChild(kPaneChunkId), patch.displayMode, shortMode);
    }
    // Unlike read, this replaces out on failure too, so check the status before using it.
    out = patch;
    return status;
}

} // namespace QMStripRecordFile

} // namespace quillmere
