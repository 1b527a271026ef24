/*
 * Renders one voice as up to four parallel operator networks and owns the buffers and fade records
 * they need. Switching a layer on allocates one block of port buffers and writes pointers into it
 * into the steps of the layer's compiled order, so rendering only has to walk those steps. Each
 * step holds two sets of pointers; pingPong picks one per block, which lets a feedback input read
 * the block before. A layer renders only while its state is 0 and its present order is the one its
 * pointers were made for. Fades count down during rendering and put the layer in state 2 at their
 * end.
 */
#include "synth/patch/QMPolyPatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dsp/QMDspBase.h"
#include "foundation/QMNetNode.h"
#include "foundation/QMNetRoute.h"
#include "foundation/QMNetworkInfo.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/operators/QMOpMidiKeyIn.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMOpExecDesc.h"
#include "synth/patch/QMPolyPatchInfo.h"

namespace quillmere {

namespace {

// All 16 entries must exist from the start, because clearCopy and exchangeLayer index them without
// checking a count.
QMVector<QMString> emptyTexts()
{
    QMVector<QMString> texts;
    for (int32_t i = 0; i < QMPolyPatch::kParameterTextCount; ++i)
        texts.add(QMString());
    return texts;
}

// A fade's gain never goes below silence or above full level, and a step that is not a
// number counts as silence rather than spreading NaN into every other voice of the part.
double boundedGain(double gain)
{
    // The negated comparison is what catches NaN: NaN > 0.0 is false and lands here, while a test
    // for gain <= 0.0 would let it through.
    if (!(gain > 0.0))
        return 0.0;
    return gain < 1.0 ? gain : 1.0;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Construction

int32_t QMPolyPatch::layerCountOf(const QMRenderEngineAttributes* engineAttributes)
{
    // The fade records are a fixed array of 4: an engine asking for more layers gets 4.
    if (engineAttributes == nullptr)
        return 0;
    return std::clamp(engineAttributes->getLayerSlotsPerPart(), 0, kMaxLayers);
}

// The base is built before attributes is set, so layerCountOf is static and gets the constructor's
// argument instead of reading the member.
QMPolyPatch::QMPolyPatch(QMRenderEngineAttributes* engineAttributes)
    : QMNetwork(layerCountOf(engineAttributes)), attributes(engineAttributes)
{
    const int32_t n = getCopyCount();
    outputNodeIndexes.setDefaultItem(-1);
    layerBuffers.setDefaultItem(nullptr);
    layerBufferLengths.setDefaultItem(0);
    for (std::atomic<PATCH_STATE_t>& state : layerStates)
        state.store(kLayerInactive, std::memory_order_relaxed);
    savedLayerStates.setDefaultItem(kLayerInactive);
    for (int32_t layer = 0; layer < n; ++layer) {
        outputNodeIndexes.add(-1);
        layerBuffers.add(nullptr);
        layerBufferLengths.add(0);
    }
    // Four fade records, saved states and text sets whatever the layer count.
    for (int32_t i = 0; i < kMaxLayers; ++i) {
        qm_layer_fade& fade = layerFades[i];
        fade.fading = 0;
        fade.remainingBlocks = -1;
        fade.step = 0.0;
        for (double*& buffer : fade.channelBuffers)
            buffer = nullptr;
        savedLayerStates.add(kLayerInactive);
        parameterNames.add(emptyTexts());
        parameterDescriptions.add(emptyTexts());
    }
}

// The control pointers are copied as they are, so both voices read the same controls. boundInfos
// and channelBufferCount are left out on purpose of the list: the copy starts unbound, and render
// skips its layers until activation has bound them.
QMPolyPatch::QMPolyPatch(const QMPolyPatch& other)
    : QMNetwork(other),
      savedLayerStates(other.savedLayerStates),
      lastKey(other.lastKey),
      pitchControl(other.pitchControl),
      layerFadeControls(other.layerFadeControls),
      parameterControls(other.parameterControls),
      parameterNames(other.parameterNames),
      parameterDescriptions(other.parameterDescriptions),
      bindInputsOnPrepare(other.bindInputsOnPrepare),
      attributes(other.attributes),
      outputNodeIndexes(other.outputNodeIndexes),
      pingPong(other.pingPong),
      audioInputPlayed(other.audioInputPlayed),
      cleanStartPending(other.cleanStartPending)
{
    for (int32_t i = 0; i < kMaxLayers; ++i)
        layerStates[i].store(other.getLayerState(i), std::memory_order_relaxed);
    // Buffers are never shared: the copy's layers and channels get their own blocks when
    // it is activated.
    layerBuffers.setDefaultItem(nullptr);
    layerBufferLengths.setDefaultItem(0);
    for (int32_t layer = 0; layer < getCopyCount(); ++layer) {
        layerBuffers.add(nullptr);
        layerBufferLengths.add(0);
    }
    for (int32_t i = 0; i < kMaxLayers; ++i) {
        // This copies the channel pointers too, so they must be nulled right after it; otherwise
        // both voices would delete the same blocks.
        layerFades[i] = other.layerFades[i];
        for (double*& buffer : layerFades[i].channelBuffers)
            buffer = nullptr;
    }
}

// The layers are switched off here while their nodes still exist, since the base class destructor
// runs only after this body. The attributes are read as well, so they must still be alive.
QMPolyPatch::~QMPolyPatch()
{
    const int32_t attributeLayers = layerCountOf(attributes);
    for (int32_t layer = 0; layer < attributeLayers; ++layer)
        setCopyActive(layer, false);
    for (int32_t layer = 0; layer < getCopyCount(); ++layer)
        setCopyActive(layer, false);
    QMObject::setActive(false);
    activateVoice(false);
    // The network deletes the nodes and routes.
}

QMPolyPatch* QMPolyPatch::clone() const
{
    return new QMPolyPatch(*this);
}

// ---------------------------------------------------------------------------------------
// Activation and layer buffers

void QMPolyPatch::reset()
{
    QMNetwork::reset();
    const int32_t attributeLayers = layerCountOf(attributes);
    for (int32_t layer = 0; layer < attributeLayers; ++layer)
        clearLayerBuffers(layer);
    pingPong = 0;
}

void QMPolyPatch::setActive(bool on)
{
    QMNetwork::setActive(on);
    activateVoice(on);
}

// Walks all four records and all eight channels whatever number was allocated: unused entries are
// null, and delete[] does nothing for null.
void QMPolyPatch::freeChannelBuffers()
{
    for (qm_layer_fade& fade : layerFades)
        for (double*& buffer : fade.channelBuffers) {
            delete[] buffer;
            buffer = nullptr;
        }
    // With the count at 0, render ends a running fade instead of mixing it through freed blocks.
    channelBufferCount = 0;
}

void QMPolyPatch::activateVoice(bool on)
{
    pingPong = 0;
    // States are saved only on the way down, so switching on brings back what was sounding at the
    // last switch-off. In a newly constructed voice the saved states are all inactive and nothing
    // comes back.
    if (!on)
        for (int32_t i = 0; i < kMaxLayers; ++i)
            savedLayerStates.setItemAt(i, getLayerState(i));
    // Freed when switching on as well, or a second switch-on would overwrite the pointers and leak
    // the blocks.
    freeChannelBuffers();
    if (!on)
        return;

    // Limited to the 8 entries of channelBuffers. Without attributes there are 0 channels, and a
    // fade then ends at the next render instead of ramping.
    const int32_t channels =
        attributes != nullptr ? std::clamp(attributes->getOutputChannelCount(), 0, kMaxChannels) : 0;
    for (int32_t layer = 0; layer < getCopyCount(); ++layer) {
        qm_layer_fade& fade = layerFades[layer];
        for (int32_t c = 0; c < channels; ++c)
            fade.channelBuffers[c] = new double[kBlockFrames]();
        fade.fading = 0;
        fade.remainingBlocks = -1;
        fade.step = 0.0;
    }
    channelBufferCount = channels;
    for (int32_t layer = 0; layer < getCopyCount(); ++layer) {
        if (savedLayerStates.itemAt(layer) == kLayerActive) {
            // Buffers are bound before the state is set. The block count of 1 passed to
            // activateLayer has no effect when switching on.
            setCopyActive(layer, true);
            activateLayer(layer, 1, true);
        }
    }
}

// Buffers are replaced even when the layer is already on, so the same call serves to rebuild them
// after the layer has been compiled again.
void QMPolyPatch::setCopyActive(int32_t layer, bool on)
{
    if (!isLayer(layer))
        return;
    double* buffer = layerBuffers[layer];
    if (buffer != nullptr) {
        delete[] buffer;
        layerBuffers[layer] = nullptr;
        layerBufferLengths[layer] = 0;
    }
    // The step tables still point into the block just deleted, so they are cleared before anything
    // else happens.
    bindBuffers(layer, false);
    // A fade that was running ends at the next render (state 2): its count is gone.
    layerFades[layer].remainingBlocks = -1;

    if (on) {
        QMSmartPtr<QMNetworkInfo> info = getNetworkInfo(layer);
        if (info) {
            // The info's counter is taken as the number of output slots. With 3 slots the block is
            // 3 * 512 = 1536 doubles, and slot 2 has its buffer A at 1024 and its buffer B at
            // 1280.
            const int32_t slots = std::max(0, info->getCounter());
            const int64_t length = static_cast<int64_t>(slots) * kSlotDoubles;
            if (length > 0) {
                layerBuffers[layer] = new double[static_cast<size_t>(length)]();
                layerBufferLengths[layer] = static_cast<int32_t>(length);
            }
            // Binding is tried even when no block was allocated, because an order whose steps have
            // no output slots can still be valid.
            bindBuffers(layer, true);
        }
    }
    // Comes last so that the operators are switched on with their buffers and tables already in
    // place.
    QMNetwork::setCopyActive(layer, on);
}

void QMPolyPatch::clearLayerBuffers(int32_t layer)
{
    if (!isLayer(layer))
        return;
    // The fading flag stays as it is. A fade with the flag set but no count is ended by the next
    // render, which puts the layer in state 2.
    layerFades[layer].remainingBlocks = -1;
    double* buffer = layerBuffers[layer];
    if (buffer != nullptr)
        std::fill(buffer, buffer + layerBufferLengths[layer], 0.0);
}

void QMPolyPatch::unbindSteps(QMNetworkInfo* info)
{
    if (info == nullptr)
        return;
    const int32_t count = info->getExecDescCount();
    for (int32_t i = 0; i < count; ++i)
        if (auto* desc = dynamic_cast<QMOpExecDesc*>(info->getExecDesc(i)))
            desc->clearBinding();
}

// The first pass only checks and the second only writes, so a refusal leaves the tables as they
// were and the caller clears them. The second pass can use static casts because the first has
// proved the types.
bool QMPolyPatch::bindSteps(int32_t layer, QMPolyPatchInfo& info)
{
    const int32_t count = info.getExecDescCount();
    double* base = layerBuffers.itemAt(layer);
    // Derived from the block really allocated, not from the order: 1536 / 512 gives 3, so slots 0
    // to 2 are accepted and 3 is refused.
    const int32_t slots = layerBufferLengths.itemAt(layer) / kSlotDoubles;
    // Every step must be a voice patch step naming an operator whose outputs have slots
    // in the block, or none is bound: a half-bound order would hand null buffers to
    // operators (an order kept from before the layer was edited can name nodes and slots
    // that are no longer there).
    for (int32_t i = 0; i < count; ++i) {
        auto* desc = dynamic_cast<QMOpExecDesc*>(info.getExecDesc(i));
        if (desc == nullptr || dynamic_cast<QMOperator*>(getNode(layer, desc->getNodeIndex())) == nullptr)
            return false;
        const QMVector<int32_t>& outputSlots = desc->getOutputSlots();
        for (int32_t k = 0; k < outputSlots.count(); ++k)
            if (outputSlots[k] < 0 || outputSlots[k] >= slots)
                return false;
    }
    // The step tables hold non-const pointers, hence the cast. One block serves all unconnected
    // inputs, so operators must not write to their inputs. Without attributes those inputs are
    // null.
    double* silent = attributes != nullptr ? const_cast<double*>(attributes->getSilentBuffer()) : nullptr;
    auto slotBuffer = [base, slots](int32_t slot) -> double* {
        return (base != nullptr && slot >= 0 && slot < slots) ? base + static_cast<int64_t>(slot) * kSlotDoubles
                                                               : nullptr;
    };

    for (int32_t i = 0; i < count; ++i) {
        auto* desc = static_cast<QMOpExecDesc*>(info.getExecDesc(i));
        desc->clearBinding();
        desc->op = static_cast<QMOperator*>(getNode(layer, desc->getNodeIndex()));
        // Kept in the step so that renderLayer can choose its branch without asking the operator
        // in each block.
        desc->opType = desc->op->getTypeId();

        const QMVector<int32_t>& outputSlots = desc->getOutputSlots();
        // The tables are fixed arrays, so a step with more ports than kMaxOutputs runs with the
        // lower count.
        desc->outputCount = std::min(outputSlots.count(), QMOpExecDesc::kMaxOutputs);
        for (int32_t k = 0; k < desc->outputCount; ++k) {
            double* t = slotBuffer(outputSlots[k]);
            desc->outputs[0][k] = t;
            // Set 0 writes the first half of the slot and set 1 the second, so what a step writes
            // in one block is still there during the next.
            desc->outputs[1][k] = t != nullptr ? t + kBlockFrames : nullptr;
        }

        const QMVector<int32_t>& sourceNodes = desc->getInputNodes();
        const QMVector<int32_t>& sourcePorts = desc->getInputPorts();
        desc->inputCount = std::min(sourceNodes.count(), QMOpExecDesc::kMaxInputs);
        for (int32_t j = 0; j < desc->inputCount; ++j) {
            const int32_t source = sourceNodes[j];
            const int32_t port = sourcePorts.itemAt(j);
            double* t = nullptr;
            if (source >= 0 && port >= 0) {
                // The source's own step gives the slot of the port it feeds from.
                for (int32_t s = 0; s < count; ++s) {
                    const QMNodeExecDesc* from = info.getExecDesc(s);
                    if (from->getNodeIndex() != source)
                        continue;
                    if (port < from->getOutputSlots().count())
                        t = slotBuffer(from->getOutputSlots()[port]);
                    break;
                }
            }
            if (t == nullptr) {
                // Unconnected (or a source port without a slot): the shared silent block.
                desc->inputs[0][j] = silent;
                desc->inputs[1][j] = silent;
            } else if (desc->getFeedbackFlags().itemAt(j) != 0) {
                // Reads the other set: what the source wrote one block earlier.
                desc->inputs[0][j] = t + kBlockFrames;
                // When pingPong is 0, the source writes t while this input reads t + 256, which
                // was written when pingPong was 1. The result is therefore the same whether the
                // source's step runs before or after this one.
                desc->inputs[1][j] = t;
            } else {
                // Reads what the source writes in the same block, so the source's step has to come
                // earlier in the order.
                desc->inputs[0][j] = t;
                desc->inputs[1][j] = t + kBlockFrames;
            }
        }
    }
    return true;
}

void QMPolyPatch::bindBuffers(int32_t layer, bool bind)
{
    if (!isLayer(layer))
        return;
    QMSmartPtr<QMNetworkInfo> info = getNetworkInfo(layer);
    if (!bind) {
        unbindSteps(info.get());
        // If the layer was compiled again since it was bound, the older order still holds pointers
        // too. boundInfos has kept it alive, so it is cleared before the reference goes.
        if (boundInfos[layer] && boundInfos[layer].get() != info.get())
            unbindSteps(boundInfos[layer].get());
        boundInfos[layer].release();
        return;
    }
    QMSmartPtr<QMPolyPatchInfo> patchInfo = QMSmartPtr<QMPolyPatchInfo>::castFrom(info);
    if (!patchInfo || !bindSteps(layer, *patchInfo)) {
        // Tables and reference are dropped together, so isLayerBound turns false and render passes
        // over the layer.
        unbindSteps(info.get());
        boundInfos[layer].release();
        return;
    }
    // Set only after every step is bound, because render takes a match with this reference as
    // proof that the operator pointers can be used.
    boundInfos[layer] = patchInfo;
}

bool QMPolyPatch::isLayerBound(int32_t layer) const
{
    if (!isLayer(layer) || !boundInfos[layer])
        return false;
    // Compares identity, not content: a newly compiled order with the same steps still counts as
    // unbound, since its own tables have not been filled.
    return static_cast<QMNetworkInfo*>(boundInfos[layer].get()) == peekNetworkInfo(layer);
}

// Setting a control on the voice only stores the pointer there. Operators see a changed control
// after this has run again for their layer.
void QMPolyPatch::bindOperatorControls(int32_t layer)
{
    const int32_t count = getNodeCount(layer);
    for (int32_t i = 0; i < count; ++i) {
        auto* op = dynamic_cast<QMOperator*>(getNode(layer, i));
        if (op == nullptr)
            continue;
        op->setControlValues(parameterControls);
        op->bindControl(pitchControl);
    }
}

void QMPolyPatch::prepareLayer(int32_t layer)
{
    if (!isLayer(layer))
        return;
    // With no compiled order there are no steps to bind, but the call still frees old buffers and
    // switches the copy on.
    if (getNetworkInfo(layer).isNull()) {
        setCopyActive(layer, true);
        return;
    }
    // The operators read their controls when they are switched on, so controls and
    // parameter bindings are settled before the layer is activated.
    bindOperatorControls(layer);
    // One flag serves the whole voice, not each layer. It is cleared once used, so preparing again
    // keeps the numbering the inputs have by then.
    if (bindInputsOnPrepare == 1) {
        assignParameterInputs(layer);
        bindInputsOnPrepare = 0;
    }
    // In an inactive voice the layer gets no buffers yet; activateVoice allocates them later for
    // layers whose saved state is 0.
    if (isActive())
        setCopyActive(layer, true);
}

void QMPolyPatch::clearCopy(int32_t layer)
{
    QMNetwork::clearCopy(layer);
    if (!isLayer(layer))
        return;
    outputNodeIndexes.setItemAt(layer, -1);
    qm_layer_fade& fade = layerFades[layer];
    fade.fading = 0;
    fade.remainingBlocks = -1;
    fade.step = 1.0;
    for (int32_t i = 0; i < kParameterTextCount; ++i) {
        parameterNames[layer][i] = QMString();
        parameterDescriptions[layer][i] = QMString();
    }
    // Also releases the bound order. The layer state is not changed, but an unbound layer is
    // skipped by render even in state 0.
    setCopyActive(layer, false);
}

// The order has to be of this type: bindBuffers refuses another kind, and the layer would stay
// silent.
QMSmartPtr<QMNetworkInfo> QMPolyPatch::createNetworkInfo() const
{
    return QMSmartPtr<QMNetworkInfo>(new QMPolyPatchInfo());
}

void QMPolyPatch::swapCopies(int32_t a, int32_t b)
{
    if (!isLayer(a) || !isLayer(b) || a == b)
        return;
    QMNetwork::swapCopies(a, b);
    // std::atomic cannot be copied or handed to std::swap, so the states are exchanged through
    // loads and stores.
    const PATCH_STATE_t stateA = getLayerState(a);
    setLayerState(a, getLayerState(b));
    setLayerState(b, stateA);
    layerBuffers.swapItems(a, b);
    layerBufferLengths.swapItems(a, b);
    outputNodeIndexes.swapItems(a, b);
    parameterNames.swapItems(a, b);
    parameterDescriptions.swapItems(a, b);
    // The scratch blocks move with the records here. Both belong to this voice, so ownership does
    // not change as it would in exchangeLayer.
    std::swap(layerFades[a], layerFades[b]);
    // Each bound order has to follow its copy; otherwise both layers would fail render's identity
    // check and fall silent.
    boundInfos[a].swap(boundInfos[b]);
}

void QMPolyPatch::exchangeLayer(int32_t layer, QMPolyPatch& other, int32_t otherLayer)
{
    if (&other == this || !isLayer(layer) || !other.isLayer(otherLayer))
        return;
    QMNetwork::exchangeCopy(layer, other, otherLayer);
    std::swap(layerBuffers[layer], other.layerBuffers[otherLayer]);
    std::swap(layerBufferLengths[layer], other.layerBufferLengths[otherLayer]);
    std::swap(outputNodeIndexes[layer], other.outputNodeIndexes[otherLayer]);
    for (int32_t i = 0; i < kParameterTextCount; ++i) {
        std::swap(parameterNames[layer][i], other.parameterNames[otherLayer][i]);
        std::swap(parameterDescriptions[layer][i], other.parameterDescriptions[otherLayer][i]);
    }
    // The counts go with the content; the blocks a fade mixes through stay with their voice.
    qm_layer_fade& mine = layerFades[layer];
    qm_layer_fade& theirs = other.layerFades[otherLayer];
    std::swap(mine.fading, theirs.fading);
    std::swap(mine.remainingBlocks, theirs.remainingBlocks);
    std::swap(mine.step, theirs.step);
    // The tables point into the port block that has moved along with the order, so nothing needs
    // to be bound again and nothing is allocated.
    boundInfos[layer].swap(other.boundInfos[otherLayer]);
}

int64_t QMPolyPatch::getLayerHeapBytes(int32_t layer) const
{
    if (!isLayer(layer))
        return 0;
    // A layer with 3 output slots counts 1536 * 8 = 12288 bytes here, before its operators and
    // routes.
    int64_t bytes = static_cast<int64_t>(layerBufferLengths.itemAt(layer)) * static_cast<int64_t>(sizeof(double));
    const int32_t count = getNodeCount(layer);
    for (int32_t i = 0; i < count; ++i)
        if (const auto* op = dynamic_cast<const QMOperator*>(getNode(layer, i)))
            bytes += static_cast<int64_t>(op->getHeapBytes());
    bytes += static_cast<int64_t>(getRouteCount(layer)) * static_cast<int64_t>(sizeof(QMNetRoute));
    return bytes;
}

bool QMPolyPatch::hasNodes(int32_t layer) const
{
    return getNodeCount(layer) > 0;
}

// ---------------------------------------------------------------------------------------
// Controls and texts

void QMPolyPatch::setPitchControl(QMControlValue* control)
{
    pitchControl = control;
}

void QMPolyPatch::setLayerFadeControls(QMVector<QMControlValue*>* controls)
{
    layerFadeControls = controls;
}

// The vector stays the caller's: the voice never deletes it but reads it again in parameterCount,
// so it must live as long as it is set here.
void QMPolyPatch::setParameterControls(QMVector<QMControlValue*>* controls)
{
    parameterControls = controls;
}

int32_t QMPolyPatch::parameterCount() const
{
    if (parameterControls != nullptr)
        return parameterControls->count();
    return attributes != nullptr ? attributes->getParameterSlotsPerPart() : kParameterTextCount;
}

QMSmartPtr<QMString> QMPolyPatch::getParameterName(int32_t layer, int32_t index) const
{
    // Checked against the text sets, of which there are four whatever the copy count. Layer 3 of a
    // one-layer voice thus answers an empty text, not a null pointer.
    if (layer < 0 || layer >= parameterNames.count() || index < 0 || index >= parameterNames[layer].count())
        return QMSmartPtr<QMString>();
    return QMSmartPtr<QMString>(new QMString(parameterNames[layer][index]));
}

QMSmartPtr<QMString> QMPolyPatch::getParameterDescription(int32_t layer, int32_t index) const
{
    if (layer < 0 || layer >= parameterDescriptions.count() || index < 0
        || index >= parameterDescriptions[layer].count())
        return QMSmartPtr<QMString>();
    return QMSmartPtr<QMString>(new QMString(parameterDescriptions[layer][index]));
}

const qm_layer_fade& QMPolyPatch::getLayerFade(int32_t layer) const
{
    return layerFades[(layer >= 0 && layer < kMaxLayers) ? layer : 0];
}

// ---------------------------------------------------------------------------------------
// Layer states and fades (audio thread)

QMPolyPatch::PATCH_STATE_t QMPolyPatch::getLayerState(int32_t layer) const
{
    return layer >= 0 && layer < kMaxLayers ? layerStates[layer].load(std::memory_order_relaxed) : kLayerInactive;
}

void QMPolyPatch::setLayerState(int32_t layer, PATCH_STATE_t state)
{
    if (layer >= 0 && layer < kMaxLayers)
        layerStates[layer].store(state, std::memory_order_relaxed);
}

// Leaves the layer state alone, which endFade changes as well. There is no range check, so callers
// must pass a layer from 0 to 3.
void QMPolyPatch::idleFade(int32_t layer)
{
    qm_layer_fade& fade = layerFades[layer];
    fade.fading = 0;
    fade.remainingBlocks = -1;
    fade.step = 1.0;
}

void QMPolyPatch::endFade(int32_t layer)
{
    idleFade(layer);
    setLayerState(layer, kLayerInactive);
}

void QMPolyPatch::resetLayerStates()
{
    const int32_t attributeLayers = layerCountOf(attributes);
    for (int32_t layer = 0; layer < attributeLayers; ++layer)
        setLayerState(layer, kLayerActive);
    // Only marks the voice. Buffers, operators and fade records keep their contents until the next
    // noteOn, so a fade still running goes on if the voice is rendered before that.
    cleanStartPending = true;
}

void QMPolyPatch::activateLayer(int32_t layer, int32_t fadeBlocks, bool on)
{
    if (!isLayer(layer))
        return;
    if (getNetworkInfo(layer).isNull()) {
        setLayerState(layer, kLayerInactive);
        return;
    }
    if (on) {
        setLayerState(layer, kLayerActive);
        // The count goes too: a later fade must start from full level, not from a count
        // left by the abandoned fade (which would scale the layer above full level).
        idleFade(layer);
        return;
    }
    // Negative counts go this way too, and startFade ends the layer at once for them.
    if (fadeBlocks != 0) {
        startFade(layer, fadeBlocks);
        return;
    }
    if (getLayerState(layer) == kLayerActive)
        setLayerState(layer, kLayerInactive);
    idleFade(layer);
}

void QMPolyPatch::startFade(int32_t layer, int32_t blocks)
{
    if (!isLayer(layer))
        return;
    // No block to fade over: the layer ends now rather than with a gain of 1 / 0.
    if (blocks <= 0) {
        if (getLayerState(layer) == kLayerActive)
            setLayerState(layer, kLayerInactive);
        idleFade(layer);
        return;
    }
    qm_layer_fade& fade = layerFades[layer];
    // Both conditions are needed: after clearLayerBuffers the flag can be 1 with a count of -1,
    // and such a record starts a new fade from full level.
    const bool running = fade.fading == 1 && fade.remainingBlocks >= 1;
    fade.fading = 1;
    if (!running) {
        fade.remainingBlocks = blocks;
        // The division is done in float and then widened. For 3 blocks the step is about
        // 0.33333334, and 3 * step lies just above 1.0; boundedGain brings that back to full
        // level.
        fade.step = static_cast<double>(1.0f / static_cast<float>(blocks));
        return;
    }
    // Continue from the present gain and end no later than asked.
    const int32_t remaining = std::min(blocks, fade.remainingBlocks);
    // Must be computed before the count is overwritten. In an 8-block fade with 6 blocks left the
    // gain is 6 * 0.125 = 0.75; asked to end in 3, the step becomes 0.75 / 3 = 0.25, so 3 * 0.25
    // is again 0.75. Asked for 10, it keeps its 6 blocks and its step.
    fade.step = static_cast<double>(fade.remainingBlocks) * fade.step / static_cast<double>(remaining);
    fade.remainingBlocks = remaining;
}

// ---------------------------------------------------------------------------------------
// Notes and rendering (audio thread)

void QMPolyPatch::startClean()
{
    cleanStartPending = false;
    reset();
    for (int32_t layer = 0; layer < getCopyCount(); ++layer) {
        const int32_t count = getNodeCount(layer);
        for (int32_t i = 0; i < count; ++i) {
            auto* op = dynamic_cast<QMOperator*>(getNode(layer, i));
            if (op != nullptr && op->getTypeId() == kClassIdMidiKeyIn)
                static_cast<QMOpMidiKeyIn*>(op)->clearSmoothers();
        }
    }
    // reset() has set the counts to -1 but left the fading flags. Without this, the next render
    // would end a layer that resetLayerStates has just put in state 0.
    for (int32_t layer = 0; layer < kMaxLayers; ++layer)
        idleFade(layer);
}

void QMPolyPatch::noteOn(int32_t key, double velocity)
{
    // Has to come before the operators get the note, as the reset would wipe the state that the
    // new note sets up.
    if (cleanStartPending)
        startClean();
    lastKey = key;
    // Engine keys are MIDI keys + 1; the key input's table is in MIDI keys.
    const int32_t midiKey = key > INT32_MIN ? key - 1 : key;
    for (int32_t layer = 0; layer < getCopyCount(); ++layer) {
        if (getLayerState(layer) != kLayerActive)
            continue;
        const int32_t count = getNodeCount(layer);
        for (int32_t i = 0; i < count; ++i) {
            auto* op = dynamic_cast<QMOperator*>(getNode(layer, i));
            if (op == nullptr)
                continue;
            // Engine key 70 reaches a MIDI key input as 69 and other operators as 70; engine key 0
            // reaches it as -1. INT32_MIN is passed on unchanged because subtracting 1 would
            // overflow.
            op->noteEvent(op->getTypeId() == kClassIdMidiKeyIn ? midiKey : key, velocity);
        }
    }
}

void QMPolyPatch::release()
{
    // Goes through all layers, not only those in state 0 as noteOn does: a layer may have been
    // switched off after its note began and must not still be held when it comes back.
    for (int32_t layer = 0; layer < getCopyCount(); ++layer) {
        const int32_t count = getNodeCount(layer);
        for (int32_t i = 0; i < count; ++i)
            if (auto* op = dynamic_cast<QMOperator*>(getNode(layer, i)))
                op->release();
    }
}

bool QMPolyPatch::isFinished() const
{
    for (int32_t layer = 0; layer < getCopyCount(); ++layer) {
        // Only layers that render can ramp down: one switched off, or not bound to its
        // present order, would otherwise hold the voice (and its pool slot) for good.
        if (getLayerState(layer) != kLayerActive || !isLayerBound(layer))
            continue;
        const QMNetworkInfo* info = peekNetworkInfo(layer);
        if (info == nullptr)
            continue;
        // Asks the operators that have a step in the order, since render processes no others.
        const int32_t count = info->getExecDescCount();
        for (int32_t i = 0; i < count; ++i) {
            const QMNodeExecDesc* desc = info->getExecDesc(i);
            const auto* op = desc != nullptr ? dynamic_cast<const QMOperator*>(getNode(layer, desc->getNodeIndex()))
                                             : nullptr;
            if (op != nullptr && !op->isFinished())
                return false;
        }
    }
    // A voice with no layer that renders gets here without asking an operator and counts as
    // finished.
    return true;
}

// The setting is kept in the operators, not in the voice, so operators added afterwards do not
// have it until this is called again. Layers in state 2 are included.
void QMPolyPatch::setLevelTapsEnabled(bool on)
{
    for (int32_t layer = 0; layer < getCopyCount(); ++layer) {
        const int32_t count = getNodeCount(layer);
        for (int32_t i = 0; i < count; ++i)
            if (auto* op = dynamic_cast<QMOperator*>(getNode(layer, i)))
                op->setLevelTapsEnabled(on);
    }
}

void QMPolyPatch::render(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                         int32_t)
{
    // Port and scratch buffers hold one block per set, so a longer request is cut to 256 frames
    // and a negative one becomes 0.
    const int32_t n = std::clamp(frames, 0, kBlockFrames);
    audioInputPlayed = false;
    for (int32_t layer = 0; layer < getCopyCount(); ++layer) {
        if (getLayerState(layer) != kLayerActive)
            continue;
        QMPolyPatchInfo* info = boundInfos[layer].get();
        // Only the order the buffers were bound to is run (see boundInfos).
        if (info == nullptr || static_cast<QMNetworkInfo*>(info) != peekNetworkInfo(layer))
            continue;
        const qm_layer_fade& fade = layerFades[layer];
        // A fade whose count was taken away (buffers cleared or rebound) or that has no
        // scratch blocks to mix through ends here: the layer was on its way out.
        if (fade.fading == 1 && (fade.remainingBlocks < 1 || channelBufferCount == 0)) {
            endFade(layer);
            continue;
        }
        renderLayer(layer, *info, inputCount, inputs, outputCount, outputs, n);
    }
    // Flipped once, after the last layer: within a block all steps must use the same set, or an
    // input would read a buffer its source has not just written.
    pingPong = 1 - pingPong;
}

void QMPolyPatch::renderLayer(int32_t layer, QMPolyPatchInfo& info, int32_t inputCount, double** inputs,
                              int32_t outputCount, double** outputs, int32_t frames)
{
    const int32_t set = pingPong;
    const int32_t count = info.getExecDescCount();
    for (int32_t i = 0; i < count; ++i) {
        // The static cast and the stored operator pointer rely on the check in render that this
        // order is the bound one.
        auto* d = static_cast<QMOpExecDesc*>(info.getExecDesc(i));
        QMOperator* op = d->op;
        const int32_t type = d->opType;
        if (type == kClassIdOutput) {
            qm_layer_fade& fade = layerFades[layer];
            if (fade.fading != 1) {
                op->process(d->inputCount, d->inputs[set], outputCount, outputs, frames, d);
                continue;
            }
            const int32_t channels = std::clamp(outputCount, 0, channelBufferCount);
            // The output operator adds to its target, as the unfaded path shows by giving it the
            // shared outputs, so the scratch blocks must start from zero.
            for (int32_t c = 0; c < channels; ++c)
                std::fill(fade.channelBuffers[c], fade.channelBuffers[c] + frames, 0.0);
            op->process(d->inputCount, d->inputs[set], channels, fade.channelBuffers, frames, d);
            // A 4-block fade has a step of 0.25: its first block ramps from 1.0 to 0.75 and its
            // last from 0.25 to 0.0. Each block starts at the gain where the one before ended, so
            // the level does not jump.
            const double start = boundedGain(fade.remainingBlocks * fade.step);
            const double end = boundedGain((fade.remainingBlocks - 1) * fade.step);
            for (int32_t c = 0; c < channels; ++c)
                if (outputs != nullptr && outputs[c] != nullptr)
                    mixWithRamp(frames, outputs[c], fade.channelBuffers[c], start, end);
            // By the time the count reaches 0 the ramp has arrived at silence. The layer is then
            // in state 2 from the next block on, while the steps left in this one still run.
            if (--fade.remainingBlocks <= 0)
                endFade(layer);
        } else if (type == kClassIdInput) {
            // The operator gets the engine's channels in place of its step's input table, and
            // writes to its own port buffers like other operators.
            op->process(inputCount, inputs, d->outputCount, d->outputs[set], frames, d);
            audioInputPlayed = true;
        } else {
            op->process(d->inputCount, d->inputs[set], d->outputCount, d->outputs[set], frames, d);
        }
    }
}

} // namespace quillmere
