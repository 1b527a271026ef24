#pragma once
// Continuing a WAV capture file: a file written earlier (a 16-bit PCM WAV whose data chunk
// ends the file) gets more samples behind its data, and its RIFF and data sizes are
// rewritten; nothing else of it is touched and no second header is written. Message
// thread (reading and making the writer) and the capture's writer thread (writing).

#include <cstdint>
#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

namespace quillmere {

namespace QMWavContinuation {

constexpr int kBitsPerSample = 16;

// Where an existing file keeps what a continuation must change, and what it holds.
struct Existing {
    int channels = 0;
    double rate = 0.0;
    int64_t dataSizeOffset = 0; // the data chunk's size field
    int64_t dataBytes = 0;
};

// Reads the chunks of a WAV file up to its data chunk. The answer is empty when the file
// can be continued (found then says how); else the reason, for a message ("it is
// damaged"). Every size is checked against the file's length before use; the file is
// only read.
juce::String readExisting(const juce::File& file, Existing& found);

// A writer that continues the data of the file readExisting described; the stream (at the
// file's end) becomes the writer's. Samples are 32-bit, of which the upper 16 bits are
// written. The sizes are brought up to date at every flush and when the writer goes.
std::unique_ptr<juce::AudioFormatWriter> makeWriter(std::unique_ptr<juce::FileOutputStream> stream, double rate,
                                                    int channels, const Existing& existing);

} // namespace QMWavContinuation

} // namespace quillmere
