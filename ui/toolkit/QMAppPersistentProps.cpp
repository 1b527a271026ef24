#include "ui/toolkit/QMAppPersistentProps.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/QMSetAside.h"
#include "foundation/QMTempSibling.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMSettingsFile.h"

namespace quillmere {

// Holds the settings' lock file for one read-modify-write. flock() locks belong to the
// open file, so they exclude other processes and other opens in this process alike; the
// mutex keeps threads of one process (a host's plug-in instances) in line before that.
class QMAppPersistentProps::FileLock {
public:
    explicit FileLock(const juce::File& settings)
        : guard(processMutex())
    {
        const juce::File folder = settings.getParentDirectory();
        if (!folder.isDirectory())
            return; // nothing to write into: nothing to lock
        const juce::String path = settings.getFullPathName() + ".lock";
        fd = ::open(path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }

    ~FileLock()
    {
        if (fd >= 0) {
            ::flock(fd, LOCK_UN);
            ::close(fd);
        }
    }

private:
    static std::recursive_mutex& processMutex()
    {
        static std::recursive_mutex mutex;
        return mutex;
    }

    std::lock_guard<std::recursive_mutex> guard;
    int fd = -1;
};

namespace {

juce::PropertiesFile::Options makeOptions(const juce::String& folderName, const juce::String& applicationName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.folderName = folderName;
    options.filenameSuffix = "props";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.millisecondsBeforeSaving = 100;
    options.storageFormat = juce::PropertiesFile::storeAsCompressedBinary;
    options.processLock = nullptr;
    return options;
}

} // namespace

QMAppPersistentProps::QMAppPersistentProps(const juce::String& folderName, const juce::String& applicationName)
    : options(makeOptions(folderName, applicationName))
{
    // Linux users look for settings in the application-data folder (~/.config), not in a
    // folder straight under their home, where JUCE would put it.
    settingsFile = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                       .getChildFile(folderName)
                       .getChildFile(applicationName)
                       .withFileExtension(options.filenameSuffix);
}

QMAppPersistentProps::~QMAppPersistentProps() = default;

juce::String QMAppPersistentProps::defaultApplicationName()
{
    return juce::String("QuillMere_Velmora_") + "free_" + juce::String(1);
}

juce::String QMAppPersistentProps::reasonText(int error)
{
    return juce::String(std::strerror(error));
}

int QMAppPersistentProps::makeSettingsFolder() const
{
    // The settings folder and the application-data folder that holds it (a new user's home
    // may have no ~/.config yet) are made; nothing above them: a home that is not there is
    // not the program's to make.
    const juce::File folder = settingsFile.getParentDirectory();
    const juce::File dataFolder = folder.getParentDirectory();
    if (folder.isDirectory())
        return 0;
    if (!dataFolder.isDirectory()) {
        if (!dataFolder.getParentDirectory().isDirectory())
            return ENOENT;
        if (::mkdir(dataFolder.getFullPathName().toRawUTF8(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    if (::mkdir(folder.getFullPathName().toRawUTF8(), 0777) != 0 && errno != EEXIST)
        return errno;
    return folder.isDirectory() ? 0 : ENOTDIR;
}

juce::File QMAppPersistentProps::getSettingsDirectory(bool* wasThereFlag)
{
    bool wasThere = true;
    const juce::File folder = settingsFile.getParentDirectory();
    int error = 0;
    if (!folder.isDirectory()) {
        wasThere = false;
        // A plain file of the user's under the folder's name stays where it is: the user
        // is told below and decides.
        error = folder.exists() ? ENOTDIR : makeSettingsFolder();
    }
    if (wasThereFlag != nullptr)
        *wasThereFlag = wasThere;
    if (folder.isDirectory())
        return folder;
    // Once: every part that keeps files in the folder asks for it.
    if (!folderFailureShown) {
        folderFailureShown = true;
        QMDialogs::showMessage(QMDialogs::Icon::warning, "Application Permissions Failure",
                               "Persistent application settings directory could not be created, resulting in an "
                               "unknown state.  Please check your file system permissions and restart.\n\n"
                                   "Settings cannot be kept in \"" + folder.getFullPathName() + "\": "
                                   + reasonText(error) + ".");
    }
    return juce::File();
}

bool QMAppPersistentProps::fail(const juce::String& reason, bool tellUser)
{
    lastSaveError = reason;
    if (tellUser)
        tellOnce(reason);
    return false;
}

std::atomic<bool>& QMAppPersistentProps::toldThisRun()
{
    static std::atomic<bool> told{false};
    return told;
}

void QMAppPersistentProps::tellOnce(const juce::String& reason)
{
    // Once a run, whichever store (a host's plug-in instances share the process) fails
    // first: the same cause fails every save after it.
    if (toldThisRun().exchange(true))
        return;
    const juce::String text = reason + " The settings file was left as it was; settings changed from now on "
                                       "may not be kept.";
    // Saves run inside other work (a menu command, a closing window): the box comes after.
    juce::MessageManager::callAsync(
        [text] { QMDialogs::showMessage(QMDialogs::Icon::warning, kSaveFailedTitle, text); });
}

void QMAppPersistentProps::setUserTold(bool told) { toldThisRun() = told; }

bool QMAppPersistentProps::setValue(const juce::String& key, const juce::var& value)
{
    return update([&](juce::PropertySet& values) { values.setValue(key, value); });
}

bool QMAppPersistentProps::update(const std::function<void(juce::PropertySet&)>& change)
{
    if (unreadableThisRun)
        return fail(lastSaveError, false);
    const juce::File folder = settingsFile.getParentDirectory();
    if (!folder.isDirectory()) {
        // A plain file standing in the folder's place makes this fail.
        const int error = folder.exists() ? ENOTDIR : makeSettingsFolder();
        // getSettingsDirectory told of the folder already.
        if (error != 0)
            return fail("Could not save the settings in \"" + folder.getFullPathName() + "\": " + reasonText(error)
                            + ".",
                        !folderFailureShown);
    }
    FileLock lock(settingsFile);
    juce::PropertySet values(options.ignoreCaseOfKeyNames);
    int error = 0;
    switch (QMSettingsFile::readFile(settingsFile, values, &error)) {
    case QMSettingsFile::Content::damaged:
        // JUCE would read what it can of a damaged file and write that part back: everything
        // else the file held would be gone. A damaged file is left for the user.
        return fail("The settings file \"" + settingsFile.getFullPathName() + "\" is damaged.", false);
    case QMSettingsFile::Content::unreadable:
        // What it holds is not known: nothing is written over it in this run.
        unreadableThisRun = true;
        return fail("The settings file \"" + settingsFile.getFullPathName() + "\" cannot be read: "
                        + reasonText(error) + ".",
                    true);
    case QMSettingsFile::Content::empty:
    case QMSettingsFile::Content::whole:
        break;
    }
    change(values);
    error = QMSettingsFile::writeFile(settingsFile, values.getAllProperties());
    if (error != 0)
        return fail("Could not save the settings file \"" + settingsFile.getFullPathName() + "\": " + reasonText(error)
                        + ".",
                    true);
    lastSaveError = {};
    return true;
}

QMSettingsFile::Content QMAppPersistentProps::readWholeFile(int* error) const
{
    juce::PropertySet values(options.ignoreCaseOfKeyNames);
    return QMSettingsFile::readFile(settingsFile, values, error);
}

bool QMAppPersistentProps::readValue(const juce::String& key,
                                     const std::function<void(const juce::PropertySet&)>& reader) const
{
    FileLock lock(settingsFile);
    // Read strictly: a damaged file gives no values (JUCE's reader would give a part of it).
    juce::PropertySet values(options.ignoreCaseOfKeyNames);
    if (QMSettingsFile::readFile(settingsFile, values) != QMSettingsFile::Content::whole)
        return false;
    if (!values.containsKey(key))
        return false;
    reader(values);
    return true;
}

bool QMAppPersistentProps::isSettingsFileDamaged() const
{
    FileLock lock(settingsFile);
    return readWholeFile() == QMSettingsFile::Content::damaged;
}

bool QMAppPersistentProps::isSettingsFileUnreadable(juce::String* reason)
{
    FileLock lock(settingsFile);
    int error = 0;
    if (readWholeFile(&error) != QMSettingsFile::Content::unreadable)
        return false;
    unreadableThisRun = true;
    lastSaveError = "The settings file \"" + settingsFile.getFullPathName() + "\" cannot be read: " + reasonText(error)
                    + ".";
    if (reason != nullptr)
        *reason = reasonText(error);
    return true;
}

juce::File QMAppPersistentProps::setAsideDamagedSettingsFile()
{
    FileLock lock(settingsFile);
    if (readWholeFile() != QMSettingsFile::Content::damaged)
        return {};
    // The first free name: an earlier damaged file set aside is never replaced.
    const QMSetAside::Result result = QMSetAside::setAside(settingsFile.getFullPathName().toStdString());
    return result.ok() ? juce::File(juce::String(result.path)) : juce::File();
}

int QMAppPersistentProps::checkFolderWritable() const
{
    const juce::File folder = settingsFile.getParentDirectory();
    if (!folder.isDirectory())
        return 0; // told by getSettingsDirectory
    // Saves write beside the file a settings link leads to: that folder must take a file.
    std::string target;
    if (const int error = QMTempSibling::resolveTarget(settingsFile.getFullPathName().toStdString(), target);
        error != 0)
        return error;
    const std::string probe = QMTempSibling::pathFor(target);
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    ::close(fd);
    ::unlink(probe.c_str());
    return 0;
}

int QMAppPersistentProps::removeLeftoverSaves()
{
    const juce::File folder = settingsFile.getParentDirectory();
    if (!folder.isDirectory())
        return 0;
    FileLock lock(settingsFile);
    int removed = 0;
    // JUCE's own saves wrote "<name>_temp<hex>.props"; a kill between its write and its rename
    // left one behind. Nothing writes those names any more: every one is a leftover.
    const juce::String stem = settingsFile.getFileNameWithoutExtension() + "_temp";
    for (const juce::File& file : folder.findChildFiles(juce::File::findFiles, false, stem + "*" + settingsFile.getFileExtension())) {
        const juce::String middle = file.getFileNameWithoutExtension().substring(stem.length());
        if (middle.isNotEmpty() && middle.containsOnly("0123456789abcdefABCDEF") && file.deleteFile())
            ++removed;
    }
    // The siblings of this folder's atomic writers (settings, bank list, default preset)
    // whose process is gone: one still running may be about to rename its own.
    for (const juce::File& file : folder.findChildFiles(juce::File::findFiles, true, juce::String(QMTempSibling::kPrefix) + "*")) {
        const std::string name = file.getFileName().toStdString();
        if (!QMTempSibling::isSiblingName(name))
            continue;
        const long pid = std::strtol(name.c_str() + std::strlen(QMTempSibling::kPrefix), nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH && file.deleteFile())
            ++removed;
    }
    return removed;
}

bool QMAppPersistentProps::setBoolValue(const juce::String& key, bool value) { return setValue(key, juce::var(value)); }

bool QMAppPersistentProps::setIntValue(const juce::String& key, int value) { return setValue(key, juce::var(value)); }

bool QMAppPersistentProps::setStringValue(const juce::String& key, const juce::String& value)
{
    return setValue(key, juce::var(value));
}

bool QMAppPersistentProps::getBoolValue(const juce::String& key) const
{
    bool result = false;
    readValue(key, [&](const juce::PropertySet& set) { result = set.getBoolValue(key); });
    return result;
}

int QMAppPersistentProps::getIntValue(const juce::String& key) const
{
    int result = -1;
    readValue(key, [&](const juce::PropertySet& set) { result = set.getIntValue(key); });
    return result;
}

juce::String QMAppPersistentProps::getStringValue(const juce::String& key) const
{
    juce::String result;
    readValue(key, [&](const juce::PropertySet& set) { result = set.getValue(key); });
    return result;
}

bool QMAppPersistentProps::save()
{
    return update([](juce::PropertySet&) {});
}

} // namespace quillmere
