/*
 * Keeps one node of the patch display as a box with output ports down its left side and input
 * ports down its right. The kind, labels, port counts, weights and box size come from the patch
 * through updateFromPatch, and the port geometry, hit tests and meter flags work within those
 * counts. Position, selection and meter flags are the node's own state; writeLayoutChunk saves
 * them and the chunk constructor reads them back. A layout chunk holds no port counts, so a
 * restored node needs an update before its ports can be asked for.
 */
#include "ui/patch_editor/QMNetEditUiNode.h"

#include <algorithm>
#include <cmath>

#include "synth/engine/QMStatusCodes.h"
#include "synth/patch/QMPatchAccessorProxy.h"

namespace quillmere {

namespace {

// The labels of the operator kinds 2 to 19, in kind order.
struct KindLabels {
    const char* shortLabel;
    const char* longLabel;
};

constexpr int32_t kFirstOperatorKind = 2;
// Looked up by kind minus 2, so kind 4 finds entry 2, "Delay". An entry put in the middle would
// shift the labels of the kinds after it.
constexpr KindLabels kKindLabels[] = {
    {"ADSR Env", "ADSR Envelope"},
    {"Const", "Constant Value"},
    {"Delay", "Signal Delay"},
    {"MidiKeyIn", "Midi Key Input"},
    {"Osc", "Oscillator"},
    {"Out", "Signal Output"},
    {"*", "Signal Product"},
    {"Sig Shaper", "Signal Distortion Shaper"},
    {"+", "Signal Summation"},
    {"Wire", "Wire"},
    {"In", "Signal Input"},
    {"Env Follower", "Envelope Follower"},
    {"Pitch Tracker", "Signal Pitch Tracker"},
    {"Biquad", "IIR Biquad Filter"},
    {"Exp-Env", "Exponential Envelope"},
    {"Sampler", "Signal Sampler"},
    {"Noise", "Random Noise Source"},
    {"Smoother", "Low-pass Signal Smoother"},
};
constexpr int32_t kKindCount = static_cast<int32_t>(sizeof kKindLabels / sizeof kKindLabels[0]);

// The short label of a kind outside the table.
constexpr const char* kUnknownKindLabel = "Error";

QMSmartPtr<QMRiffPacker> byteChunk(int32_t id, uint8_t value)
{
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, &value, 1));
}

} // namespace

QMNetEditUiNode::QMNetEditUiNode(QMPatchDisplayComponent* ownerComponent, int64_t part, int64_t node)
    : QMNetEditUiObject(ownerComponent), partId(part), nodeId(node)
{
    setDefaultVectors();
    size = {kWidth, kOnePortHeight, 0.0};
}

// Restores a saved layout only if id, centre and size can all be read. With a null chunk or a
// missing part the default box stays and storedLayout is not set, though an id that was read is
// kept.
QMNetEditUiNode::QMNetEditUiNode(QMPatchDisplayComponent* ownerComponent, int64_t part,
                                 const QMSmartPtr<QMRiffPacker>& chunk)
    : QMNetEditUiObject(ownerComponent), partId(part)
{
    setDefaultVectors();
    size = {kWidth, kOnePortHeight, 0.0};
    if (!chunk)
        return;

    int64_t storedId = 0;
    const bool hasId = readChildBytes(*chunk, kNodeIdChunkId, &storedId, static_cast<int32_t>(sizeof storedId));
    if (hasId)
        nodeId = storedId;
    // Read into locals first, so a chunk with a centre but no usable size changes neither.
    QMNetEditCoords storedCentre;
    QMNetEditCoords storedSize;
    if (!hasId || !readChildCoords(*chunk, kCentreChunkId, storedCentre)
        || !readChildCoords(*chunk, kSizeChunkId, storedSize))
        return;

    centre = storedCentre;
    size = storedSize;
    uint8_t storedSelection = 0;
    if (readChildBytes(*chunk, kSelectedChunkId, &storedSelection, 1))
        selected = storedSelection != 0;
    // The i-th flag child belongs to port i, so an empty child still takes its place (as 0).
    const int32_t inputFlags = chunk->countChildren(kInputMeterChunkId);
    // Flags are taken without a check against the port counts, which are not known yet;
    // isPortMetered applies the range later.
    for (int32_t i = 0; i < inputFlags; ++i) {
        const QMSmartPtr<QMRiffPacker> child = chunk->findChild(kInputMeterChunkId, i);
        inputMeterFlags.setItemAt(i, child && child->getData() != nullptr ? child->getData()[0] : 0);
    }
    const int32_t outputFlags = chunk->countChildren(kOutputMeterChunkId);
    for (int32_t i = 0; i < outputFlags; ++i) {
        const QMSmartPtr<QMRiffPacker> child = chunk->findChild(kOutputMeterChunkId, i);
        outputMeterFlags.setItemAt(i, child && child->getData() != nullptr ? child->getData()[0] : 0);
    }
    storedLayout = true;
}

