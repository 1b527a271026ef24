// The patch accessor record: the order of its argument checks (11 before 19), the answer
// code of every operation on every path, the texts and values it hands out, port names cut
// to 511 characters, and a record that keeps its proxy alive after newer proxies replace it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PatchRig.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOpMidiKeyIn.h"
#include "synth/operators/QMParameterType.h"
#include "synth/patch/QMPatchAccessorProxy.h"
#include "synth/patch/QMPolyPatchProxy.h"

namespace {

using namespace velmora_patch_test;

// Room for 511 characters and the closing zero, the longest text getPortName hands out.
constexpr int32_t kNameBuffer = 512;

// An operator with a 600-character input name and a 5-byte data parameter.
class WideOp : public QMOperator {
public:
    // Must stay above 511, or the test of the cut name would have nothing to cut.
    static constexpr int32_t kNameLength = 600;
    static constexpr int32_t kDataBytes = 5;

    explicit WideOp(QMRenderEngineAttributes* attributes)
        : QMOperator(attributes)
    {
        setPortCounts(2, 1);
    }
    const char* getClassName() const override { return "WideOp"; }
    // Repeats the alphabet, so a name shifted by a few characters compares unequal. The last
    // character that survives the cut, at index 510, is 'q', because 510 % 26 is 16.
    static std::string longName()
    {
        std::string name;
        for (int32_t i = 0; i < kNameLength; ++i)
            name.push_back(static_cast<char>('a' + i % 26));
        return name;
    }
    // Covers three different answers: an overlong name, an empty name and no name object. The
    // accessor reports the empty name as done but the null one as an unknown id, so the last two
    // must not be merged.
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override
    {
        if (kind == kInputPort && index == 0)
            return QMSmartPtr<QMString>(new QMString(longName().c_str()));
        if (kind == kInputPort && index == 1)
            return QMSmartPtr<QMString>(new QMString(""));
        return QMSmartPtr<QMString>(); // the output has no name
    }
    int32_t getParameterCount() const override { return 1; }
    QMParameterType getParameterType(int32_t index) const override
    {
        return index == 0 ? kParameterData : kParameterNone;
    }
    // Hands out a pointer into this operator and returns the byte count. The pointer is good only
    // while the operator lives, and other indexes go to the base class.
    int32_t getDataParameter(int32_t index, const void** data) const override
    {
        if (index != 0)
            return QMOperator::getDataParameter(index, data);
        *data = bytes;
        return kDataBytes;
    }

private:
    uint8_t bytes[kDataBytes] = {1, 2, 3, 4, 5};
};

// Layer 1 of a voice: key -> oscillator -> shaper -> output, a pass-through, a wide
// operator and a plain node that is no operator; layer 0 holds an oscillator of its own.
class PatchAccessor : public ::testing::Test {
protected:
    static constexpr int32_t kLayer = 1;
    // Each value is both an index into ids and the node's position in the layer. The order must
    // match the list given to build, followed by the wide and the plain node, and kPlain must stay
    // last because kPlain + 1 serves as the node count.
    enum { kKey, kOsc, kShaper, kOut, kThru, kWide, kPlain };

    // Prepares the voice completely before the proxy is built. ASSERT macros cannot be used in a
    // constructor, so the steps are checked with EXPECT and setup goes on after a failure.
    PatchAccessor()
    {
        voice = rig.makeVoice();
        // Each connection reads source node, source port, target node, target input. The last one
        // feeds input 1 of the output node, which leaves its input 0 unrouted for the source
        // tests.
        ids = PatchRig::build(*voice, kLayer,
                              {{kClassIdMidiKeyIn},
                               {kClassIdOscillator},
                               {kClassIdSignalShaper},
                               {kClassIdOutput},
                               {kClassIdPassThrough}},
                              {{kKey, 0, kOsc, 0}, {kOsc, 0, kShaper, 0}, {kShaper, 0, kOut, 1}});
        auto* wide = new WideOp(&rig.attributes);
        // Ids are appended in the order the nodes are added, which keeps ids in step with the
        // enum.
        ids.push_back(wide->getId());
        voice->addNode(kLayer, wide);
        auto* plain = new QMNetNode(1, 1);
        ids.push_back(plain->getId());
        voice->addNode(kLayer, plain);
        // This id is real but lives on layer 0. A lookup through a proxy for layer 1 must not find
        // it, which makes it a stricter "missing" id than an invented number.
        otherId = PatchRig::build(*voice, 0, {{kClassIdOscillator}}, {})[0];

        QMNetNode* osc = voice->findNodeById(kLayer, ids[kOsc]);
        // Binds the value 4 to input 0, which the key node already feeds. Success is reported here
        // as kStatusValueBound, not as kStatusDone.
        EXPECT_EQ(QMNetwork::setNodeInputValue(0, 4, osc), QMNetwork::kStatusValueBound);
        // 0.375 is 3/8 and exact in binary, so the test can compare the weight with plain
        // equality.
        EXPECT_EQ(QMNetwork::setNodeInputWeight(0, 0.375, osc), kStatusDone);
        QMOperator* key = keyOperator();
        EXPECT_EQ(key->setIntegerParameter(QMOpMidiKeyIn::kKeyTransposition, -5), kStatusDone);
        EXPECT_EQ(key->setBoolParameter(QMOpMidiKeyIn::kPercussiveMode, true), kStatusDone);
        EXPECT_EQ(dynamic_cast<QMOperator*>(osc)->setOptionParameter(0, 2), kStatusDone);
        // Three points of two doubles each, which is why the count passed below is 3 and not 6.
        const double curve[] = {0.0, 0.0, 0.5, 0.75, 1.0, 1.0};
        EXPECT_EQ(shaperOperator()->setBreakpointParameter(0, 3, curve), kStatusDone);
        // The lengths are passed separately and must match the literals without their closing
        // zero. Slots 0 and 15 are the two ends of the valid range, and the slots between them
        // stay unset for the empty-text check.
        EXPECT_EQ(voice->setParameterText(kLayer, 0, "Brightness", 10, "How bright it sounds", 20), kStatusDone);
        EXPECT_EQ(voice->setParameterText(kLayer, 15, "Eighteen chars max", 18, "Last one", 8), kStatusDone);

        // The proxy keeps the state the voice has at this moment, so it has to come after the last
        // edit. A change made to the voice later shows up only in a newly built proxy.
        proxy = QMSmartPtr<QMPolyPatch_proxy>(new QMPolyPatch_proxy(voice.get(), kLayer));
        // The record shares ownership with the fixture's own pointer, so the proxy has two holders
        // when a test begins.
        accessor = QMPatchAccessorProxy(proxy);
    }

