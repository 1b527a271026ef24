#include "ui/toolkit/QMDocumentWindow.h"

#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMScreenArea.h"
#include "ui/toolkit/QMWindowOwner.h"

namespace quillmere {

namespace {

// The colour a window shows before any look-and-feel has been applied to it.
const juce::Colour kInitialBackground(0xFF008000);
constexpr int kIconWidth = 190;
constexpr int kIconHeight = 40;

} // namespace

QMDocumentWindow::QMDocumentWindow(const juce::String& title, juce::Component* windowOwner)
    : juce::DocumentWindow(title, kInitialBackground, juce::DocumentWindow::allButtons, true),
      owner(windowOwner), hadOwner(windowOwner != nullptr)
{
    setTitleBarTextCentred(false);
    setIcon(createTitleBarIcon());
}

QMDocumentWindow::~QMDocumentWindow() = default;

juce::Image QMDocumentWindow::createTitleBarIcon()
{
    juce::Image icon(juce::Image::ARGB, kIconWidth, kIconHeight, true);
    const juce::Image logo = QMInterfaceLibGlobals::getInstance()->getImage(QMIcon::logo);
    if (logo.isValid()) {
        juce::Graphics g(icon);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.drawImageWithin(logo, 0, 0, kIconWidth, kIconHeight, juce::RectanglePlacement::centred);
    }
    return icon;
}

void QMDocumentWindow::lookAndFeelChanged()
{
    juce::DocumentWindow::lookAndFeelChanged();
    setBackgroundColour(findColour(titleBarColourId, true).withAlpha(1.0f));
}

void QMDocumentWindow::activeWindowStatusChanged()
{
    if (owner != nullptr)
        owner->postCommandMessage(kActiveStateMessage);
    juce::DocumentWindow::activeWindowStatusChanged();
}

void QMDocumentWindow::closeButtonPressed()
{
    closed = true;
    if (hideOnClose) {
        setVisible(false);
        return;
    }
    for (auto* child : getChildren())
        child->postCommandMessage(kChildClosingMessage);
    if (owner != nullptr) {
        owner->postCommandMessage(kOwnerClosingMessage);
        return;
    }
    if (hadOwner) {
        // The owner went before its window: the window is someone else's to delete, so
        // it only does what the close button asks and leaves the screen.
        setVisible(false);
        return;
    }
    // Queued behind the children's messages, so they arrive while the window still exists
    // (a message for a deleted component is dropped); and never inside the close
    // button's own click.
    juce::Component::SafePointer<QMDocumentWindow> self(this);
    juce::MessageManager::callAsync([self] { delete self.getComponent(); });
}

void QMDocumentWindow::resized()
{
    juce::DocumentWindow::resized();
}

void QMDocumentWindow::setVisible(bool shouldBeVisible)
{
    if (shouldBeVisible && !isVisible()) {
        // Before it is mapped, so the window manager places it as the owner's from the start.
        if (owner != nullptr)
            QMWindowOwner::belongTo(*this, owner.getComponent());
        const juce::ComponentBoundsConstrainer* limits = getConstrainer();
        const juce::Rectangle<int> onScreen = QMScreenArea::fitted(
            getBounds(), limits != nullptr ? limits->getMinimumWidth() : 0, limits != nullptr ? limits->getMinimumHeight() : 0);
        if (onScreen != getBounds())
            setBounds(onScreen);
    }
    juce::DocumentWindow::setVisible(shouldBeVisible);
}

} // namespace quillmere
