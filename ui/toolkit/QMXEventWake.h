#pragma once
// Keeps the window system's events from waiting unread. JUCE takes the X server's events
// whenever data arrives on its connection; but a request that waits for a reply (making a
// dialog's window sends several, and so do timers that ask where the pointer is) reads the
// events that came meanwhile into the X library's own queue, where nothing looks at them
// until the next event arrives. The exposure of the area a closed menu or alert uncovered,
// read that way while the next dialog was being made, left the closed popup's picture on
// the window for as long as nothing else happened. While one of these lives, the program
// looks every few milliseconds whether events wait in that queue and, when some do, hands
// them to JUCE's own reader of the connection at once. (Waking that reader with an event
// sent to ourselves through the server is not enough: on a busy machine the timers run
// together, and the next request that waits for a reply reads the wake-up event into the
// same queue, every time.) Linux (X11) only; without a display it does nothing. Message
// thread only.

#include <juce_events/juce_events.h>

namespace quillmere {

class QMXEventWake : private juce::Timer {
public:
    static constexpr int kIntervalMs = 10;

    QMXEventWake();
    ~QMXEventWake() override;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE(QMXEventWake)
};

} // namespace quillmere
