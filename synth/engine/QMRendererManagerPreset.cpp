// The renderer manager's preset section, form "rndm": which parts the engine plays, with
// their pools, modes, layers and control ids.
//
//   "rndm"
//     "ver "  16 bytes: int32 1, 4, 0, 0
//     "rndr"  one per part saved in presets, in slot order
//       "id  "  int64 part id                (optional: a new id without it)
//       "subc"  uint32 layer count           (required; the value is not used)
//       "maxp"  int32 voice pool size        (required)
//       "ptch"  one per layer, in order; an empty form for an empty layer
//       "xfid"  uint16 per layer: layer-fade control id
//       "vrid"  uint16 per patch parameter: parameter control id
//       "vmid"  uint16: volume control id
//       "mode"  int32 play mode              (optional: 1 without it)
//       "play"  int32 1: the part's continuous voice plays (PLAY pressed), 0: it does not
//               (optional: 0 without it)
//
// All numbers little-endian. "play" keeps what the user hears with the set-up: a part that
// played when its preset was written plays again once loaded (an effect part left playing
// on a track is not silent in the next instance). Readers that do not know it pass it over,
// and presets without it load with every part stopped, as they always did. The control ids are read only from a section of version
// 1.4.0 or older; a newer one still brings back its parts, pools, modes and layers.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/QMByteOrder.h"
#include "foundation/QMLog.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMRendererManager.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/patch/QMPolyPatch.h"

namespace quillmere {

namespace {

constexpr int32_t kSectionId = qmFourCC("rndm");
constexpr int32_t kPartRecordId = qmFourCC("rndr");
constexpr int32_t kPartIdentifierId = qmFourCC("id  ");
constexpr int32_t kLayerCountId = qmFourCC("subc");
constexpr int32_t kPoolSizeId = qmFourCC("maxp");
constexpr int32_t kPatchId = qmFourCC("ptch");
constexpr int32_t kLayerFadeIdsId = qmFourCC("xfid");
constexpr int32_t kParameterIdsId = qmFourCC("vrid");
constexpr int32_t kVolumeIdId = qmFourCC("vmid");
constexpr int32_t kPlayModeId = qmFourCC("mode");
constexpr int32_t kPlayingId = qmFourCC("play");
// Newest section whose control ids are read: 1.4.0 as ((a * 100 + b) * 10 + c) * 100.
constexpr uint32_t kNewestControlVersion = 104000;
// A stored layer with fewer children is empty (it cannot hold an operator).
constexpr int32_t kFewestLayerChildren = 2;
constexpr const char* kLoaderSource = "quillmere::QMRendererManager::loadFullPresetRiff";

QMSmartPtr<QMRiffPacker> makeChunk(int32_t id, const std::vector<uint8_t>& bytes)
{
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, bytes.data(), static_cast<int32_t>(bytes.size())));
}

// The chunk, when it holds at least size bytes; a shorter one counts as absent, so that
// nothing past a chunk's data is ever read.
const uint8_t* dataOf(const QMSmartPtr<QMRiffPacker>& chunk, int32_t size)
{
    if (chunk.isNull() || chunk->getDataSize() < size)
        return nullptr;
    return chunk->getData();
}

// Entries of a table of uint16 ids: as many as the data holds, at most limit.
std::vector<uint16_t> readIdTable(const QMSmartPtr<QMRiffPacker>& chunk, int32_t limit)
{
    std::vector<uint16_t> ids;
    if (chunk.isNull() || chunk->getData() == nullptr)
        return ids;
    const int32_t n = std::min(chunk->getDataSize() / 2, limit);
    for (int32_t i = 0; i < n; ++i)
        ids.push_back(readLE<uint16_t>(chunk->getData() + 2 * i));
    return ids;
}

// What one voice holds of the layer the probe voice has just loaded, as the memory budget
// counts it once the layer is prepared: its operators and routes, and the port buffers its
// compiled order will need (the probe is neither compiled nor active).
int64_t probedLayerBytes(QMPolyPatch& probe, int32_t layer)
{
    int64_t bytes = probe.getLayerHeapBytes(layer);
    const int32_t output = probe.outputNodeIndex(layer, false);
    if (output >= 0) {
        const QMSmartPtr<QMNetworkInfo> info = probe.compile(layer, output);
        if (info)
            bytes += static_cast<int64_t>(std::max(0, info->getCounter())) * QMPolyPatch::kSlotDoubles
                     * static_cast<int64_t>(sizeof(double));
    }
    return bytes;
}

