#pragma once
// A small VST 2 host for the tests: loads a plug-in library with dlopen, finds its entry,
// answers the plug-in's calls, and drives the instance through its effect record. The record
// is read at the byte offsets of the published layout, never through the plug-in's own
// declarations, so a layout fault in the plug-in shows here.

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PluginHome.h"
#include "support/BuildPaths.h"

namespace velmora_plugin_test {

using HostCallbackFunction = intptr_t (*)(void*, int32_t, int32_t, intptr_t, void*, float);
using EntryFunction = void* (*)(HostCallbackFunction);
using DispatcherFunction = intptr_t (*)(void*, int32_t, int32_t, intptr_t, void*, float);
using ProcessFunction = void (*)(void*, float**, float**, int32_t);
using SetParameterFunction = void (*)(void*, int32_t, float);
using GetParameterFunction = float (*)(void*, int32_t);

// What the host answers when a plug-in asks for its VST version (opcode 1).
inline std::atomic<intptr_t>& hostVersionAnswer()
{
    static std::atomic<intptr_t> answer{2400};
    return answer;
}

// What the host answers when a plug-in asks how it processes (opcode 23): offline (4) unless
// a test plays live (2). The tests render as fast as they can and want every block whole.
inline std::atomic<intptr_t>& hostProcessLevelAnswer()
{
    static std::atomic<intptr_t> answer{4};
    return answer;
}

// How often a plug-in has told the host to read its record's channel counts and delay again
// (opcode 13).
inline std::atomic<int>& ioChangedCalls()
{
    static std::atomic<int> calls{0};
    return calls;
}

inline intptr_t hostCallback(void*, int32_t opcode, int32_t, intptr_t, void*, float)
{
    switch (opcode) {
    case 1:
        return hostVersionAnswer().load();
    case 13:
        ioChangedCalls().fetch_add(1);
        return 1;
    case 23:
        return hostProcessLevelAnswer().load();
    default:
        return 0;
    }
}

template <class T>
T fieldAt(const void* record, size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

class Library {
public:
    // stayMapped keeps the code and its static data in memory after the last close, so a
    // leak report can still name the library its allocations came from. Without it the
    // library is unloaded as hosts unload it, and its process-wide stores go with it
    // (PluginUnloadTest checks that nothing is left behind).
    // Our builds start from preset (the sine part when null) as the home's default preset.
    explicit Library(const char* path, bool stayMapped = true, const std::vector<uint8_t>* preset = nullptr)
        : velmora(std::strcmp(path, velmora_build_paths::effectLibrary()) == 0
                  || std::strcmp(path, velmora_build_paths::instrumentLibrary()) == 0
                  || std::strcmp(path, velmora_build_paths::effectTestSeamLibrary()) == 0)
    {
        if (velmora)
            preparePluginHome(preset);
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | (stayMapped ? RTLD_NODELETE : 0));
        if (handle == nullptr)
            return;
        entry = reinterpret_cast<EntryFunction>(dlsym(handle, "VSTPluginMain"));
        if (entry == nullptr)
            entry = reinterpret_cast<EntryFunction>(dlsym(handle, "main"));
    }
    ~Library()
    {
        if (handle != nullptr)
            dlclose(handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool isLoaded() const { return handle != nullptr && entry != nullptr; }
    void* symbol(const char* name) const { return dlsym(handle, name); }
    void* instantiate() const { return entry != nullptr ? entry(&hostCallback) : nullptr; }
    // One of our two builds (which start from the default preset in the test's home).
    bool isVelmora() const { return velmora; }

private:
    bool velmora = false;
    void* handle = nullptr;
    EntryFunction entry = nullptr;
};

// One note or controller message at a frame of the next block.
struct Midi {
    int32_t frame;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

// One instance, driven the way hosts drive it, with as many input and output channels as its
// record declares (up to kMaxChannels); the first kOutputs outputs are recorded.
inline double peak(const std::vector<float>& x, size_t start, size_t end);

class Plugin {
public:
    static constexpr int kOutputs = 2;
    static constexpr int kMaxChannels = 8;

    explicit Plugin(const Library& library) : effect(library.instantiate()), velmora(library.isVelmora())
    {
        if (effect != nullptr) {
            inputCount = std::clamp(fieldAt<int32_t>(effect, 48), 0, kMaxChannels);
            outputCount = std::clamp(fieldAt<int32_t>(effect, 52), 0, kMaxChannels);
        }
    }
    ~Plugin() { close(); }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    void* record() const { return effect; }
    bool isValid() const { return effect != nullptr; }
    // The delay the record reports (initialDelay, samples).
    int32_t initialDelay() const { return fieldAt<int32_t>(effect, 80); }

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return fieldAt<DispatcherFunction>(effect, 8)(effect, opcode, index, value, ptr, opt);
    }

    // A string the plug-in writes into a zeroed host buffer of 256 bytes.
    std::string text(int32_t opcode, int32_t index = 0)
    {
        char buffer[256] = {};
        dispatch(opcode, index, 0, buffer);
        buffer[255] = '\0';
        return buffer;
    }

    // Open, sample rate, block size and resume, in the order hosts use.
    void start(double rate, int32_t block)
    {
        blockSize = block;
        dispatch(0);
        dispatch(10, 0, 0, nullptr, static_cast<float>(rate));
        dispatch(11, 0, block);
        resume();
        inputs.assign(static_cast<size_t>(inputCount), std::vector<float>(static_cast<size_t>(block), 0.0f));
        outputs.assign(static_cast<size_t>(outputCount), std::vector<float>(static_cast<size_t>(block), 0.0f));
        if (velmora)
            waitUntilPlaying();
    }

    // Our builds load their default preset on the message thread once processing starts: a
    // probe note is played, with a probe tone on the inputs for a part that plays them,
    // until it is heard, then stopped and rendered out until a whole block is silent, and
    // the record starts empty again with silent inputs.
    void waitUntilPlaying()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool heard = false;
        for (int block = 0; !heard && std::chrono::steady_clock::now() < end; ++block) {
            if (block % 16 == 0)
                sendMidi({{0, 0x90, 60, 100}});
            for (auto& channel : inputs)
                for (size_t i = 0; i < channel.size(); ++i)
                    channel[i] = 0.25f * static_cast<float>(std::sin(0.1 * static_cast<double>(i)));
            renderBlock(blockSize);
            heard = peak(recorded[0], recorded[0].size() - static_cast<size_t>(blockSize), recorded[0].size()) > 0.0;
            if (!heard)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (auto& channel : inputs)
            std::fill(channel.begin(), channel.end(), 0.0f);
        ASSERT_TRUE(heard) << "the plug-in never played its default preset";
        sendMidi({{0, 0x80, 60, 0}, {0, 0xB0, 123, 0}});
        bool silent = false;
        for (int32_t done = 0; done < 48000 * 20 && !silent; done += blockSize) {
            renderBlock(blockSize);
            silent = peak(recorded[0], recorded[0].size() - static_cast<size_t>(blockSize), recorded[0].size()) == 0.0
                     && peak(recorded[1], recorded[1].size() - static_cast<size_t>(blockSize), recorded[1].size()) == 0.0;
        }
        ASSERT_TRUE(silent) << "the probe note never ended";
        recorded[0].clear();
        recorded[1].clear();
    }
    void resume() { dispatch(12, 0, 1); }
    void suspend() { dispatch(12, 0, 0); }

    void close()
    {
        if (effect != nullptr)
            dispatch(1);
        effect = nullptr;
    }

    void setParameter(int32_t index, float value) { fieldAt<SetParameterFunction>(effect, 24)(effect, index, value); }
    float getParameter(int32_t index) { return fieldAt<GetParameterFunction>(effect, 32)(effect, index); }

    // The events for the next block, as an event list of 32-byte MIDI events (opcode 25).
    void sendMidi(const std::vector<Midi>& messages) { sendMidi(messages.data(), messages.size()); }
    // Room for lists of up to n events, so sending them takes nothing from the heap.
    void reserveEvents(size_t n)
    {
        eventBytes.reserve(n * 32);
        eventList.reserve(16 + 8 * std::max<size_t>(n, 2));
    }

    // Without heap calls of its own once a list of that length was sent before.
    void sendMidi(const Midi* messages, size_t n)
    {
        eventBytes.assign(n * 32, 0);
        eventList.assign(16 + 8 * std::max<size_t>(n, 2), 0);
        const int32_t count = static_cast<int32_t>(n);
        std::memcpy(eventList.data(), &count, 4);
        for (size_t i = 0; i < n; ++i) {
            uint8_t* e = eventBytes.data() + i * 32;
            const int32_t type = 1;
            const int32_t size = 32;
            std::memcpy(e + 0, &type, 4);
            std::memcpy(e + 4, &size, 4);
            std::memcpy(e + 8, &messages[i].frame, 4);
            e[24] = messages[i].status;
            e[25] = messages[i].data1;
            e[26] = messages[i].data2;
            void* address = e;
            std::memcpy(eventList.data() + 16 + 8 * i, &address, 8);
        }
        dispatch(25, 0, 0, eventList.data());
    }

    // One block through processReplacing; appends the output channels to the record.
    void renderBlock(int32_t frames)
    {
        float* in[kMaxChannels] = {};
        float* out[kMaxChannels] = {};
        for (int c = 0; c < inputCount; ++c)
            in[c] = inputs[static_cast<size_t>(c)].data();
        for (int c = 0; c < outputCount; ++c)
            out[c] = outputs[static_cast<size_t>(c)].data();
        fieldAt<ProcessFunction>(effect, 120)(effect, in, out, frames);
        for (int c = 0; c < std::min(outputCount, kOutputs); ++c)
            recorded[c].insert(recorded[c].end(), outputs[static_cast<size_t>(c)].begin(),
                               outputs[static_cast<size_t>(c)].begin() + frames);
    }

    // Renders total frames in blocks of the block size.
    void render(int32_t total)
    {
        for (int32_t done = 0; done < total; done += blockSize)
            renderBlock(std::min(blockSize, total - done));
    }

    std::vector<float> recorded[kOutputs];
    int32_t blockSize = 0;
    int inputCount = 0;
    int outputCount = 0;
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;

private:
    void* effect;
    bool velmora = false;
    std::vector<uint8_t> eventBytes;
    std::vector<uint8_t> eventList;
};

// The frequency of a periodic signal from its rising zero crossings (interpolated), over the
// samples from start on.
inline double zeroCrossingFrequency(const std::vector<float>& x, size_t start, double rate)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (size_t i = start + 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (static_cast<double>(x[i - 1]) - x[i]);
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    return crossings == 0 ? 0.0 : crossings * rate / (last - first);
}

inline double peak(const std::vector<float>& x, size_t start, size_t end)
{
    double p = 0.0;
    for (size_t i = start; i < end && i < x.size(); ++i)
        p = std::max(p, static_cast<double>(std::fabs(x[i])));
    return p;
}

// The first frame whose magnitude passes the threshold, or -1.
inline long onset(const std::vector<float>& x, double threshold = 1e-3)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold)
            return static_cast<long>(i);
    return -1;
}

inline const char* effectLibrary() { return velmora_build_paths::effectLibrary(); }
inline const char* instrumentLibrary() { return velmora_build_paths::instrumentLibrary(); }
inline const char* effectTestSeamLibrary() { return velmora_build_paths::effectTestSeamLibrary(); }

} // namespace velmora_plugin_test
