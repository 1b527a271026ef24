#pragma once
// A data editor of n bar sliders over 0..1 (an operator's vector of reals): a press picks
// a column and shows its value in the label below, where it can be typed; a drag sets the
// picked column's value from the mouse height (with Shift, a hundredth of the way only,
// for fine work); with Ctrl held a press or a drag sets the value of whichever column is
// under the mouse, so values can be painted across columns. Each edit is announced to the
// data editor's listeners.
//
// Transfer block, both ways: a 32-bit count, then that many doubles (little-endian). A
// block read from the engine and written back with setData(getData()) is unchanged;
// values beyond the n sliders are kept (not shown) and handed back with the others.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/QMDataBlock.h"
#include "foundation/QMRange.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"
#include "ui/toolkit/QMDataEditor.h"

namespace quillmere {

class QMSliderArray : public QMDataEditor, private juce::Label::Listener {
public:
    static constexpr int kLabelHeight = 20;
    static constexpr int kHandleHeight = 8;
    // How far a fine (Shift) drag moves the value towards the mouse: a hundredth, as
    // single precision gives it.
    static constexpr double kFineFactor = 0.01f;

    QMSliderArray(int sliderCount, QMFRange range);
    ~QMSliderArray() override;

    void setData(const void* bytes, int length) override;
    void* getData(int* length) override;

    int getSliderCount() const { return sliderCount; }
    const QMVector<double>& getValues() const { return values; }
    int getSelectedIndex() const { return selectedIndex; }
    QMFRange getRange() const { return range; }
    juce::Label& getValueLabel() { return valueLabel; }

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage(int commandId) override;

private:
    void labelTextChanged(juce::Label* label) override;
    void editorShown(juce::Label* label, juce::TextEditor& editor) override;

    // The column under x, or -1 / sliderCount and beyond outside the columns.
    int columnAt(float x) const;
    // (height - y) / height over the whole component, limited to 0..1.
    double valueAtHeight(float y) const;
    void selectColumn(int column);
    void showSelectedValue();
    // After an edit: repaint now and later, and tell the listeners.
    void editDone();

    const int sliderCount;
    QMFRange range;
    QMVector<double> values;
    int selectedIndex = -1;
    int barAreaHeight = 0;
    int labelHeight = kLabelHeight;
    bool fineDrag = false;
    juce::Label valueLabel;
    QMSmartPtr<QMDataBlock> outputBlock;

    JUCE_DECLARE_NON_COPYABLE(QMSliderArray)
};

} // namespace quillmere
