/*
 * Provides what synthesis operators share: saving to and loading from a chunk tree, default
 * answers for parameters and ports, level taps and block listeners, and the sample loops blocks
 * are built from. Loading has two stages: the chunk constructor takes id, flag and input settings,
 * and applyParametersFromChunk passes the parameter block to the class's own applyParameters.
 * Registration edits the tap tables and listener lists and then refreshes listenerCount, while
 * serveListeners walks the same tables during a block. withdrawProcessing uses inUse to wait for a
 * running block.
 */
#include "synth/operators/QMOperator.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "dsp/QMPcmAnalyzer.h"
#include "foundation/QMByteOrder.h"
#include "foundation/QMString.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/patch/QMOpExecDesc.h"

namespace quillmere {

namespace {

QMSmartPtr<QMRiffPacker> int32Chunk(int32_t id, int32_t value)
{
    uint8_t bytes[4];
    writeLE<int32_t>(bytes, value);
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, bytes, 4));
}

QMSmartPtr<QMRiffPacker> int64Chunk(int32_t id, int64_t value)
{
    uint8_t bytes[8];
    writeLE<int64_t>(bytes, value);
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, bytes, 8));
}

QMSmartPtr<QMRiffPacker> doubleChunk(int32_t id, double value)
{
    uint8_t bytes[8];
    writeLE<double>(bytes, value);
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, bytes, 8));
}

// One analyzer for every operator. It is made by the first operator constructor, so the
// audio thread only ever finds it built and never draws an object id while rendering.
const QMPcmAnalyzer& levelAnalyzer()
{
    static const QMPcmAnalyzer analyzer;
    return analyzer;
}

template <class F>
void copyListeners(QMList<QMCallbackInfo<F>>& to, const QMList<QMCallbackInfo<F>>& from)
{
    from.forEach([&to](const QMCallbackInfo<F>& info) { to.addBack(info); });
}

} // namespace

// ---------------------------------------------------------------------------------------
// Construction

QMOperator::QMOperator(QMRenderEngineAttributes* engineAttributes)
    : attributes(engineAttributes)
{
    levelAnalyzer();
    inputLevelTaps.setDefaultItem(QMVector<QMLevelTapFunction>());
    inputLevelTapContexts.setDefaultItem(QMVector<void*>());
    outputLevelTaps.setDefaultItem(QMVector<QMLevelTapFunction>());
    outputLevelTapContexts.setDefaultItem(QMVector<void*>());
}

