// The context-help buttons of the main window with the user guide installed as the build
// installs it: each button shown in a real window, pressed with the real pointer, hands the
// browser opener (a stand-in script) the file address of an existing page of that guide,
// the page of its own panel, without asking for the guide's folder. The colour dialog's
// button too: it opens the place on a page that tells of the dialog, not the guide's folder.
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "app/VelmoraFooter.h"
#include "app/VelmoraMainComponent.h"
#include "app/VelmoraShellCommands.h"
#include "app/main/MainComponentRig.h"
#include "support/BuildPaths.h"
#include "support/UiTestSupport.h"
#include "toolkit/FakeOpener.h"
#include "ui/banks/QMBankMgrComponent.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMGenericPropertiesComponent.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMUrlLauncher.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"
#include "ui/workspace/QMRenderMgrComponent.h"

namespace velmora_ui_test {
// The X server's pointer (XTest), from the test support.
bool realPointerMove(int x, int y);
bool realPointerButton(bool down);
} // namespace velmora_ui_test

using quillmere::QMAppPersistentProps;
using quillmere::QMGenericPropertiesComponent;
using quillmere::QMInterfaceLibGlobals;
using quillmere::QMUrlLauncher;
using quillmere::VelmoraMainComponent;
using namespace velmora_ui_test;

