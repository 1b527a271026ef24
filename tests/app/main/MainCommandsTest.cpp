// The main component's commands and menus in a real window: the command list and its
// default shortcuts, the menus of both forms built from the command manager, names that
// follow the state they switch, shortcuts typed into the window, and a WAV capture started
// from the Audio menu's command (file chosen through the dialog seam) and stopped with
// Ctrl+. (the standalone form, on ALSA's null device).
#include <vector>

#include <gtest/gtest.h>

#include "app/VelmoraFooter.h"
#include "app/VelmoraMainComponent.h"
#include "app/main/MainComponentRig.h"
#include "app/standalone/MediaDeviceRig.h"
#include "app/standalone/QMWavCapture.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"
#include "ui/workspace/QMRenderMgrComponent.h"

using quillmere::VelmoraMainComponent;
using namespace velmora_ui_test;
using velmora_main_test::HostWindow;
using velmora_main_test::settle;

namespace {

// Differs from 0 because JUCE gives separators and submenus alike the id 0; with -1 the two stay
// distinct in an expected list.
constexpr int kSeparator = -1;

// A menu as the ids of its items (kSeparator for a separator) and, alongside, their texts;
// a submenu counts as one item with id 0.
struct MenuItems {
    // Runs parallel to texts: itemsOf adds one entry to both for each item, separators included,
    // so one index serves both.
    std::vector<int> ids;
    juce::StringArray texts;
};

// Walks only the top level, since the iterator does not descend into submenus by default. A test
// that wants a submenu's items passes that submenu in itself.
MenuItems itemsOf(const juce::PopupMenu& menu)
{
    MenuItems items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto& item = it.getItem();
        // The separator test has to come first: its itemID alone would read as 0, the value that
        // stands for a submenu.
        items.ids.push_back(item.isSeparator ? kSeparator : item.itemID);
        items.texts.add(item.text);
    }
    return items;
}

class MainCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        // Runs before the test body constructs a main component, so each one starts with empty
        // endpoints.
        quillmere::VelmoraFooter::setEndpoints({});
    }
    // Answers the standalone form's notice of missing devices.
    velmora_main_test::NoticeResponder notices;
    // Finds the menu by name because its position depends on the form, and fetches it again on
    // every call, so a second call after a command shows the new state. An unknown name gives
    // index -1 and is recorded as a failure without ending the test.
    static MenuItems menu(VelmoraMainComponent& main, const char* name)
    {
        const int index = main.getMenuBarNames().indexOf(name);
        EXPECT_GE(index, 0) << name;
        return itemsOf(main.getMenuForIndex(index, name));
    }
};

TEST_F(MainCommands, EveryCommandIsListedWithItsNameAndDefaultShortcut)
{
    VelmoraMainComponent main(false);
    juce::Array<juce::CommandID> ids;
    main.getAllCommands(ids);
    // The comparison is by order as well as content. The list comes from the plug-in form, yet it
    // holds ids such as 16392, 16440 and 16425 that this form's menus leave out: what is listed
    // does not depend on what a menu shows.
    const std::vector<int> expected = {16392, 16387, 16439, 16440, 16441, 16442, 16393, 16394, 16395, 16445,
                                       16447, 16446, 16448, 16449, 16396, 16427, 16444, 16397, 16434, 16432,
                                       16433, 16384, 16435, 16437, 16436, 16451, 16452, 16425, 16426};
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), expected);

    struct Case {
        int id;
        const char* name;
        // A default-constructed KeyPress is not valid, which marks a command expected to have no
        // shortcut.
        juce::KeyPress key;
    };
    const juce::ModifierKeys ctrl(juce::ModifierKeys::ctrlModifier);
    const Case cases[] = {
        {16384, "Load Patch...", juce::KeyPress('l', ctrl, 0)},
        {16387, "Reset", juce::KeyPress('x', ctrl, 0)},
        {16392, "Audio settings...", {}},
        {16432, "New Population", juce::KeyPress('p', ctrl, 0)},
        {16434, "New Renderer", juce::KeyPress('n', ctrl, 0)},
        {16437, "Save Preset...", juce::KeyPress('s', ctrl, 0)},
        {16439, "All Off", juce::KeyPress('k', ctrl, 0)},
        {16440, "Start audio capture...", juce::KeyPress('r', ctrl, 0)},
        {16442, "Stop audio capture...", juce::KeyPress('.', ctrl, 0)},
        {16448, "Brand Colors", juce::KeyPress('d', ctrl, 0)},
        {16396, "About...", {}},
    };
    auto* manager = main.getCommandManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const juce::ApplicationCommandInfo* info = manager->getCommandForID(c.id);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->shortName, c.name);
        EXPECT_EQ(info->categoryName, "General");
        const auto keys = manager->getKeyMappings()->getKeyPressesAssignedToCommand(c.id);
        // 16384 carries Ctrl+L, so exactly one key must be mapped and it must match; 16392 carries
        // {}, so the mapping must be empty. The size is asserted first because keys[0] means
        // nothing in an empty array.
        if (c.key.isValid()) {
            ASSERT_EQ(keys.size(), 1);
            EXPECT_EQ(keys[0], c.key);
        } else {
            EXPECT_TRUE(keys.isEmpty());
        }
    }
    // 12345 is not among the listed ids, so perform must report it as not handled.
    EXPECT_FALSE(main.perform(juce::ApplicationCommandTarget::InvocationInfo(12345)));
}

