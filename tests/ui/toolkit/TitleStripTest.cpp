// The title strip and the silhouette helpers: a drawing rendered as a one-colour
// silhouette keeps its own coverage (alpha) and takes the colour; the strip in a window
// with its rounded panel, outline, logo drawing (narrow and wide) and the coloured logo
// icon at the top right; a colour scheme change recolouring the logo with the milder
// contrast rule and a new size rendering it with the strong one, each checked at pixels
// whose colours are worked out here.
#include <memory>

#include <gtest/gtest.h>

#include "support/UiTestSupport.h"
#include "ui/toolkit/QMImageHelpers.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMTitleStripComponent.h"

using juce::Colour;
using quillmere::QMLookAndFeel;
using quillmere::QMTitleStripComponent;
using namespace velmora_ui_test;

namespace {

const Colour kPanel(0xFF043C04);  // 0xBEEF100C
const Colour kEdge(0xFFFFFF00);   // 0xBEEF100E

// A filled rectangle drawing of w x h units, in a colour of its own.
std::unique_ptr<juce::DrawablePath> rectangleDrawing(float w, float h, Colour colour)
{
    auto drawing = std::make_unique<juce::DrawablePath>();
    juce::Path p;
    p.addRectangle(0.0f, 0.0f, w, h);
    drawing->setPath(p);
    drawing->setFill(colour);
    return drawing;
}

TEST(ImageHelpers, SilhouetteKeepsCoverageAndTakesTheColour)
{
    // A half-transparent blue 40 x 20 drawing fitted into 100 x 50: scale 2.5 by the
    // width, 80 x 50 by the height... the smaller wins: 2.5 -> 100 x 50 fills it all.
    // A 10 x 20 drawing into 100 x 50: scale 2.5 -> 25 x 50, left-aligned.
    auto tall = rectangleDrawing(10.0f, 20.0f, Colour(0x800000FF));
    const Colour colour(0xFFFF8000);
    const auto image = quillmere::renderDrawableSilhouette(tall.get(), 100, 50, colour);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 100);
    EXPECT_EQ(image.getHeight(), 50);
    EXPECT_TRUE(image.hasAlphaChannel());
    // (Half-covered pixels are stored premultiplied: their colour reads back a step off.)
    EXPECT_TRUE(pixelNear(image, 10, 25, colour.withAlpha(static_cast<juce::uint8>(0x80)), 3));
    EXPECT_TRUE(pixelNear(image, 24, 49, colour.withAlpha(static_cast<juce::uint8>(0x80)), 3));
    EXPECT_EQ(image.getPixelAt(25, 25).getAlpha(), 0) << "left-aligned: nothing right of 25";
    EXPECT_EQ(image.getPixelAt(90, 25).getAlpha(), 0);

    // The colour's own alpha is the drawing's opacity.
    const auto faint = quillmere::renderDrawableSilhouette(tall.get(), 100, 50, colour.withAlpha(0.5f));
    EXPECT_NEAR(faint.getPixelAt(10, 25).getAlpha(), 0x40, 1);

    // A wide drawing is centred vertically: 40 x 10 into 100 x 50 -> 100 x 25 at y 12.5.
    auto wide = rectangleDrawing(40.0f, 10.0f, juce::Colours::white);
    const auto band = quillmere::renderDrawableSilhouette(wide.get(), 100, 50, colour);
    EXPECT_EQ(band.getPixelAt(50, 11).getAlpha(), 0);
    EXPECT_TRUE(pixelNear(band, 50, 25, colour, 0));
    EXPECT_EQ(band.getPixelAt(50, 38).getAlpha(), 0);

    // No drawing: a cleared image; no size: the null image.
    const auto empty = quillmere::renderDrawableSilhouette(nullptr, 30, 20, colour);
    ASSERT_TRUE(empty.isValid());
    EXPECT_EQ(distinctColours(empty), 1);
    EXPECT_EQ(empty.getPixelAt(3, 3).getAlpha(), 0);
    EXPECT_FALSE(quillmere::renderDrawableSilhouette(tall.get(), 0, 20, colour).isValid());

    // Recolouring keeps every pixel's alpha.
    juce::Image mixed(juce::Image::ARGB, 3, 1, true);
    mixed.setPixelAt(0, 0, Colour(0xFF123456));
    mixed.setPixelAt(1, 0, Colour(0x40ABCDEF));
    quillmere::recolourImage(mixed, Colour(0xFF00FF00));
    EXPECT_TRUE(pixelNear(mixed, 0, 0, Colour(0xFF00FF00), 0));
    EXPECT_TRUE(pixelNear(mixed, 1, 0, Colour(0x4000FF00), 1));
    EXPECT_EQ(mixed.getPixelAt(2, 0).getAlpha(), 0);
}

class TitleStrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
    }
    void TearDown() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        quillmere::QMInterfaceLibGlobals::getInstance()->clearImageCache();
    }

    QMLookAndFeel laf;
};