// The delegated constructor has finished before the chunk is looked at, so a null chunk or a
// missing child leaves the defaults in place. The parameter block is not read here: it belongs to
// the derived class, whose members do not exist yet.
QMOperator::QMOperator(QMRenderEngineAttributes* engineAttributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(engineAttributes)
{
    if (!chunk)
        return;
    // Each child is read only when it holds the bytes its field needs; a shorter one keeps
    // that field's default rather than reading past the chunk's data.
    const QMSmartPtr<QMRiffPacker> guid = chunk->findChild(kGuidChunkId);
    if (guid && guid->getDataSize() >= 8 && guid->getData() != nullptr)
        setId(readLE<int64_t>(guid->getData()));
    const QMSmartPtr<QMRiffPacker> evol = chunk->findChild(kEvolutionChunkId);
    if (evol && evol->getDataSize() >= 1 && evol->getData() != nullptr)
        evolutionFlag = evol->getData()[0];
    const QMSmartPtr<QMRiffPacker> inputs = chunk->findChild(kInputsChunkId);
    if (inputs)
        readStoredInputs(*inputs);
}

void QMOperator::readStoredInputs(const QMRiffPacker& inputs)
{
    // The k-th "insc" gives the weight and the k-th "cmap" the control value of input k;
    // the class's port count later cuts or fills both to its inputs.
    int32_t weightIndex = 0;
    int32_t valueIndex = 0;
    const int32_t childCount = inputs.getChildCount();
    for (int32_t i = 0; i < childCount; ++i) {
        const QMSmartPtr<QMRiffPacker> child = inputs.getChild(i);
        if (!child)
            continue;
        if (child->getChunkId() == kInputScaleChunkId) {
            if (child->getDataSize() >= 8 && child->getData() != nullptr) {
                setInputWeight(weightIndex, readLE<double>(child->getData()));
            }
            // The index moves on even when the chunk was too short to use, so later chunks stay
            // with their inputs. Of three weight chunks holding 8, 4 and 8 bytes, the first and
            // third set inputs 0 and 2, and input 1 keeps the weight it had.
            ++weightIndex;
        } else if (child->getChunkId() == kInputMapChunkId) {
            if (child->getDataSize() >= 4 && child->getData() != nullptr)
                setInputValue(valueIndex, readLE<int32_t>(child->getData()));
            ++valueIndex;
        }
    }
}

// Written out by hand because the atomic inUse cannot be copied by a default constructor, so a
// member added to the class has to be considered here too. attributes and controlValues are copied
// as pointers: the copy and the original refer to the same objects.
QMOperator::QMOperator(const QMOperator& other)
    : QMNetNode(other),
      attributes(other.attributes),
      inUse(other.inUse.load(std::memory_order_acquire)),
      evolutionFlag(other.evolutionFlag),
      released(other.released),
      inputLevelTaps(other.inputLevelTaps),
      inputLevelTapContexts(other.inputLevelTapContexts),
      outputLevelTaps(other.outputLevelTaps),
      outputLevelTapContexts(other.outputLevelTapContexts),
      controlValues(other.controlValues),
      levelTapsEnabled(other.levelTapsEnabled)
{
    for (int32_t port = 0; port < kMaxOutputPorts; ++port)
        copyListeners(outputBlockListeners[port], other.outputBlockListeners[port]);
    for (int32_t port = 0; port < kMaxInputPorts; ++port)
        copyListeners(inputBlockListeners[port], other.inputBlockListeners[port]);
    recountListeners();
}

QMOperator::~QMOperator() = default;

QMOperator* QMOperator::clone() const
{
    return new QMOperator(*this);
}

// ---------------------------------------------------------------------------------------
// Base behaviour

void QMOperator::setActive(bool state)
{
    QMNetNode::setActive(state);
    // Switching either way ends a release.
    released = false;
}

QMSmartPtr<QMString> QMOperator::getPortName(int32_t, int32_t) const
{
    return QMSmartPtr<QMString>();
}

bool QMOperator::setPortCount(int32_t, int32_t)
{
    return false;
}

void QMOperator::setControlValues(QMVector<QMControlValue*>* values)
{
    // Only the pointer is kept, so the vector has to stay alive for as long as
    // controlValueForInput may read it. Null means that no input has a control value.
    controlValues = values;
}

size_t QMOperator::getHeapBytes() const
{
    // Per port: its weight, its control value and the level-tap lists kept for it.
    constexpr size_t kPortBytes = sizeof(double) + sizeof(int32_t) + 2 * sizeof(QMVector<void*>);
    // The counts are held at 0 or above before the casts, since a negative number cast to size_t
    // would become enormous.
    const int32_t ports = std::max(0, getPortCount(kInputPort)) + std::max(0, getPortCount(kOutputPort));
    return kDefaultHeapBytes + static_cast<size_t>(std::max(0, getParameterBlockSize()))
           + static_cast<size_t>(ports) * kPortBytes;
}

void QMOperator::release()
{
    released = true;
}

void QMOperator::setLevelTapsEnabled(bool enabled)
{
    levelTapsEnabled = enabled;
}

int32_t QMOperator::getBreakpointParameter(int32_t, const double** points) const
{
    if (points != nullptr)
        *points = nullptr;
    return 0;
}

int32_t QMOperator::getDataParameter(int32_t, const void** data) const
{
    if (data != nullptr)
        *data = nullptr;
    return 0;
}

int32_t QMOperator::setIntegerParameter(int32_t, int32_t)
{
    return kStatusRefused;
}

int32_t QMOperator::setRealParameter(int32_t, double)
{
    return kStatusRefused;
}

int32_t QMOperator::setOptionParameter(int32_t, int32_t)
{
    return kStatusRefused;
}

int32_t QMOperator::setBreakpointParameter(int32_t, int32_t, const double*)
{
    return kStatusRefused;
}

int32_t QMOperator::setDataParameter(int32_t, const void*, int32_t)
{
    return kStatusRefused;
}

int32_t QMOperator::setBoolParameter(int32_t, bool)
{
    return kStatusRefused;
}

QMControlValue* QMOperator::controlValueForInput(int32_t input) const
{
    if (controlValues == nullptr)
        return nullptr;
    // The input's value is an index into the vector. With 3 control values, 0 to 2 select one,
    // while -1 or 3 gives null.
    const int32_t index = getInputValue(input);
    if (index < 0 || index >= controlValues->count())
        return nullptr;
    return (*controlValues)[index];
}

double QMOperator::renderSampleRate() const
{
    return attributes != nullptr ? attributes->getRenderSampleRate() : kDefaultSampleRate;
}

// completeBytes is the size the version data must reach to be used; it has to be at least 12,
// since three 4-byte numbers are read. A shorter chunk is ignored whole and 1.4.0 stands in,
// giving 100000 + 4000 + 0 = 104000. Version 1.2.9 gives 102900 and 1.3.0 gives 103000, on either
// side of the smoother's limit of 102999.
int64_t QMOperator::storedVersionNumber(const QMSmartPtr<QMRiffPacker>& chunk, int32_t completeBytes)
{
    int64_t parts[3] = {1, 4, 0};
    const QMSmartPtr<QMRiffPacker> version = chunk ? chunk->findChild(kVersionChunkId) : QMSmartPtr<QMRiffPacker>();
    if (version && version->getData() != nullptr && version->getDataSize() >= completeBytes) {
        for (int i = 0; i < 3; ++i)
            parts[i] = readLE<int32_t>(version->getData() + 4 * i);
    }
    return parts[0] * 100000 + parts[1] * 1000 + parts[2] * 100;
}

// Waits until no block is in progress and then marks the operator inactive. The thread that runs
// the blocks must not call this from inside one, because it would wait for itself. Acquire
// ordering makes what the finished block wrote visible to the caller.
void QMOperator::withdrawProcessing()
{
    int32_t idle = 1;
    while (!inUse.compare_exchange_weak(idle, 0, std::memory_order_acq_rel, std::memory_order_acquire)) {
        if (idle == 0)
            break; // withdrawn already
        // A failed exchange stores the value it found in idle. A 2 means a block is running, so
        // the loop sleeps; a 1 is a spurious failure, which compare_exchange_weak permits, and is
        // retried at once. idle must then go back to 1, or the next exchange would expect the 2
        // and swap a running block's state to 0.
        if (idle != 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        idle = 1;
    }
}

bool QMOperator::isInputConnected(const QMOpExecDesc* execDesc, int32_t input, int32_t inputCount,
                                  double* const* inputs) const
{
    if (input < 0 || input >= inputCount || inputs == nullptr || inputs[input] == nullptr)
        return false;
    // The descriptor decides when it covers the input. Otherwise the buffer's address is compared
    // with the engine's silent buffer; the samples are not looked at, so a source that happens to
    // deliver zeros is still connected. Without attributes any non-null buffer counts.
    if (execDesc != nullptr && input < execDesc->getInputNodes().count())
        return execDesc->getInputNodes()[input] >= 0;
    return attributes == nullptr || inputs[input] != attributes->getSilentBuffer();
}

// ---------------------------------------------------------------------------------------
// Typed parameter rules

bool QMOperator::isInsideRange(const QMFRange& range, double value)
{
    // Written so that NaN fails both comparisons.
    return value >= range.start && value < range.start + range.extent;
}

bool QMOperator::hasParameterOfType(int32_t index, QMParameterType type) const
{
    // The index is tested first, so getParameterType is not asked about a parameter the class does
    // not have.
    return index >= 0 && index < getParameterCount() && getParameterType(index) == type;
}

bool QMOperator::acceptsReal(int32_t index, double value) const
{
    return hasParameterOfType(index, kParameterReal) && isInsideRange(getRealRange(index), value);
}

bool QMOperator::acceptsInteger(int32_t index, int64_t value) const
{
    // The upper end of a range is excluded: start 0 and extent 10 accept the integers 0 to 9 and
    // refuse 10.
    return hasParameterOfType(index, kParameterInteger) && isInsideRange(getIntegerRange(index), value);
}

bool QMOperator::acceptsOptionPosition(int32_t index, int32_t position) const
{
    // position counts from 0 and is not the value the block stores. With 2 options, 0 and 1 pass
    // and 2 is refused, even where 2 is a stored value such as kCenterAtHalf.
    return hasParameterOfType(index, kParameterOption) && position >= 0 && position < getOptionCount(index);
}

void QMOperator::copyIntoParameterBlock(const void* source)
{
    void* block = getParameterBlock();
    const int32_t size = getParameterBlockSize();
    // source must hold at least getParameterBlockSize() bytes; a null source leaves the block as
    // it is. memmove also allows a source that overlaps the block.
    if (source == nullptr || block == nullptr || size <= 0 || source == block)
        return;
    std::memmove(block, source, static_cast<size_t>(size));
}

void QMOperator::setPortCounts(int32_t inputs, int32_t outputs)
{
    // The qualified calls go straight to QMNetNode, past this class's setPortCount, which refuses
    // every change.
    QMNetNode::setPortCount(kInputPort, inputs);
    QMNetNode::setPortCount(kOutputPort, outputs);
}

// Lays the stored bytes over a copy of the current parameters and passes the result to
// applyParameters, which therefore runs even without stored bytes. With a 12-byte block, 8 stored
// bytes leave the last 4 at their defaults, and 20 stored bytes give their first 12. During
// construction the virtual calls reach no further than the class whose constructor is running, so
// the class that owns the block has to make this call itself.
void QMOperator::applyParametersFromChunk(const QMSmartPtr<QMRiffPacker>& chunk)
{
    const int32_t size = getParameterBlockSize();
    const void* defaults = getParameterBlock();
    std::vector<uint8_t> block;
    if (size > 0 && defaults != nullptr) {
        const uint8_t* first = static_cast<const uint8_t*>(defaults);
        block.assign(first, first + size);
    }
    const QMSmartPtr<QMRiffPacker> attr = chunk ? chunk->findChild(kAttrChunkId) : QMSmartPtr<QMRiffPacker>();
    if (attr && attr->getData() != nullptr && !block.empty()) {
        // A shorter block (older or generated patches) replaces only the leading bytes; a
        // longer one gives no more than the class's block.
        const int32_t stored = attr->getDataSize();
        const size_t taken = static_cast<size_t>(stored < size ? stored : size);
        std::memcpy(block.data(), attr->getData(), taken);
    }
    applyParameters(block.empty() ? nullptr : block.data());
}

// ---------------------------------------------------------------------------------------
// Chunk writer

void QMOperator::writeRiff(QMSmartPtr<QMRiffPacker>& out)
{
    writeRiffWithParameters(out, getParameterBlock());
}

// block is written in place of the operator's own parameters and must hold getParameterBlockSize()
// bytes unless it is null. out is assigned only once the tree is complete.
void QMOperator::writeRiffWithParameters(QMSmartPtr<QMRiffPacker>& out, const void* block)
{
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(kOperatorChunkId));
    tree->addChild(int32Chunk(kClassChunkId, getTypeId()));

    const int32_t blockSize = getParameterBlockSize();
    tree->addChild(QMSmartPtr<QMRiffPacker>(
        new QMRiffPacker(kAttrChunkId, block, block != nullptr && blockSize > 0 ? blockSize : 0)));

    tree->addChild(int64Chunk(kGuidChunkId, getId()));

    uint8_t version[16];
    const int32_t versionNumbers[4] = {1, 4, 0, 0};
    for (int i = 0; i < 4; ++i)
        writeLE<int32_t>(version + 4 * i, versionNumbers[i]);
    tree->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kVersionChunkId, version, 16)));

    QMSmartPtr<QMRiffPacker> inputs(new QMRiffPacker(kInputsChunkId));
    const int32_t inputCount = getPortCount(kInputPort);
    for (int32_t i = 0; i < inputCount; ++i) {
        // Position is the only link between these chunks and their input, so no input may be
        // skipped, not even one with default settings.
        inputs->addChild(doubleChunk(kInputScaleChunkId, getInputWeight(i)));
        inputs->addChild(int32Chunk(kInputMapChunkId, getInputValue(i)));
    }
    tree->addChild(inputs);
    out = tree;
}

