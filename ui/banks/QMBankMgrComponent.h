#pragma once
// The bank librarian's window content: the bank table above the patch table, a metadata
// panel beside each, the search field and a row of buttons for each table. It works on the
// shared librarian model and shows what the bank files hold: after every change that went
// to disk (or failed to) the tables are filled again from the model, whose rows follow the
// files, and every failure is shown (the model's alerts go through the dialog seam).
//
// Patches come in from patch files ("ADD PATCH") and from synth strips dragged onto the
// patch table (description "qm_renderer_patch", the source component being the strip's
// patch editor, whose patch file tree is taken); they leave as patch rows dragged onto a
// strip ("QMBankItemSelectComponent_patchData").
//
// While a search is on, both tables show only what matches and nothing is changed that
// the user cannot see: the selected bank is always a listed one, a drop lands in the slot
// it was dropped on or is refused with a message.
// Message thread only.

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "banks/QMBankFileManager.h"
#include "foundation/QMMap.h"
#include "foundation/QMMetaData.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"
#include "foundation/QMXmlElement.h"
#include "ui/banks/QMBankItemSelectComponent.h"
#include "ui/banks/QMBankSelectComponent.h"
#include "ui/banks/QMDropListTable.h"
#include "ui/toolkit/QMDragDropContainerComponent.h"
#include "ui/toolkit/QMImageLoading.h"
#include "ui/toolkit/QMMetadataComponent.h"
#include "ui/toolkit/QMSearchBar.h"

