// The standalone program end to end, started as the README says (scripts/run.sh, here with
// the build step skipped) in this test's temporary HOME, on this test's display, playing
// through the JACK dummy server, and driven only from outside through the X server: real
// pointer and key events, the window system's view of its windows. It shows its main window
// with its icon, loads a patch through the real file chooser, sounds a note that enters
// where a MIDI port's messages enter (the program's MIDI feed test aid) into a WAV capture
// started and stopped with the Audio menu's shortcuts, breeds a generation in a population
// window, takes random colours from the View menu, is moved and resized as a window manager
// would, and quits from the File menu. Its first start put the starter bank installed
// beside it into the librarian. The next start puts the window back where it was, shows the
// same colours and plays the same patch (the preset of the last run); then a patch of the
// starter bank, dragged from the librarian onto the strip, plays through the MIDI path.
// Started under strace, the program opens and cancels its file choosers while it plays and
// makes no process meanwhile.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "banks/QMBankFileManager.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMString.h"
#include "support/BuildPaths.h"
#include "support/ProcessTrace.h"
#include "support/UiTestSupport.h"
#include "synth/engine/RenderEngineRig.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMIconNumbers.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
// Last: Xlib's macros (Status, None, Bool) would clash with the names above.
#include "XDriver.h"

using namespace velmora_e2e;

namespace {

constexpr const char* kMainTitle = "Velmora 1.4";
constexpr int kStartTimeoutMs = 120000;
constexpr int kSampleRate = 48000;
constexpr int kNote = 69;
constexpr double kNoteFrequency = 440.0; // A above middle C, the sine patch unbent

// Where things are in the main window, from its right edge (the column of title strip,
// menu bar, preset bar and strips is right-aligned; the librarian takes the rest) and its
// top edge.
struct FromRight {
    int dx, dy;
};
constexpr FromRight kFileMenu{535, 107};
constexpr FromRight kViewMenu{329, 107};
constexpr FromRight kStripLoadButton{353, 218};
constexpr FromRight kStripPatchPicture{488, 245};
constexpr FromRight kStripPlayButton{396, 241};
constexpr FromRight kTitleStrip{378, 57};
constexpr FromRight kEvolverMenu{467, 107};
constexpr FromRight kPresetLoadButton{261, 140};
constexpr FromRight kPresetSaveAsButton{200, 140};
// The strip's name, which changes when a patch comes.
constexpr FromRight kStripName{470, 205};
// The librarian's add-bank button, from the window's left edge and top.
constexpr int kAddBankX = 19, kAddBankY = 48;
// The population window, from its right and bottom edges: the breeding parameters' text
// boxes and the breed button, and a free spot of the display.
struct FromCorner {
    int dx, dy;
};
constexpr FromCorner kMutationBox{140, 40};
constexpr FromCorner kPopulationSizeBox{127, 20};
constexpr FromCorner kBreedButton{63, 38};
constexpr FromCorner kPopulationSaveButton{20, 21};
constexpr FromCorner kFreeDisplaySpot{302, 238};
// Where the population window is put, clear of the main window, and its first row of
// genotype icons (from its top-left corner: the first icon's centre, the step between
// icons, the row's extent up and down).
constexpr int kPopulationWindowX = 700, kPopulationWindowY = 560;

// The librarian's patch list, from the window's top-left corner: the main component starts
// below the window's title bar; in it the librarian at (2, 2), its patch table at (6,
// librarian height / 2 + 33) with an outline of 2 and a header of 24, rows of 22.
constexpr int kTitleBarHeight = 30;
constexpr int kPatchRowX = 80;
constexpr int kPatchRowHeight = 22;
// The starter bank's second slot: its plain sawtooth.
constexpr int kStarterSawSlot = 1;

// Where the colour map shows (the backgrounds of the librarian's two lists), away from
// anything that moves, follows the keyboard focus or depends on the parts there are.
constexpr FromRight kColourSpots[] = {{738, 200}, {738, 450}};

// The standalone program as a child process of this test.
class Program {
public:
    ~Program() { kill(); }

