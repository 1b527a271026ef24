#include "ui/toolkit/QMSearchBar.h"

#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"

namespace quillmere {

namespace {

// The button's pressed picture carries a faint red wash over the tinted icon.
const juce::Colour kDownOverlay(0x4CFF0000);
constexpr float kContrastAmount = 0.8f;
constexpr float kHitAlphaThreshold = 0.1f;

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
    textField.setColour(juce::TextEditor::backgroundColourId, findColour(patchEditorBackgroundColourId));
    textField.setColour(juce::TextEditor::textColourId, findColour(patchEditorForegroundColourId));
    textField.applyColourToAllText(findColour(patchEditorForegroundColourId));
    repaint();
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
