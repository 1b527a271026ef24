// MIDI from two driver threads at once while real streams drain the queue, and while the
// message thread closes and reopens the devices: every block carries whole messages only,
// each sender's messages keep their order, and (with the queue never full) none is lost.
//
// The streams here are the JACK server's, and ALSA offers no device at all. Probing a rate
// of ALSA's null device commits the largest buffer its configuration space allows (up to
// 4 GB), and under ThreadSanitizer freeing such a buffer walks its records of every byte:
// minutes per scan, for nothing these tests look at.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "MediaDeviceRig.h"

namespace {

using namespace velmora_device_test;

// Sender s sends note-ons on channel s whose key and velocity carry a 14-bit sequence number.
juce::MidiMessage numbered(int sender, int sequence)
{
    return juce::MidiMessage(0x90 | sender, sequence & 0x7F, (sequence >> 7) & 0x7F);
}

// The sequence numbers each sender's messages arrived with, after checking that every
// delivery holds whole three-byte messages.
std::vector<std::vector<int>> sequencesBySender(const Recorder& recorder, int senders)
{
    std::vector<std::vector<int>> sequences(static_cast<size_t>(senders));
    const std::vector<unsigned char> bytes = recorder.midiReceived();
    size_t at = 0;
    for (int size : recorder.deliverySizes()) {
        EXPECT_LE(size, QMAppMediaDeviceManager::kMidiBlockBytes);
        EXPECT_EQ(size % 3, 0) << "delivery at byte " << at << " cuts a message";
        const std::vector<int> sizes = messageSizes(bytes.data() + at, size);
        EXPECT_FALSE(!sizes.empty() && sizes[0] == -1) << "delivery at byte " << at << " cuts a message";
        at += static_cast<size_t>(size);
    }
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
        const int sender = bytes[i] & 0x0F;
        if (sender < senders)
            sequences[static_cast<size_t>(sender)].push_back(bytes[i + 1] | (bytes[i + 2] << 7));
    }
    return sequences;
}

class MidiThreads : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // A card that does not exist: the default device fails to open and is left out.
        writeAlsaConfig("pcm.!default { type hw card 99 }\n");
        PortAudioSession pa;
        ASSERT_TRUE(pa.ok);
        const int jackIn = findDevice(paJACK, QMAudioDeviceDesc::kDirectionInput);
        const int jackOut = findDevice(paJACK, QMAudioDeviceDesc::kDirectionOutput);
        VELMORA_REQUIRE_JACK(jackOut);
        VELMORA_REQUIRE_JACK(jackIn);
        settings->setIntValue("qm_audio_device_in", jackIn);
        settings->setIntValue("qm_audio_device_out", jackOut);
    }
};

TEST_F(MidiThreads, TwoSendersReachTheInputBlocksWholeAndInTheirOwnOrder)
{
    constexpr int kSenders = 2;
    constexpr int kCount = 4000;
    QMAppMediaDeviceManager manager(settings.get());
    manager.setActive(true);
    Recorder recorder(1 << 20);
    recorder.attach(manager);
    ASSERT_TRUE(manager.openDevices());
    ASSERT_TRUE(manager.isInputStreamOpen());

    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&manager, s] {
            for (int i = 0; i < kCount; ++i) {
                // Far below the queue's bound, so nothing is dropped.
                while (manager.getQueuedMidiByteCount() > 1024)
                    std::this_thread::yield();
                manager.handleIncomingMidiMessage(nullptr, numbered(s, i));
            }
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    ASSERT_TRUE(waitFor([&] { return recorder.midiBytes.load() >= size_t{3} * kSenders * kCount; }));
    manager.closeDevices();

    EXPECT_EQ(manager.getDroppedMidiMessageCount(), 0);
    std::vector<int> expected(kCount);
    for (int i = 0; i < kCount; ++i)
        expected[static_cast<size_t>(i)] = i;
    const auto sequences = sequencesBySender(recorder, kSenders);
    for (int s = 0; s < kSenders; ++s)
        EXPECT_EQ(sequences[static_cast<size_t>(s)], expected) << "sender " << s;
}

TEST_F(MidiThreads, ClosingAndReopeningWhileMidiArrivesNeverCutsAMessage)
{
    constexpr int kSenders = 2;
    QMAppMediaDeviceManager manager(settings.get());
    manager.setActive(true);
    Recorder recorder(1 << 22);
    recorder.attach(manager);
    ASSERT_TRUE(manager.openDevices());

    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; !stop.load() && i < (1 << 14); ++i) {
                manager.handleIncomingMidiMessage(nullptr, numbered(s, i));
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
    }
    for (int cycle = 0; cycle < 10; ++cycle) {
        const size_t before = recorder.midiCalls.load();
        waitFor([&] { return recorder.midiCalls.load() > before + 2; }, 5000);
        manager.closeDevices();
        ASSERT_TRUE(manager.openDevices());
    }
    stop.store(true);
    for (std::thread& sender : senders)
        sender.join();
    manager.closeDevices();

    EXPECT_GT(recorder.midiCalls.load(), 10u);
    // Messages may be forgotten at a close or dropped by a full queue, but never reordered.
    const auto sequences = sequencesBySender(recorder, kSenders);
    for (int s = 0; s < kSenders; ++s) {
        const auto& seen = sequences[static_cast<size_t>(s)];
        EXPECT_FALSE(seen.empty()) << "sender " << s;
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "sender " << s;
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "sender " << s;
    }
}

} // namespace
