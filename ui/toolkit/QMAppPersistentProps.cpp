#include "ui/toolkit/QMAppPersistentProps.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>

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

juce::File QMAppPersistentProps::getSettingsDirectory(bool* wasThereFlag)
{
    bool wasThere = true;
    const juce::File folder = settingsFile.getParentDirectory();
    if (!folder.isDirectory()) {
        wasThere = false;
        // A plain file of the user's under the folder's name stays where it is: the user
        // is told below and decides.
        if (!folder.exists())
            folder.createDirectory();
    }
    if (wasThereFlag != nullptr)
        *wasThereFlag = wasThere;
    if (folder.isDirectory())
        return folder;
    QMDialogs::showMessage(QMDialogs::Icon::warning, "Application Permissions Failure",
                           "Persistent application settings directory could not be created, resulting in an "
                           "unknown state.  Please check your file system permissions and restart.");
    return juce::File();
}

bool QMAppPersistentProps::setValue(const juce::String& key, const juce::var& value)
{
    // The folder is made when missing; a plain file standing in its place makes this fail.
    const juce::File folder = settingsFile.getParentDirectory();
    if (!folder.isDirectory() && (folder.exists() || !folder.createDirectory()))
        return false;
    FileLock lock(settingsFile);
    // JUCE would read what it can of a damaged file and write that part back: everything
    // else the file held would be gone. A damaged file is left for the user.
    if (readWholeFile() == QMSettingsFile::Content::damaged)
        return false;
    juce::PropertiesFile file(settingsFile, options);
    file.setValue(key, value);
    // Written here, not by the destructor, so a failure is seen.
    return file.save();
}

QMSettingsFile::Content QMAppPersistentProps::readWholeFile() const
{
    juce::PropertySet values(options.ignoreCaseOfKeyNames);
    return QMSettingsFile::readFile(settingsFile, values);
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

juce::File QMAppPersistentProps::setAsideDamagedSettingsFile()
{
    FileLock lock(settingsFile);
    if (readWholeFile() != QMSettingsFile::Content::damaged)
        return {};
    // The first free name, so that an earlier damaged file set aside is never replaced.
    juce::File aside(settingsFile.getFullPathName() + kSetAsideSuffix);
    for (int n = 2; aside.exists(); ++n)
        aside = juce::File(settingsFile.getFullPathName() + kSetAsideSuffix + "-" + juce::String(n));
    return settingsFile.moveFileTo(aside) ? aside : juce::File();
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
    const juce::File folder = settingsFile.getParentDirectory();
    if (!folder.isDirectory() && (folder.exists() || !folder.createDirectory()))
        return false;
    FileLock lock(settingsFile);
    if (readWholeFile() == QMSettingsFile::Content::damaged)
        return false;
    juce::PropertiesFile file(settingsFile, options);
    return file.save();
}

} // namespace quillmere
