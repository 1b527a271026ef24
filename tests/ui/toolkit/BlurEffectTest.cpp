// The glow effect: its kernel (size from the radius and the display scale, Gaussian about
// the centre, summing to 1), a flat grey field that keeps its brightness (a kernel summing
// to the radius, 12, turned it white), and a white square on black blurred as a
// reference convolution computed here predicts, in a real window.
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "support/UiTestSupport.h"
#include "ui/toolkit/QMBlurEffect.h"

using juce::Colour;
using quillmere::QMBlurEffect;
using namespace velmora_ui_test;

namespace {

double sumOf(const juce::ImageConvolutionKernel& kernel)
{
    double sum = 0.0;
    for (int y = 0; y < kernel.getKernelSize(); ++y)
        for (int x = 0; x < kernel.getKernelSize(); ++x)
            sum += kernel.getKernelValue(x, y);
    return sum;
}

TEST(BlurEffect, TheKernelIsAGaussianSummingToOne)
{
    const QMBlurEffect blur(12.0f, juce::Colours::black);
    struct Row {
        float scale;
        int size;
    };
    for (const Row row : {Row{1.0f, 24}, Row{2.0f, 48}, Row{1.5f, 36}, Row{0.75f, 18}}) {
        SCOPED_TRACE(row.scale);
        const auto kernel = blur.createKernel(row.scale);
        ASSERT_EQ(kernel->getKernelSize(), row.size);
        EXPECT_NEAR(sumOf(*kernel), 1.0, 1e-5);
        // exp(-(dx^2 + dy^2) / (2 x 144)) about the centre n / 2, scaled by one factor.
        const int c = row.size / 2;
        const double centre = kernel->getKernelValue(c, c);
        for (const auto& d : {juce::Point<int>(1, 0), juce::Point<int>(0, 5), juce::Point<int>(-7, 3),
                              juce::Point<int>(-c, -c)}) {
            const double expected = centre * std::exp(-(d.x * d.x + d.y * d.y) / (2.0 * 144.0));
            EXPECT_NEAR(kernel->getKernelValue(c + d.x, c + d.y), expected, 1e-6) << d.x << ", " << d.y;
        }
    }
    // Nothing to blur over: one value of 1, the picture as it is.
    for (float radius : {0.0f, -3.0f, 0.2f}) {
        const auto none = QMBlurEffect(radius, juce::Colours::black).createKernel(1.0f);
        EXPECT_EQ(none->getKernelSize(), 1);
        EXPECT_EQ(none->getKernelValue(0, 0), 1.0f);
    }
}

// A component painting a picture, drawn through the effect.
class Picture : public juce::Component {
public:
    explicit Picture(std::function<void(juce::Graphics&)> painter) : paintWith(std::move(painter)) {}
    void paint(juce::Graphics& g) override { paintWith(g); }
    std::function<void(juce::Graphics&)> paintWith;
};

class BlurEffectInWindow : public ::testing::Test {
protected:
    void SetUp() override { VELMORA_REQUIRE_DISPLAY(); }
};

TEST_F(BlurEffectInWindow, AFlatGreyFieldKeepsItsBrightness)
{
    QMBlurEffect blur(12.0f, juce::Colours::black);
    Picture grey([](juce::Graphics& g) { g.fillAll(Colour(0xFF808080)); });
    grey.setComponentEffect(&blur);
    TestWindow window(grey, 200, 160);
    const auto shot = snapshot(grey);
    // Wherever the 24 x 24 kernel (offsets -12..+11) lies wholly inside the picture.
    for (const auto& p : {juce::Point<int>(12, 12), juce::Point<int>(100, 80), juce::Point<int>(188, 148),
                          juce::Point<int>(50, 140)})
        EXPECT_TRUE(pixelNear(shot, p.x, p.y, Colour(0xFF808080), 1)) << p.x << ", " << p.y;
    grey.setComponentEffect(nullptr);
}

TEST_F(BlurEffectInWindow, AWhiteSquareSpreadsAsTheReferenceConvolutionSays)
{
    QMBlurEffect blur(12.0f, juce::Colours::black);
    // White square from (60, 40) to (140, 120) on black.
    Picture square([](juce::Graphics& g) {
        g.fillAll(juce::Colours::black);
        g.setColour(juce::Colours::white);
        g.fillRect(60, 40, 80, 80);
    });
    square.setComponentEffect(&blur);
    TestWindow window(square, 200, 160);
    const auto shot = snapshot(square);

    // The blurred value at (x, y): the normalised 24 x 24 Gaussian (centre 12, offsets
    // -12..+11) summed over the white pixels it covers.
    const auto reference = [](int x, int y) {
        double total = 0.0;
        double white = 0.0;
        for (int ky = 0; ky < 24; ++ky)
            for (int kx = 0; kx < 24; ++kx) {
                const double w = std::exp(-((kx - 12) * (kx - 12) + (ky - 12) * (ky - 12)) / (2.0 * 144.0));
                total += w;
                const int sx = x + kx - 12;
                const int sy = y + ky - 12;
                if (sx >= 60 && sx < 140 && sy >= 40 && sy < 120)
                    white += w;
            }
        return static_cast<int>(std::lround(255.0 * white / total));
    };
    for (const auto& p : {juce::Point<int>(100, 80), juce::Point<int>(60, 80), juce::Point<int>(59, 80),
                          juce::Point<int>(52, 80), juce::Point<int>(140, 120), juce::Point<int>(66, 46),
                          juce::Point<int>(30, 80), juce::Point<int>(100, 20)}) {
        const int v = reference(p.x, p.y);
        EXPECT_TRUE(pixelNear(shot, p.x, p.y, Colour(static_cast<juce::uint8>(v), static_cast<juce::uint8>(v),
                                                     static_cast<juce::uint8>(v)), 2))
            << p.x << ", " << p.y << " expected " << v;
    }
    EXPECT_EQ(shot.getPixelAt(100, 80).getRed(), 255) << "the middle stays white";
    EXPECT_EQ(shot.getPixelAt(30, 80).getRed(), 0) << "beyond the kernel it stays black";
    square.setComponentEffect(nullptr);
}

} // namespace
