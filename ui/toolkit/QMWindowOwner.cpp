// JUCE's own X connection and its X library functions are reached through the headers
// JUCE opens for this purpose; Xlib's macros stay inside this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/toolkit/QMJuceXDisplay.h"
#include "ui/toolkit/QMWindowOwner.h"

namespace quillmere {

namespace {

::Window nativeWindowOf(juce::Component& component)
{
    // A component has a peer only while it, or a parent, is on the desktop; 0 stands for "no
    // window" and callers test for it.
    juce::ComponentPeer* peer = component.getPeer();
    return peer != nullptr ? static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()))
                           : 0;
}

// The window manager's client window that holds w: w itself, or the nearest window above
// it that the window manager manages (WM_STATE), or the last one below the root.
::Window clientWindowHolding(::Display* display, ::Window w)
{
    auto* x = juce::X11Symbols::getInstance();
    // True asks only for an existing atom. If nobody has created WM_STATE the result is 0, and the
    // loop skips the property test and simply climbs to the window below the root.
    const ::Atom state = x->xInternAtom(display, "WM_STATE", True);
    // The bound keeps the climb finite; after 16 steps the window reached so far is the answer.
    for (int depth = 0; w != 0 && depth < 16; ++depth) {
        if (state != 0) {
            ::Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // Zero length is requested because only the property's presence matters. A missing
            // property still returns Success, so the type, left at 0 in that case, decides.
            const bool managed = x->xGetWindowProperty(display, w, state, 0, 0, False, AnyPropertyType, &type, &format,
                                                       &count, &after, &data)
                                     == Success
                                 && type != 0;
            // Xlib may allocate a buffer even for an empty read, so it is released before either
            // way out.
            if (data != nullptr)
                x->xFree(data);
            if (managed)
                return w;
        }
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int childCount = 0;
        if (x->xQueryTree(display, w, &root, &parent, &children, &childCount) == 0)
            return w;
        if (children != nullptr)
            x->xFree(children);
        if (parent == 0 || parent == root)
            return w;
        w = parent;
    }
    return w;
}

} // namespace

void QMWindowOwner::belongTo(juce::Component& window, juce::Component* owner)
{
    ::Display* display = juceXDisplay();
    const ::Window own = nativeWindowOf(window);
    if (display == nullptr || own == 0)
        return;
    juce::Component* top = owner != nullptr ? owner->getTopLevelComponent() : nullptr;
    // A window that is its own top-level owner counts as having none, so it is never made
    // transient for itself.
    const ::Window ownerWindow = top != nullptr && top != &window ? nativeWindowOf(*top) : 0;
    auto* x = juce::X11Symbols::getInstance();
    // Held until return, so the climb, the property change and the flush run under one lock on
    // JUCE's shared connection.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (ownerWindow == 0) {
        x->xDeleteProperty(display, own, XA_WM_TRANSIENT_FOR);
    } else {
        // The owner's native window may sit inside another program's window or a window manager's
        // frame; the hint has to name the client window that the manager knows.
        const ::Window client = clientWindowHolding(display, ownerWindow);
        // Format 32 means Xlib reads the value as a C long, even where that has 64 bits, so a
        // ::Window can be passed directly with a count of 1.
        x->xChangeProperty(display, own, XA_WM_TRANSIENT_FOR, XA_WINDOW, 32, PropModeReplace,
                           reinterpret_cast<const unsigned char*>(&client), 1);
    }
    // Xlib queues requests; flushing sends this one now instead of with some later call.
    x->xFlush(display);
}

unsigned long QMWindowOwner::ownerOf(juce::Component& window)
{
    ::Display* display = juceXDisplay();
    const ::Window own = nativeWindowOf(window);
    if (display == nullptr || own == 0)
        return 0;
    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long owner = 0;
    // A property of another type also returns Success but with no items, so format and count are
    // checked before the value is read.
    if (x->xGetWindowProperty(display, own, XA_WM_TRANSIENT_FOR, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                              &data)
            == Success
        && data != nullptr && format == 32 && count == 1)
        owner = *reinterpret_cast<const unsigned long*>(data);
    if (data != nullptr)
        x->xFree(data);
    return owner;
}

} // namespace quillmere