// ---------------------------------------------------------------------------------------
// Listener registration

int32_t QMOperator::addLevelListener(int32_t kind, int32_t port, QMLevelTapFunction function, void* context)
{
    if (kind != kInputPort && kind != kOutputPort)
        return kStatusIndexOutOfRange;
    if (port < 0 || port >= getPortCount(kind))
        return kStatusIndexOutOfRange;
    QMVector<QMVector<QMLevelTapFunction>>& taps = kind == kInputPort ? inputLevelTaps : outputLevelTaps;
    QMVector<QMVector<void*>>& contexts = kind == kInputPort ? inputLevelTapContexts : outputLevelTapContexts;
    while (taps.count() <= port)
        taps.add(QMVector<QMLevelTapFunction>());
    while (contexts.count() <= port)
        contexts.add(QMVector<void*>());
    QMVector<QMLevelTapFunction>& portTaps = taps[port];
    QMVector<void*>& portContexts = contexts[port];
    // A null function removes every tap of this port, not a single one.
    if (function == nullptr) {
        portTaps.clear();
        portContexts.clear();
        recountListeners();
        return kStatusDone;
    }
    // Registering a function again replaces its context and moves it to the end instead of adding
    // a second entry: with taps A and B, registering A gives B, A.
    const int32_t existing = portTaps.indexOf(function);
    if (existing >= 0) {
        portTaps.removeAt(existing);
        portContexts.removeAt(existing);
    }
    // Functions and contexts stay index for index: a context list that fell short (it
    // never does through this method) is filled before appending.
    while (portContexts.count() < portTaps.count())
        portContexts.add(nullptr);
    portTaps.add(function);
    portContexts.setItemAt(portTaps.count() - 1, context);
    recountListeners();
    return kStatusDone;
}

