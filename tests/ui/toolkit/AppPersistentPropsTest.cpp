// The settings store against real files in the test's private HOME: what it answers for
// each kind of value, where the file lives and in what form, that writers in other
// stores and other processes never lose each other's keys, and that a damaged file (cut
// short, changed, of a form JUCE's reader falls over on) is never read or written over and
// is set aside whole.
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/UiTestSupport.h"
#include "ui/toolkit/QMAppPersistentProps.h"

using quillmere::QMAppPersistentProps;
using namespace velmora_ui_test;

namespace {

// Serves as both the folder name under .config and the stem of the .props file, and is passed for
// both constructor arguments throughout.
const juce::String kName = "QuillMere_Velmora_free_1";

// Only builds a path, afresh on each call, and creates nothing, so a test can ask whether the
// folder exists without bringing it into being.
juce::File settingsFolder()
{
    return testHome().getChildFile(".config").getChildFile(kName);
}

// Each test starts with no settings folder, so what a test finds there it has put there itself.
// Tests that stand for several runs or writers make several stores within one body.
class AppPersistentProps : public ::testing::Test {
protected:
    // Clearing here as well as in TearDown covers a run that was killed before it could clean up.
    void SetUp() override { settingsFolder().deleteRecursively(); }
    void TearDown() override
    {
        // Write permission has to come back before the delete: a user other than root cannot
        // remove files from a read-only folder, and leftovers would break the next test.
        settingsFolder().setReadOnly(false, true);
        settingsFolder().deleteRecursively();
    }
};

TEST_F(AppPersistentProps, NameAndPlaceOfTheFile)
{
    EXPECT_EQ(QMAppPersistentProps::defaultApplicationName(), kName);
    QMAppPersistentProps props(kName, kName);
    // Compares paths only. The store must name its file even while neither the file nor the folder
    // exists.
    EXPECT_EQ(props.getSettingsFile(), settingsFolder().getChildFile(kName + ".props"));
}

TEST_F(AppPersistentProps, SettingsFolderIsMadeOnceAndMarksTheFirstRun)
{
    QMAppPersistentProps props(kName, kName);
    // Starts as the opposite of the expected answer, so a call that leaves the flag untouched
    // fails the check.
    bool wasThere = true;
    EXPECT_EQ(props.getSettingsDirectory(&wasThere), settingsFolder());
    EXPECT_FALSE(wasThere);
    EXPECT_TRUE(settingsFolder().isDirectory());

    // A second store object stands for a second start of the program. The flag follows what is on
    // the disk, not what this object has done, and passing null for it is allowed.
    QMAppPersistentProps nextRun(kName, kName);
    EXPECT_EQ(nextRun.getSettingsDirectory(&wasThere), settingsFolder());
    EXPECT_TRUE(wasThere);
    EXPECT_EQ(nextRun.getSettingsDirectory(nullptr), settingsFolder());
}

TEST_F(AppPersistentProps, DefaultsWhenNothingIsStored)
{
    QMAppPersistentProps props(kName, kName);
    // No folder, no file.
    EXPECT_FALSE(props.getBoolValue("show_help_buttons"));
    // An absent integer reads as -1, not 0, so a caller can tell a key that was never set from a
    // stored 0.
    EXPECT_EQ(props.getIntValue("qm_audio_device_out"), -1);
    EXPECT_EQ(props.getStringValue("default_patch_file_path"), "");
    EXPECT_FALSE(settingsFolder().exists()) << "a get made the folder";

    // A file that holds other keys.
    ASSERT_TRUE(props.setIntValue("other", 5));
    // The same three defaults again, now with a file that can be read but lacks the keys, which is
    // a different case from having no file.
    EXPECT_FALSE(props.getBoolValue("show_help_buttons"));
    EXPECT_EQ(props.getIntValue("qm_audio_device_out"), -1);
    EXPECT_EQ(props.getStringValue("default_patch_file_path"), "");
}

TEST_F(AppPersistentProps, ValuesReadBackByKindAndCase)
{
    QMAppPersistentProps props(kName, kName);
    // One stored value with the answer expected from each of the three getters, since any key may
    // be read as any kind. For example "12abc" reads as 12, as true because 12 is not 0, and as
    // the unchanged text.
    struct Row {
        const char* key;
        // Captures the store by reference and runs only in the first loop below, so building the
        // table writes nothing.
        std::function<bool()> set;
        int asInt;
        bool asBool;
        const char* asText;
    };
    const Row rows[] = {
        {"qm_audioformat_framerate_out", [&] { return props.setIntValue("qm_audioformat_framerate_out", 48000); }, 48000, true, "48000"},
        {"negative", [&] { return props.setIntValue("negative", -7); }, -7, true, "-7"},
        {"zero", [&] { return props.setIntValue("zero", 0); }, 0, false, "0"},
        {"show_help_buttons", [&] { return props.setBoolValue("show_help_buttons", true); }, 1, true, "1"},
        {"hide_footer_panel", [&] { return props.setBoolValue("hide_footer_panel", false); }, 0, false, "0"},
        {"default_patch_file_path", [&] { return props.setStringValue("default_patch_file_path", "/home/someone/patches"); }, 0, false, "/home/someone/patches"},
        {"number_text", [&] { return props.setStringValue("number_text", "12abc"); }, 12, true, "12abc"},
        {"empty_text", [&] { return props.setStringValue("empty_text", ""); }, 0, false, ""},
    };
    // All rows are written before any is read back, so a set that dropped the keys stored earlier
    // would show up in the second loop.
    for (const auto& row : rows)
        ASSERT_TRUE(row.set()) << row.key;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(props.getIntValue(row.key), row.asInt);
        EXPECT_EQ(props.getBoolValue(row.key), row.asBool);
        EXPECT_EQ(props.getStringValue(row.key), juce::String(row.asText));
    }
    // Text that is no number reads as 0.
    ASSERT_TRUE(props.setStringValue("qm_audio_device_in", "headphones"));
    // The key exists here, so the answer is 0 and not the -1 of an absent key.
    EXPECT_EQ(props.getIntValue("qm_audio_device_in"), 0);

