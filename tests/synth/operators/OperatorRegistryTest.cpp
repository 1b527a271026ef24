// The operator class registry of the engine attributes, the class factories, the type-index
// mapping and the engine's registration order.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "OperatorChunks.h"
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
using velmora_test::Bytes;
using velmora_test::Chunk;
using velmora_test::dataChunk;
using velmora_test::listChunk;
using velmora_test::TestOp;

namespace {

const int32_t kClas = QMOperator::kClassChunkId;
const int32_t kAttr = QMOperator::kAttrChunkId;
const int32_t kGuid = QMOperator::kGuidChunkId;
const int32_t kEvol = QMOperator::kEvolutionChunkId;
const int32_t kInpt = QMOperator::kInputsChunkId;
const int32_t kInsc = QMOperator::kInputScaleChunkId;
const int32_t kCmap = QMOperator::kInputMapChunkId;
const int32_t kOp = QMOperator::kOperatorChunkId;

const Bytes kGuidBytes = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
const int64_t kGuidValue = 0x0123456789ABCDEF;
const Bytes kHalf = {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}; // 0.5
const Bytes kSeven = {0x07, 0x00, 0x00, 0x00};
// gain 1.5, steps -3, mode 3, enabled 0, spare 0
const Bytes kStoredBlock = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0xFD, 0xFF, 0xFF, 0xFF,
                            0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

Bytes blockBytes(QMOperator& op)
{
    const uint8_t* first = static_cast<const uint8_t*>(op.getParameterBlock());
    return Bytes(first, first + op.getParameterBlockSize());
}

Bytes defaultBlockBytes()
{
    const velmora_test::TestBlock defaults = TestOp::kDefaults;
    Bytes bytes(sizeof defaults);
    std::memcpy(bytes.data(), &defaults, sizeof defaults);
    return bytes;
}

// A second class under another identifier, without parameters.
class BareOp : public QMOperator {
public:
    explicit BareOp(QMRenderEngineAttributes* attributes)
        : QMOperator(attributes)
    {
        setPortCounts(1, 1);
    }
    BareOp(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk)
        : QMOperator(attributes, chunk)
    {
        setPortCounts(1, 1);
        applyParametersFromChunk(chunk);
    }
    BareOp* clone() const override { return new BareOp(*this); }
    const char* getClassName() const override { return "BareOp"; }
    int32_t getTypeId() const override { return kClassIdPassThrough; }
};

class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        attributes.registerOperatorFactory(TestOp::kClassId, new QMOperatorClassFactory<TestOp>);
        attributes.registerOperatorFactory(kClassIdPassThrough, new QMOperatorClassFactory<BareOp>);
    }

    std::unique_ptr<QMOperator> create(const Chunk& chunk)
    {
        return std::unique_ptr<QMOperator>(attributes.createOperatorFromChunk(chunk));
    }

    QMRenderEngineAttributes attributes;
};

TEST_F(Registry, StoredClassMatchesByItsLow16Bits)
{
    struct Row {
        const char* name;
        Bytes clas;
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
        for (bool withAttr : {false, true}) {
            SCOPED_TRACE(testing::Message() << row.name << (withAttr ? " with attr" : " without attr"));
            const Chunk chunk = withAttr ? listChunk(kOp, {dataChunk(kClas, row.clas), dataChunk(kAttr, kStoredBlock)})
                                         : listChunk(kOp, {dataChunk(kClas, row.clas)});
            const std::unique_ptr<QMOperator> op = create(chunk);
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

TEST_F(Registry, ClassAndAttrWithoutGuidGiveAFreshIdAndStoredParameters)
{
    const Chunk chunk = listChunk(kOp, {dataChunk(kClas, {0x05, 0, 0, 0}), dataChunk(kAttr, kStoredBlock)});
    const std::unique_ptr<QMOperator> first = create(chunk);
    const std::unique_ptr<QMOperator> second = create(chunk);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->getId(), second->getId());
    EXPECT_EQ(blockBytes(*first), kStoredBlock);
    EXPECT_EQ(first->getRealParameter(0), 1.5);
    EXPECT_EQ(first->getIntegerParameter(1), -3);
    EXPECT_EQ(first->getOptionParameter(2), 2);
    EXPECT_FALSE(first->getBoolParameter(3));
}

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
        EXPECT_NE(op->getId(), kGuidValue);
        EXPECT_EQ(op->getEvolutionFlag(), 0);
        EXPECT_EQ(op->getInputWeight(0), 1.0);
        EXPECT_EQ(op->getInputValue(0), -1);
        EXPECT_EQ(blockBytes(*op), defaultBlockBytes());
    }

    // With attr the same extras are taken.
    const Chunk stored = listChunk(
        kOp, {dataChunk(kClas, {0x05, 0x00, 0xB3, 0x00}), dataChunk(kAttr, {}), dataChunk(kGuid, kGuidBytes),
              dataChunk(kEvol, {0x5A}), listChunk(kInpt, {dataChunk(kInsc, kHalf), dataChunk(kCmap, kSeven)})});
    const std::unique_ptr<QMOperator> op = create(stored);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->getId(), kGuidValue);
    EXPECT_EQ(op->getEvolutionFlag(), 0x5A);
    EXPECT_EQ(op->getInputWeight(0), 0.5);
    EXPECT_EQ(op->getInputValue(0), 7);
    EXPECT_EQ(blockBytes(*op), defaultBlockBytes()) << "an empty attr keeps the defaults";
}

