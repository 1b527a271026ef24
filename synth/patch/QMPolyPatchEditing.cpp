// Editing a voice patch layer and binding patch parameters to operator inputs. Message and
// worker threads only: these operations allocate and free.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/QMByteOrder.h"
#include "foundation/QMNetNode.h"
#include "foundation/QMNetRoute.h"
#include "foundation/QMNetworkInfo.h"
#include "foundation/QMNodeExecDesc.h"
#include "foundation/QMRange.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOpOutput.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/operators/QMParameterType.h"
#include "synth/patch/QMPolyPatch.h"

namespace quillmere {

namespace {

// Below this weight an input carries too little signal to be worth a patch parameter
// (the single-precision 0.05, widened).
constexpr double kControllableWeight = static_cast<double>(0.05f);

// The output operator's mono mix input and the panned mix input of each channel group.
bool isOutputMixInput(int32_t input)
{
    // Input 0 is the mono mix; the groups follow from input 1, so a group's first input is found
    // at 1, 1 + kInputsPerGroup, 1 + 2 * kInputsPerGroup and so on. The input >= 1 test keeps
    // negative numbers out, as their remainder can be 0 too.
    return input == 0 || (input >= 1 && (input - 1) % QMOpOutput::kInputsPerGroup == 0);
}

// The bytes of a data block and their number; null and 0 for an empty or missing block.
const uint8_t* blockBytes(const QMSmartPtr<QMDataBlock>& block, int32_t& length)
{
    length = block ? block->getTotalLength() : 0;
    if (length <= 0) {
        length = 0;
        return nullptr;
    }
    const uint8_t* bytes = block->getBuffer(length);
    // A block that can't hand out its bytes counts as empty, so a null result goes with length 0.
    // Callers that check a size against length then never copy from null.
    if (bytes == nullptr)
        length = 0;
    return bytes;
}

// A text cut to limit bytes, never reading past its terminating zero or a negative length.
QMString cutText(const char* text, int32_t length, int32_t limit)
{
    if (text == nullptr || length <= 0)
        return QMString();
    // The shortest of the stated length, the limit and the distance to the first zero wins: length
    // 10 and limit 4 on "ab" gives 2.
    const size_t n = strnlen(text, static_cast<size_t>(std::min(length, limit)));
    return QMString(text, static_cast<int32_t>(n));
}

} // namespace

// Gives the index of the layer's output operator, or -1. With create set, a valid layer that has
// none gets one, which is recorded so that the next call finds it.
int32_t QMPolyPatch::outputNodeIndex(int32_t layer, bool create)
{
    const int32_t index = outputNodeIndexes.itemAt(layer);
    if (index >= 0 || !create || !isLayer(layer))
        return index >= 0 ? index : -1;
    std::unique_ptr<QMOpOutput> output(new QMOpOutput(attributes));
    output->setControlValues(parameterControls);
    output->bindControl(pitchControl);
    // The pointer is released after addNode returns, so the operator is still freed if addNode
    // throws.
    addNode(layer, output.get());
    output.release();
    // The new node is taken to be the last of the layer, so its index is the node count less one.
    const int32_t created = getNodeCount(layer) - 1;
    outputNodeIndexes.setItemAt(layer, created);
    return created;
}

int32_t QMPolyPatch::setParameterText(int32_t layer, int32_t parameter, const char* name, int32_t nameLength,
                                      const char* description, int32_t descriptionLength)
{
    // The index is checked against both lists before either is written, so a refused call changes
    // neither text.
    if (layer < 0 || layer >= parameterNames.count() || parameter < 0 || parameter >= parameterNames[layer].count()
        || parameter >= parameterDescriptions[layer].count())
        return kStatusPatchParameterOutOfRange;
    // A null text or a length of 0 or less clears the entry; it does not keep the old text.
    parameterNames[layer][parameter] = cutText(name, nameLength, kNameLimit);
    parameterDescriptions[layer][parameter] = cutText(description, descriptionLength, kDescriptionLimit);
    return kStatusDone;
}

// Builds the same small operator chunk that a stored patch holds, a class chunk and an optional
// attribute chunk, so new operators come from the same createOperatorFromChunk call as those in
// readLayerTree. Returns the new node's id, which the other edits take, or 0 when nothing was
// added.
int64_t QMPolyPatch::addOperator(int32_t layer, int32_t classId, QMSmartPtr<QMDataBlock> block)
{
    if (!isLayer(layer) || attributes == nullptr)
        return 0;
    QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(QMOperator::kOperatorChunkId));
    uint8_t classBytes[4];
    writeLE<int32_t>(classBytes, classId);
    chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMOperator::kClassChunkId, classBytes, 4)));
    // An empty block still adds an attribute chunk, with no bytes in it; a missing block adds
    // none.
    if (block) {
        int32_t length = 0;
        const uint8_t* bytes = blockBytes(block, length);
        chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMOperator::kAttrChunkId, bytes, length)));
    }

    std::unique_ptr<QMOperator> op(attributes->createOperatorFromChunk(chunk));
    if (!op)
        return 0;
    const bool isOutput = op->isKindOf("QMOpOutput");
    // A layer has one output operator at most.
    if (isOutput && outputNodeIndexes.itemAt(layer) >= 0)
        return 0;
    // Edits of a prepared voice must drive the new operator's inputs like the loaded ones.
    op->setControlValues(parameterControls);
    op->bindControl(pitchControl);
    QMOperator* added = op.get();
    addNode(layer, added);
    op.release();
    // The index has to be recorded here: it is what makes the check above refuse a second output
    // operator, and what wireUnconnected looks up.
    if (isOutput)
        outputNodeIndexes.setItemAt(layer, getNodeCount(layer) - 1);
    return added->getId();
}

