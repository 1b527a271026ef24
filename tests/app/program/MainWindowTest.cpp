// The standalone program's main window in a real window on the test display (its main
// component built in the plug-in form, so no sound system is touched): the title, the
// window sized as its content plus the frame whatever size it is given, the content's
// limits with and without the librarian, the close button's one-shot save. And the program
// itself, started twice with the same home: the second start ends while the first runs on;
// a program of another home starts beside it. A termination signal ends the program as a
// quit does, with its settings saved; one that cannot save says so on standard error and at
// the next start, once.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/VelmoraFooter.h"
#include "app/VelmoraMainComponent.h"
#include "app/main/MainComponentRig.h"
#include "app/program/VelmoraMainWindow.h"
#include "support/BuildPaths.h"
#include "support/UiTestSupport.h"
#include "ui/banks/QMBankMgrComponent.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"

using quillmere::VelmoraMainComponent;
using quillmere::VelmoraMainWindow;
using namespace velmora_ui_test;
using velmora_main_test::settle;

namespace {

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        quillmere::VelmoraFooter::setEndpoints({});
    }
    static bool fitsContent(VelmoraMainWindow& window)
    {
        const auto frame = window.getContentComponentBorder();
        auto* content = window.getContentComponent();
        return window.getWidth() == content->getWidth() + frame.getLeftAndRight()
               && window.getHeight() == content->getHeight() + frame.getTopAndBottom();
    }
    // The program started from here plays on ALSA's null device, with this test's HOME and
    // display.
    static void useAlsaNullDevice()
    {
        const char* configHome = std::getenv("XDG_CONFIG_HOME");
        ASSERT_NE(configHome, nullptr);
        const juce::File asoundrc = juce::File(juce::String(configHome)).getChildFile("alsa/asoundrc");
        ASSERT_TRUE(asoundrc.getParentDirectory().createDirectory());
        ASSERT_TRUE(asoundrc.replaceWithText("pcm.!default { type null }\n"));
    }
};

TEST_F(MainWindow, KeepsItsSizeToTheContentWithinTheContentsLimits)
{
    VelmoraMainWindow window(false);
    settle();
    EXPECT_EQ(window.getName(), "Velmora 1.4");
    VelmoraMainComponent* main = window.getMainComponent();
    ASSERT_NE(main, nullptr);
    const auto frame = window.getContentComponentBorder();
    ASSERT_GT(frame.getTop(), 0) << "the title bar";

    // The first content size (800 x 360) is below the librarian's minimum of 900 x 500.
    EXPECT_TRUE(fitsContent(window));
    EXPECT_EQ(main->getWidth(), 900);
    EXPECT_EQ(main->getHeight(), 500);
    auto* limits = window.getConstrainer();
    ASSERT_NE(limits, nullptr);
    EXPECT_EQ(limits->getMinimumWidth(), 900 + frame.getLeftAndRight());
    EXPECT_EQ(limits->getMinimumHeight(), 500 + frame.getTopAndBottom());
    EXPECT_EQ(limits->getMaximumWidth(), 4096 + frame.getLeftAndRight());

    struct Case {
        int w, h, contentW, contentH;
    };
    const int fw = frame.getLeftAndRight(), fh = frame.getTopAndBottom();
    for (const Case c : {Case{1200 + fw, 800 + fh, 1200, 800}, Case{300, 200, 900, 500}}) {
        SCOPED_TRACE(juce::String(c.w) + "x" + juce::String(c.h));
        window.setBoundsConstrained({30, 30, c.w, c.h});
        settle();
        EXPECT_TRUE(fitsContent(window));
        EXPECT_EQ(main->getWidth(), c.contentW);
        EXPECT_EQ(main->getHeight(), c.contentH);
    }

    // Without the librarian the window is exactly as wide as the column.
    main->toggleBankManager();
    settle();
    const int bar = main->getWorkspace()->getHeight() >= main->getViewport()->getHeight()
                        ? main->getViewport()->getVerticalScrollBar().getWidth()
                        : 0;
    EXPECT_EQ(limits->getMinimumWidth(), 550 + bar + fw);
    EXPECT_EQ(limits->getMaximumWidth(), 550 + bar + fw);
    EXPECT_EQ(limits->getMinimumHeight(), 375 + fh);
    EXPECT_EQ(main->getWidth(), 550 + bar);
    EXPECT_TRUE(fitsContent(window));
    window.setBoundsConstrained({30, 30, 1000, 600});
    settle();
    EXPECT_EQ(main->getWidth(), 550 + bar);
    EXPECT_TRUE(fitsContent(window));
    snapshot(window, "column_only");

    main->toggleBankManager();
    settle();
    EXPECT_EQ(limits->getMinimumWidth(), 900 + fw);
    EXPECT_TRUE(fitsContent(window));
    EXPECT_TRUE(main->getLibrarian() != nullptr && main->getLibrarian()->isVisible());
}

