/*
 * Builds a sheet of labelled editors, one to a row, inside a scrolling viewport, and reports edits
 * through one callback. The add methods create an editor, listen to it and pass it to appendRow,
 * whose returned index is what the getters, the show methods and the callback use. Listener
 * methods of the row editors end in notifyRows, which finds the row by comparing editor pointers.
 * resized restacks the rows and leaves their bottom in nextRowY, which sizes the scrolled content
 * and places the next row added. The callback may delete the sheet, so code after it must not
 * touch members unchecked.
 */
#include "ui/toolkit/QMGenericPropertiesComponent.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMBreakpointEditor.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMSlider.h"
#include "ui/toolkit/QMSliderArray.h"

namespace quillmere {

namespace {

const juce::Colour kNodePanelColour(0xFFE6E6E6);
const juce::Colour kTransparent(0x00000000);
const char* const kNoDescription = "No Description";
const char* const kShowHelpButtonsKey = "show_help_buttons";

// Row heights and editor widths as rows are added, and the label beside them.
constexpr int kSliderRowHeight = 25;
constexpr int kEditorWidth = 200;
constexpr int kToggleWidth = 50;
constexpr int kTextLineHeight = 20;
constexpr int kTextRowPadding = 5;
constexpr int kSliderArrayRowHeight = 120;
constexpr int kBreakpointRowHeight = 160;
constexpr int kDataEditorWidth = 160;
constexpr int kColourSelectorWidth = 140;
// What a colour row adds to the content width, as opposed to the width its selector is first
// given; layout later stretches the selector across the row anyway.
constexpr int kColourCountedWidth = 175;
constexpr int kLabelX = 10;
constexpr int kLabelWidth = 150;
constexpr int kEditorX = 150;
constexpr int kRowGap = 5;

// Laying out (resized): rows packed closer, at the editor column, the label centred on
// the height the editor took.
constexpr int kLayoutEditorX = 150;
constexpr int kLayoutWidthMargin = 162;
constexpr int kLayoutHeightHint = 15;
constexpr int kLayoutRowGap = 2;
constexpr int kLayoutLabelX = 5;
constexpr int kLayoutLabelHeight = 20;
constexpr int kControlHeight = 20;
constexpr int kToggleSide = 20;

// A colour row: its name on a line of its own, the selector below it across the row; in
// the selector the colour across the top, the four component sliders below it, each
// with its name on its left, and the colour field and hue strip right of them.
constexpr int kColourLabelGap = 2;
constexpr int kColourEdge = 2;
constexpr int kColourPreviewHeight = 22;
constexpr int kColourPartGap = 4;
constexpr int kColourSliderHeight = 20;
constexpr int kColourSliderGap = 2;
constexpr int kColourSliderCount = 4;
constexpr int kColourComponentMax = 255;
constexpr int kColourHueWidth = 20;
constexpr float kColourSliderShare = 0.6f;
// juce::ColourSelector writes each slider's name in this height, ending this far left of it.
constexpr float kColourNameFontHeight = 11.0f;
constexpr int kColourNameGap = 8;
// Four sliders with three gaps between them: 4 * (20 + 2) - 2 = 86. The colour field and the hue
// strip take the same height, so all three end on one line.
constexpr int kColourSliderBlock = kColourSliderCount * (kColourSliderHeight + kColourSliderGap) - kColourSliderGap;
// 2 + 22 + 4 + 86 + 2 = 116, the sum of what ColourRowSelector::resized stacks up; a part added
// there has to be added here too.
constexpr int kColourSelectorHeight =
    kColourEdge + kColourPreviewHeight + kColourPartGap + kColourSliderBlock + kColourEdge;
// 20 + 2 + 116 = 138, label line included. layout returns this height, so the next row starts
// below the selector.
constexpr int kColourRowHeight = kLayoutLabelHeight + kColourLabelGap + kColourSelectorHeight;

// The sheet's frame: title line, pin and help button, corners.
constexpr int kMinimumWidth = 150;
constexpr int kContentMinimumWidth = 300;
constexpr int kContentWidthMargin = 10;
constexpr int kDescriptionGrowMargin = 5;
constexpr int kViewportGap = 5;
constexpr int kButtonSide = 18;
constexpr int kButtonTop = 6;
constexpr int kStayPutRightInset = 23;
constexpr int kHelpRightInset = 43;
constexpr float kCornerSize = 10.0f;
constexpr float kOutlineThickness = 3.0f;
constexpr float kTitleBandCorner = 5.0f;
constexpr int kTitleBandInset = 4;
constexpr int kTitleBandHeight = 25;

// Texts stay legible on the sheet's own colours; the icons stand out from the button face.
constexpr float kTextContrast = 0.3f;
constexpr float kIconContrast = 0.8f;

// A colour selector for a row of the sheet. juce::ColourSelector's own layout gives its
// sliders a share of its height, a few pixels each at a row's height, and a text box that
// leaves their tracks short: here each slider gets a row's height, its box is as wide as
// its value ("FF") needs, and the colour field goes beside the sliders.
class ColourRowSelector : public juce::ColourSelector {
public:
    ColourRowSelector()
    {
        // The value is written in hexadecimal, where the widest text is no end's.
        std::vector<double> components;
        for (int value = 0; value <= kColourComponentMax; ++value)
            components.push_back(value);
        // The base class has already made its sliders as children by now, so they can be found and
        // restyled here. The box width of 0 is only a start that the next call widens.
        for (juce::Slider* slider : sliders()) {
            slider->setTextBoxStyle(juce::Slider::TextBoxLeft, false, 0, kColourSliderHeight);
            QMSlider::widenTextBoxToFit(*slider, components);
        }
    }

private:
    // Finds the sliders by type among the children, since the base class keeps them private. They
    // come in child order, which resized uses as their order from top to bottom.
    std::vector<juce::Slider*> sliders() const
    {
        std::vector<juce::Slider*> found;
        for (juce::Component* child : getChildren())
            if (auto* slider = dynamic_cast<juce::Slider*>(child))
                found.push_back(slider);
        return found;
    }

