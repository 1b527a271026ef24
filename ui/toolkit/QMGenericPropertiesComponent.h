#pragma once
// A self-building form: the owner adds rows one at a time (a labelled real or integer
// slider, a choice box, a toggle, a text field, a slider array, a breakpoint curve or a
// colour selector), hears every edit through one plain callback that names the row by its
// index, and reads values back by index. The network view makes one sheet per selected
// node from the operator's parameter list; the strip uses text rows for a parameter's
// label and description; the colour dialog is a sheet of colour rows. The sheet has a
// title line, a "Stay put" pin, an optional help button, and can be dragged about inside
// its parent. Message thread only.
//
// Rows are never removed: a new parameter set gets a new sheet. The values a row starts
// with that differ from the editor's own default (a slider's value, a choice) are
// announced once the message loop comes round, as edits with flag 0.
//
// Data rows hand their values over in the data editors' transfer blocks (little-endian),
// in and out alike, so a block read back and written again is unchanged:
// - a slider array: a 32-bit value count, then the doubles, one slider per value;
// - a breakpoint curve: a 32-bit pair count, then x and y as doubles per point.

#include <cstdint>
#include <memory>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "foundation/QMRange.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"
#include "ui/toolkit/QMDataEditor.h"
#include "ui/toolkit/QMDataEditorListener.h"

