// The about picture painter: draws the about box's background picture at build time and
// writes it as a PNG file and as a C++ source holding its bytes.
//
//   velmora_about_painter <generated .cpp> <png file>
//
// A night-violet field of the about box's size: a faint grid, three sound waves running
// across under the logo's place, and a small network of operators (rounded nodes joined by
// curved routes) in the lower right, where the credits leave room. Dark enough everywhere
// for the box's white credits and gold logo. No lettering, so no font on the build
// machine changes a pixel.

#include <cmath>
#include <cstdio>

#include <juce_graphics/juce_graphics.h>

#include "resources/PictureSource.h"

namespace {

constexpr int kWidth = 700;
constexpr int kHeight = 300;
constexpr float kPi = juce::MathConstants<float>::pi;

const juce::Colour nightTop(0xff1b1233);
const juce::Colour nightBottom(0xff0a0816);
const juce::Colour violet(0xff4a2c8a);
const juce::Colour teal(0xff1fb3a3);
const juce::Colour amber(0xfff2b233);
const juce::Colour rose(0xffc2487a);

void grid(juce::Graphics& g)
{
    g.setColour(violet.withAlpha(0.18f));
    for (int x = 0; x < kWidth; x += 25)
        g.drawVerticalLine(x, 0.0f, static_cast<float>(kHeight));
    for (int y = 0; y < kHeight; y += 25)
        g.drawHorizontalLine(y, 0.0f, static_cast<float>(kWidth));
}

// A wave across the whole width around y, swelling towards the middle.
void wave(juce::Graphics& g, float y, float cycles, float swing, float phase, float width, juce::Colour colour)
{
    juce::Path p;
    constexpr int steps = 500;
    for (int i = 0; i <= steps; ++i) {
        const float t = static_cast<float>(i) / steps;
        const float x = t * kWidth;
        const float envelope = std::sin(kPi * t);
        const float v = y + swing * envelope * std::sin(2.0f * kPi * cycles * t + phase);
        if (i == 0)
            p.startNewSubPath(x, v);
        else
            p.lineTo(x, v);
    }
    g.setColour(colour);
    g.strokePath(p, juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

struct Node {
    float x, y;
    juce::Colour colour;
};

// A route from a node's bottom to another's top, as the patch view draws them.
void route(juce::Graphics& g, const Node& from, const Node& to)
{
    juce::Path p;
    p.startNewSubPath(from.x, from.y + 9.0f);
    const float middle = (from.y + to.y) * 0.5f;
    p.cubicTo(from.x, middle, to.x, middle, to.x, to.y - 9.0f);
    g.setColour(from.colour.withAlpha(0.55f));
    g.strokePath(p, juce::PathStrokeType(2.0f));
}

void node(juce::Graphics& g, const Node& n)
{
    const juce::Rectangle<float> body(n.x - 17.0f, n.y - 9.0f, 34.0f, 18.0f);
    g.setColour(n.colour.withAlpha(0.25f));
    g.fillRoundedRectangle(body.expanded(4.0f), 8.0f);
    g.setColour(n.colour.darker(0.6f));
    g.fillRoundedRectangle(body, 5.0f);
    g.setColour(n.colour);
    g.drawRoundedRectangle(body, 5.0f, 1.5f);
    g.fillEllipse(n.x - 3.0f, n.y - 3.0f, 6.0f, 6.0f);
}

juce::Image paint()
{
    juce::Image image(juce::Image::RGB, kWidth, kHeight, true);
    juce::Graphics g(image);
    g.setGradientFill(juce::ColourGradient(nightTop, 0.0f, 0.0f, nightBottom, 0.0f, static_cast<float>(kHeight), false));
    g.fillAll();
    grid(g);

    // A glow behind the logo's place at the top left.
    g.setGradientFill(juce::ColourGradient(violet.withAlpha(0.45f), 300.0f, 65.0f, violet.withAlpha(0.0f), 300.0f,
                                           230.0f, true));
    g.fillRect(0, 0, kWidth, kHeight);

    wave(g, 110.0f, 3.0f, 9.0f, 0.0f, 2.0f, teal.withAlpha(0.55f));
    wave(g, 110.0f, 5.0f, 6.0f, 1.1f, 1.5f, amber.withAlpha(0.45f));
    wave(g, 110.0f, 8.0f, 4.0f, 2.4f, 1.2f, rose.withAlpha(0.45f));

    // The network: two oscillators into a product and a filter, out through the output.
    const Node osc1{520.0f, 150.0f, teal};
    const Node osc2{610.0f, 150.0f, teal};
    const Node product{565.0f, 195.0f, amber};
    const Node envelope{655.0f, 195.0f, rose};
    const Node filter{590.0f, 240.0f, violet.brighter(0.8f)};
    const Node output{590.0f, 280.0f, amber};
    route(g, osc1, product);
    route(g, osc2, product);
    route(g, product, filter);
    route(g, envelope, filter);
    route(g, filter, output);
    for (const Node& n : {osc1, osc2, product, envelope, filter, output})
        node(g, n);

    // A thin rule along the bottom edge.
    g.setColour(amber.withAlpha(0.6f));
    g.fillRect(0, kHeight - 2, kWidth, 2);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    return velmora_painter::runPainter(argc, argv, &paint,
                                       "the about picture painter (resources/about/AboutPicturePainter.cpp)",
                                       "app/VelmoraAboutPicture.h", "VelmoraAboutPicture");
}
