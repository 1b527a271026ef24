#pragma once
// The bank table's model: one row per bank the search lets through (all of them without a
// search), painted from the librarian's selection flags, and the clicks that set them.
// Bank rows cannot be dragged. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmere {

class QMAppPersistentProps;
class QMBankMgrComponent;

class QMBankSelectComponent : public juce::TableListBoxModel {
public:
    static constexpr int kNameColumn = 1;
    static constexpr int kAuthorColumn = 2;
    static constexpr int kShowFileItem = 1;

    QMBankSelectComponent(QMBankMgrComponent& window, QMAppPersistentProps* settings);
    ~QMBankSelectComponent() override;

    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool rowIsSelected) override;
    void paintCell(juce::Graphics& g, int row, int column, int width, int height, bool rowIsSelected) override;
    void cellClicked(int row, int column, const juce::MouseEvent& event) override;
    juce::String getCellTooltip(int row, int column) override;
    juce::var getDragSourceDescription(const juce::SparseSet<int>& rows) override;
    void backgroundClicked(const juce::MouseEvent&) override {}
    void selectedRowsChanged(int) override {}
    void deleteKeyPressed(int) override {}

private:
    QMBankMgrComponent& window;
    QMAppPersistentProps* settings;

    JUCE_DECLARE_NON_COPYABLE(QMBankSelectComponent)
};

} // namespace quillmere
