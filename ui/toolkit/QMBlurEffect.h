#pragma once
// The soft glow behind the network view: the picture blurred with a Gaussian kernel as
// wide as twice the radius. The kernel sums to 1, so an area of one colour keeps its
// colour and brightness and only edges spread. Message thread only.

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmere {

class QMBlurEffect : public juce::ImageEffectFilter {
public:
    QMBlurEffect(float radius, juce::Colour colour);
    ~QMBlurEffect() override;

    float getRadius() const { return radius; }
    juce::Colour getColour() const { return colour; }

    // The kernel used at a display scale: n x n with n = round(radius x scale x 2) (at
    // least 1), Gaussian about the centre n / 2, summing to 1.
    std::unique_ptr<juce::ImageConvolutionKernel> createKernel(float scaleFactor) const;

    // Draws the blurred source into the destination with the identity transform. The
    // alpha and the colour are not applied.
    void applyEffect(juce::Image& sourceImage, juce::Graphics& destContext, float scaleFactor, float alpha) override;

private:
    float radius;
    juce::Colour colour;

    JUCE_DECLARE_NON_COPYABLE(QMBlurEffect)
};

} // namespace quillmere
