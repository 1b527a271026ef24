#pragma once
// The patch table's model: the slots of the single selected bank that the search lets
// through (all 64 without a search), each row showing its real slot number, painted from
// the librarian's selection flags; clicks select, a double-click loads the slot into a new
// part, and a dragged row carries the description the synth strips accept. Every row is
// looked up in the window's row map first: a row that shows no slot (a click below the
// last row, a double-click on a row the table no longer has) does nothing.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmere {

class QMAppPersistentProps;
class QMBankMgrComponent;

class QMBankItemSelectComponent : public juce::Component, public juce::TableListBoxModel {
public:
    static constexpr int kSlotColumn = 1;
    static constexpr int kNameColumn = 2;
    static constexpr int kAuthorColumn = 3;
    static constexpr const char* kDragDescription = "QMBankItemSelectComponent_patchData";
    static constexpr const char* kEmptySlotText = "--empty--";

    QMBankItemSelectComponent(QMBankMgrComponent& window, QMAppPersistentProps* settings);
    ~QMBankItemSelectComponent() override;

    void paint(juce::Graphics&) override {}

    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool rowIsSelected) override;
    void paintCell(juce::Graphics& g, int row, int column, int width, int height, bool rowIsSelected) override;
    void cellClicked(int row, int column, const juce::MouseEvent& event) override;
    void cellDoubleClicked(int row, int column, const juce::MouseEvent& event) override;
    juce::String getCellTooltip(int row, int column) override;
    juce::var getDragSourceDescription(const juce::SparseSet<int>& rows) override;
    void backgroundClicked(const juce::MouseEvent&) override {}
    void selectedRowsChanged(int) override {}
    void deleteKeyPressed(int) override {}

private:
    QMBankMgrComponent& window;
    QMAppPersistentProps* settings;

    JUCE_DECLARE_NON_COPYABLE(QMBankItemSelectComponent)
};

} // namespace quillmere
