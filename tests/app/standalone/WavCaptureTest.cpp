// WAV capture: files read back with libsndfile. Blocks handed to the capture as the output
// thread would (every block size, mono and stereo, full scale and beyond), and a known
// signal played through the run's JACK server (real-time paced) captured, appended to and
// stopped and restarted in quick turns; the chooser's answers (replace, add ".wav",
// cancel), appends that cannot continue a file (a damaged one among them: reported, the
// file left as it was), a disk that fills during a capture (told at once, the file whole),
// and the engine's own note in the file.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "CaptureRig.h"
#include "EngineLink.h"
#include "app/standalone/QMWavContinuation.h"

namespace {

using namespace velmora_capture_test;
using quillmere::QMDialogs;

constexpr int kOut = QMAudioDeviceDesc::kDirectionOutput;

using WavCapture = CaptureFixture;

void putLittle32(juce::MemoryBlock& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Where the chunk of that id starts (its id), found by its name in the file's bytes.
size_t chunkAt(const juce::MemoryBlock& bytes, const char* id)
{
    for (size_t at = 12; at + 4 <= bytes.getSize(); ++at)
        if (std::memcmp(static_cast<const char*>(bytes.getData()) + at, id, 4) == 0)
            return at;
    ADD_FAILURE() << "no chunk " << id;
    return 0;
}

void changeFile(const juce::File& file, const std::function<void(juce::MemoryBlock&)>& change)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    change(bytes);
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
}

// ---------------------------------------------------------------------------------------
// The conversion

TEST_F(WavCapture, FullScaleAndBeyondSaturateInsteadOfWrappingAround)
{
    // Expected 16-bit values worked out by hand: x * 2^31 truncated towards zero and
    // saturated, of which the file keeps the upper 16 bits (an arithmetic shift, so values
    // just below zero land one step down).
    struct Row {
        const char* name;
        float in;
        int32_t asInt32;
        int16_t inFile;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Row rows[] = {
        {"silence", 0.0f, 0, 0},
        {"half", 0.5f, 1073741824, 16384},
        {"minus half", -0.5f, -1073741824, -16384},
        {"one step below full scale", 32767.0f / 32768.0f, 2147418112, 32767},
        {"full scale", 1.0f, 2147483647, 32767},
        {"minus full scale", -1.0f, -2147483647 - 1, -32768},
        {"beyond full scale", 1.5f, 2147483647, 32767},
        {"far beyond", 1000.0f, 2147483647, 32767},
        {"beyond minus full scale", -1.5f, -2147483647 - 1, -32768},
        {"far beyond below", -1000.0f, -2147483647 - 1, -32768},
        {"infinity", inf, 2147483647, 32767},
        {"minus infinity", -inf, -2147483647 - 1, -32768},
        {"not a number", std::nanf(""), 0, 0},
        {"a hair below zero", -1.0e-9f, -2, -1},
        {"just under one step", 3.0e-5f, 64424, 0},
        {"one step", 1.0f / 32768.0f, 65536, 1},
    };
    const int count = static_cast<int>(std::size(rows));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(QMWavCapture::toCaptureSample(row.in), row.asInt32);
    }

    // The same values through the whole path, on the left and negated on the right.
    ASSERT_TRUE(startInto(folder.getChildFile("levels.wav")));
    struct Fixed {
        const Row* rows;
        int count;
        static void out(void* context, float* block, int channels, int frames)
        {
            auto* self = static_cast<Fixed*>(context);
            for (int i = 0; i < frames; ++i) {
                block[i * channels] = self->rows[i % self->count].in;
                block[i * channels + 1] = -self->rows[i % self->count].in;
            }
        }
    } fixed{rows, count};
    capture->setSource(&Fixed::out, &fixed);
    std::vector<float> block(static_cast<size_t>(count) * 2);
    QMWavCapture::captureAudioOutHandler(capture.get(), block.data(), 2, count);
    capture->stopCapture();

    const WavFile wav = WavFile::read(folder.getChildFile("levels.wav"));
    expectValidWav(wav, 48000, 2);
    ASSERT_EQ(wav.frames, count);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(wav.sample(i, 0), rows[i].inFile);
        const int32_t negated = QMWavCapture::toCaptureSample(-rows[i].in);
        EXPECT_EQ(wav.sample(i, 1), static_cast<int16_t>(negated >> 16));
    }
    // The negated extremes, by hand: -(1.0) is -32768, -(-1.0) saturates to 32767.
    EXPECT_EQ(wav.sample(4, 1), -32768);
    EXPECT_EQ(wav.sample(5, 1), 32767);
}

