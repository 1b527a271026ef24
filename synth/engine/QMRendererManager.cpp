#include "synth/engine/QMRendererManager.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "dsp/QMDspBase.h"
#include "foundation/QMDataBlock.h"
#include "foundation/QMEvent.h"
#include "foundation/QMLog.h"
#include "foundation/QMNetNode.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMParameterType.h"
#include "synth/patch/QMPolyPatch.h"
#include "synth/patch/QMPolyPatchProxy.h"

// The event-code table, as handleEvent executes it (id0/id1 object ids, int0.. integer and
// double0.. real arguments, "payload" the extra payload; completion(x) calls the event's
// completion record with answer x on the delivering thread):
//
//  5  load or unload a layer (worker): with a payload setLayerPatch (id0, int0, payload,
//     int1 blocks of cross-fade), else clearLayer (id0, int0). Answer 4: the old layer starts
//     fading out over int1 quanta, answer 3. Answer 2 (cross-fade running): the event becomes
//     code 18 (priority 3, int1 := 1 = notify) and answers 3, so its completion is called
//     once, when the fade has ended. Answer 3: 3. Else completion(answer), answer.
//  6  clearLayer (id0, int0) (worker): 4 starts a fade of int1 quanta and answers 3; 3
//     answers 3 (the clear could not run yet); anything else completion(1), 1 (a part that
//     is gone counts as unloaded).
//  7  preset section (worker): no payload completion(1), 1; a payload that is no chunk tree
//     is logged, completion(14), 14. A section that cannot be loaded in full
//     (checkFullPresetRiff) is logged as failed, completion(answer), answer, and the parts
//     play on untouched. Else every part clears every layer; a part whose layers still
//     sound starts their fade-out (double0 seconds) and the answer is 3 until all are
//     silent. Then every part is removed and the section read (loadFullPresetRiff), logged,
//     completion(answer), answer.
//  8  startContinuousVoice (id0); 9 allNotesOff (id0); 10 noteOn (id0, int0, double0);
//     11 noteOff (id0, int0, double0) (id0 0: every part); 12 endNotes (id0): what notes
//     started stops, a continuous voice plays on (controller 123); 14 every part's
//     allNotesOff; 15 resetPart (id0); 16 resetAll; 17 setPlayMode (id0, int0);
//     19 the operator parameter of voice layers (id0 part, id1 node, int0 layer, int1
//     index, int2 type, the value in double0 or int3, data in the payload); 20
//     releaseVoices (id0). All answer 1 and call no completion; they run under the render
//     lock wherever they are delivered.
// 13  remove a part (worker): under the render lock its listeners off, all notes off, its
//     voices reset; then removed with a change notice. 1.
// 18  switchLayer (id0, int0, int1 != 0) (worker): 2, 4 or 5 answer 3; 1 completion(1), 1;
//     any other answer (no edit open, bad state, unknown part: 12) completion(answer), answer.
// Other codes go to the parts, which take no events: 1.
// The worker-thread codes only try the parts lock and answer 3 when another thread holds it.

