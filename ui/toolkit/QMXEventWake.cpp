// JUCE's own X connection and its X library functions are reached through the headers
// JUCE opens for this purpose; Xlib's macros stay inside this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/toolkit/QMXEventWake.h"

namespace quillmere {

namespace {

::Display* juceDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr || !windowSystem->isX11Available())
        return nullptr;
    return windowSystem->getDisplay();
}

} // namespace

QMXEventWake::QMXEventWake()
{
    if (::Display* display = juceDisplay()) {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        wakeAtom = juce::X11Symbols::getInstance()->xInternAtom(display, "_VELMORA_EVENT_WAKE", False);
        startTimer(kIntervalMs);
    }
}

QMXEventWake::~QMXEventWake()
{
    stopTimer();
}

void QMXEventWake::timerCallback()
{
    ::Display* display = juceDisplay();
    if (display == nullptr || wakeAtom == 0)
        return;
    // Any window of ours takes the event; JUCE passes over a client message it does not
    // know once it has read it, and reads everything queued with it.
    juce::ComponentPeer* peer = juce::ComponentPeer::getNumPeers() > 0 ? juce::ComponentPeer::getPeer(0) : nullptr;
    if (peer == nullptr)
        return;
    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (x->xEventsQueued(display, QueuedAlready) == 0)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = reinterpret_cast<::Window>(peer->getNativeHandle());
    event.xclient.message_type = static_cast<Atom>(wakeAtom);
    event.xclient.format = 32;
    x->xSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    x->xFlush(display);
}

} // namespace quillmere