TEST_F(WavCapture, BlocksOfEverySizeAreWrittenWholeAndInOrderMonoAsMono)
{
    // 70 frames make chunks of 32, 32 and 6; the others sit around the chunk size.
    const int sizes[] = {1, 31, 32, 33, 70, 256, 1000, 5};
    for (int channels : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        manager->setOutputChannelCount(channels);
        const juce::File file = folder.getChildFile("blocks" + std::to_string(channels) + ".wav");
        ASSERT_TRUE(startInto(file));
        SignalSource source(1 << 16, 3);
        int64_t total = 0;
        for (int round = 0; round < 3; ++round) {
            for (int frames : sizes) {
                play(source, channels, frames);
                total += frames;
            }
        }
        ASSERT_EQ(source.frames.load(), total);
        capture->stopCapture();
        EXPECT_EQ(capture->getFramesWritten(), total);
        EXPECT_EQ(capture->getDroppedFrames(), 0);

        const WavFile wav = WavFile::read(file);
        expectValidWav(wav, 48000, channels);
        ASSERT_EQ(wav.frames, total);
        EXPECT_EQ(mismatches(wav, source, 0, total, 0), 0);
        // Exactly, for the ramp: frame n holds n - 32768.
        for (int64_t n = 0; n < total; ++n)
            ASSERT_EQ(wav.sample(n, 0), static_cast<int16_t>(n % 65536 - 32768)) << "frame " << n;
    }
}

TEST_F(WavCapture, AFullRingDropsWholeChunksAndTheFileKeepsWhatCameBefore)
{
    const juce::File file = folder.getChildFile("full.wav");
    ASSERT_TRUE(startInto(file));
    capture->pauseWriterForTesting(true);
    // Blocks of 1000 frames (chunks of 32, ..., 8) until well past the ring's room.
    const int blocks = QMWavCapture::kRingWords / 1000;
    SignalSource source(static_cast<size_t>(blocks) * 1000);
    for (int i = 0; i < blocks; ++i)
        play(source, 2, 1000);
    capture->stopCapture();
    const int64_t written = capture->getFramesWritten();
    const int64_t dropped = capture->getDroppedFrames();
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(written + dropped, int64_t{blocks} * 1000);

    const WavFile wav = WavFile::read(file);
    expectValidWav(wav, 48000, 2);
    ASSERT_EQ(wav.frames, written);
    // What fitted, in order and unbroken: the stream's first frames.
    EXPECT_EQ(mismatches(wav, source, 0, written, 0), 0);
}

TEST_F(WavCapture, BlocksOutsideACaptureAreRenderedButNotWritten)
{
    SignalSource source(1 << 12);
    std::vector<float> block(64 * 2, 7.0f);
    capture->setSource(&SignalSource::audioOut, &source);
    QMWavCapture::captureAudioOutHandler(capture.get(), block.data(), 2, 64);
    EXPECT_EQ(block[2], rampValue(1)) << "the source fills the device's block";

    // Without a source or an active engine the block is silence, not what it held before.
    QMWavCapture silent(manager.get());
    std::fill(block.begin(), block.end(), 7.0f);
    QMWavCapture::captureAudioOutHandler(&silent, block.data(), 2, 64);
    EXPECT_EQ(std::count(block.begin(), block.end(), 0.0f), 128);

    quillmere::QMRenderEngine inactive;
    silent.setRenderEngine(&inactive);
    std::fill(block.begin(), block.end(), 7.0f);
    QMWavCapture::captureAudioOutHandler(&silent, block.data(), 2, 64);
    EXPECT_EQ(std::count(block.begin(), block.end(), 0.0f), 128);
    EXPECT_FALSE(capture->isCapturing());
    EXPECT_EQ(capture->getFramesWritten(), 0);
}

// ---------------------------------------------------------------------------------------
// Choosing, replacing and continuing files

