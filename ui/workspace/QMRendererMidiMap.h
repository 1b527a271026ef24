#pragma once
// A strip's MIDI bindings as plain data, and the MIDI map file that carries them
// (".qm_midimap", and the default map kept in the settings). The strip collects its part's
// bindings from the engine into a QMRendererMidiMap, writes it, and applies a map that was
// read; reading never touches a part, so a refused map leaves the part's bindings exactly
// as they were.
//
// The text is our own XML, written by the own XML writer:
//   <renderer_display_midi_map>
//       <midi_map_version_info target_component="QMRendererDisplay" major_version="1"
//                              minor_version="4" maint_version="0">   (always, first)
//       <key_map midi_channel= midi_key=>            one per key, channels then keys ascending
//       <gain_map midi_channel= midi_CC=>            the volume control's controller
//       <parm_gain_map parm_idx=>                    the slot listing the volume control
//       <activation_map midi_channel= midi_CC=>      the activation control's controller
//       <parm_trigger_map parm_idx=>                 the slot listing the activation control
//       <var_map var_num= midi_channel= midi_CC=>    a parameter slider's controller
//       <parm_var_map parm_idx= var_num=>            the slot listing a parameter slider's control
//   </renderer_display_midi_map>
// (each element also has its closing tag). A file holds the map element; the settings
// value holds only its children, one after another.
//
// "parm_var_map" names its slider in "var_num", so every slider's slot comes back to that
// slider. Maps without it (older writers) are matched as they were written: an entry
// directly after a "var_map" belongs to that slider, any other entry to the slider whose
// number is the count of "parm_var_map" entries before it.
//
// Headless: foundation's XML and, for files, JUCE core. One thread at a time.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "foundation/QMSmartPtr.h"
#include "foundation/QMXmlElement.h"

namespace quillmere {

// A controller of the MIDI manager on one channel.
struct QMMidiControllerBinding {
    int32_t channel = -1;    // 0..15, -1 for none
    int32_t controller = -1; // 0..255, -1 for none

    bool isSet() const { return channel >= 0; }
    bool operator==(const QMMidiControllerBinding& o) const
    {
        return channel == o.channel && controller == o.controller;
    }
    bool operator!=(const QMMidiControllerBinding& o) const { return !(*this == o); }
};

// The MIDI bindings of one strip's part. A control is driven by at most one controller and
// listed in at most one of the engine's parameter slots (the one the engine reports: the
// lowest slot that lists it); -1 and an unset binding stand for none.
struct QMRendererMidiMap {
    static constexpr int32_t kChannels = 16;
    static constexpr int32_t kKeys = 128;
    static constexpr int32_t kControllers = 256;
    static constexpr int32_t kParameterSlots = 32;

    struct SliderBinding {
        QMMidiControllerBinding controller;
        int32_t parameterSlot = -1;

        bool operator==(const SliderBinding& o) const
        {
            return controller == o.controller && parameterSlot == o.parameterSlot;
        }
        bool operator!=(const SliderBinding& o) const { return !(*this == o); }
    };

    // keys[channel][key]: the part listens to that key on that channel.
    std::array<std::bitset<kKeys>, kChannels> keys{};
    QMMidiControllerBinding volumeController;
    int32_t volumeParameterSlot = -1;
    QMMidiControllerBinding activationController;
    int32_t activationParameterSlot = -1;
    // One per parameter slider, in slider order.
    std::vector<SliderBinding> sliders;

    bool listensTo(int32_t channel, int32_t key) const;
    // Out-of-range channels and keys are ignored, as the engine refuses them.
    void setKey(int32_t channel, int32_t key, bool listening);
    int32_t keyCount() const;
    // No key, controller or slot at all (the slider count does not matter).
    bool isEmpty() const;

