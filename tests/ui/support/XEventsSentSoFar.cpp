// JUCE's own X connection, reached through the headers JUCE opens for this purpose; kept
// apart from the other sources, which Xlib's macros would clash with.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
// JUCE's hand-over of a connection's callback (which hosts that run the event loop
// themselves use): here it runs JUCE's reader of the X connection.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace velmora_ui_test {

// Has JUCE handle every event the X server sent it until now, wherever it waits: on the
// connection, or in the X library's queue, which a request waiting for its reply fills
// and which JUCE looks at only when more arrives on the connection. The server answers a
// request only after the events it sent before, so one answer waited for brings them all.
// Message thread only.
void handleXEventsSentSoFar()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr || !windowSystem->isX11Available())
        return;
    ::Display* display = windowSystem->getDisplay();
    auto* x = juce::X11Symbols::getInstance();
    int connection = -1;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x->xSync(display, False);
        connection = x->xConnectionNumber(display);
    }
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(connection);
}

} // namespace velmora_ui_test