// The control kinds of a part, in the order the part takes them.
enum ControlKind { kActivatorControl, kVolumeControl, kPitchControl, kParameterControl, kLayerFadeControl };

struct ControlRef {
    QMPatchRenderer* part = nullptr;
    ControlKind kind = kActivatorControl;
    int32_t index = 0;

    bool operator==(const ControlRef& other) const
    {
        return part == other.part && kind == other.kind && index == other.index;
    }

    uint16_t id() const
    {
        switch (kind) {
        case kActivatorControl:
            return part->activatorControlId();
        case kVolumeControl:
            return part->volumeControlId();
        case kPitchControl:
            return part->pitchControlId();
        case kParameterControl:
            return part->parameterControlId(index);
        case kLayerFadeControl:
            return part->layerFadeControlId(index);
        }
        return 0;
    }

    // Only these have setters; the activator and pitch keep the ids the part took.
    bool canMove() const { return kind == kVolumeControl || kind == kParameterControl || kind == kLayerFadeControl; }

    void moveTo(uint16_t target) const
    {
        if (id() == target)
            return; // a release and take of the same id would reset its value
        switch (kind) {
        case kVolumeControl:
            part->setVolumeControl(target);
            break;
        case kParameterControl:
            part->setParameterControl(index, target);
            break;
        case kLayerFadeControl:
            part->setLayerFadeControl(index, target);
            break;
        default:
            break;
        }
    }

    // The name the part gives the control when it takes it itself.
    void name(QMControlManager& controls) const
    {
        QMControlValue* control = controls.getControl(id());
        if (control == nullptr)
            return;
        char text[32];
        if (kind == kVolumeControl)
            std::snprintf(text, sizeof text, "Volume");
        else if (kind == kParameterControl)
            std::snprintf(text, sizeof text, "Parameter %d", static_cast<int>(index));
        else
            std::snprintf(text, sizeof text, "Layer Fade %d", static_cast<int>(index));
        control->setName(text);
    }
};

// A control of some part and the id it holds now.
struct Holder {
    ControlRef control;
    uint16_t id;
    bool movable;
};

// A stored id for a control of a new part.
struct Claim {
    ControlRef control;
    uint16_t target;
    bool live;
};

} // namespace

struct QMRendererManager::PresetPart {
    int64_t id = 0; // 0: a new id
    int32_t poolSize = 0;
    int32_t playMode = QMPatchRenderer::kPlayModeContinuous;
    // The continuous voice is started once the layers are in.
    bool playing = false;
    // One entry per layer below the layer count; empty for a layer that stays empty.
    std::vector<QMSmartPtr<QMRiffPacker>> layers;
    // Stored control ids (only from a section that passed the version gate).
    std::vector<uint16_t> parameterIds;
    std::vector<uint16_t> layerFadeIds;
    bool hasVolumeId = false;
    uint16_t volumeId = 0;
};

struct QMRendererManager::PresetPlan {
    bool controlIds = false; // the version gate passed
    std::vector<PresetPart> parts;
    // What the parts' voices will hold together, as the memory budget counts it.
    int64_t memoryBytes = 0;
};

// ---------------------------------------------------------------------------------------
// Writing

