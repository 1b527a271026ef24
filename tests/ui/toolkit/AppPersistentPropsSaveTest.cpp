// The settings store when saving fails, on real files in the test's private HOME: a full
// disk (a small tmpfs mounted as the settings folder), write, fsync and rename failures
// injected through the settings file's system-call seam, a file the system will not read,
// a read-only folder, leftovers of killed saves and a home that is not there. Whatever
// fails, the settings file on the disk stays byte for byte what it was, the reason is
// kept, and the user is told once.
#include <sys/mount.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/UiTestSupport.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMSettingsFile.h"

using quillmere::QMAppPersistentProps;
namespace QMSettingsFile = quillmere::QMSettingsFile;
using namespace velmora_ui_test;

namespace {

const juce::String kName = "QuillMere_Velmora_free_1";

juce::File settingsFolder()
{
    return testHome().getChildFile(".config").getChildFile(kName);
}

juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

// Text that does not compress: the file grows by about its length.
juce::String noise(size_t length, unsigned seed)
{
    std::mt19937 random(seed);
    juce::String text;
    for (size_t i = 0; i < length; ++i)
        text += juce::String::charToString(static_cast<juce::juce_wchar>('!' + random() % 90));
    return text;
}

int siblingsIn(const juce::File& folder)
{
    return folder.getNumberOfChildFiles(juce::File::findFiles, ".qm_tmp-*");
}

// The settings folder as a tmpfs of its own, unmounted at the end.
class SmallDisk {
public:
    explicit SmallDisk(const char* options)
    {
        settingsFolder().createDirectory();
        const std::string target = settingsFolder().getFullPathName().toStdString();
        if (::mount("tmpfs", target.c_str(), "tmpfs", 0, options) == 0)
            mounted = true;
        else
            reason = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + ")";
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(settingsFolder().getFullPathName().toRawUTF8(), MNT_DETACH);
    }
    bool mounted = false;
    std::string reason;
};

// Fills the disk holding folder to the last page, then frees spare bytes of it again.
juce::File fillDisk(const juce::File& folder, size_t spare)
{
    const juce::File filler = folder.getChildFile("filler");
    const int fd = ::open(filler.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    std::vector<char> block(4096, 'f');
    off_t written = 0;
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n <= 0)
            break;
        written += n;
    }
    EXPECT_EQ(::ftruncate(fd, written > static_cast<off_t>(spare) ? written - static_cast<off_t>(spare) : 0), 0);
    ::close(fd);
    return filler;
}

// The seam's failures: each member fails as the test sets it.
struct Injected {
    static inline int writeCalls = 0;
    static inline int failWriteAt = -1; // call number (from 1) that fails
    static inline int writeError = 0;
    static inline int fsyncError = 0;
    static inline int renameError = 0;
    static inline int openError = 0;
    static inline int readError = 0;

    static void reset()
    {
        writeCalls = 0;
        failWriteAt = -1;
        writeError = fsyncError = renameError = openError = readError = 0;
    }
    static ssize_t write(int fd, const void* buffer, size_t size)
    {
        ++writeCalls;
        if (writeCalls == failWriteAt) {
            errno = writeError;
            return -1;
        }
        // The first call takes four bytes only, as a disk with little room left does.
        return ::write(fd, buffer, writeCalls == 1 && failWriteAt > 1 ? std::min<size_t>(size, 4) : size);
    }
    static int fsync(int fd)
    {
        if (fsyncError != 0) {
            errno = fsyncError;
            return -1;
        }
        return ::fsync(fd);
    }
    static int rename(const char* from, const char* to)
    {
        if (renameError != 0) {
            errno = renameError;
            return -1;
        }
        return ::rename(from, to);
    }
    static int open(const char* path)
    {
        if (openError != 0) {
            errno = openError;
            return -1;
        }
        return ::open(path, O_RDONLY | O_CLOEXEC);
    }
    static ssize_t read(int fd, void* buffer, size_t size)
    {
        if (readError != 0) {
            errno = readError;
            return -1;
        }
        return ::read(fd, buffer, size);
    }
    static void install()
    {
        QMSettingsFile::SystemCalls calls;
        calls.openForReading = &Injected::open;
        calls.read = &Injected::read;
        calls.write = &Injected::write;
        calls.fsync = &Injected::fsync;
        calls.rename = &Injected::rename;
        QMSettingsFile::setSystemCalls(calls);
    }
};

class AppPersistentPropsSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        settingsFolder().deleteRecursively();
        QMAppPersistentProps::setUserTold(false);
        Injected::reset();
    }
    void TearDown() override
    {
        QMSettingsFile::setSystemCalls({});
        settingsFolder().deleteRecursively();
    }

    // A settings file holding the keys a user's has, as a store writes it.
    static juce::MemoryBlock writeUsersSettings(QMAppPersistentProps& props)
    {
        EXPECT_TRUE(props.setStringValue("presets_list", "<presets><preset path=\"/home/u/a.qm_preset\"/></presets>"));
        EXPECT_TRUE(props.setIntValue("qm_audio_device_out", 3));
        EXPECT_TRUE(props.setStringValue("default_patch_file_path", "/home/u/patches"));
        EXPECT_TRUE(props.setStringValue("qm_custom_look_and_feel", noise(600, 1)));
        return bytesOf(props.getSettingsFile());
    }

    static int boxesTitled(const ScriptedResponder& responder, const juce::String& title)
    {
        int count = 0;
        for (const auto& request : responder.requests)
            count += request.title == title;
        return count;
    }
};

} // namespace

// The disk has one page left: the first bytes go, the rest does not. The file stays as it
// was (not the first bytes of the new one), the reason is kept, the user is told once, and
// with room again the next save writes everything.
TEST_F(AppPersistentPropsSave, AFullDiskKeepsTheOldFileAndTellsOnce)
{
    SmallDisk disk("size=256k");
    if (!disk.mounted)
        GTEST_SKIP() << disk.reason;
    ScriptedResponder responder;
    responder.thenButton(0);
    QMAppPersistentProps props(kName, kName);
    const juce::MemoryBlock before = writeUsersSettings(props);
    const juce::File filler = fillDisk(settingsFolder(), 4096);

    EXPECT_FALSE(props.setStringValue("qm_custom_app_values", noise(20000, 2)));
    EXPECT_TRUE(bytesOf(props.getSettingsFile()) == before) << "the settings file was replaced";
    EXPECT_TRUE(props.getLastSaveError().contains(props.getSettingsFile().getFullPathName()));
    EXPECT_TRUE(props.getLastSaveError().contains(std::strerror(ENOSPC))) << props.getLastSaveError();
    EXPECT_EQ(siblingsIn(settingsFolder()), 0);
    EXPECT_FALSE(props.setStringValue("qm_custom_app_values", noise(20000, 3)));
    EXPECT_TRUE(bytesOf(props.getSettingsFile()) == before);
    EXPECT_EQ(props.getIntValue("qm_audio_device_out"), 3);

    ASSERT_TRUE(waitUntil([&] { return boxesTitled(responder, QMAppPersistentProps::kSaveFailedTitle) == 1; }));
    pump(200);
    ASSERT_EQ(boxesTitled(responder, QMAppPersistentProps::kSaveFailedTitle), 1) << "told once, not per save";
    EXPECT_TRUE(responder.requests.back().text.contains(props.getSettingsFile().getFullPathName()));
    EXPECT_TRUE(responder.requests.back().text.contains(std::strerror(ENOSPC)));

    ASSERT_TRUE(filler.deleteFile());
    ASSERT_TRUE(props.setStringValue("qm_custom_app_values", "<app/>"));
    EXPECT_EQ(props.getLastSaveError(), "");
    EXPECT_EQ(props.getStringValue("presets_list"), "<presets><preset path=\"/home/u/a.qm_preset\"/></presets>");
    EXPECT_EQ(props.getStringValue("qm_custom_app_values"), "<app/>");
}

// Each step of a save failing as a disk may make it fail: the file stays byte for byte, no
// sibling is left, and the reason is the system's.
TEST_F(AppPersistentPropsSave, InjectedFailuresKeepTheOldFile)
{
    const struct {
        const char* name;
        void (*arm)();
        int error;
    } cases[] = {
        {"the body's write, after the first four bytes, with ENOSPC",
         [] { Injected::failWriteAt = 2, Injected::writeError = ENOSPC; }, ENOSPC},
        {"the first write with EIO", [] { Injected::failWriteAt = 1, Injected::writeError = EIO; }, EIO},
        {"fsync with EIO", [] { Injected::fsyncError = EIO; }, EIO},
        {"fsync with ENOSPC", [] { Injected::fsyncError = ENOSPC; }, ENOSPC},
        {"rename with EIO", [] { Injected::renameError = EIO; }, EIO},
    };
    ScriptedResponder responder;
    responder.thenButton(0);
    QMAppPersistentProps props(kName, kName);
    const juce::MemoryBlock before = writeUsersSettings(props);
    Injected::install();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Injected::reset();
        c.arm();
        EXPECT_FALSE(props.setStringValue("qm_custom_app_values", noise(3000, 3)));
        EXPECT_TRUE(bytesOf(props.getSettingsFile()) == before);
        EXPECT_TRUE(props.getLastSaveError().contains(std::strerror(c.error))) << props.getLastSaveError();
        EXPECT_EQ(siblingsIn(settingsFolder()), 0);
        EXPECT_EQ(props.getStringValue("qm_custom_app_values"), "");
    }
    Injected::reset();
    EXPECT_TRUE(props.setStringValue("qm_custom_app_values", "<app/>"));
    EXPECT_EQ(props.getStringValue("default_patch_file_path"), "/home/u/patches");
    pump(100);
    EXPECT_EQ(boxesTitled(responder, QMAppPersistentProps::kSaveFailedTitle), 1);
}