TEST_F(WavCapture, TheChooserReplacesAnExistingFileAddsWavToABareNameAndCancelStartsNothing)
{
    // Replacing: the old bytes are gone, the new capture alone is in the file.
    const juce::File existing = folder.getChildFile("take.wav");
    ASSERT_TRUE(existing.replaceWithText(juce::String::repeatedString("old take ", 5000)));
    SignalSource source(1 << 12);
    ASSERT_TRUE(startInto(existing));
    ASSERT_EQ(responder.requests.size(), 2u);
    EXPECT_EQ(responder.requests[1].title, QMDialogs::kOverwriteTitle);
    EXPECT_TRUE(responder.requests[1].text.contains(existing.getFullPathName()));
    EXPECT_EQ(responder.requests[0].kind, QMDialogs::Request::Kind::file);
    EXPECT_EQ(responder.requests[0].fileMode, QMDialogs::FileMode::save);
    EXPECT_EQ(responder.requests[0].title, "Choose a destination audio file");
    EXPECT_EQ(responder.requests[0].patterns, "*.wav");
    EXPECT_EQ(responder.requests[0].initialFile, juce::File()) << "no file chosen before";
    play(source, 2, 100);
    capture->stopCapture();
    WavFile wav = WavFile::read(existing);
    expectValidWav(wav, 48000, 2);
    EXPECT_EQ(wav.frames, 100);

    // A bare name gets ".wav"; the chooser starts at the last file.
    const juce::File bare = folder.getChildFile("sub").getChildFile("bare");
    ASSERT_TRUE(startInto(bare));
    EXPECT_EQ(responder.requests.back().initialFile, existing);
    play(source, 2, 40);
    capture->stopCapture();
    EXPECT_FALSE(bare.exists());
    EXPECT_EQ(capture->getLastCaptureFile(), bare.withFileExtension(".wav"));
    wav = WavFile::read(bare.withFileExtension(".wav"));
    expectValidWav(wav, 48000, 2);
    EXPECT_EQ(wav.frames, 40);

    // Cancel: nothing runs, nothing is made, the last file stays.
    EXPECT_FALSE(startInto(juce::File()));
    EXPECT_FALSE(capture->isCapturing());
    EXPECT_EQ(capture->getLastCaptureFile(), bare.withFileExtension(".wav"));

    // Starting while a capture runs closes the running one first.
    ASSERT_TRUE(startInto(folder.getChildFile("first.wav")));
    play(source, 2, 30);
    ASSERT_TRUE(startInto(folder.getChildFile("second.wav")));
    play(source, 2, 20);
    capture->stopCapture();
    EXPECT_EQ(WavFile::read(folder.getChildFile("first.wav")).frames, 30);
    EXPECT_EQ(WavFile::read(folder.getChildFile("second.wav")).frames, 20);
    EXPECT_EQ(responder.unanswered(), 0u);
}

TEST_F(WavCapture, AppendingContinuesTheDataUnderTheOneHeader)
{
    const juce::File file = folder.getChildFile("long.wav");
    SignalSource source(1 << 16);
    ASSERT_TRUE(startInto(file));
    play(source, 2, 1000);
    capture->stopCapture();
    const WavFile before = WavFile::read(file);
    expectValidWav(before, 48000, 2);

    // Three appends with silence between them (blocks that nobody captures).
    int64_t expected = 1000;
    for (int round = 0; round < 3; ++round) {
        play(source, 2, 500); // not captured
        ASSERT_TRUE(capture->appendCapture());
        EXPECT_TRUE(capture->isCapturing());
        EXPECT_TRUE(capture->appendCapture()) << "a second append while capturing changes nothing";
        play(source, 2, 333 + round);
        capture->stopCapture();
        EXPECT_EQ(capture->getFramesWritten(), 333 + round) << "this capture's frames";
        expected += 333 + round;
    }
    const WavFile after = WavFile::read(file);
    expectValidWav(after, 48000, 2);
    ASSERT_EQ(after.frames, expected);
    EXPECT_TRUE(std::equal(before.samples.begin(), before.samples.end(), after.samples.begin()));
    // Each piece is its stretch of the stream: 0..999, then 1500.., skipping 500 each time.
    int64_t fileFrame = 1000;
    int64_t streamFrame = 1500;
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(streamPosition(after, source, fileFrame), streamFrame);
        EXPECT_EQ(mismatches(after, source, fileFrame, 333 + round, streamFrame), 0);
        fileFrame += 333 + round;
        streamFrame += 333 + round + 500;
    }
    EXPECT_EQ(responder.requests.size(), 1u) << "appends ask for nothing";
}

