#include "ui/workspace/QMPopulationRecovery.h"

#include <atomic>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "foundation/QMSetAside.h"
#include "foundation/QMTransactionManager.h"
#include "ui/workspace/QMPopulationControlComponent.h"
#include "ui/workspace/QMPopulationDisplayComponent.h"
#include "ui/workspace/QMPopulationFile.h"

namespace quillmere {

namespace {

// Names tried in one folder for one population and second before giving up.
constexpr int kNameTries = 1000;

// The hidden name the bytes are written under before they get their own; it never matches
// the population files' pattern, so a half-written one is never offered.
juce::File stagingFileIn(const juce::File& folder)
{
    static std::atomic<unsigned> counter{0};
    return folder.getChildFile(".recovering-" + juce::String(static_cast<int>(::getpid())) + "-"
                               + juce::String(counter.fetch_add(1)));
}

void syncFolder(const juce::File& folder)
{
    const int directory = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
}

} // namespace

juce::File QMPopulationRecovery::folderIn(const juce::File& settingsFolder)
{
    return settingsFolder.getChildFile(kFolderName);
}

juce::String QMPopulationRecovery::fileNameFor(const juce::String& populationName, juce::Time when, int n)
{
    // No folder separators, nothing a file system refuses, no line breaks (the names are
    // remembered one a line) and no leading dot (a hidden file would not be found again).
    juce::String stem =
        juce::File::createLegalFileName(populationName).removeCharacters("\r\n\t").trim().trimCharactersAtStart(".");
    if (stem.isEmpty())
        stem = kUnnamed;
    juce::String name = stem + " " + when.formatted("%Y-%m-%d %H-%M-%S");
    if (n > 1)
        name << " (" << n << ")";
    return name + QMPopulationFile::kExtension;
}

juce::File QMPopulationRecovery::writeFile(const juce::File& folder, const juce::String& populationName,
                                           juce::Time when, const std::vector<uint8_t>& bytes)
{
    if (bytes.empty() || !folder.createDirectory().wasOk())
        return {};
    const juce::File staging = stagingFileIn(folder);
    const std::string stagingPath = staging.getFullPathName().toStdString();
    if (QMPopulationFile::replaceFile(stagingPath, bytes.data(), bytes.size()) != QMPopulationFile::WriteFailure::none) {
        staging.deleteFile();
        return {};
    }
    juce::File written;
    for (int n = 1; n <= kNameTries; ++n) {
        const juce::File candidate = folder.getChildFile(fileNameFor(populationName, when, n));
        const std::string path = candidate.getFullPathName().toStdString();
        // Taken names fail in one step: no earlier file is replaced, whoever made it and
        // whenever.
        const int error = QMSetAside::renameWithoutReplacing(stagingPath, path);
        if (error == 0) {
            written = candidate;
            break;
        }
        if (error != EEXIST)
            break;
    }
    staging.deleteFile();
    if (written != juce::File())
        syncFolder(folder);
    return written;
}

juce::File QMPopulationRecovery::recoverUnsaved(QMPopulationControlComponent& panel, const juce::File& folder,
                                                juce::Time when)
{
    QMPopulationDisplayComponent& display = panel.getDisplay();
    const QMTransactionManager* history = display.getUndoManager();
    if (history == nullptr || history->isAtSavePoint())
        return {};
    if (panel.isBreeding() || display.isBreeding()) {
        // A cycle adds members while the population is sized and written: it ends first.
        display.stopBreeding();
        for (int waited = 0; panel.isBreeding() && waited < kBreedingWaitLimitMs; waited += kBreedingWaitStepMs)
            juce::Thread::sleep(kBreedingWaitStepMs);
        // The cycle's end is not handled on the message thread before the window goes.
        display.clearBreedingFlag();
    }
    const std::vector<uint8_t> bytes = QMPopulationFile::pack(display.createPopulationFileRiff());
    if (bytes.empty())
        return {};
    return writeFile(folder, panel.getPopulationName(), when, bytes);
}

juce::Array<juce::File> QMPopulationRecovery::listFiles(const juce::File& folder)
{
    juce::Array<juce::File> files =
        folder.findChildFiles(juce::File::findFiles, false, juce::String("*") + QMPopulationFile::kExtension);
    // By name without the extension, numbers as numbers: "x", "x (2)", ..., "x (10)".
    struct ByStem {
        static int compareElements(const juce::File& a, const juce::File& b)
        {
            return a.getFileNameWithoutExtension().compareNatural(b.getFileNameWithoutExtension());
        }
    } byStem;
    files.sort(byStem, true);
    return files;
}

juce::String QMPopulationRecovery::noticeText(const juce::File& folder, const juce::StringArray& fileNames)
{
    const bool one = fileNames.size() == 1;
    juce::String text = "Velmora closed ";
    text << (one ? "a population window that" : "population windows that")
         << " held unsaved work, and kept that work in "
         << (one ? "this population file:" : "these population files:") << "\n\n";
    text << fileNames.joinIntoString("\n") << "\n\n";
    text << (one ? "It is" : "They are") << " in the folder\n" << folder.getFullPathName() << "\n\n";
    text << "Evolver > Load Population... opens " << (one ? "it" : "them") << ": its file chooser starts in that folder.";
    return text;
}

} // namespace quillmere
