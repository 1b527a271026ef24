// Nodes refreshed from the patch of a real engine part: kind, labels, port counts, input
// weights and driving parameters and the box size, what a refresh reports as changed, an
// edit made through the engine, and the port bands, port hit tests and meter flags of
// nodes with real port counts.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "NetEditPartRig.h"
#include "ui/patch_editor/QMNetEditUiNode.h"

using namespace velmora_net_edit_test;
using quillmere::QMNetEditCoords;
using quillmere::QMNetEditUiNode;

namespace {

// The float 0.4f widened to double is not the double 0.4, and the size checks below compare
// exactly, so the constant has to go through single precision too.
constexpr double kNodeWidth = static_cast<double>(0.4f);
// What port sizes and positions come back as when there is no such port: an unknown port kind, or
// a side whose port count is zero or negative.
const QMNetEditCoords kNone{-1.0, -1.0, -1.0};

// A node's height for its larger port count, as the view computes it in single precision.
double heightFor(float expected) { return static_cast<double>(expected); }

// A patch with nodes of several port counts; the sum's inputs carry weights and parameters.
//   key (0 in, 2 out) -> osc (1, 1) -> sum (3, 1) -> biquad (4, 1) -> output
//   constant (0, 1) -> sum input 1; key output 1 -> sum input 2
class MixerPart : public ::testing::Test {
protected:
    // Each route reads source node, source output, target node, target input, with nodes numbered
    // by their place in the first list: {0, 1, 2, 2} joins the key's output 1 to the sum's input
    // 2. Reordering the nodes means renumbering the routes and the ids[] index used below.
    MixerPart()
        : rig({{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdSum, 3}, {kClassIdBiquad}, {kClassIdOutput},
               {kClassIdConstantPcm}},
              {{0, 0, 1, 0}, {1, 0, 2, 0}, {5, 0, 2, 1}, {0, 1, 2, 2}, {2, 0, 3, 0}, {3, 0, 4, 0}},
              [](QMPolyPatch& voice, const std::vector<int64_t>& ids) {
                  // The ids come in description order, so ids[2] is the sum. This runs before the
                  // layer is written out and loaded into the engine, which is how the values reach
                  // the part.
                  QMNetNode* sum = voice.findNodeById(0, ids[2]);
                  sum->setInputWeight(0, 0.25);
                  sum->setInputWeight(2, -0.5);
                  // For inputs 1 and 2 the second argument is the parameter index that
                  // getInputControl later reports. Input 0 gets a weight but no parameter, and
                  // input 1 a parameter but no weight, so each default is seen next to a set
                  // value.
                  sum->setInputValue(1, 3);
                  sum->setInputValue(2, 7);
              })
    {
    }

    // A node of the part, refreshed once; the refresh must find it.
    std::unique_ptr<QMNetEditUiNode> refreshed(int32_t classId)
    {
        auto node = std::make_unique<QMNetEditUiNode>(nullptr, rig.part, rig.node(classId));
        bool changed = false;
        // A helper that returns a value cannot use the ASSERT macros, which return void, so a
        // failed refresh is recorded and the test carries on with the node.
        EXPECT_TRUE(node->updateFromPatch(rig.accessor(), changed));
        return node;
    }

    // GoogleTest builds a new fixture for each test, so an edit made to this part in one test does
    // not reach the next.
    NetEditPart rig;
};

} // namespace

