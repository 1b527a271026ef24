// Opening a file chooser forks nothing inside the host. The test host runs itself again under
// strace: that run loads the instrument, plays it on an audio thread of its own, opens its
// editor in a host window and, with the real pointer and keys, opens and cancels every file
// chooser the editor offers (the strip's, the preset bar's, the menus', the librarian's and a
// population window's). From the moment processing started, the trace must hold no new
// process and no program run: a fork of a host with a real-time audio thread stalls that
// thread on copy-on-write faults. A picture of the first chooser over the editor is left
// under the build's ui-shots folder.

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "Vst2TestHost.h"
#include "support/BuildPaths.h"
#include "support/ProcessTrace.h"
#include "support/TestSupport.h"

// After the test framework: Xlib's macros (None, Bool, ...) would break its headers.
#include "PluginHostWindow.h"
#include "app/e2e/XDriver.h"

namespace {

using namespace velmora_plugin_test;
using velmora_e2e::Rect;
using velmora_e2e::XDriver;

constexpr const char* kInnerRunVariable = "VELMORA_TRACED_HOST_RUN";
constexpr int kWindowTimeoutMs = 30000;

struct Point {
    int x, y;
};

// Places in the 1024 x 650 editor, from the host window's top-left corner.
constexpr Point kStripLoad{671, 188};
constexpr Point kStripSave{678, 232};
constexpr Point kStripMenu{619, 247};
constexpr Point kPresetLoad{763, 110};
constexpr Point kPresetSaveAs{824, 110};
constexpr Point kFileMenu{489, 77};
constexpr Point kEvolverMenu{557, 77};
constexpr Point kViewMenu{695, 77};
constexpr Point kAddBank{19, 18};
// In a population window, from its bottom-right corner: the save button and a free spot of
// the display.
constexpr Point kPopulationSave{20, 21};
constexpr Point kPopulationDisplaySpot{302, 238};

// The host's audio thread: one block every 5 ms, as long as it runs.
class AudioThread {
public:
    explicit AudioThread(Plugin& plugin)
        : plugin(plugin),
          inputs(static_cast<size_t>(plugin.inputCount), std::vector<float>(256, 0.0f)),
          outputs(static_cast<size_t>(plugin.outputCount), std::vector<float>(256, 0.0f)),
          thread([this] { run(); })
    {
    }
    ~AudioThread()
    {
        running = false;
        thread.join();
    }
    int blocks() const { return blockCount.load(); }
    bool allFinite() const { return finite.load(); }

private:
    void run()
    {
        float* in[Plugin::kMaxChannels] = {};
        float* out[Plugin::kMaxChannels] = {};
        for (size_t c = 0; c < inputs.size(); ++c)
            in[c] = inputs[c].data();
        for (size_t c = 0; c < outputs.size(); ++c)
            out[c] = outputs[c].data();
        const auto process = fieldAt<ProcessFunction>(plugin.record(), 120);
        while (running) {
            process(plugin.record(), in, out, 256);
            for (const auto& channel : outputs)
                for (const float sample : channel)
                    if (!std::isfinite(sample))
                        finite = false;
            ++blockCount;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    Plugin& plugin;
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;
    std::atomic<bool> running{true};
    std::atomic<int> blockCount{0};
    std::atomic<bool> finite{true};
    std::thread thread;
};

class EditorDriver {
public:
    EditorDriver(XDriver& x, HostWindow::Origin editor) : x(x), editor(editor) {}

    // At a place of the editor.
    void clickInEditor(Point p) { x.click(editor.x + p.x, editor.y + p.y); }
    // At a place of the screen.
    void click(Point p, unsigned int button = 1) { x.click(p.x, p.y, button); }

    // A menu that opened: the keys go to it.
    void chooseFromMenu(const std::vector<KeySym>& keys)
    {
        const Window menu = x.waitForWindow("menu", kWindowTimeoutMs);
        ASSERT_NE(menu, 0u) << "no menu opened";
        x.focus(menu);
        for (const KeySym key : keys)
            x.key(key);
    }

    // Waits for the chooser titled title, then cancels it with Escape (again, until it has
    // gone: under load the focus can arrive after the key).
    void cancelChooser(const std::string& title, bool picture = false)
    {
        const Window chooser = x.waitForWindow(title, kWindowTimeoutMs);
        ASSERT_NE(chooser, 0u) << "no chooser \"" << title << "\"";
        if (picture) {
            // Once it has drawn its folder's list.
            XDriver::settle(1500);
            saveScreen("plugin_file_chooser.png");
        }
        const bool gone = XDriver::waitFor(
            [&] {
                const Window still = x.findWindow(title);
                if (still == 0)
                    return true;
                x.focus(still);
                XDriver::settle(100);
                x.key(XK_Escape);
                XDriver::settle(300);
                return x.findWindow(title) == 0;
            },
            kWindowTimeoutMs);
        ASSERT_TRUE(gone) << "the chooser \"" << title << "\" stays";
    }

    // The screen as it is, as a PNG in the shots folder.
    void saveScreen(const std::string& name)
    {
        const Window root = DefaultRootWindow(x.raw());
        Rect r;
        const std::vector<uint32_t> pixels = x.pixels(root, &r);
        ASSERT_FALSE(pixels.empty());
        juce::Image image(juce::Image::RGB, r.w, r.h, false);
        for (int py = 0; py < r.h; ++py)
            for (int px = 0; px < r.w; ++px)
                image.setPixelAt(px, py, juce::Colour(0xFF000000u | pixels[static_cast<size_t>(py * r.w + px)]));
        const juce::File file = juce::File(velmora_build_paths::shotFolder()).getChildFile(name);
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }

    XDriver& x;
    HostWindow::Origin editor;
};

// The traced run: everything a user does with the editor's file choosers, while it plays.
TEST(PluginFileChoosers, TracedHostRun)
{
    if (std::getenv(kInnerRunVariable) == nullptr)
        GTEST_SKIP() << "the run the traced host makes (see ForkNothingInTheHost)";
    HostWindow host;
    ASSERT_NE(host.display, nullptr);
    XDriver x;
    ASSERT_TRUE(x.ok());
    Library library(velmora_build_paths::instrumentLibrary());
    Plugin plugin(library);
    ASSERT_TRUE(plugin.isValid());
    plugin.start(48000.0, 256);
    ASSERT_FALSE(HasFatalFailure());
    AudioThread audio(plugin);

    // From here on the host is playing: nothing may fork.
    velmora_test::markTrace();
    ASSERT_EQ(plugin.dispatch(14, 0, 0, reinterpret_cast<void*>(host.window)), 1);
    ASSERT_TRUE(XDriver::waitFor([&] { return !x.topLevelWindows().empty(); }, kWindowTimeoutMs));
    XDriver::settle(500);

    EditorDriver editor(x, host.origin());
    struct Chooser {
        const char* title;
        std::function<void()> open;
    };
    Window population = 0;
    const std::vector<Chooser> choosers = {
        {"Choose a patch file to load", [&] { editor.clickInEditor(kStripLoad); }},
        {"Choose destination patch file", [&] { editor.clickInEditor(kStripSave); }},
        // The strip's menu: its seventh item holds the MIDI map's files.
        {"Choose a destination Renderer MIDI map file",
         [&] {
             editor.clickInEditor(kStripMenu);
             editor.chooseFromMenu({XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Right, XK_Down,
                                    XK_Down, XK_Return});
         }},
        {"Choose a Renderer MIDI map file",
         [&] {
             editor.clickInEditor(kStripMenu);
             editor.chooseFromMenu({XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Right, XK_Down,
                                    XK_Down, XK_Down, XK_Return});
         }},
        {"Choose a Velmora preset file", [&] { editor.clickInEditor(kPresetLoad); }},
        {"Choose a destination for global preset file.", [&] { editor.clickInEditor(kPresetSaveAs); }},
        {"Choose a patch file to load",
         [&] {
             editor.clickInEditor(kFileMenu);
             editor.chooseFromMenu({XK_Down, XK_Return});
         }},
        {"Choose a population file",
         [&] {
             editor.clickInEditor(kEvolverMenu);
             editor.chooseFromMenu({XK_Down, XK_Return});
         }},
        {"Choose a color description file to load",
         [&] {
             editor.clickInEditor(kViewMenu);
             editor.chooseFromMenu({XK_Down, XK_Right, XK_Down, XK_Return});
         }},
        {"Choose a color description file to save",
         [&] {
             editor.clickInEditor(kViewMenu);
             editor.chooseFromMenu({XK_Down, XK_Right, XK_Down, XK_Down, XK_Return});
         }},
        {"Choose a Velmora bank file to load",
         [&] {
             editor.clickInEditor(kAddBank);
             editor.chooseFromMenu({XK_Down, XK_Return});
         }},
        {"Choose a Velmora bank file to create",
         [&] {
             editor.clickInEditor(kAddBank);
             editor.chooseFromMenu({XK_Down, XK_Down, XK_Return});
         }},
        {"Choose a destination file for population",
         [&] {
             // Evolver > New Population, then the new window's save button.
             const std::vector<Window> before = x.topLevelWindows();
             editor.clickInEditor(kEvolverMenu);
             editor.chooseFromMenu({XK_Down, XK_Down, XK_Return});
             ASSERT_TRUE(XDriver::waitFor(
                 [&] {
                     for (const Window w : x.topLevelWindows())
                         if (std::find(before.begin(), before.end(), w) == before.end() && x.titleOf(w) != "menu")
                             population = w;
                     return population != 0;
                 },
                 kWindowTimeoutMs))
                 << "no population window";
             XDriver::settle(500);
             const Rect r = x.bounds(population);
             editor.click({r.right() - kPopulationSave.x, r.bottom() - kPopulationSave.y});
         }},
        {"Choose a selection of renderer patch files",
         [&] {
             // The population display's menu: the first item that can be chosen imports.
             ASSERT_NE(population, 0u);
             const Rect r = x.bounds(population);
             editor.click({r.right() - kPopulationDisplaySpot.x, r.bottom() - kPopulationDisplaySpot.y}, 3);
             editor.chooseFromMenu({XK_Down, XK_Return});
         }},
    };
    bool first = true;
    for (const Chooser& chooser : choosers) {
        SCOPED_TRACE(chooser.title);
        chooser.open();
        ASSERT_FALSE(HasFatalFailure());
        editor.cancelChooser(chooser.title, first);
        ASSERT_FALSE(HasFatalFailure());
        first = false;
    }

    plugin.dispatch(15);
    XDriver::settle(500);
    EXPECT_GT(audio.blocks(), 100) << "the host did not play while the choosers were open";
    EXPECT_TRUE(audio.allFinite());
}

std::string ownProgram()
{
    char path[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

TEST(PluginFileChoosers, ForkNothingInTheHost)
{
    velmora_test::useAssignedDisplay();
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (Xvfb)";
    ASSERT_TRUE(velmora_test::straceInstalled()) << "strace is missing (scripts/deps.sh installs it)";
    const std::string log = velmora_test::makeTempFolder() + "/host.strace";
    setenv(kInnerRunVariable, "1", 1);
    const pid_t host = velmora_test::startTraced(log, {ownProgram(), "--gtest_filter=PluginFileChoosers.TracedHostRun"});
    unsetenv(kInnerRunVariable);
    ASSERT_GT(host, 0);
    int status = 0;
    ASSERT_EQ(waitpid(host, &status, 0), host);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the traced host run failed (its output is above)";
    ASSERT_TRUE(velmora_test::waitForTraceEnd(log, host)) << "strace left its log unfinished";

    const std::vector<velmora_test::TracedCall> calls = velmora_test::readTrace(log);
    ASSERT_TRUE(std::any_of(calls.begin(), calls.end(), velmora_test::isMarker)) << "the run never started playing";
    const std::vector<std::string> made = velmora_test::processesMadeAfterMarker(calls);
    EXPECT_TRUE(made.empty()) << "processes made while the host played:\n" << velmora_test::joinLines(made);
}

} // namespace
