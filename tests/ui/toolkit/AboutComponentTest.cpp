// The about box over a plain parent in a window: its layout at the owner's 700 x 300,
// what it draws with and without a background picture (pixels of the parent, the picture,
// the gold logo and the icon), a click closing it during the pause before anything
// scrolls, and the scrolling itself, one pixel per tick once the pause is over, checked
// against the credits as they stood before. The scroll timer is ticked directly, so no
// test waits out the pause.
#include <memory>

#include <gtest/gtest.h>

#include "support/UiTestSupport.h"
#include "ui/toolkit/QMAboutComponent.h"
#include "ui/toolkit/QMIconNumbers.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"

using juce::Colour;
using quillmere::QMAboutComponent;
using quillmere::QMLookAndFeel;
using namespace velmora_ui_test;

namespace {

const Colour kGround(0xFF3060A0);
const Colour kPicture(0xFF402010);
const Colour kGold(0xFFFFD200);

// What lies below the box: one colour everywhere.
struct Ground : juce::Component {
    void paint(juce::Graphics& g) override { g.fillAll(kGround); }
};

juce::String creditLines(int count)
{
    juce::String text;
    for (int i = 0; i < count; ++i)
        text << "Credit line " << i << " - sound design, code and testing\n";
    return text;
}

// A filled rectangle drawing of 200 x 20 units, as a title-strip logo stands in for.
std::unique_ptr<juce::Drawable> logoDrawing()
{
    auto drawing = std::make_unique<juce::DrawablePath>();
    juce::Path p;
    p.addRectangle(0.0f, 0.0f, 200.0f, 20.0f);
    drawing->setPath(p);
    drawing->setFill(juce::Colours::white);
    return drawing;
}

class AboutBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        ground.setSize(760, 360);
        window = std::make_unique<TestWindow>(ground, 760, 360);
    }
    void TearDown() override
    {
        if (box != nullptr)
            ground.removeChildComponent(box.get());
        box.reset();
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        quillmere::QMInterfaceLibGlobals::getInstance()->clearImageCache();
    }

    // As the main component does it: 700 x 300 centred over the parent, then the logo.
    QMAboutComponent& open(juce::Image background, const juce::String& credits)
    {
        box = std::make_unique<QMAboutComponent>(background, "Velmora", credits, "Version 1.4.00", 0.18f);
        ground.addAndMakeVisible(*box);
        box->setBounds((ground.getWidth() - 700) / 2, (ground.getHeight() - 300) / 2, 700, 300);
        auto drawing = logoDrawing();
        box->setLogo(drawing.get());
        pump(20);
        return *box;
    }

    QMLookAndFeel laf;
    Ground ground;
    std::unique_ptr<TestWindow> window;
    std::unique_ptr<QMAboutComponent> box;
};

TEST_F(AboutBox, LayoutAtTheOwnersSize)
{
    auto& about = open({}, creditLines(40));
    // c = trunc(700 x 0.18) = 126; the icon at (700 - 126 - 5, 0) and trunc(126 x 0.4) high.
    EXPECT_EQ(about.getIconArea(), juce::Rectangle<int>(569, 0, 126, 50));
    // From x 30 to the right edge, from trunc(300 x 0.4) for trunc(300 x 0.56).
    EXPECT_EQ(about.getViewport().getBounds(), juce::Rectangle<int>(30, 120, 670, 168));
    // The credits field: the viewport's width and the whole text's height.
    auto& credits = about.getCreditsField();
    EXPECT_EQ(credits.getWidth(), 670);
    const int lineHeight = juce::roundToInt(credits.getFont().getHeight());
    EXPECT_GE(credits.getHeight(), 40 * lineHeight);
    EXPECT_EQ(credits.getHeight(), credits.getTextHeight());
    EXPECT_TRUE(credits.isReadOnly());
    EXPECT_FALSE(about.getViewport().isVerticalScrollBarShown());
    // The logo: 120 narrower than the box, a third of its height (trunc(300 x 0.33)).
    EXPECT_EQ(about.getLogo().getWidth(), 580);
    EXPECT_EQ(about.getLogo().getHeight(), 99);
    // Kept for the owner, drawn by no one.
    EXPECT_EQ(about.getNameText(), "Velmora");
    EXPECT_EQ(about.getVersionText(), "Version 1.4.00");
    EXPECT_DOUBLE_EQ(about.getLogoFraction(), 0.18000000715255737);
}

