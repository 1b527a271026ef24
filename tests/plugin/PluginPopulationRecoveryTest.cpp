// A population made in the plug-in and left unsaved, driven only through the test host (the
// VST 2 calls a host makes) and the X server (the real pointer and keys): the editor opens
// in the host's window, the Evolver menu opens a population window, the strip's patch is
// dragged into it twice and the two members are rated with the keys. Ten suspends and
// resumes later the window is still open and shows the same members with the same ratings,
// and the plug-in plays and takes parameters again after each resume (a note struck while
// the last one still faded out at the suspend sounds too). Deleting the instance leaves one
// population file in "recovered" in the settings folder, which loads to the same two members
// (the genotype of the strip's patch) with the same ratings, and a default preset without
// the window's audition part. The next instance shows the notice about the file once; the
// one after says nothing. Pictures of the population window before and after the suspends,
// of the notice and of the next instance's editor are left under the build's ui-shots
// folder.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Vst2TestHost.h"
#include "evolution/QMEvolutionEngine.h"
#include "support/BuildPaths.h"
#include "support/TestSupport.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/RenderEngineRig.h"
#include "ui/workspace/QMPopulationFile.h"
#include "ui/workspace/QMPresetFile.h"

namespace {

// The strips of the default preset in the settings folder, -1 when it does not read.
int stripsInDefaultPreset()
{
    quillmere::QMPresetFileContents preset;
    if (quillmere::QMPresetFile::readFile(velmora_plugin_test::defaultPresetFile(), preset)
        != quillmere::QMPresetFile::Status::ok)
        return -1;
    return static_cast<int>(preset.strips.size());
}

} // namespace

// After the test framework and the names above: Xlib's macros (None, Bool, Status, ...)
// would break them.
#include "PluginHostWindow.h"
#include "app/e2e/XDriver.h"