TEST_F(WavCapture, AnAppendThatCannotContinueTheFileIsReportedAndLeavesItAlone)
{
    const juce::File file = folder.getChildFile("kept.wav");
    SignalSource source(1 << 12);
    ASSERT_TRUE(startInto(file));
    play(source, 2, 200);
    capture->stopCapture();
    juce::MemoryBlock original;
    ASSERT_TRUE(file.loadFileAsData(original));

    struct Row {
        const char* name;
        double rate;
        int channels;
        std::function<void(const juce::File&)> change; // done to the file first, may be empty
        const char* reason;                            // part of the report
    };
    const Row rows[] = {
        {"the output's rate changed", 44100.0, 2, {}, "Start a new capture instead"},
        {"the output's channels changed", 48000.0, 1, {}, "Start a new capture instead"},
        {"the file is no WAV any more", 48000.0, 2,
         [](const juce::File& f) { f.replaceWithText("not a wave at all"); }, "it is not a WAV file"},
        {"something follows the data", 48000.0, 2,
         [](const juce::File& f) { f.appendText("LIST"); }, "its sound data does not end the file"},
        {"the data runs past the file's end", 48000.0, 2,
         [](const juce::File& f) {
             juce::MemoryBlock bytes;
             f.loadFileAsData(bytes);
             bytes.setSize(bytes.getSize() - 10);
             f.replaceWithData(bytes.getData(), bytes.getSize());
         },
         "it is damaged"},
        // Players read such files to another length, or out of step; new frames behind
        // them would be lost or garbled.
        {"the RIFF size is not the file's", 48000.0, 2,
         [](const juce::File& f) { changeFile(f, [](juce::MemoryBlock& b) { putLittle32(b, 4, 40); }); },
         "it is damaged"},
        {"half a frame ends the data", 48000.0, 2,
         [](const juce::File& f) {
             changeFile(f, [](juce::MemoryBlock& b) {
                 const size_t data = chunkAt(b, "data");
                 b.append("\x01", 1);
                 putLittle32(b, 4, static_cast<uint32_t>(b.getSize() - 8));
                 putLittle32(b, data + 4, static_cast<uint32_t>(b.getSize() - data - 8));
             });
         },
         "it is damaged"},
        {"frames of another width", 48000.0, 2,
         [](const juce::File& f) {
             changeFile(f, [](juce::MemoryBlock& b) {
                 const size_t format = chunkAt(b, "fmt ");
                 b[format + 8 + 12] = 6; // the block alignment of three channels
             });
         },
         "it is damaged"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(file.replaceWithData(original.getData(), original.getSize()));
        if (row.change)
            row.change(file);
        juce::MemoryBlock changed;
        ASSERT_TRUE(file.loadFileAsData(changed));
        manager->setOutputFrameRate(row.rate);
        manager->setOutputChannelCount(row.channels);
        responder.thenButton(0);
        const size_t asked = responder.requests.size();
        EXPECT_FALSE(capture->appendCapture());
        EXPECT_FALSE(capture->isCapturing());
        ASSERT_EQ(responder.requests.size(), asked + 1);
        const QMDialogs::Request& report = responder.requests.back();
        EXPECT_EQ(report.kind, QMDialogs::Request::Kind::message);
        EXPECT_EQ(report.icon, QMDialogs::Icon::warning);
        EXPECT_TRUE(report.text.startsWith("Error:  ")) << report.text;
        EXPECT_TRUE(report.text.contains(row.reason)) << report.text;
        juce::MemoryBlock now;
        ASSERT_TRUE(file.loadFileAsData(now));
        EXPECT_TRUE(now == changed) << "the file was touched";
        play(source, 2, 50);
    }

    // A file that has gone is made anew; appending without a file asks for one.
    manager->setOutputFrameRate(48000.0);
    manager->setOutputChannelCount(2);
    ASSERT_TRUE(file.deleteFile());
    ASSERT_TRUE(capture->appendCapture());
    play(source, 2, 64);
    capture->stopCapture();
    const WavFile wav = WavFile::read(file);
    expectValidWav(wav, 48000, 2);
    EXPECT_EQ(wav.frames, 64);

    QMWavCapture fresh(manager.get());
    responder.thenFile(folder.getChildFile("asked.wav"));
    fresh.appendCapture();
    EXPECT_TRUE(velmora_ui_test::waitUntil([&] { return fresh.isCapturing(); }));
    EXPECT_EQ(responder.requests.back().kind, QMDialogs::Request::Kind::file);
    fresh.stopCapture();
    EXPECT_TRUE(WavFile::read(folder.getChildFile("asked.wav")).opened);
    EXPECT_EQ(responder.unanswered(), 0u);
}

// A tmpfs of its own mounted on folder (as root), unmounted when it goes; where mounting is
// refused, reason says why.
class SmallDisk {
public:
    SmallDisk(const juce::File& folder, const char* options) : where(folder.getFullPathName().toStdString())
    {
        if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options) == 0)
            mounted = true;
        else
            reason = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + ")";
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(where.c_str(), MNT_DETACH);
    }
    // Fills the disk to its last page and frees spare bytes of it again; the filler file.
    juce::File fill(size_t spare) const
    {
        const juce::File filler = juce::File(where).getChildFile("filler");
        const int fd = ::open(filler.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        std::vector<char> block(4096, 'f');
        off_t written = 0;
        for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;)
            written += n;
        EXPECT_EQ(::ftruncate(fd, written > static_cast<off_t>(spare) ? written - static_cast<off_t>(spare) : 0), 0);
        ::close(fd);
        return filler;
    }
    bool mounted = false;
    std::string reason;

