/*
 * Turns reads of a held patch proxy into status codes and output values. Each status operation
 * first tests its output pointers, then the presence of the proxy, and then forwards the node id
 * and index to the proxy. The proxy marks a missing item in different ways (id 0, a negative
 * number, an empty name or false), and the methods here translate these into a status, while the
 * input value and weight calls pass the proxy's own status through. Pointers handed out for texts,
 * data and breakpoints lead into the proxy, so they rely on the record still holding it.
 */
#include "synth/patch/QMPatchAccessorProxy.h"

#include <cstring>
#include <utility>

#include "foundation/QMString.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

// The id is read from the member, not from held, which has already been moved from. This relies on
// proxy being declared before proxyId, since members are initialized in declaration order.
QMPatchAccessorProxy::QMPatchAccessorProxy(QMSmartPtr<QMPolyPatch_proxy> held)
    : proxy(std::move(held)), proxyId(proxy ? proxy->getId() : 0)
{
}

// Texts, data and breakpoint pointers obtained through this record must not be used afterwards
// unless another holder keeps the proxy alive.
void QMPatchAccessorProxy::clear()
{
    proxy.release();
    proxyId = 0;
}

// Shared by the name and description getters, with name choosing between them. The proxy's call
// writes the length and returns the text.
int32_t QMPatchAccessorProxy::parameterText(bool name, int32_t index, const char** text, int32_t* length) const
{
    if (text == nullptr || length == nullptr)
        return kStatusBadArgument;
    if (!proxy)
        return kStatusNotReady;
    if (index < 0 || index >= QMPolyPatch_proxy::kParameterTextCount) {
        // A caller that ignores the answer still finds no text rather than a stale one.
        *text = nullptr;
        *length = 0;
        return kStatusIndexOutOfRange;
    }
    *text = name ? proxy->parameterName(index, length) : proxy->parameterDescription(index, length);
    return kStatusDone;
}

int32_t QMPatchAccessorProxy::getParameterName(int32_t index, const char** text, int32_t* length) const
{
    return parameterText(true, index, text, length);
}

int32_t QMPatchAccessorProxy::getParameterDescription(int32_t index, const char** text, int32_t* length) const
{
    return parameterText(false, index, text, length);
}

// With no status to go by, 0 stands both for a record without a proxy and for a layer without
// nodes.
int32_t QMPatchAccessorProxy::getNodeCount() const
{
    return proxy ? proxy->getLayerNodeCount() : 0;
}

int32_t QMPatchAccessorProxy::getNodeIdAt(int32_t index, int64_t* nodeId) const
{
    if (nodeId == nullptr)
        return kStatusBadArgument;
    if (!proxy)
        return kStatusNotReady;
    *nodeId = proxy->getNodeIdAt(index);
    // Id 0 is the proxy's mark for no node, and the caller receives it along with the status.
    return *nodeId != 0 ? kStatusDone : kStatusUnknownId;
}

// The status does not reveal a missing node, because whatever class id the proxy gives is mapped
// to a type index; callers have to look at kind.
int32_t QMPatchAccessorProxy::getOperatorKind(int64_t nodeId, int32_t* kind) const
{
    if (kind == nullptr)
        return kStatusBadArgument;
    if (!proxy)
        return kStatusNotReady;
    *kind = operatorTypeFromClassId(static_cast<unsigned>(proxy->getOperatorClassId(nodeId)));
    return kStatusDone;
}

int32_t QMPatchAccessorProxy::getPortCount(int64_t nodeId, int32_t kind, int32_t* count) const
{
    if (count == nullptr)
        return kStatusBadArgument;
    if (!proxy)
        return kStatusNotReady;
    *count = proxy->getPortCount(nodeId, kind);
    // A count of 0 is a valid answer for a node without such ports; a negative count alone means
    // failure.
    return *count >= 0 ? kStatusDone : kStatusUnknownId;
}

int32_t QMPatchAccessorProxy::getPortName(int64_t nodeId, int32_t kind, int32_t port, char* buffer) const
{
    if (buffer == nullptr)
        return kStatusBadArgument;
    if (!proxy)
        return kStatusNotReady;
    // This local pointer keeps the string alive until its characters have been copied.
    const QMSmartPtr<QMString> name = proxy->getPortName(nodeId, kind, port);
    if (!name)
        return kStatusUnknownId;
    // The caller's buffer holds kPortNameLimit characters and the zero, whatever the name.
    const char* chars = name->getChars();
    int32_t length = 0;
    // The limit is tested before the character is read. A name of 600 characters stops at length
    // 511, and its zero goes into buffer[511], the last of the 512 bytes. A name object without
    // characters gives an empty text and kStatusDone.
    if (chars != nullptr)
        while (length < kPortNameLimit && chars[length] != '\0')
            ++length;
    if (length > 0)
        std::memcpy(buffer, chars, static_cast<size_t>(length));
    buffer[length] = '\0';
    return kStatusDone;
}

int32_t QMPatchAccessorProxy::getInputsVariable(int64_t nodeId, bool* variable) const
{
    if (variable == nullptr)
        return kStatusBadArgument;
    if (!proxy)
        return kStatusNotReady;
    // A bool has no spare value to mark a missing operator, so its presence is asked for
    // separately.
    if (!proxy->hasOperator(nodeId)) {
        *variable = false;
        return kStatusUnknownId;
    }
    *variable = proxy->getInputsVariable(nodeId);
    return kStatusDone;
}

