// The preset commands of the main component in a real window, driven as a person does: the
// File menu opened with the pointer and worked with the keys, the preset bar's list and
// buttons clicked, Ctrl+S typed; every question answered through the dialog seam, and the
// preset files real files in the temporary HOME.
//
// Population windows with unsaved work (a patch imported from the window's menu, a sound
// rated with the keys) are asked about, newest first, before "Load Preset...", a preset
// chosen in the recent list or "Clear Preset History List" replaces the workspace; Cancel
// leaves parts, strips, windows, the list and the selected preset as they were. A preset
// the program refuses (damaged, cut, of version 2.0, missing) asks nothing about them,
// never becomes the preset Save Preset writes, nor enters the list; at start, one refused
// gives way to the default preset. A plug-in's start-up load asks about a population made
// in its editor before the host prepared it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/VelmoraFooter.h"
#include "app/VelmoraMainComponent.h"
#include "app/main/MainComponentRig.h"
#include "foundation/QMByteOrder.h"
#include "foundation/QMRiffPacker.h"
#include "support/UiTestSupport.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/engine/RenderEngineRig.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMDocumentWindow.h"
#include "ui/workspace/QMPopulationControlComponent.h"
#include "ui/workspace/QMPopulationDisplayComponent.h"
#include "ui/workspace/QMPresetFile.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"
#include "ui/workspace/QMRenderMgrComponent.h"
#include "ui/workspace/QMRendererDisplayComponent.h"

using namespace quillmere;
using namespace velmora_ui_test;
using velmora_main_test::HostWindow;
using velmora_main_test::settle;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kPopulationQuestion = "Unsaved poulation data";
constexpr const char* kCorrupt = "Error:  Invalid or corrupt preset file.";
constexpr const char* kIncompatible = "Error:  Incompatible preset version.";
// The population question's buttons.
constexpr int kSave = 0;
constexpr int kDiscard = 2;
constexpr int kCancel = 3;
constexpr const char* kOverwriteTitle = "File already exists";
constexpr const char* kChangesTitle = "Unsaved preset changes";
constexpr const char* kNotSavedTitle = "Not Saved";
// The preset question's buttons.
constexpr int kSaveChanges = 0;
constexpr int kDontSave = 1;
constexpr int kCancelChanges = 2;
// The File menu's items, counted from the top.
constexpr int kLoadPresetItem = 2;
constexpr int kSavePresetAsItem = 4;

const juce::Point<int> kPointerParking{1275, 1019};

juce::File presetFolder()
{
    const juce::File folder = testHome().getChildFile("my presets");
    folder.createDirectory();
    return folder;
}

Bytes fileBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    if (!file.loadFileAsData(block))
        return {};
    const auto* data = static_cast<const uint8_t*>(block.getData());
    return Bytes(data, data + block.getSize());
}

std::vector<std::string> paths(const std::vector<juce::File>& files)
{
    std::vector<std::string> list;
    for (const juce::File& file : files)
        list.push_back(file.getFullPathName().toStdString());
    return list;
}

void writeBytes(const juce::File& file, const Bytes& bytes)
{
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
}

// How many strip records a preset file holds; -1 when it is no preset.
int presetStrips(const juce::File& file)
{
    QMPresetFileContents contents;
    if (QMPresetFile::readFile(file, contents) != QMPresetFile::Status::ok)
        return -1;
    return static_cast<int>(contents.strips.size());
}

// A preset file as the writer lays it out, written by hand with version numbers of its own.
Bytes presetWithVersion(const int32_t (&version)[4], const QMPresetFileContents& contents)
{
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(qmFourCC("RIFF")));
    uint8_t ver[16];
    for (int i = 0; i < 4; ++i)
        writeLE<int32_t>(ver + 4 * i, version[i]);
    root->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("ver "), ver, 16)));
    root->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(
        qmFourCC("qeng"), contents.enginePreset.data(), static_cast<int32_t>(contents.enginePreset.size()))));
    root->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("vllo"))));
    return QMPatchFile::pack(root, true);
}

