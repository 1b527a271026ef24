// The device manager against real devices (ALSA's null device and an output-only variant,
// and the run's JACK server with its mono input): the seven settings, the scan with its
// probed rates, what a stored device that is gone falls back to, streams that open, fail
// to open or fail to stop, and the MIDI queue handing whole messages to the blocks.

#include <gtest/gtest.h>

#include "MediaDeviceRig.h"

namespace {

using namespace velmora_device_test;
using quillmere::QMAppAudioFormat;

// The standard rates, in probing order.
const std::vector<double> kAllRates = {8000.0,  9600.0,  11025.0, 12000.0, 16000.0, 22050.0, 24000.0,
                                       32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0};

// These directions serve three uses below: they select a PortAudio device in findDevice, they pick
// which stream's message getStreamError returns, and they are compared with the direction stored
// in a scanned description.
constexpr int kIn = QMAudioDeviceDesc::kDirectionInput;
constexpr int kOut = QMAudioDeviceDesc::kDirectionOutput;

// Copies the rates into a standard vector so that one EXPECT_EQ compares length, values and order
// with kAllRates, and gtest can print both lists when they differ.
std::vector<double> ratesOf(const QMAudioDeviceDesc& desc)
{
    return std::vector<double>(desc.rates.begin(), desc.rates.end());
}

// Returns the first description with this name, or null when the scan did not list it. The pointer
// leads into the caller's list, so it must not be used after the manager changes that list, as
// setActive(false) does when it empties both.
const QMAudioDeviceDesc* descNamed(QMVector<QMAudioDeviceDesc>& list, const juce::String& name)
{
    for (const QMAudioDeviceDesc& desc : list)
        if (desc.name == name)
            return &desc;
    return nullptr;
}

// Same search by PortAudio's device index, which is not the position in the list: the input and
// output lists hold different subsets of the devices. The result again points into the list and is
// null when nothing matches.
const QMAudioDeviceDesc* descAt(QMVector<QMAudioDeviceDesc>& list, int deviceIndex)
{
    for (const QMAudioDeviceDesc& desc : list)
        if (desc.deviceIndex == deviceIndex)
            return &desc;
    return nullptr;
}

using DeviceManager = SettingsFixture;

// ---------------------------------------------------------------------------------------
// Settings

TEST_F(DeviceManager, TheSevenSettingsAreReadWithTheirDefaults)
{
    // The expected format lists input rate, output rate, buffer size, input channels and output
    // channels, in that order. Its sixth value is not compared by the loop below.
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, int>> stored;
        QMAppAudioFormat expected;
        int inputDevice;
        int outputDevice;
    };
    // Format values of zero or below are replaced by 44100 Hz, 128 frames and two channels, while
    // device indices come back exactly as stored: 0 stays 0 and -3 stays -3. With no key stored an
    // index is -1. A buffer of one frame is the smallest positive value and is kept.
    const Row rows[] = {
        {"nothing stored", {}, {44100.0, 44100.0, 128, 2, 2, 0}, -1, -1},
        {"zeros",
         {{"qm_audio_device_in", 0},
          {"qm_audio_device_out", 0},
          {"qm_audioformat_framerate_in", 0},
          {"qm_audioformat_framerate_out", 0},
          {"qm_audioformat_buffersize", 0},
          {"qm_audioformat_channel_count_in", 0},
          {"qm_audioformat_channel_count_out", 0}},
         {44100.0, 44100.0, 128, 2, 2, 0},
         0,
         0},
        {"negative",
         {{"qm_audio_device_in", -3},
          {"qm_audio_device_out", -7},
          {"qm_audioformat_framerate_in", -1},
          {"qm_audioformat_framerate_out", -48000},
          {"qm_audioformat_buffersize", -5},
          {"qm_audioformat_channel_count_in", -1},
          {"qm_audioformat_channel_count_out", -2}},
         {44100.0, 44100.0, 128, 2, 2, 0},
         -3,
         -7},
        {"in range",
         {{"qm_audio_device_in", 3},
          {"qm_audio_device_out", 1},
          {"qm_audioformat_framerate_in", 48000},
          {"qm_audioformat_framerate_out", 96000},
          {"qm_audioformat_buffersize", 512},
          {"qm_audioformat_channel_count_in", 1},
          {"qm_audioformat_channel_count_out", 2}},
         {48000.0, 96000.0, 512, 1, 2, 0},
         3,
         1},
        {"buffer of one frame", {{"qm_audioformat_buffersize", 1}}, {44100.0, 44100.0, 1, 2, 2, 0}, -1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A manager writes all seven settings when it is destroyed, so the previous row leaves
        // values behind. The last row stores just the buffer size and expects 44100 Hz for the
        // rest, not the 48000 and 96000 of the row before it.
        settings->getSettingsFile().deleteFile();
        for (const auto& [key, value] : row.stored)
            ASSERT_TRUE(settings->setIntValue(key, value));
        // Created after the row's values are stored, and never activated: a scan would replace
        // indices such as -7 that fit no device, and the test could no longer see the plain stored
        // values.
        QMAppMediaDeviceManager manager(settings.get());
        QMAppAudioFormat format;
        manager.getAudioFormat(&format);
        EXPECT_EQ(format.inputFrameRate, row.expected.inputFrameRate);
        EXPECT_EQ(format.outputFrameRate, row.expected.outputFrameRate);
        EXPECT_EQ(format.bufferSize, row.expected.bufferSize);
        EXPECT_EQ(format.inputChannelCount, row.expected.inputChannelCount);
        EXPECT_EQ(format.outputChannelCount, row.expected.outputChannelCount);
        EXPECT_EQ(manager.getInputDeviceIndex(), row.inputDevice);
        EXPECT_EQ(manager.getOutputDeviceIndex(), row.outputDevice);
        EXPECT_STREQ(manager.getClassName(), "QMAppMediaDeviceManager");
    }
}

// The inner block ends the first manager's life, and its destructor has to run before the settings
// are read. Without setActive there is no scan, so devices 3 and 5 need not exist. Input and
// output values differ in each pair, so a swapped key would show.
TEST_F(DeviceManager, TheDestructorWritesTheSevenSettingsAndTheNextRunReadsThem)
{
    {
        QMAppMediaDeviceManager manager(settings.get());
        manager.setInputDeviceIndex(3);
        manager.setOutputDeviceIndex(5);
        manager.setInputFrameRate(48000.0);
        manager.setOutputFrameRate(96000.0);
        manager.setBufferSize(512);
        manager.setInputChannelCount(1);
        manager.setOutputChannelCount(2);
    }
    EXPECT_EQ(settings->getIntValue("qm_audio_device_in"), 3);
    EXPECT_EQ(settings->getIntValue("qm_audio_device_out"), 5);
    EXPECT_EQ(settings->getIntValue("qm_audioformat_framerate_in"), 48000);
    EXPECT_EQ(settings->getIntValue("qm_audioformat_framerate_out"), 96000);
    EXPECT_EQ(settings->getIntValue("qm_audioformat_buffersize"), 512);
    EXPECT_EQ(settings->getIntValue("qm_audioformat_channel_count_in"), 1);
    EXPECT_EQ(settings->getIntValue("qm_audioformat_channel_count_out"), 2);

    // Built on the same settings object, this manager gets its values from what the first one
    // wrote and shows that writing and reading agree on keys and units: a rate of 48000.0 is
    // stored as the integer 48000 and read back as 48000.0.
    QMAppMediaDeviceManager nextRun(settings.get());
    EXPECT_EQ(nextRun.getInputDeviceIndex(), 3);
    EXPECT_EQ(nextRun.getOutputDeviceIndex(), 5);
    EXPECT_EQ(nextRun.getInputFrameRate(), 48000.0);
    EXPECT_EQ(nextRun.getOutputFrameRate(), 96000.0);
    EXPECT_EQ(nextRun.getBufferSize(), 512);
    EXPECT_EQ(nextRun.getInputChannelCount(), 1);
    EXPECT_EQ(nextRun.getOutputChannelCount(), 2);
}

// ---------------------------------------------------------------------------------------
// Scan

TEST_F(DeviceManager, TheScanProbesEveryRateWithTheDevicesOwnChannelCount)
{
    QMAppMediaDeviceManager manager(settings.get()); // two channels, 44100 Hz configured
    manager.setActive(true);
    // The test asks PortAudio itself about the devices below, which needs the library initialised
    // for as long as the returned device information is read.
    PortAudioSession pa;
    ASSERT_TRUE(pa.ok);

    // For a row with listed set to false the loop checks that the device is missing and goes on,
    // so the two channel numbers of such a row are not read.
    struct Row {
        const char* device;
        int direction;
        bool listed;
        int maxChannels; // -1: as PortAudio reports the device
        int channelCount;
    };
    // The output-only device is the telling case: it must be absent from the input list and
    // present in the output list. The other rows expect two channels because that is the
    // configured count.
    const Row rows[] = {
        {"default", kIn, true, -1, 2},
        {"default", kOut, true, -1, 2},
        {"velmora_out_only", kIn, false, 0, 0},
        {"velmora_out_only", kOut, true, -1, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.device) + (row.direction == kIn ? " input" : " output"));
        auto& list = row.direction == kIn ? manager.getInputDevices() : manager.getOutputDevices();
        const QMAudioDeviceDesc* desc = descNamed(list, row.device);
        if (!row.listed) {
            EXPECT_EQ(desc, nullptr);
            continue;
        }
        ASSERT_NE(desc, nullptr);
        // The index is looked up independently of the manager, so the comparisons below check the
        // scan against PortAudio's own view and not against itself.
        const int index = findAlsaDevice(row.device);
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        EXPECT_EQ(desc->deviceIndex, index);
        EXPECT_EQ(desc->direction, row.direction);
        const int reported = row.direction == kIn ? info->maxInputChannels : info->maxOutputChannels;
        EXPECT_EQ(desc->maxChannels, row.maxChannels >= 0 ? row.maxChannels : reported);
        EXPECT_EQ(desc->channelCount, row.channelCount);
        // The null device accepts all thirteen standard rates, and the vector comparison also
        // fixes their order, which is the probing order.
        EXPECT_EQ(ratesOf(*desc), kAllRates);
        // 44100 is the configured rate and is among the supported ones, so it is chosen, whatever
        // default rate the device reports.
        EXPECT_EQ(desc->chosenRate, 44100);
    }
    // Every device appears once per direction it has.
    for (auto* list : {&manager.getInputDevices(), &manager.getOutputDevices()}) {
        std::vector<int> indices;
        for (const QMAudioDeviceDesc& desc : *list)
            indices.push_back(desc.deviceIndex);
        // adjacent_find sees equal values only when they are neighbours, so the copy is sorted
        // first: 4, 7, 4 becomes 4, 4, 7 and the repeated 4 is found.
        std::sort(indices.begin(), indices.end());
        EXPECT_EQ(std::adjacent_find(indices.begin(), indices.end()), indices.end());
    }
}