namespace {

// The buttons shown inside parent whose tooltip is the text given.
void collectButtons(juce::Component& parent, const juce::String& tooltip, std::vector<juce::Button*>& found)
{
    for (auto* child : parent.getChildren()) {
        if (auto* button = dynamic_cast<juce::Button*>(child))
            if (button->isShowing() && button->getTooltip().trim() == tooltip)
                found.push_back(button);
        collectButtons(*child, tooltip, found);
    }
}

// A left click with the X server's pointer in the middle of the component.
void realClick(juce::Component& target)
{
    const auto centre = target.getScreenBounds().getCentre();
    ASSERT_TRUE(realPointerMove(centre.x, centre.y));
    pump(50);
    realPointerButton(true);
    pump(30);
    realPointerButton(false);
    pump(30);
}

TEST(MainHelpButtons, EachOpensItsPanelsPageOfTheInstalledGuide)
{
    VELMORA_REQUIRE_DISPLAY();
    quillmere::VelmoraFooter::setEndpoints({});
    const juce::File guide(velmora_build_paths::programGuide());
    ASSERT_TRUE(guide.isDirectory());
    auto* globals = QMInterfaceLibGlobals::getInstance();
    // As in the program, where the guide lies beside it.
    globals->setUserGuideRoot({});
    globals->setInstalledUserGuide(guide);
    QMAppPersistentProps store(QMAppPersistentProps::defaultApplicationName(),
                               QMAppPersistentProps::defaultApplicationName());
    store.setBoolValue(VelmoraMainComponent::kHelpButtonsKey, true);

    FakeOpener opener("help-buttons", "exit 0");
    velmora_main_test::NoticeResponder dialogs;
    VelmoraMainComponent main(false);
    velmora_main_test::HostWindow window(main, {40, 40, 1000, 700});
    velmora_main_test::settle();
    velmora_main_test::settle();
    EXPECT_TRUE(globals->getUserGuideRoot().startsWith("file://"));
    const size_t questionsBefore = dialogs.requests.size();

    // A part of its own, added as a user adds one: its strip has a help button too.
    std::vector<juce::Button*> add;
    collectButtons(main, "Add New Renderer Panel", add);
    ASSERT_EQ(add.size(), 1u);
    const int stripsBefore = main.getWorkspace()->getStripCount();
    realClick(*add[0]);
    ASSERT_TRUE(waitUntil([&] { return main.getWorkspace()->getStripCount() == stripsBefore + 1; }));

    // The panels show their buttons once the setting's message has gone round: the
    // librarian's, the control bar's two and one on every strip.
    std::vector<juce::Button*> buttons;
    const auto allShown = [&] {
        buttons.clear();
        collectButtons(main, "Context Help", buttons);
        int inLibrarian = 0, inBar = 0;
        for (auto* button : buttons) {
            inLibrarian += main.getLibrarian()->isParentOf(button) ? 1 : 0;
            inBar += main.getPresetBar()->isParentOf(button) ? 1 : 0;
        }
        return inLibrarian == 1 && inBar == 2
               && static_cast<int>(buttons.size()) == 3 + main.getWorkspace()->getStripCount();
    };
    ASSERT_TRUE(waitUntil(allShown, 30000)) << buttons.size() << " help buttons shown";
    snapshot(window, "help_buttons");
    std::set<juce::String> pages;
    for (size_t i = 0; i < buttons.size(); ++i) {
        realClick(*buttons[i]);
        ASSERT_TRUE(waitUntil([&] { return opener.invocations().size() == i + 1; }, 60000))
            << "button " << i << " (" << buttons[i]->getName() << ") opened nothing";
        const auto address = onlyArgument(opener.invocations()[i]);
        EXPECT_TRUE(address.startsWith("file:///")) << address;
        const auto page = QMUrlLauncher::localFileOf(address);
        EXPECT_TRUE(page.existsAsFile() && page.isAChildOf(guide)) << address;
        pages.insert(page.getFileName());
    }
    pump(100);
    EXPECT_EQ(dialogs.requests.size(), questionsBefore) << "a question or alert was shown";
    // The control bar's two, the librarian's and the parts' own.
    const std::set<juce::String> expected = {"00400000_mod_synth_control_panel.html", "00500000_presets_panel.html",
                                             "01000000_bank_manager.html", "00600000_mod_synth_panel_section.html"};
    for (const auto& page : expected)
        EXPECT_EQ(pages.count(page), 1u) << page << " was not opened";
    main.userTriedToCloseWindow();
}

QMGenericPropertiesComponent* findSheet(juce::Component& in)
{
    if (auto* sheet = dynamic_cast<QMGenericPropertiesComponent*>(&in))
        return sheet;
    for (auto* child : in.getChildren())
        if (auto* sheet = findSheet(*child))
            return sheet;
    return nullptr;
}

TEST(MainHelpButtons, TheColourDialogsButtonOpensThePlaceThatTellsOfIt)
{
    VELMORA_REQUIRE_DISPLAY();
    quillmere::VelmoraFooter::setEndpoints({});
    const juce::File guide(velmora_build_paths::programGuide());
    ASSERT_TRUE(guide.isDirectory());
    auto* globals = QMInterfaceLibGlobals::getInstance();
    globals->setUserGuideRoot({});
    globals->setInstalledUserGuide(guide);
    QMAppPersistentProps store(QMAppPersistentProps::defaultApplicationName(),
                               QMAppPersistentProps::defaultApplicationName());
    store.setBoolValue(VelmoraMainComponent::kHelpButtonsKey, true);

    FakeOpener opener("colour-help", "exit 0");
    velmora_main_test::NoticeResponder dialogs;
    VelmoraMainComponent main(false);
    velmora_main_test::HostWindow window(main, {40, 40, 1000, 700});
    velmora_main_test::settle();
    const size_t questionsBefore = dialogs.requests.size();

    // View > Color... > Color Map...
    ASSERT_TRUE(main.getCommandManager()->invokeDirectly(16445, false));
    juce::DialogWindow* dialog = main.getShellCommands()->getColourDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitUntil([&] { return dialog->isShowing(); }));
    QMGenericPropertiesComponent* sheet = findSheet(*dialog);
    ASSERT_NE(sheet, nullptr);
    juce::Button& help = sheet->getHelpButton();
    ASSERT_TRUE(waitUntil([&] { return help.isShowing(); })) << "the dialog shows no help button";
    pump(50);
    snapshot(*dialog, "colour_dialog");
    realClick(help);
    ASSERT_TRUE(waitUntil([&] { return opener.invocations().size() == 1; }, 60000)) << "the button opened nothing";

