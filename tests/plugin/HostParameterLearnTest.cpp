// Host-parameter learning: the window rules judged by arrival time, and learning through
// the content, where moves from a host thread bind armed controls on the message thread
// and never set values while learning.

#include <thread>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "plugin/VelmoraEngineContent.h"
#include "plugin/VelmoraHostParameterLearn.h"
#include "synth/engine/QMParameterManager.h"
#include "synth/engine/QMRenderEngine.h"

namespace {

using namespace quillmere;

TEST(HostParameterLearnWindow, AtMostTwoDifferentParametersPerWindowAndRepeatsIgnored)
{
    const struct {
        int index;
        double ms;
        bool binds;
    } moves[] = {
        {5, 0.0, true},     // opens the window until 500
        {5, 10.0, false},   // the same parameter again
        {5, 20.0, false},
        {9, 100.0, true},   // a second one in the window
        {5, 150.0, false},  // a third take: the window is full
        {12, 499.0, false},
        {12, 500.0, true},  // a new window
        {12, 600.0, false},
        {5, 700.0, true},
        {7, 999.0, false},
    };
    VelmoraHostParameterLearnWindow window;
    for (const auto& m : moves)
        EXPECT_EQ(window.accept(m.index, m.ms), m.binds) << m.index << " at " << m.ms;
}

TEST(HostParameterLearnInbox, KeepsOrderAcrossProducersAndCountsWhatDidNotFit)
{
    VelmoraHostParameterInbox inbox;
    std::thread a([&] {
        for (int i = 0; i < 100; ++i)
            inbox.put(i, i);
    });
    a.join();
    for (int i = 0; i < 200; ++i)
        inbox.put(1000 + i, 0.0);
    int index = 0;
    double ms = 0.0;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(inbox.take(index, ms));
        EXPECT_EQ(index, i);
        EXPECT_EQ(ms, i);
    }
    int taken = 0;
    while (inbox.take(index, ms))
        ++taken;
    EXPECT_EQ(taken, VelmoraHostParameterInbox::kCapacity - 100);
    EXPECT_EQ(inbox.getDroppedCount(), 200 - (VelmoraHostParameterInbox::kCapacity - 100));
}

class ContentLearn : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    VelmoraEngineContent content;

    void SetUp() override
    {
        QMAudioFormat format;
        format.outputRate = format.inputRate = 48000.0;
        content.setAudioFormat(format);
        content.startEngineOnce();
        ASSERT_TRUE(content.isStarted());
    }
    QMParameterManager& parameters() { return *content.getRenderEngine()->getParameterManager(); }
    uint16_t partControl(int index)
    {
        uint16_t id = 0;
        bool used = false;
        content.getRenderEngine()->getPartParameterControl(content.getPartId(), index, &id, &used);
        return id;
    }
};

TEST_F(ContentLearn, MovesFromAHostThreadBindArmedControlsByOrderWithoutSettingValues)
{
    const uint16_t first = partControl(3);
    const uint16_t second = partControl(4);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    content.setHostParameterLearning(true);
    content.armControlForHostParameter(first, 0);
    content.armControlForHostParameter(second, 1);
    std::thread host([&] {
        for (int i = 0; i < 20; ++i)
            content.setHostParameter(0.9f, 20); // a control moved: many values of one parameter
        content.setHostParameter(0.8f, 21);
        content.setHostParameter(0.7f, 22); // a third parameter in the window: ignored
    });
    host.join();
    // Nothing is bound on the host's thread.
    EXPECT_EQ(content.getArmedControlCount(), 2);
    content.learnFromArrivedMoves();
    EXPECT_EQ(content.getArmedControlCount(), 0);
    EXPECT_EQ(parameters().getControlsOfParameter(20), std::vector<uint16_t>{first});
    EXPECT_EQ(parameters().getControlsOfParameter(21), std::vector<uint16_t>{second});
    EXPECT_TRUE(parameters().getControlsOfParameter(22).empty());
    for (int slot : {20, 21, 22})
        EXPECT_EQ(content.getHostParameter(slot), 0.0f) << "learning sets no value";

    // Out of learning the slot drives the bound control.
    content.setHostParameterLearning(false);
    content.setHostParameter(0.625f, 20);
    EXPECT_FLOAT_EQ(content.getHostParameter(20), 0.625f);
    EXPECT_TRUE(parameters().isControlInParameter(first, 20));
}

} // namespace
