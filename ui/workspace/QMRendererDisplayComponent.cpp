/*
 * Runs one strip of the workspace: it draws the panel, meters and controls for one part of a
 * render engine and turns clicks, menu choices and slider moves into engine calls made with that
 * part's id. The engine calls made here are skipped while no engine is attached. Changes come back
 * as command messages, posted to the strip and handled later on the message thread, where they
 * refresh the view, the sliders or the play button. The strip owns the patch editor and asks it
 * for the patch name, lock and save state, even when its window was never opened. Live updating of
 * that editor is switched on and off as the window and the thumbnail view need it.
 */
#include "ui/workspace/QMRendererDisplayComponent.h"

#include <cmath>

#include "banks/QMBankFileManager.h"
#include "foundation/QMMetaData.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/patch_editor/QMPatchEditorComponent.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMDocumentWindow.h"
#include "ui/toolkit/QMIconNumbers.h"
#include "ui/toolkit/QMImageButton.h"
#include "ui/toolkit/QMImageChunk.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMSignalMeterComponent.h"
#include "ui/toolkit/QMSlider.h"
#include "ui/toolkit/QMTimer.h"
#include "ui/toolkit/QMWaveformDisplay.h"
#include "ui/workspace/QMRendererDisplayLinks.h"

namespace quillmere {

namespace {

// Layout of the strip (all relative to the strip).
struct Place {
    int x;
    int y;
    int width;
    int height;
};
constexpr Place kPlayPlace{142, 26, 47, 47};
constexpr Place kLoadPlace{186, 5, 44, 42};
constexpr Place kUnloadPlace{165, 70, 39, 23};
constexpr Place kSavePlace{186, 50, 44, 42};
constexpr Place kMenuPlace{144, 75, 18, 18};
constexpr Place kResetPlace{140, 7, 18, 18};
constexpr Place kMuteInPlace{159, 7, 18, 18};
constexpr Place kMuteOutPlace{178, 7, 18, 18};
constexpr Place kBypassPlace{284, 4, 65, 15};
constexpr Place kWaveformPlace{15, 20, 140, 65};
constexpr int kVolumeX = 236;
constexpr int kSliderY = 14;
constexpr int kSliderWidth = 20;
// The "Less" constants are subtracted from the strip height to give a control's height, so sliders
// and meters follow a change of kHeight while the fixed places above do not.
constexpr int kSliderHeightLess = 23;
constexpr int kLeftMeterX = 260;
constexpr int kRightMeterX = 271;
constexpr int kMeterY = 22;
constexpr int kMeterWidth = 8;
constexpr int kMeterHeightLess = 31;
// Parameter slider i starts at 284 + 16 * i and is 15 wide, which leaves a gap of one pixel:
// slider 2 covers 316 to 330 and slider 3 starts at 332.
constexpr int kParameterX = 284;
constexpr int kParameterStep = 16;
constexpr int kParameterWidth = 15;
// The "FromRight" distances run from the strip's right edge to the control's left edge. The help
// button therefore ends 38 - 15 = 23 pixels from the edge, one pixel before the close button
// starts at 22.
constexpr int kHelpFromRight = 38;
constexpr int kHelpY = 3;
constexpr int kHelpWidth = 15;
constexpr int kHelpHeight = 14;
constexpr int kCloseFromRight = 22;
constexpr int kCloseY = 4;
constexpr int kCloseSize = 18;
constexpr Place kTitleArea{5, 8, 146, 0}; // height: strip height - 16
constexpr int kTitleHeightLess = 16;

// Painting.
constexpr float kFontHeight = 12.0f;
constexpr float kStripCorner = 10.0f;
constexpr float kPanelCorner = 8.0f;
const juce::Colour kTextColour(0xFF9696FFu);
const juce::Colour kLabelBoxColour(0xE6000000u);
constexpr float kNameBarAlpha = 0.75f;
constexpr int kThumbnailWidth = 130;
constexpr int kDisplayLess = 10;
constexpr int kMetadataBoxWidth = 140;
constexpr int kMetadataBoxHeight = 85;
constexpr int kMetadataBoxX = 10;
constexpr int kMetadataBoxY = 5;
// Kept as doubles so that dividing them by a picture's integer size gives a fractional scale and
// not a truncated one.
constexpr double kMetadataMaxWidth = 115.0;
constexpr double kMetadataMaxHeight = 85.0;
// The part of the logo picture that is drawn. Scaling 140 x 145 into the 84 x 87 area uses the
// factor 0.6 both ways, so the two sizes must change together or the logo is distorted.
constexpr int kLogoSourceWidth = 140;
constexpr int kLogoSourceHeight = 145;
const juce::Rectangle<int> kLogoArea(40, 15, 84, 87);
constexpr float kOutlineThickness = 2.0f;
constexpr float kActiveOutlineThickness = 5.0f;
constexpr float kDashLength = 10.0f;
constexpr float kDashGap = 5.0f;

// Buttons and controls.
const juce::Colour kCloseNormal(0xFFC80000u);
const juce::Colour kCloseOver(0xFFFF0000u);
const juce::Colour kCloseDown(0xFF000000u);
const juce::Colour kBypassedColour(0xFFFF0000u);
constexpr float kTintContrast = 0.8f;
constexpr float kHitAlpha = 0.1f;
// The small switches (RESET, MUTE IN, MUTE OUT, MENU) take a click anywhere in their square:
// their thin pictures cover a fraction of it and change shape with the state, so a click
// that turned MUTE OUT on could miss it the next time, or fall through to LOAD, which lies
// under its right half.
constexpr float kWholeSquare = 0.0f;
const juce::Colour kHelpDownOverlay(juce::Colour(0xFFFF0000u).withAlpha(static_cast<juce::uint8>(76)));
constexpr int kHelpIconSize = 15;
constexpr double kSliderStep = 0.0001;
// A skew below 1 gives the quiet end more of the track: the value 0.5 sits at 0.5 to the power
// 0.4, about 76 percent of the way up, not at the middle.
constexpr double kVolumeSkew = 0.4;
constexpr double kInitialVolume = 0.5;

// Meters: interval, image bar, thresholds and range (single-precision values widened).
constexpr int kMeterInterval = 100;
constexpr double kMeterHigh = 1.0;
constexpr double kMeterDecay = 0.0;
constexpr double kMeterRangeTop = static_cast<double>(1.4f);
constexpr double kMeterMiddle = static_cast<double>(0.9f);

// The editor window.
constexpr int kEditorWidth = 550;
constexpr int kEditorHeight = 400;
constexpr int kEditorMinWidth = 213;
constexpr int kEditorMinHeight = 128;
constexpr int kEditorBelowStrip = 70;

// Paired by index with kViewModes, so both arrays need the same length and order. Index and mode
// are not the same number: the last entry has index 8 but mode 9, as mode 8 is not offered.
const char* const kViewNames[] = {"Static logo",   "Patch Thumbnail", "Metadata Image",
                                  "Scroll Waveform", "Phase Lock Waveform", "Spectrum",
                                  "Spectrogram",   "3d Spectrogram",  "Strange Attractor"};
const int kViewModes[] = {0, 1, 2, 3, 4, 5, 6, 7, 9};
// Counts entries from the start of the two arrays. The views from index 4 on are listed in the
// menu but greyed out, so a view that is to be selectable has to stand before that point.
constexpr int kEnabledViews = 4;

// Builds a circle in a unit square. The lone point at the left edge draws nothing but widens the
// path's bounds to x 0 to 0.8, and the button scales those bounds to fit, which places the circle
// against the right side of its area.
juce::Path closeShape()
{
    juce::Path path;
    path.startNewSubPath(0.0f, 0.5f);
    path.addEllipse(0.2f, 0.2f, 0.6f, 0.6f);
    return path;
}

void place(juce::Component& c, const Place& p)
{
    c.setBounds(p.x, p.y, p.width, p.height);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Life

QMRendererDisplayComponent::QMRendererDisplayComponent(QMAppPersistentProps* settingsStore, bool parameterMenu,
                                                       QMSmartPtr<QMBankFileManager> banks)
    : parameterMenuEnabled(parameterMenu), settings(settingsStore), bankManager(std::move(banks))
{
    setName(kName);
    // The children must exist before setSize() below, because that call runs resized(), which uses
    // the buttons, sliders and meters without checking for null.
    buildChildren();
    patchEditor = std::make_unique<QMPatchEditorComponent>(settings);
    patchEditor->setSize(kEditorWidth, kEditorHeight);
    patchEditor->setLiveUpdating(false, false);
    displayedName = kNotLoadedName;
    displayArea = {kWaveformPlace.x, kWaveformPlace.y, kWaveformPlace.width, kWaveformPlace.height};
    noticeTimer = std::make_unique<QMTimer>();
    noticeTimer->setCallback(&QMRendererDisplayComponent::timerTick, this);
    noticeTimer->startTimer(kTimerPeriodMs);
    setSize(kWidth, kHeight);
    // Posted and not called directly, so it runs from the message loop after construction. The
    // colours are looked up through the parent components, and during construction the strip has
    // no parent yet.
    postCommandMessage(kApplyLookAndFeelMessage);
}

// Takes the strip down in dependency order. The timer goes first so that no tick reaches a
// half-dismantled strip, then the editor and the strip let go of the engine part, and only then
// are the window and the editor destroyed.
QMRendererDisplayComponent::~QMRendererDisplayComponent()
{
    noticeTimer.reset();
    if (patchEditor != nullptr)
        patchEditor->attach(nullptr, 0);
    detachFromPart();
    if (editorWindow != nullptr) {
        // The window holds the patch editor as content it does not own. Clearing the content first
        // keeps the window from pointing at the editor once that is freed below.
        editorWindow->clearContentComponent();
        editorWindow->setVisible(false);
    }
    editorWindow.reset();
    patchEditor.reset();
}

void QMRendererDisplayComponent::buildChildren()
{
    struct ButtonSpec {
        // A reference to the member itself, so the loop below fills in the strip's own pointers
        // and each row needs no code of its own.
        std::unique_ptr<QMImageButton>& button;
        const char* name;
        const char* tooltip;
        bool toggles;
        bool enabled;
    };
    // UNLOAD and SAVE start disabled, as a new strip has no patch. The menu reads the enabled
    // state of LOAD and SAVE from these buttons, so switching a button also switches its menu
    // items.
    const ButtonSpec specs[] = {
        {playButton, "PLAY", "Play/Stop patch", true, true},
        {loadButton, "LOAD", "Load Patch from File", false, true},
        {unloadButton, "UNLOAD", "Unload Patch", false, false},
        {saveButton, "SAVE", "Save Patch to File", false, false},
        {menuButton, "MENU", "Options Menu", false, true},
        {resetButton, "RESET", "Reset Renderer", false, true},
        {muteOutButton, "MUTE OUT", "Mute Renderer Output", true, true},
        {muteInButton, "MUTE IN", "Mute Renderer Input", true, true},
    };
    for (const ButtonSpec& spec : specs) {
        spec.button = std::make_unique<QMImageButton>(spec.name);
        spec.button->setTooltip(spec.tooltip);
        spec.button->setClickingTogglesState(spec.toggles);
        spec.button->setEnabled(spec.enabled);
        spec.button->addListener(this);
        addAndMakeVisible(*spec.button);
    }

    midiBypassButton = std::make_unique<juce::TextButton>("MIDI BYPASS");
    midiBypassButton->setTooltip("Disable Midi Parameter Mapping");
    // The bypass state lives in midiBypass and is flipped in buttonClicked(). Letting the button
    // toggle itself as well would keep a second copy that could drift from it.
    midiBypassButton->setClickingTogglesState(false);
    midiBypassButton->addListener(this);
    addAndMakeVisible(*midiBypassButton);

    helpButton = std::make_unique<QMImageButton>("HELP");
    helpButton->setTooltip("Context Help");
    helpButton->addListener(this);
    // Added hidden, then shown only if the setting asks for it. Without a settings store the
    // button stays hidden. The same test runs again when kHelpButtonsChangedMessage arrives.
    addChildComponent(*helpButton);
    helpButton->setVisible(settings != nullptr && settings->getBoolValue(kShowHelpSetting));

    volumeSlider = std::make_unique<QMSlider>("S-VOL");
    volumeSlider->setSliderStyle(juce::Slider::LinearVertical);
    volumeSlider->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    volumeSlider->setRange(0.0, 1.0, kSliderStep);
    volumeSlider->setSkewFactor(kVolumeSkew);
    // Set silently and before the listener is added, so building the strip does not pass for a
    // volume change made by the user.
    volumeSlider->setValue(kInitialVolume, juce::dontSendNotification);
    volumeSlider->addListener(this);
    addAndMakeVisible(*volumeSlider);

    for (std::unique_ptr<QMSignalMeterComponent>* meter : {&leftMeter, &rightMeter}) {
        *meter = std::make_unique<QMSignalMeterComponent>(kMeterInterval, QMSignalMeterComponent::imageBar,
                                                          kMeterHigh, kMeterDecay, QMFRange(0.0, kMeterRangeTop),
                                                          kMeterMiddle);
        addAndMakeVisible(**meter);
    }

    closeButton = std::make_unique<juce::ShapeButton>("close", kCloseNormal, kCloseOver, kCloseDown);
    // The flags mean: keep the button's size, keep the shape's proportions, draw no shadow. The
    // size comes from resized().
    closeButton->setShape(closeShape(), false, true, false);
    closeButton->setTooltip("Unload and Close Panel");
    closeButton->addListener(this);
    addAndMakeVisible(*closeButton);
}

// The window is made when it is first shown: sixteen strips need no sixteen hidden
// top-level windows, and a strip works without a display until its editor is opened.
void QMRendererDisplayComponent::buildEditorWindow()
{
    if (editorWindow != nullptr)
        return;
    editorWindow = std::make_unique<QMDocumentWindow>("Patch Editor", this);
    editorWindow->setHideOnClose();
    editorWindow->setTitleBarButtonsRequired(juce::DocumentWindow::minimiseButton
                                                 | juce::DocumentWindow::maximiseButton,
                                             false);
    editorWindow->setResizable(true, false);
    // Not owned by the window, because the strip uses the editor for its name, lock and drag
    // picture whether or not a window exists. The second argument sizes the window to the content.
    editorWindow->setContentNonOwned(patchEditor.get(), true);
    // The position -1, -1 marks a window that has not been placed yet. toggleEditorWindow() looks
    // for negative coordinates and then moves the window below the strip.
    editorWindow->setBounds(-1, -1, kEditorWidth, kEditorHeight);
    editorWindow->setVisible(false);
}

// Keeps the current position and replaces only the size, so that resized() can undo a foreign size
// without moving the strip.
juce::Rectangle<int> QMRendererDisplayComponent::getPreferredBounds() const
{
    return {getX(), getY(), kWidth, kHeight};
}

// ---------------------------------------------------------------------------------------
// Look and layout

void QMRendererDisplayComponent::lookAndFeelChanged()
{
    QMInterfaceLibGlobals* globals = QMInterfaceLibGlobals::getInstance();
    // With true, the lookup also searches the parent components, so colours set on a container
    // reach the strip.
    const juce::Colour face = findColour(buttonFaceColourId, true);
    const juce::Colour contrast = face.contrasting(kTintContrast);
    const juce::Colour playDownGrey = findColour(buttonIconTintColourId, true);
    const juce::Colour clear = juce::Colours::transparentBlack;

    // One row for each button. The play button has a grey of its own for its down picture, while
    // the others use the face colour. The hit alpha decides how opaque a pixel must be to take a
    // click, and 0 accepts the whole square.
    struct Look {
        QMImageButton* button;
        int normalIcon;
        int downIcon;
        juce::Colour downGrey;
        float hitAlpha;
    };
    const Look looks[] = {
        {playButton.get(), QMIcon::play, QMIcon::stop, playDownGrey, kHitAlpha},
        {muteInButton.get(), QMIcon::microphoneSmall, QMIcon::microphoneOffSmall, face, kWholeSquare},
        {muteOutButton.get(), QMIcon::speakerSmall, QMIcon::speakerOffSmall, face, kWholeSquare},
        {loadButton.get(), QMIcon::openTag, QMIcon::openTag, face, kHitAlpha},
        {unloadButton.get(), QMIcon::clearTag, QMIcon::clearTag, face, kHitAlpha},
        {saveButton.get(), QMIcon::saveTag, QMIcon::saveTag, face, kHitAlpha},
        {resetButton.get(), QMIcon::power, QMIcon::power, face, kWholeSquare},
        {menuButton.get(), QMIcon::menuDown, QMIcon::menuDown, face, kWholeSquare},
    };
    for (const Look& look : looks) {
        const juce::Image normal = QMLookAndFeel::tintImage(globals->getImage(look.normalIcon), contrast, face);
        const juce::Image down = QMLookAndFeel::tintImage(globals->getImage(look.downIcon), contrast, look.downGrey);
        // The same picture serves for normal and mouse-over. A JUCE image button also shows the
        // down picture while it is toggled on, which is why play is paired with stop and each mute
        // button with its "off" icon. The first flag keeps the button at the size set in
        // resized().
        look.button->setImages(false, true, true, normal, 1.0f, clear, normal, 1.0f, clear, down, 1.0f, clear,
                               look.hitAlpha);
    }
    juce::Image help = QMLookAndFeel::tintImage(globals->getImage(QMIcon::help), contrast, face);
    // Only a valid picture is rescaled; an invalid one is handed on as it is, and the button then
    // simply has no picture.
    if (help.isValid())
        help = help.rescaled(kHelpIconSize, kHelpIconSize);
    helpButton->setImages(false, true, true, help, 1.0f, clear, help, 1.0f, clear, help, 1.0f, kHelpDownOverlay,
                          kHitAlpha);
    lockImage = QMLookAndFeel::tintImage(globals->getImage(QMIcon::lockedContent),
                                         findColour(patchEditorForegroundColourId, true), clear);
    setMidiBypass(midiBypass);
    if (patchEditor != nullptr)
        patchEditor->lookAndFeelChanged();
    repaint();
}

// Forces the strip to its fixed size. If someone gives it another size, setBounds() calls this
// method again with the preferred bounds, the inner call does the layout and the outer one
// returns. It ends after one repeat because the preferred bounds keep the position just given.
void QMRendererDisplayComponent::resized()
{
    const juce::Rectangle<int> preferred = getPreferredBounds();
    if (getBounds() != preferred) {
        setBounds(preferred); // comes back here
        return;
    }
    const int width = kWidth;
    const int h = kHeight;
    place(*playButton, kPlayPlace);
    place(*loadButton, kLoadPlace);
    place(*unloadButton, kUnloadPlace);
    place(*saveButton, kSavePlace);
    place(*menuButton, kMenuPlace);
    place(*resetButton, kResetPlace);
    place(*muteInButton, kMuteInPlace);
    place(*muteOutButton, kMuteOutPlace);
    volumeSlider->setBounds(kVolumeX, kSliderY, kSliderWidth, h - kSliderHeightLess);
    leftMeter->setBounds(kLeftMeterX, kMeterY, kMeterWidth, h - kMeterHeightLess);
    rightMeter->setBounds(kRightMeterX, kMeterY, kMeterWidth, h - kMeterHeightLess);
    place(*midiBypassButton, kBypassPlace);
    for (size_t i = 0; i < parameterSliders.size(); ++i)
        parameterSliders[i]->setBounds(kParameterX + kParameterStep * static_cast<int>(i), kSliderY,
                                       kParameterWidth, h - kSliderHeightLess);
    helpButton->setBounds(width - kHelpFromRight, kHelpY, kHelpWidth, kHelpHeight);
    closeButton->setBounds(width - kCloseFromRight, kCloseY, kCloseSize, kCloseSize);
    // The waveform exists only in the scroll waveform view, unlike the other children, so it alone
    // is checked for null.
    if (waveformDisplay != nullptr)
        place(*waveformDisplay, kWaveformPlace);
    setTitleArea(kTitleArea.x, kTitleArea.y, kTitleArea.width, h - kTitleHeightLess);
    displayArea = {kWaveformPlace.x, kWaveformPlace.y, kWaveformPlace.width, kWaveformPlace.height};
}

// Picks the first name that is there: a pending load hides everything else, then comes the patch's
// own name, then displayedName, then a fixed text. A star marks a patch that is not at its save
// point, so an edited patch called "Pad" reads "Pad*" and one without any name "(unnamed)*".
juce::String QMRendererDisplayComponent::getNameText() const
{
    if (loadPending)
        return "load pending...";
    juce::String text = patchEditor->getPatchName();
    if (text.isEmpty())
        text = displayedName;
    if (text.isEmpty())
        text = "(unnamed)";
    if (!patchEditor->getTransactionManager().isAtSavePoint())
        text << "*";
    return text;
}

// Paints in numbered steps whose order matters, as later ones cover earlier ones: the name bar
// lies over the view, and the outline over the panel's edge. Child components are painted after
// this method returns and so lie on top of everything here.
void QMRendererDisplayComponent::paint(juce::Graphics& g)
{
    const int width = kWidth;
    const int h = kHeight;
    QMInterfaceLibGlobals* globals = QMInterfaceLibGlobals::getInstance();
    g.setFont(juce::Font(kFontHeight, juce::Font::bold));

    // 1. The strip and its patch panel.
    g.setColour(findColour(panelBackgroundUpperColourId, true));
    g.fillRoundedRectangle(3.0f, 3.0f, static_cast<float>(width - 6), static_cast<float>(h - 6), kStripCorner);
    g.setColour(findColour(patchEditorBackgroundColourId, true));
    g.fillRoundedRectangle(3.0f, 3.0f, 146.0f, static_cast<float>(h - 6), kPanelCorner);
    g.fillRect(13, 3, 220, h - 6);

    // 2. A display-only picture.
    if (displayOnlyImage.isValid())
        g.drawImageAt(displayOnlyImage, 0, 3);

    // 3. The view.
    if (displayMode == patchThumbnail) {
        // Left out while modal is set, that is while the options menu or a message box of this
        // strip is open.
        if (!modal && displayImage.isValid())
            g.drawImageAt(displayImage, 15, 5);
    } else if (displayMode == metadataImage) {
        // An invalid displayImage means the patch has no usable picture, and the stock picture
        // stands in for it. Either one is centred in the box: a picture of 115 x 77 lands at (140
        // - 115) / 2 + 10 = 22 and (85 - 77) / 2 + 5 = 9.
        const juce::Image shown = displayImage.isValid() ? displayImage : globals->getImage(QMIcon::noImage);
        if (shown.isValid())
            g.drawImageAt(shown, (kMetadataBoxWidth - shown.getWidth()) / 2 + kMetadataBoxX,
                          (kMetadataBoxHeight - shown.getHeight()) / 2 + kMetadataBoxY);
    } else {
        // Reached for every other mode, the scroll waveform included. There the waveform display
        // is a child and covers the logo within its own bounds.
        const juce::Image logo = globals->getImage(QMIcon::linkedCircles);
        if (logo.isValid())
            g.drawImage(logo, kLogoArea.getX(), kLogoArea.getY(), kLogoArea.getWidth(), kLogoArea.getHeight(), 0,
                        0, kLogoSourceWidth, kLogoSourceHeight);
    }

    // 4. and 5. The name bar.
    const juce::String nameText = getNameText();
    // The window title is kept up to date from here, so whatever changes the name or the save
    // state has to cause a repaint of the strip, or the title goes stale too.
    if (editorWindow != nullptr)
        editorWindow->setName(nameText);
    g.setColour(findColour(patchEditorBackgroundColourId, true).withAlpha(kNameBarAlpha));
    g.fillRect(6, 5, 144, 14);
    g.setColour(kTextColour);
    // A display-only title takes the place of the patch name. The subtitle depends on it and is
    // not drawn on its own.
    if (displayOnlyTitle.isNotEmpty()) {
        g.drawText(displayOnlyTitle, 6, 5, 144, 14, juce::Justification::centred, true);
        if (displayOnlySubtitle.isNotEmpty())
            g.drawText(displayOnlySubtitle, 6, 19, 144, 14, juce::Justification::centred, true);
    } else {
        g.drawText(nameText, 6, 5, 144, 14, juce::Justification::centred, true);
    }

    // 6. Label boxes.
    g.setColour(kLabelBoxColour);
    g.fillRect(236, 3, 20, 14);
    g.fillRect(260, 3, 20, 14);
    g.setColour(kTextColour);
    g.drawFittedText("VOL", 237, 3, 18, 14, juce::Justification::centred, 1, 0.0f);
    g.drawFittedText("LVL", 261, 3, 18, 14, juce::Justification::centred, 1, 0.0f);
    const int n = getParameterSliderCount();
    const int bypassWidth = midiBypassButton->getWidth();
    // The header fills what the bypass button leaves free above the sliders. With 8 sliders and a
    // button 65 wide it is 128 - 65 - 10 = 53 pixels; with 4 it would be -11 and is left out. The
    // gradient ends at 340 + 128 - 65 = 403, which is also the right edge of the box.
    const int headerWidth = kParameterStep * n - bypassWidth - 10;
    if (headerWidth > 0) {
        g.setGradientFill(juce::ColourGradient(kLabelBoxColour, 350.0f, 3.0f, juce::Colours::transparentBlack,
                                               static_cast<float>(340 + kParameterStep * n - bypassWidth), 17.0f,
                                               false));
        g.fillRect(350, 3, headerWidth, 14);
        g.setColour(kTextColour);
        g.drawFittedText("PARAMETERS", 351, 3, 55, 14, juce::Justification::centred, 1, 0.0f);
    }

    // 7. The outline.
    const bool editorActive = isEditorShown() && editorWindow->isActiveWindow();
    g.setColour(findColour(editorActive ? emphasisEdgeColourId : highlightEdgeColourId, true));
    g.drawRoundedRectangle(3.0f, 3.0f, static_cast<float>(width - 6), static_cast<float>(h - 6), kStripCorner,
                           editorActive ? kActiveOutlineThickness : kOutlineThickness);
    // The dashes mark the strip as active for either of two windows, while the thick, emphasised
    // outline above is kept for the editor window alone.
    if (editorActive || populationWindowActive) {
        g.setColour(findColour(titleBarColourId, true));
        const float dashes[] = {kDashLength, kDashGap};
        const float w = static_cast<float>(width);
        const float hf = static_cast<float>(h);
        g.drawDashedLine(juce::Line<float>(20.0f, 3.0f, w - 26.0f, 3.0f), dashes, 2, kActiveOutlineThickness);
        g.drawDashedLine(juce::Line<float>(20.0f, hf - 3.0f, w - 26.0f, hf - 3.0f), dashes, 2,
                         kActiveOutlineThickness);
        g.drawDashedLine(juce::Line<float>(3.0f, 20.0f, 3.0f, hf - 26.0f), dashes, 2, kActiveOutlineThickness);
        g.drawDashedLine(juce::Line<float>(w - 3.0f, 20.0f, w - 3.0f, hf - 26.0f), dashes, 2,
                         kActiveOutlineThickness);
    }

    // 8. The lock.
    if (patchEditor->isContentLocked() && lockImage.isValid())
        g.drawImageWithin(lockImage, 8, h - 15, 9, 11, juce::RectanglePlacement::centred);
}

// ---------------------------------------------------------------------------------------
// Display modes

void QMRendererDisplayComponent::setDisplayMode(int mode)
{
    displayMode = mode;
    // The old picture is dropped before the mode is looked at, so a view that finds nothing to
    // show falls back in paint() and does not keep the picture of the previous view.
    displayImage = juce::Image();
    displayedPicture = QMSmartPtr<QMRiffPacker>();
    if (mode == patchThumbnail) {
        removeAnimator();
        // Created fully transparent, and before refreshFromEngine() runs, so that the image is
        // there by the time the view is refreshed.
        displayImage = juce::Image(juce::Image::ARGB, kThumbnailWidth, getHeight() - kDisplayLess, true);
        refreshFromEngine();
    } else if (mode == metadataImage) {
        removeAnimator();
        QMSmartPtr<QMMetaData> metadata = patchEditor->getMetadata();
        if (metadata.get() != nullptr)
            displayedPicture = metadata->getImageChunk();
        const juce::Image picture = readImageFromRiff(displayedPicture);
        // A picture without pixels has no scale: it is shown as "no image".
        if (picture.isValid() && picture.getWidth() > 0 && picture.getHeight() > 0) {
            // The smaller of the two ratios fits the whole picture in and keeps its proportions.
            // For 230 x 100 they are 0.5 and 0.85, which gives 115 x 50. Small pictures are
            // enlarged: 23 x 17 becomes 115 x 85.
            const double scale = juce::jmin(kMetadataMaxWidth / picture.getWidth(),
                                            kMetadataMaxHeight / picture.getHeight());
            // A very flat or narrow picture can scale down to less than one pixel: 2000 x 5 would
            // get a height of 0.28, cut to 0. The lower limit keeps both sides at 1 or more.
            const int w = juce::jmax(1, static_cast<int>(picture.getWidth() * scale));
            const int hh = juce::jmax(1, static_cast<int>(picture.getHeight() * scale));
            displayImage = picture.rescaled(w, hh, juce::Graphics::highResamplingQuality);
        }
    } else if (mode == scrollWaveform) {
        // Also needed when this view is chosen a second time: the old display and its audio tap
        // must be gone before a new pair is set up.
        removeAnimator();
        waveformDisplay = std::make_unique<QMWaveformDisplay>();
        addAndMakeVisible(*waveformDisplay);
        place(*waveformDisplay, kWaveformPlace);
        waveformDisplay->setBufferAllocated(true);
        waveformDisplay->setAnimating(true);
        if (QMRendererDisplayLinks::Slot* slot = QMRendererDisplayLinks::slotOf(linkContext)) {
            // The display is stored only after its buffer is allocated, and the tap is added only
            // after the display is stored. In any other order the audio thread could call in
            // before there is something ready to receive the samples. Without a slot there is
            // neither.
            slot->animator.store(waveformDisplay.get());
            if (engine != nullptr)
                engine->getRendererManager()->addAudioTap(partId, &audioTapCallback, linkContext);
        }
    } else {
        removeAnimator();
    }
    postCommandMessage(kRepaintMessage);
}

void QMRendererDisplayComponent::showPatchLive()
{
    // A view that was never live has no objects: the patch it was attached with (or that
    // came while it was not live) is built now, with an accessor taken for it.
    if (engine != nullptr && patchEditor->objectCount() == 0
        && patchEditor->getPendingState() != QMPatchDisplayComponent::kPendingReload) {
        patchEditor->setPatchData(false, QMSmartPtr<QMRiffPacker>());
        // The qualified name calls the base class version directly and passes over any override in
        // the editor class.
        patchEditor->QMPatchDisplayComponent::requestRebuild();
    }
    patchEditor->setLiveUpdating(true, false);
}

// Makes sure the patch's objects exist by going live for a moment, then restores the earlier
// state. The drag picture needs this, because the editor may never have been opened.
void QMRendererDisplayComponent::buildPatchView()
{
    const bool wasLive = patchEditor->isLiveUpdating();
    showPatchLive();
    patchEditor->setLiveUpdating(wasLive, false);
}

// Undoes the scroll waveform view in the reverse order of its setup: first the slot forgets the
// display, then the tap is removed, and only then is the display destroyed. Does nothing in the
// other views, so every mode change can call it.
void QMRendererDisplayComponent::removeAnimator()
{
    if (waveformDisplay == nullptr)
        return;
    if (QMRendererDisplayLinks::Slot* slot = QMRendererDisplayLinks::slotOf(linkContext))
        QMRendererDisplayLinks::dropAnimator(*slot);
    // Under the render lock: once this returns, the audio thread is in no tap of the strip.
    if (engine != nullptr && partId != 0)
        engine->getRendererManager()->removeAudioTap(partId, &audioTapCallback, linkContext);
    waveformDisplay->setAnimating(false);
    removeChildComponent(waveformDisplay.get());
    waveformDisplay.reset();
}

// ---------------------------------------------------------------------------------------
// The options menu

void QMRendererDisplayComponent::showOptionsMenu()
{
    const bool loadEnabled = loadButton->isEnabled();
    const bool saveEnabled = saveButton->isEnabled();
    juce::PopupMenu menu;
    menu.addItem(loadFromBankItem, "Load from bank...", loadEnabled);
    menu.addItem(loadFromFileItem, "Load from file...", loadEnabled);
    menu.addItem(saveItem, "Save to file", saveEnabled);
    menu.addItem(saveAsItem, "Save As file...", saveEnabled);
    menu.addSeparator();
    juce::PopupMenu views;
    // The item id carries the mode, not the index: the id minus firstViewItem gives the mode back
    // in the callback. The tick marks the view now shown.
    for (int i = 0; i < static_cast<int>(std::size(kViewModes)); ++i)
        views.addItem(firstViewItem + kViewModes[i], kViewNames[i], i < kEnabledViews, displayMode == kViewModes[i]);
    menu.addSubMenu("Patch View...", views);
    menu.addItem(editPatchItem, "Edit patch...");
    menu.addSeparator();
    juce::PopupMenu maps;
    maps.addItem(saveDefaultMapItem, "Save to default", settings != nullptr);
    maps.addItem(setDefaultMapItem, "Set from default", settings != nullptr);
    maps.addItem(exportMapItem, "Export to file...");
    maps.addItem(importMapItem, "Import from file...");
    maps.addItem(clearMapItem, "Clear all mapped");
    juce::PopupMenu autoMap;
    autoMap.addItem(autoMapAllItem, "All");
    for (int channel = 0; channel < 16; ++channel)
        autoMap.addItem(firstChannelItem + channel, "Channel " + juce::String(channel));
    maps.addSubMenu("Midi auto map", autoMap);
    menu.addSubMenu("Midi Map Options...", maps);

    // Set until the menu is answered, also when it is dismissed without a choice, since the
    // callback clears it before looking at the result.
    modal = true;
    // The menu is answered later, and the strip may have been deleted by then. The callback
    // therefore holds a safe pointer and returns if it has become null.
    juce::Component::SafePointer<QMRendererDisplayComponent> self(this);
    QMDialogs::showMenu(menu, menuButton.get(), [self](int chosen) {
        if (self == nullptr)
            return;
        self->modal = false;
        if (!self->isEditorShown())
            self->patchEditor->setLiveUpdating(false, false);
        switch (chosen) {
        case 0:
            break;
        case loadFromBankItem:
            self->loadPatchFromBank();
            break;
        case loadFromFileItem:
            self->loadPatchFromFile();
            break;
        case saveItem:
            self->savePatch();
            break;
        case saveAsItem:
            self->savePatchAs();
            break;
        case editPatchItem:
            self->toggleEditorWindow();
            break;
        case saveDefaultMapItem:
            self->saveDefaultMidiMap();
            break;
        case setDefaultMapItem:
            self->setFromDefaultMidiMap();
            break;
        case exportMapItem:
            self->exportMidiMap();
            break;
        case importMapItem:
            self->importMidiMap();
            break;
        case clearMapItem:
            self->clearMidiMap();
            break;
        case autoMapAllItem:
            // Old assignments are cleared before new ones are made, so none of them is left mixed
            // in with the automatic map. The clearing happens even without an engine.
            self->clearAllMappedMidi();
            if (self->engine != nullptr)
                self->engine->autoMapPartMidi(self->partId);
            break;
        default:
            // Channels and views are told apart by id range, after the fixed ids above have been
            // matched. This needs the highest view id, firstViewItem + 9, to stay below
            // firstChannelItem, and no fixed id to fall into either range.
            if (chosen >= firstChannelItem && chosen < firstChannelItem + 16) {
                const int channel = chosen - firstChannelItem;
                if (self->engine != nullptr) {
                    self->engine->mapPartKeysToMidiChannel(channel, self->partId);
                    self->engine->mapPartToMidiChannel(channel, self->partId);
                }
            } else if (chosen >= firstViewItem && chosen < firstChannelItem) {
                const int mode = chosen - firstViewItem;
                // The thumbnail is drawn from a live patch view, and live updating may just have
                // been switched off above. It has to be on again before setDisplayMode() refreshes
                // the picture.
                if (mode == patchThumbnail)
                    self->showPatchLive();
                self->setDisplayMode(mode);
            }
            break;
        }
        self->postCommandMessage(kRepaintMessage);
    });
}

// ---------------------------------------------------------------------------------------
// Buttons and sliders

void QMRendererDisplayComponent::buttonClicked(juce::Button* button)
{
    if (button == menuButton.get()) {
        showOptionsMenu();
    } else if (button == resetButton.get()) {
        if (engine != nullptr)
            engine->resetPart(partId);
    } else if (button == muteInButton.get()) {
        // The button toggles before it reports the click, so getToggleState() is already the new
        // state. The same holds for MUTE OUT below.
        if (engine != nullptr)
            engine->setPartInputMuted(partId, muteInButton->getToggleState());
    } else if (button == muteOutButton.get()) {
        if (engine != nullptr)
            engine->setPartOutputMuted(partId, muteOutButton->getToggleState());
    } else if (button == playButton.get()) {
        if (engine != nullptr) {
            // Voices a stop is still fading out play no more: a click then plays again.
            int32_t voices = 0;
            // The engine's voice count decides, not the button's own toggle state, which a click
            // has already flipped. Since voices starts at 0, a call that leaves it untouched leads
            // to playing.
            engine->getPartPlayingVoiceCount(partId, &voices);
            if (voices > 0)
                engine->stopPart(partId);
            else
                engine->playPart(partId);
        }
    } else if (button == loadButton.get()) {
        loadPatchFromFile();
    } else if (button == unloadButton.get()) {
        unloadPatch();
    } else if (button == saveButton.get()) {
        savePatch();
    } else if (button == closeButton.get()) {
        if (engine != nullptr) {
            juce::Component::SafePointer<QMRendererDisplayComponent> self(this);
            // Closing waits for the answer about unsaved changes, which may come after the strip
            // or its engine is gone, so both are tested again in the callback.
            confirmDiscardChanges([self](bool proceed) {
                if (self == nullptr || !proceed || self->engine == nullptr)
                    return;
                // Engine and part id are copied before the strip is detached, because they are
                // still needed afterwards. Detaching comes first so that the strip is not attached
                // to a part that is being removed.
                QMRenderEngine* owner = self->engine;
                const int64_t part = self->partId;
                self->attachToPart(nullptr, 0);
                if (part != 0)
                    owner->removePart(part);
            });
        }
    } else if (button == helpButton.get()) {
        juce::String key = kHelpKey;
        // Gives a display-only strip a help page of its own: with the title "Bass" the key ends in
        // "_Bass".
        if (displayOnlyTitle.isNotEmpty())
            key << "_" << displayOnlyTitle;
        QMInterfaceLibGlobals::getInstance()->openHelpPage(key);
    } else if (button == midiBypassButton.get()) {
        setMidiBypass(!midiBypass);
    }
    postCommandMessage(kRepaintMessage);
}

void QMRendererDisplayComponent::sliderValueChanged(juce::Slider* slider)
{
    if (engine == nullptr)
        return;
    if (slider == volumeSlider.get()) {
        engine->setControlValue(volumeControlId, slider->getValue());
        return;
    }
    // parameterSliders and sliderControlIds are parallel, so an id must exist for every slider. An
    // id of 0 means that the slider controls nothing, and its moves are not sent.
    for (size_t i = 0; i < parameterSliders.size(); ++i)
        if (parameterSliders[i].get() == slider && sliderControlIds[i] != 0)
            engine->setControlValue(sliderControlIds[i], slider->getValue());
}

QMSlider* QMRendererDisplayComponent::getParameterSlider(int index) const
{
    return index >= 0 && index < getParameterSliderCount() ? parameterSliders[static_cast<size_t>(index)].get()
                                                           : nullptr;
}

// Answers 0, the value for "no control", when the index is out of range, so callers need not check
// the index themselves.
uint16_t QMRendererDisplayComponent::getSliderControlId(int index) const
{
    return index >= 0 && index < static_cast<int>(sliderControlIds.size()) ? sliderControlIds[static_cast<size_t>(index)]
                                                                           : 0;
}

// ---------------------------------------------------------------------------------------
// Mouse

void QMRendererDisplayComponent::mouseDown(const juce::MouseEvent& e)
{
    // While a mapping mode is active, a click belongs to the MIDI mapping and must neither open a
    // parameter menu nor arm a drag.
    if (getMappingMode() != kModeNone) {
        QMMidiMappingComponent::mouseDown(e);
        return;
    }
    // The event may come from a child with that child's coordinates, so it is converted before
    // being compared with places in the strip.
    const juce::MouseEvent local = e.getEventRelativeTo(this);
    if (e.mods.isPopupMenu() && parameterMenuEnabled) {
        for (size_t i = 0; i < parameterSliders.size(); ++i) {
            if (parameterSliders[i]->getBounds().contains(local.getPosition())) {
                showParameterMenu(static_cast<int>(i));
                return;
            }
        }
    }
    // Only arms the drag; mouseDrag() starts it once the mouse has moved far enough. A patch with
    // locked content is never armed and so cannot be dragged out.
    if (local.x < kDragAreaLimit && !patchEditor->isContentLocked()) {
        dragArmed = true;
        dragStart = local.getPosition();
    }
}

void QMRendererDisplayComponent::mouseDrag(const juce::MouseEvent& e)
{
    // A drag already under way keeps sending events here, and the last test stops each of them
    // from starting another.
    if (!dragArmed || engine == nullptr || isDragAndDropActive())
        return;
    const juce::MouseEvent local = e.getEventRelativeTo(this);
    if (local.getPosition().getDistanceFrom(dragStart) <= kDragStartDistance)
        return;
    bool loaded = false;
    // Both the status and the flag have to agree. A failed query counts as "not loaded", so an
    // empty part gives no drag.
    if (engine->isPartPatchLoaded(partId, 0, &loaded) != kStatusDone || !loaded)
        return;
    juce::Image image(juce::Image::ARGB, 100, 60, true);
    {
        buildPatchView();
        juce::Graphics g(image);
        patchEditor->drawNetwork(g, {0, 0, 100, 60}, true);
    }
    // The drag's source component is the patch editor and not the strip, so a drop target finds
    // the patch through it. The last argument lets the drag leave this window for other JUCE
    // windows.
    startDragging(kDragDescription, patchEditor.get(), juce::ScaledImage(image), true);
}

void QMRendererDisplayComponent::mouseUp(const juce::MouseEvent&)
{
    dragArmed = false;
}

void QMRendererDisplayComponent::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (e.getEventRelativeTo(this).x < kEditorClickLimit)
        toggleEditorWindow();
}

// ---------------------------------------------------------------------------------------
// Drops

bool QMRendererDisplayComponent::isInterestedInFileDrag(const juce::StringArray& files)
{
    // Accepts exactly one file, with the extension in any case, and only while LOAD is enabled.
    // Several files at once are refused as a whole.
    return files.size() == 1 && files[0].endsWithIgnoreCase(".qm_patch") && loadButton->isEnabled();
}

void QMRendererDisplayComponent::filesDropped(const juce::StringArray& files, int x, int)
{
    // LOAD is tested again, as it may have been disabled during the drag. The position counts only
    // here: a file dropped to the right of the limit is ignored, although the strip showed
    // interest in it.
    if (files.size() == 1 && loadButton->isEnabled() && x <= kFileDropLimit)
        loadPatchFile(juce::File(files[0]));
}

bool QMRendererDisplayComponent::isInterestedInDragSource(const SourceDetails& details)
{
    return details.description.toString() == kLibrarianDragDescription;
}

void QMRendererDisplayComponent::itemDropped(const SourceDetails& details)
{
    // The drag carries only a description. Which patch is loaded is decided by the librarian's
    // selection at the moment of the drop.
    if (isInterestedInDragSource(details))
        loadSelectedLibrarianPatch();
}

// ---------------------------------------------------------------------------------------
// The editor window

bool QMRendererDisplayComponent::isEditorShown() const
{
    return editorWindow != nullptr && editorWindow->isVisible();
}

void QMRendererDisplayComponent::toggleEditorWindow()
{
    buildEditorWindow();
    if (editorWindow->getX() < 0 || editorWindow->getY() < 0) {
        // Turns a point 70 pixels below the strip's top left corner into screen coordinates, since
        // the editor is a top-level window of its own.
        const juce::Point<int> at = localPointToGlobal(juce::Point<int>(0, kEditorBelowStrip));
        editorWindow->setBounds(at.x, at.y, kEditorWidth, kEditorHeight);
    }
    if (editorWindow->isVisible()) {
        // Hiding the window ends live updating only if the strip does not show the thumbnail,
        // which needs a live view itself.
        if (displayMode != patchThumbnail)
            patchEditor->setLiveUpdating(false, false);
        editorWindow->setVisible(false);
    } else {
        // The editor may grow up to the usable area of the monitor the strip is on. The fixed size
        // stands in when no display is found.
        const juce::Rectangle<int> monitor =
            juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds()) != nullptr
                ? juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds())->userArea
                : juce::Rectangle<int>(0, 0, 1280, 1024);
        editorWindow->setResizeLimits(kEditorMinWidth, kEditorMinHeight, monitor.getWidth(), monitor.getHeight());
        // Goes live before the window is shown, so that it opens with the patch's objects already
        // built.
        showPatchLive();
        editorWindow->setVisible(true);
        editorWindow->toFront(true);
    }
}

