#pragma once
// The one look-and-feel of the whole interface and the system's colour map: the colour ids
// the interface paints with (JUCE's own, re-coloured, and the custom ids below), their
// default colours, the list of ids a colour scheme carries, the scheme as XML of our own,
// random schemes, the tinting of monochrome icons, and the JUCE drawing methods that paint
// buttons, sliders, scroll bars, menus, combo boxes and table headers in those colours.
// Components read every colour through juce::Component::findColour, so a colour a
// component has not set itself comes from here. Message thread only.

#include <cstdint>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"
#include "foundation/QMXmlElement.h"

namespace quillmere {

// The custom colour ids. The id between 0xBEEF100A and 0xBEEF100C is not used; the ids
// called spare are saved, loaded and randomised like the others but no drawing reads them.
enum QMColourId : int {
    patchEditorBackgroundColourId = static_cast<int>(0xBEEF1001u),
    patchEditorForegroundColourId = static_cast<int>(0xBEEF1002u),
    windowBackgroundUpperColourId = static_cast<int>(0xBEEF1003u),
    spareColour04Id = static_cast<int>(0xBEEF1004u),
    sliderTrackColourId = static_cast<int>(0xBEEF1005u),
    sliderForegroundColourId = static_cast<int>(0xBEEF1006u),
    sliderKnobColourId = static_cast<int>(0xBEEF1007u),
    menuColourId = static_cast<int>(0xBEEF1008u),
    buttonFaceColourId = static_cast<int>(0xBEEF1009u),
    buttonIconTintColourId = static_cast<int>(0xBEEF100Au),
    panelBackgroundUpperColourId = static_cast<int>(0xBEEF100Cu),
    titleBarColourId = static_cast<int>(0xBEEF100Du),
    highlightEdgeColourId = static_cast<int>(0xBEEF100Eu),
    emphasisEdgeColourId = static_cast<int>(0xBEEF100Fu),
    spareColour10Id = static_cast<int>(0xBEEF1010u),
    spareColour11Id = static_cast<int>(0xBEEF1011u),
    spareColour12Id = static_cast<int>(0xBEEF1012u),
    spareColour13Id = static_cast<int>(0xBEEF1013u),
    spareColour14Id = static_cast<int>(0xBEEF1014u),
    spareColour15Id = static_cast<int>(0xBEEF1015u),
    spareColour16Id = static_cast<int>(0xBEEF1016u),
    spareColour17Id = static_cast<int>(0xBEEF1017u),
    userSelectionColourId = static_cast<int>(0xBEEF1018u),
    spareColour19Id = static_cast<int>(0xBEEF1019u),
};

class QMLookAndFeel : public juce::LookAndFeel_V3 {
public:
    // Starts from the default colour table.
    QMLookAndFeel();
    ~QMLookAndFeel() override;

    // Sets the colour and adds the id to the customisable-id list when it is not there yet.
    void setCustomColour(int colourId, juce::Colour colour);
    // Applies the default colour table in its order. Ids outside the table keep their colours.
    void resetColoursToDefault();
    // The ids a colour scheme carries, in the order each was first set.
    const QMVector<int>& getCustomColourIds() const { return customColourIds; }

    // Reads a colour scheme: the "look_and_feel_settings" element, or a whole document (an
    // element made from the text of a scheme file) that holds one. Each "custom_color" sets
    // its colour (absent components read 255, an absent id reads -1); ids the scheme does
    // not mention keep their colours, ids the list does not know are added. A scheme whose
    // text is not well-formed, or whose numbers are not numbers in range, is refused whole:
    // nothing changes and the answer is false. False also when there is no
    // "customized_color_map" (nothing changes either).
    bool applyColourMapXml(QMSmartPtr<QMXmlElement> settings);
    // Reads the text of a colour-scheme file: a document that holds "customized_color_map"
    // (alone or in "look_and_feel_settings") is applied as applyColourMapXml does it, or
    // refused whole as damaged. A text that is no whole document but carries a scheme's
    // tags (a scheme file cut short or broken) is damaged too; any other text is no scheme.
    // Only an applied scheme changes colours.
    enum class SchemeText { applied, notAScheme, damaged };
    SchemeText applyColourSchemeText(const char* text);
    // A new "look_and_feel_settings" element holding every customisable colour in list order.
    QMSmartPtr<QMXmlElement> createColourMapXml() const;

    // Gives every customisable colour a random value from the process-wide QMRandom, then
    // keeps labels, text editors and menus legible and the backgrounds that must stay
    // clear transparent.
    void setRandomColours();

    // A tinted copy of a monochrome icon (the source stays as it is): a pixel whose green
    // equals its blue is a tint pixel and takes second when it is grey and first otherwise,
    // scaled by the pixel's red; any other pixel keeps its own colour. Every pixel keeps
    // its alpha. A null image gives a null image.
    static juce::Image tintImage(juce::Image source, juce::Colour first, juce::Colour second);

    // ---- drawing ----
    void drawScrollbarButton(juce::Graphics&, juce::ScrollBar&, int width, int height, int buttonDirection,
                             bool isScrollbarVertical, bool isMouseOverButton, bool isButtonDown) override;
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                       bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                       bool isMouseDown) override;
    juce::ImageEffectFilter* getScrollbarEffect() override;

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool isMouseOverButton, bool isButtonDown) override;

    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent&) override;

    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;

    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                          juce::Slider&) override;
    int getSliderThumbRadius(juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox(juce::Slider&) override;

    void drawCornerResizer(juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    void positionDocumentWindowButtons(juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW,
                                       int titleBarH, juce::Button* minimiseButton,
                                       juce::Button* maximiseButton, juce::Button* closeButton,
                                       bool positionTitleBarButtonsOnLeft) override;

    void drawTableHeaderColumn(juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                               int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                               int columnFlags) override;

private:
    QMVector<int> customColourIds;

    JUCE_DECLARE_NON_COPYABLE(QMLookAndFeel)
};

} // namespace quillmere
