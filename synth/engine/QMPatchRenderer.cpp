#include "synth/engine/QMPatchRenderer.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "dsp/QMDcFilter.h"
#include "foundation/QMNetNode.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperator.h"
#include "synth/patch/QMPolyPatch.h"
#include "synth/patch/QMPolyPatchProxy.h"

namespace quillmere {

static_assert(QMPatchRenderer::kMaxLayerSlots == QMPolyPatch::kMaxLayers, "a part has as many layer slots as a voice");
static_assert(QMPatchRenderer::kQuantumFrames == QMPolyPatch::kBlockFrames, "parts and voices render one quantum");

namespace {

// The listeners to call, copied under the listener lock so that a listener may register or
// remove listeners (of this part too) while it runs.
template <class Info>
std::vector<Info> snapshot(const QMList<Info>& list, QMLocker& lock)
{
    std::vector<Info> copy;
    lock.lock();
    copy.reserve(static_cast<size_t>(list.count()));
    list.forEach([&copy](const Info& info) { copy.push_back(info); });
    lock.unlock();
    return copy;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Locks and the memory budget

bool QMVoiceMemoryBudget::reserve(int64_t bytes)
{
    int64_t now = held.load(std::memory_order_acquire);
    do {
        if (bytes > 0 && now + bytes > limit.load(std::memory_order_acquire))
            return false;
    } while (!held.compare_exchange_weak(now, now + bytes, std::memory_order_acq_rel, std::memory_order_acquire));
    return true;
}

// ---------------------------------------------------------------------------------------
// Construction

QMPatchRenderer::QMPatchRenderer(QMEventHandler* manager, QMRenderEngineAttributes* engineAttributes,
                                 QMControlManager* controls, int32_t voiceCount)
    : QMEventHandler(manager),
      controlManager(controls),
      voiceLock(std::make_unique<QMLocker>()),
      poolSize(std::max(0, voiceCount)),
      proxyLock(std::make_unique<QMLocker>()),
      valueLock(std::make_unique<QMLocker>()),
      attributes(engineAttributes),
      listenerLock(std::make_unique<QMLocker>()),
      apartLock(std::make_unique<QMLocker>())
{
    layerSlots = engineAttributes != nullptr
                     ? std::clamp(engineAttributes->getLayerSlotsPerPart(), 0, static_cast<int32_t>(kMaxLayerSlots))
                     : 0;
    scratchLayer = layerSlots - 1;
    for (std::atomic<uint8_t>& on : layerSwitchedOn)
        on.store(0, std::memory_order_relaxed);
    for (std::atomic<int64_t>& bytes : layerBytes)
        bytes.store(0, std::memory_order_relaxed);

    const int32_t parameters = engineAttributes != nullptr ? std::max(0, engineAttributes->getParameterSlotsPerPart()) : 0;
    parameterSlots = parameters;
    parameterControls.setDefaultItem(nullptr);
    parameterControlIds = std::make_unique<std::atomic<uint16_t>[]>(static_cast<size_t>(parameters));
    parameterUsed = std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(parameters));
    for (int32_t i = 0; i < parameters; ++i) {
        parameterControls.add(nullptr);
        parameterControlIds[static_cast<size_t>(i)].store(0, std::memory_order_relaxed);
        parameterUsed[static_cast<size_t>(i)].store(0, std::memory_order_relaxed);
    }
    layerFadeControls.setDefaultItem(nullptr);
    for (std::atomic<uint16_t>& id : layerFadeControlIds)
        id.store(0, std::memory_order_relaxed);
    for (int32_t layer = 0; layer < layerSlots; ++layer)
        layerFadeControls.add(nullptr);

    // Everything the audio thread appends to is sized for the whole pool now, so notes
    // never grow a list.
    voices.reserve(poolSize);
    freeVoices.reserve(poolSize);
    activeVoices.reserve(poolSize);
    descriptors.reserve(poolSize);
    voiceSounding.reserve(poolSize);
    strikes.resize(static_cast<size_t>(poolSize));
    for (int32_t index = 0; index < poolSize; ++index) {
        voices.add(new QMPolyPatch(engineAttributes));
        freeVoices.add(index);
        descriptors.add(QMSmartPtr<QMRendererPartDesc>(new QMRendererPartDesc(index, 0, 0.0)));
        voiceSounding.add(0);
    }
    freeCount.store(poolSize, std::memory_order_release);

    meterChannels = outputChannelCount();
    for (int32_t c = 0; c < kMaxChannels; ++c) {
        peakLevels[c].store(0.0, std::memory_order_relaxed);
        peakHolds[c].store(0.0, std::memory_order_relaxed);
        peakUpdated[c].store(0, std::memory_order_relaxed);
    }

    attachToParent();
}

QMPatchRenderer::~QMPatchRenderer()
{
    if (memoryBudget != nullptr)
        memoryBudget->release(getHeldMemoryBytes());
    for (int32_t i = voices.count() - 1; i >= 0; --i)
        delete voices[i];
    voices.clear();
    for (QMDcFilter* filter : dcFilters)
        delete filter;
    dcFilters.clear();
    proxies.clear();
}

QMPatchRenderer* QMPatchRenderer::cloneFor(QMEventHandler* manager, QMVoiceMemoryBudget* budget) const
{
    auto* copy = new QMPatchRenderer(manager, attributes, controlManager, poolSize);
    copy->setMemoryBudget(budget);
    copy->playMode.store(getPlayMode(), std::memory_order_release);
    copy->enabled.store(isEnabled(), std::memory_order_release);
    copy->crossFadeOnSwitch.store(isCrossFadeOnSwitch(), std::memory_order_release);
    copy->savedInPresets.store(isSavedInPresets(), std::memory_order_release);
    copy->renderedApart.store(isRenderedApart(), std::memory_order_release);
    copy->inputMuted.store(isInputMuted(), std::memory_order_release);
    copy->outputMuted.store(isOutputMuted(), std::memory_order_release);
    copy->meteringOn.store(isMetering(), std::memory_order_release);
    copy->listenersEnabled.store(listenersEnabled.load(std::memory_order_acquire), std::memory_order_release);

    listenerLock->lock();
    voicesChangedListeners.forEach([copy](const PartListener& info) { copy->voicesChangedListeners.addBack(info); });
    layerListeners.forEach([copy](const PartListener& info) { copy->layerListeners.addBack(info); });
    listenerLock->unlock();
    {
        QMLockHold section(exclusionLock());
        for (int32_t c = 0; c < kMaxChannels; ++c)
            audioTaps[c].forEach([copy, c](const AudioTap& tap) { copy->audioTaps[c].addBack(tap); });
    }

    if (isActive())
        copy->setActive(true);
    copy->setListenersEnabled(copy->listenersEnabled.load(std::memory_order_acquire));
    // Every layer below the scratch layer, through its chunk tree: the copy's voices own
    // their operators, routes, buffers and compiled orders outright.
    for (int32_t layer = 0; layer < layerCount(); ++layer) {
        const QMSmartPtr<QMRiffPacker> tree = layerChunk(layer);
        if (tree)
            copy->loadLayerInPlace(layer, QMSmartPtr<QMObject>(tree));
        copy->applyLayerFade(layer, 0, layerSwitchedOn[layer].load(std::memory_order_acquire) != 0);
    }
    copy->refreshParameterUse();
    return copy;
}

int32_t QMPatchRenderer::outputChannelCount() const
{
    return attributes != nullptr ? std::clamp(attributes->getOutputChannelCount(), 0, static_cast<int32_t>(kMaxChannels))
                                 : 0;
}

QMPolyPatch* QMPatchRenderer::getVoice(int32_t index) const
{
    return (index >= 0 && index < voices.count()) ? voices[index] : nullptr;
}

// ---------------------------------------------------------------------------------------
// Mechanical operations

void QMPatchRenderer::reset()
{
    for (QMPolyPatch* voice : voices)
        voice->reset();
}

int32_t QMPatchRenderer::handleEvent(QMEvent*)
{
    return kStatusNoEvents;
}

void QMPatchRenderer::setRunning(bool on)
{
    QMLockHold section(exclusionLock());
    // Activation applies the operators' parameters again.
    QMLockHold values(*valueLock);
    // A stopped engine may have dropped the sets that waited.
    waitingSets[0] = waitingSets[1] = nullptr;
    for (QMPolyPatch* voice : voices)
        voice->activateVoice(on);
    if (on)
        resumeVoices();
}

void QMPatchRenderer::resumeVoices()
{
    // A voice switched back on holds every layer it had on at full level, a layer that was
    // fading out included: left so, the old content of a load would sound on and the load's
    // switch would wait for its fade for ever.
    for (QMPolyPatch* voice : voices)
        for (int32_t layer = 0; layer < layerSlots; ++layer)
            voice->activateLayer(layer, 0, layerSwitchedOn[layer].load(std::memory_order_acquire) != 0);
    bool retired = false;
    for (int32_t i = activeVoices.count() - 1; i >= 0; --i) {
        const QMRendererPartDesc* desc = activeVoices[i].get();
        const int32_t index = desc->getPoolIndex();
        if (desc->getState() == QMRendererPartDesc::kStateSounding) {
            // Its key input has no key and its output no level any more: the held note
            // sounds on, at its pitch and level, and its note-off ends it as before.
            const Strike& last = strikes[static_cast<size_t>(index)];
            voices[index]->noteOn(last.key, last.velocity);
            continue;
        }
        // Released (or finished): its output has nothing left to fade, and a voice kept in
        // the list would only take the next note from its key.
        activeVoices.removeAt(i);
        retireVoice(index);
        retired = true;
    }
    if (retired) {
        publishVoiceCounts();
        postVoicesChanged();
    }
}

void QMPatchRenderer::strikeVoice(int32_t index, int32_t key, double velocity)
{
    Strike& last = strikes[static_cast<size_t>(index)];
    last.key = key;
    last.velocity = velocity;
    voices[index]->noteOn(key, velocity);
}

void QMPatchRenderer::setListenersEnabled(bool on)
{
    listenersEnabled.store(on, std::memory_order_release);
    QMLockHold section(exclusionLock());
    for (QMPolyPatch* voice : voices)
        voice->setLevelTapsEnabled(on);
}

QMLocker* QMPatchRenderer::exclusionLock() const
{
    if (isRenderedApart())
        return apartLock.get();
    return attributes != nullptr ? attributes->getRenderLock() : nullptr;
}

int32_t QMPatchRenderer::setEnabled(bool on)
{
    enabled.store(on, std::memory_order_release);
    return kStatusDone;
}

int32_t QMPatchRenderer::nonEmptyLayerCount() const
{
    QMLockHold section(exclusionLock());
    const QMPolyPatch* voice = referenceVoice();
    if (voice == nullptr)
        return 0;
    int32_t count = 0;
    for (int32_t layer = 0; layer < layerCount(); ++layer)
        if (voice->getNodeCount(layer) > 0)
            ++count;
    return count;
}

bool QMPatchRenderer::isLayerLoaded(int32_t layer) const
{
    if (!isLayerSlot(layer) || voices.count() == 0)
        return false;
    QMLockHold section(exclusionLock());
    for (const QMPolyPatch* voice : voices)
        if (voice->getNodeCount(layer) <= 0)
            return false;
    return true;
}

int32_t QMPatchRenderer::layerNodeCount(int32_t layer) const
{
    const QMPolyPatch* voice = referenceVoice();
    if (voice == nullptr || !isLayerSlot(layer))
        return 0;
    QMLockHold section(exclusionLock());
    return voice->getNodeCount(layer);
}

QMPatchRenderer::LayerSummary QMPatchRenderer::getLayerSummary() const
{
    std::lock_guard<std::mutex> hold(layerSummaryLock);
    return layerSummary;
}

void QMPatchRenderer::publishLayerSummary()
{
    // Every writer of the voices' layers holds voiceLock, so they stay as they are while
    // they are counted; the audio thread never changes which nodes a layer holds.
    LayerSummary summary;
    {
        QMLockHold hold(*voiceLock);
        for (int32_t layer = 0; layer < layerSlots; ++layer) {
            bool everyVoice = voices.count() > 0;
            for (const QMPolyPatch* voice : voices)
                everyVoice = everyVoice && voice->getNodeCount(layer) > 0;
            summary.nodeCounts[layer] = voices.count() > 0 ? voices[0]->getNodeCount(layer) : 0;
            if (everyVoice)
                summary.loadedSlots = static_cast<uint8_t>(summary.loadedSlots | (1u << layer));
        }
    }
    std::lock_guard<std::mutex> hold(layerSummaryLock);
    layerSummary = summary;
}

int32_t QMPatchRenderer::getContinuousVoice(int32_t flag, int32_t* key, double* velocity) const
{
    if (flag != 0 || getPlayMode() != kPlayModeContinuous)
        return kStatusDone;
    QMLockHold section(exclusionLock());
    if (activeVoices.count() == 0)
        return kStatusDone;
    const QMRendererPartDesc* desc = activeVoices[0].get();
    if (key != nullptr)
        *key = desc->getKey();
    if (velocity != nullptr)
        *velocity = static_cast<double>(desc->getVelocity());
    return kStatusDone;
}

uint16_t QMPatchRenderer::layerFadeControlId(int32_t layer) const
{
    if (layer < 0 || layer >= layerSlots)
        return 0;
    return layerFadeControlIds[layer].load(std::memory_order_acquire);
}

uint16_t QMPatchRenderer::parameterControlId(int32_t index) const
{
    if (index < 0 || index >= parameterSlots)
        return 0;
    return parameterControlIds[static_cast<size_t>(index)].load(std::memory_order_acquire);
}

bool QMPatchRenderer::isParameterUsed(int32_t index) const
{
    if (index < 0 || index >= parameterSlots)
        return false;
    return parameterUsed[static_cast<size_t>(index)].load(std::memory_order_acquire) != 0;
}

void QMPatchRenderer::refreshParameterUse()
{
    QMLockHold section(exclusionLock());
    const QMPolyPatch* voice = referenceVoice();
    for (int32_t i = 0; i < parameterControls.count(); ++i) {
        const bool used = voice != nullptr && voice->isParameterUsed(i);
        parameterUsed[static_cast<size_t>(i)].store(used ? 1 : 0, std::memory_order_release);
    }
}

void QMPatchRenderer::compactParameters()
{
    QMPolyPatch* voice = referenceVoice();
    if (voice != nullptr) {
        QMLockHold voices(*voiceLock);
        QMLockHold section(exclusionLock());
        voice->compactParameters(scratchLayer);
    }
    refreshParameterUse();
}

void QMPatchRenderer::unmapParameter(int32_t parameter)
{
    QMPolyPatch* voice = referenceVoice();
    if (voice != nullptr) {
        QMLockHold voices(*voiceLock);
        QMLockHold section(exclusionLock());
        voice->clearInputValue(scratchLayer, parameter);
    }
    refreshParameterUse();
}

void QMPatchRenderer::setPlayMode(int32_t mode)
{
    playMode.store(mode, std::memory_order_release);
    allNotesOff();
}

int32_t QMPatchRenderer::setOperatorParameter(int32_t layer, int64_t nodeId, int32_t parameter, int32_t type,
                                              const void* value, QMSmartPtr<QMDataBlock> data, const void* setKey)
{
    if (voices.count() == 0)
        return kStatusUnknownId;
    QMLockHold section(exclusionLock());
    // Two sets of one parameter must not change places: while one waits, the sets behind it
    // in its queue wait too, and each dispatch offers the waiting one first again. Sets that
    // copy data come through the worker's queue, the others through the audio thread's; a
    // set waiting in one queue does not hold up the other.
    const void*& waiting = waitingSets[type == kParameterData || type == kParameterBreakpoints ? 1 : 0];
    if (waiting != nullptr && waiting != setKey)
        return kStatusBusy;
    // Tried only: a proxy holds it for one operator's copy, and the audio thread never waits.
    if (!valueLock->tryLock()) {
        waiting = setKey;
        return kStatusBusy;
    }
    waiting = nullptr;
    int32_t answer = kStatusDone;
    for (QMPolyPatch* voice : voices) {
        answer = voice->setOperatorParameter(layer, nodeId, parameter, type, value, data);
        if (answer != kStatusDone)
            break;
    }
    valueLock->unlock();
    return answer;
}

void QMPatchRenderer::layerName(QMSmartPtr<QMString>& out, int32_t layer) const
{
    if ((out && out->length() > 0) || voices.count() == 0)
        return;
    char text[64];
    std::snprintf(text, sizeof text, "Sub patch %d - Layer %d", static_cast<int>(static_cast<int32_t>(getId())),
                  static_cast<int>(layer));
    out = QMSmartPtr<QMString>(new QMString(text));
}

// ---------------------------------------------------------------------------------------
// Control values

uint16_t QMPatchRenderer::takeNamedControl(const char* name, QMControlValue** control)
{
    *control = nullptr;
    if (controlManager == nullptr)
        return 0;
    const uint16_t id = controlManager->findFreeId();
    if (id == 0)
        return 0;
    QMControlValue* value = controlManager->acquireControl(id);
    if (value == nullptr)
        return 0;
    value->setName(name);
    *control = value;
    return id;
}

void QMPatchRenderer::giveBackControls()
{
    auto giveBack = [this](std::atomic<uint16_t>& id) {
        const uint16_t held = id.exchange(0, std::memory_order_acq_rel);
        if (held != 0 && controlManager != nullptr)
            controlManager->releaseId(held);
    };
    giveBack(activatorControlIdValue);
    activatorControl = nullptr;
    giveBack(volumeControlIdValue);
    volumeControl = nullptr;
    if (pitchControlIdValue != 0 && controlManager != nullptr)
        controlManager->releaseId(pitchControlIdValue);
    pitchControlIdValue = 0;
    pitchControl = nullptr;
    for (int32_t i = 0; i < parameterSlots; ++i) {
        giveBack(parameterControlIds[static_cast<size_t>(i)]);
        parameterControls[i] = nullptr;
        parameterUsed[static_cast<size_t>(i)].store(0, std::memory_order_release);
    }
    for (int32_t layer = 0; layer < layerSlots; ++layer) {
        giveBack(layerFadeControlIds[layer]);
        layerFadeControls[layer] = nullptr;
    }
}

void QMPatchRenderer::takeControls()
{
    // The order decides which ids a part gets, and presets find their saved values under
    // the ids the parts had when they were written: it never changes.
    activatorControlIdValue.store(takeNamedControl("Patch Activator", &activatorControl), std::memory_order_release);
    volumeControlIdValue.store(takeNamedControl("Volume", &volumeControl), std::memory_order_release);
    pitchControlIdValue = takeNamedControl("Pitch", &pitchControl);
    // The pitch control starts unbent: a fresh control's 0.0 would bend every key of the
    // part an octave down. A preset's stored value, written after this, still wins.
    if (pitchControlIdValue != 0)
        controlManager->setControlValueQuietly(pitchControlIdValue, kUnbentPitch);
    char name[32];
    for (int32_t i = 0; i < parameterSlots; ++i) {
        std::snprintf(name, sizeof name, "Parameter %d", static_cast<int>(i));
        QMControlValue* control = nullptr;
        parameterControlIds[static_cast<size_t>(i)].store(takeNamedControl(name, &control), std::memory_order_release);
        parameterControls[i] = control;
    }
    for (int32_t layer = 0; layer < layerSlots; ++layer) {
        std::snprintf(name, sizeof name, "Layer Fade %d", static_cast<int>(layer));
        QMControlValue* control = nullptr;
        layerFadeControlIds[layer].store(takeNamedControl(name, &control), std::memory_order_release);
        layerFadeControls[layer] = control;
    }
}

void QMPatchRenderer::handControlsToVoices()
{
    for (QMPolyPatch* voice : voices) {
        voice->setPitchControl(pitchControl);
        voice->setLayerFadeControls(&layerFadeControls);
        voice->setParameterControls(&parameterControls);
    }
}

void QMPatchRenderer::setActive(bool on)
{
    const int32_t channels = outputChannelCount();
    while (dcFilters.count() < channels)
        dcFilters.add(new QMDcFilter());
    for (QMDcFilter* filter : dcFilters)
        filter->setActive(on);
    {
        // Activation applies the operators' parameters again.
        QMLockHold values(*valueLock);
        waitingSets[0] = waitingSets[1] = nullptr;
        for (QMPolyPatch* voice : voices)
            voice->setActive(on);
    }
    // The audio format may have changed since the part was made.
    meterChannels = channels;

    giveBackControls();
    if (on)
        takeControls();
    // Off: the voices keep pointers to the (now empty) vectors and no pitch control.
    handControlsToVoices();
    QMObject::setActive(on);
}

QMControlValue* QMPatchRenderer::setVolumeControl(uint16_t id)
{
    QMLockHold section(exclusionLock());
    const uint16_t old = volumeControlIdValue.load(std::memory_order_acquire);
    if (old != 0 && controlManager != nullptr)
        controlManager->releaseId(old);
    volumeControl = controlManager != nullptr ? controlManager->acquireControl(id) : nullptr;
    // An id that named no control leaves none, so setActive never gives back a use that
    // was not taken.
    volumeControlIdValue.store(volumeControl != nullptr ? id : 0, std::memory_order_release);
    return volumeControl;
}

void QMPatchRenderer::setParameterControl(int32_t index, uint16_t id)
{
    if (index < 0 || index >= parameterSlots)
        return;
    std::atomic<uint16_t>& held = parameterControlIds[static_cast<size_t>(index)];
    if (id == held.load(std::memory_order_acquire))
        return;
    QMLockHold section(exclusionLock());
    const uint16_t old = held.exchange(0, std::memory_order_acq_rel);
    if (old != 0 && controlManager != nullptr)
        controlManager->releaseId(old);
    parameterControls[index] = nullptr;
    QMControlValue* control = controlManager != nullptr ? controlManager->acquireControl(id) : nullptr;
    held.store(control != nullptr ? id : 0, std::memory_order_release);
    parameterControls[index] = control;
    for (QMPolyPatch* voice : voices)
        voice->setParameterControls(&parameterControls);
}

void QMPatchRenderer::setLayerFadeControl(int32_t layer, uint16_t id)
{
    if (layer < 0 || layer >= layerSlots)
        return;
    QMLockHold section(exclusionLock());
    const uint16_t old = layerFadeControlIds[layer].load(std::memory_order_acquire);
    if (old != 0 && controlManager != nullptr)
        controlManager->releaseId(old);
    QMControlValue* control = controlManager != nullptr ? controlManager->acquireControl(id) : nullptr;
    layerFadeControlIds[layer].store(control != nullptr ? id : 0, std::memory_order_release);
    layerFadeControls[layer] = control;
    for (QMPolyPatch* voice : voices)
        voice->setLayerFadeControls(&layerFadeControls);
}

// ---------------------------------------------------------------------------------------
// Notes (audio thread)

void QMPatchRenderer::postVoicesChanged()
{
    if (voicesChangedQueued.exchange(true, std::memory_order_acq_rel))
        return;
    postThreadMessage(kVoicesChangedMessage, kNoticeCategory, kNoticePriority);
}

void QMPatchRenderer::processThreadMessages(QMThreadCategory category)
{
    // Never run them here: this may be the audio thread, and the notices must not be.
    QMEventHandler* above = getParent();
    if (above != nullptr)
        above->processThreadMessages(category);
}

int32_t QMPatchRenderer::takeFreeVoice()
{
    const int32_t last = freeVoices.count() - 1;
    if (last < 0)
        return -1;
    const int32_t index = freeVoices[last];
    freeVoices.removeAt(last);
    freeCount.store(freeVoices.count(), std::memory_order_release);
    return index;
}

void QMPatchRenderer::resetDcFilters()
{
    for (QMDcFilter* filter : dcFilters)
        filter->reset();
}

void QMPatchRenderer::publishVoiceCounts()
{
    int32_t playing = 0;
    for (int32_t i = 0; i < activeVoices.count(); ++i)
        if (activeVoices[i]->getState() == QMRendererPartDesc::kStateSounding)
            ++playing;
    playingCount.store(playing, std::memory_order_release);
    soundingCount.store(activeVoices.count(), std::memory_order_release);
}

void QMPatchRenderer::retireVoice(int32_t index)
{
    QMPolyPatch* voice = voices[index];
    // The next note starts clean; then every layer takes the part's switch: a voice that
    // was retired while the scratch layer held an edit or an old layer faded out would
    // otherwise bring that content back at full level, and a free voice whose scratch layer
    // counts as live would keep every later edit from opening.
    voice->resetLayerStates();
    for (int32_t layer = 0; layer < layerSlots; ++layer)
        voice->activateLayer(layer, 0, layerSwitchedOn[layer].load(std::memory_order_acquire) != 0);
    voiceSounding[index] = 0;
    freeVoices.add(index);
    freeCount.store(freeVoices.count(), std::memory_order_release);
}

void QMPatchRenderer::noteOn(int32_t key, double velocity)
{
    if (getPlayMode() == kPlayModeContinuous) {
        // Notes only retarget the continuous voice; before it is started they are dropped,
        // and while it is stopping too (a note would bring it back to full level at once).
        if (activeVoices.count() == 0 || activeVoices[0]->getState() != QMRendererPartDesc::kStateSounding)
            return;
        QMRendererPartDesc* desc = activeVoices[0].get();
        desc->setVelocity(velocity);
        desc->setKey(key);
        strikeVoice(desc->getPoolIndex(), key, velocity);
        if (isEnabled())
            postVoicesChanged();
        return;
    }

    const int32_t index = takeFreeVoice();
    if (activeVoices.count() == 0)
        resetDcFilters();
    if (index < 0)
        return; // no free voice: the note is dropped, nothing is stolen
    QMSmartPtr<QMRendererPartDesc>& desc = descriptors[index];
    desc->start(key, velocity);
    activeVoices.add(desc);
    voiceSounding[index] = 1;
    publishVoiceCounts();
    strikeVoice(index, key, velocity);
    postVoicesChanged();
}

void QMPatchRenderer::noteOff(int32_t key, double velocity)
{
    if (getPlayMode() == kPlayModeContinuous) {
        if (activeVoices.count() == 0)
            return;
        QMRendererPartDesc* desc = activeVoices[0].get();
        if (desc->getKey() != key || desc->getState() != QMRendererPartDesc::kStateSounding)
            return;
        // The continuous voice falls back to key 0 with the release velocity.
        desc->setVelocity(0.0);
        desc->setKey(0);
        strikeVoice(desc->getPoolIndex(), 0, velocity);
        return;
    }
    // The newest voice that still sounds the key: one already released is passed over, so
    // a key struck twice is stopped by two note-offs instead of leaving the older voice
    // sounding until all notes off.
    for (int32_t i = activeVoices.count() - 1; i >= 0; --i) {
        QMRendererPartDesc* desc = activeVoices[i].get();
        if (desc->getKey() == key && desc->getState() == QMRendererPartDesc::kStateSounding) {
            desc->release();
            publishVoiceCounts();
            return;
        }
    }
}

void QMPatchRenderer::allNotesOff()
{
    for (int32_t i = activeVoices.count() - 1; i >= 0; --i) {
        const int32_t index = activeVoices[i]->getPoolIndex();
        activeVoices.removeAt(i);
        retireVoice(index);
    }
    publishVoiceCounts();
    postVoicesChanged();
}

void QMPatchRenderer::endNotes()
{
    if (getPlayMode() != kPlayModeContinuous) {
        allNotesOff();
        return;
    }
    if (activeVoices.count() == 0)
        return;
    const QMRendererPartDesc* desc = activeVoices[0].get();
    if (desc->getKey() != 0)
        noteOff(desc->getKey(), 0.0);
}

void QMPatchRenderer::releaseVoices()
{
    bool released = false;
    for (int32_t i = activeVoices.count() - 1; i >= 0; --i) {
        QMRendererPartDesc* desc = activeVoices[i].get();
        if (desc->getState() == QMRendererPartDesc::kStateSounding) {
            desc->release();
            released = true;
        }
    }
    if (!released)
        return;
    publishVoiceCounts();
    // The part plays no more from here, though it is heard until the fade ends: the PLAY
    // buttons show so now.
    postVoicesChanged();
}

void QMPatchRenderer::startContinuousVoice()
{
    if (getPlayMode() != kPlayModeContinuous)
        return;
    if (activeVoices.count() > 0) {
        QMRendererPartDesc* desc = activeVoices[0].get();
        const int32_t held = desc->getPoolIndex();
        if (desc->getState() == QMRendererPartDesc::kStateReleased) {
            // A stop still fading the voice out: PLAY takes it back, struck as a start is.
            desc->start(0, 0.0);
            publishVoiceCounts();
            strikeVoice(held, 0, 1.0);
            postVoicesChanged();
            return;
        }
        if (desc->getState() != QMRendererPartDesc::kStateFinished)
            return;
        // Faded out, waiting for the next quantum to retire it: it goes now, so that this
        // start is not lost.
        activeVoices.removeAt(0);
        retireVoice(held);
        publishVoiceCounts();
    }
    const int32_t index = takeFreeVoice();
    if (index < 0)
        return;
    QMSmartPtr<QMRendererPartDesc>& desc = descriptors[index];
    desc->start(0, 0.0);
    activeVoices.add(desc);
    voiceSounding[index] = 1;
    publishVoiceCounts();
    strikeVoice(index, 0, 1.0);
    postVoicesChanged();
}

// ---------------------------------------------------------------------------------------
// Rendering (audio thread)

void QMPatchRenderer::render(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                             int32_t frames)
{
    const int32_t n = std::clamp(frames, 0, static_cast<int32_t>(kQuantumFrames));
    // The engine's channels, but never more blocks than the caller handed over: a caller
    // with fewer (a mono analysis block) must not have pointers read past its array.
    const int32_t channels = outputs != nullptr ? std::min(outputChannelCount(), std::max(0, outputCount)) : 0;
    for (int32_t c = 0; c < channels; ++c)
        if (outputs[c] != nullptr)
            std::fill(outputs[c], outputs[c] + n, 0.0);

    const bool oneShot = getPlayMode() == kPlayModeOneShot;
    bool releasedShots = false;
    bool carriesInput = false;
    for (int32_t i = activeVoices.count() - 1; i >= 0; --i) {
        QMRendererPartDesc* desc = activeVoices[i].get();
        const int32_t index = desc->getPoolIndex();
        QMPolyPatch* voice = voices[index];
        if (desc->getState() == QMRendererPartDesc::kStateFinished) {
            activeVoices.removeAt(i);
            retireVoice(index);
            publishVoiceCounts();
            postVoicesChanged();
            continue;
        }
        voice->render(inputCount, inputs, channels, outputs, n, 0);
        carriesInput = carriesInput || voice->playedAudioInput();
        if (desc->getState() == QMRendererPartDesc::kStateReleased) {
            voice->release();
            if (voice->isFinished())
                desc->finish(); // retired by the next quantum
        } else if (oneShot) {
            voice->release();
            desc->release();
            releasedShots = true;
        }
    }
    if (releasedShots)
        publishVoiceCounts();

    const bool passesInput = carriesInput && !isRenderedApart();
    const bool metering = isMetering();
    const bool notify = listenersEnabled.load(std::memory_order_acquire);
    for (int32_t c = 0; c < channels; ++c) {
        double* block = outputs[c];
        if (block == nullptr)
            continue;
        // The DC blocker keeps offsets the operators make out of the mix. A part that plays
        // the engine's input (an effect on a track) passes it without: the blocker is a
        // high-pass filter, which would take level off the track's bass, shift its phase and
        // overshoot at every onset. Held at rest meanwhile, it starts clean when the part
        // next plays only what it makes. The patch analysis's part (rendered apart) keeps
        // it: its input is a test impulse, and its verdicts stay those breeding relies on.
        if (c < dcFilters.count()) {
            if (passesInput)
                dcFilters[c]->reset();
            else
                dcFilters[c]->process(block, n);
        }
        if (metering && c < meterChannels) {
            const double peak = peakAnalyzer.peakLevel(block, n);
            double hold = peakHolds[c].load(std::memory_order_relaxed);
            while (peak > hold && !peakHolds[c].compare_exchange_weak(hold, peak, std::memory_order_acq_rel)) {
            }
            peakUpdated[c].store(1, std::memory_order_release);
        }
        if (notify && audioTaps[c].count() > 0) {
            const int64_t partId = getId();
            audioTaps[c].forEach([&](const AudioTap& tap) {
                if (tap.function != nullptr)
                    tap.function(tap.context, partId, nullptr, nullptr, block, n * static_cast<int32_t>(sizeof(double)));
            });
        }
    }
}

// ---------------------------------------------------------------------------------------
// Metering

void QMPatchRenderer::setMetering(bool on)
{
    meteringOn.store(on, std::memory_order_release);
    if (on)
        resetMeters();
}

void QMPatchRenderer::resetMeters()
{
    std::lock_guard<std::mutex> hold(meterReadLock);
    for (int32_t c = 0; c < meterChannels; ++c) {
        peakLevels[c].store(0.0, std::memory_order_relaxed);
        peakHolds[c].store(0.0, std::memory_order_relaxed);
        peakUpdated[c].store(1, std::memory_order_release);
    }
}

int32_t QMPatchRenderer::getMeter(int32_t channel, double* out)
{
    if (!isMetering())
        return kStatusNotReady;
    if (channel < 0 || channel >= meterChannels)
        return kStatusIndexOutOfRange;
    if (out == nullptr)
        return kStatusBadArgument;
    std::lock_guard<std::mutex> hold(meterReadLock);
    *out = peakLevels[channel].load(std::memory_order_acquire);
    // Latch: what the quanta since the last read raised becomes the next read's answer.
    if (peakUpdated[channel].exchange(0, std::memory_order_acq_rel) != 0)
        peakLevels[channel].store(peakHolds[channel].exchange(0.0, std::memory_order_acq_rel),
                                  std::memory_order_release);
    return kStatusDone;
}

// ---------------------------------------------------------------------------------------
// Listeners and taps

int32_t QMPatchRenderer::addVoicesChangedListener(QMPartListenerFunction function, void* context)
{
    listenerLock->lock();
    if (voicesChangedListeners.indexOfCallback(function, context) < 0) {
        PartListener info;
        info.function = function;
        info.context = context;
        voicesChangedListeners.addBack(info);
    }
    listenerLock->unlock();
    return kStatusDone;
}

int32_t QMPatchRenderer::removeVoicesChangedListener(QMPartListenerFunction function, void* context)
{
    listenerLock->lock();
    const int index = voicesChangedListeners.indexOfCallback(function, context);
    if (index >= 0)
        voicesChangedListeners.removeAt(index);
    listenerLock->unlock();
    return index >= 0 ? kStatusDone : kStatusNotReady;
}

int32_t QMPatchRenderer::setLayerListener(int32_t layer, bool wantsProxy, QMPartListenerFunction function,
                                          void* context)
{
    listenerLock->lock();
    if (function == nullptr) {
        layerListeners.clear();
    } else {
        bool present = false;
        layerListeners.forEach([&](const PartListener& info) {
            present = present
                      || (info.function == function && info.context == context && info.key == layer
                          && info.flag == wantsProxy);
        });
        if (!present) {
            PartListener info;
            info.function = function;
            info.context = context;
            info.key = layer;
            info.flag = wantsProxy;
            layerListeners.addBack(info);
        }
    }
    listenerLock->unlock();
    return kStatusDone;
}

int32_t QMPatchRenderer::removeLayerListener(QMPartListenerFunction function, void* context)
{
    listenerLock->lock();
    const int index = layerListeners.indexOfCallback(function, context);
    if (index >= 0)
        layerListeners.removeAt(index);
    listenerLock->unlock();
    return index >= 0 ? kStatusDone : kStatusNotReady;
}

int32_t QMPatchRenderer::addAudioTap(QMAudioTapFunction function, void* context)
{
    // The audio thread walks the taps under the render lock.
    QMLockHold section(exclusionLock());
    if (audioTaps[0].indexOfCallback(function, context) < 0) {
        AudioTap info;
        info.function = function;
        info.context = context;
        audioTaps[0].addBack(info);
    }
    return kStatusDone;
}

int32_t QMPatchRenderer::removeAudioTap(QMAudioTapFunction function, void* context)
{
    QMLockHold section(exclusionLock());
    const int index = audioTaps[0].indexOfCallback(function, context);
    if (index < 0)
        return kStatusQueued; // this list's own "not registered"
    audioTaps[0].removeAt(index);
    return kStatusDone;
}

int32_t QMPatchRenderer::addOperatorTap(int64_t nodeId, int32_t kind, int32_t port, QMLevelTapFunction function,
                                        void* context)
{
    QMLockHold section(exclusionLock());
    for (QMPolyPatch* voice : voices) {
        auto* op = dynamic_cast<QMOperator*>(voice->findNodeById(0, nodeId));
        if (op == nullptr)
            return kStatusUnknownId;
        const int32_t answer = op->addLevelListener(kind, port, function, context);
        if (answer != kStatusDone)
            return answer;
    }
    return kStatusDone;
}

void QMPatchRenderer::handleThreadMessage(int32_t value)
{
    if (value != kVoicesChangedMessage)
        return;
    // Taken before the listeners read anything: a note from now on queues a notice again.
    voicesChangedQueued.store(false, std::memory_order_release);
    // An open edit holds the lock until its switch commits; the notice waits for that.
    if (!editLock.tryLock()) {
        postVoicesChanged();
        return;
    }
    if (listenersEnabled.load(std::memory_order_acquire)) {
        const int64_t partId = getId();
        for (const PartListener& info : snapshot(voicesChangedListeners, *listenerLock))
            if (info.function != nullptr)
                info.function(info.context, partId, 0, 0);
    }
    editLock.unlock();
}

int32_t QMPatchRenderer::getProxyCount() const
{
    QMLockHold list(*proxyLock);
    return proxies.count();
}

} // namespace quillmere
