#pragma once
// The strip across the top of the main window: a rounded panel with the logo drawing on
// the left, as a silhouette in the scheme's highlight colour (kept legible on the panel
// colour), and the coloured logo picture (icon 2) at the top right. The strip is buffered
// to an image: it changes only with its size, its logo and the colour scheme. Message
// thread only.

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmere {

class QMTitleStripComponent : public juce::Component {
public:
    QMTitleStripComponent();
    ~QMTitleStripComponent() override;

    // Keeps a copy of the drawing (the previous one is deleted) and shows it.
    void setLogoDrawable(const juce::Drawable* drawable);
    // The drawing spans 0.66 of the width when narrow (the default), else 0.96.
    void setNarrowLogo(bool narrow);

    const juce::Image& getRenderedLogo() const { return renderedLogo; }
    juce::ImageComponent& getIconComponent() { return iconComponent; }

    void lookAndFeelChanged() override;
    void resized() override;
    void paint(juce::Graphics& g) override;

private:
    void renderLogo();

    juce::ImageComponent iconComponent;
    int iconWidth = 0;
    std::unique_ptr<juce::Drawable> logo;
    juce::Image renderedLogo;
    bool narrowLogo = true;

    JUCE_DECLARE_NON_COPYABLE(QMTitleStripComponent)
};

} // namespace quillmere
