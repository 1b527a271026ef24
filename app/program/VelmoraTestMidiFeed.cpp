/*
 * Feeds bytes appended to a file into the device manager as MIDI messages. fromEnvironment()
 * decides whether a feed exists at all; the constructor then starts a timer whose ticks call
 * poll(). A poll reads on from readPosition into pending, cuts whole messages off the front and
 * leaves an unfinished tail there for the next tick.
 */
#include "app/program/VelmoraTestMidiFeed.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include "app/standalone/QMAppMediaDeviceManager.h"

namespace quillmere {

std::unique_ptr<VelmoraTestMidiFeed> VelmoraTestMidiFeed::fromEnvironment(QMAppMediaDeviceManager* devices)
{
    const juce::String path = juce::SystemStats::getEnvironmentVariable(kEnvironmentVariable, {});
    if (devices == nullptr || path.isEmpty() || !juce::File::isAbsolutePath(path))
        return nullptr;
    return std::make_unique<VelmoraTestMidiFeed>(devices, juce::File(path));
}

VelmoraTestMidiFeed::VelmoraTestMidiFeed(QMAppMediaDeviceManager* devicesToFeed, const juce::File& feedFile)
    : devices(devicesToFeed), file(feedFile)
{
    startTimer(kPollMilliseconds);
}

VelmoraTestMidiFeed::~VelmoraTestMidiFeed()
{
    stopTimer();
}

void VelmoraTestMidiFeed::timerCallback()
{
    poll();
}

int VelmoraTestMidiFeed::poll()
{
    const int64_t size = file.getSize();
    // A file that has vanished reports size 0 and so rewinds here too.
    if (size < readPosition) {
        // Replaced by a shorter file: read it from the start.
        readPosition = 0;
        pending.clear();
    }
    if (size > readPosition) {
        juce::FileInputStream in(file);
        if (!in.openedOk() || !in.setPosition(readPosition))
            return 0;
        const size_t wanted = static_cast<size_t>(size - readPosition);
        const size_t start = pending.size();
        pending.resize(start + wanted);
        const int got = in.read(pending.data() + start, static_cast<int>(wanted));
        pending.resize(start + static_cast<size_t>(juce::jmax(0, got)));
        // Advances by what was really read, so bytes missed by a short read are fetched on the
        // next poll.
        readPosition += juce::jmax(0, got);
    }

    int passed = 0;
    size_t at = 0;
    while (at < pending.size()) {
        const uint8_t status = pending[at];
        if (status < 0x80 || status == 0xF0 || status == 0xF7) {
            ++at; // no running status and no system exclusive here
            continue;
        }
        const int length = juce::MidiMessage::getMessageLengthFromFirstByte(status);
        // With 0x90 0x3C waiting, a note-on needs 3 bytes but 2 are there: both stay in pending
        // until the third arrives.
        if (at + static_cast<size_t>(length) > pending.size())
            break; // the rest is still being written
        devices->handleIncomingMidiMessage(nullptr, juce::MidiMessage(pending.data() + at, length));
        at += static_cast<size_t>(length);
        ++passed;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    return passed;
}

} // namespace quillmere
