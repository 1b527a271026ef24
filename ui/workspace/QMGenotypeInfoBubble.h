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

    void getContentSize(int& width, int& height) override;
    void paintContent(juce::Graphics& g, int width, int height) override;

private:
    int fitnessTenths = 0;
    int geneCount = 0;

    JUCE_DECLARE_NON_COPYABLE(QMGenotypeInfoBubble)
};

} // namespace quillmere