int32_t QMPatchAccessorProxy::getInputSource(int64_t nodeId, int32_t input, int64_t* sourceId,
                                             int32_t* sourcePort) const
{
    if (sourceId == nullptr || sourcePort == nullptr)
        return kStatusBadArgument;
    if (!proxy)
        return kStatusNotReady;
    // Any node will do here, operator or not. An existing node whose input has no source still
    // answers kStatusDone, with 0 and -1 as outputs.
    if (!proxy->hasNode(nodeId))
        return kStatusUnknownId;
    proxy->getInputSource(nodeId, input, sourceId, sourcePort);
    return kStatusDone;
}

int32_t QMPatchAccessorProxy::getInputValue(int64_t nodeId, int32_t input, int32_t* value) const
{
    // The input is checked before the proxy, so input -1 on an empty record answers 11, not 19.
    if (value == nullptr || input < 0)
        return kStatusBadArgument;
    if (!proxy)
        return kStatusNotReady;
    // Node positions and ids refer to the copied layer, so the proxy's own layer number is passed
    // along.
    return proxy->getNodeInputValue(proxy->getLayer(), nodeId, input, value);
}

int32_t QMPatchAccessorProxy::getInputWeight(int64_t nodeId, int32_t input, double* weight) const
{
    if (weight == nullptr || input < 0)
        return kStatusBadArgument;
    if (!proxy)
        return kStatusNotReady;
    return proxy->getNodeInputWeight(proxy->getLayer(), nodeId, input, weight);
}

// The proxy's single false covers a missing node, a node that is no operator and a parameter of
// another type, so kStatusUnknownId does not tell which it was.
int32_t QMPatchAccessorProxy::getRealParameter(int64_t nodeId, int32_t parameter, double* value) const
{
    if (value == nullptr)
        return kStatusBadArgument;
    if (!proxy)
        return kStatusNotReady;
    return proxy->getRealParameter(nodeId, parameter, value) ? kStatusDone : kStatusUnknownId;
}

int32_t QMPatchAccessorProxy::getIntegerParameter(int64_t nodeId, int32_t parameter, int32_t* value) const
{
    if (value == nullptr)
        return kStatusBadArgument;
    if (!proxy)
        return kStatusNotReady;
    return proxy->getIntegerParameter(nodeId, parameter, value) ? kStatusDone : kStatusUnknownId;
}

// The result is a position in the parameter's option list, not the value stored for that option.
int32_t QMPatchAccessorProxy::getOptionParameter(int64_t nodeId, int32_t parameter, int32_t* value) const
{
    if (value == nullptr)
        return kStatusBadArgument;
    if (!proxy)
        return kStatusNotReady;
    return proxy->getOptionParameter(nodeId, parameter, value) ? kStatusDone : kStatusUnknownId;
}

int32_t QMPatchAccessorProxy::getBoolParameter(int64_t nodeId, int32_t parameter, bool* value) const
{
    if (value == nullptr || parameter < 0)
        return kStatusBadArgument;
    if (!proxy)
        return kStatusNotReady;
    return proxy->getBoolParameter(nodeId, parameter, value) ? kStatusDone : kStatusUnknownId;
}

// The count is in bytes and the pointer is not a copy for the caller, who must neither free it nor
// keep it past the record's hold on the proxy.
int32_t QMPatchAccessorProxy::getDataParameter(int64_t nodeId, int32_t parameter, int32_t* count,
                                               const void** data) const
{
    if (count == nullptr || data == nullptr)
        return kStatusBadArgument;
    if (!proxy)
        return kStatusNotReady;
    return proxy->getDataParameter(nodeId, parameter, count, data) ? kStatusDone : kStatusUnknownId;
}

// The untyped pointer leads to doubles, two per counted pair: a count of 3 means 6 doubles, x
// before y.
int32_t QMPatchAccessorProxy::getBreakpointParameter(int64_t nodeId, int32_t parameter, int32_t* count,
                                                     const void** points) const
{
    if (count == nullptr || points == nullptr)
        return kStatusBadArgument;
    if (!proxy)
        return kStatusNotReady;
    return proxy->getBreakpointParameter(nodeId, parameter, count, points) ? kStatusDone : kStatusUnknownId;
}

int32_t QMPatchAccessorProxy::getParameterBlockSize(int64_t nodeId, int32_t* size) const
{
    if (size == nullptr)
        return kStatusBadArgument;
    if (!proxy)
        return kStatusNotReady;
    *size = proxy->getParameterBlockSize(nodeId);
    return *size >= 0 ? kStatusDone : kStatusUnknownId;
}

int32_t QMPatchAccessorProxy::getParameterBlock(int64_t nodeId, int32_t capacity, void* buffer) const
{
    if (buffer == nullptr)
        return kStatusBadArgument;
    if (!proxy)
        return kStatusNotReady;
    const int32_t size = proxy->getParameterBlockSize(nodeId);
    // Checked before anything is written: a block of 24 bytes with capacity 16 answers 6 and
    // leaves the buffer alone, while capacity 24 is enough. A missing node, with size -1, gets the
    // same 6; getParameterBlockSize tells the two apart.
    if (size < 0 || size > capacity)
        return kStatusDoesNotFit;
    return proxy->copyParameterBlock(buffer, nodeId) ? kStatusDone : kStatusUnknownId;
}

} // namespace quillmere
