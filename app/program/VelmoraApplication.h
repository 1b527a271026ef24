#pragma once
// The standalone program's application object: owns the one main window. One program runs
// per user: a second start with the same home folder asks the running program, through a
// socket in a folder only this user can reach, to bring its window to the front, says
// whether it answered, and ends, its arguments ignored; a start that cannot
// make its instance lock at all says so and does not run a second writer.
// Programs of other homes (two test runs on one machine) run side by side. A termination
// signal (SIGTERM, SIGHUP as its terminal closes, SIGINT) ends it as a quit does, asking
// nothing; a second one of the same kind ends it at once. Message thread only.

#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/program/VelmoraMainWindow.h"
#include "app/program/VelmoraTestMidiFeed.h"

namespace quillmere {

class Velmora_appApplication : public juce::JUCEApplication {
public:
    Velmora_appApplication();
    ~Velmora_appApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    VelmoraMainWindow* getMainWindow() const { return mainWindow.get(); }

private:
    void watchTerminationSignals();
    void endSessionOnSignal();
    void endWithoutStarting(bool anotherRuns);
    bool anyPopulationBreeds() const;
    // Ends the session once no population breeds any more, or at deadline.
    void endSessionWhenIdle(juce::uint32 deadline);
    static constexpr int kSignalPollMs = 50;
    void listenForFrontCalls();

    std::unique_ptr<VelmoraMainWindow> mainWindow;
    // Test aid only: set when VELMORA_TEST_MIDI_FEED names a file (see VelmoraTestMidiFeed).
    std::unique_ptr<VelmoraTestMidiFeed> midiFeed;
    bool shuttingDown = false;
    // A termination signal came: the session ends once the breeding cycles have.
    bool signalEnding = false;
    // A quit waits for the questions about unsaved populations; a second request meanwhile
    // asks nothing again.
    bool quitAsked = false;
    // The instance locks: exclusive locks on "~/.cache/velmora/instance.lock" and on the lock
    // file beside the settings folder, those that could be made, held for the program's life.
    std::vector<int> instanceLockFds;
    // Where a second start's call to come to the front arrives (-1 when none), and, when
    // none could be had, why (told on standard error and in the window at start).
    int frontCallFd = -1;
    juce::String frontCallProblem;
    // The read end of the pipe a termination signal writes to (-1 when none is watched).
    int signalReadFd = -1;
};

// JUCE's application factory.
juce::JUCEApplicationBase* createApplication();

} // namespace quillmere
