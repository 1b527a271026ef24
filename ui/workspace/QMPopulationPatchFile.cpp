#include "ui/workspace/QMPopulationPatchFile.h"

#include <limits>

#include "foundation/QMMetaData.h"

namespace quillmere {

namespace {

constexpr int32_t kRootChunkId = qmFourCC("RIFF");
constexpr int32_t kVersionChunkId = qmFourCC("ver ");
constexpr int32_t kPatchChunkId = qmFourCC("mpat");
constexpr int32_t kDataChunkId = qmFourCC("data");
constexpr int32_t kLayoutChunkId = qmFourCC("pcom");

uint32_t readLittleEndian32(const uint8_t* in)
{
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16
           | static_cast<uint32_t>(in[3]) << 24;
}

void writeLittleEndian32(uint8_t* out, int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// The chunk itself when it has the id, else its first descendant with it.
QMSmartPtr<QMRiffPacker> findFirst(const QMSmartPtr<QMRiffPacker>& tree, int32_t id)
{
    if (tree->getChunkId() == id)
        return tree;
    return tree->findDescendant(id);
}

QMPopulationPatchFile::Result refused(QMPopulationPatchFile::Status status)
{
    QMPopulationPatchFile::Result result;
    result.status = status;
    return result;
}

} // namespace

const char* QMPopulationPatchFile::Result::message() const
{
    switch (status) {
    case Status::ok:
        return "";
    case Status::locked:
        return kLockedMessage;
    case Status::corrupt:
        break;
    }
    return kCorruptMessage;
}

QMPopulationPatchFile::Result QMPopulationPatchFile::read(const uint8_t* bytes, size_t length)
{
    if (bytes == nullptr || length < kShortestFile
        || length > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return refused(Status::corrupt);
    const QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(bytes, static_cast<int32_t>(length), true));
    if (!tree->isValid())
        return refused(Status::corrupt);
    return read(tree);
}

QMPopulationPatchFile::Result QMPopulationPatchFile::read(const QMSmartPtr<QMRiffPacker>& tree)
{
    if (!tree || !tree->isValid())
        return refused(Status::corrupt);
    if (const QMSmartPtr<QMRiffPacker> version = findFirst(tree, kVersionChunkId)) {
        // Three values tell the version; a chunk too short to hold them cannot say it is
        // new enough.
        if (version->getDataSize() < 12 || version->getData() == nullptr)
            return refused(Status::corrupt);
        const uint8_t* v = version->getData();
        const uint32_t value = readLittleEndian32(v) * 100000u + readLittleEndian32(v + 4) * 1000u
                               + readLittleEndian32(v + 8) * 100u;
        if (value < kOldestVersion)
            return refused(Status::corrupt);
    }
    const QMSmartPtr<QMRiffPacker> data = findFirst(tree, kDataChunkId);
    if (!data || data->getDataSize() <= 0 || data->getData() == nullptr)
        return refused(Status::corrupt);
    if (const QMSmartPtr<QMRiffPacker> meta = findFirst(tree, QMMetaData::kChunkId)) {
        QMMetaData metadata;
        metadata.unpackFromRiff(meta);
        if (metadata.isLocked())
            return refused(Status::locked);
    }
    Result result;
    result.status = Status::ok;
    result.patch.assign(data->getData(), data->getData() + data->getDataSize());
    return result;
}

QMSmartPtr<QMRiffPacker> QMPopulationPatchFile::build(const uint8_t* patch, size_t length, const QMMetaData& metadata)
{
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(kRootChunkId));
    uint8_t version[16] = {};
    writeLittleEndian32(version, kFormatMajor);
    writeLittleEndian32(version + 4, kFormatMinor);
    root->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kVersionChunkId, version, sizeof version)));
    QMSmartPtr<QMRiffPacker> body(new QMRiffPacker(kPatchChunkId));
    body->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kDataChunkId, patch, static_cast<int32_t>(length))));
    body->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kLayoutChunkId)));
    body->addChild(metadata.packToRiff());
    root->addChild(body);
    return root;
}

std::vector<uint8_t> QMPopulationPatchFile::pack(const QMSmartPtr<QMRiffPacker>& tree)
{
    if (!tree)
        return {};
    const int64_t size = tree->getPackedSize();
    if (size <= 0 || size > std::numeric_limits<int32_t>::max())
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!tree->writeToBuffer(bytes.data(), true))
        return {};
    return bytes;
}

} // namespace quillmere
