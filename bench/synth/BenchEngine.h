#pragma once
// What the benchmarks of whole render engines share: an engine set up as a host sets it up
// (44.1 kHz, interleaved float32 stereo out, one block size) and switched on, and parts of
// polyphonic voices that play one patch.

#include <cstdint>

#include "foundation/QMLocker.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "synth/engine/QMRenderEngine.h"

namespace quillmere {
namespace bench {

constexpr double kHostRate = 44100.0;
constexpr int32_t kHostChannels = 2;

// False when the engine refuses the format.
inline bool startHostEngine(QMRenderEngine& engine, int32_t blockSize)
{
    QMAudioFormat format;
    format.inputRate = kHostRate;
    format.outputRate = kHostRate;
    format.blockSize = blockSize;
    format.inputLayout = kSampleLayoutInterleaved;
    format.outputLayout = kSampleLayoutInterleaved;
    format.outputChannels = kHostChannels;
    if (engine.setAudioFormat(format) != kStatusDone)
        return false;
    engine.setActive(true);
    return true;
}

// Under the render lock, as the interface changes it.
inline void setPolyphonic(QMRenderEngine& engine, int64_t part)
{
    QMLockHold hold(engine.getRenderLock());
    engine.getRendererManager()->setPlayMode(part, QMPatchRenderer::kPlayModePolyphonic);
}

// count parts of voices voices each, playing patch in layer 0, metered, at half volume.
inline void addPlayingParts(QMRenderEngine& engine, const QMSmartPtr<QMRiffPacker>& patch, int32_t count,
                            int32_t voices)
{
    QMRendererManager* manager = engine.getRendererManager();
    for (int32_t p = 0; p < count; ++p) {
        const int64_t id = manager->createPart(voices, true, 0, true);
        setPolyphonic(engine, id);
        manager->setLayerPatch(id, 0, QMSmartPtr<QMObject>(patch));
        manager->setPartMetering(id, true);
        engine.setControlValue(manager->partVolumeControlId(id), 0.5);
    }
}

} // namespace bench
} // namespace quillmere