TEST_F(AboutBox, DrawsWithAndWithoutABackgroundPicture)
{
    // The box sits at (30, 30) on the ground. The logo drawing (200 x 20 units) fills
    // 580 x 99 at scale 2.9: 580 x 58, centred at y 20.5, drawn at (15, 15): box x 15..595,
    // y 35.5..93.5. The icon's shadow reaches 10 beyond (569, 0, 126, 50), the logo's 20
    // beyond its image (15, 15, 580, 99).
    const juce::Point<int> at(30, 30);
    {
        auto& about = open({}, creditLines(3));
        const auto shot = snapshot(ground, "no-picture");
        // Clear of the icon, the logo, their shadows and the credits: the ground shows.
        for (auto p : {juce::Point<int>(650, 100), juce::Point<int>(5, 200), juce::Point<int>(400, 295),
                       juce::Point<int>(690, 200)})
            EXPECT_TRUE(pixelNear(shot, at.x + p.x, at.y + p.y, kGround)) << p.toString();
        EXPECT_TRUE(pixelNear(shot, at.x + 300, at.y + 64, kGold)) << "the logo";
        EXPECT_TRUE(pixelNear(shot, at.x + 20, at.y + 64, kGold)) << "the logo's left end";
        // The icon, scaled to 126 x 50, where it is opaque.
        const auto icon = quillmere::QMInterfaceLibGlobals::getInstance()
                              ->getImage(quillmere::QMIcon::logo)
                              .rescaled(126, 50, juce::Graphics::mediumResamplingQuality);
        int checked = 0;
        for (int y = 3; y < 48; y += 3)
            for (int x = 50; x < 122; x += 3) // right of the logo and its shadow
                if (icon.getPixelAt(x, y).getAlpha() == 255) {
                    EXPECT_TRUE(pixelNear(shot, at.x + 569 + x, at.y + y, icon.getPixelAt(x, y), 3))
                        << x << "," << y;
                    ++checked;
                }
        EXPECT_GT(checked, 10);
        // The white credits in the credits' window, and nothing outside the box.
        int white = 0;
        for (int y = 120; y < 170; ++y)
            for (int x = 30; x < 400; ++x)
                white += shot.getPixelAt(at.x + x, at.y + y).getBrightness() > 0.9f;
        EXPECT_GT(white, 100);
        EXPECT_TRUE(pixelNear(shot, 10, 10, kGround));
        EXPECT_FALSE(about.getLogo().isNull());
        ground.removeChildComponent(box.get());
        box.reset();
    }

    juce::Image picture(juce::Image::RGB, 700, 300, true);
    picture.clear(picture.getBounds(), kPicture);
    open(picture, creditLines(3));
    const auto shot = snapshot(ground, "picture");
    for (auto p : {juce::Point<int>(650, 100), juce::Point<int>(5, 200), juce::Point<int>(400, 295)})
        EXPECT_TRUE(pixelNear(shot, at.x + p.x, at.y + p.y, kPicture)) << p.toString();
    EXPECT_TRUE(pixelNear(shot, at.x + 300, at.y + 64, kGold));
    // The logo's shadow darkens the picture just beside it.
    EXPECT_LT(shot.getPixelAt(at.x + 605, at.y + 64).getBrightness(), kPicture.getBrightness());
}