TEST_F(Registry, FactoryBuildsDefaultOperatorsFromAnEmptyChunk)
{
    QMOperatorClassFactory<TestOp> factory;
    const std::unique_ptr<QMOperator> op(factory.create(&attributes, Chunk()));
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->getTypeId(), TestOp::kClassId);
    EXPECT_EQ(blockBytes(*op), defaultBlockBytes());
    EXPECT_EQ(op->getPortCount(QMNetNode::kInputPort), TestOp::kInputs);
}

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
    for (int32_t classId : {0xB3000A, kClassIdNoOperator, kClassIdOutput, 5, 0}) {
        SCOPED_TRACE(classId);
        EXPECT_EQ(attributes.findPrototype(classId), nullptr);
    }
}

// ---------------------------------------------------------------------------------------
// Ownership

int factoriesDeleted = 0;
int operatorsDeleted = 0;

class CountedOp : public TestOp {
public:
    using TestOp::TestOp;
    ~CountedOp() override { ++operatorsDeleted; }
};

class CountedFactory : public QMOperatorClassFactory<CountedOp> {
public:
    ~CountedFactory() override { ++factoriesDeleted; }
};

class RegistryOwnership : public ::testing::Test {
protected:
    void SetUp() override
    {
        factoriesDeleted = 0;
        operatorsDeleted = 0;
    }
};

TEST_F(RegistryOwnership, DestructorDeletesEveryFactoryAndPrototype)
{
    {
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

TEST_F(RegistryOwnership, RegisteringAgainReplacesTheEarlierFactory)
{
    {
        QMRenderEngineAttributes attributes;
        attributes.registerOperatorFactory(kClassIdOscillator, new CountedFactory);
        QMOperator* firstPrototype = attributes.findPrototype(kClassIdOscillator);
        ASSERT_NE(firstPrototype, nullptr);
        attributes.registerOperatorFactory(kClassIdOscillator, new CountedFactory);
        EXPECT_EQ(factoriesDeleted, 1);
        EXPECT_EQ(operatorsDeleted, 1);
        EXPECT_NE(attributes.findPrototype(kClassIdOscillator), nullptr);
        EXPECT_EQ(QMOperatorRegistryAccess::factoryCount(attributes), 1);
        EXPECT_EQ(QMOperatorRegistryAccess::prototypeCount(attributes), 1);

        // The very same factory again, and under a second identifier: it is still deleted once.
        auto* shared = new CountedFactory;
        attributes.registerOperatorFactory(kClassIdSum, shared);
        attributes.registerOperatorFactory(kClassIdSum, shared);
        attributes.registerOperatorFactory(kClassIdProduct, shared);
        EXPECT_EQ(factoriesDeleted, 1);
        EXPECT_EQ(operatorsDeleted, 2);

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
    const int32_t constants[] = {
        kClassIdAdsrEnvelope, kClassIdConstantPcm, kClassIdDelay,       kClassIdMidiKeyIn,  kClassIdOscillator,
        kClassIdOutput,       kClassIdProduct,     kClassIdSignalShaper, kClassIdSum,       kClassIdPassThrough,
        kClassIdInput,        kClassIdEnvFollower, kClassIdPitchTracker, kClassIdBiquad,    kClassIdExponential,
        kClassIdSampler,      kClassIdNoise,       kClassIdSmoother,
    };
    ASSERT_EQ(sizeof constants / sizeof constants[0], sizeof kClassTable / sizeof kClassTable[0]);
    for (size_t i = 0; i < sizeof constants / sizeof constants[0]; ++i)
        EXPECT_EQ(static_cast<unsigned>(constants[i]), kClassTable[i].classId) << i;
    EXPECT_EQ(kClassIdNoOperator, 0xB30015);
}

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

TEST(OperatorRegistration, RegistersOnlyClassesOfTheOrderEachWithItsPrototype)
{
    QMRenderEngineAttributes attributes;
    registerAllOperatorFactories(attributes);
    const std::vector<int32_t> keys = QMOperatorRegistryAccess::factoryKeys(attributes);
    EXPECT_EQ(QMOperatorRegistryAccess::prototypeCount(attributes), static_cast<int>(keys.size()));
    for (int32_t key : keys) {
        SCOPED_TRACE(testing::Message() << std::hex << key);
        bool inOrder = false;
        for (int32_t i = 0; i < getOperatorRegistrationCount(); ++i)
            inOrder = inOrder || getOperatorRegistrationClassId(i) == key;
        EXPECT_TRUE(inOrder);
        QMOperator* prototype = attributes.findPrototype(key);
        ASSERT_NE(prototype, nullptr);
        EXPECT_EQ(prototype->getTypeId(), key);
        EXPECT_EQ(prototype->getAttributes(), &attributes);
    }
    EXPECT_EQ(attributes.findPrototype(0xB3000A), nullptr);
    EXPECT_EQ(attributes.findPrototype(kClassIdNoOperator), nullptr);
}

} // namespace