TEST_F(MainWindow, CloseButtonSavesOnceWithoutAnApplication)
{
    quillmere::QMAppPersistentProps store(quillmere::QMAppPersistentProps::defaultApplicationName(),
                                          quillmere::QMAppPersistentProps::defaultApplicationName());
    store.setStringValue(VelmoraMainComponent::kAppValuesKey, "");
    VelmoraMainWindow window(false);
    settle();
    window.closeButtonPressed();
    EXPECT_TRUE(window.getMainComponent()->isShutDownDone());
    const juce::String saved = store.getStringValue(VelmoraMainComponent::kAppValuesKey);
    EXPECT_TRUE(saved.contains("dimension_settings"));
    window.setBounds(10, 10, 1111, 700);
    window.closeButtonPressed();
    EXPECT_EQ(store.getStringValue(VelmoraMainComponent::kAppValuesKey), saved);
}

TEST_F(MainWindow, ASecondStartOfTheProgramEndsWhileTheFirstRunsOn)
{
    useAlsaNullDevice();
    quillmere::QMAppPersistentProps store(quillmere::QMAppPersistentProps::defaultApplicationName(),
                                          quillmere::QMAppPersistentProps::defaultApplicationName());
    store.getSettingsFile().deleteFile();

    juce::ChildProcess first;
    ASSERT_TRUE(first.start(juce::StringArray{velmora_build_paths::program()}, 0));
    // Its main component saves the settings once it is built.
    ASSERT_TRUE(waitUntil([&] { return store.getSettingsFile().existsAsFile(); }, 60000));
    pump(500);
    ASSERT_TRUE(first.isRunning());

    // The second start says why it ends, and has the running program come to the front.
    juce::ChildProcess second;
    ASSERT_TRUE(second.start(juce::StringArray{velmora_build_paths::program(), "--ignored"},
                             juce::ChildProcess::wantStdErr));
    const juce::String said = second.readAllProcessOutput();
    EXPECT_TRUE(second.waitForProcessToFinish(60000));
    EXPECT_TRUE(said.contains("Velmora is already running for the home folder")) << said;
    EXPECT_TRUE(said.contains("its window was brought to the front")) << said;
    EXPECT_TRUE(first.isRunning());

    // A program of another home (another user, another test run on this machine) starts
    // beside it and runs until it is stopped.
    const juce::File otherHome = juce::File::createTempFile("velmora-other-home");
    ASSERT_TRUE(otherHome.createDirectory());
    const juce::File otherConfig = otherHome.getChildFile(".config");
    ASSERT_TRUE(otherConfig.getChildFile("alsa").createDirectory());
    ASSERT_TRUE(otherConfig.getChildFile("alsa/asoundrc").replaceWithText("pcm.!default { type null }\n"));
    juce::ChildProcess other;
    ASSERT_TRUE(other.start(juce::StringArray{"/usr/bin/env", "HOME=" + otherHome.getFullPathName(),
                                              "XDG_CONFIG_HOME=" + otherConfig.getFullPathName(),
                                              velmora_build_paths::program()},
                            0));
    const juce::File otherSettings = otherConfig.getChildFile(store.getSettingsFile().getParentDirectory().getFileName())
                                         .getChildFile(store.getSettingsFile().getFileName());
    EXPECT_TRUE(waitUntil([&] { return otherSettings.existsAsFile() || !other.isRunning(); }, 60000));
    EXPECT_TRUE(other.isRunning()) << "a program of another home was refused";
    EXPECT_TRUE(first.isRunning());
    other.kill();
    other.waitForProcessToFinish(10000);
    otherHome.deleteRecursively();
    first.kill();
    first.waitForProcessToFinish(10000);
}

