#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/QMLog.h"
#include "support/TestSupport.h"

using namespace quillmere;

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
            for (int i = 0; i < kLines; ++i)
                logMessage("MIDI", "quillmere::Writer::write", "thread %d line %d %s", t, i, padding.c_str());
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::istringstream lines(velmora_test::capturedLog());
    const std::regex shape(R"(\[MIDI\] quillmere::Writer::write thread (\d) line (\d+) ([a-h]+))");
    std::vector<int> perThread(kThreads, 0);
    std::string line;
    int total = 0;
    while (std::getline(lines, line)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        const int t = std::stoi(match[1]);
        EXPECT_EQ(match[3].str(), std::string(40 + t * 13, static_cast<char>('a' + t)));
        EXPECT_EQ(std::stoi(match[2]), perThread[t]) << "lines of one thread keep their order";
        ++perThread[t];
        ++total;
    }
    EXPECT_EQ(total, kThreads * kLines);
}
