// The layer operations of QMPatchRenderer: loading, editing and clearing through the
// scratch layer, the switch that exchanges the scratch layer with its target and fades the
// old content out, layer fades, proxies and the layer notifications. None runs on the audio
// thread. A layer is built and freed in holder voices the audio thread never reaches; the
// render lock covers only the exchanges between voices and holders and the fades (see the
// header).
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
    QMLockHold section(exclusionLock());
    for (const QMPolyPatch* voice : voices)
        if (voice->getLayerState(layer) != QMPolyPatch::kLayerInactive)
            return true;
    return false;
}

int32_t QMPatchRenderer::loadedSlotCount() const
{
    QMLockHold section(exclusionLock());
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
    // The voice lock keeps the layer as it is; the render lock is held only while the
    // parameter blocks are copied, so the tree is built without keeping a quantum waiting.
    QMLockHold hold(*voiceLock);
    if (isRenderedApart()) {
        // The part's own lock keeps every writer of the blocks out while the tree is built.
        QMLockHold apart(*apartLock);
        return voice->writeLayer(layer);
    }
    return voice->writeLiveLayer(layer);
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
    QMLockHold section(exclusionLock());
    for (int32_t l = first; l <= last; ++l)
        layerSwitchedOn[l].store(on ? 1 : 0, std::memory_order_release);
    for (int32_t index = 0; index < voices.count(); ++index)
        for (int32_t l = first; l <= last; ++l)
            fadeVoiceLayer(*voices[index], l, blocks, on, voiceSounding[index] != 0);
}

// ---------------------------------------------------------------------------------------
// Holders

QMPatchRenderer::HeldLayers QMPatchRenderer::makeHolders(int32_t count) const
{
    HeldLayers held;
    const int32_t n = count < 0 ? voices.count() : std::min(count, voices.count());
    held.voices.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const QMPolyPatch* voice = voices[i];
        auto holder = std::make_unique<QMPolyPatch>(attributes);
        holder->setPitchControl(pitchControl);
        holder->setLayerFadeControls(const_cast<QMVector<QMControlValue*>*>(&layerFadeControls));
        holder->setParameterControls(const_cast<QMVector<QMControlValue*>*>(&parameterControls));
        holder->setHolderActive(voice->isActive());
        // As a cleared layer is: no fade, full step.
        holder->clearCopy(kHeldLayer);
        held.voices.push_back(std::move(holder));
    }
    return held;
}

void QMPatchRenderer::exchangeHeld(HeldLayers& held, int32_t layer)
{
    if (!isLayerSlot(layer))
        return;
    QMLockHold section(exclusionLock());
    const int32_t n = std::min(voices.count(), static_cast<int32_t>(held.voices.size()));
    for (int32_t i = 0; i < n; ++i)
        voices[i]->exchangeLayer(layer, *held.voices[static_cast<size_t>(i)], kHeldLayer);
    const int64_t bytes = layerBytes[layer].exchange(held.bytes, std::memory_order_acq_rel);
    held.bytes = bytes;
}

void QMPatchRenderer::exchangeFirstVoice(QMPolyPatch& holder, int32_t layer)
{
    QMPolyPatch* voice = referenceVoice();
    if (voice == nullptr || !isLayerSlot(layer))
        return;
    QMLockHold section(exclusionLock());
    voice->exchangeLayer(layer, holder, kHeldLayer);
}

void QMPatchRenderer::countFirstVoiceChange(int32_t layer, int64_t bytes)
{
    if (!isLayerSlot(layer) || bytes == 0)
        return;
    layerBytes[layer].fetch_add(bytes, std::memory_order_acq_rel);
    if (memoryBudget != nullptr)
        memoryBudget->adjust(bytes);
}

void QMPatchRenderer::releaseHeld(HeldLayers& held)
{
    held.voices.clear();
    if (memoryBudget != nullptr && held.bytes != 0)
        memoryBudget->release(held.bytes);
    held.bytes = 0;
}