int32_t QMPolyPatch::removeOperator(int32_t layer, int64_t nodeId)
{
    const int32_t index = indexOfNodeId(layer, nodeId);
    if (index < 0)
        return kStatusUnknownId;
    const int32_t output = outputNodeIndexes.itemAt(layer);
    // Deleting a node moves the later ones down by one, and the recorded output index must follow.
    // With the output at 4, removing node 2 makes it 3, removing node 4 makes it -1, and removing
    // node 6 leaves it at 4.
    if (index == output)
        outputNodeIndexes.setItemAt(layer, -1);
    else if (output > index)
        outputNodeIndexes.setItemAt(layer, output - 1);
    // The bound steps name the deleted operator: the layer stays silent until it is
    // compiled and prepared again.
    bindBuffers(layer, false);
    deleteNodes(layer, QMIRange(index, 1, true), true);
    return kStatusDone;
}

int32_t QMPolyPatch::connect(int32_t layer, int64_t sourceId, int32_t sourcePort, int64_t destinationId,
                             int32_t destinationPort)
{
    const int32_t source = indexOfNodeId(layer, sourceId);
    const int32_t destination = indexOfNodeId(layer, destinationId);
    if (source < 0 || destination < 0)
        return kStatusUnknownId;
    int32_t status = kStatusFailed;
    if (sourcePort >= 0 && destinationPort >= 0
        && addRoute(layer, source, sourcePort, destination, destinationPort, false) != nullptr)
        status = kStatusDone;
    // The layer's buffers are cleared even when the route was refused; an unknown id returns
    // earlier and leaves them alone.
    clearLayerBuffers(layer);
    return status;
}

int32_t QMPolyPatch::disconnectInput(int32_t layer, int64_t nodeId, int32_t input)
{
    const int32_t index = indexOfNodeId(layer, nodeId);
    if (index < 0)
        return kStatusUnknownId;
    bool failed = false;
    // Walking from the last route down means that a removal does not shift the routes still to be
    // visited. An input with no routes is no error and gives kStatusDone.
    for (int32_t i = getRouteCount(layer) - 1; i >= 0; --i) {
        const QMNetRoute* route = getRoute(layer, i);
        if (route == nullptr || route->getDestNode() != index || route->getDestInput() != input)
            continue;
        // A route that can't be removed is noted and the walk goes on, so the other routes into
        // the input are still taken out before kStatusFailed is returned.
        if (!removeRoute(layer, route->getSourceNode(), route->getSourceOutput(), index, input))
            failed = true;
        // removeRoute may have taken another route with the same indices; stay in range.
        i = std::min(i, getRouteCount(layer));
    }
    clearLayerBuffers(layer);
    return failed ? kStatusFailed : kStatusDone;
}

int32_t QMPolyPatch::setOperatorInputCount(int32_t layer, int64_t nodeId, int32_t count)
{
    auto* op = dynamic_cast<QMOperator*>(findNodeById(layer, nodeId));
    if (op == nullptr)
        return kStatusUnknownId;
    const int32_t status = op->setPortCount(QMNetNode::kInputPort, count) ? kStatusDone : kStatusFailed;
    clearLayerBuffers(layer);
    return status;
}

