// The preset bar over a real workspace, with its settings and preset files in the test
// program's temporary HOME: first and second start, a listed preset gone between runs
// (the default preset keeps what it held), Save As while the default preset is selected,
// a recent entry that has gone, the "Unsaved changes" question (Escape keeps the changes),
// the LOAD button never writing a named preset unasked, a default preset that is damaged
// or that the system will not read (never written in that run, on any path), the buttons,
// the MIDI activity meter, and a picture of the bar.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "WorkspaceRig.h"
#include "foundation/QMXmlElement.h"
#include "support/FileFaults.h"
#include "ui/workspace/QMPresetFile.h"
#include "ui/workspace/QMRenderMgrComponent.h"

namespace velmora_workspace_test {
namespace {

using velmora_test::FileFaults;
using velmora_ui_test::Mouse;
using velmora_ui_test::pump;
using velmora_ui_test::snapshot;
using velmora_ui_test::testHome;
using velmora_ui_test::waitUntil;

constexpr int kBarWidth = 800;
constexpr int kBarHeight = 70;

// A workspace and its preset bar, the settings of an earlier run kept or not.
struct BarRig : WorkspaceRig {
    BarRig() : WorkspaceRig(false) {}

    void start()
    {
        bar = std::make_unique<QMRenderMgrComponent>(&settings, workspace.get());
        bar->setBounds(0, 0, kBarWidth, kBarHeight);
        barWindow = std::make_unique<velmora_ui_test::TestWindow>(*bar, kBarWidth, kBarHeight);
        bar->setActive(true);
        // The start-up step has run once the combo box has its default entry.
        EXPECT_TRUE(waitUntil([&] { return bar->getComboBox().getNumItems() > 0 && bar->getSelectedPresetFile() != juce::File(); }));
        pump(50);
    }
    // Shutdown as the main component does it: the bar goes first.
    void stop()
    {
        barWindow.reset();
        bar.reset();
    }
    ~BarRig() { stop(); }

    juce::File defaultPreset() { return settings.getSettingsDirectory().getChildFile("default_preset"); }
    int presetStrips(const juce::File& file)
    {
        QMPresetFileContents contents;
        if (QMPresetFile::readFile(file, contents) != QMPresetFile::Status::ok)
            return -1;
        return static_cast<int>(contents.strips.size());
    }
    // "Save Preset As..." answered with the file; the bar has taken the answer when it returns.
    void saveAs(const juce::File& chosen, const juce::File& expected = {})
    {
        dialogs.thenFile(chosen);
        bar->savePresetAs();
        const juce::File selected = expected == juce::File() ? chosen : expected;
        EXPECT_TRUE(waitUntil([&] { return bar->getSelectedPresetFile() == selected; }));
    }
    void click(const juce::String& name)
    {
        QMImageButton* button = bar->findButton(name);
        ASSERT_NE(button, nullptr) << name;
        Mouse::click(*button, button->getLocalBounds().getCentre());
    }

