// The operator class registry of the engine attributes, the class factories, the type-index
// mapping and the engine's registration order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "OperatorTestFixture.h"
#include "TestOperator.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperatorClassFactory.h"
#include "synth/operators/QMOperatorRegistry.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

// Reads the registry's maps, which the attributes keep private.
class QMOperatorRegistryAccess {
public:
    // Entries are counted per identifier, not per factory object: one factory registered under two
    // identifiers adds two to this number.
    static int factoryCount(const QMRenderEngineAttributes& attributes) { return attributes.factories.count(); }
    static int prototypeCount(const QMRenderEngineAttributes& attributes) { return attributes.prototypes.count(); }
    static std::vector<int32_t> factoryKeys(const QMRenderEngineAttributes& attributes)
    {
        std::vector<int32_t> keys;
        for (const auto& entry : attributes.factories)
            keys.push_back(entry.first);
        return keys;
    }
};

} // namespace quillmere

using namespace quillmere;
using namespace velmora_test;

namespace {

const int32_t kEvol = QMOperator::kEvolutionChunkId;
const int32_t kInpt = QMOperator::kInputsChunkId;
const int32_t kInsc = QMOperator::kInputScaleChunkId;
const int32_t kCmap = QMOperator::kInputMapChunkId;

// Stored identifiers are little-endian, so the lowest byte 0xEF comes first and 0x01 last; read as
// a 64-bit integer the eight bytes give kGuidValue. The asymmetric pattern makes a swapped byte
// order show.
const Bytes kGuidBytes = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
const int64_t kGuidValue = 0x0123456789ABCDEF;
const Bytes kHalf = {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}; // 0.5
// The 32-bit integer 7, low byte first. It is stored as an input's control value, where -1 is the
// answer for an input that has none.
const Bytes kSeven = {0x07, 0x00, 0x00, 0x00};
// gain 1.5, steps -3, mode 3, enabled 0, spare 0
const Bytes kStoredBlock = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0xFD, 0xFF, 0xFF, 0xFF,
                            0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Gives the test operator's default parameters as raw bytes, so tests can compare a whole block in
// one step instead of field by field.
Bytes defaultBlockBytes()
{
    const TestBlock defaults = TestOp::kDefaults;
    Bytes bytes(sizeof defaults);
    std::memcpy(bytes.data(), &defaults, sizeof defaults);
    return bytes;
}

// A second class under another identifier, without parameters.
class BareOp : public QMOperator {
public:
    // Constructor without a chunk: the port counts are set here in the derived class, giving one
    // input and one output.
    explicit BareOp(QMRenderEngineAttributes* attributes)
        : QMOperator(attributes)
    {
        setPortCounts(1, 1);
    }
    // Constructor for an operator read from a chunk. The ports are set before the chunk is
    // applied, so its input settings meet an operator that already has its input. Applying it in
    // this body, not in the base constructor, matters because virtual calls made during base
    // construction would not reach this class's overrides.
    BareOp(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk)
        : QMOperator(attributes, chunk)
    {
        setPortCounts(1, 1);
        applyParametersFromChunk(chunk);
    }
    // Returns a new object made by the copy constructor; the caller owns it.
    BareOp* clone() const override { return new BareOp(*this); }
    const char* getClassName() const override { return "BareOp"; }
    int32_t getTypeId() const override { return kClassIdPassThrough; }
};

// Gives each test a registry with just two classes, whose identifiers end in 0x0005 and 0x000B.
// Any other identifier, including valid ones of the engine, must therefore come back as unknown
// here.
class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry takes over the raw factory pointers and deletes them, so the fixture keeps
        // no copy and has no TearDown.
        attributes.registerOperatorFactory(TestOp::kClassId, new QMOperatorClassFactory<TestOp>);
        attributes.registerOperatorFactory(kClassIdPassThrough, new QMOperatorClassFactory<BareOp>);
    }

    // An operator created from a chunk belongs to the caller, hence the unique_ptr. A refused
    // chunk yields null, which becomes an empty pointer that tests can compare with nullptr.
    std::unique_ptr<QMOperator> create(const Chunk& chunk)
    {
        return std::unique_ptr<QMOperator>(attributes.createOperatorFromChunk(chunk));
    }

    // Operators keep a pointer to these attributes. Operators held in a test body are destroyed
    // when the body ends, before this fixture member goes away.
    QMRenderEngineAttributes attributes;
};

