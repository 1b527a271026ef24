/*
 * Wraps a preset's bytes and the selected preset's path in one chunk tree, and unwraps them again.
 * pack hangs version, preset and name under a root; read finds them by chunk id, so their order
 * does not matter to it, and gives up at the first check that fails. Neither keeps state between
 * calls.
 */
#include "plugin/VelmoraStateChunk.h"

#include "foundation/QMByteOrder.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/workspace/QMPresetFile.h"

namespace quillmere {

namespace VelmoraStateChunk {

namespace {

// Largest tree the container can pack.
constexpr size_t kMaxBytes = 0x7FFFFFFF;
constexpr int32_t kVersionBytes = 16;

} // namespace

std::vector<uint8_t> pack(const std::vector<uint8_t>& preset, const std::string& selectedPreset)
{
    // Half of 0x7FFFFFFF is 1073741823: both sizes then fit the int32_t casts below, with room
    // left for the version and the chunk headers.
    if (preset.empty() || preset.size() + selectedPreset.size() > kMaxBytes / 2)
        return {};
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(kRootChunkId));
    uint8_t version[kVersionBytes];
    writeLE<int32_t>(version, kMajorVersion);
    writeLE<int32_t>(version + 4, kMinorVersion);
    // The array starts uninitialised, so the spare words are written too; otherwise stray stack
    // bytes would enter the saved state.
    writeLE<int32_t>(version + 8, 0);
    writeLE<int32_t>(version + 12, 0);
    root->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kVersionChunkId, version, kVersionBytes)));
    root->addChild(QMSmartPtr<QMRiffPacker>(
        new QMRiffPacker(kPresetChunkId, preset.data(), static_cast<int32_t>(preset.size()))));
    root->addChild(QMSmartPtr<QMRiffPacker>(
        new QMRiffPacker(kNameChunkId, selectedPreset.data(), static_cast<int32_t>(selectedPreset.size()))));
    return QMPatchFile::pack(root, true);
}

bool read(const uint8_t* bytes, size_t length, Contents& out)
{
    // The upper bound keeps the cast to int32_t below from going negative.
    if (bytes == nullptr || length == 0 || length > kMaxBytes)
        return false;
    const QMRiffPacker tree(bytes, static_cast<int32_t>(length), true);
    if (!tree.isValid() || tree.getChunkId() != kRootChunkId)
        return false;
    const QMSmartPtr<QMRiffPacker> version = tree.findChild(kVersionChunkId);
    // Only the two words read next are required, so 8 bytes pass although pack writes 16.
    if (!version || version->getDataSize() < 8 || version->getData() == nullptr)
        return false;
    const int32_t major = readLE<int32_t>(version->getData());
    const int32_t minor = readLE<int32_t>(version->getData() + 4);
    // Older minors are accepted: 1.0 to 1.4 pass, 1.5 and 2.0 do not.
    if (major != kMajorVersion || minor < 0 || minor > kMinorVersion)
        return false;
    const QMSmartPtr<QMRiffPacker> preset = tree.findChild(kPresetChunkId);
    if (!preset || preset->getDataSize() <= 0 || preset->getData() == nullptr)
        return false;
    // Parsed only as a check; the raw bytes are what the caller gets.
    QMPresetFileContents checked;
    if (QMPresetFile::read(preset->getData(), static_cast<size_t>(preset->getDataSize()), checked)
        != QMPresetFile::Status::ok)
        return false;
    Contents contents;
    contents.preset.assign(preset->getData(), preset->getData() + preset->getDataSize());
    const QMSmartPtr<QMRiffPacker> name = tree.findChild(kNameChunkId);
    // A missing or empty name is no failure: selectedPreset stays empty.
    if (name && name->getDataSize() > 0 && name->getData() != nullptr)
        contents.selectedPreset.assign(reinterpret_cast<const char*>(name->getData()),
                                       static_cast<size_t>(name->getDataSize()));
    out = std::move(contents);
    return true;
}

} // namespace VelmoraStateChunk

} // namespace quillmere
