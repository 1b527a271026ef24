#include "ui/workspace/QMPopulationRecovery.h"

#include <atomic>
#include <cerrno>
#include <cstring>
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

// Writes the bytes over the note's own blocks from offset on and syncs them: the note is
// changed in place, so a full disk cannot refuse what was reserved.
bool writeInPlace(const juce::File& note, int createFlag, const char* data, size_t size, size_t offset)
{
    const int fd = ::open(note.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC | createFlag, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    for (size_t done = 0; ok && done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    return ok;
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
                                           juce::Time when, const std::vector<uint8_t>& bytes, juce::String* failure)
{
    const auto fail = [failure](const juce::String& why) {
        if (failure != nullptr)
            *failure = why;
        return juce::File();
    };
    if (bytes.empty())
        return fail("there was nothing to write");
    const juce::Result made = folder.createDirectory();
    if (!made.wasOk())
        return fail("the folder \"" + folder.getFullPathName() + "\" could not be created (" + made.getErrorMessage()
                    + ")");
    const juce::File staging = stagingFileIn(folder);
    const std::string stagingPath = staging.getFullPathName().toStdString();
    int error = 0;
    const QMPopulationFile::WriteFailure written =
        QMPopulationFile::replaceFile(stagingPath, bytes.data(), bytes.size(), &error);
    if (written != QMPopulationFile::WriteFailure::none) {
        staging.deleteFile();
        return fail("writing into \"" + folder.getFullPathName() + "\" failed: "
                    + juce::String(QMPopulationFile::describe(written)) + " (" + juce::String(std::strerror(error))
                    + ")");
    }
    juce::File kept;
    for (int n = 1; n <= kNameTries; ++n) {
        const juce::File candidate = folder.getChildFile(fileNameFor(populationName, when, n));
        const std::string path = candidate.getFullPathName().toStdString();
        // Taken names fail in one step: no earlier file is replaced, whoever made it and
        // whenever.
        const int error = QMSetAside::renameWithoutReplacing(stagingPath, path);
        if (error == 0) {
            kept = candidate;
            break;
        }
        if (error != EEXIST)
            break;
    }
    staging.deleteFile();
    if (kept != juce::File())
        syncFolder(folder);
    else
        fail("no free name could be taken in \"" + folder.getFullPathName() + "\"");
    return kept;
}

juce::File QMPopulationRecovery::recoverUnsaved(QMPopulationControlComponent& panel, const juce::File& folder,
                                                juce::Time when)
{
    return recover(panel, folder, when).file;
}

juce::String QMPopulationRecovery::displayName(const QMPopulationControlComponent& panel)
{
    const juce::String name = panel.getPopulationName();
    return name.isEmpty() ? juce::String(kUnnamed) : name;
}

QMPopulationRecovery::Outcome QMPopulationRecovery::recover(QMPopulationControlComponent& panel,
                                                            const juce::File& folder, juce::Time when)
{
    Outcome outcome;
    QMPopulationDisplayComponent& display = panel.getDisplay();
    const QMTransactionManager* history = display.getUndoManager();
    if (history == nullptr || history->isAtSavePoint() || display.getIconCount() == 0)
        return outcome;
    if (folder == juce::File()) {
        outcome.failure = "there is no settings folder to keep it in";
        return outcome;
    }
    if (panel.isBreeding() || display.isBreeding()) {
        // A cycle adds members while the population is sized and written: it ends first.
        // Every flow a user starts has awaited the end from the message loop before it gets
        // here; what is left is a main component being destroyed (a host deleting a plug-in
        // instance), which cannot go on later. So this one wait stays, bounded, with the
        // cycle asked to stop first.
        display.stopBreeding();
        for (int waited = 0; panel.isBreeding() && waited < kBreedingWaitLimitMs; waited += kBreedingWaitStepMs)
            juce::Thread::sleep(kBreedingWaitStepMs);
        if (panel.isBreeding()) {
            outcome.failure = "its breeding cycle did not end within " + juce::String(kBreedingWaitLimitMs / 1000)
                              + " seconds";
            return outcome;
        }
        // The cycle's end is not handled on the message thread before the window goes.
        display.clearBreedingFlag();
    }
    const std::vector<uint8_t> bytes = QMPopulationFile::pack(display.createPopulationFileRiff());
    if (bytes.empty()) {
        outcome.failure = "it could not be read out of the evolution engine";
        return outcome;
    }
    outcome.file = writeFile(folder, panel.getPopulationName(), when, bytes, &outcome.failure);
    if (outcome.file != juce::File())
        outcome.failure.clear();
    return outcome;
}

juce::File QMPopulationRecovery::noteIn(const juce::File& settingsFolder)
{
    return settingsFolder == juce::File() ? juce::File() : settingsFolder.getChildFile(kNoteFileName);
}

bool QMPopulationRecovery::reserveNote(const juce::File& note)
{
    if (note == juce::File())
        return false;
    if (note.getSize() >= kNoteBytes)
        return true;
    // Real zeros, not a hole: overwriting written blocks needs no free space later.
    const std::vector<char> zeros(static_cast<size_t>(kNoteBytes), 0);
    const auto existing = static_cast<size_t>(note.getSize());
    return writeInPlace(note, O_CREAT, zeros.data() + existing, zeros.size() - existing, existing);
}

juce::StringArray QMPopulationRecovery::readNote(const juce::File& note)
{
    juce::StringArray lines;
    juce::MemoryBlock data;
    if (note == juce::File() || !note.existsAsFile() || !note.loadFileAsData(data))
        return lines;
    const auto* bytes = static_cast<const char*>(data.getData());
    size_t length = 0;
    while (length < data.getSize() && bytes[length] != 0)
        ++length;
    lines.addLines(juce::String::fromUTF8(bytes, static_cast<int>(length)));
    lines.removeEmptyStrings();
    return lines;
}

bool QMPopulationRecovery::addToNote(const juce::File& note, const juce::StringArray& lines)
{
    if (note == juce::File() || lines.isEmpty())
        return false;
    juce::StringArray all = readNote(note);
    std::string text = all.joinIntoString("\n").toStdString();
    bool added = false;
    for (const juce::String& line : lines) {
        const std::string more = (text.empty() ? "" : "\n") + line.toStdString();
        // One byte stays for the end mark: the note never grows past its reserved size.
        if (text.size() + more.size() + 1 > static_cast<size_t>(kNoteBytes))
            break;
        text += more;
        added = true;
    }
    if (!added)
        return false;
    text.push_back('\0');
    return writeInPlace(note, O_CREAT, text.data(), text.size(), 0);
}

bool QMPopulationRecovery::clearNote(const juce::File& note)
{
    if (note == juce::File() || !note.existsAsFile())
        return true;
    const char end = 0;
    return writeInPlace(note, 0, &end, 1, 0);
}

juce::String QMPopulationRecovery::noteLine(const juce::String& populationName, const juce::String& failure)
{
    // One line each: the note is read back line by line.
    return ("\"" + populationName + "\": " + failure).removeCharacters("\r\n");
}

juce::String QMPopulationRecovery::unkeptNoticeText(const juce::StringArray& lines)
{
    const bool one = lines.size() == 1;
    juce::String text = "When Velmora last closed, ";
    text << (one ? "a population window held unsaved work that could not be kept:"
                 : "population windows held unsaved work that could not be kept:")
         << "\n\n"
         << lines.joinIntoString("\n") << "\n\n"
         << "That work is lost.";
    return text;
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
