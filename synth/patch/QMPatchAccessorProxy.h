#pragma once
// Threads: the interface thread reads through a record; one record is used by one thread
// at a time (clear must not race a read of the same record). The proxy it reads never
// changes and the record holds a reference to it, so reads take no lock and a newer proxy
// of the part never frees this one underneath. Never on the audio thread: releasing the
// last reference frees the proxy.
//
// The record through which the user interface reads a patch proxy: the patch-parameter
// names and descriptions, the operators by index, and per operator its kind, ports, port
// names, input weights, values and sources, typed parameter values and raw parameter block.
//
// Every operation answers a status code: kStatusDone (1), kStatusDoesNotFit (6),
// kStatusBadArgument (11), kStatusUnknownId (12: no such node or no such value),
// kStatusIndexOutOfRange (13) or kStatusNotReady (19: no proxy). The checks run in this
// order: a null output pointer (and, where an operation says so, a negative index) answers
// 11; a record without a proxy answers 19; then the operation itself. No operation changes
// the proxy, and an output is written only where the answer says so.

#include <cstdint>

#include "foundation/QMSmartPtr.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/patch/QMPolyPatchProxy.h"

namespace quillmere {

class QMPatchAccessorProxy {
public:
    // The accessor's own meaning of 6: a value does not fit the caller's buffer (or there
    // is no value to fit).
    static constexpr int32_t kStatusDoesNotFit = kStatusQueued;
    // A port name is cut to this many characters; the caller's buffer holds one more byte
    // for the terminating zero.
    static constexpr int32_t kPortNameLimit = 511;

    // A record without a proxy.
    QMPatchAccessorProxy() = default;
    // A record that holds the proxy (none when empty) and remembers its id.
    explicit QMPatchAccessorProxy(QMSmartPtr<QMPolyPatch_proxy> proxy);

    // The proxy's object id; 0 without a proxy.
    int64_t getProxyId() const { return proxyId; }
    // The held proxy (empty without one), for the engine that hands out the records.
    QMSmartPtr<QMPolyPatch_proxy> getProxy() const { return proxy; }
    // Drops the proxy (freeing it when this was its last holder) and the id.
    void clear();

    // The name text and its length of patch parameter index (0-15): 1. 13 with null and 0
    // for any other index. The text lives as long as the record holds the proxy.
    int32_t getParameterName(int32_t index, const char** text, int32_t* length) const;
    // The same for the description.
    int32_t getParameterDescription(int32_t index, const char** text, int32_t* length) const;
    // The number of node positions of the copied layer; 0 without a proxy. No status.
    int32_t getNodeCount() const;
    // The node id at the index: 1; 12 with id 0 when there is no node there.
    int32_t getNodeIdAt(int32_t index, int64_t* nodeId) const;
    // kind = the operator type index of the node's class (2-19); 1 for a missing node, a
    // node that is no operator and an unknown class. Answers 1.
    int32_t getOperatorKind(int64_t nodeId, int32_t* kind) const;
    // The input (kind 1) or output (kind 2) port count: 1; 12 with count -1 for a missing node.
    int32_t getPortCount(int64_t nodeId, int32_t kind, int32_t* count) const;
    // The port name, cut to 511 characters, and a terminating zero into buffer, which must
    // hold 512 bytes: 1; 12 when the node or the name is missing (buffer untouched).
    int32_t getPortName(int64_t nodeId, int32_t kind, int32_t port, char* buffer) const;
    // Whether the operator's input count can change: 1; false and 12 for a missing node or
    // a node that is no operator.
    int32_t getInputsVariable(int64_t nodeId, bool* variable) const;
    // The id of the node feeding the input (0 when none) and its output port (-1 when
    // none): 1; 12 for a missing node.
    int32_t getInputSource(int64_t nodeId, int32_t input, int64_t* sourceId, int32_t* sourcePort) const;
    // The patch parameter driving the input, or -1: 1; 11 for a negative input; 12 for a
    // missing node; 13 for an input not below the node's input count.
    int32_t getInputValue(int64_t nodeId, int32_t input, int32_t* value) const;
    // The input's weight: answers as getInputValue.
    int32_t getInputWeight(int64_t nodeId, int32_t input, double* weight) const;
    // The stored value: 1 when the node is an operator and the parameter has the getter's
    // type (real, integer, option position, bool); otherwise 12. getBoolParameter also
    // answers 11 for a negative parameter.
    int32_t getRealParameter(int64_t nodeId, int32_t parameter, double* value) const;
    int32_t getIntegerParameter(int64_t nodeId, int32_t parameter, int32_t* value) const;
    int32_t getOptionParameter(int64_t nodeId, int32_t parameter, int32_t* value) const;
    int32_t getBoolParameter(int64_t nodeId, int32_t parameter, bool* value) const;
    // The byte count and a pointer to the proxy's copy of a data parameter: 1, else 12.
    int32_t getDataParameter(int64_t nodeId, int32_t parameter, int32_t* count, const void** data) const;
    // The pair count and a pointer to the proxy's (x, y) doubles of a breakpoint
    // parameter: 1, else 12.
    int32_t getBreakpointParameter(int64_t nodeId, int32_t parameter, int32_t* count, const void** points) const;
    // The size of the operator's parameter block: 1; 12 with size -1 for a missing node.
    int32_t getParameterBlockSize(int64_t nodeId, int32_t* size) const;
    // Copies the block into buffer: 1; 6 when the node is missing or its block is larger
    // than capacity; 12 when the copy cannot be made (the node is no operator).
    int32_t getParameterBlock(int64_t nodeId, int32_t capacity, void* buffer) const;

private:
    int32_t parameterText(bool name, int32_t index, const char** text, int32_t* length) const;

    QMSmartPtr<QMPolyPatch_proxy> proxy;
    int64_t proxyId = 0;
};

} // namespace quillmere
