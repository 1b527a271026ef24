// The editor inside a host's window: the host's X window gets the plug-in's 1024 x 650 view
// as a child, painted by the library's own message thread (no idle calls), closing removes it
// while the engine keeps playing, and opening again shows the same content. A picture of the
// host window is left under the build's ui-shots folder.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "Vst2TestHost.h"
#include "support/BuildPaths.h"
#include "support/TestSupport.h"

// After the test framework: Xlib's macros (None, Bool, ...) would break its headers.
#include "PluginHostWindow.h"

namespace {

using namespace velmora_plugin_test;

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

unsigned long pixelAt(Display* display, Window window, int x, int y)
{
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0;
    const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return p;
}

TEST(PluginEditor, OpensInTheHostWindowClosesAndLeavesTheEngineRunning)
{
    // The display CTest gave this program: on one shared with another program's windows the
    // host window could lie under them, and its pixels and picture would be theirs.
    velmora_test::useAssignedDisplay();
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (Xvfb)";
    HostWindow host;
    ASSERT_NE(host.display, nullptr);
    Library library(velmora_build_paths::instrumentLibrary());
    Plugin plugin(library);
    ASSERT_TRUE(plugin.isValid());
    plugin.start(48000.0, 256);
    plugin.setParameter(0, 1.0f);
    plugin.setParameter(1, 0.5f);
    plugin.setParameter(2, 0.25f);

    // The rectangle before opening: 1024 x 650 at the origin.
    int16_t* rect = nullptr;
    ASSERT_EQ(plugin.dispatch(13, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect[0], 0);
    EXPECT_EQ(rect[1], 0);
    EXPECT_EQ(rect[2], 650);
    EXPECT_EQ(rect[3], 1024);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("opening " + std::to_string(round + 1));
        ASSERT_EQ(plugin.dispatch(14, 0, 0, reinterpret_cast<void*>(host.window)), 1);
        ASSERT_TRUE(waitFor([&] {
            auto children = mappedChildren(host.display, host.window);
            return children.size() == 1 && children[0].width == 1024 && children[0].height == 650;
        }));
        // Painted without a single idle call: the main component's background in the gap
        // between the librarian and the column, and the librarian's empty bank table.
        EXPECT_TRUE(waitFor([&] { return pixelAt(host.display, host.window, 464, 300) == 0x754e00; }));
        EXPECT_TRUE(waitFor([&] { return pixelAt(host.display, host.window, 20, 200) == 0x000000; }));
        if (round == 0) {
            const std::string shot = std::string(velmora_build_paths::shotFolder()) + "/plugin_editor.png";
            const std::string command = "mkdir -p " + std::string(velmora_build_paths::shotFolder())
                                        + " && import -window " + std::to_string(host.window) + " " + shot;
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
        plugin.dispatch(15);
        EXPECT_TRUE(waitFor([&] { return mappedChildren(host.display, host.window).empty(); }));

        // With the editor closed the engine plays on.
        for (auto& channel : plugin.recorded)
            channel.clear();
        plugin.sendMidi({{0, 0x90, 69, 100}});
        plugin.render(24000);
        EXPECT_NEAR(zeroCrossingFrequency(plugin.recorded[0], 4800, 48000.0), 440.0, 0.5);
        plugin.sendMidi({{0, 0x80, 69, 0}});
        plugin.render(4800);
    }
}

} // namespace
