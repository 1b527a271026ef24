#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/QMLog.h"
#include "support/TestSupport.h"

using namespace quillmere;

namespace {

// One thread logs under a function name longer than a stdio buffer, so its lines leave
// the stream in several writes.
std::string functionOf(int thread)
{
    return "quillmere::Writer" + std::string(thread == 0 ? 10000 : thread * 7, 'w') + "::write";
}

} // namespace

// Lines of concurrent callers must come out whole, never spliced into each other.
TEST(RunLogConcurrency, ConcurrentLinesNeverInterleave)
{
    velmora_test::startLogCapture();
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string padding(40 + t * 13, static_cast<char>('a' + t));
            const std::string function = functionOf(t);
            for (int i = 0; i < kLines; ++i)
                logMessage("MIDI", function.c_str(), "thread %d line %d %s", t, i, padding.c_str());
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    // Each line names its thread; it must equal that thread's next line exactly.
    std::istringstream lines(velmora_test::capturedLog());
    std::vector<int> perThread(kThreads, 0);
    std::string line;
    int total = 0;
    while (std::getline(lines, line)) {
        const size_t marker = line.find("::write thread ");
        ASSERT_NE(marker, std::string::npos) << line.substr(0, 200);
        const int t = line[marker + 15] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 200);
        const std::string expected = "[MIDI] " + functionOf(t) + " thread " + std::to_string(t) + " line "
                                     + std::to_string(perThread[t]) + " "
                                     + std::string(40 + t * 13, static_cast<char>('a' + t));
        ASSERT_EQ(line, expected) << "lines of one thread come out whole and in order";
        ++perThread[t];
        ++total;
    }
    EXPECT_EQ(total, kThreads * kLines);
}
