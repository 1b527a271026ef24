// The librarian's two tables in a real window: the search lists only matching banks and
// slots (with their real slot numbers) and selects a bank the user can see, row colours
// follow the rows shown, clearing the search lists everything with bank 0 selected,
// Shift and Ctrl clicks on slots, a right click on a bank row, double-clicks on filled,
// empty, missing and stale rows, a drop during a search landing in the slot dropped on or
// refused, and the description of a dragged patch row.
#include "LibrarianRig.h"

#include "toolkit/FakeOpener.h"
#include "ui/banks/QMBankSelectComponent.h"
#include "ui/toolkit/QMLookAndFeel.h"

namespace velmora_librarian_test {
namespace {

class LibrarianTables : public LibrarianRig {
protected:
    void search(const juce::String& text)
    {
        librarian->getSearchBar().getTextField().setText(text, false);
        Keys::press(librarian->getSearchBar().getTextField(), juce::KeyPress(juce::KeyPress::returnKey));
        pump(20);
        ASSERT_TRUE(librarian->isSearchActive());
    }
    void endSearch()
    {
        Mouse::click(librarian->getSearchBar().getButton(), librarian->getSearchBar().getButton().getLocalBounds().getCentre());
        pump(20);
    }
    // The colour a table row is painted with, away from its text.
    juce::Colour rowColour(const juce::Image& shot, juce::TableListBox& table, int row)
    {
        const auto cell = table.getRowPosition(row, true);
        const auto at = librarian->getLocalPoint(&table, juce::Point<int>(cell.getRight() - 12, cell.getCentreY()));
        return shot.getPixelAt(at.x, at.y);
    }
};

struct DoubleClicks {
    int count = 0;
    static void record(void* context) { ++static_cast<DoubleClicks*>(context)->count; }
};

TEST_F(LibrarianTables, SearchListsMatchesAndSelectsAListedBankWhoseRowsArePaintedSelected)
{
    listBanks({{"Strings", {0, 3, 7}}, {"Brass", {1, 2, 9}}, {"Keys", {}}});
    openLibrarian();
    ASSERT_EQ(librarian->getVisibleBankCount(), 3);
    EXPECT_EQ(selectedBank(), 0);

    search("brass 9");
    // Only Brass, by its slot 9; bank 0 is filtered out and so not the selected one.
    ASSERT_EQ(librarian->getVisibleBankCount(), 1);
    EXPECT_EQ(librarian->bankAtRow(0), 1);
    EXPECT_EQ(selectedBank(), 1);
    ASSERT_EQ(librarian->getPatchTable().getModel()->getNumRows(), 1);
    EXPECT_EQ(librarian->slotAtRow(0), 9);

    // A bank that matches by its own record is listed without slot rows.
    search("keys");
    ASSERT_EQ(librarian->getVisibleBankCount(), 1);
    EXPECT_EQ(librarian->bankAtRow(0), 2);
    EXPECT_EQ(librarian->getPatchTable().getModel()->getNumRows(), 0);

    // "strings" matches bank 0 and all three of its slots; then clicking row 1 selects
    // slot 3, and the row painted selected is the row shown selected.
    search("strings");
    ASSERT_EQ(librarian->getPatchTable().getModel()->getNumRows(), 3);
    clickPatchRow(1);
    EXPECT_EQ(selectedSlots(), std::vector<int>({3}));
    search("brass");
    ASSERT_EQ(librarian->bankAtRow(0), 1);
    ASSERT_EQ(librarian->getPatchTable().getModel()->getNumRows(), 3);
    clickPatchRow(1);
    EXPECT_EQ(selectedSlots(), std::vector<int>({2}));
    const juce::Image shot = snapshot(*librarian, "search");
    const juce::Colour selected = librarian->findColour(userSelectionColourId);
    const juce::Colour plain = librarian->findColour(patchEditorBackgroundColourId);
    ASSERT_NE(selected, plain);
    EXPECT_EQ(rowColour(shot, librarian->getBankTable(), 0), selected) << "row 0 shows Brass, the selected bank";
    EXPECT_EQ(rowColour(shot, librarian->getPatchTable(), 1), selected) << "row 1 shows slot 2";
    EXPECT_EQ(rowColour(shot, librarian->getPatchTable(), 0), plain);
    EXPECT_EQ(rowColour(shot, librarian->getPatchTable(), 2), plain);

    endSearch();
    EXPECT_FALSE(librarian->isSearchActive());
    EXPECT_EQ(librarian->getVisibleBankCount(), 3);
    EXPECT_EQ(selectedBank(), 0);
    EXPECT_EQ(librarian->getPatchTable().getModel()->getNumRows(), 64);
    EXPECT_TRUE(selectedSlots().empty());
}

TEST_F(LibrarianTables, SearchWithoutMatchesSelectsNoBankAndRefusesDrops)
{
    listBanks({{"Strings", {0}}});
    openLibrarian();
    const Bytes before = velmora_bank_test::readFile(bankFile("Strings"));
    search("nothing like it");
    EXPECT_EQ(librarian->getVisibleBankCount(), 0);
    EXPECT_EQ(selectedBank(), -1);
    for (int id = 0; id < QMBankMgrComponent::buttonCount; ++id) {
        const auto button = static_cast<QMBankMgrComponent::ButtonId>(id);
        const bool alwaysOn = button == QMBankMgrComponent::addBankButton || button == QMBankMgrComponent::helpButton ||
                              button == QMBankMgrComponent::showBankInfoButton ||
                              button == QMBankMgrComponent::showPatchInfoButton;
        EXPECT_EQ(librarian->getButton(button).isEnabled(), alwaysOn) << librarian->getButton(button).getName();
    }
    responder.thenButton(0);
    dropOnPatchTable({100, 100});
    ASSERT_EQ(requestsTitled("Operation aborted"), 1);
    EXPECT_EQ(responder.requests.back().text, "You must select a bank first.");
    EXPECT_EQ(velmora_bank_test::readFile(bankFile("Strings")), before);
}

TEST_F(LibrarianTables, DropDuringSearchLandsInTheSlotDroppedOnOrIsRefused)
{
    listBanks({{"Strings", {0, 5}}, {"Brass", {1, 4}}});
    openLibrarian();
    const Bytes strings = velmora_bank_test::readFile(bankFile("Strings"));
    const Bytes brass = velmora_bank_test::readFile(bankFile("Brass"));

    // Below the last shown row: refused, nothing written anywhere.
    search("brass");
    ASSERT_EQ(selectedBank(), 1);
    ASSERT_EQ(librarian->getPatchTable().getModel()->getNumRows(), 2);
    responder.thenButton(0);
    const auto below = librarian->getPatchTable().getRowPosition(1, true).getCentre() + juce::Point<int>(0, 66);
    dropOnPatchTable(below);
    ASSERT_EQ(requestsTitled("Operation aborted"), 1);
    EXPECT_EQ(responder.requests.back().text, "Drop the patch onto one of the bank's slots.");
    EXPECT_EQ(velmora_bank_test::readFile(bankFile("Strings")), strings);
    EXPECT_EQ(velmora_bank_test::readFile(bankFile("Brass")), brass);

    // On row 1, which shows Brass slot 4: the overwrite question, then slot 4 of Brass.
    nameStripPatch("Dropped");
    responder.thenButton(0);
    dropOnPatchRow(1);
    ASSERT_EQ(requestsTitled("Drop Patch to Bank"), 1) << responder.requests.back().title << ": " << responder.requests.back().text;
    EXPECT_FALSE(librarian->isSearchActive()) << "the drop ends the search";
    EXPECT_EQ(selectedBank(), 1);
    EXPECT_EQ(selectedSlots(), std::vector<int>({4}));
    EXPECT_EQ(slotName(1, 4), "Dropped");
    EXPECT_EQ(slotBytes(1, 4), stripStored());
    EXPECT_EQ(slotName(1, 1), "Brass 1");
    EXPECT_EQ(velmora_bank_test::readFile(bankFile("Strings")), strings);
    EXPECT_EQ(responder.unanswered(), 0u);
}

TEST_F(LibrarianTables, ShiftAndCtrlClicksSelectSlotsAndEmptyThePanel)
{
    listBanks({{"Strings", {2, 3, 4, 5, 6}}});
    openLibrarian();
    clickButton(QMBankMgrComponent::showPatchInfoButton);
    clickPatchRow(2);
    EXPECT_EQ(selectedSlots(), std::vector<int>({2}));
    EXPECT_EQ(str(librarian->getPatchPanel().getMetaData()->getName()), "Strings 2");
    clickPatchRow(6, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(selectedSlots(), std::vector<int>({2, 3, 4, 5, 6}));
    EXPECT_TRUE(librarian->getPatchPanel().getMetaData().isNull());
    clickPatchRow(4, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ(selectedSlots(), std::vector<int>({2, 3, 5, 6}));
    EXPECT_TRUE(librarian->getPatchPanel().getMetaData().isNull());
    // Shift from a single slot upwards.
    clickPatchRow(5);
    clickPatchRow(1, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(selectedSlots(), std::vector<int>({1, 2, 3, 4, 5}));
    snapshot(*librarian, "selection");
}

TEST_F(LibrarianTables, RightClickOnABankOffersItsFileAndKeepsTheSelection)
{
    listBanks({{"Strings", {}}, {"Brass", {}}});
    openLibrarian();
    clickBankRow(1);
    ASSERT_EQ(selectedBank(), 1);
    responder.thenMenuItem(0);
    Mouse::rightClick(librarian->getBankTable(), bankRowCentre(0));
    ASSERT_FALSE(responder.requests.empty());
    const auto& menu = responder.requests.back();
    ASSERT_EQ(menu.kind, QMDialogs::Request::Kind::menu);
    juce::PopupMenu::MenuItemIterator items(menu.menu);
    ASSERT_TRUE(items.next());
    EXPECT_EQ(items.getItem().text, "Show file location");
    EXPECT_EQ(selectedBank(), 1);
    // Ctrl adds bank 0: two banks, no rows, both panels empty.
    clickBankRow(0, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    int single = 0;
    EXPECT_EQ(model->getSelectedBankCount(&single), 2);
    EXPECT_EQ(single, -1);
    EXPECT_EQ(librarian->getPatchTable().getModel()->getNumRows(), 0);
}

// "Show file location" opens the bank's folder with the opener, the folder's address its one
// argument: no shell ever sees the path, so a folder named with $(...) and quotes runs nothing.
TEST_F(LibrarianTables, ShowFileLocationOpensTheFolderWithoutAShell)
{
    const std::string oddFolder = "odd $(touch injected) \"dir\"";
    ASSERT_TRUE(bankFile(oddFolder + "/Strings").getParentDirectory().createDirectory());
    listBanks({{oddFolder + "/Strings", {}}});
    openLibrarian();
    // The opener leaves a mark once it has logged its arguments.
    const juce::File finished = velmora_ui_test::testHome().getChildFile("show-file-opened");
    finished.deleteFile();
    velmora_ui_test::FakeOpener opener("show-file", "touch '" + finished.getFullPathName() + "'; exit 0");
    responder.thenMenuItem(QMBankSelectComponent::kShowFileItem);
    Mouse::rightClick(librarian->getBankTable(), bankRowCentre(0));
    ASSERT_TRUE(waitUntil([&] { return finished.exists(); }, 20000)) << "the opener was not started";
    const std::vector<juce::StringArray> calls = opener.invocations();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 1);
    const juce::String folder = bankFile("Strings").getParentDirectory().getFullPathName();
    EXPECT_EQ(calls[0][0], "file://" + folder + "/odd%20$(touch%20injected)%20%22dir%22");
    EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile("injected").exists());
    EXPECT_FALSE(bankFile("injected").getParentDirectory().getChildFile("injected").exists());
}

TEST_F(LibrarianTables, DoubleClickLoadsOnlyAFilledSlotThatIsStillShown)
{
    listBanks({{"Strings", {1, 5}}});
    openLibrarian();
    DoubleClicks calls;
    librarian->setPatchLoadCallback(&DoubleClicks::record, &calls);
    Mouse::doubleClick(librarian->getPatchTable(), patchRowCentre(1));
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(selectedSlots(), std::vector<int>({1}));
    Mouse::doubleClick(librarian->getPatchTable(), patchRowCentre(0));
    EXPECT_EQ(calls.count, 1) << "an empty slot loads nothing";
    EXPECT_EQ(selectedSlots(), std::vector<int>({0}));

    // A double-click that arrives for a row the search has taken away.
    search("strings 5");
    ASSERT_EQ(librarian->getPatchTable().getModel()->getNumRows(), 1);
    auto* patchModel = librarian->getPatchTable().getModel();
    const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &librarian->getPatchTable(), &librarian->getPatchTable(), juce::Time::getCurrentTime(),
                                 {}, juce::Time::getCurrentTime(), 2, false);
    patchModel->cellDoubleClicked(1, 2, event);
    patchModel->cellDoubleClicked(-1, 2, event);
    EXPECT_EQ(calls.count, 1);
    EXPECT_TRUE(selectedSlots().empty());
    patchModel->cellDoubleClicked(0, 2, event);
    EXPECT_EQ(calls.count, 2);
    EXPECT_EQ(selectedSlots(), std::vector<int>({5}));
}

// A drop target beside the librarian that keeps the description of what is dropped.
class DropRecorder : public juce::Component, public juce::DragAndDropTarget {
public:
    bool isInterestedInDragSource(const SourceDetails&) override { return true; }
    void itemDropped(const SourceDetails& details) override { descriptions.add(details.description.toString()); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkslateblue); }
    juce::StringArray descriptions;
};

TEST_F(LibrarianTables, APatchRowIsDraggedAsBankSlotDataAndBankRowsAreNot)
{
    listBanks({{"Strings", {3}}});
    openLibrarian();
    DropRecorder recorder;
    host->addAndMakeVisible(recorder);
    recorder.setBounds(kFreeLeft, kFreeTop, kFreeSize, kFreeSize);
    const auto target = [&](juce::Component& from) {
        return from.getLocalPoint(&recorder, recorder.getLocalBounds().getCentre());
    };
    Mouse::dragFromTo(librarian->getPatchTable(), patchRowCentre(3), target(librarian->getPatchTable()), 10);
    pump(30);
    ASSERT_TRUE(waitUntil([this] { return !librarian->isDragAndDropActive(); }));
    ASSERT_EQ(recorder.descriptions.size(), 1);
    EXPECT_EQ(recorder.descriptions[0], "QMBankItemSelectComponent_patchData");
    EXPECT_EQ(selectedSlots(), std::vector<int>({3})) << "the receiver takes the single selected row";
    Mouse::dragFromTo(librarian->getBankTable(), bankRowCentre(0), target(librarian->getBankTable()), 10);
    pump(30);
    EXPECT_EQ(recorder.descriptions.size(), 1);
    host->removeChildComponent(&recorder);
}

} // namespace
} // namespace velmora_librarian_test