    std::unique_ptr<QMRenderMgrComponent> bar;
    std::unique_ptr<velmora_ui_test::TestWindow> barWindow;
};

// Every test starts as a first run: no settings, no default preset.
void forgetEarlierRuns()
{
    QMAppPersistentProps settings("VelmoraTest", "VelmoraTest");
    settings.getSettingsFile().getParentDirectory().deleteRecursively();
}

juce::File presetFile(const juce::String& name)
{
    const juce::File folder = testHome().getChildFile("bar presets");
    folder.createDirectory();
    return folder.getChildFile(name);
}

juce::StringArray listedPaths(QMAppPersistentProps& settings)
{
    juce::StringArray paths;
    const juce::String text = settings.getStringValue("presets_list");
    QMXmlElement document(text.toRawUTF8());
    QMSmartPtr<QMXmlElement> list = document.getFirstNamedChild("recent_presets");
    if (!list)
        return paths;
    for (int32_t i = 0; i < list->countNamedChildren("preset_file"); ++i) {
        QMSmartPtr<QMString> path = list->getNamedChild("preset_file", i)->getStringAttribute("path");
        paths.add(path ? juce::String::fromUTF8(path->getChars(), path->length()) : juce::String());
    }
    return paths;
}

TEST(RenderMgrTest, AFirstStartMakesTheDefaultPresetAddsOnePartAndSavesIntoItAtShutdown)
{
    VELMORA_REQUIRE_DISPLAY();
    forgetEarlierRuns();
    BarRig rig;
    rig.start();
    EXPECT_TRUE(rig.defaultPreset().existsAsFile());
    ASSERT_TRUE(rig.waitForStrips(1));
    EXPECT_EQ(rig.bar->getSelectedPresetFile(), rig.defaultPreset());
    ASSERT_EQ(rig.bar->getRecentPresets().size(), 1u);
    EXPECT_EQ(rig.bar->getComboBox().getText(), "default_preset");
    EXPECT_EQ(rig.bar->getComboBox().getSelectedId(), 1);
    EXPECT_TRUE(rig.engine().isActive());
    snapshot(*rig.bar, "bar");

    rig.addPart();
    rig.stop();
    EXPECT_EQ(rig.presetStrips(rig.defaultPreset()), 2);
    EXPECT_EQ(listedPaths(rig.settings), juce::StringArray(rig.defaultPreset().getFullPathName()));
    EXPECT_EQ(rig.settings.getStringValue("preset_selected"), "0");
    EXPECT_FALSE(rig.engine().isActive());
}

TEST(RenderMgrTest, ASecondStartLoadsThePresetSelectedLastTime)
{
    VELMORA_REQUIRE_DISPLAY();
    forgetEarlierRuns();
    const juce::File mine = presetFile("mine.qm_preset");
    mine.deleteFile();
    {
        BarRig rig;
        rig.start();
        ASSERT_TRUE(rig.waitForStrips(1));
        rig.addPart();
        rig.addPart();
        // Save As while the default preset is selected: the state goes into both.
        rig.saveAs(presetFile("mine"), mine);
        EXPECT_EQ(rig.bar->getSelectedPresetFile(), mine);
        EXPECT_EQ(rig.presetStrips(mine), 3);
        EXPECT_EQ(rig.presetStrips(rig.defaultPreset()), 3);
        EXPECT_EQ(rig.settings.getStringValue("default_preset_file_path"), mine.getParentDirectory().getFullPathName());
        ASSERT_EQ(rig.bar->getRecentPresets().size(), 2u);
        EXPECT_EQ(rig.bar->getComboBox().getText(), "mine");
        // The same file again is not listed twice.
        rig.bar->addRecentPreset(mine);
        EXPECT_EQ(rig.bar->getRecentPresets().size(), 2u);
        EXPECT_EQ(rig.bar->getComboBox().getNumItems(), 2);
        // A part more, not saved: the default preset keeps the three, mine is not written.
        rig.addPart();
        rig.stop();
        EXPECT_EQ(rig.presetStrips(mine), 3);
        EXPECT_EQ(rig.presetStrips(rig.defaultPreset()), 3);
        EXPECT_EQ(rig.settings.getStringValue("preset_selected"), "1");
    }
    BarRig again;
    again.start();
    ASSERT_TRUE(again.waitForStrips(3));
    EXPECT_EQ(again.bar->getSelectedPresetFile(), mine);
    EXPECT_EQ(again.bar->getComboBox().getText(), "mine");
    EXPECT_TRUE(again.dialogs.requests.empty());
}

TEST(RenderMgrTest, AListedPresetGoneBetweenRunsNeverEmptiesTheDefaultPreset)
{
    VELMORA_REQUIRE_DISPLAY();
    forgetEarlierRuns();
    const juce::File gone = presetFile("gone.qm_preset");
    {
        BarRig rig;
        rig.start();
        ASSERT_TRUE(rig.waitForStrips(1));
        rig.addPart();
        rig.saveAs(gone);
        ASSERT_TRUE(gone.existsAsFile());
        // Back to the default preset, which then holds the two parts at shutdown.
        rig.bar->getComboBox().setSelectedId(1, juce::sendNotificationSync);
        ASSERT_TRUE(waitUntil([&] { return rig.bar->getSelectedPresetFile() == rig.defaultPreset(); }));
        rig.stop();
        ASSERT_EQ(rig.presetStrips(rig.defaultPreset()), 2);
    }
    ASSERT_TRUE(gone.deleteFile());
    BarRig again;
    again.start();
    // The list is incomplete: the default preset is loaded instead of one empty part.
    ASSERT_TRUE(again.waitForStrips(2));
    EXPECT_EQ(again.bar->getSelectedPresetFile(), again.defaultPreset());
    ASSERT_EQ(again.bar->getRecentPresets().size(), 1u);
    again.stop();
    EXPECT_EQ(again.presetStrips(again.defaultPreset()), 2);
    EXPECT_EQ(listedPaths(again.settings).size(), 1);
}

TEST(RenderMgrTest, ARecentEntryThatHasGoneIsReportedAndTheDefaultPresetLoads)
{
    VELMORA_REQUIRE_DISPLAY();
    forgetEarlierRuns();
    const juce::File moved = presetFile("moved.qm_preset");
    BarRig rig;
    rig.start();
    ASSERT_TRUE(rig.waitForStrips(1));
    rig.addPart();
    rig.saveAs(moved); // the default preset holds the two parts as well
    rig.addPart();
    // "Save changes to moved?": Don't Save.
    rig.dialogs.thenButton(1);
    rig.bar->getComboBox().setSelectedId(1, juce::sendNotificationSync);
    ASSERT_TRUE(waitUntil([&] { return rig.workspace->getStripCount() == 2 && !rig.workspace->isPresetLoadPending(); }));
    ASSERT_TRUE(moved.deleteFile());

    const size_t asked = rig.dialogs.requests.size();
    rig.dialogs.thenButton(0);
    rig.bar->getComboBox().setSelectedId(2, juce::sendNotificationSync);
    ASSERT_TRUE(waitUntil([&] { return rig.dialogs.requests.size() > asked; }));
    EXPECT_EQ(rig.dialogs.requests[asked].title, "File not found");
    EXPECT_EQ(rig.dialogs.requests[asked].text, "The preset you just selected has moved or no longer exists");
    EXPECT_EQ(rig.bar->getComboBox().getItemText(1), "-- invalid --");
    // Then the default preset is chosen again, and loads.
    ASSERT_TRUE(waitUntil([&] { return rig.bar->getComboBox().getSelectedId() == 1; }));
    EXPECT_EQ(rig.bar->getSelectedPresetFile(), rig.defaultPreset());
    ASSERT_TRUE(rig.waitForStrips(2));
    rig.bar->writeRecentPresets();
    EXPECT_EQ(listedPaths(rig.settings), juce::StringArray(rig.defaultPreset().getFullPathName()));
}

TEST(RenderMgrTest, EscapeOnTheUnsavedChangesQuestionKeepsTheChanges)
{
    VELMORA_REQUIRE_DISPLAY();
    forgetEarlierRuns();
    BarRig rig;
    rig.start();
    ASSERT_TRUE(rig.waitForStrips(1));
    rig.strip(0).saved = false;

    // The last button ("Cancel") is what Escape and closing the box answer.
    rig.dialogs.thenButton(1);
    rig.bar->loadPresetFromFile();
    pump(100);
    ASSERT_EQ(rig.dialogs.requests.size(), 1u);
    const QMDialogs::Request& question = rig.dialogs.requests[0];
    EXPECT_EQ(question.title, "Unsaved changes");
    EXPECT_EQ(question.text, "If you continue, usaved patch changes will be lost.  Do you wish to continue?");
    EXPECT_EQ(question.buttons, juce::StringArray({"Proceed", "Cancel"}));
    EXPECT_EQ(question.icon, QMDialogs::Icon::question);
    pump(50);
    EXPECT_EQ(rig.dialogs.requests.size(), 1u); // no file chooser followed
    EXPECT_EQ(rig.workspace->getStripCount(), 1);

    // Declined for the combo box too: the selection goes back, nothing loads.
    const juce::File other = presetFile("other.qm_preset");
    rig.saveAs(other);
    rig.strip(0).saved = false; // saving marked it saved
    rig.dialogs.thenButton(1);
    rig.bar->getComboBox().setSelectedId(1, juce::sendNotificationSync);
    ASSERT_TRUE(waitUntil([&] { return rig.bar->getComboBox().getSelectedId() == 2; }));
    pump(100);
    EXPECT_EQ(rig.bar->getSelectedPresetFile(), other);

    // Proceed goes on to the file chooser.
    const size_t asked = rig.dialogs.requests.size();
    rig.dialogs.thenButton(0).thenFile({});
    rig.bar->loadPresetFromFile();
    ASSERT_TRUE(waitUntil([&] { return rig.dialogs.requests.size() == asked + 2; }));
    ASSERT_EQ(rig.dialogs.requests.back().kind, QMDialogs::Request::Kind::file);
    EXPECT_EQ(rig.dialogs.requests.back().title, "Choose a Velmora preset file");
    EXPECT_EQ(rig.dialogs.requests.back().patterns, "*.qm_preset");
}

TEST(RenderMgrTest, LoadingAPresetNeverWritesTheSelectedNamedPresetUnasked)
{
    VELMORA_REQUIRE_DISPLAY();
    forgetEarlierRuns();
    const juce::File named = presetFile("named.qm_preset");
    const juce::File second = presetFile("second.qm_preset");
    BarRig rig;
    rig.start();
    ASSERT_TRUE(rig.waitForStrips(1));
    rig.saveAs(second);
    rig.saveAs(named);
    juce::MemoryBlock before;
    ASSERT_TRUE(named.loadFileAsData(before));

    rig.addPart(); // a change, not saved into the named preset
    // Asked about ("Save changes to named?"), and not saved.
    const size_t asked = rig.dialogs.requests.size();
    rig.dialogs.thenButton(1).thenFile(second);
    rig.click("LOAD PRESET FROM FILE");
    ASSERT_TRUE(waitUntil([&] { return rig.bar->getSelectedPresetFile() == second; }));
    ASSERT_GT(rig.dialogs.requests.size(), asked);
    EXPECT_EQ(rig.dialogs.requests[asked].title, "Unsaved preset changes");
    juce::MemoryBlock after;
    ASSERT_TRUE(named.loadFileAsData(after));
    EXPECT_EQ(after, before);
    ASSERT_TRUE(waitUntil([&] { return !rig.workspace->isPresetLoadPending() && rig.workspace->getStripCount() == 1; }));
}

TEST(RenderMgrTest, TheButtonsDriveTheEngineAndTheLearnModes)
{
    VELMORA_REQUIRE_DISPLAY();
    forgetEarlierRuns();
    BarRig rig;
    rig.start();
    ASSERT_TRUE(rig.waitForStrips(1));

    rig.click("ADD RENDERER STRIP");
    ASSERT_TRUE(rig.waitForStrips(2));

    rig.click("MUTE AUDIO INPUT");
    EXPECT_TRUE(rig.engine().isInputMuted());
    EXPECT_TRUE(rig.bar->findButton("MUTE AUDIO INPUT")->getToggleState());
    rig.click("MUTE AUDIO OUTPUT");
    EXPECT_TRUE(rig.engine().isOutputMuted());
    rig.click("MUTE AUDIO INPUT");
    EXPECT_FALSE(rig.engine().isInputMuted());

    QMImageButton* stopMap = rig.bar->findButton("STOP MIDI MAP");
    EXPECT_FALSE(stopMap->isVisible());
    rig.click("MAP MIDI CC");
    EXPECT_EQ(rig.workspace->getMidiMappingMode(), 1);
    EXPECT_FALSE(rig.bar->findButton("MAP MIDI CC")->isVisible());
    EXPECT_FALSE(rig.bar->findButton("MAP MIDI KEYS")->isVisible());
    EXPECT_TRUE(stopMap->isVisible());
    snapshot(*rig.bar, "mapping");
    rig.click("STOP MIDI MAP");
    EXPECT_EQ(rig.workspace->getMidiMappingMode(), 0);
    rig.click("MAP MIDI KEYS");
    EXPECT_EQ(rig.workspace->getMidiMappingMode(), 2);
    EXPECT_EQ(rig.workspace->getStrip(1)->getMappingMode(), 2);
    rig.click("STOP MIDI MAP");
    EXPECT_TRUE(rig.bar->findButton("MAP MIDI KEYS")->isVisible());

    rig.click("STOP ALL RENDERERS");
    rig.click("RESET ALL RENDERERS");
    EXPECT_TRUE(rig.engine().isActive());
    rig.renderBlock();

    // The layout of the right half follows the bar's width.
    EXPECT_EQ(rig.bar->findButton("LOAD PRESET FROM FILE")->getBounds(), juce::Rectangle<int>(403, 2, 29, 29));
    EXPECT_EQ(rig.bar->getComboBox().getBounds(), juce::Rectangle<int>(453, 37, 315, 21));
    EXPECT_EQ(rig.bar->findButton("CLEAR RECENT PRESETS LIST")->getBounds(), juce::Rectangle<int>(770, 37, 21, 21));
    EXPECT_EQ(rig.bar->findButton("CONTEXT HELP PRESET")->getBounds(), juce::Rectangle<int>(776, 2, 18, 18));
    EXPECT_FALSE(rig.bar->findButton("CONTEXT HELP RNDR")->isVisible());
    rig.settings.setBoolValue("show_help_buttons", true);
    rig.bar->postCommandMessage(QMRenderMgrComponent::kHelpButtonsMessage);
    ASSERT_TRUE(waitUntil([&] { return rig.bar->findButton("CONTEXT HELP RNDR")->isVisible(); }));
    EXPECT_TRUE(rig.bar->findButton("CONTEXT HELP PRESET")->isVisible());
    const juce::Image shot = snapshot(*rig.bar, "help");
    EXPECT_GT(velmora_ui_test::distinctColours(shot), 20);
    rig.settings.setBoolValue("show_help_buttons", false);
}

TEST(RenderMgrTest, TheActivityMeterShowsFiftyBytesATickAsFullScale)
{
    VELMORA_REQUIRE_DISPLAY();
    forgetEarlierRuns();
    BarRig rig;
    rig.start();
    std::vector<unsigned char> bytes(1000, 0xFE); // active sensing
    struct Row {
        int count;
        double level;
    };
    for (const Row row : {Row{0, 0.0}, Row{25, 0.5}, Row{50, 1.0}, Row{59, 1.18}, Row{61, 1.2000000476837158},
                          Row{1000, 1.2000000476837158}}) {
        rig.workspace->takeMidiByteCount();
        QMRenderEngineDisplayComponent::midiDataHandler(rig.workspace.get(), bytes.data(), 1, row.count);
        EXPECT_DOUBLE_EQ(QMRenderMgrComponent::midiActivityLevel(rig.bar.get(), 0, 0, 0, 0), row.level) << row.count;
        // The count was taken.
        EXPECT_EQ(QMRenderMgrComponent::midiActivityLevel(rig.bar.get(), 0, 0, 0, 0), 0.0);
    }
}

TEST(RenderMgrTest, ClearingTheListKeepsTheDefaultPresetAndLoadsIt)
{
    VELMORA_REQUIRE_DISPLAY();
    forgetEarlierRuns();
    BarRig rig;
    rig.start();
    ASSERT_TRUE(rig.waitForStrips(1));
    rig.saveAs(presetFile("listed.qm_preset")); // also into the default preset: one part
    rig.addPart();
    // "Save changes to listed?": Don't Save.
    rig.dialogs.thenButton(1);
    rig.bar->clearRecentPresets();
    ASSERT_TRUE(waitUntil([&] { return rig.bar->getRecentPresets().size() == 1; }));
    ASSERT_EQ(rig.bar->getRecentPresets().size(), 1u);
    EXPECT_EQ(rig.bar->getComboBox().getNumItems(), 1);
    EXPECT_EQ(rig.bar->getSelectedPresetFile(), rig.defaultPreset());
    ASSERT_TRUE(waitUntil([&] { return !rig.workspace->isPresetLoadPending() && rig.workspace->getStripCount() == 1; }));
}

// A default preset that is not one (random bytes, a copy cut short) is kept aside under a
// name of its own, never written over, not even at shutdown; the user is told which file
// was damaged and where it was kept, and the session starts empty with a new default.
TEST(RenderMgrTest, ADamagedDefaultPresetIsKeptAsideAndNeverWrittenOver)
{
    VELMORA_REQUIRE_DISPLAY();
    forgetEarlierRuns();
    juce::MemoryBlock good;
    {
        BarRig rig;
        rig.start();
        ASSERT_TRUE(rig.waitForStrips(1));
        rig.addPart();
        rig.stop();
        ASSERT_TRUE(rig.defaultPreset().loadFileAsData(good));
    }
    juce::MemoryBlock randomBytes(3000);
    juce::Random random(7);
    random.fillBitsRandomly(randomBytes.getData(), randomBytes.getSize());
    const struct {
        const char* name;
        juce::MemoryBlock bytes;
        const char* keptAs;
    } cases[] = {
        {"random bytes", randomBytes, "default_preset.damaged"},
        {"a copy cut short", juce::MemoryBlock(good.getData(), good.getSize() / 2), "default_preset.damaged-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BarRig rig;
        const juce::File preset = rig.defaultPreset();
        ASSERT_TRUE(preset.replaceWithData(c.bytes.getData(), c.bytes.getSize()));
        const juce::File aside = preset.getSiblingFile(c.keptAs);
        rig.dialogs.thenButton(0);
        rig.start();
        ASSERT_TRUE(rig.waitForStrips(1)) << "an empty session: one new part";
        ASSERT_TRUE(waitUntil([&] { return !rig.dialogs.requests.empty(); }));
        ASSERT_EQ(rig.dialogs.requests.size(), 1u);
        const auto& told = rig.dialogs.requests[0];
        EXPECT_EQ(told.title, QMRenderMgrComponent::kDamagedDefaultTitle);
        EXPECT_TRUE(told.text.contains("\"" + preset.getFullPathName() + "\"")) << told.text;
        EXPECT_TRUE(told.text.contains("\"" + aside.getFullPathName() + "\"")) << told.text;
        EXPECT_TRUE(told.text.contains(QMPresetFile::kCorruptMessage)) << told.text;
        juce::MemoryBlock kept;
        ASSERT_TRUE(aside.loadFileAsData(kept));
        EXPECT_TRUE(kept == c.bytes) << "kept byte for byte";
        EXPECT_EQ(rig.bar->getSelectedPresetFile(), preset);
        snapshot(*rig.bar, juce::String("damaged default, ") + c.name);

        rig.stop();
        kept.reset();
        ASSERT_TRUE(aside.loadFileAsData(kept));
        EXPECT_TRUE(kept == c.bytes) << "the shutdown's save went into the new default, not over the kept one";
        EXPECT_EQ(rig.presetStrips(preset), 1);
    }
}

// A good default preset whose reads fail (a disk that fails them: the open or a read says
// EIO) is not taken for a damaged one: it stays where it is, byte for byte, nothing is set
// aside, and the user is told the system's reason under the title of a file out of reach.
TEST(RenderMgrTest, ADefaultPresetWhoseReadsFailIsNotSetAsideAsDamaged)
{
    VELMORA_REQUIRE_DISPLAY();
    forgetEarlierRuns();
    juce::MemoryBlock good;
    {
        BarRig rig;
        rig.start();
        ASSERT_TRUE(rig.waitForStrips(1));
        rig.addPart();
        rig.stop();
        ASSERT_TRUE(rig.defaultPreset().loadFileAsData(good));
    }
    for (const FileFaults::Call call : {FileFaults::Call::open, FileFaults::Call::read}) {
        SCOPED_TRACE(FileFaults::name(call));
        BarRig rig;
        const juce::File preset = rig.defaultPreset();
        const juce::File folder = preset.getParentDirectory();
        {
            const FileFaults faults(preset.getFullPathName().toStdString(), call, EIO);
            rig.dialogs.thenButton(0);
            rig.start();
            ASSERT_TRUE(waitUntil([&] { return !rig.dialogs.requests.empty(); }));
            ASSERT_TRUE(rig.waitForStrips(1)) << "an empty session: one new part";
            snapshot(*rig.bar, juce::String("default whose ") + FileFaults::name(call) + " fails");
            rig.stop();
        }
        ASSERT_EQ(rig.dialogs.requests.size(), 1u);
        const auto& told = rig.dialogs.requests[0];
        EXPECT_EQ(told.title, QMRenderMgrComponent::kUnreadableDefaultTitle);
        EXPECT_TRUE(told.text.contains("\"" + preset.getFullPathName() + "\"")) << told.text;
        EXPECT_TRUE(told.text.contains(std::strerror(EIO))) << told.text;
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "default_preset.damaged*"), 0);
        juce::MemoryBlock now;
        ASSERT_TRUE(preset.loadFileAsData(now));
        EXPECT_TRUE(now == good) << "the default preset changed";
    }
}

// A default preset the system will not read (here: permission denied to an ordinary user,
// which the start runs as) is not damaged: the user is told which file and why, under a
// title of its own, and nothing of that run writes it, even as root could: not Save
// Preset (which says why), not Save Preset As choosing that very file, not the quit's save
// (whose text says this session was not kept in it), not the bar going.
TEST(RenderMgrTest, ADefaultPresetTheSystemWillNotReadIsNeverWrittenInThatRun)
{
    VELMORA_REQUIRE_DISPLAY();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to read the file as an ordinary user";
    forgetEarlierRuns();
    juce::MemoryBlock good;
    juce::File preset;
    {
        BarRig rig;
        rig.start();
        ASSERT_TRUE(rig.waitForStrips(1));
        rig.addPart();
        rig.stop();
        preset = rig.defaultPreset();
        ASSERT_TRUE(preset.loadFileAsData(good));
    }
    // Folders an ordinary user may pass through, and a preset only root may read.
    for (juce::File folder = preset.getParentDirectory(); folder.getFullPathName() != "/tmp" && folder.getFullPathName() != "/";
         folder = folder.getParentDirectory())
        ASSERT_EQ(::chmod(folder.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ(::chmod(preset.getFullPathName().toRawUTF8(), 0), 0);
    const auto unchanged = [&] {
        juce::MemoryBlock now;
        struct stat info {};
        return preset.loadFileAsData(now) && now == good && ::stat(preset.getFullPathName().toRawUTF8(), &info) == 0
               && (info.st_mode & 07777) == 0;
    };

    BarRig rig;
    rig.dialogs.thenButton(0);
    ASSERT_EQ(::seteuid(65534), 0);
    rig.start();
    const bool told = waitUntil([&] { return !rig.dialogs.requests.empty(); });
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_TRUE(told);
    ASSERT_TRUE(rig.waitForStrips(1)) << "an empty session: one new part";
    ASSERT_EQ(rig.dialogs.requests.size(), 1u);
    EXPECT_EQ(rig.dialogs.requests[0].title, QMRenderMgrComponent::kUnreadableDefaultTitle);
    EXPECT_EQ(rig.dialogs.requests[0].title, "Default Preset Cannot Be Read");
    EXPECT_TRUE(rig.dialogs.requests[0].text.contains("\"" + preset.getFullPathName() + "\"")) << rig.dialogs.requests[0].text;
    EXPECT_TRUE(rig.dialogs.requests[0].text.contains(std::strerror(EACCES))) << rig.dialogs.requests[0].text;
    EXPECT_EQ(rig.bar->getSelectedPresetFile(), preset);
    snapshot(*rig.bar, "unreadable default");

    rig.addPart();
    const juce::String quit = rig.bar->saveDefaultPresetNow();
    EXPECT_TRUE(quit.contains("\"" + preset.getFullPathName() + "\"") && quit.contains(std::strerror(EACCES))) << quit;
    EXPECT_TRUE(quit.contains("not saved")) << quit;
    EXPECT_TRUE(unchanged()) << "the quit's save";

    rig.dialogs.thenButton(0);
    rig.bar->savePreset();
    ASSERT_EQ(rig.dialogs.requests.size(), 2u);
    EXPECT_EQ(rig.dialogs.requests[1].title, QMRenderMgrComponent::kUnreadableDefaultTitle);
    EXPECT_TRUE(rig.dialogs.requests[1].text.contains("\"" + preset.getFullPathName() + "\"")) << rig.dialogs.requests[1].text;
    EXPECT_TRUE(unchanged()) << "Save Preset";

    // "File already exists", answered Overwrite; then the refusal.
    rig.dialogs.thenFile(preset).thenButton(0).thenButton(0);
    rig.bar->savePresetAs();
    ASSERT_TRUE(waitUntil([&] { return rig.dialogs.unanswered() == 0; }));
    EXPECT_TRUE(rig.dialogs.requests.back().text.contains("was not written over")) << rig.dialogs.requests.back().text;
    EXPECT_TRUE(unchanged()) << "Save Preset As that very file";
    EXPECT_EQ(rig.bar->getSelectedPresetFile(), preset);

    rig.stop();
    EXPECT_TRUE(unchanged()) << "the bar going";
}

} // namespace
} // namespace velmora_workspace_test