private:
    std::string where;
};

// The disk fills while a capture runs: the capture stops by itself and says at once which
// file and why, before anyone presses Stop. The file keeps every frame that reached the
// disk, in order from the first, and its header counts exactly those, so it plays to its
// end; an append (with room again) continues it under the one header. Three channels make
// frames that a page of the disk cuts in two: such a part of a frame is not kept.
TEST_F(WavCapture, ADiskThatFillsStopsTheCaptureAtOnceAndLeavesAFileThatPlaysToItsEnd)
{
    for (const int channels : {2, 3}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        SmallDisk disk(folder, "size=1m");
        if (!disk.mounted)
            GTEST_SKIP() << disk.reason;
        manager->setOutputChannelCount(channels);
        const juce::File file = folder.getChildFile("take.wav");
        SignalSource source(1 << 20, channels);
        ASSERT_TRUE(startInto(file));
        const size_t asked = responder.requests.size();
        responder.thenButton(0); // the report's OK
        // About a third of a second of room left.
        const juce::File filler = disk.fill(60 * 1024);
        int blocks = 0;
        // Played on, as the device would, until the capture has stopped (far fewer blocks
        // than would fill the disk twice over).
        while (capture->isCapturing() && blocks < 200) {
            play(source, channels, 1000);
            ++blocks;
            velmora_ui_test::pump(5);
        }
        EXPECT_FALSE(capture->isCapturing()) << "the capture ran on into a full disk";
        ASSERT_EQ(responder.requests.size(), asked + 1) << "told once, without Stop";
        const QMDialogs::Request& told = responder.requests.back();
        EXPECT_EQ(told.kind, QMDialogs::Request::Kind::message);
        EXPECT_EQ(told.title, "Audio capture");
        EXPECT_TRUE(told.text.contains("\"" + file.getFullPathName() + "\"")) << told.text;
        EXPECT_TRUE(told.text.contains(std::strerror(ENOSPC))) << told.text;
        capture->stopCapture();
        EXPECT_EQ(responder.requests.size(), asked + 1) << "Stop tells it again";

        const WavFile wav = WavFile::read(file);
        expectValidWav(wav, 48000, channels);
        EXPECT_EQ(wav.length, file.getSize());
        EXPECT_GT(wav.frames, 0);
        EXPECT_EQ(wav.frames, capture->getFramesWritten());
        EXPECT_LT(wav.frames, source.frames.load()) << "the disk took everything";
        EXPECT_EQ(streamPosition(wav, source, 0), 0);
        EXPECT_EQ(mismatches(wav, source, 0, wav.frames, 0), 0);

        // An append takes the file as it is; with room again it continues it.
        quillmere::QMWavContinuation::Existing existing;
        EXPECT_EQ(quillmere::QMWavContinuation::readExisting(file, existing), "");
        ASSERT_TRUE(filler.deleteFile());
        const int64_t skipped = source.frames.load();
        ASSERT_TRUE(capture->appendCapture());
        play(source, channels, 500);
        capture->stopCapture();
        const WavFile after = WavFile::read(file);
        expectValidWav(after, 48000, channels);
        ASSERT_EQ(after.frames, wav.frames + 500);
        EXPECT_EQ(mismatches(after, source, wav.frames, 500, skipped), 0);
        EXPECT_EQ(responder.requests.size(), asked + 1);
        EXPECT_EQ(responder.unanswered(), 0u);
        ASSERT_TRUE(file.deleteFile());
    }
}