// The class field is read as a little-endian 32-bit value and only its low half selects the class.
// For example 05 00 B3 00 reads as 0x00B30005, whose low 16 bits are 5, the same as for the plain
// value 5 or the negative 0xFFFF0005. The created operator still reports its full class
// identifier.
TEST_F(Registry, StoredClassMatchesByItsLow16Bits)
{
    struct Row {
        const char* name;
        Bytes clas;
        // Zero can serve as the mark for a refusal because no class is registered under it.
        int32_t createdClass; // 0: nothing created
    };
    const Row rows[] = {
        {"5", {0x05, 0x00, 0x00, 0x00}, TestOp::kClassId},
        {"0xB30005", {0x05, 0x00, 0xB3, 0x00}, TestOp::kClassId},
        {"0x7FFF0005", {0x05, 0x00, 0xFF, 0x7F}, TestOp::kClassId},
        {"negative 0xFFFF0005", {0x05, 0x00, 0xFF, 0xFF}, TestOp::kClassId},
        {"longer clas reads its first four bytes", {0x0B, 0x00, 0xB3, 0x00, 0x05, 0x00}, kClassIdPassThrough},
        {"0xB3000A belongs to no class", {0x0A, 0x00, 0xB3, 0x00}, 0},
        {"0xB30015 is no operator", {0x15, 0x00, 0xB3, 0x00}, 0},
        {"0xB30006 not registered here", {0x06, 0x00, 0xB3, 0x00}, 0},
        {"0", {0x00, 0x00, 0x00, 0x00}, 0},
        {"0x00050000 has low bits 0", {0x00, 0x00, 0x05, 0x00}, 0},
    };
    for (const Row& row : rows) {
        // Chunks with and without parameter bytes are handled differently when the operator is
        // filled in, so both forms are run to show that the choice of class does not depend on it.
        for (bool withAttr : {false, true}) {
            SCOPED_TRACE(testing::Message() << row.name << (withAttr ? " with attr" : " without attr"));
            const Chunk chunk = withAttr ? listChunk(kOp, {dataChunk(kClas, row.clas), dataChunk(kAttr, kStoredBlock)})
                                         : listChunk(kOp, {dataChunk(kClas, row.clas)});
            const std::unique_ptr<QMOperator> op = create(chunk);
            // Refused rows end here; the checks below would dereference a null operator.
            if (row.createdClass == 0) {
                EXPECT_EQ(op, nullptr);
                continue;
            }
            ASSERT_NE(op, nullptr);
            EXPECT_EQ(op->getTypeId(), row.createdClass);
            EXPECT_EQ(op->getAttributes(), &attributes);
        }
    }
}

// A class field needs at least four bytes and must be a direct child of the operator chunk. Three
// bytes are refused even though they already hold the low 16 bits 0x0005, and a complete field
// inside a nested list is not searched for. An empty chunk pointer is also answered with null.
TEST_F(Registry, MissingOrShortClassCreatesNothing)
{
    struct Row {
        const char* name;
        Chunk chunk;
    };
    const Row rows[] = {
        {"empty pointer", Chunk()},
        {"no clas", listChunk(kOp, {dataChunk(kAttr, kStoredBlock), dataChunk(kGuid, kGuidBytes)})},
        {"empty clas", listChunk(kOp, {dataChunk(kClas, {}), dataChunk(kAttr, kStoredBlock)})},
        {"three-byte clas", listChunk(kOp, {dataChunk(kClas, {0x05, 0x00, 0xB3}), dataChunk(kAttr, kStoredBlock)})},
        {"clas only nested deeper",
         listChunk(kOp, {listChunk(qmFourCC("wrap"), {dataChunk(kClas, {0x05, 0, 0, 0})})})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(create(row.chunk), nullptr);
    }
}

// The same chunk is read twice: without a stored identifier each operator must receive its own,
// while both the raw block and the typed getters reflect the stored parameters.
TEST_F(Registry, ClassAndAttrWithoutGuidGiveAFreshIdAndStoredParameters)
{
    const Chunk chunk = listChunk(kOp, {dataChunk(kClas, {0x05, 0, 0, 0}), dataChunk(kAttr, kStoredBlock)});
    const std::unique_ptr<QMOperator> first = create(chunk);
    const std::unique_ptr<QMOperator> second = create(chunk);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->getId(), second->getId());
    // The block must match byte for byte, which also covers the spare bytes that no getter
    // returns.
    EXPECT_EQ(blockBytes(*first), kStoredBlock);
    EXPECT_EQ(first->getRealParameter(0), 1.5);
    EXPECT_EQ(first->getIntegerParameter(1), -3);
    // The block stores 3 but the getter answers 2: this option is kept in the block counting from
    // one, while the access methods count positions from zero.
    EXPECT_EQ(first->getOptionParameter(2), 2);
    EXPECT_FALSE(first->getBoolParameter(3));
}

