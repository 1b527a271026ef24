#include "app/program/VelmoraApplication.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/VelmoraMainComponent.h"
#include "app/program/VelmoraTestMidiFeed.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/workspace/QMPopulationControlComponent.h"
#include "ui/workspace/QMPopulationDisplayComponent.h"
#include "ui/workspace/QMPopulationRecovery.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"

namespace quillmere {

namespace {

enum class LockState { taken, heldElsewhere, unavailable };

// The running program's answer to a second start: its window came to the front.
constexpr char kFrontCallAnswer = 1;
// How long a second start waits for that answer (a busy message thread answers late).
constexpr int kFrontCallAnswerWaitMs = 10000;

// An exclusive lock on file, made when missing (an existing one is locked even where it
// cannot be written); fd receives it when taken.
LockState lockFile(const juce::File& file, int* fd)
{
    *fd = -1;
    // Its folder is made inside the home only: a home that is not there is not the
    // program's to make (createDirectory makes every missing folder above it).
    const juce::File home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const juce::File folder = file.getParentDirectory();
    if (!folder.isDirectory() && (!home.isDirectory() || !folder.isAChildOf(home) || !folder.createDirectory().wasOk()))
        return LockState::unavailable;
    const std::string path = file.getFullPathName().toStdString();
    int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (opened < 0)
        opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened < 0)
        return LockState::unavailable;
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(opened);
        return held ? LockState::heldElsewhere : LockState::unavailable;
    }
    *fd = opened;
    return LockState::taken;
}

// The user's instance locks: one in the cache folder and one beside the settings folder, so
// that a home whose cache cannot be written still lets one program in. Taken wherever they
// can be made; held elsewhere when another program of this home holds either.
LockState takeInstanceLocks(std::vector<int>* fds)
{
    // Without a home there is nothing of the user's to write over (the settings cannot be
    // kept, and the start says so): the program runs without a lock.
    if (!juce::File::getSpecialLocation(juce::File::userHomeDirectory).isDirectory())
        return LockState::taken;
    const juce::String settingsName = QMAppPersistentProps::defaultApplicationName();
    const juce::File settingsFolder =
        QMAppPersistentProps(settingsName, settingsName).getSettingsFile().getParentDirectory();
    const juce::File places[] = {
        juce::File("~/.cache/velmora").getChildFile("instance.lock"),
        settingsFolder.getParentDirectory().getChildFile(settingsFolder.getFileName() + ".lock"),
    };
    bool anyTaken = false;
    for (const juce::File& place : places) {
        int fd = -1;
        const LockState state = lockFile(place, &fd);
        if (state == LockState::heldElsewhere) {
            for (const int taken : *fds)
                ::close(taken);
            fds->clear();
            return state;
        }
        if (state == LockState::taken) {
            fds->push_back(fd);
            anyTaken = true;
        }
    }
    return anyTaken ? LockState::taken : LockState::unavailable;
}

// The channel through which a second start asks the running program of this home to come
// to the front: a socket "socket" in the folder "~/.cache/velmora/front", which is this
// user's own and open to nobody else (mode 0700, not a link), so no other user can listen
// in the program's place or call it. The folder is reached through the home as it is
// named, so a home reached through a symbolic link is the same home; the socket is named
// through the folder's descriptor (/proc/self/fd), which also keeps a long home path within
// a socket address.
juce::File frontCallFolder()
{
    return juce::File("~/.cache/velmora").getChildFile("front");
}

// The channel's folder, opened and checked; -1 and why when it is missing (and make is
// false or it cannot be made) or not this user's alone.
int openFrontCallFolder(bool make, juce::String* why)
{
    const juce::File folder = frontCallFolder();
    const std::string path = folder.getFullPathName().toStdString();
    // Made inside the home only, as the instance lock's folder is.
    const juce::File home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    if (make && !folder.getParentDirectory().isDirectory() && home.isDirectory() && folder.isAChildOf(home))
        folder.getParentDirectory().createDirectory();
    if (make && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = juce::String("it cannot be made (") + juce::String(std::strerror(errno)) + ")";
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ENOENT ? juce::String("it does not exist")
                               : juce::String("it cannot be opened (") + juce::String(std::strerror(errno)) + ")";
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        *why = "it is not this user's own folder closed to others (owner " + juce::String(static_cast<int>(info.st_uid))
               + ", mode " + juce::String::formatted("%04o", static_cast<unsigned>(info.st_mode & 07777)) + ")";
        ::close(fd);
        return -1;
    }
    return fd;
}

sockaddr_un frontCallAddress(int folderFd)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/socket", folderFd);
    return address;
}

