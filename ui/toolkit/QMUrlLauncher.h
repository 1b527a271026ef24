#pragma once
// Opens web pages and local help files in the user's browser. The opener program
// ("xdg-open" unless a test names another) is started directly with one argument, the
// address, so no text of ours or of a settings file ever reaches a shell. Only http,
// https and file addresses are opened; an absolute local path becomes a file address.
// Whether the opener worked is told later through a callback: its exit status when it
// ends within a while, else it counts as opened (some openers stay with the browser).
// Message thread only.

#include <functional>

#include <juce_core/juce_core.h>

namespace quillmere {

class QMUrlLauncher {
public:
    enum class Start {
        started,     // the opener runs; the callback tells how it ended
        refused,     // not an address we open; nothing was started
        notStarted,  // the opener program could not be started
    };

    // The opener's verdict, on the message thread: true when the page was opened.
    using Done = std::function<void(bool opened)>;

    // How a launch ended: opened; no opener program could be run (none installed, not
    // executable), so nothing looked at the address; or the opener ran and failed (it
    // found no browser, the page was not there...).
    enum class Outcome { opened, noOpener, openerFailed };
    using Told = std::function<void(Outcome)>;

    // The address as handed to the opener: http, https and file addresses with the
    // characters a URL may not hold percent-encoded (spaces, quotes, '|', non-ASCII...),
    // an absolute path as a file address (its '#' part, after the last '/', a fragment);
    // empty when the address is refused (other schemes, no host, control characters).
    static juce::String toLaunchAddress(const juce::String& address);

    // The local file or folder an address names, the inverse of toLaunchAddress for local
    // things: a file address without host (its escapes decoded, its fragment and query
    // dropped) or an absolute path (its '#' part, after the last '/', dropped). juce::File()
    // for anything else.
    static juce::File localFileOf(const juce::String& address);

    // Starts the opener for the address. done, when given, is called exactly once, always
    // later on the message thread, also when nothing could be started (false).
    static Start launch(const juce::String& address, Done done = {});
    // The same, telling how it ended.
    static Start launchTelling(const juce::String& address, Told told);

    // The program started for each address: a name looked up on PATH or a path. An
    // empty text restores "xdg-open".
    static void setOpenerProgram(const juce::String& program);
    static juce::String getOpenerProgram();

    // How long an opener may run before it counts as having opened the page.
    static constexpr int verdictWaitMs = 15000;
};

} // namespace quillmere
