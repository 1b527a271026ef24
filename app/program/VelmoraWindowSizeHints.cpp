/*
 * Keeps a window's minimum and maximum size in its X11 size hints, over a display connection
 * separate from JUCE's. keep() opens that connection on first use, hooks its socket into JUCE's
 * event loop, stores the limits and writes them if they are absent. From then on handleEvents()
 * answers changes of the hints property by checking the limits and putting them back when they are
 * gone.
 */
#include "app/program/VelmoraWindowSizeHints.h"

#include <juce_events/juce_events.h>

// After JUCE: Xlib's macros (None, Bool, Status...) would clash with JUCE's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quillmere {

struct VelmoraWindowSizeHints::Connection {
    ::Display* display = nullptr;
    ::Window window = 0;
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;

    // The callback holds a raw pointer to this object, so it is unregistered before the display
    // closes. The display is never null here: keep() creates a Connection after a successful open.
    ~Connection()
    {
        juce::LinuxEventLoop::unregisterFdCallback(ConnectionNumber(display));
        XCloseDisplay(display);
    }

    // Reads the hints as they stand; false when the window has none or is gone.
    bool read(XSizeHints& hints)
    {
        long supplied = 0;
        return XGetWMNormalHints(display, window, &hints, &supplied) != 0;
    }

    // Also what stops an endless loop: our own write raises a PropertyNotify too, and this check
    // then finds the limits in place.
    bool holdsLimits()
    {
        XSizeHints hints{};
        return read(hints) && (hints.flags & PMinSize) != 0 && (hints.flags & PMaxSize) != 0
               && hints.min_width == minWidth && hints.min_height == minHeight && hints.max_width == maxWidth
               && hints.max_height == maxHeight;
    }

    // The limits added to whatever else the hints hold (JUCE's position and size).
    void write()
    {
        XSizeHints hints{};
        if (!read(hints))
            hints.flags = 0;
        hints.flags |= PMinSize | PMaxSize;
        hints.min_width = minWidth;
        hints.min_height = minHeight;
        hints.max_width = maxWidth;
        hints.max_height = maxHeight;
        XSetWMNormalHints(display, window, &hints);
        XFlush(display);
    }

    // Every event read so far, also those a reply brought along (which the socket no longer
    // announces).
    void handleEvents()
    {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == PropertyNotify && event.xproperty.window == window
                && event.xproperty.atom == XA_WM_NORMAL_HINTS && event.xproperty.state == PropertyNewValue
                && !holdsLimits())
                write();
        }
    }
};

VelmoraWindowSizeHints::VelmoraWindowSizeHints() = default;

VelmoraWindowSizeHints::~VelmoraWindowSizeHints() = default;

void VelmoraWindowSizeHints::keep(void* nativeWindow, int minWidth, int minHeight, int maxWidth, int maxHeight)
{
    if (connection == nullptr) {
        ::Display* display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return;
        connection = std::make_unique<Connection>();
        connection->display = display;
        // The raw pointer stays good because the connection is created once and its destructor
        // removes the callback.
        Connection* watching = connection.get();
        juce::LinuxEventLoop::registerFdCallback(ConnectionNumber(display),
                                                 [watching](int) { watching->handleEvents(); });
    }
    const auto window = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(nativeWindow));
    if (window != connection->window) {
        if (connection->window != 0)
            XSelectInput(connection->display, connection->window, NoEventMask);
        connection->window = window;
        // Asked for before the hints are read below, so a change made in between still raises an
        // event.
        XSelectInput(connection->display, window, PropertyChangeMask);
    }
    connection->minWidth = minWidth;
    connection->minHeight = minHeight;
    connection->maxWidth = maxWidth;
    connection->maxHeight = maxHeight;
    if (!connection->holdsLimits())
        connection->write();
    // Waiting for the reply in holdsLimits() may have queued events that the socket will not
    // announce again.
    connection->handleEvents();
}

} // namespace quillmere
