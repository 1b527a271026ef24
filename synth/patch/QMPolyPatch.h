#pragma once
// Audio thread: render, noteOn, release, isFinished, resetLayerStates, activateLayer,
// startFade, setLevelTapsEnabled, reset and clearLayerBuffers run on it, under the
// engine's render lock; none of them allocates, frees, locks, logs or waits (they walk
// buffers and descriptor tables built beforehand). Everything else (construction, copy,
// activation, layer buffers, loading, writing, editing, binding) allocates or frees and
// runs on the message and worker threads, under the render lock while the voice is live.
// A voice has no lock of its own: one thread uses it at a time, except that a proxy may read
// its layers and layer states (atomic) while the audio thread renders it.
//
// One voice of a part: the network of operators that renders one note, held in parallel
// copies called layers (the engine's layer slots, at most 4). Each layer has its own
// operators, routes and compiled order, one contiguous block of port buffers with two
// buffer sets per output slot, a state (0 rendered, 2 not), a fade-out record and 16
// patch-parameter names and descriptions. The part renderer loads patches into layers,
// switches them on and off with fades, and swaps an edited layer for a sounding one.
//
// Keys: noteOn takes the engine key, which is the MIDI key + 1 (engine key 0 is a part's
// continuous voice). MIDI key input operators are handed the MIDI key, so their key 69 is
// 440 Hz; every other operator gets the engine key.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/QMDataBlock.h"
#include "foundation/QMNetwork.h"
// Complete, so that the compiled orders this class hands out can be released by callers.
#include "foundation/QMNetworkInfo.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMString.h"
#include "foundation/QMVector.h"

namespace quillmere {

class QMControlValue;
class QMOperator;
class QMPolyPatchInfo;
class QMRenderEngineAttributes;

// The fade-out of one layer. While a fade runs, the layer's gain at the start of a block
// is remainingBlocks * step and at its end (remainingBlocks - 1) * step.
struct qm_layer_fade {
    static constexpr int32_t kMaxChannels = 8;

    int32_t fading;          // 1 while a fade-out runs, else 0
    int32_t remainingBlocks; // blocks left in the running fade; -1 when none
    double step;             // gain lost per block; 1.0 when idle
    // One scratch block (256 doubles) per output channel, owned by the voice and present
    // while the voice is active: the fading layer's output operator mixes into these.
    double* channelBuffers[kMaxChannels];
};

class QMPolyPatch : public QMNetwork {
public:
    // The state of one layer. 1 is not used.
    enum PATCH_STATE_t : int32_t {
        kLayerActive = 0,   // rendered
        kLayerInactive = 2, // not rendered
    };

    static constexpr int32_t kMaxLayers = 4;
    static constexpr int32_t kMaxChannels = qm_layer_fade::kMaxChannels;
    static constexpr int32_t kBlockFrames = 256;
    // Each output slot owns buffer A and buffer B of one block each.
    static constexpr int32_t kSlotDoubles = 2 * kBlockFrames;
    static constexpr int32_t kParameterTextCount = 16;
    static constexpr int32_t kNameLimit = 18;
    static constexpr int32_t kDescriptionLimit = 128;

    // Ids of the patch chunk and its children.
    static constexpr int32_t kPatchChunkId = qmFourCC("ptch");
    static constexpr int32_t kVersionChunkId = qmFourCC("ver ");
    static constexpr int32_t kNamesChunkId = qmFourCC("vana");
    static constexpr int32_t kDescriptionsChunkId = qmFourCC("vade");
    static constexpr int32_t kNameChunkId = qmFourCC("name");
    static constexpr int32_t kDescriptionChunkId = qmFourCC("desc");
    static constexpr int32_t kBindInputsChunkId = qmFourCC("puse");
    static constexpr int32_t kRouteChunkId = qmFourCC("rout");
    static constexpr int32_t kRouteChunkSize = 24;

    // The loader's messages (written to standard output when a load fails).
    static constexpr const char* kNotWellFormedMessage = "Error:  Not a well-formed patch.";
    static constexpr const char* kNoOperatorMessage = "Error:  Patch loading error - no operator instance.";

    // One copy per layer slot of the attributes (at most 4), every layer in state 2, no
    // buffers; the attributes must outlive the voice.
    explicit QMPolyPatch(QMRenderEngineAttributes* attributes);
    // Clones of the nodes and copies of the routes, every field of the source, texts deep
    // copied; no compiled orders and no buffers: the copy gets its own through activation.
    QMPolyPatch(const QMPolyPatch& other);
    QMPolyPatch& operator=(const QMPolyPatch&) = delete;
    ~QMPolyPatch() override;

