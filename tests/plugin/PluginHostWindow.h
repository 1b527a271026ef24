#pragma once
// A host's window for a plug-in's editor: a plain X window of the editor's size, asked for
// at the top-left corner of the display, on a connection of its own held for the window's
// life; and the windows mapped in it (the editor's, once open). A window manager puts its
// frame there, the window inside: origin() tells where the window is on the screen.
// Include it after the test framework: Xlib's macros (None, Bool, ...) break its headers.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>
#include <vector>

namespace velmora_plugin_test {

// The mapped children of a window with their sizes.
struct Child {
    Window id;
    int width;
    int height;
};

inline std::vector<Child> mappedChildren(Display* display, Window parent)
{
    std::vector<Child> found;
    Window root = 0, parentOfParent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, parent, &root, &parentOfParent, &children, &count) == 0)
        return found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(display, children[i], &a) != 0 && a.map_state == IsViewable)
            found.push_back({children[i], a.width, a.height});
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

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
        // The place is the host's choice, which a window manager keeps to (it frames the
        // window there), so other windows can be put clear of it.
        XSizeHints* hints = XAllocSizeHints();
        if (hints != nullptr) {
            hints->flags = USPosition | PPosition;
            XSetWMNormalHints(display, window, hints);
            XFree(hints);
        }
        XMapWindow(display, window);
        XSync(display, False);
        // Under a window manager the map waits for it to frame the window.
        for (int tries = 0; tries < 500 && !viewable(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~HostWindow()
    {
        if (display != nullptr) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }
    bool viewable() const
    {
        XWindowAttributes a;
        return XGetWindowAttributes(display, window, &a) != 0 && a.map_state == IsViewable;
    }

    // The window's top-left corner in screen coordinates: the editor's points are offsets
    // from there.
    struct Origin {
        int x = 0, y = 0;
    };
    Origin origin() const
    {
        Origin o;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &o.x, &o.y, &child);
        return o;
    }

    Display* display = nullptr;
    Window window = 0;
};

} // namespace velmora_plugin_test
