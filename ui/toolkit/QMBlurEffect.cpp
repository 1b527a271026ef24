#include "ui/toolkit/QMBlurEffect.h"

namespace quillmere {

QMBlurEffect::QMBlurEffect(float blurRadius, juce::Colour blurColour) : radius(blurRadius), colour(blurColour) {}

QMBlurEffect::~QMBlurEffect() = default;

std::unique_ptr<juce::ImageConvolutionKernel> QMBlurEffect::createKernel(float scaleFactor) const
{
    const float width = radius * scaleFactor * 2.0f;
    const bool blurs = radius > 0.0f && width >= 1.0f; // false for NaN too
    const int size = blurs ? juce::roundToInt(width) : 1;
    auto kernel = std::make_unique<juce::ImageConvolutionKernel>(size);
    kernel->clear();
    if (blurs)
        kernel->createGaussianBlur(radius); // normalised to a sum of 1
    else
        kernel->setKernelValue(0, 0, 1.0f); // nothing to blur over: the picture as it is
    return kernel;
}

void QMBlurEffect::applyEffect(juce::Image& sourceImage, juce::Graphics& destContext, float scaleFactor, float)
{
    juce::Image blurred(sourceImage.getFormat(), sourceImage.getWidth(), sourceImage.getHeight(), true,
                        juce::NativeImageType());
    createKernel(scaleFactor)->applyToImage(blurred, sourceImage, sourceImage.getBounds());
    destContext.drawImageTransformed(blurred, juce::AffineTransform());
}

} // namespace quillmere