// The main component as a plug-in's editor holds it, started as a host's first
// prepareToPlay starts it, on a first run: the default preset made, one part added.
class MainPresets : public ::testing::Test {
public:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        VelmoraFooter::setEndpoints({});
        juce::Desktop::setMousePosition(kPointerParking);
        {
            QMAppPersistentProps store(QMAppPersistentProps::defaultApplicationName(),
                                       QMAppPersistentProps::defaultApplicationName());
            store.getSettingsDirectory().deleteRecursively();
        }
        presetFolder().deleteRecursively();
        open();
        start();
        ASSERT_TRUE(waitUntil([&] { return workspace().getStripCount() == 1 && bar().getComboBox().getNumItems() == 1; }));
    }
    // The main component in its window, its engine not yet started.
    void open()
    {
        main = std::make_unique<VelmoraMainComponent>(false);
        window = std::make_unique<HostWindow>(*main, juce::Rectangle<int>(40, 40, 1000, 700));
        settle();
    }
    void start()
    {
        main->startEngineOnce();
        settle();
    }
    // The instance saves and goes; the next one starts with the settings it left.
    void restart()
    {
        TearDown();
        open();
        start();
    }
    void TearDown() override
    {
        if (main != nullptr)
            main->userTriedToCloseWindow();
        window.reset();
        main.reset();
    }

    QMRenderEngineDisplayComponent& workspace() { return *main->getWorkspace(); }
    QMRenderMgrComponent& bar() { return *main->getPresetBar(); }
    juce::File defaultPreset() { return main->getSettings()->getSettingsDirectory().getChildFile("default_preset"); }

    Bytes enginePreset()
    {
        QMRenderEngine& engine = *workspace().getRenderEngine();
        int32_t size = 0;
        EXPECT_EQ(engine.getPresetSize(&size), kStatusQueued);
        Bytes bytes(static_cast<size_t>(std::max(size, 0)));
        EXPECT_EQ(engine.writePreset(bytes.data(), size), kStatusQueued);
        return bytes;
    }
    // The engine's state once the auditions have wound down (a stopped audition fades out
    // on the engine's worker): the same over a few messages' time.
    bool engineSettled()
    {
        return waitUntil([&] {
            const Bytes now = enginePreset();
            pump(150);
            return enginePreset() == now;
        });
    }
    bool loadSettled()
    {
        return waitUntil([&] { return !workspace().isPresetLoadPending(); });
    }

    // The popup menu window open on the desktop, or null.
    static juce::Component* openMenuWindow()
    {
        juce::Desktop& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i) {
            juce::Component* c = desktop.getComponent(i);
            if (c->getName() == "menu" && c->isShowing())
                return c;
        }
        return nullptr;
    }
    // The keyboard focus in the main window, as a window manager gives it to the window a
    // person clicks: an open menu closes itself at once while no window of the program
    // has the focus (the pointer, parked outside, would leave it with the screen).
    void focusMainWindow()
    {
        bar().getComboBox().grabKeyboardFocus();
        ASSERT_TRUE(waitUntil([&] { return window->getPeer() != nullptr && window->getPeer()->isFocused(); }));
    }
    // The menu bar's menu opened with a click on its name, the item-th item (from 1)
    // reached with Down and taken with Return.
    void chooseFromMenu(const juce::String& menuName, int item)
    {
        ASSERT_NO_FATAL_FAILURE(focusMainWindow());
        juce::MenuBarComponent& menuBar = *main->getMenuBar();
        const juce::StringArray names = main->getMenuBarNames();
        const int index = names.indexOf(menuName);
        ASSERT_GE(index, 0) << menuName;
        int x = 0;
        for (int i = 0; i < index; ++i)
            x += menuBar.getLookAndFeel().getMenuBarItemWidth(menuBar, i, names[i]);
        const int width = menuBar.getLookAndFeel().getMenuBarItemWidth(menuBar, index, menuName);
        Mouse::click(menuBar, {x + width / 2, menuBar.getHeight() / 2});
        juce::Component* menu = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (menu = openMenuWindow()) != nullptr; })) << "the menu did not open";
        for (int i = 0; i < item; ++i)
            Keys::press(*menu, juce::KeyPress(juce::KeyPress::downKey));
        Keys::press(*menu, juce::KeyPress(juce::KeyPress::returnKey));
        ASSERT_TRUE(waitUntil([] { return openMenuWindow() == nullptr; }));
    }
    // The preset bar's list opened with a click, the entry (from 0) taken with the keys.
    void chooseInList(int entry)
    {
        ASSERT_NO_FATAL_FAILURE(focusMainWindow());
        juce::ComboBox& list = bar().getComboBox();
        Mouse::click(list, list.getLocalBounds().getCentre());
        juce::Component* menu = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (menu = openMenuWindow()) != nullptr; })) << "the list did not open";
        // The list opens on its selected entry.
        const int steps = entry - (list.getSelectedId() - 1);
        for (int i = 0; i < std::abs(steps); ++i)
            Keys::press(*menu, juce::KeyPress(steps > 0 ? juce::KeyPress::downKey : juce::KeyPress::upKey));
        Keys::press(*menu, juce::KeyPress(juce::KeyPress::returnKey));
        ASSERT_TRUE(waitUntil([] { return openMenuWindow() == nullptr; }));
    }
    void clickBarButton(const juce::String& name)
    {
        QMImageButton* button = bar().findButton(name);
        ASSERT_NE(button, nullptr) << name;
        Mouse::click(*button, button->getLocalBounds().getCentre());
    }
    void typeCtrl(int key)
    {
        Keys::press(bar().getComboBox(), juce::KeyPress(key, juce::ModifierKeys::ctrlModifier, 0));
    }
    // File > Save Preset As..., answered with file.
    void saveAs(const juce::File& file)
    {
        dialogs.thenFile(file);
        chooseFromMenu("File", kSavePresetAsItem);
        ASSERT_TRUE(waitUntil([&] { return bar().getSelectedPresetFile() == file && file.existsAsFile(); }));
    }
    // A new part with Ctrl+N, its strip shown.
    void addPart()
    {
        const int before = workspace().getStripCount();
        typeCtrl('n');
        ASSERT_TRUE(waitUntil([&] { return workspace().getStripCount() == before + 1; }));
    }

    // A new population window (Ctrl+P) given unsaved work as a person gives it: a patch
    // file imported from the window's menu and, when rated, its sound auditioned and
    // rated with the keys.
    QMPopulationControlComponent& populationWithUnsavedWork(bool rated)
    {
        const int before = workspace().getPopulationWindowCount();
        typeCtrl('p');
        EXPECT_TRUE(waitUntil([&] { return workspace().getPopulationWindowCount() == before + 1; }));
        QMPopulationControlComponent& panel = *workspace().getPopulationPanel(before);
        QMDocumentWindow& populationWindow = *workspace().getPopulationWindow(before);
        EXPECT_TRUE(waitUntil([&] { return populationWindow.isShowing() && populationWindow.getPeer() != nullptr; }));
        QMPopulationDisplayComponent& display = panel.getDisplay();
        dialogs.thenMenuItem(QMPopulationDisplayComponent::importPatchesItem).thenFiles({sinePatch()});
        Mouse::rightClick(display, {display.getWidth() / 2, display.getHeight() / 2});
        EXPECT_TRUE(waitUntil([&] { return display.getIconCount() == 1; })) << "the patch was not imported";
        if (rated) {
            Keys::press(display, juce::KeyPress(juce::KeyPress::escapeKey));
            Keys::press(display, juce::KeyPress(juce::KeyPress::rightKey));
            for (int i = 0; i < 3; ++i)
                Keys::press(display, juce::KeyPress(juce::KeyPress::upKey));
            Keys::press(display, juce::KeyPress(juce::KeyPress::escapeKey));
            EXPECT_GT(display.getFitnessAt(0), 0.0);
        }
        EXPECT_TRUE(waitUntil([&] { return populationWindow.getName() == "unnamed*"; }));
        EXPECT_FALSE(display.getUndoManager()->isAtSavePoint());
        return panel;
    }
    juce::File sinePatch()
    {
        const juce::File file = testHome().getChildFile("sine.qm_patch");
        if (!file.existsAsFile()) {
            const Bytes sine = velmora_render_engine_test::sineBytes(*workspace().getRenderEngine());
            const auto tree = QMPatchFile::build(sine.data(), static_cast<int32_t>(sine.size()),
                                                 QMPatchFile::makeLayoutChunk(1.0, 0.0, 0.0, 0.0), {});
            EXPECT_TRUE(QMPatchFile::save(file, tree));
        }
        return file;
    }

    // Everything a cancelled load must leave as it was.
    struct Session {
        Bytes engine;
        std::vector<uint64_t> stripParts;
        std::vector<juce::Component*> strips;
        std::vector<QMPopulationControlComponent*> panels;
        juce::File selected;
        std::vector<juce::File> recent;
        juce::String listText;
        int listId = 0;
    };
    Session session()
    {
        Session s;
        s.engine = enginePreset();
        for (int i = 0; i < workspace().getStripCount(); ++i) {
            s.stripParts.push_back(workspace().getStripPartId(i));
            s.strips.push_back(workspace().getStrip(i));
        }
        for (int i = 0; i < workspace().getPopulationWindowCount(); ++i)
            s.panels.push_back(workspace().getPopulationPanel(i));
        s.selected = bar().getSelectedPresetFile();
        s.recent = bar().getRecentPresets();
        s.listText = bar().getComboBox().getText();
        s.listId = bar().getComboBox().getSelectedId();
        return s;
    }
    void expectUnchanged(const Session& before)
    {
        const Session now = session();
        EXPECT_EQ(now.engine, before.engine) << "the engine took another preset";
        EXPECT_EQ(now.stripParts, before.stripParts);
        EXPECT_EQ(now.strips, before.strips) << "strips were made again";
        EXPECT_EQ(now.panels, before.panels) << "population windows were closed";
        EXPECT_EQ(now.selected.getFullPathName(), before.selected.getFullPathName());
        EXPECT_EQ(paths(now.recent), paths(before.recent));
        EXPECT_EQ(now.listText, before.listText);
        EXPECT_EQ(now.listId, before.listId);
        EXPECT_FALSE(workspace().isPresetLoadPending());
        for (QMPopulationControlComponent* panel : now.panels) {
            EXPECT_TRUE(panel->getDisplay().getUndoManager() != nullptr
                        && !panel->getDisplay().getUndoManager()->isAtSavePoint());
            EXPECT_EQ(panel->getDisplay().getIconCount(), 1);
        }
    }

    // The questions asked since index first, by title.
    juce::StringArray titlesSince(size_t first)
    {
        juce::StringArray titles;
        for (size_t i = first; i < dialogs.requests.size(); ++i)
            titles.add(dialogs.requests[i].title);
        return titles;
    }

    ScriptedResponder dialogs;
    std::unique_ptr<VelmoraMainComponent> main;
    std::unique_ptr<HostWindow> window;
};

