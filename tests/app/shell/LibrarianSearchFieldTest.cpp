// The librarian's search field as a person meets it in the program's main window at its
// default size (the librarian as narrow as it starts): the field is shown, overlaps neither
// the "BANKS" title nor any button, table or panel, and text typed into it with real keys
// (through the X server) contrasts with the field's background at the pixels of a picture
// of the window, in the colours the program starts with, after "Brand Colors" and after
// "Random Colors" from several seeds.
#include <cmath>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "app/VelmoraFooter.h"
#include "app/VelmoraMainComponent.h"
#include "app/main/MainComponentRig.h"
#include "app/program/VelmoraMainWindow.h"
#include "foundation/QMRandom.h"
#include "support/UiTestSupport.h"
#include "ui/banks/QMBankMgrComponent.h"

namespace {

using quillmere::QMBankMgrComponent;
using quillmere::VelmoraMainComponent;
using quillmere::VelmoraMainWindow;
using namespace velmora_ui_test;
using velmora_main_test::settle;

// The menu commands "Brand Colors" and "Random Colors".
constexpr juce::CommandID kBrandColours = 16448;
constexpr juce::CommandID kRandomColours = 16449;
const char* const kTyped = "Pad";
// Text is readable from 3:1 on (the contrast asked of large text); the field is meant to
// give 4.5:1, but anti-aliased glyphs reach their full colour only at a few pixels.
constexpr double kReadableContrast = 3.0;

// Relative luminance of a pixel (sRGB made linear).
double luminance(juce::Colour c)
{
    const auto linear = [](juce::uint8 v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.getRed()) + 0.7152 * linear(c.getGreen()) + 0.0722 * linear(c.getBlue());
}

double contrast(juce::Colour a, juce::Colour b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// In a picture of the field: its background (the commonest colour inside its frame), the
// strongest contrast any pixel there has with it, and how many pixels differ from it.
struct FieldPixels {
    juce::Colour background;
    double strongest = 1.0;
    int inked = 0;
};

FieldPixels measure(const juce::Image& shot, juce::Rectangle<int> field)
{
    std::map<juce::uint32, int> counts;
    const juce::Rectangle<int> inside = field.reduced(3).getIntersection(shot.getBounds());
    for (int y = inside.getY(); y < inside.getBottom(); ++y)
        for (int x = inside.getX(); x < inside.getRight(); ++x)
            ++counts[shot.getPixelAt(x, y).getARGB()];
    FieldPixels pixels;
    int most = 0;
    for (const auto& [argb, count] : counts)
        if (count > most) {
            most = count;
            pixels.background = juce::Colour(argb);
        }
    for (const auto& [argb, count] : counts) {
        const double c = contrast(juce::Colour(argb), pixels.background);
        pixels.strongest = std::max(pixels.strongest, c);
        if (c > 1.2)
            pixels.inked += count;
    }
    return pixels;
}

class LibrarianSearchField : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        quillmere::VelmoraFooter::setEndpoints({});
        juce::Desktop::setMousePosition({1275, 1019});
        // Built as the program builds it: the main component makes the librarian before its
        // look-and-feel becomes the desktop's.
        window = std::make_unique<VelmoraMainWindow>(false);
        settle();
        main = window->getMainComponent();
        ASSERT_NE(main, nullptr);
        librarian = main->getLibrarian();
        ASSERT_NE(librarian, nullptr);
        ASSERT_TRUE(waitUntil([&] { return window->isShowing() && librarian->isShowing(); }));
    }
    void TearDown() override
    {
        window.reset();
        pump(20);
    }

    // Types into the field with real keys, takes the focus away (so no caret is drawn) and
    // measures the field in a picture of the window.
    FieldPixels typeAndLook(const juce::String& name)
    {
        juce::TextEditor& field = librarian->getSearchBar().getTextField();
        field.clear();
        Keys::typeReal(field, kTyped);
        EXPECT_TRUE(waitUntil([&] { return field.getText() == kTyped; })) << "typed: \"" << field.getText() << "\"";
        librarian->getBankTable().grabKeyboardFocus();
        pump(40);
        const juce::Image shot = snapshot(*window, name);
        return measure(shot, window->getLocalArea(&field, field.getLocalBounds()));
    }

    std::unique_ptr<VelmoraMainWindow> window;
    VelmoraMainComponent* main = nullptr;
    QMBankMgrComponent* librarian = nullptr;
};

TEST_F(LibrarianSearchField, IsShownAtTheDefaultSizeAndOverlapsNothing)
{
    EXPECT_EQ(main->getWidth(), 900) << "the main window's first size";
    quillmere::QMSearchBar& bar = librarian->getSearchBar();
    ASSERT_TRUE(bar.isShowing()) << "librarian " << librarian->getWidth() << " wide";
    const juce::Rectangle<int> barBounds = bar.getBounds();
    EXPECT_TRUE(librarian->getLocalBounds().contains(barBounds)) << barBounds.toString();

    // The title is written left-aligned after the "Web Resources" button, in bold 18.
    const juce::Font titleFont(18.0f, juce::Font::bold);
    const int titleX = librarian->getButton(QMBankMgrComponent::webButton).getRight() + 2;
    const juce::Rectangle<int> title(titleX, 3, static_cast<int>(std::ceil(titleFont.getStringWidthFloat("BANKS"))),
                                     27);
    EXPECT_FALSE(barBounds.intersects(title)) << "over the title: " << barBounds.toString() << " " << title.toString();
    for (juce::Component* child : librarian->getChildren()) {
        if (child == &bar || !child->isVisible())
            continue;
        EXPECT_FALSE(barBounds.intersects(child->getBounds()))
            << "over \"" << child->getName() << "\" at " << child->getBounds().toString();
    }
    // The help button has its place whether the setting shows it or not.
    EXPECT_FALSE(barBounds.intersects(librarian->getButton(QMBankMgrComponent::helpButton).getBounds()));

    // Typed text is shown whole.
    juce::TextEditor& field = bar.getTextField();
    EXPECT_LE(field.getFont().getStringWidthFloat(kTyped),
              static_cast<float>(field.getWidth() - field.getLeftIndent() - field.getBorder().getLeftAndRight()));
    const FieldPixels pixels = typeAndLook("default size");
    EXPECT_GT(pixels.inked, 10) << "the typed text is drawn";
}

TEST_F(LibrarianSearchField, TypedTextIsReadableInEveryColourScheme)
{
    ASSERT_TRUE(librarian->getSearchBar().isShowing());
    struct Scheme {
        juce::String name;
        std::function<void()> apply;
    };
    juce::ApplicationCommandManager& commands = *main->getCommandManager();
    std::vector<Scheme> schemes = {{"start-up colours", [] {}},
                                   {"brand colours", [&] { commands.invokeDirectly(kBrandColours, false); }}};
    for (const int seed : {1, 2, 3, 4, 5, 6, 7, 8})
        schemes.push_back({"random colours " + juce::String(seed), [&commands, seed] {
                               quillmere::QMRandom::instance()->setSeed(seed);
                               commands.invokeDirectly(kRandomColours, false);
                           }});
    for (const Scheme& scheme : schemes) {
        SCOPED_TRACE(scheme.name);
        scheme.apply();
        settle();
        const FieldPixels pixels = typeAndLook(scheme.name);
        EXPECT_GT(pixels.inked, 10) << "the typed text is drawn";
        EXPECT_GE(pixels.strongest, kReadableContrast) << "text on " << pixels.background.toDisplayString(true);
    }
}

} // namespace
