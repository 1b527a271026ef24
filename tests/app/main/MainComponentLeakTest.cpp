// The standalone main component started and shut down twenty times in a real window, its
// devices open on ALSA's null device, in a program linked with LeakSanitizer (see
// tests/app/CMakeLists.txt): no crash, every thread it started gone after each shutdown,
// and no leaked block, both by a leak check after the twenty runs and by LeakSanitizer's
// own check at exit (which fails the program). The X libraries are linked directly, so
// JUCE does not load and unload them at run time and leave their blocks unreachable.
#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/VelmoraFooter.h"
#include "app/VelmoraMainComponent.h"
#include "app/main/MainComponentRig.h"
#include "app/standalone/MediaDeviceRig.h"
#include "app/standalone/QMAppMediaDeviceManager.h"
#include "support/BuildPaths.h"
#include "support/UiTestSupport.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"

// Weak: null when the program was linked without LeakSanitizer.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

// The suppressions for leaks inside system libraries, and a report that names the thread
// each block was made on.
extern "C" const char* __lsan_default_options()
{
    static char options[4096];
    std::snprintf(options, sizeof options, "suppressions=%s:print_suppressions=1:report_objects=0",
                  velmora_build_paths::leakSuppressions());
    return options;
}

using quillmere::VelmoraMainComponent;
using velmora_main_test::HostWindow;
using velmora_main_test::settle;
using namespace velmora_ui_test;

namespace {

// The ids of this process's threads, with their names.
std::set<std::string> threads()
{
    std::set<std::string> found;
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc/self/task"), false, "*",
                                                           juce::File::findDirectories)) {
        const juce::String name = entry.getFile().getChildFile("comm").loadFileAsString().trim();
        found.insert((entry.getFile().getFileName() + " " + name).toStdString());
    }
    return found;
}

std::string describe(const std::set<std::string>& ids)
{
    std::string text;
    for (const std::string& id : ids)
        text += id + "; ";
    return text;
}

// The threads in now that were not in before.
std::set<std::string> added(const std::set<std::string>& before, const std::set<std::string>& now)
{
    std::set<std::string> extra;
    for (const std::string& id : now)
        if (before.count(id) == 0)
            extra.insert(id);
    return extra;
}

// One start and shutdown as the program's main window runs it.
void startAndShutDown()
{
    VelmoraMainComponent main(true);
    ASSERT_NE(main.getDeviceManager(), nullptr);
    HostWindow window(main, {40, 40, 1000, 700});
    settle();
    EXPECT_TRUE(main.getDeviceManager()->isOutputStreamOpen());
    EXPECT_TRUE(main.getWorkspace()->isActive());
    main.userTriedToCloseWindow();
    EXPECT_TRUE(main.isShutDownDone());
}

TEST(MainComponentLeaks, StandaloneStartsAndShutsDownTwentyTimesLeavingNoThreadAndNoLeak)
{
    VELMORA_REQUIRE_DISPLAY();
    ASSERT_NE(__lsan_do_recoverable_leak_check, nullptr) << "the program is not linked with LeakSanitizer";
    velmora_device_test::writeAlsaConfig(velmora_device_test::standardAlsaConfig());
    // No slideshow request leaves the machine.
    quillmere::VelmoraFooter::setEndpoints({});
    velmora_main_test::NoticeResponder notices;

    // The first run also makes what JUCE keeps for the whole program (its timer thread and
    // the like); those threads are the ones allowed to stay, and they must be the same
    // after every later run.
    const std::set<std::string> beforeAll = threads();
    startAndShutDown();
    settle();
    const std::set<std::string> baseline = threads();
    const std::set<std::string> kept = added(beforeAll, baseline);
    for (const std::string& id : kept)
        EXPECT_NE(id.find("Timer"), std::string::npos) << "a thread other than JUCE's timer stayed: " << id;

    for (int run = 1; run < 20; ++run) {
        SCOPED_TRACE(run);
        startAndShutDown();
        if (HasFatalFailure())
            return;
        // A thread ends a little after it was told to; wait for the count, not a time.
        const bool gone = waitUntil([&] { return threads() == baseline; }, 10000);
        ASSERT_TRUE(gone) << "left: " << describe(added(baseline, threads()))
                          << " missing: " << describe(added(threads(), baseline));
    }

    // Every block made in the twenty runs is still reachable or freed.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks (see its report above)";
}

} // namespace
