#pragma once
// Drives another program's windows the way a person does, through the X server alone: finds
// top-level windows by title, reads where they are, moves the real pointer and presses real
// buttons and keys with the XTest extension, gives a window the keyboard focus (as a window
// manager does on a click, for displays without one), moves and resizes windows as a window
// manager or a user's tool would, and reads window contents and properties (the size hints
// a window gives its window manager among them). It works alike with and without a window
// manager: one that frames the program's windows puts each inside a frame of its own, and
// the window found is then the program's, inside the frame. Nothing here knows the
// program's objects.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace velmora_e2e {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    int right() const { return x + w; }
    int bottom() const { return y + h; }
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

class XDriver {
public:
    XDriver() : display(XOpenDisplay(nullptr)) { XSetErrorHandler(&onXError); }
    ~XDriver()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    XDriver(const XDriver&) = delete;
    XDriver& operator=(const XDriver&) = delete;

    bool ok() const { return display != nullptr; }
    ::Display* raw() const { return display; }

    // Polls (every 20 ms) until condition holds; false when timeoutMs passed without it.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Mapped top-level windows (children of the root) whose title is name; 0 when none.
    Window findWindow(const std::string& name)
    {
        for (Window w : topLevelWindows())
            if (titleOf(w) == name)
                return w;
        return 0;
    }
    Window waitForWindow(const std::string& name, int timeoutMs)
    {
        Window found = 0;
        waitFor([&] { return (found = findWindow(name)) != 0; }, timeoutMs);
        return found;
    }