void QMOperator::addBlockListener(QMBlockFunction function, void* context)
{
    // Block listeners are attached to output 0 alone, so an operator without outputs takes none.
    if (getPortCount(kOutputPort) <= 0)
        return;
    QMCallbackInfo<QMBlockFunction> info;
    info.function = function;
    info.context = context;
    outputBlockListeners[0].addBack(info);
    recountListeners();
}

void QMOperator::removeBlockListener(QMBlockFunction function, void* context)
{
    const int index = outputBlockListeners[0].indexOfCallback(function, context);
    if (index >= 0)
        outputBlockListeners[0].removeAt(index);
    recountListeners();
}

// Counts afresh, so every change to the tap tables or listener lists has to be followed by this
// call. The relaxed store carries the number alone and orders no access to the lists themselves.
void QMOperator::recountListeners()
{
    int32_t count = 0;
    for (const QMVector<QMLevelTapFunction>& portTaps : inputLevelTaps)
        count += portTaps.count();
    for (const QMVector<QMLevelTapFunction>& portTaps : outputLevelTaps)
        count += portTaps.count();
    for (const auto& listeners : outputBlockListeners)
        count += listeners.count();
    for (const auto& listeners : inputBlockListeners)
        count += listeners.count();
    listenerCount.store(count, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// Level taps

void QMOperator::serveListeners(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                                int32_t frames)
{
    serveTaps(inputLevelTaps, inputLevelTapContexts, inputBlockListeners, kMaxInputPorts, inputCount, inputs, frames);
    serveTaps(outputLevelTaps, outputLevelTapContexts, outputBlockListeners, kMaxOutputPorts, outputCount, outputs,
              frames);
}

void QMOperator::serveTaps(QMVector<QMVector<QMLevelTapFunction>>& taps, QMVector<QMVector<void*>>& contexts,
                           QMList<QMCallbackInfo<QMBlockFunction>>* listeners, int32_t listenerPorts,
                           int32_t bufferCount, double** buffers, int32_t frames)
{
    // Runs on the audio thread: the vectors are only indexed in place (itemAt would copy
    // a vector), and the lists are walked without changing them.
    const int32_t tapPorts = taps.count();
    const int32_t listenedPorts = bufferCount < listenerPorts ? bufferCount : listenerPorts;
    // Ports with taps are visited even when no buffer came for them. With input taps on 3 ports
    // and 2 buffers, port 2 is still visited and reports a level of 0.0; with 1 tap port and 2
    // buffers, the listeners of port 1 are still served.
    const int32_t ports = tapPorts > listenedPorts ? tapPorts : listenedPorts;
    const int64_t operatorId = getId();
    for (int32_t port = 0; port < ports; ++port) {
        const double* buffer = (buffers != nullptr && port < bufferCount) ? buffers[port] : nullptr;
        if (port < tapPorts) {
            const QMVector<QMLevelTapFunction>& portTaps = taps[port];
            const int32_t n = portTaps.count();
            // A port without a buffer is silent.
            const double level = (n > 0 && buffer != nullptr) ? levelAnalyzer().peakLevel(buffer, frames) : 0.0;
            const QMVector<void*>* portContexts = port < contexts.count() ? &contexts[port] : nullptr;
            for (int32_t j = 0; j < n; ++j) {
                const QMLevelTapFunction function = portTaps[j];
                if (function == nullptr)
                    continue;
                void* context = (portContexts != nullptr && j < portContexts->count()) ? (*portContexts)[j] : nullptr;
                // The peak is passed as the address of level turned into an integer, so the
                // function has to read the double during the call; the variable is gone once the
                // port is done. The taps of a port share one measurement.
                function(context, operatorId, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&level)), 0);
            }
        }
        // Block listeners are served on every port that has a buffer, whether or not a
        // level tap is registered there, so a listener is never silently starved.
        if (port < listenerPorts && buffer != nullptr) {
            listeners[port].forEach([&](const QMCallbackInfo<QMBlockFunction>& info) {
                if (info.function != nullptr)
                    info.function(info.context, operatorId, nullptr, nullptr, buffer, frames);
            });
        }
    }
}