// The rule has two steps: a configured rate that the device supports wins, and otherwise the
// device's own default is taken, provided it is a standard rate. The same row value is stored for
// both directions, so both must reach the same result.
TEST_F(DeviceManager, TheChosenRateIsTheConfiguredOneOrElseTheDevicesStandardDefault)
{
    PortAudioSession pa;
    ASSERT_TRUE(pa.ok);
    const int nullDevice = findAlsaDevice("default");
    const double deviceDefault = Pa_GetDeviceInfo(nullDevice)->defaultSampleRate;
    // The fallback row expects the device's default rate, which can be chosen only if it is one of
    // the probed rates. This precondition stops the test early if the machine's device reports
    // some other default.
    ASSERT_NE(std::find(kAllRates.begin(), kAllRates.end(), deviceDefault), kAllRates.end());

    struct Row {
        const char* name;
        int configured;
        double expected;
    };
    // A stored 0 counts as not configured and becomes 44100 before the scan, so the last row ends
    // at 44100. The 50000 row differs: it is a positive value that is kept until the scan finds it
    // in no list of supported rates.
    const Row rows[] = {
        {"44100 supported", 44100, 44100.0},
        {"96000 supported", 96000, 96000.0},
        {"8000 supported", 8000, 8000.0},
        {"192000 supported", 192000, 192000.0},
        {"50000 is no standard rate", 50000, deviceDefault},
        {"nothing stored", 0, 44100.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The previous manager stored its chosen device and rate when it was destroyed. Removing
        // the file makes each row start from the default device, which the index check below
        // relies on.
        settings->getSettingsFile().deleteFile();
        settings->setIntValue("qm_audioformat_framerate_in", row.configured);
        settings->setIntValue("qm_audioformat_framerate_out", row.configured);
        QMAppMediaDeviceManager manager(settings.get());
        manager.setActive(true);
        const QMAudioDeviceDesc* in = descAt(manager.getInputDevices(), nullDevice);
        const QMAudioDeviceDesc* out = descAt(manager.getOutputDevices(), nullDevice);
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(in->chosenRate, static_cast<int>(row.expected));
        EXPECT_EQ(out->chosenRate, static_cast<int>(row.expected));
        // The manager's own frame rates follow the device it has selected, so the two comparisons
        // after this one mean something only if that device is the null device.
        ASSERT_EQ(manager.getInputDeviceIndex(), nullDevice);
        EXPECT_EQ(manager.getInputFrameRate(), row.expected);
        EXPECT_EQ(manager.getOutputFrameRate(), row.expected);
    }
}

TEST_F(DeviceManager, JackOffersOnlyTheServersRateWhichBecomesTheChosenRate)
{
    PortAudioSession pa;
    ASSERT_TRUE(pa.ok);
    const int jackIn = findDevice(paJACK, kIn);
    const int jackOut = findDevice(paJACK, kOut);
    VELMORA_REQUIRE_JACK(jackOut);
    VELMORA_REQUIRE_JACK_MONO_INPUT(jackIn);
    // The JACK devices are stored before the manager is created, because it would otherwise select
    // the default ones. 44100 Hz is stored on purpose as a rate the server does not offer, so that
    // the manager has to replace it.
    settings->setIntValue("qm_audio_device_in", jackIn);
    settings->setIntValue("qm_audio_device_out", jackOut);
    settings->setIntValue("qm_audioformat_framerate_in", 44100);
    settings->setIntValue("qm_audioformat_framerate_out", 44100);
    QMAppMediaDeviceManager manager(settings.get());
    manager.setActive(true);

    // The server runs at 48000 Hz (scripts/test.sh starts it so): no other rate opens.
    // Its capture side is mono: asked for two channels it would support no rate at all;
    // probed with its one channel it supports the server's.
    struct Row {
        const char* name;
        // A reference to the manager's own list, not a copy: descAt returns pointers into it, and
        // the manager must outlive the rows.
        QMVector<QMAudioDeviceDesc>& list;
        int device;
        int channels;
    };
    const Row rows[] = {
        {"input", manager.getInputDevices(), jackIn, 1},
        {"output", manager.getOutputDevices(), jackOut, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QMAudioDeviceDesc* desc = descAt(row.list, row.device);
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(desc->maxChannels, row.channels);
        EXPECT_EQ(desc->channelCount, row.channels);
        EXPECT_EQ(ratesOf(*desc), std::vector<double>{48000.0});
        EXPECT_EQ(desc->chosenRate, 48000);
    }
    EXPECT_EQ(manager.getInputDeviceIndex(), jackIn);
    EXPECT_EQ(manager.getOutputDeviceIndex(), jackOut);
    // The format now holds the selected devices' values in place of the configured ones: 44100
    // became 48000 for both directions, and the two input channels configured by default became
    // one.
    EXPECT_EQ(manager.getInputFrameRate(), 48000.0);
    EXPECT_EQ(manager.getOutputFrameRate(), 48000.0);
    EXPECT_EQ(manager.getInputChannelCount(), 1);
    EXPECT_EQ(manager.getOutputChannelCount(), 2);

    Recorder recorder;
    recorder.attach(manager);
    ASSERT_TRUE(manager.openDevices()) << manager.getStreamError(kIn) << manager.getStreamError(kOut);
    EXPECT_TRUE(manager.isInputStreamOpen());
    EXPECT_TRUE(manager.isOutputStreamOpen());
    ASSERT_TRUE(waitFor([&] { return recorder.inputCalls.load() >= 4 && recorder.outputCalls.load() >= 4; }));
    // Closed before the counters are compared: while blocks still arrive, a frame count and a call
    // count read one after the other could belong to different moments.
    manager.closeDevices();
    EXPECT_EQ(recorder.inputChannels.load(), 1);
    EXPECT_EQ(recorder.outputChannels.load(), 2);
    // No buffer size was stored, so the default of 128 frames applies, and the frames must be an
    // exact multiple of the calls: 4 calls give 512 frames.
    EXPECT_EQ(recorder.inputFrames.load(), 128L * recorder.inputCalls.load());
    EXPECT_EQ(recorder.outputFrames.load(), 128L * recorder.outputCalls.load());
}

// Each direction is judged separately: an index is kept if it names a device that has that
// direction, and is otherwise replaced by PortAudio's default for that direction.
TEST_F(DeviceManager, AStoredDeviceThatNoLongerFitsFallsBackToTheDefault)
{
    PortAudioSession pa;
    ASSERT_TRUE(pa.ok);
    const int outOnly = findAlsaDevice("velmora_out_only");
    ASSERT_GE(outOnly, 0);
    const int defaultIn = Pa_GetDefaultInputDevice();
    const int defaultOut = Pa_GetDefaultOutputDevice();
    ASSERT_GE(defaultIn, 0);
    ASSERT_GE(defaultOut, 0);

    struct Row {
        const char* name;
        int storedIn;
        int storedOut;
        int expectedIn;
        int expectedOut;
    };
    // In the second row the same index is stored twice with different results: as an input it
    // falls back, since the device has no input side, and as an output it stays. The first row
    // relies on the machine having no devices numbered 57 or 91.
    const Row rows[] = {
        {"indices beyond the devices", 57, 91, defaultIn, defaultOut},
        {"an input index naming an output-only device", outOnly, outOnly, defaultIn, outOnly},
        {"nothing stored", -1, -1, defaultIn, defaultOut},
        {"indices that still fit", defaultIn, outOnly, defaultIn, outOnly},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        settings->getSettingsFile().deleteFile();
        settings->setIntValue("qm_audio_device_in", row.storedIn);
        settings->setIntValue("qm_audio_device_out", row.storedOut);
        {
            // This manager lives in a block of its own so that its destructor has written the
            // settings before they are read at the end of the loop.
            QMAppMediaDeviceManager manager(settings.get());
            manager.setActive(true);
            EXPECT_EQ(manager.getInputDeviceIndex(), row.expectedIn);
            EXPECT_EQ(manager.getOutputDeviceIndex(), row.expectedOut);
            // The channels and rate come from the device that is now chosen.
            const QMAudioDeviceDesc* in = descAt(manager.getInputDevices(), row.expectedIn);
            const QMAudioDeviceDesc* out = descAt(manager.getOutputDevices(), row.expectedOut);
            ASSERT_NE(in, nullptr);
            ASSERT_NE(out, nullptr);
            // A fallback must bring the new device's channel count and rate along. Keeping the old
            // format with a new device could ask that device for something it does not support,
            // and openDevices below would then fail.
            EXPECT_EQ(manager.getInputChannelCount(), in->channelCount);
            EXPECT_EQ(manager.getOutputChannelCount(), out->channelCount);
            EXPECT_EQ(manager.getInputFrameRate(), in->chosenRate);
            EXPECT_EQ(manager.getOutputFrameRate(), out->chosenRate);

            Recorder recorder;
            recorder.attach(manager);
            EXPECT_TRUE(manager.openDevices()) << manager.getStreamError(kIn) << manager.getStreamError(kOut);
            EXPECT_TRUE(manager.isInputStreamOpen());
            EXPECT_TRUE(manager.isOutputStreamOpen());
            EXPECT_TRUE(waitFor([&] { return recorder.inputCalls.load() > 4 && recorder.outputCalls.load() > 4; }));
            manager.closeDevices();
        }
        // The next run starts from the device that was used.
        EXPECT_EQ(settings->getIntValue("qm_audio_device_in"), row.expectedIn);
        EXPECT_EQ(settings->getIntValue("qm_audio_device_out"), row.expectedOut);
    }
}

// ---------------------------------------------------------------------------------------
// Streams

TEST_F(DeviceManager, AStreamThatDoesNotOpenIsReportedAndTheOtherDirectionRunsWithItsMidi)
{
    PortAudioSession pa;
    ASSERT_TRUE(pa.ok);
    const int device = findAlsaDevice("default");
    struct Row {
        const char* name;
        // A plain function pointer, which works because the lambdas capture nothing. The device
        // index is therefore handed in as an argument.
        void (*spoil)(QMAppMediaDeviceManager&, int device);
        juce::String expectedText;
    };
    // The two rows fail at different points. In the first the description has no usable rate, and
    // the manager gives its own text. In the second 1000 channels are refused with PortAudio's
    // error text, which is the one expected.
    const Row rows[] = {
        {"the input device has no rate",
         [](QMAppMediaDeviceManager& m, int device) {
             // getInputDevices gives access to the manager's own list, so the change made here is
             // what openDevices later sees.
             for (QMAudioDeviceDesc& desc : m.getInputDevices())
                 if (desc.deviceIndex == device)
                     desc.chosenRate = -1;
         },
         "supports none of the standard frame rates"},
        {"more channels asked than the input has",
         [](QMAppMediaDeviceManager& m, int) { m.setInputChannelCount(1000); },
         Pa_GetErrorText(paInvalidChannelCount)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        settings->getSettingsFile().deleteFile();
        QMAppMediaDeviceManager manager(settings.get());
        manager.setActive(true);
        ASSERT_EQ(manager.getInputDeviceIndex(), device);
        // This has to come after setActive, because the scan sets the chosen rates and channel
        // counts and would undo the change, and before openDevices, which uses them.
        row.spoil(manager, device);
        Recorder recorder;
        recorder.attach(manager);
        // False means that at least one direction failed, not that nothing runs: the output stream
        // is open and delivers blocks below. A caller that needs to know which one failed asks
        // isInputStreamOpen, isOutputStreamOpen or getStreamError.
        EXPECT_FALSE(manager.openDevices());
        EXPECT_FALSE(manager.isInputStreamOpen());
        EXPECT_TRUE(manager.getStreamError(kIn).contains(row.expectedText)) << manager.getStreamError(kIn);
        EXPECT_TRUE(manager.getStreamError(kIn).contains("\"default\"")) << manager.getStreamError(kIn);
        EXPECT_TRUE(manager.isOutputStreamOpen());
        EXPECT_EQ(manager.getStreamError(kOut), "");
        ASSERT_TRUE(waitFor([&] { return recorder.outputCalls.load() >= 10; }));

        // The output's blocks carry the MIDI now.
        manager.handleIncomingMidiMessage(nullptr, juce::MidiMessage(0x90, 60, 100));
        ASSERT_TRUE(waitFor([&] { return recorder.midiCalls.load() >= 1; }));
        manager.closeDevices();
        EXPECT_EQ(recorder.midiReceived(), (std::vector<unsigned char>{0x90, 60, 100}));
        // Equal thread identities show that the MIDI was handed over by the output stream's
        // callback and not by the thread that called handleIncomingMidiMessage.
        EXPECT_EQ(recorder.midiThread.load(), recorder.outputThread.load());
        EXPECT_EQ(recorder.inputCalls.load(), 0);
    }
}

// Replacement calls that make a stop fail on a real stream.
struct FailingStop {
    // The replacement calls are plain functions that receive nothing but the stream, so their
    // counters and the answer to give are static. They are shared by all rows and have to be set
    // again before each use.
    static inline std::atomic<int> stops{0};
    static inline std::atomic<int> polls{0};
    static inline std::atomic<int> closes{0};
    // Follows the convention of Pa_IsStreamActive: 1 for an active stream, 0 for one that has
    // stopped, and a negative value for an error.
    static inline PaError activeAnswer = 1;

    // Reports failure without calling Pa_StopStream, so the real stream keeps running and its
    // callbacks keep coming until it is closed.
    static PaError stop(PaStream*)
    {
        stops.fetch_add(1);
        return paInternalError;
    }
    static PaError isActive(PaStream*)
    {
        polls.fetch_add(1);
        return activeAnswer;
    }
    // Unlike the other two replacements this one does the real work after counting. Without it the
    // stream would stay open and go on calling into the manager.
    static PaError close(PaStream* stream)
    {
        closes.fetch_add(1);
        return Pa_CloseStream(stream);
    }
};

TEST_F(DeviceManager, AStopThatFailsWaitsABoundedTimeThenClosesAnyway)
{
    struct Row {
        const char* name;
        PaError activeAnswer;
        bool waits;
    };
    // An answer of 1 keeps the manager polling until its time limit. paBadStreamPtr is an error,
    // from which no later stop can be expected, so a single poll ends the wait.
    const Row rows[] = {
        {"the stream stays active", 1, true},
        {"the stream's state is unknown", paBadStreamPtr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMAppMediaDeviceManager manager(settings.get());
        manager.setActive(true);
        Recorder recorder;
        recorder.attach(manager);
        ASSERT_TRUE(manager.openDevices());
        // Both streams must be running before the stop is made to fail, so that the block counts
        // compared at the end have something to show.
        ASSERT_TRUE(waitFor([&] { return recorder.inputCalls.load() > 4 && recorder.outputCalls.load() > 4; }));

        FailingStop::stops = 0;
        FailingStop::polls = 0;
        FailingStop::closes = 0;
        FailingStop::activeAnswer = row.activeAnswer;
        QMStreamEndCalls calls;
        calls.stop = &FailingStop::stop;
        calls.isActive = &FailingStop::isActive;
        calls.close = &FailingStop::close;
        // Installed after opening and before closing, so these calls see the end of two streams
        // that were opened normally.
        manager.setStreamEndCallsForTesting(calls);
        manager.closeDevices();

        // One stop and one close for each of the two streams. The failed stop neither leads to a
        // second attempt nor prevents the close.
        EXPECT_EQ(FailingStop::stops.load(), 2);
        EXPECT_EQ(FailingStop::closes.load(), 2);
        if (row.waits)
            EXPECT_GT(FailingStop::polls.load(), 2); // polled, per stream, until the bound
        else
            EXPECT_EQ(FailingStop::polls.load(), 2); // nothing to wait for
        EXPECT_FALSE(manager.isInputStreamOpen());
        EXPECT_FALSE(manager.isOutputStreamOpen());
        // The message is still there after the streams have been closed, so the caller can read
        // the reason once closeDevices has returned.
        EXPECT_TRUE(manager.getStreamError(kOut).contains("did not stop")) << manager.getStreamError(kOut);
        EXPECT_TRUE(manager.getStreamError(kIn).contains("did not stop")) << manager.getStreamError(kIn);

        // Closed for real: no block comes any more.
        const int inputCalls = recorder.inputCalls.load();
        // Both counts are taken after closeDevices has returned. The null device calls as fast as
        // the callbacks return, so a stream that was still alive would raise them during the pump.
        const int outputCalls = recorder.outputCalls.load();
        velmora_ui_test::pump(100);
        EXPECT_EQ(recorder.inputCalls.load(), inputCalls);
        EXPECT_EQ(recorder.outputCalls.load(), outputCalls);
        // The default calls are put back before the manager goes out of scope, so its destruction
        // does not run through the failing ones.
        manager.setStreamEndCallsForTesting(QMStreamEndCalls());
    }
}

TEST_F(DeviceManager, OpeningAgainAndTheResetCommandReopenBothStreams)
{
    QMAppMediaDeviceManager manager(settings.get());
    manager.setActive(true);
    Recorder recorder;
    recorder.attach(manager);
    ASSERT_TRUE(manager.openDevices());
    ASSERT_TRUE(manager.openDevices()); // closes what runs first
    // This is the manager's own reset command, which leaves both streams open again. It has
    // nothing to do with the unique_ptr reset in the MidiQueue fixture.
    manager.reset();
    EXPECT_TRUE(manager.isInputStreamOpen());
    EXPECT_TRUE(manager.isOutputStreamOpen());
    // The recorder keeps counting across reopenings, so new blocks are measured from here. Waiting
    // for a fixed total could be satisfied by blocks from before the reset.
    const int before = recorder.outputCalls.load();
    ASSERT_TRUE(waitFor([&] { return recorder.outputCalls.load() > before + 4; }));
    // Deactivating does more than closeDevices: besides closing the streams it empties both device
    // lists, so pointers to descriptions taken earlier are no longer valid.
    manager.setActive(false);
    EXPECT_FALSE(manager.isStarted());
    EXPECT_FALSE(manager.isOutputStreamOpen());
    EXPECT_EQ(manager.getInputDevices().count(), 0);
    EXPECT_EQ(manager.getOutputDevices().count(), 0);
    // No system MIDI ports on a machine without a sequencer; with one, each would be open.
    EXPECT_EQ(manager.getMidiInputCount(), 0);
}

// The call made before a recorder is attached must neither crash nor be counted, which is why two
// of the three requests are expected.
TEST_F(DeviceManager, TheFormatChangedPairIsCalledOnRequest)
{
    QMAppMediaDeviceManager manager(settings.get());
    manager.notifyFormatChanged(); // no pair: nothing happens
    Recorder recorder;
    recorder.attach(manager);
    manager.notifyFormatChanged();
    manager.notifyFormatChanged();
    EXPECT_EQ(recorder.formatCalls.load(), 2);
}

// ---------------------------------------------------------------------------------------
// The MIDI queue, drained by blocks of the output callback called here directly (no
// stream: devices opened without a scan open none, and then the output blocks carry MIDI).

class MidiQueue : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        manager = std::make_unique<QMAppMediaDeviceManager>(settings.get());
        recorder.attach(*manager);
        // Called without setActive, so no device is known and no stream opens, yet the manager
        // counts as open and its output callback does its work. The tests can then decide exactly
        // when a block happens.
        manager->openDevices();
    }
    void TearDown() override
    {
        // Destroys the manager, whose destructor writes to the settings, while the settings still
        // exist. It also has to go before the recorder it calls: as the member declared later, the
        // recorder would otherwise be destroyed first.
        manager.reset();
        SettingsFixture::TearDown();
    }

    // Puts a message into the queue as a MIDI input would. The accepted list is the test's own
    // expectation: the bytes are added whether or not the queue took them, so a message meant to
    // be dropped is sent without it.
    void send(const juce::MidiMessage& message, std::vector<unsigned char>* accepted = nullptr)
    {
        manager->handleIncomingMidiMessage(nullptr, message);
        if (accepted != nullptr)
            appendBytes(*accepted, message);
    }
    // One output block.
    void block()
    {
        // Room for 64 frames of two interleaved channels, the default output channel count, which
        // the fixture does not change.
        float buffer[64 * 2];
        // Called with PortAudio's callback arguments. The last one is the user data, through which
        // the static function finds its manager. It runs on the test's thread, so any delivery is
        // complete when it returns.
        QMAppMediaDeviceManager::outputStreamCallback(nullptr, buffer, 64, nullptr, 0, manager.get());
    }
    // Blocks until the queue is empty (at most 100).
    void drain()
    {
        // The limit keeps a queue that never empties from hanging the test. A full queue needs far
        // fewer blocks: 2048 bytes of notes take nine.
        for (int i = 0; i < 100 && manager->getQueuedMidiByteCount() > 0; ++i)
            block();
    }
    // Each delivery holds whole messages only.
    void expectWholeDeliveries()
    {
        // The recorder keeps all bytes in one run and the size of each delivery beside it. Walking
        // through the sizes cuts the run back into deliveries: sizes 255 and 45 cover bytes 0 to
        // 254 and 255 to 299.
        const std::vector<unsigned char> bytes = recorder.midiReceived();
        size_t at = 0;
        for (int size : recorder.deliverySizes()) {
            EXPECT_LE(size, QMAppMediaDeviceManager::kMidiBlockBytes);
            const std::vector<int> sizes = messageSizes(bytes.data() + at, size);
            EXPECT_FALSE(!sizes.empty() && sizes[0] == -1) << "delivery at byte " << at << " cuts a message";
            at += static_cast<size_t>(size);
        }
        EXPECT_EQ(recorder.badBufferCounts.load(), 0);
    }

    std::unique_ptr<QMAppMediaDeviceManager> manager;
    Recorder recorder;
};

TEST_F(MidiQueue, ABurstOf300BytesArrivesInWholeMessagesOverTwoBlocks)
{
    std::vector<unsigned char> sent;
    // A hundred notes of three bytes make 300. A block takes at most 256 bytes, and the 86th note
    // would bring it to 258, so 85 notes go first and the other 15, or 45 bytes, follow.
    for (int i = 0; i < 100; ++i)
        send(juce::MidiMessage(0x90, i, 1 + i), &sent);
    block();
    EXPECT_EQ(recorder.deliverySizes(), std::vector<int>{255}); // 85 notes; the 86th waits
    block();
    EXPECT_EQ(recorder.deliverySizes(), (std::vector<int>{255, 45}));
    block();
    // With an empty queue the MIDI callback is not called at all, so the count stays at two after
    // the third block.
    EXPECT_EQ(recorder.midiCalls.load(), 2u); // nothing more to hand on
    EXPECT_EQ(recorder.midiReceived(), sent);
    EXPECT_EQ(manager->getDroppedMidiMessageCount(), 0);
    expectWholeDeliveries();
}

TEST_F(MidiQueue, MessagesOfEverySizeAreTakenWholeInArrivalOrder)
{
    std::vector<unsigned char> sent;
    send(sysex(200), &sent);
    send(juce::MidiMessage(0x91, 64, 90), &sent);
    send(sysex(100, 0x22), &sent);
    send(juce::MidiMessage(0xC2, 5), &sent);   // program change, two bytes
    send(juce::MidiMessage(0xF8), &sent);      // clock, one byte
    send(sysex(256, 0x33), &sent);             // exactly one block
    send(juce::MidiMessage(0x82, 64, 0), &sent);
    // Four blocks are enough for these messages. The fifth finds the queue empty and must add no
    // entry to the delivery sizes.
    for (int i = 0; i < 5; ++i)
        block();
    // 200 + 3 (the 100 would pass 256); 100 + 2 + 1 (the 256 would); 256; 3.
    EXPECT_EQ(recorder.deliverySizes(), (std::vector<int>{203, 103, 256, 3}));
    EXPECT_EQ(recorder.midiReceived(), sent);
    expectWholeDeliveries();
}

TEST_F(MidiQueue, OnlyAFullQueueDropsMessagesWholeAndCountsThem)
{
    std::vector<unsigned char> accepted;
    for (int i = 0; i < 682; ++i) // 2046 bytes
        send(juce::MidiMessage(0x90 | (i % 16), i % 128, 1 + i % 127), &accepted);
    send(juce::MidiMessage(0x80, 1, 0));         // 3 more bytes would pass 2048: dropped
    EXPECT_EQ(manager->getDroppedMidiMessageCount(), 1);
    // A dropped message does not close the queue to later ones: after the three-byte message was
    // refused at 2046 bytes, this two-byte one still fits and fills it to 2048.
    send(juce::MidiMessage(0xC0, 9), &accepted); // 2 fit exactly
    send(juce::MidiMessage(0xFE));               // the queue is full: dropped
    EXPECT_EQ(manager->getDroppedMidiMessageCount(), 2);
    EXPECT_EQ(manager->getQueuedMidiByteCount(), QMAppMediaDeviceManager::kMidiQueueCapacity);

    drain();
    // 85 notes a block: eight blocks of 680 notes, then 2 notes and the program change.
    std::vector<int> expected(8, 255);
    expected.push_back(8);
    EXPECT_EQ(recorder.deliverySizes(), expected);
    // The two refused messages were not added to the accepted list, so equality shows that no part
    // of them got into the queue.
    EXPECT_EQ(recorder.midiReceived(), accepted);
    expectWholeDeliveries();

    // Room again: nothing more is dropped.
    send(juce::MidiMessage(0x90, 60, 1));
    // The count is a running total that draining does not reset, so it stays at 2.
    EXPECT_EQ(manager->getDroppedMidiMessageCount(), 2);
}

TEST_F(MidiQueue, AMessageLongerThanABlockIsDroppedWholeAndCounted)
{
    std::vector<unsigned char> accepted;
    send(juce::MidiMessage(0x90, 60, 100), &accepted);
    send(sysex(257));
    send(juce::MidiMessage(0x80, 60, 0), &accepted);
    // Read before any block has run: the message is refused on arrival, although the queue is
    // almost empty, because 257 bytes could never fit into one block. The messages around it are
    // kept and share one delivery of 6 bytes.
    EXPECT_EQ(manager->getDroppedMidiMessageCount(), 1);
    block();
    EXPECT_EQ(recorder.deliverySizes(), std::vector<int>{6});
    EXPECT_EQ(recorder.midiReceived(), accepted);
}

TEST_F(MidiQueue, ClosingForgetsWhatNoStreamTookAndTheOutputPlaysSilenceWhileClosed)
{
    send(juce::MidiMessage(0x90, 60, 100));
    manager->closeDevices();
    // Bytes left over from a closed stream must not reach the next one, where a note would sound
    // late.
    EXPECT_EQ(manager->getQueuedMidiByteCount(), 0);

    // Filled with a value different from the 0.25 expected at the end, so a callback that left the
    // buffer untouched would be noticed.
    std::vector<float> buffer(64 * 2, 0.5f);
    QMAppMediaDeviceManager::outputStreamCallback(nullptr, buffer.data(), 64, nullptr, 0, manager.get());
    // The manager's callback may be called while the devices are closed, but it does not pass the
    // block on to the attached output callback.
    EXPECT_EQ(recorder.outputCalls.load(), 0);
    EXPECT_EQ(recorder.midiCalls.load(), 0u);

    manager->openDevices();
    QMAppMediaDeviceManager::outputStreamCallback(nullptr, buffer.data(), 64, nullptr, 0, manager.get());
    // Opening again is enough to bring the attached callbacks back: the recorder was not attached
    // a second time.
    EXPECT_EQ(recorder.outputCalls.load(), 1);
    EXPECT_EQ(buffer[0], 0.25f);
}

// ---------------------------------------------------------------------------------------
// MIDI through real streams: with an input stream, its blocks carry the MIDI.

TEST_F(DeviceManager, WithAnInputStreamItsBlocksCarryEveryMessageWholeAndInOrder)
{
    QMAppMediaDeviceManager manager(settings.get());
    manager.setActive(true);
    Recorder recorder(1 << 20);
    recorder.attach(manager);
    ASSERT_TRUE(manager.openDevices());
    ASSERT_TRUE(waitFor([&] { return recorder.inputCalls.load() > 4; }));

    std::vector<unsigned char> sent;
    // The three kinds vary the message length. The test for 50 comes first, so 350, which 7 also
    // divides, is a sysex. The longest is requested with 3 + 150 = 153, well under the block
    // limit, so none is refused for its length.
    for (int i = 0; i < 3000; ++i) {
        juce::MidiMessage message = i % 50 == 0 ? sysex(3 + i % 200, static_cast<unsigned char>(i % 100))
                                    : i % 7 == 0 ? juce::MidiMessage(0xD0 | (i % 16), i % 128)
                                                 : juce::MidiMessage(0x90 | (i % 16), i % 128, i % 127);
        // Like a player far slower than the blocks: the queue never fills.
        ASSERT_TRUE(waitFor([&] { return manager.getQueuedMidiByteCount() < 1024; }));
        // The wait above leaves at most 1023 bytes queued, and the longest message adds 153, which
        // makes 1176 of 2048. That margin is why no drop is expected below.
        manager.handleIncomingMidiMessage(nullptr, message);
        appendBytes(sent, message);
    }
    // Everything must have arrived before closing, because closeDevices discards what is still
    // queued.
    ASSERT_TRUE(waitFor([&] { return recorder.midiBytes.load() >= sent.size(); }));
    manager.closeDevices();

    EXPECT_EQ(manager.getDroppedMidiMessageCount(), 0);
    EXPECT_EQ(recorder.midiReceived(), sent);
    // When both streams are open the input's blocks take the MIDI, and the output's blocks take
    // over only if there is no input stream.
    EXPECT_EQ(recorder.midiThread.load(), recorder.inputThread.load());
    const std::vector<unsigned char> bytes = recorder.midiReceived();
    size_t at = 0;
    for (int size : recorder.deliverySizes()) {
        // These checks end the test at the first bad delivery, since one cut message would make
        // the following deliveries look wrong as well.
        ASSERT_LE(size, 256);
        const std::vector<int> sizes = messageSizes(bytes.data() + at, size);
        ASSERT_FALSE(!sizes.empty() && sizes[0] == -1) << "delivery at byte " << at << " cuts a message";
        at += static_cast<size_t>(size);
    }
}

} // namespace
