/*
 * Turns a drawable into a one-colour picture in two passes: drawing supplies each pixel's alpha,
 * then recolouring replaces its red, green and blue.
 */
#include "ui/toolkit/QMImageHelpers.h"

namespace quillmere {

namespace {

// Left, horizontally centred and vertically centred: the placement the logos were laid
// out for.
constexpr int kSilhouettePlacement = juce::RectanglePlacement::xLeft | juce::RectanglePlacement::xMid
                                     | juce::RectanglePlacement::yMid;
static_assert(kSilhouettePlacement == 37, "placement bits of the logos");

} // namespace

juce::Image renderDrawableSilhouette(const juce::Drawable* drawable, int width, int height, juce::Colour colour)
{
    if (width <= 0 || height <= 0)
        return juce::Image();
    juce::Image image(juce::Image::ARGB, width, height, true);
    if (drawable == nullptr)
        return image;
    {
        juce::Graphics g(image);
        // The colour's alpha is applied here alone, as recolouring ignores it: at alpha 0.5 an
        // opaque area ends near 128, not 64.
        drawable->drawWithin(g, juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)),
                             juce::RectanglePlacement(kSilhouettePlacement), colour.getFloatAlpha());
    }
    // The graphics context has ended by now, so drawing is finished before pixels are read.
    recolourImage(image, colour);
    return image;
}

void recolourImage(juce::Image& image, juce::Colour colour)
{
    if (!image.isValid())
        return;
    // Copies of a juce::Image share pixels, so they change too; an RGB image, opaque throughout,
    // turns one solid colour.
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            pixels.setPixelColour(x, y, colour.withAlpha(pixels.getPixelColour(x, y).getAlpha()));
}

} // namespace quillmere