// The presence of a direct parameter chunk decides whether the stored state is taken at all. Two
// chunks without one must give plain defaults, and a third that differs by an empty one must take
// the identifier, evolution byte and input settings.
TEST_F(Registry, ClassWithoutAttrGivesADefaultOperator)
{
    // The stored id, evolution byte and inputs are ignored without parameter bytes.
    const Chunk withExtras = listChunk(
        kOp, {dataChunk(kClas, {0x05, 0x00, 0xB3, 0x00}), dataChunk(kGuid, kGuidBytes), dataChunk(kEvol, {0x5A}),
              listChunk(kInpt, {dataChunk(kInsc, kHalf), dataChunk(kCmap, kSeven)})});
    // An "attr" that is not a direct child does not count either.
    const Chunk nestedAttr =
        listChunk(kOp, {dataChunk(kClas, {0x05, 0x00, 0xB3, 0x00}), dataChunk(kGuid, kGuidBytes),
                        listChunk(qmFourCC("wrap"), {dataChunk(kAttr, kStoredBlock)})});
    for (const Chunk& chunk : {withExtras, nestedAttr}) {
        const std::unique_ptr<QMOperator> op = create(chunk);
        ASSERT_NE(op, nullptr);
        // The new operator must have an identifier of its own, although the chunk carries one.
        EXPECT_NE(op->getId(), kGuidValue);
        EXPECT_EQ(op->getEvolutionFlag(), 0);
        // Weight 1.0 and control value -1 are an input's initial state; the chunk's 0.5 and 7
        // would show here if they had been applied.
        EXPECT_EQ(op->getInputWeight(0), 1.0);
        EXPECT_EQ(op->getInputValue(0), -1);
        EXPECT_EQ(blockBytes(*op), defaultBlockBytes());
    }

    // With attr the same extras are taken.
    const Chunk stored = listChunk(
        kOp, {dataChunk(kClas, {0x05, 0x00, 0xB3, 0x00}), dataChunk(kAttr, {}), dataChunk(kGuid, kGuidBytes),
              dataChunk(kEvol, {0x5A}), listChunk(kInpt, {dataChunk(kInsc, kHalf), dataChunk(kCmap, kSeven)})});
    // The parameter chunk in this one holds no bytes. Its presence is enough to let the extras
    // through, but there is nothing to overwrite the parameters with.
    const std::unique_ptr<QMOperator> op = create(stored);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->getId(), kGuidValue);
    EXPECT_EQ(op->getEvolutionFlag(), 0x5A);
    EXPECT_EQ(op->getInputWeight(0), 0.5);
    EXPECT_EQ(op->getInputValue(0), 7);
    EXPECT_EQ(blockBytes(*op), defaultBlockBytes()) << "an empty attr keeps the defaults";
}

// Calls the factory directly with an empty chunk pointer. This differs from the registry's own
// creation call, which returns null for the same pointer because it finds no class to look up; the
// factory already knows its class and builds a default operator.
TEST_F(Registry, FactoryBuildsDefaultOperatorsFromAnEmptyChunk)
{
    QMOperatorClassFactory<TestOp> factory;
    const std::unique_ptr<QMOperator> op(factory.create(&attributes, Chunk()));
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->getTypeId(), TestOp::kClassId);
    EXPECT_EQ(blockBytes(*op), defaultBlockBytes());
    EXPECT_EQ(op->getPortCount(QMNetNode::kInputPort), TestOp::kInputs);
}

// Registration also makes one inactive default operator per identifier, tied to the same
// attributes. Repeated lookups return that same object, which stays the registry's property, so
// callers must not delete it.
TEST_F(Registry, PrototypesAreRegisteredUnderTheirOwnClassId)
{
    for (int32_t classId : {TestOp::kClassId, kClassIdPassThrough}) {
        SCOPED_TRACE(classId);
        QMOperator* prototype = attributes.findPrototype(classId);
        ASSERT_NE(prototype, nullptr);
        EXPECT_EQ(prototype->getTypeId(), classId);
        EXPECT_EQ(prototype->getAttributes(), &attributes);
        EXPECT_FALSE(prototype->isActive());
        EXPECT_EQ(attributes.findPrototype(classId), prototype) << "the registry keeps one prototype";
    }
    EXPECT_EQ(blockBytes(*attributes.findPrototype(TestOp::kClassId)), defaultBlockBytes());
    // Prototype lookup compares the full identifier. The value 5 finds nothing here, although a
    // stored class of 5 does create an operator, since only creation from a chunk goes by the low
    // 16 bits.
    for (int32_t classId : {0xB3000A, kClassIdNoOperator, kClassIdOutput, 5, 0}) {
        SCOPED_TRACE(classId);
        EXPECT_EQ(attributes.findPrototype(classId), nullptr);
    }
}

// ---------------------------------------------------------------------------------------
// Ownership

int factoriesDeleted = 0;
// Both counters live outside the objects because destructors raise them, and the tests read them
// after the objects are gone.
int operatorsDeleted = 0;

// Inherits the test operator's constructors, so the class factory can build it the same way, and
// adds only the count in its destructor.
class CountedOp : public TestOp {
public:
    using TestOp::TestOp;
    ~CountedOp() override { ++operatorsDeleted; }
};

// Builds counted operators and counts its own deletion, so one registration can be followed
// through both counters: the factory and the prototype made from it.
class CountedFactory : public QMOperatorClassFactory<CountedOp> {
public:
    ~CountedFactory() override { ++factoriesDeleted; }
};

class RegistryOwnership : public ::testing::Test {
protected:
    // The counters outlast a single test, so they are reset before each one; otherwise the
    // expected totals would depend on the order of the tests.
    void SetUp() override
    {
        factoriesDeleted = 0;
        operatorsDeleted = 0;
    }
};

// Two registrations make two factories and two prototypes, and the caller creates and deletes one
// more operator. That gives one deleted operator inside the scope, then two factories and 1 + 2 =
// 3 operators once the attributes are destroyed.
TEST_F(RegistryOwnership, DestructorDeletesEveryFactoryAndPrototype)
{
    {
        // The inner scope makes the destructor run before the final counts are checked.
        QMRenderEngineAttributes attributes;
        attributes.registerOperatorFactory(kClassIdOscillator, new CountedFactory);
        attributes.registerOperatorFactory(kClassIdSum, new CountedFactory);
        // What the registry creates for a caller belongs to the caller.
        delete attributes.createOperatorFromChunk(
            listChunk(kOp, {dataChunk(kClas, {0x05, 0, 0, 0}), dataChunk(kAttr, kStoredBlock)}));
        EXPECT_EQ(operatorsDeleted, 1);
        EXPECT_EQ(factoriesDeleted, 0);
    }
    EXPECT_EQ(factoriesDeleted, 2);
    EXPECT_EQ(operatorsDeleted, 3);
}

