/*
 * Draws one population member as a striped bar and passes what the mouse does to the display. The
 * setters store a value and post a message to the icon, so paint works from stored copies and
 * needs no call to the display. A popup click builds a menu from the selected flag and the
 * display's breeding state, and the answer returns through menuItemChosen, which asks the display
 * to do the work. Other mouse events go straight to the display.
 */
#include "ui/workspace/QMGenotypeIconComponent.h"

#include <algorithm>

#include "ui/toolkit/QMDialogs.h"
#include "ui/workspace/QMPopulationDisplayComponent.h"

namespace quillmere {

namespace {

constexpr int kRepaintMessage = 16409;

// The value of one stripe, truncated to a byte as the colour channels are.
juce::uint8 channelByte(float value, float factor)
{
    // Fingerprint values are signed, so a stripe can come out negative: -200 in an unrated icon
    // gives -200 * 0.75 + 63 = -87. Such values become 0 before the cast, as casting a negative
    // float to unsigned is undefined.
    const float scaled = value * factor;
    const unsigned whole = scaled > 0.0f ? static_cast<unsigned>(scaled) : 0u;
    return static_cast<juce::uint8>(whole & 0xFFu);
}

} // namespace

QMGenotypeIconComponent::QMGenotypeIconComponent(QMPopulationDisplayComponent* owner, const Fingerprint& print,
                                                 int64_t id, int genes)
    : display(owner), genotypeId(id), geneCount(genes), fingerprint(print)
{
    setOpaque(false);
}

QMGenotypeIconComponent::~QMGenotypeIconComponent()
{
    // The animator fades a snapshot in the parent, so the icon itself may go at once.
    if (isShowing())
        juce::Desktop::getInstance().getAnimator().fadeOut(this, kFadeOutMs);
    // Hidden after the fade has been started, because isShowing and the animator's snapshot need
    // the icon still visible.
    setVisible(false);
}

void QMGenotypeIconComponent::setFitness(double value)
{
    fitness = value;
    postCommandMessage(kRepaintMessage);
}

void QMGenotypeIconComponent::setSelected(bool value)
{
    selected = value;
    postCommandMessage(kRepaintMessage);
}

void QMGenotypeIconComponent::setMarker(bool value)
{
    marker = value;
    postCommandMessage(kRepaintMessage);
}

juce::PopupMenu QMGenotypeIconComponent::buildMenu() const
{
    // Cutting and deleting change the population, so a running cycle disables them; saving and
    // copying need just a selection.
    const bool breeding = display->isBreeding();
    juce::PopupMenu menu;
    menu.addItem(saveAsPatchesItem, "save selection as patches", selected);
    menu.addItem(cutItem, "cut", selected && !breeding);
    menu.addItem(copyItem, "copy", selected);
    menu.addItem(deleteItem, "delete", selected && !breeding);
    return menu;
}

void QMGenotypeIconComponent::menuItemChosen(int itemId)
{
    switch (itemId) {
    case saveAsPatchesItem:
        display->saveSelectionAsPatches();
        break;
    case cutItem:
        display->cutSelection();
        break;
    case copyItem:
        display->copySelection();
        break;
    case deleteItem:
        // Delete names this icon, while the other items act on the display's selection. Nothing
        // here reads a member afterwards, so the display may delete the icon during the call.
        display->deleteGenotype(this);
        break;
    default:
        break;
    }
}

void QMGenotypeIconComponent::mouseEnter(const juce::MouseEvent& e)
{
    display->iconEntered(this, e);
}

void QMGenotypeIconComponent::mouseExit(const juce::MouseEvent& e)
{
    display->iconExited(this, e);
}

void QMGenotypeIconComponent::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu()) {
        // The icon may be deleted before the menu is answered (a breeding cycle removes
        // members): the answer only reaches an icon that is still there.
        juce::Component::SafePointer<QMGenotypeIconComponent> self(this);
        QMDialogs::showMenu(buildMenu(), this, [self](int chosen) {
            if (self != nullptr)
                self->menuItemChosen(chosen);
        });
        return;
    }
    display->iconPressed(this, e);
}

void QMGenotypeIconComponent::mouseDrag(const juce::MouseEvent& e)
{
    // The drag goes to the display's own handler, so its position is converted to the display's
    // coordinates; the other handlers pass the icon with the event as it came.
    display->mouseDrag(e.getEventRelativeTo(display));
}

void QMGenotypeIconComponent::mouseUp(const juce::MouseEvent& e)
{
    display->iconReleased(this, e);
}

void QMGenotypeIconComponent::paint(juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();
    // A rating outranks the marker: a rated icon is green even when breeding gathered it.
    const bool rated = fitness > kRatedThreshold;

    float shade = kUnratedShade;
    float redFactor = 1.0f;
    float blueFactor = 1.0f;
    if (rated) {
        shade = static_cast<float>(fitness);
        redFactor = 0.0f;
        blueFactor = 0.0f;
    } else if (marker) {
        blueFactor = 0.0f;
        const float w = static_cast<float>(width);
        g.setColour(juce::Colour(kMarkerDiscColour));
        g.fillEllipse(0.1f * w, 0.5f * static_cast<float>(height) - 0.4f * w, 0.8f * w, 0.8f * w);
    }

    // For an unrated icon the base is 0.25 * 255 = 63 and the spread 0.75, so a fingerprint value
    // of 100 gives 75 + 63 = 138. A higher fitness raises the base and flattens the stripes'
    // contrast.
    const float scaledShade = shade * 255.0f;
    const float base = static_cast<float>(scaledShade > 0.0f ? static_cast<unsigned>(scaledShade) : 0u);
    const float spread = 1.0f - shade;
    // Fingerprint entries per pixel row, so the whole print fits any height; the floor of 1 avoids
    // a division by zero.
    const double rowsPerValue = static_cast<double>(kFingerprintSize) / static_cast<double>(std::max(1, height));
    for (int y = 0; y < height; ++y) {
        const int index = std::min(kFingerprintSize - 1, static_cast<int>(rowsPerValue * y));
        const float value = static_cast<float>(fingerprint[static_cast<size_t>(index)] % 255) * spread + base;
        g.setColour(juce::Colour(channelByte(value, redFactor), channelByte(value, 1.0f), channelByte(value, blueFactor)));
        g.drawHorizontalLine(y, 0.0f, static_cast<float>(width));
    }

    // A rated frame is green from 128 upwards: fitness 0.5 gives 192, and 1.0 gives 256, capped to
    // 255.
    juce::Colour frame(kUnratedFrameColour);
    if (rated)
        frame = juce::Colour(static_cast<juce::uint8>(0),
                             static_cast<juce::uint8>(std::min(255, 128 + static_cast<int>(128.0 * fitness))),
                             static_cast<juce::uint8>(0));
    g.setColour(frame);
    g.drawRect(0, 0, width, height, static_cast<int>(kFrameThickness));
}

} // namespace quillmere
