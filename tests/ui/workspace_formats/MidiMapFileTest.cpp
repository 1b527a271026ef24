// The MIDI map file: the text the writer produces (written out by hand here), random sets
// of bindings through the file and the settings form, the version gate, malformed text,
// the reader's rules for entries that disagree with the engine's ranges, and files
// replaced as one step.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <random>
#include <string>

#include <juce_core/juce_core.h>

#include "ui/workspace/QMRendererMidiMap.h"

using namespace quillmere;
namespace MapFile = QMRendererMidiMapFile;
using Status = MapFile::Status;

namespace {

// A map that must not change when a reader refuses: something in every field.
QMRendererMidiMap sentinel()
{
    QMRendererMidiMap map;
    // Channel 15 with key 127 is the top corner of the key grid, and slots 31 and 0 below are the
    // two ends of the slot range. A reader that clears or overwrites only part of the map before
    // refusing therefore shows up in the comparison.
    map.setKey(15, 127, true);
    map.volumeController = {9, 200};
    map.volumeParameterSlot = 31;
    map.activationController = {3, 3};
    map.activationParameterSlot = 0;
    map.sliders.resize(1);
    map.sliders[0].controller = {4, 4};
    return map;
}

// The length goes along with the pointer, so a zero byte inside the text reaches the reader
// instead of ending the text. sliders is the number of sliders of the strip that asks: the text
// never states it, so the caller has to supply it, and the map read back gets that many slider
// entries.
Status readFileText(const std::string& text, int32_t sliders, QMRendererMidiMap& out, std::string& message)
{
    return MapFile::readFileText(text.data(), text.size(), sliders, out, message);
}

// The children are inserted as they stand, so any indentation and line feeds have to be in them
// already. The start tag with its line feed takes 28 characters and the end tag with its own takes
// 29; the truncation cases further down count on these lengths.
std::string wrapped(const std::string& children)
{
    return "<renderer_display_midi_map>\n" + children + "</renderer_display_midi_map>\n";
}

// This constant is also part of the text compared with the writer's output, so its four blanks of
// indentation and its line feeds matter as much as the numbers 1, 4 and 0.
const std::string kVersion = "    <midi_map_version_info target_component=\"QMRendererDisplay\" major_version=\"1\" "
                             "minor_version=\"4\" maint_version=\"0\">\n    </midi_map_version_info>\n";

// Draws only values the reader keeps, so that a map lost or altered on the way is a failure of the
// round trip and not the effect of a range rule.
QMRendererMidiMap randomMap(std::mt19937& random)
{
    // Gives 0 to n - 1. The remainder is taken unsigned, so large random words cannot turn into
    // negative values, and n must be above zero.
    auto below = [&random](int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
    // About one controller in three stays unbound. Controller numbers run up to 255 on purpose,
    // past the 127 of a MIDI control change, because the map accepts that range: 200 is kept
    // further down and 256 is dropped.
    auto controller = [&]() -> QMMidiControllerBinding {
        if (below(3) == 0)
            return {};
        return {below(16), below(256)};
    };
    // -1 stands for no slot; bound slots run from 0 to 31.
    auto slot = [&]() { return below(3) == 0 ? -1 : below(32); };
    QMRendererMidiMap map;
    // About a quarter of the maps get no keys at all. The others get up to 299 draws from 16 x 128
    // = 2048 pairs, and a pair drawn twice is merely set again, so keyCount() can be lower than
    // the number of draws.
    const int32_t keys = below(4) == 0 ? 0 : below(300);
    for (int32_t i = 0; i < keys; ++i)
        map.setKey(below(16), below(128), true);
    map.volumeController = controller();
    map.volumeParameterSlot = slot();
    map.activationController = controller();
    map.activationParameterSlot = slot();
    // Between 0 and 19 sliders, some of them without controller and slot. Such sliders leave no
    // trace in the text, which is why the round trip has to hand the slider count to the reader.
    map.sliders.resize(static_cast<size_t>(below(20)));
    for (QMRendererMidiMap::SliderBinding& slider : map.sliders) {
        slider.controller = controller();
        slider.parameterSlot = slot();
    }
    return map;
}

// createTempFile only picks an unused name, so the constructor has to make the folder itself. The
// destructor also runs when a failed ASSERT leaves the test early, so the folder and what was
// written into it go away in that case too.
struct TempFolder {
    juce::File folder = juce::File::createTempFile("midimap");
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
};

} // namespace

TEST(MidiMapFile, WritesTheTextOfTheOwnWriterAndReadsItBack)
{
    QMRendererMidiMap map;
    // Channel 2 is set before channel 0, while the expected text lists channel 0 first: the order
    // in the file does not depend on the order in which the keys were set.
    map.setKey(2, 1, true);
    map.setKey(0, 60, true);
    map.volumeController = {1, 7};
    map.volumeParameterSlot = 3;
    map.activationController = {0, 64};
    map.activationParameterSlot = 4;
    // The three sliders cover the forms an entry can take: slider 0 has nothing and gets no
    // element, slider 1 has a controller and a slot and gets both elements, slider 2 has only a
    // slot. Since slider 2 has no "var_map" before it, its slot element must name the slider
    // through var_num.
    map.sliders.resize(3);
    map.sliders[1].controller = {0, 20};
    map.sliders[1].parameterSlot = 5;
    map.sliders[2].parameterSlot = 6;

    // The comparison is exact, so it fixes the order of the elements, the order of their
    // attributes and the end tag on a line of its own. Any change to the writer's layout has to be
    // repeated here by hand.
    const std::string expected = wrapped(kVersion
                                         + "    <key_map midi_channel=\"0\" midi_key=\"60\">\n    </key_map>\n"
                                           "    <key_map midi_channel=\"2\" midi_key=\"1\">\n    </key_map>\n"
                                           "    <gain_map midi_channel=\"1\" midi_CC=\"7\">\n    </gain_map>\n"
                                           "    <parm_gain_map parm_idx=\"3\">\n    </parm_gain_map>\n"
                                           "    <activation_map midi_channel=\"0\" midi_CC=\"64\">\n"
                                           "    </activation_map>\n"
                                           "    <parm_trigger_map parm_idx=\"4\">\n    </parm_trigger_map>\n"
                                           "    <var_map var_num=\"1\" midi_channel=\"0\" midi_CC=\"20\">\n"
                                           "    </var_map>\n"
                                           "    <parm_var_map parm_idx=\"5\" var_num=\"1\">\n    </parm_var_map>\n"
                                           "    <parm_var_map parm_idx=\"6\" var_num=\"2\">\n    </parm_var_map>\n");
    EXPECT_EQ(MapFile::toFileText(map), expected);

    QMRendererMidiMap read;
    std::string message;
    // The count of 3 matters for the comparison that follows: slider 0 has no entry in the text,
    // and only the count tells the reader that it exists.
    ASSERT_EQ(readFileText(expected, 3, read, message), Status::ok) << message;
    EXPECT_TRUE(read == map);
    EXPECT_TRUE(message.empty());

    // The settings form: the same children, without the enclosing element or indentation.
    const std::string setting = MapFile::toSettingText(map);
    // rfind with position 0 can only match at the very start, so this checks that the text begins
    // with the element, without blanks before it.
    EXPECT_EQ(setting.rfind("<midi_map_version_info target_component=\"QMRendererDisplay\"", 0), 0u) << setting;
    EXPECT_EQ(setting.find("renderer_display_midi_map"), std::string::npos);
    // The map is emptied within the call and then passed on, so the equality below cannot be left
    // over from the file read before.
    ASSERT_EQ(MapFile::readSettingText(setting.data(), setting.size(), 3, read = {}, message), Status::ok);
    EXPECT_TRUE(read == map);
}

TEST(MidiMapFile, EmptyMapStillCarriesItsVersion)
{
    // "Save to default" of a part without any binding stores the version element.
    const std::string setting = MapFile::toSettingText(QMRendererMidiMap());
    EXPECT_EQ(setting, "<midi_map_version_info target_component=\"QMRendererDisplay\" major_version=\"1\" "
                       "minor_version=\"4\" maint_version=\"0\">\n</midi_map_version_info>\n");
    // An empty setting is no map, and changes nothing.
    QMRendererMidiMap out = sentinel();
    std::string message;
    // Text without any element is noMap in the settings form, whether it has no bytes or only
    // blanks. The file form differs: there, blanks alone are malformed, as the case "no element at
    // all" shows.
    EXPECT_EQ(MapFile::readSettingText("", 0, 1, out, message), Status::noMap);
    EXPECT_EQ(MapFile::readSettingText(" \n", 2, 1, out, message), Status::noMap);
    EXPECT_TRUE(out == sentinel());
}

TEST(MidiMapFile, TwoHundredRandomSetsOfBindingsRoundTripExactly)
{
    // The seed is fixed, so the generator delivers the same sequence on each run and a failing
    // set, named by its number, comes up again.
    std::mt19937 random(20240611);
    for (int i = 0; i < 200; ++i) {
        const QMRendererMidiMap map = randomMap(random);
        const int32_t sliders = static_cast<int32_t>(map.sliders.size());
        std::string message;

        // Reading into a filled map shows that a successful read replaces everything. A leftover
        // key 15/127 or slot 31 would break the equality for a set that does not contain it.
        QMRendererMidiMap fromFile = sentinel();
        const std::string file = MapFile::toFileText(map);
        ASSERT_EQ(readFileText(file, sliders, fromFile, message), Status::ok) << message << "\n" << file;
        ASSERT_TRUE(fromFile == map) << "set " << i << "\n" << file;

        QMRendererMidiMap fromSetting = sentinel();
        const std::string setting = MapFile::toSettingText(map);
        ASSERT_EQ(MapFile::readSettingText(setting.data(), setting.size(), sliders, fromSetting, message), Status::ok);
        ASSERT_TRUE(fromSetting == map) << "set " << i;
    }
}

TEST(MidiMapFile, VersionGateRefusesBeforeAnythingIsTaken)
{
    struct Case {
        const char* name;
        std::string version;
        Status expected;
    };
    // The key is placed before the version element in the text. A reader that stored entries as it
    // met them would already hold this key when it comes to a wrong version, and the comparison
    // with the sentinel would fail.
    const std::string key = "    <key_map midi_channel=\"1\" midi_key=\"2\">\n    </key_map>\n";
    const Case cases[] = {
        {"written by this writer", kVersion, Status::ok},
        {"no version element", "", Status::wrongVersion},
        {"another target",
         "<midi_map_version_info target_component=\"QMPopulationDisplay\" major_version=\"1\" minor_version=\"4\" "
         "maint_version=\"0\"></midi_map_version_info>",
         Status::wrongVersion},
        {"no target",
         "<midi_map_version_info major_version=\"1\" minor_version=\"4\" maint_version=\"0\"></midi_map_version_info>",
         Status::wrongVersion},
        {"0.9.1 is older than the oldest read",
         "<midi_map_version_info target_component=\"QMRendererDisplay\" major_version=\"0\" minor_version=\"9\" "
         "maint_version=\"1\"></midi_map_version_info>",
         Status::wrongVersion},
        {"0.9.2 is the oldest read",
         "<midi_map_version_info target_component=\"QMRendererDisplay\" major_version=\"0\" minor_version=\"9\" "
         "maint_version=\"2\"></midi_map_version_info>",
         Status::ok},
        // Each missing number reads as -1, which compares (unsigned) above any version.
        {"numbers missing", "<midi_map_version_info target_component=\"QMRendererDisplay\"></midi_map_version_info>",
         Status::ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMRendererMidiMap out = sentinel();
        std::string message;
        // The version can stand after other entries and still counts, since the accepted cases
        // have it behind the key as well.
        EXPECT_EQ(readFileText(wrapped(key + c.version), 1, out, message), c.expected);
        if (c.expected == Status::ok) {
            EXPECT_TRUE(out.listensTo(1, 2));
            // A count of exactly 1 also proves that the sentinel's own key 15/127 is gone.
            EXPECT_EQ(out.keyCount(), 1);
        } else {
            EXPECT_EQ(message, "Incompatible or inappropriate version");
            EXPECT_TRUE(out == sentinel());
        }
    }
}

TEST(MidiMapFile, MalformedTextIsRefusedWithAMessage)
{
    const std::string good = wrapped(kVersion);
    // says is a fragment of the expected message and not all of it, because the message also
    // carries the byte position at which reading stopped.
    struct Case {
        const char* name;
        std::string text;
        const char* says;
    };
    // The two cuts are chosen by length. The first 60 characters are the 28 of the start tag and
    // 32 of the version element, which ends inside the word target_component. Taking 30 off the
    // end removes the 29 of the end tag and one line feed, so the version element is complete and
    // only the outer one stays open. The name of 64 letters is one above the limit of 63.
    const Case cases[] = {
        {"cut off in a tag", good.substr(0, 60), "cut off"},
        {"cut off before the end tag", good.substr(0, good.size() - 30), "not closed"},
        {"end tag of another element", wrapped(kVersion + "<key_map></gain_map>"), "where </key_map> belongs"},
        {"end tag that closes nothing", good + "</x>", "closes no element"},
        {"text outside a tag", wrapped(kVersion + "hello"), "text outside a tag"},
        {"two top-level elements", good + good, "second top-level element"},
        {"no element at all", "   \n", "no element"},
        {"value not in quotes", wrapped(kVersion + "<key_map midi_channel=1></key_map>"), "double quotes"},
        {"value not closed", wrapped(kVersion + "<key_map midi_channel=\"1></key_map>"), "'>' in the value"},
        {"unknown reference", wrapped(kVersion + "<key_map a=\"&nbsp;\"></key_map>"), "unknown reference"},
        {"attribute twice", wrapped(kVersion + "<key_map a=\"1\" a=\"2\"></key_map>"), "twice"},
        {"attributes run together", wrapped(kVersion + "<key_map a=\"1\"b=\"2\"></key_map>"), "without a blank"},
        {"empty-element tag glued to its name", wrapped(kVersion + "<key_map/>"), "empty-element"},
        {"line feed inside a tag", wrapped(kVersion + "<key_map\na=\"1\"></key_map>"), "inside the tag"},
        {"comment not closed", wrapped(kVersion + "<!-- x"), "comment is not closed"},
        {"declaration not closed", "<?xml version=\"1.0\"" + good, "declaration is not closed"},
        {"document type", "<!DOCTYPE x>" + good, "markup of a kind"},
        {"zero byte", std::string("<renderer_display_midi_map>\0</renderer_display_midi_map>", 55), "zero byte"},
        {"name too long", wrapped(kVersion + "<" + std::string(64, 'k') + "></" + std::string(64, 'k') + ">"),
         "longer than 63"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMRendererMidiMap out = sentinel();
        std::string message;
        // Each refusal has to meet three conditions at once: the status, a message that starts
        // with the byte position and names the cause, and a map that is left as it was.
        EXPECT_EQ(readFileText(c.text, 1, out, message), Status::malformed);
        EXPECT_EQ(message.rfind("Malformed XML at byte ", 0), 0u) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_TRUE(out == sentinel());
    }

    // What the writer may produce, and the harmless extras of hand-edited files, pass.
    const std::string accepted[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + good,
        "<!-- a map -->\n" + wrapped(kVersion + "<!-- <key_map> -->\n"),
        wrapped(kVersion + "\t<key_map midi_channel = \"1\"  midi_key=\"2\" ></key_map>\r\n"),
        wrapped(kVersion + "<key_map midi_channel=\"1\" midi_key=\"2\" />"),
        wrapped(kVersion + "<future_map note=\"&lt;&amp;&gt;&quot;&apos;\"><inner></inner></future_map>"),
    };
    // These mark the border to the refused cases: " />" passes where a glued "/>" does not, blanks
    // around the equals sign pass where a line feed inside the tag does not, and an element of
    // unknown name is passed over with its children. Only the status is of interest, so a fresh
    // map will do.
    for (const std::string& text : accepted) {
        QMRendererMidiMap out;
        std::string message;
        EXPECT_EQ(readFileText(text, 1, out, message), Status::ok) << message << "\n" << text;
    }
}

TEST(MidiMapFile, AFileWithoutAMapIsNoMap)
{
    QMRendererMidiMap out = sentinel();
    std::string message;
    // The text is well formed and even holds a valid version element, but under another outer
    // element. The answer is therefore noMap, not malformed or wrongVersion.
    EXPECT_EQ(readFileText("<colour_map>" + kVersion + "</colour_map>", 1, out, message), Status::noMap);
    EXPECT_TRUE(out == sentinel());
}

TEST(MidiMapFile, EntriesTheEngineWouldRefuseAreDropped)
{
    // The last two groups are read for a strip of four sliders, so var_num 0 to 3 is valid and 4
    // is the first value past the end. In each group the refused entries stand beside accepted
    // ones, so dropping an entry must not stop the reading of the rest.
    const std::string text =
        wrapped(kVersion
                // Keys: channel and key ranges; a missing attribute reads as -1.
                + "<key_map midi_channel=\"16\" midi_key=\"1\"></key_map>"
                  "<key_map midi_channel=\"0\" midi_key=\"128\"></key_map>"
                  "<key_map midi_channel=\"0\"></key_map>"
                  "<key_map midi_channel=\"15\" midi_key=\"127\"></key_map>"
                  // Two controllers for the volume: the engine reports the last of its scan.
                  "<gain_map midi_channel=\"3\" midi_CC=\"9\"></gain_map>"
                  "<gain_map midi_channel=\"2\" midi_CC=\"200\"></gain_map>"
                  "<gain_map midi_channel=\"3\" midi_CC=\"256\"></gain_map>"
                  // Slots: out of range or missing are ignored; of two the lowest is reported.
                  "<parm_gain_map parm_idx=\"32\"></parm_gain_map>"
                  "<parm_gain_map></parm_gain_map>"
                  "<parm_gain_map parm_idx=\"12\"></parm_gain_map>"
                  "<parm_gain_map parm_idx=\"7\"></parm_gain_map>"
                  "<activation_map midi_channel=\"-1\" midi_CC=\"5\"></activation_map>"
                  "<parm_trigger_map parm_idx=\"-3\"></parm_trigger_map>"
                  // Slider 3 is bound although sliders 0 to 2 have no entry.
                  "<var_map var_num=\"3\" midi_channel=\"5\" midi_CC=\"6\"></var_map>"
                  // Past the strip's sliders.
                  "<var_map var_num=\"4\" midi_channel=\"5\" midi_CC=\"6\"></var_map>"
                  "<parm_var_map parm_idx=\"9\" var_num=\"4\"></parm_var_map>");
    QMRendererMidiMap out;
    std::string message;
    // Entries out of range are dropped silently: the status stays ok.
    ASSERT_EQ(readFileText(text, 4, out, message), Status::ok) << message;
    EXPECT_EQ(out.keyCount(), 1);
    EXPECT_TRUE(out.listensTo(15, 127));
    // The scan runs by channel first and by controller number within it. Channel 3 with controller
    // 9 thus comes after channel 2 with controller 200, although 200 is the larger number and its
    // element stands later in the text.
    EXPECT_EQ(out.volumeController, (QMMidiControllerBinding{3, 9}));
    // Of the slots 12 and 7 the lower one wins, whatever their order in the text.
    EXPECT_EQ(out.volumeParameterSlot, 7);
    EXPECT_FALSE(out.activationController.isSet());
    EXPECT_EQ(out.activationParameterSlot, -1);
    // The size comes from the slider count passed in, not from the highest number in the text.
    ASSERT_EQ(out.sliders.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(out.sliders[static_cast<size_t>(i)], QMRendererMidiMap::SliderBinding()) << i;
    EXPECT_EQ(out.sliders[3].controller, (QMMidiControllerBinding{5, 6}));
    // Slot 9 was addressed to slider 4. It must vanish with that slider and not fall to the last
    // valid one.
    EXPECT_EQ(out.sliders[3].parameterSlot, -1);
}

TEST(MidiMapFile, SlotEntriesWithoutASliderNumberFindTheirSlider)
{
    // As older writers wrote them: an entry right after a "var_map" belongs to its slider,
    // any other to the slider of its position among the slot entries.
    const std::string text = wrapped(kVersion
                                     + "<var_map var_num=\"2\" midi_channel=\"0\" midi_CC=\"1\"></var_map>"
                                       "<parm_var_map parm_idx=\"20\"></parm_var_map>"
                                       "<parm_var_map parm_idx=\"21\"></parm_var_map>"
                                       "<parm_var_map parm_idx=\"22\"></parm_var_map>");
    QMRendererMidiMap out;
    std::string message;
    ASSERT_EQ(readFileText(text, 3, out, message), Status::ok) << message;
    // Slot 20 directly follows the entry for slider 2 and goes there. Slot 21 is the second slot
    // entry, position 1, and goes to slider 1. Slot 22 has position 2 and also falls to slider 2,
    // where the lower slot, 20, is reported. Position 0 was used up by slot 20, so slider 0 gets
    // nothing.
    EXPECT_EQ(out.sliders[2].parameterSlot, 20);
    EXPECT_EQ(out.sliders[1].parameterSlot, 21);
    EXPECT_EQ(out.sliders[0].parameterSlot, -1);

    // At most as many "var_map" and "parm_var_map" entries as the strip has sliders count.
    const std::string many = wrapped(kVersion
                                     + "<var_map var_num=\"0\" midi_channel=\"0\" midi_CC=\"1\"></var_map>"
                                       "<var_map var_num=\"0\" midi_channel=\"0\" midi_CC=\"2\"></var_map>"
                                       "<parm_var_map parm_idx=\"4\" var_num=\"0\"></parm_var_map>"
                                       "<parm_var_map parm_idx=\"3\" var_num=\"0\"></parm_var_map>");
    ASSERT_EQ(readFileText(many, 1, out, message), Status::ok);
    // With one slider only the first entry of each kind counts. Had the second ones counted too,
    // the controller would be 2, the last of the scan, and the slot 3, the lowest.
    EXPECT_EQ(out.sliders[0].controller, (QMMidiControllerBinding{0, 1}));
    EXPECT_EQ(out.sliders[0].parameterSlot, 4);
}

TEST(MidiMapFile, FilesAreReplacedAsOneStepAndFailedWritesReported)
{
    TempFolder temp;
    const juce::File file = temp.folder.getChildFile("strip.qm_midimap");
    // The two maps have nothing in common, so the content of the file tells which of the writes
    // took effect.
    QMRendererMidiMap first;
    first.setKey(0, 1, true);
    QMRendererMidiMap second;
    second.volumeController = {2, 3};

    ASSERT_TRUE(MapFile::writeFile(file, first));
    ASSERT_TRUE(MapFile::writeFile(file, second));
    EXPECT_EQ(file.loadFileAsString().toStdString(), MapFile::toFileText(second));
    // Folders and files are both counted, so a temporary file left beside the target would make
    // this 2.
    EXPECT_EQ(temp.folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
    QMRendererMidiMap read;
    std::string message;
    // Neither map has sliders, so the count has to be 0 for the comparison to hold.
    ASSERT_EQ(MapFile::readFile(file, 0, read, message), Status::ok);
    EXPECT_TRUE(read == second);

    // A disk that takes no more (a file size limit of 1 byte) makes the write fail; the file
    // stays as it was and nothing is left beside it.
    {
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Writing past the limit raises SIGXFSZ, which by default ends the process. With the
        // signal ignored the write call fails with an error instead, and that is what the writer
        // has to report.
        void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = saved;
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again afterwards.
        limited.rlim_cur = 1;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        // The limit holds for the whole process, including a report or redirected output of the
        // test program. The result is therefore only stored here and checked once the limit is
        // lifted.
        const bool written = MapFile::writeFile(file, first);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        // The signal is restored after the limit, because in the reverse order a write in between
        // could still end the process.
        std::signal(SIGXFSZ, previous);
        EXPECT_FALSE(written);
    }
    EXPECT_EQ(file.loadFileAsString().toStdString(), MapFile::toFileText(second));
    EXPECT_EQ(temp.folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    // A folder where the file should be, or a file where its folder should be.
    EXPECT_FALSE(MapFile::writeFile(temp.folder, first));
    EXPECT_FALSE(MapFile::writeFile(file.getChildFile("inside.qm_midimap"), first));

    // A missing file has a status of its own, apart from a file that can be read but holds no map,
    // and it comes with a message.
    EXPECT_EQ(MapFile::readFile(temp.folder.getChildFile("missing.qm_midimap"), 0, read, message),
              Status::unreadable);
    EXPECT_FALSE(message.empty());
}