namespace {

using namespace velmora_plugin_test;
using velmora_e2e::Rect;
using velmora_e2e::XDriver;

constexpr int kRate = 48000;
constexpr int kBlock = 256;
constexpr int kSuspendCycles = 10;
// One Up press (the display's rating step, the single-precision 0.1).
constexpr double kRatingStep = static_cast<double>(0.1f);
constexpr int kFirstRating = 4;
constexpr int kSecondRating = 2;

// The editor (the main component at the host window's origin, 1024 x 650; places in it are
// from that corner, wherever a window manager put the host window): the column of
// title strip, menu bar and strips is at its right edge, 550 + the scroll bar wide.
constexpr int kScrollBar = 8;
constexpr int kColumnX = 1024 - 550 - kScrollBar;
// The menu bar's "Evolver" and the first strip's patch picture, in the editor.
constexpr int kEvolverMenuX = kColumnX + 94, kEvolverMenuY = 77;
constexpr int kStripPatchX = kColumnX + 70, kStripPatchY = 215;
// The population window, put clear of the strip; in it, from its right and bottom edges, a
// free spot of the display, and its first row of genotype icons from its top-left corner.
constexpr int kPopulationWindowX = 700, kPopulationWindowY = 560;
struct FromCorner {
    int dx, dy;
};
constexpr FromCorner kFreeDisplaySpot{302, 238};

std::string shotPath(const std::string& name)
{
    return std::string(velmora_build_paths::shotFolder()) + "/PluginPopulationRecovery." + name + ".png";
}

void savePicture(Window w, const std::string& name)
{
    const std::string command =
        "mkdir -p " + std::string(velmora_build_paths::shotFolder()) + " && import -window " + std::to_string(w) + " '"
        + shotPath(name) + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

class PopulationInThePlugin {
public:
    explicit PopulationInThePlugin(XDriver& driver) : x(driver) {}

    // Top-level windows that were not there before, other than menus.
    Window newWindow(const std::vector<Window>& before)
    {
        for (Window w : x.topLevelWindows())
            if (std::find(before.begin(), before.end(), w) == before.end() && x.titleOf(w) != "menu")
                return w;
        return 0;
    }


    // A drag with the real pointer and button, as a person makes it: onto the start from
    // beside it, a pause before and after the press, and the way across in small steps.
    void drag(int fromX, int fromY, int toX, int toY)
    {
        x.moveTo(fromX - 10, fromY);
        x.moveTo(fromX, fromY);
        XDriver::settle(200);
        x.button(true);
        XDriver::settle(200);
        constexpr int kSteps = 40;
        for (int i = 1; i <= kSteps; ++i)
            x.moveTo(fromX + (toX - fromX) * i / kSteps, fromY + (toY - fromY) * i / kSteps);
        XDriver::settle(300);
        x.button(false);
        XDriver::settle(200);
    }

    juce::Point<int> at(Window w, FromCorner place)
    {
        const Rect r = x.bounds(w);
        return {r.right() - place.dx, r.bottom() - place.dy};
    }

    XDriver& x;
};

// A member as the patch it translates to (the translation is fixed, so two genotypes of
// one patch give the same bytes), and its rating.
struct Member {
    std::vector<uint8_t> patch;
    double fitness = -1.0;
};

std::vector<uint8_t> patchOf(quillmere::QMEvolutionEngine& engine, int64_t population, int64_t member)
{
    int32_t size = 0;
    engine.getGenotypePatchByteSize(population, member, &size);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
    if (size > 0) {
        EXPECT_EQ(engine.writeGenotypePatch(population, member, bytes.data(), size), quillmere::kStatusDone);
    }
    return bytes;
}

// The members of a population file, in member order.
std::vector<Member> membersOf(const juce::File& file)
{
    std::vector<Member> members;
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data))
        return members;
    const auto contents =
        quillmere::QMPopulationFile::read(static_cast<const uint8_t*>(data.getData()), data.getSize());
    if (!contents.valid)
        return members;
    quillmere::QMEvolutionEngine engine;
    int64_t id = 0;
    EXPECT_EQ(engine.createPopulation(0, 0, &id), quillmere::kStatusDone);
    EXPECT_EQ(engine.loadPopulationFromBytes(id, contents.population.data(),
                                             static_cast<int32_t>(contents.population.size())),
              quillmere::kStatusDone);
    int32_t count = 0;
    engine.getMemberCount(id, &count);
    for (int32_t i = 0; i < count; ++i) {
        int64_t member = 0;
        engine.getGenotypeIdAt(id, i, &member);
        Member m;
        engine.getFitness(id, member, &m.fitness);
        m.patch = patchOf(engine, id, member);
        members.push_back(std::move(m));
    }
    return members;
}

// What a member made from the strip's patch (the default preset's sine) translates to.
std::vector<uint8_t> sineMemberPatch()
{
    quillmere::QMRenderEngine render;
    const std::vector<uint8_t> sine = velmora_render_engine_test::sineBytes(render);
    quillmere::QMEvolutionEngine engine;
    int64_t id = 0;
    int64_t member = 0;
    EXPECT_EQ(engine.createPopulation(0, 0, &id), quillmere::kStatusDone);
    EXPECT_EQ(engine.addGenotypeFromPatch(id, sine.data(), static_cast<int32_t>(sine.size()), &member),
              quillmere::kStatusDone);
    return patchOf(engine, id, member);
}