void QMRendererDisplayComponent::markPatchSaved()
{
    savedFlag = true;
    patchEditor->clearUndoHistory();
    postCommandMessage(kRepaintMessage);
}

// Needs both conditions: the flag says the patch was saved, and the save point says nothing was
// edited since. Undoing back to the save point makes the patch count as saved again.
bool QMRendererDisplayComponent::isPatchSaved() const
{
    return savedFlag && patchEditor->getTransactionManager().isAtSavePoint();
}

void QMRendererDisplayComponent::setPopulationWindowActive(bool active)
{
    // Returns early when nothing changes, which saves a needless repaint.
    if (active == populationWindowActive)
        return;
    populationWindowActive = active;
    postCommandMessage(kRepaintMessage);
}

// ---------------------------------------------------------------------------------------
// Command messages

void QMRendererDisplayComponent::handleCommandMessage(int commandId)
{
    switch (commandId) {
    case kPatchChangedMessage:
        // The view is refreshed before the sliders are brought in line with the new patch.
        refreshFromEngine();
        syncParameterSliders();
        break;
    case kDrainControlsMessage:
        drainChangedControls();
        break;
    case kRepaintMessage:
        repaint();
        break;
    case kLoadAlertMessage:
        // Title and text are read from members when the message is handled, so they must be set
        // before it is posted.
        showModalMessage(alertTitle, alertMessage);
        break;
    case kVoicesChangedMessage:
        updatePlayButton();
        break;
    case kApplyLookAndFeelMessage:
        lookAndFeelChanged();
        break;
    case kHelpButtonsChangedMessage:
        helpButton->setVisible(settings != nullptr && settings->getBoolValue(kShowHelpSetting));
        patchEditor->postCommandMessage(kHelpButtonsChangedMessage);
        break;
    case kEditorActiveMessage:
        // Activation can change because the window was closed in some other way than by
        // toggleEditorWindow(), so the rule for ending live updating is applied here too. The
        // message then goes on to the parent.
        if (!isEditorShown() && displayMode != patchThumbnail)
            patchEditor->setLiveUpdating(false, false);
        if (juce::Component* parent = getParentComponent())
            parent->postCommandMessage(kEditorActiveMessage);
        postCommandMessage(kRepaintMessage);
        break;
    default:
        break;
    }
}

// Shows a warning and returns at once; done runs when the box is closed. It runs even if the strip
// has been deleted meanwhile, so a callback that uses the strip must hold a safe pointer of its
// own.
void QMRendererDisplayComponent::showModalMessage(const juce::String& title, const juce::String& text,
                                                  std::function<void()> done)
{
    modal = true;
    juce::Component::SafePointer<QMRendererDisplayComponent> self(this);
    QMDialogs::showMessage(QMDialogs::Icon::warning, title, text, this, [self, done = std::move(done)] {
        if (self != nullptr)
            self->modal = false;
        if (done)
            done();
    });
}

} // namespace quillmere