void QMPatchRenderer::countHeld(HeldLayers& held)
{
    int64_t bytes = 0;
    for (const std::unique_ptr<QMPolyPatch>& holder : held.voices)
        bytes += holder->getLayerHeapBytes(kHeldLayer);
    if (memoryBudget != nullptr)
        memoryBudget->adjust(bytes - held.bytes);
    held.bytes = bytes;
}

void QMPatchRenderer::compileAndPrepareHeld(HeldLayers& held)
{
    if (held.voices.empty())
        return;
    QMPolyPatch& first = *held.voices.front();
    const int32_t output = first.outputNodeIndex(kHeldLayer, false);
    if (output < 0) {
        for (const std::unique_ptr<QMPolyPatch>& holder : held.voices)
            holder->clearNetworkInfo(kHeldLayer);
    } else {
        const QMSmartPtr<QMNetworkInfo> info = first.compile(kHeldLayer, output);
        for (size_t i = 1; i < held.voices.size(); ++i)
            held.voices[i]->storeNetworkInfo(kHeldLayer, info);
    }
    for (const std::unique_ptr<QMPolyPatch>& holder : held.voices)
        holder->prepareLayer(kHeldLayer);
}

int32_t QMPatchRenderer::buildHeldPatch(const QMSmartPtr<QMObject>& tree, HeldLayers& held)
{
    held = makeHolders();
    if (held.voices.empty())
        return kStatusDone;
    // The first voice in full: compiled, with its buffers and activated operators.
    QMPolyPatch& first = *held.voices.front();
    int32_t answer = first.loadLayer(tree, kHeldLayer);
    if (answer != kStatusDone) {
        releaseHeld(held);
        return answer;
    }
    const int32_t output = first.outputNodeIndex(kHeldLayer, false);
    const QMSmartPtr<QMNetworkInfo> info =
        output >= 0 ? first.compile(kHeldLayer, output) : QMSmartPtr<QMNetworkInfo>();
    first.prepareLayer(kHeldLayer);

    // What one voice holds, in every voice of the pool, on top of what the budget counts.
    const int64_t need = first.getLayerHeapBytes(kHeldLayer) * static_cast<int64_t>(held.voices.size());
    if (memoryBudget != nullptr && !memoryBudget->reserve(need)) {
        releaseHeld(held);
        return kStatusOutOfMemory;
    }
    held.bytes = need;

    for (size_t i = 1; i < held.voices.size(); ++i) {
        QMPolyPatch& holder = *held.voices[i];
        answer = holder.loadLayer(tree, kHeldLayer);
        if (answer != kStatusDone) {
            releaseHeld(held);
            return answer;
        }
        if (info)
            holder.storeNetworkInfo(kHeldLayer, info);
        else
            holder.clearNetworkInfo(kHeldLayer);
        holder.prepareLayer(kHeldLayer);
    }
    return kStatusDone;
}

int64_t QMPatchRenderer::getHeldMemoryBytes() const
{
    int64_t bytes = 0;
    for (const std::atomic<int64_t>& slot : layerBytes)
        bytes += slot.load(std::memory_order_acquire);
    return bytes;
}

void QMPatchRenderer::clearOneLayer(int32_t layer)
{
    QMLockHold hold(*voiceLock);
    HeldLayers held = makeHolders();
    exchangeHeld(held, layer);
    publishLayerSummary();
    releaseHeld(held);
}

// ---------------------------------------------------------------------------------------
// Edits and switches

int32_t QMPatchRenderer::openEdit(int32_t layer)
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
    return kStatusDone;
}

int32_t QMPatchRenderer::beginEdit(int32_t layer)
{
    const int32_t opened = openEdit(layer);
    if (opened != kStatusDone)
        return opened;

    // The copy is made in holders and handed to the scratch layers in one exchange; what the
    // scratch layers held goes back with the holders and is freed there.
    QMLockHold hold(*voiceLock);
    QMSmartPtr<QMRiffPacker> tree = layerChunk(layer);
    HeldLayers held = makeHolders();
    if (tree)
        for (const std::unique_ptr<QMPolyPatch>& holder : held.voices)
            holder->loadLayer(QMSmartPtr<QMObject>(tree), kHeldLayer);
    countHeld(held);
    exchangeHeld(held, scratchLayer);
    publishLayerSummary();
    releaseHeld(held);
    return kStatusDone;
}

