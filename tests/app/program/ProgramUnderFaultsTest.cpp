// The standalone program under faults made from outside, as a user meets them: the built
// program started as a process of its own on the test's display, driven through the X
// server (real keys and pointer), quit with Ctrl+Q or ended by a termination signal.
// - A default preset the system will not read (mode 000 with the program run as an
//   ordinary user; every read of it failing with EIO, injected by strace) is told at start
//   under a title of its own and is the same file, byte for byte, after the quit and after a
//   signal's quit, which both say that this session was not kept in it.
// - A start without an audio device keeps the volumes: the quit writes the default preset's
//   engine part byte for byte as it was loaded, and a named preset selected and untouched is
//   neither asked about at the quit nor written.
// - A signal's quit on a full disk (the settings folder a small tmpfs, filled after the
//   start) leaves its note, and the next start tells what was lost, once.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/VelmoraFooter.h"
#include "app/VelmoraMainComponent.h"
#include "app/main/MainComponentRig.h"
#include "foundation/QMRiffPacker.h"
#include "support/BuildPaths.h"
#include "support/UiTestSupport.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/workspace/QMPresetFile.h"
#include "ui/workspace/QMRecentPresetsList.h"
#include "ui/workspace/QMRenderMgrComponent.h"
// Last: Xlib's macros (Status, None, Bool) would clash with the names above.
#include "app/e2e/XDriver.h"
// X's name, which the preset file's status shares; nothing below means the X one.
#undef Status

using quillmere::QMAppPersistentProps;
namespace QMPresetFile = quillmere::QMPresetFile;
using quillmere::QMRenderMgrComponent;
using quillmere::VelmoraMainComponent;
using velmora_e2e::Rect;
using velmora_e2e::XDriver;

namespace {

constexpr const char* kMainTitle = "Velmora 1.4";
constexpr int kStartTimeoutMs = 120000;
// The ordinary user the program is run as where a file's mode is to count.
constexpr uid_t kOrdinaryUser = 65534;

std::vector<uint8_t> bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    if (!file.loadFileAsData(block))
        return {};
    const auto* begin = static_cast<const uint8_t*>(block.getData());
    return std::vector<uint8_t>(begin, begin + block.getSize());
}

// How the program is started: commands it runs under (setpriv, strace), environment
// variables changed, and where its standard error goes.
struct Launch {
    std::vector<std::string> prefix;
    std::map<std::string, std::string> environment;
    juce::File errors;
};

// The program as a child process of this test; killed when it is still running at the end.
class Program {
public:
    ~Program() { kill(); }