    // In place of juce::ColourSelector's layout. Its parts other than the sliders, in the
    // order it makes them: the colour at the top, the colour field, the hue strip.
    void resized() override
    {
        std::vector<juce::Component*> parts;
        for (juce::Component* child : getChildren())
            if (dynamic_cast<juce::Slider*>(child) == nullptr)
                parts.push_back(child);
        const int w = getWidth();
        const int top = kColourEdge + kColourPreviewHeight + kColourPartGap;
        if (!parts.empty())
            parts[0]->setBounds(kColourEdge, kColourEdge, w - 2 * kColourEdge, kColourPreviewHeight);

        const juce::Font nameFont(kColourNameFontHeight);
        float widestName = 0.0f;
        for (juce::Slider* slider : sliders())
            widestName = std::max(widestName, nameFont.getStringWidthFloat(slider->getName() + ":"));
        const int sliderX = kColourEdge + static_cast<int>(std::ceil(widestName)) + kColourNameGap;
        // The share of the width marks where the sliders end, not how long they are. With a width
        // of 280 and names 30 wide, sliderX is 2 + 30 + 8 = 40 and the sliders end at 168, so each
        // is 128 wide. Long names in a narrow row would make this negative, hence the floor at 0.
        const int sliderWidth = std::max(0, proportionOfWidth(kColourSliderShare) - sliderX);
        int y = top;
        for (juce::Slider* slider : sliders()) {
            slider->setBounds(sliderX, y, sliderWidth, kColourSliderHeight);
            y += kColourSliderHeight + kColourSliderGap;
        }

        // The parts are known only by their position, so with fewer than three nothing is placed
        // here. In the 280 wide example the hue strip starts at 258 and the field runs from 172 to
        // 254, 82 wide.
        if (parts.size() >= 3) {
            const int hueX = w - kColourEdge - kColourHueWidth;
            parts[2]->setBounds(hueX, top, kColourHueWidth, kColourSliderBlock);
            const int fieldX = sliderX + sliderWidth + kColourPartGap;
            parts[1]->setBounds(fieldX, top, std::max(0, hueX - kColourPartGap - fieldX), kColourSliderBlock);
        }
    }
};

// The transfer block of a data editor: a 32-bit count, then doubleCount doubles
// (little-endian).
std::vector<uint8_t> transferBlock(int32_t count, const double* values, int doubleCount)
{
    std::vector<uint8_t> bytes(4 + static_cast<size_t>(doubleCount) * 8);
    const uint32_t countBits = juce::ByteOrder::swapIfBigEndian(static_cast<uint32_t>(count));
    std::memcpy(bytes.data(), &countBits, 4);
    for (int i = 0; i < doubleCount; ++i) {
        uint64_t bits;
        // The doubles start at offset 4, where they are not aligned for 8-byte access, so they
        // travel through memcpy. Going through an integer also lets the byte order be swapped
        // without handling a swapped pattern as a double.
        std::memcpy(&bits, values + i, 8);
        bits = juce::ByteOrder::swapIfBigEndian(bits);
        std::memcpy(bytes.data() + 4 + static_cast<size_t>(i) * 8, &bits, 8);
    }
    return bytes;
}

// A slider over [low, high]. A range without width (the caller found the ends reversed or
// equal) cannot be shown as a track: the slider then stands still at its start.
void setSliderRange(juce::Slider& slider, double low, double high, double interval)
{
    if (high > low) {
        slider.setRange(low, high, interval);
        return;
    }
    // The slider needs a range with some length, so one unit is lent to it: low and high both 5
    // become 5 to 6. Disabling it keeps the user from picking a value in that borrowed unit.
    slider.setRange(low, low + 1.0, interval);
    slider.setEnabled(false);
}

int64_t saturatingSum(int64_t a, int64_t b)
{
    int64_t sum;
    // A sum can only overflow when both terms have the same sign, so the sign of b alone tells
    // which limit was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Rows

QMGenericPropertiesComponent::QMChoiceInputter::QMChoiceInputter() = default;

QMGenericPropertiesComponent::QMChoiceInputter::~QMChoiceInputter() = default;

// A row holds one editor, and the first pointer that is set decides. Without any of them the
// result is null, which layout and pressLandedOnEditor check for but appendRow does not, so an add
// method must create the editor before calling it.
juce::Component* QMGenericPropertiesComponent::QMChoiceInputter::getEditor() const
{
    if (realSlider)
        return realSlider.get();
    if (intSlider)
        return intSlider.get();
    if (choiceBox)
        return choiceBox.get();
    if (toggle)
        return toggle.get();
    if (textField)
        return textField.get();
    if (dataEditor)
        return dataEditor.get();
    return colourSelector.get();
}

// Places the row's editor and label with the top at atY and returns the area taken, from which
// resized works out where the next row goes. Single-line editors get a fixed 20 pixels whatever
// height they were added with; only multi-line texts and data editors keep a height of their own.
juce::Rectangle<int> QMGenericPropertiesComponent::QMChoiceInputter::layout(int x, int atY, int w, int)
{
    if (colourSelector) {
        // A row of its own: the name on a line above the selector, both across the row.
        if (nameLabel)
            nameLabel->setBounds(x, atY, w, kLayoutLabelHeight);
        colourSelector->setBounds(x, atY + kLayoutLabelHeight + kColourLabelGap, w, kColourSelectorHeight);
        y = atY;
        width = w;
        return {x, atY, w, kColourRowHeight};
    }
    juce::Rectangle<int> used(x, atY, w, kControlHeight);
    if (toggle)
        used = {x, atY, kToggleSide, kToggleSide};
    else if (textField && lineCount > 1)
        used = {x, atY, w, lineCount * kTextLineHeight};
    else if (dataEditor)
        used = {x, atY, w, height};
    if (juce::Component* editor = getEditor())
        editor->setBounds(used);
    // Centres the label on the editor: a 20 high control puts it at atY, a text of three lines (60
    // high) at atY + 20, and a slider array 120 high at atY + 50.
    if (nameLabel)
        nameLabel->setBounds(kLayoutLabelX, atY + used.getHeight() / 2 - kLayoutLabelHeight / 2, kLabelWidth,
                             kLayoutLabelHeight);
    y = atY;
    width = used.getWidth();
    return used;
}

// Only the name label takes the given colour, as it lies directly on the sheet. The editors bring
// their own white ground and stay black on white whatever the sheet's colours are.
void QMGenericPropertiesComponent::QMChoiceInputter::setTextColour(juce::Colour colour)
{
    if (nameLabel)
        nameLabel->setColour(juce::Label::textColourId, colour);
    for (QMSlider* slider : {realSlider.get(), intSlider.get()}) {
        if (slider == nullptr)
            continue;
        slider->setColour(juce::Slider::textBoxTextColourId, juce::Colours::black);
        slider->setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::white);
    }
    if (choiceBox) {
        choiceBox->setColour(juce::ComboBox::textColourId, juce::Colours::black);
        choiceBox->setColour(juce::ComboBox::backgroundColourId, juce::Colours::white);
    }
    if (textField) {
        textField->setColour(juce::TextEditor::textColourId, juce::Colours::black);
        textField->setColour(juce::TextEditor::backgroundColourId, juce::Colours::white);
        textField->setColour(juce::TextEditor::outlineColourId, juce::Colours::black);
        // The text colour only reaches text typed later; the text already there too.
        textField->applyColourToAllText(juce::Colours::black, true);
    }
}

// ---------------------------------------------------------------------------------------
// The sheet

QMGenericPropertiesComponent::QMGenericPropertiesComponent(QMAppPersistentProps* settings)
    : QMGenericPropertiesComponent(settings, kNoDescription, kNodePanelColour)
{
}

// A sheet made with a title alone has a fully transparent panel, so what lies behind it shows
// through until setColours gives it a ground.
QMGenericPropertiesComponent::QMGenericPropertiesComponent(QMAppPersistentProps* settings, std::string title)
    : QMGenericPropertiesComponent(settings, juce::String(title), kTransparent)
{
}

// The other constructors end here. Panel, title band and outline all start in the same colour, so
// the band and the outline do not stand out until setColours sets them apart.
QMGenericPropertiesComponent::QMGenericPropertiesComponent(QMAppPersistentProps* settings, const juce::String& text,
                                                           juce::Colour colours)
    : stayPutButton("Stay put"),
      helpButton("HELP"),
      description(text),
      backgroundColour(colours),
      headerColour(colours),
      outlineColour(colours),
      props(settings)
{
    descriptionLabel.setText(description, juce::dontSendNotification);
    // Presses on the title line reach the sheet, which is dragged by it.
    descriptionLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(descriptionLabel);

    // The content is a member of the sheet, so the viewport is told not to delete it.
    viewport.setViewedComponent(&content, false);
    addAndMakeVisible(viewport);

    stayPutButton.setTooltip("Stay put mode");
    stayPutButton.setClickingTogglesState(true);
    stayPutButton.addListener(this);
    // Added without being shown, unlike the label and the viewport; the help button below is
    // treated the same way and then shown or not by the stored setting.
    addChildComponent(stayPutButton);

    helpButton.setTooltip("Context Help");
    helpButton.setClickingTogglesState(false);
    helpButton.addListener(this);
    addChildComponent(helpButton);

    updateHelpButtonVisibility();
    applyColours();
}

QMGenericPropertiesComponent::~QMGenericPropertiesComponent()
{
    // No edit may reach the owner from a sheet on its way out.
    changeCallback = nullptr;
    // The sheet is taken off every editor while the rows still exist, so no editor can call back
    // into a half-destroyed sheet as it is deleted.
    stayPutButton.removeListener(this);
    helpButton.removeListener(this);
    for (const auto& row : rows) {
        if (row->realSlider)
            row->realSlider->removeListener(this);
        if (row->intSlider)
            row->intSlider->removeListener(this);
        if (row->choiceBox)
            row->choiceBox->removeListener(this);
        if (row->toggle)
            row->toggle->removeListener(this);
        if (row->textField)
            row->textField->removeListener(this);
        if (row->dataEditor)
            row->dataEditor->removeListener(this);
        if (row->colourSelector)
            row->colourSelector->removeChangeListener(this);
    }
    // The rows own their components: first out of the content, then deleted with the rows.
    content.removeAllChildren();
    // Lets go of the content before the members are destroyed, so the viewport does not keep a
    // pointer to it. The false again says that the viewport does not own it.
    viewport.setViewedComponent(nullptr, false);
    rows.clear();
}

// The common end of the add methods. It expects a row whose editor is already made and filled,
// gives it a label, puts both into the content at nextRowY and returns the row's index. These
// bounds are provisional: the next resized packs the rows more closely. The sheet itself is not
// resized here.
int QMGenericPropertiesComponent::appendRow(QMSmartPtr<QMChoiceInputter> row, const juce::String& name,
                                            int rowHeight, int editorWidth, int countedWidth)
{
    row->nameLabel = std::make_unique<juce::Label>(name, name);
    juce::Component* editor = row->getEditor();
    row->y = nextRowY;
    row->width = editorWidth;
    row->height = rowHeight;
    row->nameLabel->setBounds(kLabelX, nextRowY, kLabelWidth, rowHeight);
    editor->setBounds(kEditorX, nextRowY, editorWidth, rowHeight);
    content.addAndMakeVisible(*row->nameLabel);
    content.addAndMakeVisible(*editor);
    // Presses anywhere in a row bring the sheet forward (and, on a label, drag it).
    row->nameLabel->addMouseListener(this, true);
    editor->addMouseListener(this, true);
    row->setTextColour(backgroundColour.contrasting(juce::Colours::black, kTextContrast));

    // countedWidth may differ from the editor's real width: a toggle is 50 wide but counts as 200,
    // so a sheet of toggles asks for the same 350 as a sheet of sliders.
    contentWidth = std::max(contentWidth, countedWidth + kEditorX);
    // A slider row moves the next one down by 25 + 5 = 30.
    nextRowY += rowHeight + kRowGap;
    rows.add(row);
    return rows.count() - 1;
}

// The range is given as start and extent, so start 2 and extent 3 run from 2 to 5. The interval of
// 0 leaves the value continuous.
int QMGenericPropertiesComponent::addDoubleSliderRow(const juce::String& name, QMFRange range, double value)
{
    QMSmartPtr<QMChoiceInputter> row(new QMChoiceInputter());
    row->realSlider = std::make_unique<QMSlider>(name);
    setSliderRange(*row->realSlider, range.start, range.start + range.extent, 0.0);
    row->realSlider->fitValuesToTextBox();
    // The notification is delivered later from the message loop, by which time the listener added
    // below is in place. A starting value that changes the slider therefore reaches the owner's
    // callback as well, if one is set by then.
    row->realSlider->setValue(value, juce::sendNotificationAsync);
    row->realSlider->addListener(this);
    return appendRow(row, name, kSliderRowHeight, kEditorWidth, kEditorWidth);
}

// Adds a plain slider row, then bends its scale so that midPoint sits in the middle of the track.
// A midPoint outside the range leaves the scale linear.
int QMGenericPropertiesComponent::addSkewedSliderRow(const juce::String& name, QMFRange range, double value,
                                                     double midPoint)
{
    const int index = addDoubleSliderRow(name, range, value);
    QMSlider& slider = *rows[index]->realSlider;
    const double end = range.start + range.extent;
    // The logarithm formula below breaks down at both ends: at the start it would take the
    // logarithm of 0, at the end divide by log(1) = 0. Fixed factors stand in: 0.5 gives the low
    // values more of the track, 2.0 the high ones.
    if (midPoint == range.start) {
        slider.setSkewFactor(0.5);
    } else if (midPoint == end) {
        slider.setSkewFactor(2.0);
    } else if (range.start <= midPoint && midPoint < end && slider.getMaximum() > slider.getMinimum()) {
        const double minimum = slider.getMinimum();
        // The slider raises a value's share of the range to this power to get its place on the
        // track, so the factor is the one that turns midPoint's share into 0.5. For 0 to 100 with
        // midPoint 10 it is log(0.5) / log(0.1), about 0.301, and 0.1 to that power is 0.5.
        slider.setSkewFactor(std::log(0.5) / std::log((midPoint - minimum) / (slider.getMaximum() - minimum)));
    }
    return index;
}

int QMGenericPropertiesComponent::addIntSliderRow(const juce::String& name, QMIRange range, int value)
{
    QMSmartPtr<QMChoiceInputter> row(new QMChoiceInputter());
    row->intSlider = std::make_unique<QMSlider>(name);
    // Both ends can be chosen: start 0 and extent 10 offer the eleven values 0 to 10. The end is
    // summed with saturation, so a huge extent stops at the 64-bit limit instead of wrapping round
    // to a reversed range.
    setSliderRange(*row->intSlider, static_cast<double>(range.start),
                   static_cast<double>(saturatingSum(range.start, range.extent)), 1.0);
    row->intSlider->fitValuesToTextBox();
    row->intSlider->setValue(value, juce::sendNotificationAsync);
    row->intSlider->addListener(this);
    return appendRow(row, name, kSliderRowHeight, kEditorWidth, kEditorWidth);
}

int QMGenericPropertiesComponent::addChoiceRow(const juce::String& name, QMVector<juce::String> items,
                                               int selectedIndex)
{
    QMSmartPtr<QMChoiceInputter> row(new QMChoiceInputter());
    row->choiceBox = std::make_unique<juce::ComboBox>(name);
    // ComboBox keeps id 0 for "nothing selected", so item ids are the index plus 1. getChoiceIndex
    // and showChoiceIndex shift by the same 1, and a selectedIndex of -1 leaves the box without a
    // selection.
    for (int i = 0; i < items.count(); ++i)
        row->choiceBox->addItem(items[i], i + 1);
    row->choiceBox->setSelectedId(selectedIndex + 1, juce::sendNotificationAsync);
    row->choiceBox->addListener(this);
    return appendRow(row, name, kSliderRowHeight, kEditorWidth, kEditorWidth);
}

int QMGenericPropertiesComponent::addToggleRow(const juce::String& name, bool state)
{
    QMSmartPtr<QMChoiceInputter> row(new QMChoiceInputter());
    row->toggle = std::make_unique<juce::ToggleButton>();
    row->toggle->setClickingTogglesState(true);
    // Set silently and before the listener is added, so unlike the slider and choice rows a
    // toggle's starting state is not reported.
    row->toggle->setToggleState(state, juce::dontSendNotification);
    row->toggle->addListener(this);
    return appendRow(row, name, kSliderRowHeight, kToggleWidth, kEditorWidth);
}

int QMGenericPropertiesComponent::addTextRow(const juce::String& name, int maxLength, int lineCount,
                                             const juce::String& text)
{
    QMSmartPtr<QMChoiceInputter> row(new QMChoiceInputter());
    row->textField = std::make_unique<juce::TextEditor>(name);
    row->lineCount = lineCount;
    if (lineCount > 1)
        row->textField->setMultiLine(true, true);
    row->textField->setText(text, false);
    // A maxLength of 0 means no limit to the editor.
    row->textField->setInputRestrictions(maxLength, {});
    row->textField->addListener(this);
    // Three lines give 3 * 20 + 5 = 65 while the row is being added; layout later uses the 60
    // without the padding.
    return appendRow(row, name, lineCount * kTextLineHeight + kTextRowPadding, kEditorWidth, kEditorWidth);
}

// A negative count or missing values give an editor without sliders rather than a failure: the
// block then holds nothing but its 4-byte count of 0.
int QMGenericPropertiesComponent::addSliderArrayRow(const juce::String& name, int count, const double* values)
{
    if (count < 0 || values == nullptr)
        count = 0;
    QMSmartPtr<QMChoiceInputter> row(new QMChoiceInputter());
    // One slider per value: the block handed back holds exactly the values handed in.
    auto array = std::make_unique<QMSliderArray>(count, QMFRange(0.0, 1.0));
    const std::vector<uint8_t> block = transferBlock(count, values, count);
    array->setData(block.data(), static_cast<int>(block.size()));
    array->addListener(this);
    row->dataEditor = std::move(array);
    return appendRow(row, name, kSliderArrayRowHeight, kDataEditorWidth, kDataEditorWidth);
}

int QMGenericPropertiesComponent::addBreakpointRow(const juce::String& name, int count, const double* values)
{
    if (count < 0 || values == nullptr)
        count = 0;
    QMSmartPtr<QMChoiceInputter> row(new QMChoiceInputter());
    auto editor = std::make_unique<QMBreakpointEditor>(QMBreakpointEditor::kDefaultMaxPoints, QMFRange(0.0, 1.0),
                                                       QMFRange(0.0, 1.0));
    // Each point is two doubles, so values must hold 2 * count of them, while the count written
    // into the block is that of the points.
    const std::vector<uint8_t> block = transferBlock(count, values, 2 * count);
    editor->setData(block.data(), static_cast<int>(block.size()));
    editor->addListener(this);
    row->dataEditor = std::move(editor);
    return appendRow(row, name, kBreakpointRowHeight, kDataEditorWidth, kDataEditorWidth);
}

int QMGenericPropertiesComponent::addColourRow(const juce::String& name, juce::Colour colour)
{
    QMSmartPtr<QMChoiceInputter> row(new QMChoiceInputter());
    row->colourSelector = std::make_unique<ColourRowSelector>();
    row->colourSelector->setName(name);
    // Showing the colour is no edit: only the user's changes are announced.
    row->colourSelector->setCurrentColour(colour, juce::dontSendNotification);
    row->colourSelector->addChangeListener(this);
    return appendRow(row, name, kColourRowHeight, kColourSelectorWidth, kColourCountedWidth);
}

// Every access by index goes through here, so an index out of range gives null and the getters and
// show methods need no range check of their own. The row stays the sheet's.
QMGenericPropertiesComponent::QMChoiceInputter* QMGenericPropertiesComponent::getRow(int rowIndex) const
{
    if (rowIndex < 0 || rowIndex >= rows.count())
        return nullptr;
    return rows[rowIndex].get();
}

bool QMGenericPropertiesComponent::getToggleValue(int rowIndex) const
{
    const QMChoiceInputter* row = getRow(rowIndex);
    return row != nullptr && row->toggle && row->toggle->getToggleState();
}

// Returns -1 for a choice row with nothing selected, but 0 for an index that is not a choice row,
// which looks the same as the first item being selected.
int QMGenericPropertiesComponent::getChoiceIndex(int rowIndex) const
{
    const QMChoiceInputter* row = getRow(rowIndex);
    return row != nullptr && row->choiceBox ? row->choiceBox->getSelectedId() - 1 : 0;
}

juce::String QMGenericPropertiesComponent::getTextValue(int rowIndex) const
{
    const QMChoiceInputter* row = getRow(rowIndex);
    return row != nullptr && row->textField ? row->textField->getText() : juce::String();
}

// The cast drops no fraction, as the slider steps by 1 from a whole start.
int QMGenericPropertiesComponent::getIntValue(int rowIndex) const
{
    const QMChoiceInputter* row = getRow(rowIndex);
    return row != nullptr && row->intSlider ? static_cast<int>(row->intSlider->getValue()) : 0;
}

double QMGenericPropertiesComponent::getDoubleValue(int rowIndex) const
{
    const QMChoiceInputter* row = getRow(rowIndex);
    return row != nullptr && row->realSlider ? row->realSlider->getValue() : 0.0;
}

// length may be null if the caller does not need it. For a row without a data editor it is set to
// 0 along with the null result, so a caller may loop over it without checking the pointer.
void* QMGenericPropertiesComponent::getDataValues(int rowIndex, int* length)
{
    QMChoiceInputter* row = getRow(rowIndex);
    if (row == nullptr || !row->dataEditor) {
        if (length != nullptr)
            *length = 0;
        return nullptr;
    }
    return row->dataEditor->getData(length);
}

// The show methods let the owner refresh a row from its own data. The slider, choice and toggle
// ones set the value without a notification, so a refresh does not come back through the callback
// as an edit. A row of another kind is left alone.
void QMGenericPropertiesComponent::showToggleValue(int rowIndex, bool state)
{
    QMChoiceInputter* row = getRow(rowIndex);
    if (row != nullptr && row->toggle)
        row->toggle->setToggleState(state, juce::dontSendNotification);
}

void QMGenericPropertiesComponent::showChoiceIndex(int rowIndex, int index)
{
    QMChoiceInputter* row = getRow(rowIndex);
    if (row != nullptr && row->choiceBox)
        row->choiceBox->setSelectedId(index + 1, juce::dontSendNotification);
}

void QMGenericPropertiesComponent::showIntValue(int rowIndex, int value)
{
    QMChoiceInputter* row = getRow(rowIndex);
    if (row != nullptr && row->intSlider)
        row->intSlider->setValue(value, juce::dontSendNotification);
}

void QMGenericPropertiesComponent::showDoubleValue(int rowIndex, double value)
{
    QMChoiceInputter* row = getRow(rowIndex);
    if (row != nullptr && row->realSlider)
        row->realSlider->setValue(value, juce::dontSendNotification);
}

void QMGenericPropertiesComponent::showDataValues(int rowIndex, const void* bytes, int length)
{
    QMChoiceInputter* row = getRow(rowIndex);
    if (row != nullptr && row->dataEditor && bytes != nullptr && length > 0) {
        row->dataEditor->setData(bytes, length);
        row->dataEditor->repaint();
    }
}

// context, a and b are handed back with each call, except that colour rows put the colour in place
// of a and b. A null callback switches reporting off.
void QMGenericPropertiesComponent::setChangeCallback(ChangeCallback callback, void* context, int a, int b)
{
    changeCallback = callback;
    changeContext = context;
    callbackA = a;
    callbackB = b;
}

bool QMGenericPropertiesComponent::helpButtonsWanted() const
{
    return props != nullptr && props->getBoolValue(kShowHelpButtonsKey);
}

void QMGenericPropertiesComponent::updateHelpButtonVisibility()
{
    helpButton.setVisible(helpButtonsWanted());
}

// This only ever turns the button on. Clearing the name leaves a visible button as it is; hiding
// it is up to updateHelpButtonVisibility, which looks at the setting alone.
void QMGenericPropertiesComponent::setHelpName(const juce::String& name)
{
    helpName = name;
    if (helpName.isNotEmpty() && helpButtonsWanted())
        helpButton.setVisible(true);
}

void QMGenericPropertiesComponent::setDescription(const juce::String& text)
{
    description = text;
    descriptionLabel.setText(description, juce::dontSendNotification);
    // This is where the sheet grows to hold the rows added so far: slider rows give a contentWidth
    // of 350, so the sheet becomes at least 355 wide. It never shrinks here, and rows added
    // afterwards are not counted until the next call.
    setSize(std::max({kMinimumWidth, getWidth(), contentWidth + kDescriptionGrowMargin}),
            std::max(getHeight(), nextRowY));
}

juce::Rectangle<int> QMGenericPropertiesComponent::getPreferredBounds() const
{
    // The width follows the sheet, less 10, but not below 300: a sheet 400 wide gives 390, one 280
    // wide gives 300 and is scrolled sideways. The height is nextRowY, so it is only as fresh as
    // the last row added or laid out.
    return {0, 0, std::max(kContentMinimumWidth, getWidth() - kContentWidthMargin), nextRowY};
}

void QMGenericPropertiesComponent::setDraggable()
{
    draggable = true;
}

void QMGenericPropertiesComponent::setColours(juce::Colour background, juce::Colour header, juce::Colour outline)
{
    backgroundColour = background;
    headerColour = header;
    outlineColour = outline;
    applyColours();
}

// Brings everything derived from the colours up to date: title, row labels and button images. It
// has to run after any change to the three colours and after a change of look and feel, because
// the images are tinted copies that do not follow by themselves.
void QMGenericPropertiesComponent::applyColours()
{
    descriptionLabel.setColour(juce::Label::textColourId,
                               headerColour.contrasting(juce::Colours::black, kTextContrast));
    const juce::Colour rowText = backgroundColour.contrasting(juce::Colours::black, kTextContrast);
    for (const auto& row : rows)
        row->setTextColour(rowText);

    // The ink is picked to contrast with the button face as the current look and feel defines it,
    // so the icons stay visible on light and dark faces alike.
    const juce::Colour face = findColour(buttonFaceColourId);
    const juce::Colour ink = face.contrasting(kIconContrast);
    QMInterfaceLibGlobals* globals = QMInterfaceLibGlobals::getInstance();
    const juce::Image pinFlat = QMLookAndFeel::tintImage(globals->getImage(QMIcon::pinFlat), ink, face);
    const juce::Image pinPushed =
        QMLookAndFeel::tintImage(globals->getImage(QMIcon::pinPushed), ink, findColour(buttonIconTintColourId));
    const juce::Image help = QMLookAndFeel::tintImage(globals->getImage(QMIcon::help), ink, face);
    // The three images are for the normal, hovered and pressed states. ImageButton also shows the
    // pressed one while it is toggled on, which is how the pin stays down. The leading false keeps
    // the button at the size resized gives it.
    stayPutButton.setImages(false, true, true, pinFlat, 1.0f, {}, pinFlat, 1.0f, {}, pinPushed, 1.0f, {});
    helpButton.setImages(false, true, true, help, 1.0f, {}, help, 1.0f, {}, help, 1.0f, {});
    repaint();
}

void QMGenericPropertiesComponent::paint(juce::Graphics& g)
{
    const juce::Rectangle<float> area = getLocalBounds().toFloat();
    g.setColour(backgroundColour);
    g.fillRoundedRectangle(area, kCornerSize);
    g.setColour(outlineColour);
    // Inset by half the line, so the whole outline lies on the sheet.
    g.drawRoundedRectangle(area.reduced(kOutlineThickness / 2), kCornerSize, kOutlineThickness);
    g.setColour(headerColour);
    g.fillRoundedRectangle(static_cast<float>(kTitleBandInset), static_cast<float>(kTitleBandInset),
                           static_cast<float>(getWidth() - 2 * kTitleBandInset), static_cast<float>(kTitleBandHeight),
                           kTitleBandCorner);
}

void QMGenericPropertiesComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    // Colour rows span what the viewport shows side to side, less a margin on each side.
    const int shownWidth = std::min(getPreferredBounds().getWidth(), w - viewport.getScrollBarThickness());
    int y = 0;
    for (const auto& row : rows) {
        // Ordinary editors start at 150 and are 162 narrower than the sheet: at a width of 400
        // they are 238 wide and end at 388.
        const juce::Rectangle<int> used =
            row->colourSelector ? row->layout(kLayoutLabelX, y, shownWidth - 2 * kLayoutLabelX, kLayoutHeightHint)
                                : row->layout(kLayoutEditorX, y, w - kLayoutWidthMargin, kLayoutHeightHint);
        // y and nextRowY part here: laid-out rows are 2 apart, but a row added later starts 5
        // below the last. Two slider rows lie at 0 and 22 and leave nextRowY at 47.
        y = used.getY() + used.getHeight() + kLayoutRowGap;
        nextRowY = used.getY() + used.getHeight() + kRowGap;
    }

