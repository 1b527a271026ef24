// MIDI from two driver threads at once while real streams drain the queue, and while the
// message thread closes and reopens the devices: every block carries whole messages only,
// each sender's messages keep their order, and (with the queue never full) none is lost.
//
// The device scan probes each rate of ALSA's null device, and each probe commits the
// largest buffer the device's configuration space allows: 4295 seconds of sound, 1.6 GB at
// 48 kHz and 4 GB at the highest rates. ThreadSanitizer walks its records of every byte of
// such a buffer when it is freed, minutes per scan. Under it, allocations over 2 GB fail
// instead, so the probes of the rates above 48 kHz fail (these tests use none of them).
extern "C" const char* __tsan_default_options()
{
    return "max_allocation_size_mb=2048:allocator_may_return_null=1";
}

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

using MidiThreads = SettingsFixture;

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
