// Kept apart from every other source: Xlib's macros (None, Bool, Status...) clash with
// the names of gtest and JUCE.
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace velmora_ui_test {

namespace {
// The connection the real pointer is moved and pressed through (XTest).
Display* pointerDisplay = nullptr;
} // namespace

// JUCE looks up the window-manager atoms without creating them and then uses them as
// they are: on a bare X server (Xvfb, no window manager) they are 0 and the first window
// dies of BadAtom. A window manager would have made them; make them here, on a connection
// held until the program ends, so a server reset cannot drop them before JUCE connects.
void* prepareDisplay()
{
    if (std::getenv("DISPLAY") == nullptr)
        return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return nullptr;
    const char* names[] = {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                           "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
                           "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_ALLOWED_ACTIONS",
                           "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_RESIZE",
                           "_NET_WM_ACTION_FULLSCREEN", "_NET_FRAME_EXTENTS"};
    constexpr int count = static_cast<int>(sizeof names / sizeof names[0]);
    Atom atoms[count];
    XInternAtoms(display, const_cast<char**>(names), count, False, atoms);
    XSync(display, False);
    pointerDisplay = display;
    return display;
}

bool windowManagerRunning()
{
    if (pointerDisplay == nullptr)
        return false;
    // A window manager that follows the desktop conventions names its check window on the
    // root window.
    const Atom check = XInternAtom(pointerDisplay, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == 0)
        return false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(pointerDisplay, DefaultRootWindow(pointerDisplay), check, 0, 1, False,
                                          AnyPropertyType, &type, &format, &items, &after, &data);
    const bool found = status == Success && data != nullptr && items == 1;
    if (data != nullptr)
        XFree(data);
    return found;
}

bool realPointerMove(int x, int y)
{
    if (pointerDisplay == nullptr)
        return false;
    XTestFakeMotionEvent(pointerDisplay, -1, x, y, CurrentTime);
    XSync(pointerDisplay, False);
    return true;
}

bool realPointerButton(bool down)
{
    if (pointerDisplay == nullptr)
        return false;
    XTestFakeButtonEvent(pointerDisplay, 1, down ? True : False, CurrentTime);
    XSync(pointerDisplay, False);
    return true;
}

bool realPointerWheel(bool down)
{
    if (pointerDisplay == nullptr)
        return false;
    // X reports a wheel notch as a click of button 4 (away from the user) or 5 (towards).
    const unsigned int button = down ? 5 : 4;
    XTestFakeButtonEvent(pointerDisplay, button, True, CurrentTime);
    XTestFakeButtonEvent(pointerDisplay, button, False, CurrentTime);
    XSync(pointerDisplay, False);
    return true;
}

bool realKeyboardFocus(unsigned long window)
{
    if (pointerDisplay == nullptr || window == 0)
        return false;
    XSetInputFocus(pointerDisplay, static_cast<Window>(window), RevertToParent, CurrentTime);
    XSync(pointerDisplay, False);
    return true;
}

bool realKeyType(const char* text)
{
    if (pointerDisplay == nullptr)
        return false;
    const KeyCode shift = XKeysymToKeycode(pointerDisplay, XK_Shift_L);
    for (const char* c = text; *c != '\0'; ++c) {
        // Latin-1 characters are their own key symbols; the key's shifted level gives the
        // upper-case letters and the symbols above the digits.
        const KeySym symbol = *c == ' ' ? XK_space : static_cast<KeySym>(static_cast<unsigned char>(*c));
        const KeyCode key = XKeysymToKeycode(pointerDisplay, symbol);
        if (key == 0)
            return false;
        const bool shifted = XkbKeycodeToKeysym(pointerDisplay, key, 0, 0) != symbol;
        if (shifted)
            XTestFakeKeyEvent(pointerDisplay, shift, True, CurrentTime);
        XTestFakeKeyEvent(pointerDisplay, key, True, CurrentTime);
        XTestFakeKeyEvent(pointerDisplay, key, False, CurrentTime);
        if (shifted)
            XTestFakeKeyEvent(pointerDisplay, shift, False, CurrentTime);
        XSync(pointerDisplay, False);
    }
    return true;
}

void releaseDisplay(void* display)
{
    if (display == pointerDisplay)
        pointerDisplay = nullptr;
    if (display != nullptr)
        XCloseDisplay(static_cast<Display*>(display));
}

} // namespace velmora_ui_test
