#pragma once
// Keeps the window system's events from waiting unread. JUCE takes the X server's events
// whenever data arrives on its connection; but a request that waits for a reply (making a
// dialog's window sends several) reads the events that came meanwhile into the X
// library's own queue, where nothing looks at them until the next event arrives. The
// exposure of the area a closed menu or alert uncovered, read that way while the next
// dialog was being made, left the closed popup's picture on the window for as long as
// nothing else happened. While one of these lives, the program looks every few
// milliseconds whether events wait in that queue and, when some do, sends an event of
// its own to one of its windows through the server, which makes JUCE take them all.
// Linux (X11) only; without a display it does nothing. Message thread only.

#include <juce_events/juce_events.h>

namespace quillmere {

class QMXEventWake : private juce::Timer {
public:
    static constexpr int kIntervalMs = 10;

    QMXEventWake();
    ~QMXEventWake() override;

private:
    void timerCallback() override;

    // The atom naming the wake-up event (an X atom, 0 until made).
    unsigned long wakeAtom = 0;

    JUCE_DECLARE_NON_COPYABLE(QMXEventWake)
};

} // namespace quillmere