TEST_F(MixerPart, ARefreshReadsKindLabelsPortsAndSizeFromThePatch)
{
    struct Row {
        int32_t classId;
        const char* shortLabel;
        const char* longLabel;
        int32_t inputs;
        int32_t outputs;
        double height;
    };
    // Heights follow the larger of the two port counts: the key's 2 outputs give 0.25 + 0.1 =
    // 0.35, the biquad's 4 inputs give 0.25 + 3 * 0.1 = 0.55. One port gives 0.25, which float and
    // double both hold exactly and so needs no helper.
    const Row rows[] = {
        {kClassIdMidiKeyIn, "MidiKeyIn", "Midi Key Input", 0, 2, heightFor(0.35f)},
        {kClassIdOscillator, "Osc", "Oscillator", 1, 1, 0.25},
        {kClassIdSum, "+", "Signal Summation", 3, 1, heightFor(0.45f)},
        {kClassIdBiquad, "Biquad", "IIR Biquad Filter", 4, 1, heightFor(0.55f)},
        {kClassIdConstantPcm, "Const", "Constant Value", 0, 1, 0.25},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shortLabel);
        const int64_t id = rig.node(row.classId);
        ASSERT_NE(id, 0);
        QMNetEditUiNode node(nullptr, rig.part, id);
        // Starts as the opposite of what is expected, so the check passes only if the refresh
        // writes the flag. The second refresh below starts from true for the same reason.
        bool changed = false;
        EXPECT_TRUE(node.updateFromPatch(rig.accessor(), changed));
        EXPECT_TRUE(changed);
        EXPECT_EQ(node.getOperatorKind(), kindOf(row.classId));
        EXPECT_EQ(node.getShortLabel(), juce::String(row.shortLabel));
        EXPECT_EQ(node.getLongLabel(), juce::String(row.longLabel));
        EXPECT_EQ(node.getPortCount(1), row.inputs);
        EXPECT_EQ(node.getPortCount(2), row.outputs);
        // Port kind 1 is the inputs and 2 the outputs; another kind counts as having no ports.
        EXPECT_EQ(node.getPortCount(3), 0);
        EXPECT_EQ(node.getSize(), (QMNetEditCoords{kNodeWidth, row.height, 0.0}));

        // Nothing differs the second time.
        changed = true;
        EXPECT_TRUE(node.updateFromPatch(rig.accessor(), changed));
        EXPECT_FALSE(changed);
    }
}

TEST_F(MixerPart, ARefreshReadsTheInputsWeightsAndDrivingParameters)
{
    auto sum = refreshed(kClassIdSum);
    // Input 1 was given no weight and reads the neutral 1.0; input 0 was given no parameter and
    // reads -1.
    const double weights[] = {0.25, 1.0, -0.5};
    const int32_t controls[] = {-1, 3, 7};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sum->getInputWeight(i), weights[i]) << i;
        EXPECT_EQ(sum->getInputControl(i), controls[i]) << i;
    }
    // Past the inputs: the neutral weight and no parameter.
    EXPECT_EQ(sum->getInputWeight(3), 1.0);
    EXPECT_EQ(sum->getInputControl(3), -1);
    EXPECT_EQ(sum->getInputWeight(-1), 1.0);
    EXPECT_EQ(sum->getInputControl(-1), -1);
}