QMNetEditUiNode::~QMNetEditUiNode() = default;

// These match what updateFromPatch stores when a port's weight or control cannot be read: 1.0 and
// -1.
void QMNetEditUiNode::setDefaultVectors()
{
    inputMeterFlags.setDefaultItem(0);
    outputMeterFlags.setDefaultItem(0);
    inputWeights.setDefaultItem(1.0);
    inputControls.setDefaultItem(-1);
}

// Returns false if the kind or a port count could not be had, but still runs to the end so that
// labels, lists and size fit what was stored. changed reports a failure or a different kind or
// port count; new weights or controls alone do not set it.
bool QMNetEditUiNode::updateFromPatch(const QMPatchAccessorProxy& accessor, bool& changed)
{
    bool valid = true;
    changed = false;

    // An accessor without a patch writes nothing: the node then counts as no operator.
    int32_t kind = kNoOperatorKind;
    if (accessor.getOperatorKind(nodeId, &kind) != kStatusDone || kind == kNoOperatorKind) {
        valid = false;
        changed = true;
    }
    if (kind != operatorKind)
        changed = true;
    operatorKind = kind;

    if (kind >= kFirstOperatorKind && kind < kFirstOperatorKind + kKindCount) {
        shortLabel = kKindLabels[kind - kFirstOperatorKind].shortLabel;
        longLabel = kKindLabels[kind - kFirstOperatorKind].longLabel;
    } else {
        shortLabel = kUnknownKindLabel;
    }

    // A missing node answers -1; an accessor without a patch writes nothing and leaves 0.
    const auto refreshCount = [&](int32_t portKind, int32_t& stored) {
        int32_t count = 0;
        if (accessor.getPortCount(nodeId, portKind, &count) != kStatusDone) {
            valid = false;
            changed = true;
        } else if (count != stored) {
            changed = true;
        }
        // Stored on failure too, so a count can be -1. The loop below then adds nothing,
        // boxSizeFor gives the one-port box and the port methods find no ports.
        stored = count;
    };
    refreshCount(kInputPorts, inputCount);
    refreshCount(kOutputPorts, outputCount);

    inputWeights.clear();
    inputControls.clear();
    // One entry is added per port even when a read fails, so that entry i stays with port i. The
    // fallback is set again after a failure in case the call wrote to the variable.
    for (int32_t i = 0; i < inputCount; ++i) {
        double weight = 1.0;
        if (accessor.getInputWeight(nodeId, i, &weight) != kStatusDone)
            weight = 1.0;
        inputWeights.add(weight);
        int32_t control = -1;
        if (accessor.getInputValue(nodeId, i, &control) != kStatusDone)
            control = -1;
        inputControls.add(control);
    }

    const QMNetEditCoords box = boxSizeFor(inputCount, outputCount);
    // The size follows the ports, so an update replaces a size read from a layout chunk.
    setSize(box.x, box.y, box.z);
    return valid;
}

// The side with more ports sets the height: 3 inputs and 1 output give kOnePortHeight plus twice
// kHeightPerPort. Counts of 1, 0 or below give the one-port box.
QMNetEditCoords QMNetEditUiNode::boxSizeFor(int32_t inputs, int32_t outputs)
{
    const int32_t ports = std::max(inputs, outputs);
    if (ports <= 1)
        return {kWidth, kOnePortHeight, 0.0};
    return {kWidth,
            static_cast<double>(static_cast<float>(ports - 1) * kHeightPerPort + static_cast<float>(kOnePortHeight)),
            0.0};
}

// An unknown kind counts as 0 ports, which makes isPortMetered and setPortMetered turn down any
// index for it.
int32_t QMNetEditUiNode::portCountOf(int32_t kind) const
{
    if (kind == kInputPorts)
        return inputCount;
    if (kind == kOutputPorts)
        return outputCount;
    return 0;
}

int32_t QMNetEditUiNode::getPortCount(int32_t kind) const
{
    return portCountOf(kind);
}

// The ports of a side share the box height evenly: 3 ports in a height of 60 get 20 each. A size
// of -1 in all three fields means there is no such port.
QMNetEditCoords QMNetEditUiNode::getPortSize(int32_t kind) const
{
    const int32_t ports = portCountOf(kind);
    if ((kind != kInputPorts && kind != kOutputPorts) || ports < 1)
        return {-1.0, -1.0, -1.0};
    return {size.x * kPortBandShare, size.y / ports, 0.0};
}