// Follows both counters through replacement, sharing and a null factory. Five prototypes are made
// in all: two for the oscillator, two for the sum and one for the product. Three distinct
// factories exist, so the final totals are 3 and 5.
TEST_F(RegistryOwnership, RegisteringAgainReplacesTheEarlierFactory)
{
    {
        QMRenderEngineAttributes attributes;
        attributes.registerOperatorFactory(kClassIdOscillator, new CountedFactory);
        QMOperator* firstPrototype = attributes.findPrototype(kClassIdOscillator);
        ASSERT_NE(firstPrototype, nullptr);
        attributes.registerOperatorFactory(kClassIdOscillator, new CountedFactory);
        // Replacing an entry deletes the old factory and its prototype at once rather than at
        // destruction. firstPrototype dangles from here on and must not be used again.
        EXPECT_EQ(factoriesDeleted, 1);
        EXPECT_EQ(operatorsDeleted, 1);
        EXPECT_NE(attributes.findPrototype(kClassIdOscillator), nullptr);
        EXPECT_EQ(QMOperatorRegistryAccess::factoryCount(attributes), 1);
        EXPECT_EQ(QMOperatorRegistryAccess::prototypeCount(attributes), 1);

        // The very same factory again, and under a second identifier: it is still deleted once.
        auto* shared = new CountedFactory;
        attributes.registerOperatorFactory(kClassIdSum, shared);
        // Registering the factory already held under this identifier must not delete it, because
        // it is about to be used again. Its prototype is still rebuilt, which is why the operator
        // count rises to 2 while the factory count stays at 1.
        attributes.registerOperatorFactory(kClassIdSum, shared);
        // Now two entries hold the same pointer. Deletion therefore has to go by distinct
        // factories, not by entries, or the shared one would be deleted twice.
        attributes.registerOperatorFactory(kClassIdProduct, shared);
        EXPECT_EQ(factoriesDeleted, 1);
        EXPECT_EQ(operatorsDeleted, 2);

        // A null factory leaves no trace: no prototype and no entry, so the count stays at
        // oscillator, sum and product.
        attributes.registerOperatorFactory(kClassIdDelay, nullptr);
        EXPECT_EQ(attributes.findPrototype(kClassIdDelay), nullptr);
        EXPECT_EQ(QMOperatorRegistryAccess::factoryCount(attributes), 3);
    }
    EXPECT_EQ(factoriesDeleted, 3);
    EXPECT_EQ(operatorsDeleted, 5);
}

// ---------------------------------------------------------------------------------------
// Type indexes and the engine's registration

struct ClassRow {
    unsigned classId;
    int32_t type;
};

// The index is not a fixed offset from the identifier, because 0xB3000A is skipped: 0xB30009 maps
// to 9 + 1 = 10, while 0xB3000B maps to 11. The rows are in rising order, and the constants test
// below relies on that order.
const ClassRow kClassTable[] = {
    {0xB30001, 2},  {0xB30002, 3},  {0xB30003, 4},  {0xB30004, 5},  {0xB30005, 6},  {0xB30006, 7},
    {0xB30007, 8},  {0xB30008, 9},  {0xB30009, 10}, {0xB3000B, 11}, {0xB3000C, 12}, {0xB3000D, 13},
    {0xB3000E, 14}, {0xB3000F, 15}, {0xB30010, 16}, {0xB30011, 17}, {0xB30012, 18}, {0xB30013, 19},
};

TEST(OperatorTypes, EveryClassMapsBothWays)
{
    for (const ClassRow& row : kClassTable) {
        SCOPED_TRACE(testing::Message() << std::hex << row.classId);
        EXPECT_EQ(operatorTypeFromClassId(row.classId), row.type);
        EXPECT_EQ(operatorClassIdFromType(static_cast<unsigned>(row.type)), static_cast<int32_t>(row.classId));
    }
}