// ---------------------------------------------------------------------------------------
// Block helpers

void multiplyInPlace(double* dst, const double* src, int32_t n)
{
    // Four samples at a time, then the rest one by one: n = 10 takes i = 0 and 4 in the first loop
    // and 8 and 9 in the second. An n of 0 does nothing.
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        dst[i] = dst[i] * src[i];
        dst[i + 1] = dst[i + 1] * src[i + 1];
        dst[i + 2] = dst[i + 2] * src[i + 2];
        dst[i + 3] = dst[i + 3] * src[i + 3];
    }
    for (; i < n; ++i)
        dst[i] = dst[i] * src[i];
}

void scaleBlock(double* dst, const double* src, double gain, int32_t n)
{
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        dst[i] = src[i] * gain;
        dst[i + 1] = src[i + 1] * gain;
        dst[i + 2] = src[i + 2] * gain;
        dst[i + 3] = src[i + 3] * gain;
    }
    for (; i < n; ++i)
        dst[i] = src[i] * gain;
}

namespace {

// The gain of sample i of a ramp over n samples, formed the same way for every sample so
// that the unrolled loops match the plain one exactly.
inline double rampGain(double gainStart, double difference, int32_t i, int32_t n)
{
    // i stays below n, so the end gain is not reached inside the block: from 0 to 1 over 4 samples
    // gives 0, 0.25, 0.5 and 0.75, and a next block starting at 1 continues the line.
    return gainStart + static_cast<double>(i) * difference / static_cast<double>(n);
}

} // namespace