TEST_F(MainCommands, PlugInMenusHaveNoDeviceOrCaptureItemsAndNoMappingWithoutStrips)
{
    VelmoraMainComponent main(false);
    HostWindow window(main, {40, 40, 1000, 700});
    settle();
    EXPECT_EQ(main.getMenuBarNames(), juce::StringArray({"File", "Evolver", "Audio", "View", "Help"}));
    // The menus checked next depend on this: with a strip present, Audio would also hold the
    // mapping items.
    ASSERT_EQ(main.getWorkspace()->getStripCount(), 0);

    // 0x1001 is not one of the ids getAllCommands returns, so the last item is no command of that
    // list.
    EXPECT_EQ(menu(main, "File").ids, (std::vector<int>{16384, 16435, 16437, 16436, 16434, kSeparator, 0x1001}));
    EXPECT_EQ(menu(main, "Evolver").ids, (std::vector<int>{16433, 16432}));
    EXPECT_EQ(menu(main, "Audio").ids, (std::vector<int>{16387, 16439}));
    EXPECT_EQ(menu(main, "Help").ids, (std::vector<int>{16427, 16444, kSeparator, 16397, 16396}));

    const MenuItems view = menu(main, "View");
    ASSERT_EQ(view.ids.size(), 3u);
    EXPECT_EQ(view.texts[0], "Color...");
    EXPECT_EQ(view.ids[1], kSeparator);
    EXPECT_EQ(view.ids[2], 16451);
    EXPECT_EQ(view.texts[2], "Hide Bank Manager");
    // Kept in a variable because the iterator and the subMenu pointer refer into the menu and
    // would dangle if it were a temporary. Index 3 is View's place in the five names checked
    // above.
    const juce::PopupMenu viewMenu = main.getMenuForIndex(3, "View");
    juce::PopupMenu::MenuItemIterator top(viewMenu);
    // The iterator stands before the first item until next is called, so getItem is valid only
    // after it.
    ASSERT_TRUE(top.next());
    ASSERT_NE(top.getItem().subMenu, nullptr);
    EXPECT_EQ(itemsOf(*top.getItem().subMenu).ids, (std::vector<int>{16445, 16447, 16446, 16449, 16448}));

    // A strip appears: the mapping items follow, and switch with the mapping mode.
    main.getWorkspace()->addRenderer();
    ASSERT_TRUE(waitUntil([&] { return main.getWorkspace()->getStripCount() == 1; }));
    EXPECT_EQ(menu(main, "Audio").ids, (std::vector<int>{16387, 16439, kSeparator, 16393, 16394}));
    // The false asks for a synchronous call, so the mode can be read on the next line without
    // waiting. In mode 1 the single item 16395 replaces 16393 and 16394.
    ASSERT_TRUE(main.getCommandManager()->invokeDirectly(16393, false));
    EXPECT_EQ(main.getWorkspace()->getMidiMappingMode(), 1);
    EXPECT_EQ(menu(main, "Audio").ids, (std::vector<int>{16387, 16439, kSeparator, 16395}));
    ASSERT_TRUE(main.getCommandManager()->invokeDirectly(16395, false));
    EXPECT_EQ(main.getWorkspace()->getMidiMappingMode(), 0);
}

