#pragma once
// A test aid of the standalone program, off unless the environment variable
// VELMORA_TEST_MIDI_FEED names a file: MIDI bytes appended to that file are handed to the
// device manager exactly as a MIDI input port hands over what it receives
// (handleIncomingMidiMessage), so an end-to-end test can play notes on a machine without
// any MIDI port. The file is read every few milliseconds from where the last read ended;
// only whole messages are passed on (a message cut by a write in progress waits for the
// rest), a byte that starts no message is skipped. System exclusive messages are not
// taken. Message thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include <juce_events/juce_events.h>
#include <juce_core/juce_core.h>

namespace quillmere {

class QMAppMediaDeviceManager;

class VelmoraTestMidiFeed : private juce::Timer {
public:
    static constexpr const char* kEnvironmentVariable = "VELMORA_TEST_MIDI_FEED";
    static constexpr int kPollMilliseconds = 20;

    // A feed when the variable is set and the program has devices; null otherwise. The
    // device manager must outlive the feed.
    static std::unique_ptr<VelmoraTestMidiFeed> fromEnvironment(QMAppMediaDeviceManager* devices);

    VelmoraTestMidiFeed(QMAppMediaDeviceManager* devices, const juce::File& file);
    ~VelmoraTestMidiFeed() override;

    // Reads what was appended and passes on every whole message; answers how many.
    int poll();

private:
    void timerCallback() override;

    QMAppMediaDeviceManager* devices;
    juce::File file;
    int64_t readPosition = 0;
    std::vector<uint8_t> pending;
};

} // namespace quillmere