// Three ways of replacing the workspace with a preset, each started as a person starts it.
struct LoadWay {
    const char* name;
    bool choosesFile; // the file chooser comes first, answered with one
    std::function<void(MainPresets&)> act;
    // The preset file the workspace holds once the load went through.
    std::function<juce::File(MainPresets&, const juce::File& one)> loaded;
};

TEST_F(MainPresets, EveryPresetLoadAsksUnsavedPopulationsNewestFirstAndCancelChangesNothing)
{
    const std::vector<LoadWay> ways = {
        {"File > Load Preset...", true, [](MainPresets& t) { t.chooseFromMenu("File", kLoadPresetItem); },
         [](MainPresets&, const juce::File& one) { return one; }},
        {"a recent preset chosen in the list", false, [](MainPresets& t) { t.chooseInList(1); },
         [](MainPresets&, const juce::File& one) { return one; }},
        {"Clear Preset History List", false, [](MainPresets& t) { t.clickBarButton("CLEAR RECENT PRESETS LIST"); },
         [](MainPresets& t, const juce::File&) { return t.defaultPreset(); }},
    };
    bool first = true;
    for (const LoadWay& way : ways) {
        SCOPED_TRACE(way.name);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        // one: a single part (the default preset holds it too); two: two parts, selected.
        const juce::File one = presetFolder().getChildFile("one.qm_preset");
        const juce::File two = presetFolder().getChildFile("two.qm_preset");
        ASSERT_NO_FATAL_FAILURE(saveAs(one));
        ASSERT_NO_FATAL_FAILURE(addPart());
        ASSERT_NO_FATAL_FAILURE(saveAs(two));
        ASSERT_EQ(presetStrips(one), 1);
        ASSERT_EQ(presetStrips(two), 2);
        ASSERT_EQ(presetStrips(defaultPreset()), 1);

        // Two population windows with unsaved work: the older one an import, the newer
        // one an import and a rating.
        QMPopulationControlComponent& older = populationWithUnsavedWork(false);
        QMPopulationControlComponent& newer = populationWithUnsavedWork(true);
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(waitUntil([&] { return workspace().getStripCount() == 4; })) << "two parts and two auditions";
        ASSERT_TRUE(engineSettled());
        const Session before = session();
        ASSERT_EQ(before.selected, two);
        ASSERT_EQ(before.recent.size(), 3u);

        // The named preset left first: what the program would write now may differ from
        // its file (the auditions came meanwhile); its changes are not kept.
        const bool presetChanged = bar().hasUnsavedPresetChanges();
        // The newest window is let go, the older one kept: the load is cancelled whole.
        size_t asked = dialogs.requests.size();
        if (presetChanged)
            dialogs.thenButton(kDontSave);
        if (way.choosesFile)
            dialogs.thenFile(one);
        dialogs.thenButton(kDiscard).thenButton(kCancel);
        way.act(*this);
        ASSERT_TRUE(waitUntil([&] { return dialogs.unanswered() == 0 && dialogs.requests.size() >= asked + 2; }))
            << "no population was asked about: " << titlesSince(asked).joinIntoString(" | ").toStdString();
        pump(300);
        std::vector<QMDialogs::Request> questions;
        for (size_t i = asked; i < dialogs.requests.size(); ++i)
            if (dialogs.requests[i].title == kPopulationQuestion)
                questions.push_back(dialogs.requests[i]);
        ASSERT_EQ(questions.size(), 2u) << titlesSince(asked).joinIntoString(" | ").toStdString();
        EXPECT_EQ(questions[0].parent, &newer) << "the newest window is asked first";
        EXPECT_EQ(questions[1].parent, &older);
        EXPECT_EQ(questions[0].buttons, juce::StringArray({"Save", "Save as...", "Discard", "Cancel"}));
        expectUnchanged(before);
        EXPECT_EQ(workspace().getPopulationWindow(0)->getName(), "unnamed*");
        EXPECT_EQ(workspace().getPopulationWindow(1)->getName(), "unnamed*");
        snapshot(*window, juce::String(way.name).retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ")
                              + " cancelled");
        snapshot(*workspace().getPopulationWindow(1), "population kept");

        // Asked again: the older window saved to a file, the newer one discarded, and then
        // the preset replaces the workspace.
        const juce::File saved = presetFolder().getChildFile("older.qm_pln");
        asked = dialogs.requests.size();
        if (presetChanged)
            dialogs.thenButton(kDontSave);
        if (way.choosesFile)
            dialogs.thenFile(one);
        dialogs.thenButton(kDiscard).thenButton(kSave).thenFile(saved);
        way.act(*this);
        ASSERT_TRUE(waitUntil([&] { return workspace().getPopulationWindowCount() == 0; }))
            << titlesSince(asked).joinIntoString(" | ").toStdString();
        EXPECT_TRUE(saved.existsAsFile()) << "the older population was not saved";
        const juce::File loaded = way.loaded(*this, one);
        ASSERT_TRUE(waitUntil([&] { return bar().getSelectedPresetFile() == loaded; }));
        ASSERT_TRUE(loadSettled());
        ASSERT_TRUE(waitUntil([&] { return workspace().getStripCount() == 1; }));
        EXPECT_EQ(bar().getComboBox().getText(), loaded.getFileNameWithoutExtension() == "default_preset"
                                                     ? juce::String("default_preset")
                                                     : loaded.getFileNameWithoutExtension());
        EXPECT_EQ(dialogs.unanswered(), 0u);
        snapshot(*window, juce::String(way.name).retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ")
                              + " loaded");
    }
}

