#pragma once
// JUCE's message loop on a thread of the plug-in library's own. The library carries its own
// copy of JUCE, which no host's loop runs, so the first instance in a process starts JUCE and
// its loop here and the last one to close stops them; instances opened later start them
// again. Every call that builds, shows or destroys a component is run on that thread.
//
// A process may also end with instances still open (a scanner that exits, a host's quick
// exit or crash path, a host that never closes what it opened). Then, as the process starts
// its exit, every open instance is ended first: its host calls are stopped (those in flight
// are waited for), what it runs is ended on the message thread as a close would end it,
// and the loop and JUCE stop. Nothing of the library then runs while the process tears
// down its static objects, and the thread is never left joinable for them. For that,
// endAtProcessExit must run before any static object of the library is destroyed: the
// library's entry layer registers it with the process's exit after each of them.

#include <functional>

namespace velmora_vst2 {

class MessageThread {
public:
    // What an open instance does when the process exits: stopCalls, on the exiting thread,
    // lets no further host call into the instance and waits for those in flight; false when
    // one did not finish (the instance is then left as it is). endWork then runs on the
    // message thread and ends what the instance runs (its windows, its engines).
    struct AtProcessExit {
        std::function<bool()> stopCalls;
        std::function<void()> endWork;
    };

    // Holds the loop running while it lives (counted across the instances of a library).
    explicit MessageThread(AtProcessExit atExit = {});
    ~MessageThread();
    MessageThread(const MessageThread&) = delete;
    MessageThread& operator=(const MessageThread&) = delete;

    // Runs body on the message thread and returns once it has run (at once when called
    // there).
    static void run(const std::function<void()>& body);

    // The process is exiting (or the library is being unloaded): ends what is open as said
    // above. Nothing when no instance is open; runs once.
    static void endAtProcessExit();

private:
    AtProcessExit atExit;
};

} // namespace velmora_vst2
