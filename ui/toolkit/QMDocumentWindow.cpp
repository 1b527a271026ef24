#include "ui/toolkit/QMDocumentWindow.h"

#include <vector>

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

QMDocumentWindow::~QMDocumentWindow()
{
    followOwnerWindow(nullptr);
}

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
        if (owner != nullptr) {
            QMWindowOwner::belongTo(*this, owner.getComponent());
            followOwnerWindow(owner->getTopLevelComponent());
        }
        const juce::ComponentBoundsConstrainer* limits = getConstrainer();
        const juce::Rectangle<int> onScreen = QMScreenArea::fitted(
            getBounds(), limits != nullptr ? limits->getMinimumWidth() : 0, limits != nullptr ? limits->getMinimumHeight() : 0);
        if (onScreen != getBounds())
            setBounds(onScreen);
    }
    juce::DocumentWindow::setVisible(shouldBeVisible);
}

void QMDocumentWindow::followOwnerWindow(juce::Component* window)
{
    if (window == this)
        window = nullptr;
    if (ownerWindow.getComponent() == window)
        return;
    if (ownerWindow != nullptr)
        ownerWindow->removeComponentListener(this);
    ownerWindow = window;
    if (window != nullptr)
        window->addComponentListener(this);
}

void QMDocumentWindow::componentBroughtToFront(juce::Component& component)
{
    if (&component != ownerWindow.getComponent() || !isShowing())
        return;
    // Every window of that owner is heard; the lowest of them in JUCE's order puts them all
    // back, lowest first, so their order among themselves stays as the screen shows it.
    auto& desktop = juce::Desktop::getInstance();
    std::vector<juce::Component::SafePointer<QMDocumentWindow>> above;
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<QMDocumentWindow*>(desktop.getComponent(i)))
            if (window->ownerWindow.getComponent() == &component && window->isShowing())
                above.emplace_back(window);
    if (above.empty() || above.front().getComponent() != this)
        return;
    // Only JUCE's record of the order changes: the window manager already keeps them above
    // (and without one nothing was raised).
    for (auto& window : above)
        if (window != nullptr)
            if (juce::ComponentPeer* peer = window->getPeer())
                peer->handleBroughtToFront();
}

} // namespace quillmere