int32_t QMPatchRenderer::switchLayer(int32_t blocks, bool notify)
{
    if (!isEditOpen())
        return kStatusNotReady;
    switch (switchState.load(std::memory_order_acquire)) {
    case kSwitchIdle: {
        // The edited copy leaves the voices for holders, is compiled and prepared there, and
        // comes back in the exchange that starts the switch.
        HeldLayers held = makeHolders();
        {
            QMLockHold hold(*voiceLock);
            exchangeHeld(held, scratchLayer);
            publishLayerSummary();
        }
        compileAndPrepareHeld(held);
        countHeld(held);
        return startSwitch(held, blocks, notify, false);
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

int32_t QMPatchRenderer::startSwitch(HeldLayers& prepared, int32_t blocks, bool notify, bool resetFilters)
{
    const int32_t edited = editedLayer.load(std::memory_order_acquire);
    int32_t fadeBlocks = 0;
    {
        QMLockHold hold(*voiceLock);
        // One section for both exchanges and both fades, so no quantum renders the
        // exchanged pair before the new content is switched on and the old one fading.
        QMLockHold section(exclusionLock());
        exchangeHeld(prepared, scratchLayer);
        if (resetFilters)
            resetDcFilters();
        fadeBlocks = activeVoiceCount() > 0 ? blocks : 0;
        for (QMPolyPatch* voice : voices)
            voice->swapCopies(edited, scratchLayer);
        const int64_t editedBytes = layerBytes[edited].load(std::memory_order_acquire);
        layerBytes[edited].store(layerBytes[scratchLayer].load(std::memory_order_acquire), std::memory_order_release);
        layerBytes[scratchLayer].store(editedBytes, std::memory_order_release);
        refreshParameterUse();
        applyLayerFade(edited, fadeBlocks, true);
        applyLayerFade(scratchLayer, fadeBlocks, false);
    }
    publishLayerSummary();
    // What the scratch layers held before: freed here, not under the render lock.
    releaseHeld(prepared);
    refreshParameterUse();
    if (fadeBlocks > 0) {
        switchState.store(kSwitchFading, std::memory_order_release);
        return kStatusSwitchFading;
    }
    finishSwitch(notify);
    return kStatusDone;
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
    const int32_t opened = openEdit(layer);
    if (opened != kStatusDone)
        return opened;

    // Built in holders only: the voices are not touched until the switch starts.
    const QMSmartPtr<QMObject> tree = parsedPatch(patch);
    HeldLayers held;
    const int32_t built = buildHeldPatch(tree, held);
    if (built != kStatusDone) {
        // A patch refused by a voice or by the budget must not silence the part: the voices
        // were never touched, and the layer plays on as it was.
        closeEditUnchanged();
        return built;
    }
    // A part that held nothing: its filters start from rest with the first patch.
    const bool firstPatch = loadedSlotCount() == 0;
    // A switch of no quanta cuts the old sound off mid-cycle: an enabled part fades for at
    // least one quantum, or for as long as the caller asked, unless its owner chose the cut
    // (an audition jumping from patch to patch wants the new sound at once).
    const bool fades = isEnabled() && isCrossFadeOnSwitch();
    return startSwitch(held, fades ? std::max(1, fadeBlocks) : 0, true, firstPatch);
}

void QMPatchRenderer::closeEditUnchanged()
{
    switchState.store(kSwitchIdle, std::memory_order_release);
    editedLayer.store(-1, std::memory_order_release);
    editLock.unlock();
}

int32_t QMPatchRenderer::loadLayerInPlace(int32_t layer, const QMSmartPtr<QMObject>& tree)
{
    QMLockHold hold(*voiceLock);
    HeldLayers held = makeHolders();
    for (const std::unique_ptr<QMPolyPatch>& holder : held.voices) {
        const int32_t answer = holder->loadLayer(tree, kHeldLayer);
        if (answer != kStatusDone) {
            releaseHeld(held);
            return answer;
        }
    }
    compileAndPrepareHeld(held);
    countHeld(held);
    exchangeHeld(held, layer);
    publishLayerSummary();
    releaseHeld(held);
    return kStatusDone;
}

int32_t QMPatchRenderer::clearLayer(int32_t layer, bool notify)
{
    if (!editLock.tryLock())
        return kStatusBusy;
    {
        QMLockHold section(exclusionLock());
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
        QMLockHold section(exclusionLock());
        resetDcFilters();
    }
    editLock.unlock();
    return answer;
}

// ---------------------------------------------------------------------------------------
// Edit operations on voice 0's scratch layer

template <typename T, typename Call>
T QMPatchRenderer::editReferenceVoice(T closed, Call call)
{
    QMPolyPatch* voice = referenceVoice();
    if (!isEditOpen() || voice == nullptr)
        return closed;
    QMLockHold hold(*voiceLock);
    T answer = closed;
    {
        QMLockHold section(exclusionLock());
        answer = call(*voice);
    }
    publishLayerSummary();
    return answer;
}

int64_t QMPatchRenderer::addOperator(int32_t classId, QMSmartPtr<QMDataBlock> block)
{
    return editReferenceVoice<int64_t>(0, [&](QMPolyPatch& voice) {
        return voice.addOperator(scratchLayer, classId, block);
    });
}

int32_t QMPatchRenderer::removeOperator(int64_t nodeId)
{
    return editReferenceVoice<int32_t>(kStatusNotReady, [&](QMPolyPatch& voice) {
        return voice.removeOperator(scratchLayer, nodeId);
    });
}

int32_t QMPatchRenderer::connect(int64_t sourceId, int32_t sourcePort, int64_t destinationId,
                                 int32_t destinationPort)
{
    return editReferenceVoice<int32_t>(kStatusDone, [&](QMPolyPatch& voice) {
        return voice.connect(scratchLayer, sourceId, sourcePort, destinationId, destinationPort);
    });
}

int32_t QMPatchRenderer::disconnectInput(int64_t nodeId, int32_t input)
{
    return editReferenceVoice<int32_t>(kStatusNotReady, [&](QMPolyPatch& voice) {
        return voice.disconnectInput(scratchLayer, nodeId, input);
    });
}

int32_t QMPatchRenderer::setOperatorInputCount(int64_t nodeId, int32_t count)
{
    return editReferenceVoice<int32_t>(kStatusNotReady, [&](QMPolyPatch& voice) {
        return voice.setOperatorInputCount(scratchLayer, nodeId, count);
    });
}

int32_t QMPatchRenderer::setNodeInputValue(int64_t nodeId, int32_t input, int32_t value)
{
    return editReferenceVoice<int32_t>(kStatusDone, [&](QMPolyPatch& voice) -> int32_t {
        QMNetNode* node = voice.findNodeById(scratchLayer, nodeId);
        if (node == nullptr)
            return kStatusUnknownId;
        return QMNetwork::setNodeInputValue(input, value, node);
    });
}

int32_t QMPatchRenderer::setNodeInputWeight(int64_t nodeId, int32_t input, double weight)
{
    return editReferenceVoice<int32_t>(kStatusDone, [&](QMPolyPatch& voice) -> int32_t {
        QMNetNode* node = voice.findNodeById(scratchLayer, nodeId);
        if (node == nullptr)
            return kStatusUnknownId;
        if (input < 0 || input >= node->getPortCount(QMNetNode::kInputPort))
            return kStatusIndexOutOfRange;
        node->setInputWeight(input, weight);
        return kStatusDone;
    });
}

int32_t QMPatchRenderer::setParameterText(int32_t parameter, const char* name, int32_t nameLength,
                                          const char* description, int32_t descriptionLength)
{
    QMPolyPatch* voice = referenceVoice();
    if (voice != nullptr) {
        QMLockHold hold(*voiceLock);
        QMLockHold section(exclusionLock());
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
        // Wired in a holder (operators and routes added, the layer activated): the render
        // lock covers only the exchanges.
        QMLockHold hold(*voiceLock);
        HeldLayers held = makeHolders(1);
        QMPolyPatch& holder = *held.voices.front();
        exchangeFirstVoice(holder, 0);
        const int64_t before = holder.getLayerHeapBytes(kHeldLayer);
        const int32_t output = holder.outputNodeIndex(kHeldLayer, true);
        done = holder.wireUnconnected(kHeldLayer, output, count, true);
        if (done) {
            // The wired layer keeps its place: its parameters are compacted where it is and
            // it is prepared again, so its operators take their new inputs, instead of the
            // layer being written out and built anew through an edit.
            holder.compactParameters(kHeldLayer);
            holder.prepareLayer(kHeldLayer);
        }
        countFirstVoiceChange(0, holder.getLayerHeapBytes(kHeldLayer) - before);
        exchangeFirstVoice(holder, 0);
        publishLayerSummary();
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
    // Compiled in a holder: the render lock covers only the exchanges.
    QMLockHold hold(*voiceLock);
    HeldLayers held = makeHolders(1);
    QMPolyPatch& holder = *held.voices.front();
    exchangeFirstVoice(holder, layer);
    const int64_t before = holder.getLayerHeapBytes(kHeldLayer);
    QMSmartPtr<QMNetworkInfo> info = holder.compile(kHeldLayer, holder.outputNodeIndex(kHeldLayer, false));
    // The fresh order replaces the one the layer's buffers were bound to; preparing binds
    // them again, or the layer would fall silent for the rest of the analysis.
    holder.prepareLayer(kHeldLayer);
    countFirstVoiceChange(layer, holder.getLayerHeapBytes(kHeldLayer) - before);
    exchangeFirstVoice(holder, layer);
    return info ? info->getExecDescCount() : 0;
}

// ---------------------------------------------------------------------------------------
// Proxies and notifications

int64_t QMPatchRenderer::createProxy(int32_t layer)
{
    const bool tookEditLock = editLock.tryLock();
    QMSmartPtr<QMPolyPatch_proxy> proxy;
    // The proxies dropped here: freed once every lock is given back, from the last to the
    // first (the order they are listed in).
    std::vector<QMSmartPtr<QMPolyPatch_proxy>> dropped;
    {
        // The voice lock keeps the layer as it is; the operators' parameters are copied
        // under valueLock, one operator at a time (QMPolyPatch_proxy).
        QMLockHold hold(*voiceLock);
        QMPolyPatch* voice = referenceVoice();
        if (voice != nullptr && isLayerSlot(layer))
            proxy = QMSmartPtr<QMPolyPatch_proxy>(new QMPolyPatch_proxy(voice, layer, valueLock.get()));
        QMLockHold list(*proxyLock);
        dropped.reserve(static_cast<size_t>(proxies.count()));
        for (int32_t i = proxies.count() - 1; i >= 0; --i)
            if (!proxies[i]->isHeld()) {
                dropped.push_back(proxies[i]);
                proxies.removeAt(i);
            }
        if (proxy)
            proxies.add(proxy);
    }
    if (tookEditLock)
        editLock.unlock();
    return proxy ? proxy->getId() : 0;
}

QMSmartPtr<QMPolyPatch_proxy> QMPatchRenderer::holdProxy(int64_t proxyId)
{
    QMLockHold list(*proxyLock);
    for (const QMSmartPtr<QMPolyPatch_proxy>& proxy : proxies)
        if (proxy->getId() == proxyId) {
            proxy->setHeld(true);
            return proxy;
        }
    return QMSmartPtr<QMPolyPatch_proxy>();
}

bool QMPatchRenderer::releaseProxy(int64_t proxyId)
{
    QMLockHold list(*proxyLock);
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
    QMLockHold list(*proxyLock);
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
