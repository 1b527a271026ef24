// The "ptch" chunk tree of one voice patch layer: writing, reading and loading. Message and
// worker threads only: these operations allocate and free.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "dsp/QMDspBase.h"
#include "foundation/QMByteOrder.h"
#include "foundation/QMDataBlock.h"
#include "foundation/QMException.h"
#include "foundation/QMLocker.h"
#include "foundation/QMNetNode.h"
#include "foundation/QMNetRoute.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOpPassThrough.h"
#include "synth/operators/QMOperator.h"
#include "synth/patch/QMPolyPatch.h"

namespace quillmere {

namespace {

constexpr int32_t kDataBlockTypeId = 0xC00003;
constexpr int32_t kChunkTreeTypeId = 0xC0000E;

QMSmartPtr<QMRiffPacker> int32sChunk(int32_t id, const int32_t* values, int32_t count)
{
    uint8_t bytes[24];
    for (int32_t i = 0; i < count; ++i)
        writeLE<int32_t>(bytes + 4 * i, values[i]);
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, bytes, 4 * count));
}

[[noreturn]] void failNotWellFormed()
{
    throw QMException(kStatusBadData, QMPolyPatch::kNotWellFormedMessage);
}

// A fixed-size chunk that holds fewer bytes than its fields makes the patch malformed: its
// fields are never read from past the chunk's data.
void requireSize(const QMSmartPtr<QMRiffPacker>& chunk, int32_t size)
{
    if (!chunk || chunk->getDataSize() < size || (size > 0 && chunk->getData() == nullptr))
        failNotWellFormed();
}

// Every "insc" and "cmap" of an operator's "inpt" must hold its whole number.
void checkStoredInputs(const QMSmartPtr<QMRiffPacker>& op)
{
    const QMSmartPtr<QMRiffPacker> inputs = op->findChild(QMOperator::kInputsChunkId);
    if (!inputs)
        return;
    const int32_t count = inputs->getChildCount();
    for (int32_t i = 0; i < count; ++i) {
        const QMSmartPtr<QMRiffPacker> child = inputs->getChild(i);
        if (!child)
            continue;
        if (child->getChunkId() == QMOperator::kInputScaleChunkId)
            requireSize(child, 8);
        else if (child->getChunkId() == QMOperator::kInputMapChunkId)
            requireSize(child, 4);
    }
}

// wrapInteger of a sum that may not fit in 32 bits. A sum that fits is wrapped as it is;
// a larger one is first brought into range by whole periods on its own side of the range,
// which leaves wrapInteger's answer as it would be for the exact sum.
int32_t wrapSum(int64_t value, int32_t lo, int32_t hi)
{
    if (value >= INT32_MIN && value <= INT32_MAX)
        return wrapInteger(static_cast<int32_t>(value), lo, hi);
    const int64_t span = static_cast<int64_t>(hi) - lo;
    if (span > 0 && value > hi)
        value = hi + 1 + (value - hi - 1) % span;
    else if (span > 0 && value < lo)
        value = lo - 1 - (lo - 1 - value) % span;
    else if (span == 0)
        return lo;
    return wrapInteger(static_cast<int32_t>(value), lo, hi);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Writing

QMSmartPtr<QMRiffPacker> QMPolyPatch::writeLayer(int32_t layer)
{
    return writeLayerTree(layer, nullptr, nullptr);
}

QMSmartPtr<QMRiffPacker> QMPolyPatch::writeLiveLayer(int32_t layer)
{
    const int32_t count = getNodeCount(layer);
    if (count <= 0)
        return QMSmartPtr<QMRiffPacker>();
    // Room for every parameter block first, so nothing is allocated under the render lock,
    // which is held only while the blocks are copied.
    constexpr size_t kNoBlock = static_cast<size_t>(-1);
    std::vector<size_t> offsets(static_cast<size_t>(count), kNoBlock);
    size_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        const auto* op = dynamic_cast<const QMOperator*>(getNode(layer, i));
        const int32_t size = op != nullptr ? op->getParameterBlockSize() : 0;
        if (size > 0) {
            offsets[static_cast<size_t>(i)] = total;
            total += static_cast<size_t>(size);
        }
    }
    std::vector<uint8_t> copies(total);
    QMLocker* lock = attributes != nullptr ? attributes->getRenderLock() : nullptr;
    if (lock != nullptr)
        lock->lock();
    for (int32_t i = 0; i < count; ++i) {
        if (offsets[static_cast<size_t>(i)] == kNoBlock)
            continue;
        auto* op = static_cast<QMOperator*>(getNode(layer, i));
        const void* block = op->getParameterBlock();
        uint8_t* copy = copies.data() + offsets[static_cast<size_t>(i)];
        if (block != nullptr)
            std::memcpy(copy, block, static_cast<size_t>(op->getParameterBlockSize()));
        else
            offsets[static_cast<size_t>(i)] = kNoBlock;
    }
    if (lock != nullptr)
        lock->unlock();
    return writeLayerTree(layer, copies.data(), &offsets);
}