TEST_F(WavCapture, AnAnswerAfterTheCaptureWentIsIgnored)
{
    responder.holdAnswers(true);
    auto doomed = std::make_unique<QMWavCapture>(manager.get());
    bool heard = false;
    doomed->startCapture([&heard](bool) { heard = true; });
    doomed.reset();
    QMDialogs::Answer answer;
    answer.file = folder.getChildFile("late.wav");
    responder.answerPending(answer);
    velmora_ui_test::pump(20);
    EXPECT_FALSE(heard);
    EXPECT_FALSE(folder.getChildFile("late.wav").exists());
}

// ---------------------------------------------------------------------------------------
// On the JACK server

class WavCaptureOnJack : public CaptureFixture {
protected:
    // Scans, and opens the JACK server's playback side with the given channels, the
    // capture's handler on it. No input stream.
    int openJack(int channels)
    {
        manager->closeDevices();
        manager->setOutputChannelCount(channels);
        manager->setActive(true);
        const int jack = findDevice(paJACK, kOut);
        if (jack < 0)
            return -1;
        manager->setOutputDeviceIndex(jack);
        manager->scanDevices(); // settles the rate and channels on the JACK device's
        manager->setInputDeviceIndex(-1);
        manager->setAudioOutHandler(&QMWavCapture::captureAudioOutHandler, capture.get());
        return jack;
    }
};

TEST_F(WavCaptureOnJack, AKnownSignalReadsBackWithinOneStepAndAnAppendContinuesIt)
{
    for (int channels : {2, 1}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const int jack = openJack(channels);
        VELMORA_REQUIRE_JACK(jack);
        ASSERT_EQ(manager->getOutputFrameRate(), 48000.0);
        ASSERT_EQ(manager->getOutputChannelCount(), channels);
        SignalSource source(48000 * 120);
        capture->setSource(&SignalSource::audioOut, &source);
        ASSERT_TRUE(manager->openDevices()) << manager->getStreamError(kOut);
        ASSERT_TRUE(waitFor([&] { return source.frames.load() > 4800; }));

        const juce::File file = folder.getChildFile("jack" + std::to_string(channels) + ".wav");
        ASSERT_TRUE(startInto(file));
        ASSERT_TRUE(waitFor([&] { return capture->getFramesWritten() >= 24000; }, 60000));
        capture->stopCapture();
        const int64_t first = capture->getFramesWritten();
        WavFile wav = WavFile::read(file);
        expectValidWav(wav, 48000, channels);
        ASSERT_EQ(wav.frames, first);
        const int64_t start = streamPosition(wav, source, 0);
        ASSERT_GE(start, 0) << "the file's opening is nowhere in the stream";
        EXPECT_EQ(mismatches(wav, source, 0, first, start), 0);
        EXPECT_EQ(source.channelsSeen.load(), channels);

        // A tenth of a second later, appended.
        ASSERT_TRUE(waitFor([&] { return source.frames.load() > start + first + 4800; }, 60000));
        ASSERT_TRUE(capture->appendCapture());
        ASSERT_TRUE(waitFor([&] { return capture->getFramesWritten() >= 12000; }, 60000));
        capture->stopCapture();
        const int64_t second = capture->getFramesWritten();
        manager->closeDevices();

        const WavFile appended = WavFile::read(file);
        expectValidWav(appended, 48000, channels);
        ASSERT_EQ(appended.frames, first + second);
        EXPECT_TRUE(std::equal(wav.samples.begin(), wav.samples.end(), appended.samples.begin()));
        const int64_t later = streamPosition(appended, source, first);
        ASSERT_GE(later, start + first + 4800);
        EXPECT_EQ(mismatches(appended, source, first, second, later), 0);
        EXPECT_EQ(capture->getDroppedFrames(), 0);
    }
}

