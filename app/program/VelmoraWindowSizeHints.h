#pragma once
// The main window's size limits, told to the window manager: the smallest and largest size
// its own resizer allows go into the window's size hints (WM_NORMAL_HINTS), so a window
// manager never sizes it beyond them. JUCE writes that property itself whenever it moves or
// sizes the window, with nothing in it but the position and the size, so the limits are
// watched on a connection of their own and written again whenever they were dropped.
// Linux (X11) only; without a display it does nothing. Message thread only.

#include <memory>

namespace quillmere {

class VelmoraWindowSizeHints {
public:
    VelmoraWindowSizeHints();
    ~VelmoraWindowSizeHints();

    // nativeWindow: the window's peer's native handle; the sizes in the window system's
    // pixels. Later calls replace the window and the limits.
    void keep(void* nativeWindow, int minWidth, int minHeight, int maxWidth, int maxHeight);

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};

} // namespace quillmere
