// What the user guide's pages tell a musician, tried in the program's main window with the
// real pointer and keys:
// - A genotype dragged out of a population window onto the librarian's patch table or onto
//   a strip changes no slot and no strip. The pages say genotypes go between population
//   windows only, name the way into a bank there is, and promise no such drop.
// - The librarian's search filters when Enter is pressed, not while typing, as the pages say.
#include <vector>

#include <gtest/gtest.h>

#include "app/VelmoraFooter.h"
#include "app/VelmoraMainComponent.h"
#include "app/main/MainComponentRig.h"
#include "banks/QMBankFileManager.h"
#include "foundation/QMMetaData.h"
#include "support/BuildPaths.h"
#include "support/UiTestSupport.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/RenderEngineRig.h"
#include "toolkit/SharedDisplay.h"
#include "ui/banks/QMBankMgrComponent.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMDocumentWindow.h"
#include "ui/toolkit/QMSearchBar.h"
#include "ui/workspace/QMGenotypeIconComponent.h"
#include "ui/workspace/QMPopulationControlComponent.h"
#include "ui/workspace/QMPopulationDisplayComponent.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"
#include "ui/workspace/QMRendererDisplayComponent.h"

using quillmere::QMBankFileManager;
using quillmere::QMPopulationDisplayComponent;
using quillmere::VelmoraMainComponent;
using namespace velmora_ui_test;
using velmora_main_test::HostWindow;
using velmora_main_test::settle;

namespace {

const juce::File guide(velmora_build_paths::programGuide());

// A page's text without its tags and with its lines joined: what a reader reads.
juce::String readableText(const juce::String& page)
{
    const juce::String html = guide.getChildFile(page).loadFileAsString();
    juce::String text;
    bool inTag = false;
    for (const juce::juce_wchar c : html) {
        if (c == '<')
            inTag = true;
        else if (c == '>')
            inTag = false;
        else if (!inTag)
            text << (c == '\n' ? juce::juce_wchar(' ') : c);
    }
    return text.replace("&gt;", ">").replace("&lt;", "<").replace("&amp;", "&");
}

// The sentences of every page of the guide.
juce::StringArray sentencesOfTheGuide()
{
    juce::StringArray sentences;
    for (const juce::File& page : guide.findChildFiles(juce::File::findFiles, false, "*.html")) {
        juce::StringArray some;
        some.addTokens(readableText(page.getFileName()), ".:;", "");
        for (const juce::String& sentence : some)
            sentences.add(page.getFileName() + ": " + sentence.trim());
    }
    return sentences;
}

// The slots' names of a bank, in slot order.
juce::StringArray slotNames(QMBankFileManager& banks, int bank)
{
    juce::StringArray names;
    for (int slot = 0; slot < QMBankFileManager::kRowCount; ++slot) {
        const auto record = banks.readSlotMetadata(bank, slot);
        names.add(record && record->getName().getChars() != nullptr ? record->getName().getChars() : "-");
    }
    return names;
}

class UserGuideClaims : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        ASSERT_TRUE(guide.isDirectory()) << guide.getFullPathName();
        quillmere::VelmoraFooter::setEndpoints({});
        juce::Desktop::setMousePosition({1275, 1019});
        main = std::make_unique<VelmoraMainComponent>(false);
        window = std::make_unique<HostWindow>(*main, juce::Rectangle<int>(40, 40, 1100, 700));
        main->startEngineOnce();
        settle();
        ASSERT_TRUE(waitUntil([&] { return main->getWorkspace()->getStripCount() == 1; }));
        // The starter bank in the librarian, its patches shown.
        const juce::File starter(velmora_build_paths::starterBank());
        ASSERT_TRUE(starter.existsAsFile()) << starter.getFullPathName();
        bool loaded = false;
        main->getBankFileManager()->loadBank(0, starter, [&](bool) { loaded = true; });
        ASSERT_TRUE(waitUntil([&] { return loaded; }));
        librarian().updateControls();
        librarian().refreshTables();
        settle();
        juce::TableListBox& banks = librarian().getBankTable();
        Mouse::click(banks, banks.getRowPosition(0, true).getCentre());
        ASSERT_TRUE(waitUntil([&] { return librarian().getPatchTable().getNumRows() > 1; }));
        settle();
    }
    void TearDown() override
    {
        if (main != nullptr)
            main->userTriedToCloseWindow();
        window.reset();
        main.reset();
        pump(20);
    }

    quillmere::QMBankMgrComponent& librarian() { return *main->getLibrarian(); }

    // The start's notes (a population the previous test left unsaved is kept and told of)
    // answered at once.
    velmora_main_test::NoticeResponder notices;
    std::unique_ptr<VelmoraMainComponent> main;
    std::unique_ptr<HostWindow> window;
};

