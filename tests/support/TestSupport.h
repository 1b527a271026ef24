#pragma once
// Helpers shared by the test programs.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace velmora_test {

// Moves the process into a fresh temporary folder once and switches the run log on there,
// so tests can read what was logged. Each call truncates the log.
void startLogCapture();
// Everything written to "qm_log.txt" since the last startLogCapture.
std::string capturedLog();
// Number of lines in the captured log.
int capturedLogLines();

// A fresh empty temporary folder (created on each call), removed with what it holds when
// this process ends.
std::string makeTempFolder();

// Points DISPLAY at the display CTest gave this program when it runs several at once
// (resource "displays", CTEST_RESOURCE_GROUP_0_DISPLAYS = "id:<number>,slots:1"), so no two
// programs share a screen, a pointer or the keyboard focus. Call it before anything opens
// the display; without the variable DISPLAY stays as it is. A program that asked for a
// display with a window manager (resource "wm_displays") gets one of those instead, and
// VELMORA_EXPECT_WINDOW_MANAGER is set.
void useAssignedDisplay();

// Polls until condition() holds or limit has passed: a bound, so that a fault fails the test
// instead of hanging it, never a timing. True when the condition held.
template <typename Condition>
bool waitUntil(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The same for a flag that another thread raises.
inline bool waitForFlag(const std::atomic<bool>& flag, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    return waitUntil([&flag] { return flag.load(); }, limit);
}

} // namespace velmora_test
