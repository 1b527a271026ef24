#pragma once
// Threads: built on the message or worker thread (the part renderer builds it from its
// first voice) while the builder keeps the voice's layers from changing (the part's voice
// lock). Each operator is copied under the lock its parameters change under, and the
// layer states are read as the atomics they are, so the copy never waits for the audio
// thread's render lock nor keeps the audio thread out of the voice. Once built the proxy
// never changes (only the held flag, which is atomic), so any number of interface threads
// read it at the same time without a lock. Never on the audio thread: building allocates,
// and deleting frees every copy.
//
// A frozen copy of one layer of a voice for the user interface: a network with layer + 1
// copies of which only copy `layer` holds nodes, one QMOperator_proxy per operator of the
// voice's layer under the operator's own object id, the layer's routes, its output node
// index, the 16 patch-parameter names and descriptions of the layer and the voice's 16
// parameter-use flags. It never follows later changes of the voice; the interface asks for
// a new proxy after each change it is told about. Share it through QMSmartPtr: a reader
// that holds one keeps the proxy alive however many newer proxies replace it.

#include <atomic>
#include <cstdint>

#include "foundation/QMNetwork.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMString.h"
#include "foundation/QMVector.h"

namespace quillmere {

class QMLocker;
class QMOperator_proxy;
class QMPolyPatch;

class QMPolyPatch_proxy : public QMNetwork {
public:
    static constexpr int32_t kParameterTextCount = 16;

    // Copies the voice's layer (see the class comment), each operator under valueLock (none
    // when null): the lock every change of the voice's operator parameters holds. A null
    // voice, or a layer the voice does not have, gives a proxy without nodes, routes or
    // texts.
    QMPolyPatch_proxy(QMPolyPatch* voice, int32_t layer, QMLocker* valueLock);
    // The same for a voice of no part: its operators under the render lock of its engine.
    QMPolyPatch_proxy(QMPolyPatch* voice, int32_t layer);
    QMPolyPatch_proxy& operator=(const QMPolyPatch_proxy&) = delete;
    // Deletes every operator proxy and route (the network owns them).
    ~QMPolyPatch_proxy() override;

    // The same description under a new proxy id; the operator proxies keep their ids.
    QMPolyPatch_proxy* clone() const override;
    const char* getClassName() const override { return "QMPolyPatch_proxy"; }

    int32_t getLayer() const { return layer; }
    // The voice's isParameterUsed(i) over all its sounding layers, at copy time.
    bool getParameterUsed(int32_t parameter) const { return parameterUsed.itemAt(parameter) != 0; }
    // The node index of the layer's output operator; -1 when it had none.
    int32_t getOutputNodeIndex() const { return outputNodeIndex; }
    // Set and cleared by the part renderer while an accessor uses the proxy.
    bool isHeld() const { return held.load(std::memory_order_acquire); }
    void setHeld(bool state) { held.store(state, std::memory_order_release); }
    // The number of node positions of the copied layer (holes included); 0 when none.
    int32_t getLayerNodeCount() const;

    // Reads of the copied layer; nodes are named by the operators' object ids.
    bool hasNode(int64_t nodeId) const { return findNodeById(layer, nodeId) != nullptr; }
    // Whether the node is an operator proxy.
    bool hasOperator(int64_t nodeId) const { return operatorProxy(nodeId) != nullptr; }
    // The object id of the node at the index; 0 when there is none.
    int64_t getNodeIdAt(int32_t index) const;
    // The class id of an operator proxy; kClassIdNoOperator for a node that is none (or
    // is missing).
    int32_t getOperatorClassId(int64_t nodeId) const;
    // -1 when the node is missing.
    int32_t getPortCount(int64_t nodeId, int32_t kind) const;
    // Empty when the node or the name is missing.
    QMSmartPtr<QMString> getPortName(int64_t nodeId, int32_t kind, int32_t port) const;
    // Whether the operator's input count can change; false when no operator proxy.
    bool getInputsVariable(int64_t nodeId) const;
    // The id of the node feeding the input (0 when none) and its output port (-1 when
    // none); a missing node feeds nothing. Null outputs are skipped.
    void getInputSource(int64_t nodeId, int32_t input, int64_t* sourceId, int32_t* sourcePort) const;
    // False unless the node is an operator proxy, 0 <= parameter < its parameter count,
    // the parameter has the getter's type and the output is not null; then the stored
    // value (the neutral value when the stored values are fewer) and true.
    bool getRealParameter(int64_t nodeId, int32_t parameter, double* value) const;
    bool getIntegerParameter(int64_t nodeId, int32_t parameter, int32_t* value) const;
    bool getOptionParameter(int64_t nodeId, int32_t parameter, int32_t* value) const;
    bool getBoolParameter(int64_t nodeId, int32_t parameter, bool* value) const;
    // As above for breakpoint and data parameters: the pair count (byte count for data) and
    // a pointer to the proxy's copy, valid as long as the proxy lives; count 0 and the
    // pointer unchanged when the parameter is beyond the copies.
    bool getBreakpointParameter(int64_t nodeId, int32_t parameter, int32_t* count, const void** values) const;
    bool getDataParameter(int64_t nodeId, int32_t parameter, int32_t* count, const void** values) const;
    // The size of the copied parameter block; -1 when the node is missing.
    int32_t getParameterBlockSize(int64_t nodeId) const;
    using QMNetwork::getParameterBlockSize;
    // Copies the stored block into buffer, which must hold getParameterBlockSize bytes;
    // false for a null buffer and for a node that is missing or no operator proxy.
    bool copyParameterBlock(void* buffer, int64_t nodeId) const;
    // The text of patch parameter index (0-15) and its length: "" and 0 for a parameter
    // without a text; null and 0 when index is outside the 16. A null length is skipped.
    // The text lives as long as the proxy.
    const char* parameterName(int32_t index, int32_t* length) const;
    const char* parameterDescription(int32_t index, int32_t* length) const;

private:
    QMPolyPatch_proxy(const QMPolyPatch_proxy& other);

    // The copies the network needs: layer + 1 for a layer the voice has, else none.
    static int32_t copyCountFor(const QMPolyPatch* voice, int32_t layer);
    void copyVoice(QMPolyPatch& voice, QMLocker* valueLock);
    const QMOperator_proxy* operatorProxy(int64_t nodeId) const;
    static const char* textOf(const QMVector<QMSmartPtr<QMString>>& texts, int32_t index, int32_t* length);

    int32_t layer;
    QMVector<uint8_t> parameterUsed;
    int32_t outputNodeIndex = -1;
    std::atomic<bool> held{false};
    QMVector<QMSmartPtr<QMString>> parameterNames;
    QMVector<QMSmartPtr<QMString>> parameterDescriptions;
};

} // namespace quillmere
