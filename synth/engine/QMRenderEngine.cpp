#include "synth/engine/QMRenderEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <thread>

#include "foundation/QMEventManager.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMEventThread.h"
#include "synth/engine/QMMidiManager.h"
#include "synth/engine/QMParameterManager.h"
#include "synth/operators/QMOpOutput.h"
#include "synth/operators/QMOperatorRegistry.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMPatchAccessorProxy.h"

// The engine's lifecycle (construction, activation, running, reset, destruction) and the
// operator-class queries. Parts, edits and listeners are in QMRenderEngineParts.cpp,
// controls, MIDI and presets in QMRenderEngineControls.cpp, the audio path in
// QMRenderEngineAudio.cpp.

namespace quillmere {

namespace {

// Extra control values beyond the per-part ones: the master control and room to spare.
constexpr int32_t kControlTableExtra = 33;

// Copies a text with its terminator; a missing text copies as an empty one.
void copyTextWithTerminator(char* out, const char* text)
{
    if (text == nullptr)
        text = "";
    std::memcpy(out, text, std::strlen(text) + 1);
}

int32_t textSize(const char* text)
{
    return text != nullptr ? static_cast<int32_t>(std::strlen(text)) + 1 : 0;
}

int32_t toInt32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

} // namespace

// ---------------------------------------------------------------------------------------
// The gate in front of the callbacks that run without the render lock

bool QMRenderEngine::Gate::enter()
{
    // Sequentially consistent on both sides: either the caller sees the gate closed, or the
    // closing thread sees the caller inside and waits for it.
    inside.fetch_add(1, std::memory_order_seq_cst);
    if (isOpen.load(std::memory_order_seq_cst))
        return true;
    inside.fetch_sub(1, std::memory_order_seq_cst);
    return false;
}

void QMRenderEngine::Gate::close()
{
    isOpen.store(false, std::memory_order_seq_cst);
    // A caller inside converts one device block at most.
    while (inside.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
}

// ---------------------------------------------------------------------------------------
// Construction and destruction

QMRenderEngine::QMRenderEngine()
{
    registerAllOperatorFactories(attributes);

    eventManager.reset(new QMEventManager());
    eventManager->addQueue(kThreadCategoryWorker);
    eventManager->addQueue(kThreadCategoryAudio);
    eventThread = QMSmartPtr<QMEventThread>(new QMEventThread(eventManager.get()));

    controlManager.reset(new QMControlManager(eventManager.get(), &attributes));
    eventManager->addHandler(controlManager.get());
    midiManager.reset(new QMMidiManager(eventManager.get(), controlManager.get()));
    eventManager->addHandler(midiManager.get());
    parameterManager.reset(new QMParameterManager(eventManager.get(), controlManager.get()));
    eventManager->addHandler(parameterManager.get());
    rendererManager.reset(new QMRendererManager(eventManager.get(), &attributes, controlManager.get()));
    eventManager->addHandler(rendererManager.get());

    accessorRecords.setDefaultItem(nullptr);
    setAudioFormat(QMAudioFormat());
    midiGate.open();
}

QMRenderEngine::~QMRenderEngine()
{
    std::lock_guard<std::mutex> hold(lifecycle);
    ringGate.close();
    midiGate.close();
    if (eventThread)
        eventThread->stop(kDestructorStopSeconds);
    eventThread = QMSmartPtr<QMEventThread>();
    resampledInput.reset();

    // Out of the handler list before they go, so nothing can reach a deleted handler.
    eventManager->setActive(false);
    eventManager->removeHandler(rendererManager->getId());
    eventManager->removeHandler(parameterManager->getId());
    eventManager->removeHandler(midiManager->getId());
    eventManager->removeHandler(controlManager->getId());
    rendererManager.reset();
    parameterManager.reset();
    midiManager.reset();
    controlManager.reset();
    eventManager.reset();

    for (std::unique_ptr<QMCircularBuffer>& ring : inputRings)
        ring.reset();
    for (std::unique_ptr<QMCircularBuffer>& ring : outputRings)
        ring.reset();
    // Records still handed out belong to their holders now; each holds its own proxy.
    std::lock_guard<std::mutex> records(recordLock);
    accessorRecords.clear();
}

// ---------------------------------------------------------------------------------------
// Activation and running

void QMRenderEngine::stopWorker(double timeoutSeconds)
{
    if (eventThread && eventThread->isRunning()) {
        eventThread->stop(timeoutSeconds);
        eventManager->reset();
    }
}

void QMRenderEngine::startWorker()
{
    if (eventThread && !eventThread->isRunning())
        eventThread->start();
}

int32_t QMRenderEngine::inputCushionFrames(int32_t blockSize)
{
    // Calls of blockSize frames end at every multiple of the block, and a quantum rendered
    // in a call takes the input up to the next quantum boundary: the most any call can fall
    // short of it is a quantum less the largest step both share.
    if (blockSize <= 0)
        return 0;
    return kQuantumFrames - std::gcd(blockSize, kQuantumFrames);
}

int32_t QMRenderEngine::latencyFramesFor(const QMAudioFormat& f)
{
    // The cushion and the sample the resampler carries from before the stream (its first
    // output) are input samples: at the render rate, outputRate / inputRate frames each.
    const double scale = f.inputRate > 0.0 && f.outputRate > 0.0 && std::isfinite(f.outputRate / f.inputRate)
                             ? f.outputRate / f.inputRate
                             : 1.0;
    const double inputSide = (inputCushionFrames(f.blockSize) + 1) * scale;
    return static_cast<int32_t>(std::lround(inputSide)) + QMOpOutput::kLookAheadFrames;
}

QMRenderEngine::RunStorage QMRenderEngine::prepareRunStorage(const QMAudioFormat& f, bool run)
{
    RunStorage storage;
    const int32_t frames = std::max(kQuantumFrames, f.blockSize);
    // A quantum's 2048-byte region must be contiguous in every output ring: with a capacity
    // of whole quanta and every write a whole quantum, the write position always sits on a
    // quantum boundary.
    constexpr int32_t kQuantumBytes = kQuantumFrames * static_cast<int32_t>(sizeof(double));
    int32_t outputCapacity = frames * kOutputRingBytesPerFrame;
    outputCapacity = (outputCapacity + kQuantumBytes - 1) / kQuantumBytes * kQuantumBytes;
    storage.maxFramesPerPass = outputCapacity / static_cast<int32_t>(sizeof(double)) - kQuantumFrames;
    // allocate zero-fills the storage it makes.
    for (int32_t c = 0; c < kMaxInputChannels && c < f.inputChannels; ++c) {
        storage.inputRings[c].reset(new QMCircularBuffer(frames * kInputRingBytesPerFrame));
        if (storage.inputRings[c]->allocate(run) && run)
            storage.inputRings[c]->prefill(inputCushionFrames(f.blockSize) * static_cast<int32_t>(sizeof(double)));
    }
    for (int32_t c = 0; c < kMaxOutputChannels && c < f.outputChannels; ++c) {
        storage.outputRings[c].reset(new QMCircularBuffer(outputCapacity));
        storage.outputRings[c]->allocate(run);
    }
    if (run) {
        storage.resampledInput.reset(new double[static_cast<size_t>(kMaxInputChannels * kQuantumFrames)]());
        storage.mixBlocks = QMRendererManager::makeMixBlocks(f.outputChannels);
    }
    return storage;
}

void QMRenderEngine::applyRunning(bool run, RunStorage& storage, QueuedEvents queued)
{
    rendererManager->setRunning(run, storage.mixBlocks);
    controlManager->setNotificationsEnabled(run);
    if (queued == kQueuedEventsDropped)
        eventManager->clearQueues(run);

    installRunStorage(storage);
    running.store(run, std::memory_order_release);
}

void QMRenderEngine::installRunStorage(RunStorage& storage)
{
    resampledInput.swap(storage.resampledInput);
    for (int32_t c = 0; c < kMaxInputChannels; ++c) {
        resampledInputs[c] = resampledInput ? resampledInput.get() + c * kQuantumFrames : nullptr;
        silentInputs[c] = const_cast<double*>(attributes.getSilentBuffer());
    }
    for (int32_t c = 0; c < kMaxInputChannels; ++c)
        inputRings[c].swap(storage.inputRings[c]);
    for (int32_t c = 0; c < kMaxOutputChannels; ++c)
        outputRings[c].swap(storage.outputRings[c]);
    maxFramesPerPass = storage.maxFramesPerPass;
    clearEdgeState();
}

void QMRenderEngine::clearEdgeState()
{
    std::fill(std::begin(lastQueued), std::end(lastQueued), 0.0);
    rampInPending = false;
}

void QMRenderEngine::setRunning(bool run)
{
    std::lock_guard<std::mutex> hold(lifecycle);
    stopWorker(kRunningStopSeconds);
    ringGate.close();
    // Made before the render lock; what they replace is freed after it.
    RunStorage storage = prepareRunStorage(format, run);
    QMLocker* lock = attributes.getRenderLock();
    lock->lock();
    applyRunning(run, storage);
    lock->unlock();
    if (run) {
        ringGate.open();
        startWorker();
    }
}

void QMRenderEngine::setActive(bool on)
{
    std::lock_guard<std::mutex> hold(lifecycle);
    if (on == isActive())
        return;
    // The worker may be waiting for the render lock (a part removal): stop it first.
    stopWorker(kRunningStopSeconds);
    ringGate.close();
    // The control table is rebuilt below; MIDI controllers write into it.
    midiGate.close();
    RunStorage stopped = prepareRunStorage(format, false);
    RunStorage started = on ? prepareRunStorage(format, true) : RunStorage();
    QMLocker* lock = attributes.getRenderLock();
    lock->lock();
    applyRunning(false, stopped);
    if (on) {
        eventManager->setActive(true);
        // Registered again: deactivation took the renderer manager out of the handler list,
        // and without it no note would reach a part after a second activation.
        eventManager->addHandler(rendererManager.get());
        controlManager->resize((attributes.getLayerSlotsPerPart() + attributes.getParameterSlotsPerPart()) * 16
                               + kControlTableExtra);
        rendererManager->setActive(true);
        masterControlId = controlManager->findFreeId();
        masterControl = controlManager->acquireControl(masterControlId);
        if (masterControl == nullptr)
            masterControlId = 0;
        controlManager->setEngineHeldId(masterControlId);
        applyRunning(true, started);
    } else {
        eventManager->removeHandler(rendererManager->getId());
        rendererManager->setActive(false);
        controlManager->setEngineHeldId(0);
        if (masterControlId != 0)
            controlManager->releaseId(masterControlId);
        masterControlId = 0;
        masterControl = nullptr;
        controlManager->resize(0);
        eventManager->setActive(false);
    }
    activeFlag.store(on, std::memory_order_release);
    QMObject::setActive(on);
    lock->unlock();
    midiGate.open();
    if (on) {
        ringGate.open();
        startWorker();
    }
}

void QMRenderEngine::reset()
{
    std::lock_guard<std::mutex> hold(lifecycle);
    eventManager->reset();
    ringGate.close();
    QMLocker* lock = attributes.getRenderLock();
    lock->lock();
    rendererManager->reset();
    for (QMPcmResampler& resampler : inputResamplers)
        resampler.reset();
    for (std::unique_ptr<QMCircularBuffer>& ring : inputRings)
        if (ring) {
            ring->clear();
            if (ring->hasStorage())
                ring->prefill(inputCushionFrames(format.blockSize) * static_cast<int32_t>(sizeof(double)));
        }
    for (std::unique_ptr<QMCircularBuffer>& ring : outputRings)
        if (ring)
            ring->clear();
    clearEdgeState();
    lock->unlock();
    if (isRunning())
        ringGate.open();
}

bool QMRenderEngine::containsObjectId(int64_t id) const
{
    return rendererManager->containsObjectId(id);
}

// ---------------------------------------------------------------------------------------
// Operator classes

int32_t QMRenderEngine::operatorClassIdFromType(unsigned type)
{
    return quillmere::operatorClassIdFromType(type);
}

int32_t QMRenderEngine::operatorTypeFromClassId(unsigned classId)
{
    return quillmere::operatorTypeFromClassId(classId);
}

QMOperator* QMRenderEngine::prototypeOf(int32_t type)
{
    const int32_t classId = operatorClassIdFromType(static_cast<unsigned>(type));
    if (classId == kClassIdNoOperator)
        return nullptr;
    return attributes.findPrototype(classId);
}

int32_t QMRenderEngine::getOperatorNameSizes(int32_t type, int32_t* shortNameSize, int32_t* descriptionSize)
{
    if (shortNameSize == nullptr && descriptionSize == nullptr)
        return kStatusBadArgument;
    const QMOperator* op = prototypeOf(type);
    if (op == nullptr)
        return kStatusBadArgument;
    if (shortNameSize != nullptr)
        *shortNameSize = textSize(op->getShortName());
    if (descriptionSize != nullptr)
        *descriptionSize = textSize(op->getDescription());
    return kStatusDone;
}

int32_t QMRenderEngine::getOperatorNames(int32_t type, char* shortName, char* description)
{
    if (shortName == nullptr && description == nullptr)
        return kStatusBadArgument;
    const QMOperator* op = prototypeOf(type);
    if (op == nullptr)
        return kStatusBadArgument;
    if (shortName != nullptr)
        copyTextWithTerminator(shortName, op->getShortName());
    if (description != nullptr)
        copyTextWithTerminator(description, op->getDescription());
    return kStatusDone;
}

int32_t QMRenderEngine::getOperatorParameterCount(int32_t type, int32_t* count)
{
    if (count == nullptr)
        return kStatusBadArgument;
    const QMOperator* op = prototypeOf(type);
    if (op == nullptr)
        return kStatusBadArgument;
    *count = op->getParameterCount();
    return kStatusDone;
}

int32_t QMRenderEngine::getOperatorParameterInfo(int32_t type, int32_t parameter, int32_t* valueType,
                                                 int32_t* nameSize, int32_t* descriptionSize)
{
    if (valueType == nullptr && nameSize == nullptr && descriptionSize == nullptr)
        return kStatusBadArgument;
    const QMOperator* op = prototypeOf(type);
    if (op == nullptr)
        return kStatusBadArgument;
    if (valueType != nullptr)
        *valueType = op->getParameterType(parameter);
    if (nameSize != nullptr)
        *nameSize = textSize(op->getParameterName(parameter));
    if (descriptionSize != nullptr)
        *descriptionSize = textSize(op->getParameterDescription(parameter));
    return kStatusDone;
}

int32_t QMRenderEngine::getOperatorParameterName(int32_t type, int32_t parameter, char* name, int64_t)
{
    if (name == nullptr)
        return kStatusBadArgument;
    const QMOperator* op = prototypeOf(type);
    if (op == nullptr)
        return kStatusBadArgument;
    copyTextWithTerminator(name, op->getParameterName(parameter));
    return kStatusDone;
}

int32_t QMRenderEngine::getOperatorParameterIntRange(int32_t type, int32_t parameter, int32_t* min, int32_t* max)
{
    if (min == nullptr && max == nullptr)
        return kStatusBadArgument;
    const QMOperator* op = prototypeOf(type);
    if (op == nullptr)
        return kStatusBadArgument;
    const QMIRange range = op->getIntegerRange(parameter);
    if (min != nullptr)
        *min = toInt32(range.start);
    if (max != nullptr) {
        // A range reaching past either end of int64 saturates there.
        int64_t end = 0;
        if (__builtin_add_overflow(range.start, range.extent, &end))
            end = range.extent > 0 ? INT64_MAX : INT64_MIN;
        *max = toInt32(end);
    }
    return kStatusDone;
}

int32_t QMRenderEngine::getOperatorParameterRealRange(int32_t type, int32_t parameter, double* min, double* max,
                                                      bool* hasReference, double* reference)
{
    if (min == nullptr && max == nullptr)
        return kStatusBadArgument;
    const QMOperator* op = prototypeOf(type);
    if (op == nullptr)
        return kStatusBadArgument;
    const QMFRange range = op->getRealRange(parameter);
    if (min != nullptr)
        *min = range.start;
    if (max != nullptr)
        *max = range.start + range.extent;
    if (hasReference != nullptr && reference != nullptr) {
        *hasReference = op->hasReferenceValue(parameter);
        if (*hasReference)
            *reference = op->getReferenceValue(parameter);
    }
    return kStatusDone;
}

int32_t QMRenderEngine::getOperatorOptionCount(int32_t type, int32_t parameter, int32_t* count)
{
    if (count == nullptr)
        return kStatusBadArgument;
    const QMOperator* op = prototypeOf(type);
    if (op == nullptr)
        return kStatusBadArgument;
    if (op->getParameterType(parameter) != kParameterOption)
        return kStatusRefused;
    *count = op->getOptionCount(parameter);
    return kStatusDone;
}

int32_t QMRenderEngine::getOperatorOptionName(int32_t type, int32_t parameter, int32_t option, char* name,
                                              int32_t* length)
{
    if (name == nullptr && length == nullptr)
        return kStatusBadArgument;
    const QMOperator* op = prototypeOf(type);
    if (op == nullptr)
        return kStatusBadArgument;
    if (op->getParameterType(parameter) != kParameterOption)
        return kStatusRefused;
    if (option < 0 || option >= op->getOptionCount(parameter))
        return kStatusIndexOutOfRange;
    const char* text = op->getOptionName(parameter, option);
    if (length != nullptr)
        *length = textSize(text != nullptr ? text : "");
    if (name != nullptr)
        copyTextWithTerminator(name, text);
    return kStatusDone;
}

} // namespace quillmere
