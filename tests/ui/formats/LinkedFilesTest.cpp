// Files users keep as symbolic links (a dotfiles folder, a bank on another disk): every
// writer of users' files replaces the file the link leads to, beside it, and the link stays
// a link. Renaming the new file over the link itself would turn it into a plain file and
// leave its target with the old contents. One row per writer: the settings file, the bank
// container, the shared writer (patches, presets, MIDI maps, the librarian's files) and the
// population file; links that are relative, absolute and chained; a link into a folder
// that cannot take a file, and links that go round in a circle, are refused, and nothing is
// written anywhere.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "banks/QMBankFile.h"
#include "support/TestSupport.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMSettingsFile.h"
#include "ui/workspace/QMPopulationFile.h"

using namespace quillmere;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& path)
{
    juce::MemoryBlock block;
    juce::File(juce::String(path)).loadFileAsData(block);
    const auto* data = static_cast<const uint8_t*>(block.getData());
    return Bytes(data, data + block.getSize());
}

bool isLink(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string linkText(const std::string& path)
{
    char buffer[4096];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

int siblingsIn(const std::string& folder)
{
    return juce::File(juce::String(folder)).getNumberOfChildFiles(juce::File::findFiles, ".qm_tmp-*");
}

// One writer: writes new contents at path; 0 or the errno it failed with.
struct Writer {
    const char* name;
    std::function<int(const std::string& path)> write;
};

const Bytes kNewBytes = {'n', 'e', 'w', ' ', 'b', 'y', 't', 'e', 's'};

std::vector<Writer> writers()
{
    return {
        {"settings file",
         [](const std::string& path) {
             juce::StringPairArray values;
             values.set("presets_list", "<presets/>");
             return QMSettingsFile::writeFile(juce::File(juce::String(path)), values);
         }},
        {"bank file",
         [](const std::string& path) {
             QMBankFile bank;
             errno = 0;
             try {
                 return bank.createBank(juce::File(juce::String(path))) == QMFilePacker::kStatusDone ? 0
                                                                                             : (errno != 0 ? errno : EIO);
             } catch (const std::exception&) {
                 return errno != 0 ? errno : EIO; // no folder could be made
             }
         }},
        {"shared writer (patch, preset, MIDI map, librarian state)",
         [](const std::string& path) {
             errno = 0;
             return QMPatchFile::writeFile(juce::File(juce::String(path)), kNewBytes.data(), kNewBytes.size()) ? 0 : errno;
         }},
        {"population file",
         [](const std::string& path) {
             int error = 0;
             QMPopulationFile::replaceFile(path, kNewBytes.data(), kNewBytes.size(), &error);
             return error;
         }},
    };
}

class LinkedFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkdir(settings.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dotfiles.c_str(), 0755), 0);
    }
    void TearDown() override { juce::File(juce::String(root)).deleteRecursively(); }

    void putFile(const std::string& path, const Bytes& bytes)
    {
        ASSERT_TRUE(juce::File(juce::String(path)).replaceWithData(bytes.data(), bytes.size()));
    }

    const std::string root = velmora_test::makeTempFolder();
    const std::string settings = root + "/settings";
    const std::string dotfiles = root + "/dotfiles";
    const Bytes oldBytes = Bytes(300, 'o');
};

TEST_F(LinkedFiles, EveryWriterReplacesTheFileALinkLeadsToAndKeepsTheLink)
{
    const struct {
        const char* name;
        std::string target;     // where the bytes must go
        std::vector<std::pair<std::string, std::string>> links; // link path, link text
    } cases[] = {
        {"a relative link", dotfiles + "/kept", {{settings + "/file", "../dotfiles/kept"}}},
        {"an absolute link", dotfiles + "/kept", {{settings + "/file", dotfiles + "/kept"}}},
        {"a link to a link", dotfiles + "/kept",
         {{settings + "/file", "middle"}, {settings + "/middle", "../dotfiles/kept"}}},
        {"a link to a file not made yet", dotfiles + "/new", {{settings + "/file", "../dotfiles/new"}}},
    };
    for (const Writer& writer : writers()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(writer.name) + ", " + c.name);
            juce::File(juce::String(settings)).deleteRecursively();
            juce::File(juce::String(dotfiles)).deleteRecursively();
            ASSERT_EQ(::mkdir(settings.c_str(), 0755), 0);
            ASSERT_EQ(::mkdir(dotfiles.c_str(), 0755), 0);
            const bool targetExists = c.target == dotfiles + "/kept";
            if (targetExists)
                putFile(c.target, oldBytes);
            for (const auto& link : c.links)
                ASSERT_EQ(::symlink(link.second.c_str(), link.first.c_str()), 0);

            ASSERT_EQ(writer.write(settings + "/file"), 0);
            for (const auto& link : c.links) {
                EXPECT_TRUE(isLink(link.first)) << link.first << " is no link any more";
                EXPECT_EQ(linkText(link.first), link.second);
            }
            const Bytes written = bytesOf(c.target);
            EXPECT_FALSE(written.empty());
            EXPECT_NE(written, oldBytes) << "the link's target kept the old contents";
            EXPECT_EQ(bytesOf(settings + "/file"), written);
            EXPECT_EQ(siblingsIn(settings), 0);
            EXPECT_EQ(siblingsIn(dotfiles), 0);
        }
    }
}

TEST_F(LinkedFiles, ALinkThatCannotBeWrittenThroughChangesNothing)
{
    const std::string blocker = dotfiles + "/blocker";
    putFile(blocker, oldBytes);
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;
        int error;
    } cases[] = {
        {"links round in a circle", {{settings + "/file", "other"}, {settings + "/other", "file"}}, ELOOP},
        {"a link into a plain file's 'folder'", {{settings + "/file", "../dotfiles/blocker/kept"}}, ENOTDIR},
    };
    for (const Writer& writer : writers()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(writer.name) + ", " + c.name);
            for (const auto& link : c.links) {
                ::unlink(link.first.c_str());
                ASSERT_EQ(::symlink(link.second.c_str(), link.first.c_str()), 0);
            }
            const int error = writer.write(settings + "/file");
            EXPECT_NE(error, 0);
            if (c.error == ELOOP) {
                EXPECT_EQ(error, ELOOP) << std::strerror(error);
            }
            for (const auto& link : c.links) {
                EXPECT_TRUE(isLink(link.first));
                EXPECT_EQ(linkText(link.first), link.second);
            }
            EXPECT_EQ(bytesOf(blocker), oldBytes);
            EXPECT_EQ(siblingsIn(settings), 0);
            EXPECT_EQ(siblingsIn(dotfiles), 0);
            for (const auto& link : c.links)
                ::unlink(link.first.c_str());
        }
    }
}

} // namespace
