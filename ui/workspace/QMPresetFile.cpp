/*
 * Packs an engine preset and a list of strip records into one chunk tree, and takes such a tree
 * apart again. Writing goes from build through toBytes to writeFile, where an empty byte vector
 * stands for failure at each step. Reading goes from readFile to read, which fills a local result
 * and hands it over after the last check. The comparison of two presets runs both through that
 * same reader, so it judges decoded content, not layout of bytes. No state is kept between calls.
 */
#include "ui/workspace/QMPresetFile.h"

#include "foundation/QMByteOrder.h"
#include "ui/patch_editor/QMPatchFile.h"

namespace quillmere {

namespace QMPresetFile {

namespace {

bool isReadableVersion(const QMRiffPacker& chunk, int32_t (&version)[4])
{
    const uint8_t* bytes = chunk.getData();
    // A field the chunk is too short for becomes 0: with 12 bytes, i = 3 needs 16, so the fourth
    // value is 0.
    for (int i = 0; i < 4; ++i)
        version[i] = 4 * (i + 1) <= chunk.getDataSize() ? readLE<int32_t>(bytes + 4 * i) : 0;
    const int32_t major = version[0];
    const int32_t minor = version[1];
    const int32_t maint = version[2];
    // Without wrapping: a negative or huge field is no version this reader knows.
    if (major < 0 || minor < 0 || maint < 0)
        return false;
    // The 64-bit sum cannot overflow even for the largest int32 fields. 1.1.0 gives ((100 + 1) x
    // 10 + 0) x 100 = 101000 and just passes; 1.0.9 gives 100900 and is refused.
    const int64_t value = ((int64_t{major} * 100 + minor) * 10 + maint) * 100;
    if (value < kOldestReadVersion)
        return false;
    // Maintenance plays no part here: 1.4.7 is accepted, 1.5.0 is not.
    return major < kMajorVersion || (major == kMajorVersion && minor <= kNewestReadMinor);
}

} // namespace

const char* messageFor(Status status)
{
    switch (status) {
    case Status::ok:
        return "";
    case Status::incompatible:
        return kIncompatibleMessage;
    case Status::corrupt:
    case Status::unreadable:
        break;
    }
    return kCorruptMessage;
}

int32_t codeFor(Status status)
{
    // An unreadable file shares the corrupt code, just as it shares the message in messageFor.
    return status == Status::incompatible ? kIncompatibleCode : status == Status::ok ? 0 : kCorruptCode;
}

QMSmartPtr<QMRiffPacker> build(const std::vector<uint8_t>& enginePreset, const std::vector<QMStripRecord>& strips)
{
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(kRootChunkId));
    uint8_t version[16];
    writeLE<int32_t>(version, kMajorVersion);
    writeLE<int32_t>(version + 4, kMinorVersion);
    writeLE<int32_t>(version + 8, kMaintVersion);
    writeLE<int32_t>(version + 12, 0);
    root->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kVersionChunkId, version, 16)));
    // The size is narrowed to int32 without a check here, so a direct caller must keep the preset
    // within kMaxFileBytes; toBytes does so before it calls.
    root->addChild(QMSmartPtr<QMRiffPacker>(
        new QMRiffPacker(kEngineChunkId, enginePreset.data(), static_cast<int32_t>(enginePreset.size()))));
    QMSmartPtr<QMRiffPacker> layout(new QMRiffPacker(kLayoutChunkId));
    for (const QMStripRecord& strip : strips)
        layout->addChild(QMStripRecordFile::build(strip));
    root->addChild(layout);
    return root;
}

std::vector<uint8_t> toBytes(const std::vector<uint8_t>& enginePreset, const std::vector<QMStripRecord>& strips)
{
    if (enginePreset.size() > static_cast<size_t>(kMaxFileBytes))
        return {};
    return QMPatchFile::pack(build(enginePreset, strips), true);
}

namespace {

// The chunk with every 'uuid' below it left out.
QMSmartPtr<QMRiffPacker> withoutIdentifiers(const QMSmartPtr<QMRiffPacker>& chunk)
{
    // A chunk without children is returned itself, not copied, so the result shares its leaves
    // with the source tree and neither may be changed through the other.
    if (!chunk || chunk->getChildCount() == 0)
        return chunk;
    QMSmartPtr<QMRiffPacker> copy(new QMRiffPacker(chunk->getChunkId()));
    for (int32_t i = 0; i < chunk->getChildCount(); ++i) {
        const QMSmartPtr<QMRiffPacker> child = chunk->getChild(i);
        // Only children are tested, at every depth; the id of the chunk passed in first is not.
        if (child && child->getChunkId() != kMetadataIdentifierId)
            copy->addChild(withoutIdentifiers(child));
    }
    return copy;
}

} // namespace