TEST_F(MainCommands, ToggleNamesFollowTheirState)
{
    VelmoraMainComponent main(false);
    HostWindow window(main, {40, 40, 1000, 700});
    settle();
    auto* manager = main.getCommandManager();
    // The name the menus show: asked of the target when a menu is built.
    const auto nameOf = [&](int id) {
        // getTargetForCommand has the target fill this info afresh, whereas getCommandForID
        // returns the copy stored at registration, whose name may be out of date.
        juce::ApplicationCommandInfo info(id);
        EXPECT_EQ(manager->getTargetForCommand(id, info), &main);
        return info.shortName;
    };

    // Set explicitly because the name depends on a stored setting; the first expected name then
    // holds whatever the settings contained.
    main.getSettings()->setBoolValue(VelmoraMainComponent::kHelpButtonsKey, true);
    EXPECT_EQ(nameOf(16427), "Hide Context Help Buttons");
    ASSERT_TRUE(manager->invokeDirectly(16427, false));
    EXPECT_FALSE(main.getSettings()->getBoolValue(VelmoraMainComponent::kHelpButtonsKey));
    EXPECT_EQ(nameOf(16427), "Show Context Help Buttons");
    EXPECT_EQ(menu(main, "Help").texts[0], "Show Context Help Buttons");

    EXPECT_EQ(nameOf(16452), "Hide Keyboard Info Panel");
    ASSERT_TRUE(manager->invokeDirectly(16452, false));
    EXPECT_FALSE(main.isFooterShown());
    EXPECT_EQ(nameOf(16452), "Show Keyboard Info Panel");
    ASSERT_TRUE(manager->invokeDirectly(16452, false));
    EXPECT_TRUE(main.isFooterShown());

    ASSERT_TRUE(manager->invokeDirectly(16451, false));
    EXPECT_FALSE(main.isLibrarianShown());
    EXPECT_EQ(nameOf(16451), "Show Bank Manager");
    // Index 2, since the colour submenu and the separator take 0 and 1.
    EXPECT_EQ(menu(main, "View").texts[2], "Show Bank Manager");
}

TEST_F(MainCommands, ShortcutsTypedInTheWindowRunTheirCommands)
{
    VelmoraMainComponent main(false);
    HostWindow window(main, {40, 40, 1000, 700});
    settle();
    const int before = main.getWorkspace()->getStripCount();
    const juce::ModifierKeys ctrl(juce::ModifierKeys::ctrlModifier);
    // Ctrl+N is the default key of 16434. It is pressed on a child of the main component, so the
    // shortcut has to work while a control inside the window receives the key.
    Keys::press(main.getPresetBar()->getComboBox(), juce::KeyPress('n', ctrl, 0));
    ASSERT_TRUE(waitUntil([&] { return main.getWorkspace()->getStripCount() == before + 1; }));
}

TEST_F(MainCommands, CaptureStartedFromTheAudioMenuStopsWithCtrlDot)
{
    // Written before the component is constructed, because the standalone form opens its devices
    // through ALSA and must find this configuration.
    velmora_device_test::writeAlsaConfig(velmora_device_test::standardAlsaConfig());
    VelmoraMainComponent main(true);
    HostWindow window(main, {40, 40, 1000, 700});
    settle();
    EXPECT_EQ(main.getMenuBarNames().size(), 6);
    EXPECT_EQ(menu(main, "Window").ids, (std::vector<int>{16425, 16426}));
    std::vector<int> audio = menu(main, "Audio").ids;
    ASSERT_GE(audio.size(), 6u);
    // Only the first six items are compared, so whatever follows them is left open; the size check
    // above keeps begin() + 6 within the vector.
    EXPECT_EQ(std::vector<int>(audio.begin(), audio.begin() + 6),
              (std::vector<int>{16392, 16387, 16439, kSeparator, 16440, 16441}));

    const juce::File wav = testHome().getChildFile("take.wav");
    ScriptedResponder responder;
    // The answer is queued before the command runs, so it is ready when the file chooser asks.
    responder.thenFile(wav);
    ASSERT_TRUE(main.getCommandManager()->invokeDirectly(16440, false));
    ASSERT_TRUE(waitUntil([&] { return main.getCapture()->isCapturing(); }));
    audio = menu(main, "Audio").ids;
    // Five items now instead of six: while capturing, the one stop command takes the place of the
    // two start commands.
    EXPECT_EQ(std::vector<int>(audio.begin(), audio.begin() + 5),
              (std::vector<int>{16392, 16387, 16439, kSeparator, 16442}));

    Keys::press(main.getPresetBar()->getComboBox(),
                juce::KeyPress('.', juce::ModifierKeys(juce::ModifierKeys::ctrlModifier), 0));
    ASSERT_TRUE(waitUntil([&] { return !main.getCapture()->isCapturing(); }));
    audio = menu(main, "Audio").ids;
    EXPECT_EQ(std::vector<int>(audio.begin(), audio.begin() + 6),
              (std::vector<int>{16392, 16387, 16439, kSeparator, 16440, 16441}));
    EXPECT_TRUE(wav.existsAsFile());
    // 44 bytes is the length of a plain PCM WAV header, so the bound holds even if hardly any
    // sound was captured.
    EXPECT_GE(wav.getSize(), 44);
    // Shuts the component down while its window still exists; at the end of the scope the window
    // is destroyed before main.
    main.userTriedToCloseWindow();
}

} // namespace