    // With a trace log, under strace (the program is still this process's child).
    bool start(const std::string& traceLog = {})
    {
        const std::string script = std::string(velmora_build_paths::sourceFolder()) + "/scripts/run.sh";
        setenv("VELMORA_SKIP_BUILD", "1", 1);
        if (!traceLog.empty()) {
            pid = velmora_test::startTraced(traceLog, {script});
            return pid > 0;
        }
        // Only exec in the child: this process has threads, so nothing that allocates.
        pid = fork();
        if (pid == 0) {
            execl(script.c_str(), script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid > 0;
    }
    pid_t id() const { return pid; }
    bool running()
    {
        if (pid <= 0)
            return false;
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid = -1;
            return false;
        }
        return true;
    }
    // The exit status once it ended within timeoutMs; -1 otherwise.
    int waitForExit(int timeoutMs)
    {
        if (!XDriver::waitFor([&] { return !running(); }, timeoutMs))
            return -1;
        return exitStatus;
    }
    void kill()
    {
        if (running()) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

private:
    pid_t pid = -1;
    int exitStatus = -1;
};

std::string hex(const std::vector<uint32_t>& colours)
{
    std::string text;
    for (const uint32_t c : colours)
        text += juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 6).toStdString() + " ";
    return text;
}

struct Wav {
    int rate = 0;
    int channels = 0;
    std::vector<float> left;
};

Wav readWav(const juce::File& file)
{
    Wav wav;
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (sound == nullptr)
        return wav;
    wav.rate = info.samplerate;
    wav.channels = info.channels;
    std::vector<float> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_float(sound, frames.data(), info.frames);
    sf_close(sound);
    for (sf_count_t i = 0; i < got; ++i)
        wav.left.push_back(frames[static_cast<size_t>(i) * static_cast<size_t>(info.channels)]);
    return wav;
}

class ProgramEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        if (std::getenv("JACK_DEFAULT_SERVER") == nullptr) {
            if (std::getenv("VELMORA_REQUIRE_AUDIO") != nullptr)
                GTEST_FAIL() << "no JACK server";
            GTEST_SKIP() << "no JACK server: run under scripts/with-services.sh";
        }
        ASSERT_TRUE(x.ok());
        home = velmora_ui_test::testHome();
        midiFeed = home.getChildFile("midi-feed.bin");
        ASSERT_TRUE(midiFeed.replaceWithData("", 0));
        setenv("VELMORA_TEST_MIDI_FEED", midiFeed.getFullPathName().toRawUTF8(), 1);
        patchFile = home.getChildFile("sine.qm_patch");
        writeSinePatch(patchFile);
    }

    // MIDI key -> sine oscillator -> output, as a patch file the program's chooser loads.
    static void writeSinePatch(const juce::File& file)
    {
        quillmere::QMRenderEngine engine;
        const std::vector<uint8_t> sine = velmora_render_engine_test::sineBytes(engine);
        using quillmere::QMPatchFile;
        const auto tree = QMPatchFile::build(sine.data(), static_cast<int32_t>(sine.size()),
                                             QMPatchFile::makeLayoutChunk(1.0, 0.0, 0.0, 0.0), {});
        ASSERT_TRUE(QMPatchFile::save(file, tree));
    }

    // Starts the program and waits for its main window and its first saved settings; the
    // start-up note about missing MIDI ports (there are none here) is answered. The MIDI
    // feed starts empty: a program reads it from its beginning, and the notes an earlier
    // run was sent would reach the next one as it starts.
    Window startProgram(Program& program, const std::string& traceLog = {})
    {
        EXPECT_TRUE(midiFeed.replaceWithData("", 0));
        const juce::File settings = settingsFile();
        EXPECT_TRUE(program.start(traceLog));
        const Window main = x.waitForWindow(kMainTitle, kStartTimeoutMs);
        EXPECT_NE(main, 0u) << "no main window";
        EXPECT_TRUE(XDriver::waitFor([&] { return settings.existsAsFile(); }, kStartTimeoutMs));
        if (x.waitForWindow("Velmora", 20000) != 0) {
            EXPECT_TRUE(dismiss("Velmora", XK_Return));
        }
        return main;
    }

    // Answers the program's alert titled title with key; under load the focus can arrive
    // after the key, so the key goes again until the alert has gone.
    bool dismiss(const std::string& title, KeySym key)
    {
        return XDriver::waitFor(
            [&] {
                const Window alert = x.findWindow(title);
                if (alert == 0)
                    return true;
                x.focus(alert);
                XDriver::settle(100);
                x.key(key);
                XDriver::settle(400);
                return x.findWindow(title) == 0;
            },
            30000);
    }