    bool start(const Launch& launch)
    {
        std::vector<std::string> argv = launch.prefix;
        argv.emplace_back(velmora_build_paths::program());
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            if (launch.environment.count(entry.substr(0, entry.find('='))) == 0)
                environment.push_back(entry);
        }
        for (const auto& [name, value] : launch.environment)
            environment.push_back(name + "=" + value);
        std::vector<char*> args, envp;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (launch.errors != juce::File())
            posix_spawn_file_actions_addopen(&actions, 2, launch.errors.getFullPathName().toRawUTF8(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        traced = !launch.prefix.empty() && launch.prefix[0] == "strace";
        return spawned == 0;
    }
    bool running()
    {
        if (pid <= 0)
            return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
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
    // Sends signal to the program itself (under strace: to strace's child).
    bool signal(int number)
    {
        pid_t target = pid;
        if (traced) {
            const juce::String children = juce::File("/proc/" + juce::String(pid) + "/task/" + juce::String(pid) + "/children")
                                              .loadFileAsString()
                                              .trim();
            target = children.upToFirstOccurrenceOf(" ", false, false).getIntValue();
        }
        return target > 0 && ::kill(target, number) == 0;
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
    bool traced = false;
};

class ProgramUnderFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        ASSERT_TRUE(x.ok());
        quillmere::VelmoraFooter::setEndpoints({});
        home = velmora_ui_test::testHome();
        settingsFolder = settingsFolderIn(home);
        settingsFolder.deleteRecursively();
        // Where the program looks for ALSA's configuration: with the null device, and with
        // nothing (no device; the JACK server is named one that is not there).
        withDevice = home.getChildFile("config-with-device");
        ASSERT_TRUE(withDevice.getChildFile("alsa").createDirectory().wasOk());
        ASSERT_TRUE(withDevice.getChildFile("alsa/asoundrc").replaceWithText("pcm.!default { type null }\n"));
        withoutDevice = home.getChildFile("config-without-device");
        ASSERT_TRUE(withoutDevice.createDirectory().wasOk());
    }
    void TearDown() override { settingsFolder.deleteRecursively(); }

    static juce::File settingsFolderIn(const juce::File& someHome)
    {
        const juce::String name = QMAppPersistentProps::defaultApplicationName();
        return someHome.getChildFile(".config").getChildFile(name);
    }

    Launch launchWithoutDevice(const juce::File& errors = {}) const
    {
        return {{},
                {{"XDG_CONFIG_HOME", withoutDevice.getFullPathName().toStdString()},
                 {"JACK_DEFAULT_SERVER", "velmora-absent-" + std::to_string(::getpid())},
                 {"JACK_NO_START_SERVER", "1"}},
                errors};
    }

    // Waits for the main window, then answers every alert the start shows (with Return, or
    // OK with the pointer) until none has come for a while; the titles seen go to seen.
    ::Window startAndAnswer(Program& program, const Launch& launch, std::set<std::string>* seen = nullptr)
    {
        EXPECT_TRUE(program.start(launch));
        const ::Window main = x.waitForWindow(kMainTitle, kStartTimeoutMs);
        EXPECT_NE(main, 0u) << "no main window";
        answerAlerts(seen, 3000);
        return main;
    }
    void answerAlerts(std::set<std::string>* seen, int quietMs)
    {
        int quiet = 0;
        while (quiet < quietMs) {
            bool answered = false;
            for (::Window w : x.topLevelWindows()) {
                const std::string title = x.titleOf(w);
                if (title.empty() || title == kMainTitle)
                    continue;
                if (seen != nullptr)
                    seen->insert(title);
                shot(w, title);
                x.focus(w);
                x.key(XK_Return);
                XDriver::settle(300);
                answered = true;
            }
            quiet = answered ? 0 : quiet + 100;
            XDriver::settle(100);
        }
    }
    void quitWithKeys(::Window main)
    {
        x.focus(main);
        x.key(XK_q, true);
    }
    // The quit's "Not Saved" question answered "Quit anyway", with the pointer: its two
    // buttons sit side by side under the text, centred, "Quit anyway" on the left.
    bool answerQuitAnyway()
    {
        const ::Window question = x.waitForWindow(VelmoraMainComponent::kNotSavedTitle, 30000);
        if (question == 0)
            return false;
        XDriver::settle(300);
        shot(question, VelmoraMainComponent::kNotSavedTitle);
        const Rect r = x.bounds(question);
        x.focus(question);
        x.click(r.x + r.w / 2 - 45, r.bottom() - 23);
        return XDriver::waitFor([&] { return x.findWindow(VelmoraMainComponent::kNotSavedTitle) == 0; }, 30000);
    }

    // A window's pixels, saved as a snapshot named after the test, the case and name.
    void shot(::Window w, const std::string& name)
    {
        Rect r;
        const std::vector<uint32_t> pixels = x.pixels(w, &r);
        if (pixels.empty())
            return;
        juce::Image image(juce::Image::RGB, r.w, r.h, false);
        for (int py = 0; py < r.h; ++py)
            for (int px = 0; px < r.w; ++px)
                image.setPixelAt(px, py, juce::Colour(0xFF000000u | pixels[static_cast<size_t>(py * r.w + px)]));
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const juce::File file = velmora_ui_test::snapshotFolder().getChildFile(
            juce::String(info->test_suite_name()) + "." + info->name() + "." + shotCase + name + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
    }

    // The default preset a session played through a device leaves: three parts (the first
    // start's and two added with Ctrl+N), their volumes as a new part has them and the
    // engine's own at 1.0. Made once for the test program.
    const std::vector<uint8_t>& presetOfASessionWithADevice()
    {
        static std::vector<uint8_t> made;
        if (!made.empty())
            return made;
        settingsFolder.deleteRecursively();
        Program program;
        Launch launch{{}, {{"XDG_CONFIG_HOME", withDevice.getFullPathName().toStdString()}}, {}};
        const ::Window main = startAndAnswer(program, launch);
        for (int part = 0; part < 2; ++part) {
            x.focus(main);
            x.key(XK_n, true);
            XDriver::settle(500);
        }
        answerAlerts(nullptr, 1000);
        quitWithKeys(main);
        EXPECT_EQ(program.waitForExit(60000), 0);
        made = bytesOf(settingsFolder.getChildFile(QMRenderMgrComponent::kDefaultPresetName));
        EXPECT_EQ(partsIn(made), 3);
        const std::vector<double> values = controlValuesIn(made);
        EXPECT_GE(std::count(values.begin(), values.end(), 1.0), 1) << "the engine's volume";
        EXPECT_GE(std::count_if(values.begin(), values.end(), [](double v) { return v > 0.49 && v < 0.51; }), 3)
            << "the parts' volumes";
        settingsFolder.deleteRecursively();
        return made;
    }

    static QMPresetFile::Status read(const std::vector<uint8_t>& bytes, quillmere::QMPresetFileContents& contents)
    {
        return QMPresetFile::read(bytes.data(), bytes.size(), contents);
    }
    static int partsIn(const std::vector<uint8_t>& bytes)
    {
        quillmere::QMPresetFileContents contents;
        return read(bytes, contents) == QMPresetFile::Status::ok ? static_cast<int>(contents.strips.size()) : -1;
    }
    // Every control value the preset's engine part holds ("cval"/"valu"), in order.
    static std::vector<double> controlValuesIn(const std::vector<uint8_t>& bytes)
    {
        std::vector<double> values;
        quillmere::QMPresetFileContents contents;
        if (read(bytes, contents) != QMPresetFile::Status::ok)
            return values;
        const quillmere::QMRiffPacker engine(contents.enginePreset.data(),
                                             static_cast<int32_t>(contents.enginePreset.size()), true);
        const quillmere::QMSmartPtr<quillmere::QMRiffPacker> section = engine.findChild(quillmere::qmFourCC("cmgr"), 0);
        for (int32_t i = 0; section && i < section->countChildren(quillmere::qmFourCC("cval")); ++i) {
            const auto value = section->findChild(quillmere::qmFourCC("cval"), i)->findChild(quillmere::qmFourCC("valu"), 0);
            double v = 0.0;
            if (value && value->getDataSize() >= 8)
                std::memcpy(&v, value->getData(), sizeof v);
            values.push_back(v);
        }
        return values;
    }
    static std::vector<uint8_t> enginePartOf(const std::vector<uint8_t>& bytes)
    {
        quillmere::QMPresetFileContents contents;
        return read(bytes, contents) == QMPresetFile::Status::ok ? contents.enginePreset : std::vector<uint8_t>{};
    }

    XDriver x;
    juce::File home, settingsFolder, withDevice, withoutDevice;
    // Put before the snapshots' names: the case they belong to.
    juce::String shotCase;
};

// The program could not read its default preset: it says so under a title of its own,
// never writes it (not at Ctrl+Q, whose question says this session was not kept in it, not
// at a signal's quit, which says so on standard error), and the file is the same after.
TEST_F(ProgramUnderFaults, ADefaultPresetTheSystemWillNotReadIsTheSameFileAfterEveryQuit)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    const std::vector<uint8_t> preset = presetOfASessionWithADevice();
    ASSERT_FALSE(preset.empty());
    const bool haveStrace = juce::File("/usr/bin/strace").existsAsFile();

    enum class Fault { modeZeroAsOrdinaryUser, readFailsWithEio };
    enum class Quit { keys, signal };
    const struct {
        const char* name;
        Fault fault;
        Quit quit;
    } cases[] = {
        {"mode 000, run as an ordinary user, Ctrl+Q", Fault::modeZeroAsOrdinaryUser, Quit::keys},
        {"mode 000, run as an ordinary user, SIGTERM", Fault::modeZeroAsOrdinaryUser, Quit::signal},
        {"every read fails with EIO, Ctrl+Q", Fault::readFailsWithEio, Quit::keys},
        {"every read fails with EIO, SIGTERM", Fault::readFailsWithEio, Quit::signal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shotCase = juce::File::createLegalFileName(c.name) + ", ";
        if (c.fault == Fault::readFailsWithEio && !haveStrace) {
            ADD_FAILURE() << "strace is missing: the EIO cases cannot be run";
            continue;
        }
        const juce::File errors = home.getChildFile("program-stderr.txt");
        Launch launch = launchWithoutDevice(errors);
        juce::File runHome = home;
        if (c.fault == Fault::modeZeroAsOrdinaryUser) {
            // A home of the user's own, in folders the user may pass through.
            runHome = home.getChildFile("ordinary-user");
            runHome.deleteRecursively();
            ASSERT_EQ(::chmod(home.getFullPathName().toRawUTF8(), 0755), 0);
            launch.prefix = {"setpriv", "--reuid=" + std::to_string(kOrdinaryUser),
                             "--regid=" + std::to_string(kOrdinaryUser), "--clear-groups"};
            launch.environment["HOME"] = runHome.getFullPathName().toStdString();
            launch.environment["XDG_CONFIG_HOME"] = runHome.getChildFile(".config").getFullPathName().toStdString();
        }
        const juce::File folder = settingsFolderIn(runHome);
        folder.deleteRecursively();
        ASSERT_TRUE(folder.createDirectory().wasOk());
        const juce::File file = folder.getChildFile(QMRenderMgrComponent::kDefaultPresetName);
        ASSERT_TRUE(file.replaceWithData(preset.data(), preset.size()));
        juce::String reason;
        if (c.fault == Fault::modeZeroAsOrdinaryUser) {
            for (const juce::File& made : runHome.findChildFiles(juce::File::findFilesAndDirectories, true))
                ASSERT_EQ(::chown(made.getFullPathName().toRawUTF8(), kOrdinaryUser, kOrdinaryUser), 0);
            ASSERT_EQ(::chown(runHome.getFullPathName().toRawUTF8(), kOrdinaryUser, kOrdinaryUser), 0);
            ASSERT_EQ(::chmod(file.getFullPathName().toRawUTF8(), 0), 0);
            reason = std::strerror(EACCES);
        } else {
            launch.prefix = {"strace", "-f", "-qq", "-o", "/dev/null", "-P", file.getFullPathName().toStdString(),
                             "-e", "trace=read", "-e", "inject=read:error=EIO"};
            reason = std::strerror(EIO);
        }

        Program program;
        std::set<std::string> told;
        const ::Window main = startAndAnswer(program, launch, &told);
        ASSERT_NE(main, 0u);
        EXPECT_EQ(told.count(QMRenderMgrComponent::kUnreadableDefaultTitle), 1u);
        EXPECT_EQ(told.count(QMRenderMgrComponent::kDamagedDefaultTitle), 0u);
        if (c.quit == Quit::keys) {
            quitWithKeys(main);
            EXPECT_TRUE(answerQuitAnyway()) << "the quit did not say this session was not kept";
        } else {
            ASSERT_TRUE(program.signal(SIGTERM));
        }
        EXPECT_EQ(program.waitForExit(60000), 0);
        program.kill();

        EXPECT_TRUE(bytesOf(file) == preset) << "the default preset was written over";
        struct stat info {};
        ASSERT_EQ(::stat(file.getFullPathName().toRawUTF8(), &info), 0);
        if (c.fault == Fault::modeZeroAsOrdinaryUser) {
            EXPECT_EQ(info.st_mode & 07777, 0u);
        }
        if (c.quit == Quit::signal) {
            const juce::String said = errors.loadFileAsString();
            EXPECT_TRUE(said.contains("\"" + file.getFullPathName() + "\"") && said.contains(reason)) << said;
        }
        folder.deleteRecursively();
    }
}

// Without an audio device nothing renders: the volumes a preset holds are still those that
// are shown and saved. The quit writes the default preset's engine part byte for byte as it
// was (the strips' records differ only in the patch metadata's identifiers, which a strip
// makes anew), and with a named preset selected and nothing touched the quit asks nothing
// and leaves its file alone.
TEST_F(ProgramUnderFaults, AStartWithoutADeviceKeepsThePresetsAsTheyWere)
{
    const std::vector<uint8_t> preset = presetOfASessionWithADevice();
    ASSERT_FALSE(preset.empty());
    const juce::File defaultPreset = settingsFolder.getChildFile(QMRenderMgrComponent::kDefaultPresetName);
    const juce::File named = home.getChildFile("set.qm_preset");

    for (const bool namedSelected : {false, true}) {
        SCOPED_TRACE(namedSelected ? "a named preset selected" : "the default preset selected");
        settingsFolder.deleteRecursively();
        ASSERT_TRUE(settingsFolder.createDirectory().wasOk());
        ASSERT_TRUE(defaultPreset.replaceWithData(preset.data(), preset.size()));
        ASSERT_TRUE(named.replaceWithData(preset.data(), preset.size()));
        {
            QMAppPersistentProps store(QMAppPersistentProps::defaultApplicationName(),
                                       QMAppPersistentProps::defaultApplicationName());
            ASSERT_TRUE(store.setStringValue(
                "presets_list",
                quillmere::QMRecentPresetsList::write({defaultPreset.getFullPathName(), named.getFullPathName()})));
            ASSERT_TRUE(store.setStringValue("preset_selected", namedSelected ? "1" : "0"));
        }

        Program program;
        const ::Window main = startAndAnswer(program, launchWithoutDevice());
        ASSERT_NE(main, 0u);
        quitWithKeys(main);
        const int status = program.waitForExit(30000);
        EXPECT_EQ(x.findWindow("Unsaved preset changes"), 0u) << "the quit asked about changes nobody made";
        EXPECT_EQ(status, 0) << "the quit did not end the program";
        program.kill();

        EXPECT_TRUE(bytesOf(named) == preset) << "the named preset was written";
        const std::vector<uint8_t> after = bytesOf(defaultPreset);
        EXPECT_EQ(partsIn(after), 3);
        EXPECT_EQ(controlValuesIn(after), controlValuesIn(preset));
        EXPECT_TRUE(enginePartOf(after) == enginePartOf(preset)) << "the engine's part of the preset changed";
        EXPECT_TRUE(QMPresetFile::holdSamePreset(after, preset));
    }
    named.deleteFile();
}

// The settings folder on a small disk that fills after the start: a signal's quit cannot
// save the default preset (nor the settings). Standard error says which file and why, and
// so does the note made ready at the start, which the next start shows once.
TEST_F(ProgramUnderFaults, ASignalQuitOnAFullDiskLeavesItsNoteAndTheNextStartTellsIt)
{
    ASSERT_TRUE(settingsFolder.createDirectory().wasOk());
    const std::string target = settingsFolder.getFullPathName().toStdString();
    if (::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    struct Unmount {
        std::string where;
        ~Unmount() { ::umount2(where.c_str(), MNT_DETACH); }
    } unmount{target};

    const juce::File errors = home.getChildFile("program-stderr.txt");
    const juce::File defaultPreset = settingsFolder.getChildFile(QMRenderMgrComponent::kDefaultPresetName);
    const juce::File note = settingsFolder.getChildFile(VelmoraMainComponent::kNotKeptNoteName);
    Program program;
    ASSERT_NE(startAndAnswer(program, launchWithoutDevice(errors)), 0u);
    ASSERT_TRUE(defaultPreset.existsAsFile());
    // The disk fills up to its last byte.
    const juce::File filler = settingsFolder.getChildFile("filler");
    {
        const int fd = ::open(filler.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::vector<char> block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const char one = 'f';
        while (::write(fd, &one, 1) > 0) {
        }
        ::close(fd);
    }
    ASSERT_TRUE(program.signal(SIGTERM));
    EXPECT_EQ(program.waitForExit(60000), 0);
    program.kill();
    const juce::String reason = std::strerror(ENOSPC);
    const juce::String said = errors.loadFileAsString();
    EXPECT_TRUE(said.contains("\"" + defaultPreset.getFullPathName() + "\": " + reason)) << said;
    ASSERT_TRUE(filler.deleteFile());

    for (const bool told : {true, false}) {
        SCOPED_TRACE(told ? "next start" : "the start after");
        velmora_main_test::NoticeResponder dialogs;
        {
            VelmoraMainComponent main(false);
            velmora_main_test::HostWindow window(main, {40, 40, 1000, 700});
            velmora_main_test::settle();
            main.startEngineOnce();
            velmora_main_test::settle();
            main.userTriedToCloseWindow();
        }
        int notes = 0;
        for (const auto& request : dialogs.requests) {
            if (request.title != VelmoraMainComponent::kNotSavedTitle)
                continue;
            ++notes;
            EXPECT_TRUE(request.text.contains("\"" + defaultPreset.getFullPathName() + "\"")) << request.text;
            EXPECT_TRUE(request.text.contains(reason)) << request.text;
        }
        EXPECT_EQ(notes, told ? 1 : 0);
    }
    EXPECT_EQ(note.getSize(), 4096) << "the note is made ready again";
}

} // namespace
