#include "ui/toolkit/QMSearchBar.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"

namespace quillmere {

namespace {

// The button's pressed picture carries a faint red wash over the tinted icon.
const juce::Colour kDownOverlay(0x4CFF0000);
constexpr float kContrastAmount = 0.8f;
constexpr float kHitAlphaThreshold = 0.1f;
// Typed text keeps the scheme's text colour while it stands out this much from the field
// (the ratio of their relative luminances, each plus 0.05); otherwise it turns black or
// white, whichever stands out more, which is never less than 4.58.
constexpr double kReadableContrast = 4.5;

double relativeLuminance(juce::Colour c)
{
    const auto linear = [](float v) {
        return v <= 0.04045f ? v / 12.92 : std::pow((static_cast<double>(v) + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.getFloatRed()) + 0.7152 * linear(c.getFloatGreen()) + 0.0722 * linear(c.getFloatBlue());
}

double contrastRatio(juce::Colour a, juce::Colour b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The text colour to write on an opaque background: the wanted one when it reads well.
juce::Colour readableOn(juce::Colour background, juce::Colour wanted)
{
    wanted = wanted.withAlpha(1.0f);
    if (contrastRatio(wanted, background) >= kReadableContrast)
        return wanted;
    const juce::Colour black = juce::Colours::black;
    const juce::Colour white = juce::Colours::white;
    return contrastRatio(black, background) >= contrastRatio(white, background) ? black : white;
}

} // namespace

QMSearchBar::QMSearchBar(const juce::String& tooltip) : textField("search text"), button("search")
{
    textField.setTooltip("Search string");
    textField.addListener(this);
    addAndMakeVisible(textField);
    button.setTooltip(tooltip);
    // The toggle state is the search state, set here and nowhere else: a click on an
    // empty field must not press the button in.
    button.setClickingTogglesState(false);
    button.addListener(this);
    addAndMakeVisible(button);
    lookAndFeelChanged();
}

QMSearchBar::~QMSearchBar()
{
    textField.removeListener(this);
    button.removeListener(this);
}

juce::String QMSearchBar::getSearchText() const
{
    return textField.getText();
}

void QMSearchBar::setSearchState(int state)
{
    searchState = state;
    showStateOnButton();
    repaint();
}

void QMSearchBar::addListener(Listener* listener)
{
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere(listener);
}

void QMSearchBar::removeListener(Listener* listener)
{
    listeners.removeFirstMatchingValue(listener);
}

void QMSearchBar::paint(juce::Graphics& g)
{
    g.fillAll(findColour(titleBarColourId));
    g.setColour(findColour(highlightEdgeColourId));
    g.drawRect(getLocalBounds(), 1);
}

void QMSearchBar::resized()
{
    textField.setBounds(2, 2, getWidth() - 28, 23);
    button.setBounds(getWidth() - 26, 1, 25, 25);
}

void QMSearchBar::lookAndFeelChanged()
{
    const juce::Colour face = findColour(buttonFaceColourId);
    const juce::Colour ink = face.contrasting(kContrastAmount);
    const juce::Image icon = QMInterfaceLibGlobals::getInstance()->getImage(QMIcon::search);
    const juce::Image normal = QMLookAndFeel::tintImage(icon, ink, face);
    const juce::Image down = QMLookAndFeel::tintImage(icon, ink, findColour(buttonIconTintColourId));
    button.setImages(false, true, true, normal, 1.0f, {}, normal, 1.0f, {}, down, 1.0f, kDownOverlay,
                     kHitAlphaThreshold);
    applyFieldColours();
    repaint();
}

void QMSearchBar::parentHierarchyChanged()
{
    // A bar made before its window's look-and-feel became the desktop's read its colours
    // from JUCE's own, which knows none of the scheme's: it reads them again once it is
    // placed in a window, where it would otherwise show black text on black.
    applyFieldColours();
}

void QMSearchBar::applyFieldColours()
{
    // Opaque, so the text is judged against what is really behind it whatever the scheme's
    // alpha; the scheme's text colour is kept where it reads well on it.
    const juce::Colour background = findColour(patchEditorBackgroundColourId).withAlpha(1.0f);
    const juce::Colour text = readableOn(background, findColour(patchEditorForegroundColourId));
    textField.setColour(juce::TextEditor::backgroundColourId, background);
    textField.setColour(juce::TextEditor::textColourId, text);
    textField.setColour(juce::CaretComponent::caretColourId, text);
    textField.applyColourToAllText(text);
}

void QMSearchBar::textEditorReturnKeyPressed(juce::TextEditor&)
{
    // Like the button: there is nothing to search for in an empty field.
    if (textField.isEmpty())
        return;
    changeStateAndNotify(searching);
}

void QMSearchBar::textEditorTextChanged(juce::TextEditor&)
{
    if (searchState != noSearch)
        changeStateAndNotify(noSearch);
}

void QMSearchBar::buttonClicked(juce::Button*)
{
    if (searchState != noSearch)
        changeStateAndNotify(noSearch);
    else if (!textField.isEmpty())
        changeStateAndNotify(searching);
}

void QMSearchBar::changeStateAndNotify(int state)
{
    searchState = state;
    showStateOnButton();
    repaint();
    notifyListeners();
}

void QMSearchBar::showStateOnButton()
{
    if (textField.isEmpty() || searchState == noSearch)
        button.setToggleState(false, juce::dontSendNotification);
    else if (searchState == searching)
        button.setToggleState(true, juce::dontSendNotification);
}

void QMSearchBar::notifyListeners()
{
    // A listener may delete the bar (closing its window) or change the listener list.
    juce::Component::SafePointer<QMSearchBar> self(this);
    for (int i = listeners.size(); --i >= 0;) {
        if (i >= listeners.size())
            continue;
        listeners.getUnchecked(i)->searchBarStateChanged(this);
        if (self == nullptr)
            return;
    }
}

} // namespace quillmere
