#pragma once
// What the plug-in processor needs from the content it owns for its whole life: the sinks
// that take the host's MIDI and audio, the engine's audio format and start, the 32 host
// parameters, the save of the settings whenever the host lets go of the audio, and the
// component the editor shows. VelmoraMainContent implements it with the whole main component; tests put
// recording contents in its place.
//
// Threads: the sinks run on the host's audio thread. setAudioFormat, startEngineOnce,
// the callback getters and saveSettings run on whatever thread the host prepares
// and releases on; the host-parameter calls on whatever thread the host automates from (its
// audio thread included), so they never allocate, lock or wait. getComponent and everything
// that touches a window belong to the message thread: an implementation that must do window
// work from a host call posts it there.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "synth/engine/QMAudioFormat.h"

namespace quillmere {

// The shell's callback pairs: a plain function and the context it is called with.
using VelmoraMidiDataCallback = void (*)(void* context, const unsigned char* bytes, int bufferCount, int byteCount);
using VelmoraAudioCallback = void (*)(void* context, float** channelArrays, int channelCount, int frames);

class VelmoraPluginContent {
public:
    static constexpr int kHostParameterCount = 32;

    virtual ~VelmoraPluginContent() = default;

    virtual void setAudioFormat(const QMAudioFormat& format) = 0;
    // The first call starts the engine; later calls do nothing.
    virtual void startEngineOnce() = 0;
    virtual VelmoraMidiDataCallback getMidiDataCallback(void** context) = 0;
    virtual VelmoraAudioCallback getAudioInCallback(void** context) = 0;
    virtual VelmoraAudioCallback getAudioOutCallback(void** context) = 0;
    // Audio thread (or any): whether the host's blocks are due in real time (it plays live)
    // or wanted whole however long they take (an offline render). Never waits.
    virtual void setLiveProcessing(bool) {}
    // Audio thread: the sink calls between these belong to one host callback, which waits
    // for the engine once at most however many segments its MIDI events cut it into.
    virtual void beginHostCallback() {}
    virtual void endHostCallback() {}

    // False while there is no render engine (the processor then offers no parameters).
    virtual bool hasRenderEngine() const = 0;
    virtual juce::String getHostParameterName(int index) const = 0;
    virtual juce::String getHostParameterText(int index) const = 0;
    // The slot's value; 0 outside 0..31.
    virtual float getHostParameter(int index) const = 0;
    virtual void setHostParameter(float value, int index) = 0;

    // Saves the settings (window values, colours) each time the host lets go of the audio:
    // what changed since the last suspend is kept too. No window closes and nothing is
    // asked: hosts let go whenever they like (a new buffer size, the transport, bypass, an
    // offline render) and take the audio up again, and the population windows with their
    // unsaved work stay open meanwhile. The content saves once more as it closes.
    virtual void saveSettings() = 0;

    // Message thread: what the editor shows (owned by the content, never by the editor).
    virtual juce::Component* getComponent() = 0;

    // Message thread: the instance's whole set-up for the host's project (empty: nothing to
    // keep, the instance starts as a new one), and the set-up the host restores from it
    // (bytes that are no state leave the instance as it is).
    virtual std::vector<uint8_t> getState() { return {}; }
    virtual void setState(const uint8_t*, size_t) {}

    // Message thread, as the instance closes and before its editor goes: every chooser,
    // alert, menu and dialog the content has open is closed (with the library's last
    // instance, everything its copy of JUCE has open).
    virtual void closeOpenWindows() {}
};

} // namespace quillmere