    descriptionLabel.setText(description, juce::dontSendNotification);
    descriptionLabel.setBounds(2, 2, w - kHelpRightInset, kTitleBandHeight);
    // Must come after the loop, since the preferred height is the nextRowY just worked out; taken
    // earlier, the scrolled area would have the height of the previous layout.
    content.setBounds(getPreferredBounds());
    viewport.setBounds(0, descriptionLabel.getBottom() + kViewportGap, w, h);
    // The pin spans w - 23 to w - 5 and the help button w - 43 to w - 25, which leaves 2 pixels
    // between them.
    stayPutButton.setBounds(w - kStayPutRightInset, kButtonTop, kButtonSide, kButtonSide);
    helpButton.setBounds(w - kHelpRightInset, kButtonTop, kButtonSide, kButtonSide);
}

// The component pressed may lie deep inside an editor, such as a slider's text box, so each editor
// is also tried as an ancestor of it. Name labels are not editors, so a press on one can still
// drag the sheet.
bool QMGenericPropertiesComponent::pressLandedOnEditor(const juce::MouseEvent& e) const
{
    const juce::Component* pressed = e.originalComponent;
    for (const auto& row : rows) {
        const juce::Component* editor = row->getEditor();
        if (editor != nullptr && (editor == pressed || editor->isParentOf(pressed)))
            return true;
    }
    return false;
}

// Also runs for presses inside the rows, because appendRow made the sheet a mouse listener of each
// label and editor. It notes what mouseDrag needs for the rest of the gesture.
void QMGenericPropertiesComponent::mouseDown(const juce::MouseEvent& e)
{
    // The false leaves the keyboard focus where it is.
    toFront(false);
    // The event may be in a label's or an editor's coordinates, so it is converted to the sheet's
    // before the offset is kept.
    pressOffset = e.getEventRelativeTo(this).getMouseDownPosition();
    pressOnEditor = pressLandedOnEditor(e);
}

void QMGenericPropertiesComponent::mouseDrag(const juce::MouseEvent& e)
{
    // An editor's drag is the editor's: a sheet moving along under the mouse would keep a
    // slider's value where it was.
    if (!draggable || pressOnEditor)
        return;
    juce::Component* parent = getParentComponent();
    if (parent == nullptr)
        return;
    // Measured in the parent, which stays still while the sheet moves. A press at (30, 10) in the
    // sheet with the mouse now at (130, 60) in the parent puts the sheet at (100, 50), so the
    // grabbed point stays under the mouse.
    setTopLeftPosition(e.getEventRelativeTo(parent).getPosition() - pressOffset);
    parent->repaint();
}

void QMGenericPropertiesComponent::visibilityChanged()
{
    // A hidden sheet leaves no trace on its parent.
    if (juce::Component* parent = getParentComponent())
        parent->repaint();
}

void QMGenericPropertiesComponent::lookAndFeelChanged()
{
    applyColours();
}

void QMGenericPropertiesComponent::handleCommandMessage(int commandId)
{
    // Sent when the stored setting has changed; the button then follows the setting as it is read
    // now.
    if (commandId == kShowHelpButtonsChangedCommand)
        updateHelpButtonVisibility();
}

// Calls the owner once for each row that matches, with flag 1 while a change is still in progress
// and 0 once it is settled, then the row's index and the values a and b. The new value itself is
// not passed for most rows; the owner reads it with the getter for that index.
template <class Matches>
void QMGenericPropertiesComponent::notifyRows(int flag, Matches&& matches, int a, int b)
{
    if (changeCallback == nullptr)
        return;
    // The owner may take the sheet away in answer (a new node selected, a dialog closed).
    juce::Component::SafePointer<QMGenericPropertiesComponent> self(this);
    for (int i = 0; i < rows.count(); ++i) {
        if (!matches(*rows[i]))
            continue;
        changeCallback(changeContext, flag, i, a, b, 0, 0);
        // self has to be tested first: if the callback deleted the sheet, reading changeCallback
        // would already touch freed memory. The second test covers an owner that took its callback
        // back during the call. Listener methods do nothing with the sheet after notifyRows
        // returns for the same reason.
        if (self == nullptr || changeCallback == nullptr)
            return;
    }
}

void QMGenericPropertiesComponent::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    notifyRows(0, [&](const QMChoiceInputter& row) { return row.textField.get() == &editor; }, callbackA,
               callbackB);
}

