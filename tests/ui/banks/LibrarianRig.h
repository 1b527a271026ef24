#pragma once
// Shared set-up of the librarian window tests: a settings store, the librarian model with
// its state file in the test HOME, the window in a real window beside a stand-in synth
// strip, and the strip's patch editor attached to a running engine whose parts hold real
// patches. The stand-in strip starts the drag a real strip starts: description
// "qm_renderer_patch", the source component being its patch editor (a
// QMPatchDisplayComponent), whose patch file tree the librarian takes.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "banks/BankManagerTestSupport.h"
#include "banks/QMBankFileManager.h"
#include "patch_editor/PatchDisplayRig.h"
#include "support/UiTestSupport.h"
#include "ui/banks/QMBankMgrComponent.h"
#include "ui/patch_editor/QMPatchDisplayComponent.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMLookAndFeel.h"

namespace velmora_librarian_test {

using namespace quillmere;
using namespace velmora_ui_test;
using Bytes = std::vector<uint8_t>;

constexpr int kWindowWidth = 600;
constexpr int kWindowHeight = 700;
constexpr int kStripSize = 100;
const char* const kAppName = "QuillMere_Velmora_free_1";

inline std::string str(const QMString& value)
{
    return value.getChars() != nullptr ? value.getChars() : "";
}

// The stand-in strip: a drag container whose mouse drag starts the strip's drag.
class FakeStrip : public juce::Component, public juce::DragAndDropContainer {
public:
    explicit FakeStrip(QMPatchDisplayComponent& editor) : editor(editor) {}
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkolivegreen); }
    void mouseDrag(const juce::MouseEvent& e) override
    {
        if (!isDragAndDropActive() && e.mouseWasDraggedSinceMouseDown()) {
            juce::Image picture(juce::Image::ARGB, 8, 8, true);
            startDragging(QMBankMgrComponent::kStripDragDescription, &editor, juce::ScaledImage(picture), true);
        }
    }
    QMPatchDisplayComponent& editor;
};

// The librarian at the top left and the strip to its right, in one window.
class Host : public juce::Component {
public:
    void resized() override
    {
        if (librarian != nullptr)
            librarian->setBounds(0, 0, kWindowWidth, kWindowHeight);
        if (strip != nullptr)
            strip->setBounds(kWindowWidth + 10, 10, kStripSize, kStripSize);
    }
    juce::Component* librarian = nullptr;
    juce::Component* strip = nullptr;
};

class LibrarianRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::Desktop::setMousePosition({1275, 1019});
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        QMDialogs::setResponder(&responder);
        folder = testHome().getChildFile("librarian").getChildFile(
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        folder.deleteRecursively();
        ASSERT_TRUE(folder.createDirectory().wasOk());
        settings = std::make_unique<QMAppPersistentProps>(kAppName, kAppName);
        part = parts.addPart();
        ASSERT_EQ(parts.load(part, velmora_patch_display_test::feedbackPatch(parts.engine)), kStatusDone);
        editor = std::make_unique<QMPatchDisplayComponent>(settings.get());
        editor->attach(&parts.engine, part);
        strip = std::make_unique<FakeStrip>(*editor);
    }

    void TearDown() override
    {
        closeLibrarian();
        if (editor != nullptr)
            editor->attach(nullptr, 0);
        strip.reset();
        editor.reset();
        QMDialogs::setResponder(nullptr);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        juce::Desktop::setMousePosition({1275, 1019});
    }

    juce::File stateFile() const { return folder.getChildFile(QMBankFileManager::kStateFileName); }
    juce::File bankFile(const std::string& name) const { return folder.getChildFile(name + ".qm_vlbank"); }

    // A model that read the state file, and the window on it.
    void openLibrarian()
    {
        model = QMSmartPtr<QMBankFileManager>(new QMBankFileManager());
        ASSERT_EQ(model->setStateFile(stateFile()), QMBankFileManager::kStatusDone);
        bool loaded = false;
        model->loadState([&loaded](bool) { loaded = true; });
        ASSERT_TRUE(waitUntil([&loaded] { return loaded; }));
        librarian = std::make_unique<QMBankMgrComponent>(settings.get(), model);
        host = std::make_unique<Host>();
        host->librarian = librarian.get();
        host->strip = strip.get();
        host->addAndMakeVisible(*librarian);
        host->addAndMakeVisible(*strip);
        window = std::make_unique<TestWindow>(*host, kWindowWidth + 2 * kStripSize, kWindowHeight);
        host->setSize(kWindowWidth + 2 * kStripSize, kWindowHeight);
        host->resized();
        velmora_patch_display_test::settle();
    }

    void closeLibrarian()
    {
        window.reset();
        host.reset();
        librarian.reset();
        model = QMSmartPtr<QMBankFileManager>();
    }

    // Banks written by the bank file itself, listed in the state in this order.
    void listBanks(const std::vector<std::pair<std::string, std::vector<int>>>& banks)
    {
        QMSmartPtr<QMBankFileManager> maker(new QMBankFileManager());
        ASSERT_EQ(maker->setStateFile(stateFile()), QMBankFileManager::kStatusDone);
        ASSERT_TRUE(velmora_bank_test::loadStateNow(*maker));
        int salt = 0;
        for (const auto& bank : banks) {
            velmora_bank_test::makeBank(bankFile(bank.first), bank.first, bank.second, ++salt);
            ASSERT_TRUE(velmora_bank_test::loadBankNow(*maker, maker->getBankCount(), bankFile(bank.first)));
        }
    }

    juce::Point<int> patchRowCentre(int row)
    {
        auto& table = librarian->getPatchTable();
        table.scrollToEnsureRowIsOnscreen(row);
        pump(10);
        return table.getRowPosition(row, true).getCentre();
    }
    juce::Point<int> bankRowCentre(int row)
    {
        auto& table = librarian->getBankTable();
        table.scrollToEnsureRowIsOnscreen(row);
        pump(10);
        return table.getRowPosition(row, true).getCentre();
    }
    void clickPatchRow(int row, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        Mouse::click(librarian->getPatchTable(), patchRowCentre(row), mods);
    }
    void clickBankRow(int row, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        Mouse::click(librarian->getBankTable(), bankRowCentre(row), mods);
    }
    void clickButton(QMBankMgrComponent::ButtonId id)
    {
        juce::Button& button = librarian->getButton(id);
        juce::Desktop::setMousePosition(button.localPointToGlobal(button.getLocalBounds().getCentre()));
        pump(5);
        Mouse::click(button, button.getLocalBounds().getCentre());
        pump(20);
    }

    // Drags the strip's patch onto a point of the patch table.
    void dropOnPatchTable(juce::Point<int> inTable)
    {
        // The librarian asks where the pointer really is, as JUCE does while it looks for a
        // drop target: the real pointer goes along with the events.
        const juce::Point<int> from(kStripSize / 2, kStripSize / 2);
        const juce::Point<int> to = strip->getLocalPoint(&librarian->getPatchTable(), inTable);
        juce::Desktop::setMousePosition(strip->localPointToGlobal(from));
        Mouse::down(*strip, from);
        constexpr int steps = 10;
        for (int i = 1; i <= steps; ++i) {
            const juce::Point<int> at = from + (to - from) * i / steps;
            juce::Desktop::setMousePosition(strip->localPointToGlobal(at));
            Mouse::drag(*strip, at);
        }
        Mouse::up(*strip, to);
        pump(30);
        juce::Desktop::setMousePosition({1275, 1019});
        // The drag image goes away on a timer; the next drag starts only after it.
        EXPECT_TRUE(waitUntil([this] { return !strip->isDragAndDropActive(); }));
    }
    void dropOnPatchRow(int row) { dropOnPatchTable(patchRowCentre(row)); }

    // The patch the strip carries now, under a record of this name.
    void nameStripPatch(const std::string& name) { editor->getMetadata()->setName(name.c_str()); }
    // The stored slot form of what the strip carries.
    Bytes stripStored()
    {
        QMSmartPtr<QMMetaData> record;
        Bytes stored;
        EXPECT_TRUE(QMBankFileManager::splitPatchFile(QMPatchFile::pack(editor->createPatchFileRiff(), false), false,
                                                      record, stored));
        return stored;
    }
    // A patch file of what the strip carries, under this name.
    juce::File writePatchFile(const std::string& name)
    {
        nameStripPatch(name);
        const juce::File file = folder.getChildFile(name + ".qm_patch");
        EXPECT_TRUE(QMPatchFile::save(file, editor->createPatchFileRiff()));
        return file;
    }

    int selectedBank() const
    {
        int bank = -1;
        model->getSelectedBankCount(&bank);
        return bank;
    }
    std::vector<int> selectedSlots() const
    {
        std::vector<int> slots;
        for (int slot = 0; slot < QMBankFileManager::kRowCount; ++slot)
            if (model->isPatchSelected(slot))
                slots.push_back(slot);
        return slots;
    }
    std::string slotName(int bank, int slot) { return str(model->readSlotMetadata(bank, slot)->getName()); }
    Bytes slotBytes(int bank, int slot)
    {
        QMSmartPtr<QMMetaData> record;
        Bytes data;
        EXPECT_EQ(model->readPatch(bank, slot, record, data), QMBankFileManager::kStatusDone);
        return data;
    }
    // The requests of one kind with this title since the responder began recording.
    int requestsTitled(const juce::String& title) const
    {
        int count = 0;
        for (const auto& request : responder.requests)
            if (request.title == title)
                ++count;
        return count;
    }

    QMLookAndFeel laf;
    ScriptedResponder responder;
    juce::File folder;
    std::unique_ptr<QMAppPersistentProps> settings;
    velmora_patch_display_test::EngineParts parts;
    int64_t part = 0;
    std::unique_ptr<QMPatchDisplayComponent> editor;
    std::unique_ptr<FakeStrip> strip;
    QMSmartPtr<QMBankFileManager> model;
    std::unique_ptr<QMBankMgrComponent> librarian;
    std::unique_ptr<Host> host;
    std::unique_ptr<TestWindow> window;
};

} // namespace velmora_librarian_test