// Settings kept in a dotfiles folder, the settings file a link to them: a set writes the
// link's target (beside it) and the link stays a link; the next store reads the new value
// through it. The settings folder holds no other file for it.
TEST_F(AppPersistentPropsSave, ASettingsFileKeptAsALinkStaysALinkAndItsTargetIsWritten)
{
    QMAppPersistentProps props(kName, kName);
    writeUsersSettings(props);
    const juce::File settingsFile = props.getSettingsFile();
    const juce::File dotfiles = testHome().getChildFile("dotfiles");
    ASSERT_TRUE(dotfiles.createDirectory().wasOk());
    const juce::File target = dotfiles.getChildFile("velmora.props");
    ASSERT_TRUE(settingsFile.moveFileTo(target));
    ASSERT_TRUE(juce::File::createSymbolicLink(settingsFile, "../../dotfiles/velmora.props", false));
    ASSERT_TRUE(settingsFile.isSymbolicLink());

    ASSERT_TRUE(props.setStringValue("default_patch_file_path", "/home/u/new patches")) << props.getLastSaveError();
    EXPECT_TRUE(settingsFile.isSymbolicLink()) << "the link became a plain file";
    EXPECT_EQ(settingsFile.getNativeLinkedTarget(), "../../dotfiles/velmora.props");
    juce::PropertySet values;
    ASSERT_EQ(QMSettingsFile::readFile(target, values), QMSettingsFile::Content::whole);
    EXPECT_EQ(values.getValue("default_patch_file_path"), "/home/u/new patches") << "the target kept the old contents";
    EXPECT_EQ(values.getIntValue("qm_audio_device_out"), 3);
    EXPECT_EQ(siblingsIn(settingsFolder()), 0);
    EXPECT_EQ(siblingsIn(dotfiles), 0);
    EXPECT_EQ(settingsFolder().getNumberOfChildFiles(juce::File::findFiles, "*.props"), 1);
    QMAppPersistentProps next(kName, kName);
    EXPECT_EQ(next.getStringValue("default_patch_file_path"), "/home/u/new patches");
    EXPECT_EQ(next.checkFolderWritable(), 0);
    dotfiles.deleteRecursively();
}

// A file the system will not give (permission denied, an I/O error) is not damaged: it is
// left where it is, not set aside, and no set of this run writes over it, also once it
// reads again.
TEST_F(AppPersistentPropsSave, AnUnreadableFileIsLeftAndNothingIsWrittenOverIt)
{
    const struct {
        const char* name;
        void (*arm)();
        int error;
    } cases[] = {
        {"open refused", [] { Injected::openError = EACCES; }, EACCES},
        {"read fails", [] { Injected::readError = EIO; }, EIO},
    };
    // The start tells of it (the main component); the refused sets add no box.
    ScriptedResponder responder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMAppPersistentProps first(kName, kName);
        const juce::MemoryBlock before = writeUsersSettings(first);
        Injected::install();
        Injected::reset();
        c.arm();
        QMAppPersistentProps props(kName, kName);
        EXPECT_FALSE(props.isSettingsFileDamaged());
        juce::String reason;
        EXPECT_TRUE(props.isSettingsFileUnreadable(&reason));
        EXPECT_EQ(reason, juce::String(std::strerror(c.error)));
        EXPECT_EQ(props.setAsideDamagedSettingsFile(), juce::File());
        EXPECT_EQ(props.getIntValue("qm_audio_device_out"), -1);
        EXPECT_FALSE(props.setIntValue("qm_audio_device_out", 9));
        Injected::reset();
        EXPECT_FALSE(props.setIntValue("qm_audio_device_out", 9)) << "written over in the run it could not be read";
        EXPECT_FALSE(props.save());
        EXPECT_TRUE(bytesOf(props.getSettingsFile()) == before);
        EXPECT_EQ(settingsFolder().getNumberOfChildFiles(juce::File::findFiles, "*.damaged*"), 0);
        EXPECT_EQ(props.getIntValue("qm_audio_device_out"), 3);
        QMSettingsFile::setSystemCalls({});
    }
    pump(100);
    EXPECT_TRUE(responder.requests.empty());
}

