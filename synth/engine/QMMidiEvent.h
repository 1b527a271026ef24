#pragma once
// One MIDI channel message as the MIDI manager's tokenizer hands it on: note off, note on
// or control change. A plain value: any thread may make, copy and read tokens, the MIDI
// input thread (a host's audio thread in a plug-in) included; nothing here allocates.
// Channel messages carry no bytes beyond their two data bytes, so a token holds no data
// block of its own.

#include <cstdint>

namespace quillmere {

class QMMidiEvent {
public:
    // Status values of the messages that become tokens (the channel lives apart).
    static constexpr int32_t kNoteOff = 0x80;
    static constexpr int32_t kNoteOn = 0x90;
    static constexpr int32_t kControlChange = 0xB0;
    // Every token is a whole three-byte message.
    static constexpr int32_t kMessageLength = 3;

    QMMidiEvent() = default;
    QMMidiEvent(int32_t statusValue, int32_t channelValue, int32_t first, int32_t second)
        : status(statusValue), channel(channelValue), data1(first), data2(second)
    {
    }
    QMMidiEvent(const QMMidiEvent&) = default;
    QMMidiEvent& operator=(const QMMidiEvent&) = default;
    virtual ~QMMidiEvent();

    bool isControlChange() const { return status == kControlChange; }
    bool isNote() const { return status == kNoteOn || status == kNoteOff; }
    // A note-on of velocity 0 ends a note like a note-off does.
    bool startsNote() const { return status == kNoteOn && data2 > 0; }
    bool endsNote() const { return status == kNoteOff || (status == kNoteOn && data2 <= 0); }

    bool operator==(const QMMidiEvent& other) const
    {
        return status == other.status && channel == other.channel && reserved == other.reserved
               && data1 == other.data1 && data2 == other.data2 && length == other.length;
    }
    bool operator!=(const QMMidiEvent& other) const { return !(*this == other); }

    int32_t status = 0;   // kNoteOff, kNoteOn or kControlChange
    int32_t channel = 0;  // 0 to 15
    int32_t reserved = 0; // always 0
    int32_t data1 = 0;    // the MIDI key or the controller number, 0 to 127
    int32_t data2 = 0;    // the velocity or the controller value, 0 to 127
    int32_t length = kMessageLength;
};

} // namespace quillmere