// A refused preset: how it is made and how it is chosen.
struct Refusal {
    const char* name;
    std::function<void(const juce::File& refused, const juce::File& good)> make;
    const char* alert; // null: nothing is said (a missing file)
    bool fromList;     // listed earlier, refused when chosen in the list
};

TEST_F(MainPresets, ARefusedPresetNeverBecomesTheSaveTargetNorEntersTheList)
{
    const std::vector<Refusal> refusals = {
        {"damaged",
         [](const juce::File& refused, const juce::File& good) {
             Bytes bytes = fileBytes(good);
             for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 16; ++i)
                 bytes[i] ^= 0xA5;
             writeBytes(refused, bytes);
         },
         kCorrupt, false},
        {"cut",
         [](const juce::File& refused, const juce::File& good) {
             Bytes bytes = fileBytes(good);
             bytes.resize(bytes.size() / 2);
             writeBytes(refused, bytes);
         },
         kCorrupt, false},
        {"version 2.0",
         [](const juce::File& refused, const juce::File& good) {
             QMPresetFileContents contents;
             ASSERT_EQ(QMPresetFile::readFile(good, contents), QMPresetFile::Status::ok);
             writeBytes(refused, presetWithVersion({2, 0, 0, 0}, contents));
         },
         kIncompatible, false},
        {"missing", [](const juce::File& refused, const juce::File&) { refused.deleteFile(); }, nullptr, false},
        {"damaged after it was listed",
         [](const juce::File& refused, const juce::File& good) {
             Bytes bytes = fileBytes(good);
             bytes.resize(bytes.size() - 7);
             writeBytes(refused, bytes);
         },
         kCorrupt, true},
    };

    const juce::File good = presetFolder().getChildFile("good.qm_preset");
    const juce::File listed = presetFolder().getChildFile("listed.qm_preset");
    ASSERT_NO_FATAL_FAILURE(saveAs(listed));
    ASSERT_NO_FATAL_FAILURE(saveAs(good));
    const std::vector<juce::File> recent = {defaultPreset(), listed, good};
    ASSERT_EQ(bar().getRecentPresets(), recent);
    // Unsaved work in a population window: a refused file asks nothing about it.
    QMPopulationControlComponent& population = populationWithUnsavedWork(true);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(engineSettled());

    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const juce::File refused = r.fromList ? listed : presetFolder().getChildFile(juce::String(r.name) + ".qm_preset");
        r.make(refused, good);
        const Bytes refusedBytes = fileBytes(refused);
        ASSERT_TRUE(engineSettled());
        const Bytes engineBefore = enginePreset();
        const std::vector<uint64_t> stripsBefore = session().stripParts;

        const size_t asked = dialogs.requests.size();
        // The selected preset's changes (the population window came since it was saved)
        // are not kept.
        const bool presetChanged = bar().hasUnsavedPresetChanges();
        if (presetChanged)
            dialogs.thenButton(kDontSave);
        if (!r.fromList)
            dialogs.thenFile(refused);
        if (r.alert != nullptr)
            dialogs.thenButton(0);
        if (r.fromList)
            chooseInList(1);
        else
            chooseFromMenu("File", kLoadPresetItem);
        ASSERT_TRUE(waitUntil([&] { return dialogs.unanswered() == 0; }))
            << titlesSince(asked).joinIntoString(" | ").toStdString();
        pump(200);
        juce::StringArray titles = titlesSince(asked);
        if (presetChanged) {
            ASSERT_FALSE(titles.isEmpty());
            EXPECT_EQ(titles[0], kChangesTitle);
            titles.remove(0);
        }
        if (r.alert != nullptr) {
            ASSERT_EQ(titles, juce::StringArray(r.fromList ? juce::StringArray{"Velmora"}
                                                           : juce::StringArray{"Choose a Velmora preset file", "Velmora"}));
            // The message names the file.
            EXPECT_EQ(dialogs.requests.back().text, juce::String(r.alert) + "\n\"" + refused.getFullPathName() + "\"");
        } else {
            EXPECT_EQ(titles, juce::StringArray{"Choose a Velmora preset file"});
        }
        // The previous selection stays; the list is as it was.
        EXPECT_EQ(bar().getSelectedPresetFile().getFullPathName(), good.getFullPathName());
        EXPECT_EQ(paths(bar().getRecentPresets()), paths(recent));
        EXPECT_EQ(bar().getComboBox().getText(), "good");
        EXPECT_EQ(bar().getComboBox().getSelectedId(), 3);
        EXPECT_EQ(enginePreset(), engineBefore);
        EXPECT_EQ(session().stripParts, stripsBefore);
        ASSERT_EQ(workspace().getPopulationWindowCount(), 1);
        EXPECT_EQ(workspace().getPopulationPanel(0), &population);
        snapshot(*window, juce::String(r.name) + " refused");

        // A part more, then Ctrl+S: it goes into the previous selection; the refused file
        // keeps its bytes (a missing one stays missing).
        ASSERT_NO_FATAL_FAILURE(addPart());
        // The population window's audition strip is not kept in presets.
        const int parts = workspace().getStripCount() - workspace().getPopulationWindowCount();
        typeCtrl('s');
        EXPECT_TRUE(waitUntil([&] { return presetStrips(good) == parts; })) << "Save Preset did not write good";
        EXPECT_EQ(fileBytes(refused), refusedBytes);
        EXPECT_EQ(refused.existsAsFile(), !refusedBytes.empty());
    }
    EXPECT_EQ(dialogs.unanswered(), 0u);
}

