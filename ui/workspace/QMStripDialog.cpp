/*
 * Shows a body component in a modal window, where Escape and the close button end the modal state
 * with 0 and a callback passes the result to the subclass's finished.
 */
#include "ui/workspace/QMStripDialog.h"

#include "ui/toolkit/QMDialogs.h"

namespace quillmere {

QMStripDialog::QMStripDialog(const juce::String& title, juce::Colour background)
    : juce::DialogWindow(title, background, true, true)
{
}

QMStripDialog::~QMStripDialog()
{
    clearContentComponent();
}

void QMStripDialog::open(juce::Component& body, juce::Component* centreAround)
{
    setUsingNativeTitleBar(true);
    setResizable(false, false);
    setContentNonOwned(&body, true);
    // Centring needs the size the window took from its content just above.
    if (centreAround != nullptr)
        centreAroundComponent(centreAround, getWidth(), getHeight());
    setVisible(true);
    // It closes with the strip's owner.
    QMDialogs::setWindowOwner(this, centreAround);
    // If the window is deleted before the callback runs, this pointer is null and finished is
    // skipped.
    juce::Component::SafePointer<QMStripDialog> safe(this);
    enterModalState(true, juce::ModalCallbackFunction::create([safe](int result) {
                        if (safe != nullptr)
                            safe->finished(result);
                    }),
                    true);
}

bool QMStripDialog::escapeKeyPressed()
{
    // While another modal component is in front, Escape is swallowed without closing this window.
    if (isCurrentlyModal())
        exitModalState(0);
    return true;
}

void QMStripDialog::closeButtonPressed()
{
    if (isCurrentlyModal())
        exitModalState(0);
}

} // namespace quillmere