TEST_F(AboutBox, AClickDuringThePauseClosesIt)
{
    auto& about = open({}, creditLines(40));
    int result = -1;
    int calls = 0;
    about.runModal([&](int r) {
        result = r;
        ++calls;
    });
    EXPECT_TRUE(about.isCurrentlyModal());
    EXPECT_TRUE(about.getScrollTimer().isTimerRunning());
    EXPECT_EQ(about.getScrollTimer().getTimerInterval(), QMAboutComponent::kPauseMs);
    EXPECT_EQ(about.getPhase(), QMAboutComponent::Phase::waiting);

    // A click on the credits reaches the box (the credits take no clicks).
    Mouse::click(about, {200, 150});
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
    EXPECT_EQ(result, QMAboutComponent::kClosedByClick);
    EXPECT_FALSE(about.isCurrentlyModal());
    EXPECT_FALSE(about.getScrollTimer().isTimerRunning());
    EXPECT_EQ(about.getPhase(), QMAboutComponent::Phase::waiting);
    EXPECT_EQ(about.getViewport().getViewPositionY(), 0) << "nothing scrolled";
    pump(30);
    EXPECT_EQ(calls, 1);
}

TEST_F(AboutBox, ScrollsOnePixelPerTickAfterThePause)
{
    auto& about = open({}, creditLines(30));
    about.runModal();
    // The box is not opaque: its pictures are taken with the ground below, and cut out.
    const auto boxShot = [&](const juce::String& name) {
        return snapshot(ground, name).getClippedImage(about.getBounds()).createCopy();
    };
    const auto before = boxShot("before");
    auto& timer = about.getScrollTimer();

    // The pause ends: nothing moves yet, the ticks come every 50 ms from now on.
    timer.timerCallback();
    EXPECT_EQ(about.getPhase(), QMAboutComponent::Phase::scrolling);
    EXPECT_EQ(timer.getTimerInterval(), QMAboutComponent::kScrollTickMs);
    EXPECT_EQ(about.getViewport().getViewPositionY(), 0);

    // Each tick shows the position and then counts on: after n ticks the view is at n - 1.
    for (int tick = 1; tick <= 13; ++tick) {
        timer.timerCallback();
        ASSERT_EQ(about.getViewport().getViewPositionY(), tick - 1);
        ASSERT_EQ(about.getScrollPosition(), tick);
    }
    // No message is dispatched from here to the picture: the timer runs for real now, and
    // a tick of its own would move the text on.
    const auto after = boxShot("after");
    // Inside the credits' window the text stands 12 pixels higher than before; above it
    // the icon and the logo have not moved.
    int compared = 0;
    int differing = 0;
    for (int y = 120; y < 288 - 12; y += 2)
        for (int x = 30; x < 500; x += 3) {
            ++compared;
            differing += !pixelNear(after, x, y, before.getPixelAt(x, y + 12), 8);
        }
    EXPECT_LT(differing, compared / 200) << differing << " of " << compared;
    int changed = 0;
    for (int y = 120; y < 288; y += 2)
        for (int x = 30; x < 500; x += 3)
            changed += !pixelNear(after, x, y, before.getPixelAt(x, y), 8);
    EXPECT_GT(changed, 50) << "the text did move";
    for (int y = 0; y < 110; y += 5)
        for (int x = 0; x < 700; x += 25)
            ASSERT_TRUE(pixelNear(after, x, y, before.getPixelAt(x, y), 0)) << x << "," << y;

    // At the end of the text the view stops, and so do the ticks.
    const int last = about.getCreditsField().getHeight() - about.getViewport().getHeight();
    ASSERT_GT(last, 13);
    int ticks = 0;
    while (timer.isTimerRunning() && ticks < 10000) {
        timer.timerCallback();
        ++ticks;
    }
    EXPECT_FALSE(timer.isTimerRunning());
    EXPECT_EQ(about.getViewport().getViewPositionY(), last);
    boxShot("end");
    Mouse::click(about, {10, 10});
    EXPECT_TRUE(waitUntil([&] { return !about.isCurrentlyModal(); }));
}

} // namespace
