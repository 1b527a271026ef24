// JUCE's own X connection and its X library functions are reached through the headers
// JUCE opens for this purpose; Xlib's macros stay inside this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
// JUCE's hand-over of a connection's callback, which hosts that run the event loop
// themselves use: here it runs JUCE's reader of the X connection.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "ui/toolkit/QMJuceXDisplay.h"
#include "ui/toolkit/QMXEventWake.h"

namespace quillmere {

QMXEventWake::QMXEventWake()
{
    if (juceXDisplay() != nullptr)
        startTimer(kIntervalMs);
}

QMXEventWake::~QMXEventWake()
{
    stopTimer();
}

void QMXEventWake::timerCallback()
{
    ::Display* display = juceXDisplay();
    if (display == nullptr)
        return;
    auto* x = juce::X11Symbols::getInstance();
    int waiting = 0;
    int connection = -1;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        waiting = x->xEventsQueued(display, QueuedAlready);
        connection = x->xConnectionNumber(display);
    }
    // The reader takes the lock itself, and handles every event queued (and any the
    // connection holds by then) before it returns.
    if (waiting > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(connection);
}

} // namespace quillmere