// A home where no instance lock can be made (the cache folder and the folder that holds
// the settings folder are plain files): the program cannot tell whether another copy
// writes the same files, says so and does not start; it never makes a main window.
TEST_F(MainWindow, WithoutAPlaceForTheInstanceLockTheProgramSaysSoAndDoesNotStart)
{
    const juce::File home = juce::File::createTempFile("velmora-lockless-home");
    ASSERT_TRUE(home.createDirectory());
    ASSERT_TRUE(home.getChildFile(".cache").replaceWithText("a file where the cache folder would be"));
    ASSERT_TRUE(home.getChildFile(".config").replaceWithText("a file where the settings would be"));
    const juce::File said = home.getChildFile("stderr.txt");
    const std::string program = velmora_build_paths::program();
    const std::string homeVariable = "HOME=" + home.getFullPathName().toStdString();
    const std::string configVariable = "XDG_CONFIG_HOME=" + home.getChildFile(".config").getFullPathName().toStdString();
    std::vector<std::string> environment{homeVariable, configVariable};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0)
            environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, said.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_TRUE(waitUntil([&] { return said.loadFileAsString().contains("could not make its instance lock"); }, 60000))
        << said.loadFileAsString();
    EXPECT_TRUE(said.loadFileAsString().contains("It does not start")) << said.loadFileAsString();
    // It waits with its message for the user; it never got to a main window or settings.
    pump(1000);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended without showing the message";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    EXPECT_TRUE(home.getChildFile(".config").existsAsFile());
    home.deleteRecursively();
}

TEST_F(MainWindow, ATerminationSignalEndsTheProgramAsAQuitDoes)
{
    useAlsaNullDevice();
    quillmere::QMAppPersistentProps store(quillmere::QMAppPersistentProps::defaultApplicationName(),
                                          quillmere::QMAppPersistentProps::defaultApplicationName());
    const std::string program = velmora_build_paths::program();
    // Sent by the system as it shuts down, by the terminal as it closes, by Ctrl+C.
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        store.getSettingsFile().deleteFile();
        pid_t pid = 0;
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        ASSERT_TRUE(waitUntil([&] { return store.getSettingsFile().existsAsFile(); }, 60000));
        pump(1000);
        // The window's place and the like are saved as the program ends, not before.
        EXPECT_TRUE(store.getStringValue(VelmoraMainComponent::kAppValuesKey).isEmpty());
        ASSERT_EQ(kill(pid, signal), 0);
        int status = 0;
        const bool ended = waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(ended) << "the program ran on";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "ended by the signal" : "ended with an error");
        EXPECT_TRUE(store.getStringValue(VelmoraMainComponent::kAppValuesKey).contains("dimension_settings"))
            << "the settings were not saved";
    }
}

} // namespace

