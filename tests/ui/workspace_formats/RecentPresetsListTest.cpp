// The preset bar's recent-presets list as the settings keep it: the text the writer
// produces (written out by hand here), paths with the characters XML must escape and
// letters of several bytes read back as they were, entries the reader drops, and paths
// too long for an XML value: never written (they would read back as another file), and
// one cut in the middle of a character by the reader dropped instead of read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "foundation/QMXmlTag.h"
#include "ui/workspace/QMRecentPresetsList.h"

using namespace quillmere;

namespace {

const juce::String kDefault = "/home/someone/.config/QuillMere_Velmora_free_1/default_preset";

TEST(RecentPresetsList, TheTextTheWriterProduces)
{
    EXPECT_EQ(QMRecentPresetsList::write({kDefault, "", "/p/a.qm_preset"}),
              "<recent_presets>\n"
              "    <preset_file path=\"" + kDefault + "\">\n"
              "    </preset_file>\n"
              "    <preset_file path=\"/p/a.qm_preset\">\n"
              "    </preset_file>\n"
              "</recent_presets>\n");
}

TEST(RecentPresetsList, PathsReadBackAfterTheDefaultPresetAsTheyWere)
{
    const std::vector<juce::String> paths = {
        "/home/someone/presets/Warm pads.qm_preset",
        "/home/someone/presets/\"A&B\" <live> 'x'.qm_preset",
        juce::String::fromUTF8("/home/someone/Kl\xC3\xA4nge/\xE2\x99\xAB \xF0\x9F\x8E\xB9.qm_preset"),
    };
    std::vector<juce::String> written{kDefault};
    written.insert(written.end(), paths.begin(), paths.end());
    const QMRecentPresetsList::Listed listed = QMRecentPresetsList::read(QMRecentPresetsList::write(written));
    EXPECT_TRUE(listed.complete);
    EXPECT_EQ(listed.paths, paths);
}

TEST(RecentPresetsList, WhatTheReaderDropsMakesTheListIncomplete)
{
    struct Case {
        const char* name;
        juce::String text;
        std::vector<juce::String> paths;
        bool complete;
    };
    const Case cases[] = {
        {"nothing stored", "", {}, false},
        {"no list", "<other/>", {}, false},
        {"the default preset alone", "<recent_presets><preset_file path=\"/d\"/></recent_presets>", {}, true},
        {"an entry without a path",
         "<recent_presets><preset_file path=\"/d\"/><preset_file></preset_file><preset_file path=\"/p/b\"/></recent_presets>",
         {"/p/b"}, false},
        {"a relative path",
         "<recent_presets><preset_file path=\"/d\"/><preset_file path=\"b.qm_preset\"/></recent_presets>", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QMRecentPresetsList::Listed listed = QMRecentPresetsList::read(c.text);
        EXPECT_EQ(listed.paths, c.paths);
        EXPECT_EQ(listed.complete, c.complete);
    }
}

TEST(RecentPresetsList, PathsTooLongForAnXmlValueAreNeverReadCutShort)
{
    const juce::String twoBytes = juce::String::fromUTF8("\xC3\xB6");
    // The longest path a value keeps, and one byte more.
    const juce::String longest = "/" + juce::String::repeatedString(twoBytes, (QMXmlTag::kMaxValueLength - 1) / 2);
    ASSERT_EQ(longest.getNumBytesAsUTF8(), static_cast<size_t>(QMXmlTag::kMaxValueLength));
    const juce::String tooLong = "/a" + longest.substring(1);
    const QMRecentPresetsList::Listed listed =
        QMRecentPresetsList::read(QMRecentPresetsList::write({kDefault, longest, tooLong, "/p/c"}));
    EXPECT_TRUE(listed.complete);
    EXPECT_EQ(listed.paths, std::vector<juce::String>({longest, "/p/c"})) << "the longer one is left out";

    // A list whose path the reader cuts in the middle of a letter (a list stored before,
    // or changed by hand): that entry is dropped, not read as a broken text.
    const juce::String stored =
        "<recent_presets><preset_file path=\"/d\"/><preset_file path=\"" + tooLong + "\"/></recent_presets>";
    const QMRecentPresetsList::Listed cut = QMRecentPresetsList::read(stored);
    EXPECT_FALSE(cut.complete);
    EXPECT_TRUE(cut.paths.empty());
}

} // namespace