    // Keys differing only in case are different keys.
    ASSERT_TRUE(props.setIntValue("Qm_Case", 1));
    ASSERT_TRUE(props.setIntValue("qm_case", 2));
    EXPECT_EQ(props.getIntValue("Qm_Case"), 1);
    EXPECT_EQ(props.getIntValue("qm_case"), 2);
    // This spelling was never stored. A lookup that ignored case would answer 1 or 2 instead of
    // -1.
    EXPECT_EQ(props.getIntValue("QM_CASE"), -1);

    // Setting again replaces.
    ASSERT_TRUE(props.setIntValue("qm_case", 3));
    EXPECT_EQ(props.getIntValue("qm_case"), 3);
}

TEST_F(AppPersistentProps, FileIsCompressedBinary)
{
    QMAppPersistentProps props(kName, kName);
    ASSERT_TRUE(props.setStringValue("qm_meta_default_author", "A. Musician"));
    juce::MemoryBlock bytes;
    ASSERT_TRUE(props.getSettingsFile().loadFileAsData(bytes));
    // Stops the test on a very short file, so the read of four bytes below stays inside the block.
    ASSERT_GE(bytes.getSize(), 8u);
    // The compressed form starts with 'C' 'P' 'R' 'P'; the text never appears in clear.
    EXPECT_EQ(juce::String::fromUTF8(static_cast<const char*>(bytes.getData()), 4), "CPRP");
    EXPECT_EQ(bytes.toString().indexOf("Musician"), -1);
}

