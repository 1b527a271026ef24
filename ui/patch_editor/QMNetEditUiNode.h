#pragma once
// One operator node of the shown patch as the network view sees it: the box, the operator
// kind and its two labels, the port counts, the inputs' weights and driving patch
// parameters, and the meter flag of every port. Signal flows right to left: input ports
// sit as bands in the rightmost eighth of the box, output ports in the leftmost eighth.
// The node follows the patch through updateFromPatch; its place, selection and meter flags
// go to and come from the node layout chunk. Message thread only.

#include <cstdint>

#include <juce_core/juce_core.h>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"
#include "ui/patch_editor/QMNetEditUiObject.h"

namespace quillmere {

class QMPatchAccessorProxy;

class QMNetEditUiNode : public QMNetEditUiObject {
public:
    // Port kinds, as the patch numbers them.
    static constexpr int32_t kInputPorts = 1;
    static constexpr int32_t kOutputPorts = 2;

    // Kind of anything that is no operator (and of a node before its first refresh).
    static constexpr int32_t kNoOperatorKind = 1;

    // The box: 0.4 wide (the single-precision value the view keeps), 0.25 high for a node
    // of at most one port per side and 0.1 higher for every further port.
    static constexpr double kWidth = static_cast<double>(0.4f);
    static constexpr double kOnePortHeight = 0.25;
    static constexpr float kHeightPerPort = 0.1f;
    // The share of the box's width taken by the port bands on either side.
    static constexpr double kPortBandShare = 0.125;

    // The node layout chunk and its children.
    static constexpr int32_t kLayoutChunkId = qmFourCC("node");
    static constexpr int32_t kCentreChunkId = qmFourCC("pos ");
    static constexpr int32_t kSizeChunkId = qmFourCC("dim ");
    static constexpr int32_t kSelectedChunkId = qmFourCC("selt");
    static constexpr int32_t kNodeIdChunkId = qmFourCC("guid");
    static constexpr int32_t kInputMeterChunkId = qmFourCC("imet");
    static constexpr int32_t kOutputMeterChunkId = qmFourCC("omet");

    // A node of the default size, everything else unknown until the first refresh.
    QMNetEditUiNode(QMPatchDisplayComponent* owner, int64_t partId, int64_t nodeId);
    // A node from its layout chunk. The node id comes from a whole "guid"; the place
    // ("pos ", "dim "), the selection ("selt") and the meter flags ("imet", "omet", one per
    // port in order) are taken only when "guid", "pos " and "dim " are all whole and the
    // place is finite. A chunk that is missing, short or malformed is skipped: the node
    // keeps the default place, size, selection and flags, and hasStoredLayout says so.
    QMNetEditUiNode(QMPatchDisplayComponent* owner, int64_t partId, const QMSmartPtr<QMRiffPacker>& layoutChunk);
    ~QMNetEditUiNode() override;

    // The box of a node with that many input and output ports.
    static QMNetEditCoords boxSizeFor(int32_t inputs, int32_t outputs);

    // Whether the layout chunk the node was built from was taken (false for a node made
    // from ids, or from a chunk that was skipped).
    bool hasStoredLayout() const { return storedLayout; }

    // Refreshes kind, labels, port counts, input weights and driving parameters and the box
    // size from the patch. Answers false when the patch does not hold this node as an
    // operator (or holds no patch); changed is set then, and whenever the kind or a port
    // count differs from what the node had.
    bool updateFromPatch(const QMPatchAccessorProxy& accessor, bool& changed);

    int64_t getPartId() const { return partId; }
    int64_t getNodeId() const { return nodeId; }
    int32_t getOperatorKind() const { return operatorKind; }
    juce::String getShortLabel() const { return shortLabel; }
    juce::String getLongLabel() const { return longLabel; }

    // The input count for kind 1, the output count for kind 2 (-1 when the patch lacked the
    // node at the last refresh), 0 for any other kind.
    int32_t getPortCount(int32_t kind) const;
    // Width and height of one port band of that kind; (-1, -1, -1) for another kind or a
    // side without ports.
    QMNetEditCoords getPortSize(int32_t kind) const;
    // The top-left corner of band index of that kind (any index, none clamped); (-1, -1,
    // -1) as getPortSize.
    QMNetEditCoords getPortPosition(int32_t kind, int32_t index) const;
    // The port under a point inside the box (margin 0): an output in the leftmost eighth,
    // else an input in the rightmost eighth, by band from the top. The answer always names
    // a port the node has: the bottom edge, inside the box, belongs to the last band.
    bool hitTestPort(double x, double y, double z, int32_t* kind, int32_t* index) const;

    // The port's meter flag; 0 for another kind or an index outside the ports, whatever
    // the flag vector holds.
    uint8_t isPortMetered(int32_t kind, int32_t index) const;
    // Stores the flag for an existing port (growing the flag vector to reach it) and
    // answers true; answers false and stores nothing otherwise.
    bool setPortMetered(int32_t kind, int32_t index, uint8_t flag);
    void clearMeterFlags();

    // 1.0 and -1 for an input past the stored ones.
    double getInputWeight(int32_t input) const { return inputWeights.itemAt(input); }
    int32_t getInputControl(int32_t input) const { return inputControls.itemAt(input); }

    // The node layout chunk: "node" { "pos ", "dim ", "selt", "guid", one "imet" per input
    // port, one "omet" per output port }.
    QMSmartPtr<QMRiffPacker> writeLayoutChunk() const;

    // A test of a point in the plane; no node answers true.
    virtual bool hitTestOutline(double x, double y) const;

private:
    void setDefaultVectors();
    // The port count of kind, or 0 for another kind.
    int32_t portCountOf(int32_t kind) const;

    int64_t partId;
    int64_t nodeId = 0;
    int32_t operatorKind = kNoOperatorKind;
    int32_t inputCount = 0;
    int32_t outputCount = 0;
    QMVector<uint8_t> inputMeterFlags;
    QMVector<uint8_t> outputMeterFlags;
    QMVector<double> inputWeights;
    QMVector<int32_t> inputControls;
    juce::String shortLabel;
    juce::String longLabel;
    bool storedLayout = false;
};

} // namespace quillmere
