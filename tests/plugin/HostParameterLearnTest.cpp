// Host-parameter learning: the window rules judged by arrival time, and the content, where
// host moves never set values while the workspace learns controllers.

#include <thread>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "PluginHome.h"
#include "app/VelmoraMainComponent.h"
#include "plugin/VelmoraMainContent.h"
#include "ui/toolkit/QMMidiMappingComponent.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"
#include "plugin/VelmoraHostParameterLearn.h"
#include "synth/engine/QMParameterManager.h"
#include "synth/engine/QMRenderEngine.h"

namespace {

using namespace quillmere;

// Time is passed in as an argument, so the window's edges are tested to the millisecond without
// sleeping.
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
    // One window object takes the whole table, so each row depends on those before it. Parameter
    // 12 is refused at 499 and accepted at 500, which opens the window that 5 joins at 700,
    // although 5 was already bound in the previous one; 7 at 999 is then the third.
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
    // Joined before this thread puts anything, so the two producers never overlap and the expected
    // order is fixed.
    a.join();
    // Nothing has been taken yet, so the first 100 entries still fill their places and only
    // kCapacity - 100 of these 200 fit. The sums below hold for a capacity from 100 to 300.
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
    // Runs before any fixture object exists, so the home is ready when the content member is
    // constructed.
    static void SetUpTestSuite() { velmora_plugin_test::preparePluginHome(); }
    // Declared before content, so JUCE is initialised first and shut down last.
    juce::ScopedJuceInitialiser_GUI juce;
    VelmoraMainContent content;
    QMParameterManager& parameters()
    {
        return *content.getMainComponent()->getWorkspace()->getRenderEngine()->getParameterManager();
    }
};

TEST_F(ContentLearn, WhileControllersAreLearnedHostMovesSetNoValues)
{
    QMRenderEngineDisplayComponent& workspace = *content.getMainComponent()->getWorkspace();
    content.setHostParameter(0.25f, 20);
    ASSERT_FLOAT_EQ(content.getHostParameter(20), 0.25f);
    workspace.setMidiMappingMode(QMMidiMappingComponent::kModeController);
    std::thread host([&] {
        for (int i = 0; i < 20; ++i)
            content.setHostParameter(0.9f, 20);
        content.setHostParameter(0.8f, 21);
    });
    // After the join all the moves have been made, so the checks below cannot pass merely by
    // running too early.
    host.join();
    EXPECT_FLOAT_EQ(content.getHostParameter(20), 0.25f);
    EXPECT_FLOAT_EQ(content.getHostParameter(21), 0.0f);
    // Read from the engine's parameter manager as well; starting at -1 makes a read that writes
    // nothing fail the check.
    EXPECT_FLOAT_EQ(static_cast<float>([&] {
                        double v = -1.0;
                        parameters().getParameterValue(21, &v);
                        return v;
                    }()),
                    0.0f);

    // Out of learning the slots take the host's values again.
    workspace.setMidiMappingMode(QMMidiMappingComponent::kModeNone);
    // A value unlike both 0.25 and the ignored 0.9, so neither can pass for it.
    content.setHostParameter(0.625f, 20);
    EXPECT_FLOAT_EQ(content.getHostParameter(20), 0.625f);
}

} // namespace
