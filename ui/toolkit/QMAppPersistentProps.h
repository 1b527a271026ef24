#pragma once
// The user's settings between runs: one properties file that the standalone program and
// every plug-in instance share. The store keeps no values: every get reads the file from
// disk and every set rewrites it at once, so each reader sees the last value any instance
// wrote. A lock file beside the settings serialises each read-modify-write between
// processes (and instances in one process), so two writers never lose each other's keys.
// A settings file that does not read whole (cut short, changed bytes) is never written
// over: gets answer their defaults and sets fail until it is set aside. One the system will
// not read (permission, I/O error) is not written over in this run at all. A save writes
// the whole file to a sibling, checks every write, forces it to the disk and renames it
// over the old one: a save that fails (full disk, I/O error) leaves the old file as it was,
// keeps the reason (getLastSaveError) and tells the user once a run.
// Message thread only.

#include <atomic>
#include <functional>

#include <juce_data_structures/juce_data_structures.h>

#include "ui/toolkit/QMSettingsFile.h"

namespace quillmere {

class QMAppPersistentProps {
public:
    // The folder name and the application name; the main component passes the same name
    // for both. The file is "<applicationName>.props" in the folder "<folderName>" of the
    // user's application-data folder (~/.config on Linux; JUCE does not follow $XDG_CONFIG_HOME
    // from the environment).
    QMAppPersistentProps(const juce::String& folderName, const juce::String& applicationName);
    ~QMAppPersistentProps();

    // "QuillMere_Velmora_free_1".
    static juce::String defaultApplicationName();

    // The settings folder, created when missing (with the application-data folder, but
    // nothing above it: a missing home is not made). firstRunFlag (may be null) receives
    // true only when the folder was already there. When it cannot be made, or a plain file
    // of the user's stands in its place (never deleted), the user is told (once per store)
    // where settings cannot be kept and why, and the answer is an empty File.
    juce::File getSettingsDirectory(bool* wasThereFlag = nullptr);

    // Each stores one value and rewrites the file; false when the file could not be
    // written, or is damaged (it is then left as it is).
    bool setBoolValue(const juce::String& key, bool value);
    bool setIntValue(const juce::String& key, int value);
    bool setStringValue(const juce::String& key, const juce::String& value);

    // The stored value, or false / -1 / "" when the file or the key is missing. Keys are
    // case-sensitive; an integer key holding text that is no number reads as 0.
    bool getBoolValue(const juce::String& key) const;
    int getIntValue(const juce::String& key) const;
    juce::String getStringValue(const juce::String& key) const;

    // Rewrites the file as it is; false when it could not be written or is damaged.
    bool save();
    // Why the last set or save failed, as a sentence naming the file; empty after one that
    // succeeded.
    juce::String getLastSaveError() const { return lastSaveError; }
    // The title of the box that tells of a failed save.
    static constexpr const char* kSaveFailedTitle = "Settings Not Saved";
    // Whether the user was told of a failed save in this run (true: told some other way, at
    // start; no box for the next failure).
    static void setUserTold(bool told);

    // True when the settings file is there but does not read whole.
    bool isSettingsFileDamaged() const;
    // True when the settings file is there but the system will not give its bytes; reason
    // receives the system's text. From then on this store writes nothing over it.
    bool isSettingsFileUnreadable(juce::String* reason = nullptr);
    // 0 when a file can be made in the settings folder (beside the file a settings link
    // leads to), or there is no folder; else the errno, e.g. EROFS for a read-only one.
    int checkFolderWritable() const;
    // Removes what killed saves left in the settings folder: JUCE's "<name>_temp<hex>.props"
    // and the siblings of writers whose process is gone. The number removed.
    int removeLeftoverSaves();
    // Moves a damaged settings file to its first free set-aside name ("<file>.damaged", then
    // "-2", "-3"..., QMSetAside), so that the next set starts a new file and nothing of the
    // old one is lost. The file it now is; an empty File when the settings file is not
    // damaged or could not be moved.
    juce::File setAsideDamagedSettingsFile();

    juce::File getSettingsFile() const { return settingsFile; }
    const juce::PropertiesFile::Options& getOptions() const { return options; }

private:
    class FileLock;

    bool setValue(const juce::String& key, const juce::var& value);
    // Reads the values, applies change and writes them all back, under the file lock.
    bool update(const std::function<void(juce::PropertySet&)>& change);
    // Keeps reason as the last save error, tells the user once a run when asked; false.
    bool fail(const juce::String& reason, bool tellUser);
    static void tellOnce(const juce::String& reason);
    static std::atomic<bool>& toldThisRun();
    static juce::String reasonText(int error);
    // Makes the settings folder as getSettingsDirectory says; 0 or the errno.
    int makeSettingsFolder() const;
    // What the settings file holds now; called under the file lock.
    QMSettingsFile::Content readWholeFile(int* error = nullptr) const;
    // Runs reader on the stored value of key; false (reader not run) when file or key is missing.
    bool readValue(const juce::String& key, const std::function<void(const juce::PropertySet&)>& reader) const;

    juce::PropertiesFile::Options options;
    juce::File settingsFile;
    juce::String lastSaveError;
    bool unreadableThisRun = false;
    bool folderFailureShown = false;

    JUCE_DECLARE_NON_COPYABLE(QMAppPersistentProps)
};

} // namespace quillmere
