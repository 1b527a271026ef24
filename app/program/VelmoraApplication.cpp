#include "app/program/VelmoraApplication.h"

#include "app/VelmoraMainComponent.h"
#include "app/program/VelmoraTestMidiFeed.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"

namespace quillmere {

Velmora_appApplication::Velmora_appApplication() = default;
Velmora_appApplication::~Velmora_appApplication() = default;

const juce::String Velmora_appApplication::getApplicationName()
{
    return "Velmora";
}

const juce::String Velmora_appApplication::getApplicationVersion()
{
    return "1.4.0";
}

bool Velmora_appApplication::moreThanOneInstanceAllowed()
{
    return false;
}

void Velmora_appApplication::initialise(const juce::String&)
{
    // A reset asked for with Shift held is answered before the main component reads the
    // settings folder.
    VelmoraMainComponent::askForSettingsReset(juce::ModifierKeys::getCurrentModifiersRealtime().isShiftDown(),
                                              [this] {
                                                  if (shuttingDown)
                                                      return;
                                                  mainWindow = std::make_unique<VelmoraMainWindow>(true);
                                                  if (VelmoraMainComponent* main = mainWindow->getMainComponent())
                                                      midiFeed = VelmoraTestMidiFeed::fromEnvironment(
                                                          main->getDeviceManager());
                                              });
}

void Velmora_appApplication::shutdown()
{
    shuttingDown = true;
    // Before the window: the feed talks to the main component's device manager.
    midiFeed.reset();
    mainWindow.reset();
}

void Velmora_appApplication::anotherInstanceStarted(const juce::String&) {}

void Velmora_appApplication::systemRequestedQuit()
{
    VelmoraMainComponent* main = mainWindow ? mainWindow->getMainComponent() : nullptr;
    if (main == nullptr || main->getWorkspace() == nullptr) {
        juce::JUCEApplicationBase::quit();
        return;
    }
    if (quitAsked)
        return;
    quitAsked = true;
    // Populations with unsaved work are asked for first; Cancel keeps the program running.
    // Then the one save of the settings and preset, whichever way the quit came.
    const juce::Component::SafePointer<VelmoraMainComponent> safe(main);
    main->getWorkspace()->askToCloseAllPopulationWindows([this, safe](bool mayQuit) {
        quitAsked = false;
        if (!mayQuit)
            return;
        if (safe != nullptr)
            safe->userTriedToCloseWindow();
        juce::JUCEApplicationBase::quit();
    });
}

juce::JUCEApplicationBase* createApplication()
{
    return new Velmora_appApplication();
}

} // namespace quillmere
