#pragma once
// JUCE's message loop on a thread of the plug-in library's own. The library carries its own
// copy of JUCE, which no host's loop runs, so the first instance in a process starts JUCE and
// its loop here and the last one to close stops them; instances opened later start them
// again. Every call that builds, shows or destroys a component is run on that thread.

#include <functional>

namespace velmora_vst2 {

class MessageThread {
public:
    // Holds the loop running while it lives (counted across the instances of a library).
    MessageThread();
    ~MessageThread();
    MessageThread(const MessageThread&) = delete;
    MessageThread& operator=(const MessageThread&) = delete;

    // Runs body on the message thread and returns once it has run (at once when called
    // there).
    static void run(const std::function<void()>& body);
};

} // namespace velmora_vst2
