// The layer operations of QMPatchRenderer: loading, editing and clearing through the
// scratch layer, the switch that exchanges the scratch layer with its target and fades the
// old content out, layer fades, proxies and the layer notifications. None runs on the audio
// thread; every change of a voice happens under the render lock (see the header).
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "dsp/QMDcFilter.h"
#include "foundation/QMDataBlock.h"
#include "foundation/QMNetNode.h"
#include "foundation/QMNetworkInfo.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMPatchRenderer.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/patch/QMPolyPatch.h"
#include "synth/patch/QMPolyPatchProxy.h"

namespace quillmere {

namespace {

// The patch as a chunk tree: a data block is parsed (and its checksum checked) once here,
// not once per voice. Anything else goes to the voices as it is, to be accepted or refused.
QMSmartPtr<QMObject> parsedPatch(const QMSmartPtr<QMObject>& patch)
{
    QMSmartPtr<QMDataBlock> block = QMSmartPtr<QMDataBlock>::castFrom(patch);
    if (!block)
        return patch;
    const int32_t length = block->getTotalLength();
    const uint8_t* bytes = length > 0 ? block->getBuffer(length) : nullptr;
    if (bytes == nullptr)
        return patch;
    return QMSmartPtr<QMObject>(new QMRiffPacker(bytes, length, true));
}

} // namespace

// ---------------------------------------------------------------------------------------
// Layer state

bool QMPatchRenderer::isLayerLive(int32_t layer) const
{
    if (!isLayerSlot(layer))
        return false;
    // Fades end inside the audio thread's render: the states are read under its lock.
    RenderSection section(attributes);
    for (const QMPolyPatch* voice : voices)
        if (voice->getLayerState(layer) != QMPolyPatch::kLayerInactive)
            return true;
    return false;
}

int32_t QMPatchRenderer::loadedSlotCount() const
{
    RenderSection section(attributes);
    const QMPolyPatch* voice = referenceVoice();
    if (voice == nullptr)
        return 0;
    int32_t count = 0;
    for (int32_t layer = 0; layer < layerSlots; ++layer)
        if (voice->getNodeCount(layer) > 0)
            ++count;
    return count;
}

QMSmartPtr<QMRiffPacker> QMPatchRenderer::layerChunk(int32_t layer) const
{
    QMPolyPatch* voice = referenceVoice();
    if (voice == nullptr || !isLayerSlot(layer))
        return QMSmartPtr<QMRiffPacker>();
    RenderSection section(attributes);
    return voice->writeLayer(layer);
}

void QMPatchRenderer::fadeVoiceLayer(QMPolyPatch& voice, int32_t layer, int32_t blocks, bool on, bool sounding)
{
    const bool inactive = voice.getLayerState(layer) == QMPolyPatch::kLayerInactive;
    if (on ? inactive : !inactive)
        voice.activateLayer(layer, sounding ? blocks : 0, on);
}

void QMPatchRenderer::applyLayerFade(int32_t layer, int32_t blocks, bool on)
{
    const int32_t first = layer == -1 ? 0 : layer;
    const int32_t last = layer == -1 ? layerCount() - 1 : layer;
    if (first < 0 || last >= layerSlots)
        return;
    RenderSection section(attributes);
    for (int32_t l = first; l <= last; ++l)
        layerSwitchedOn[l].store(on ? 1 : 0, std::memory_order_release);
    for (int32_t index = 0; index < voices.count(); ++index)
        for (int32_t l = first; l <= last; ++l)
            fadeVoiceLayer(*voices[index], l, blocks, on, voiceSounding[index] != 0);
}

void QMPatchRenderer::recompileLayer(int32_t layer)
{
    QMPolyPatch* reference = referenceVoice();
    if (reference == nullptr)
        return;
    RenderSection section(attributes);
    const int32_t output = reference->outputNodeIndex(layer, false);
    if (output < 0) {
        for (QMPolyPatch* voice : voices)
            voice->clearNetworkInfo(layer);
        return;
    }
    QMSmartPtr<QMNetworkInfo> info = reference->compile(layer, output);
    for (int32_t i = 1; i < voices.count(); ++i)
        voices[i]->storeNetworkInfo(layer, info);
}

void QMPatchRenderer::clearOneLayer(int32_t layer)
{
    VoiceSection hold(*voiceLock);
    for (int32_t i = voices.count() - 1; i >= 0; --i) {
        RenderSection section(attributes);
        voices[i]->clearCopy(layer);
    }
    recompileLayer(layer);
}

// ---------------------------------------------------------------------------------------
// Edits and switches

int32_t QMPatchRenderer::beginEdit(int32_t layer)
{
    if (isEditOpen())
        return kStatusEditAlreadyOpen;
    if (layer < 0 || layer >= scratchLayer)
        return kStatusNotBelowScratch;
    if (!editLock.tryLock())
        // Either an edit opened meanwhile, or a clear or proxy holds the lock for a moment.
        return isEditOpen() ? kStatusEditAlreadyOpen : kStatusBusy;
    if (isLayerLive(scratchLayer)) {
        // The old content of the last switch still fades out in the scratch layer.
        editLock.unlock();
        return kStatusBusy;
    }
    editedLayer.store(layer, std::memory_order_release);

    VoiceSection hold(*voiceLock);
    QMSmartPtr<QMRiffPacker> tree = layerChunk(layer);
    for (QMPolyPatch* voice : voices) {
        RenderSection section(attributes);
        if (tree)
            voice->loadLayer(QMSmartPtr<QMObject>(tree), scratchLayer);
        else
            voice->clearCopy(scratchLayer);
    }
    return kStatusDone;
}

int32_t QMPatchRenderer::switchLayer(int32_t blocks, bool notify)
{
    if (!isEditOpen())
        return kStatusNotReady;
    const int32_t edited = editedLayer.load(std::memory_order_acquire);
    switch (switchState.load(std::memory_order_acquire)) {
    case kSwitchIdle: {
        int32_t fadeBlocks = 0;
        {
            VoiceSection hold(*voiceLock);
            recompileLayer(scratchLayer);
            for (QMPolyPatch* voice : voices) {
                RenderSection section(attributes);
                voice->prepareLayer(scratchLayer);
            }
            // One section for the exchange and both fades, so no quantum renders the
            // exchanged pair before the new content is switched on and the old one fading.
            RenderSection section(attributes);
            fadeBlocks = activeVoiceCount() > 0 ? blocks : 0;
            for (QMPolyPatch* voice : voices)
                voice->swapCopies(edited, scratchLayer);
            refreshParameterUse();
            applyLayerFade(edited, fadeBlocks, true);
            applyLayerFade(scratchLayer, fadeBlocks, false);
        }
        refreshParameterUse();
        if (fadeBlocks > 0) {
            switchState.store(kSwitchFading, std::memory_order_release);
            return kStatusSwitchFading;
        }
        finishSwitch(notify);
        return kStatusDone;
    }
    case kSwitchFading:
        if (isLayerLive(scratchLayer))
            return kStatusSwitchFading;
        switchState.store(kSwitchFadeEnded, std::memory_order_release);
        [[fallthrough]];
    case kSwitchFadeEnded:
        finishSwitch(notify);
        return kStatusDone;
    default:
        return kStatusUnexpectedState;
    }
}

void QMPatchRenderer::finishSwitch(bool notify)
{
    const int32_t edited = editedLayer.load(std::memory_order_acquire);
    clearOneLayer(scratchLayer);
    if (notify)
        notifyLayerListeners(edited);
    switchState.store(kSwitchIdle, std::memory_order_release);
    editedLayer.store(-1, std::memory_order_release);
    refreshParameterUse();
    editLock.unlock();
}

int32_t QMPatchRenderer::setLayerPatch(int32_t layer, QMSmartPtr<QMObject> patch, int32_t fadeBlocks)
{
    if (layer < 0 || layer >= scratchLayer)
        return kStatusNotBelowScratch;
    const int32_t opened = beginEdit(layer);
    if (opened != kStatusDone)
        return opened;

    const QMSmartPtr<QMObject> tree = parsedPatch(patch);
    int32_t refusal = kStatusDone;
    {
        VoiceSection hold(*voiceLock);
        for (QMPolyPatch* voice : voices) {
            RenderSection section(attributes);
            refusal = voice->loadLayer(tree, scratchLayer);
            if (refusal != kStatusDone)
                break;
        }
    }

    if (refusal != kStatusDone) {
        // Bad patch data must not silence the part: the layer keeps what it had.
        abandonEdit();
        return refusal;
    }
    if (loadedSlotCount() == 1) {
        // The part was empty: its filters start from rest with the first patch.
        RenderSection section(attributes);
        resetDcFilters();
    }
    // A switch of no quanta cuts the old sound off mid-cycle: an enabled part fades for at
    // least one quantum, or for as long as the caller asked.
    return switchLayer(isEnabled() ? std::max(1, fadeBlocks) : 0, true);
}

void QMPatchRenderer::abandonEdit()
{
    clearOneLayer(scratchLayer);
    switchState.store(kSwitchIdle, std::memory_order_release);
    editedLayer.store(-1, std::memory_order_release);
    editLock.unlock();
}

int32_t QMPatchRenderer::loadLayerInPlace(int32_t layer, const QMSmartPtr<QMObject>& tree)
{
    int32_t answer = kStatusDone;
    {
        VoiceSection hold(*voiceLock);
        for (QMPolyPatch* voice : voices) {
            RenderSection section(attributes);
            answer = voice->loadLayer(tree, layer);
            if (answer != kStatusDone)
                break;
        }
    }
    if (answer != kStatusDone) {
        clearOneLayer(layer);
        return answer;
    }
    VoiceSection hold(*voiceLock);
    recompileLayer(layer);
    for (QMPolyPatch* voice : voices) {
        RenderSection section(attributes);
        voice->prepareLayer(layer);
    }
    return kStatusDone;
}

int32_t QMPatchRenderer::clearLayer(int32_t layer, bool notify)
{
    if (!editLock.tryLock())
        return kStatusBusy;
    {
        RenderSection section(attributes);
        if (activeVoiceCount() == 0 && (layer == -1 || isLayerSlot(layer)))
            applyLayerFade(layer, 0, false);
    }

    int32_t answer = kStatusDone;
    const int32_t first = layer == -1 ? 0 : layer;
    const int32_t last = layer == -1 ? layerCount() - 1 : layer;
    if (layer == -1 || isLayerSlot(layer)) {
        for (int32_t l = first; l <= last; ++l) {
            if (isLayerLive(l)) {
                answer = kStatusLayerFadingOut;
                break;
            }
            clearOneLayer(l);
            if (notify)
                notifyLayerListeners(l);
        }
    }

    if (loadedSlotCount() == 0) {
        RenderSection section(attributes);
        resetDcFilters();
    }
    editLock.unlock();
    return answer;
}

// ---------------------------------------------------------------------------------------
// Edit operations on voice 0's scratch layer

int64_t QMPatchRenderer::addOperator(int32_t classId, QMSmartPtr<QMDataBlock> block)
{
    QMPolyPatch* voice = referenceVoice();
    if (!isEditOpen() || voice == nullptr)
        return 0;
    VoiceSection hold(*voiceLock);
    RenderSection section(attributes);
    return voice->addOperator(scratchLayer, classId, block);
}

int32_t QMPatchRenderer::removeOperator(int64_t nodeId)
{
    QMPolyPatch* voice = referenceVoice();
    if (!isEditOpen() || voice == nullptr)
        return kStatusNotReady;
    VoiceSection hold(*voiceLock);
    RenderSection section(attributes);
    return voice->removeOperator(scratchLayer, nodeId);
}

int32_t QMPatchRenderer::connect(int64_t sourceId, int32_t sourcePort, int64_t destinationId,
                                 int32_t destinationPort)
{
    QMPolyPatch* voice = referenceVoice();
    if (!isEditOpen() || voice == nullptr)
        return kStatusDone;
    VoiceSection hold(*voiceLock);
    RenderSection section(attributes);
    return voice->connect(scratchLayer, sourceId, sourcePort, destinationId, destinationPort);
}

int32_t QMPatchRenderer::disconnectInput(int64_t nodeId, int32_t input)
{
    QMPolyPatch* voice = referenceVoice();
    if (!isEditOpen() || voice == nullptr)
        return kStatusNotReady;
    VoiceSection hold(*voiceLock);
    RenderSection section(attributes);
    return voice->disconnectInput(scratchLayer, nodeId, input);
}

int32_t QMPatchRenderer::setOperatorInputCount(int64_t nodeId, int32_t count)
{
    QMPolyPatch* voice = referenceVoice();
    if (!isEditOpen() || voice == nullptr)
        return kStatusNotReady;
    VoiceSection hold(*voiceLock);
    RenderSection section(attributes);
    return voice->setOperatorInputCount(scratchLayer, nodeId, count);
}

int32_t QMPatchRenderer::setNodeInputValue(int64_t nodeId, int32_t input, int32_t value)
{
    QMPolyPatch* voice = referenceVoice();
    if (!isEditOpen() || voice == nullptr)
        return kStatusDone;
    VoiceSection hold(*voiceLock);
    RenderSection section(attributes);
    QMNetNode* node = voice->findNodeById(scratchLayer, nodeId);
    if (node == nullptr)
        return kStatusUnknownId;
    return QMNetwork::setNodeInputValue(input, value, node);
}

int32_t QMPatchRenderer::setNodeInputWeight(int64_t nodeId, int32_t input, double weight)
{
    QMPolyPatch* voice = referenceVoice();
    if (!isEditOpen() || voice == nullptr)
        return kStatusDone;
    VoiceSection hold(*voiceLock);
    RenderSection section(attributes);
    QMNetNode* node = voice->findNodeById(scratchLayer, nodeId);
    if (node == nullptr)
        return kStatusUnknownId;
    if (input < 0 || input >= node->getPortCount(QMNetNode::kInputPort))
        return kStatusIndexOutOfRange;
    node->setInputWeight(input, weight);
    return kStatusDone;
}

int32_t QMPatchRenderer::setParameterText(int32_t parameter, const char* name, int32_t nameLength,
                                          const char* description, int32_t descriptionLength)
{
    QMPolyPatch* voice = referenceVoice();
    if (voice != nullptr) {
        VoiceSection hold(*voiceLock);
        RenderSection section(attributes);
        voice->setParameterText(scratchLayer, parameter, name, nameLength, description, descriptionLength);
    }
    return kStatusParameterInfoSet;
}

bool QMPatchRenderer::wireEvaluationInput(int32_t count)
{
    // The analysis thread may wait here: it never runs on the audio thread.
    bool wired = false;
    for (int32_t tries = 0; tryWireEvaluationInput(count, &wired) == kStatusBusy; ++tries) {
        if (tries < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return wired;
}

int32_t QMPatchRenderer::tryWireEvaluationInput(int32_t count, bool* wired)
{
    if (wired != nullptr)
        *wired = false;
    QMPolyPatch* voice = referenceVoice();
    if (voice == nullptr)
        return kStatusDone;
    if (!editLock.tryLock())
        return kStatusBusy;
    bool done = false;
    {
        VoiceSection hold(*voiceLock);
        RenderSection section(attributes);
        const int32_t output = voice->outputNodeIndex(0, true);
        done = voice->wireUnconnected(0, output, count, true);
        if (done) {
            // The wired layer keeps its place: its parameters are compacted where it is and
            // it is prepared again, so its operators take their new inputs, instead of the
            // layer being written out and built anew through an edit.
            voice->compactParameters(0);
            voice->prepareLayer(0);
        }
    }
    editLock.unlock();
    if (done)
        refreshParameterUse();
    if (wired != nullptr)
        *wired = done;
    return kStatusDone;
}

int32_t QMPatchRenderer::executionNodeCount(int32_t layer)
{
    QMPolyPatch* voice = referenceVoice();
    if (voice == nullptr || !isLayerSlot(layer))
        return 0;
    VoiceSection hold(*voiceLock);
    RenderSection section(attributes);
    QMSmartPtr<QMNetworkInfo> info = voice->compile(layer, voice->outputNodeIndex(layer, false));
    // The fresh order replaces the one the layer's buffers were bound to; preparing binds
    // them again, or the layer would fall silent for the rest of the analysis.
    voice->prepareLayer(layer);
    return info ? info->getExecDescCount() : 0;
}

// ---------------------------------------------------------------------------------------
// Proxies and notifications

int64_t QMPatchRenderer::createProxy(int32_t layer)
{
    const bool tookEditLock = editLock.tryLock();
    int64_t id = 0;
    {
        VoiceSection hold(*voiceLock);
        RenderSection section(attributes);
        QMPolyPatch* voice = referenceVoice();
        QMSmartPtr<QMPolyPatch_proxy> proxy;
        if (voice != nullptr && isLayerSlot(layer))
            proxy = QMSmartPtr<QMPolyPatch_proxy>(new QMPolyPatch_proxy(voice, layer));
        for (int32_t i = proxies.count() - 1; i >= 0; --i)
            if (!proxies[i]->isHeld())
                proxies.removeAt(i);
        if (proxy) {
            proxies.add(proxy);
            id = proxy->getId();
        }
    }
    if (tookEditLock)
        editLock.unlock();
    return id;
}

QMSmartPtr<QMPolyPatch_proxy> QMPatchRenderer::holdProxy(int64_t proxyId)
{
    RenderSection section(attributes);
    for (const QMSmartPtr<QMPolyPatch_proxy>& proxy : proxies)
        if (proxy->getId() == proxyId) {
            proxy->setHeld(true);
            return proxy;
        }
    return QMSmartPtr<QMPolyPatch_proxy>();
}

bool QMPatchRenderer::releaseProxy(int64_t proxyId)
{
    RenderSection section(attributes);
    bool found = false;
    for (const QMSmartPtr<QMPolyPatch_proxy>& proxy : proxies)
        if (proxy->getId() == proxyId) {
            proxy->setHeld(false);
            found = true;
        }
    return found;
}

QMSmartPtr<QMPolyPatch_proxy> QMPatchRenderer::findProxy(int64_t proxyId) const
{
    RenderSection section(attributes);
    for (const QMSmartPtr<QMPolyPatch_proxy>& proxy : proxies)
        if (proxy->getId() == proxyId)
            return proxy;
    return QMSmartPtr<QMPolyPatch_proxy>();
}

void QMPatchRenderer::notifyLayerListeners(int32_t layer)
{
    if (!listenersEnabled.load(std::memory_order_acquire))
        return;
    const int32_t first = layer == -1 ? 0 : layer;
    const int32_t last = layer == -1 ? layerCount() - 1 : layer;
    // A copy, so listeners may change the registrations while they are called.
    std::vector<PartListener> listeners;
    listenerLock->lock();
    layerListeners.forEach([&listeners](const PartListener& info) { listeners.push_back(info); });
    listenerLock->unlock();

    const int64_t partId = getId();
    for (int32_t l = first; l <= last; ++l) {
        int64_t proxyId = 0;
        bool proxyMade = false;
        for (const PartListener& info : listeners) {
            if (info.key != l || info.function == nullptr)
                continue;
            if (info.flag && !proxyMade) {
                proxyId = createProxy(l);
                proxyMade = true;
            }
            info.function(info.context, partId, info.flag ? static_cast<uint64_t>(proxyId) : 0, 0);
        }
    }
}

} // namespace quillmere
