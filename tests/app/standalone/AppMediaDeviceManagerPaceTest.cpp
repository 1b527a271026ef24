// The two kinds of device the other tests lean on, as the manager's callbacks see them: the
// JACK server's dummy driver calls at the real-time rate of its clock, ALSA's null device
// as fast as the callbacks return. Both are measured over wall-clock time with wide bounds:
// the point is real time against free running, not precision.

#include <chrono>

#include <gtest/gtest.h>

#include "MediaDeviceRig.h"

namespace {

using namespace velmora_device_test;
using Clock = std::chrono::steady_clock;

using DevicePace = SettingsFixture;

TEST_F(DevicePace, JackCallsAtTheRealTimeRateOfItsClock)
{
    int jackIn = -1;
    int jackOut = -1;
    {
        PortAudioSession pa;
        ASSERT_TRUE(pa.ok);
        jackIn = findDevice(paJACK, QMAudioDeviceDesc::kDirectionInput);
        jackOut = findDevice(paJACK, QMAudioDeviceDesc::kDirectionOutput);
    }
    VELMORA_REQUIRE_JACK(jackOut);
    settings->setIntValue("qm_audio_device_in", jackIn);
    settings->setIntValue("qm_audio_device_out", jackOut);
    settings->setIntValue("qm_audioformat_buffersize", 256);
    QMAppMediaDeviceManager manager(settings.get());
    manager.setActive(true);
    Recorder recorder;
    recorder.attach(manager);
    ASSERT_TRUE(manager.openDevices());
    ASSERT_TRUE(manager.isInputStreamOpen());
    ASSERT_TRUE(waitFor([&] { return recorder.outputCalls.load() >= 10 && recorder.inputCalls.load() >= 10; }));

    const auto start = Clock::now();
    const int inputCalls = recorder.inputCalls.load();
    const int outputCalls = recorder.outputCalls.load();
    const long outputFrames = recorder.outputFrames.load();
    waitFor([&] { return Clock::now() - start >= std::chrono::seconds(5); }, 10000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double outputPerSecond = (recorder.outputCalls.load() - outputCalls) / seconds;
    const double inputPerSecond = (recorder.inputCalls.load() - inputCalls) / seconds;
    const double framesPerSecond = (recorder.outputFrames.load() - outputFrames) / seconds;
    manager.closeDevices();

    // 48000 / 256 = 187.5 blocks a second.
    EXPECT_GT(outputPerSecond, 0.5 * 187.5);
    EXPECT_LT(outputPerSecond, 1.5 * 187.5);
    EXPECT_GT(inputPerSecond, 0.5 * 187.5);
    EXPECT_LT(inputPerSecond, 1.5 * 187.5);
    EXPECT_GT(framesPerSecond, 0.5 * 48000.0);
    EXPECT_LT(framesPerSecond, 1.5 * 48000.0);
    RecordProperty("output_blocks_per_second", std::to_string(outputPerSecond));
    RecordProperty("input_blocks_per_second", std::to_string(inputPerSecond));
}

TEST_F(DevicePace, TheNullDeviceRunsFree)
{
    QMAppMediaDeviceManager manager(settings.get());
    manager.setActive(true);
    Recorder recorder;
    recorder.attach(manager);
    ASSERT_TRUE(manager.openDevices());
    const double rate = manager.getOutputFrameRate();
    ASSERT_GT(rate, 0.0);

    // Thirty seconds of audio, well within fifteen: at least twice real time.
    const auto start = Clock::now();
    const long target = static_cast<long>(30.0 * rate);
    ASSERT_TRUE(waitFor([&] { return recorder.outputFrames.load() >= target; }, 60000));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    manager.closeDevices();
    EXPECT_LT(seconds, 15.0);
}

} // namespace
