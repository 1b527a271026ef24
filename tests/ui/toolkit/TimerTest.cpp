// The plain-function timer: its ticks call the function with its context, a replaced
// function takes over, no function means quiet ticks, and stopping or destroying it ends
// the calls.
#include <memory>

#include <gtest/gtest.h>

#include "support/UiTestSupport.h"
#include "ui/toolkit/QMTimer.h"

using quillmere::QMTimer;
using namespace velmora_ui_test;

namespace {

struct Counter {
    int calls = 0;
};

void count(void* context)
{
    ++static_cast<Counter*>(context)->calls;
}

void countTwice(void* context)
{
    static_cast<Counter*>(context)->calls += 2;
}

TEST(Timer, TicksCallTheFunctionWithItsContext)
{
    Counter first;
    Counter second;
    QMTimer timer;
    timer.setCallback(count, &first);
    timer.startTimer(5);
    ASSERT_TRUE(waitUntil([&] { return first.calls >= 3; }));

    // A new function and context take over from the next tick.
    timer.setCallback(countTwice, &second);
    const int firstCalls = first.calls;
    ASSERT_TRUE(waitUntil([&] { return second.calls >= 4; }));
    EXPECT_EQ(first.calls, firstCalls);
    EXPECT_EQ(second.calls % 2, 0);

    // Stopped: no more calls.
    timer.stopTimer();
    const int stoppedAt = second.calls;
    pump(100);
    EXPECT_EQ(second.calls, stoppedAt);
}

TEST(Timer, WithoutAFunctionTheTicksDoNothing)
{
    QMTimer timer;
    timer.startTimer(5);
    pump(50); // ticks run and must not call anything
    EXPECT_TRUE(timer.isTimerRunning());
    Counter counter;
    timer.setCallback(count, &counter);
    ASSERT_TRUE(waitUntil([&] { return counter.calls >= 1; }));
    timer.setCallback(nullptr, &counter);
    const int before = counter.calls;
    pump(50);
    EXPECT_EQ(counter.calls, before);
}

TEST(Timer, DestroyingTheTimerEndsTheCalls)
{
    Counter counter;
    auto timer = std::make_unique<QMTimer>();
    timer->setCallback(count, &counter);
    timer->startTimer(5);
    ASSERT_TRUE(waitUntil([&] { return counter.calls >= 1; }));
    timer.reset();
    const int before = counter.calls;
    pump(100);
    EXPECT_EQ(counter.calls, before);
}

} // namespace