TEST_F(AppPersistentProps, ADamagedFileIsNeverWrittenOverAndIsSetAsideWhole)
{
    QMAppPersistentProps props(kName, kName);
    ASSERT_TRUE(props.setBoolValue("show_help_buttons", true));
    ASSERT_TRUE(props.setStringValue("default_patch_file_path", "/home/someone/patches"));
    ASSERT_TRUE(props.setStringValue("qm_meta_default_author", juce::String::repeatedString("A. Musician ", 200)));
    EXPECT_FALSE(props.isSettingsFileDamaged());
    EXPECT_EQ(props.setAsideDamagedSettingsFile(), juce::File()) << "a whole file is no damaged one";
    // The undamaged bytes from which the first two kinds of damage are made. The lambdas hold this
    // block by reference, so it must be filled before they are called.
    juce::MemoryBlock whole;
    ASSERT_TRUE(props.getSettingsFile().loadFileAsData(whole));

    struct Damage {
        const char* name;
        std::function<juce::MemoryBlock()> make;
    };
    const Damage damages[] = {
        {"cut short",
         [&] { return juce::MemoryBlock(whole.getData(), whole.getSize() / 2); }},
        {"a byte of the stream changed",
         [&] {
             juce::MemoryBlock bytes(whole);
             // Flipping one bit guarantees that the byte differs, while the file keeps its length,
             // so a check of the size alone would not notice this damage.
             bytes[bytes.getSize() / 2] = static_cast<char>(bytes[bytes.getSize() / 2] ^ 0x10);
             return bytes;
         }},
        // JUCE's own reader falls over on this one: a value of nested elements, written
        // out on one line, asks for a null line break.
        {"JUCE's XML form with a value of nested elements",
         [] {
             // The two long attributes make JUCE's XML writer want to break the line between them,
             // which is what leads to the missing line break.
             const juce::String xml = "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"default_patch_file_path\">"
                                      "<a>text<b first=\"" + juce::String::repeatedString("x", 80) + "\" second=\""
                                      + juce::String::repeatedString("y", 80) + "\"/></a></VALUE></PROPERTIES>";
             return juce::MemoryBlock(xml.toRawUTF8(), xml.getNumBytesAsUTF8());
         }},
        {"no settings at all", [] { return juce::MemoryBlock("plain words", 11); }},
    };
    // Counts across the rounds, because the files set aside earlier stay in the folder and take up
    // their names.
    int setAside = 0;
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        const juce::MemoryBlock damaged = damage.make();
        // Writes behind the store's back while the same object lives on, so it has to notice that
        // the file changed since its own last write.
        ASSERT_TRUE(props.getSettingsFile().replaceWithData(damaged.getData(), damaged.getSize()));
        EXPECT_TRUE(props.isSettingsFileDamaged());
        // Nothing of it is read, and nothing is written over it.
        EXPECT_EQ(props.getStringValue("default_patch_file_path"), "");
        EXPECT_FALSE(props.getBoolValue("show_help_buttons"));
        // The whole file held true under this key, so 1 would mean an old value was still being
        // served. A damaged file gives the same defaults as an absent one; only
        // isSettingsFileDamaged tells them apart.
        EXPECT_EQ(props.getIntValue("show_help_buttons"), -1);
        EXPECT_FALSE(props.setStringValue("default_patch_file_path", "/elsewhere"));
        EXPECT_FALSE(props.setIntValue("qm_spam_version", 3));
        EXPECT_FALSE(props.save());
        juce::MemoryBlock now;
        ASSERT_TRUE(props.getSettingsFile().loadFileAsData(now));
        EXPECT_TRUE(now == damaged) << "the damaged file was written over";

        // Set aside under the next free name, byte for byte; the next set starts anew.
        const juce::File aside = props.setAsideDamagedSettingsFile();
        // The counter is raised before it is compared: the first round expects ".damaged", the
        // second ".damaged-2" and the fourth ".damaged-4".
        const juce::String suffix = ++setAside == 1 ? ".damaged" : ".damaged-" + juce::String(setAside);
        EXPECT_EQ(aside.getFullPathName(), props.getSettingsFile().getFullPathName() + suffix);
        juce::MemoryBlock kept;
        ASSERT_TRUE(aside.loadFileAsData(kept));
        EXPECT_TRUE(kept == damaged);
        // The file is moved, not copied. Its absence is what lets the set below succeed where the
        // same call was refused a moment ago.
        EXPECT_FALSE(props.getSettingsFile().exists());
        EXPECT_FALSE(props.isSettingsFileDamaged());
        ASSERT_TRUE(props.setIntValue("qm_spam_version", 3));
        EXPECT_EQ(props.getIntValue("qm_spam_version"), 3);
        EXPECT_EQ(props.getStringValue("default_patch_file_path"), "");
    }
    // One file for each kind of damage, so no round replaced what an earlier one had kept.
    EXPECT_EQ(settingsFolder().getNumberOfChildFiles(juce::File::findFiles, "*.damaged*"), 4);
}

TEST_F(AppPersistentProps, TwoStoresSeeEachOthersWritesAtTheNextGet)
{
    // Both stores exist before the first write, so neither can pass by answering from what it read
    // when it was made.
    QMAppPersistentProps first(kName, kName);
    QMAppPersistentProps second(kName, kName);
    ASSERT_TRUE(first.setIntValue("preset_selected", 4));
    EXPECT_EQ(second.getIntValue("preset_selected"), 4);
    ASSERT_TRUE(second.setIntValue("preset_selected", 9));
    EXPECT_EQ(first.getIntValue("preset_selected"), 9);
    ASSERT_TRUE(second.setStringValue("default_preset_file_path", "/p"));
    EXPECT_EQ(first.getStringValue("default_preset_file_path"), "/p");
    EXPECT_EQ(first.getIntValue("preset_selected"), 9);
}

// Run only as a child of TwoProcessesWritingAtOnceLoseNoKey: writes 200 keys of its own.
TEST(AppPersistentPropsChild, WritesItsKeys)
{
    const char* prefix = std::getenv("VELMORA_SETTINGS_PREFIX");
    if (prefix == nullptr)
        GTEST_SKIP() << "runs only as a child process";
    // This is a plain TEST without the fixture, whose SetUp and TearDown would delete the folder
    // that the parent and the other child are using.
    QMAppPersistentProps props(kName, kName);
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(props.setIntValue(juce::String(prefix) + juce::String(i), i));
}

