#pragma once
// Message thread only.
//
// The small picture of one member of a population in the population display: a tall bar of
// horizontal stripes drawn from the genotype's fingerprint, green when the genotype is
// rated, grey when it is not, yellow when it is an unrated member that breeding gathered,
// framed in a colour that shows the fitness. The fingerprint is copied in when the icon is
// made, so painting never asks the evolution engine (whose population a breeding thread
// may be changing). Mouse events go to the display, which owns the icon; breeding moves
// the icon to its new cell in steps (QMSelfMovingComponent).

#include <array>
#include <cstdint>

#include "evolution/QMGenotype.h"
#include "ui/toolkit/QMSelfMovingComponent.h"

namespace quillmere {

class QMPopulationDisplayComponent;

class QMGenotypeIconComponent : public QMSelfMovingComponent {
public:
    static constexpr int kFingerprintSize = QMGenotype::kFingerprintSize;
    using Fingerprint = std::array<int32_t, kFingerprintSize>;

    // Icon menu item ids.
    enum MenuItem : int { saveAsPatchesItem = 1, cutItem = 2, copyItem = 3, deleteItem = 4 };

    // A fitness at most this (the single-precision 0.001) counts as unrated.
    static constexpr double kRatedThreshold = static_cast<double>(0.001f);
    // The shade of an unrated icon's stripes.
    static constexpr float kUnratedShade = 0.25f;
    static constexpr juce::uint32 kMarkerDiscColour = 0xFF626B00;
    static constexpr juce::uint32 kUnratedFrameColour = 0xFF0000FF;
    static constexpr float kFrameThickness = 2.0f;
    // How long a removed icon takes to fade away.
    static constexpr int kFadeOutMs = 1000;

    QMGenotypeIconComponent(QMPopulationDisplayComponent* display, const Fingerprint& fingerprint, int64_t genotypeId,
                            int geneCount);
    // Fades out (a snapshot of it, in its parent) when it was showing.
    ~QMGenotypeIconComponent() override;

    int64_t getGenotypeId() const { return genotypeId; }
    double getFitness() const { return fitness; }
    int getGeneCount() const { return geneCount; }
    bool isSelected() const { return selected; }
    bool getMarker() const { return marker; }
    const Fingerprint& getFingerprint() const { return fingerprint; }

    // Each stores the value and posts a repaint to the icon.
    void setFitness(double value);
    void setSelected(bool value);
    void setMarker(bool value);

    // The items of the icon menu as they stand now (enabled or not); what the menu offers.
    juce::PopupMenu buildMenu() const;
    // Carries out a menu choice (0: none).
    void menuItemChosen(int itemId);

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override {}

private:
    QMPopulationDisplayComponent* display;
    int64_t genotypeId;
    bool selected = false;
    double fitness = 0.0;
    int geneCount;
    Fingerprint fingerprint;
    bool marker = false;

    JUCE_DECLARE_NON_COPYABLE(QMGenotypeIconComponent)
};

} // namespace quillmere