namespace {

// A quit by a signal asks nothing: when the default preset cannot be written (a folder
// stands where it goes), the program says so on standard error and leaves a note, which
// the next start shows once.
TEST_F(MainWindow, ASignalQuitThatCannotSaveTellsStandardErrorAndTheNextStartOnce)
{
    useAlsaNullDevice();
    quillmere::QMAppPersistentProps store(quillmere::QMAppPersistentProps::defaultApplicationName(),
                                          quillmere::QMAppPersistentProps::defaultApplicationName());
    const juce::File folder = store.getSettingsFile().getParentDirectory();
    folder.deleteRecursively();
    const juce::File defaultPreset = folder.getChildFile("default_preset");
    const juce::File errors = testHome().getChildFile("program-stderr.txt");
    errors.deleteFile();

    const std::string program = velmora_build_paths::program();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_TRUE(waitUntil([&] { return store.getSettingsFile().existsAsFile() && defaultPreset.existsAsFile(); }, 60000));
    pump(1000);
    ASSERT_TRUE(defaultPreset.deleteFile());
    ASSERT_TRUE(defaultPreset.createDirectory().wasOk());
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    const bool ended = waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "the program ran on";
    const juce::String said = errors.loadFileAsString();
    EXPECT_TRUE(said.contains(defaultPreset.getFullPathName()) && said.contains("Is a directory")) << said;
    ASSERT_TRUE(defaultPreset.deleteRecursively());

    // The next start says it once.
    for (const bool told : {true, false}) {
        SCOPED_TRACE(told ? "next start" : "the start after");
        velmora_main_test::NoticeResponder dialogs;
        {
            VelmoraMainComponent main(false);
            velmora_main_test::HostWindow window(main, {40, 40, 1000, 700});
            settle();
            main.startEngineOnce();
            settle();
            main.userTriedToCloseWindow();
        }
        int notes = 0;
        for (const auto& request : dialogs.requests) {
            if (request.title != VelmoraMainComponent::kNotSavedTitle)
                continue;
            ++notes;
            EXPECT_TRUE(request.text.contains(defaultPreset.getFullPathName())) << request.text;
            EXPECT_TRUE(request.text.contains("Is a directory")) << request.text;
        }
        EXPECT_EQ(notes, told ? 1 : 0);
    }
}

} // namespace