    QMPolyPatch* clone() const override;
    const char* getClassName() const override { return "QMPolyPatch"; }
    // Audio thread. Every operator's run state, every layer's port buffers, buffer set A.
    void reset() override;
    // On: channel buffers, and back come the layers that were sounding when the voice was
    // last switched off. Off: every buffer freed, the states of layers 0-3 remembered.
    void setActive(bool on) override;

    // Frees the layer's port buffers and, when on and the layer is compiled, allocates and
    // binds new zeroed ones; then switches the layer's operators and routes.
    void setCopyActive(int32_t layer, bool on) override;
    // Deletes the layer's operators and routes, forgets its output operator, idles its
    // fade, empties its 16 names and descriptions and frees its buffers.
    void clearCopy(int32_t layer) override;
    // A new empty QMPolyPatchInfo.
    QMSmartPtr<QMNetworkInfo> createNetworkInfo() const override;
    // Exchanges everything per layer between a and b except the saved states; twice is
    // the identity.
    void swapCopies(int32_t a, int32_t b) override;
    // Exchanges layer with otherLayer of another voice: operators, routes, compiled order,
    // port buffers with their bindings, output operator, fade counts and parameter texts.
    // Each voice keeps its layer states and its own fade blocks. Pointer swaps only, so a
    // voice that renders can take a layer built in another voice, or give one up to be
    // freed there, within a moment under the render lock. Nothing happens for a missing
    // layer or when other is this voice.
    void exchangeLayer(int32_t layer, QMPolyPatch& other, int32_t otherLayer);
    // Switches the voice on or off without fade blocks of its own: for a voice that only
    // holds a layer for one that renders, so that preparing the layer here allocates and
    // activates what preparing it in the rendering voice would.
    void setHolderActive(bool on) { QMNetwork::setActive(on); }
    // The heap memory the layer's operators, routes and port buffers hold, in bytes (as
    // far as the operators tell, QMOperator::getHeapBytes).
    int64_t getLayerHeapBytes(int32_t layer) const;

    virtual void activateVoice(bool on);
    // Audio thread. Zeroes the layer's port buffers and ends a running fade's count.
    virtual void clearLayerBuffers(int32_t layer);
    // kStatusDone, or kStatusBadData for no data, data of another kind, bytes that are no
    // valid tree (the layer then stays as it was) or a tree that is no well-formed patch.
    // Takes a QMDataBlock holding the tree's bytes (checksum verified) or the tree itself.
    virtual int32_t loadLayer(QMSmartPtr<QMObject> data, int32_t layer);
    // After loading and compiling a layer: binds the operators' controls, binds patch
    // parameters to controllable inputs once when the loaded patch asked for it, and
    // gives the layer its buffers when the voice is active.
    virtual void prepareLayer(int32_t layer);
    virtual bool wireUnconnected(int32_t layer, int32_t outputNode, int32_t minimumCount, bool bindInputs);
    // Numbers the controllable inputs that carry signal with the patch parameters in
    // order (from the last step of the compiled order to the first) and unbinds inputs
    // whose weight is below 0.05; the operators pick the bindings up when the layer is
    // activated, which this does when the voice is active.
    virtual void bindControllableInputs(int32_t layer);
    // The layer's "ptch" tree; empty when the layer has no nodes.
    virtual QMSmartPtr<QMRiffPacker> writeLayer(int32_t layer);
    // writeLayer of a voice the audio thread renders: only the operators' parameter blocks,
    // which the audio thread's parameter events change, are copied under the render lock;
    // the tree is built without it. The caller keeps the layer's nodes, routes and texts
    // from changing meanwhile (the part's voice lock) and does not hold the render lock.
    QMSmartPtr<QMRiffPacker> writeLiveLayer(int32_t layer);
    virtual bool hasNodes(int32_t layer) const;
    // Audio thread. Renders one block of at most 256 frames of every layer in state 0 and
    // adds it to outputs; inputs are the engine's input channels for audio input operators.
    virtual void render(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                        int32_t reserved);
    // Audio thread. Whether the last render ran an audio input operator: the voice then
    // carries the engine's input, not only what its own operators made.
    bool playedAudioInput() const { return audioInputPlayed; }
    virtual void setLevelTapsEnabled(bool on);
    // Audio thread. Starts a note on the operators of every layer in state 0. A voice that
    // was retired (resetLayerStates) starts clean: no run state, port buffer or fade of its
    // previous note survives.
    virtual void noteOn(int32_t key, double velocity);
    virtual void setPitchControl(QMControlValue* control);
    virtual void setLayerFadeControls(QMVector<QMControlValue*>* controls);
    virtual void setParameterControls(QMVector<QMControlValue*>* controls);
    // Whether a layer from 0 to copy count - 2 that is not in state 2 uses the parameter.
    // Also while the voice renders, for a caller that keeps its layers from changing.
    virtual bool isParameterUsed(int32_t parameter) const;
    virtual bool isParameterUsedInLayer(int32_t layer, int32_t parameter) const;
    // Closes gaps in the parameter numbering of a layer; names and descriptions move with
    // their parameters.
    virtual void compactParameters(int32_t layer);
    // Audio thread. Releases every operator of every layer.
    virtual void release();
    // Audio thread. True when every output operator of every rendered layer (state 0 and
    // bound to its compiled order) has been released and has ramped down. A layer that is
    // not rendered cannot ramp down, and it is silent, so it does not hold the voice.
    virtual bool isFinished() const;
    // kStatusDone, or kStatusBadData after writing the failure's message to standard
    // output; the layer is then empty.
    virtual int32_t readLayer(QMSmartPtr<QMRiffPacker> chunk, int32_t layer);