    static juce::File settingsFile()
    {
        quillmere::QMAppPersistentProps store(quillmere::QMAppPersistentProps::defaultApplicationName(),
                                              quillmere::QMAppPersistentProps::defaultApplicationName());
        return store.getSettingsFile();
    }

    // The bank files the librarian's state file lists, read from its chunk tree (the state
    // belongs to the running program: it is only read here).
    static std::vector<juce::File> listedBanks()
    {
        using quillmere::QMBankFileManager;
        const juce::File state = settingsFile().getParentDirectory().getChildFile(QMBankFileManager::kStateFileName);
        juce::MemoryBlock bytes;
        std::vector<juce::File> banks;
        if (!state.loadFileAsData(bytes) || bytes.getSize() == 0)
            return banks;
        const quillmere::QMRiffPacker tree(static_cast<const uint8_t*>(bytes.getData()),
                                           static_cast<int32_t>(bytes.getSize()), true);
        if (!tree.isValid())
            return banks;
        for (int32_t i = 0; i < tree.countChildren(QMBankFileManager::kBankChunkId); ++i) {
            const quillmere::QMSmartPtr<quillmere::QMRiffPacker> bank = tree.findChild(QMBankFileManager::kBankChunkId, i);
            if (!bank)
                continue;
            const quillmere::QMSmartPtr<quillmere::QMRiffPacker> path = bank->findChild(QMBankFileManager::kPathChunkId, 0);
            if (path)
                banks.emplace_back(juce::String::fromUTF8(quillmere::QMString(path).getChars()));
        }
        return banks;
    }

    juce::Point<int> patchRow(Window w, int row)
    {
        const Rect r = x.bounds(w);
        const int librarianHeight = r.h - kTitleBarHeight - 4;
        const int table = r.y + kTitleBarHeight + 2 + static_cast<int>(librarianHeight / 2.0 + 33.0);
        return {r.x + kPatchRowX, table + 2 + 24 + kPatchRowHeight * row + kPatchRowHeight / 2};
    }

    std::vector<uint32_t> around(Window w, FromRight place, int halfWidth, int halfHeight)
    {
        Rect r;
        const std::vector<uint32_t> pixels = x.pixels(w, &r);
        std::vector<uint32_t> region;
        for (int py = place.dy - halfHeight; py <= place.dy + halfHeight && !pixels.empty(); ++py)
            for (int px = r.w - place.dx - halfWidth; px <= r.w - place.dx + halfWidth; ++px)
                if (px >= 0 && py >= 0 && px < r.w && py < r.h)
                    region.push_back(pixels[static_cast<size_t>(py * r.w + px)]);
        return region;
    }

    // A slot of the librarian's (first) bank dragged onto the strip, which loads it: the
    // strip's name changes ("Load Pending..." first, then the patch's) and then stays.
    void dragSlotOntoStrip(Window main, int slot)
    {
        const std::vector<uint32_t> before = around(main, kStripName, 40, 6);
        const auto from = patchRow(main, slot);
        const auto to = at(main, kStripPatchPicture);
        x.focus(main);
        x.drag(from.x, from.y, to.x, to.y);
        ASSERT_TRUE(XDriver::waitFor([&] { return around(main, kStripName, 40, 6) != before; }, 30000))
            << "the strip shows no other patch";
        std::vector<uint32_t> last;
        int steady = 0;
        ASSERT_TRUE(XDriver::waitFor(
            [&] {
                const std::vector<uint32_t> now = around(main, kStripName, 40, 6);
                steady = now == last ? steady + 1 : 0;
                last = now;
                XDriver::settle(200);
                return steady >= 5;
            },
            30000));
    }

    juce::Point<int> at(Window w, FromRight place)
    {
        const Rect r = x.bounds(w);
        return {r.right() - place.dx, r.y + place.dy};
    }
    void click(Window w, FromRight place)
    {
        const auto p = at(w, place);
        x.click(p.x, p.y);
    }
    // A click on the title strip gives the main window the keyboard focus.
    void focusMain(Window main)
    {
        x.focus(main);
        click(main, kTitleStrip);
    }

