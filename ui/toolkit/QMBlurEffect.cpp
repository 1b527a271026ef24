#include "ui/toolkit/QMBlurEffect.h"

namespace quillmere {

namespace {

// The kernel over the source, as JUCE's own convolution sums it (source pixels outside the
// picture count as nothing, each channel rounded and held at 255), but never forming a
// pointer to a pixel outside the picture: JUCE's loop does at the left edge, which is
// undefined behaviour.
void convolve(const juce::ImageConvolutionKernel& kernel, juce::Image& dest, const juce::Image& source)
{
    const int size = kernel.getKernelSize();
    const int half = size >> 1;
    const juce::Image::BitmapData src(source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out(dest, juce::Image::BitmapData::writeOnly);
    const int channels = src.pixelStride;
    if (channels < 1 || channels > 4 || out.pixelStride != channels)
        return;
    for (int y = 0; y < out.height; ++y) {
        juce::uint8* target = out.getLinePointer(y);
        for (int x = 0; x < out.width; ++x) {
            float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int ky = 0; ky < size; ++ky) {
                const int sy = y + ky - half;
                if (sy < 0 || sy >= src.height)
                    continue;
                const juce::uint8* row = src.getLinePointer(sy);
                for (int kx = 0; kx < size; ++kx) {
                    const int sx = x + kx - half;
                    if (sx < 0 || sx >= src.width)
                        continue;
                    const float weight = kernel.getKernelValue(kx, ky);
                    const juce::uint8* pixel = row + sx * channels;
                    for (int c = 0; c < channels; ++c)
                        sums[c] += weight * pixel[c];
                }
            }
            for (int c = 0; c < channels; ++c)
                *target++ = static_cast<juce::uint8>(juce::jlimit(0, 0xff, juce::roundToInt(sums[c])));
        }
    }
}

} // namespace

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
    convolve(*createKernel(scaleFactor), blurred, sourceImage);
    destContext.drawImageTransformed(blurred, juce::AffineTransform());
}

} // namespace quillmere