TEST_F(AppPersistentProps, TwoProcessesWritingAtOnceLoseNoKey)
{
    QMAppPersistentProps props(kName, kName);
    // Makes the folder before the children start, so they compete only over the file.
    props.getSettingsDirectory();
    const juce::StringArray args {"--gtest_filter=AppPersistentPropsChild.WritesItsKeys"};
    juce::StringPairArray envA, envB;
    // The prefixes keep the two key sets apart, a_0 to a_199 and b_0 to b_199. No key is written
    // twice, so a missing one can only come from one process overwriting the other's save.
    envA.set("VELMORA_SETTINGS_PREFIX", "a_");
    envB.set("VELMORA_SETTINGS_PREFIX", "b_");
    const int pidA = startChild(args, envA);
    const int pidB = startChild(args, envB);
    ASSERT_EQ(waitForChild(pidA, 120000), 0);
    ASSERT_EQ(waitForChild(pidB, 120000), 0);
    int lost = 0;
    for (int i = 0; i < 200; ++i) {
        // A lost key reads as -1, which differs from every i, so even a lost a_0 is counted. A
        // child test that was skipped would also end without failure, and this count would expose
        // it.
        lost += props.getIntValue("a_" + juce::String(i)) != i;
        lost += props.getIntValue("b_" + juce::String(i)) != i;
    }
    EXPECT_EQ(lost, 0);
}

TEST_F(AppPersistentProps, APlainFileInPlaceOfTheFolderIsKeptAndTheUserIsTold)
{
    // SetUp removes only the last folder of the path, and the plain file below needs its parent to
    // exist.
    settingsFolder().getParentDirectory().createDirectory();
    ASSERT_TRUE(settingsFolder().replaceWithText("the user's own file"));
    ScriptedResponder responder;
    responder.thenButton(0);
    QMAppPersistentProps props(kName, kName);
    bool wasThere = true;
    EXPECT_EQ(props.getSettingsDirectory(&wasThere), juce::File());
    // Something does stand at the path, but only a folder counts as being there.
    EXPECT_FALSE(wasThere);
    ASSERT_EQ(responder.requests.size(), 1u);
    EXPECT_EQ(responder.requests[0].title, "Application Permissions Failure");
    EXPECT_EQ(responder.requests[0].text,
              "Persistent application settings directory could not be created, resulting in an unknown state.  "
              "Please check your file system permissions and restart.\n\nSettings cannot be kept in \""
                  + settingsFolder().getFullPathName() + "\": Not a directory.");
    // Lets the box receive its scripted answer before the responder goes out of scope.
    EXPECT_TRUE(waitUntil([&] { return responder.unanswered() == 0; }));

    // Setters fail and say so; nothing of the user's is removed.
    EXPECT_FALSE(props.setIntValue("qm_spam_version", 3));
    EXPECT_FALSE(props.save());
    EXPECT_EQ(props.getIntValue("qm_spam_version"), -1);
    EXPECT_TRUE(settingsFolder().existsAsFile());
    EXPECT_EQ(settingsFolder().loadFileAsString(), "the user's own file");
    settingsFolder().deleteFile();
}

TEST_F(AppPersistentProps, SettersAnswerFalseWhenTheFileCannotBeWritten)
{
    QMAppPersistentProps props(kName, kName);
    ASSERT_TRUE(props.setIntValue("kept", 1));
    // A folder standing where the file must go cannot be replaced by it.
    ASSERT_TRUE(props.getSettingsFile().deleteFile());
    // Renaming a file onto a folder fails for root too, so this half of the test holds for every
    // user.
    ASSERT_TRUE(props.getSettingsFile().createDirectory());
    EXPECT_FALSE(props.setIntValue("lost", 2));
    EXPECT_FALSE(props.save());
    ASSERT_TRUE(props.getSettingsFile().deleteRecursively());

    if (geteuid() != 0) {
        // A read-only folder (as root, permissions do not stop writes, so not there).
        ASSERT_TRUE(props.setIntValue("kept", 1));
        // Not recursive: only the folder loses write permission, while the settings file in it
        // stays writable. The refusal therefore comes from being unable to add or replace entries
        // in the folder.
        ASSERT_TRUE(settingsFolder().setReadOnly(true, false));
        EXPECT_FALSE(props.setIntValue("lost", 2));
        settingsFolder().setReadOnly(false, false);
        EXPECT_EQ(props.getIntValue("kept"), 1);
        // The refused value must not linger in the store's memory either, or the program would
        // show a setting that is gone at the next start.
        EXPECT_EQ(props.getIntValue("lost"), -1);
    }
}

} // namespace
