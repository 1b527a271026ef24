#pragma once
// Message thread only.
//
// The bubble that tells the fitness (in tenths) and the gene count of the genotype icon
// under the mouse. The population display owns one and moves it from icon to icon.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmere {

class QMGenotypeInfoBubble : public juce::BubbleComponent {
public:
    static constexpr int kContentWidth = 120;
    static constexpr int kContentHeight = 60;
    // Justification centred (juce::Justification::centred).
    static constexpr int kTextJustification = 36;
    static constexpr float kFontHeight = 14.0f;

    QMGenotypeInfoBubble();
    ~QMGenotypeInfoBubble() override;

    // The fitness is shown in tenths, truncated (0.75 reads 7/10).
    void setInfo(double fitness, int geneCount);
    int getFitnessTenths() const { return fitnessTenths; }
    int getGeneCount() const { return geneCount; }
    juce::String getFitnessText() const;
    juce::String getGeneCountText() const;

    // Points the bubble at target (in its parent's coordinates, or on the screen when it has
    // no parent), above or below it, and keeps it whole inside its parent.
    void pointAt(juce::Rectangle<int> target, int arrowLength);

    void getContentSize(int& width, int& height) override;
    void paintContent(juce::Graphics& g, int width, int height) override;
    // The bubble with its arrow towards the target's centre, wherever the bubble slid to.
    void paint(juce::Graphics& g) override;

private:
    juce::Point<float> arrowTip;
    int fitnessTenths = 0;
    int geneCount = 0;

    JUCE_DECLARE_NON_COPYABLE(QMGenotypeInfoBubble)
};

} // namespace quillmere