TEST_F(UserGuideClaims, AGenotypeGoesIntoNoBankAndNoStripAndThePagesSaySo)
{
    // A population window with one genotype, from a patch file imported through its menu,
    // put beside the librarian and below the first strip.
    ScriptedResponder dialogs;
    const juce::File patchFile = testHome().getChildFile("sine.qm_patch");
    {
        quillmere::QMRenderEngine engine;
        const std::vector<uint8_t> sine = velmora_render_engine_test::sineBytes(engine);
        using quillmere::QMPatchFile;
        ASSERT_TRUE(QMPatchFile::save(patchFile, QMPatchFile::build(sine.data(), static_cast<int32_t>(sine.size()),
                                                                    QMPatchFile::makeLayoutChunk(1.0, 0.0, 0.0, 0.0),
                                                                    {})));
    }
    quillmere::QMRenderEngineDisplayComponent& workspace = *main->getWorkspace();
    ASSERT_TRUE(main->getCommandManager()->invokeDirectly(16432, false));
    ASSERT_TRUE(waitUntil([&] { return workspace.getPopulationWindowCount() == 1; }));
    workspace.getPopulationWindow(0)->setTopLeftPosition(640, 560);
    QMPopulationDisplayComponent& display = workspace.getPopulationPanel(0)->getDisplay();
    dialogs.thenMenuItem(QMPopulationDisplayComponent::importPatchesItem).thenFiles({patchFile});
    Mouse::rightClick(display, {300, 250});
    ASSERT_TRUE(waitUntil([&] { return display.getIconCount() == 1; }));
    settle();
    quillmere::QMGenotypeIconComponent* icon = display.getIconAt(0);
    ASSERT_NE(icon, nullptr);
    const juce::Point<int> onIcon = icon->getBounds().getCentre();

    QMBankFileManager& banks = *main->getBankFileManager();
    const juce::StringArray slotsBefore = slotNames(banks, 0);
    auto* strip = dynamic_cast<quillmere::QMRendererDisplayComponent*>(workspace.getStrip(0));
    ASSERT_NE(strip, nullptr);
    quillmere::QMRenderEngine* engine = workspace.getRenderEngine();
    const auto stripLoaded = [&] {
        bool loaded = false;
        engine->isPartPatchLoaded(strip->getPartId(), 0, &loaded);
        return loaded;
    };
    ASSERT_FALSE(stripLoaded());

    // Onto the patch table's third row, then onto the strip's picture, with the real pointer.
    juce::TableListBox& patches = librarian().getPatchTable();
    Mouse::realDrag(display, onIcon, patches, patches.getRowPosition(2, true).getCentre());
    settle();
    snapshot(*window, "genotype_on_librarian");
    Mouse::realDrag(display, onIcon, *strip, {70, 50});
    settle();
    pump(300);
    EXPECT_EQ(slotNames(banks, 0), slotsBefore) << "a slot changed";
    EXPECT_FALSE(stripLoaded()) << "the strip took the genotype";
    EXPECT_EQ(workspace.getStripCount(), 2) << "the first part's strip and the population's";

    // So the guide promises no such drop, and says what does bring a bred sound into a bank.
    // (A sentence that drags a genotype onto one of them: the genotype named before where
    // it lands.)
    for (const juce::String& sentence : sentencesOfTheGuide()) {
        const juce::String lower = sentence.toLowerCase();
        const int genotype = lower.indexOf("genotype");
        if (genotype < 0 || !lower.contains("drag"))
            continue;
        for (const char* target : {"onto the librarian", "onto the patch table", "onto a part", "onto a strip"})
            EXPECT_FALSE(lower.indexOf(genotype, target) > genotype)
                << "promises a drop the program does not take: " << sentence;
    }
    const juce::String breeding = readableText("00900000_population_window.html");
    EXPECT_TRUE(breeding.contains("genotypes are dragged only between population windows"));
    EXPECT_TRUE(breeding.contains("drag the picture of the population's strip"));
    EXPECT_TRUE(breeding.contains("save selection as patches"));
    // Closed while the dialogs are still answered here.
    main->userTriedToCloseWindow();
    EXPECT_EQ(dialogs.unanswered(), 0u);
}

TEST_F(UserGuideClaims, TheLibrariansSearchFiltersWhenEnterIsPressedAsThePagesSay)
{
    juce::TableListBox& patches = librarian().getPatchTable();
    const int all = patches.getNumRows();
    juce::TextEditor& field = librarian().getSearchBar().getTextField();
    for (const char c : {'s', 'a', 'w'})
        pressWithFocus(field, juce::KeyPress(c, 0, static_cast<juce::juce_wchar>(c)));
    ASSERT_TRUE(waitUntil([&] { return field.getText() == "saw"; })) << field.getText();
    pump(300);
    EXPECT_EQ(patches.getNumRows(), all) << "the table changed while typing";
    pressWithFocus(field, juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_TRUE(waitUntil([&] { return patches.getNumRows() > 0 && patches.getNumRows() < all; }))
        << patches.getNumRows() << " of " << all << " rows after Enter";
    snapshot(*window, "searched");

    const juce::String page = readableText("01000000_bank_manager.html");
    EXPECT_TRUE(page.contains("press Enter")) << "the librarian's page does not say that Enter starts the search";
    EXPECT_FALSE(page.contains("as you type"));
}

} // namespace
