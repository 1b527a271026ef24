// The run log switches on once per process and never off, so this program owns its
// process: the "off" test runs first, before anything enables logging.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "foundation/QMLog.h"
#include "support/AllocationCounter.h"
#include "support/TestSupport.h"

using namespace quillmere;

namespace {

bool fileExists(const char* path)
{
    struct stat info {};
    // stat also succeeds for a folder, so any kind of entry under that name counts as existing.
    return stat(path, &info) == 0;
}

} // namespace

TEST(RunLog, OffByDefaultWritesNothingAndCreatesNoFile)
{
    // The log's name is relative, so a new, empty working folder makes sure that a qm_log.txt
    // found afterwards was created by this test.
    const std::string folder = velmora_test::makeTempFolder();
    ASSERT_EQ(chdir(folder.c_str()), 0);
    ASSERT_FALSE(isLoggingEnabled());
    logMessage("ERROR", "f", "x %d", 5);
    EXPECT_FALSE(fileExists("qm_log.txt"));
}

TEST(RunLog, FallsBackToStandardOutputWhenTheFileCannotBeOpened)
{
    const std::string folder = velmora_test::makeTempFolder();
    ASSERT_EQ(chdir(folder.c_str()), 0);
    // A folder in the file's place makes opening it for writing fail, even for root.
    ASSERT_EQ(mkdir("qm_log.txt", 0700), 0);
    // Capturing starts before logging is enabled, so the exact comparison below would also show
    // anything that enabling itself printed to standard output.
    testing::internal::CaptureStdout();
    enableLogging();
    logMessage("LOAD", "quillmere::Loader::load", "fell back %d", 7);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[LOAD] quillmere::Loader::load fell back 7\n");
}

// One logMessage call and the exact bytes it must produce. function and format may be null. The
// rows are used twice, for lines written directly and for lines queued by a real-time thread,
// which must look the same.
struct LineCase {
    const char* name;
    const char* category;
    const char* function;
    const char* format;
    const char* expected;
};

// Without a function name the category goes too: "ERROR" with an empty name gives just "abc". With
// a name but no message, the space that ends the header stays before the newline.
const LineCase kLineCases[] = {
    {"header and message", "ERROR", "f", "x %d", "[ERROR] f x 5\n"},
    {"no function name drops the header", "ERROR", "", "abc", "abc\n"},
    {"null function name drops the header", "MIDI", nullptr, "abc", "abc\n"},
    {"empty format writes a bare newline", "LOAD", "g", "", "[LOAD] g \n"},
    {"null format writes a bare newline", "LOAD", "g", nullptr, "[LOAD] g \n"},
};

// The cases hand over the format itself, empty and null ones included.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
void logCase(const LineCase& c)
{
    // The null test has to come first, since building a std::string from a null pointer is
    // undefined. The value 5 is passed only to a format that has a conversion to take it, which is
    // where the 5 in the expected text comes from.
    if (c.format != nullptr && std::string(c.format).find('%') != std::string::npos)
        logMessage(c.category, c.function, c.format, 5);
    else
        logMessage(c.category, c.function, c.format);
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

TEST(RunLog, LineFormats)
{
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.name);
        // Restarted for each row, so the log holds that row's line and nothing from the one
        // before.
        velmora_test::startLogCapture();
        logCase(c);
        EXPECT_EQ(velmora_test::capturedLog(), c.expected);
    }
}

// The limit applies to the formatted message alone. The header "[CONTROL] h " and the newline come
// on top of the 2047 characters.
TEST(RunLog, LongMessagesAreCutTo2047Characters)
{
    velmora_test::startLogCapture();
    const std::string longText(5000, 'q');
    logMessage("CONTROL", "h", "%s", longText.c_str());
    EXPECT_EQ(velmora_test::capturedLog(), "[CONTROL] h " + std::string(2047, 'q') + "\n");
}

TEST(RunLog, EnablingAgainStartsAFreshFile)
{
    velmora_test::startLogCapture();
    logMessage("ERROR", "f", "first");
    velmora_test::startLogCapture();
    logMessage("ERROR", "f", "second");
    EXPECT_EQ(velmora_test::capturedLog(), "[ERROR] f second\n");
}