    // Binds (or clears) the port buffer tables of the layer's compiled order. A layer whose
    // order is no voice patch order, or names a node that is no operator, stays unbound and
    // renders nothing.
    void bindBuffers(int32_t layer, bool bind);
    // Hands every operator of the layer the patch-parameter controls and the pitch control.
    void bindOperatorControls(int32_t layer);
    // A copy of the text; empty when index names none of the layer's 16.
    QMSmartPtr<QMString> getParameterName(int32_t layer, int32_t index) const;
    QMSmartPtr<QMString> getParameterDescription(int32_t layer, int32_t index) const;

    // Audio thread. Every layer to state 0; the next noteOn starts the voice clean.
    void resetLayerStates();
    // Audio thread. On: state 0 at full level at once. Off: a fade-out over fadeBlocks
    // blocks, or at once for 0. A layer without a compiled order goes to state 2.
    void activateLayer(int32_t layer, int32_t fadeBlocks, bool on);
    // Audio thread. Fades the layer out over blocks blocks from its present gain (a running
    // fade ends no later than it would have). A count of 0 or less ends the layer at once.
    void startFade(int32_t layer, int32_t blocks);

    // Editing (message and worker threads; none compiles the layer).
    // The layer's output operator's index; -1 when it has none, unless create: then a
    // default output operator is appended and its index answered.
    int32_t outputNodeIndex(int32_t layer, bool create);
    // kStatusPatchParameterOutOfRange for a parameter outside the layer's 16; else the name
    // (cut to 18 characters) and description (cut to 128) replace the stored texts.
    int32_t setParameterText(int32_t layer, int32_t parameter, const char* name, int32_t nameLength,
                             const char* description, int32_t descriptionLength);
    // The new operator's node id, or 0 when the class is unknown or it would be the
    // layer's second output operator.
    int64_t addOperator(int32_t layer, int32_t classId, QMSmartPtr<QMDataBlock> block);
    // kStatusDone, or kStatusUnknownId when no node of the layer has that id.
    int32_t removeOperator(int32_t layer, int64_t nodeId);
    int32_t connect(int32_t layer, int64_t sourceId, int32_t sourcePort, int64_t destinationId,
                    int32_t destinationPort);
    int32_t disconnectInput(int32_t layer, int64_t nodeId, int32_t input);
    int32_t setOperatorInputCount(int32_t layer, int64_t nodeId, int32_t count);
    // type is a QMParameterType; value points at the double, int32 or byte of the type, or
    // at the int32 size (data) or pair count (breakpoints) whose bytes data holds. A size
    // or count that data does not hold is refused (kStatusRefused).
    int32_t setOperatorParameter(int32_t layer, int64_t nodeId, int32_t parameter, int32_t type, const void* value,
                                 QMSmartPtr<QMDataBlock> data);