void scaleWithRamp(double* dst, const double* src, double gainStart, double gainEnd, int32_t n)
{
    // With equal gains the ramp would give gainStart for every sample, so the constant loop
    // replaces it and saves a division per sample.
    if (gainEnd == gainStart) {
        scaleBlock(dst, src, gainStart, n);
        return;
    }
    const double difference = gainEnd - gainStart;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        dst[i] = src[i] * rampGain(gainStart, difference, i, n);
        dst[i + 1] = src[i + 1] * rampGain(gainStart, difference, i + 1, n);
        dst[i + 2] = src[i + 2] * rampGain(gainStart, difference, i + 2, n);
        dst[i + 3] = src[i + 3] * rampGain(gainStart, difference, i + 3, n);
    }
    for (; i < n; ++i)
        dst[i] = src[i] * rampGain(gainStart, difference, i, n);
}

// dst is a factor as well as the result, so it must already hold the block to be multiplied: dst
// 0.5, src 2 and gain 3 give 3. Both loops multiply in the same order, so rounding does not depend
// on which one handles a sample.
void multiplyWithGain(double* dst, const double* src, double gain, int32_t n)
{
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        dst[i] = src[i] * gain * dst[i];
        dst[i + 1] = src[i + 1] * gain * dst[i + 1];
        dst[i + 2] = src[i + 2] * gain * dst[i + 2];
        dst[i + 3] = src[i + 3] * gain * dst[i + 3];
    }
    for (; i < n; ++i)
        dst[i] = src[i] * gain * dst[i];
}

// Here too dst must be filled beforehand. With dst all 2, src all 1 and a gain from 1 to 0 over 4
// samples, the result is 2, 1.5, 1 and 0.5.
void multiplyWithRamp(double* dst, const double* src, double gainStart, double gainEnd, int32_t n)
{
    if (gainEnd == gainStart) {
        multiplyWithGain(dst, src, gainStart, n);
        return;
    }
    const double difference = gainEnd - gainStart;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        dst[i] = src[i] * rampGain(gainStart, difference, i, n) * dst[i];
        dst[i + 1] = src[i + 1] * rampGain(gainStart, difference, i + 1, n) * dst[i + 1];
        dst[i + 2] = src[i + 2] * rampGain(gainStart, difference, i + 2, n) * dst[i + 2];
        dst[i + 3] = src[i + 3] * rampGain(gainStart, difference, i + 3, n) * dst[i + 3];
    }
    for (; i < n; ++i)
        dst[i] = src[i] * rampGain(gainStart, difference, i, n) * dst[i];
}

} // namespace quillmere
