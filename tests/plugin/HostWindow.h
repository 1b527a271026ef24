#pragma once
// A host's editor window on the display: a plain top-level X window the plug-in's view is put
// into (effEditOpen's parent), at the root's origin, so the view's points are the screen's.

#include <X11/Xlib.h>

namespace velmora_plugin_test {

class HostWindow {
public:
    HostWindow()
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return;
        // A host's desktop has a window manager, which makes the window-manager atoms JUCE
        // looks up without creating; a bare Xvfb has none, so the host makes them, on this
        // connection held for the whole test.
        const char* names[] = {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                               "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
                               "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_WINDOW_TYPE",
                               "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_ALLOWED_ACTIONS",
                               "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_RESIZE",
                               "_NET_WM_ACTION_FULLSCREEN", "_NET_FRAME_EXTENTS"};
        Atom atoms[sizeof names / sizeof names[0]];
        XInternAtoms(display, const_cast<char**>(names), static_cast<int>(sizeof names / sizeof names[0]), False,
                     atoms);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1024, 650, 0, 0, 0x000000);
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~HostWindow()
    {
        if (display != nullptr) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }
    Display* display = nullptr;
    Window window = 0;
};

} // namespace velmora_plugin_test