// Leaving the field commits the text just as Return does. The text is not compared with the last
// one reported, so Return followed by a click elsewhere reports it twice.
void QMGenericPropertiesComponent::textEditorFocusLost(juce::TextEditor& editor)
{
    textEditorReturnKeyPressed(editor);
}

void QMGenericPropertiesComponent::buttonClicked(juce::Button* button)
{
    if (button == &stayPutButton) {
        // The button has already switched its state when this runs, so the new state is read here.
        // Releasing the pin hides the sheet at once.
        stayPut = stayPutButton.getToggleState();
        setVisible(stayPut);
        return;
    }
    if (button == &helpButton) {
        QMInterfaceLibGlobals::getInstance()->openHelpPage(helpName);
        return;
    }
    notifyRows(0, [&](const QMChoiceInputter& row) { return row.toggle.get() == button; }, callbackA, callbackB);
}

// Serves both kinds of slider row. A change outside a drag, such as a typed value, goes out with
// flag 0; during a drag each step goes out with flag 1.
void QMGenericPropertiesComponent::sliderValueChanged(juce::Slider* slider)
{
    notifyRows(draggingSlider ? 1 : 0,
               [&](const QMChoiceInputter& row) {
                   return row.realSlider.get() == slider || row.intSlider.get() == slider;
               },
               callbackA, callbackB);
}