    // The mapped top-level windows, bottom to top: the program's own windows (inside their
    // frames, under a window manager that frames them) and the unmanaged ones (menus).
    std::vector<Window> topLevelWindows()
    {
        std::vector<Window> mapped;
        XSync(display, False);
        for (Window w : childrenOf(DefaultRootWindow(display))) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, w, &attributes) == 0 || attributes.map_state != IsViewable)
                continue;
            const Window client = attributes.override_redirect ? w : clientWindowIn(w);
            mapped.push_back(client != 0 ? client : w);
        }
        return mapped;
    }

    // The title as the window carries it (JUCE writes WM_NAME as UTF-8 text).
    std::string titleOf(Window w)
    {
        XTextProperty text;
        std::string title;
        if (XGetWMName(display, w, &text) != 0 && text.value != nullptr) {
            title.assign(reinterpret_cast<const char*>(text.value), text.nitems);
            XFree(text.value);
        }
        return title;
    }

    // The window's rectangle in root coordinates.
    Rect bounds(Window w)
    {
        XWindowAttributes attributes;
        Rect r;
        if (XGetWindowAttributes(display, w, &attributes) == 0)
            return r;
        Window child = 0;
        XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &r.x, &r.y, &child);
        r.w = attributes.width;
        r.h = attributes.height;
        return r;
    }

    void moveResize(Window w, const Rect& r)
    {
        XMoveResizeWindow(display, w, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
        XSync(display, False);
    }
    void resize(Window w, int width, int height)
    {
        XResizeWindow(display, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(display, False);
    }

    // The sizes a window asks its window manager to keep to (WM_NORMAL_HINTS); 0 for a
    // limit it does not give.
    struct SizeLimits {
        int minW = 0, minH = 0, maxW = 0, maxH = 0;
    };
    SizeLimits sizeLimits(Window w)
    {
        SizeLimits limits;
        XSizeHints* hints = XAllocSizeHints();
        long supplied = 0;
        if (hints != nullptr && XGetWMNormalHints(display, w, hints, &supplied) != 0) {
            if ((hints->flags & PMinSize) != 0) {
                limits.minW = hints->min_width;
                limits.minH = hints->min_height;
            }
            if ((hints->flags & PMaxSize) != 0) {
                limits.maxW = hints->max_width;
                limits.maxH = hints->max_height;
            }
        }
        if (hints != nullptr)
            XFree(hints);
        return limits;
    }

    // Whether a window manager runs on the display (it names its check window on the root).
    bool windowManagerRuns()
    {
        return !cardinalsOfType(DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
    }

    // The keyboard focus to w (what a window manager does on a click).
    void focus(Window w)
    {
        XRaiseWindow(display, w);
        XSetInputFocus(display, w, RevertToParent, CurrentTime);
        XSync(display, False);
        settle();
    }

    // Pointer and buttons, in root coordinates.
    void moveTo(int x, int y)
    {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XSync(display, False);
        settle();
    }
    void button(bool down, unsigned int which = 1)
    {
        XTestFakeButtonEvent(display, which, down ? True : False, CurrentTime);
        XSync(display, False);
        settle();
    }
    void click(int x, int y, unsigned int which = 1)
    {
        moveTo(x, y);
        button(true, which);
        button(false, which);
    }
    // Press at from, move there in steps, release at to.
    void drag(int fromX, int fromY, int toX, int toY, int steps = 20)
    {
        moveTo(fromX, fromY);
        button(true);
        for (int i = 1; i <= steps; ++i)
            moveTo(fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
        settle(200);
        button(false);
    }

    // Genotype icons in a population window's first row: slots whose column shows anything
    // but the display's black (icons from x 23 every 30 pixels, rows 45 to 100, 15 a row).
    int populationIconsShown(Window population)
    {
        constexpr int kFirstIconX = 23, kIconStep = 30, kIconRowTop = 45, kIconRowBottom = 100, kIconsPerRow = 15;
        Rect r;
        const std::vector<uint32_t> shown = pixels(population, &r);
        int icons = 0;
        for (int slot = 0; slot < kIconsPerRow && !shown.empty(); ++slot) {
            bool drawn = false;
            const int cx = kFirstIconX + slot * kIconStep;
            for (int py = kIconRowTop; py < kIconRowBottom && !drawn; ++py)
                for (int px = cx - 5; px <= cx + 5 && !drawn; ++px)
                    drawn = px < r.w && py < r.h && shown[static_cast<size_t>(py * r.w + px)] != 0u;
            icons += drawn ? 1 : 0;
        }
        return icons;
    }

    // A key by its keysym, with Ctrl and/or Shift held.
    void key(KeySym symbol, bool ctrl = false, bool shift = false)
    {
        const KeyCode code = XKeysymToKeycode(display, symbol);
        const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
        const KeyCode shiftKey = XKeysymToKeycode(display, XK_Shift_L);
        if (ctrl)
            XTestFakeKeyEvent(display, control, True, CurrentTime);
        if (shift)
            XTestFakeKeyEvent(display, shiftKey, True, CurrentTime);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        if (shift)
            XTestFakeKeyEvent(display, shiftKey, False, CurrentTime);
        if (ctrl)
            XTestFakeKeyEvent(display, control, False, CurrentTime);
        XSync(display, False);
        settle();
    }
    // Printable ASCII text, typed key by key (Shift where the character needs it).
    void type(const std::string& text)
    {
        for (const char c : text) {
            const KeySym symbol = symbolFor(c);
            const KeyCode code = XKeysymToKeycode(display, symbol);
            const bool shifted = XkbKeycodeToKeysymCompat(code, 1) == symbol && XkbKeycodeToKeysymCompat(code, 0) != symbol;
            key(symbol, false, shifted);
        }
    }

    // A window's pixels as 0xRRGGBB, row by row; empty when it cannot be read. Where other
    // windows lie over it the window's own pixels are unknown (the server shows black).
    std::vector<uint32_t> pixels(Window w, Rect* size = nullptr)
    {
        const Rect r = bounds(w);
        if (size != nullptr)
            *size = r;
        return pixelsOf(w, {0, 0, r.w, r.h});
    }
    // What the screen shows in r (root coordinates), whichever windows show it.
    std::vector<uint32_t> screenPixels(const Rect& r) { return pixelsOf(DefaultRootWindow(display), r); }

    // Pixels of area r of window w.
    std::vector<uint32_t> pixelsOf(Window w, const Rect& r)
    {
        std::vector<uint32_t> out;
        if (r.w <= 0 || r.h <= 0)
            return out;
        XImage* image = XGetImage(display, w, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h), AllPlanes, ZPixmap);
        if (image == nullptr)
            return out;
        out.resize(static_cast<size_t>(r.w) * static_cast<size_t>(r.h));
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x)
                out[static_cast<size_t>(y) * static_cast<size_t>(r.w) + static_cast<size_t>(x)] =
                    static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu;
        XDestroyImage(image);
        return out;
    }

    // A 32-bit CARDINAL property of w (as _NET_WM_ICON: width, height, then ARGB pixels).
    std::vector<unsigned long> cardinals(Window w, const char* propertyName)
    {
        return cardinalsOfType(w, propertyName, XA_CARDINAL);
    }

    // Lets the other program see and answer the events sent.
    static void settle(int ms = 30) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

private:
    std::vector<unsigned long> cardinalsOfType(Window w, const char* propertyName, Atom wantedType)
    {
        std::vector<unsigned long> values;
        const Atom property = XInternAtom(display, propertyName, True);
        if (property == 0)
            return values;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, w, property, 0, 1 << 24, False, wantedType, &type, &format, &count, &after,
                               &data) == Success
            && data != nullptr) {
            if (format == 32) {
                const auto* longs = reinterpret_cast<const unsigned long*>(data);
                values.assign(longs, longs + count);
            }
            XFree(data);
        }
        return values;
    }

    std::vector<Window> childrenOf(Window w)
    {
        std::vector<Window> found;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, w, &root, &parent, &children, &count) == 0)
            return found;
        found.assign(children, children + count);
        if (children != nullptr)
            XFree(children);
        return found;
    }

    // The window a window manager gave WM_STATE: w itself or one inside it; 0 when none.
    Window clientWindowIn(Window w, int depth = 0)
    {
        const Atom state = XInternAtom(display, "WM_STATE", True);
        if (state == 0)
            return 0;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool has = XGetWindowProperty(display, w, state, 0, 0, False, AnyPropertyType, &type, &format, &count,
                                            &after, &data) == Success
                         && type != 0;
        if (data != nullptr)
            XFree(data);
        if (has)
            return w;
        if (depth >= 3)
            return 0;
        for (Window child : childrenOf(w))
            if (const Window client = clientWindowIn(child, depth + 1))
                return client;
        return 0;
    }

