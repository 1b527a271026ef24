/*
 * Arranges the operators of a patch in columns and writes their places, with a fitting zoom, as a
 * layout chunk. Each operator gets an editor node, which supplies its size, its position and its
 * part of the chunk. A depth-first walk from the output sorts the nodes into columns, and only
 * then are coordinates worked out, because the spacing depends on how many columns there are.
 */
#include "resources/banks/StarterLayout.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMPatchAccessorProxy.h"
#include "ui/patch_editor/QMNetEditUiNode.h"
#include "ui/patch_editor/QMPatchFile.h"

namespace velmora_starter_bank {

using namespace quillmere;

namespace {

// The view's arrangement: the gap between the nodes of a column, the share of the view's
// width the columns spread over, and the room the fitted zoom leaves beside them.
constexpr double kColumnGap = 0.25;
constexpr float kColumnGapF = 0.25f;
constexpr double kColumnSpreadShare = 0.25;
constexpr double kFitWidthMargin = 0.4;

struct Placed {
    std::unique_ptr<QMNetEditUiNode> node;
    bool visited = false;
};

// Holds references only, and the walk keeps a reference to a node while it recurses, so the node
// list must not grow while this is in use.
class Columns {
public:
    Columns(const QMPatchAccessorProxy& accessor, std::vector<Placed>& nodes) : accessor(accessor), nodes(nodes) {}

    void place(size_t index, size_t depth)
    {
        // Columns are added before the visited check, so a route back to a placed node can leave
        // an empty column at the end. It still counts when the columns are spread.
        while (columns.size() <= depth)
            columns.emplace_back();
        Placed& placed = nodes[index];
        if (placed.visited)
            return;
        // Marked before its inputs are followed: in a feedback loop the walk comes back here and
        // stops instead of recursing for ever.
        placed.visited = true;
        columns[depth].push_back(index);
        const int64_t id = placed.node->getNodeId();
        int32_t inputs = 0;
        if (accessor.getPortCount(id, QMNetEditUiNode::kInputPorts, &inputs) != kStatusDone)
            inputs = 0;
        // Nodes stack downwards in the order they are placed, so among new sources the one on the
        // last input ends up highest.
        for (int32_t i = inputs - 1; i >= 0; --i) {
            int64_t source = 0;
            int32_t port = -1;
            if (accessor.getInputSource(id, i, &source, &port) != kStatusDone || source == 0)
                continue;
            for (size_t s = 0; s < nodes.size(); ++s)
                if (nodes[s].node->getNodeId() == source)
                    place(s, depth + 1);
        }
    }

    std::vector<std::vector<size_t>> columns;

private:
    const QMPatchAccessorProxy& accessor;
    std::vector<Placed>& nodes;
};

} // namespace

QMSmartPtr<QMRiffPacker> layOutPatch(const QMPatchAccessorProxy& accessor, int64_t partId)
{
    const int32_t outputKind = QMRenderEngine::operatorTypeFromClassId(kClassIdOutput);
    std::vector<Placed> nodes;
    // Without an output operator the walk starts at the first node.
    size_t root = 0;
    for (int32_t i = 0; i < accessor.getNodeCount(); ++i) {
        int64_t id = 0;
        if (accessor.getNodeIdAt(i, &id) != kStatusDone || id == 0)
            continue;
        Placed placed;
        placed.node = std::make_unique<QMNetEditUiNode>(nullptr, partId, id);
        bool changed = false;
        placed.node->updateFromPatch(accessor, changed);
        if (placed.node->getOperatorKind() == outputKind)
            root = nodes.size();
        nodes.push_back(std::move(placed));
    }

    double maxX = 0.0;
    double maxY = 0.0;
    if (!nodes.empty()) {
        Columns columns(accessor, nodes);
        columns.place(root, 0);
        // Taken before the loop, since placing more nodes adds columns. Every unreached node the
        // loop starts from goes into this same column, its sources to the right of it.
        const size_t reached = columns.columns.size();
        for (size_t i = 0; i < nodes.size(); ++i)
            if (!nodes[i].visited)
                columns.place(i, reached);

        const size_t m = columns.columns.size();
        // With four columns the step is 0.5 and the spread 5, which puts them at x = -0.9375,
        // -0.3125, 0.3125 and 0.9375.
        const double step = 2.0 / static_cast<double>(m);
        const double spread = static_cast<double>(static_cast<float>(m + 1));
        for (size_t k = 0; k < m; ++k) {
            const std::vector<size_t>& column = columns.columns[k];
            double extent = 0.0;
            for (const size_t index : column)
                extent += nodes[index].node->getSize().y;
            extent += static_cast<double>(static_cast<float>(static_cast<int>(column.size()) - 1) * kColumnGapF);
            const double slot = static_cast<double>(k) * step - 1.0 + step / 2.0;
            const double x = spread * slot * kColumnSpreadShare;
            // Two nodes 0.5 high have an extent of 1.25 with their gap, so their centres land at
            // 0.375 and -0.375.
            double y = extent / 2.0;
            for (const size_t index : column) {
                QMNetEditUiNode& node = *nodes[index].node;
                const double h = node.getSize().y;
                node.setCentre(x, y - h / 2.0, 0.0);
                maxX = std::max(maxX, std::fabs(x));
                maxY = std::max(maxY, std::fabs(y - h / 2.0));
                y -= h + kColumnGap;
            }
        }
    }

    QMSmartPtr<QMRiffPacker> layout =
        QMPatchFile::makeLayoutChunk(std::max(maxX + kFitWidthMargin, maxY), 0.0, 0.0, 0.0);
    for (const Placed& placed : nodes)
        layout->addChild(placed.node->writeLayoutChunk());
    return layout;
}

} // namespace velmora_starter_bank
