/*
 * Copies one layer of a voice during construction and answers later queries from that copy alone.
 * The constructor sizes the network, sets the defaults and, if the layer exists, has copyVoice
 * take the parameter texts, the nodes, the output index and the routes, in that order, because
 * routes refer to node positions. Queries then look a node up by its id in the copied layer. Those
 * that only an operator can answer go through operatorProxy, and a missing node gives a neutral
 * result such as 0, -1, null or false.
 */
#include "synth/patch/QMPolyPatchProxy.h"

#include <cstring>

#include "foundation/QMLocker.h"
#include "foundation/QMNetNode.h"
#include "foundation/QMNetRoute.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMOperatorProxy.h"
#include "synth/patch/QMPolyPatch.h"

namespace quillmere {

namespace {

// The answer shape of the typed getters: the type must match and the index lie inside the
// operator's parameter list.
bool hasParameter(const QMOperator_proxy* op, int32_t parameter, QMParameterType type)
{
    // The order matters: the type is asked for only once op is known to exist and the index to lie
    // inside its list.
    return op != nullptr && parameter >= 0 && parameter < op->getParameterCount()
           && op->getParameterType(parameter) == type;
}

} // namespace

// Static because it runs in the base class initializer, before any member of the proxy exists.
int32_t QMPolyPatch_proxy::copyCountFor(const QMPolyPatch* voice, int32_t layer)
{
    // For a voice with 4 copies, layer 2 gives 3 (copies 0 to 2), while layers -1 and 4 give 0.
    if (voice == nullptr || layer < 0 || layer >= voice->getCopyCount())
        return 0;
    return layer + 1;
}

// The voice is tested before its attributes, so a null voice or one without attributes passes on a
// null lock.
QMPolyPatch_proxy::QMPolyPatch_proxy(QMPolyPatch* voice, int32_t layer)
    : QMPolyPatch_proxy(voice, layer,
                        voice != nullptr && voice->getAttributes() != nullptr ? voice->getAttributes()->getRenderLock()
                                                                               : nullptr)
{
}

QMPolyPatch_proxy::QMPolyPatch_proxy(QMPolyPatch* voice, int32_t layer, QMLocker* valueLock)
    : QMNetwork(copyCountFor(voice, layer)), layer(layer)
{
    // Set ahead of the early return below, so a proxy that copies nothing has these defaults as
    // well.
    parameterUsed.setDefaultItem(0);
    parameterNames.setDefaultItem(QMSmartPtr<QMString>());
    parameterDescriptions.setDefaultItem(QMSmartPtr<QMString>());
    // A null voice also ends up here, since copyCountFor gives it 0; past this point voice can be
    // dereferenced and layer is one it has.
    if (getCopyCount() == 0)
        return;
    copyVoice(*voice, valueLock);
}

// The held flag starts cleared: it tells of an accessor using the other proxy, and nobody uses the
// new one yet.
QMPolyPatch_proxy::QMPolyPatch_proxy(const QMPolyPatch_proxy& other)
    : QMNetwork(other),
      layer(other.layer),
      parameterUsed(other.parameterUsed),
      outputNodeIndex(other.outputNodeIndex),
      held(false),
      parameterNames(other.parameterNames),
      parameterDescriptions(other.parameterDescriptions)
{
}

QMPolyPatch_proxy::~QMPolyPatch_proxy() = default;

QMPolyPatch_proxy* QMPolyPatch_proxy::clone() const
{
    return new QMPolyPatch_proxy(*this);
}

// Called once, from the constructor, on empty lists and an empty layer. The lists are filled by
// appending, so a second call would shift every index.
void QMPolyPatch_proxy::copyVoice(QMPolyPatch& voice, QMLocker* valueLock)
{
    // An entry is added for each of the 16 parameters, even one without a text, so that position i
    // in all three lists is parameter i.
    for (int32_t i = 0; i < kParameterTextCount; ++i) {
        parameterUsed.add(voice.isParameterUsed(i) ? 1 : 0);
        parameterNames.add(voice.getParameterName(layer, i));
        parameterDescriptions.add(voice.getParameterDescription(layer, i));
    }

    const int32_t nodeCount = voice.getNodeCount(layer);
    for (int32_t i = 0; i < nodeCount; ++i) {
        QMNetNode* node = voice.getNode(layer, i);
        QMNetNode* copy = nullptr;
        // A null node fails this cast and the test after it, so copy stays null and is stored as a
        // hole.
        if (auto* op = dynamic_cast<QMOperator*>(node)) {
            // One operator at a time: a parameter set waits (or, on the audio thread, is
            // delivered again) for no longer than one operator's copy.
            copy = new QMOperator_proxy(op, valueLock);
        } else if (node != nullptr) {
            // Whatever its own class, a node that is no operator becomes a plain QMNetNode here;
            // operatorProxy later gives null for it.
            copy = new QMNetNode(*node);
        }
        if (copy != nullptr)
            copy->setId(node->getId());
        // Appending at the end keeps a hole a hole, so route indices stay those of the voice.
        setNode(layer, getNodeCount(layer), copy);
    }

    // Usable unchanged because the copy keeps the voice's node positions, holes included.
    outputNodeIndex = voice.outputNodeIndex(layer, false);

    const int32_t routeCount = voice.getRouteCount(layer);
    for (int32_t r = 0; r < routeCount; ++r) {
        const QMNetRoute* route = voice.getRoute(layer, r);
        if (route == nullptr)
            continue;
        // The node indices need no translation, but both end nodes must already be in place, which
        // is why the routes come after the node loop.
        const QMNetRoute* added = addRoute(layer, route->getSourceNode(), route->getSourceOutput(),
                                           route->getDestNode(), route->getDestInput(), false);
        // Only a route the copy took names a source: a route that fits no port of the copy
        // must not make an input report a feed it does not have.
        if (added == nullptr)
            continue;
        // The source may be any node, but only an operator proxy records what feeds it. A route
        // from node 0, output 1, to node 3, input 2, makes node 3 report for input 2 the id of
        // node 0 and port 1.
        const QMNetNode* source = getNode(layer, route->getSourceNode());
        auto* destination = dynamic_cast<QMOperator_proxy*>(getNode(layer, route->getDestNode()));
        if (source != nullptr && destination != nullptr)
            destination->setInputSource(route->getDestInput(), source->getId(), route->getSourceOutput());
    }
}

int32_t QMPolyPatch_proxy::getLayerNodeCount() const
{
    // The layer asked for is kept even when nothing was copied: a proxy made for layer 5 of a
    // voice with 2 copies has layer 5 but no copies, and must answer 0 here.
    return layer >= 0 && layer < getCopyCount() ? getNodeCount(layer) : 0;
}

const QMOperator_proxy* QMPolyPatch_proxy::operatorProxy(int64_t nodeId) const
{
    // Null means either that no node has the id or that the node is no operator; callers who must
    // tell these apart use hasNode.
    return dynamic_cast<const QMOperator_proxy*>(findNodeById(layer, nodeId));
}

int64_t QMPolyPatch_proxy::getNodeIdAt(int32_t index) const
{
    // A hole gives 0 without ending the list, so a walk over the positions has to run to
    // getLayerNodeCount().
    const QMNetNode* node = getNode(layer, index);
    return node != nullptr ? node->getId() : 0;
}

int32_t QMPolyPatch_proxy::getOperatorClassId(int64_t nodeId) const
{
    const QMOperator_proxy* op = operatorProxy(nodeId);
    return op != nullptr ? op->getClassId() : kClassIdNoOperator;
}

int32_t QMPolyPatch_proxy::getPortCount(int64_t nodeId, int32_t kind) const
{
    // Any node will do here, operator or not, since ports belong to the base node class.
    const QMNetNode* node = findNodeById(layer, nodeId);
    return node != nullptr ? node->getPortCount(kind) : -1;
}

QMSmartPtr<QMString> QMPolyPatch_proxy::getPortName(int64_t nodeId, int32_t kind, int32_t port) const
{
    const QMNetNode* node = findNodeById(layer, nodeId);
    return node != nullptr ? node->getPortName(kind, port) : QMSmartPtr<QMString>();
}

bool QMPolyPatch_proxy::getInputsVariable(int64_t nodeId) const
{
    const QMOperator_proxy* op = operatorProxy(nodeId);
    return op != nullptr && op->getInputsVariable();
}

void QMPolyPatch_proxy::getInputSource(int64_t nodeId, int32_t input, int64_t* sourceId, int32_t* sourcePort) const
{
    const QMOperator_proxy* op = operatorProxy(nodeId);
    // The two outputs are handled separately, so a caller may ask for just one. A node that is no
    // operator answers like a missing one.
    if (sourceId != nullptr)
        *sourceId = op != nullptr ? op->getInputSourceId(input) : 0;
    if (sourcePort != nullptr)
        *sourcePort = op != nullptr ? op->getInputSourcePort(input) : -1;
}

bool QMPolyPatch_proxy::getRealParameter(int64_t nodeId, int32_t parameter, double* value) const
{
    const QMOperator_proxy* op = operatorProxy(nodeId);
    // On false the caller's value is left as it was; the integer, option and bool getters below do
    // the same.
    if (value == nullptr || !hasParameter(op, parameter, kParameterReal))
        return false;
    *value = op->getRealValue(parameter);
    return true;
}

bool QMPolyPatch_proxy::getIntegerParameter(int64_t nodeId, int32_t parameter, int32_t* value) const
{
    const QMOperator_proxy* op = operatorProxy(nodeId);
    if (value == nullptr || !hasParameter(op, parameter, kParameterInteger))
        return false;
    *value = op->getIntegerValue(parameter);
    return true;
}

bool QMPolyPatch_proxy::getOptionParameter(int64_t nodeId, int32_t parameter, int32_t* value) const
{
    const QMOperator_proxy* op = operatorProxy(nodeId);
    if (value == nullptr || !hasParameter(op, parameter, kParameterOption))
        return false;
    *value = op->getOptionSelection(parameter);
    return true;
}

bool QMPolyPatch_proxy::getBoolParameter(int64_t nodeId, int32_t parameter, bool* value) const
{
    const QMOperator_proxy* op = operatorProxy(nodeId);
    if (value == nullptr || !hasParameter(op, parameter, kParameterBool))
        return false;
    *value = op->getBoolValue(parameter);
    return true;
}

bool QMPolyPatch_proxy::getBreakpointParameter(int64_t nodeId, int32_t parameter, int32_t* count,
                                               const void** values) const
{
    const QMOperator_proxy* op = operatorProxy(nodeId);
    if (count == nullptr || values == nullptr || !hasParameter(op, parameter, kParameterBreakpoints))
        return false;
    // A local of the element type is needed because the caller's pointer is untyped. It starts
    // null to show whether the proxy supplied an array.
    const double* points = nullptr;
    *count = op->getBreakpoints(parameter, &points);
    // Without an array the call still returns true and leaves the caller's pointer alone, so the
    // count has to be checked before the pointer is used.
    if (points != nullptr)
        *values = points;
    return true;
}

bool QMPolyPatch_proxy::getDataParameter(int64_t nodeId, int32_t parameter, int32_t* count,
                                         const void** values) const
{
    const QMOperator_proxy* op = operatorProxy(nodeId);
    if (count == nullptr || values == nullptr || !hasParameter(op, parameter, kParameterData))
        return false;
    // Handled like the breakpoints, except that the count is in bytes.
    const void* data = nullptr;
    *count = op->getData(parameter, &data);
    if (data != nullptr)
        *values = data;
    return true;
}

int32_t QMPolyPatch_proxy::getParameterBlockSize(int64_t nodeId) const
{
    // Accepts any node, whereas copyParameterBlock needs an operator proxy: a size of 0 or more
    // does not promise that the copy succeeds.
    const QMNetNode* node = findNodeById(layer, nodeId);
    return node != nullptr ? node->getParameterBlockSize() : -1;
}

bool QMPolyPatch_proxy::copyParameterBlock(void* buffer, int64_t nodeId) const
{
    const QMOperator_proxy* op = operatorProxy(nodeId);
    if (buffer == nullptr || op == nullptr)
        return false;
    const int32_t size = op->getParameterBlockSize();
    // An empty block counts as success with nothing written, and memcpy is not called for it.
    if (size > 0)
        std::memcpy(buffer, op->getStoredParameterBlock(), static_cast<size_t>(size));
    return true;
}

const char* QMPolyPatch_proxy::textOf(const QMVector<QMSmartPtr<QMString>>& texts, int32_t index, int32_t* length)
{
    // Index 16 gives null, while index 3 without a text gives an empty string, so null tells a
    // caller only that the index was wrong.
    if (index < 0 || index >= kParameterTextCount) {
        if (length != nullptr)
            *length = 0;
        return nullptr;
    }
    // The voice's texts are stored copies that live as long as the proxy; an empty one has
    // no buffer, and a caller given a valid index must still get a text.
    const QMString* text = index < texts.count() ? texts[index].get() : nullptr;
    // A missing entry, a null string and a string without a buffer all lead to the same empty
    // answer below.
    const char* chars = text != nullptr ? text->getChars() : nullptr;
    if (chars == nullptr) {
        if (length != nullptr)
            *length = 0;
        return "";
    }
    // The length counts bytes and leaves out the terminating zero: "Cutoff" gives 6.
    if (length != nullptr)
        *length = static_cast<int32_t>(std::strlen(chars));
    return chars;
}

const char* QMPolyPatch_proxy::parameterName(int32_t index, int32_t* length) const
{
    return textOf(parameterNames, index, length);
}

const char* QMPolyPatch_proxy::parameterDescription(int32_t index, int32_t* length) const
{
    return textOf(parameterDescriptions, index, length);
}

} // namespace quillmere
