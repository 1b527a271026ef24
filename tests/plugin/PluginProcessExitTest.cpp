// A host process that exits with Velmora instances still open (a scanner that exits after
// opening an instance, a host's quick exit, a host that never closes what it opened) must end
// as it meant to: exit status 0, no signal. Each case runs the test host in a process of its
// own, which opens instances of both builds through their VST 2 entries and then calls
// exit(0) without closing them:
// - one instance only opened (as a scanner leaves it), one started and rendering;
// - the same while the host's audio thread still renders into the started instance as the
//   process exits (its blocks must not touch what the exit ends);
// - the instances of both libraries at once.
// The instance the exit ends is closed as a close would close it: the effect's set-up is in
// the default preset afterwards.

#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Vst2TestHost.h"
#include "support/TestSupport.h"

namespace {

using namespace velmora_plugin_test;

constexpr const char* kCaseVariable = "VELMORA_EXIT_CASE";
constexpr const char* kHomeVariable = "VELMORA_EXIT_HOME";

std::string ownProgram()
{
    char path[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// The host process of one case, in the home the parent made.
TEST(PluginProcessExit, HostRun)
{
    const char* caseName = std::getenv(kCaseVariable);
    if (caseName == nullptr)
        GTEST_SKIP() << "the run each case makes (see EveryCaseEndsWithStatusZero)";
    const std::string which = caseName;

    Library effectLib(effectLibrary());
    ASSERT_TRUE(effectLib.isLoaded());
    // The home the parent made, which outlives this process, with the test's default preset.
    const char* home = std::getenv(kHomeVariable);
    ASSERT_NE(home, nullptr);
    setenv("HOME", home, 1);
    ASSERT_TRUE(settingsFolder().createDirectory().wasOk());
    ASSERT_TRUE(quillmere::QMPresetFile::writeFile(defaultPresetFile(), sinePartPreset(), {}));
    // Opened only, as a scanner opens an instance to read its names.
    auto scanned = std::make_unique<Plugin>(effectLib);
    ASSERT_TRUE(scanned->isValid());
    scanned->dispatch(0);
    auto started = std::make_unique<Plugin>(effectLib);
    ASSERT_TRUE(started->isValid());
    started->start(48000.0, 256);
    ASSERT_FALSE(HasFatalFailure());
    started->render(256 * 16);

    std::unique_ptr<Library> synthLib;
    std::unique_ptr<Plugin> synth;
    if (which == "both-libraries") {
        synthLib = std::make_unique<Library>(instrumentLibrary());
        ASSERT_TRUE(synthLib->isLoaded());
        synth = std::make_unique<Plugin>(*synthLib);
        ASSERT_TRUE(synth->isValid());
        synth->start(48000.0, 256);
        ASSERT_FALSE(HasFatalFailure());
    }
    if (which == "audio-thread-running") {
        // The host's audio thread renders on into the instance while the process exits; it
        // is never joined (the process ends under it).
        static std::atomic<bool> rendering{false};
        void* record = started->record();
        const int inputs = started->inputCount;
        const int outputs = started->outputCount;
        std::thread([record, inputs, outputs] {
            std::vector<std::vector<float>> channels(8, std::vector<float>(256, 0.0f));
            float* in[8] = {};
            float* out[8] = {};
            for (int c = 0; c < inputs; ++c)
                in[c] = channels[static_cast<size_t>(c)].data();
            for (int c = 0; c < outputs; ++c)
                out[c] = channels[static_cast<size_t>(4 + c)].data();
            for (;;) {
                fieldAt<ProcessFunction>(record, 120)(record, in, out, 256);
                rendering.store(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }).detach();
        while (!rendering.load())
            std::this_thread::yield();
    }
    std::fflush(nullptr);
    // The instances stay open, as a host's would: the host keeps them to the end (reachable,
    // so a leak check at the exit counts nothing of them as lost).
    [[maybe_unused]] static Plugin* keptPlugins[3];
    [[maybe_unused]] static Library* keptLibrary;
    keptPlugins[0] = scanned.release();
    keptPlugins[1] = started.release();
    keptPlugins[2] = synth.release();
    keptLibrary = synthLib.release();
    std::exit(0);
}

TEST(PluginProcessExit, EveryCaseEndsWithStatusZero)
{
    for (const char* which : {"opened-and-started", "audio-thread-running", "both-libraries"}) {
        SCOPED_TRACE(which);
        const std::string home = velmora_test::makeTempFolder();
        setenv(kCaseVariable, which, 1);
        setenv(kHomeVariable, home.c_str(), 1);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::string program = ownProgram();
            execl(program.c_str(), program.c_str(), "--gtest_filter=PluginProcessExit.HostRun",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_FALSE(WIFSIGNALED(status)) << "the host died of signal " << WTERMSIG(status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the host's exit failed (its output is above)";

        // The started effect was ended as a close ends it: its set-up went into the default
        // preset, which reads as a preset.
        quillmere::QMPresetFileContents saved;
        const juce::File preset = juce::File(home)
                                      .getChildFile(".config/QuillMere_Velmora_free_1")
                                      .getChildFile(quillmere::QMRenderMgrComponent::kDefaultPresetName);
        EXPECT_EQ(quillmere::QMPresetFile::readFile(preset, saved), quillmere::QMPresetFile::Status::ok);
        EXPECT_FALSE(saved.strips.empty()) << "what the exit saved is not the instance's set-up";
    }
    unsetenv(kCaseVariable);
    unsetenv(kHomeVariable);
}

} // namespace
