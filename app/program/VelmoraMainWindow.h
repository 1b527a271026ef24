#pragma once
// The standalone program's one main window: it shows the main component, keeps its own
// size tied to the component's (the component decides the window's size: showing the
// bank librarian widens it), applies the component's size limits (its resizer keeps them,
// the window manager is told them, and a size from outside beyond them is taken back),
// and turns the close button into the component's save-and-shut-down followed by the
// program's quit. Message thread only.

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/program/VelmoraWindowSizeHints.h"

namespace quillmere {

class VelmoraMainComponent;

class VelmoraMainWindow : public juce::DocumentWindow {
public:
    static constexpr int kLayOutMessage = 16407;
    static constexpr int kSizeLimitsMessage = 16408;
    static constexpr const char* kTitle = "Velmora 1.4";

    // standalone: the main component is built with its devices (the program); tests
    // build the plug-in form to stay off the sound system.
    explicit VelmoraMainWindow(bool standalone = true);
    ~VelmoraMainWindow() override;

    VelmoraMainComponent* getMainComponent() const;

    void resized() override;
    void handleCommandMessage(int commandId) override;
    void closeButtonPressed() override;

private:
    // The program's logo on the title bar and as the window system's icon of the window.
    void setWindowIcon();
    // The content's limits plus the frame; false without a main component.
    bool getWindowSizeLimits(int* minWidth, int* minHeight, int* maxWidth, int* maxHeight);

    VelmoraWindowSizeHints sizeHints;
};

} // namespace quillmere
