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
    static constexpr int kBreedingWaitLimitMs = 5000;
    static constexpr int kBreedingWaitStepMs = 50;

    // The folder of recovered populations inside a settings folder.
    static juce::File folderIn(const juce::File& settingsFolder);

    // The name a population recovered at when gets: name (made legal for a file name,
    // "unnamed" when empty), the time as "YYYY-MM-DD HH-MM-SS", " (n)" for n > 1, ".qm_pln".
    static juce::String fileNameFor(const juce::String& populationName, juce::Time when, int n);

    // Writes bytes into folder (made when missing) under the first free name of
    // fileNameFor(populationName, when, 1, 2, ...). The file, or none when nothing could be
    // written (no file is left then, and no earlier file is touched).
    static juce::File writeFile(const juce::File& folder, const juce::String& populationName, juce::Time when,
                                const std::vector<uint8_t>& bytes);

    // The panel's population, when its history holds changes that were never saved and the
    // population has members: a breeding cycle is stopped and its end waited for (bounded),
    // then the population goes into folder as writeFile does. The file, or none. The panel
    // is left as it is otherwise (its window stays, its history is not marked saved).
    static juce::File recoverUnsaved(QMPopulationControlComponent& panel, const juce::File& folder, juce::Time when);

    // The population files in folder, in name order ("x", "x (2)", ..., "x (10)").
    static juce::Array<juce::File> listFiles(const juce::File& folder);

    // What the user is told at the start after populations were recovered: which files
    // (names) and in which folder, and how to open them.
    static juce::String noticeText(const juce::File& folder, const juce::StringArray& fileNames);
};

} // namespace quillmere