namespace quillmere {

namespace {

constexpr const char* kEventSource = "quillmere::QMRendererManager::handleEvent";

// Runs a change of one layer of a part found under the parts lock: kStatusUnknownId
// without the part, kStatusDone (nothing to change) for a layer it does not have.
template <typename Change>
int32_t changeLayer(QMPatchRenderer* part, int32_t layer, Change change)
{
    if (part == nullptr)
        return kStatusUnknownId;
    if (layer >= part->layerCount())
        return kStatusDone;
    return change(*part);
}

// Sets one switch of a part found under the render lock: kStatusUnknownId without the part.
template <typename Answer>
int32_t setPartSwitch(QMPatchRenderer* part, Answer (QMPatchRenderer::*setter)(bool), bool on)
{
    if (part == nullptr)
        return kStatusUnknownId;
    (part->*setter)(on);
    return kStatusDone;
}

// Audio thread (or a holder of the render lock): whether the part may be touched now. A part
// rendered apart may only while its own lock can be had at once; the lock is given back
// when the touch ends.
class PartTouch {
public:
    explicit PartTouch(QMPatchRenderer* touched) : part(touched)
    {
        if (part != nullptr && part->isRenderedApart()) {
            held = part->getApartLock().tryLock();
            if (!held)
                part = nullptr;
        }
    }
    ~PartTouch()
    {
        if (held)
            part->getApartLock().unlock();
    }
    PartTouch(const PartTouch&) = delete;
    PartTouch& operator=(const PartTouch&) = delete;
    QMPatchRenderer* operator->() const { return part; }
    explicit operator bool() const { return part != nullptr; }

private:
    QMPatchRenderer* part;
    bool held = false;
};

// Control threads: a part rendered apart kept still while a whole-engine change (reset,
// activation, running, removal) reaches it. Its holders never wait for the render lock, so
// this may be taken under it.
class ApartHold {
public:
    explicit ApartHold(QMPatchRenderer* part)
        : lock(part != nullptr && part->isRenderedApart() ? &part->getApartLock() : nullptr)
    {
        if (lock != nullptr)
            lock->lock();
    }
    ~ApartHold()
    {
        if (lock != nullptr)
            lock->unlock();
    }
    ApartHold(const ApartHold&) = delete;
    ApartHold& operator=(const ApartHold&) = delete;

private:
    QMLocker* lock;
};

// The old layer of a load or unload still sounds: it starts fading out over the event's
// blocks, and the event waits for the fade (kStatusBusy).
int32_t waitForLayerFade(QMPatchRenderer* part, int32_t layer, int32_t blocks)
{
    if (part != nullptr)
        part->setLayerFade(layer, blocks, false);
    return kStatusBusy;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Locks

QMRendererManager::PartsSection::PartsSection(QMLocker& partsLock, bool tryOnly) : lock(partsLock), taken(true)
{
    if (tryOnly)
        taken = lock.tryLock();
    else
        lock.lock();
}

QMRendererManager::PartsSection::~PartsSection()
{
    if (taken)
        lock.unlock();
}

// ---------------------------------------------------------------------------------------
// Construction

QMRendererManager::QMRendererManager(QMEventHandler* parent, QMRenderEngineAttributes* engineAttributes,
                                     QMControlManager* controls)
    : QMEventHandler(parent),
      controlManager(controls),
      attributes(engineAttributes),
      voiceMemory(kVoiceMemoryBudgetBytes),
      partsLock(std::make_unique<QMLocker>()),
      listenerLock(std::make_unique<QMLocker>()),
      retiredLock(std::make_unique<QMLocker>())
{
    parts.setDefaultItem(nullptr);
    lastGains.setDefaultItem(0.0);
    parts.reserve(kMaxPartCount);
    lastGains.reserve(kMaxPartCount);
    attachToParent();
}

QMRendererManager::~QMRendererManager()
{
    setActive(false);
    removeAll(false);
    // No thread walks the tree any more.
    deleteRetiredParts();
}

QMObject* QMRendererManager::clone() const
{
    auto* copy = new QMRendererManager(getParent(), attributes, controlManager);
    listenerLock->lock();
    copy->changeListeners = changeListeners;
    listenerLock->unlock();
    PartsSection hold(*partsLock, false);
    for (int32_t slot = 0; slot < parts.count(); ++slot) {
        const QMPatchRenderer* part = parts[slot];
        copy->parts.add(part != nullptr ? part->cloneFor(copy, &copy->voiceMemory) : nullptr);
        copy->lastGains.add(0.0);
        copy->publishSlot(slot);
    }
    if (isRunning())
        copy->setRunning(true);
    return copy;
}

int32_t QMRendererManager::outputChannelCount() const
{
    return attributes != nullptr
               ? std::clamp(attributes->getOutputChannelCount(), 0, static_cast<int32_t>(kMaxOutputChannels))
               : 0;
}

void QMRendererManager::zeroLastGains()
{
    for (int32_t slot = 0; slot < lastGains.count(); ++slot)
        lastGains[slot] = 0.0;
}

int32_t QMRendererManager::slotOf(int64_t id) const
{
    for (int32_t slot = 0; slot < parts.count(); ++slot)
        if (parts[slot] != nullptr && parts[slot]->getId() == id)
            return slot;
    return -1;
}

int32_t QMRendererManager::countParts() const
{
    int32_t n = 0;
    for (const QMPatchRenderer* part : parts)
        if (part != nullptr)
            ++n;
    return n;
}

QMPatchRenderer* QMRendererManager::findPart(int64_t id) const
{
    const int32_t slot = slotOf(id);
    return slot >= 0 ? parts[slot] : nullptr;
}

QMPatchRenderer* QMRendererManager::getPartAt(int32_t slot) const
{
    QMRenderLockHold section(attributes);
    return (slot >= 0 && slot < parts.count()) ? parts[slot] : nullptr;
}

double QMRendererManager::getLastGain(int32_t slot) const
{
    QMRenderLockHold section(attributes);
    return (slot >= 0 && slot < lastGains.count()) ? lastGains[slot] : 0.0;
}

// ---------------------------------------------------------------------------------------
// Activation and running

void QMRendererManager::reset()
{
    QMRenderLockHold section(attributes);
    for (int32_t slot = parts.count() - 1; slot >= 0; --slot) {
        if (parts[slot] != nullptr) {
            ApartHold apart(parts[slot]);
            parts[slot]->reset();
        }
        lastGains[slot] = 0.0;
    }
    if (mixBuffer)
        std::fill(mixBuffer.get(), mixBuffer.get() + mixSampleCount, 0.0);
}

void QMRendererManager::setActive(bool on)
{
    setRunning(false);
    QMRenderLockHold section(attributes);
    for (int32_t slot = parts.count() - 1; slot >= 0; --slot) {
        if (parts[slot] != nullptr) {
            ApartHold apart(parts[slot]);
            parts[slot]->setActive(on);
        }
        lastGains[slot] = 0.0;
    }
}

std::unique_ptr<double[]> QMRendererManager::makeMixBlocks(int32_t channels)
{
    const int32_t n = std::clamp(channels, 0, static_cast<int32_t>(kMaxOutputChannels));
    return std::unique_ptr<double[]>(new double[static_cast<size_t>((2 * n + 1) * kQuantumFrames)]());
}

void QMRendererManager::setRunning(bool on)
{
    // The blocks are made outside the render lock and swapped in under it, so the audio
    // thread waits only for the exchange (when the caller does not hold the lock already).
    std::unique_ptr<double[]> blocks = on ? makeMixBlocks(outputChannelCount()) : std::unique_ptr<double[]>();
    setRunning(on, blocks);
}

void QMRendererManager::setRunning(bool on, std::unique_ptr<double[]>& blocks)
{
    const int32_t channels = outputChannelCount();
    if (on && !blocks)
        blocks = makeMixBlocks(channels);
    if (!on)
        blocks.reset();
    QMRenderLockHold section(attributes);
    mixBuffer.swap(blocks);
    for (double*& block : mixOutputs)
        block = nullptr;
    for (double*& block : discardOutputs)
        block = nullptr;
    for (double*& block : silentInputs)
        block = nullptr;
    mixChannelCount = on ? channels : 0;
    mixSampleCount = on ? channels * kQuantumFrames : 0;
    if (on) {
        double* base = mixBuffer.get();
        for (int32_t c = 0; c < channels; ++c) {
            mixOutputs[c] = base + c * kQuantumFrames;
            discardOutputs[c] = base + (channels + c) * kQuantumFrames;
        }
        // Inputs only ever read: every input channel shares one silent block.
        for (double*& block : silentInputs)
            block = base + 2 * channels * kQuantumFrames;
    }
    for (int32_t slot = parts.count() - 1; slot >= 0; --slot) {
        if (parts[slot] != nullptr) {
            ApartHold apart(parts[slot]);
            parts[slot]->setRunning(on);
        }
        lastGains[slot] = 0.0;
    }
}

// ---------------------------------------------------------------------------------------
// The part set

int64_t QMRendererManager::createPart(int32_t poolSize, bool savedInPresets, int64_t id, bool notify)
{
    return addPart(poolSize, savedInPresets, id, notify, false);
}

int64_t QMRendererManager::createApartPart(int32_t poolSize, int64_t id)
{
    return addPart(poolSize, false, id, false, true);
}

int64_t QMRendererManager::addPart(int32_t poolSize, bool savedInPresets, int64_t id, bool notify, bool apart)
{
    PartsSection hold(*partsLock, false);
    // The limit holds for every caller, the preset loader included: the mix, the control
    // table and the interface are sized for 16 parts.
    if (countParts() >= kMaxPartCount)
        return 0;
    auto* part = new QMPatchRenderer(this, attributes, controlManager, poolSize);
    if (id != 0)
        part->setId(id);
    part->setSavedInPresets(savedInPresets);
    if (apart) {
        // Never mixed: its owner renders it.
        part->setRenderedApart(true);
        part->setEnabled(false);
    }
    part->setMemoryBudget(&voiceMemory);
    // Switched on (controls, filters, voice buffers) before the audio thread can reach it,
    // so without the render lock.
    part->setActive(true);
    {
        QMRenderLockHold section(attributes);
        int32_t slot = parts.indexOf(nullptr);
        if (slot < 0) {
            slot = parts.count();
            parts.add(nullptr);
            lastGains.add(0.0);
        }
        lastGains[slot] = 0.0;
        parts[slot] = part;
        publishSlot(slot);
    }
    const int64_t partId = part->getId();
    if (notify)
        notifyChange();
    return partId;
}

void QMRendererManager::removePart(int64_t id, bool notify)
{
    PartsSection hold(*partsLock, false);
    QMPatchRenderer* part = nullptr;
    {
        // Out of the mix and out of the handler tree together: the audio thread walks the
        // tree for its thread messages under the render lock, so it never meets a part
        // that is half gone.
        QMRenderLockHold section(attributes);
        const int32_t slot = slotOf(id);
        if (slot < 0)
            return;
        part = parts[slot];
        parts[slot] = nullptr;
        publishSlot(slot);
        lastGains[slot] = 0.0;
        lock->lock();
        const int32_t child = children.indexOf(part);
        if (child >= 0)
            children.removeAt(child);
        lock->unlock();
    }
    // Switched off outside the render lock (its controls go back now), then retired.
    {
        ApartHold apart(part);
        part->setActive(false);
    }
    retirePart(part);
    if (notify)
        notifyChange();
}

void QMRendererManager::retirePart(QMPatchRenderer* part)
{
    // Its memory leaves the budget now, whenever the part itself goes.
    if (QMVoiceMemoryBudget* budget = part->getMemoryBudget()) {
        budget->release(part->getHeldMemoryBytes());
        part->setMemoryBudget(nullptr);
    }
    // The worker thread may be walking the part for its thread messages right now (it
    // walks the tree without any lock a remover could wait for): the part is deleted by
    // the worker itself, between two walks, where it can be inside no part.
    retiredLock->lock();
    retiredParts.add(part);
    retiredLock->unlock();
    postThreadMessage(kRetiredMessage, kNoticeCategory, kNoticePriority);
}

void QMRendererManager::deleteRetiredParts()
{
    QMVector<QMPatchRenderer*> gone;
    retiredLock->lock();
    gone.copyItems(retiredParts);
    retiredParts.clear();
    retiredLock->unlock();
    // They left the published table before they were queued: a reader counted from now on
    // cannot find them, and one counted before may still be reading one of them.
    if (gone.count() > 0)
        while (partReaders.load(std::memory_order_seq_cst) != 0)
            std::this_thread::yield();
    for (int32_t i = gone.count() - 1; i >= 0; --i)
        delete gone[i];
}

void QMRendererManager::removeAllParts()
{
    PartsSection hold(*partsLock, false);
    for (int32_t n = partCount() - 1; n >= 0; --n)
        removePart(partIdAt(n), true);
}

void QMRendererManager::removeAll(bool notify)
{
    PartsSection hold(*partsLock, false);
    for (int32_t slot = parts.count() - 1; slot >= 0; --slot)
        if (parts[slot] != nullptr)
            removePart(parts[slot]->getId(), notify);
}

void QMRendererManager::publishSlot(int32_t slot)
{
    if (slot < 0 || slot >= kMaxPartCount)
        return;
    QMPatchRenderer* part = parts[slot];
    publishedParts[slot].store(part, std::memory_order_seq_cst);
    // Flags first: a reader that finds the id finds the flags of its part.
    publishedSaved[slot].store(part != nullptr && part->isSavedInPresets(), std::memory_order_release);
    publishedIds[slot].store(part != nullptr ? part->getId() : 0, std::memory_order_release);
    publishedCount.store(countParts(), std::memory_order_release);
    publishedSlots.store(std::min(parts.count(), static_cast<int32_t>(kMaxPartCount)), std::memory_order_release);
}

int32_t QMRendererManager::publishedSlotOf(int64_t id) const
{
    if (id == 0)
        return -1;
    const int32_t n = publishedSlots.load(std::memory_order_acquire);
    for (int32_t slot = 0; slot < n; ++slot)
        if (publishedIds[slot].load(std::memory_order_acquire) == id)
            return slot;
    return -1;
}

template <typename T, typename Call>
T QMRendererManager::readPart(int64_t id, T absent, Call call) const
{
    struct Count {
        std::atomic<int32_t>& readers;
        explicit Count(std::atomic<int32_t>& counted) : readers(counted)
        {
            readers.fetch_add(1, std::memory_order_seq_cst);
        }
        ~Count() { readers.fetch_sub(1, std::memory_order_release); }
    } counted(partReaders);
    if (id == 0)
        return absent;
    const int32_t n = publishedSlots.load(std::memory_order_acquire);
    for (int32_t slot = 0; slot < n; ++slot) {
        QMPatchRenderer* part = publishedParts[slot].load(std::memory_order_seq_cst);
        if (part != nullptr && part->getId() == id)
            return call(*part);
    }
    return absent;
}

bool QMRendererManager::hasPart(int64_t id) const
{
    return publishedSlotOf(id) >= 0;
}

bool QMRendererManager::isPartSavedInPresets(int64_t id) const
{
    const int32_t slot = publishedSlotOf(id);
    return slot >= 0 && publishedSaved[slot].load(std::memory_order_acquire);
}

int32_t QMRendererManager::setPartSavedInPresets(int64_t id, bool saved)
{
    PartsSection hold(*partsLock, false);
    const int32_t slot = slotOf(id);
    if (slot < 0)
        return kStatusUnknownId;
    parts[slot]->setSavedInPresets(saved);
    publishSlot(slot);
    return kStatusDone;
}

int32_t QMRendererManager::partCount() const
{
    return publishedCount.load(std::memory_order_acquire);
}

int32_t QMRendererManager::slotCount() const
{
    QMRenderLockHold section(attributes);
    return parts.count();
}

int64_t QMRendererManager::partIdAt(int32_t n) const
{
    if (n < 0)
        return 0;
    const int32_t slots = publishedSlots.load(std::memory_order_acquire);
    for (int32_t slot = 0; slot < slots; ++slot) {
        const int64_t id = publishedIds[slot].load(std::memory_order_acquire);
        if (id == 0)
            continue;
        if (n == 0)
            return id;
        --n;
    }
    return 0;
}

int32_t QMRendererManager::indexOfPart(int64_t id) const
{
    // The table is published under the render lock as the slots change: a holder of that
    // lock finds the slot it reads parts in.
    return publishedSlotOf(id);
}

// ---------------------------------------------------------------------------------------
// Mixing (audio thread)

void QMRendererManager::render(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                               int32_t frames)
{
    const int32_t n = std::clamp(frames, 0, static_cast<int32_t>(kQuantumFrames));
    const int32_t outs = outputs != nullptr ? std::max(0, outputCount) : 0;
    for (int32_t c = 0; c < outs; ++c)
        if (outputs[c] != nullptr)
            std::fill(outputs[c], outputs[c] + n, 0.0);
    if (!mixBuffer)
        return;

    const int32_t mixed = std::min(outs, mixChannelCount);
    for (int32_t slot = parts.count() - 1; slot >= 0; --slot) {
        QMPatchRenderer* part = parts[slot];
        if (part == nullptr || part->isRenderedApart() || !part->isActive() || !part->isEnabled())
            continue;
        const bool inputMuted = part->isInputMuted();
        const bool outputMuted = part->isOutputMuted();
        double** partInputs = inputMuted ? silentInputs : inputs;
        const int32_t partInputCount = inputMuted ? std::clamp(inputCount, 0, static_cast<int32_t>(kMaxInputChannels))
                                                  : inputCount;
        part->render(partInputCount, partInputs, mixChannelCount, outputMuted ? discardOutputs : mixOutputs, n);

        // The part holds a use of its volume control for as long as it has it, so reading
        // the value needs no use count of its own (and never changes one another thread
        // relies on). The control changes only under the render lock, which is held here.
        const QMControlValue* volume = part->getVolumeControl();
        const double gain = volume != nullptr ? volume->getCurrentValue() : 1.0;
        if (!outputMuted)
            for (int32_t c = 0; c < mixed; ++c)
                if (outputs[c] != nullptr)
                    mixWithRamp(n, outputs[c], mixOutputs[c], lastGains[slot], gain);
        lastGains[slot] = gain;
    }
}

int32_t QMRendererManager::renderPart(int64_t id, int32_t inputCount, double** inputs, int32_t outputCount,
                                      double** outputs, int32_t frames)
{
    // A part rendered apart: under its own lock, taken while the parts lock keeps the part
    // there and held on after it, so the part set stays free for others meanwhile.
    partsLock->lock();
    QMPatchRenderer* found = findPart(id);
    if (found != nullptr && found->isRenderedApart()) {
        QMLocker& own = found->getApartLock();
        own.lock();
        partsLock->unlock();
        int32_t answer = kStatusNotReady;
        if (!found->isEnabled()) {
            found->render(inputCount, inputs, outputCount, outputs, frames);
            answer = kStatusDone;
        }
        own.unlock();
        return answer;
    }
    partsLock->unlock();

    QMRenderLockHold section(attributes);
    QMPatchRenderer* part = findPart(id);
    if (part == nullptr)
        return kStatusUnknownId;
    if (part->isEnabled())
        return kStatusNotReady;
    part->render(inputCount, inputs, outputCount, outputs, frames);
    return kStatusDone;
}

// ---------------------------------------------------------------------------------------
// Forwarded getters and setters

template <typename T, typename Call>
T QMRendererManager::forPart(int64_t id, T absent, Call call) const
{
    QMRenderLockHold section(attributes);
    QMPatchRenderer* part = findPart(id);
    return part != nullptr ? call(*part) : absent;
}

uint16_t QMRendererManager::partActivatorControlId(int64_t id) const
{
    return readPart<uint16_t>(id, 0, [](const QMPatchRenderer& part) { return part.activatorControlId(); });
}

uint16_t QMRendererManager::partVolumeControlId(int64_t id) const
{
    return readPart<uint16_t>(id, 0, [](const QMPatchRenderer& part) { return part.volumeControlId(); });
}

uint16_t QMRendererManager::partLayerFadeControlId(int64_t id, int32_t layer) const
{
    return readPart<uint16_t>(id, 0, [layer](const QMPatchRenderer& part) { return part.layerFadeControlId(layer); });
}

int32_t QMRendererManager::partParameterCount(int64_t id) const
{
    return readPart<int32_t>(id, 0, [](const QMPatchRenderer& part) { return part.parameterCount(); });
}

uint16_t QMRendererManager::partParameterControlId(int64_t id, int32_t index) const
{
    return readPart<uint16_t>(id, 0, [index](const QMPatchRenderer& part) { return part.parameterControlId(index); });
}

bool QMRendererManager::isParameterUsed(int64_t id, int32_t index) const
{
    return readPart<bool>(id, false, [index](const QMPatchRenderer& part) { return part.isParameterUsed(index); });
}

void QMRendererManager::compactParameters(int64_t id)
{
    PartsSection hold(*partsLock, false);
    if (QMPatchRenderer* part = findPart(id))
        part->compactParameters();
}

void QMRendererManager::unmapParameter(int64_t id, int32_t index)
{
    PartsSection hold(*partsLock, false);
    if (QMPatchRenderer* part = findPart(id))
        part->unmapParameter(index);
}

bool QMRendererManager::isLayerLoaded(int64_t id, int32_t layer) const
{
    return readPart<bool>(id, false,
                          [layer](const QMPatchRenderer& part) { return part.getLayerSummary().isLoaded(layer); });
}

void QMRendererManager::allPartsAllNotesOff()
{
    for (int32_t slot = parts.count() - 1; slot >= 0; --slot)
        if (PartTouch part{parts[slot]})
            part->allNotesOff();
}

void QMRendererManager::noteOn(int64_t id, int32_t key, double velocity)
{
    if (PartTouch part{findPart(id)})
        part->noteOn(key, velocity);
}

void QMRendererManager::noteOff(int64_t id, int32_t key, double velocity)
{
    if (PartTouch part{findPart(id)})
        part->noteOff(key, velocity);
}

void QMRendererManager::startContinuousVoice(int64_t id)
{
    if (PartTouch part{findPart(id)})
        part->startContinuousVoice();
}

void QMRendererManager::allNotesOff(int64_t id)
{
    if (PartTouch part{findPart(id)})
        part->allNotesOff();
}

void QMRendererManager::noteOnAllParts(int32_t key, double velocity)
{
    for (QMPatchRenderer* each : parts)
        if (PartTouch part{each})
            part->noteOn(key, velocity);
}

void QMRendererManager::noteOffAllParts(int32_t key)
{
    for (QMPatchRenderer* each : parts)
        if (PartTouch part{each})
            part->noteOff(key, 0.0);
}

void QMRendererManager::resetPart(int64_t id)
{
    if (PartTouch part{findPart(id)})
        part->reset();
}

void QMRendererManager::resetAll()
{
    for (int32_t slot = parts.count() - 1; slot >= 0; --slot) {
        if (PartTouch part{parts[slot]})
            part->reset();
        lastGains[slot] = 0.0;
    }
}

void QMRendererManager::setPlayMode(int64_t id, int32_t mode)
{
    if (PartTouch part{findPart(id)})
        part->setPlayMode(mode);
}

void QMRendererManager::setListenersEnabled(int64_t id, bool on)
{
    QMRenderLockHold section(attributes);
    if (QMPatchRenderer* part = findPart(id))
        part->setListenersEnabled(on);
}

int32_t QMRendererManager::partPoolSize(int64_t id) const
{
    return readPart<int32_t>(id, 0, [](const QMPatchRenderer& part) { return part.getPoolSize(); });
}

int32_t QMRendererManager::playMode(int64_t id) const
{
    return readPart<int32_t>(id, 0, [](const QMPatchRenderer& part) { return part.getPlayMode(); });
}

int32_t QMRendererManager::activeVoiceCount(int64_t id) const
{
    return readPart<int32_t>(id, 0, [](const QMPatchRenderer& part) { return part.activeVoiceCount(); });
}

int32_t QMRendererManager::playingVoiceCount(int64_t id) const
{
    return readPart<int32_t>(id, 0, [](const QMPatchRenderer& part) { return part.playingVoiceCount(); });
}

bool QMRendererManager::getLayerInfo(int64_t id, int32_t layer, QMSmartPtr<QMString>& name, int32_t& nodeCount) const
{
    return readLayerInfo(id, layer, &name, &nodeCount, nullptr) == kStatusDone;
}

int32_t QMRendererManager::readLayerInfo(int64_t id, int32_t layer, QMSmartPtr<QMString>* name, int32_t* nodeCount,
                                         int32_t* nonEmptyLayers) const
{
    return readPart<int32_t>(id, kStatusUnknownId, [&](const QMPatchRenderer& part) -> int32_t {
        // One summary for every answer, so they all describe the same moment.
        const QMPatchRenderer::LayerSummary summary = part.getLayerSummary();
        if (!summary.isLoaded(layer))
            return kStatusFailed;
        if (name != nullptr)
            part.layerName(*name, layer);
        if (nodeCount != nullptr)
            *nodeCount = summary.nodeCounts[layer];
        if (nonEmptyLayers != nullptr) {
            const int32_t layers = std::min(part.layerCount(), static_cast<int32_t>(QMPatchRenderer::kMaxLayerSlots));
            *nonEmptyLayers = 0;
            for (int32_t each = 0; each < layers; ++each)
                if (summary.nodeCounts[each] > 0)
                    ++*nonEmptyLayers;
        }
        return kStatusDone;
    });
}

int32_t QMRendererManager::checkPartEditOpen(int64_t id) const
{
    return readPart<int32_t>(id, kStatusUnknownId, [](const QMPatchRenderer& part) -> int32_t {
        return part.getEditedLayer() >= 0 ? kStatusDone : kStatusNotReady;
    });
}

QMSmartPtr<QMRiffPacker> QMRendererManager::getLayerChunk(int64_t id, int32_t layer) const
{
    if (id == 0 || layer < 0)
        return QMSmartPtr<QMRiffPacker>();
    // The parts lock keeps the part; the part keeps the render lock short.
    PartsSection hold(*partsLock, false);
    const QMPatchRenderer* part = findPart(id);
    if (part == nullptr || layer >= part->layerCount())
        return QMSmartPtr<QMRiffPacker>();
    return part->layerChunk(layer);
}

int32_t QMRendererManager::setLayerPatch(int64_t id, int32_t layer, QMSmartPtr<QMObject> patch, int32_t fadeBlocks)
{
    PartsSection hold(*partsLock, false);
    return changeLayer(findPart(id), layer,
                       [&](QMPatchRenderer& part) { return part.setLayerPatch(layer, patch, fadeBlocks); });
}

int32_t QMRendererManager::clearLayer(int64_t id, int32_t layer)
{
    PartsSection hold(*partsLock, false);
    return changeLayer(findPart(id), layer, [&](QMPatchRenderer& part) { return part.clearLayer(layer, true); });
}

// ---------------------------------------------------------------------------------------
// Change listeners

void QMRendererManager::notifyChange()
{
    listenerLock->lock();
    std::vector<ChangeListener> copy(changeListeners.begin(), changeListeners.end());
    listenerLock->unlock();
    for (const ChangeListener& listener : copy)
        if (listener.function != nullptr)
            listener.function(listener.context, 0, 0, 0);
}

int32_t QMRendererManager::addChangeListener(QMRendererChangeListener function, void* context)
{
    if (function == nullptr)
        return kStatusBadArgument;
    listenerLock->lock();
    for (int32_t i = changeListeners.count() - 1; i >= 0; --i)
        if (changeListeners[i].function == function)
            changeListeners.removeAt(i);
    ChangeListener listener;
    listener.function = function;
    listener.context = context;
    changeListeners.add(listener);
    listenerLock->unlock();
    return kStatusDone;
}

int32_t QMRendererManager::getChangeListenerCount() const
{
    listenerLock->lock();
    const int32_t n = changeListeners.count();
    listenerLock->unlock();
    return n;
}

void QMRendererManager::processThreadMessages(QMThreadCategory category)
{
    // Never run them here: the poster may be the audio thread.
    QMEventHandler* above = getParent();
    if (above != nullptr)
        above->processThreadMessages(category);
}

void QMRendererManager::handleThreadMessage(int32_t value)
{
    if (value == kRetiredMessage)
        deleteRetiredParts();
    if (value == kChangeMessage)
        notifyChange();
}

// ---------------------------------------------------------------------------------------
// Per-part state

bool QMRendererManager::containsObjectId(int64_t id) const
{
    // The render lock keeps every mixed part's layers still. A part rendered apart changes
    // its layers under its own lock only, and its nodes are the analysis's, never a strip's
    // or an editor's: only its own id is looked at.
    QMRenderLockHold section(attributes);
    for (const QMPatchRenderer* part : parts) {
        if (part == nullptr)
            continue;
        if (part->getId() == id)
            return true;
        if (part->isRenderedApart())
            continue;
        const QMPolyPatch* voice = part->getVoice(0);
        if (voice == nullptr)
            continue;
        for (int32_t layer = 0; layer < voice->getCopyCount(); ++layer)
            if (voice->findNodeById(layer, id) != nullptr)
                return true;
    }
    return false;
}

int32_t QMRendererManager::isPartActive(int64_t id, bool* out) const
{
    return readPart<int32_t>(id, kStatusUnknownId, [out](const QMPatchRenderer& part) -> int32_t {
        if (out == nullptr)
            return kStatusBadArgument;
        *out = part.isEnabled();
        return kStatusDone;
    });
}

int32_t QMRendererManager::setPartBypassed(int64_t id, bool bypassed)
{
    QMRenderLockHold section(attributes);
    return setPartSwitch(findPart(id), &QMPatchRenderer::setEnabled, !bypassed);
}

// The mutes and the metering switch are flags the audio thread reads at each quantum:
// published like the reads, without the render lock.
int32_t QMRendererManager::setPartOutputMuted(int64_t id, bool muted)
{
    return readPart<int32_t>(id, kStatusUnknownId, [muted](QMPatchRenderer& part) {
        return setPartSwitch(&part, &QMPatchRenderer::setOutputMuted, muted);
    });
}

int32_t QMRendererManager::setPartInputMuted(int64_t id, bool muted)
{
    return readPart<int32_t>(id, kStatusUnknownId, [muted](QMPatchRenderer& part) {
        return setPartSwitch(&part, &QMPatchRenderer::setInputMuted, muted);
    });
}

bool QMRendererManager::setPartMetering(int64_t id, bool on)
{
    return readPart<bool>(id, false, [on](QMPatchRenderer& part) {
        return setPartSwitch(&part, &QMPatchRenderer::setMetering, on) == kStatusDone;
    });
}

int32_t QMRendererManager::getPartMeter(int64_t id, int32_t channel, double* out)
{
    return readPart<int32_t>(id, kStatusUnknownId,
                             [channel, out](QMPatchRenderer& part) { return part.getMeter(channel, out); });
}

int32_t QMRendererManager::getPartProxyId(int64_t id, int64_t* out)
{
    PartsSection hold(*partsLock, false);
    QMPatchRenderer* part = findPart(id);
    if (part == nullptr)
        return kStatusUnknownId;
    const int64_t proxyId = part->createProxy(0);
    if (out != nullptr)
        *out = proxyId;
    return proxyId != 0 ? kStatusDone : kStatusIndexOutOfRange;
}

QMSmartPtr<QMPolyPatch_proxy> QMRendererManager::holdProxy(int64_t proxyId)
{
    QMRenderLockHold section(attributes);
    for (QMPatchRenderer* part : parts) {
        if (part == nullptr)
            continue;
        QMSmartPtr<QMPolyPatch_proxy> proxy = part->holdProxy(proxyId);
        if (proxy)
            return proxy;
    }
    return QMSmartPtr<QMPolyPatch_proxy>();
}

void QMRendererManager::releaseProxy(int64_t proxyId)
{
    QMRenderLockHold section(attributes);
    for (QMPatchRenderer* part : parts)
        if (part != nullptr && part->releaseProxy(proxyId))
            return;
}

// ---------------------------------------------------------------------------------------
// Forwarded registrations

int32_t QMRendererManager::addVoicesChangedListener(int64_t id, QMPartListenerFunction function, void* context)
{
    return forPart<int32_t>(id, kStatusUnknownId, [&](QMPatchRenderer& part) {
        return part.addVoicesChangedListener(function, context);
    });
}

int32_t QMRendererManager::removeVoicesChangedListener(int64_t id, QMPartListenerFunction function, void* context)
{
    return forPart<int32_t>(id, kStatusUnknownId, [&](QMPatchRenderer& part) {
        return part.removeVoicesChangedListener(function, context);
    });
}

int32_t QMRendererManager::setLayerListener(int64_t id, int32_t layer, bool wantsProxy,
                                            QMPartListenerFunction function, void* context)
{
    return forPart<int32_t>(id, kStatusUnknownId, [&](QMPatchRenderer& part) {
        return part.setLayerListener(layer, wantsProxy, function, context);
    });
}

int32_t QMRendererManager::removeLayerListener(int64_t id, QMPartListenerFunction function, void* context)
{
    return forPart<int32_t>(id, kStatusUnknownId, [&](QMPatchRenderer& part) {
        return part.removeLayerListener(function, context);
    });
}

int32_t QMRendererManager::addAudioTap(int64_t id, QMAudioTapFunction function, void* context)
{
    return forPart<int32_t>(id, kStatusUnknownId, [&](QMPatchRenderer& part) {
        return part.addAudioTap(function, context);
    });
}

int32_t QMRendererManager::removeAudioTap(int64_t id, QMAudioTapFunction function, void* context)
{
    return forPart<int32_t>(id, kStatusUnknownId, [&](QMPatchRenderer& part) {
        return part.removeAudioTap(function, context);
    });
}

int32_t QMRendererManager::addOperatorTap(int64_t id, int64_t nodeId, int32_t kind, int32_t port,
                                          QMLevelTapFunction function, void* context)
{
    return forPart<int32_t>(id, kStatusUnknownId, [&](QMPatchRenderer& part) {
        return part.addOperatorTap(nodeId, kind, port, function, context);
    });
}

// ---------------------------------------------------------------------------------------
// Edits

int32_t QMRendererManager::beginEdit(int64_t id)
{
    PartsSection hold(*partsLock, false);
    QMPatchRenderer* part = findPart(id);
    return part != nullptr ? part->beginEdit(0) : kStatusUnknownId;
}

int32_t QMRendererManager::switchLayer(int64_t id, int32_t blocks, bool notify)
{
    PartsSection hold(*partsLock, false);
    QMPatchRenderer* part = findPart(id);
    return part != nullptr ? part->switchLayer(blocks, notify) : kStatusUnknownId;
}

int64_t QMRendererManager::addOperator(int64_t id, int32_t classId, QMSmartPtr<QMDataBlock> block)
{
    PartsSection hold(*partsLock, false);
    QMPatchRenderer* part = findPart(id);
    return part != nullptr ? part->addOperator(classId, block) : 0;
}

int32_t QMRendererManager::removeOperator(int64_t id, int64_t nodeId)
{
    PartsSection hold(*partsLock, false);
    QMPatchRenderer* part = findPart(id);
    return part != nullptr ? part->removeOperator(nodeId) : kStatusUnknownId;
}

int32_t QMRendererManager::connect(int64_t id, int64_t sourceId, int32_t sourcePort, int64_t destinationId,
                                   int32_t destinationPort)
{
    PartsSection hold(*partsLock, false);
    QMPatchRenderer* part = findPart(id);
    return part != nullptr ? part->connect(sourceId, sourcePort, destinationId, destinationPort) : kStatusUnknownId;
}

int32_t QMRendererManager::disconnectInput(int64_t id, int64_t nodeId, int32_t input)
{
    PartsSection hold(*partsLock, false);
    QMPatchRenderer* part = findPart(id);
    return part != nullptr ? part->disconnectInput(nodeId, input) : kStatusUnknownId;
}

int32_t QMRendererManager::setOperatorInputCount(int64_t id, int64_t nodeId, int32_t count)
{
    PartsSection hold(*partsLock, false);
    QMPatchRenderer* part = findPart(id);
    return part != nullptr ? part->setOperatorInputCount(nodeId, count) : kStatusUnknownId;
}

int32_t QMRendererManager::setNodeInputWeight(int64_t id, int64_t nodeId, int32_t input, double weight)
{
    PartsSection hold(*partsLock, false);
    QMPatchRenderer* part = findPart(id);
    return part != nullptr ? part->setNodeInputWeight(nodeId, input, weight) : kStatusUnknownId;
}

int32_t QMRendererManager::setNodeInputValue(int64_t id, int64_t nodeId, int32_t input, int32_t value)
{
    PartsSection hold(*partsLock, false);
    QMPatchRenderer* part = findPart(id);
    return part != nullptr ? part->setNodeInputValue(nodeId, input, value) : kStatusUnknownId;
}

int32_t QMRendererManager::setParameterText(int64_t id, int32_t parameter, const char* name, int32_t nameLength,
                                            const char* description, int32_t descriptionLength)
{
    PartsSection hold(*partsLock, false);
    QMPatchRenderer* part = findPart(id);
    return part != nullptr ? part->setParameterText(parameter, name, nameLength, description, descriptionLength)
                           : kStatusUnknownId;
}

bool QMRendererManager::wireEvaluationInput(int64_t id, int32_t count)
{
    // The part's edit lock may be held until the worker finishes a switch, and the worker
    // needs the parts lock for that: wait for the edit lock with the parts lock let go.
    for (int32_t tries = 0;; ++tries) {
        {
            PartsSection hold(*partsLock, false);
            QMPatchRenderer* part = findPart(id);
            if (part == nullptr)
                return false;
            bool wired = false;
            if (part->tryWireEvaluationInput(count, &wired) != kStatusBusy) {
                if (wired)
                    part->setLayerFade(0, 0, true);
                return wired;
            }
        }
        if (tries < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int32_t QMRendererManager::executionNodeCount(int64_t id, int32_t layer)
{
    PartsSection hold(*partsLock, false);
    QMPatchRenderer* part = findPart(id);
    return part != nullptr ? part->executionNodeCount(layer) : -1;
}

// ---------------------------------------------------------------------------------------
// Events

int32_t QMRendererManager::handleEvent(QMEvent* event)
{
    if (event == nullptr)
        return kStatusDone;
    const int64_t id = event->getObjectId(0);
    const auto int0 = static_cast<int32_t>(event->getIntArg(0));
    switch (event->getCode()) {
    case kEventLoadPartPatch:
        return handleLoadPatch(event);
    case kEventUnloadPartPatch:
        return handleUnloadPatch(event);
    case kEventLoadPresetSection:
        return handlePresetSection(event);
    case kEventRemovePart:
        return handleRemovePart(event);
    case kEventSwitchLayer:
        return handleSwitchLayer(event);
    case kEventSetOperatorParameter:
        return handleSetOperatorParameter(event);
    default:
        break;
    }

    // The voice codes. The audio thread holds the render lock already (taking it again
    // does not wait); delivered anywhere else, they still never touch a voice the audio
    // thread may be rendering.
    QMRenderLockHold section(attributes);
    switch (event->getCode()) {
    case kEventPlayPart:
        startContinuousVoice(id);
        return kStatusDone;
    case kEventPartNotesOff:
        allNotesOff(id);
        return kStatusDone;
    case kEventStopPart:
        if (PartTouch part{findPart(id)})
            part->endNotes();
        return kStatusDone;
    case kEventReleasePart:
        if (PartTouch part{findPart(id)})
            part->releaseVoices();
        return kStatusDone;
    case kEventNoteOn:
        if (id == 0)
            noteOnAllParts(int0, event->getDoubleArg(0));
        else
            noteOn(id, int0, event->getDoubleArg(0));
        return kStatusDone;
    case kEventNoteOff:
        if (id == 0) {
            for (QMPatchRenderer* each : parts)
                if (PartTouch part{each})
                    part->noteOff(int0, event->getDoubleArg(0));
        } else {
            noteOff(id, int0, event->getDoubleArg(0));
        }
        return kStatusDone;
    case kEventAllPartsNotesOff:
        allPartsAllNotesOff();
        return kStatusDone;
    case kEventResetPart:
        resetPart(id);
        return kStatusDone;
    case kEventResetAllParts:
        resetAll();
        return kStatusDone;
    case kEventSetPlayMode:
        setPlayMode(id, int0);
        return kStatusDone;
    default:
        break;
    }
    // Not an engine command of this manager: the parts see it (and take no events).
    return QMEventHandler::handleEvent(event);
}

int32_t QMRendererManager::handleLoadPatch(QMEvent* event)
{
    PartsSection hold(*partsLock, true);
    if (!hold.held())
        return kStatusBusy;
    const int64_t id = event->getObjectId(0);
    const auto layer = static_cast<int32_t>(event->getIntArg(0));
    const auto blocks = static_cast<int32_t>(event->getIntArg(1));
    const QMSmartPtr<QMObject> patch = event->getExtraPayload();
    const int32_t answer = patch ? setLayerPatch(id, layer, patch, blocks) : clearLayer(id, layer);
    switch (answer) {
    case kStatusLayerFadingOut:
        return waitForLayerFade(findPart(id), layer, blocks);
    case kStatusSwitchFading:
        // The switch ends on a later delivery; the load completes then.
        event->setCode(kEventSwitchLayer);
        event->setPriority(3);
        event->setIntArg(1, 1);
        return kStatusBusy;
    case kStatusBusy:
        return kStatusBusy;
    case kStatusEditAlreadyOpen:
        // The edit that is open is an earlier load's (or commit's) cross-fade still running:
        // this load follows it instead of being lost.
        if (const QMPatchRenderer* part = findPart(id))
            if (part->getSwitchState() != QMPatchRenderer::kSwitchIdle)
                return kStatusBusy;
        event->reportCompletion(answer);
        return answer;
    default:
        event->reportCompletion(answer);
        return answer;
    }
}

int32_t QMRendererManager::handleUnloadPatch(QMEvent* event)
{
    PartsSection hold(*partsLock, true);
    if (!hold.held())
        return kStatusBusy;
    const int64_t id = event->getObjectId(0);
    const auto layer = static_cast<int32_t>(event->getIntArg(0));
    const auto blocks = static_cast<int32_t>(event->getIntArg(1));
    const int32_t answer = clearLayer(id, layer);
    if (answer == kStatusLayerFadingOut)
        return waitForLayerFade(findPart(id), layer, blocks);
    // An open edit keeps the layer from being cleared now: later, not "done".
    if (answer == kStatusBusy)
        return kStatusBusy;
    event->reportCompletion(kStatusDone);
    return kStatusDone;
}

int32_t QMRendererManager::handlePresetSection(QMEvent* event)
{
    const QMSmartPtr<QMObject> payload = event->getExtraPayload();
    if (!payload) {
        event->reportCompletion(kStatusDone);
        return kStatusDone;
    }
    if (!payload->isKindOf("QMRiffPacker")) {
        logMessage("LOAD", kEventSource, "loadFullPreset riff check reports garbage in.");
        event->reportCompletion(kStatusBadData);
        return kStatusBadData;
    }
    const QMSmartPtr<QMRiffPacker> section = QMSmartPtr<QMRiffPacker>::castFrom(payload);
    PartsSection hold(*partsLock, true);
    if (!hold.held())
        return kStatusBusy;

    // The old parts go only for a section that can replace them in full: a refused one
    // leaves the previous preset playing as it was, not an engine with no parts.
    const int32_t checked = checkFullPresetRiff(section);
    if (checked != kStatusDone) {
        logMessage("LOAD", kEventSource, "%s", "loadFullPresetRiff failed.");
        event->reportCompletion(checked);
        return checked;
    }

    const int32_t blocks = attributes != nullptr ? attributes->fadeSecondsToBlocks(event->getDoubleArg(0)) : 0;
    bool waiting = false;
    for (QMPatchRenderer* part : parts) {
        if (part == nullptr)
            continue;
        // A part whose edit is open (clearLayer answers busy) is removed all the same: the
        // editor's later calls find no part, and a switch whose event the preset section
        // dropped from the queue would otherwise keep the load waiting for ever.
        if (part->clearLayer(-1, true) == kStatusLayerFadingOut) {
            part->setLayerFade(-1, blocks, false);
            waiting = true;
        }
    }
    if (waiting)
        return kStatusBusy;

    removeAll(false);
    const int32_t answer = loadFullPresetRiff(section);
    if (controlManager != nullptr)
        controlManager->notePartsRebuilt();
    logMessage("LOAD", kEventSource, "%s",
               answer == kStatusDone ? "loadFullPresetRiff succeeded." : "loadFullPresetRiff failed.");
    event->reportCompletion(answer);
    return answer;
}

int32_t QMRendererManager::handleRemovePart(QMEvent* event)
{
    PartsSection hold(*partsLock, true);
    if (!hold.held())
        return kStatusBusy;
    const int64_t id = event->getObjectId(0);
    {
        // The voices are the audio thread's: silenced and reset under its lock.
        QMRenderLockHold section(attributes);
        if (QMPatchRenderer* part = findPart(id)) {
            ApartHold apart(part);
            part->setListenersEnabled(false);
            part->allNotesOff();
            part->reset();
        }
    }
    removePart(id, true);
    return kStatusDone;
}

int32_t QMRendererManager::handleSwitchLayer(QMEvent* event)
{
    PartsSection hold(*partsLock, true);
    if (!hold.held())
        return kStatusBusy;
    QMPatchRenderer* part = findPart(event->getObjectId(0));
    if (part == nullptr) {
        // Removed since the event was posted: nothing to switch, and nothing touched.
        event->reportCompletion(kStatusUnknownId);
        return kStatusUnknownId;
    }
    const int32_t answer = part->switchLayer(static_cast<int32_t>(event->getIntArg(0)),
                                             (event->getIntArg(1) & 0xFF) != 0);
    if (answer == kStatusSwitchFading || answer == kStatusLayerFadingOut)
        return kStatusBusy;
    // A switch that could not run (no edit open, a bad state) reports what went wrong
    // rather than success.
    event->reportCompletion(answer);
    return answer;
}

int32_t QMRendererManager::handleSetOperatorParameter(QMEvent* event)
{
    QMRenderLockHold section(attributes);
    PartTouch part{findPart(event->getObjectId(0))};
    if (!part)
        return kStatusDone;
    const auto type = static_cast<int32_t>(event->getIntArg(2));
    const double real = event->getDoubleArg(0);
    const auto integer = static_cast<int32_t>(event->getIntArg(3));
    const auto byte = static_cast<uint8_t>(integer);
    const void* value = &integer;
    if (type == kParameterReal)
        value = &real;
    else if (type == kParameterBool)
        value = &byte;
    // Busy while a proxy copies the operators: the set is delivered again with a later dispatch.
    const int32_t answer =
        part->setOperatorParameter(static_cast<int32_t>(event->getIntArg(0)), event->getObjectId(1),
                                   static_cast<int32_t>(event->getIntArg(1)), type, value,
                                   QMSmartPtr<QMDataBlock>::castFrom(event->getExtraPayload()), event);
    return answer == kStatusBusy ? kStatusBusy : kStatusDone;
}

} // namespace quillmere
