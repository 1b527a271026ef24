// The quit's writes and what the user hears when one fails: the program's own quit asks,
// a quit by a signal leaves a note for the next start. One class, several files: this one
// holds the quit.

#include <iostream>

#include "app/VelmoraMainComponent.h"
#include "foundation/QMString.h"
#include "foundation/QMXmlElement.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/workspace/QMPopulationRecovery.h"
#include "ui/workspace/QMRenderMgrComponent.h"

namespace quillmere {

namespace {

juce::String textOf(const QMSmartPtr<QMString>& text)
{
    return text ? juce::String::fromUTF8(text->getChars()) : juce::String();
}

} // namespace

juce::String VelmoraMainComponent::settingsWriteFailure()
{
    // The quit's own question tells of a failure, with its reason: the store's box would
    // come after the program has gone, or a second time.
    QMAppPersistentProps::setUserTold(true);
    // The values the quit keeps, written now so that a failure can still be told.
    const bool written = settings->setStringValue(kAppValuesKey, textOf(createAppValuesXml()->toText(0)))
                         && settings->setStringValue(kColourMapKey, textOf(lookAndFeel.createColourMapXml()->toText(0)))
                         && settings->save();
    if (written)
        return {};
    if (const juce::String reason = settings->getLastSaveError(); reason.isNotEmpty())
        return reason;
    const juce::String where = "The settings file \"" + settings->getSettingsFile().getFullPathName() + "\"";
    if (settings->isSettingsFileDamaged())
        return where + " could not be written: it is damaged, and is not written over.";
    return where + " could not be written.";
}

juce::StringArray VelmoraMainComponent::writeWhatTheQuitKeeps()
{
    juce::StringArray failures;
    if (const juce::String failure = settingsWriteFailure(); failure.isNotEmpty())
        failures.add(failure);
    if (presetBar)
        if (const juce::String failure = presetBar->saveDefaultPresetNow(); failure.isNotEmpty())
            failures.add(failure);
    return failures;
}

void VelmoraMainComponent::askToQuit(std::function<void(bool)> done)
{
    if (!presetBar) {
        done(true);
        return;
    }
    const juce::Component::SafePointer<VelmoraMainComponent> self(this);
    presetBar->askToKeepPresetChanges(false, [self, done](bool goOn, const juce::String& presetFailure) {
        if (self == nullptr || !goOn) {
            done(self == nullptr);
            return;
        }
        juce::StringArray failures = self->writeWhatTheQuitKeeps();
        if (presetFailure.isNotEmpty())
            failures.insert(0, presetFailure);
        if (failures.isEmpty()) {
            done(true);
            return;
        }
        // "Cancel" is last: Escape and closing the box keep the program running, and the
        // user can make room or choose another file.
        QMDialogs::askChoice(QMDialogs::Icon::warning, kNotSavedTitle,
                             failures.joinIntoString("\n\n") + "\n\nIf you quit now, this is lost.",
                             {"Quit anyway", "Cancel"}, self.getComponent(),
                             [done](int button) { done(button == 0); });
    });
}

void VelmoraMainComponent::keepWhatCanBeKeptUnasked()
{
    juce::StringArray failures;
    if (presetBar && presetBar->hasUnsavedPresetChanges()) {
        const juce::File preset = presetBar->getSelectedPresetFile();
        failures.add("The changes to the preset \"" + preset.getFullPathName()
                     + "\" were not saved: the program was ended by a signal.");
    }
    failures.addArray(writeWhatTheQuitKeeps());
    if (failures.isEmpty())
        return;
    for (const juce::String& failure : failures)
        std::cerr << "Velmora: " << failure.toStdString() << std::endl;
    // Told at the next start, from the note made ready when this run started: it is written
    // in place, so a full disk (the likeliest reason the saves failed) cannot refuse it.
    // Where the settings folder cannot be written either, standard error is all there is.
    if (settingsFolder == juce::File())
        return;
    // One line each: the note is read back line by line.
    juce::StringArray lines;
    for (const juce::String& failure : failures)
        lines.add(failure.replace("\n", " "));
    if (!QMPopulationRecovery::addToNote(settingsFolder.getChildFile(kNotKeptNoteName), lines))
        std::cerr << "Velmora: the note of what was not kept could not be left in \""
                  << settingsFolder.getFullPathName().toStdString() << "\"." << std::endl;
}

void VelmoraMainComponent::tellWhatTheLastQuitDidNotKeep()
{
    if (settingsFolder == juce::File())
        return;
    const juce::File note = settingsFolder.getChildFile(kNotKeptNoteName);
    const juce::StringArray lines = QMPopulationRecovery::readNote(note);
    // Emptied in place (its room stays for this run); one that cannot be emptied is told
    // again at the next start rather than never.
    if (!lines.isEmpty()) {
        QMPopulationRecovery::clearNote(note);
        startUpDialogs.push_back(
            {kNotSavedTitle, "When Velmora last ended, this was not kept:\n\n" + lines.joinIntoString("\n\n"), {}, {}, {}});
    }
    // Ready for this run's quit by a signal, whatever room the disk has left by then.
    QMPopulationRecovery::reserveNote(note);
}

} // namespace quillmere