    // Answers the program's file chooser titled title with path: the path typed into its
    // file box, then Return (the chooser goes to the file's folder) and Return (chosen).
    void answerChooser(const std::string& title, const juce::File& path)
    {
        const Window chooser = x.waitForWindow(title, 30000);
        ASSERT_NE(chooser, 0u) << "no chooser \"" << title << "\"";
        x.focus(chooser);
        const Rect r = x.bounds(chooser);
        x.click(r.x + r.w / 2, r.bottom() - 62);
        x.type(path.getFullPathName().toStdString());
        x.key(XK_Return);
        XDriver::settle(300);
        if (x.findWindow(title) != 0)
            x.key(XK_Return);
        ASSERT_TRUE(XDriver::waitFor([&] { return x.findWindow(title) == 0; }, 30000)) << "the chooser stays";
    }

    // A window's pixels, saved as a snapshot.
    std::vector<uint32_t> shot(Window w, const juce::String& name, Rect* size = nullptr)
    {
        Rect r;
        std::vector<uint32_t> pixels = x.pixels(w, &r);
        if (size != nullptr)
            *size = r;
        if (pixels.empty())
            return pixels;
        juce::Image image(juce::Image::RGB, r.w, r.h, false);
        for (int py = 0; py < r.h; ++py)
            for (int px = 0; px < r.w; ++px)
                image.setPixelAt(px, py, juce::Colour(0xFF000000u | pixels[static_cast<size_t>(py * r.w + px)]));
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const juce::File file = velmora_ui_test::snapshotFolder().getChildFile(
            juce::String(info->test_suite_name()) + "." + info->name() + "." + name + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
        return pixels;
    }

    std::vector<uint32_t> colourSpots(Window main)
    {
        x.moveTo(1270, 1010); // the pointer off the window: nothing hovers
        XDriver::settle(300);
        Rect r;
        const std::vector<uint32_t> pixels = x.pixels(main, &r);
        std::vector<uint32_t> spots;
        for (const FromRight spot : kColourSpots) {
            const int px = r.w - spot.dx, py = spot.dy;
            spots.push_back(pixels.empty() ? 0u : pixels[static_cast<size_t>(py * r.w + px)]);
        }
        return spots;
    }

    void appendMidi(std::initializer_list<uint8_t> bytes)
    {
        const std::vector<uint8_t> data(bytes);
        ASSERT_TRUE(midiFeed.appendData(data.data(), data.size()));
    }

    // Starts a capture into file with Ctrl+R, plays the note for two seconds through the
    // MIDI feed, stops with Ctrl+. and reads the file back.
    Wav captureNote(Window main, const juce::File& file)
    {
        focusMain(main);
        x.key(XK_r, true);
        answerChooser("Choose a destination audio file", file);
        // A second of the capture before the note: the file grows as it records.
        constexpr int64_t bytesPerSecond = kSampleRate * 2 * 2;
        EXPECT_TRUE(XDriver::waitFor([&] { return file.getSize() > bytesPerSecond; }, 60000)) << "nothing recorded";
        const int64_t before = file.getSize();
        appendMidi({0x90, kNote, 100});
        EXPECT_TRUE(XDriver::waitFor([&] { return file.getSize() > before + 2 * bytesPerSecond; }, 60000));
        appendMidi({0x80, kNote, 0});
        focusMain(main);
        x.key(XK_period, true);
        // Stopped: the file no longer grows.
        int64_t last = -1;
        EXPECT_TRUE(XDriver::waitFor(
            [&] {
                const int64_t now = file.getSize();
                const bool still = now == last;
                last = now;
                XDriver::settle(500);
                return still;
            },
            60000));
        return readWav(file);
    }

    // The held note in the capture: none of its pitch before it was sent (the capture ran a
    // second before; the part's continuous voice hums at its lowest key until then), then
    // the note's period once its onset and glide have passed. Answers the held stretch and
    // the level at the note's pitch in it (empty on a failure).
    static std::vector<float> heldNote(const Wav& wav, double& atNote)
    {
        using velmora_render_engine_test::dftMagnitude;
        atNote = 0.0;
        EXPECT_EQ(wav.rate, kSampleRate);
        constexpr size_t hop = 2048;
        size_t onset = wav.left.size();
        for (size_t at = 0; at + hop <= wav.left.size(); at += hop)
            if (dftMagnitude(wav.left, at, hop, kNoteFrequency, kSampleRate) > 0.02) {
                onset = at;
                break;
            }
        if (onset + 2 * hop + 8192 >= wav.left.size()) {
            ADD_FAILURE() << "the note is not in the capture";
            return {};
        }
        EXPECT_GT(onset, static_cast<size_t>(kSampleRate / 2)) << "the note's pitch before it was sent";
        const auto from = wav.left.begin() + static_cast<std::ptrdiff_t>(onset + 2 * hop);
        std::vector<float> held(from, from + 8192);
        EXPECT_NEAR(velmora_render_engine_test::zeroCrossingFrequency(held, 0, kSampleRate), kNoteFrequency, 1.0);
        atNote = dftMagnitude(held, 0, held.size(), kNoteFrequency, kSampleRate);
        EXPECT_LT(dftMagnitude(held, 0, held.size(), kNoteFrequency / 2, kSampleRate), 0.05 * atNote);
        return held;
    }

    // The note of the sine patch: its pitch, far above its octaves.
    static void expectNote(const Wav& wav)
    {
        ASSERT_EQ(wav.channels, 2);
        double atNote = 0.0;
        const std::vector<float> held = heldNote(wav, atNote);
        if (held.empty())
            return;
        EXPECT_GT(atNote, 0.05);
        EXPECT_LT(velmora_render_engine_test::dftMagnitude(held, 0, held.size(), kNoteFrequency * 2, kSampleRate),
                  0.05 * atNote);
    }

    // A sawtooth at the note's pitch: the note's period, and the saw's second harmonic at
    // about half of the fundamental.
    static void expectSaw(const Wav& wav)
    {
        double atNote = 0.0;
        const std::vector<float> held = heldNote(wav, atNote);
        if (held.empty())
            return;
        EXPECT_GT(atNote, 0.02);
        const double second =
            velmora_render_engine_test::dftMagnitude(held, 0, held.size(), kNoteFrequency * 2, kSampleRate);
        EXPECT_GT(second, 0.3 * atNote) << "no sawtooth";
        EXPECT_LT(second, 0.7 * atNote) << "no sawtooth";
    }

    juce::Point<int> at(Window w, FromCorner place)
    {
        const Rect r = x.bounds(w);
        return {r.right() - place.dx, r.bottom() - place.dy};
    }
    void click(Window w, FromCorner place)
    {
        const auto p = at(w, place);
        x.click(p.x, p.y);
    }
    void typeInto(Window w, FromCorner box, const std::string& text)
    {
        click(w, box);
        x.key(XK_a, true);
        x.type(text);
        x.key(XK_Return);
    }

    // Evolver > New Population (Ctrl+P); the strip's patch dragged in as the first
    // genotype, rated with the keys, a generation bred with the breed button.
    void breedOneGeneration(Window main)
    {
        const std::vector<Window> before = x.topLevelWindows();
        focusMain(main);
        x.key(XK_p, true);
        Window population = 0;
        ASSERT_TRUE(XDriver::waitFor(
            [&] {
                for (Window w : x.topLevelWindows())
                    if (std::find(before.begin(), before.end(), w) == before.end() && x.titleOf(w) != "menu")
                        population = w;
                populationWindow = population;
                return population != 0;
            },
            30000))
            << "no population window";
        // Out of the way of the strip, as a person would drag it aside.
        Rect placed = x.bounds(population);
        placed.x = kPopulationWindowX;
        placed.y = kPopulationWindowY;
        // Moved again while the program may still be placing its new window itself.
        ASSERT_TRUE(XDriver::waitFor(
            [&] {
                const Rect now = x.bounds(population);
                if (now.x == placed.x && now.y == placed.y)
                    return true;
                placed.w = now.w;
                placed.h = now.h;
                x.moveResize(population, placed);
                XDriver::settle(200);
                return false;
            },
            20000))
            << "the population window stays at " << x.bounds(population).x << "," << x.bounds(population).y;
        ASSERT_EQ(x.populationIconsShown(population), 0);

        const auto from = at(main, kStripPatchPicture);
        const auto to = at(population, kFreeDisplaySpot);
        x.drag(from.x, from.y, to.x, to.y);
        ASSERT_TRUE(XDriver::waitFor([&] { return x.populationIconsShown(population) == 1; }, 20000))
            << "the dropped patch is no genotype";

        // Children differ from their one parent only by mutation; few of them keep the
        // generation short. Bred from this sine at a mutation of 0.25, one child in several
        // hundred is viable, so a cycle now and then met its limit of a thousand rejections
        // in a row before its first child; at 0.1 about one in a hundred is.
        x.focus(population);
        typeInto(population, kMutationBox, "0.1");
        typeInto(population, kPopulationSizeBox, "8");
        click(population, kFreeDisplaySpot);
        x.key(XK_Escape);
        x.key(XK_Right); // the first icon auditioned
        for (int i = 0; i < 4; ++i)
            x.key(XK_Up); // and rated
        shot(population, "population_rated");
        click(population, kBreedButton);
        // The generation's children appear; it has ended once nothing changes any more.
        int last = -1;
        int steady = 0;
        EXPECT_TRUE(XDriver::waitFor(
            [&] {
                const int now = x.populationIconsShown(population);
                steady = now == last ? steady + 1 : 0;
                last = now;
                XDriver::settle(200);
                return now > 1 && steady >= 10;
            },
            240000))
            << "no generation was bred";
        EXPECT_EQ(x.findWindow("Breeding Error"), 0u);
        shot(population, "population_bred");
    }

    // File > Quit (the menu's last item), and the program ends by itself.
    void quitFromMenu(Window main, Program& program)
    {
        x.focus(main);
        click(main, kFileMenu);
        ASSERT_NE(x.waitForWindow("menu", 10000), 0u) << "the File menu did not open";
        x.key(XK_Up);
        x.key(XK_Return);
        EXPECT_EQ(program.waitForExit(60000), 0) << "the program did not end cleanly";
    }

    XDriver x;
    Window populationWindow = 0;
    juce::File home;
    juce::File midiFeed;
    juce::File patchFile;
};

TEST_F(ProgramEndToEnd, PlaysBreedsQuitsAndComesBackAsItWasLeft)
{
    Program first;
    const Window main = startProgram(first);
    ASSERT_NE(main, 0u);
    ASSERT_FALSE(HasFatalFailure());

    // The main window, with the logo as its icon for the desktop.
    Rect size;
    const std::vector<uint32_t> firstLook = shot(main, "first_start", &size);
    EXPECT_GE(size.w, 900);
    EXPECT_GE(size.h, 500);
    EXPECT_GT(std::set<uint32_t>(firstLook.begin(), firstLook.end()).size(), 200u) << "a blank window";
    // The first start put the starter bank installed beside the program into the librarian.
    const juce::File starter(juce::String::fromUTF8(velmora_build_paths::starterBank()));
    EXPECT_TRUE(XDriver::waitFor([&] { return listedBanks() == std::vector<juce::File>{starter}; }, 30000))
        << "the librarian does not list " << starter.getFullPathName();
    {
        const std::vector<unsigned long> icon = x.cardinals(main, "_NET_WM_ICON");
        const juce::Image logo = quillmere::QMInterfaceLibGlobals::getInstance()->getImage(quillmere::QMIcon::logo);
        ASSERT_TRUE(logo.isValid());
        ASSERT_EQ(icon.size(), 2u + static_cast<size_t>(logo.getWidth() * logo.getHeight()));
        EXPECT_EQ(icon[0], static_cast<unsigned long>(logo.getWidth()));
        EXPECT_EQ(icon[1], static_cast<unsigned long>(logo.getHeight()));
        int same = 0;
        for (int py = 0; py < logo.getHeight(); ++py)
            for (int px = 0; px < logo.getWidth(); ++px)
                same += (icon[2 + static_cast<size_t>(py * logo.getWidth() + px)] & 0xFFFFFFFFu)
                        == logo.getPixelAt(px, py).getARGB();
        EXPECT_EQ(same, logo.getWidth() * logo.getHeight()) << "the icon is not the logo";
    }

    // The patch into the first strip through its load button and the file chooser.
    click(main, kStripLoadButton);
    answerChooser("Choose a patch file to load", patchFile);
    ASSERT_FALSE(HasFatalFailure());
    // The part plays one continuous voice once started; notes then set its key.
    click(main, kStripPlayButton);
    shot(main, "patch_loaded");

    // A note through the MIDI path, captured.
    const Wav firstNote = captureNote(main, home.getChildFile("first-note.wav"));
    ASSERT_NO_FATAL_FAILURE(expectNote(firstNote));

    ASSERT_NO_FATAL_FAILURE(breedOneGeneration(main));

    // View > Color... > the random colours (the submenu's fourth item), by keys in the menu.
    const std::vector<uint32_t> brandColours = colourSpots(main);
    x.focus(main);
    click(main, kViewMenu);
    ASSERT_NE(x.waitForWindow("menu", 10000), 0u) << "the View menu did not open";
    x.key(XK_Down);
    x.key(XK_Right);
    x.key(XK_Down);
    x.key(XK_Down);
    x.key(XK_Down);
    x.key(XK_Return);
    ASSERT_TRUE(XDriver::waitFor([&] { return x.findWindow("menu") == 0; }, 10000));
    std::vector<uint32_t> randomColours;
    ASSERT_TRUE(XDriver::waitFor([&] { return (randomColours = colourSpots(main)) != brandColours; }, 20000))
        << "the colours did not change";
    shot(main, "random_colours");

    // Moved and made taller, as a window manager would.
    const Rect before = x.bounds(main);
    const Rect moved{40, 30, before.w, before.h + 60};
    x.moveResize(main, moved);
    ASSERT_TRUE(XDriver::waitFor([&] { return x.bounds(main) == moved; }, 20000));

    // Quitting with the bred generation unsaved asks first; Cancel keeps the program.
    x.focus(main);
    click(main, kFileMenu);
    ASSERT_NE(x.waitForWindow("menu", 10000), 0u) << "the File menu did not open";
    x.key(XK_Up);
    x.key(XK_Return);
    ASSERT_NE(x.waitForWindow("Unsaved poulation data", 30000), 0u) << "quitting with an unsaved population asked nothing";
    ASSERT_TRUE(dismiss("Unsaved poulation data", XK_Escape));
    EXPECT_TRUE(first.running());
    // Saved with its save button, the population lets the program go without a question.
    const juce::File populationFile = home.getChildFile("bred.qm_pln");
    click(populationWindow, kPopulationSaveButton);
    answerChooser("Choose a destination file for population", populationFile);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(XDriver::waitFor([&] { return populationFile.existsAsFile(); }, 30000)) << "the population was not saved";

    quitFromMenu(main, first);
    ASSERT_FALSE(HasFatalFailure());
    {
        quillmere::QMAppPersistentProps store(quillmere::QMAppPersistentProps::defaultApplicationName(),
                                              quillmere::QMAppPersistentProps::defaultApplicationName());
        EXPECT_TRUE(store.getStringValue("qm_custom_app_values").contains("main_window_rect"));
        EXPECT_TRUE(store.getStringValue("qm_custom_look_and_feel").isNotEmpty());
    }

    // The next start: the same place and size, the same colours, the same patch.
    Program second;
    const Window again = startProgram(second);
    ASSERT_NE(again, 0u);
    EXPECT_TRUE(XDriver::waitFor([&] { return x.bounds(again) == moved; }, 30000))
        << "the window is at " << x.bounds(again).x << "," << x.bounds(again).y << " " << x.bounds(again).w << "x"
        << x.bounds(again).h;
    std::vector<uint32_t> restoredColours;
    EXPECT_TRUE(XDriver::waitFor([&] { return (restoredColours = colourSpots(again)) == randomColours; }, 20000))
        << hex(restoredColours) << " instead of " << hex(randomColours) << " (brand colours " << hex(brandColours)
        << ")";
    shot(again, "second_start");
    // The part is there with its patch, and plays as it did when the first run ended: the
    // preset keeps which parts play, so PLAY is not pressed again (that would stop it).
    ASSERT_NO_FATAL_FAILURE(expectNote(captureNote(again, home.getChildFile("second-note.wav"))));

    // The starter bank's saw, dragged from the librarian onto the strip whose voice plays,
    // plays the key sent through the MIDI path.
    ASSERT_NO_FATAL_FAILURE(dragSlotOntoStrip(again, kStarterSawSlot));
    shot(again, "starter_patch_loaded");
    ASSERT_NO_FATAL_FAILURE(expectSaw(captureNote(again, home.getChildFile("starter-note.wav"))));
    quitFromMenu(again, second);
}

// Every file chooser of the program's main window, opened and cancelled while the program
// plays through its devices: no process is made meanwhile (a fork stalls the stream's
// real-time thread on copy-on-write faults).
TEST_F(ProgramEndToEnd, OpensItsFileChoosersWhilePlayingWithoutMakingAProcess)
{
    const std::string traceLog = home.getChildFile("program.strace").getFullPathName().toStdString();
    Program program;
    const Window main = startProgram(program, traceLog);
    ASSERT_NE(main, 0u);
    ASSERT_FALSE(HasFatalFailure());
    // The devices opened as the main component was made: from here on the program plays.
    const double playing = velmora_test::wallClockNow();

    const auto fromMenu = [&](FromRight menu, std::initializer_list<KeySym> keys) {
        x.focus(main);
        click(main, menu);
        ASSERT_NE(x.waitForWindow("menu", 10000), 0u) << "the menu did not open";
        for (const KeySym key : keys)
            x.key(key);
    };
    struct Chooser {
        const char* title;
        std::function<void()> open;
    };
    const std::vector<Chooser> choosers = {
        {"Choose a patch file to load", [&] { click(main, kStripLoadButton); }},
        {"Choose a Velmora preset file", [&] { click(main, kPresetLoadButton); }},
        {"Choose a destination for global preset file.", [&] { click(main, kPresetSaveAsButton); }},
        {"Choose a patch file to load", [&] { fromMenu(kFileMenu, {XK_Down, XK_Return}); }},
        {"Choose a population file", [&] { fromMenu(kEvolverMenu, {XK_Down, XK_Return}); }},
        {"Choose a color description file to load",
         [&] { fromMenu(kViewMenu, {XK_Down, XK_Right, XK_Down, XK_Return}); }},
        {"Choose a color description file to save",
         [&] { fromMenu(kViewMenu, {XK_Down, XK_Right, XK_Down, XK_Down, XK_Return}); }},
        {"Choose a Velmora bank file to load",
         [&] {
             const Rect r = x.bounds(main);
             x.click(r.x + kAddBankX, r.y + kAddBankY);
             ASSERT_NE(x.waitForWindow("menu", 10000), 0u) << "the librarian's menu did not open";
             x.key(XK_Down);
             x.key(XK_Return);
         }},
        {"Choose a destination audio file",
         [&] {
             focusMain(main);
             x.key(XK_r, true);
         }},
    };
    const auto titles = [&] {
        std::string text;
        for (const Window w : x.topLevelWindows())
            text += "\"" + x.titleOf(w) + "\" ";
        return text;
    };
    bool first = true;
    for (const Chooser& chooser : choosers) {
        SCOPED_TRACE(chooser.title);
        // Under load a menu has now and then gone before its keys came, and then nothing
        // opened: with nothing else open, the chooser is asked for again.
        const std::vector<Window> before = x.topLevelWindows();
        Window shown = 0;
        for (int attempt = 0; attempt < 3 && shown == 0; ++attempt) {
            chooser.open();
            ASSERT_FALSE(HasFatalFailure());
            shown = x.waitForWindow(chooser.title, 20000);
            if (shown != 0)
                break;
            std::fprintf(stderr, "no chooser \"%s\" yet; windows: %s\n", chooser.title, titles().c_str());
            ASSERT_TRUE(dismiss("menu", XK_Escape)) << "a menu stays";
            shown = x.findWindow(chooser.title);
            for (const Window w : x.topLevelWindows())
                ASSERT_TRUE(w == shown || std::find(before.begin(), before.end(), w) != before.end())
                    << "\"" << x.titleOf(w) << "\" opened instead";
        }
        ASSERT_NE(shown, 0u) << "no chooser; windows: " << titles();
        if (first) {
            XDriver::settle(1000);
            shot(x.findWindow(chooser.title), "chooser");
        }
        first = false;
        ASSERT_TRUE(dismiss(chooser.title, XK_Escape)) << "the chooser stays";
    }
    EXPECT_TRUE(program.running());
    const pid_t pid = program.id();
    quitFromMenu(main, program);
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(velmora_test::waitForTraceEnd(traceLog, pid))
        << "strace left its log unfinished";
    const std::vector<std::string> made = velmora_test::processesMadeSince(velmora_test::readTrace(traceLog), playing);
    EXPECT_TRUE(made.empty()) << "processes made while the program played:\n" << velmora_test::joinLines(made);
}

} // namespace