bool holdSamePreset(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Identical bytes count as the same before anything is parsed, even when neither would be
    // readable.
    if (a == b)
        return true;
    QMPresetFileContents first;
    QMPresetFileContents second;
    if (read(a.data(), a.size(), first) != Status::ok || read(b.data(), b.size(), second) != Status::ok)
        return false;
    // Equal strip counts let the loop below index both lists with one counter. Versions are not
    // compared.
    if (first.enginePreset != second.enginePreset || first.strips.size() != second.strips.size())
        return false;
    for (size_t i = 0; i < first.strips.size(); ++i) {
        QMStripRecord one = first.strips[i];
        QMStripRecord other = second.strips[i];
        // Only the local record's pointer is replaced; the filtered tree is a new one, so the
        // record in first keeps its identifiers.
        one.metadata = withoutIdentifiers(one.metadata);
        other.metadata = withoutIdentifiers(other.metadata);
        if (QMStripRecordFile::pack(one, false) != QMStripRecordFile::pack(other, false))
            return false;
    }
    return true;
}

bool writeFile(const juce::File& file, const std::vector<uint8_t>& enginePreset,
               const std::vector<QMStripRecord>& strips)
{
    const std::vector<uint8_t> bytes = toBytes(enginePreset, strips);
    // Empty bytes stop here, before the existing file is touched.
    return !bytes.empty() && QMPatchFile::writeFile(file, bytes.data(), bytes.size());
}

bool isEnginePreset(const uint8_t* bytes, size_t length, bool* hasParts)
{
    // Set before the first return, so a refusal at the size or tree check still leaves the caller
    // a defined value.
    if (hasParts != nullptr)
        *hasParts = false;
    if (bytes == nullptr || length == 0 || length > static_cast<size_t>(kMaxFileBytes))
        return false;
    const QMRiffPacker tree(bytes, static_cast<int32_t>(length), true);
    if (!tree.isValid() || tree.getChunkId() != kEnginePresetId)
        return false;
    if (hasParts != nullptr)
        *hasParts = static_cast<bool>(tree.findChild(kEnginePartsSection));
    // One section is enough, and the parts section is itself in this list.
    for (const int32_t section : kEngineSections)
        if (tree.findChild(section))
            return true;
    return false;
}

Status read(const uint8_t* bytes, size_t length, QMPresetFileContents& out)
{
    // The upper limit must be checked before the length is narrowed to int32 for the parser.
    if (bytes == nullptr || length < static_cast<size_t>(kShortestFile) || length > static_cast<size_t>(kMaxFileBytes))
        return Status::corrupt;
    const QMRiffPacker tree(bytes, static_cast<int32_t>(length), true);
    if (!tree.isValid() || tree.getChunkId() != kRootChunkId)
        return Status::corrupt;

    QMPresetFileContents contents;
    const QMSmartPtr<QMRiffPacker> version = tree.findChild(kVersionChunkId);
    // A file without a version chunk is still read: it skips the version check and keeps the
    // default 1, 4, 0, 0.
    contents.hasVersion = static_cast<bool>(version);
    if (version) {
        if (version->getDataSize() < kShortestVersionChunk || version->getData() == nullptr)
            return Status::corrupt;
        if (!isReadableVersion(*version, contents.version))
            return Status::incompatible;
    }

    const QMSmartPtr<QMRiffPacker> engine = tree.findChild(kEngineChunkId);
    // This also refuses null or empty engine data, which the copy below relies on.
    if (!engine
        || !isEnginePreset(engine->getData(), static_cast<size_t>(engine->getDataSize()), &contents.hasEngineParts))
        return Status::corrupt;
    contents.enginePreset.assign(engine->getData(), engine->getData() + engine->getDataSize());

    contents.layout = tree.findChild(kLayoutChunkId);
    // A missing layout is no error: the result is ok with no strips.
    if (contents.layout) {
        for (int32_t i = 0; i < contents.layout->getChildCount(); ++i) {
            const QMSmartPtr<QMRiffPacker> child = contents.layout->getChild(i);
            // Chunks other than strip records belong to later writers and are passed over.
            if (child->getChunkId() != QMStripRecordFile::kRecordChunkId)
                continue;
            QMStripRecord record;
            // One damaged record refuses the whole file, so a caller never gets a shortened strip
            // list.
            if (QMStripRecordFile::read(child, record) != QMStripRecordFile::Status::ok)
                return Status::corrupt;
            contents.strips.push_back(std::move(record));
        }
    }
    out = std::move(contents);
    return Status::ok;
}

Status readFile(const juce::File& file, QMPresetFileContents& out)
{
    if (!file.existsAsFile())
        return Status::unreadable;
    std::vector<uint8_t> bytes;
    if (!QMPatchFile::readFile(file, bytes))
        return Status::unreadable;
    // An empty file that was read successfully ends as corrupt, not unreadable, through the length
    // check in read.
    return read(bytes.data(), bytes.size(), out);
}

} // namespace QMPresetFile

} // namespace quillmere
