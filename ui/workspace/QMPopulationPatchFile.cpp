/*
 * Reads a voice patch for the population windows from raw bytes or from a chunk tree; both routes
 * end in one shared judgement, so the same rules and messages apply to each.
 */
#include "ui/workspace/QMPopulationPatchFile.h"

#include "foundation/QMMetaData.h"

namespace quillmere {

namespace {

// The result starts as corrupt, so an early return without setting a status is a refusal. The lock
// is tested before the patch is copied, so a locked result carries no patch bytes.
QMPopulationPatchFile::Result judged(QMPatchFile::Status status, const QMPatchFile::Parts& parts)
{
    QMPopulationPatchFile::Result result;
    if (status != QMPatchFile::Status::ok || parts.patchBytes() == nullptr)
        return result;
    // Parts without metadata skip the lock test and count as unlocked.
    if (parts.metadata) {
        QMMetaData metadata;
        metadata.unpackFromRiff(parts.metadata);
        if (metadata.isLocked()) {
            result.status = QMPopulationPatchFile::Status::locked;
            return result;
        }
    }
    result.status = QMPopulationPatchFile::Status::ok;
    result.patch.assign(parts.patchBytes(), parts.patchBytes() + parts.patchLength());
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
    QMPatchFile::Parts parts;
    const QMPatchFile::Status status = QMPatchFile::readAnywhere(bytes, length, true, parts);
    return judged(status, parts);
}

QMPopulationPatchFile::Result QMPopulationPatchFile::read(const QMSmartPtr<QMRiffPacker>& tree)
{
    QMPatchFile::Parts parts;
    const QMPatchFile::Status status = QMPatchFile::readAnywhere(tree, parts);
    return judged(status, parts);
}

} // namespace quillmere
