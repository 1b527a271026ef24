#include "app/program/VelmoraMainWindow.h"

#include "app/VelmoraMainComponent.h"
#include "ui/toolkit/QMIconNumbers.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"

namespace quillmere {

VelmoraMainWindow::VelmoraMainWindow(bool standalone)
    : juce::DocumentWindow("Velmora", juce::Colour(0xFFF0FFFF), juce::DocumentWindow::allButtons, true)
{
    setResizable(true, false);
    setContentOwned(new VelmoraMainComponent(standalone), true);
    setName(kTitle);
    setWindowIcon();
    // The limits need the content's first layout.
    postCommandMessage(kSizeLimitsMessage);
    if (auto* content = getContentComponent())
        content->setBounds(0, 0, 800, 360);
    setVisible(true);
}

VelmoraMainWindow::~VelmoraMainWindow() = default;

void VelmoraMainWindow::setWindowIcon()
{
    // A copy: the icon cache is emptied when the main component closes, and the peer
    // converts the pixels for the window system at once.
    const juce::Image logo = QMInterfaceLibGlobals::getInstance()->getImage(QMIcon::logo);
    if (!logo.isValid())
        return;
    const juce::Image icon = logo.createCopy();
    // The title bar draws it; the desktop (task bar, window switcher) gets it through the
    // peer.
    setIcon(icon);
    if (juce::ComponentPeer* peer = getPeer())
        peer->setIcon(icon);
}

VelmoraMainComponent* VelmoraMainWindow::getMainComponent() const
{
    return dynamic_cast<VelmoraMainComponent*>(getContentComponent());
}

bool VelmoraMainWindow::getWindowSizeLimits(int* minWidth, int* minHeight, int* maxWidth, int* maxHeight)
{
    VelmoraMainComponent* main = getMainComponent();
    if (main == nullptr)
        return false;
    main->getContentSizeLimits(minWidth, minHeight, maxWidth, maxHeight);
    const juce::BorderSize<int> frame = getContentComponentBorder();
    *minWidth += frame.getLeftAndRight();
    *maxWidth += frame.getLeftAndRight();
    *minHeight += frame.getTopAndBottom();
    *maxHeight += frame.getTopAndBottom();
    return true;
}

void VelmoraMainWindow::resized()
{
    // A size beyond the content's limits, given from outside by a window manager that
    // ignores the size hints (or by none), is taken back before anything is laid out in it.
    // The limits are asked afresh: showing or hiding the librarian resizes the window
    // before the new limits are applied.
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    if (getWindowSizeLimits(&minW, &minH, &maxW, &maxH)) {
        const int width = juce::jlimit(minW, juce::jmax(minW, maxW), getWidth());
        const int height = juce::jlimit(minH, juce::jmax(minH, maxH), getHeight());
        if (width != getWidth() || height != getHeight()) {
            setSize(width, height);
            return;
        }
    }
    juce::DocumentWindow::resized();
    juce::Component* content = getContentComponent();
    if (content == nullptr)
        return;
    // The content decides: the window is the content plus the frame.
    const juce::BorderSize<int> frame = getContentComponentBorder();
    const int width = content->getWidth() + frame.getLeftAndRight();
    const int height = content->getHeight() + frame.getTopAndBottom();
    if (width != getWidth() || height != getHeight()) {
        content->setTopLeftPosition(frame.getLeft(), frame.getTop());
        setSize(width, height);
    }
}

void VelmoraMainWindow::handleCommandMessage(int commandId)
{
    if (commandId == kLayOutMessage) {
        resized();
    } else if (commandId == kSizeLimitsMessage) {
        int minW = 0, minH = 0, maxW = 0, maxH = 0;
        if (getWindowSizeLimits(&minW, &minH, &maxW, &maxH)) {
            setResizeLimits(minW, minH, maxW, maxH);
            // The window manager keeps them too (the window is the whole of what JUCE
            // draws, title bar included).
            if (juce::ComponentPeer* peer = getPeer()) {
                const double scale = peer->getPlatformScaleFactor();
                sizeHints.keep(peer->getNativeHandle(), juce::roundToInt(minW * scale),
                               juce::roundToInt(minH * scale), juce::roundToInt(maxW * scale),
                               juce::roundToInt(maxH * scale));
            }
        }
        resized();
    }
}

void VelmoraMainWindow::closeButtonPressed()
{
    // The application asks about unsaved populations and then saves once; without one
    // (a window of its own in a test) the main component saves here.
    if (auto* application = juce::JUCEApplicationBase::getInstance()) {
        application->systemRequestedQuit();
        return;
    }
    for (int i = 0; i < getNumChildComponents(); ++i)
        if (auto* main = dynamic_cast<VelmoraMainComponent*>(getChildComponent(i)))
            main->userTriedToCloseWindow();
}

} // namespace quillmere