TEST_F(WavCaptureOnJack, QuickStopsAndRestartsLoseNoWriterAndNoSample)
{
    const int jack = openJack(2);
    VELMORA_REQUIRE_JACK(jack);
    SignalSource source(48000 * 300);
    capture->setSource(&SignalSource::audioOut, &source);
    ASSERT_TRUE(manager->openDevices()) << manager->getStreamError(kOut);
    const juce::File file = folder.getChildFile("quick.wav");
    ASSERT_TRUE(startInto(file));

    // Stop and go again at once, many times; every few turns wait for a block or two,
    // every few others stop again without a single block between.
    std::vector<int64_t> pieces;
    for (int turn = 0; turn < 60; ++turn) {
        if (turn % 3 != 2) {
            ASSERT_TRUE(waitFor([&] { return capture->getFramesWritten() >= 128 * (1 + turn % 4); }, 60000));
        }
        capture->stopCapture();
        pieces.push_back(capture->getFramesWritten());
        ASSERT_TRUE(capture->appendCapture());
    }
    ASSERT_TRUE(waitFor([&] { return capture->getFramesWritten() >= 256; }, 60000));
    capture->stopCapture();
    pieces.push_back(capture->getFramesWritten());
    manager->closeDevices();

    const WavFile wav = WavFile::read(file);
    expectValidWav(wav, 48000, 2);
    int64_t total = 0;
    for (int64_t piece : pieces)
        total += piece;
    ASSERT_EQ(wav.frames, total) << "every capture's frames, each in the one file";
    // Each piece is one unbroken stretch of the stream, later than the one before.
    int64_t at = 0;
    int64_t streamEnd = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i] == 0)
            continue;
        SCOPED_TRACE("piece " + std::to_string(i));
        const int64_t start = streamPosition(wav, source, at);
        ASSERT_GE(start, streamEnd);
        EXPECT_EQ(mismatches(wav, source, at, pieces[i], start), 0);
        at += pieces[i];
        streamEnd = start + pieces[i];
    }
    EXPECT_EQ(capture->getDroppedFrames(), 0);
}

TEST_F(WavCaptureOnJack, TheEnginesNoteIsInTheDeviceBlocksAndInTheFile)
{
    const int jack = openJack(2);
    VELMORA_REQUIRE_JACK(jack);
    EngineLink link(1 << 16);
    link.start(*manager); // the engine in the device's format, MIDI to it
    capture->setRenderEngine(&link.engine);
    manager->setAudioOutHandler(&QMWavCapture::captureAudioOutHandler, capture.get());
    ASSERT_TRUE(manager->openDevices()) << manager->getStreamError(kOut);

    const juce::File file = folder.getChildFile("note.wav");
    ASSERT_TRUE(startInto(file));
    manager->handleIncomingMidiMessage(nullptr, juce::MidiMessage(0x90, 69, 100));
    ASSERT_TRUE(waitFor([&] { return capture->getFramesWritten() >= 48000; }, 60000));
    capture->stopCapture();
    manager->closeDevices();

    const WavFile wav = WavFile::read(file);
    expectValidWav(wav, 48000, 2);
    std::vector<float> left(static_cast<size_t>(wav.frames));
    size_t onset = left.size();
    for (int64_t i = 0; i < wav.frames; ++i) {
        left[static_cast<size_t>(i)] = wav.sample(i, 0) / 32768.0f;
        if (onset == left.size() && wav.sample(i, 0) != 0 && wav.sample(i, 0) != -1)
            onset = static_cast<size_t>(i);
    }
    ASSERT_LT(onset + 2048 + 8192, left.size()) << "no note in the file";
    const size_t from = onset + 2048;
    EXPECT_NEAR(velmora_render_engine_test::zeroCrossingFrequency(left, from, 48000.0), 440.0, 0.5);
    const double at440 = velmora_render_engine_test::dftMagnitude(left, from, 8192, 440.0, 48000.0);
    EXPECT_GT(at440, 0.1);
    EXPECT_LT(velmora_render_engine_test::dftMagnitude(left, from, 8192, 220.0, 48000.0), 0.02 * at440);
    EXPECT_LT(velmora_render_engine_test::dftMagnitude(left, from, 8192, 880.0, 48000.0), 0.02 * at440);
}

} // namespace
