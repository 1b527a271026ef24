#pragma once
// Continuing a WAV capture file: a file written earlier (a 16-bit PCM WAV whose data chunk
// ends the file) gets more samples behind its data, and its RIFF and data sizes are
// rewritten; nothing else of it is touched and no second header is written. A new capture
// is a header alone, continued the same way. Message thread (reading, the header and making
// the writer) and the capture's writer thread (writing).

#include <cstdint>
#include <memory>
#include <vector>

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

// Writes the header of a new capture (JUCE's WAV header for 16-bit samples at rate and
// channels, with no samples yet) into file, which holds nothing yet; every write checked
// and the bytes forced to the disk. Empty when done, else the system's reason.
juce::String writeNewHeader(const juce::File& file, double rate, int channels);

// Continues the data of the file readExisting described: samples go behind the old ones,
// and the RIFF and data sizes are rewritten at every flush and when the writer goes.
// Samples are 32-bit, of which the upper 16 bits are written. The sizes always count what
// the file holds: a write the disk refuses (wholly or in part) ends the writer, and the
// file keeps the whole frames that reached it, its header saying so, so that it plays to
// its end and can be continued. Capture's writer thread (or the message thread).
class Writer : public juce::AudioFormatWriter {
public:
    ~Writer() override;
    bool write(const int** channels, int frames) override;
    bool flush() override;

    // The system's error of the first write that failed (EFBIG for a file whose sizes would
    // no longer fit in 32 bits); 0 while none did.
    int getError() const { return error; }
    // The bytes of sound data the file holds (earlier data included), unsaid ones not yet
    // handed to it left out.
    int64_t getDataBytes() const { return dataBytes; }

private:
    friend std::unique_ptr<Writer> makeWriter(const juce::File&, double, int, const Existing&, int*);
    Writer(int fd, double rate, int channels, const Existing& existing);
    // Hands the frames gathered to the file; false once anything failed.
    bool push();
    bool writeSizes();
    bool failWith(int errorNumber);

    int fd;
    int64_t dataSizeOffset;
    int64_t dataBytes; // in the file
    int error = 0;
    std::vector<uint8_t> pending;
};

// Opens file (as readExisting described it) to be continued; null when it cannot be
// opened, with *errorNumber the system's reason.
std::unique_ptr<Writer> makeWriter(const juce::File& file, double rate, int channels, const Existing& existing,
                                   int* errorNumber);

} // namespace QMWavContinuation

} // namespace quillmere
