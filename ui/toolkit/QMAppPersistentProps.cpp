#include "ui/toolkit/QMAppPersistentProps.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>

#include "ui/toolkit/QMDialogs.h"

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
    juce::PropertiesFile file(settingsFile, options);
    file.setValue(key, value);
    // Written here, not by the destructor, so a failure is seen.
    return file.save();
}

bool QMAppPersistentProps::readValue(const juce::String& key,
                                     const std::function<void(const juce::PropertySet&)>& reader) const
{
    FileLock lock(settingsFile);
    if (!settingsFile.existsAsFile())
        return false;
    juce::PropertiesFile file(settingsFile, options);
    const juce::ScopedLock scoped(file.getLock());
    if (!file.getAllProperties().getAllKeys().contains(key, false))
        return false;
    reader(file);
    return true;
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
    juce::PropertiesFile file(settingsFile, options);
    return file.save();
}

} // namespace quillmere