    // Reads the live voice and not the proxy, so a test can compare what the accessor reports with
    // the operator itself.
    QMOperator* keyOperator() const { return dynamic_cast<QMOperator*>(voice->findNodeById(kLayer, ids[kKey])); }
    QMOperator* shaperOperator() const
    {
        return dynamic_cast<QMOperator*>(voice->findNodeById(kLayer, ids[kShaper]));
    }
    int64_t id(int32_t position) const { return ids[static_cast<size_t>(position)]; }

    // Members are destroyed in reverse order: accessor and proxy go first, then the voice, then
    // the rig. Keep this order, because the proxy is built from a raw pointer to the voice and the
    // wide operator is given the address of the rig's attributes.
    PatchRig rig;
    std::unique_ptr<QMPolyPatch> voice;
    std::vector<int64_t> ids;
    int64_t otherId = 0;
    QMSmartPtr<QMPolyPatch_proxy> proxy;
    QMPatchAccessorProxy accessor;
};

// Every status-answering operation, called on a record with valid output pointers (or,
// with nullOutputs, with its output pointers null).
struct Operation {
    const char* name;
    // An operation that has no node argument ignores nodeId. With nullOutputs set, an operation
    // with two outputs gets both of them as null.
    std::function<int32_t(const QMPatchAccessorProxy&, int64_t nodeId, bool nullOutputs)> call;
};

// Builds one table of calls that the tests run against empty and filled records, so a new
// status-answering operation needs an entry here to be covered. Index arguments are 0 and the port
// kind is 1, values that pass the argument checks, so only the record or the null outputs can
// cause the early answers.
std::vector<Operation> everyOperation()
{
    // Outputs live as long as the table; each call writes only into these.
    static const char* text;
    // Static variables can be used in a lambda without a capture and outlive this function, which
    // returns the lambdas. Calls overwrite one another's results, so callers may rely on the
    // status only.
    static int32_t integer;
    static int64_t wide;
    static bool flag;
    static double real;
    static const void* pointer;
    static char name[kNameBuffer];
    // The size must not fall below the capacity of 256 that the getParameterBlock entry passes.
    static uint8_t block[256];
    return {
        {"getParameterName",
         [](const QMPatchAccessorProxy& a, int64_t, bool n) {
             return a.getParameterName(0, n ? nullptr : &text, n ? nullptr : &integer);
         }},
        {"getParameterDescription",
         [](const QMPatchAccessorProxy& a, int64_t, bool n) {
             return a.getParameterDescription(0, n ? nullptr : &text, n ? nullptr : &integer);
         }},
        {"getNodeIdAt",
         [](const QMPatchAccessorProxy& a, int64_t, bool n) { return a.getNodeIdAt(0, n ? nullptr : &wide); }},
        {"getOperatorKind",
         [](const QMPatchAccessorProxy& a, int64_t node, bool n) {
             return a.getOperatorKind(node, n ? nullptr : &integer);
         }},
        {"getPortCount",
         [](const QMPatchAccessorProxy& a, int64_t node, bool n) {
             return a.getPortCount(node, 1, n ? nullptr : &integer);
         }},
        {"getPortName",
         [](const QMPatchAccessorProxy& a, int64_t node, bool n) {
             return a.getPortName(node, 1, 0, n ? nullptr : name);
         }},
        {"getInputsVariable",
         [](const QMPatchAccessorProxy& a, int64_t node, bool n) {
             return a.getInputsVariable(node, n ? nullptr : &flag);
         }},
        {"getInputSource",
         [](const QMPatchAccessorProxy& a, int64_t node, bool n) {
             return a.getInputSource(node, 0, n ? nullptr : &wide, n ? nullptr : &integer);
         }},
        {"getInputValue",
         [](const QMPatchAccessorProxy& a, int64_t node, bool n) {
             return a.getInputValue(node, 0, n ? nullptr : &integer);
         }},
        {"getInputWeight",
         [](const QMPatchAccessorProxy& a, int64_t node, bool n) {
             return a.getInputWeight(node, 0, n ? nullptr : &real);
         }},
        {"getRealParameter",
         [](const QMPatchAccessorProxy& a, int64_t node, bool n) {
             return a.getRealParameter(node, 0, n ? nullptr : &real);
         }},
        {"getIntegerParameter",
         [](const QMPatchAccessorProxy& a, int64_t node, bool n) {
             return a.getIntegerParameter(node, 0, n ? nullptr : &integer);
         }},
        {"getOptionParameter",
         [](const QMPatchAccessorProxy& a, int64_t node, bool n) {
             return a.getOptionParameter(node, 0, n ? nullptr : &integer);
         }},
        {"getBoolParameter",
         [](const QMPatchAccessorProxy& a, int64_t node, bool n) {
             return a.getBoolParameter(node, 0, n ? nullptr : &flag);
         }},
        {"getDataParameter",
         [](const QMPatchAccessorProxy& a, int64_t node, bool n) {
             return a.getDataParameter(node, 0, n ? nullptr : &integer, n ? nullptr : &pointer);
         }},
        {"getBreakpointParameter",
         [](const QMPatchAccessorProxy& a, int64_t node, bool n) {
             return a.getBreakpointParameter(node, 0, n ? nullptr : &integer, n ? nullptr : &pointer);
         }},
        {"getParameterBlockSize",
         [](const QMPatchAccessorProxy& a, int64_t node, bool n) {
             return a.getParameterBlockSize(node, n ? nullptr : &integer);
         }},
        {"getParameterBlock",
         [](const QMPatchAccessorProxy& a, int64_t node, bool n) {
             return a.getParameterBlock(node, 256, n ? nullptr : block);
         }},
    };
}

// Checks two ways to get a record without a proxy: default construction and construction from a
// null smart pointer. getProxyId and getNodeCount have no status to return, so they answer 0
// instead.
TEST_F(PatchAccessor, RecordWithoutProxyAnswers19ForEveryOperation)
{
    const QMPatchAccessorProxy empty;
    EXPECT_EQ(empty.getProxyId(), 0);
    EXPECT_EQ(empty.getNodeCount(), 0);
    EXPECT_TRUE(empty.getProxy().isNull());
    for (const Operation& operation : everyOperation())
        EXPECT_EQ(operation.call(empty, id(kOsc), false), kStatusNotReady) << operation.name;

    // The braces matter: with parentheses this line would declare a function instead of a
    // variable.
    const QMPatchAccessorProxy fromEmpty{QMSmartPtr<QMPolyPatch_proxy>()};
    EXPECT_EQ(fromEmpty.getProxyId(), 0);
    for (const Operation& operation : everyOperation())
        EXPECT_EQ(operation.call(fromEmpty, id(kOsc), false), kStatusNotReady) << operation.name;
}

TEST_F(PatchAccessor, NullOutputAnswers11BeforeMissingProxy)
{
    const QMPatchAccessorProxy empty;
    for (const Operation& operation : everyOperation()) {
        // Both faults are present on the empty record, so the answer shows which check runs first.
        // The call on the filled record below has only the null outputs wrong.
        EXPECT_EQ(operation.call(empty, id(kOsc), true), kStatusBadArgument) << operation.name << " without proxy";
        EXPECT_EQ(operation.call(accessor, id(kOsc), true), kStatusBadArgument) << operation.name << " with proxy";
    }
}

TEST_F(PatchAccessor, NegativeIndexAnswers11WhereTheOperationChecksIt)
{
    const QMPatchAccessorProxy empty;
    int32_t value = 0;
    double weight = 0.0;
    bool flag = false;
    const QMPatchAccessorProxy* const records[] = {&empty, &accessor};
    // Running the same calls on both records shows that the index check also comes before the
    // proxy check, since the empty record would otherwise answer kStatusNotReady.
    for (const QMPatchAccessorProxy* record : records) {
        EXPECT_EQ(record->getInputValue(id(kOsc), -1, &value), kStatusBadArgument);
        EXPECT_EQ(record->getInputWeight(id(kOsc), -1, &weight), kStatusBadArgument);
        EXPECT_EQ(record->getBoolParameter(id(kKey), -1, &flag), kStatusBadArgument);
    }
    // The other operations take a negative index as one that names nothing.
    double real = 0.0;
    EXPECT_EQ(accessor.getRealParameter(id(kKey), -1, &real), kStatusUnknownId);
    // Starts at 5 so that the 0 expected below proves the failing call wrote its output.
    int64_t nodeId = 5;
    EXPECT_EQ(accessor.getNodeIdAt(-1, &nodeId), kStatusUnknownId);
    EXPECT_EQ(nodeId, 0);
}

// The answer of every operation on its paths through a proxy, with what it hands out.
TEST_F(PatchAccessor, AnswerCodesOfEveryOperation)
{
    const int64_t missing = otherId; // a node of another layer of the same voice
    int32_t n = 0;
    int64_t wide = 0;
    bool flag = false;
    double real = 0.0;
    const char* text = nullptr;
    const void* pointer = nullptr;
    char name[kNameBuffer];
    // 64 bytes are more than the 40-byte block of the output node, so the rows that pass a
    // capacity of 39 or 40 stay inside it.
    std::vector<uint8_t> block(64, 0);

    // The name identifies a failing row in the test output. The call is stored and runs later in
    // the loop, not while the table is built.
    struct Row {
        std::string name;
        std::function<int32_t()> call;
        int32_t expected;
    };
    // The lambdas capture the locals by reference and share them, so a row checks its status alone
    // and the values are left to the other tests. Unknown ids are not treated alike:
    // getOperatorKind still answers done, most operations answer kStatusUnknownId, and
    // getParameterBlock answers kStatusDoesNotFit. For a plain node getParameterBlockSize answers
    // done, but getParameterBlock answers kStatusUnknownId. A port index past the end is an
    // unknown id for getPortName, out of range for getInputValue and getInputWeight, and done for
    // getInputSource.
    const std::vector<Row> rows = {
        {"getParameterName 0", [&] { return accessor.getParameterName(0, &text, &n); }, kStatusDone},
        {"getParameterName 15", [&] { return accessor.getParameterName(15, &text, &n); }, kStatusDone},
        {"getParameterName 16", [&] { return accessor.getParameterName(16, &text, &n); }, kStatusIndexOutOfRange},
        {"getParameterName -1", [&] { return accessor.getParameterName(-1, &text, &n); }, kStatusIndexOutOfRange},
        {"getParameterDescription 7", [&] { return accessor.getParameterDescription(7, &text, &n); }, kStatusDone},
        {"getParameterDescription 16",
         [&] { return accessor.getParameterDescription(16, &text, &n); }, kStatusIndexOutOfRange},
        {"getNodeIdAt 0", [&] { return accessor.getNodeIdAt(0, &wide); }, kStatusDone},
        {"getNodeIdAt last", [&] { return accessor.getNodeIdAt(kPlain, &wide); }, kStatusDone},
        {"getNodeIdAt count", [&] { return accessor.getNodeIdAt(kPlain + 1, &wide); }, kStatusUnknownId},
        {"getOperatorKind operator", [&] { return accessor.getOperatorKind(id(kOsc), &n); }, kStatusDone},
        {"getOperatorKind missing", [&] { return accessor.getOperatorKind(missing, &n); }, kStatusDone},
        {"getOperatorKind plain", [&] { return accessor.getOperatorKind(id(kPlain), &n); }, kStatusDone},
        {"getPortCount inputs", [&] { return accessor.getPortCount(id(kOut), 1, &n); }, kStatusDone},
        {"getPortCount kind 3", [&] { return accessor.getPortCount(id(kOut), 3, &n); }, kStatusDone},
        {"getPortCount plain", [&] { return accessor.getPortCount(id(kPlain), 1, &n); }, kStatusDone},
        {"getPortCount missing", [&] { return accessor.getPortCount(missing, 1, &n); }, kStatusUnknownId},
        {"getPortName input", [&] { return accessor.getPortName(id(kOsc), 1, 0, name); }, kStatusDone},
        {"getPortName output", [&] { return accessor.getPortName(id(kOsc), 2, 0, name); }, kStatusDone},
        {"getPortName empty name", [&] { return accessor.getPortName(id(kWide), 1, 1, name); }, kStatusDone},
        {"getPortName unnamed port", [&] { return accessor.getPortName(id(kWide), 2, 0, name); }, kStatusUnknownId},
        {"getPortName beyond", [&] { return accessor.getPortName(id(kOsc), 1, 9, name); }, kStatusUnknownId},
        {"getPortName kind 3", [&] { return accessor.getPortName(id(kOsc), 3, 0, name); }, kStatusUnknownId},
        {"getPortName plain", [&] { return accessor.getPortName(id(kPlain), 1, 0, name); }, kStatusUnknownId},
        {"getPortName missing", [&] { return accessor.getPortName(missing, 1, 0, name); }, kStatusUnknownId},
        {"getInputsVariable output", [&] { return accessor.getInputsVariable(id(kOut), &flag); }, kStatusDone},
        {"getInputsVariable fixed", [&] { return accessor.getInputsVariable(id(kOsc), &flag); }, kStatusDone},
        {"getInputsVariable plain", [&] { return accessor.getInputsVariable(id(kPlain), &flag); }, kStatusUnknownId},
        {"getInputsVariable missing", [&] { return accessor.getInputsVariable(missing, &flag); }, kStatusUnknownId},
        {"getInputSource routed", [&] { return accessor.getInputSource(id(kOsc), 0, &wide, &n); }, kStatusDone},
        {"getInputSource unrouted", [&] { return accessor.getInputSource(id(kOut), 0, &wide, &n); }, kStatusDone},
        {"getInputSource beyond", [&] { return accessor.getInputSource(id(kOut), 50, &wide, &n); }, kStatusDone},
        {"getInputSource plain", [&] { return accessor.getInputSource(id(kPlain), 0, &wide, &n); }, kStatusDone},
        {"getInputSource missing", [&] { return accessor.getInputSource(missing, 0, &wide, &n); }, kStatusUnknownId},
        {"getInputValue", [&] { return accessor.getInputValue(id(kOsc), 0, &n); }, kStatusDone},
        {"getInputValue at count", [&] { return accessor.getInputValue(id(kOsc), 1, &n); }, kStatusIndexOutOfRange},
        {"getInputValue missing", [&] { return accessor.getInputValue(missing, 0, &n); }, kStatusUnknownId},
        {"getInputWeight", [&] { return accessor.getInputWeight(id(kOsc), 0, &real); }, kStatusDone},
        {"getInputWeight at count",
         [&] { return accessor.getInputWeight(id(kOsc), 1, &real); }, kStatusIndexOutOfRange},
        {"getInputWeight missing", [&] { return accessor.getInputWeight(missing, 0, &real); }, kStatusUnknownId},
        {"getRealParameter real",
         [&] { return accessor.getRealParameter(id(kKey), QMOpMidiKeyIn::kVelocityDecayRate, &real); }, kStatusDone},
        {"getRealParameter option", [&] { return accessor.getRealParameter(id(kOsc), 0, &real); }, kStatusUnknownId},
        {"getRealParameter beyond", [&] { return accessor.getRealParameter(id(kKey), 4, &real); }, kStatusUnknownId},
        {"getRealParameter plain", [&] { return accessor.getRealParameter(id(kPlain), 0, &real); }, kStatusUnknownId},
        {"getRealParameter missing", [&] { return accessor.getRealParameter(missing, 1, &real); }, kStatusUnknownId},
        {"getIntegerParameter integer",
         [&] { return accessor.getIntegerParameter(id(kKey), QMOpMidiKeyIn::kKeyTransposition, &n); }, kStatusDone},
        {"getIntegerParameter bool",
         [&] { return accessor.getIntegerParameter(id(kKey), QMOpMidiKeyIn::kPercussiveMode, &n); },
         kStatusUnknownId},
        {"getOptionParameter option", [&] { return accessor.getOptionParameter(id(kOsc), 0, &n); }, kStatusDone},
        {"getOptionParameter real", [&] { return accessor.getOptionParameter(id(kOsc), 1, &n); }, kStatusUnknownId},
        {"getBoolParameter bool",
         [&] { return accessor.getBoolParameter(id(kKey), QMOpMidiKeyIn::kPercussiveMode, &flag); }, kStatusDone},
        {"getBoolParameter integer",
         [&] { return accessor.getBoolParameter(id(kKey), QMOpMidiKeyIn::kKeyTransposition, &flag); },
         kStatusUnknownId},
        {"getDataParameter data", [&] { return accessor.getDataParameter(id(kWide), 0, &n, &pointer); }, kStatusDone},
        {"getDataParameter breakpoints",
         [&] { return accessor.getDataParameter(id(kShaper), 0, &n, &pointer); }, kStatusUnknownId},
        {"getBreakpointParameter breakpoints",
         [&] { return accessor.getBreakpointParameter(id(kShaper), 0, &n, &pointer); }, kStatusDone},
        {"getBreakpointParameter data",
         [&] { return accessor.getBreakpointParameter(id(kWide), 0, &n, &pointer); }, kStatusUnknownId},
        {"getParameterBlockSize", [&] { return accessor.getParameterBlockSize(id(kOut), &n); }, kStatusDone},
        {"getParameterBlockSize plain", [&] { return accessor.getParameterBlockSize(id(kPlain), &n); }, kStatusDone},
        {"getParameterBlockSize missing",
         [&] { return accessor.getParameterBlockSize(missing, &n); }, kStatusUnknownId},
        {"getParameterBlock 39", [&] { return accessor.getParameterBlock(id(kOut), 39, block.data()); },
         QMPatchAccessorProxy::kStatusDoesNotFit},
        {"getParameterBlock 40", [&] { return accessor.getParameterBlock(id(kOut), 40, block.data()); }, kStatusDone},
        {"getParameterBlock empty block",
         [&] { return accessor.getParameterBlock(id(kThru), 0, block.data()); }, kStatusDone},
        {"getParameterBlock missing", [&] { return accessor.getParameterBlock(missing, 64, block.data()); },
         QMPatchAccessorProxy::kStatusDoesNotFit},
        {"getParameterBlock plain", [&] { return accessor.getParameterBlock(id(kPlain), 64, block.data()); },
         kStatusUnknownId},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.call(), row.expected) << row.name;
    // The rows compare by constant name and would still pass if the number changed, so the number
    // itself is fixed here.
    EXPECT_EQ(QMPatchAccessorProxy::kStatusDoesNotFit, 6);
}

TEST_F(PatchAccessor, NodesAndKinds)
{
    EXPECT_EQ(accessor.getProxyId(), proxy->getId());
    // Stops the test on a wrong count, because the loop below reads that many positions: 7, from
    // kKey to kPlain.
    ASSERT_EQ(accessor.getNodeCount(), kPlain + 1);
    for (int32_t i = 0; i <= kPlain; ++i) {
        int64_t nodeId = 0;
        EXPECT_EQ(accessor.getNodeIdAt(i, &nodeId), kStatusDone);
        // Positions follow the order in which the nodes were added, with the wide and the plain
        // node last.
        EXPECT_EQ(nodeId, id(i)) << "node " << i;
    }
    int64_t nodeId = 5;
    EXPECT_EQ(accessor.getNodeIdAt(kPlain + 1, &nodeId), kStatusUnknownId);
    EXPECT_EQ(nodeId, 0);

    struct Row {
        const char* name;
        int64_t nodeId;
        int32_t kind;
    };
    // Kind 1 is the answer for a plain node, an invented id and a node of another layer alike. A
    // caller cannot tell these apart by the kind, nor by the status, which is done for all of
    // them.
    const Row rows[] = {
        {"key input", id(kKey), 5},  {"oscillator", id(kOsc), 6}, {"shaper", id(kShaper), 9},
        {"output", id(kOut), 7},     {"pass-through", id(kThru), 11}, {"no operator", id(kPlain), 1},
        {"unknown id", 12345, 1},    {"other layer", otherId, 1},
    };
    for (const Row& row : rows) {
        // -1 is not an expected kind, so a call that answers done without writing its output fails
        // the comparison below.
        int32_t kind = -1;
        EXPECT_EQ(accessor.getOperatorKind(row.nodeId, &kind), kStatusDone) << row.name;
        EXPECT_EQ(kind, row.kind) << row.name;
    }
}

TEST_F(PatchAccessor, PortsAndInputs)
{
    int32_t count = 0;
    EXPECT_EQ(accessor.getPortCount(id(kOut), 1, &count), kStatusDone);
    // All five inputs count, although the fixture connects only one of them.
    EXPECT_EQ(count, 5);
    EXPECT_EQ(accessor.getPortCount(id(kOut), 2, &count), kStatusDone);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(accessor.getPortCount(otherId, 1, &count), kStatusUnknownId);
    // A failed call writes -1, which keeps it distinct from the true count of 0 that the same node
    // kind gave for outputs above.
    EXPECT_EQ(count, -1);

    char name[kNameBuffer];
    ASSERT_EQ(accessor.getPortName(id(kOut), 1, 0, name), kStatusDone);
    QMOperator* out = dynamic_cast<QMOperator*>(voice->findNodeById(kLayer, id(kOut)));
    // The expected text comes from the live operator, so renaming the port does not break this
    // test.
    EXPECT_STREQ(name, out->getPortName(1, 0)->getChars());
    ASSERT_EQ(accessor.getPortName(id(kWide), 1, 1, name), kStatusDone);
    EXPECT_STREQ(name, "");
    // Ten bytes are the nine letters and the closing zero. A failing getPortName leaves the buffer
    // alone, unlike operations such as getPortCount, which overwrite their output on failure.
    std::memcpy(name, "untouched", 10);
    EXPECT_EQ(accessor.getPortName(id(kOsc), 1, 7, name), kStatusUnknownId);
    EXPECT_STREQ(name, "untouched");

    bool variable = false;
    EXPECT_EQ(accessor.getInputsVariable(id(kOut), &variable), kStatusDone);
    EXPECT_TRUE(variable);
    EXPECT_EQ(accessor.getInputsVariable(id(kOsc), &variable), kStatusDone);
    EXPECT_FALSE(variable);
    // Set to true first, since the variable is already false and a missing reset would go
    // unnoticed.
    variable = true;
    EXPECT_EQ(accessor.getInputsVariable(otherId, &variable), kStatusUnknownId);
    EXPECT_FALSE(variable);

    struct Row {
        const char* name;
        int64_t nodeId;
        int32_t input;
        int64_t sourceId;
        int32_t sourcePort;
    };
    // Source id 0 with port -1 means no source. An input number of 50 on a node with five inputs
    // gives the same pair and still answers done, so this operation cannot be used to test whether
    // an input exists.
    const Row rows[] = {
        {"key feeds oscillator", id(kOsc), 0, id(kKey), 0},
        {"oscillator feeds shaper", id(kShaper), 0, id(kOsc), 0},
        {"shaper feeds output input 1", id(kOut), 1, id(kShaper), 0},
        {"output input 0 unrouted", id(kOut), 0, 0, -1},
        {"beyond the inputs", id(kOut), 50, 0, -1},
        {"plain node", id(kPlain), 0, 0, -1},
    };
    for (const Row& row : rows) {
        // 99 differs from the "no source" pair, so the rows that expect 0 and -1 prove that both
        // outputs are written.
        int64_t sourceId = 99;
        int32_t sourcePort = 99;
        EXPECT_EQ(accessor.getInputSource(row.nodeId, row.input, &sourceId, &sourcePort), kStatusDone) << row.name;
        EXPECT_EQ(sourceId, row.sourceId) << row.name;
        EXPECT_EQ(sourcePort, row.sourcePort) << row.name;
    }

    int32_t value = 0;
    EXPECT_EQ(accessor.getInputValue(id(kOsc), 0, &value), kStatusDone);
    // The bound value is reported although the same input is also fed by the key node, so a route
    // and a value can exist side by side.
    EXPECT_EQ(value, 4);
    EXPECT_EQ(accessor.getInputValue(id(kShaper), 0, &value), kStatusDone);
    // -1 is the answer for an input to which no value was bound, and the status is still done.
    EXPECT_EQ(value, -1);
    double weight = 0.0;
    EXPECT_EQ(accessor.getInputWeight(id(kOsc), 0, &weight), kStatusDone);
    EXPECT_EQ(weight, 0.375);
    // Input equal to the input count is out of range; the output's five inputs end at 4.
    EXPECT_EQ(accessor.getInputValue(id(kOut), 4, &value), kStatusDone);
    EXPECT_EQ(accessor.getInputValue(id(kOut), 5, &value), kStatusIndexOutOfRange);
    EXPECT_EQ(accessor.getInputWeight(id(kOut), 5, &weight), kStatusIndexOutOfRange);
}

TEST_F(PatchAccessor, LongPortNameIsCutTo511CharactersAndAZero)
{
    // The 16 bytes past the allowed 512 act as a guard area that shows an overrun without leaving
    // the array.
    char buffer[kNameBuffer + 16];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(accessor.getPortName(id(kWide), 1, 0, buffer), kStatusDone);
    // Of the 600 characters, 511 are kept and 89 are dropped.
    const std::string expected = WideOp::longName().substr(0, 511);
    // The string is built up to the first zero, so a zero written too early would make it shorter
    // than expected.
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(buffer[511], '\0');
    // Covers indexes 512 to 527, where the fill character must have survived.
    for (size_t i = kNameBuffer; i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], '#') << "written past the 512 bytes at " << i;
}