private:
    // The other program's windows come and go while they are looked at (a menu closes
    // between listing the windows and reading its size): an error about a window that has
    // gone makes the call answer nothing, it does not end the test program as Xlib's own
    // handler would. Other errors are reported and the test goes on to find their effect.
    static int onXError(::Display* errorDisplay, XErrorEvent* error)
    {
        if (error->error_code == BadWindow || error->error_code == BadDrawable || error->error_code == BadMatch)
            return 0;
        char text[256] = {};
        XGetErrorText(errorDisplay, error->error_code, text, sizeof text);
        std::fprintf(stderr, "X error: %s (request %d)\n", text, error->request_code);
        return 0;
    }

    static KeySym symbolFor(char c)
    {
        switch (c) {
        case '/': return XK_slash;
        case '.': return XK_period;
        case '_': return XK_underscore;
        case '-': return XK_minus;
        case ' ': return XK_space;
        default: {
            const char text[2] = {c, 0};
            return XStringToKeysym(text);
        }
        }
    }
    KeySym XkbKeycodeToKeysymCompat(KeyCode code, int index)
    {
        int perCode = 0;
        KeySym* symbols = XGetKeyboardMapping(display, code, 1, &perCode);
        KeySym symbol = NoSymbol;
        if (symbols != nullptr) {
            if (index < perCode)
                symbol = symbols[index];
            XFree(symbols);
        }
        // Letters are listed lower case only: the upper case needs Shift.
        if (index == 1 && symbol == NoSymbol) {
            KeySym lower = 0, upper = 0;
            XConvertCase(XkbKeycodeToKeysymCompat(code, 0), &lower, &upper);
            symbol = upper;
        }
        return symbol;
    }

    ::Display* display;
};

} // namespace velmora_e2e
