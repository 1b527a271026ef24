/*
 * Carries out shell commands of the main component: editing, saving and loading interface colours,
 * showing the about box, opening help and web pages, and arranging windows. Colour edits, loaded
 * schemes and the two presets change the shared look and feel first and then go through
 * applyLookAndFeelEverywhere, which makes open windows take the new colours up. The colour dialog
 * and the about box exist at most once each, tracked by a pointer that goes null on closing. File
 * choosers, the about box and the browser launch answer through callbacks, which test a weak
 * reference to alive before they touch this object.
 */
#include "app/VelmoraShellCommands.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "app/VelmoraAboutPicture.h"
#include "foundation/QMException.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMString.h"
#include "foundation/QMXmlElement.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMAboutComponent.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMGenericPropertiesComponent.h"
#include "ui/toolkit/QMImageLoading.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMOkCancelComponent.h"
#include "ui/toolkit/QMUrlLauncher.h"

namespace quillmere {

// The position in this table is the row number the colour sheet reports back, so the dialog adds
// its rows in this order and colourChangedCallback indexes by it. Reordering is harmless because
// both sides read the same table. An entry too many fails to compile, but one too few compiles and
// leaves a row with a null label and colour id 0, so kColourRowCount must change with the list.
const VelmoraShellCommands::ColourRow VelmoraShellCommands::colourRows[kColourRowCount] = {
    {"Patch editor forground color", patchEditorForegroundColourId},
    {"Patch editor background color", patchEditorBackgroundColourId},
    {"User selection color", userSelectionColourId},
    {"Window background gradient upper", windowBackgroundUpperColourId},
    {"Panel background gradient upper", panelBackgroundUpperColourId},
    {"Slider knob", sliderKnobColourId},
    {"Slider foreground", sliderForegroundColourId},
    {"Slider track", sliderTrackColourId},
    {"Button color", buttonFaceColourId},
    {"Title bar color", titleBarColourId},
    {"Menu color", menuColourId},
    {"Highlight edge color", highlightEdgeColourId},
};

namespace {

const char* const kDialogTitle = "Alter user interface colors";
const char* const kSheetTitle = "Application Colors";
const char* const kColourHelpKey = "VelmoraColourDialog";
// The width and height matter most: the dialog window is sized to fit this panel, so they set how
// large it opens. showColourDialog then chooses the window's place.
const juce::Rectangle<int> kColourPanelBounds(300, 25, 350, 400);
const char* const kSaveTitle = "Choose a color description file to save";
const char* const kLoadTitle = "Choose a color description file to load";
const char* const kSchemePattern = "*.xml";
const char* const kSaveFailureTitle = "Save Color Scheme";
const char* const kLoadFailureTitle = "Load Color Scheme";
// A colour scheme is a few kilobytes; anything far larger is no scheme, and is not read
// into memory whole.
constexpr juce::int64 kMaxSchemeBytes = 1024 * 1024;

const char* const kProductName = "Velmora";
constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 4;
constexpr int kVersionBuild = 0;
// The about box's icon spans this share of its width (a float, as the box was always given).
constexpr float kAboutLogoFraction = 0.18f;

const char* const kCredits =
    "Velmora - a synthesizer whose sounds are bred\n"
    "\n"
    "Design, programming and sound: the Velmora developers\n"
    "Patch networks, breeding engine and interface: the Velmora developers\n"
    "Testing and sound libraries: the Velmora community\n"
    "\n"
    "Built with JUCE (juce.com), PortAudio (portaudio.com)\n"
    "and the Boost libraries (boost.org), each under its own licence.\n"
    "\n"
    "Copyright (c) the Velmora developers. All rights reserved.\n"
    "Velmora is provided as is, without warranty of any kind.\n";

const char* const kWebFailureTitle = "Open";
const char* const kWebFailureText = "Could not open.";

// The sheet's callback hands a colour over as 0xRRGGBBAA.
void sheetChanged(void* context, int, int rowIndex, int a, int, int, int)
{
    // Made unsigned before shifting, since a red of 0x80 or more makes the int negative. For
    // 0xFF800040 the shifts give red 255, green 128, blue 0 and alpha 64.
    const auto packed = static_cast<juce::uint32>(a);
    const juce::Colour colour(static_cast<juce::uint8>(packed >> 24), static_cast<juce::uint8>(packed >> 16),
                              static_cast<juce::uint8>(packed >> 8), static_cast<juce::uint8>(packed));
    // The row index passes through unchecked here; the range test is in colourChangedCallback.
    VelmoraShellCommands::colourChangedCallback(context, rowIndex, colour);
}

// The colour dialog: the sheet of colour rows above a lone OK button, in a window that
// deletes itself once it is dismissed.
class ColourDialog : public juce::DialogWindow {
public:
    // Builds the window without putting it on the desktop (the final false); showColourDialog does
    // that once size and place are settled. The context must be the VelmoraShellCommands object,
    // because it comes back as a void pointer and is cast to that type.
    ColourDialog(QMAppPersistentProps* settings, QMLookAndFeel& lookAndFeel, void* callbackContext)
        : juce::DialogWindow(kDialogTitle, lookAndFeel.findColour(juce::AlertWindow::backgroundColourId), true, false),
          sheet(settings, kSheetTitle), panel("OK", "", "")
    {
        // Each row starts from the colour in use now, so reopening the dialog shows earlier live
        // changes.
        for (const auto& row : VelmoraShellCommands::colourRows)
            sheet.addColourRow(row.label, lookAndFeel.findColour(row.colourId));
        sheet.setChangeCallback(&sheetChanged, callbackContext, 0, 0);
        sheet.setHelpName(kColourHelpKey);
        panel.setContentComponent(&sheet);
        // Must come before setContentNonOwned, which is told to fit the window to the panel's size
        // at that moment.
        panel.setBounds(kColourPanelBounds);
        setUsingNativeTitleBar(true);
        setContentNonOwned(&panel, true);
    }

