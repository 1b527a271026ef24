#include <cstring>
#include <limits>
#include <new>

#include "foundation/QMDataBlock.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMNetwork.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMMidiManager.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMPatchAccessorProxy.h"

// Parts, their patches and edits, operator parameters, listeners and taps. Operations that
// reach into a part's edit or voice lock go through the renderer manager without the render
// lock (the manager takes its parts lock first); the getters read what the manager and its
// parts publish, without the render lock (the interface asks them from its timers).

namespace quillmere {

namespace {

constexpr int32_t kEditLayer = 0;
constexpr int32_t kCommandPriority = 3;

} // namespace

// ---------------------------------------------------------------------------------------
// Posting

QMEvent* QMRenderEngine::takeEvent(int32_t code)
{
    QMEvent* event = eventManager->allocEvent();
    if (event == nullptr)
        return nullptr;
    // Every poster fills or clears the completion record itself.
    event->clearCompletion();
    event->setCode(code);
    return event;
}

void QMRenderEngine::postEvent(QMEvent* event, QMThreadCategory category, int32_t priority)
{
    event->setCategory(category);
    event->setPriority(priority);
    eventManager->postEvents(category, 1, &event);
}

int32_t QMRenderEngine::postPartCommand(int32_t code, int64_t partId)
{
    if (!rendererManager->hasPart(partId))
        return kStatusUnknownId;
    QMEvent* event = takeEvent(code);
    if (event == nullptr)
        return kStatusNoRoom;
    event->setObjectId(0, partId);
    postEvent(event, kThreadCategoryAudio, kCommandPriority);
    return kStatusQueued;
}

int32_t QMRenderEngine::checkEditOpen(int64_t partId) const
{
    return rendererManager->checkPartEditOpen(partId);
}

// ---------------------------------------------------------------------------------------
// Operator parameters

int32_t QMRenderEngine::postOperatorParameter(int64_t partId, int64_t nodeId, int32_t parameter, int32_t type,
                                              double real, int32_t integer, QMSmartPtr<QMObject> data)
{
    if (!rendererManager->hasPart(partId))
        return kStatusUnknownId;
    QMEvent* event = takeEvent(kEventSetOperatorParameter);
    if (event == nullptr)
        return kStatusNoRoom;
    event->setObjectId(0, partId);
    event->setObjectId(1, nodeId);
    event->setIntArg(0, kEditLayer);
    event->setIntArg(1, parameter);
    event->setIntArg(2, type);
    event->setIntArg(3, integer);
    event->setDoubleArg(0, real);
    event->setExtraPayload(data);
    // Data and curves are copied again where they are applied; the audio thread must not
    // allocate (nor free the payload when it hands the event back).
    const bool copies = type == kParameterData || type == kParameterBreakpoints;
    postEvent(event, copies ? kThreadCategoryWorker : kThreadCategoryAudio, kCommandPriority);
    return kStatusDone;
}

int32_t QMRenderEngine::setOperatorParameterReal(int64_t partId, int64_t nodeId, const void*, int32_t parameter,
                                                 double value)
{
    return postOperatorParameter(partId, nodeId, parameter, kParameterReal, value, 0, QMSmartPtr<QMObject>());
}

int32_t QMRenderEngine::setOperatorParameterInteger(int64_t partId, int64_t nodeId, const void*, int32_t parameter,
                                                    int32_t value)
{
    return postOperatorParameter(partId, nodeId, parameter, kParameterInteger, 0.0, value, QMSmartPtr<QMObject>());
}

int32_t QMRenderEngine::setOperatorParameterOption(int64_t partId, int64_t nodeId, const void*, int32_t parameter,
                                                   int32_t option)
{
    return postOperatorParameter(partId, nodeId, parameter, kParameterOption, 0.0, option, QMSmartPtr<QMObject>());
}

int32_t QMRenderEngine::setOperatorParameterBool(int64_t partId, int64_t nodeId, const void*, int32_t parameter,
                                                 bool value)
{
    return postOperatorParameter(partId, nodeId, parameter, kParameterBool, 0.0, value ? 1 : 0,
                                 QMSmartPtr<QMObject>());
}

namespace {

// A copy of count items of itemBytes each; null for a bad count or array (or no memory).
QMSmartPtr<QMObject> copyValues(int32_t count, const double* values, int32_t itemBytes, int32_t* status)
{
    *status = kStatusDone;
    if (count < 0 || (count > 0 && values == nullptr)
        || static_cast<int64_t>(count) * itemBytes > std::numeric_limits<int32_t>::max()) {
        *status = kStatusBadArgument;
        return QMSmartPtr<QMObject>();
    }
    auto* block = new (std::nothrow) QMDataBlock(values, count * itemBytes);
    if (block == nullptr)
        *status = kStatusOutOfMemory;
    return QMSmartPtr<QMObject>(block);
}

} // namespace

int32_t QMRenderEngine::setOperatorParameterData(int64_t partId, int64_t nodeId, const void*, int32_t parameter,
                                                 int32_t count, const double* values)
{
    int32_t status = kStatusDone;
    QMSmartPtr<QMObject> data = copyValues(count, values, static_cast<int32_t>(sizeof(double)), &status);
    if (status != kStatusDone)
        return status;
    // The patch applies a data parameter by its length in bytes; posting the count of values
    // would keep only an eighth of them. copyValues has checked that the product fits.
    return postOperatorParameter(partId, nodeId, parameter, kParameterData, 0.0,
                                 count * static_cast<int32_t>(sizeof(double)), data);
}

int32_t QMRenderEngine::setOperatorParameterCurve(int64_t partId, int64_t nodeId, const void*, int32_t parameter,
                                                  int32_t count, const double* points)
{
    int32_t status = kStatusDone;
    QMSmartPtr<QMObject> data = copyValues(count, points, static_cast<int32_t>(2 * sizeof(double)), &status);
    if (status != kStatusDone)
        return status;
    return postOperatorParameter(partId, nodeId, parameter, kParameterBreakpoints, 0.0, count, data);
}

// ---------------------------------------------------------------------------------------
// Parts

int32_t QMRenderEngine::addPart(int64_t, int64_t, bool, uint64_t* partId)
{
    if (partId == nullptr)
        return kStatusBadArgument;
    if (rendererManager->partCount() >= rendererManager->maxPartCount())
        return kStatusNoRoom;
    // Not under the render lock: creating a part takes the manager's parts lock first.
    const int64_t id = rendererManager->createPart(1, true, 0, true);
    if (id == 0)
        return rendererManager->partCount() >= rendererManager->maxPartCount() ? kStatusNoRoom : kStatusFailed;
    *partId = static_cast<uint64_t>(id);
    return kStatusDone;
}

int32_t QMRenderEngine::removePart(int64_t partId)
{
    midiManager->removePartListener(partId);
    if (!rendererManager->hasPart(partId))
        return kStatusUnknownId;
    rendererManager->setLayerListener(partId, kEditLayer, false, nullptr, nullptr);
    QMEvent* removal = takeEvent(kEventRemovePart);
    if (removal == nullptr)
        return kStatusNoRoom;
    removal->setObjectId(0, partId);
    // After every earlier command of the part, and the mappings are dropped only once the
    // part is gone (before, its controls are still in use and would be kept).
    removal->setOrderSubject(partId);
    postEvent(removal, kThreadCategoryWorker, kCommandPriority);
    if (QMEvent* prune = takeEvent(kEventDropMappings)) {
        prune->setOrderSubject(partId);
        postEvent(prune, kThreadCategoryWorker, kCommandPriority);
    }
    return kStatusQueued;
}

int32_t QMRenderEngine::getPartCount(int32_t* count)
{
    if (count == nullptr)
        return kStatusBadArgument;
    *count = rendererManager->partCount();
    return kStatusDone;
}

int32_t QMRenderEngine::getPartIdAt(int32_t index, uint64_t* partId)
{
    if (partId == nullptr)
        return kStatusBadArgument;
    const int64_t id = rendererManager->partIdAt(index);
    *partId = static_cast<uint64_t>(id);
    return id != 0 ? kStatusDone : kStatusBadArgument;
}

int32_t QMRenderEngine::isPartActive(int64_t partId, bool* enabled)
{
    if (enabled == nullptr)
        return kStatusBadArgument;
    return rendererManager->isPartActive(partId, enabled);
}

int32_t QMRenderEngine::setPartBypassed(int64_t partId, bool bypassed)
{
    return rendererManager->setPartBypassed(partId, bypassed);
}

int32_t QMRenderEngine::resetPart(int64_t partId)
{
    return postPartCommand(kEventResetPart, partId);
}

int32_t QMRenderEngine::stopPart(int64_t partId)
{
    // A release, not a cut: a voice cut off mid-cycle steps the output to silence (and the
    // part's DC blocker turns the step into a decaying offset).
    return postPartCommand(kEventReleasePart, partId);
}

int32_t QMRenderEngine::playPart(int64_t partId)
{
    return postPartCommand(kEventPlayPart, partId);
}

int32_t QMRenderEngine::allNotesOffAllParts()
{
    QMEvent* event = takeEvent(kEventAllPartsNotesOff);
    if (event == nullptr)
        return kStatusNoRoom;
    postEvent(event, kThreadCategoryAudio, kCommandPriority);
    return kStatusDone;
}

int32_t QMRenderEngine::noteOnAllParts(int32_t key, double velocity)
{
    // Posted with part id 0 (every part): the voices belong to the audio thread.
    QMEvent* event = takeEvent(kEventNoteOn);
    if (event == nullptr)
        return kStatusNoRoom;
    event->setIntArg(0, key);
    event->setDoubleArg(0, velocity);
    postEvent(event, kThreadCategoryAudio, kCommandPriority);
    return kStatusDone;
}

int32_t QMRenderEngine::noteOffAllParts(int32_t key)
{
    QMEvent* event = takeEvent(kEventNoteOff);
    if (event == nullptr)
        return kStatusNoRoom;
    event->setIntArg(0, key);
    postEvent(event, kThreadCategoryAudio, kCommandPriority);
    return kStatusDone;
}

int32_t QMRenderEngine::getPartVoiceCount(int64_t partId, int32_t* count)
{
    if (count == nullptr)
        return kStatusBadArgument;
    if (!rendererManager->hasPart(partId))
        return kStatusUnknownId;
    *count = rendererManager->activeVoiceCount(partId);
    return kStatusDone;
}

int32_t QMRenderEngine::getPartPlayingVoiceCount(int64_t partId, int32_t* count)
{
    if (count == nullptr)
        return kStatusBadArgument;
    if (!rendererManager->hasPart(partId))
        return kStatusUnknownId;
    *count = rendererManager->playingVoiceCount(partId);
    return kStatusDone;
}

int32_t QMRenderEngine::getPartVoicePoolSize(int64_t partId, int32_t* size)
{
    if (!rendererManager->hasPart(partId))
        return kStatusUnknownId;
    if (size == nullptr)
        return kStatusBadArgument;
    *size = rendererManager->partPoolSize(partId);
    return kStatusDone;
}

int32_t QMRenderEngine::setPartInputMuted(int64_t partId, bool muted)
{
    return rendererManager->setPartInputMuted(partId, muted);
}

int32_t QMRenderEngine::setPartOutputMuted(int64_t partId, bool muted)
{
    return rendererManager->setPartOutputMuted(partId, muted);
}

int32_t QMRenderEngine::setPartMetering(int64_t partId, bool on)
{
    return rendererManager->setPartMetering(partId, on) ? kStatusDone : kStatusUnknownId;
}

int32_t QMRenderEngine::readPeakLevel(uint64_t id, int32_t channel, double* level)
{
    if (level == nullptr)
        return kStatusBadArgument;
    // The engine keeps no meters of its own input or output: say so rather than answer
    // "done" with nothing read.
    if (id == 0 || static_cast<int64_t>(id) == getId())
        return kStatusNotReady;
    return rendererManager->getPartMeter(static_cast<int64_t>(id), channel, level);
}

// ---------------------------------------------------------------------------------------
// Part patches

int32_t QMRenderEngine::postLayerEvent(int32_t code, int64_t partId, double fadeSeconds, QMSmartPtr<QMObject> data,
                                       QMEventCompletion completion, void* context)
{
    const int32_t blocks = attributes.fadeSecondsToBlocks(fadeSeconds);
    QMEvent* event = takeEvent(code);
    if (event == nullptr)
        return kStatusNoRoom;
    event->setObjectId(0, partId);
    event->setIntArg(0, kEditLayer);
    event->setIntArg(1, blocks);
    if (data)
        event->setExtraPayload(data);
    event->setCompletion(completion, context, partId, 0);
    // Loads and unloads of one part take effect in the order they were posted, whichever
    // of them has to wait (a load waiting for the parts lock must not be overtaken by the
    // next one, which would leave the older patch in the part).
    event->setOrderSubject(partId);
    postEvent(event, kThreadCategoryWorker, kCommandPriority);
    return kStatusQueued;
}

int32_t QMRenderEngine::loadPartPatch(const uint8_t* bytes, int32_t length, int64_t partId, int64_t,
                                      double fadeSeconds, QMEventCompletion completion, void* context, int64_t,
                                      int64_t, int64_t, int64_t)
{
    if (bytes == nullptr || length <= 0)
        return kStatusBadData;
    auto* copy = new (std::nothrow) QMDataBlock(bytes, length);
    if (copy == nullptr)
        return kStatusOutOfMemory;
    QMSmartPtr<QMObject> data(copy);
    if (!rendererManager->hasPart(partId))
        return kStatusFailed;
    return postLayerEvent(kEventLoadPartPatch, partId, fadeSeconds, data, completion, context);
}

int32_t QMRenderEngine::unloadPartPatch(int64_t partId, int64_t, QMEventCompletion completion, void* context, int64_t,
                                        int64_t, int64_t, int64_t, double fadeSeconds)
{
    if (!rendererManager->hasPart(partId))
        return kStatusUnknownId;
    return postLayerEvent(kEventUnloadPartPatch, partId, fadeSeconds, QMSmartPtr<QMObject>(), completion, context);
}

namespace {

// The chunk tree of a part's edit layer: kStatusUnknownId for no such part, kStatusFailed
// when it has none, else kStatusDone.
int32_t getEditLayerChunk(const QMRendererManager& manager, int64_t partId, QMSmartPtr<QMRiffPacker>* tree)
{
    if (!manager.hasPart(partId))
        return kStatusUnknownId;
    *tree = manager.getLayerChunk(partId, kEditLayer);
    return *tree ? kStatusDone : kStatusFailed;
}

} // namespace

int32_t QMRenderEngine::writePartPatch(int64_t partId, int64_t, uint8_t* buffer, int32_t capacity)
{
    if (buffer == nullptr)
        return kStatusBadArgument;
    QMSmartPtr<QMRiffPacker> tree;
    const int32_t found = getEditLayerChunk(*rendererManager, partId, &tree);
    if (found != kStatusDone)
        return found;
    // The patch may have changed since its size was asked: never write past the buffer.
    if (tree->getPackedSize() > capacity)
        return kStatusBadArgument;
    return tree->writeToBuffer(buffer, true) ? kStatusDone : kStatusFailed;
}

int32_t QMRenderEngine::getPartPatchSize(int64_t partId, int64_t, int32_t* size)
{
    if (size == nullptr)
        return kStatusBadArgument;
    QMSmartPtr<QMRiffPacker> tree;
    const int32_t found = getEditLayerChunk(*rendererManager, partId, &tree);
    if (found != kStatusDone)
        return found;
    const int64_t packed = tree->getPackedSize();
    if (packed > std::numeric_limits<int32_t>::max())
        return kStatusFailed;
    *size = static_cast<int32_t>(packed);
    return kStatusDone;
}

int32_t QMRenderEngine::isPartPatchLoaded(int64_t partId, int64_t, bool* loaded)
{
    if (loaded == nullptr)
        return kStatusBadArgument;
    if (!rendererManager->hasPart(partId))
        return kStatusUnknownId;
    *loaded = rendererManager->isLayerLoaded(partId, kEditLayer);
    return kStatusDone;
}

int32_t QMRenderEngine::getPartLayerInfo(int64_t partId, int64_t, int32_t* first, int32_t* second)
{
    int32_t nodeCount = 0;
    int32_t layers = 0;
    const int32_t answer = rendererManager->readLayerInfo(partId, kEditLayer, nullptr, &nodeCount, &layers);
    if (answer != kStatusDone)
        return answer;
    if (first != nullptr)
        *first = nodeCount;
    if (second != nullptr)
        *second = layers;
    return kStatusDone;
}

// ---------------------------------------------------------------------------------------
// Edits

int32_t QMRenderEngine::beginPartEdit(int64_t partId, int64_t)
{
    if (!rendererManager->hasPart(partId))
        return kStatusUnknownId;
    // Edits change voice 0 only; a part with more voices would sound different in each.
    if (rendererManager->partPoolSize(partId) != 1)
        return kStatusNoRoom;
    return rendererManager->beginEdit(partId);
}

int32_t QMRenderEngine::applyPartEdit(double fadeSeconds, int64_t partId, bool flag)
{
    if (!rendererManager->hasPart(partId))
        return kStatusUnknownId;
    const int32_t blocks = attributes.fadeSecondsToBlocks(fadeSeconds);
    const int32_t answer = rendererManager->switchLayer(partId, blocks, flag);
    if (answer != kStatusSwitchFading)
        return answer;
    // The old content still fades: the worker finishes the switch once it has. The switch
    // took effect here already, so this event has no place among the part's commands (one
    // waiting for the edit to end must not hold it back): it has no order subject.
    QMEvent* event = takeEvent(kEventSwitchLayer);
    if (event == nullptr)
        return kStatusNoRoom;
    event->setObjectId(0, partId);
    event->setIntArg(0, blocks);
    event->setIntArg(1, flag ? 1 : 0);
    postEvent(event, kThreadCategoryWorker, kCommandPriority);
    return kStatusQueued;
}

int32_t QMRenderEngine::addPartNode(int64_t partId, int32_t type, const uint8_t* data, int32_t length,
                                    uint64_t* nodeId)
{
    if (nodeId == nullptr || length < 0)
        return kStatusBadArgument;
    const int32_t classId = operatorClassIdFromType(static_cast<unsigned>(type));
    if (classId == kClassIdNoOperator)
        return kStatusBadArgument;
    const int32_t open = checkEditOpen(partId);
    if (open != kStatusDone)
        return open;
    QMSmartPtr<QMDataBlock> block;
    if (data != nullptr && length > 0) {
        auto* copy = new (std::nothrow) QMDataBlock(data, length);
        if (copy == nullptr)
            return kStatusOutOfMemory;
        block = QMSmartPtr<QMDataBlock>(copy);
    }
    const int64_t id = rendererManager->addOperator(partId, classId, block);
    if (id == 0)
        return kStatusUnexpectedState;
    *nodeId = static_cast<uint64_t>(id);
    return kStatusDone;
}

int32_t QMRenderEngine::removePartNode(int64_t partId, int64_t nodeId)
{
    return rendererManager->removeOperator(partId, nodeId);
}

int32_t QMRenderEngine::addPartNodeInput(int64_t partId, int64_t nodeId, int32_t count)
{
    return rendererManager->setOperatorInputCount(partId, nodeId, count);
}

int32_t QMRenderEngine::addPartRoute(int64_t partId, int64_t sourceId, int32_t sourceOutput, int64_t targetId,
                                     int32_t targetInput)
{
    // Without an open edit nothing is connected: say so instead of "done".
    const int32_t open = checkEditOpen(partId);
    if (open != kStatusDone)
        return open;
    return rendererManager->connect(partId, sourceId, sourceOutput, targetId, targetInput);
}

int32_t QMRenderEngine::disconnectPartInput(int64_t partId, int64_t nodeId, int32_t input)
{
    return rendererManager->disconnectInput(partId, nodeId, input);
}

int32_t QMRenderEngine::setPartRouteParameterMap(int64_t partId, int64_t nodeId, int32_t input, int32_t parameter)
{
    const int32_t open = checkEditOpen(partId);
    if (open != kStatusDone)
        return open;
    // The graph answers "value bound" for a binding made.
    const int32_t answer = rendererManager->setNodeInputValue(partId, nodeId, input, parameter);
    return answer == QMNetwork::kStatusValueBound ? kStatusDone : answer;
}

int32_t QMRenderEngine::setPartRouteScalar(int64_t partId, int64_t nodeId, int32_t input, int32_t, double weight)
{
    const int32_t open = checkEditOpen(partId);
    if (open != kStatusDone)
        return open;
    return rendererManager->setNodeInputWeight(partId, nodeId, input, weight);
}

int32_t QMRenderEngine::setPartParameterInfo(int64_t partId, int32_t parameter, const char* name,
                                             int32_t nameLength, const char* description, int32_t descriptionLength)
{
    return rendererManager->setParameterText(partId, parameter, name, nameLength, description, descriptionLength);
}

int32_t QMRenderEngine::removePartParameterMappings(int64_t partId, int32_t parameter)
{
    if (!rendererManager->hasPart(partId))
        return kStatusUnknownId;
    rendererManager->unmapParameter(partId, parameter);
    return kStatusDone;
}

int32_t QMRenderEngine::consolidatePartParameters(int64_t partId)
{
    if (!rendererManager->hasPart(partId))
        return kStatusUnknownId;
    rendererManager->compactParameters(partId);
    return kStatusDone;
}

int32_t QMRenderEngine::getPartPatchProxyId(int64_t partId, int64_t, uint64_t* proxyId)
{
    if (proxyId == nullptr)
        return kStatusBadArgument;
    int64_t id = 0;
    const int32_t answer = rendererManager->getPartProxyId(partId, &id);
    *proxyId = answer == kStatusDone ? static_cast<uint64_t>(id) : 0;
    return answer;
}

int32_t QMRenderEngine::acquireAccessorProxy(uint64_t proxyId, QMPatchAccessorProxy** out)
{
    if (out == nullptr)
        return kStatusBadArgument;
    QMSmartPtr<QMPolyPatch_proxy> proxy = rendererManager->holdProxy(static_cast<int64_t>(proxyId));
    if (!proxy)
        return kStatusUnknownId;
    auto* record = new (std::nothrow) QMPatchAccessorProxy(proxy);
    if (record == nullptr) {
        rendererManager->releaseProxy(static_cast<int64_t>(proxyId));
        return kStatusOutOfMemory;
    }
    try {
        std::lock_guard<std::mutex> hold(recordLock);
        accessorRecords.add(record);
    } catch (const std::bad_alloc&) {
        delete record;
        rendererManager->releaseProxy(static_cast<int64_t>(proxyId));
        return kStatusOutOfMemory;
    }
    *out = record;
    return kStatusDone;
}

int32_t QMRenderEngine::releaseAccessorProxy(uint64_t proxyId)
{
    QMPatchAccessorProxy* record = nullptr;
    {
        QMRenderLockHold section(&attributes);
        {
            std::lock_guard<std::mutex> hold(recordLock);
            for (int32_t i = 0; i < accessorRecords.count(); ++i) {
                if (accessorRecords[i]->getProxyId() == static_cast<int64_t>(proxyId)) {
                    record = accessorRecords[i];
                    accessorRecords.removeAt(i);
                    break;
                }
            }
        }
        if (record == nullptr)
            return kStatusUnknownId;
        rendererManager->releaseProxy(static_cast<int64_t>(proxyId));
    }
    // The record may hold the last reference to a proxy its part dropped meanwhile: freed
    // here, not under the render lock.
    delete record;
    return kStatusDone;
}

int32_t QMRenderEngine::getAccessorRecordCount() const
{
    std::lock_guard<std::mutex> hold(recordLock);
    return accessorRecords.count();
}

// ---------------------------------------------------------------------------------------
// Listeners and taps

void QMRenderEngine::setInterfaceCallbacks(const QMEngineCallbacks& linked)
{
    std::lock_guard<std::mutex> hold(callbackLock);
    callbacks = linked;
    controlManager->setListenerFunction(linked.controlValueChanged);
}

int32_t QMRenderEngine::setPartPatchListener(int64_t partId, int64_t, int64_t, QMPartListenerFunction function,
                                             void* context)
{
    QMRenderLockHold section(&attributes);
    return rendererManager->setLayerListener(partId, kEditLayer, true, function, context);
}

namespace {

// The function the interface linked for one kind of registration, read under the callback
// lock (and only under it: the interface may link new ones at any time).
template <typename Function>
Function linkedFunction(std::mutex& callbackLock, const Function& linked)
{
    std::lock_guard<std::mutex> hold(callbackLock);
    return linked;
}

// Whether a part's registration can go ahead: kStatusUnknownId for no such part,
// kStatusNotReady while the interface has linked no function for it, else kStatusDone.
int32_t checkRegistration(const QMRendererManager& manager, int64_t partId, bool linked)
{
    if (!manager.hasPart(partId))
        return kStatusUnknownId;
    return linked ? kStatusDone : kStatusNotReady;
}

} // namespace

int32_t QMRenderEngine::removeLayerListener(int64_t partId, int64_t, void* context)
{
    const QMPartListenerFunction function = linkedFunction(callbackLock, callbacks.layerChanged);
    const int32_t ready = checkRegistration(*rendererManager, partId, function != nullptr);
    if (ready != kStatusDone)
        return ready;
    return rendererManager->removeLayerListener(partId, function, context);
}

int32_t QMRenderEngine::addVoicesChangedListener(int64_t partId, int64_t, void* context)
{
    const QMPartListenerFunction function = linkedFunction(callbackLock, callbacks.voicesChanged);
    const int32_t ready = checkRegistration(*rendererManager, partId, function != nullptr);
    if (ready != kStatusDone)
        return ready;
    return rendererManager->addVoicesChangedListener(partId, function, context);
}

int32_t QMRenderEngine::removeVoicesChangedListener(int64_t partId, int64_t, void* context)
{
    const QMPartListenerFunction function = linkedFunction(callbackLock, callbacks.voicesChanged);
    const int32_t ready = checkRegistration(*rendererManager, partId, function != nullptr);
    if (ready != kStatusDone)
        return ready;
    return rendererManager->removeVoicesChangedListener(partId, function, context);
}

int32_t QMRenderEngine::addPartAudioTap(int64_t partId, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t,
                                        void* context)
{
    const QMAudioTapFunction function = linkedFunction(callbackLock, callbacks.audioTap);
    const int32_t ready = checkRegistration(*rendererManager, partId, function != nullptr);
    if (ready != kStatusDone)
        return ready;
    return rendererManager->addAudioTap(partId, function, context);
}

int32_t QMRenderEngine::removePartAudioTap(int64_t partId, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t,
                                           void* context)
{
    const QMAudioTapFunction function = linkedFunction(callbackLock, callbacks.audioTap);
    const int32_t ready = checkRegistration(*rendererManager, partId, function != nullptr);
    if (ready != kStatusDone)
        return ready;
    return rendererManager->removeAudioTap(partId, function, context);
}

int32_t QMRenderEngine::addPartOperatorTap(int64_t partId, int64_t, int64_t nodeId, int32_t kind, int32_t port,
                                           int64_t, void* meterContext)
{
    // The callback lock is let go before the render lock is taken.
    const QMLevelTapFunction function = linkedFunction(callbackLock, callbacks.levelTap);
    QMRenderLockHold section(&attributes);
    const int32_t ready = checkRegistration(*rendererManager, partId, function != nullptr);
    if (ready != kStatusDone)
        return ready;
    const int32_t answer = rendererManager->addOperatorTap(partId, nodeId, kind, port, function, meterContext);
    return answer == kStatusDone ? kStatusDone : kStatusFailed;
}

int32_t QMRenderEngine::addRendererChangeListener(int64_t, void* context)
{
    const QMRendererChangeListener function = linkedFunction(callbackLock, callbacks.partSetChanged);
    return rendererManager->addChangeListener(function, context) == kStatusDone ? kStatusDone : kStatusFailed;
}

} // namespace quillmere