QMSmartPtr<QMRiffPacker> QMRendererManager::writeFullPresetRiff()
{
    QMSmartPtr<QMRiffPacker> section(new QMRiffPacker(kSectionId));
    std::vector<uint8_t> version;
    for (uint32_t word : {1u, 4u, 0u, 0u})
        appendLE<uint32_t>(version, word);
    section->addChild(makeChunk(QMRiffPacker::kVersionChunkId, version));

    PartsSection hold(*partsLock, false);
    for (int32_t slot = 0; slot < parts.count(); ++slot) {
        QMPatchRenderer* part = parts[slot];
        if (part == nullptr || !part->isSavedInPresets())
            continue;
        // The ids and the mode are read together under the render lock, into storage made
        // before it; the layers are written by the part itself, which keeps the render lock
        // short; the chunks are built afterwards.
        const int32_t layers = std::clamp(part->layerCount(), 0, static_cast<int32_t>(QMPatchRenderer::kMaxLayerSlots));
        std::vector<uint16_t> layerFadeIds(static_cast<size_t>(layers));
        std::vector<uint16_t> parameterIds(static_cast<size_t>(std::max(0, part->parameterCount())));
        uint16_t volumeId = 0;
        int32_t playMode = 0;
        bool playing = false;
        {
            QMRenderLockHold render(attributes);
            for (int32_t layer = 0; layer < layers; ++layer)
                layerFadeIds[static_cast<size_t>(layer)] = part->layerFadeControlId(layer);
            for (size_t index = 0; index < parameterIds.size(); ++index)
                parameterIds[index] = part->parameterControlId(static_cast<int32_t>(index));
            volumeId = part->volumeControlId();
            playMode = part->getPlayMode();
            // Only the continuous voice is PLAY's; notes held in other modes are not kept. A
            // voice that a stop is fading out was stopped: it is not PLAY's any more.
            playing = playMode == QMPatchRenderer::kPlayModeContinuous && part->playingVoiceCount() > 0;
        }

        QMSmartPtr<QMRiffPacker> record(new QMRiffPacker(kPartRecordId));
        std::vector<uint8_t> bytes;
        const auto id = static_cast<uint64_t>(part->getId());
        appendLE<uint64_t>(bytes, id);
        record->addChild(makeChunk(kPartIdentifierId, bytes));
        bytes.clear();
        appendLE<uint32_t>(bytes, static_cast<uint32_t>(layers));
        record->addChild(makeChunk(kLayerCountId, bytes));
        bytes.clear();
        appendLE<uint32_t>(bytes, static_cast<uint32_t>(part->getPoolSize()));
        record->addChild(makeChunk(kPoolSizeId, bytes));
        for (int32_t layer = 0; layer < layers; ++layer) {
            QMSmartPtr<QMRiffPacker> tree = part->layerChunk(layer);
            record->addChild(tree ? tree : QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kPatchId)));
        }
        bytes.clear();
        for (uint16_t fadeId : layerFadeIds)
            appendLE<uint16_t>(bytes, fadeId);
        record->addChild(makeChunk(kLayerFadeIdsId, bytes));
        bytes.clear();
        for (uint16_t parameterId : parameterIds)
            appendLE<uint16_t>(bytes, parameterId);
        record->addChild(makeChunk(kParameterIdsId, bytes));
        bytes.clear();
        appendLE<uint16_t>(bytes, volumeId);
        record->addChild(makeChunk(kVolumeIdId, bytes));
        bytes.clear();
        appendLE<uint32_t>(bytes, static_cast<uint32_t>(playMode));
        record->addChild(makeChunk(kPlayModeId, bytes));
        bytes.clear();
        appendLE<uint32_t>(bytes, playing ? 1u : 0u);
        record->addChild(makeChunk(kPlayingId, bytes));
        section->addChild(record);
    }
    return section;
}

QMRendererManager::UnsavedParts QMRendererManager::collectUnsavedParts()
{
    UnsavedParts unsaved;
    PartsSection hold(*partsLock, false);
    size_t controls = 0;
    for (QMPatchRenderer* part : parts)
        if (part != nullptr && !part->isSavedInPresets()) {
            unsaved.partIds.push_back(part->getId());
            controls += 3 + static_cast<size_t>(std::max(0, part->parameterCount())) + QMPatchRenderer::kMaxLayerSlots;
        }
    // Room made before the render lock, which the ids are read under (the parts lock keeps
    // the parts, and so their counts, as they are).
    unsaved.controlIds.reserve(controls);
    QMRenderLockHold render(attributes);
    for (QMPatchRenderer* part : parts) {
        if (part == nullptr || part->isSavedInPresets())
            continue;
        for (const uint16_t id : {part->activatorControlId(), part->volumeControlId(), part->pitchControlId()})
            unsaved.controlIds.push_back(id);
        for (int32_t index = 0; index < part->parameterCount(); ++index)
            unsaved.controlIds.push_back(part->parameterControlId(index));
        for (int32_t layer = 0; layer < QMPatchRenderer::kMaxLayerSlots; ++layer)
            unsaved.controlIds.push_back(part->layerFadeControlId(layer));
    }
    return unsaved;
}