// What value points to depends on type: a double, an int32_t, one byte for a bool, or, for data
// and breakpoints, an int32_t count whose content lies in data. The operator's own setter supplies
// the returned status once the checks here are passed.
int32_t QMPolyPatch::setOperatorParameter(int32_t layer, int64_t nodeId, int32_t parameter, int32_t type,
                                          const void* value, QMSmartPtr<QMDataBlock> data)
{
    auto* op = dynamic_cast<QMOperator*>(findNodeById(layer, nodeId));
    if (op == nullptr)
        return kStatusUnknownId;
    const bool known = type == kParameterReal || type == kParameterInteger || type == kParameterOption
                       || type == kParameterBool || type == kParameterData || type == kParameterBreakpoints;
    // The type is checked before value, so an unknown type gives kStatusUnexpectedState even when
    // value is null.
    if (!known)
        return kStatusUnexpectedState;
    if (value == nullptr)
        return kStatusRefused;

    switch (type) {
    case kParameterReal: {
        double x;
        // Copying the bytes lets value point to an unaligned address; the integer and option cases
        // do the same.
        std::memcpy(&x, value, sizeof x);
        return op->setRealParameter(parameter, x);
    }
    case kParameterInteger: {
        int32_t n;
        std::memcpy(&n, value, sizeof n);
        return op->setIntegerParameter(parameter, n);
    }
    case kParameterOption: {
        int32_t n;
        std::memcpy(&n, value, sizeof n);
        return op->setOptionParameter(parameter, n);
    }
    case kParameterBool:
        return op->setBoolParameter(parameter, *static_cast<const uint8_t*>(value) != 0);
    // Just the data and breakpoint types get past the switch, since unknown types were turned away
    // above. Both read a count from value and check it against the block.
    default:
        break;
    }

    int32_t length = 0;
    const uint8_t* bytes = blockBytes(data, length);
    int32_t n;
    std::memcpy(&n, value, sizeof n);
    if (type == kParameterData) {
        // The size must name bytes that are really there.
        if (n < 0 || n > length)
            return kStatusRefused;
        // A size below the block's length passes on the first n bytes; a size of 0 passes null,
        // whatever the block holds.
        return op->setDataParameter(parameter, n > 0 ? bytes : nullptr, n);
    }
    // Breakpoints: n (x, y) pairs of doubles.
    if (n < 0 || static_cast<int64_t>(n) * 2 * static_cast<int64_t>(sizeof(double)) > length)
        return kStatusRefused;
    // The copy gives the operator properly aligned doubles wherever the block's bytes lie. With n
    // at 0 bytes may be null, so nothing is copied.
    std::vector<double> points(static_cast<size_t>(n) * 2);
    if (n > 0)
        std::memcpy(points.data(), bytes, points.size() * sizeof(double));
    return op->setBreakpointParameter(parameter, n, points.data());
}

// An input's value holds the number of the parameter bound to it, so a parameter is used when some
// input in the layer carries its number.
bool QMPolyPatch::isParameterUsedInLayer(int32_t layer, int32_t parameter) const
{
    // -1 marks an unbound input; it is no parameter.
    if (parameter < 0)
        return false;
    const int32_t count = getNodeCount(layer);
    for (int32_t i = 0; i < count; ++i) {
        const QMNetNode* node = getNode(layer, i);
        if (node == nullptr)
            continue;
        const int32_t inputs = node->getPortCount(QMNetNode::kInputPort);
        for (int32_t input = 0; input < inputs; ++input)
            if (node->getInputValue(input) == parameter)
                return true;
    }
    return false;
}

bool QMPolyPatch::isParameterUsed(int32_t parameter) const
{
    // The last layer is the part's scratch layer: what it holds is not playing.
    for (int32_t layer = 0; layer < getCopyCount() - 1; ++layer)
        if (getLayerState(layer) != kLayerInactive && isParameterUsedInLayer(layer, parameter))
            return true;
    return false;
}

// Closes gaps in the parameter numbers while keeping their order. With 0, 2 and 5 in use, 2 moves
// to 1, then 5 moves to 2, and the search from 3 finds nothing more. Usage is looked up afresh at
// each step because the moves change it.
void QMPolyPatch::compactParameters(int32_t layer)
{
    if (!isLayer(layer))
        return;
    const int32_t parameters = parameterCount();
    QMVector<QMString>& names = parameterNames[layer];
    QMVector<QMString>& descriptions = parameterDescriptions[layer];
    for (int32_t i = 0; i < parameters; ++i) {
        if (isParameterUsedInLayer(layer, i))
            continue;
        int32_t j = i + 1;
        while (j < parameters && !isParameterUsedInLayer(layer, j))
            ++j;
        // No used parameter is left above i, so the numbers in use now run without a gap.
        if (j >= parameters)
            break;
        const int32_t count = getNodeCount(layer);
        for (int32_t k = 0; k < count; ++k) {
            QMNetNode* node = getNode(layer, k);
            if (node == nullptr)
                continue;
            const int32_t inputs = node->getPortCount(QMNetNode::kInputPort);
            // Inputs that share parameter j move together. No input held i before, so two
            // different parameters can't end up merged under one number.
            for (int32_t input = 0; input < inputs; ++input)
                if (node->getInputValue(input) == j)
                    node->setInputValue(input, i);
        }
        // The texts name what the parameter does, so they go where the parameter went.
        if (j < names.count() && i < names.count()) {
            // The text of the unused parameter i is overwritten, and j is emptied so that its old
            // name does not stay behind on a number that is now free.
            names[i] = names[j];
            names[j] = QMString();
        }
        if (j < descriptions.count() && i < descriptions.count()) {
            descriptions[i] = descriptions[j];
            descriptions[j] = QMString();
        }
    }
}