// The function name has 11 + 3000 + 3 = 3014 characters, more than the message limit, and is still
// written in full, while the 2100 characters of the message are cut to 2047.
TEST(RunLog, LongFunctionNamesAreWrittenWhole)
{
    velmora_test::startLogCapture();
    const std::string function = "quillmere::" + std::string(3000, 'n') + "::f";
    const std::string message(2100, 'm');
    logMessage("ERROR", function.c_str(), "%s", message.c_str());
    EXPECT_EQ(velmora_test::capturedLog(), "[ERROR] " + function + " " + std::string(2047, 'm') + "\n");
}

// ---- lines of real-time threads ------------------------------------------------------------

// Runs body on a thread of its own, marked real-time, and waits for it.
template <class Body>
void onMarkedThread(Body body)
{
    // The mark belongs to the thread that creates the scope object, so the object is made inside
    // the new thread. Joining lets the caller read what body wrote to captured variables, and
    // guarantees that its lines are queued before the test goes on.
    std::thread thread([&] {
        const QMRealTimeThreadScope realTime;
        body();
    });
    thread.join();
}

TEST(RunLogRealTime, TheMarkerHoldsForItsScopeAndNests)
{
    EXPECT_FALSE(isRealTimeThread());
    {
        const QMRealTimeThreadScope outer;
        EXPECT_TRUE(isRealTimeThread());
        {
            const QMRealTimeThreadScope inner;
            EXPECT_TRUE(isRealTimeThread());
        }
        EXPECT_TRUE(isRealTimeThread()) << "the inner scope's end keeps the outer mark";
        // Starts as true, so the check fails unless the other thread really stored a false.
        bool otherThreadMarked = true;
        std::thread other([&] { otherThreadMarked = isRealTimeThread(); });
        other.join();
        EXPECT_FALSE(otherThreadMarked) << "the mark is the thread's own";
    }
    EXPECT_FALSE(isRealTimeThread());
}

TEST(RunLogRealTime, LinesOfAMarkedThreadWaitForAFlushAndKeepTheirOrderAndFormat)
{
    velmora_test::startLogCapture();
    std::string expected;
    // Each expected line is added right beside the call that logs it, so both follow the same
    // order. The main thread reads the string only after the join.
    onMarkedThread([&] {
        for (const LineCase& c : kLineCases) {
            logCase(c);
            expected += c.expected;
        }
        for (int i = 0; i < 50; ++i) {
            logMessage("MIDI", "quillmere::QMMidiManager::tokenizeMidiData", "token NOTE_ON %d vel %d, chan %d", i, 100,
                       i % 16);
            expected += "[MIDI] quillmere::QMMidiManager::tokenizeMidiData token NOTE_ON " + std::to_string(i)
                        + " vel 100, chan " + std::to_string(i % 16) + "\n";
        }
        // Lines longer than a slot keep their first 255 bytes and the newline, whether the
        // message or the header runs over.
        const std::string longText(5000, 'q');
        // The slot limit covers header and message together: "[CONTROL] h " takes 12 of the 255
        // bytes, which leaves room for 243 characters of the text.
        logMessage("CONTROL", "h", "%s", longText.c_str());
        expected += "[CONTROL] h " + std::string(255 - 12, 'q') + "\n";
        const std::string function = "quillmere::" + std::string(3000, 'n') + "::f";
        // The header alone is longer than 255 bytes, so nothing of the message "lost" can appear
        // in the expected line.
        logMessage("ERROR", function.c_str(), "lost");
        expected += ("[ERROR] " + function).substr(0, 255) + "\n";
    });
    EXPECT_EQ(velmora_test::capturedLog(), "") << "a marked thread never writes the file itself";
    flushLog();
    EXPECT_EQ(velmora_test::capturedLog(), expected);
    flushLog();
    EXPECT_EQ(velmora_test::capturedLog(), expected) << "a line is written once";
}

