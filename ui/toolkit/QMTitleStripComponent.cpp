/*
 * Draws a title strip: a rounded, outlined panel with a logo silhouette at the left and an icon
 * child at the right. The logo drawable is kept as a copy and rendered into a bitmap whenever the
 * drawable, its width share or the strip's size changes, and paint only draws that bitmap. A
 * look-and-feel change recolours the existing bitmap instead of rendering it again.
 */
#include "ui/toolkit/QMTitleStripComponent.h"

#include "ui/toolkit/QMImageHelpers.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"

namespace quillmere {

namespace {

constexpr float kCornerSize = 10.0f;
constexpr float kOutlineThickness = 2.0f;
constexpr int kIconMargin = 4;
constexpr float kNarrowLogoShare = 0.66f;
constexpr float kWideLogoShare = 0.96f;
constexpr int kLogoHeightMargin = 12;
constexpr int kLogoX = 1;
constexpr int kLogoY = 6;
// How far the logo's brightness is kept from the panel's: a newly rendered logo is kept
// well apart; a scheme change only recolours it, with the milder rule.
constexpr float kRenderContrast = 0.7f;
constexpr float kRecolourContrast = 0.3f;

} // namespace

QMTitleStripComponent::QMTitleStripComponent() : iconComponent("title icon")
{
    const juce::Image icon = QMInterfaceLibGlobals::getInstance()->getImage(QMIcon::logo);
    iconComponent.setImage(icon, juce::RectanglePlacement::xRight | juce::RectanglePlacement::yTop);
    iconWidth = icon.getWidth();
    addAndMakeVisible(iconComponent);
    // The strip is painted from a cached image, so a change to the logo shows only after a
    // repaint.
    setBufferedToImage(true);
}

QMTitleStripComponent::~QMTitleStripComponent() = default;

void QMTitleStripComponent::setLogoDrawable(const juce::Drawable* drawable)
{
    // The copy leaves the caller's drawable with the caller; null removes the logo.
    logo = drawable != nullptr ? drawable->createCopy() : nullptr;
    renderLogo();
    repaint();
}

void QMTitleStripComponent::setNarrowLogo(bool narrow)
{
    narrowLogo = narrow;
    renderLogo();
    repaint();
}

void QMTitleStripComponent::lookAndFeelChanged()
{
    // This milder colour lasts until the next renderLogo, for example on a resize, which applies
    // kRenderContrast again.
    recolourImage(renderedLogo,
                  findColour(panelBackgroundUpperColourId).contrasting(findColour(highlightEdgeColourId), kRecolourContrast));
    repaint();
}

void QMTitleStripComponent::resized()
{
    // The icon keeps its image's own width: on a strip of 400 by 60, an icon 40 wide starts at 356
    // and is 52 high.
    iconComponent.setBounds(getWidth() - iconWidth - kIconMargin, kIconMargin, iconWidth, getHeight() - 2 * kIconMargin);
    renderLogo();
}

void QMTitleStripComponent::renderLogo()
{
    const float share = narrowLogo ? kNarrowLogoShare : kWideLogoShare;
    const juce::Colour colour =
        findColour(panelBackgroundUpperColourId).contrasting(findColour(highlightEdgeColourId), kRenderContrast);
    // On a strip of 400 by 60 the logo gets 384 by 48, or 264 by 48 when narrow.
    renderedLogo = renderDrawableSilhouette(logo.get(), static_cast<int>(static_cast<float>(getWidth()) * share),
                                            getHeight() - kLogoHeightMargin, colour);
}

void QMTitleStripComponent::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour(findColour(panelBackgroundUpperColourId));
    g.fillRoundedRectangle(bounds, kCornerSize);
    g.setColour(findColour(highlightEdgeColourId));
    g.drawRoundedRectangle(bounds, kCornerSize, kOutlineThickness);
    if (renderedLogo.isValid())
        g.drawImageAt(renderedLogo, kLogoX, kLogoY);
}

} // namespace quillmere
