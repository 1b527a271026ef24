// The run log switches on once per process and never off, so this program owns its
// process: the "off" test runs first, before anything enables logging.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/QMLog.h"
#include "support/TestSupport.h"

using namespace quillmere;

namespace {

bool fileExists(const char* path)
{
    struct stat info {};
    return stat(path, &info) == 0;
}

} // namespace

TEST(RunLog, OffByDefaultWritesNothingAndCreatesNoFile)
{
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
    testing::internal::CaptureStdout();
    enableLogging();
    logMessage("LOAD", "quillmere::Loader::load", "fell back %d", 7);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[LOAD] quillmere::Loader::load fell back 7\n");
}

struct LineCase {
    const char* name;
    const char* category;
    const char* function;
    const char* format;
    const char* expected;
};

TEST(RunLog, LineFormats)
{
    const LineCase cases[] = {
        {"header and message", "ERROR", "f", "x %d", "[ERROR] f x 5\n"},
        {"no function name drops the header", "ERROR", "", "abc", "abc\n"},
        {"null function name drops the header", "MIDI", nullptr, "abc", "abc\n"},
        {"empty format writes a bare newline", "LOAD", "g", "", "[LOAD] g \n"},
        {"null format writes a bare newline", "LOAD", "g", nullptr, "[LOAD] g \n"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        velmora_test::startLogCapture();
        if (c.format != nullptr && std::string(c.format).find('%') != std::string::npos)
            logMessage(c.category, c.function, c.format, 5);
        else
            logMessage(c.category, c.function, c.format);
        EXPECT_EQ(velmora_test::capturedLog(), c.expected);
    }
}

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

TEST(RunLog, LongFunctionNamesAreWrittenWhole)
{
    velmora_test::startLogCapture();
    const std::string function = "quillmere::" + std::string(3000, 'n') + "::f";
    const std::string message(2100, 'm');
    logMessage("ERROR", function.c_str(), "%s", message.c_str());
    EXPECT_EQ(velmora_test::capturedLog(), "[ERROR] " + function + " " + std::string(2047, 'm') + "\n");
}