TEST_F(PatchAccessor, ParameterTextsAreCopiedExactly)
{
    const char* text = nullptr;
    int32_t length = -1;
    ASSERT_EQ(accessor.getParameterName(0, &text, &length), kStatusDone);
    EXPECT_STREQ(text, "Brightness");
    EXPECT_EQ(length, 10);
    ASSERT_EQ(accessor.getParameterDescription(0, &text, &length), kStatusDone);
    EXPECT_STREQ(text, "How bright it sounds");
    EXPECT_EQ(length, 20);
    ASSERT_EQ(accessor.getParameterName(15, &text, &length), kStatusDone);
    EXPECT_STREQ(text, "Eighteen chars max");
    EXPECT_EQ(length, 18);
    ASSERT_EQ(accessor.getParameterName(8, &text, &length), kStatusDone);
    // Slot 8 was never given a text. It answers with an empty string and length 0, not with a null
    // pointer, because the index itself is valid.
    EXPECT_STREQ(text, "");
    EXPECT_EQ(length, 0);

    // Stale contents show that a failing call resets both outputs, to null and 0, so a caller does
    // not go on with the text of an earlier call.
    text = "stale";
    length = 7;
    EXPECT_EQ(accessor.getParameterName(16, &text, &length), kStatusIndexOutOfRange);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, 0);
    text = "stale";
    length = 7;
    EXPECT_EQ(accessor.getParameterDescription(-1, &text, &length), kStatusIndexOutOfRange);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, 0);
}

