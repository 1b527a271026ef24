#pragma once
// The standalone program's application object: owns the one main window. A second start
// of the program hands over to the running one and ends. Message thread only.

#include <memory>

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
    std::unique_ptr<VelmoraMainWindow> mainWindow;
    // Test aid only: set when VELMORA_TEST_MIDI_FEED names a file (see VelmoraTestMidiFeed).
    std::unique_ptr<VelmoraTestMidiFeed> midiFeed;
    bool shuttingDown = false;
    // A quit waits for the questions about unsaved populations; a second request meanwhile
    // asks nothing again.
    bool quitAsked = false;
};

// JUCE's application factory.
juce::JUCEApplicationBase* createApplication();

} // namespace quillmere
