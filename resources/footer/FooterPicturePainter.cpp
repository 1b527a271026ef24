// The footer picture painter: draws the picture the footer's slideshow shows until a
// slideshow is there, at build time, and writes it as a PNG file and as a C++ source
// holding its bytes.
//
//   velmora_footer_painter <generated .cpp> <png file>
//
// A light strip as wide as a large main window and as high as the footer's slideshow
// view: the colour logo at the left, then three sound waves running out to the right in
// the logo's palette. No lettering beyond the logo's own, so no font on the build machine
// changes a pixel.

#include <cmath>
#include <cstdio>

#include <juce_graphics/juce_graphics.h>

#include "resources/PictureSource.h"
#include "ui/toolkit/QMIconData.h"
#include "ui/toolkit/QMIconNumbers.h"

namespace {

constexpr int kWidth = 1400;
constexpr int kHeight = 110;

const juce::Colour violet(0xff4a2c8a);
const juce::Colour deepViolet(0xff2a1d4f);
const juce::Colour teal(0xff1fb3a3);
const juce::Colour amber(0xfff2b233);
const juce::Colour paperTop(0xfffbf9ff);
const juce::Colour paperBottom(0xffe9e3f5);

// A wave from x0 to the right edge around the middle line, its swing growing and its
// stroke fading as it runs out.
void wave(juce::Graphics& g, float x0, float cycles, float swing, float phase, float width, juce::Colour colour)
{
    const float mid = kHeight * 0.5f;
    const float length = static_cast<float>(kWidth) - x0;
    constexpr int steps = 600;
    juce::Path p;
    for (int i = 0; i <= steps; ++i) {
        const float t = static_cast<float>(i) / steps;
        const float x = x0 + t * length;
        const float envelope = std::sin(juce::MathConstants<float>::pi * std::min(1.0f, t * 1.6f) * 0.5f);
        const float y = mid + swing * envelope * std::sin(2.0f * juce::MathConstants<float>::pi * cycles * t + phase);
        if (i == 0)
            p.startNewSubPath(x, y);
        else
            p.lineTo(x, y);
    }
    g.setGradientFill(juce::ColourGradient(colour, x0, 0.0f, colour.withAlpha(0.15f), static_cast<float>(kWidth), 0.0f,
                                           false));
    g.strokePath(p, juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Image paint()
{
    juce::Image image(juce::Image::RGB, kWidth, kHeight, true);
    juce::Graphics g(image);
    g.setGradientFill(juce::ColourGradient(paperTop, 0.0f, 0.0f, paperBottom, 0.0f, static_cast<float>(kHeight), false));
    g.fillAll();

    // A thin violet rule along the bottom edge, the footer's frame sits just below it.
    g.setColour(violet.withAlpha(0.5f));
    g.fillRect(0, kHeight - 3, kWidth, 3);

    const auto logoBytes = quillmere::QMIconData::find(quillmere::QMIcon::logo);
    const juce::Image logo = juce::ImageFileFormat::loadFrom(logoBytes.data, static_cast<size_t>(logoBytes.size));
    float logoRight = 20.0f;
    if (logo.isValid()) {
        const float height = kHeight - 14.0f;
        const float width = logo.getWidth() * height / logo.getHeight();
        g.setOpacity(1.0f); // images take the current colour's alpha
        g.drawImage(logo, {16.0f, 5.0f, width, height});
        logoRight = 16.0f + width;
    }

    const float start = logoRight + 24.0f;
    wave(g, start, 5.0f, 30.0f, 0.0f, 3.0f, teal);
    wave(g, start, 7.5f, 22.0f, 1.3f, 2.5f, violet);
    wave(g, start, 3.0f, 16.0f, 2.6f, 2.0f, amber);
    g.setColour(deepViolet.withAlpha(0.25f));
    g.drawHorizontalLine(kHeight / 2, start, static_cast<float>(kWidth));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    return velmora_painter::runPainter(argc, argv, &paint,
                                       "the footer picture painter (resources/footer/FooterPicturePainter.cpp)",
                                       "app/VelmoraFooterPicture.h", "VelmoraFooterPicture");
}