namespace quillmere {

class QMAppPersistentProps;
class QMSlider;

class QMGenericPropertiesComponent : public juce::Component,
                                     public juce::TextEditor::Listener,
                                     public juce::Button::Listener,
                                     public juce::Slider::Listener,
                                     public juce::ComboBox::Listener,
                                     public juce::Label::Listener,
                                     public QMDataEditorListener,
                                     public juce::ChangeListener {
public:
    // (context, flag, row index, a, b, c, d). flag is 1 while a slider is dragged and for
    // colour changes, else 0. a and b are the owner's own two numbers, except for a colour
    // row, where a is the new colour as 0xRRGGBBAA and b is 0. c and d are always 0.
    using ChangeCallback = void (*)(void* context, int flag, int rowIndex, int a, int b, int c, int d);

    // The sheet posts this to itself when the setting "show_help_buttons" changed.
    static constexpr int kShowHelpButtonsChangedCommand = 16427;
    // Where the first row goes while rows are added; the title line sits above it.
    static constexpr int kFirstRowY = 32;

    // One row: its name label and exactly one editor (the others are null), all children
    // of the sheet's content component, with the place the row was given.
    class QMChoiceInputter {
    public:
        QMChoiceInputter();
        virtual ~QMChoiceInputter();

        // Places the row with its editor at x, y and the given width and returns the area
        // the editor took: sliders, choice boxes and one-line text fields 20 high, a text
        // field of more lines its lines' height, a toggle 20 x 20, a data editor its row
        // height; the label goes left of it, centred on that height. A colour row takes
        // the whole area from x: its name on a line of its own, the selector below it with
        // room for its sliders (the area returned holds both). h is not used.
        juce::Rectangle<int> layout(int x, int y, int w, int h);
        // The label's text in colour; slider text boxes, choice boxes and text fields always
        // black on white.
        void setTextColour(juce::Colour colour);

        // The editor, whichever it is.
        juce::Component* getEditor() const;

        QMSlider* getRealSlider() const { return realSlider.get(); }
        QMSlider* getIntSlider() const { return intSlider.get(); }
        juce::ComboBox* getChoiceBox() const { return choiceBox.get(); }
        juce::ToggleButton* getToggle() const { return toggle.get(); }
        juce::TextEditor* getTextField() const { return textField.get(); }
        QMDataEditor* getDataEditor() const { return dataEditor.get(); }
        juce::ColourSelector* getColourSelector() const { return colourSelector.get(); }
        juce::Label* getNameLabel() const { return nameLabel.get(); }
        int getY() const { return y; }
        int getWidth() const { return width; }
        int getHeight() const { return height; }

    private:
        friend class QMGenericPropertiesComponent;

        std::unique_ptr<QMSlider> realSlider;
        std::unique_ptr<QMSlider> intSlider;
        std::unique_ptr<juce::ComboBox> choiceBox;
        std::unique_ptr<juce::ToggleButton> toggle;
        std::unique_ptr<juce::TextEditor> textField;
        std::unique_ptr<QMDataEditor> dataEditor;
        std::unique_ptr<juce::ColourSelector> colourSelector;
        std::unique_ptr<juce::Label> nameLabel;
        int y = 0;
        int width = 0;
        int height = 0;
        // Lines of a text field, which sizes it when laid out.
        int lineCount = 1;

        JUCE_DECLARE_NON_COPYABLE(QMChoiceInputter)
    };

    // The node-panel sheet: description "No Description", all three colours FFE6E6E6.
    explicit QMGenericPropertiesComponent(QMAppPersistentProps* props);
    // The titled sheet of the dialogs: the title is the description; the colours stay
    // fully transparent until the owner sets them.
    QMGenericPropertiesComponent(QMAppPersistentProps* props, std::string title);
    ~QMGenericPropertiesComponent() override;

    // Each adder appends a row and answers its index.
    int addDoubleSliderRow(const juce::String& name, QMFRange range, double value);
    // As a real slider row, skewed so that midPoint sits in the middle of the track (0.5 at
    // the range start, 2.0 at its end).
    int addSkewedSliderRow(const juce::String& name, QMFRange range, double value, double midPoint);
    int addIntSliderRow(const juce::String& name, QMIRange range, int value);
    // Items with ids 1, 2, ...; selectedIndex -1 selects nothing.
    int addChoiceRow(const juce::String& name, QMVector<juce::String> items, int selectedIndex);
    int addToggleRow(const juce::String& name, bool state);
    // At most maxLength characters; more than one line wraps words.
    int addTextRow(const juce::String& name, int maxLength, int lineCount, const juce::String& text);
    // One slider over 0..1 per value: count doubles at values.
    int addSliderArrayRow(const juce::String& name, int count, const double* values);
    // A curve of up to 16 points over 0..1: count (x, y) pairs, 2 x count doubles at values,
    // as the accessor hands a breakpoint parameter over.
    int addBreakpointRow(const juce::String& name, int count, const double* values);
    int addColourRow(const juce::String& name, juce::Colour colour);

    // Values by row index; an index without a row, or a row of another kind, gives the
    // value in brackets: the toggle state (false), the selected position or -1 when
    // nothing is selected (0), the text (""), the integer slider's value truncated towards
    // zero (0), the real slider's value (0.0).
    bool getToggleValue(int rowIndex) const;
    int getChoiceIndex(int rowIndex) const;
    juce::String getTextValue(int rowIndex) const;
    int getIntValue(int rowIndex) const;
    double getDoubleValue(int rowIndex) const;
    // The data editor's transfer block, owned by the editor and valid until its next
    // getData (null and length 0 for other rows).
    void* getDataValues(int rowIndex, int* length);
    // Shows a value that changed elsewhere (an undo, say) without reporting it as the
    // user's change; an index without a row of that kind is ignored.
    void showToggleValue(int rowIndex, bool state);
    void showChoiceIndex(int rowIndex, int index);
    void showIntValue(int rowIndex, int value);
    void showDoubleValue(int rowIndex, double value);
    void showDataValues(int rowIndex, const void* bytes, int length);

    void setChangeCallback(ChangeCallback callback, void* context, int a, int b);
    // The help page's key; shows the help button when the key is not empty and the
    // settings say help buttons are shown. Never hides it.
    void setHelpName(const juce::String& name);
    // Shows the text in the title line and grows the sheet to hold its rows.
    void setDescription(const juce::String& text);
    // (0, 0, max(300, width - 10), the content height): the content component's bounds.
    juce::Rectangle<int> getPreferredBounds() const;
    void setDraggable();
    void setColours(juce::Colour background, juce::Colour header, juce::Colour outline);

    int getRowCount() const { return rows.count(); }
    // The row of that index, or null.
    QMChoiceInputter* getRow(int rowIndex) const;
    juce::ImageButton& getStayPutButton() { return stayPutButton; }
    juce::ImageButton& getHelpButton() { return helpButton; }
    juce::Label& getDescriptionLabel() { return descriptionLabel; }
    juce::Viewport& getViewport() { return viewport; }
    juce::Component& getContentComponent() { return content; }
    const juce::String& getHelpName() const { return helpName; }
    const juce::String& getDescription() const { return description; }
    bool isStayPut() const { return stayPut; }
    bool isDraggable() const { return draggable; }
    bool isDraggingSlider() const { return draggingSlider; }
    juce::Colour getBackgroundColour() const { return backgroundColour; }
    juce::Colour getHeaderColour() const { return headerColour; }
    juce::Colour getOutlineColour() const { return outlineColour; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void lookAndFeelChanged() override;
    void handleCommandMessage(int commandId) override;

    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorFocusLost(juce::TextEditor& editor) override;
    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderDragEnded(juce::Slider* slider) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void labelTextChanged(juce::Label* label) override;
    void dataEditorChanged(QMDataEditor* editor) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

private:
    QMGenericPropertiesComponent(QMAppPersistentProps* props, const juce::String& text, juce::Colour colours);

    // Labels the row, makes its components the content's children, listens to them,
    // places it at nextRowY and appends it.
    int appendRow(QMSmartPtr<QMChoiceInputter> row, const juce::String& name, int rowHeight, int editorWidth,
                  int countedWidth);
    // Calls the change callback for every row whose editor matches.
    template <class Matches>
    void notifyRows(int flag, Matches&& matches, int a, int b);
    void applyColours();
    void updateHelpButtonVisibility();
    bool helpButtonsWanted() const;
    bool pressLandedOnEditor(const juce::MouseEvent& e) const;

    bool draggingSlider = false;
    juce::ImageButton stayPutButton;
    bool stayPut = false;
    juce::ImageButton helpButton;
    juce::String helpName;
    juce::Label descriptionLabel;
    juce::String description;
    QMVector<QMSmartPtr<QMChoiceInputter>> rows;
    juce::Component content;
    juce::Viewport viewport;
    bool draggable = false;
    ChangeCallback changeCallback = nullptr;
    void* changeContext = nullptr;
    int callbackA = 0;
    int callbackB = 0;
    int nextRowY = kFirstRowY;
    int contentWidth = 0;
    juce::Colour backgroundColour;
    juce::Colour headerColour;
    juce::Colour outlineColour;
    QMAppPersistentProps* props = nullptr;
    // Where the press that may drag the sheet landed, relative to the sheet, and whether
    // it landed on an editor (whose own drag then must not move the sheet under it).
    juce::Point<int> pressOffset;
    bool pressOnEditor = false;

    JUCE_DECLARE_NON_COPYABLE(QMGenericPropertiesComponent)
};

} // namespace quillmere