namespace quillmere {

class QMAppPersistentProps;

class QMBankMgrComponent : public QMDragDropContainerComponent,
                           public juce::DragAndDropTarget,
                           public juce::Button::Listener,
                           public QMSearchBar::Listener,
                           public juce::TableHeaderComponent::Listener {
public:
    static constexpr int kLayoutMessage = 16407;
    static constexpr int kRepaintMessage = 16409;
    static constexpr int kLookAndFeelMessage = 16422;
    static constexpr int kHelpButtonsMessage = 16427;
    static constexpr int kFitPanelsMessage = 16428;

    static constexpr const char* kStripDragDescription = "qm_renderer_patch";
    static constexpr const char* kHelpKey = "QMBankMgrComponent";
    static constexpr const char* kBankFolderKey = "default_vlbank_file_path";
    static constexpr const char* kPatchFolderKey = "default_patch_file_path";
    // Typed into the window, it runs the tool that cuts a picture into 64 slot pictures.
    static constexpr const char* kImageToolWord = "slicephoto";

    enum ButtonId {
        addBankButton,
        unloadBankButton,
        webButton,
        showBankInfoButton,
        moveBanksUpButton,
        moveBanksDownButton,
        helpButton,
        addPatchButton,
        removePatchButton,
        movePatchUpButton,
        movePatchDownButton,
        showPatchInfoButton,
        buttonCount
    };

    // Called with its context when a filled slot is double-clicked; the slot is then the
    // librarian's single selected row.
    using PatchLoadCallback = void (*)(void* context);

    QMBankMgrComponent(QMAppPersistentProps* settings, QMSmartPtr<QMBankFileManager> manager);
    ~QMBankMgrComponent() override;

    // "bank_mgr_settings": which panels are open and the column widths.
    QMSmartPtr<QMXmlElement> createSettings() const;
    void restoreSettings(QMSmartPtr<QMXmlElement> element);

    // What "bank_mgr_settings" holds, read and written without a window. A width is taken
    // only from a number between 1 and kMaxColumnWidth - 1; 0 stands for none.
    static constexpr int kMaxColumnWidth = 100000;
    struct Settings {
        bool hasVisibility = false;
        bool bankInfoOpen = false;
        bool patchInfoOpen = false;
        bool hasBankTable = false;
        int bankNameWidth = 0;
        int bankAuthorWidth = 0;
        bool hasItemTable = false;
        int slotWidth = 0;
        int patchNameWidth = 0;
        int patchAuthorWidth = 0;
        bool operator==(const Settings& other) const;
    };
    // The element itself or a document that holds it; nothing read from null.
    static Settings readSettings(QMSmartPtr<QMXmlElement> element);
    // The element, with the parts the settings have.
    static QMSmartPtr<QMXmlElement> writeSettings(const Settings& settings);

    // The picture tool's two steps: the chosen file read by the program's picture loader
    // (a refusal says why), and the band of a slot (one of rows bands from the top, each
    // at least a pixel high) scaled to the slot picture's size.
    static constexpr int kPictureWidth = 142;
    static constexpr int kPictureHeight = 89;
    static QMImageLoading::Decoded loadToolPicture(const juce::File& file, QMImageLoading::Limits limits = {});
    static juce::Image pictureBand(const juce::Image& picture, int slot, int rows);

    // Enables the buttons and fills the panels from the current selection.
    void updateControls();
    // Rebuilds the row maps from the search and selects the first listed bank.
    void refreshTables();
    void setPatchLoadCallback(PatchLoadCallback function, void* context);

    // ---- for the table models ----

    QMBankFileManager& getManager() { return *manager; }
    bool isSearchActive() const;
    // The bank shown in a bank row, -1 for none.
    int bankAtRow(int row) const;
    // The slot shown in a patch row (of the single selected bank), -1 for none.
    int slotAtRow(int row) const;
    int getVisibleBankCount() const { return visibleBankCount; }
    int getVisiblePatchCount() const;
    int rowOfBank(int bank) const;
    int rowOfSlot(int slot) const;
    void setLastBankRow(int bank) { lastBankRow = bank; }
    void setLastPatchSlot(int slot) { lastPatchSlot = slot; }
    int getLastBankRow() const { return lastBankRow; }
    int getLastPatchSlot() const { return lastPatchSlot; }
    bool isBankInfoOpen() const { return bankInfoOpen; }
    bool isPatchInfoOpen() const { return patchInfoOpen; }
    void showBankRecord(const QMSmartPtr<QMMetaData>& record);
    void showPatchRecord(const QMSmartPtr<QMMetaData>& record);
    const juce::Image& getLockImage() const { return lockImage; }
    // Calls the patch load callback for the single selected row.
    void loadSelectedSlot();

    // ---- parts, for the owner and for tests ----

    juce::ImageButton& getButton(ButtonId id) { return *buttons[static_cast<size_t>(id)]; }
    juce::TableListBox& getBankTable() { return bankTable; }
    QMDropListTable& getPatchTable() { return patchTable; }
    QMMetadataComponent& getBankPanel() { return bankPanel; }
    QMMetadataComponent& getPatchPanel() { return patchPanel; }
    juce::Viewport& getBankViewport() { return bankViewport; }
    juce::Viewport& getPatchViewport() { return patchViewport; }
    QMSearchBar& getSearchBar() { return searchBar; }
    // The patch row under a point of the window, -1 beyond the last row.
    int patchRowAt(juce::Point<int> windowPosition) const;

    // ---- juce::Component ----

    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;
    void handleCommandMessage(int commandId) override;

    // ---- drops from synth strips (the patch table forwards them here) ----

    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;

    void buttonClicked(juce::Button* button) override;
    void searchBarStateChanged(QMSearchBar* bar) override;

    void tableColumnsChanged(juce::TableHeaderComponent*) override {}
    void tableColumnsResized(juce::TableHeaderComponent*) override {}
    void tableSortOrderChanged(juce::TableHeaderComponent*) override {}

private:
    void makeButton(ButtonId id, const char* name, const char* tooltip);
    void loadButtonImages();
    void clearSearch();
    void selectSingleBank(int bank);
    void selectSingleSlot(int slot, bool scroll = true);
    // The tables and panels from the model again, after a change went to disk or failed.
    void showWhatFilesHold();
    void refreshTablesKeepingSelection();

    void addOrCreateBank();
    void takeBankFile(int item, const juce::File& file);
    void unloadSelectedBanks();
    void addPatchFromFile();
    void importPatchFile(const juce::File& file);
    void removeSelectedPatches();
    void showWebMenu();

    // The slot a drop at this window position lands in (of the single selected bank), or
    // -1 after showing why it cannot land.
    int dropTargetSlot(juce::Point<int> windowPosition);
    void writeDroppedPatch(const juce::String& bankPath, int slot, const QMSmartPtr<QMMetaData>& record,
                           const std::vector<uint8_t>& stored);
    void refuse(const juce::String& text);

    void runImageTool();
    void subdivideImage(const juce::File& file);

    static void patchPanelChanged(void* context, int, int, int, int, int, int);
    static void bankPanelChanged(void* context, int, int, int, int, int, int);
    void fitPanels();

    QMAppPersistentProps* settings;
    QMSmartPtr<QMBankFileManager> manager;

    QMBankSelectComponent bankModel;
    juce::TableListBox bankTable;
    QMBankItemSelectComponent patchModel;
    QMDropListTable patchTable;
    QMMetadataComponent bankPanel;
    QMMetadataComponent patchPanel;
    juce::Viewport bankViewport;
    juce::Viewport patchViewport;
    bool bankInfoOpen = false;
    bool patchInfoOpen = false;
    std::vector<std::unique_ptr<juce::ImageButton>> buttons;
    QMSearchBar searchBar;
    int lastBankRow = -1;
    int lastPatchSlot = -1;
    juce::Image lockImage;

    // Visible bank row -> bank index; per bank index, visible patch row -> slot.
    QMMap<int, int> bankRows;
    int visibleBankCount = 0;
    QMVector<QMMap<int, int>> patchRows;

    juce::String typedText;
    PatchLoadCallback patchLoadFunction = nullptr;
    void* patchLoadContext = nullptr;

    JUCE_DECLARE_NON_COPYABLE(QMBankMgrComponent)
};

} // namespace quillmere
