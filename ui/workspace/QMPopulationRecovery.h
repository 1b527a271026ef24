#pragma once
// Keeps the work of population windows that are about to close without having been asked:
// a plug-in instance the host deletes, a main component destroyed with windows still open.
// Each population with unsaved changes is written as an ordinary population file
// (".qm_pln") into the folder "recovered" inside the settings folder, under a name a person
// recognises: the population's name ("unnamed" without a file) and the time, e.g.
// "unnamed 2024-05-01 14-03-22.qm_pln", with " (2)", " (3)" ... when that name is taken.
// An earlier recovered file is never written over, also not by another instance or program
// recovering at the same moment: the bytes reach the disk under a hidden sibling name first
// and are then linked to a free name in one step.
//
// The next start of the program or of a plug-in instance names the files it has not
// named before (announcement list kept by the caller in its settings).
//
// A population whose work cannot be kept (no settings folder, a full disk, a breeding
// cycle that does not end) is not lost without a word: the caller says so at once and puts
// it into the note of unkept populations, which the next start reads, tells the user
// about once and clears. The note is a file of a fixed size, written out whole ahead of
// time, so that on a full disk it is written into in place, needing no new space.
//
// Message thread (the panel's population is read from there); the file functions alone run
// on any thread.

#include <cstdint>
#include <vector>

#include <juce_core/juce_core.h>

namespace quillmere {

class QMPopulationControlComponent;

class QMPopulationRecovery {
public:
    static constexpr const char* kFolderName = "recovered";
    static constexpr const char* kUnnamed = "unnamed";
    // How long a breeding cycle asked to stop is waited for before the population is read.
    // Asked to stop, a cycle ends after the child it is judging, so the wait is short; the
    // step is small so the caller goes on soon after that end.
    static constexpr int kBreedingWaitLimitMs = 5000;
    static constexpr int kBreedingWaitStepMs = 5;

    // The folder of recovered populations inside a settings folder.
    static juce::File folderIn(const juce::File& settingsFolder);

    // The name a population recovered at when gets: name (made legal for a file name,
    // "unnamed" when empty), the time as "YYYY-MM-DD HH-MM-SS", " (n)" for n > 1, ".qm_pln".
    static juce::String fileNameFor(const juce::String& populationName, juce::Time when, int n);

    // Writes bytes into folder (made when missing) under the first free name of
    // fileNameFor(populationName, when, 1, 2, ...). The file, or none when nothing could be
    // written (no file is left then, and no earlier file is touched).
    static juce::File writeFile(const juce::File& folder, const juce::String& populationName, juce::Time when,
                                const std::vector<uint8_t>& bytes, juce::String* failure = nullptr);

    // The panel's population, when its history holds changes that were never saved and the
    // population has members: a breeding cycle is stopped and its end waited for (bounded),
    // then the population goes into folder as writeFile does. The file, or none. The panel
    // is left as it is otherwise (its window stays, its history is not marked saved).
    static juce::File recoverUnsaved(QMPopulationControlComponent& panel, const juce::File& folder, juce::Time when);

    // What became of a panel's unsaved work: the file it was kept in, or why it could not
    // be kept (both empty when there was nothing to keep). folder may be none (no settings
    // folder).
    struct Outcome {
        juce::File file;
        juce::String failure;
    };
    static Outcome recover(QMPopulationControlComponent& panel, const juce::File& folder, juce::Time when);
    // The name a population goes by in the messages: its file's name, or "unnamed".
    static juce::String displayName(const QMPopulationControlComponent& panel);

    // ---- The note of unkept populations ----
    static constexpr const char* kNoteFileName = "unkept_populations";
    static constexpr int kNoteBytes = 4096;
    static juce::File noteIn(const juce::File& settingsFolder);
    // Makes the note (kNoteBytes zero bytes, forced to the disk) when it is missing or
    // shorter; false when it could not.
    static bool reserveNote(const juce::File& note);
    // Adds lines (one population each) to the note, in place; lines that do not fit are
    // left out. False when nothing could be written.
    static bool addToNote(const juce::File& note, const juce::StringArray& lines);
    static juce::StringArray readNote(const juce::File& note);
    static bool clearNote(const juce::File& note);
    // One line of the note, and what the user is told about the lines at the next start.
    static juce::String noteLine(const juce::String& populationName, const juce::String& failure);
    static juce::String unkeptNoticeText(const juce::StringArray& lines);

    // The population files in folder, in name order ("x", "x (2)", ..., "x (10)").
    static juce::Array<juce::File> listFiles(const juce::File& folder);

    // What the user is told at the start after populations were recovered: which files
    // (names) and in which folder, and how to open them.
    static juce::String noticeText(const juce::File& folder, const juce::StringArray& fileNames);
};

} // namespace quillmere
