// Setting a damaged file aside and naming the siblings atomic writers write to, on real
// files in a temporary folder: a file already under a set-aside name is never replaced,
// and sibling names stay short and distinct whatever the target is called.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/QMSetAside.h"
#include "foundation/QMTempSibling.h"
#include "support/TestSupport.h"

namespace QMSetAside = quillmere::QMSetAside;
namespace QMTempSibling = quillmere::QMTempSibling;

namespace {

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

} // namespace

// Each damaged version goes to the next free name, and those set aside before keep their
// bytes, also when the names are taken out of order (the user deleted one in between).
TEST(SetAsideTest, TakesTheFirstFreeNameAndKeepsEveryEarlierCopy)
{
    const std::string folder = velmora_test::makeTempFolder();
    const std::string file = folder + "/settings.props";
    writeText(file + ".damaged-3", "user's own");

    const struct {
        const char* content;
        const char* keptAs;
    } rounds[] = {
        {"first", "/settings.props.damaged"},
        {"second", "/settings.props.damaged-2"},
        {"third", "/settings.props.damaged-4"}, // -3 was the user's
    };
    for (const auto& round : rounds) {
        writeText(file, round.content);
        const QMSetAside::Result result = QMSetAside::setAside(file);
        ASSERT_TRUE(result.ok()) << round.content << ": errno " << result.error;
        EXPECT_EQ(result.path, folder + round.keptAs);
        EXPECT_EQ(readText(folder + round.keptAs), round.content);
        EXPECT_FALSE(exists(file));
    }
    EXPECT_EQ(readText(folder + "/settings.props.damaged"), "first");
    EXPECT_EQ(readText(folder + "/settings.props.damaged-2"), "second");
    EXPECT_EQ(readText(folder + "/settings.props.damaged-3"), "user's own");
}

TEST(SetAsideTest, AnswersTheReasonWhenNothingMoved)
{
    const std::string folder = velmora_test::makeTempFolder();
    const QMSetAside::Result missing = QMSetAside::setAside(folder + "/none");
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_TRUE(missing.path.empty());

    // A name over the file system's limit: the reason comes back, the file stays.
    const std::string longName = folder + "/" + std::string(250, 'n');
    writeText(longName, "kept");
    const QMSetAside::Result tooLong = QMSetAside::setAside(longName);
    EXPECT_EQ(tooLong.error, ENAMETOOLONG);
    EXPECT_EQ(readText(longName), "kept");
}

// A plain rename would replace what is at the target; this one never does.
TEST(SetAsideTest, RenameWithoutReplacingLeavesATakenNameAlone)
{
    const std::string folder = velmora_test::makeTempFolder();
    writeText(folder + "/a", "a");
    writeText(folder + "/b", "b");
    EXPECT_EQ(QMSetAside::renameWithoutReplacing(folder + "/a", folder + "/b"), EEXIST);
    EXPECT_EQ(readText(folder + "/a"), "a");
    EXPECT_EQ(readText(folder + "/b"), "b");
    EXPECT_EQ(QMSetAside::renameWithoutReplacing(folder + "/a", folder + "/c"), 0);
    EXPECT_EQ(readText(folder + "/c"), "a");
    EXPECT_FALSE(exists(folder + "/a"));
}

// Two programs setting the same damaged files aside at once: every version ends under a
// name of its own, none is lost to the other's rename.
TEST(SetAsideTest, ConcurrentSetAsidesLoseNoFile)
{
    const std::string folder = velmora_test::makeTempFolder();
    constexpr int kFiles = 40;
    for (int i = 0; i < kFiles; ++i)
        writeText(folder + "/f" + std::to_string(i), std::to_string(i));
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&folder, t] {
            for (int i = 0; i < kFiles; ++i) {
                // Each source file is taken by one thread only; both race for the names.
                const std::string from = folder + "/f" + std::to_string(i);
                if (i % 2 == t) {
                    const std::string to = folder + "/kept";
                    for (int copy = 1; QMSetAside::renameWithoutReplacing(from, QMSetAside::nameFor(to, copy)) == EEXIST;
                         ++copy) {
                    }
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::string> contents;
    for (int copy = 1; copy <= kFiles; ++copy)
        contents.insert(readText(QMSetAside::nameFor(folder + "/kept", copy)));
    EXPECT_EQ(contents.size(), static_cast<size_t>(kFiles));
    EXPECT_FALSE(exists(QMSetAside::nameFor(folder + "/kept", kFiles + 1)));
}

// Whatever the target's name (up to the longest a file system allows), the sibling is a
// short name in the same folder that can be created there, and no two calls share one.
TEST(SetAsideTest, TemporarySiblingsAreShortUniqueAndBesideTheTarget)
{
    const std::string folder = velmora_test::makeTempFolder();
    std::set<std::string> seen;
    for (size_t length : {1u, 100u, 249u, 255u}) {
        const std::string target = folder + "/" + std::string(length, 'x');
        const std::string sibling = QMTempSibling::pathFor(target);
        ASSERT_EQ(sibling.compare(0, folder.size() + 1, folder + "/"), 0) << sibling;
        const std::string name = sibling.substr(folder.size() + 1);
        EXPECT_LE(name.size(), 40u);
        EXPECT_TRUE(QMTempSibling::isSiblingName(name)) << name;
        const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0) << "length " << length << ": errno " << errno;
        if (fd >= 0)
            ::close(fd);
        EXPECT_TRUE(seen.insert(sibling).second);
    }
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(seen.insert(QMTempSibling::pathFor(folder + "/same")).second);
    EXPECT_EQ(QMTempSibling::pathFor(folder + "/"), "");
    for (const char* other : {"", ".qm_tmp-", ".qm_tmp-12", ".qm_tmp-12-", "x.qm_tmp-1-2", ".qm_tmp-1-2a", "a_qm_tmp"})
        EXPECT_FALSE(QMTempSibling::isSiblingName(other)) << other;
}

// A sibling name already taken (here a link planted where the next one will be) is passed
// over and never written through; a folder that is not there answers its reason.
TEST(SetAsideTest, ACreatedSiblingSkipsATakenNameAndNeverFollowsALink)
{
    const std::string folder = velmora_test::makeTempFolder();
    const std::string target = folder + "/bank.qm_bank";
    const std::string victim = folder + "/victim";
    writeText(victim, "kept");
    // The counter is process-wide: the name after this one is the next createFor's first.
    const std::string seen = QMTempSibling::pathFor(target);
    const size_t dash = seen.find_last_of('-');
    const std::string planted = seen.substr(0, dash + 1) + std::to_string(std::stoul(seen.substr(dash + 1)) + 1);
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);

    std::string sibling;
    const int fd = QMTempSibling::createFor(target, sibling);
    ASSERT_GE(fd, 0) << "errno " << errno;
    EXPECT_NE(sibling, planted);
    EXPECT_EQ(sibling.compare(0, folder.size() + 1, folder + "/"), 0) << sibling;
    EXPECT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    EXPECT_EQ(readText(sibling), "new");
    EXPECT_EQ(readText(victim), "kept");

    std::string none = "stale";
    errno = 0;
    EXPECT_EQ(QMTempSibling::createFor(folder + "/missing/bank.qm_bank", none), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(none, "");
}