// ---------------------------------------------------------------------------------------
// Reading and checking

int32_t QMRendererManager::readPresetSection(const QMSmartPtr<QMRiffPacker>& section, PresetPlan& plan) const
{
    if (section.isNull() || !section->isValid())
        return kStatusBadData;
    if (section->getChunkId() != kSectionId)
        return kStatusWrongChunkForm;
    const int32_t records = section->countChildren(kPartRecordId);
    if (records > kMaxPartCount)
        return kStatusNoRoom;

    // Version 1.4.0 or older, computed as 32-bit numbers wrap; without a whole "ver " (three
    // numbers) the ids are not read.
    if (const uint8_t* version = dataOf(section->findChild(QMRiffPacker::kVersionChunkId, 0), 12)) {
        const uint32_t value = ((readLE<uint32_t>(version) * 100u + readLE<uint32_t>(version + 4)) * 10u + readLE<uint32_t>(version + 8))
                               * 100u;
        plan.controlIds = value <= kNewestControlVersion;
    }

    const int32_t layerSlots = attributes != nullptr ? std::clamp(attributes->getLayerSlotsPerPart(), 0,
                                                                  static_cast<int32_t>(QMPatchRenderer::kMaxLayerSlots))
                                                     : 0;
    const int32_t layerCount = std::max(0, layerSlots - 1);
    const int32_t parameterCount = attributes != nullptr ? std::max(0, attributes->getParameterSlotsPerPart()) : 0;

    // Every stored layer is tried on a spare voice now: a layer that a part's voices would
    // refuse must refuse the section before the first part is made.
    std::unique_ptr<QMPolyPatch> probe;
    for (int32_t r = 0; r < records; ++r) {
        const QMSmartPtr<QMRiffPacker> record = section->findChild(kPartRecordId, r);
        const uint8_t* layerCountData = dataOf(record->findChild(kLayerCountId, 0), 4);
        const uint8_t* poolData = dataOf(record->findChild(kPoolSizeId, 0), 4);
        if (layerCountData == nullptr || poolData == nullptr)
            return kStatusBadData;
        PresetPart part;
        part.poolSize = static_cast<int32_t>(readLE<uint32_t>(poolData));
        if (part.poolSize < 1 || part.poolSize > kMaxPresetPoolSize)
            return kStatusBadData;
        if (const uint8_t* id = dataOf(record->findChild(kPartIdentifierId, 0), 8))
            part.id = readLE<int64_t>(id);
        if (const uint8_t* mode = dataOf(record->findChild(kPlayModeId, 0), 4))
            part.playMode = static_cast<int32_t>(readLE<uint32_t>(mode));
        if (const uint8_t* playing = dataOf(record->findChild(kPlayingId, 0), 4))
            part.playing = readLE<uint32_t>(playing) == 1u;

        // Layers beyond the part's own are not the part's: they are passed over.
        const int32_t layers = std::min(record->countChildren(kPatchId), layerCount);
        for (int32_t layer = 0; layer < layers; ++layer) {
            QMSmartPtr<QMRiffPacker> tree = record->findChild(kPatchId, layer);
            if (tree->getChildCount() < kFewestLayerChildren) {
                part.layers.emplace_back();
                continue;
            }
            if (!probe)
                probe = std::make_unique<QMPolyPatch>(attributes);
            const int32_t answer = probe->loadLayer(QMSmartPtr<QMObject>(tree), 0);
            if (answer != kStatusDone) {
                logMessage("LOAD", kLoaderSource, "%s", "Error:  Bad patch data in preset.");
                return answer;
            }
            // One voice built, the pool's need known before any pool is made.
            plan.memoryBytes += probedLayerBytes(*probe, 0) * part.poolSize;
            part.layers.push_back(tree);
        }
        if (plan.controlIds) {
            part.parameterIds = readIdTable(record->findChild(kParameterIdsId, 0), parameterCount);
            part.layerFadeIds = readIdTable(record->findChild(kLayerFadeIdsId, 0), layers);
            if (const uint8_t* volume = dataOf(record->findChild(kVolumeIdId, 0), 2)) {
                part.hasVolumeId = true;
                part.volumeId = readLE<uint16_t>(volume);
            }
        }
        plan.parts.push_back(std::move(part));
    }
    return kStatusDone;
}