TEST(PluginPopulationRecovery, SurvivesSuspendsAndIsRecoveredWhenTheInstanceIsDeleted)
{
    velmora_test::useAssignedDisplay();
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (Xvfb)";
    // A window of the plug-in's that is gone is a failed check here, not the end of the
    // program (Xlib's default answer to a request about a window that no longer exists).
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XDriver x;
    ASSERT_TRUE(x.ok());
    HostWindow host;
    ASSERT_NE(host.display, nullptr);
    Library library(velmora_build_paths::instrumentLibrary());
    ASSERT_TRUE(library.isLoaded());
    const juce::File recovered = settingsFolder().getChildFile("recovered");
    recovered.deleteRecursively();
    PopulationInThePlugin ui(x);

    {
        Plugin plugin(library);
        ASSERT_TRUE(plugin.isValid());
        plugin.start(kRate, kBlock);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(plugin.dispatch(14, 0, 0, reinterpret_cast<void*>(host.window)), 1);
        ASSERT_TRUE(XDriver::waitFor([&] { return mappedChildren(host.display, host.window).size() == 1; }, 10000));
        XDriver::settle(300);

        // Evolver > New Population.
        const std::vector<Window> before = x.topLevelWindows();
        const HostWindow::Origin editor = host.origin();
        x.focus(host.window);
        x.click(editor.x + kEvolverMenuX, editor.y + kEvolverMenuY);
        ASSERT_NE(x.waitForWindow("menu", 10000), 0u) << "the Evolver menu did not open";
        x.key(XK_Down);
        x.key(XK_Down);
        x.key(XK_Return);
        Window population = 0;
        ASSERT_TRUE(XDriver::waitFor([&] { return (population = ui.newWindow(before)) != 0; }, 20000))
            << "no population window";
        Rect placed = x.bounds(population);
        placed.x = kPopulationWindowX;
        placed.y = kPopulationWindowY;
        // A window manager keeps the window's frame there: the window itself lies inside it.
        constexpr int kFrameAllowance = 40;
        ASSERT_TRUE(XDriver::waitFor(
            [&] {
                const Rect now = x.bounds(population);
                if (now.x >= placed.x && now.y >= placed.y && now.x - placed.x <= kFrameAllowance
                    && now.y - placed.y <= kFrameAllowance)
                    return true;
                placed.w = now.w;
                placed.h = now.h;
                x.moveResize(population, placed);
                XDriver::settle(200);
                return false;
            },
            20000));
        // The window's first row of icons lies under a corner of the host's window, which a
        // window manager raises over it at every press on the editor: to be looked at, the
        // population window is brought to the front, as a user does.
        x.focus(population);
        ASSERT_EQ(x.populationIconsShown(population), 0);

        // The strip's patch dragged in twice: two members.
        for (int members = 1; members <= 2; ++members) {
            const auto to = ui.at(population, kFreeDisplaySpot);
            ui.drag(editor.x + kStripPatchX, editor.y + kStripPatchY, to.x, to.y);
            ASSERT_TRUE(XDriver::waitFor(
                [&] {
                    x.focus(population);
                    return x.populationIconsShown(population) == members;
                },
                20000))
                << "the dropped patch is no genotype";
        }
        // Rated with the keys: the first member up four times, the second twice.
        x.focus(population);
        const auto spot = ui.at(population, kFreeDisplaySpot);
        x.click(spot.x, spot.y);
        x.key(XK_Escape);
        x.key(XK_Right);
        for (int i = 0; i < kFirstRating; ++i)
            x.key(XK_Up);
        x.key(XK_Right);
        for (int i = 0; i < kSecondRating; ++i)
            x.key(XK_Up);
        x.moveTo(1270, 1010); // nothing hovers
        XDriver::settle(300);
        savePicture(population, "rated");
        const std::string title = x.titleOf(population);
        EXPECT_EQ(title, "unnamed*");
        const std::vector<uint32_t> rated = x.pixels(population);
        ASSERT_FALSE(rated.empty());

        for (int cycle = 1; cycle <= kSuspendCycles; ++cycle) {
            SCOPED_TRACE("suspend " + std::to_string(cycle));
            plugin.suspend();
            plugin.resume();
            // The editor closed and opened again: both run on the plug-in's message thread,
            // after whatever the suspend posted there.
            plugin.dispatch(15);
            ASSERT_EQ(plugin.dispatch(14, 0, 0, reinterpret_cast<void*>(host.window)), 1);
            // Processing goes on: the key sounds at its pitch, also while the previous
            // note's release was still sounding at the suspend, and a parameter set is read
            // back.
            for (auto& channel : plugin.recorded)
                channel.clear();
            plugin.sendMidi({{0, 0x90, 69, 100}});
            plugin.render(9600);
            EXPECT_GT(peak(plugin.recorded[0], 2400, 9600), 0.3);
            EXPECT_NEAR(zeroCrossingFrequency(plugin.recorded[0], 2400, kRate), 440.0, 1.0);
            plugin.sendMidi({{0, 0x80, 69, 0}});
            plugin.render(kBlock);
            const float value = 0.05f * static_cast<float>(cycle);
            plugin.setParameter(3, value);
            EXPECT_FLOAT_EQ(plugin.getParameter(3), value);
        }
        x.moveTo(1270, 1010);
        XDriver::settle(300);
        ASSERT_NE(x.bounds(population).w, 0) << "the population window closed";
        EXPECT_EQ(x.titleOf(population), title);
        const std::vector<uint32_t> after = x.pixels(population);
        savePicture(population, "after_suspends");
        EXPECT_TRUE(after == rated) << "the population window shows other members or ratings";
        plugin.dispatch(15);
        EXPECT_FALSE(recovered.exists()) << "nothing is recovered while the window is open";
    }

    // The default preset the instance saved as it went holds the user's part alone: the
    // window's audition part went with the window.
    EXPECT_EQ(stripsInDefaultPreset(), 1);

    // The instance is gone: one file, which loads to the two members with their ratings.
    const juce::Array<juce::File> files = recovered.findChildFiles(juce::File::findFiles, false, "*");
    ASSERT_EQ(files.size(), 1);
    const juce::String name = files[0].getFileName();
    EXPECT_TRUE(name.startsWith("unnamed ") && name.endsWith(".qm_pln")) << name;
    const std::vector<Member> members = membersOf(files[0]);
    ASSERT_EQ(members.size(), 2u);
    double first = 0.0, second = 0.0;
    for (int i = 0; i < kFirstRating; ++i)
        first += kRatingStep;
    for (int i = 0; i < kSecondRating; ++i)
        second += kRatingStep;
    EXPECT_DOUBLE_EQ(members[0].fitness, first);
    EXPECT_DOUBLE_EQ(members[1].fitness, second);
    const std::vector<uint8_t> sine = sineMemberPatch();
    ASSERT_FALSE(sine.empty());
    for (const Member& member : members)
        EXPECT_TRUE(member.patch == sine) << "a member is not the strip's patch";

    // The next instance tells the user where the file is, once.
    {
        Plugin plugin(library);
        ASSERT_TRUE(plugin.isValid());
        const Window notice = x.waitForWindow("Velmora", 20000);
        ASSERT_NE(notice, 0u) << "no notice about the recovered population";
        XDriver::settle(300);
        savePicture(notice, "notice");
        ASSERT_TRUE(XDriver::waitFor(
            [&] {
                if (x.findWindow("Velmora") == 0)
                    return true;
                x.focus(x.findWindow("Velmora"));
                x.key(XK_Return);
                XDriver::settle(300);
                return x.findWindow("Velmora") == 0;
            },
            20000))
            << "the notice stays";
    }
    {
        Plugin plugin(library);
        ASSERT_TRUE(plugin.isValid());
        // Playing means the instance's start-up has run, and with it the look for files to
        // tell about; the editor opened and closed lets its windows reach the display.
        plugin.start(kRate, kBlock);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(plugin.dispatch(14, 0, 0, reinterpret_cast<void*>(host.window)), 1);
        XDriver::settle(300);
        savePicture(host.window, "next_start");
        plugin.dispatch(15);
        EXPECT_EQ(x.findWindow("Velmora"), 0u) << "told again about the same file";
    }
    EXPECT_EQ(recovered.findChildFiles(juce::File::findFiles, false, "*").size(), 1);
}

} // namespace