TEST_F(PatchAccessor, TypedParameterValues)
{
    QMOperator* key = keyOperator();
    double real = 0.0;
    EXPECT_EQ(accessor.getRealParameter(id(kKey), QMOpMidiKeyIn::kRestVelocityRatio, &real), kStatusDone);
    // Exact equality is right here, because the accessor should pass on the operator's value
    // without any arithmetic.
    EXPECT_EQ(real, key->getRealParameter(QMOpMidiKeyIn::kRestVelocityRatio));
    int32_t integer = 0;
    EXPECT_EQ(accessor.getIntegerParameter(id(kKey), QMOpMidiKeyIn::kKeyTransposition, &integer), kStatusDone);
    EXPECT_EQ(integer, -5);
    bool flag = false;
    EXPECT_EQ(accessor.getBoolParameter(id(kKey), QMOpMidiKeyIn::kPercussiveMode, &flag), kStatusDone);
    EXPECT_TRUE(flag);
    int32_t option = 0;
    EXPECT_EQ(accessor.getOptionParameter(id(kOsc), 0, &option), kStatusDone);
    // The accessor reports the option position given to setOptionParameter in the fixture, not a
    // stored form of it.
    EXPECT_EQ(option, 2);

    int32_t count = 0;
    const void* points = nullptr;
    ASSERT_EQ(accessor.getBreakpointParameter(id(kShaper), 0, &count, &points), kStatusDone);
    const double* stored = nullptr;
    // The operator returns the point count and hands out its array through the pointer. The
    // contents are compared below, not the addresses, so the proxy is free to hold its own copy.
    ASSERT_EQ(shaperOperator()->getBreakpointParameter(0, &stored), count);
    // Has to stop the test on a mismatch, since the comparison below reads a fixed length.
    ASSERT_EQ(count, 3);
    // A point is two doubles of 8 bytes, so three points make 48 bytes.
    EXPECT_EQ(std::memcmp(points, stored, 3 * 16), 0);

    const void* data = nullptr;
    ASSERT_EQ(accessor.getDataParameter(id(kWide), 0, &count, &data), kStatusDone);
    // The count is in bytes for data parameters, whereas for breakpoints it is in points.
    ASSERT_EQ(count, WideOp::kDataBytes);
    const uint8_t expected[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(std::memcmp(data, expected, sizeof expected), 0);
}

TEST_F(PatchAccessor, ParameterBlockFitsOnlyACapacityThatHoldsIt)
{
    QMOperator* out = dynamic_cast<QMOperator*>(voice->findNodeById(kLayer, id(kOut)));
    // Fixes the size on which the capacities 39 and 40 below depend. If the output's block grows,
    // these numbers have to change with it.
    ASSERT_EQ(out->getParameterBlockSize(), 40);
    int32_t size = 0;
    EXPECT_EQ(accessor.getParameterBlockSize(id(kOut), &size), kStatusDone);
    EXPECT_EQ(size, 40);
    EXPECT_EQ(accessor.getParameterBlockSize(otherId, &size), kStatusUnknownId);
    EXPECT_EQ(size, -1);

    // 48 bytes leave 8 beyond the block, and the fill value makes a stray write visible.
    std::vector<uint8_t> buffer(48, 0xAB);
    EXPECT_EQ(accessor.getParameterBlock(id(kOut), 39, buffer.data()), QMPatchAccessorProxy::kStatusDoesNotFit);
    // A capacity one byte short copies nothing at all, so a caller never sees part of a block.
    EXPECT_EQ(buffer, std::vector<uint8_t>(48, 0xAB)) << "nothing copied when it does not fit";
    EXPECT_EQ(accessor.getParameterBlock(id(kOut), 40, buffer.data()), kStatusDone);
    EXPECT_EQ(std::memcmp(buffer.data(), out->getParameterBlock(), 40), 0);
    // The first byte after the block is unchanged, so exactly 40 bytes or fewer were written.
    EXPECT_EQ(buffer[40], 0xAB);
}

TEST_F(PatchAccessor, KeepsItsProxyWhenANewerOneReplacesIt)
{
    const int64_t oldId = proxy->getId();
    const char* name = nullptr;
    int32_t length = 0;
    // These pointers are taken before the voice changes and read again afterwards, which tests how
    // long handed-out memory stays valid.
    ASSERT_EQ(accessor.getParameterName(0, &name, &length), kStatusDone);
    int32_t count = 0;
    const void* points = nullptr;
    ASSERT_EQ(accessor.getBreakpointParameter(id(kShaper), 0, &count, &points), kStatusDone);
    // Copies the six doubles of the three points now, because the later comparison needs values
    // that do not depend on the proxy's memory.
    const std::vector<double> curve(static_cast<const double*>(points), static_cast<const double*>(points) + 6);

    // The part changes its voice and builds a new proxy; the owner lets go of the old one.
    ASSERT_EQ(voice->removeOperator(kLayer, id(kShaper)), kStatusDone);
    ASSERT_EQ(voice->setParameterText(kLayer, 0, "Changed", 7, "", 0), kStatusDone);
    // The assignment drops the fixture's reference to the old proxy and leaves the accessor as its
    // only holder. Without that share the old proxy would be freed here, and name and points would
    // dangle.
    proxy = QMSmartPtr<QMPolyPatch_proxy>(new QMPolyPatch_proxy(voice.get(), kLayer));
    ASSERT_NE(proxy->getId(), oldId);

    // The record still reads the old proxy, and what it handed out earlier is still there.
    EXPECT_EQ(accessor.getProxyId(), oldId);
    // Still 7 nodes, although the shaper has been removed from the voice.
    EXPECT_EQ(accessor.getNodeCount(), kPlain + 1);
    EXPECT_STREQ(name, "Brightness");
    // Reads through the old pointer again. The points survive the removal of their operator from
    // the voice because the old proxy is still held.
    EXPECT_EQ(std::vector<double>(static_cast<const double*>(points), static_cast<const double*>(points) + 6),
              curve);
    int32_t kind = 0;
    EXPECT_EQ(accessor.getOperatorKind(id(kShaper), &kind), kStatusDone);
    EXPECT_EQ(kind, 9);
    // Asks again instead of using the earlier pointer, to show that new calls also read the old
    // state and not "Changed".
    ASSERT_EQ(accessor.getParameterName(0, &name, &length), kStatusDone);
    EXPECT_STREQ(name, "Brightness");

    // A record for the new proxy sees the change.
    QMPatchAccessorProxy newer(proxy);
    // One node fewer than before: 6, which is the value of kPlain.
    EXPECT_EQ(newer.getNodeCount(), kPlain);
    EXPECT_EQ(newer.getOperatorKind(id(kShaper), &kind), kStatusDone);
    // The removed shaper is now an unknown id, so its kind falls from 9 to 1 while the status
    // stays done.
    EXPECT_EQ(kind, 1);
}

TEST_F(PatchAccessor, ClearDropsTheProxy)
{
    // The two holders are the fixture's proxy pointer and the accessor.
    EXPECT_EQ(proxy.useCount(), 2);
    accessor.clear();
    EXPECT_EQ(proxy.useCount(), 1) << "the record no longer holds the proxy";
    EXPECT_EQ(accessor.getProxyId(), 0);
    EXPECT_EQ(accessor.getNodeCount(), 0);
    EXPECT_TRUE(accessor.getProxy().isNull());
    int32_t kind = 0;
    // A cleared record behaves like one that never had a proxy. The unknown-id answer of done with
    // kind 1 needs a proxy, so it does not apply here.
    EXPECT_EQ(accessor.getOperatorKind(id(kOsc), &kind), kStatusNotReady);
    // The last holder frees the proxy; the cleared record does not miss it.
    proxy = QMSmartPtr<QMPolyPatch_proxy>();
    EXPECT_EQ(accessor.getNodeCount(), 0);
}

} // namespace
