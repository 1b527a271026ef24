// Recovered population files, headless: the names a person reads (population name, time,
// a number when taken; nothing a file system refuses, no hidden file), every file written
// whole under a name of its own and read back byte for byte, an earlier file (also one of
// another writer) never written over, nothing left behind by a write that cannot happen,
// and the listing the start-up notice works from.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "ui/workspace/QMPopulationRecovery.h"

using quillmere::QMPopulationRecovery;

namespace {

// 1 May 2024, 14:03:22 local time.
juce::Time when()
{
    return juce::Time(2024, 4, 1, 14, 3, 22, 0, true);
}

juce::File freshFolder()
{
    return juce::File(velmora_test::makeTempFolder()).getChildFile("recovered");
}

std::vector<uint8_t> contentsOf(const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData(data);
    const auto* bytes = static_cast<const uint8_t*>(data.getData());
    return std::vector<uint8_t>(bytes, bytes + data.getSize());
}

TEST(PopulationRecoveryFile, NamesSayWhichPopulationAndWhen)
{
    struct Case {
        const char* population;
        int n;
        const char* expected;
    };
    const Case cases[] = {
        {"", 1, "unnamed 2024-05-01 14-03-22.qm_pln"},
        {"strings", 1, "strings 2024-05-01 14-03-22.qm_pln"},
        {"strings", 3, "strings 2024-05-01 14-03-22 (3).qm_pln"},
        {"a/b", 1, "ab 2024-05-01 14-03-22.qm_pln"},
        {"..hidden", 1, "hidden 2024-05-01 14-03-22.qm_pln"},
        {"...", 2, "unnamed 2024-05-01 14-03-22 (2).qm_pln"},
        {"two\nlines", 1, "twolines 2024-05-01 14-03-22.qm_pln"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QMPopulationRecovery::fileNameFor(c.population, when(), c.n), juce::String(c.expected))
            << c.population << " " << c.n;
}

TEST(PopulationRecoveryFile, EachWriteGetsAFreeNameAndNoEarlierFileIsTouched)
{
    const juce::File folder = freshFolder();
    const std::vector<uint8_t> first{1, 2, 3, 4, 5};
    const std::vector<uint8_t> second{9, 8, 7};
    // Another writer's file already holds the first name.
    ASSERT_TRUE(folder.createDirectory().wasOk());
    const juce::File foreign = folder.getChildFile("unnamed 2024-05-01 14-03-22.qm_pln");
    ASSERT_TRUE(foreign.replaceWithText("someone else's"));

    const juce::File a = QMPopulationRecovery::writeFile(folder, "", when(), first);
    const juce::File b = QMPopulationRecovery::writeFile(folder, "", when(), second);
    EXPECT_EQ(a.getFileName(), "unnamed 2024-05-01 14-03-22 (2).qm_pln");
    EXPECT_EQ(b.getFileName(), "unnamed 2024-05-01 14-03-22 (3).qm_pln");
    EXPECT_EQ(contentsOf(a), first);
    EXPECT_EQ(contentsOf(b), second);
    EXPECT_EQ(foreign.loadFileAsString(), "someone else's");

    // Only the three files are there: no sibling stays behind.
    juce::StringArray everything;
    for (const juce::File& file : folder.findChildFiles(juce::File::findFiles, false, "*"))
        everything.add(file.getFileName());
    everything.sort(false);
    EXPECT_EQ(everything, juce::StringArray({"unnamed 2024-05-01 14-03-22 (2).qm_pln",
                                             "unnamed 2024-05-01 14-03-22 (3).qm_pln",
                                             "unnamed 2024-05-01 14-03-22.qm_pln"}));

    // The listing the notice works from: the population files in name order, numbers
    // counted as numbers.
    ASSERT_TRUE(folder.getChildFile("notes.txt").replaceWithText("not a population"));
    for (int i = 4; i <= 10; ++i)
        QMPopulationRecovery::writeFile(folder, "", when(), second);
    juce::StringArray listed;
    for (const juce::File& file : QMPopulationRecovery::listFiles(folder))
        listed.add(file.getFileName());
    juce::StringArray expected{"unnamed 2024-05-01 14-03-22.qm_pln"};
    for (int i = 2; i <= 10; ++i)
        expected.add("unnamed 2024-05-01 14-03-22 (" + juce::String(i) + ").qm_pln");
    EXPECT_EQ(listed, expected);
}

TEST(PopulationRecoveryFile, NothingIsWrittenWhereNoFolderCanBeOrForNoBytes)
{
    const juce::File parent = juce::File(velmora_test::makeTempFolder());
    // A plain file stands where the folder would go.
    const juce::File blocked = parent.getChildFile("recovered");
    ASSERT_TRUE(blocked.replaceWithText("in the way"));
    EXPECT_EQ(QMPopulationRecovery::writeFile(blocked, "p", when(), {1, 2, 3}), juce::File());
    EXPECT_EQ(blocked.loadFileAsString(), "in the way");

    const juce::File folder = freshFolder();
    EXPECT_EQ(QMPopulationRecovery::writeFile(folder, "p", when(), {}), juce::File());
    EXPECT_TRUE(folder.findChildFiles(juce::File::findFiles, false, "*").isEmpty());
}

TEST(PopulationRecoveryFile, TheNoticeNamesTheFilesAndTheFolder)
{
    const juce::File folder("/home/someone/.config/QuillMere_Velmora_free_1/recovered");
    const juce::String text = QMPopulationRecovery::noticeText(
        folder, {"unnamed 2024-05-01 14-03-22.qm_pln", "strings 2024-05-01 14-03-22.qm_pln"});
    EXPECT_TRUE(text.contains("\nunnamed 2024-05-01 14-03-22.qm_pln\nstrings 2024-05-01 14-03-22.qm_pln\n")) << text;
    EXPECT_TRUE(text.contains("\n/home/someone/.config/QuillMere_Velmora_free_1/recovered\n")) << text;
    EXPECT_TRUE(text.contains("Load Population...")) << text;
    EXPECT_TRUE(text.contains("They are in the folder")) << text;

    const juce::String single = QMPopulationRecovery::noticeText(folder, {"strings 2024-05-01 14-03-22.qm_pln"});
    EXPECT_TRUE(single.contains("this population file:\n\nstrings 2024-05-01 14-03-22.qm_pln\n")) << single;
    EXPECT_TRUE(single.contains("It is in the folder")) << single;
}

} // namespace