// One flag serves the whole sheet, so while any slider is being dragged, a change reported by
// another one counts as in progress too. sliderDragEnded clears it and repeats the final value
// with flag 0: dragging to 0.5 ends with one more call for 0.5.
void QMGenericPropertiesComponent::sliderDragStarted(juce::Slider*)
{
    draggingSlider = true;
}

void QMGenericPropertiesComponent::sliderDragEnded(juce::Slider* slider)
{
    // The drag's last word: the value it ended on, no longer in progress.
    draggingSlider = false;
    sliderValueChanged(slider);
}

void QMGenericPropertiesComponent::comboBoxChanged(juce::ComboBox* box)
{
    notifyRows(0, [&](const QMChoiceInputter& row) { return row.choiceBox.get() == box; }, callbackA, callbackB);
}

void QMGenericPropertiesComponent::labelTextChanged(juce::Label*) {}

void QMGenericPropertiesComponent::dataEditorChanged(QMDataEditor* editor)
{
    notifyRows(0, [&](const QMChoiceInputter& row) { return row.dataEditor.get() == editor; }, callbackA,
               callbackB);
}

// Finds the row whose selector sent the change and reports its colour. The flag is always 1 here,
// since the selector's message does not tell a finished choice from one in progress, so an owner
// must not wait for a 0 from a colour row.
void QMGenericPropertiesComponent::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    for (int i = 0; i < rows.count(); ++i) {
        const juce::ColourSelector* selector = rows[i]->colourSelector.get();
        if (selector == nullptr || selector != source)
            continue;
        // The colour as 0xRRGGBBAA in one 64-bit value: its low half goes as a, the high
        // half (always 0) as b.
        const juce::Colour colour = selector->getCurrentColour();
        // Red is widened to 64 bits before the shift by 24, which would otherwise reach the sign
        // bit of an int. Opaque red packs to 0xFF0000FF.
        const uint64_t packed = (static_cast<uint64_t>(colour.getRed()) << 24)
                                | (static_cast<uint64_t>(colour.getGreen()) << 16)
                                | (static_cast<uint64_t>(colour.getBlue()) << 8) | colour.getAlpha();
        // The low half passes through uint32_t to int with its bits kept, so opaque red arrives as
        // -16776961; the owner casts a back to uint32_t before taking the parts out. The lambda
        // holds a copy of the selector pointer and compares it without following it.
        notifyRows(1, [selector](const QMChoiceInputter& row) { return row.colourSelector.get() == selector; },
                   static_cast<int>(static_cast<uint32_t>(packed & 0xFFFFFFFFu)), static_cast<int>(packed >> 32));
        return;
    }
}

} // namespace quillmere
