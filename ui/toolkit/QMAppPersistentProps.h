#pragma once
// The user's settings between runs: one properties file that the standalone program and
// every plug-in instance share. The store keeps no values: every get reads the file from
// disk and every set rewrites it at once, so each reader sees the last value any instance
// wrote. A lock file beside the settings serialises each read-modify-write between
// processes (and instances in one process), so two writers never lose each other's keys.
// A settings file that does not read whole (cut short, changed bytes) is never written
// over: gets answer their defaults and sets fail until it is set aside.
// Message thread only.

#include <juce_data_structures/juce_data_structures.h>

#include "ui/toolkit/QMSettingsFile.h"

namespace quillmere {

class QMAppPersistentProps {
public:
    // The folder name and the application name; the main component passes the same name
    // for both. The file is "<applicationName>.props" in the folder "<folderName>" of the
    // user's application-data folder (~/.config, or $XDG_CONFIG_HOME, on Linux).
    QMAppPersistentProps(const juce::String& folderName, const juce::String& applicationName);
    ~QMAppPersistentProps();

    // "QuillMere_Velmora_free_1".
    static juce::String defaultApplicationName();

    // The settings folder, created when missing. firstRunFlag (may be null) receives true
    // only when the folder was already there. When it cannot be made, or a plain file of
    // the user's stands in its place (never deleted), the user is told and the answer is
    // an empty File.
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

    // True when the settings file is there but does not read whole.
    bool isSettingsFileDamaged() const;
    // Moves a damaged settings file to a sibling named after it with kSetAsideSuffix (and
    // "-2", "-3"... when that name is taken), so that the next set starts a new file and
    // nothing of the old one is lost. The file it now is; an empty File when the settings
    // file is not damaged or could not be moved.
    juce::File setAsideDamagedSettingsFile();
    static constexpr const char* kSetAsideSuffix = ".damaged";

    juce::File getSettingsFile() const { return settingsFile; }
    const juce::PropertiesFile::Options& getOptions() const { return options; }

private:
    class FileLock;

    bool setValue(const juce::String& key, const juce::var& value);
    // What the settings file holds now; called under the file lock.
    QMSettingsFile::Content readWholeFile() const;
    // Runs reader on the stored value of key; false (reader not run) when file or key is missing.
    bool readValue(const juce::String& key, const std::function<void(const juce::PropertySet&)>& reader) const;

    juce::PropertiesFile::Options options;
    juce::File settingsFile;

    JUCE_DECLARE_NON_COPYABLE(QMAppPersistentProps)
};

} // namespace quillmere
