/*
 * Paints the bank table's rows and turns clicks on them into changes of the selection held by the
 * bank file manager. Painting and clicking both begin by asking the window which bank a row shows.
 * JUCE's own row selection plays no part: the flag handed to the paint methods is ignored. Once a
 * click has changed the selection, the metadata panels, the patch table and the buttons are
 * brought into line with it.
 */
#include "ui/banks/QMBankSelectComponent.h"

#include "ui/banks/QMBankMgrComponent.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMUrlLauncher.h"

namespace quillmere {

namespace {

// A null character pointer becomes an empty string; other text is read as UTF-8.
juce::String text(const QMString& value)
{
    return juce::String::fromUTF8(value.getChars() != nullptr ? value.getChars() : "");
}

} // namespace

QMBankSelectComponent::QMBankSelectComponent(QMBankMgrComponent& owner, QMAppPersistentProps* store)
    : window(owner), settings(store)
{
}

QMBankSelectComponent::~QMBankSelectComponent() = default;

int QMBankSelectComponent::getNumRows()
{
    return window.getVisibleBankCount();
}

void QMBankSelectComponent::paintRowBackground(juce::Graphics& g, int row, int, int, bool)
{
    // By the bank the row shows: under a search row numbers and bank indexes differ.
    const int bank = window.bankAtRow(row);
    // The -1 test comes first, so the manager is not asked about a row without a bank; such a row
    // gets the plain background.
    const bool selected = bank >= 0 && window.getManager().isBankSelected(bank);
    g.fillAll(window.findColour(selected ? userSelectionColourId : patchEditorBackgroundColourId));
}

void QMBankSelectComponent::paintCell(juce::Graphics& g, int row, int column, int width, int height, bool)
{
    const int bank = window.bankAtRow(row);
    if (bank < 0)
        return;
    QMBankFileManager& manager = window.getManager();
    const juce::Colour fill = window.findColour(manager.isBankSelected(bank) ? userSelectionColourId
                                                                             : patchEditorBackgroundColourId);
    g.fillAll(fill);
    g.setColour(fill.contrasting(1.0f));
    const QMSmartPtr<QMMetaData> record = manager.getBankMetadata(bank);
    if (column == kNameColumn) {
        if (record && record->isLocked())
            g.drawImage(window.getLockImage(), juce::Rectangle<float>(2.0f, 2.0f, 9.0f, 11.0f),
                        juce::RectanglePlacement::centred);
        // Text starts at 11, where the lock picture (2 to 11) ends, so locked and unlocked names
        // line up. In a column 100 wide it covers 11 to 96.
        g.drawText(record ? text(record->getName()) : juce::String(), 11, 0, width - 15, height,
                   juce::Justification::centredLeft, true);
    } else if (column == kAuthorColumn) {
        g.drawText(record ? text(record->getAuthor()) : juce::String(), 2, 0, width - 4, height,
                   juce::Justification::centredLeft, true);
    }
}

void QMBankSelectComponent::cellClicked(int row, int, const juce::MouseEvent& event)
{
    const int bank = window.bankAtRow(row);
    if (bank < 0)
        return;
    QMBankFileManager& manager = window.getManager();
    // A popup click returns before the selection code, so opening the menu leaves the selection as
    // it was.
    if (event.mods.isPopupMenu()) {
        const juce::String path = manager.getBankPath(bank);
        if (path.isEmpty())
            return;
        juce::PopupMenu menu;
        menu.addItem(kShowFileItem, "Show file location");
        QMDialogs::showMenu(menu, nullptr, [path](int chosen) {
            // The folder holding the bank, in the file browser. Not JUCE's revealToUser: on
            // Linux it forks the whole process (inside a host that stalls the audio thread)
            // and hands the path to a shell, where a folder named with $(...) would run.
            if (chosen == kShowFileItem)
                QMUrlLauncher::launch(juce::File(path).getParentDirectory().getFullPathName());
        });
        return;
    }

    int single = -1;
    manager.getSelectedBankCount(&single);
    if (event.mods.isShiftDown() && single >= 0) {
        // Only banks that are listed: under a search the ones between may be hidden.
        const int step = bank >= single ? 1 : -1;
        // Walks bank indexes, not rows, from the selected bank to the clicked one, both included:
        // from 5 to 2 it visits 5, 4, 3, 2. The step points towards the clicked bank, so the break
        // is reached.
        for (int i = single;; i += step) {
            if (window.rowOfBank(i) >= 0)
                manager.setBankSelected(i, true);
            if (i == bank)
                break;
        }
    } else if (event.mods.isCtrlDown() || event.mods.isCommandDown()) {
        manager.setBankSelected(bank, !manager.isBankSelected(bank));
    } else {
        manager.clearBankSelection();
        manager.setBankSelected(bank, true);
    }

    // Takes the bank index, not the row number.
    window.setLastBankRow(bank);
    int now = -1;
    // Asked again because the click may have left none, one or several banks selected; the panels
    // show records for exactly one and are emptied otherwise.
    if (manager.getSelectedBankCount(&now) == 1 && window.isBankInfoOpen()) {
        window.showBankRecord(manager.getBankMetadata(now));
        int patchRow = -1;
        manager.getSelectedPatchCount(&patchRow);
        window.showPatchRecord(patchRow >= 0 ? manager.getPatchRow(patchRow) : QMSmartPtr<QMMetaData>());
    } else {
        window.showBankRecord({});
        window.showPatchRecord({});
    }
    // The patch rows belong to the single selected bank, so their number may have changed with the
    // click.
    window.getPatchTable().updateContent();
    window.postCommandMessage(QMBankMgrComponent::kLayoutMessage);
    window.updateControls();
}

juce::String QMBankSelectComponent::getCellTooltip(int, int)
{
    return "Click to select bank";
}

juce::var QMBankSelectComponent::getDragSourceDescription(const juce::SparseSet<int>&)
{
    // JUCE starts no row drag when the description is void.
    return {};
}

} // namespace quillmere