    // The panel is a member and is destroyed before the base window is, so the window has to let
    // go of it first. It was handed over as non-owned, so this detaches it without deleting it.
    ~ColourDialog() override { clearContentComponent(); }

    void closeButtonPressed() override
    {
        // Ending the modal state is what deletes the window, because showColourDialog enters it
        // with deletion on dismissal. Nothing may use the dialog as if it were still open after
        // this.
        if (isCurrentlyModal())
            exitModalState(0);
    }

    QMGenericPropertiesComponent& getSheet() { return sheet; }

private:
    // Declared before the panel so that it is destroyed after it: the panel holds a pointer to the
    // sheet as its content.
    QMGenericPropertiesComponent sheet;
    QMOkCancelComponent panel;
};

} // namespace

// The component and the look and feel are kept as references and the settings as a plain pointer,
// none of them owned, so they must outlive this object.
VelmoraShellCommands::VelmoraShellCommands(juce::Component& mainComponent, QMLookAndFeel& laf,
                                           QMAppPersistentProps* store)
    : component(mainComponent), lookAndFeel(laf), settings(store)
{
}

VelmoraShellCommands::~VelmoraShellCommands()
{
    *alive = false;
    // The safe pointer is null when the dialog has already deleted itself on dismissal, so it is
    // never deleted twice.
    if (auto* dialog = colourDialog.getComponent())
        delete dialog; // its rows call back into this object
    // The box is still a child of the main component here; it is taken out before the unique
    // pointer destroys it.
    if (aboutBox != nullptr)
        component.removeChildComponent(aboutBox.get());
}

void VelmoraShellCommands::setLogoDrawable(const juce::Drawable* drawable)
{
    // A copy is held, so the caller may destroy its own drawing afterwards. Null clears the logo.
    logo = drawable != nullptr ? drawable->createCopy() : nullptr;
}

void VelmoraShellCommands::registerInterfaceTables()
{
    QMInterfaceLibGlobals::getInstance()->registerStandardTables();
}

void VelmoraShellCommands::showColourDialog()
{
    // A second request raises the open dialog instead of making another, whose rows could show
    // colours the first has since changed.
    if (colourDialog != nullptr) {
        colourDialog->toFront(true);
        return;
    }
    auto* dialog = new ColourDialog(settings, lookAndFeel, this);
    // A safe pointer, since the dialog deletes itself: it turns null then, and the next call
    // builds a new one.
    colourDialog = dialog;
    QMDialogs::setWindowOwner(dialog, &component);
    // Centring on the parent, when there is one, takes in the whole surrounding window; a main
    // component without a parent is centred on directly.
    juce::Component* around = component.getParentComponent() != nullptr ? component.getParentComponent() : &component;
    dialog->centreAroundComponent(around, dialog->getWidth(), dialog->getHeight());
    // Onto the screen only now, with its title bar, size and place final: a window made
    // earlier (at the smallest size a document window takes) and remade for the native
    // title bar could reach a window manager with that size and keep it.
    dialog->addToDesktop();
    dialog->setVisible(true);
    // Dismissed by OK, the close button or Escape; the colours changed live stay.
    dialog->enterModalState(true, nullptr, true);
}

// Runs on each colour change in the sheet and applies it at once, so there is no separate apply
// step. Row 8, for example, sets buttonFaceColourId. The row is checked before it indexes the
// table.
void VelmoraShellCommands::colourChangedCallback(void* context, int row, juce::Colour colour)
{
    auto* self = static_cast<VelmoraShellCommands*>(context);
    if (self == nullptr || row < 0 || row >= kColourRowCount)
        return;
    self->lookAndFeel.setCustomColour(colourRows[row].colourId, colour);
    self->applyLookAndFeelEverywhere();
}

// Colours set in the look and feel do not by themselves reach components that took them up
// earlier. Each desktop component is therefore notified, and passes the change down to its
// children.
void VelmoraShellCommands::applyLookAndFeelEverywhere()
{
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    auto& desktop = juce::Desktop::getInstance();
    // Counting down and testing for null copes with a list that shrinks during the loop:
    // getComponent gives null for an index past the end.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* window = desktop.getComponent(i))
            window->sendLookAndFeelChange();
}

void VelmoraShellCommands::saveColourMap()
{
    // The callback holds a weak reference, because a copy of the shared pointer would itself keep
    // alive from expiring.
    std::weak_ptr<bool> living = alive;
    QMDialogs::chooseFileToSave(kSaveTitle, juce::File(), kSchemePattern, {".xml"},
                          [this, living](const juce::File& file) {
                              // The expiry test must come first, as the captured this may point to
                              // a destroyed object. An empty file means there is nothing to write.
                              if (living.expired() || file == juce::File())
                                  return;
                              writeColourMap(file);
                          });
}

// Takes the file by value because the name may gain an extension below.
void VelmoraShellCommands::writeColourMap(juce::File file)
{
    juce::String text;
    try {
        // The characters belong to temporaries that live until the end of this statement;
        // assigning to the juce::String copies them in time.
        text = lookAndFeel.createColourMapXml()->toText(0)->getChars();
    } catch (const std::exception& e) {
        QMDialogs::showMessage(QMDialogs::Icon::warning, kSaveFailureTitle, e.what(), &component);
        return;
    }
    // A new name without an extension gets one: "night" becomes "night.xml", while "night.txt"
    // stays. An existing file named plain "night" is written under that very name.
    if (!file.exists() && file.getFileExtension().isEmpty())
        file = file.withFileExtension(".xml");
    // Written beside the file (a short name of its own, so a name near the longest allowed
    // still saves) and renamed over it, so a failed write never leaves a scheme cut short.
    const std::string bytes = text.toStdString();
    if (!QMPatchFile::writeFile(file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
        // Read before anything else runs, since building the message or showing the dialog may
        // overwrite errno.
        const int error = errno;
        QMDialogs::showMessage(QMDialogs::Icon::warning, kSaveFailureTitle,
                               "The color scheme could not be written to " + file.getFullPathName() + ": "
                                   + juce::String(std::strerror(error)) + ".",
                               &component);
    }
}

void VelmoraShellCommands::loadColourMap()
{
    std::weak_ptr<bool> living = alive;
    QMDialogs::chooseFile(QMDialogs::FileMode::open, kLoadTitle, juce::File(), kSchemePattern,
                          [this, living](const juce::File& file) {
                              if (living.expired() || file == juce::File())
                                  return;
                              readColourMap(file);
                          });
}

void VelmoraShellCommands::readColourMap(const juce::File& file)
{
    // The size is tested before reading. A file of exactly 1048576 bytes is still read, one byte
    // more is refused. A missing file has size 0, passes here and ends at the empty-text test.
    if (file.getSize() > kMaxSchemeBytes) {
        QMDialogs::showMessage(QMDialogs::Icon::warning, kLoadFailureTitle,
                               file.getFileName() + " is too large to be a color scheme.", &component);
        return;
    }
    const juce::String text = file.loadFileAsString();
    if (text.isEmpty())
        return;
    try {
        // Only the applied case leaves the switch by break and reaches the refresh at the end; the
        // other outcomes return before it.
        switch (lookAndFeel.applyColourSchemeText(text.toRawUTF8())) {
        case QMLookAndFeel::SchemeText::applied:
            break;
        case QMLookAndFeel::SchemeText::notAScheme:
            return; // some other file: nothing to take from it
        case QMLookAndFeel::SchemeText::damaged:
            // Refused whole, nothing changed; say so rather than leave the user thinking
            // it was applied.
            QMDialogs::showMessage(QMDialogs::Icon::warning, kLoadFailureTitle,
                                   "The color scheme in " + file.getFileName()
                                       + " could not be read. The colors are unchanged.",
                                   &component);
            return;
        }
    } catch (const std::exception& e) {
        QMDialogs::showMessage(QMDialogs::Icon::warning, kLoadFailureTitle, e.what(), &component);
        return;
    }
    applyLookAndFeelEverywhere();
}

// Like randomColours, changes the look and feel first and refreshes afterwards; in the opposite
// order open windows would take up the old colours.
void VelmoraShellCommands::brandColours()
{
    lookAndFeel.resetColoursToDefault();
    applyLookAndFeelEverywhere();
}

void VelmoraShellCommands::randomColours()
{
    lookAndFeel.setRandomColours();
    applyLookAndFeelEverywhere();
}

// With the present constants this gives "Version 1.4.00": the zero before the build number is part
// of the literal.
juce::String VelmoraShellCommands::versionLine()
{
    // The build number is written with two digits.
    return juce::String("Version ") + juce::String(kVersionMajor) + "." + juce::String(kVersionMinor) + ".0"
           + juce::String(kVersionBuild);
}

void VelmoraShellCommands::showAbout()
{
    if (aboutBox != nullptr)
        return; // already up
    const juce::Image picture =
        QMImageLoading::decodePng(VelmoraAboutPicture::data, static_cast<size_t>(VelmoraAboutPicture::size)).image;
    aboutBox = std::make_unique<QMAboutComponent>(picture, kProductName, kCredits, versionLine(), kAboutLogoFraction);
    component.addAndMakeVisible(*aboutBox);
    // Centred over the main component. At 1000 by 700 the box lands at 150, 200; in a component
    // 600 wide x is -50, so it overhangs both sides equally.
    aboutBox->setBounds((component.getWidth() - kAboutWidth) / 2, (component.getHeight() - kAboutHeight) / 2,
                        kAboutWidth, kAboutHeight);
    aboutBox->setLogo(logo.get());
    std::weak_ptr<bool> living = alive;
    aboutBox->runModal([this, living](int) {
        // The box may already be gone when the modal state ends, so both the owner and the pointer
        // are checked.
        if (living.expired() || aboutBox == nullptr)
            return;
        component.removeChildComponent(aboutBox.get());
        // Leaves the pointer null, which is what lets showAbout open the box again.
        aboutBox.reset();
    });
}

void VelmoraShellCommands::openUserGuide()
{
    QMInterfaceLibGlobals::getInstance()->openHelpPage("user_guide");
}

// Reports through done in each outcome: true at once when the browser opened, false at once when
// this object has gone, and otherwise false after the user dismisses the alert.
void VelmoraShellCommands::openWebSite(std::function<void(bool)> done)
{
    std::weak_ptr<bool> living = alive;
    const juce::String address = QMInterfaceLibGlobals::makerAddress("app_web_site_url");
    QMUrlLauncher::launchTelling(address, [this, living, done, address](QMUrlLauncher::Outcome outcome) {
        const bool opened = outcome == QMUrlLauncher::Outcome::opened;
        // With the object gone no alert can be shown, as it needs component, but the caller still
        // hears the result.
        if (opened || living.expired()) {
            if (done)
                done(opened);
            return;
        }
        // Without an opener the user is told so and where to go by hand.
        const juce::String text = outcome == QMUrlLauncher::Outcome::noOpener
                                      ? juce::String(kWebFailureText) + "  No program to open web pages could be run (\""
                                            + QMUrlLauncher::getOpenerProgram() + "\").\n\nThe address is\n" + address
                                      : juce::String(kWebFailureText);
        // This callback captures done alone and not this, so it can run even if the commands
        // object is destroyed while the alert is up.
        QMDialogs::showMessage(QMDialogs::Icon::warning, kWebFailureTitle, text, &component, [done] {
            if (done)
                done(false);
        });
    });
}

// Both window arrangements start here and rely on its filtering: each window returned is listed
// once and has a native peer.
std::vector<juce::TopLevelWindow*> VelmoraShellCommands::takeWindows()
{
    std::vector<juce::TopLevelWindow*> windows;
    auto& desktop = juce::Desktop::getInstance();
    // Read from the end of the desktop's list, where the frontmost windows are, so the result runs
    // from front to back.
    for (int i = desktop.getNumComponents(); --i >= 0;) {
        auto* window = dynamic_cast<juce::TopLevelWindow*>(desktop.getComponent(i));
        if (window == nullptr || window->getPeer() == nullptr || !window->isVisible())
            continue;
        if (std::find(windows.begin(), windows.end(), window) != windows.end())
            continue;
        windows.push_back(window);
    }
    // Brought forward after the list is made: each toFront reorders the desktop's list.
    for (auto* window : windows)
        window->toFront(true);
    return windows;
}

// Cascades the windows at their present sizes: three of them land at 0,0, then 20,20, then 40,40.
// takeWindows raises them in the same order, so each later one lies over the one before and leaves
// its top and left edges showing.
void VelmoraShellCommands::stackWindows()
{
    constexpr int kStep = 20;
    int n = 0;
    for (auto* window : takeWindows()) {
        window->setBounds(kStep * n, kStep * n, window->getWidth(), window->getHeight());
        ++n;
    }
}

void VelmoraShellCommands::tileWindows()
{
    // The main window takes the upper two thirds, the others share the lower third.
    constexpr float kUpperShare = 0.666f;
    constexpr float kLowerShare = 0.333f;
    auto windows = takeWindows();
    // A lone window is made full screen, whether or not it holds the main component. The peer
    // cannot be null, as takeWindows skips windows without one.
    if (windows.size() == 1) {
        windows.front()->getPeer()->setFullScreen(true);
        return;
    }
    // The main component may be the window itself or sit at some depth inside it. If its window is
    // hidden it is not in the list, and nothing is rearranged.
    auto mainWindow = std::find_if(windows.begin(), windows.end(), [this](juce::TopLevelWindow* window) {
        return window == &component || window->isParentOf(&component);
    });
    if (mainWindow == windows.end())
        return;
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(component.getScreenBounds());
    if (display == nullptr)
        return;
    const auto area = display->userArea;
    // Rounded down: a usable height of 1080 gives 719 here and 359 for the lower row, leaving two
    // pixels unused.
    const int upperHeight = static_cast<int>(static_cast<float>(area.getHeight()) * kUpperShare);
    (*mainWindow)->setBounds(0, 0, area.getWidth(), upperHeight);
    // Erasing invalidates the mainWindow iterator, so its bounds are set beforehand.
    windows.erase(mainWindow);

    // At least 1 here: a single window returned earlier and the main one was found, so the list
    // held two or more before the erase. The division below depends on that.
    const int k = static_cast<int>(windows.size());
    const int width = area.getWidth() / k;
    const int height = static_cast<int>(static_cast<float>(area.getHeight()) * kLowerShare);
    int x = 0;
    // Goes backwards through the list, so the window that was furthest back gets the leftmost
    // place. Three windows across 1920 pixels are 640 wide, at x 0, 640 and 1280.
    for (auto window = windows.rbegin(); window != windows.rend(); ++window) {
        (*window)->setBounds(x, upperHeight, width, height);
        x += width;
    }
}

} // namespace quillmere
