// Every registered operator class through its whole outside life: created from a stored
// chunk, switched on, fed a block, written back, read again and written once more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorRegistry.h"
#include "synth/operators/QMOperatorTypes.h"

using namespace quillmere;

namespace {

constexpr int kFrames = QMRenderEngineAttributes::kQuantumFrames;

std::vector<uint8_t> packed(const QMSmartPtr<QMRiffPacker>& tree)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
    tree->writeToBuffer(bytes.data(), true);
    return bytes;
}

QMSmartPtr<QMRiffPacker> classOnlyChunk(int32_t classId)
{
    QMSmartPtr<QMRiffPacker> op(new QMRiffPacker(QMOperator::kOperatorChunkId));
    const uint8_t id[4] = {static_cast<uint8_t>(classId), static_cast<uint8_t>(classId >> 8),
                           static_cast<uint8_t>(classId >> 16), static_cast<uint8_t>(classId >> 24)};
    op->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMOperator::kClassChunkId, id, 4)));
    return op;
}

std::vector<int32_t> registrationOrder()
{
    std::vector<int32_t> ids;
    for (int32_t index = 0; index < getOperatorRegistrationCount(); ++index)
        ids.push_back(getOperatorRegistrationClassId(index));
    return ids;
}

class AllOperators : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override { registerAllOperatorFactories(attributes); }
    QMRenderEngineAttributes attributes;
};

} // namespace

TEST_P(AllOperators, CreatedFromChunkRendersAndRoundTrips)
{
    const int32_t classId = GetParam();
    QMOperator* prototype = attributes.findPrototype(classId);
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(prototype->getTypeId(), classId);

    QMOperator* fresh = attributes.createOperatorFromChunk(classOnlyChunk(classId));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->getTypeId(), classId);
    EXPECT_STREQ(fresh->getClassName(), prototype->getClassName());
    fresh->setActive(true);
    fresh->noteEvent(69, 0.8);

    // Inputs carry a sine; outputs start as garbage, so unwritten samples would show.
    const int32_t inputs = fresh->getPortCount(1);
    const int32_t outputs = fresh->getPortCount(2);
    std::vector<std::vector<double>> inputData(static_cast<size_t>(inputs), std::vector<double>(kFrames));
    std::vector<std::vector<double>> outputData(static_cast<size_t>(std::max(outputs, 2)),
                                                std::vector<double>(kFrames, std::nan("")));
    for (auto& channel : inputData)
        for (int i = 0; i < kFrames; ++i)
            channel[static_cast<size_t>(i)] = 0.5 * std::sin(i * 0.05);
    std::vector<double*> inputPointers, outputPointers;
    for (auto& channel : inputData)
        inputPointers.push_back(channel.data());
    for (auto& channel : outputData) {
        std::fill(channel.begin(), channel.end(), classId == kClassIdOutput ? 0.0 : std::nan(""));
        outputPointers.push_back(channel.data());
    }
    for (int block = 0; block < 4; ++block) {
        if (classId != kClassIdOutput)
            for (auto& channel : outputData)
                std::fill(channel.begin(), channel.end(), std::nan(""));
        fresh->process(inputs, inputPointers.data(), outputs, outputPointers.data(), kFrames, nullptr);
        for (int32_t port = 0; port < outputs; ++port)
            for (int i = 0; i < kFrames; ++i)
                ASSERT_TRUE(std::isfinite(outputData[static_cast<size_t>(port)][static_cast<size_t>(i)]))
                    << fresh->getClassName() << " port " << port << " sample " << i << " block " << block;
    }

    QMSmartPtr<QMRiffPacker> written;
    fresh->writeRiff(written);
    ASSERT_FALSE(written.isNull());
    const std::vector<uint8_t> first = packed(written);
    QMSmartPtr<QMRiffPacker> parsed(new QMRiffPacker(first.data(), static_cast<int32_t>(first.size()), true));
    ASSERT_TRUE(parsed->isValid());
    QMOperator* loaded = attributes.createOperatorFromChunk(parsed);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getId(), fresh->getId());
    ASSERT_EQ(loaded->getParameterBlockSize(), fresh->getParameterBlockSize());
    if (fresh->getParameterBlockSize() > 0) {
        EXPECT_EQ(std::memcmp(loaded->getParameterBlock(), fresh->getParameterBlock(),
                              static_cast<size_t>(fresh->getParameterBlockSize())),
                  0);
    }
    QMSmartPtr<QMRiffPacker> rewritten;
    loaded->writeRiff(rewritten);
    EXPECT_EQ(packed(rewritten), first) << fresh->getClassName();

    delete loaded;
    fresh->setActive(false);
    delete fresh;
}

INSTANTIATE_TEST_SUITE_P(EveryClass, AllOperators,
                         ::testing::ValuesIn(registrationOrder()),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return "class_" + std::to_string(info.param & 0xFF);
                         });

TEST(AllOperatorClasses, EighteenDistinctClassesAreRegistered)
{
    QMRenderEngineAttributes attributes;
    registerAllOperatorFactories(attributes);
    std::set<std::string> names;
    for (int32_t index = 0; index < getOperatorRegistrationCount(); ++index) {
        QMOperator* prototype = attributes.findPrototype(getOperatorRegistrationClassId(index));
        ASSERT_NE(prototype, nullptr) << index;
        names.insert(prototype->getClassName());
    }
    EXPECT_EQ(getOperatorRegistrationCount(), 18);
    EXPECT_EQ(names.size(), 18u);
}