// Unknown identifiers map to index 1, and unknown indexes map back to 0xB30015. The match uses all
// 32 bits, so 5 and 0x01B30005 are unknown here even though their low halves name a class. Index 1
// itself leads to 0xB30015, so that pair also maps both ways.
TEST(OperatorTypes, EverythingElseIsNoOperator)
{
    for (unsigned classId : {0xB30015u, 0xB3000Au, 0u, 0xB30000u, 0xB30014u, 0xB30016u, 5u, 0x01B30005u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << std::hex << classId);
        EXPECT_EQ(operatorTypeFromClassId(classId), 1);
    }
    for (unsigned type : {1u, 0u, 20u, 21u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(operatorClassIdFromType(type), 0xB30015);
    }
}

TEST(OperatorTypes, ConstantsCarryTheClassIds)
{
    // Listed in the row order of kClassTable, since the loop compares the two arrays position by
    // position. A new class needs its entry at the same place in both.
    const int32_t constants[] = {
        kClassIdAdsrEnvelope, kClassIdConstantPcm, kClassIdDelay,       kClassIdMidiKeyIn,  kClassIdOscillator,
        kClassIdOutput,       kClassIdProduct,     kClassIdSignalShaper, kClassIdSum,       kClassIdPassThrough,
        kClassIdInput,        kClassIdEnvFollower, kClassIdPitchTracker, kClassIdBiquad,    kClassIdExponential,
        kClassIdSampler,      kClassIdNoise,       kClassIdSmoother,
    };
    // The lengths are compared first and a mismatch ends the test, so the loop cannot index past
    // the shorter table.
    ASSERT_EQ(sizeof constants / sizeof constants[0], sizeof kClassTable / sizeof kClassTable[0]);
    for (size_t i = 0; i < sizeof constants / sizeof constants[0]; ++i)
        EXPECT_EQ(static_cast<unsigned>(constants[i]), kClassTable[i].classId) << i;
    EXPECT_EQ(kClassIdNoOperator, 0xB30015);
}

// The registration order differs from the numeric order, starting with the output and the
// oscillator. Positions outside 0 to 17 answer 0, which is no class identifier.
TEST(OperatorRegistration, FollowsTheEngineOrder)
{
    const int32_t order[] = {0xB30006, 0xB30005, 0xB30002, 0xB30009, 0xB30007, 0xB30003,
                             0xB30004, 0xB30008, 0xB30001, 0xB3000B, 0xB3000C, 0xB3000D,
                             0xB3000E, 0xB3000F, 0xB30010, 0xB30011, 0xB30012, 0xB30013};
    ASSERT_EQ(getOperatorRegistrationCount(), 18);
    for (int32_t i = 0; i < 18; ++i)
        EXPECT_EQ(getOperatorRegistrationClassId(i), order[i]) << "position " << i;
    EXPECT_EQ(getOperatorRegistrationClassId(-1), 0);
    EXPECT_EQ(getOperatorRegistrationClassId(18), 0);
}

// Records the identifiers in the order the engine registers them.
class RecordingAttributes : public QMRenderEngineAttributes {
public:
    // Works because registration is virtual: the engine's registering function reaches this
    // override. The call is passed on to the base class, so factories and prototypes are stored as
    // usual and can be checked along with the order.
    void registerOperatorFactory(int32_t classId, QMVirtualOperatorFactory* factory) override
    {
        registered.push_back(classId);
        QMRenderEngineAttributes::registerOperatorFactory(classId, factory);
    }
    std::vector<int32_t> registered;
};

// Compares the actual sequence of calls, including repeats, with the expected order. The counts of
// 18 then show that no identifier replaced another, and the loop shows that each prototype reports
// the identifier it is filed under.
TEST(OperatorRegistration, RegistersEveryClassInTheEngineOrderEachWithItsPrototype)
{
    RecordingAttributes attributes;
    registerAllOperatorFactories(attributes);
    const std::vector<int32_t> order = {0xB30006, 0xB30005, 0xB30002, 0xB30009, 0xB30007, 0xB30003,
                                        0xB30004, 0xB30008, 0xB30001, 0xB3000B, 0xB3000C, 0xB3000D,
                                        0xB3000E, 0xB3000F, 0xB30010, 0xB30011, 0xB30012, 0xB30013};
    EXPECT_EQ(attributes.registered, order);
    EXPECT_EQ(QMOperatorRegistryAccess::factoryCount(attributes), 18);
    EXPECT_EQ(QMOperatorRegistryAccess::prototypeCount(attributes), 18);
    for (int32_t key : order) {
        SCOPED_TRACE(testing::Message() << std::hex << key);
        QMOperator* prototype = attributes.findPrototype(key);
        ASSERT_NE(prototype, nullptr);
        EXPECT_EQ(prototype->getTypeId(), key);
        EXPECT_EQ(prototype->getAttributes(), &attributes);
        EXPECT_FALSE(prototype->isActive());
    }
    EXPECT_EQ(attributes.findPrototype(0xB3000A), nullptr);
    EXPECT_EQ(attributes.findPrototype(kClassIdNoOperator), nullptr);
}

// ---------------------------------------------------------------------------------------
// The class table: what every registered class answers about itself, text for text.

struct ClassTableRow {
    int32_t classId;
    const char* className;
    const char* shortName;
    int32_t inputs;
    int32_t outputs;
    bool variableInputs;
    int32_t parameters;
    int32_t blockBytes;
    // A std::string rather than a plain pointer, because two rows are put together from pieces
    // with a run of blanks between them.
    std::string description;
    int32_t type;
};

// The runs of blanks are part of the descriptions' text and their lengths differ by one, 52 here
// and 53 below. Both strings must be defined before the table, because objects like these are
// initialized in the order of their definition within a source file.
const std::string kBlanks52(52, ' ');
const std::string kBlanks53(53, ' ');

// Texts are matched exactly, so a change to a class's names or description needs the same change
// here. The last column repeats the type index, which ties each row to the mapping functions as
// well.
const ClassTableRow kClassTableRows[] = {
    {0xB30001, "QMOpAdsrEnvelope", "ADSR-Env", 2, 2, false, 5, 40,
     "A signal-triggered ADSR envelope generator/filter with attack, decay, sustain, release parts.", 2},
    {0xB30002, "QMOpConstantPcm", "Constant", 0, 1, false, 1, 8, "Generation of a constant, unvarying value.", 3},
    {0xB30003, "QMOpDelay", "Delay", 2, 1, false, 2, 16, "A signal delay of variant time duration.", 4},
    {0xB30004, "QMOpMidiKeyIn", "Midi Key In", 0, 2, false, 4, 24,
     "A midi key-value to frequency value translator, with event velocity and percussive mode.", 5},
    {0xB30005, "QMOpOscillator", "Oscillator", 1, 1, false, 2, 16,
     "An oscillating waveform generator.  Available waveforms are SINE, SQUARE, SAWTOOTH, TRIANGLE.", 6},
    {0xB30006, "QMOpOutput", "Output", 5, 0, true, 5, 40,
     "A signal output for a patch.  Signal directed to this operator is what will be mixed and heard/seen.", 7},
    {0xB30007, "QMOpProduct", "Product", 1, 1, true, 0, 4,
     "Multiplies all of its inputs (by signal type) and directs" + kBlanks52 + "the arithmetic product to its output.",
     8},
    {0xB30008, "QMOpSignalShaper", "Signal Shaper", 1, 1, false, 1, 132, "A signal distortortion curve mapper.", 9},
    {0xB30009, "QMOpSum", "Sum", 1, 1, true, 0, 4,
     "Adds all of its inputs (by signal type) and directs the arithmetic sum to its output.", 10},
    {0xB3000B, "QMOpWire", "Thru", 1, 1, false, 0, 0, "An inactive operator, which simply copies its input to its output",
     11},
    {0xB3000C, "QMOpInput", "Input", 0, 1, false, 1, 4, "Input audio signal from OS-routed sources.", 12},
    {0xB3000D, "QMOpEnvFollower", "Env Follower", 1, 1, false, 1, 8,
     "An implementation of a positive value asignal amplitude envelope follower, varying decay time.", 13},
    {0xB3000E, "QMOpPitchTracker", "Pitch Tracker", 1, 1, false, 0, 0,
     "Performs a frequency analysis of PCM input signal and generates" + kBlanks53
         + "a control value to represent the dominant frequency in Hz.",
     14},
    {0xB3000F, "QMOpBiquad", "Biquad", 4, 1, false, 1, 4, "Biquad IIR Filter", 15},
    {0xB30010, "QMOpExponential", "Exp-Env", 2, 2, false, 7, 56, "An exponential envelope generator/filter.", 16},
    {0xB30011, "QMOpSampler", "Sampler", 5, 1, false, 1, 8, "A signal sampler of variant time duration.", 17},
    {0xB30012, "QMOpNoise", "Noise", 2, 1, false, 2, 8,
     "A random signal source, which may be either brown or white noise pattern.", 18},
    {0xB30013, "QMOpSmoother", "Smoother", 2, 1, false, 1, 4, "Lowpass signal smoother", 19},
};

// GoogleTest finds this function by argument type and uses it to print a parameter, so failures
// show the class name instead of a dump of the struct's bytes. It has to stay in the same
// namespace as the row type.
void PrintTo(const ClassTableRow& row, std::ostream* out)
{
    *out << row.className;
}

// Each row runs with attributes of its own holding the full engine registration, so what one row's
// test changes cannot reach the next.
class ClassTable : public ::testing::TestWithParam<ClassTableRow> {
protected:
    void SetUp() override { registerAllOperatorFactories(attributes); }
    QMRenderEngineAttributes attributes;
};

// Asks the same questions of the registry's prototype and of an operator created from a chunk,
// because the two are built along different paths and must agree with the same row.
TEST_P(ClassTable, PrototypeAndCreatedOperatorAnswerTheirRow)
{
    const ClassTableRow& row = GetParam();
    // Only the low byte varies between the classes; the rest spells the common 0xB300 part in
    // little-endian order. Row 0xB3000B, for example, gives 0B 00 B3 00. With no parameter chunk
    // the operator starts from its defaults.
    const Chunk classOnly = listChunk(kOp, {dataChunk(kClas, {static_cast<uint8_t>(row.classId), 0x00, 0xB3, 0x00})});
    const std::unique_ptr<QMOperator> created(attributes.createOperatorFromChunk(classOnly));
    ASSERT_NE(created, nullptr);
    QMOperator* prototype = attributes.findPrototype(row.classId);
    ASSERT_NE(prototype, nullptr);
    for (QMOperator* op : {prototype, created.get()}) {
        SCOPED_TRACE(op == prototype ? "prototype" : "created from a chunk");
        EXPECT_EQ(op->getTypeId(), row.classId);
        EXPECT_STREQ(op->getClassName(), row.className);
        EXPECT_TRUE(op->isKindOf(row.className));
        EXPECT_STREQ(op->getShortName(), row.shortName);
        // Compared as whole strings, so a missing or extra blank shows.
        ASSERT_NE(op->getDescription(), nullptr);
        EXPECT_EQ(std::string(op->getDescription()), row.description);
        EXPECT_EQ(op->getPortCount(QMNetNode::kInputPort), row.inputs);
        EXPECT_EQ(op->getPortCount(QMNetNode::kOutputPort), row.outputs);
        EXPECT_EQ(op->canChangePortCount(QMNetNode::kInputPort), row.variableInputs);
        EXPECT_FALSE(op->canChangePortCount(QMNetNode::kOutputPort));
        EXPECT_EQ(op->getParameterCount(), row.parameters);
        EXPECT_EQ(op->getParameterBlockSize(), row.blockBytes);
        // A class without parameter bytes must answer a null block, and any other class a non-null
        // one, so size and pointer can be relied on together.
        EXPECT_EQ(op->getParameterBlock() != nullptr, row.blockBytes > 0);
        EXPECT_EQ(operatorTypeFromClassId(static_cast<unsigned>(row.classId)), row.type);
        EXPECT_EQ(operatorClassIdFromType(static_cast<unsigned>(row.type)), row.classId);
        // Inputs start with weight 1.0 and no control value.
        for (int32_t input = 0; input < row.inputs; ++input) {
            EXPECT_EQ(op->getInputWeight(input), 1.0) << "input " << input;
            EXPECT_EQ(op->getInputValue(input), -1) << "input " << input;
        }
    }
    // A fixed class refuses a new input count; a variable one takes it (9 suits the
    // output operator's groups of four channels plus one).
    EXPECT_EQ(created->setPortCount(QMNetNode::kInputPort, 9), row.variableInputs);
    EXPECT_EQ(created->getPortCount(QMNetNode::kInputPort), row.variableInputs ? 9 : row.inputs);
}

// The generator names each case after its class. GoogleTest requires such names to be unique and
// made of letters, digits and underscores, which the class names satisfy.
INSTANTIATE_TEST_SUITE_P(EveryClass, ClassTable, ::testing::ValuesIn(kClassTableRows),
                         [](const ::testing::TestParamInfo<ClassTableRow>& info) {
                             return std::string(info.param.className);
                         });

// ---------------------------------------------------------------------------------------
// The typed access rules, as every registered class follows them: a getter of another type
// answers its neutral value, and a setter that refuses (wrong type, index past the list,
// NaN, the range's upper end, an option position past the list) leaves the block as it was.

namespace {

// Takes a copy of the parameter block, so a later comparison sees changes made after this call. A
// class without a block gives an empty vector, which makes the before-and-after comparison hold
// trivially instead of reading through null.
Bytes classBlock(QMOperator& op)
{
    const int32_t size = op.getParameterBlockSize();
    if (size <= 0 || op.getParameterBlock() == nullptr)
        return Bytes();
    const uint8_t* first = static_cast<const uint8_t*>(op.getParameterBlock());
    return Bytes(first, first + size);
}

// The six setters, each given a value of its own type that its range would take if the
// type were right.
struct Setter {
    QMParameterType type;
    const char* name;
    int32_t (*set)(QMOperator&, int32_t index);
};

// Two points of two coordinates each, hence four numbers for a count of 2. The array also serves
// as a non-null starting value when the breakpoint getter is checked.
const double kTwoPairs[4] = {-1.0, -1.0, 1.0, 1.0};
const uint8_t kTwoBytes[2] = {0, 0};

const Setter kSetters[] = {
    {kParameterReal, "real",
     [](QMOperator& op, int32_t index) { return op.setRealParameter(index, op.getRealRange(index).start); }},
    {kParameterInteger, "integer",
     [](QMOperator& op, int32_t index) {
         return op.setIntegerParameter(index, static_cast<int32_t>(op.getIntegerRange(index).start));
     }},
    {kParameterOption, "option", [](QMOperator& op, int32_t index) { return op.setOptionParameter(index, 0); }},
    {kParameterBool, "bool", [](QMOperator& op, int32_t index) { return op.setBoolParameter(index, true); }},
    {kParameterData, "data", [](QMOperator& op, int32_t index) { return op.setDataParameter(index, kTwoBytes, 2); }},
    {kParameterBreakpoints, "breakpoints",
     [](QMOperator& op, int32_t index) { return op.setBreakpointParameter(index, 2, kTwoPairs); }},
};

// Where a class's own description departs from the shared rules: the output operator
// answers its own setter codes and keeps the base's option count of -1 everywhere, and the
// smoother's integer getter answers -1.
bool answersOwnSetterCodes(int32_t classId)
{
    // For this class only the status code goes unchecked when a setter of the wrong type is
    // called; its block must still stay unchanged.
    return classId == kClassIdOutput;
}

int32_t neutralOptionCount(int32_t classId)
{
    return classId == kClassIdOutput ? -1 : 0;
}

int32_t neutralInteger(int32_t classId)
{
    return classId == kClassIdSmoother ? -1 : 0;
}

} // namespace

// Walks every parameter of the class, calls each getter and setter that does not fit its type,
// then tries the limits of the matching one. All writes go to clones, so the prototype keeps its
// defaults and remains a sound source for the next clone.
TEST_P(ClassTable, TypedAccessFollowsTheParameterTypes)
{
    const ClassTableRow& row = GetParam();
    QMOperator* prototype = attributes.findPrototype(row.classId);
    ASSERT_NE(prototype, nullptr);
    const int32_t count = prototype->getParameterCount();

    // Runs one step past both ends. A class with two parameters is asked about -1, 0, 1 and 2, and
    // one with none about -1 and 0, so the behaviour outside the list is covered for each class.
    for (int32_t index = -1; index <= count; ++index) {
        SCOPED_TRACE(testing::Message() << "parameter " << index);
        // An index outside the list has the type kParameterNone, which matches none of the types
        // below. All getter checks and all six setters therefore run for it.
        const QMParameterType type = prototype->getParameterType(index);
        const bool listed = index >= 0 && index < count;
        if (!listed) {
            EXPECT_EQ(type, kParameterNone);
            EXPECT_EQ(prototype->getParameterName(index), nullptr);
        } else {
            EXPECT_NE(type, kParameterNone);
            EXPECT_NE(prototype->getParameterName(index), nullptr);
        }
        // Getters of the other types answer their neutral values.
        if (type != kParameterReal) {
            EXPECT_EQ(prototype->getRealParameter(index), 0.0);
        }
        if (type != kParameterInteger) {
            EXPECT_EQ(prototype->getIntegerParameter(index), neutralInteger(row.classId));
        }
        if (type != kParameterOption) {
            EXPECT_EQ(prototype->getOptionParameter(index), 0);
            // The option count is compared only for parameters in the list; what it answers for
            // other indexes is left open.
            if (listed) {
                EXPECT_EQ(prototype->getOptionCount(index), neutralOptionCount(row.classId))
                    << "a parameter that is no option has no choices";
            }
        } else {
            EXPECT_GT(prototype->getOptionCount(index), 0);
        }
        if (type != kParameterBool) {
            EXPECT_FALSE(prototype->getBoolParameter(index));
        }
        if (type != kParameterBreakpoints) {
            // Starts non-null on purpose: the null found afterwards proves that the getter cleared
            // the caller's pointer and did not merely return a count of 0.
            const double* points = kTwoPairs;
            EXPECT_EQ(prototype->getBreakpointParameter(index, &points), 0);
            EXPECT_EQ(points, nullptr);
        }
        if (type != kParameterData) {
            const void* data = kTwoBytes;
            EXPECT_EQ(prototype->getDataParameter(index, &data), 0);
            EXPECT_EQ(data, nullptr);
        }

        // Setters of the other types refuse and change nothing.
        for (const Setter& setter : kSetters) {
            if (setter.type == type)
                continue;
            SCOPED_TRACE(setter.name);
            // A new clone for each setter keeps an unexpected write by one from showing up as a
            // failure of the next.
            const std::unique_ptr<QMOperator> op(prototype->clone());
            const Bytes before = classBlock(*op);
            const int32_t status = setter.set(*op, index);
            if (!answersOwnSetterCodes(row.classId)) {
                EXPECT_EQ(status, kStatusRefused);
            }
            EXPECT_EQ(classBlock(*op), before);
        }
        if (!listed)
            continue;

        // Values outside the range or the option list are refused the same way.
        const std::unique_ptr<QMOperator> op(prototype->clone());
        const Bytes before = classBlock(*op);
        // Bool, data and breakpoint parameters have no branch here; for them the test covers only
        // the refusal of the other types' setters.
        if (type == kParameterReal) {
            const QMFRange range = op->getRealRange(index);
            // The output operator refuses with 24 instead of 17.
            const int32_t refusal = answersOwnSetterCodes(row.classId) ? kStatusPatchParameterOutOfRange : kStatusRefused;
            // NaN compares false with both ends of a range, so a check that only looks for values
            // below the start or above the end would let it in.
            EXPECT_EQ(op->setRealParameter(index, std::nan("")), refusal) << "NaN";
            // Ranges include their start and exclude start plus extent. A range with start 0 and
            // extent 1 takes 0 but refuses 1.
            EXPECT_EQ(op->setRealParameter(index, range.start + range.extent), refusal) << "the upper end";
            EXPECT_EQ(classBlock(*op), before);
            // The accepted value comes after the block comparison, because this call may change
            // the block.
            EXPECT_EQ(op->setRealParameter(index, range.start), kStatusDone) << "the start";
        } else if (type == kParameterInteger) {
            const QMIRange range = op->getIntegerRange(index);
            // A range may reach the limits of int32_t, where the value just outside it cannot be
            // passed as an argument: the cast would turn it into a different number. That probe is
            // then left out, here and for the lower end below.
            if (range.start + range.extent <= INT32_MAX) {
                EXPECT_EQ(op->setIntegerParameter(index, static_cast<int32_t>(range.start + range.extent)),
                          kStatusRefused)
                    << "the upper end";
            }
            if (range.start > INT32_MIN) {
                EXPECT_EQ(op->setIntegerParameter(index, static_cast<int32_t>(range.start - 1)), kStatusRefused)
                    << "below the start";
            }
            EXPECT_EQ(classBlock(*op), before);
            EXPECT_EQ(op->setIntegerParameter(index, static_cast<int32_t>(range.start)), kStatusDone) << "the start";
        } else if (type == kParameterOption) {
            // Positions run from 0 to the count minus one. With four choices, 4 and -1 are refused
            // and 3 is accepted.
            EXPECT_EQ(op->setOptionParameter(index, op->getOptionCount(index)), kStatusRefused) << "past the list";
            EXPECT_EQ(op->setOptionParameter(index, -1), kStatusRefused) << "before the list";
            EXPECT_EQ(classBlock(*op), before);
            EXPECT_EQ(op->setOptionParameter(index, op->getOptionCount(index) - 1), kStatusDone) << "the last choice";
            // Read back through the getter rather than from the block, since the stored number
            // need not equal the position.
            EXPECT_EQ(op->getOptionParameter(index), op->getOptionCount(index) - 1);
        }
    }
}

} // namespace