int32_t QMRendererManager::checkFullPresetRiff(QMSmartPtr<QMRiffPacker> section) const
{
    PresetPlan plan;
    const int32_t answer = readPresetSection(section, plan);
    if (answer != kStatusDone)
        return answer;
    // The section replaces every part: its voices alone must fit the budget.
    return plan.memoryBytes > voiceMemory.getLimitBytes() ? kStatusOutOfMemory : kStatusDone;
}

// ---------------------------------------------------------------------------------------
// Loading

int32_t QMRendererManager::loadFullPresetRiff(QMSmartPtr<QMRiffPacker> section)
{
    int32_t answer;
    {
        PartsSection hold(*partsLock, false);
        PresetPlan plan;
        answer = readPresetSection(section, plan);
        if (answer == kStatusDone && countParts() + static_cast<int32_t>(plan.parts.size()) > kMaxPartCount)
            answer = kStatusNoRoom;
        if (answer == kStatusDone && plan.memoryBytes > voiceMemory.getLimitBytes() - voiceMemory.getHeldBytes())
            answer = kStatusOutOfMemory;
        if (answer == kStatusDone)
            answer = buildPresetParts(plan);
    }
    // The caller removed the old parts first: the listeners hear of the change in any case.
    postThreadMessage(kChangeMessage, kNoticeCategory, kNoticePriority);
    return answer;
}

int32_t QMRendererManager::buildPresetParts(const PresetPlan& plan)
{
    QMVector<QMPatchRenderer*> built;
    built.setDefaultItem(nullptr);
    auto giveUp = [&](int32_t answer) {
        for (int32_t i = built.count() - 1; i >= 0; --i)
            removePart(built[i]->getId(), false);
        return answer;
    };

    for (const PresetPart& planned : plan.parts) {
        // Two parts under one id could not be told apart: a taken id gets a new one.
        const int64_t wanted = planned.id != 0 && slotOf(planned.id) < 0 ? planned.id : 0;
        const int64_t id = createPart(planned.poolSize, true, wanted, false);
        QMPatchRenderer* part = id != 0 ? findPart(id) : nullptr;
        if (part == nullptr)
            return giveUp(kStatusNoRoom);
        part->setSavedInPresets(true);
        // Out of the mix until the whole preset is there.
        QMRenderLockHold render(attributes);
        part->setEnabled(false);
        built.add(part);
    }

    restorePresetControls(built, plan);

    for (int32_t i = 0; i < built.count(); ++i) {
        QMPatchRenderer* part = built[i];
        const PresetPart& planned = plan.parts[static_cast<size_t>(i)];
        {
            QMRenderLockHold render(attributes);
            part->setPlayMode(planned.playMode);
        }
        for (size_t layer = 0; layer < planned.layers.size(); ++layer) {
            if (planned.layers[layer].isNull())
                continue;
            // A disabled part with no sounding voice switches at once.
            const int32_t answer = part->setLayerPatch(static_cast<int32_t>(layer),
                                                       QMSmartPtr<QMObject>(planned.layers[layer]));
            if (answer != kStatusDone) {
                logMessage("LOAD", kLoaderSource, "%s", "Error:  Bad patch data in preset.");
                return giveUp(answer);
            }
        }
    }

    QMRenderLockHold render(attributes);
    for (int32_t i = 0; i < built.count(); ++i) {
        // Started with its layers in and before it joins the mix: it sounds from its first
        // block as it did when the preset was written.
        if (plan.parts[static_cast<size_t>(i)].playing)
            built[i]->startContinuousVoice();
        built[i]->setEnabled(true);
    }
    return kStatusDone;
}