TEST_F(MixerPart, AnEditThroughTheEngineShowsInTheNextRefresh)
{
    auto sum = refreshed(kClassIdSum);
    const int64_t id = sum->getNodeId();
    ASSERT_EQ(rig.engine.beginPartEdit(rig.part, 0), kStatusDone);
    // The 5 is the input count to reach, not a number to add: the sum goes from 3 inputs to 5, not
    // to 8.
    ASSERT_EQ(rig.engine.addPartNodeInput(rig.part, id, 5), kStatusDone);
    // Input 4 exists only once the count has grown to five, so this step must follow the one
    // above.
    ASSERT_EQ(rig.engine.setPartRouteScalar(rig.part, id, 4, 0, 2.0), kStatusDone);
    ASSERT_EQ(rig.engine.setPartRouteParameterMap(rig.part, id, 0, 9), kStatusDone);
    ASSERT_EQ(rig.engine.applyPartEdit(0.0, rig.part, true), kStatusDone);

    // The record still shows the patch it was taken on.
    bool changed = true;
    EXPECT_TRUE(sum->updateFromPatch(rig.accessor(), changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(sum->getPortCount(1), 3);

    // Fetches the proxy id again, since the applied edit gave the part a new one. The old record
    // is released here, so a reference obtained from accessor() earlier must not be used
    // afterwards.
    rig.refreshAccessor();
    EXPECT_TRUE(sum->updateFromPatch(rig.accessor(), changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(sum->getPortCount(1), 5);
    // Five inputs make the height 0.25 + 4 * 0.1 = 0.65.
    EXPECT_EQ(sum->getSize(), (QMNetEditCoords{kNodeWidth, heightFor(0.65f), 0.0}));
    EXPECT_EQ(sum->getInputWeight(4), 2.0);
    EXPECT_EQ(sum->getInputControl(0), 9);
    // The edit did not touch input 2, so its parameter from the fixture must survive the growth in
    // inputs.
    EXPECT_EQ(sum->getInputControl(2), 7);
}

TEST_F(MixerPart, ANodeThePatchDoesNotHoldIsAnErrorBoxOfOnePort)
{
    QMNetEditUiNode missing(nullptr, rig.part, 0x7FFF0000DEADLL);
    bool changed = false;
    EXPECT_FALSE(missing.updateFromPatch(rig.accessor(), changed));
    EXPECT_TRUE(changed);
    // Kind 1 stands for the error state; the kinds of the real operator classes in the label table
    // below run from 2 to 19.
    EXPECT_EQ(missing.getOperatorKind(), 1);
    EXPECT_EQ(missing.getShortLabel(), juce::String("Error"));
    EXPECT_TRUE(missing.getLongLabel().isEmpty());
    // A node missing from a readable patch counts -1 ports on both sides, whereas a record with no
    // patch, in the next test, gives 0. Code that tests for "no ports" has to accept both.
    EXPECT_EQ(missing.getPortCount(1), -1);
    EXPECT_EQ(missing.getPortCount(2), -1);
    EXPECT_EQ(missing.getSize(), (QMNetEditCoords{kNodeWidth, 0.25, 0.0}));
    EXPECT_EQ(missing.getPortSize(1), kNone);
    EXPECT_EQ(missing.getPortPosition(2, 0), kNone);
    EXPECT_EQ(missing.getInputWeight(0), 1.0);
    int32_t kind = 0;
    int32_t index = 0;
    // On a box 0.4 wide centred on the origin, the outer eighths span 0.15 to 0.2 on either side,
    // so x = 0.19 and x = -0.19 would land on ports if the node had them.
    EXPECT_FALSE(missing.hitTestPort(0.19, 0.0, 0.0, &kind, &index));
    EXPECT_FALSE(missing.hitTestPort(-0.19, 0.0, 0.0, &kind, &index));
    // It stays invalid, and says so each time.
    EXPECT_FALSE(missing.updateFromPatch(rig.accessor(), changed));
    EXPECT_TRUE(changed);
}

TEST_F(MixerPart, ARecordWithoutAPatchLeavesTheLongLabelAndEmptiesThePorts)
{
    auto osc = refreshed(kClassIdOscillator);
    // A position away from the origin, so that the check further down can tell a failed refresh
    // that keeps the centre from one that resets it.
    osc->setCentre(2.0, 3.0, 0.0);
    quillmere::QMPatchAccessorProxy empty;
    bool changed = false;
    EXPECT_FALSE(osc->updateFromPatch(empty, changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(osc->getOperatorKind(), 1);
    EXPECT_EQ(osc->getShortLabel(), juce::String("Error"));
    EXPECT_EQ(osc->getLongLabel(), juce::String("Oscillator"));
    EXPECT_EQ(osc->getPortCount(1), 0);
    EXPECT_EQ(osc->getPortCount(2), 0);
    EXPECT_EQ(osc->getSize(), (QMNetEditCoords{kNodeWidth, 0.25, 0.0}));
    EXPECT_EQ(osc->getCentre(), (QMNetEditCoords{2.0, 3.0, 0.0}));

    // Back on the patch, the node is whole again.
    EXPECT_TRUE(osc->updateFromPatch(rig.accessor(), changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(osc->getShortLabel(), juce::String("Osc"));
    EXPECT_EQ(osc->getPortCount(1), 1);
}

// Every operator class in one patch (none of them wired): each gets its kind's labels.
TEST(NetEditUiNodeLabels, EveryOperatorClassGetsTheLabelsOfItsKind)
{
    struct Row {
        int32_t classId;
        int32_t kind;
        const char* shortLabel;
        const char* longLabel;
    };
    // The kinds are spelled out as numbers instead of being taken from kindOf, so a renumbering of
    // the engine's operator types fails here even though the lookup by kind would still find the
    // nodes.
    const Row rows[] = {
        {kClassIdAdsrEnvelope, 2, "ADSR Env", "ADSR Envelope"},
        {kClassIdConstantPcm, 3, "Const", "Constant Value"},
        {kClassIdDelay, 4, "Delay", "Signal Delay"},
        {kClassIdMidiKeyIn, 5, "MidiKeyIn", "Midi Key Input"},
        {kClassIdOscillator, 6, "Osc", "Oscillator"},
        {kClassIdOutput, 7, "Out", "Signal Output"},
        {kClassIdProduct, 8, "*", "Signal Product"},
        {kClassIdSignalShaper, 9, "Sig Shaper", "Signal Distortion Shaper"},
        {kClassIdSum, 10, "+", "Signal Summation"},
        {kClassIdPassThrough, 11, "Wire", "Wire"},
        {kClassIdInput, 12, "In", "Signal Input"},
        {kClassIdEnvFollower, 13, "Env Follower", "Envelope Follower"},
        {kClassIdPitchTracker, 14, "Pitch Tracker", "Signal Pitch Tracker"},
        {kClassIdBiquad, 15, "Biquad", "IIR Biquad Filter"},
        {kClassIdExponential, 16, "Exp-Env", "Exponential Envelope"},
        {kClassIdSampler, 17, "Sampler", "Signal Sampler"},
        {kClassIdNoise, 18, "Noise", "Random Noise Source"},
        {kClassIdSmoother, 19, "Smoother", "Low-pass Signal Smoother"},
    };
    // Each class appears once, so the first node of a kind is the one meant.
    NetEditPart rig({{kClassIdAdsrEnvelope}, {kClassIdConstantPcm}, {kClassIdDelay}, {kClassIdMidiKeyIn},
                     {kClassIdOscillator}, {kClassIdOutput}, {kClassIdProduct}, {kClassIdSignalShaper},
                     {kClassIdSum}, {kClassIdPassThrough}, {kClassIdInput}, {kClassIdEnvFollower},
                     {kClassIdPitchTracker}, {kClassIdBiquad}, {kClassIdExponential}, {kClassIdSampler},
                     {kClassIdNoise}, {kClassIdSmoother}},
                    {});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shortLabel);
        const int64_t id = rig.node(row.classId);
        ASSERT_NE(id, 0);
        QMNetEditUiNode node(nullptr, rig.part, id);
        bool changed = false;
        EXPECT_TRUE(node.updateFromPatch(rig.accessor(), changed));
        EXPECT_EQ(node.getOperatorKind(), row.kind);
        EXPECT_EQ(node.getShortLabel(), juce::String(row.shortLabel));
        EXPECT_EQ(node.getLongLabel(), juce::String(row.longLabel));
        // The box grows with the larger port count, in steps of 0.1 from 0.25.
        const int32_t ports = std::max(node.getPortCount(1), node.getPortCount(2));
        // The sum is done in float and widened only at the end, because the comparison is exact
        // and the same steps in double would give slightly different values. Zero ports and one
        // port share the base height.
        const double height = ports <= 1 ? 0.25 : static_cast<double>(0.25f + 0.1f * static_cast<float>(ports - 1));
        EXPECT_EQ(node.getSize(), (QMNetEditCoords{kNodeWidth, height, 0.0}));
    }
}

// ---------------------------------------------------------------------------------------
// Port bands and port hits, on boxes of exactly representable size: 1.0 wide and 0.75 high
// around (1.0, -0.5), so left 0.5, right 1.5, top -0.875, bottom -0.125; the outer eighths
// end at x 0.625 and start at x 1.375.

namespace {

// Call this after the refresh: a refresh derives the size from the port count, and that size is
// what gets replaced here.
void placeOnTestBox(QMNetEditUiNode& node)
{
    node.setCentre(1.0, -0.5, 0.0);
    node.setSize(1.0, 0.75, 0.0);
}

} // namespace

TEST_F(MixerPart, PortBandsDivideTheOuterEighthsByPortCount)
{
    auto sum = refreshed(kClassIdSum); // 3 inputs, 1 output
    placeOnTestBox(*sum);
    // A band is an eighth of the width and an equal share of the height: 1.0 / 8 = 0.125 and 0.75
    // / 3 = 0.25. Inputs sit on the right side of the box, outputs on the left.
    EXPECT_EQ(sum->getPortSize(1), (QMNetEditCoords{0.125, 0.25, 0.0}));
    EXPECT_EQ(sum->getPortSize(2), (QMNetEditCoords{0.125, 0.75, 0.0}));
    EXPECT_EQ(sum->getPortSize(0), kNone);
    EXPECT_EQ(sum->getPortSize(3), kNone);
    // The position is the band's top-left corner, its y being top + index * band height: -0.875,
    // then -0.625, then -0.375.
    EXPECT_EQ(sum->getPortPosition(1, 0), (QMNetEditCoords{1.375, -0.875, 0.0}));
    EXPECT_EQ(sum->getPortPosition(1, 1), (QMNetEditCoords{1.375, -0.625, 0.0}));
    EXPECT_EQ(sum->getPortPosition(1, 2), (QMNetEditCoords{1.375, -0.375, 0.0}));
    // Any index is placed, below the box too.
    EXPECT_EQ(sum->getPortPosition(1, 4), (QMNetEditCoords{1.375, 0.125, 0.0}));
    EXPECT_EQ(sum->getPortPosition(2, 0), (QMNetEditCoords{0.5, -0.875, 0.0}));
    // The sum has a single output, so index 1 is already past it and lands on the bottom edge:
    // -0.875 + 0.75 = -0.125.
    EXPECT_EQ(sum->getPortPosition(2, 1), (QMNetEditCoords{0.5, -0.125, 0.0}));
    EXPECT_EQ(sum->getPortPosition(7, 0), kNone);

    auto key = refreshed(kClassIdMidiKeyIn); // no inputs, 2 outputs
    placeOnTestBox(*key);
    EXPECT_EQ(key->getPortSize(1), kNone);
    EXPECT_EQ(key->getPortPosition(1, 0), kNone);
    // Two outputs share the height, 0.75 / 2 = 0.375 each, which starts the second at -0.875 +
    // 0.375 = -0.5.
    EXPECT_EQ(key->getPortSize(2), (QMNetEditCoords{0.125, 0.375, 0.0}));
    EXPECT_EQ(key->getPortPosition(2, 1), (QMNetEditCoords{0.5, -0.5, 0.0}));
}

TEST_F(MixerPart, APortHitNamesTheBandUnderThePoint)
{
    auto sum = refreshed(kClassIdSum); // 3 inputs, 1 output
    placeOnTestBox(*sum);
    struct Row {
        const char* name;
        double x, y, z;
        bool found;
        int32_t kind;
        int32_t index;
    };
    // The index is the whole number of band heights between the top and the point. For y = -0.7
    // that is 0.175 / 0.25 = 0.7, so input 0; y = -0.625 gives exactly 1, so a shared border
    // belongs to the lower band. The bottom edge gives 3, one too many for three inputs, and has
    // to answer 2.
    const Row rows[] = {
        {"top-left corner", 0.5, -0.875, 0.0, true, 2, 0},
        {"inner edge of the output band", 0.625, -0.5, 0.0, true, 2, 0},
        {"just inside the middle", 0.626, -0.5, 0.0, false, 0, 0},
        {"centre", 1.0, -0.5, 0.0, false, 0, 0},
        {"inner edge of the input band, top", 1.375, -0.875, 0.0, true, 1, 0},
        {"first input", 1.4, -0.7, 0.0, true, 1, 0},
        {"between first and second input", 1.4, -0.625, 0.0, true, 1, 1},
        {"second input", 1.45, -0.5, 0.0, true, 1, 1},
        {"third input on the right edge", 1.5, -0.3, 0.0, true, 1, 2},
        // The bottom edge is inside the box: it belongs to the last band, never one below.
        {"bottom edge under the inputs", 1.45, -0.125, 0.0, true, 1, 2},
        {"bottom-right corner", 1.5, -0.125, 0.0, true, 1, 2},
        {"bottom edge under the output", 0.55, -0.125, 0.0, true, 2, 0},
        {"right of the box", 1.5001, -0.5, 0.0, false, 0, 0},
        {"below the box", 1.45, -0.1249, 0.0, false, 0, 0},
        {"off the plane", 1.45, -0.5, 0.001, false, 0, 0},
    };
    for (const Row& row : rows) {
        // Neither a port kind nor an index can be -9, so a hit that leaves an output unwritten
        // fails. After a miss the two values are not checked, and callers should not rely on them.
        int32_t kind = -9;
        int32_t index = -9;
        EXPECT_EQ(sum->hitTestPort(row.x, row.y, row.z, &kind, &index), row.found) << row.name;
        if (row.found) {
            EXPECT_EQ(kind, row.kind) << row.name;
            EXPECT_EQ(index, row.index) << row.name;
        }
    }
}

TEST_F(MixerPart, ASideWithoutPortsNeverAnswersAPort)
{
    auto output = refreshed(kClassIdOutput); // inputs only
    ASSERT_EQ(output->getPortCount(2), 0);
    ASSERT_GT(output->getPortCount(1), 0);
    placeOnTestBox(*output);
    auto constant = refreshed(kClassIdConstantPcm); // one output only
    placeOnTestBox(*constant);
    int32_t kind = 0;
    int32_t index = 0;
    // The top edge, the centre and the bottom edge. The x values 0.5 and 0.6 lie in the left
    // eighth, 1.4 and 1.5 in the right one.
    for (double y : {-0.875, -0.5, -0.125}) {
        EXPECT_FALSE(output->hitTestPort(0.5, y, 0.0, &kind, &index)) << y;
        EXPECT_FALSE(output->hitTestPort(0.6, y, 0.0, &kind, &index)) << y;
        EXPECT_FALSE(constant->hitTestPort(1.4, y, 0.0, &kind, &index)) << y;
        EXPECT_FALSE(constant->hitTestPort(1.5, y, 0.0, &kind, &index)) << y;
        // The same box must answer on the side that does have ports, which shows that the misses
        // come from the empty side and not from a badly placed box.
        EXPECT_TRUE(output->hitTestPort(1.5, y, 0.0, &kind, &index)) << y;
        EXPECT_EQ(kind, 1);
        EXPECT_TRUE(constant->hitTestPort(0.5, y, 0.0, &kind, &index)) << y;
        EXPECT_EQ(kind, 2);
        EXPECT_EQ(index, 0);
    }
}

// Whatever the box (its own refreshed size, odd sizes, a flat one) and wherever the point,
// a port hit names a port the node has.
TEST_F(MixerPart, APortHitAlwaysNamesAnExistingPort)
{
    // Between them these classes have sides with 0, 1, 2, 3 and 4 ports.
    const int32_t classes[] = {kClassIdMidiKeyIn, kClassIdOscillator, kClassIdSum, kClassIdBiquad, kClassIdOutput,
                               kClassIdConstantPcm};
    // The zero heights make the band height zero, so finding the index by plain division would
    // divide by zero. One third and 1e-9 provoke rounding at the band borders.
    const QMNetEditCoords sizes[] = {{0.0, 0.0, 0.0}, {0.3, 0.7, 0.0}, {0.4, 0.0, 0.0}, {1.0 / 3.0, 0.1, 0.0},
                                     {2.5, 1e-9, 0.0}};
    for (int32_t classId : classes) {
        auto node = refreshed(classId);
        std::vector<QMNetEditCoords> boxes(std::begin(sizes), std::end(sizes));
        // The node's own size has to be saved before the loop, where setSize overwrites it.
        boxes.insert(boxes.begin(), node->getSize());
        for (const QMNetEditCoords& box : boxes) {
            // Neither 0.1 nor -0.7 is exact in binary, so the edges carry rounding errors, unlike
            // those of the test box above.
            node->setCentre(0.1, -0.7, 0.0);
            node->setSize(box.x, box.y, 0.0);
            const double left = 0.1 - box.x / 2.0;
            const double top = -0.7 - box.y / 2.0;
            int hits = 0;
            for (int i = 0; i <= 40; ++i) {
                for (int j = 0; j <= 40; ++j) {
                    // Grid points, the box's exact edges among them.
                    const double x = i == 40 ? 0.1 + box.x / 2.0 : left + box.x * i / 40.0;
                    // The last step is computed as centre plus half the size, because top + height
                    // * 40 / 40 can round to a value just beside the edge.
                    const double y = j == 40 ? -0.7 + box.y / 2.0 : top + box.y * j / 40.0;
                    int32_t kind = 0;
                    // Starting values that name no port, so a hit that fails to fill them in is
                    // caught by the assertions below.
                    int32_t index = -1;
                    if (!node->hitTestPort(x, y, 0.0, &kind, &index))
                        continue;
                    ++hits;
                    ASSERT_TRUE(kind == 1 || kind == 2) << classId;
                    ASSERT_GE(index, 0) << classId << " at " << x << ", " << y;
                    ASSERT_LT(index, node->getPortCount(kind)) << classId << " at " << x << ", " << y;
                }
            }
            // Without this, a hit test that refused every point would pass. It holds for the box
            // of zero size too, where all the grid points fall on the centre.
            EXPECT_GT(hits, 0) << classId << " box " << box.x << " x " << box.y;
        }
    }
}

TEST_F(MixerPart, MeterFlagsAreKeptForExistingPortsOnly)
{
    auto sum = refreshed(kClassIdSum); // 3 inputs, 1 output
    struct Row {
        const char* name;
        int32_t kind;
        int32_t index;
        uint8_t flag;
        bool stored;
    };
    // The flags 200 and 7 show that the whole byte is kept and not reduced to 0 or 1.
    const Row rows[] = {
        {"last input", 1, 2, 1, true},
        {"first input", 1, 0, 200, true},
        {"the output", 2, 0, 7, true},
        {"input past the ports", 1, 3, 1, false},
        {"output past the ports", 2, 1, 1, false},
        {"negative input", 1, -1, 1, false},
        {"no port kind", 0, 0, 1, false},
        {"another port kind", 3, 0, 1, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(sum->setPortMetered(row.kind, row.index, row.flag), row.stored) << row.name;
    // Read back only after all the writes, so that a refused write spilling into another port's
    // flag would show up.
    for (const Row& row : rows)
        EXPECT_EQ(sum->isPortMetered(row.kind, row.index), row.stored ? row.flag : 0) << row.name;
    // Input 1 is set by no row and lies between two inputs that are, so it must still read 0.
    EXPECT_EQ(sum->isPortMetered(1, 1), 0);

    sum->clearMeterFlags();
    for (const Row& row : rows)
        EXPECT_EQ(sum->isPortMetered(row.kind, row.index), 0) << row.name;
}