    bool operator==(const QMRendererMidiMap& o) const;
    bool operator!=(const QMRendererMidiMap& o) const { return !(*this == o); }
};

namespace QMRendererMidiMapFile {

constexpr const char* kMapTag = "renderer_display_midi_map";
constexpr const char* kVersionTag = "midi_map_version_info";
constexpr const char* kKeyTag = "key_map";
constexpr const char* kGainTag = "gain_map";
constexpr const char* kParameterGainTag = "parm_gain_map";
constexpr const char* kActivationTag = "activation_map";
constexpr const char* kParameterTriggerTag = "parm_trigger_map";
constexpr const char* kVariableTag = "var_map";
constexpr const char* kParameterVariableTag = "parm_var_map";
constexpr const char* kWrapperTag = "xml_wrapper";

constexpr const char* kTargetComponent = "QMRendererDisplay";
constexpr int32_t kMajorVersion = 1;
constexpr int32_t kMinorVersion = 4;
constexpr int32_t kMaintVersion = 0;
// major x 100000 + minor x 1000 + maintenance x 100, compared unsigned. A version element
// without its numbers reads each as -1, which compares above this and is read.
constexpr uint32_t kOldestReadVersion = 9200;

constexpr const char* kExtension = ".qm_midimap";
constexpr const char* kFilePattern = "*.qm_midimap";
constexpr const char* kDefaultMapSetting = "qm_rndr_default_midi_map";

constexpr const char* kVersionAlertTitle = "Midi Map Load Failed";
constexpr const char* kVersionAlertText = "Incompatible or inappropriate version";

// A map file larger than this is no map of ours: 16 x 128 keys and every slider bound
// fit in well under a megabyte.
constexpr int64_t kMaxFileBytes = 4 * 1024 * 1024;

enum class Status {
    ok,
    // Not well-formed XML in the form the writer produces (message says where and why).
    malformed,
    // Well-formed, but no "renderer_display_midi_map" element (a file), or nothing at all.
    noMap,
    // No "midi_map_version_info", another target, or a version older than 0.9.2.
    wrongVersion,
    // The file cannot be read, or is larger than kMaxFileBytes.
    unreadable,
};

// ---- writing ----

// The map element with its children, as the strip's writer hands it on.
QMSmartPtr<QMXmlElement> toElement(const QMRendererMidiMap& map);
// A file's text: the map element.
std::string toFileText(const QMRendererMidiMap& map);
// The settings value: the map element's children only, never empty (the version element
// is always there).
std::string toSettingText(const QMRendererMidiMap& map);
// Writes the file text, replacing the file as one step (a sibling renamed over it); false
// when that fails, the file then being as it was.
bool writeFile(const juce::File& file, const QMRendererMidiMap& map);

// ---- reading ----
// Every reader checks the whole text and fills a fresh map, which goes to out only on ok;
// on any other status out is untouched and message tells why (empty for ok). sliderCount
// is the number of parameter sliders of the strip that will take the map: bindings of
// sliders past it are dropped, as are at most sliderCount "var_map" and "parm_var_map"
// entries each. A binding out of the engine's ranges is dropped as the engine would refuse
// it; of several controllers for one control the one the engine reports is kept (highest
// channel, then highest controller), of several slots the lowest.

// A file's text: its first "renderer_display_midi_map" element.
Status readFileText(const char* text, size_t length, int32_t sliderCount, QMRendererMidiMap& out,
                    std::string& message);
// The settings value: the map's children without the enclosing element.
Status readSettingText(const char* text, size_t length, int32_t sliderCount, QMRendererMidiMap& out,
                       std::string& message);
// A map element already parsed (its children are read from it).
Status readElement(QMXmlElement& element, int32_t sliderCount, QMRendererMidiMap& out, std::string& message);
Status readFile(const juce::File& file, int32_t sliderCount, QMRendererMidiMap& out, std::string& message);

// Whether text is well-formed in the form the own XML writer produces: elements with
// start and end tags (or empty-element tags), attributes in double quotes holding no '<'
// and only the five predefined references, names of at most 63 bytes, blanks only between
// elements, an optional "<?xml ...?>" declaration first and comments anywhere between
// elements. singleRoot asks for exactly one top-level element. On false, message says
// what is wrong and at which byte.
bool isWellFormed(const char* text, size_t length, bool singleRoot, std::string& message);

} // namespace QMRendererMidiMapFile

} // namespace quillmere
