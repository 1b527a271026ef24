#pragma once
// The window values the main component keeps between runs under "qm_custom_app_values",
// read and written without a window: the document "app_visual_settings" >
// "dimension_settings" with the main window's place ("main_window_rect", standalone only)
// and the librarian's own element ("bank_mgr_settings"), which is passed on unread.
// Any thread; no state.

#include <juce_graphics/juce_graphics.h>

#include "foundation/QMSmartPtr.h"
#include "foundation/QMXmlElement.h"

namespace quillmere {

struct VelmoraAppValues {
    // A window side beyond this is no window the program made.
    static constexpr int kMaxWindowSide = 4096;
    // A window's place beyond the 16-bit coordinates of X is no place on any screen (X
    // would cut it to another one).
    static constexpr int kMinWindowPosition = -32768;
    static constexpr int kMaxWindowPosition = 32767;

    // "main_window_rect" was there: it says whether the librarian was shown.
    bool hasWindow = false;
    bool librarianShown = true;
    // Its rectangle, taken only when every number is in range.
    bool hasWindowBounds = false;
    juce::Rectangle<int> windowBounds;
    // "bank_mgr_settings", when there was one.
    QMSmartPtr<QMXmlElement> librarianSettings;

    // The document (or its root element); false, and nothing read, without
    // "dimension_settings".
    static bool read(QMSmartPtr<QMXmlElement> document, VelmoraAppValues& values);
    // The root element "app_visual_settings": "main_window_rect" when there is a window
    // (its rectangle written whatever it holds), then the librarian's element when given.
    static QMSmartPtr<QMXmlElement> write(const VelmoraAppValues& values);
};

} // namespace quillmere
