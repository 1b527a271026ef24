/*
 * Keeps a vector of doubles, draws the first sliderCount of them as columns and lets the mouse or
 * a label edit them. Mouse handlers turn x into a column and y into a value, store it and end in
 * editDone; typed text arrives through labelTextChanged, and both ways tell the listeners. setData
 * overwrites stored values without calling notifyListeners, and getData writes them into a block
 * the editor keeps. selectedIndex ties mouse, label and painting together; at -1 nothing is
 * selected and the label is read-only.
 */
#include "ui/toolkit/QMSliderArray.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quillmere {

namespace {

constexpr int kCountBytes = 4;
constexpr int kValueBytes = 8;
const juce::Colour kIdleLabel(0xFF969696);
const juce::Colour kEditLabel(0xFF00FF00);
const juce::Colour kBar(0xFF404040);
const juce::Colour kSelectedHandle(0xFF00FF00);
const juce::Colour kHandle(0xFFFFFFFF);
constexpr int kLabelMaxCharacters = 8;
const char* const kLabelCharacters = ".0123456789";

// 0..1, with NaN as 0.
double limitToUnit(double v)
{
    // A comparison with NaN is false, so the test itself sends NaN to 0.
    return v > 0.0 ? std::min(v, 1.0) : 0.0;
}

double readDouble(const uint8_t* at)
{
    const uint64_t bits = juce::ByteOrder::littleEndianInt64(at);
    double v;
    // Copies the bit pattern; assigning the integer to the double would convert its numeric value
    // instead.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void writeDouble(uint8_t* at, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits = juce::ByteOrder::swapIfBigEndian(bits);
    std::memcpy(at, &bits, sizeof bits);
}

} // namespace

QMSliderArray::QMSliderArray(int count, QMFRange valueRange) : sliderCount(std::max(count, 0)), range(valueRange)
{
    values.setDefaultItem(0.0);
    values.resize(sliderCount);
    // The same grey, read-only state that selectColumn(-1) restores.
    valueLabel.setColour(juce::Label::backgroundColourId, kIdleLabel);
    valueLabel.setEditable(false);
    valueLabel.addListener(this);
    addAndMakeVisible(valueLabel);
}

QMSliderArray::~QMSliderArray()
{
    valueLabel.removeListener(this);
}

void QMSliderArray::setData(const void* bytes, int length)
{
    // A null or too short block leaves the values as they are; the repaint is posted all the same.
    if (bytes != nullptr && length >= kCountBytes) {
        const auto* data = static_cast<const uint8_t*>(bytes);
        const auto stated = static_cast<int32_t>(juce::ByteOrder::littleEndianInt(data));
        // Whole doubles really present: 30 bytes hold (30 - 4) / 8 = 3, so a stated count of 5 is
        // cut to 3. A negative count reads nothing, and stored values past the count read stay
        // untouched.
        const int held = (length - kCountBytes) / kValueBytes;
        const int count = std::min(static_cast<int>(std::max<int32_t>(stated, 0)), held);
        // Values beyond the sliders are kept too, so they go back out with getData.
        for (int i = 0; i < count; ++i)
            values.setItemAt(i, readDouble(data + kCountBytes + i * kValueBytes));
    }
    postCommandMessage(kRepaintCommand);
}

void* QMSliderArray::getData(int* length)
{
    const int count = values.count();
    const int required = kCountBytes + count * kValueBytes;
    // The block is reused while the size fits. The caller gets a pointer into it and does not own
    // it: the next call overwrites the contents, or replaces the block if the number of values has
    // changed.
    if (outputBlock.isNull() || outputBlock->getTotalLength() != required)
        outputBlock = QMSmartPtr<QMDataBlock>(new QMDataBlock(required));
    uint8_t* out = outputBlock->getBuffer(required);
    const uint32_t countBits = juce::ByteOrder::swapIfBigEndian(static_cast<uint32_t>(count));
    std::memcpy(out, &countBits, sizeof countBits);
    for (int i = 0; i < count; ++i)
        writeDouble(out + kCountBytes + i * kValueBytes, values[i]);
    if (length != nullptr)
        *length = required;
    return out;
}

int QMSliderArray::columnAt(float x) const
{
    if (sliderCount <= 0 || getWidth() <= 0)
        return -1;
    // With 4 sliders over 200 pixels a column is 50 wide: x = 120 gives 2, x = -3 gives -1.
    const double column = std::floor(static_cast<double>(x) / (static_cast<double>(getWidth()) / sliderCount));
    // Clamped while still a double, because converting one beyond the int range is undefined.
    return static_cast<int>(std::clamp(column, -1.0, static_cast<double>(sliderCount)));
}

double QMSliderArray::valueAtHeight(float y) const
{
    const double height = getHeight();
    // y grows downwards, so at a height of 200 a y of 50 gives 0.75.
    return height > 0.0 ? limitToUnit((height - y) / height) : 0.0;
}