TEST_F(TitleStrip, PanelLogoAndIconInAWindow)
{
    // 600 x 80. The logo drawing (200 x 20 units) is rendered into 396 x 68 (narrow:
    // 0.66 of the width) by height - 12: scale 1.98 -> 396 x 39.6, centred at y 14.2,
    // drawn at (1, 6): x 1..397, y 20.2..59.8.
    QMTitleStripComponent strip;
    auto drawing = rectangleDrawing(200.0f, 20.0f, juce::Colours::white);
    strip.setLogoDrawable(drawing.get());
    drawing.reset(); // the strip keeps a copy
    strip.setSize(600, 80);
    TestWindow window(strip, 600, 80);
    EXPECT_EQ(strip.getRenderedLogo().getWidth(), 396);
    EXPECT_EQ(strip.getRenderedLogo().getHeight(), 68);
    // The icon's place: (600 - 270 - 4, 4, 270, 80 - 8).
    EXPECT_EQ(strip.getIconComponent().getBounds(), juce::Rectangle<int>(326, 4, 270, 72));

    const auto narrow = snapshot(strip, "narrow");
    // The logo keeps its yellow on the dark panel: their brightness is 0.74 apart.
    EXPECT_TRUE(pixelNear(narrow, 50, 40, kEdge)) << "logo";
    EXPECT_TRUE(pixelNear(narrow, 395, 40, kEdge)) << "logo's right end";
    EXPECT_TRUE(pixelNear(narrow, 50, 12, kPanel)) << "above the logo";
    EXPECT_TRUE(pixelNear(narrow, 50, 68, kPanel)) << "below the logo";
    EXPECT_TRUE(pixelNear(narrow, 400, 40, kPanel)) << "right of the logo";
    EXPECT_TRUE(pixelNear(narrow, 300, 0, kEdge)) << "outline, top";
    EXPECT_TRUE(pixelNear(narrow, 0, 40, kEdge)) << "outline, left";
    EXPECT_EQ(narrow.getPixelAt(0, 0).getAlpha(), 0) << "outside the rounded corner";
    // The icon (270 x 109 shown in 72 rows: 178 x 72) sits at the right of its place,
    // from x 418, in the logo picture's own colours; left of it, the panel.
    EXPECT_TRUE(pixelNear(narrow, 410, 40, kPanel));
    int iconColours = 0;
    for (int x = 420; x < 596; x += 2)
        for (int y = 6; y < 74; y += 2)
            if (!pixelNear(narrow, x, y, kPanel, 12))
                ++iconColours;
    EXPECT_GT(iconColours, 200) << "no logo picture at the top right";

    // Wide: 576 x 68 -> scale 2.88 -> 576 x 57.6 from y 6 + 5.2; it runs on under the
    // icon, which is drawn over it.
    strip.setNarrowLogo(false);
    pump(20);
    const auto wide = snapshot(strip, "wide");
    EXPECT_EQ(strip.getRenderedLogo().getWidth(), 576);
    EXPECT_TRUE(pixelNear(wide, 410, 40, kEdge));
    EXPECT_TRUE(pixelNear(wide, 410, 12, kEdge)) << "taller: from y 11.2";
    EXPECT_TRUE(pixelNear(wide, 50, 9, kPanel));
    int iconOverLogo = 0;
    for (int x = 420; x < 576; x += 2)
        if (!pixelNear(wide, x, 40, kEdge, 12))
            ++iconOverLogo;
    EXPECT_GT(iconOverLogo, 10);
}

TEST_F(TitleStrip, ASchemeChangeRecoloursTheLogoANewSizeRendersItAgain)
{
    QMTitleStripComponent strip;
    auto drawing = rectangleDrawing(200.0f, 20.0f, juce::Colours::white);
    strip.setLogoDrawable(drawing.get());
    strip.setSize(600, 80);
    TestWindow window(strip, 600, 80);

    // Cyan edges: 0.56 brighter than the panel, enough for the recolouring (0.3) but not
    // for a new rendering (0.7), which lifts the cyan to the panel's brightness + 0.7.
    const Colour cyan(0xFF00FFFF);
    QMLookAndFeel scheme;
    scheme.setCustomColour(quillmere::highlightEdgeColourId, cyan);
    strip.setLookAndFeel(&scheme);
    pump(20);
    const auto recoloured = snapshot(strip, "recoloured");
    EXPECT_TRUE(pixelNear(recoloured, 50, 40, cyan)) << "logo";
    EXPECT_TRUE(pixelNear(recoloured, 300, 0, cyan)) << "outline";

    strip.setSize(600, 81);
    pump(20);
    const auto rendered = snapshot(strip, "rendered");
    // JUCE's rule, moving the cyan's brightness away from the panel's by 0.7 (in YIQ,
    // then clipped to what RGB can show).
    const Colour lifted = kPanel.contrasting(cyan, 0.7f);
    EXPECT_TRUE(pixelNear(rendered, 50, 40, lifted));
    EXPECT_FALSE(pixelNear(rendered, 50, 40, cyan, 8));
    EXPECT_TRUE(pixelNear(rendered, 300, 0, cyan)) << "the outline keeps the scheme's colour";
    strip.setLookAndFeel(nullptr);
}

} // namespace
