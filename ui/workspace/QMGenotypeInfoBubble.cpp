#include "ui/workspace/QMGenotypeInfoBubble.h"

namespace quillmere {

QMGenotypeInfoBubble::QMGenotypeInfoBubble()
{
    setAllowedPlacement(juce::BubbleComponent::above | juce::BubbleComponent::below);
    // It floats over the icons: the mouse goes through it to the icon below, which would
    // otherwise see the mouse leave as soon as the bubble appears.
    setInterceptsMouseClicks(false, false);
}

QMGenotypeInfoBubble::~QMGenotypeInfoBubble() = default;

void QMGenotypeInfoBubble::setInfo(double fitness, int count)
{
    fitnessTenths = static_cast<int>(fitness * 10.0);
    geneCount = count;
}

juce::String QMGenotypeInfoBubble::getFitnessText() const
{
    return "Fitness: " + juce::String(fitnessTenths) + "/10";
}

juce::String QMGenotypeInfoBubble::getGeneCountText() const
{
    return "Gene Count: " + juce::String(geneCount);
}

void QMGenotypeInfoBubble::pointAt(juce::Rectangle<int> target, int arrowLength)
{
    setPosition(target, 0, arrowLength);
    // Centred on an icon near its parent's edge the bubble would hang over that edge and be
    // cut off there: it slides along, still above or below the icon, until it is whole.
    if (const juce::Component* parent = getParentComponent())
        setBounds(getBounds().constrainedWithin(parent->getLocalBounds()));
    const bool above = getBottom() <= target.getY();
    arrowTip = {static_cast<float>(target.getCentreX() - getX()),
                static_cast<float>(above ? getHeight() + arrowLength : -arrowLength)};
}

void QMGenotypeInfoBubble::paint(juce::Graphics& g)
{
    // The content fills the bubble: it is pointed at its target from no distance.
    getLookAndFeel().drawBubble(g, *this, arrowTip, getLocalBounds().toFloat());
    paintContent(g, getWidth(), getHeight());
}

void QMGenotypeInfoBubble::getContentSize(int& width, int& height)
{
    width = kContentWidth;
    height = kContentHeight;
}

void QMGenotypeInfoBubble::paintContent(juce::Graphics& g, int, int)
{
    g.setColour(juce::Colours::black);
    g.setFont(kFontHeight);
    const juce::Justification centred(kTextJustification);
    g.drawText(getFitnessText(), 5, 5, 110, 20, centred, true);
    g.drawText(getGeneCountText(), 5, 30, 110, 20, centred, true);
}

} // namespace quillmere