TEST_F(AppPersistentPropsSave, AReadOnlySettingsFolderIsFoundAtOnce)
{
    QMAppPersistentProps props(kName, kName);
    ASSERT_TRUE(props.setIntValue("kept", 1));
    EXPECT_EQ(props.checkFolderWritable(), 0);
    SmallDisk disk("ro,size=64k");
    if (!disk.mounted)
        GTEST_SKIP() << disk.reason;
    EXPECT_EQ(props.checkFolderWritable(), EROFS);
    EXPECT_FALSE(props.setIntValue("lost", 2));
    EXPECT_TRUE(props.getLastSaveError().contains(std::strerror(EROFS))) << props.getLastSaveError();
}

// A save killed between JUCE's write and its rename left "<name>_temp<hex>.props"; one of
// this writer leaves a hidden sibling. The next start removes those, and nothing else.
TEST_F(AppPersistentPropsSave, LeftoversOfKilledSavesGoAtTheNextStart)
{
    QMAppPersistentProps props(kName, kName);
    ASSERT_TRUE(props.setIntValue("kept", 1));
    // A process id that is surely gone: a child that has ended and been waited for.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const juce::File folder = settingsFolder();
    const char* const leftovers[] = {"QuillMere_Velmora_free_1_temp1f3a9c2.props", "QuillMere_Velmora_free_1_tempDEADBEEF.props"};
    const juce::String deadSibling = ".qm_tmp-" + juce::String(child) + "-4";
    const juce::String liveSibling = ".qm_tmp-" + juce::String(::getpid()) + "-999999";
    const char* const usersOwn[] = {"QuillMere_Velmora_free_1_template.props", "notes_temp12.txt", ".qm_tmp-x"};
    for (const char* name : leftovers)
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("CPRP"));
    for (const juce::String& name : {deadSibling, liveSibling})
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("half"));
    for (const char* name : usersOwn)
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("mine"));

    EXPECT_EQ(props.removeLeftoverSaves(), 3);
    for (const char* name : leftovers)
        EXPECT_FALSE(folder.getChildFile(name).exists()) << name;
    EXPECT_FALSE(folder.getChildFile(deadSibling).exists());
    EXPECT_TRUE(folder.getChildFile(liveSibling).exists()) << "a running writer's sibling";
    for (const char* name : usersOwn)
        EXPECT_TRUE(folder.getChildFile(name).exists()) << name;
    EXPECT_EQ(props.getIntValue("kept"), 1);
}

// With a home that is not there, nothing is made above the settings folder's own tree; the
// user is told where settings cannot be kept.
TEST_F(AppPersistentPropsSave, AMissingHomeIsNotMade)
{
    const juce::File missingHome = testHome().getChildFile("gone");
    const std::string home = testHome().getFullPathName().toStdString();
    ::setenv("HOME", missingHome.getFullPathName().toRawUTF8(), 1);
    struct HomeBack {
        std::string path;
        ~HomeBack() { ::setenv("HOME", path.c_str(), 1); }
    } homeBack{home};
    ScriptedResponder responder;
    responder.thenButton(0);
    QMAppPersistentProps props(kName, kName);
    bool wasThere = true;
    EXPECT_EQ(props.getSettingsDirectory(&wasThere), juce::File());
    EXPECT_FALSE(wasThere);
    EXPECT_FALSE(props.setIntValue("qm_spam_version", 3));
    EXPECT_FALSE(props.save());
    EXPECT_FALSE(missingHome.exists()) << "the missing home was made";
    ASSERT_EQ(responder.requests.size(), 1u);
    EXPECT_EQ(responder.requests[0].title, "Application Permissions Failure");
    EXPECT_TRUE(responder.requests[0].text.contains(missingHome.getChildFile(".config").getChildFile(kName).getFullPathName()))
        << responder.requests[0].text;
    EXPECT_EQ(props.getSettingsDirectory(), juce::File());
    EXPECT_EQ(responder.requests.size(), 1u) << "told once";

    // A home that is there, without ~/.config yet (a new user's): both folders are made.
    ASSERT_TRUE(missingHome.createDirectory().wasOk());
    QMAppPersistentProps fresh(kName, kName);
    EXPECT_EQ(fresh.getSettingsDirectory(), missingHome.getChildFile(".config").getChildFile(kName));
    ASSERT_TRUE(fresh.setIntValue("qm_spam_version", 3));
    EXPECT_EQ(fresh.getIntValue("qm_spam_version"), 3);
    missingHome.deleteRecursively();
}