TEST(RunLogRealTime, AnUnmarkedLineComesAfterTheQueuedOnes)
{
    velmora_test::startLogCapture();
    onMarkedThread([] {
        logMessage("MIDI", "f", "first");
        logMessage("MIDI", "f", "second");
    });
    // No flushLog call is needed here: a line from an unmarked thread first writes out what is
    // queued, and then itself.
    logMessage("LOAD", "g", "third");
    EXPECT_EQ(velmora_test::capturedLog(), "[MIDI] f first\n[MIDI] f second\n[LOAD] g third\n");
}

TEST(RunLogRealTime, AFlushOnAMarkedThreadWritesNothing)
{
    velmora_test::startLogCapture();
    onMarkedThread([] {
        logMessage("MIDI", "f", "queued");
        flushLog();
    });
    EXPECT_EQ(velmora_test::capturedLog(), "");
    // Called from the unmarked main thread, this one does write, which also shows that the refused
    // flush left the line in the queue.
    flushLog();
    EXPECT_EQ(velmora_test::capturedLog(), "[MIDI] f queued\n");
}

TEST(RunLogRealTime, AFullRingDropsLinesAndTheFlushCountsThem)
{
    velmora_test::startLogCapture();
    constexpr int kOver = 37;
    // Nothing drains the ring while this runs, so it fills up. The earliest lines keep their slots
    // and the last 37 are turned away.
    onMarkedThread([] {
        for (int i = 0; i < kRealTimeLogSlots + kOver; ++i)
            logMessage("MIDI", "f", "line %d", i);
    });
    flushLog();
    std::string expected;
    for (int i = 0; i < kRealTimeLogSlots; ++i)
        expected += "[MIDI] f line " + std::to_string(i) + "\n";
    // The count of dropped lines comes after the surviving lines, as a line of its own.
    expected += "[LOG] quillmere::flushLog " + std::to_string(kOver) + " lines from real-time threads dropped\n";
    EXPECT_EQ(velmora_test::capturedLog(), expected);

    // The flush made room again, and the count started afresh.
    onMarkedThread([] { logMessage("MIDI", "f", "after"); });
    flushLog();
    EXPECT_EQ(velmora_test::capturedLog(), expected + "[MIDI] f after\n");
}

TEST(RunLogRealTime, LoggingOnAMarkedThreadNeitherAllocatesNorFrees)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    velmora_test::startLogCapture();
    // Built before counting starts. At 414 characters the name overruns a slot, so every queued
    // line here is also one that gets cut.
    const std::string function = "quillmere::" + std::string(400, 'n') + "::f";
    // Starts at -1, so a body that never ran cannot pass for one without heap calls.
    long heapCalls = -1;
    onMarkedThread([&] {
        velmora_test::AllocationCounter counter(velmora_test::AllocationCounter::Scope::kThisThread);
        // Queued lines, lines cut short, and lines dropped on a full ring.
        for (int i = 0; i < kRealTimeLogSlots + 10; ++i)
            logMessage("CONTROL", function.c_str(), "setting var id %d to val %f", i, 0.25 * i);
        // Read on the marked thread while the counter still exists. Counting is limited to this
        // thread, so the main thread's work of starting it is left out.
        heapCalls = counter.heapCalls();
    });
    EXPECT_EQ(heapCalls, 0);
    flushLog();
    // The ring's full number of lines plus the one line that reports the 10 dropped ones.
    EXPECT_EQ(velmora_test::capturedLogLines(), kRealTimeLogSlots + 1);
}

TEST(RunLogRealTime, EnablingAgainEndsThePreviousLogWithWhatWasQueued)
{
    velmora_test::startLogCapture();
    onMarkedThread([] { logMessage("MIDI", "f", "before"); });
    // The restart has to empty the queue into the old log. If "before" stayed queued, the flush
    // below would write it into the new file.
    velmora_test::startLogCapture();
    onMarkedThread([] { logMessage("MIDI", "f", "after"); });
    flushLog();
    EXPECT_EQ(velmora_test::capturedLog(), "[MIDI] f after\n");
}
