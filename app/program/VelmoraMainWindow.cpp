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

void VelmoraMainWindow::resized()
{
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
        if (VelmoraMainComponent* main = getMainComponent()) {
            int minW = 0, minH = 0, maxW = 0, maxH = 0;
            main->getContentSizeLimits(&minW, &minH, &maxW, &maxH);
            const juce::BorderSize<int> frame = getContentComponentBorder();
            setResizeLimits(minW + frame.getLeftAndRight(), minH + frame.getTopAndBottom(),
                            maxW + frame.getLeftAndRight(), maxH + frame.getTopAndBottom());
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
