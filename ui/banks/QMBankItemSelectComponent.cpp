/*
 * Fills the patch table and turns clicks on it into selections. It keeps no rows of its own: a
 * callback that gets a row asks the window which slot it shows, then reads names, locks and
 * selection flags from the bank manager. Those flags, not the table's own row selection, decide
 * which rows are drawn as selected. A click changes the flags first and then has the window update
 * its panel and buttons; a double-click selects the slot before it asks the window to load it.
 */
#include "ui/banks/QMBankItemSelectComponent.h"

#include "ui/banks/QMBankMgrComponent.h"
#include "ui/toolkit/QMLookAndFeel.h"

namespace quillmere {

namespace {

// A null character pointer becomes an empty text.
juce::String text(const QMString& value)
{
    return juce::String::fromUTF8(value.getChars() != nullptr ? value.getChars() : "");
}

// An empty slot's texts are drawn at half contrast.
constexpr float kEmptySlotContrast = 0.5f;

} // namespace

QMBankItemSelectComponent::QMBankItemSelectComponent(QMBankMgrComponent& owner, QMAppPersistentProps* store)
    : window(owner), settings(store)
{
}

QMBankItemSelectComponent::~QMBankItemSelectComponent() = default;

int QMBankItemSelectComponent::getNumRows()
{
    return window.getVisiblePatchCount();
}

// The last argument, the table's own idea of whether the row is selected, is ignored in favour of
// the manager's flags. A row without a slot gets the plain background.
void QMBankItemSelectComponent::paintRowBackground(juce::Graphics& g, int row, int, int, bool)
{
    const int slot = window.slotAtRow(row);
    const bool selected = slot >= 0 && window.getManager().isPatchSelected(slot);
    g.fillAll(window.findColour(selected ? userSelectionColourId : patchEditorBackgroundColourId));
}

void QMBankItemSelectComponent::paintCell(juce::Graphics& g, int row, int column, int width, int height, bool)
{
    const int slot = window.slotAtRow(row);
    if (slot < 0)
        return;
    QMBankFileManager& manager = window.getManager();
    const juce::Colour fill = window.findColour(manager.isPatchSelected(slot) ? userSelectionColourId
                                                                             : patchEditorBackgroundColourId);
    g.fillAll(fill);
    const bool holds = manager.holdsPatch(slot);
    g.setColour(fill.contrasting(holds ? 1.0f : kEmptySlotContrast));
    const QMSmartPtr<QMMetaData> record = manager.getPatchRow(slot);
    if (column == kSlotColumn) {
        g.drawText(juce::String::formatted("%d", slot), 2, 0, width - 4, height, juce::Justification::centredLeft,
                   true);
    } else if (column == kNameColumn) {
        // A real name needs both a patch in the slot and a record for it; otherwise the row reads
        // as empty.
        const juce::String name = holds && record ? text(record->getName()) : juce::String(kEmptySlotText);
        // The lock picture takes x = 2 to 11, so the name of a locked patch starts at 11 instead
        // of 2.
        if (record && record->isLocked()) {
            g.drawImage(window.getLockImage(), juce::Rectangle<float>(2.0f, 2.0f, 9.0f, 11.0f),
                        juce::RectanglePlacement::centred);
            g.drawText(name, 11, 0, width - 15, height, juce::Justification::centredLeft, true);
        } else {
            g.drawText(name, 2, 0, width - 4, height, juce::Justification::centredLeft, true);
        }
    } else if (column == kAuthorColumn && holds && record) {
        g.drawText(text(record->getAuthor()), 2, 0, width - 4, height, juce::Justification::centredLeft, true);
    }
}

void QMBankItemSelectComponent::cellClicked(int row, int, const juce::MouseEvent& event)
{
    QMBankFileManager& manager = window.getManager();
    int bank = -1;
    manager.getSelectedBankCount(&bank);
    const int slot = window.slotAtRow(row);
    if (bank < 0 || slot < 0)
        return;
    // The start of a Shift range has to be read before any flag changes.
    int before = -1;
    manager.getSelectedPatchCount(&before);

    // A search can hide slots between two rows, and a Shift range runs over slot numbers, so it
    // would select patches nobody sees. While searching, a click therefore selects just one slot,
    // whatever keys are held.
    if (window.isSearchActive()) {
        manager.clearPatchSelection();
        manager.setPatchSelected(slot, true);
    } else if (event.mods.isShiftDown() && before >= 0) {
        // The range runs either way and includes both ends: from slot 5 to a click on slot 2 it
        // selects 5, 4, 3 and 2. Flags set earlier stay set. The end test comes after the
        // selection, so a click on the starting slot handles that one slot and stops.
        const int step = slot >= before ? 1 : -1;
        for (int i = before;; i += step) {
            manager.setPatchSelected(i, true);
            if (i == slot)
                break;
        }
    } else if (event.mods.isCtrlDown() || event.mods.isCommandDown()) {
        manager.setPatchSelected(slot, !manager.isPatchSelected(slot));
    } else {
        manager.clearPatchSelection();
        manager.setPatchSelected(slot, true);
    }

    window.setLastPatchSlot(slot);
    int single = -1;
    if (manager.getSelectedPatchCount(&single) == 1 && window.isPatchInfoOpen() && manager.holdsPatch(single))
        window.showPatchRecord(manager.getPatchRow(single));
    else
        window.showPatchRecord({});
    window.postCommandMessage(QMBankMgrComponent::kLayoutMessage);
    window.updateControls();
}

void QMBankItemSelectComponent::cellDoubleClicked(int row, int, const juce::MouseEvent&)
{
    // The row must still show a slot: a double-click may arrive for a row the table has
    // dropped since its first click (a search changed, a bank was unloaded).
    QMBankFileManager& manager = window.getManager();
    int bank = -1;
    manager.getSelectedBankCount(&bank);
    const int slot = window.slotAtRow(row);
    if (bank < 0 || slot < 0 || row >= getNumRows())
        return;
    manager.clearPatchSelection();
    manager.setPatchSelected(slot, true);
    window.setLastPatchSlot(slot);
    window.updateControls();
    // Double-clicking an empty slot selects it but loads nothing.
    if (manager.holdsPatch(slot))
        window.loadSelectedSlot();
}

juce::String QMBankItemSelectComponent::getCellTooltip(int, int)
{
    return "click to select patch, double-click to load";
}

juce::var QMBankItemSelectComponent::getDragSourceDescription(const juce::SparseSet<int>&)
{
    // The text tells a drop target what kind of drag this is, not which rows are dragged.
    return juce::String(kDragDescription);
}

} // namespace quillmere