    // State, for the part renderer and the tests.
    // Any thread: a proxy reads the states while the audio thread renders.
    PATCH_STATE_t getLayerState(int32_t layer) const;
    PATCH_STATE_t getSavedLayerState(int32_t layer) const { return savedLayerStates.itemAt(layer); }
    int32_t getLastKey() const { return lastKey; }
    int32_t getPingPong() const { return pingPong; }
    int32_t getBindInputsOnPrepare() const { return bindInputsOnPrepare; }
    const double* getLayerBuffer(int32_t layer) const { return layerBuffers.itemAt(layer); }
    int32_t getLayerBufferLength(int32_t layer) const { return layerBufferLengths.itemAt(layer); }
    // The fade record of layer 0-3 (layer 0's for any other index).
    const qm_layer_fade& getLayerFade(int32_t layer) const;
    // Whether the layer's buffer tables are bound to its present compiled order.
    bool isLayerBound(int32_t layer) const;
    QMRenderEngineAttributes* getAttributes() const { return attributes; }
    QMControlValue* getPitchControl() const { return pitchControl; }
    QMVector<QMControlValue*>* getLayerFadeControls() const { return layerFadeControls; }
    QMVector<QMControlValue*>* getParameterControls() const { return parameterControls; }

private:
    static int32_t layerCountOf(const QMRenderEngineAttributes* attributes);
    bool isLayer(int32_t layer) const { return layer >= 0 && layer < getCopyCount(); }
    // Number of patch parameters: the length of the parameter controls, or the part's
    // parameter slots while the voice has none.
    int32_t parameterCount() const;
    void setLayerState(int32_t layer, PATCH_STATE_t state);
    void idleFade(int32_t layer);
    // Ends a fade: fade idle and the layer in state 2.
    void endFade(int32_t layer);
    void freeChannelBuffers();
    // Fills the layer's step tables; false (and nothing bound) when the order is unusable.
    bool bindSteps(int32_t layer, QMPolyPatchInfo& info);
    void unbindSteps(QMNetworkInfo* info);
    // Numbers the controllable inputs (see bindControllableInputs) without activating.
    void assignParameterInputs(int32_t layer);
    // The clean start of a retired voice's next note.
    void startClean();
    void renderLayer(int32_t layer, QMPolyPatchInfo& info, int32_t inputCount, double** inputs, int32_t outputCount,
                     double** outputs, int32_t frames);
    // The reading half of readLayer; throws QMException with the loader's messages.
    void readLayerTree(const QMSmartPtr<QMRiffPacker>& chunk, int32_t layer);
    // writeLayer, with each operator's "attr" taken from blockCopies at its node's offset
    // (none for the offset -1) when blockOffsets is given, else from the operator itself.
    QMSmartPtr<QMRiffPacker> writeLayerTree(int32_t layer, const uint8_t* blockCopies,
                                            const std::vector<size_t>* blockOffsets);

    // Written by the audio thread's render (a fade that ends there) and read by proxies that
    // other threads build without the render lock: an atomic per layer, relaxed, as no other
    // value is handed over through a state. Layers beyond the voice's copies read inactive.
    std::atomic<PATCH_STATE_t> layerStates[kMaxLayers];
    QMVector<PATCH_STATE_t> savedLayerStates;
    int32_t lastKey = 0;
    QMControlValue* pitchControl = nullptr;
    QMVector<QMControlValue*>* layerFadeControls = nullptr;
    QMVector<QMControlValue*>* parameterControls = nullptr;
    QMVector<QMVector<QMString>> parameterNames;
    QMVector<QMVector<QMString>> parameterDescriptions;
    int32_t bindInputsOnPrepare = 0;
    QMRenderEngineAttributes* attributes;
    QMVector<double*> layerBuffers;
    QMVector<int32_t> layerBufferLengths;
    QMVector<int32_t> outputNodeIndexes;
    int32_t pingPong = 0;
    bool audioInputPlayed = false;
    qm_layer_fade layerFades[kMaxLayers];

    // The compiled order each layer's tables are bound to (held so that it cannot be
    // freed and its address reused while bound); render uses a layer only while this is
    // its present order, so a recompiled, cleared or edited layer is silent until it is
    // prepared again instead of running steps that name deleted operators.
    QMSmartPtr<QMPolyPatchInfo> boundInfos[kMaxLayers];
    // Scratch blocks per fade record allocated by activateVoice.
    int32_t channelBufferCount = 0;
    // Set when the voice is retired; the next noteOn clears every trace of the last note.
    bool cleanStartPending = false;
};

} // namespace quillmere