// Hands out parameter numbers from 0 up to the weighty, controllable inputs that have a route, and
// unbinds the light ones. For routes to three controllable inputs weighing 0.8, 0.01 and 0.5, the
// values become 0, -1 and 1.
void QMPolyPatch::assignParameterInputs(int32_t layer)
{
    QMSmartPtr<QMNetworkInfo> info = getNetworkInfo(layer);
    if (!info)
        return;
    const int32_t parameters = parameterCount();
    int32_t next = 0;
    // The execution list is walked from its end, so operators late in the list get the lowest
    // parameter numbers.
    for (int32_t i = info->getExecDescCount() - 1; i >= 0; --i) {
        const QMNodeExecDesc* desc = info->getExecDesc(i);
        auto* op = desc != nullptr ? dynamic_cast<QMOperator*>(getNode(layer, desc->getNodeIndex())) : nullptr;
        if (op == nullptr)
            continue;
        const QMVector<const QMNetRoute*> routes = getRoutesInto(layer, desc->getNodeIndex());
        for (const QMNetRoute* route : routes) {
            const int32_t input = route->getDestInput();
            // The route's own destination, found by its index in the layer.
            QMNetNode* target = getNode(layer, route->getDestNode());
            const bool targetHasInput =
                target != nullptr && input >= 0 && input < target->getPortCount(QMNetNode::kInputPort);
            const double weight = op->getInputWeight(input);
            // Once the numbers run out, further weighty inputs keep the value they had, as do
            // weighty inputs that are not controllable; neither is reset to -1.
            if (weight >= kControllableWeight && op->isInputControllable(input) && next < parameters) {
                if (targetHasInput)
                    target->setInputValue(input, next);
                ++next;
            } else if (weight < kControllableWeight && targetHasInput) {
                target->setInputValue(input, -1);
            }
        }
    }
}

void QMPolyPatch::bindControllableInputs(int32_t layer)
{
    if (!isLayer(layer))
        return;
    // Without network info there is nothing to assign from, and the layer is switched on whether
    // or not isActive() holds.
    if (getNetworkInfo(layer).isNull()) {
        setCopyActive(layer, true);
        return;
    }
    assignParameterInputs(layer);
    // Operators take the control value of an input when they are switched on, so the
    // layer is switched on after its inputs are bound.
    if (isActive())
        setCopyActive(layer, true);
}

// Makes sure the output operator has a signal at a mix input, then lets connectUnusedNodes attach
// the rest. The answer is false when no feed exists or can be made, or when connectUnusedNodes
// says so.
bool QMPolyPatch::wireUnconnected(int32_t layer, int32_t outputNode, int32_t minimumCount, bool bindInputs)
{
    bool answer = false;
    const int32_t out = outputNodeIndexes.itemAt(layer);
    const int32_t n = getNodeCount(layer);
    bool fed = false;
    if (out >= 0) {
        const QMVector<const QMNetRoute*> routes = getRoutesInto(layer, out);
        for (const QMNetRoute* route : routes)
            if (isOutputMixInput(route->getDestInput()))
                fed = true;
    }
    bool proceed = fed;
    if (!fed && out >= 0 && n > 2) {
        // The search starts at the node after the output and wraps round: with 5 nodes and the
        // output at 4 it begins at 0. The limit of n - 2 tries ends it before it could come back
        // to the output itself.
        int32_t candidate = (out + 1) % n;
        for (int32_t tries = 0; tries < n - 2; ++tries) {
            const QMNetNode* node = getNode(layer, candidate);
            // A candidate needs an input as well as an output, so a node that takes no input is
            // passed over. The first match feeds its output 0 into the mono mix input.
            if (node != nullptr && node->getPortCount(QMNetNode::kInputPort) >= 1
                && node->getPortCount(QMNetNode::kOutputPort) >= 1) {
                addRoute(layer, candidate, 0, out, 0, true);
                proceed = true;
                break;
            }
            candidate = (candidate + 1) % n;
        }
    }
    if (proceed)
        answer = connectUnusedNodes(layer, outputNode, minimumCount);

    // The layer is switched on even when the wiring failed, but it is prepared and bound only on
    // success. Binding comes last and, in an active voice, switches the layer on again so that the
    // operators take the values of their newly assigned parameters.
    setCopyActive(layer, true);
    if (answer) {
        prepareLayer(layer);
        if (bindInputs)
            bindControllableInputs(layer);
    }
    return answer;
}

} // namespace quillmere
