#pragma once
// The smaller commands of the main component: the colour dialog and the colour schemes
// (save, load, the maker's colours, random colours), the about box, the user guide and the
// maker's web site, the help-page and web tables of the interface globals, and the two
// window arrangements. The main component owns one and hands its commands on; the
// commands act on that component (the about box goes over it, the dialogs centre on it)
// and on its look and feel. Message thread only.

#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmere {

class QMAboutComponent;
class QMAppPersistentProps;
class QMLookAndFeel;

class VelmoraShellCommands {
public:
    // One line of the colour dialog: its label and the colour id it edits.
    struct ColourRow {
        const char* label;
        int colourId;
    };
    static constexpr int kColourRowCount = 12;
    static const ColourRow colourRows[kColourRowCount];

    static constexpr int kAboutWidth = 700;
    static constexpr int kAboutHeight = 300;

    // component: the main component; lookAndFeel: its look and feel, which the colour
    // commands change and make the desktop's default; settings: the store the dialog's
    // sheet reads its help-button setting from (may be null).
    VelmoraShellCommands(juce::Component& component, QMLookAndFeel& lookAndFeel, QMAppPersistentProps* settings);
    ~VelmoraShellCommands();

    // Keeps a copy of the title strip's drawing, which the about box shows as its logo.
    void setLogoDrawable(const juce::Drawable* drawable);

    // Fills the interface globals' help-page and web tables, as at start-up.
    static void registerInterfaceTables();

    void showColourDialog();
    // The colour dialog's change callback: row selects the colour id of colourRows;
    // context is the commands object. Rows outside the table are ignored.
    static void colourChangedCallback(void* context, int row, juce::Colour colour);
    void saveColourMap();
    void loadColourMap();
    void brandColours();
    void randomColours();
    void showAbout();
    void openUserGuide();
    // done, when given, hears whether the browser was started (after the alert, if any).
    void openWebSite(std::function<void(bool opened)> done = {});
    void tileWindows();
    void stackWindows();

    // "Version 1.4.00".
    static juce::String versionLine();
    // The open colour dialog and about box, or null.
    juce::DialogWindow* getColourDialog() const { return colourDialog.getComponent(); }
    QMAboutComponent* getAboutBox() const { return aboutBox.get(); }

private:
    // Makes the look and feel the desktop's default again and has every component on the
    // desktop take it up.
    void applyLookAndFeelEverywhere();
    // Visible top-level windows with a native window, last on the desktop first, each
    // brought to the front.
    std::vector<juce::TopLevelWindow*> takeWindows();
    void writeColourMap(juce::File file);
    void readColourMap(const juce::File& file);

    juce::Component& component;
    QMLookAndFeel& lookAndFeel;
    QMAppPersistentProps* settings;
    std::unique_ptr<juce::Drawable> logo;
    std::unique_ptr<QMAboutComponent> aboutBox;
    juce::Component::SafePointer<juce::DialogWindow> colourDialog;
    // Callbacks that arrive after this object has gone (a chooser still open, a box
    // closing) find it expired and do nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    JUCE_DECLARE_NON_COPYABLE(VelmoraShellCommands)
};

} // namespace quillmere