namespace {

// The program started with its standard error going to a file, in this test's environment
// with HOME (and the settings folder's parent) replaced when home is given. It plays on
// ALSA's null device and keeps off the JACK server the other tests share: a program this
// test stops would stall that server, which waits for each of its clients in turn, and
// with it every other test's device calls (a JACK client's close waited on it for good).
pid_t startProgramTelling(const juce::File& said, const juce::File& home = {})
{
    const std::string program = velmora_build_paths::program();
    std::vector<std::string> environment;
    if (home != juce::File()) {
        environment.push_back("HOME=" + home.getFullPathName().toStdString());
        environment.push_back("XDG_CONFIG_HOME=" + home.getChildFile(".config").getFullPathName().toStdString());
    }
    environment.push_back("JACK_DEFAULT_SERVER=velmora-no-server-" + std::to_string(getpid()));
    environment.push_back("JACK_NO_START_SERVER=1");
    const auto replaced = [&home](const char* e) {
        if (std::strncmp(e, "JACK_DEFAULT_SERVER=", 20) == 0 || std::strncmp(e, "JACK_NO_START_SERVER=", 21) == 0)
            return true;
        return home != juce::File() && (std::strncmp(e, "HOME=", 5) == 0 || std::strncmp(e, "XDG_CONFIG_HOME=", 16) == 0);
    };
    for (char** e = environ; *e != nullptr; ++e)
        if (!replaced(*e))
            environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, said.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stopProgram(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGCONT);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A listening socket of another user at path (in a folder made that user's), as any local
// process could put there before the program starts; the fd, -1 when it cannot be made.
int squat(const juce::File& folder, uid_t user)
{
    // A socket is no file to juce::File: the one a program left is removed by name.
    unlink(folder.getChildFile("socket").getFullPathName().toRawUTF8());
    folder.deleteRecursively();
    if (!folder.createDirectory() || chmod(folder.getFullPathName().toRawUTF8(), 0700) != 0)
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder.getChildFile("socket").getFullPathName().toStdString();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0
        || chown(path.c_str(), user, user) != 0 || chown(folder.getFullPathName().toRawUTF8(), user, user) != 0)
        return -1;
    return fd;
}

// A second start says the running program's window came to the front only when that
// program answered: not when someone else took the channel first (the running program says
// so at its start), not when the running program is stopped, and it does when the home is
// reached through a symbolic link.
TEST_F(MainWindow, ASecondStartSaysItBroughtTheWindowToTheFrontOnlyWhenTheProgramAnswered)
{
    useAlsaNullDevice();
    quillmere::QMAppPersistentProps store(quillmere::QMAppPersistentProps::defaultApplicationName(),
                                          quillmere::QMAppPersistentProps::defaultApplicationName());
    const juce::File home = juce::File("~");
    const juce::File channel = home.getChildFile(".cache/velmora/front");
    const juce::File firstSaid = testHome().getChildFile("first-stderr.txt");
    const juce::File secondSaid = testHome().getChildFile("second-stderr.txt");
    const char* const claim = "its window was brought to the front";
    // The second start ends at once when answered; when not, it waits with its message
    // for the user, and its words on standard error are what is checked.
    auto secondStart = [&](const juce::File& asHome) {
        secondSaid.deleteFile();
        const pid_t second = startProgramTelling(secondSaid, asHome);
        EXPECT_GT(second, 0);
        EXPECT_TRUE(waitUntil([&] { return secondSaid.loadFileAsString().contains("is already running"); }, 60000));
        stopProgram(second);
        return secondSaid.loadFileAsString();
    };
    auto startFirst = [&] {
        store.getSettingsFile().deleteFile();
        const pid_t first = startProgramTelling(firstSaid);
        EXPECT_GT(first, 0);
        EXPECT_TRUE(waitUntil([&] { return store.getSettingsFile().existsAsFile(); }, 60000));
        pump(500);
        return first;
    };

    {
        SCOPED_TRACE("another user took the channel first");
        const int squatter = squat(channel, 65534);
        ASSERT_GE(squatter, 0) << strerror(errno);
        const pid_t first = startFirst();
        const juce::String told = firstSaid.loadFileAsString();
        EXPECT_TRUE(told.contains("Velmora cannot listen for a second start in " + channel.getFullPathName())) << told;
        const juce::String said = secondStart({});
        EXPECT_FALSE(said.contains(claim)) << said;
        EXPECT_TRUE(said.contains("could not be asked to bring its window to the front")) << said;
        EXPECT_LT(accept(squatter, nullptr, nullptr), 0) << "the other user's socket was called";
        stopProgram(first);
        close(squatter);
        unlink(channel.getChildFile("socket").getFullPathName().toRawUTF8());
        channel.deleteRecursively();
    }
    {
        SCOPED_TRACE("the running program does not answer");
        const pid_t first = startFirst();
        EXPECT_FALSE(firstSaid.loadFileAsString().contains("cannot listen")) << firstSaid.loadFileAsString();
        ASSERT_EQ(kill(first, SIGSTOP), 0);
        const juce::String said = secondStart({});
        EXPECT_FALSE(said.contains(claim)) << said;
        EXPECT_TRUE(said.contains("did not answer")) << said;
        ASSERT_EQ(kill(first, SIGCONT), 0);

        SCOPED_TRACE("the home reached through a symbolic link");
        const juce::File link = testHome().getSiblingFile(testHome().getFileName() + "-link");
        link.deleteFile();
        ASSERT_EQ(symlink(home.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
        const juce::String linked = secondStart(link);
        EXPECT_TRUE(linked.contains(claim)) << linked;
        link.deleteFile();
        stopProgram(first);
    }
}

} // namespace
