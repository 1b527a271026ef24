// Starts, stops and appends on the message thread while an output thread keeps handing
// blocks to the capture: every file stays one whole WAV whose frames are exactly the
// captures' frames, each capture one unbroken stretch of what the output thread played,
// never a sample of another capture and never a writer left open. Run under
// ThreadSanitizer as well.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "CaptureRig.h"

namespace {

using namespace velmora_capture_test;

using CaptureThreads = CaptureFixture;

TEST_F(CaptureThreads, StartStopAndAppendWhileTheOutputThreadWrites)
{
    SignalSource source(48000 * 600);
    capture->setSource(&SignalSource::audioOut, &source);
    std::atomic<bool> running{true};
    // About real time: 128 frames every 2 ms or so (the writer thread keeps far ahead).
    std::thread output([&] {
        std::vector<float> block(128 * 2);
        while (running.load()) {
            QMWavCapture::captureAudioOutHandler(capture.get(), block.data(), 2, 128);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    struct Take {
        juce::File file;
        std::vector<int64_t> pieces;
    };
    std::vector<Take> takes;
    for (int round = 0; round < 48; ++round) {
        if (round % 12 == 0) {
            takes.push_back({folder.getChildFile("take" + std::to_string(takes.size()) + ".wav"), {}});
            ASSERT_TRUE(startInto(takes.back().file));
        } else {
            ASSERT_TRUE(capture->appendCapture());
        }
        if (round % 4 == 1) {
            // A stop with no block in between, and a second stop that changes nothing.
            capture->stopCapture();
            takes.back().pieces.push_back(capture->getFramesWritten());
            capture->stopCapture();
            continue;
        }
        if (round % 4 != 3) {
            const int64_t wanted = 128 * (1 + round % 5);
            ASSERT_TRUE(velmora_ui_test::waitUntil([&] { return capture->getFramesWritten() >= wanted; }, 60000));
        }
        capture->stopCapture();
        takes.back().pieces.push_back(capture->getFramesWritten());
    }
    running.store(false);
    output.join();

    EXPECT_EQ(capture->getDroppedFrames(), 0);
    for (const Take& take : takes) {
        SCOPED_TRACE(take.file.getFileName().toStdString());
        const WavFile wav = WavFile::read(take.file);
        expectValidWav(wav, 48000, 2);
        int64_t total = 0;
        for (int64_t piece : take.pieces)
            total += piece;
        ASSERT_EQ(wav.frames, total);
        int64_t at = 0;
        int64_t streamEnd = 0;
        for (int64_t piece : take.pieces) {
            if (piece == 0)
                continue;
            const int64_t start = streamPosition(wav, source, at);
            ASSERT_GE(start, streamEnd) << "file frame " << at;
            EXPECT_EQ(mismatches(wav, source, at, piece, start), 0);
            at += piece;
            streamEnd = start + piece;
        }
    }
}

} // namespace
