/*
 * Runs the librarian window: banks in the upper table, the slots of the selected bank in the
 * lower, each with a metadata panel beside it. The bank manager holds the banks, their files and
 * the selection flags; the window holds maps from table rows to bank and slot numbers, which
 * refreshTables rebuilds and a search thins out. User actions go to the manager first, and then
 * refreshTables or showWhatFilesHold brings tables, panels and buttons back in line. Menus,
 * choosers and questions answer through callbacks, so these check that the window still exists.
 */
#include "ui/banks/QMBankMgrComponent.h"

#include <algorithm>
#include <cmath>

#include "ui/patch_editor/QMPatchDisplayComponent.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMIconNumbers.h"
#include "ui/toolkit/QMImageChunk.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"

namespace quillmere {

namespace {

// The title of the box that refuse() shows; the texts below it are the messages.
const char* const kAborted = "Operation aborted";
const char* const kSelectBankFirst = "You must select a bank first.";
const char* const kLockedBank = "A locked bank may not be altered.";
const char* const kAlreadyLoaded = "The bank file you selected is already loaded";
const char* const kDropOnSlot = "Drop the patch onto one of the bank's slots.";
const char* const kNoPatchDragged = "The dragged strip holds no patch.";
const char* const kLockedSlot = "A locked patch may not be overwritten.";
const char* const kNoPictureRows = "The bank holds no unlocked patch to take a picture.";
const char* const kNotAPicture = "The file could not be read as a picture.";

// These tags are part of the stored settings: if one is renamed, readSettings no longer finds that
// group in settings saved earlier and skips it.
const char* const kSettingsTag = "bank_mgr_settings";
const char* const kVisibilityTag = "metadata_visibility";
const char* const kBankTableTag = "bank_table";
const char* const kItemTableTag = "item_table";

// Item numbers start at 1 because JUCE uses 0 for a menu closed without a choice. The two menus
// have separate callbacks, so they can use the same numbers.
constexpr int kLoadBankItem = 1;
constexpr int kCreateBankItem = 2;
constexpr int kForumItem = 1;
constexpr int kDownloadsItem = 2;

constexpr int kHeaderHeight = 24;
// The slot number column is bounded: a stretching header shares the room it gains between
// the columns by how far each may still grow, so an unbounded number column would take as
// much of it as the name column does.
constexpr int kSlotColumnMaxWidth = 80;
constexpr int kOutlineThickness = 2;
constexpr int kTitleColour = static_cast<int>(0xFF9696FFu);
constexpr float kTitleFontHeight = 18.0f;
const char* const kBanksTitle = "BANKS";
const char* const kPatchesTitle = "PATCHES";
// The search bar sits in the bank title bar between the title and the help button's place,
// this far from each, at most this wide, and only when there is room for a field beside
// its button.
constexpr int kSearchBarGap = 3;
constexpr int kSearchBarMaxWidth = 200;
constexpr int kSearchBarMinWidth = 60;

// Both paint and resized take the font from here: the search bar is placed by the measured width
// of the title, which must be the width it is drawn with.
juce::Font titleFont()
{
    return juce::Font(kTitleFontHeight, juce::Font::bold);
}
// The pressed state of the button images.
const juce::Colour kPressedOverlay(0x40000000);

struct ButtonSpec {
    const char* name;
    const char* tooltip;
};
// Indexed by ButtonId, so the rows must stay in the order of that enum; the constructor pairs them
// by number alone.
const ButtonSpec kButtonSpecs[QMBankMgrComponent::buttonCount] = {
    {"ADD AND/OR CREATE BANK", "Add or Create Patch Bank"},
    {"UNLOAD BANK", "Unload Selected Patch Banks"},
    {"Web Resources", "Web Resources"},
    {"SHOW BANK INFO", "Show Patch Bank Metadata"},
    {"MOVE BANKS UP", "Move Selected Banks Up"},
    {"MOVE BANKS DOWN", "Move Selected Banks Down"},
    {"HELP", "Context Help"},
    {"ADD PATCH", "Load Patch File to Bank"},
    {"REMOVE PATCH", "Unload Selected Patches from Bank"},
    {"MOVE PATCH UP", "Move Selected Patches Up"},
    {"MOVE PATCH DOWN", "Move Selected Patches Down"},
    {"SHOW PATCH INFO", "Show Patch Metadata"},
};

// A missing record counts as unlocked. A caller for which a missing record matters has to test for
// it separately, as dropTargetSlot does.
bool isLocked(const QMSmartPtr<QMMetaData>& record)
{
    return record && record->isLocked();
}

// The model's handlers are shared by every librarian of the process (each plug-in instance
// has one): they stay while any librarian lives, or closing one instance would leave the
// others' failures unshown and their questions answered "No" unasked.
int liveLibrarians = 0;

} // namespace

// The order of the blocks matters: updateControls and refreshTables at the end reach the tables,
// panels, search bar and buttons, so the buttons must have been made and the models set by then.
QMBankMgrComponent::QMBankMgrComponent(QMAppPersistentProps* store, QMSmartPtr<QMBankFileManager> model)
    : settings(store),
      manager(std::move(model)),
      bankModel(*this, store),
      patchModel(*this, store),
      patchTable(this),
      bankPanel(*store),
      patchPanel(*store),
      searchBar("Search Metadata")
{
    // The librarian's messages and questions reach the user through the dialog seam.
    ++liveLibrarians;
    // Neither handler captures this window. They are shared by all librarians and may outlive the
    // one that set them.
    QMBankFileManager::setAlertHandler([](const QMBankFileManager::Alert& alert) {
        QMDialogs::showMessage(QMDialogs::Icon::warning, alert.title, alert.text);
    });
    QMBankFile::setQuestionHandler([](const QMBankFile::Question& question, std::function<void(bool)> answer) {
        QMDialogs::askOkCancel(QMDialogs::Icon::warning, question.title, question.text, question.yesText,
                               question.noText, nullptr, std::move(answer));
    });

    auto& bankHeader = bankTable.getHeader();
    const int defaults = juce::TableHeaderComponent::defaultFlags;
    // The author columns start out hidden but keep the other default flags, so the header's own
    // menu can still show them.
    const int hidden = defaults & ~juce::TableHeaderComponent::visible;
    bankHeader.addColumn("Bank", QMBankSelectComponent::kNameColumn, 80, 30, -1, defaults);
    bankHeader.addColumn("Author", QMBankSelectComponent::kAuthorColumn, 100, 30, -1, hidden);
    bankHeader.setStretchToFitActive(true);
    bankHeader.addListener(this);
    bankTable.setHeaderHeight(kHeaderHeight);
    bankTable.setOutlineThickness(kOutlineThickness);
    bankTable.setModel(&bankModel);
    addAndMakeVisible(bankTable);

    auto& patchHeader = patchTable.getHeader();
    patchHeader.addColumn("#", QMBankItemSelectComponent::kSlotColumn, 20, 22, kSlotColumnMaxWidth, defaults);
    patchHeader.addColumn("Patch", QMBankItemSelectComponent::kNameColumn, 100, 30, -1, defaults);
    patchHeader.addColumn("Author", QMBankItemSelectComponent::kAuthorColumn, 100, 30, -1, hidden);
    // The number column is drawn no narrower than its minimum; the stretching shares the
    // table out from the width it was given, so that width is raised to the minimum too, or
    // the columns would end up wider than the table and scroll sideways.
    patchHeader.setColumnWidth(QMBankItemSelectComponent::kSlotColumn,
                               patchHeader.getColumnWidth(QMBankItemSelectComponent::kSlotColumn));
    patchHeader.setStretchToFitActive(true);
    patchHeader.addListener(this);
    patchTable.setHeaderHeight(kHeaderHeight);
    patchTable.setOutlineThickness(kOutlineThickness);
    patchTable.setMultipleSelectionEnabled(true);
    patchTable.setModel(&patchModel);
    addAndMakeVisible(patchTable);

    bankPanel.setEmptyText("Select a single bank to display bank metadata in this space.");
    patchPanel.setEmptyText("Select a single bank and patch to display patch metadata in this space.");
    bankPanel.setMetaData({});
    patchPanel.setMetaData({});
    // The callbacks are static functions that get this window back through the context pointer.
    // The panels are members, so the pointer stays valid for as long as they can call.
    bankPanel.setChangeCallback(&QMBankMgrComponent::bankPanelChanged, this);
    patchPanel.setChangeCallback(&QMBankMgrComponent::patchPanelChanged, this);
    // The false keeps the viewport from deleting the panel: the panels are members of this window
    // and would otherwise be destroyed twice.
    bankViewport.setViewedComponent(&bankPanel, false);
    patchViewport.setViewedComponent(&patchPanel, false);
    bankViewport.setScrollBarsShown(true, false);
    patchViewport.setScrollBarsShown(true, false);
    // Added hidden; updateControls shows each viewport when its info flag is set.
    addChildComponent(bankViewport);
    addChildComponent(patchViewport);

    buttons.resize(buttonCount);
    for (int id = 0; id < buttonCount; ++id)
        makeButton(static_cast<ButtonId>(id), kButtonSpecs[id].name, kButtonSpecs[id].tooltip);
    // With this set, JUCE flips the button's own state before buttonClicked runs; that method then
    // sets it again from the flag that counts.
    getButton(showBankInfoButton).setClickingTogglesState(true);
    getButton(showPatchInfoButton).setClickingTogglesState(true);
    // Stays hidden until a kHelpButtonsMessage arrives and the setting is read.
    getButton(helpButton).setVisible(false);

    searchBar.addListener(this);
    addChildComponent(searchBar);

    setWantsKeyboardFocus(true);

    if (manager->getBankCount() > 0) {
        manager->clearBankSelection();
        manager->setBankSelected(0, true);
        bankPanel.setMetaData(manager->getBankMetadata(0));
    }
    updateControls();
    refreshTables();
    // Posted instead of called, so the colours and images are fetched after the constructor has
    // returned. By then the window can have a parent whose look and feel findColour takes into
    // account.
    postCommandMessage(kLookAndFeelMessage);
}

QMBankMgrComponent::~QMBankMgrComponent()
{
    if (--liveLibrarians == 0) {
        QMBankFileManager::setAlertHandler(nullptr);
        QMBankFile::setQuestionHandler(nullptr);
    }
    searchBar.removeListener(this);
    bankTable.getHeader().removeListener(this);
    patchTable.getHeader().removeListener(this);
    // Detached before the members are destroyed, so that no table can ask a model for rows during
    // the teardown.
    bankTable.setModel(nullptr);
    patchTable.setModel(nullptr);
}

// The vector owns the button, while the window's child list holds a plain pointer to it. The
// vector must already have its full size, because the button is stored by index, not appended.
void QMBankMgrComponent::makeButton(ButtonId id, const char* name, const char* tooltip)
{
    auto button = std::make_unique<juce::ImageButton>(name);
    button->setTooltip(tooltip);
    button->addListener(this);
    addAndMakeVisible(*button);
    buttons[static_cast<size_t>(id)] = std::move(button);
}

// ---------------------------------------------------------------------------------------
// Settings

bool QMBankMgrComponent::Settings::operator==(const Settings& other) const
{
    // A new field has to be added here too, or settings that differ only in that field compare as
    // equal.
    return hasVisibility == other.hasVisibility && bankInfoOpen == other.bankInfoOpen
           && patchInfoOpen == other.patchInfoOpen && hasBankTable == other.hasBankTable
           && bankNameWidth == other.bankNameWidth && bankAuthorWidth == other.bankAuthorWidth
           && hasItemTable == other.hasItemTable && slotWidth == other.slotWidth
           && patchNameWidth == other.patchNameWidth && patchAuthorWidth == other.patchAuthorWidth;
}

// Each group is optional and raises its own 'has' flag only if its element is found, so
// restoreSettings can leave everything else as it is. Null gives settings with nothing read.
QMBankMgrComponent::Settings QMBankMgrComponent::readSettings(QMSmartPtr<QMXmlElement> element)
{
    Settings read;
    if (!element)
        return read;
    // The element itself, or a document that holds it.
    if (!element->hasTagName(kSettingsTag))
        if (QMSmartPtr<QMXmlElement> inner = element->getFirstNamedChild(kSettingsTag))
            element = inner;

    // Returns 0 for a width that is missing, negative, or not below kMaxColumnWidth, and
    // restoreSettings takes 0 as "leave this column alone". The range is checked on the 64-bit
    // value, before the cast, so a huge number cannot wrap round into a plausible width.
    const auto width = [](const QMSmartPtr<QMXmlElement>& from, const char* name) {
        const int64_t value = from->getLongAttribute(name);
        return value > 0 && value < kMaxColumnWidth ? static_cast<int>(value) : 0;
    };
    if (QMSmartPtr<QMXmlElement> visibility = element->getFirstNamedChild(kVisibilityTag)) {
        read.hasVisibility = true;
        read.bankInfoOpen = visibility->getBoolAttribute("bank_meta_open");
        read.patchInfoOpen = visibility->getBoolAttribute("patch_meta_open");
    }
    if (QMSmartPtr<QMXmlElement> banksElement = element->getFirstNamedChild(kBankTableTag)) {
        read.hasBankTable = true;
        read.bankNameWidth = width(banksElement, "title_width");
        read.bankAuthorWidth = width(banksElement, "auth_width");
    }
    if (QMSmartPtr<QMXmlElement> items = element->getFirstNamedChild(kItemTableTag)) {
        read.hasItemTable = true;
        read.slotWidth = width(items, "num_width");
        read.patchNameWidth = width(items, "title_width");
        read.patchAuthorWidth = width(items, "auth_width");
    }
    return read;
}

// The counterpart of readSettings: tags and attribute names must match there. A group whose flag
// is not set is left out, so it also reads back as absent.
QMSmartPtr<QMXmlElement> QMBankMgrComponent::writeSettings(const Settings& settings)
{
    QMSmartPtr<QMXmlElement> root(new QMXmlElement());
    root->setTag(kSettingsTag);
    if (settings.hasVisibility) {
        QMSmartPtr<QMXmlElement> visibility(new QMXmlElement());
        visibility->setTag(kVisibilityTag);
        visibility->setBoolAttribute("bank_meta_open", settings.bankInfoOpen);
        visibility->setBoolAttribute("patch_meta_open", settings.patchInfoOpen);
        root->writeElement(1, visibility);
    }
    if (settings.hasBankTable) {
        QMSmartPtr<QMXmlElement> banksElement(new QMXmlElement());
        banksElement->setTag(kBankTableTag);
        banksElement->setLongAttribute("title_width", settings.bankNameWidth);
        banksElement->setLongAttribute("auth_width", settings.bankAuthorWidth);
        root->writeElement(1, banksElement);
    }
    if (settings.hasItemTable) {
        QMSmartPtr<QMXmlElement> items(new QMXmlElement());
        items->setTag(kItemTableTag);
        items->setLongAttribute("num_width", settings.slotWidth);
        items->setLongAttribute("title_width", settings.patchNameWidth);
        items->setLongAttribute("auth_width", settings.patchAuthorWidth);
        root->writeElement(1, items);
    }
    return root;
}

QMSmartPtr<QMXmlElement> QMBankMgrComponent::createSettings() const
{
    // The casts are there because getHeader is not const; the headers are only read. Widths are
    // stored, but not which columns are shown.
    auto& bankHeader = const_cast<juce::TableListBox&>(bankTable).getHeader();
    auto& patchHeader = const_cast<QMDropListTable&>(patchTable).getHeader();
    Settings settings;
    settings.hasVisibility = true;
    settings.bankInfoOpen = bankInfoOpen;
    settings.patchInfoOpen = patchInfoOpen;
    settings.hasBankTable = true;
    settings.bankNameWidth = bankHeader.getColumnWidth(QMBankSelectComponent::kNameColumn);
    settings.bankAuthorWidth = bankHeader.getColumnWidth(QMBankSelectComponent::kAuthorColumn);
    settings.hasItemTable = true;
    settings.slotWidth = patchHeader.getColumnWidth(QMBankItemSelectComponent::kSlotColumn);
    settings.patchNameWidth = patchHeader.getColumnWidth(QMBankItemSelectComponent::kNameColumn);
    settings.patchAuthorWidth = patchHeader.getColumnWidth(QMBankItemSelectComponent::kAuthorColumn);
    return writeSettings(settings);
}

void QMBankMgrComponent::restoreSettings(QMSmartPtr<QMXmlElement> element)
{
    if (!element)
        return;
    const Settings read = readSettings(element);
    if (read.hasVisibility) {
        bankInfoOpen = read.bankInfoOpen;
        patchInfoOpen = read.patchInfoOpen;
        // No notification: it would run buttonClicked, which would flip the flag that has just
        // been restored.
        getButton(showBankInfoButton).setToggleState(bankInfoOpen, juce::dontSendNotification);
        getButton(showPatchInfoButton).setToggleState(patchInfoOpen, juce::dontSendNotification);
    }
    // The tables take the size the panels leave them first: the widths were saved from
    // tables of that size. They are set with the stretching off, or the header would share
    // each one out again before the next is set.
    resized();
    const auto setWidths = [](juce::TableHeaderComponent& header,
                              std::initializer_list<std::pair<int, int>> columns) {
        header.setStretchToFitActive(false);
        // A width of 0 means that none was stored, or none that could be used; the column then
        // keeps the width it has.
        for (const auto& column : columns)
            if (column.second > 0)
                header.setColumnWidth(column.first, column.second);
        header.setStretchToFitActive(true);
    };
    if (read.hasBankTable)
        setWidths(bankTable.getHeader(), {{QMBankSelectComponent::kNameColumn, read.bankNameWidth},
                                          {QMBankSelectComponent::kAuthorColumn, read.bankAuthorWidth}});
    if (read.hasItemTable)
        setWidths(patchTable.getHeader(), {{QMBankItemSelectComponent::kSlotColumn, read.slotWidth},
                                           {QMBankItemSelectComponent::kNameColumn, read.patchNameWidth},
                                           {QMBankItemSelectComponent::kAuthorColumn, read.patchAuthorWidth}});
    updateControls();
    postCommandMessage(kLayoutMessage);
}

void QMBankMgrComponent::setPatchLoadCallback(PatchLoadCallback function, void* context)
{
    patchLoadFunction = function;
    patchLoadContext = context;
}

// Does nothing until a callback has been set. The callback gets only its context, not the slot, so
// the slot to load must be selected before this is called, as the double-click handler does.
void QMBankMgrComponent::loadSelectedSlot()
{
    if (patchLoadFunction != nullptr)
        patchLoadFunction(patchLoadContext);
}

// ---------------------------------------------------------------------------------------
// Row maps

bool QMBankMgrComponent::isSearchActive() const
{
    return searchBar.getSearchState() != QMSearchBar::noSearch;
}

// Turns a table row into a bank index, or -1 if the row shows no bank. The index is compared with
// the current count because banks may have been unloaded since the map was made.
int QMBankMgrComponent::bankAtRow(int row) const
{
    auto& rowsMap = const_cast<QMMap<int, int>&>(bankRows);
    const int* bank = rowsMap.lookup(row);
    return bank != nullptr && *bank < manager->getBankCount() ? *bank : -1;
}

int QMBankMgrComponent::slotAtRow(int row) const
{
    int bank = -1;
    manager->getSelectedBankCount(&bank);
    // The maps are indexed by bank and rebuilt only in refreshTables, so the selected bank can lie
    // beyond their end until that has run.
    if (bank < 0 || bank >= patchRows.count())
        return -1;
    auto& rowsMap = const_cast<QMMap<int, int>&>(patchRows[bank]);
    const int* slot = rowsMap.lookup(row);
    return slot != nullptr ? *slot : -1;
}

// This is the row count the patch table works with: every slot of the bank without a search, just
// the matching ones with it.
int QMBankMgrComponent::getVisiblePatchCount() const
{
    int bank = -1;
    manager->getSelectedBankCount(&bank);
    if (bank < 0 || bank >= patchRows.count())
        return 0;
    return patchRows[bank].count();
}

// The reverse of bankAtRow. The map is keyed by row, so this walks through it; -1 means the bank
// is not in the list, for example because a search hides it.
int QMBankMgrComponent::rowOfBank(int bank) const
{
    for (const auto& entry : bankRows)
        if (entry.second == bank)
            return entry.first;
    return -1;
}

int QMBankMgrComponent::rowOfSlot(int slot) const
{
    int bank = -1;
    manager->getSelectedBankCount(&bank);
    if (bank < 0 || bank >= patchRows.count())
        return -1;
    for (const auto& entry : patchRows[bank])
        if (entry.second == slot)
            return entry.first;
    return -1;
}

int QMBankMgrComponent::patchRowAt(juce::Point<int> windowPosition) const
{
    // The table expects positions relative to itself. The row it returns is checked against the
    // current map, because the table may not have counted its rows again since the map changed.
    const juce::Point<int> local = windowPosition - patchTable.getPosition();
    const int row = patchTable.getRowContainingPosition(local.x, local.y);
    return row >= 0 && row < getVisiblePatchCount() ? row : -1;
}

// Rebuilds both row maps from the manager and starts the selection afresh: the first listed bank,
// no slot. A caller that wants to keep a selection has to save it first and set it again
// afterwards. Under a search the maps close the gaps: if slots 3 and 17 of a bank match, its row 0
// shows slot 3 and row 1 shows slot 17.
void QMBankMgrComponent::refreshTables()
{
    bankRows.clear();
    patchRows.clear();
    visibleBankCount = 0;
    const int bankCount = manager->getBankCount();
    if (bankCount > 0) {
        patchRows.resize(bankCount);
        if (isSearchActive()) {
            // Kept in a variable because toRawUTF8 points into this string, which must live until
            // the next line has used it.
            const juce::String searched = searchBar.getSearchText();
            const QMString wanted(searched.toRawUTF8());
            for (int bank = 0; bank < bankCount; ++bank) {
                const QMSmartPtr<QMMetaData> record = manager->getBankMetadata(bank);
                // A bank is listed if its own record or at least one of its slots matches. When
                // only the bank's record matches, it appears with an empty patch list.
                bool listed = record && record->matchesSearch(wanted);
                for (int slot = 0; slot < QMBankFileManager::kRowCount; ++slot) {
                    const QMSmartPtr<QMMetaData> slotRecord = manager->readSlotMetadata(bank, slot);
                    if (slotRecord && slotRecord->matchesSearch(wanted)) {
                        // The count before the insertion is the next free row, which keeps the
                        // rows consecutive.
                        patchRows[bank].set(patchRows[bank].count(), slot);
                        listed = true;
                    }
                }
                if (listed)
                    bankRows.set(visibleBankCount++, bank);
            }
        } else {
            // Without a search, row numbers and bank or slot numbers are the same.
            for (int bank = 0; bank < bankCount; ++bank) {
                bankRows.set(bank, bank);
                for (int slot = 0; slot < QMBankFileManager::kRowCount; ++slot)
                    patchRows[bank].set(slot, slot);
            }
            visibleBankCount = bankCount;
        }
    }

    // The first listed bank is selected: under a search, one the user can see (or none),
    // so nothing acts on a bank the filter hides.
    manager->clearBankSelection();
    const int first = visibleBankCount > 0 ? bankAtRow(0) : -1;
    if (first >= 0)
        manager->setBankSelected(first, true);
    manager->clearPatchSelection();
    bankTable.deselectAllRows();
    patchTable.deselectAllRows();
    // The tables ask for their row counts here, so the maps and the bank selection must be
    // finished first.
    bankTable.updateContent();
    patchTable.updateContent();
    bankPanel.setMetaData(first >= 0 ? manager->getBankMetadata(first) : QMSmartPtr<QMMetaData>());
    patchPanel.setMetaData({});
    updateControls();
}

// Without an active search this returns at once and the selection survives. With one,
// refreshTables resets the selection to the first bank, so callers should read the selected bank
// after this call, not before it.
void QMBankMgrComponent::clearSearch()
{
    if (!isSearchActive())
        return;
    searchBar.setSearchState(QMSearchBar::noSearch);
    refreshTables();
    postCommandMessage(kRepaintMessage);
}

void QMBankMgrComponent::selectSingleBank(int bank)
{
    manager->clearBankSelection();
    manager->setBankSelected(bank, true);
    // What is remembered here is the bank's index, not the row it occupies under a search.
    lastBankRow = bank;
    const int row = rowOfBank(bank);
    if (row >= 0)
        bankTable.scrollToEnsureRowIsOnscreen(row);
    bankPanel.setMetaData(manager->getBankMetadata(bank));
    // The number of patch rows depends on which bank is selected, so the lower table has to count
    // again.
    patchTable.updateContent();
}

void QMBankMgrComponent::selectSingleSlot(int slot, bool scroll)
{
    manager->clearPatchSelection();
    manager->setPatchSelected(slot, true);
    lastPatchSlot = slot;
    // A slot that the search hides is still selected, but there is no row to scroll to.
    const int row = rowOfSlot(slot);
    if (row >= 0 && scroll)
        patchTable.scrollToEnsureRowIsOnscreen(row);
}

// The light refresh after a change to the files: row maps and selection stay unless the number of
// banks has changed. Because only the number is compared, a new order of the same banks goes
// unnoticed here; moving banks needs refreshTables first. When the maps are rebuilt, the slot
// selection is lost.
void QMBankMgrComponent::showWhatFilesHold()
{
    // The model's rows follow the file; a bank it had to drop (its file gone) leaves the
    // list, so the row maps are made again when the counts no longer agree.
    if (patchRows.count() != manager->getBankCount()) {
        refreshTables();
        return;
    }
    int single = -1;
    manager->getSelectedPatchCount(&single);
    patchPanel.setMetaData(single >= 0 && manager->holdsPatch(single) ? manager->getPatchRow(single)
                                                                    : QMSmartPtr<QMMetaData>());
    bankTable.updateContent();
    patchTable.updateContent();
    updateControls();
    postCommandMessage(kRepaintMessage);
}

void QMBankMgrComponent::showBankRecord(const QMSmartPtr<QMMetaData>& record)
{
    bankPanel.setMetaData(record);
}

void QMBankMgrComponent::showPatchRecord(const QMSmartPtr<QMMetaData>& record)
{
    patchPanel.setMetaData(record);
}

// ---------------------------------------------------------------------------------------
// Controls

void QMBankMgrComponent::updateControls()
{
    // Brings buttons and panels in line with the selection. Bank actions need a selected bank.
    // Adding a patch needs exactly one bank, and an unlocked one; removing or moving patches needs
    // a selected slot as well. An active search switches all of these off, since neighbours in a
    // filtered list need not be neighbours in the bank.
    int bank = -1;
    const int selectedBanks = manager->getSelectedBankCount(&bank);
    const bool searching = isSearchActive();
    bool bankGroup = false;
    bool addPatch = false;
    bool otherPatch = false;
    if (selectedBanks > 0)
        bankGroup = !searching;
    if (selectedBanks == 1 && bank >= 0 && !isLocked(manager->getBankMetadata(bank)) && !searching) {
        addPatch = true;
        int row = -1;
        otherPatch = manager->getSelectedPatchCount(&row) > 0;
    }
    for (ButtonId id : {unloadBankButton, moveBanksUpButton, moveBanksDownButton, webButton})
        getButton(id).setEnabled(bankGroup);
    getButton(addPatchButton).setEnabled(addPatch);
    for (ButtonId id : {removePatchButton, movePatchUpButton, movePatchDownButton})
        getButton(id).setEnabled(otherPatch);

    if (bankInfoOpen)
        bankPanel.setMetaData(bank >= 0 ? manager->getBankMetadata(bank) : QMSmartPtr<QMMetaData>());
    bankViewport.setVisible(bankInfoOpen);
    int row = -1;
    manager->getSelectedPatchCount(&row);
    // The panel gets a record only for a slot that holds a patch; for an empty one it gets none
    // and can show its empty text.
    patchPanel.setMetaData(row >= 0 && manager->holdsPatch(row) ? manager->getPatchRow(row)
                                                              : QMSmartPtr<QMMetaData>());
    patchViewport.setVisible(patchInfoOpen);

    bankTable.updateContent();
    bankTable.repaint();
    patchTable.repaint();
    // The width of each table depends on whether its panel is open, so the layout has to follow
    // the flags.
    resized();
}

// JUCE calls this when the look and feel changes, and the constructor posts a message for the
// first run. List boxes and scroll bars look up colour ids of their own, so the window's colours
// are copied to them. The button images are tinted with these colours and must be made again as
// well.
void QMBankMgrComponent::lookAndFeelChanged()
{
    // The cast gives both entries one pointer type, which the braced list needs: the patch table
    // is of a derived class.
    for (juce::TableListBox* table : {&bankTable, static_cast<juce::TableListBox*>(&patchTable)}) {
        table->setColour(juce::ListBox::backgroundColourId, findColour(patchEditorBackgroundColourId));
        table->setColour(juce::ListBox::textColourId, findColour(patchEditorForegroundColourId));
        table->setColour(juce::ListBox::outlineColourId, findColour(highlightEdgeColourId));
    }
    const auto colourBars = [this](juce::ScrollBar& bar) {
        bar.setColour(juce::ScrollBar::thumbColourId, findColour(sliderKnobColourId));
        bar.setColour(juce::ScrollBar::backgroundColourId, findColour(sliderForegroundColourId));
    };
    colourBars(bankTable.getVerticalScrollBar());
    colourBars(bankTable.getHorizontalScrollBar());
    colourBars(patchTable.getVerticalScrollBar());
    colourBars(patchTable.getHorizontalScrollBar());
    colourBars(bankViewport.getVerticalScrollBar());
    colourBars(patchViewport.getVerticalScrollBar());
    loadButtonImages();
    lockImage = QMInterfaceLibGlobals::getInstance()->getImage(QMIcon::lockedContent);
    repaint();
}

void QMBankMgrComponent::loadButtonImages()
{
    const juce::Colour face = findColour(buttonFaceColourId);
    const juce::Colour tint = findColour(buttonIconTintColourId);
    const auto setImage = [&](ButtonId id, int number) {
        const juce::Image icon = QMInterfaceLibGlobals::getInstance()->getImage(number);
        const juce::Image image = QMLookAndFeel::tintImage(icon, face, tint);
        // The first false keeps the button from taking the size of its picture, because resized
        // sets the bounds. Normal, hover and pressed use the same image; only the pressed one gets
        // the overlay.
        getButton(id).setImages(false, true, true, image, 1.0f, {}, image, 1.0f, {}, image, 1.0f, kPressedOverlay);
    };
    setImage(addBankButton, QMIcon::add);
    setImage(unloadBankButton, QMIcon::remove);
    setImage(webButton, QMIcon::web);
    setImage(moveBanksUpButton, QMIcon::tabUp);
    setImage(moveBanksDownButton, QMIcon::tabDown);
    setImage(helpButton, QMIcon::help);
    setImage(addPatchButton, QMIcon::add);
    setImage(removePatchButton, QMIcon::remove);
    setImage(movePatchUpButton, QMIcon::tabUp);
    setImage(movePatchDownButton, QMIcon::tabDown);
    // The info toggles show "show" while closed and "hide" while open.
    for (ButtonId id : {showBankInfoButton, showPatchInfoButton}) {
        const juce::Image show =
            QMLookAndFeel::tintImage(QMInterfaceLibGlobals::getInstance()->getImage(QMIcon::showInfo), face, tint);
        const juce::Image hide =
            QMLookAndFeel::tintImage(QMInterfaceLibGlobals::getInstance()->getImage(QMIcon::hideInfo), face, tint);
        // The picture is chosen from the flag, so this method has to run after the flag has
        // changed, as buttonClicked does.
        const bool open = id == showBankInfoButton ? bankInfoOpen : patchInfoOpen;
        const juce::Image& image = open ? hide : show;
        getButton(id).setImages(false, true, true, image, 1.0f, {}, image, 1.0f, {}, image, 1.0f, kPressedOverlay);
    }
}

void QMBankMgrComponent::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    g.setColour(findColour(panelBackgroundUpperColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 10.0f);

    // The patches' title bar hangs below the bank table, so it moves with the split between the
    // two halves.
    const float patchBarY = static_cast<float>(bankTable.getBottom() + 2);
    for (const float y : {2.0f, patchBarY}) {
        g.setGradientFill(juce::ColourGradient(juce::Colours::transparentBlack, 3.0f, y, juce::Colours::black, 3.0f,
                                               y + 29.0f, false));
        g.fillRoundedRectangle(3.0f, y, w - 3.0f, 29.0f, 15.0f);
    }
    g.setColour(juce::Colour(static_cast<juce::uint32>(kTitleColour)));
    g.setFont(titleFont());
    // The titles are placed beside the buttons, so they rely on the bounds set in resized. The gap
    // of 2 is also part of the title width worked out there; the two must agree.
    g.drawText(kBanksTitle, getButton(webButton).getRight() + 2, 3, 100, 27, juce::Justification::centredLeft, true);
    g.drawText(kPatchesTitle, getButton(removePatchButton).getRight() + 2, bankTable.getBottom() + 3, 125, 27,
               juce::Justification::centredLeft, true);
    g.setColour(findColour(highlightEdgeColourId));
    g.drawRoundedRectangle(1.0f, 1.0f, w - 2.0f, h - 2.0f, 10.0f, 2.0f);
}

void QMBankMgrComponent::resized()
{
    // Each half has a title strip with its table below. In a window of 812 by 600 with both panels
    // open, the bank table covers y = 33 to 300 and the patch table 333 to 594. There b is 400: a
    // table runs from x = 6 to 402 and its viewport from 406 to 806, which leaves a margin of 6 on
    // either side.
    const int W = getWidth();
    const int H = getHeight();
    const double half = H / 2.0;
    const int b = (W - 12) / 2;

    bankTable.setBounds(6, 33, bankInfoOpen ? b - 4 : W - 12, static_cast<int>(half - 33));
    patchTable.setBounds(6, static_cast<int>(half + 33), patchInfoOpen ? b - 4 : W - 12, static_cast<int>(half - 39));

    bankViewport.setBounds(b + 6, bankTable.getY(), b, bankTable.getHeight());
    patchViewport.setBounds(b + 6, patchTable.getY(), b, patchTable.getHeight());
    // The panels are first set back to the size of their places. fitPanels never goes below a
    // panel's current height, so without this a panel that had once grown could not shrink again.
    bankPanel.setBounds(0, 0, b, bankTable.getHeight());
    patchPanel.setBounds(0, 0, b - 4, patchTable.getHeight());
    fitPanels();

    const int Y = bankTable.getY();
    getButton(addBankButton).setBounds(3, Y - 31, 29, 29);
    getButton(unloadBankButton).setBounds(33, Y - 31, 29, 29);
    getButton(webButton).setBounds(63, Y - 31, 29, 29);
    getButton(moveBanksDownButton).setBounds(W - 31, Y - 13, 25, 11);
    getButton(moveBanksUpButton).setBounds(W - 31, Y - 26, 25, 11);
    getButton(showBankInfoButton).setBounds(W - 67, Y - 27, 33, 25);
    getButton(helpButton).setBounds(W - 88, Y - 27, 19, 19);
    // The help button's place is kept whether the setting shows the button or not.
    const int titleRight = getButton(webButton).getRight() + 2
                           + static_cast<int>(std::ceil(titleFont().getStringWidthFloat(kBanksTitle)));
    const int searchX = titleRight + kSearchBarGap;
    // If the title ended at x = 160 in a window 300 wide, the help button would start at 212 and
    // the bar would get 212 - 3 - 163 = 46 pixels. That is less than the minimum of 60, so the bar
    // would be hidden.
    const int searchWidth = std::min(getButton(helpButton).getX() - kSearchBarGap - searchX, kSearchBarMaxWidth);
    searchBar.setVisible(searchWidth >= kSearchBarMinWidth);
    if (searchWidth >= kSearchBarMinWidth)
        searchBar.setBounds(searchX, Y - 29, searchWidth, 27);

    const int P = patchTable.getY();
    getButton(addPatchButton).setBounds(3, P - 31, 29, 29);
    getButton(removePatchButton).setBounds(33, P - 31, 29, 29);
    getButton(movePatchDownButton).setBounds(W - 31, P - 13, 25, 11);
    getButton(movePatchUpButton).setBounds(W - 31, P - 27, 25, 11);
    getButton(showPatchInfoButton).setBounds(W - 67, P - 28, 33, 25);
}

// Gives each panel the height its content needs, and at least that of its viewport. If a
// description ends at 350 in a viewport 267 high, the panel becomes 350 high and scrolls.
void QMBankMgrComponent::fitPanels()
{
    for (auto* pair : {&bankViewport, &patchViewport}) {
        QMMetadataComponent& panel = pair == &bankViewport ? bankPanel : patchPanel;
        // A panel whose content is taller than its viewport scrolls; its content ends
        // below the description.
        const int content = std::max(panel.getHeight(), panel.getDescriptionBottom());
        if (content > pair->getHeight()) {
            // The vertical scroll bar covers part of the viewport. Without the narrower width the
            // panel's right edge would lie out of reach, since horizontal scrolling is off.
            panel.setSize(pair->getWidth() - pair->getScrollBarThickness(), content);
        } else {
            // The content fits, but a bar may still be showing from before; its width is left free
            // until it is gone.
            const int width = pair->isVerticalScrollBarShown() && pair->getVerticalScrollBar().isVisible()
                                  ? pair->getWidth() - pair->getScrollBarThickness()
                                  : panel.getWidth();
            panel.setSize(width, std::max(panel.getHeight(), pair->getHeight()));
        }
    }
}

void QMBankMgrComponent::handleCommandMessage(int commandId)
{
    // Messages posted with postCommandMessage arrive here from the message loop, after the code
    // that posted them has returned. Unknown numbers are ignored.
    switch (commandId) {
    case kLayoutMessage:
        resized();
        break;
    case kRepaintMessage:
        bankTable.repaint();
        patchTable.repaint();
        bankPanel.repaint();
        patchPanel.repaint();
        break;
    case kLookAndFeelMessage:
        lookAndFeelChanged();
        break;
    case kHelpButtonsMessage:
        // Without a settings store the help button stays hidden. The same message then goes on to
        // both panels, so that they can follow the setting too.
        getButton(helpButton).setVisible(settings != nullptr && settings->getBoolValue("show_help_buttons"));
        bankPanel.postCommandMessage(kHelpButtonsMessage);
        patchPanel.postCommandMessage(kHelpButtonsMessage);
        break;
    case kFitPanelsMessage:
        fitPanels();
        break;
    default:
        break;
    }
}

bool QMBankMgrComponent::keyPressed(const juce::KeyPress& key)
{
    // The window uses keys only to listen for the image tool's word; every key goes on to
    // the parent as well, unless it completed the word.
    if (key.getKeyCode() == juce::KeyPress::deleteKey) {
        typedText.clear();
        return false;
    }
    const juce::juce_wchar character = key.getTextCharacter();
    // Keys that give no printable character are passed on without touching the text collected so
    // far.
    if (character < ' ')
        return false;
    typedText += juce::String::charToString(character);
    const juce::String word(kImageToolWord);
    // Keeps just the latest characters, as many as the word has. If the word were "abcd", typing
    // "xabcd" would leave "xabc" and then "abcd", which matches: wrong letters in front do no
    // harm.
    if (typedText.length() > word.length())
        typedText = typedText.getLastCharacters(word.length());
    if (typedText == word) {
        typedText.clear();
        runImageTool();
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Buttons

void QMBankMgrComponent::buttonClicked(juce::Button* button)
{
    if (button == &getButton(addBankButton)) {
        addOrCreateBank();
    } else if (button == &getButton(unloadBankButton)) {
        unloadSelectedBanks();
    } else if (button == &getButton(webButton)) {
        showWebMenu();
    } else if (button == &getButton(showBankInfoButton)) {
        bankInfoOpen = !bankInfoOpen;
        // JUCE has flipped the button already; setting it from the flag keeps the two equal. A
        // notification here would call this method again.
        button->setToggleState(bankInfoOpen, juce::dontSendNotification);
        loadButtonImages();
        updateControls();
    } else if (button == &getButton(showPatchInfoButton)) {
        patchInfoOpen = !patchInfoOpen;
        button->setToggleState(patchInfoOpen, juce::dontSendNotification);
        loadButtonImages();
        updateControls();
    } else if (button == &getButton(moveBanksUpButton) || button == &getButton(moveBanksDownButton)) {
        // -1 moves towards the top, 1 towards the bottom. The order of the banks changes, so the
        // row maps are made again, and the selection has to be carried across that.
        manager->shiftSelectedBanks(button == &getButton(moveBanksUpButton) ? -1 : 1);
        refreshTablesKeepingSelection();
    } else if (button == &getButton(movePatchUpButton) || button == &getButton(movePatchDownButton)) {
        // Patches move between the slots of one bank while the slot numbers stay as they are, so
        // the lighter refresh is enough.
        manager->shiftSelectedPatches(button == &getButton(movePatchUpButton) ? -1 : 1);
        showWhatFilesHold();
    } else if (button == &getButton(helpButton)) {
        QMInterfaceLibGlobals::getInstance()->openHelpPage(kHelpKey);
    } else if (button == &getButton(addPatchButton)) {
        addPatchFromFile();
    } else if (button == &getButton(removePatchButton)) {
        removeSelectedPatches();
    }
}

void QMBankMgrComponent::refreshTablesKeepingSelection()
{
    // The row maps follow the new bank order; the moved banks stay selected.
    std::vector<int> selected;
    // The flags have to be collected now, because refreshTables clears them.
    for (int bank = 0; bank < manager->getBankCount(); ++bank)
        if (manager->isBankSelected(bank))
            selected.push_back(bank);
    int patchRow = -1;
    manager->getSelectedPatchCount(&patchRow);
    refreshTables();
    manager->clearBankSelection();
    for (const int bank : selected)
        manager->setBankSelected(bank, true);
    // A slot belongs to the one bank shown, so it is restored only if a single bank was selected.
    // At most one slot comes back; a selection of several is not kept.
    if (patchRow >= 0 && selected.size() == 1)
        manager->setPatchSelected(patchRow, true);
    showWhatFilesHold();
}

void QMBankMgrComponent::showWebMenu()
{
    juce::PopupMenu menu;
    menu.addItem(kForumItem, "Media Share Forum");
    menu.addItem(kDownloadsItem, "Media Downloads");
    // The callback uses nothing of this window, so it needs no check that the window is still
    // open. A menu closed without a choice matches neither item.
    QMDialogs::showMenu(menu, &getButton(webButton), [](int chosen) {
        if (chosen == kForumItem)
            QMInterfaceLibGlobals::getInstance()->openUrlForKey("app_media_share_forum_url");
        else if (chosen == kDownloadsItem)
            QMInterfaceLibGlobals::getInstance()->openUrlForKey("app_media_download_url");
    });
}

void QMBankMgrComponent::addOrCreateBank()
{
    // Done first, so that the new bank cannot end up hidden by a search.
    clearSearch();
    juce::PopupMenu menu;
    menu.addItem(kLoadBankItem, "Load Bank File...");
    menu.addItem(kCreateBankItem, "Create New Bank...");
    // The menu and then the file chooser answer later, and the window may be closed in between.
    // The pointer turns null in that case, and both callbacks test it.
    juce::Component::SafePointer<QMBankMgrComponent> self(this);
    QMDialogs::showMenu(menu, &getButton(addBankButton), [self](int item) {
        if (self == nullptr || (item != kLoadBankItem && item != kCreateBankItem))
            return;
        const juce::String start = self->settings != nullptr ? self->settings->getStringValue(kBankFolderKey) : "";
        const juce::File initial = start.isNotEmpty() ? juce::File(start) : juce::File();
        // A cancelled chooser hands over an empty file, which ends the action here.
        const auto take = [self, item](const juce::File& chosen) {
            if (self != nullptr && chosen != juce::File())
                self->takeBankFile(item, chosen);
        };
        if (item == kLoadBankItem)
            QMDialogs::chooseFile(QMDialogs::FileMode::open, "Choose a Velmora bank file to load", initial,
                                  "*.qm_vlbank", take);
        else
            QMDialogs::chooseFileToSave("Choose a Velmora bank file to create", initial, "*.qm_vlbank",
                                        {QMBankFileManager::kBankExtension, true}, take);
    });
}

void QMBankMgrComponent::takeBankFile(int item, const juce::File& chosen)
{
    juce::File file = chosen;
    // A new bank always gets the bank extension. This replaces another extension instead of adding
    // to it, so a file called "set.v2" loses its "v2". It happens before the check below, which
    // must compare the final name.
    if (item == kCreateBankItem && !file.hasFileExtension(QMBankFileManager::kBankExtension))
        file = file.withFileExtension(QMBankFileManager::kBankExtension);
    // Here the folder is stored, whereas importPatchFile stores the path of the file itself. It is
    // remembered even if the bank is refused below.
    if (settings != nullptr)
        settings->setStringValue(kBankFolderKey, file.getParentDirectory().getFullPathName());
    if (manager->isBankLoaded(file)) {
        refuse(kAlreadyLoaded);
        return;
    }
    // The count as position places the bank after the existing ones.
    const int position = manager->getBankCount();
    juce::Component::SafePointer<QMBankMgrComponent> self(this);
    // The result passed in is ignored: whether the bank arrived is seen from the manager's list.
    // The file is captured by value, because the callback may run after this method has returned.
    const auto loaded = [self, file](bool) {
        if (self == nullptr)
            return;
        // Has to come before the selection below, because it rebuilds the row maps and resets the
        // selection to the first bank.
        self->refreshTables();
        // The bank that was added, wherever it ended up (it is there even when only the
        // state could not be saved).
        for (int bank = 0; bank < self->manager->getBankCount(); ++bank)
            if (juce::File(self->manager->getBankPath(bank)) == file)
                self->selectSingleBank(bank);
        self->updateControls();
    };
    // A new bank replaces a file of that name only once it has been made and opened.
    if (item == kCreateBankItem)
        manager->loadNewBank(position, file, loaded);
    else
        manager->loadBank(position, file, loaded);
}

void QMBankMgrComponent::unloadSelectedBanks()
{
    clearSearch();
    int topmost = -1;
    // Runs from the last bank to the first, so unloading one does not shift the indexes still to
    // be visited. 'topmost' ends up as the lowest index unloaded: with 2 and 3 selected out of
    // five banks, 3 goes first, then 2, and bank 1 is selected afterwards.
    for (int bank = manager->getBankCount() - 1; bank >= 0; --bank) {
        if (manager->isBankSelected(bank)) {
            manager->unloadBank(bank);
            topmost = bank;
        }
    }
    refreshTables();
    const int above = topmost - 1;
    // Bank indexes above the topmost unloaded bank did not move.
    if (topmost > 0 && above < manager->getBankCount()) {
        selectSingleBank(above);
        bankTable.scrollToEnsureRowIsOnscreen(rowOfBank(above));
    }
    updateControls();
}

void QMBankMgrComponent::addPatchFromFile()
{
    clearSearch();
    int bank = -1;
    // Checked again after clearSearch, which may have changed the selection.
    if (manager->getSelectedBankCount(&bank) != 1 || bank < 0)
        return;
    const juce::String start = settings != nullptr ? settings->getStringValue(kPatchFolderKey) : "";
    juce::Component::SafePointer<QMBankMgrComponent> self(this);
    QMDialogs::chooseFile(QMDialogs::FileMode::open, "Choose a Velmora patch file to load",
                          start.isNotEmpty() ? juce::File(start) : juce::File(), "*.qm_patch;*.qm_vlpatch",
                          [self](const juce::File& chosen) {
                              // A cancelled chooser gives a file that does not exist, so this test
                              // covers that case too.
                              if (self != nullptr && chosen.existsAsFile())
                                  self->importPatchFile(chosen);
                          });
}

void QMBankMgrComponent::importPatchFile(const juce::File& file)
{
    std::vector<uint8_t> bytes;
    if (!QMPatchFile::readFile(file, bytes)) {
        QMDialogs::showMessage(QMDialogs::Icon::warning, "Load Patch File", "Error:  Could not read the file.", this);
        return;
    }
    // Stored once the file could be read, before it is known whether it holds a patch.
    if (settings != nullptr)
        settings->setStringValue(kPatchFolderKey, file.getFullPathName());
    QMSmartPtr<QMMetaData> record;
    std::vector<uint8_t> stored;
    if (!QMBankFileManager::splitPatchFile(bytes, true, record, stored)) {
        QMDialogs::showMessage(QMDialogs::Icon::warning, "Load Patch File", "Error:  The file holds no patch.", this);
        return;
    }
    // A patch file may come without metadata. The slot then gets an empty record, so that patch
    // and record are still written together.
    if (!record)
        record = QMSmartPtr<QMMetaData>(new QMMetaData());
    int slot = -1;
    // The model writes the patch and its record in one rewrite, into the first empty slot
    // ("Bank Full" is shown when there is none).
    if (manager->addPatchToSelectedBank(record, stored, &slot) == QMBankFileManager::kStatusDone) {
        // The model picks the slot and returns it through the pointer, so it can be selected and
        // shown only after the write.
        selectSingleSlot(slot);
        patchPanel.setMetaData(manager->getPatchRow(slot));
    } else {
        patchPanel.setMetaData({});
    }
    showWhatFilesHold();
}

void QMBankMgrComponent::removeSelectedPatches()
{
    juce::Component::SafePointer<QMBankMgrComponent> self(this);
    QMDialogs::askOkCancel(QMDialogs::Icon::warning, "Delete Patches",
                           "All selected patches will be permanently lost.  Do you wish to proceed?", "Yes", "No",
                           this, [self](bool yes) {
                               if (self == nullptr || !yes)
                                   return;
                               self->manager->removeSelectedPatches();
                               // Needed in addition to clearSearch, which does nothing when no
                               // search is active.
                               self->showWhatFilesHold();
                               self->clearSearch();
                           });
}

void QMBankMgrComponent::searchBarStateChanged(QMSearchBar*)
{
    // Each change of the search rebuilds the maps, which also moves the selection to the first
    // bank that is still listed.
    refreshTables();
    updateControls();
    postCommandMessage(kRepaintMessage);
}

// ---------------------------------------------------------------------------------------
// Metadata panels

void QMBankMgrComponent::patchPanelChanged(void* context, int, int, int, int, int, int)
{
    auto* self = static_cast<QMBankMgrComponent*>(context);
    const QMSmartPtr<QMMetaData> record = self->patchPanel.getMetaData();
    // An edit goes into the slot whose record it is, which is not always the selected row:
    // the panel finishes an edit before it shows another row's record, and a patch dragged
    // over the table has selected the row under it by then.
    int slot = -1;
    // The record is recognised by its address, not its content: the panel edits the very object
    // that the manager keeps for the row. The loop stops at the first match; a null record matches
    // nothing.
    for (int row = 0; record && row < QMBankFileManager::kRowCount && slot < 0; ++row)
        if (self->manager->getPatchRow(row).get() == record.get())
            slot = row;
    if (slot >= 0) {
        // Must be read before the write, which selects the slot itself.
        const bool selected = self->manager->isPatchSelected(slot);
        if (self->manager->writeSlotMetadataToSelectedBank(slot, record) != QMBankFileManager::kStatusDone) {
            // The edit did not reach the file: show the record the file holds.
            self->manager->refreshRows();
            self->showWhatFilesHold();
        } else if (!selected) {
            // The write selects its row; the selection stays the user's.
            self->manager->setPatchSelected(slot, false);
        }
    }
    self->postCommandMessage(kRepaintMessage);
    self->patchPanel.updateLockState();
}

// Called when the user has edited the bank's record. Unlike the slot edit above, it takes the
// selected bank as the one edited and does nothing unless exactly one is selected. The edit may
// have changed the bank's lock, which is why the patch panel and the buttons are updated as well.
void QMBankMgrComponent::bankPanelChanged(void* context, int, int, int, int, int, int)
{
    auto* self = static_cast<QMBankMgrComponent*>(context);
    int bank = -1;
    if (self->manager->getSelectedBankCount(&bank) == 1 && bank >= 0) {
        if (self->manager->writeBankMetadataToFile(bank) != QMBankFileManager::kStatusDone) {
            // The write failed, so the record is taken from the file again and the edit is dropped
            // from view.
            self->manager->reloadBankMetadata(bank);
            self->showWhatFilesHold();
            // The call above may have removed the bank from the list, so its index is tested
            // before it is used again.
            if (bank < self->manager->getBankCount())
                self->bankPanel.setMetaData(self->manager->getBankMetadata(bank));
        }
        int row = -1;
        self->manager->getSelectedPatchCount(&row);
        if (row >= 0)
            self->patchPanel.setMetaData(self->manager->getPatchRow(row));
    }
    self->postCommandMessage(kRepaintMessage);
    self->patchPanel.updateLockState();
    self->updateControls();
}

// ---------------------------------------------------------------------------------------
// Drops from synth strips

bool QMBankMgrComponent::isInterestedInDragSource(const SourceDetails& details)
{
    // While JUCE looks for a target, the details may still carry the position of the last
    // target it found: where the pointer is comes from the pointer itself.

    const juce::Point<int> pointer =
        getLocalPoint(nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt());
    // JUCE asks this again and again while something is dragged over the window. Other kinds of
    // drags, and points outside the patch table, are turned down.
    if (details.description.toString() != kStripDragDescription || !patchTable.getBounds().contains(pointer))
        return false;
    // The slot under the pointer becomes the selected row while the patch hovers.
    const int slot = slotAtRow(patchRowAt(pointer));
    int current = -1;
    manager->getSelectedPatchCount(&current);
    // Acts only when the pointer has reached another slot, so the panels and the layout are not
    // redone for each small movement.
    if (slot >= 0 && slot != current) {
        // The row is under the pointer already: scrolling a row only partly shown into
        // view would move another row under the pointer, and the drop would land there.
        selectSingleSlot(slot, false);
        if (patchInfoOpen)
            patchPanel.setMetaData(manager->holdsPatch(slot) ? manager->getPatchRow(slot) : QMSmartPtr<QMMetaData>());
        updateControls();
    }
    // True even where no slot lies under the pointer, for instance below the last row: the drop
    // then still arrives, and the user is told to choose a slot.
    return true;
}

// Shows the message and nothing more; the caller still has to stop what it was doing.
void QMBankMgrComponent::refuse(const juce::String& text)
{
    QMDialogs::showMessage(QMDialogs::Icon::warning, kAborted, text, this);
}

// Finds the slot a drop is meant for. On failure it has already told the user why, so a caller
// that gets -1 just returns.
int QMBankMgrComponent::dropTargetSlot(juce::Point<int> windowPosition)
{
    int bank = -1;
    if (manager->getSelectedBankCount(&bank) != 1 || bank < 0) {
        refuse(kSelectBankFirst);
        return -1;
    }
    // A bank without a record is refused like a locked one; isLocked alone would let it pass.
    if (!manager->getBankMetadata(bank) || isLocked(manager->getBankMetadata(bank))) {
        refuse(kLockedBank);
        return -1;
    }
    // The slot the patch was dropped on, looked up through the rows shown, so a drop under
    // a search lands where the user saw it land.
    const int slot = slotAtRow(patchRowAt(windowPosition));
    if (slot < 0) {
        refuse(kDropOnSlot);
        return -1;
    }
    return slot;
}

void QMBankMgrComponent::itemDropped(const SourceDetails& details)
{
    if (details.description.toString() != kStripDragDescription ||
        !patchTable.getBounds().contains(details.localPosition))
        return;
    const int slot = dropTargetSlot(details.localPosition);
    if (slot < 0)
        return;
    int bank = -1;
    manager->getSelectedBankCount(&bank);

    QMSmartPtr<QMRiffPacker> tree;
    // The drag must come from a patch display. Any other source leaves the tree null and is
    // refused below.
    if (auto* editor = dynamic_cast<QMPatchDisplayComponent*>(details.sourceComponent.get()))
        tree = editor->createPatchFileRiff();
    QMSmartPtr<QMMetaData> record;
    std::vector<uint8_t> stored;
    if (!tree || !QMBankFileManager::splitPatchFile(QMPatchFile::pack(tree, false), false, record, stored)) {
        refuse(kNoPatchDragged);
        return;
    }
    if (!record)
        record = QMSmartPtr<QMMetaData>(new QMMetaData());

    // The search is cleared only now that the target is known; the bank dropped on stays
    // the selected one.
    const juce::String bankPath = manager->getBankPath(bank);
    // refreshTables resets the selection, so the bank is selected again by its index, which is
    // still right because no bank has moved. The slot number also holds, since it was taken from
    // the row before the map changed.
    if (isSearchActive()) {
        searchBar.setSearchState(QMSearchBar::noSearch);
        refreshTables();
        selectSingleBank(bank);
        postCommandMessage(kRepaintMessage);
    }
    selectSingleSlot(slot);
    updateControls();

    // Three cases: an empty slot is written at once, a locked patch is refused, and an unlocked
    // one is overwritten only after the user agrees.
    if (!manager->holdsPatch(slot)) {
        writeDroppedPatch(bankPath, slot, record, stored);
        return;
    }
    if (isLocked(manager->getPatchRow(slot))) {
        refuse(kLockedSlot);
        return;
    }
    // The question is answered later, so the callback keeps copies of the patch bytes and the
    // bank's path and shares the record. An index could mean another bank by then.
    juce::Component::SafePointer<QMBankMgrComponent> self(this);
    QMDialogs::askOkCancel(QMDialogs::Icon::warning, "Drop Patch to Bank",
                           "This operation will overwrite the current patch, with no possibility of recovery.  Do "
                           "you wish to proceed?",
                           "Yes", "No", this, [self, bankPath, slot, record, stored](bool yes) {
                               if (self != nullptr && yes)
                                   self->writeDroppedPatch(bankPath, slot, record, stored);
                           });
}

void QMBankMgrComponent::writeDroppedPatch(const juce::String& bankPath, int slot,
                                           const QMSmartPtr<QMMetaData>& record, const std::vector<uint8_t>& stored)
{
    // The answer may come after the selection moved on: the patch goes only into the bank
    // it was dropped on.
    int bank = -1;
    // Compared by path because a bank's index changes when banks are moved or unloaded.
    if (manager->getSelectedBankCount(&bank) != 1 || bank < 0 || manager->getBankPath(bank) != bankPath) {
        refuse(kSelectBankFirst);
        return;
    }
    if (manager->writeSlotToSelectedBank(slot, record, stored) == QMBankFileManager::kStatusDone) {
        selectSingleSlot(slot);
        patchPanel.setMetaData(manager->getPatchRow(slot));
    } else {
        patchPanel.setMetaData({});
    }
    showWhatFilesHold();
}

// ---------------------------------------------------------------------------------------
// The picture tool: one picture cut into 64 bands, one per slot, from the top.

void QMBankMgrComponent::runImageTool()
{
    int bank = -1;
    // Checked before the file chooser opens, so nobody picks a picture in vain. subdivideImage
    // checks again, as the selection may change while the chooser is open.
    if (manager->getSelectedBankCount(&bank) != 1 || bank < 0) {
        refuse(kSelectBankFirst);
        return;
    }
    if (isLocked(manager->getBankMetadata(bank))) {
        refuse(kLockedBank);
        return;
    }
    juce::Component::SafePointer<QMBankMgrComponent> self(this);
    QMDialogs::chooseFile(QMDialogs::FileMode::open, "Choose an image file to subdivide", juce::File(),
                          "*.png;*.jpg;*.jpeg;*.gif", [self](const juce::File& chosen) {
                              if (self != nullptr && chosen.existsAsFile())
                                  self->subdivideImage(chosen);
                          });
}

QMImageLoading::Decoded QMBankMgrComponent::loadToolPicture(const juce::File& file, QMImageLoading::Limits limits)
{
    return QMImageLoading::loadFile(file, limits);
}

juce::Image QMBankMgrComponent::pictureBand(const juce::Image& picture, int slot, int rows)
{
    // An invalid picture or a slot outside the rows gives a null image.
    if (!picture.isValid() || rows < 1 || slot < 0 || slot >= rows)
        return {};
    // Band edges spread over the whole height, each at least one pixel high, so a picture
    // lower than the number of rows still gives every slot a band.
    const int height = picture.getHeight();
    const int top = std::min(height - 1, static_cast<int>(int64_t{slot} * height / rows));
    const int bottom = std::max(top + 1, static_cast<int>(int64_t{slot + 1} * height / rows));
    // The band is stretched to the fixed picture size, whatever its own proportions.
    return picture.getClippedImage({0, top, picture.getWidth(), bottom - top})
        .rescaled(kPictureWidth, kPictureHeight, juce::Graphics::mediumResamplingQuality);
}

void QMBankMgrComponent::subdivideImage(const juce::File& file)
{
    int bank = -1;
    if (manager->getSelectedBankCount(&bank) != 1 || bank < 0 || isLocked(manager->getBankMetadata(bank))) {
        refuse(kLockedBank);
        return;
    }
    // Through the program's own loader, whose readers refuse a damaged or oversized file
    // whole: JUCE's would show part of a damaged one (or fall over on it), and every slot
    // would keep a band of it.
    const QMImageLoading::Decoded picture = loadToolPicture(file);
    if (picture.refusal != QMImageLoading::Refusal::none) {
        refuse(juce::String(kNotAPicture) + " It is " + QMImageLoading::describe(picture.refusal) + ".");
        return;
    }
    const juce::Image& image = picture.image;
    const int rows = QMBankFileManager::kRowCount;
    int written = 0;
    // Tells "no slot could take a picture" apart from "a write failed": only the first gets its
    // own message below.
    bool anyTarget = false;
    for (int slot = 0; slot < rows; ++slot) {
        // Only slots that hold a patch take a picture, and never a locked one.
        const QMSmartPtr<QMMetaData> record = manager->getPatchRow(slot);
        if (!record || !manager->holdsPatch(slot) || record->isLocked())
            continue;
        anyTarget = true;
        const juce::Image band = pictureBand(image, slot, rows);
        // The change is made on a copy, so the record shown in the row stays as it was if the
        // write fails.
        QMSmartPtr<QMMetaData> changed(new QMMetaData(*record));
        changed->setImageChunk(writeImageToRiff(band));
        if (manager->writeSlotMetadataToSelectedBank(slot, changed) != QMBankFileManager::kStatusDone)
            break; // shown by the model; the rest would fail the same way
        ++written;
    }
    // The tool selects nothing: each write selected its row.
    manager->clearPatchSelection();
    if (!anyTarget)
        refuse(kNoPictureRows);
    // Read again from the file even after a run that broke off: the slots written before the
    // failure keep their new pictures and must be shown with them.
    manager->refreshRows();
    showWhatFilesHold();
}

} // namespace quillmere
