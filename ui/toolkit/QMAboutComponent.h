#pragma once
// The about box: a picture with the product logo over it, the coloured logo icon at the
// top right, and a block of credit lines that waits a while and then scrolls upwards one
// pixel per tick. Its owner sizes it, places it over itself, gives it the logo drawing,
// runs it modally and deletes it once it has closed. Any click on it closes it. Message
// thread only.
//
// Modal loops are compiled out of this program, so runModal does not block: it enters the
// modal state and calls back with the result when the box has closed.

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/toolkit/QMTimer.h"

namespace quillmere {

class QMAboutComponent : public juce::Component, public juce::Label::Listener {
public:
    // How long the credits stand still before they scroll, and the tick that moves them
    // by one pixel.
    static constexpr int kPauseMs = 7000;
    static constexpr int kScrollTickMs = 50;
    // The result a click closes the box with.
    static constexpr int kClosedByClick = 1;
    // The colour of the logo silhouette (opaque gold).
    static constexpr juce::uint32 kLogoColour = 0xFFFFD200;

    enum class Phase { waiting, scrolling };

    // The background may be the null image: the box then draws only the icon, the logo
    // and the credits over whatever lies below it. The name and the version are kept for
    // the owner; the box draws neither. logoFraction: the icon's width as a share of the
    // box's width.
    QMAboutComponent(juce::Image background, const juce::String& name, const juce::String& credits,
                     const juce::String& version, double logoFraction);
    ~QMAboutComponent() override;

    // Renders the drawing as a silhouette of width - 120 by 0.33 of the height in gold;
    // call it once the box has its size. A null drawing leaves no logo.
    void setLogo(const juce::Drawable* drawable);

    // Starts the pause before scrolling and enters the modal state; done, when given, is
    // called on the message thread with the modal result once the box has closed.
    void runModal(std::function<void(int result)> done = {});

    const juce::String& getNameText() const { return nameText; }
    const juce::String& getVersionText() const { return versionText; }
    double getLogoFraction() const { return logoFraction; }
    const juce::Image& getLogo() const { return logo; }
    const juce::Rectangle<int>& getIconArea() const { return iconArea; }
    juce::TextEditor& getCreditsField() { return credits; }
    juce::Viewport& getViewport() { return viewport; }
    // The scroll timer, so a test can tick it without waiting for the pause.
    QMTimer& getScrollTimer() { return scrollTimer; }
    Phase getPhase() const { return phase; }
    int getScrollPosition() const { return scrollPosition; }

    void labelTextChanged(juce::Label*) override {}

    void mouseDown(const juce::MouseEvent& e) override;
    void visibilityChanged() override {}
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    static void scrollTick(void* context);
    void scroll();
    // The icon at the icon area's size, and the logo, each over its shadow: made when the
    // size or the logo changes rather than on every repaint while the credits scroll.
    void renderIconLayer();

    juce::Image background;
    juce::String nameText;
    juce::String versionText;
    double logoFraction;
    juce::Image logo;
    juce::Image logoLayer;
    juce::Image iconLayer;
    juce::TextEditor credits;
    juce::Viewport viewport;
    QMTimer scrollTimer;
    Phase phase = Phase::waiting;
    int scrollPosition = 0;
    juce::Rectangle<int> iconArea;

    JUCE_DECLARE_NON_COPYABLE(QMAboutComponent)
};

} // namespace quillmere