TEST_F(MainPresets, APresetDamagedBetweenRunsIsRefusedAtStartAndTheDefaultPresetTakesItsPlace)
{
    const juce::File good = presetFolder().getChildFile("good.qm_preset");
    ASSERT_NO_FATAL_FAILURE(addPart());
    ASSERT_NO_FATAL_FAILURE(saveAs(good)); // into the default preset first: two parts
    ASSERT_NO_FATAL_FAILURE(addPart());
    typeCtrl('s');
    ASSERT_TRUE(waitUntil([&] { return presetStrips(good) == 3; }));
    ASSERT_EQ(presetStrips(defaultPreset()), 2);

    // Cut between two runs; the next run refuses it and starts with the default preset.
    Bytes cut = fileBytes(good);
    cut.resize(cut.size() / 2);
    writeBytes(good, cut);
    const size_t asked = dialogs.requests.size();
    dialogs.thenButton(0);
    restart();
    ASSERT_TRUE(waitUntil([&] { return dialogs.unanswered() == 0; }));
    ASSERT_TRUE(loadSettled());
    ASSERT_TRUE(waitUntil([&] { return workspace().getStripCount() == 2; })) << "the default preset was not loaded";
    EXPECT_EQ(titlesSince(asked), juce::StringArray{"Velmora"});
    EXPECT_EQ(dialogs.requests.back().text, juce::String(kCorrupt) + "\n\"" + good.getFullPathName() + "\"");
    EXPECT_EQ(bar().getSelectedPresetFile().getFullPathName(), defaultPreset().getFullPathName());
    EXPECT_EQ(bar().getComboBox().getText(), "default_preset");
    EXPECT_EQ(paths(bar().getRecentPresets()), paths({defaultPreset(), good}));
    snapshot(*window, "started with the default preset");

    // Ctrl+S goes into the default preset; the file that could not be read keeps its bytes.
    ASSERT_NO_FATAL_FAILURE(addPart());
    typeCtrl('s');
    EXPECT_TRUE(waitUntil([&] { return presetStrips(defaultPreset()) == 3; }));
    EXPECT_EQ(fileBytes(good), cut);
}