    // A page of the guide, and on it the place named, whose text is about this dialog.
    const auto address = onlyArgument(opener.invocations()[0]);
    EXPECT_TRUE(address.startsWith("file:///")) << address;
    const juce::File page = QMUrlLauncher::localFileOf(address);
    ASSERT_TRUE(page.existsAsFile() && page.isAChildOf(guide)) << address << " is no page of the guide";
    ASSERT_TRUE(address.containsChar('#')) << address << " names no place on its page";
    const juce::String place = juce::URL::removeEscapeChars(address.fromLastOccurrenceOf("#", false, false));
    const juce::String text = page.loadFileAsString();
    const int at = text.indexOf("id=\"" + place + "\"");
    ASSERT_GE(at, 0) << page.getFileName() << " has no place \"" << place << "\"";
    const int next = text.indexOf(at + 1, "<h2");
    const juce::String section = text.substring(at, next > at ? next : text.length());
    EXPECT_TRUE(section.contains(dialog->getName())) << "the place does not name the dialog \"" << dialog->getName()
                                                     << "\"";
    EXPECT_TRUE(section.contains("Color Map...")) << "the place does not say how the dialog is opened";
    pump(100);
    EXPECT_EQ(dialogs.requests.size(), questionsBefore) << "a question or alert was shown";
    dialog->exitModalState(0);
    pump(20);
    main.userTriedToCloseWindow();
}

} // namespace

namespace {

// Without a program that opens web pages (none installed, or one that finds no browser), a
// strip's help button, pressed with the real pointer, asks for no guide folder (the guide is
// installed) and blames no network (the page is local): it says why the page did not open
// and names the page's file, to be opened by hand.
TEST(MainHelpButtons, WithoutAnOpenerTheHelpButtonNamesThePagesFile)
{
    VELMORA_REQUIRE_DISPLAY();
    quillmere::VelmoraFooter::setEndpoints({});
    const juce::File guide(velmora_build_paths::programGuide());
    ASSERT_TRUE(guide.isDirectory());
    auto* globals = QMInterfaceLibGlobals::getInstance();
    globals->setUserGuideRoot({});
    globals->setInstalledUserGuide(guide);
    QMAppPersistentProps store(QMAppPersistentProps::defaultApplicationName(),
                               QMAppPersistentProps::defaultApplicationName());
    store.setBoolValue(VelmoraMainComponent::kHelpButtonsKey, true);
    velmora_main_test::NoticeResponder dialogs;
    VelmoraMainComponent main(false);
    velmora_main_test::HostWindow window(main, {40, 40, 1000, 700});
    velmora_main_test::settle();
    std::vector<juce::Button*> add;
    collectButtons(main, "Add New Renderer Panel", add);
    ASSERT_EQ(add.size(), 1u);
    if (main.getWorkspace()->getStripCount() == 0)
        realClick(*add[0]);
    ASSERT_TRUE(waitUntil([&] { return main.getWorkspace()->getStripCount() > 0; }));
    juce::Button* stripHelp = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            std::vector<juce::Button*> buttons;
            collectButtons(main, "Context Help", buttons);
            for (auto* button : buttons)
                if (main.getWorkspace()->isParentOf(button))
                    stripHelp = button;
            return stripHelp != nullptr;
        },
        30000));
    const juce::File page = guide.getChildFile("00600000_mod_synth_panel_section.html");

    struct Case {
        const char* name;
        juce::String opener; // a program that is not there, or a script's last line
        const char* why;
    };
    const Case cases[] = {
        {"no opener installed", testHome().getChildFile("no-such-folder/xdg-open").getFullPathName(),
         "No program to open web pages could be run"},
        {"an opener that finds no browser", "exit 3", "could not show it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FakeOpener> script;
        if (c.opener.startsWith("/"))
            QMUrlLauncher::setOpenerProgram(c.opener);
        else
            script = std::make_unique<FakeOpener>("failing", c.opener);
        const size_t before = dialogs.requests.size();
        realClick(*stripHelp);
        ASSERT_TRUE(waitUntil([&] { return dialogs.requests.size() > before; }, 30000)) << "nothing was said";
        pump(200);
        ASSERT_EQ(dialogs.requests.size(), before + 1);
        const auto& said = dialogs.requests.back();
        EXPECT_NE(said.kind, quillmere::QMDialogs::Request::Kind::file) << "asked for a folder: " << said.title;
        EXPECT_EQ(said.title, "Open URL Failed");
        EXPECT_TRUE(said.text.contains(c.why)) << said.text;
        EXPECT_TRUE(said.text.contains(page.getFullPathName())) << said.text;
        EXPECT_FALSE(said.text.contains("network")) << said.text;
        QMUrlLauncher::setOpenerProgram({});
    }
    main.userTriedToCloseWindow();
}

} // namespace