// Gives the port's top left corner. With centre.y 100, height 60 and 3 ports, index 2 lies at 70 +
// 20 * 2 = 110. The index is not checked, so the caller keeps it between 0 and the count minus 1.
QMNetEditCoords QMNetEditUiNode::getPortPosition(int32_t kind, int32_t index) const
{
    const int32_t ports = portCountOf(kind);
    if ((kind != kInputPorts && kind != kOutputPorts) || ports < 1)
        return {-1.0, -1.0, -1.0};
    const double left = centre.x - size.x / 2.0;
    const double top = centre.y - size.y / 2.0;
    const double x = kind == kInputPorts ? left + size.x * (1.0 - kPortBandShare) : left;
    return {x, top + (size.y / ports) * index, 0.0};
}

// Finds the side first, then the band within it. kind and index may be null and are written only
// on a hit.
bool QMNetEditUiNode::hitTestPort(double x, double y, double z, int32_t* kind, int32_t* index) const
{
    if (!hitTest(x, y, z, 0.0))
        return false;
    const double left = centre.x - size.x / 2.0;
    const double top = centre.y - size.y / 2.0;
    int32_t side = 0;
    // A side without ports takes no hit, and a point between the two side bands belongs to no
    // port.
    if (x <= left + size.x * kPortBandShare && outputCount > 0)
        side = kOutputPorts;
    else if (x >= left + size.x * (1.0 - kPortBandShare) && inputCount > 0)
        side = kInputPorts;
    else
        return false;

    // At least 1 here, because a side is chosen only when it has ports, so the division holds.
    const int32_t ports = portCountOf(side);
    const double band = size.y / ports;
    // Bands run from the top, truncated. A point on the bottom edge is inside the box but
    // would name the band below the last one; a flat box has no bands to divide by.
    double position = band > 0.0 ? std::trunc((y - top) / band) : 0.0;
    // Written as a negated test so that NaN, which fails every ordered comparison, also becomes 0
    // before the cast to an integer.
    if (!(position >= 0.0))
        position = 0.0;
    if (position > ports - 1)
        position = ports - 1;
    if (kind != nullptr)
        *kind = side;
    if (index != nullptr)
        *index = static_cast<int32_t>(position);
    return true;
}

uint8_t QMNetEditUiNode::isPortMetered(int32_t kind, int32_t index) const
{
    if (index < 0 || index >= portCountOf(kind))
        return 0;
    return kind == kInputPorts ? inputMeterFlags.itemAt(index) : outputMeterFlags.itemAt(index);
}

// Returns false and stores nothing for an index outside the current port count.
bool QMNetEditUiNode::setPortMetered(int32_t kind, int32_t index, uint8_t flag)
{
    if (index < 0 || index >= portCountOf(kind))
        return false;
    if (kind == kInputPorts)
        inputMeterFlags.setItemAt(index, flag);
    else
        outputMeterFlags.setItemAt(index, flag);
    return true;
}

// The port counts stay, so the same indexes are still accepted afterwards.
void QMNetEditUiNode::clearMeterFlags()
{
    inputMeterFlags.clear();
    outputMeterFlags.clear();
}

QMSmartPtr<QMRiffPacker> QMNetEditUiNode::writeLayoutChunk() const
{
    QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(kLayoutChunkId));
    chunk->addChild(coordsChunk(kCentreChunkId, centre));
    chunk->addChild(coordsChunk(kSizeChunkId, size));
    chunk->addChild(byteChunk(kSelectedChunkId, selected ? 1 : 0));
    chunk->addChild(QMSmartPtr<QMRiffPacker>(
        new QMRiffPacker(kNodeIdChunkId, &nodeId, static_cast<int32_t>(sizeof nodeId))));
    // One child per port, zeros included and in port order, because the reader pairs flags with
    // ports by position alone. Flags beyond the current count are not saved.
    for (int32_t i = 0; i < inputCount; ++i)
        chunk->addChild(byteChunk(kInputMeterChunkId, inputMeterFlags.itemAt(i)));
    for (int32_t i = 0; i < outputCount; ++i)
        chunk->addChild(byteChunk(kOutputMeterChunkId, outputMeterFlags.itemAt(i)));
    return chunk;
}

// No point counts as lying on a node's outline.
bool QMNetEditUiNode::hitTestOutline(double, double) const
{
    return false;
}

} // namespace quillmere