QMSmartPtr<QMRiffPacker> QMPolyPatch::writeLayerTree(int32_t layer, const uint8_t* blockCopies,
                                                     const std::vector<size_t>* blockOffsets)
{
    QMSmartPtr<QMRiffPacker> patch(new QMRiffPacker(kPatchChunkId));
    const int32_t version[4] = {1, 4, 0, 0};
    patch->addChild(int32sChunk(kVersionChunkId, version, 4));
    const int32_t count = getNodeCount(layer);
    if (count <= 0)
        return QMSmartPtr<QMRiffPacker>();

    QMSmartPtr<QMRiffPacker> names(new QMRiffPacker(kNamesChunkId));
    QMSmartPtr<QMRiffPacker> descriptions(new QMRiffPacker(kDescriptionsChunkId));
    for (int32_t i = 0; i < kParameterTextCount; ++i) {
        names->addChild(parameterNames[layer].itemAt(i).packToRiff(kNameChunkId));
        descriptions->addChild(parameterDescriptions[layer].itemAt(i).packToRiff(kDescriptionChunkId));
    }
    patch->addChild(names);
    patch->addChild(descriptions);

    // Routes are stored relative to the position of the operator chunks, which skip
    // holes in the node list; the positions in the file are counted the same way.
    std::unique_ptr<int32_t[]> position(new int32_t[static_cast<size_t>(count)]);
    int32_t written = 0;
    for (int32_t i = 0; i < count; ++i)
        position[i] = dynamic_cast<QMOperator*>(getNode(layer, i)) != nullptr ? written++ : -1;

    for (int32_t i = 0; i < count; ++i) {
        auto* op = dynamic_cast<QMOperator*>(getNode(layer, i));
        if (op == nullptr)
            continue;
        QMSmartPtr<QMRiffPacker> opChunk;
        if (blockOffsets == nullptr) {
            op->writeRiff(opChunk);
        } else {
            const size_t offset = (*blockOffsets)[static_cast<size_t>(i)];
            op->writeRiffWithParameters(opChunk, offset != static_cast<size_t>(-1) ? blockCopies + offset : nullptr);
        }
        if (!opChunk)
            continue;
        const QMVector<const QMNetRoute*> routes = getRoutesInto(layer, i);
        for (const QMNetRoute* route : routes) {
            const int32_t source = route->getSourceNode();
            if (source < 0 || source >= count || position[source] < 0)
                continue;
            const int32_t fields[6] = {0, 0, position[source] - position[i], route->getSourceOutput(),
                                       route->getDestInput(), 0};
            opChunk->addChild(int32sChunk(kRouteChunkId, fields, 6));
        }
        patch->addChild(opChunk);
    }
    return patch;
}

// ---------------------------------------------------------------------------------------
// Reading