void QMSliderArray::selectColumn(int column)
{
    // There is no upper check here: callers must pass at most sliderCount - 1.
    selectedIndex = column;
    if (selectedIndex < 0) {
        valueLabel.setColour(juce::Label::backgroundColourId, kIdleLabel);
        valueLabel.setEditable(false);
        valueLabel.setText({}, juce::dontSendNotification);
        return;
    }
    valueLabel.setColour(juce::Label::backgroundColourId, kEditLabel);
    // A single click opens the editor, and losing the focus keeps the typed text.
    valueLabel.setEditable(true, false, false);
    showSelectedValue();
}

void QMSliderArray::showSelectedValue()
{
    // Without notification, as labelTextChanged would otherwise store the value again from its
    // text and tell the listeners.
    if (selectedIndex >= 0)
        valueLabel.setText(juce::String(values.itemAt(selectedIndex)), juce::dontSendNotification);
}

void QMSliderArray::editDone()
{
    refresh();
    notifyListeners();
    postCommandMessage(kRepaintCommand);
}

void QMSliderArray::mouseDown(const juce::MouseEvent& e)
{
    // Inside the component the column is always one of the sliders.
    selectColumn(std::min(columnAt(e.position.x), sliderCount - 1));
    // Without Ctrl a press only selects. With no sliders the index is -1 and nothing is stored.
    if (e.mods.isCtrlDown() && selectedIndex >= 0) {
        values.setItemAt(selectedIndex, valueAtHeight(e.position.y));
        showSelectedValue();
    }
    editDone();
}

void QMSliderArray::mouseDrag(const juce::MouseEvent& e)
{
    double target = valueAtHeight(e.position.y);
    if (e.mods.isCtrlDown()) {
        // Painting across columns: outside them there is nothing to paint.
        const int column = columnAt(e.position.x);
        if (column < 0 || column >= sliderCount)
            return;
        // Moves the selection along, so the store below hits the column under the mouse.
        if (column != selectedIndex)
            selectColumn(column);
    } else {
        // Without Ctrl the column picked by the press stays the target, even when the mouse strays
        // sideways.
        fineDrag = e.mods.isShiftDown();
        if (fineDrag && selectedIndex >= 0) {
            const double old = values.itemAt(selectedIndex);
            // From 0.5 with the mouse at 0.9 this gives 0.504; each further drag event covers a
            // hundredth of what remains.
            target = old + (target - old) * kFineFactor;
        }
    }
    if (selectedIndex >= 0) {
        // Limited again because a fine drag may start outside 0..1: from 3.0 towards 0.5 gives
        // 2.975, stored as 1.
        values.setItemAt(selectedIndex, limitToUnit(target));
        showSelectedValue();
    }
    editDone();
}

void QMSliderArray::mouseUp(const juce::MouseEvent&) {}

void QMSliderArray::mouseDoubleClick(const juce::MouseEvent& e)
{
    // Unlike a plain press, this also sets the value from the mouse height, and the listeners are
    // told twice.
    mouseDown(e);
    mouseDrag(e);
}

void QMSliderArray::labelTextChanged(juce::Label* label)
{
    if (label != &valueLabel || selectedIndex < 0)
        return;
    // Text that is no number reads as 0, and 2.5 is stored as 1; the label is then rewritten to
    // show the stored value.
    values.setItemAt(selectedIndex, limitToUnit(valueLabel.getText().getDoubleValue()));
    showSelectedValue();
    refresh();
    notifyListeners();
}

void QMSliderArray::editorShown(juce::Label*, juce::TextEditor& editor)
{
    editor.setInputRestrictions(kLabelMaxCharacters, kLabelCharacters);
}

void QMSliderArray::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
    if (sliderCount <= 0)
        return;
    // At a width of 201 with 4 sliders the pitch is 50: bars 49 wide start at 1, 51, 101 and 151,
    // with a black pixel between them and at both edges.
    const double pitch = (getWidth() - 1.0) / sliderCount;
    const float columnWidth = static_cast<float>(pitch - 1.0);
    const float barHeight = static_cast<float>(barAreaHeight);
    for (int i = 0; i < sliderCount; ++i) {
        const float x = static_cast<float>(1.0 + i * pitch);
        g.setColour(kBar);
        g.fillRect(x, 0.0f, columnWidth, barHeight);
        // Values beyond 0..1 (as the engine may hold them) are drawn at the nearest end.
        const double v = limitToUnit(values.itemAt(i));
        // With a bar area of 180, a value of 0.5 puts the handle's top at trunc(0.5 * 172) + 4 =
        // 90, and 1 puts it at 4.
        const float y = static_cast<float>(std::trunc((1.0 - v) * (barAreaHeight - kHandleHeight)) + 4.0);
        g.setColour(i == selectedIndex ? kSelectedHandle : kHandle);
        g.fillRect(x, y, columnWidth, static_cast<float>(kHandleHeight));
    }
}

void QMSliderArray::resized()
{
    // paint takes the bar height from here; it is 0 until the first layout.
    labelHeight = kLabelHeight;
    barAreaHeight = getHeight() - labelHeight;
    valueLabel.setBounds(0, getHeight() - labelHeight, getWidth(), labelHeight);
}

void QMSliderArray::handleCommandMessage(int commandId)
{
    if (commandId == kRepaintCommand)
        refresh();
}

} // namespace quillmere
