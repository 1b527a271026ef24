// The synth strip's MIDI maps: the part's bindings collected from the engine into a
// QMRendererMidiMap and applied from one, exported to and imported from ".qm_midimap"
// files, and kept as the default map in the settings. A map that is refused (wrong or
// missing version, malformed text) leaves the part's bindings exactly as they were.
#include "ui/workspace/QMRendererDisplayComponent.h"

#include <cerrno>
#include <cstring>

#include "synth/engine/QMMidiManager.h"
#include "synth/engine/QMParameterManager.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMRendererManager.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"

namespace quillmere {

namespace {

// Carries MIDI bindings between the engine and a QMRendererMidiMap in both directions. Export and
// the saved default start from collectMidiMap, which only queries the engine. Import, the preset
// element and the stored default are each parsed into a local map and then pass through
// takeReadMap, the one place that decides whether the engine is touched. There clearPartBindings
// has to run before applyMidiMap, because applying only adds bindings. Control id 0 stands for a
// control that does not exist and is skipped throughout.
constexpr const char* kMalformedTitle = "Midi Map Load Failed";
constexpr const char* kExportFailedTitle = "Midi Map Export Failed";
constexpr const char* kExportFailedText = "Error:  The MIDI map file could not be written.";

// The controller the engine reports for a control, and the slot that lists it.
QMMidiControllerBinding controllerOf(QMRenderEngine& engine, uint16_t id)
{
    // The out values start at -1, so a control without a mapping, or a call that fills only one of
    // them, leaves the binding as constructed. Channel and controller are taken together or not at
    // all.
    QMMidiControllerBinding binding;
    int32_t channel = -1;
    int32_t controller = -1;
    if (id != 0 && engine.findMidiMappingOfControl(id, &channel, &controller) == kStatusDone && channel >= 0
        && controller >= 0) {
        binding.channel = channel;
        binding.controller = controller;
    }
    return binding;
}

// Gives the parameter slot linked to a control, or -1 for id 0, a failed query or a negative slot.
// applyMidiMap skips -1, so "no link" survives being collected and applied again.
int32_t slotOf(QMRenderEngine& engine, uint16_t id)
{
    int32_t slot = -1;
    if (id == 0 || engine.getParameterOfControl(id, &slot) != kStatusDone || slot < 0)
        return -1;
    return slot;
}

} // namespace

QMRendererMidiMap QMRendererDisplayComponent::collectMidiMap() const
{
    QMRendererMidiMap map;
    // Sized before the engine check, so even a strip without an engine returns one entry per
    // slider.
    map.sliders.resize(parameterSliders.size());
    if (engine == nullptr)
        return map;
    if (engine->getRendererManager()->hasPart(partId)) {
        // Asks for each channel and key separately, so gaps in the part's key range are kept. A
        // query that fails counts as not listening.
        for (int channel = 0; channel < QMRendererMidiMap::kChannels; ++channel) {
            for (int key = 0; key < QMRendererMidiMap::kKeys; ++key) {
                bool listens = false;
                if (engine->isPartMappedToKey(partId, channel, key, &listens) == kStatusDone && listens)
                    map.setKey(channel, key, true);
            }
        }
    }
    map.volumeController = controllerOf(*engine, volumeControlId);
    map.volumeParameterSlot = slotOf(*engine, volumeControlId);
    map.activationController = controllerOf(*engine, activationControlId);
    map.activationParameterSlot = slotOf(*engine, activationControlId);
    int32_t count = 0;
    engine->getPartParameterCount(partId, &count);
    // The count is raised to at least 0 before the cast: -1 as size_t would be huge and defeat the
    // limit. With 12 parameters and 8 control ids, 8 sliders are read. Sliders past the limit keep
    // their empty entry.
    const size_t shown = juce::jmin(static_cast<size_t>(juce::jmax(0, static_cast<int>(count))), sliderControlIds.size());
    for (size_t i = 0; i < shown; ++i) {
        const uint16_t id = sliderControlIds[i];
        map.sliders[i].controller = controllerOf(*engine, id);
        map.sliders[i].parameterSlot = slotOf(*engine, id);
    }
    return map;
}

QMSmartPtr<QMXmlElement> QMRendererDisplayComponent::writeMidiMap() const
{
    return QMRendererMidiMapFile::toElement(collectMidiMap());
}

// Takes away what applyMidiMap can add: the part's keys, and for each control both its MIDI
// controller and its parameter link. The keys are unmapped only while the engine knows the part;
// the controls are unmapped either way.
void QMRendererDisplayComponent::clearPartBindings()
{
    if (engine == nullptr)
        return;
    if (engine->getRendererManager()->hasPart(partId))
        engine->unmapPartMidiKeys(partId);
    for (uint16_t id : {volumeControlId, activationControlId}) {
        if (id == 0)
            continue;
        engine->unmapControlValueMidi(id);
        engine->unmapControlFromParameter(id);
    }
    for (uint16_t id : sliderControlIds) {
        if (id == 0)
            continue;
        engine->unmapControlValueMidi(id);
        engine->unmapControlFromParameter(id);
    }
}

void QMRendererDisplayComponent::applyMidiMap(const QMRendererMidiMap& map)
{
    if (engine == nullptr)
        return;
    // Each listening key becomes a range of its own, so key 60 is mapped as 60 to 60 and
    // neighbours that do not listen stay unmapped.
    for (int channel = 0; channel < QMRendererMidiMap::kChannels; ++channel)
        for (int key = 0; key < QMRendererMidiMap::kKeys; ++key)
            if (map.listensTo(channel, key))
                engine->mapMidiKeyRangeToPart(channel, key, key, partId);
    // The controller and the parameter link are independent: a control may get either, both or
    // none. The slot comes from the map, possibly read from a file, so its range is checked before
    // it reaches the engine.
    auto bind = [this](uint16_t id, const QMMidiControllerBinding& controller, int32_t slot) {
        if (id == 0)
            return;
        if (controller.isSet())
            engine->midiMapAddCCToControlValue(id, 0, controller.channel, controller.controller);
        if (slot >= 0 && slot < QMRendererMidiMap::kParameterSlots)
            engine->mapControlToParameter(slot, id);
    };
    bind(volumeControlId, map.volumeController, map.volumeParameterSlot);
    bind(activationControlId, map.activationController, map.activationParameterSlot);
    // Stops at the shorter list, so a map with more or fewer sliders than the strip never indexes
    // past either one.
    for (size_t i = 0; i < map.sliders.size() && i < sliderControlIds.size(); ++i)
        bind(sliderControlIds[i], map.sliders[i].controller, map.sliders[i].parameterSlot);
    postCommandMessage(kRepaintMessage);
}

// Returns true only when the map was applied. A status other than ok, wrongVersion and malformed
// gives false without an alert.
bool QMRendererDisplayComponent::takeReadMap(QMRendererMidiMapFile::Status status, const QMRendererMidiMap& map,
                                             const std::string& message)
{
    using Status = QMRendererMidiMapFile::Status;
    if (status == Status::ok) {
        clearPartBindings();
        applyMidiMap(map);
        return true;
    }
    if (status == Status::wrongVersion)
        showModalMessage(QMRendererMidiMapFile::kVersionAlertTitle, QMRendererMidiMapFile::kVersionAlertText);
    else if (status == Status::malformed)
        showModalMessage(kMalformedTitle, juce::String("Error:  ") + juce::String::fromUTF8(message.c_str()));
    return false;
}

bool QMRendererDisplayComponent::readMidiMap(QMXmlElement& element)
{
    QMRendererMidiMap map;
    std::string message;
    // map and message are filled while the first argument is evaluated. takeReadMap gets them by
    // reference, so it sees the filled values whatever order the arguments are evaluated in.
    return takeReadMap(QMRendererMidiMapFile::readElement(element, getParameterSliderCount(), map, message), map,
                       message);
}

void QMRendererDisplayComponent::exportMidiMap()
{
    juce::Component::SafePointer<QMRendererDisplayComponent> self(this);
    askForFile(QMDialogs::FileMode::save, "Choose a destination Renderer MIDI map file", {},
               QMRendererMidiMapFile::kFilePattern,
               [self](const juce::File& chosen) {
                   // An extension the user typed is replaced, not added to: "lead.txt" becomes
                   // "lead" with the map extension. self needs no check here, since askForFile
                   // calls this only while the strip exists.
                   const juce::File file = chosen.withFileExtension(QMRendererMidiMapFile::kExtension);
                   // Cleared first so that an older error is not reported as this write's; 0
                   // afterwards selects the general wording below.
                   errno = 0;
                   if (QMRendererMidiMapFile::writeFile(file, self->collectMidiMap()))
                       return true;
                   // Copied at once, since building the message can itself change errno.
                   const int error = errno;
                   self->showModalMessage(kExportFailedTitle,
                                          juce::String(kExportFailedText) + "\n" + file.getFullPathName() + ": "
                                              + (error != 0 ? juce::String(std::strerror(error))
                                                            : juce::String("the map could not be written out"))
                                              + ".\nThe file was left as it was.");
                   return false;
               },
               {}, {QMRendererMidiMapFile::kExtension, true});
}

void QMRendererDisplayComponent::importMidiMap()
{
    juce::Component::SafePointer<QMRendererDisplayComponent> self(this);
    askForFile(QMDialogs::FileMode::open, "Choose a Renderer MIDI map file", {}, QMRendererMidiMapFile::kFilePattern,
               [self](const juce::File& chosen) {
                   QMRendererMidiMap map;
                   std::string message;
                   // Fills only the local map, so a file that cannot be read has changed nothing
                   // by the time takeReadMap refuses it.
                   const auto status =
                       QMRendererMidiMapFile::readFile(chosen, self->getParameterSliderCount(), map, message);
                   return self->takeReadMap(status, map, message);
               },
               {});
}

void QMRendererDisplayComponent::clearMidiMap()
{
    clearAllMappedMidi();
    postCommandMessage(kRepaintMessage);
}

void QMRendererDisplayComponent::saveDefaultMidiMap()
{
    if (settings == nullptr)
        return;
    // An empty text means there is nothing to store, and the default saved earlier stays in place.
    const std::string text = QMRendererMidiMapFile::toSettingText(collectMidiMap());
    if (!text.empty())
        settings->setStringValue(QMRendererMidiMapFile::kDefaultMapSetting, juce::String::fromUTF8(text.c_str()));
}

void QMRendererDisplayComponent::setFromDefaultMidiMap()
{
    if (settings == nullptr)
        return;
    const juce::String value = settings->getStringValue(QMRendererMidiMapFile::kDefaultMapSetting);
    // Without a stored default the current bindings stay and no alert is shown.
    if (value.isEmpty())
        return;
    // Holds the UTF-8 bytes for as long as the parser reads them; the size passed with them is in
    // bytes, not characters.
    const std::string text = value.toStdString();
    QMRendererMidiMap map;
    std::string message;
    takeReadMap(QMRendererMidiMapFile::readSettingText(text.data(), text.size(), getParameterSliderCount(), map,
                                                       message),
                map, message);
}

} // namespace quillmere
