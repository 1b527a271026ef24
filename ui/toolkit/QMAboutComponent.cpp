#include "ui/toolkit/QMAboutComponent.h"

#include <algorithm>

#include "ui/toolkit/QMIconNumbers.h"
#include "ui/toolkit/QMImageHelpers.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"

namespace quillmere {

namespace {

// The logo silhouette leaves this much of the width free on the right, for the icon.
constexpr int kLogoWidthMargin = 120;
constexpr double kLogoHeightShare = 0.33;
constexpr int kLogoX = 15;
constexpr int kLogoY = 15;
constexpr int kLogoShadowRadius = 20;
constexpr int kIconShadowRadius = 10;
constexpr int kIconRightMargin = 5;
constexpr double kIconHeightShare = 0.4;
// The credits' window: from x 30 to the right edge, from 0.4 of the height for 0.56 of it.
constexpr int kCreditsX = 30;
constexpr double kCreditsTopShare = 0.4;
constexpr double kCreditsHeightShare = 0.56;

// The picture over its black shadow, padded by the radius on every side so the shadow is
// not cut off at the picture's edges: drawn radius pixels up and left of the picture's place.
juce::Image overShadow(const juce::Image& picture, int radius)
{
    if (!picture.isValid())
        return {};
    juce::Image padded(juce::Image::ARGB, picture.getWidth() + 2 * radius, picture.getHeight() + 2 * radius, true);
    {
        juce::Graphics g(padded);
        g.drawImageAt(picture, radius, radius);
    }
    juce::Image layer(juce::Image::ARGB, padded.getWidth(), padded.getHeight(), true);
    juce::Graphics g(layer);
    juce::DropShadow(juce::Colours::black, radius, {}).drawForImage(g, padded);
    g.setOpacity(1.0f);
    g.drawImageAt(picture, radius, radius);
    return layer;
}

} // namespace

QMAboutComponent::QMAboutComponent(juce::Image backgroundPicture, const juce::String& name,
                                   const juce::String& creditsText, const juce::String& version, double fraction)
    : background(std::move(backgroundPicture)), nameText(name), versionText(version), logoFraction(fraction)
{
    credits.setMultiLine(true, false);
    credits.setReadOnly(true);
    credits.setCaretVisible(false);
    credits.setScrollbarsShown(false);
    credits.setColour(juce::TextEditor::textColourId, juce::Colours::white);
    credits.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    credits.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    credits.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    credits.setColour(juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    // Clicks go through the credits to the box, which closes on any of them; the field
    // never takes the keyboard focus either (with it, it would select and scroll to its
    // caret when the box goes modal).
    credits.setInterceptsMouseClicks(false, false);
    credits.setWantsKeyboardFocus(false);
    credits.setText(creditsText, false);
    // The caret (never shown) at the top: the field then never scrolls its own view to
    // follow it, and the box's viewport alone decides what shows.
    credits.setCaretPosition(0);

    viewport.setScrollBarsShown(false, false);
    viewport.setInterceptsMouseClicks(false, false);
    viewport.setViewedComponent(&credits, false);
    addAndMakeVisible(viewport);

    scrollTimer.setCallback(&QMAboutComponent::scrollTick, this);
}

QMAboutComponent::~QMAboutComponent()
{
    scrollTimer.stopTimer();
    viewport.setViewedComponent(nullptr, false);
}

void QMAboutComponent::setLogo(const juce::Drawable* drawable)
{
    logo = drawable != nullptr ? renderDrawableSilhouette(drawable, getWidth() - kLogoWidthMargin,
                                                          static_cast<int>(getHeight() * kLogoHeightShare),
                                                          juce::Colour(kLogoColour))
                               : juce::Image();
    logoLayer = overShadow(logo, kLogoShadowRadius);
    repaint();
}

void QMAboutComponent::runModal(std::function<void(int)> done)
{
    phase = Phase::waiting;
    scrollTimer.startTimer(kPauseMs);
    enterModalState(true, juce::ModalCallbackFunction::create([done](int result) {
                        if (done)
                            done(result);
                    }),
                    false);
}

void QMAboutComponent::mouseDown(const juce::MouseEvent&)
{
    scrollTimer.stopTimer();
    if (isCurrentlyModal())
        exitModalState(kClosedByClick);
}

void QMAboutComponent::scrollTick(void* context)
{
    static_cast<QMAboutComponent*>(context)->scroll();
}

void QMAboutComponent::scroll()
{
    if (phase == Phase::waiting) {
        phase = Phase::scrolling;
        scrollTimer.startTimer(kScrollTickMs);
        return;
    }
    viewport.setViewPosition(0, scrollPosition);
    ++scrollPosition;
    // Past the end of the text the view cannot move further: the ticks stop there.
    if (scrollPosition > credits.getHeight() - viewport.getHeight())
        scrollTimer.stopTimer();
}

void QMAboutComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int c = static_cast<int>(w * logoFraction);
    iconArea = {w - c - kIconRightMargin, 0, c, static_cast<int>(c * kIconHeightShare)};
    viewport.setBounds(kCreditsX, static_cast<int>(h * kCreditsTopShare), w - kCreditsX,
                       static_cast<int>(h * kCreditsHeightShare));
    credits.setSize(viewport.getWidth(), std::max(credits.getHeight(), 1));
    credits.setSize(viewport.getWidth(), credits.getTextHeight());
    renderIconLayer();
}

void QMAboutComponent::renderIconLayer()
{
    iconLayer = {};
    const juce::Image icon = QMInterfaceLibGlobals::getInstance()->getImage(QMIcon::logo);
    if (!icon.isValid() || iconArea.isEmpty())
        return;
    iconLayer = overShadow(icon.rescaled(iconArea.getWidth(), iconArea.getHeight(), juce::Graphics::mediumResamplingQuality),
                           kIconShadowRadius);
}

void QMAboutComponent::paint(juce::Graphics& g)
{
    g.setOpacity(1.0f); // pictures take the current colour's alpha
    if (background.isValid())
        g.drawImageAt(background, 0, 0);
    if (iconLayer.isValid())
        g.drawImageAt(iconLayer, iconArea.getX() - kIconShadowRadius, iconArea.getY() - kIconShadowRadius);
    if (logoLayer.isValid())
        g.drawImageAt(logoLayer, kLogoX - kLogoShadowRadius, kLogoY - kLogoShadowRadius);
}

} // namespace quillmere
