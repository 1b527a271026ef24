#pragma once
// JUCE's own connection to the X server, for the few places that speak to the server beside
// JUCE. Included only where JUCE's X headers are open: after juce_gui_basics with
// JUCE_GUI_BASICS_INCLUDE_XHEADERS defined, so Xlib's macros stay in those files.

namespace quillmere {

// JUCE's display, or null when JUCE has no X connection (no window system yet, or none).
inline ::Display* juceXDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr || !windowSystem->isX11Available())
        return nullptr;
    return windowSystem->getDisplay();
}

} // namespace quillmere