// Every control of every part holds an id of its own, and fresh ids are handed out only
// where no control holds one. A stored id may nevertheless name an id that a control of
// another part (or another control of the same part) took fresh a moment ago, or one held
// outside the parts. Restoring it blindly would leave two controls on one value. So:
// - a stored id is dropped (the control keeps its fresh id) when another control of the
//   section claimed it first, when something outside the parts holds it, or when a
//   control without a setter (activator, pitch) or a part that was there before holds it;
// - a new part's control that holds a claimed id without a claim of its own is moved to
//   a fresh id;
// - every claimed id is held once more by the loader while controls move, so that no
//   release in between resets a value the preset's control section has just set.
// In the usual case every part takes exactly its stored ids fresh and nothing moves.
void QMRendererManager::restorePresetControls(const QMVector<QMPatchRenderer*>& built, const PresetPlan& plan)
{
    if (!plan.controlIds || controlManager == nullptr)
        return;
    const int32_t tableSize = controlManager->getControlCount();
    auto inTable = [tableSize](uint16_t id) { return id != 0 && id <= tableSize; };

    std::vector<Holder> holders;
    for (QMPatchRenderer* part : parts) {
        if (part == nullptr)
            continue;
        const bool isNew = built.indexOf(part) >= 0;
        std::vector<ControlRef> controls = {{part, kActivatorControl, 0},
                                            {part, kVolumeControl, 0},
                                            {part, kPitchControl, 0}};
        for (int32_t index = 0; index < part->parameterCount(); ++index)
            controls.push_back({part, kParameterControl, index});
        for (int32_t layer = 0; layer < QMPatchRenderer::kMaxLayerSlots; ++layer)
            controls.push_back({part, kLayerFadeControl, layer});
        for (const ControlRef& control : controls) {
            const uint16_t id = control.id();
            if (id != 0)
                holders.push_back({control, id, isNew && control.canMove()});
        }
    }

    std::vector<Claim> claims;
    for (int32_t i = 0; i < built.count(); ++i) {
        QMPatchRenderer* part = built[i];
        const PresetPart& planned = plan.parts[static_cast<size_t>(i)];
        for (size_t index = 0; index < planned.parameterIds.size(); ++index)
            claims.push_back({{part, kParameterControl, static_cast<int32_t>(index)}, planned.parameterIds[index], true});
        if (planned.hasVolumeId)
            claims.push_back({{part, kVolumeControl, 0}, planned.volumeId, true});
        for (size_t layer = 0; layer < planned.layerFadeIds.size(); ++layer)
            claims.push_back({{part, kLayerFadeControl, static_cast<int32_t>(layer)}, planned.layerFadeIds[layer], true});
    }

    std::vector<uint8_t> claimed(static_cast<size_t>(tableSize) + 1, 0);
    for (Claim& claim : claims) {
        // An id that names no control leaves the control without one, as the part's setters
        // do: nothing else can hold it.
        if (!inTable(claim.target))
            continue;
        if (claimed[claim.target] != 0) {
            claim.live = false;
            continue;
        }
        int32_t known = 0;
        bool blocked = false;
        for (const Holder& holder : holders) {
            if (holder.id != claim.target)
                continue;
            ++known;
            if (!(holder.control == claim.control) && !holder.movable)
                blocked = true;
        }
        if (blocked || controlManager->getUseCount(claim.target) > known) {
            claim.live = false;
            continue;
        }
        claimed[claim.target] = 1;
    }

    auto hasLiveClaim = [&claims](const ControlRef& control) {
        for (const Claim& claim : claims)
            if (claim.live && claim.control == control)
                return true;
        return false;
    };
    std::vector<ControlRef> evicted;
    for (const Holder& holder : holders)
        if (holder.movable && claimed[holder.id] != 0 && !hasLiveClaim(holder.control))
            evicted.push_back(holder.control);

    std::vector<uint16_t> reserved;
    for (int32_t id = 1; id <= tableSize; ++id)
        if (claimed[static_cast<size_t>(id)] != 0 && controlManager->acquireControl(static_cast<uint16_t>(id)) != nullptr)
            reserved.push_back(static_cast<uint16_t>(id));

    for (const Claim& claim : claims) {
        if (!claim.live || claim.control.id() == claim.target)
            continue;
        claim.control.moveTo(claim.target);
        claim.control.name(*controlManager);
    }
    for (const ControlRef& control : evicted) {
        control.moveTo(controlManager->findFreeId());
        control.name(*controlManager);
    }

    for (uint16_t id : reserved)
        controlManager->releaseId(id);
}

} // namespace quillmere
