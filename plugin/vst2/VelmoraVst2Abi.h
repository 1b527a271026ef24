#pragma once
// The binary contract between a VST 2.4 host and a plug-in library on 64-bit Linux, written
// out by us from the public facts about it: the effect record the entry point hands back,
// the event list and MIDI event a host delivers, the editor rectangle, and the numbers of the
// calls in both directions that this plug-in answers or makes. Only what is used is named.
// Every offset is pinned by a static_assert, so a compiler that lays a record out differently
// fails the build instead of a host.

#include <cstddef>
#include <cstdint>

namespace velmora_vst2 {

struct Effect;

// Host callback and plug-in dispatcher share one shape: (effect, opcode, index, value, ptr, opt).
using HostCallback = intptr_t (*)(Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                  float opt);
using DispatcherFunction = intptr_t (*)(Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                        float opt);
using ProcessFunction = void (*)(Effect* effect, float** inputs, float** outputs, int32_t frames);
using ProcessDoubleFunction = void (*)(Effect* effect, double** inputs, double** outputs, int32_t frames);
using SetParameterFunction = void (*)(Effect* effect, int32_t index, float value);
using GetParameterFunction = float (*)(Effect* effect, int32_t index);

// Four characters packed big-endian into an int32 ('VstP' -> 0x56737450).
constexpr int32_t fourCharacters(const char (&text)[5])
{
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24)
                                | (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16)
                                | (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8)
                                | static_cast<uint32_t>(static_cast<uint8_t>(text[3])));
}

constexpr int32_t kEffectMagic = fourCharacters("VstP");
constexpr intptr_t kVstVersion = 2400;

struct Effect {
    int32_t magic;
    DispatcherFunction dispatcher;
    ProcessFunction process; // accumulating render, kept for old hosts
    SetParameterFunction setParameter;
    GetParameterFunction getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    intptr_t hostReserved1;
    intptr_t hostReserved2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object; // the plug-in's instance
    void* user;   // the host's; never read by the plug-in
    int32_t uniqueId;
    int32_t version;
    ProcessFunction processReplacing;
    ProcessDoubleFunction processDoubleReplacing;
    char future[56];
};

static_assert(offsetof(Effect, magic) == 0, "effect record layout");
static_assert(offsetof(Effect, dispatcher) == 8, "effect record layout");
static_assert(offsetof(Effect, process) == 16, "effect record layout");
static_assert(offsetof(Effect, setParameter) == 24, "effect record layout");
static_assert(offsetof(Effect, getParameter) == 32, "effect record layout");
static_assert(offsetof(Effect, numPrograms) == 40, "effect record layout");
static_assert(offsetof(Effect, numParams) == 44, "effect record layout");
static_assert(offsetof(Effect, numInputs) == 48, "effect record layout");
static_assert(offsetof(Effect, numOutputs) == 52, "effect record layout");
static_assert(offsetof(Effect, flags) == 56, "effect record layout");
static_assert(offsetof(Effect, hostReserved1) == 64, "effect record layout");
static_assert(offsetof(Effect, hostReserved2) == 72, "effect record layout");
static_assert(offsetof(Effect, initialDelay) == 80, "effect record layout");
static_assert(offsetof(Effect, ioRatio) == 92, "effect record layout");
static_assert(offsetof(Effect, object) == 96, "effect record layout");
static_assert(offsetof(Effect, user) == 104, "effect record layout");
static_assert(offsetof(Effect, uniqueId) == 112, "effect record layout");
static_assert(offsetof(Effect, version) == 116, "effect record layout");
static_assert(offsetof(Effect, processReplacing) == 120, "effect record layout");
static_assert(offsetof(Effect, processDoubleReplacing) == 128, "effect record layout");
static_assert(offsetof(Effect, future) == 136, "effect record layout");
static_assert(sizeof(Effect) == 192, "effect record layout");

// Effect flags.
constexpr int32_t kFlagHasEditor = 0x1;
constexpr int32_t kFlagCanReplacing = 0x10;
constexpr int32_t kFlagProgramChunks = 0x20;
constexpr int32_t kFlagIsSynth = 0x100;

// Categories (dispatcher 35).
constexpr intptr_t kCategoryEffect = 1;
constexpr intptr_t kCategorySynth = 2;

// Event kinds.
constexpr int32_t kEventMidi = 1;
constexpr int32_t kEventSysex = 6;

