// The network view's side of the patch file: its layout chunk and the whole tree of the
// attached part. The tree itself is built by QMPatchFile, which needs no window.
#include <vector>

#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/patch_editor/QMPatchDisplayComponent.h"
#include "ui/patch_editor/QMPatchFile.h"

namespace quillmere {

namespace {

// A patch that grows between the engine's size answer and its writing is asked for again
// this often before the file goes without it.
constexpr int kPatchWriteAttempts = 4;

class HeldLock {
public:
    explicit HeldLock(QMLocker& lock) : held(lock) { held.lock(); }
    ~HeldLock() { held.unlock(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    QMLocker& held;
};

// The serialised patch of the part's layer 0; empty when the part has none.
std::vector<uint8_t> partPatchBytes(QMRenderEngine& engine, int64_t part)
{
    std::vector<uint8_t> bytes;
    for (int attempt = 0; attempt < kPatchWriteAttempts; ++attempt) {
        int32_t size = 0;
        if (engine.getPartPatchSize(part, 0, &size) != kStatusDone || size <= 0)
            return {};
        bytes.assign(static_cast<size_t>(size), 0);
        const int32_t answer = engine.writePartPatch(part, 0, bytes.data(), size);
        if (answer == kStatusDone) {
            // A patch that shrank meanwhile filled only the front of the buffer.
            const int32_t written = QMPatchFile::packedLengthAt(bytes.data(), size);
            if (written <= 0)
                return {};
            bytes.resize(static_cast<size_t>(written));
            return bytes;
        }
        // Only a patch that outgrew the buffer is worth asking for again.
        if (answer != kStatusBadArgument)
            return {};
    }
    return {};
}

} // namespace

QMSmartPtr<QMRiffPacker> QMPatchDisplayComponent::createLayoutRiff() const
{
    HeldLock hold(*viewLock);
    QMSmartPtr<QMRiffPacker> layout = QMPatchFile::makeLayoutChunk(zoom, viewCentre.x, viewCentre.y, viewCentre.z);
    for (const QMSmartPtr<QMNetEditUiObject>& object : objects) {
        const QMSmartPtr<QMNetEditUiNode> node = QMSmartPtr<QMNetEditUiNode>::castFrom(object);
        if (node)
            layout->addChild(node->writeLayoutChunk());
    }
    return layout;
}

QMSmartPtr<QMRiffPacker> QMPatchDisplayComponent::createPatchFileRiff() const
{
    std::vector<uint8_t> patch;
    if (engine != nullptr && partId != 0)
        patch = partPatchBytes(*engine, partId);
    return QMPatchFile::build(patch.data(), static_cast<int32_t>(patch.size()), createLayoutRiff(), packMetadata());
}

} // namespace quillmere
