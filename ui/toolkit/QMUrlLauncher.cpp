#include "ui/toolkit/QMUrlLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <juce_events/juce_events.h>

extern char** environ;

namespace quillmere {

namespace {

const char* const defaultOpener = "xdg-open";

juce::String& openerProgram()
{
    static juce::String program(defaultOpener);
    return program;
}

// Characters an address keeps as they are; every other byte is percent-encoded. The
// URL set is RFC 3986's unreserved and reserved characters plus '%' (an address may
// already be encoded); a local path also encodes '%', '?' and '#', which would change
// its meaning inside a URL.
const char* const urlKeeps = "-._~:/?#[]@!$&'()*+,;=%";
const char* const pathKeeps = "-._~/!$&'()*+,;=:@";
const char* const fragmentKeeps = "-._~/?!$&'()*+,;=:@";

std::string percentEncode(const juce::String& text, const char* keeps)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char* p = text.toRawUTF8(); *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                           || (c < 0x80 && std::strchr(keeps, c) != nullptr);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
    return out;
}

// %XX escapes back to their bytes, read as UTF-8; a '%' without two hex digits stays as
// it is.
juce::String percentDecode(const juce::String& text)
{
    const std::string raw = text.toStdString();
    std::string bytes;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size()) {
            const int high = juce::CharacterFunctions::getHexDigitValue(static_cast<juce::juce_wchar>(raw[i + 1]));
            const int low = juce::CharacterFunctions::getHexDigitValue(static_cast<juce::juce_wchar>(raw[i + 2]));
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>((high << 4) | low);
                i += 2;
                continue;
            }
        }
        bytes += raw[i];
    }
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

bool hasControlCharacters(const juce::String& text)
{
    for (auto c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

bool startsWithScheme(const juce::String& address, const char* scheme)
{
    return address.startsWithIgnoreCase(scheme);
}

// Starts the opener with the address as its only argument: no shell, stdin from
// /dev/null, our other descriptors closed, default signal handling, and a process group
// of its own so a Ctrl-C meant for us does not close the user's browser.
bool spawnOpener(const std::string& program, const std::string& address, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::string programCopy(program), addressCopy(address);
    char* argv[] = {programCopy.data(), addressCopy.data(), nullptr};
    const int result = program.find('/') == std::string::npos
                           ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ)
                           : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0;
}

// One launch's answer: the first verdict wins (the opener's exit or the wait running
// out). Touched only on the message thread; the waiting thread merely holds a reference.
struct Verdict {
    using Outcome = QMUrlLauncher::Outcome;
    explicit Verdict(QMUrlLauncher::Told d) : done(std::move(d)) {}

    void give(Outcome opened)
    {
        if (given)
            return;
        given = true;
        // Moved out first, so what the callback holds is released here, on the message
        // thread, and not with the last reference on the waiting thread.
        auto callback = std::move(done);
        done = nullptr;
        if (callback)
            callback(opened);
    }

    static void giveLater(const std::shared_ptr<Verdict>& verdict, Outcome opened)
    {
        juce::MessageManager::callAsync([verdict, opened] { verdict->give(opened); });
    }

    QMUrlLauncher::Told done;
    bool given = false;
};

} // namespace

juce::String QMUrlLauncher::toLaunchAddress(const juce::String& address)
{
    // Blanks around an address are a slip of the pen; tabs and line breaks anywhere are not.
    const auto text = address.trimCharactersAtStart(" ").trimCharactersAtEnd(" ");
    if (text.isEmpty() || hasControlCharacters(text))
        return {};

    if (text.startsWithChar('/')) {
        const int lastSlash = text.lastIndexOfChar('/');
        const int hash = text.indexOfChar(lastSlash, '#');
        const auto path = hash < 0 ? text : text.substring(0, hash);
        std::string url = "file://" + percentEncode(path, pathKeeps);
        if (hash >= 0)
            url += "#" + percentEncode(text.substring(hash + 1), fragmentKeeps);
        return juce::String(url);
    }

    juce::String afterScheme;
    if (startsWithScheme(text, "http://"))
        afterScheme = text.substring(7);
    else if (startsWithScheme(text, "https://"))
        afterScheme = text.substring(8);
    else if (!startsWithScheme(text, "file:///")) // a local file: empty host, absolute path
        return {};
    // A web address names a host: "http:///x" and "https://?q" do not.
    if (!startsWithScheme(text, "file") && (afterScheme.isEmpty() || juce::String("/?#").containsChar(afterScheme[0])))
        return {};
    return juce::String(percentEncode(text, urlKeeps));
}

juce::File QMUrlLauncher::localFileOf(const juce::String& address)
{
    const auto text = address.trimCharactersAtStart(" ").trimCharactersAtEnd(" ");
    if (text.isEmpty() || hasControlCharacters(text))
        return {};
    if (text.startsWithChar('/')) {
        const int hash = text.indexOfChar(text.lastIndexOfChar('/'), '#');
        return juce::File(hash < 0 ? text : text.substring(0, hash));
    }
    // Only a file address without host names a file of this machine.
    if (!startsWithScheme(text, "file:///"))
        return {};
    const auto path = text.substring(7).upToFirstOccurrenceOf("#", false, false).upToFirstOccurrenceOf("?", false, false);
    return juce::File(percentDecode(path));
}

QMUrlLauncher::Start QMUrlLauncher::launch(const juce::String& address, Done done)
{
    return launchTelling(address, [done = std::move(done)](Outcome outcome) {
        if (done)
            done(outcome == Outcome::opened);
    });
}

QMUrlLauncher::Start QMUrlLauncher::launchTelling(const juce::String& address, Told told)
{
    auto verdict = std::make_shared<Verdict>(std::move(told));
    const auto target = toLaunchAddress(address);
    if (target.isEmpty()) {
        Verdict::giveLater(verdict, Outcome::openerFailed);
        return Start::refused;
    }
    pid_t pid = 0;
    if (!spawnOpener(getOpenerProgram().toStdString(), target.toStdString(), pid)) {
        Verdict::giveLater(verdict, Outcome::noOpener);
        return Start::notStarted;
    }

    // The opener's exit status is its verdict; waiting for it also reaps it.
    try {
        std::thread([pid, verdict] {
            int status = 0;
            pid_t ended;
            do
                ended = waitpid(pid, &status, 0);
            while (ended < 0 && errno == EINTR);
            // No status to read (children reaped elsewhere): the start is all we know.
            const bool opened = ended != pid || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
            // A shell's 126 and 127: the opener is a script that could not run its program.
            const bool ran = !(WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127));
            Verdict::giveLater(verdict, opened ? Outcome::opened : ran ? Outcome::openerFailed : Outcome::noOpener);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to wait with: the timer below gives the verdict.
    }
    juce::Timer::callAfterDelay(verdictWaitMs, [verdict] { verdict->give(Outcome::opened); });
    return Start::started;
}

void QMUrlLauncher::setOpenerProgram(const juce::String& program)
{
    openerProgram() = program.isEmpty() ? juce::String(defaultOpener) : program;
}

juce::String QMUrlLauncher::getOpenerProgram()
{
    return openerProgram();
}

} // namespace quillmere
