#include "app/program/VelmoraApplication.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "app/VelmoraMainComponent.h"
#include "app/program/VelmoraTestMidiFeed.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"

namespace quillmere {

namespace {

// Takes the user's instance lock; -1 when another program of this home holds it. A lock
// that cannot be made at all (no writable home) lets the program start: it then works
// without one rather than not at all.
int takeInstanceLock(bool* heldElsewhere)
{
    *heldElsewhere = false;
    // Made inside the home only: a home that is not there is not the program's to make.
    const juce::File home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const juce::File cache = home.getChildFile(".cache");
    const juce::File folder = cache.getChildFile("velmora");
    if (!home.isDirectory() || (!cache.isDirectory() && !cache.createDirectory().wasOk())
        || !folder.createDirectory().wasOk())
        return -1;
    const int fd = ::open(folder.getChildFile("instance.lock").getFullPathName().toRawUTF8(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *heldElsewhere = errno == EWOULDBLOCK;
        ::close(fd);
        return -1;
    }
    return fd;
}

const int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The write end of the pipe that hands a termination signal to the message thread. Left
// open for the program's life, so a signal arriving late never writes into a reused fd.
int signalWriteFd = -1;

void onTerminationSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalWriteFd, &byte, 1);
    errno = saved;
}

} // namespace

Velmora_appApplication::Velmora_appApplication() = default;

Velmora_appApplication::~Velmora_appApplication()
{
    if (instanceLockFd >= 0)
        ::close(instanceLockFd);
}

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
    // JUCE's own lock is one per machine; ours, taken in initialise, is one per user.
    return true;
}

void Velmora_appApplication::initialise(const juce::String&)
{
    bool heldElsewhere = false;
    instanceLockFd = takeInstanceLock(&heldElsewhere);
    if (heldElsewhere) {
        shuttingDown = true;
        juce::JUCEApplicationBase::quit();
        return;
    }
    watchTerminationSignals();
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
    if (signalReadFd >= 0) {
        // From here on a signal ends the program at once, as it did before it was watched.
        for (const int signal : kTerminationSignals)
            std::signal(signal, SIG_DFL);
        juce::LinuxEventLoop::unregisterFdCallback(signalReadFd);
    }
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
    // Populations with unsaved work are asked for first, then a named preset's changes,
    // then a save that failed; Cancel in any keeps the program running. Then the one save of
    // the settings and preset, whichever way the quit came.
    const juce::Component::SafePointer<VelmoraMainComponent> safe(main);
    main->getWorkspace()->askToCloseAllPopulationWindows([this, safe](bool mayQuit) {
        if (!mayQuit || safe == nullptr) {
            quitAsked = false;
            if (mayQuit)
                juce::JUCEApplicationBase::quit();
            return;
        }
        safe->askToQuit([this, safe](bool quitNow) {
            quitAsked = false;
            if (!quitNow)
                return;
            if (safe != nullptr)
                safe->userTriedToCloseWindow();
            juce::JUCEApplicationBase::quit();
        });
    });
}

void Velmora_appApplication::watchTerminationSignals()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    signalReadFd = fds[0];
    signalWriteFd = fds[1];
    juce::LinuxEventLoop::registerFdCallback(signalReadFd, [this](int fd) {
        char bytes[16];
        while (::read(fd, bytes, sizeof bytes) > 0) {
        }
        endSessionOnSignal();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // The handler is taken back as it runs: a second signal of the kind ends the program at
    // once, for a user who does not want to wait for the save.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (const int signal : kTerminationSignals)
        sigaction(signal, &action, nullptr);
}

void Velmora_appApplication::endSessionOnSignal()
{
    if (shuttingDown)
        return;
    // Whoever sent the signal waits for no answers: unsaved populations go to their recovery
    // files, and the settings and preset are saved as at any quit.
    if (VelmoraMainComponent* main = mainWindow ? mainWindow->getMainComponent() : nullptr) {
        main->userTriedToCloseWindow();
        main->keepWhatCanBeKeptUnasked();
    }
    juce::JUCEApplicationBase::quit();
}

juce::JUCEApplicationBase* createApplication()
{
    return new Velmora_appApplication();
}

} // namespace quillmere
