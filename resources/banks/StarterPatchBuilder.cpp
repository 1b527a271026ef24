/*
 * Turns the calls of a recipe into operators, parameters and routes on one layer of a voice patch,
 * and at the end into bytes. The engine reports refusals as status codes, zero ids or null
 * pointers, and each of these becomes an exception here. The ids that add returns tie the calls
 * together until finish renumbers the nodes, so finish has to come last. The larger pieces, such
 * as filter and output, are put together from the same basic calls.
 */
#include "resources/banks/StarterPatchBuilder.h"

#include <stdexcept>
#include <string>

#include "foundation/QMDataBlock.h"
#include "foundation/QMNetNode.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOpMidiKeyIn.h"
#include "synth/operators/QMOpOscillator.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/operators/QMParameterType.h"

namespace velmora_starter_bank {

using namespace quillmere;

namespace {

constexpr int32_t kLayer = 0;

// The output operator's parameters: its rise and volume.
constexpr int32_t kOutputRiseIndex = 0;
constexpr int32_t kOutputVolumeIndex = 2;
// The shortest rise the output takes (its range starts at the single-precision 0.05): a
// note sets the level at once anyway.
constexpr double kOutputRiseSeconds = static_cast<double>(0.05f);

// Any status but kStatusDone counts as a refusal; the text names the kind of call and the number
// it answered.
void check(int32_t status, const char* what)
{
    if (status != kStatusDone)
        throw std::runtime_error(std::string(what) + " answered " + std::to_string(status));
}

} // namespace

StarterPatchBuilder::StarterPatchBuilder(QMRenderEngineAttributes& attributes) : patch(&attributes) {}

int64_t StarterPatchBuilder::add(int32_t classId)
{
    const int64_t id = patch.addOperator(kLayer, classId, QMSmartPtr<QMDataBlock>());
    if (id == 0)
        throw std::runtime_error("no operator of class " + std::to_string(classId));
    return id;
}

// A refusal names the operator's class, the value and the parameter index instead of the status,
// which points to the recipe line at fault.
void StarterPatchBuilder::real(int64_t node, int32_t parameter, double value)
{
    const int32_t status = patch.setOperatorParameter(kLayer, node, parameter, kParameterReal, &value, {});
    if (status != kStatusDone) {
        // The cast gives null both for an unknown id and for a node that is no operator, so the
        // message can be built either way.
        const auto* op = dynamic_cast<const QMOperator*>(patch.findNodeById(kLayer, node));
        throw std::runtime_error(std::string(op != nullptr ? op->getClassName() : "no operator") + " refused "
                                 + std::to_string(value) + " for its parameter " + std::to_string(parameter));
    }
}

void StarterPatchBuilder::option(int64_t node, int32_t parameter, int32_t position)
{
    check(patch.setOperatorParameter(kLayer, node, parameter, kParameterOption, &position, {}), "an option");
}

void StarterPatchBuilder::flag(int64_t node, int32_t parameter, bool value)
{
    const uint8_t byte = value ? 1 : 0;
    check(patch.setOperatorParameter(kLayer, node, parameter, kParameterBool, &byte, {}), "a flag");
}

void StarterPatchBuilder::integer(int64_t node, int32_t parameter, int32_t value)
{
    check(patch.setOperatorParameter(kLayer, node, parameter, kParameterInteger, &value, {}), "an integer");
}

// The engine gets the number of points and, in a separate block, the coordinates: ten numbers make
// five points. The numbers have to come in whole x, y pairs.
void StarterPatchBuilder::curve(int64_t node, int32_t parameter, std::initializer_list<double> points)
{
    const std::vector<double> values(points);
    const int32_t pairs = static_cast<int32_t>(values.size() / 2);
    QMSmartPtr<QMDataBlock> data(
        new QMDataBlock(values.data(), static_cast<int32_t>(values.size() * sizeof(double))));
    check(patch.setOperatorParameter(kLayer, node, parameter, kParameterBreakpoints, &pairs, data), "a curve");
}

void StarterPatchBuilder::inputs(int64_t node, int32_t count)
{
    check(patch.setOperatorInputCount(kLayer, node, count), "an input count");
}

// The weight belongs to the reading input, not to the source, so one output can feed several
// inputs at different strengths. The route is made first, then the weight is set on the node that
// reads it.
void StarterPatchBuilder::wire(Port from, Port to, double weight)
{
    check(patch.connect(kLayer, from.node, from.port, to.node, to.port), "a route");
    QMNetNode* node = patch.findNodeById(kLayer, to.node);
    // The port is checked against the node's count before the weight is written to it.
    if (node == nullptr || to.port >= node->getPortCount(1))
        throw std::runtime_error("an input weight");
    node->setInputWeight(to.port, weight);
}

int64_t StarterPatchBuilder::constant(double value)
{
    const int64_t node = add(kClassIdConstantPcm);
    real(node, 0, value);
    return node;
}

// The decay rate is used only for a percussive key; otherwise it is ignored.
int64_t StarterPatchBuilder::key(bool percussive, double decayRate)
{
    const int64_t node = add(kClassIdMidiKeyIn);
    if (percussive) {
        flag(node, QMOpMidiKeyIn::kPercussiveMode, true);
        real(node, QMOpMidiKeyIn::kVelocityDecayRate, decayRate);
    }
    return node;
}

int64_t StarterPatchBuilder::oscillator(int32_t waveform, Port frequency, double ratio)
{
    const int64_t node = add(kClassIdOscillator);
    option(node, QMOpOscillator::kFunctionTypeIndex, waveform);
    wire(frequency, {node, 0}, ratio);
    return node;
}

// Adds two operators, the Biquad and a Constant for its Q, and both take an id in the finished
// patch. Input 2 stays unwired.
int64_t StarterPatchBuilder::filter(int32_t type, Port signal, Port frequency, double ratio, double q)
{
    const int64_t node = add(kClassIdBiquad);
    option(node, 0, type);
    wire(frequency, {node, 0}, ratio);
    wire({constant(q), 0}, {node, 1});
    wire(signal, {node, 3});
    return node;
}

int64_t StarterPatchBuilder::output(Port source, double volume)
{
    const int64_t node = add(kClassIdOutput);
    real(node, kOutputRiseIndex, kOutputRiseSeconds);
    real(node, kOutputVolumeIndex, volume);
    wire(source, {node, 0});
    return node;
}

// Replaces the ids in node order, so ids handed out earlier no longer find their nodes. From
// firstId 100, three operators become 100, 101 and 102.
std::vector<uint8_t> StarterPatchBuilder::finish(int64_t firstId)
{
    for (int32_t i = 0; i < patch.getNodeCount(kLayer); ++i)
        if (QMNetNode* node = patch.getNode(kLayer, i))
            node->setId(firstId + i);
    QMSmartPtr<QMRiffPacker> tree = patch.writeLayer(kLayer);
    if (!tree)
        throw std::runtime_error("an empty patch");
    // The buffer is sized from the tree itself, so the tree must not change between this and the
    // write.
    std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
    if (!tree->writeToBuffer(bytes.data(), true))
        throw std::runtime_error("a patch that does not pack");
    return bytes;
}

} // namespace velmora_starter_bank
