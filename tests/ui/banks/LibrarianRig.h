#pragma once
// Shared set-up of the librarian window tests: a settings store, the librarian model with
// its state file in the test HOME, the window in a real window beside a column of synth
// strips, each strip attached to a part of a running engine that holds a patch of its own.
// A strip's drag carries its part's patch ("qm_renderer_patch", its patch editor as the
// source component), whose patch file tree the librarian takes.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "banks/BankManagerTestSupport.h"
#include "banks/QMBankFileManager.h"
#include "foundation/QMMetaData.h"
#include "patch_editor/PatchDisplayRig.h"
#include "support/UiTestSupport.h"
#include "ui/banks/QMBankMgrComponent.h"
#include "ui/patch_editor/QMPatchEditorComponent.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/workspace/QMRendererDisplayComponent.h"
#include "workspace/StripRig.h"

namespace velmora_librarian_test {

using namespace quillmere;
using namespace velmora_ui_test;
using Bytes = std::vector<uint8_t>;

constexpr int kWindowWidth = 600;
constexpr int kWindowHeight = 700;
// Where the strips' column starts, right of the librarian.
constexpr int kStripLeft = kWindowWidth + 10;
constexpr int kStripCount = 3;
// Free room right of the librarian, below the strips, for other drop targets.
constexpr int kFreeLeft = kStripLeft;
constexpr int kFreeTop = 20 + kStripCount * QMRendererDisplayComponent::kHeight;
constexpr int kFreeSize = 100;
const char* const kAppName = "QuillMere_Velmora_free_1";

inline std::string str(const QMString& value)
{
    return value.getChars() != nullptr ? value.getChars() : "";
}

// The librarian at the top left and the strips in a column to its right, in one window.
class Host : public juce::Component {
public:
    void resized() override
    {
        if (librarian != nullptr)
            librarian->setBounds(0, 0, kWindowWidth, kWindowHeight);
        for (size_t i = 0; i < strips.size(); ++i)
            strips[i]->setBounds(kStripLeft, 10 + QMRendererDisplayComponent::kHeight * static_cast<int>(i),
                                 QMRendererDisplayComponent::kWidth, QMRendererDisplayComponent::kHeight);
    }
    juce::Component* librarian = nullptr;
    std::vector<juce::Component*> strips;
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
        // Three parts with patches of their own, so slots filled from different strips
        // hold different bytes.
        for (int i = 0; i < kStripCount; ++i) {
            const int64_t part = parts.addPart(false);
            const Bytes patch = i == 0   ? velmora_strip_test::parameterPatch(parts.engine)
                                : i == 1 ? velmora_patch_display_test::feedbackPatch(parts.engine)
                                         : velmora_patch_display_test::everyClassPatch(parts.engine);
            ASSERT_EQ(velmora_render_engine_test::loadAndWait(parts.engine, part, patch), kStatusDone);
            partIds.push_back(part);
            auto strip = std::make_unique<QMRendererDisplayComponent>(settings.get(), true,
                                                                      QMSmartPtr<QMBankFileManager>());
            strip->attachToPart(&parts.engine, part);
            strips.push_back(std::move(strip));
        }
        ASSERT_NE(parts.patchBytes(partIds[0]), parts.patchBytes(partIds[1]));
        ASSERT_NE(parts.patchBytes(partIds[1]), parts.patchBytes(partIds[2]));
    }

    void TearDown() override
    {
        closeLibrarian();
        strips.clear();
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
        host->addAndMakeVisible(*librarian);
        for (auto& strip : strips) {
            host->strips.push_back(strip.get());
            host->addAndMakeVisible(*strip);
        }
        constexpr int width = kStripLeft + QMRendererDisplayComponent::kWidth;
        window = std::make_unique<TestWindow>(*host, width, kWindowHeight);
        host->setSize(width, kWindowHeight);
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

    QMRendererDisplayComponent& strip(int i) { return *strips[static_cast<size_t>(i)]; }

    // Drags strip i's patch onto a point of the patch table: pressed on the strip's name
    // area, where its drags start, and let go over the table.
    void dropOnPatchTable(juce::Point<int> inTable, int i = 0)
    {
        // The strip's patch is carried to another window, so the drag is made with the real
        // pointer and button: looking for the drop target JUCE asks where they are.
        QMRendererDisplayComponent& source = strip(i);
        const int scrolled = librarian->getPatchTable().getViewport()->getViewPositionY();
        Mouse::realDrag(source, {60, 50}, librarian->getPatchTable(), inTable, 10, [&](int step) {
            if (step == 0) {
                EXPECT_TRUE(source.isDragArmed());
            } else if (step == 1) {
                EXPECT_TRUE(source.isDragAndDropActive()) << "the strip's drag started";
            }
        });
        // The table stays still under the hovering patch, so the row aimed at is still there.
        EXPECT_EQ(librarian->getPatchTable().getViewport()->getViewPositionY(), scrolled);
        pump(30);
        juce::Desktop::setMousePosition({1275, 1019});
        // The drag image goes away on a timer; the next drag starts only after it.
        EXPECT_TRUE(waitUntil([&source] { return !source.isDragAndDropActive(); }));
    }
    void dropOnPatchRow(int row, int i = 0) { dropOnPatchTable(patchRowCentre(row), i); }

    // The patch strip i carries now, under a record of this name.
    void nameStripPatch(const std::string& name, int i = 0)
    {
        QMMetaData record;
        record.setName(QMString(name.c_str()));
        strip(i).getPatchEditor().setMetadataFromRiff(record.packToRiff());
    }
    // Strip i saves its part's patch through its own "Save As" (the dialog answered with
    // this file).
    void saveStripPatch(const juce::File& file, int i)
    {
        bool answered = false;
        bool saved = false;
        responder.thenFile(file);
        strip(i).savePatchAs([&](bool ok) {
            answered = true;
            saved = ok;
        });
        ASSERT_TRUE(waitUntil([&answered] { return answered; }));
        ASSERT_TRUE(saved) << file.getFullPathName();
    }
    // The stored slot form of the patch file strip i saves for its part.
    Bytes stripStored(int i = 0)
    {
        const juce::File file = folder.getChildFile("strip " + juce::String(i) + ".qm_patch");
        saveStripPatch(file, i);
        QMSmartPtr<QMMetaData> record;
        Bytes stored;
        EXPECT_TRUE(QMBankFileManager::splitPatchFile(velmora_bank_test::readFile(file), true, record, stored));
        return stored;
    }
    // A patch file strip i saves of its part, under this name.
    juce::File writePatchFile(const std::string& name, int i = 0)
    {
        nameStripPatch(name, i);
        const juce::File file = folder.getChildFile(name + ".qm_patch");
        saveStripPatch(file, i);
        return file;
    }
    // The engine patch a slot's stored form holds.
    static Bytes enginePatchOf(const Bytes& stored)
    {
        QMPatchFile::Parts read;
        EXPECT_EQ(QMPatchFile::readAnywhere(stored.data(), stored.size(), false, read), QMPatchFile::Status::ok);
        return read.patchLength() > 0 ? Bytes(read.patchBytes(), read.patchBytes() + read.patchLength()) : Bytes();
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
    velmora_strip_test::StripEngine parts;
    std::vector<int64_t> partIds;
    std::vector<std::unique_ptr<QMRendererDisplayComponent>> strips;
    QMSmartPtr<QMBankFileManager> model;
    std::unique_ptr<QMBankMgrComponent> librarian;
    std::unique_ptr<Host> host;
    std::unique_ptr<TestWindow> window;
};

} // namespace velmora_librarian_test