TEST_F(MainPresets, APopulationMadeBeforeAPlugInStartsIsAskedForBeforeItsPresetLoads)
{
    const juce::File good = presetFolder().getChildFile("good.qm_preset");
    ASSERT_NO_FATAL_FAILURE(saveAs(good));
    // The host opens the editor before it prepares the instance: a population gets work.
    TearDown();
    open();
    QMPopulationControlComponent& panel = populationWithUnsavedWork(false);
    ASSERT_FALSE(HasFailure());
    const juce::File saved = presetFolder().getChildFile("early.qm_pln");
    const size_t asked = dialogs.requests.size();
    dialogs.thenButton(kSave).thenFile(saved);
    start();
    ASSERT_TRUE(waitUntil([&] { return dialogs.unanswered() == 0 && workspace().getPopulationWindowCount() == 0; }));
    ASSERT_GE(dialogs.requests.size(), asked + 1);
    EXPECT_EQ(dialogs.requests[asked].title, kPopulationQuestion);
    EXPECT_EQ(dialogs.requests[asked].parent, &panel);
    EXPECT_TRUE(saved.existsAsFile());
    ASSERT_TRUE(loadSettled());
    ASSERT_TRUE(waitUntil([&] { return workspace().getStripCount() == 1; }));
    EXPECT_EQ(bar().getSelectedPresetFile().getFullPathName(), good.getFullPathName());
}

} // namespace

// ---------------------------------------------------------------------------------------
// Names typed without their extension, failed saves, and changes to a named preset.

