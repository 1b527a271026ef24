#pragma once
// One-colour pictures made from drawings and images: the title strip's and the about
// box's logos are shown as silhouettes in a colour of the scheme. Message thread only
// (they draw with JUCE's graphics).

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmere {

// The drawable fitted into a cleared ARGB image of width x height (left-aligned when it
// is narrower, centred vertically), drawn at the colour's opacity, then every pixel set to
// the colour with the pixel's own alpha. Without a drawable: the cleared image; a size
// that is not positive gives the null image.
juce::Image renderDrawableSilhouette(const juce::Drawable* drawable, int width, int height, juce::Colour colour);

// Sets every pixel of the image (in place) to the colour with the pixel's own alpha.
void recolourImage(juce::Image& image, juce::Colour colour);

} // namespace quillmere