int32_t QMPolyPatch::readLayer(QMSmartPtr<QMRiffPacker> chunk, int32_t layer)
{
    if (!isLayer(layer))
        return kStatusBadData;
    clearCopy(layer);
    outputNodeIndexes.setItemAt(layer, -1);
    try {
        readLayerTree(chunk, layer);
    } catch (const QMException& failure) {
        std::fputs(failure.what(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        clearCopy(layer);
        return kStatusBadData;
    } catch (const std::bad_alloc&) {
        // A tree too big to hold is no patch this voice can play.
        clearCopy(layer);
        return kStatusBadData;
    }
    return kStatusDone;
}

void QMPolyPatch::readLayerTree(const QMSmartPtr<QMRiffPacker>& chunk, int32_t layer)
{
    if (!chunk || chunk->getChunkId() != kPatchChunkId)
        failNotWellFormed();

    // "ver " is read by nothing here: every version of the tree has the same fields.
    const QMSmartPtr<QMRiffPacker> names = chunk->findChild(kNamesChunkId);
    if (names) {
        for (int32_t i = 0; i < kParameterTextCount; ++i) {
            const QMSmartPtr<QMRiffPacker> text = names->findChild(kNameChunkId, i);
            QMString name = text ? QMString(text) : QMString();
            if (name.length() > kNameLimit)
                name.truncate(kNameLimit);
            parameterNames[layer][i] = name;
        }
    }
    const QMSmartPtr<QMRiffPacker> descriptions = chunk->findChild(kDescriptionsChunkId);
    if (descriptions) {
        for (int32_t i = 0; i < kParameterTextCount; ++i) {
            const QMSmartPtr<QMRiffPacker> text = descriptions->findChild(kDescriptionChunkId, i);
            parameterDescriptions[layer][i] = text ? QMString(text) : QMString();
        }
    }
    const QMSmartPtr<QMRiffPacker> bindInputs = chunk->findChild(kBindInputsChunkId);
    if (bindInputs) {
        requireSize(bindInputs, 4);
        bindInputsOnPrepare = readLE<int32_t>(bindInputs->getData());
    }

    // The operator chunks in order, collected once.
    QMVector<QMSmartPtr<QMRiffPacker>> ops;
    const int32_t children = chunk->getChildCount();
    for (int32_t i = 0; i < children; ++i) {
        QMSmartPtr<QMRiffPacker> child = chunk->getChild(i);
        if (child && child->getChunkId() == QMOperator::kOperatorChunkId)
            ops.add(child);
    }
    const int32_t n = ops.count();

    for (int32_t i = 0; i < n; ++i) {
        const QMSmartPtr<QMRiffPacker>& opChunk = ops[i];
        const QMSmartPtr<QMRiffPacker> classChunk = opChunk->findChild(QMOperator::kClassChunkId);
        if (!classChunk)
            failNotWellFormed();
        requireSize(classChunk, 4);
        checkStoredInputs(opChunk);

        std::unique_ptr<QMOperator> op(attributes != nullptr ? attributes->createOperatorFromChunk(opChunk) : nullptr);
        if (!op)
            throw QMException(kStatusBadData, kNoOperatorMessage);
        if (op->isKindOf("QMOpOutput")) {
            if (outputNodeIndexes.itemAt(layer) < 0) {
                outputNodeIndexes.setItemAt(layer, i);
            } else {
                // A layer never holds two output operators; a pass-through keeps the
                // indexes of the nodes after it as they are in the file.
                op.reset(new QMOpPassThrough(attributes));
            }
        }
        addNode(layer, op.get());
        op.release();
    }

    for (int32_t i = 0; i < n; ++i) {
        const QMSmartPtr<QMRiffPacker>& opChunk = ops[i];
        const QMNetNode* destination = getNode(layer, i);
        const int32_t childCount = opChunk->getChildCount();
        for (int32_t c = 0; c < childCount; ++c) {
            const QMSmartPtr<QMRiffPacker> route = opChunk->getChild(c);
            if (!route || route->getChunkId() != kRouteChunkId)
                continue;
            // Only the first 24 bytes are fields; longer routes carry data of other writers.
            requireSize(route, kRouteChunkSize);
            const uint8_t* fields = route->getData();
            const int32_t source = wrapSum(static_cast<int64_t>(i) + readLE<int32_t>(fields + 8), 0, n - 1);
            const QMNetNode* sourceNode = getNode(layer, source);
            const int32_t sourceOutputs = sourceNode != nullptr ? sourceNode->getPortCount(QMNetNode::kOutputPort) : 0;
            const int32_t sourceOutput = wrapInteger(readLE<int32_t>(fields + 12), 0, sourceOutputs - 1);
            const int32_t inputs = destination != nullptr ? destination->getPortCount(QMNetNode::kInputPort) : 0;
            if (inputs < 1)
                continue;
            const int32_t input = wrapInteger(readLE<int32_t>(fields + 16), 0, inputs - 1);
            addRoute(layer, source, sourceOutput, i, input, true);
        }
    }

    bindOperatorControls(layer);
}

int32_t QMPolyPatch::loadLayer(QMSmartPtr<QMObject> data, int32_t layer)
{
    if (!data)
        return kStatusBadData;
    QMSmartPtr<QMRiffPacker> tree;
    const int32_t type = data->getTypeId();
    if (type == kDataBlockTypeId) {
        QMSmartPtr<QMDataBlock> block = QMSmartPtr<QMDataBlock>::castFrom(data);
        const int32_t length = block ? block->getTotalLength() : 0;
        const uint8_t* bytes = length > 0 ? block->getBuffer(length) : nullptr;
        if (bytes == nullptr)
            return kStatusBadData;
        tree = QMSmartPtr<QMRiffPacker>(new QMRiffPacker(bytes, length, true));
    } else if (type == kChunkTreeTypeId) {
        tree = QMSmartPtr<QMRiffPacker>::castFrom(data);
    }
    if (!tree || !tree->isValid())
        return kStatusBadData;
    return readLayer(tree, layer);
}

} // namespace quillmere