namespace {


// A small tmpfs mounted on folder, as a disk that fills up; unmounted (and the folder
// removed) when it goes. mounted() is false, with the reason, where mounting is refused.
class SmallDisk {
public:
    SmallDisk(const juce::File& where, const char* size) : folder(where)
    {
        folder.createDirectory();
        const juce::String command = "mount -t tmpfs -o size=" + juce::String(size) + " velmora-test-disk \""
                                     + folder.getFullPathName() + "\" 2>&1";
        juce::ChildProcess mount;
        if (mount.start(juce::StringArray{"/bin/sh", "-c", command})) {
            reason = mount.readAllProcessOutput();
            mount.waitForProcessToFinish(10000);
            isMounted = mount.getExitCode() == 0;
        } else {
            reason = "mount could not be started";
        }
    }
    ~SmallDisk()
    {
        if (isMounted) {
            juce::ChildProcess unmount;
            if (unmount.start(juce::StringArray{"umount", "-l", folder.getFullPathName()}))
                unmount.waitForProcessToFinish(10000);
        }
        folder.deleteRecursively();
    }
    bool mounted() const { return isMounted; }
    const juce::String& whyNot() const { return reason; }
    // Everything that is free taken by one file: written until the disk refuses a block,
    // then a byte.
    void fill() const
    {
        const int fd = ::open(folder.getChildFile("filler").getFullPathName().toRawUTF8(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(4096, 'x');
        for (const size_t size : {block.size(), size_t{1}})
            while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            }
        ::close(fd);
    }

private:
    juce::File folder;
    bool isMounted = false;
    juce::String reason;
};

} // namespace

// "ow" typed while ow.qm_preset exists: the save would write that file, so it is asked
// about; Cancel and a cancelled chooser leave it as it was, Overwrite writes it. The same
// for a patch ("pp" over pp.qm_patch) and a population ("pop" over pop.qm_pln).
TEST_F(MainPresets, ANameTypedWithoutItsExtensionAsksBeforeTheFileWithItIsReplaced)
{
    QMPopulationControlComponent& population = populationWithUnsavedWork(false);
    ASSERT_FALSE(HasFailure());
    auto* strip = dynamic_cast<QMRendererDisplayComponent*>(workspace().getStrip(0));
    ASSERT_NE(strip, nullptr);
    struct Kind {
        const char* name;
        const char* typed;
        const char* written;
        std::function<void()> save;
    };
    const Kind kinds[] = {
        {"preset", "ow", "ow.qm_preset", [&] { chooseFromMenu("File", kSavePresetAsItem); }},
        {"patch", "pp", "pp.qm_patch", [&] { strip->savePatchAs(); }},
        {"population", "pop", "pop.qm_pln", [&] { population.savePopulationAs(); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const juce::File typed = presetFolder().getChildFile(kind.typed);
        const juce::File existing = presetFolder().getChildFile(kind.written);
        ASSERT_TRUE(existing.replaceWithText("the user's own file"));
        const juce::File selected = bar().getSelectedPresetFile();

        // Asked about the file with its extension; Cancel goes back to the chooser, which
        // is cancelled in turn.
        size_t asked = dialogs.requests.size();
        dialogs.thenFile(typed).thenButton(1).thenFile(juce::File());
        kind.save();
        ASSERT_TRUE(waitUntil([&] { return dialogs.unanswered() == 0; }))
            << titlesSince(asked).joinIntoString(" | ").toStdString();
        pump(300);
        ASSERT_GE(dialogs.requests.size(), asked + 2);
        EXPECT_EQ(dialogs.requests[asked + 1].title, kOverwriteTitle) << "the file was not asked about";
        EXPECT_TRUE(dialogs.requests[asked + 1].text.contains(existing.getFullPathName()))
            << dialogs.requests[asked + 1].text;
        EXPECT_EQ(dialogs.requests.size(), asked + 3) << titlesSince(asked).joinIntoString(" | ").toStdString();
        EXPECT_EQ(existing.loadFileAsString(), "the user's own file");
        EXPECT_FALSE(typed.exists());
        EXPECT_EQ(bar().getSelectedPresetFile(), selected);

        // Overwrite: that file, and no other, is written.
        asked = dialogs.requests.size();
        dialogs.thenFile(typed).thenButton(0);
        kind.save();
        EXPECT_TRUE(waitUntil([&] { return existing.loadFileAsString() != "the user's own file"; }))
            << titlesSince(asked).joinIntoString(" | ").toStdString();
        EXPECT_FALSE(typed.exists());
        EXPECT_EQ(titlesSince(asked).size(), 2);
    }
    EXPECT_EQ(bar().getSelectedPresetFile(), presetFolder().getChildFile("ow.qm_preset"));
    EXPECT_EQ(dialogs.unanswered(), 0u);
}

// A Save Preset As that fails (a name too long for the file system, a full disk) says
// which file and why; the preset it was meant for is not selected, not listed, not named
// as loaded, and the next save still goes where the work was.
TEST_F(MainPresets, AFailedSavePresetAsSaysWhyAndLeavesTheSelectedPresetAsItWas)
{
    const juce::File kept = presetFolder().getChildFile("kept.qm_preset");
    ASSERT_NO_FATAL_FAILURE(saveAs(kept));
    ASSERT_NO_FATAL_FAILURE(addPart());
    SmallDisk disk(testHome().getChildFile("full disk"), "256k");
    struct Case {
        const char* name;
        juce::File file;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"name too long", presetFolder().getChildFile(juce::String::repeatedString("n", 300) + ".qm_preset"),
         "File name too long"},
    };
    if (disk.mounted()) {
        disk.fill();
        cases.push_back({"disk full", testHome().getChildFile("full disk/new.qm_preset"), "No space left on device"});
    } else {
        ADD_FAILURE() << "a tmpfs could not be mounted, the full disk is not tried: " << disk.whyNot();
    }
    const std::vector<juce::File> recent = {defaultPreset(), kept};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t asked = dialogs.requests.size();
        dialogs.thenFile(c.file).thenButton(0);
        chooseFromMenu("File", kSavePresetAsItem);
        ASSERT_TRUE(waitUntil([&] { return dialogs.unanswered() == 0; }))
            << titlesSince(asked).joinIntoString(" | ").toStdString();
        pump(200);
        ASSERT_EQ(titlesSince(asked), juce::StringArray({"Choose a destination for global preset file.", "Velmora"}));
        const juce::String alert = dialogs.requests.back().text;
        EXPECT_TRUE(alert.contains(c.file.getFullPathName())) << alert;
        EXPECT_TRUE(alert.contains(c.reason)) << alert;
        EXPECT_FALSE(c.file.exists());
        EXPECT_EQ(bar().getSelectedPresetFile().getFullPathName(), kept.getFullPathName());
        EXPECT_EQ(paths(bar().getRecentPresets()), paths(recent));
        EXPECT_EQ(bar().getComboBox().getText(), "kept");
        snapshot(*window, c.name);
    }
    // The work still goes where it was.
    typeCtrl('s');
    EXPECT_TRUE(waitUntil([&] { return presetStrips(kept) == 2; }));
    if (disk.mounted())
        std::remove(testHome().getChildFile("full disk/filler").getFullPathName().toRawUTF8());
}

// A named preset with changes asks "Save changes to <name>?" before another preset is
// chosen in the list and before the quit: Cancel keeps the program and the preset as they
// are, Don't Save leaves the file as it was saved, Save writes the changes. A preset as
// its file holds it (just saved, or just loaded) asks nothing; neither does the default
// preset, which takes the state as before.
TEST_F(MainPresets, ChangesToANamedPresetAreAskedAboutBeforeASwitchAndTheQuit)
{
    const juce::File presetA = presetFolder().getChildFile("presetA.qm_preset");
    ASSERT_NO_FATAL_FAILURE(saveAs(presetA));
    ASSERT_TRUE(engineSettled());
    const Bytes saved = fileBytes(presetA);

    // Unchanged: the default preset is chosen without a question, and presetA loaded
    // again asks nothing either when it is left (its bytes are the file's own).
    size_t asked = dialogs.requests.size();
    chooseInList(0);
    ASSERT_TRUE(waitUntil([&] { return bar().getSelectedPresetFile() == defaultPreset(); }));
    chooseInList(1);
    ASSERT_TRUE(waitUntil([&] { return bar().getSelectedPresetFile() == presetA; }));
    ASSERT_TRUE(loadSettled());
    ASSERT_TRUE(waitUntil([&] { return workspace().getStripCount() == 1; }));
    ASSERT_TRUE(engineSettled());
    EXPECT_FALSE(bar().hasUnsavedPresetChanges());
    bool quit = false;
    main->askToQuit([&](bool q) { quit = q; });
    EXPECT_TRUE(waitUntil([&] { return quit; }));
    EXPECT_EQ(titlesSince(asked), juce::StringArray()) << "asked about a preset without changes";

    // A strip more is a change.
    ASSERT_NO_FATAL_FAILURE(addPart());
    ASSERT_TRUE(engineSettled());
    EXPECT_TRUE(bar().hasUnsavedPresetChanges());
    const Session before = session();
    struct Way {
        const char* name;
        std::function<void(std::function<void(bool)>)> leave;
    };
    const Way ways[] = {
        {"quit", [&](std::function<void(bool)> done) { main->askToQuit(std::move(done)); }},
        {"another preset chosen",
         [&](std::function<void(bool)> done) {
             chooseInList(0);
             done(true);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        asked = dialogs.requests.size();
        dialogs.thenButton(kCancelChanges);
        int answer = -1;
        way.leave([&](bool q) { answer = q ? 1 : 0; });
        ASSERT_TRUE(waitUntil([&] { return dialogs.unanswered() == 0 && answer >= 0; }));
        pump(300);
        ASSERT_EQ(titlesSince(asked), juce::StringArray{kChangesTitle});
        const QMDialogs::Request& question = dialogs.requests[asked];
        EXPECT_TRUE(question.text.startsWith("Save changes to presetA?")) << question.text;
        EXPECT_EQ(question.buttons, juce::StringArray({"Save", "Don't Save", "Cancel"}));
        if (std::string(way.name) == "quit") {
            EXPECT_EQ(answer, 0) << "Cancel let the program quit";
        }
        expectUnchanged(before);
        EXPECT_EQ(fileBytes(presetA), saved);
    }
    snapshot(*window, "kept after cancel");

    // Don't Save at the quit: presetA keeps its bytes.
    asked = dialogs.requests.size();
    dialogs.thenButton(kDontSave);
    int answer = -1;
    main->askToQuit([&](bool q) { answer = q ? 1 : 0; });
    ASSERT_TRUE(waitUntil([&] { return answer >= 0; }));
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(titlesSince(asked), juce::StringArray{kChangesTitle});
    EXPECT_EQ(fileBytes(presetA), saved);

    // Save, on the way to another preset: presetA takes the changes, then the default
    // preset is loaded.
    asked = dialogs.requests.size();
    dialogs.thenButton(kSaveChanges);
    chooseInList(0);
    ASSERT_TRUE(waitUntil([&] { return bar().getSelectedPresetFile() == defaultPreset(); }));
    EXPECT_EQ(titlesSince(asked), juce::StringArray{kChangesTitle});
    EXPECT_EQ(presetStrips(presetA), 2);
    ASSERT_TRUE(loadSettled());

    // The default preset with changes: no question, as before.
    ASSERT_NO_FATAL_FAILURE(addPart());
    asked = dialogs.requests.size();
    answer = -1;
    main->askToQuit([&](bool q) { answer = q ? 1 : 0; });
    ASSERT_TRUE(waitUntil([&] { return answer >= 0; }));
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(titlesSince(asked), juce::StringArray());
    EXPECT_EQ(dialogs.unanswered(), 0u);
}

// The quit's save of the default preset fails (the disk is full, or a folder stands where
// the file goes): the quit names the file and why and asks "Quit anyway" / "Cancel".
TEST_F(MainPresets, AQuitWhoseSaveFailsSaysWhichFileAndWhyAndMayBeCancelled)
{
    ASSERT_NO_FATAL_FAILURE(addPart());
    ASSERT_TRUE(defaultPreset().deleteFile());
    ASSERT_TRUE(defaultPreset().createDirectory().wasOk());
    const size_t asked = dialogs.requests.size();
    dialogs.thenButton(1).thenButton(0);
    std::vector<bool> answers;
    main->askToQuit([&](bool q) { answers.push_back(q); });
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    main->askToQuit([&](bool q) { answers.push_back(q); });
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (std::vector<bool>{false, true})) << "Cancel, then Quit anyway";
    ASSERT_EQ(titlesSince(asked), juce::StringArray({kNotSavedTitle, kNotSavedTitle}));
    const QMDialogs::Request& question = dialogs.requests[asked];
    EXPECT_TRUE(question.text.contains(defaultPreset().getFullPathName())) << question.text;
    EXPECT_TRUE(question.text.contains("Is a directory")) << question.text;
    EXPECT_EQ(question.buttons, juce::StringArray({"Quit anyway", "Cancel"}));
    ASSERT_TRUE(defaultPreset().deleteRecursively());
    ASSERT_TRUE(defaultPreset().create().wasOk());

    // The settings folder on a disk that fills up: both the settings and the default
    // preset are named.
    TearDown();
    QMAppPersistentProps store(QMAppPersistentProps::defaultApplicationName(),
                               QMAppPersistentProps::defaultApplicationName());
    const juce::File settingsFolder = store.getSettingsFile().getParentDirectory();
    settingsFolder.deleteRecursively();
    {
        SmallDisk disk(settingsFolder, "512k");
        if (!disk.mounted()) {
            ADD_FAILURE() << "a tmpfs could not be mounted, the full disk is not tried: " << disk.whyNot();
            return;
        }
        open();
        start();
        ASSERT_TRUE(waitUntil([&] { return workspace().getStripCount() == 1; }));
        ASSERT_NO_FATAL_FAILURE(addPart());
        disk.fill();
        const size_t before = dialogs.requests.size();
        dialogs.thenButton(0);
        answers.clear();
        main->askToQuit([&](bool q) { answers.push_back(q); });
        ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
        EXPECT_EQ(answers, std::vector<bool>{true});
        ASSERT_EQ(titlesSince(before), juce::StringArray{kNotSavedTitle});
        const juce::String text = dialogs.requests[before].text;
        EXPECT_TRUE(text.contains(store.getSettingsFile().getFullPathName())) << text;
        EXPECT_TRUE(text.contains(defaultPreset().getFullPathName())) << text;
        EXPECT_TRUE(text.contains("No space left on device")) << text;
        snapshot(*window, "full disk at quit");
        // The instance goes before its disk: its last saves fail as they did.
        juce::File(settingsFolder.getChildFile("filler")).deleteFile();
        TearDown();
    }
    open();
    start();
}