// The user id of the process at the other end of a connected socket; -1 when unknown.
long peerUserId(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return -1;
    return static_cast<long>(credentials.uid);
}

// A second start asks the running program to bring its window to the front. True only when
// that program answered that it did; otherwise why receives what happened.
bool callRunningProgramToFront(juce::String* why)
{
    const int folderFd = openFrontCallFolder(false, why);
    if (folderFd < 0) {
        *why = "its channel " + frontCallFolder().getFullPathName() + " cannot be used: " + *why;
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool answered = false;
    if (fd < 0) {
        *why = juce::String("no socket could be made (") + juce::String(std::strerror(errno)) + ")";
    } else {
        const sockaddr_un address = frontCallAddress(folderFd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            *why = "nothing listens on " + frontCallFolder().getChildFile("socket").getFullPathName() + " ("
                   + juce::String(std::strerror(errno)) + ")";
        } else if (peerUserId(fd) != static_cast<long>(::geteuid())) {
            *why = "what listens on " + frontCallFolder().getChildFile("socket").getFullPathName()
                   + " belongs to another user";
        } else {
            pollfd waiting{fd, POLLIN, 0};
            char byte = 0;
            int ready = 0;
            do
                ready = ::poll(&waiting, 1, kFrontCallAnswerWaitMs);
            while (ready < 0 && errno == EINTR);
            answered = ready > 0 && ::recv(fd, &byte, 1, 0) == 1 && byte == kFrontCallAnswer;
            if (!answered)
                *why = ready == 0 ? "it did not answer within " + juce::String(kFrontCallAnswerWaitMs / 1000) + " s"
                                  : juce::String("it did not answer");
        }
        ::close(fd);
    }
    ::close(folderFd);
    return answered;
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
    // While the instance lock is still held: the socket is this program's to remove.
    if (frontCallFd >= 0)
        frontCallFolder().getChildFile("socket").deleteFile();
    for (const int fd : instanceLockFds)
        ::close(fd);
    if (frontCallFd >= 0)
        ::close(frontCallFd);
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
    const LockState lock = takeInstanceLocks(&instanceLockFds);
    if (lock != LockState::taken) {
        shuttingDown = true;
        endWithoutStarting(lock == LockState::heldElsewhere);
        return;
    }
    listenForFrontCalls();
    watchTerminationSignals();
    // A reset asked for with Shift held is answered before the main component reads the
    // settings folder.
    VelmoraMainComponent::askForSettingsReset(juce::ModifierKeys::getCurrentModifiersRealtime().isShiftDown(),
                                              [this] {
                                                  if (shuttingDown)
                                                      return;
                                                  mainWindow = std::make_unique<VelmoraMainWindow>(true);
                                                  if (VelmoraMainComponent* main = mainWindow->getMainComponent()) {
                                                      midiFeed = VelmoraTestMidiFeed::fromEnvironment(
                                                          main->getDeviceManager());
                                                      if (frontCallProblem.isNotEmpty())
                                                          QMDialogs::showMessage(QMDialogs::Icon::warning, "Velmora",
                                                                                 frontCallProblem, main, {});
                                                  }
                                              });
}

void Velmora_appApplication::shutdown()
{
    shuttingDown = true;
    if (frontCallFd >= 0)
        juce::LinuxEventLoop::unregisterFdCallback(frontCallFd);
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

void Velmora_appApplication::endWithoutStarting(bool anotherRuns)
{
    const juce::String home = juce::File("~").getFullPathName();
    if (anotherRuns) {
        // The user sees the program they already have, and the terminal says why no second
        // one came and whether that program came to the front.
        juce::String why;
        const bool answered = callRunningProgramToFront(&why);
        if (answered) {
            std::fprintf(stderr, "Velmora is already running for the home folder %s; its window was brought to the front.\n",
                         home.toRawUTF8());
            std::fflush(stderr);
            juce::JUCEApplicationBase::quit();
            return;
        }
        std::fprintf(stderr,
                     "Velmora is already running for the home folder %s, but it could not be asked to bring its "
                     "window to the front: %s.\n",
                     home.toRawUTF8(), why.toRawUTF8());
        std::fflush(stderr);
        QMDialogs::showMessage(QMDialogs::Icon::info, "Velmora",
                               "Velmora is already running for the home folder " + home
                                   + ". Only one copy runs at a time, so that the two never overwrite each "
                                     "other's settings, presets and banks.\n\nIts window could not be brought to "
                                     "the front: "
                                   + why + ".",
                               nullptr, [] { juce::JUCEApplicationBase::quit(); });
        return;
    }
    // Without a lock nothing tells whether another copy writes the same files.
    const juce::String text = "Velmora could not make its instance lock in \"" + home
                              + "/.cache/velmora\" nor beside its settings folder, so it cannot tell whether "
                                "another copy already runs for this home folder. It does not start, so that "
                                "two copies never overwrite each other's settings, presets and banks. Make one "
                                "of these folders writable and start it again.";
    std::fprintf(stderr, "%s\n", text.toRawUTF8());
    std::fflush(stderr);
    QMDialogs::showMessage(QMDialogs::Icon::warning, "Velmora", text, nullptr,
                           [] { juce::JUCEApplicationBase::quit(); });
}

void Velmora_appApplication::listenForFrontCalls()
{
    // Without a home no lock was taken either: programs without one run side by side, and
    // a second start has no one to call.
    if (!juce::File::getSpecialLocation(juce::File::userHomeDirectory).isDirectory())
        return;
    juce::String why;
    const int folderFd = openFrontCallFolder(true, &why);
    if (folderFd >= 0) {
        // This program holds the instance lock: a socket left there is a dead program's, or
        // was put there by someone else; either way it is not to be answered for.
        ::unlinkat(folderFd, "socket", 0);
        frontCallFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_un address = frontCallAddress(folderFd);
        if (frontCallFd < 0 || ::bind(frontCallFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::listen(frontCallFd, 4) != 0) {
            why = juce::String("no socket can listen there (") + juce::String(std::strerror(errno)) + ")";
            if (frontCallFd >= 0)
                ::close(frontCallFd);
            frontCallFd = -1;
        }
        ::close(folderFd);
    }
    if (frontCallFd < 0) {
        frontCallProblem = "Velmora cannot listen for a second start in " + frontCallFolder().getFullPathName() + ": "
                           + why + ". A second start will not bring this window to the front; it will say so.";
        std::fprintf(stderr, "%s\n", frontCallProblem.toRawUTF8());
        std::fflush(stderr);
        return;
    }
    juce::LinuxEventLoop::registerFdCallback(frontCallFd, [this](int fd) {
        for (;;) {
            const int call = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (call < 0)
                break;
            // Only this user's programs are answered.
            if (peerUserId(call) == static_cast<long>(::geteuid()) && mainWindow != nullptr && !shuttingDown) {
                if (mainWindow->isMinimised())
                    mainWindow->setMinimised(false);
                mainWindow->toFront(true);
                [[maybe_unused]] const ssize_t written = ::send(call, &kFrontCallAnswer, 1, MSG_NOSIGNAL);
            }
            ::close(call);
        }
    });
}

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
    if (shuttingDown || signalEnding)
        return;
    signalEnding = true;
    // Breeding cycles are asked to stop, and their ends awaited from the message loop
    // (bounded), so that the populations are read whole and the window stays responsive
    // meanwhile.
    VelmoraMainComponent* main = mainWindow ? mainWindow->getMainComponent() : nullptr;
    if (QMRenderEngineDisplayComponent* workspace = main != nullptr ? main->getWorkspace() : nullptr)
        for (int i = 0; i < workspace->getPopulationWindowCount(); ++i)
            if (QMPopulationControlComponent* panel = workspace->getPopulationPanel(i))
                if (panel->isBreeding())
                    panel->getDisplay().stopBreeding();
    endSessionWhenIdle(juce::Time::getMillisecondCounter()
                       + static_cast<juce::uint32>(QMPopulationRecovery::kBreedingWaitLimitMs));
}

bool Velmora_appApplication::anyPopulationBreeds() const
{
    VelmoraMainComponent* main = mainWindow ? mainWindow->getMainComponent() : nullptr;
    QMRenderEngineDisplayComponent* workspace = main != nullptr ? main->getWorkspace() : nullptr;
    if (workspace == nullptr)
        return false;
    for (int i = 0; i < workspace->getPopulationWindowCount(); ++i)
        if (QMPopulationControlComponent* panel = workspace->getPopulationPanel(i))
            if (panel->isBreeding())
                return true;
    return false;
}

void Velmora_appApplication::endSessionWhenIdle(juce::uint32 deadline)
{
    if (shuttingDown)
        return;
    if (anyPopulationBreeds() && static_cast<int32_t>(juce::Time::getMillisecondCounter() - deadline) < 0) {
        juce::Timer::callAfterDelay(kSignalPollMs, [this, deadline] { endSessionWhenIdle(deadline); });
        return;
    }
    // Whoever sent the signal waits for no answers: unsaved populations go to their recovery
    // files (what cannot be kept is said on standard error and at the next start), and the
    // settings and preset are saved as at any quit.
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