// The common head of every event.
struct Event {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    char data[16];
};
static_assert(sizeof(Event) == 32, "event layout");

struct MidiEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    uint8_t midiData[4];
    int8_t detune;
    uint8_t noteOffVelocity;
    uint8_t reserved1;
    uint8_t reserved2;
};
static_assert(offsetof(MidiEvent, midiData) == 24, "MIDI event layout");
static_assert(sizeof(MidiEvent) == 32, "MIDI event layout");

struct SysexEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t dumpBytes;
    intptr_t reserved1;
    char* sysexDump;
    intptr_t reserved2;
};
static_assert(offsetof(SysexEvent, dumpBytes) == 16, "sysex event layout");
static_assert(offsetof(SysexEvent, sysexDump) == 32, "sysex event layout");
static_assert(sizeof(SysexEvent) == 48, "sysex event layout");

// The list a host hands with dispatcher 25: a count and that many event addresses (declared
// with two; the sender allocates as many as it sends).
struct Events {
    int32_t numEvents;
    intptr_t reserved;
    Event* events[2];
};
static_assert(offsetof(Events, reserved) == 8, "event list layout");
static_assert(offsetof(Events, events) == 16, "event list layout");

struct Rect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};
static_assert(sizeof(Rect) == 8, "editor rectangle layout");

// Dispatcher opcodes (host -> plug-in).
enum Opcode : int32_t {
    kOpen = 0,
    kClose = 1,
    kSetProgram = 2,
    kGetProgram = 3,
    kSetProgramName = 4,
    kGetProgramName = 5,
    kGetParamLabel = 6,
    kGetParamDisplay = 7,
    kGetParamName = 8,
    kSetSampleRate = 10,
    kSetBlockSize = 11,
    kMainsChanged = 12,
    kEditGetRect = 13,
    kEditOpen = 14,
    kEditClose = 15,
    kEditIdle = 19,
    kIdentify = 22,
    kGetChunk = 23,
    kSetChunk = 24,
    kProcessEvents = 25,
    kCanBeAutomated = 26,
    kString2Parameter = 27,
    kGetProgramNameIndexed = 29,
    kGetInputProperties = 33,
    kGetOutputProperties = 34,
    kGetPlugCategory = 35,
    kSetSpeakerArrangement = 42,
    kSetBypass = 44,
    kGetEffectName = 45,
    kGetVendorString = 47,
    kGetProductString = 48,
    kGetVendorVersion = 49,
    kVendorSpecific = 50,
    kCanDo = 51,
    kGetTailSize = 52,
    kKeysRequired = 57,
    kGetVstVersion = 58,
    kStartProcess = 71,
    kStopProcess = 72,
    kSetProcessPrecision = 77,
    kGetNumMidiInputChannels = 78,
    kGetNumMidiOutputChannels = 79,
};

constexpr intptr_t kIdentifyAnswer = fourCharacters("NvEf");

// Host callback opcodes (plug-in -> host).
enum HostOpcode : int32_t {
    kHostAutomate = 0,
    kHostGetVersion = 1,
    kHostWantMidi = 6,
    kHostIoChanged = 13, // the record's channel counts or initialDelay changed: read them again
    kHostSizeWindow = 15,
    kHostGetSampleRate = 16,
    kHostGetBlockSize = 17,
    kHostGetCurrentProcessLevel = 23,
};

// What kHostGetCurrentProcessLevel answers: 0 when the host does not say.
enum ProcessLevel : int32_t {
    kProcessLevelUnknown = 0,
    kProcessLevelUser = 1,
    kProcessLevelRealtime = 2,
    kProcessLevelPrefetch = 3,
    kProcessLevelOffline = 4,
};

// Nominal string limits a host's buffers are sized for (characters, without the terminator).
constexpr int kParameterTextLimit = 24;
constexpr int kProgramNameLimit = 24;
constexpr int kEffectNameLimit = 32;
constexpr int kVendorLimit = 64;
constexpr int kProductLimit = 64;

// Pin record (dispatcher 33 / 34).
struct PinProperties {
    char label[64];
    int32_t flags;
    int32_t arrangementType;
    char shortLabel[8];
    char future[48];
};
static_assert(sizeof(PinProperties) == 128, "pin record layout");
constexpr int32_t kPinIsActive = 1;
constexpr int32_t kPinIsStereo = 2;

} // namespace velmora_vst2
