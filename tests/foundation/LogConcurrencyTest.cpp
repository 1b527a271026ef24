#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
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

// Real-time threads queue their lines while a drainer keeps flushing and an unmarked thread
// writes its own: every line comes out whole, once, and each thread's lines in their order;
// what a full ring turned away is counted, so lines written and lines counted as dropped
// add up to lines logged. The drainer and the unmarked thread (whose lines flush the ring
// too) start only once more lines were logged than the ring holds, so some are always
// dropped.
TEST(RunLogConcurrency, RealTimeLoggersAndADrainerLoseNothingUncounted)
{
    velmora_test::startLogCapture();
    constexpr int kMarked = 4;
    constexpr int kLines = 4000;
    std::atomic<int> running{kMarked};
    std::atomic<int> logged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kMarked; ++t) {
        threads.emplace_back([t, &running, &logged] {
            const QMRealTimeThreadScope realTime;
            for (int i = 0; i < kLines; ++i) {
                logMessage("MIDI", "quillmere::Audio::render", "rt %d line %d", t, i);
                logged.fetch_add(1);
            }
            running.fetch_sub(1);
        });
    }
    const auto waitForOverflow = [&running, &logged] {
        while (logged.load() < kRealTimeLogSlots + 100 && running.load() > 0)
            std::this_thread::yield();
    };
    threads.emplace_back([&running, waitForOverflow] {
        waitForOverflow();
        while (running.load() > 0)
            flushLog();
    });
    threads.emplace_back([waitForOverflow] {
        waitForOverflow();
        for (int i = 0; i < 500; ++i)
            logMessage("LOAD", "quillmere::Worker::load", "plain line %d", i);
    });
    for (std::thread& thread : threads)
        thread.join();
    flushLog();

    std::istringstream lines(velmora_test::capturedLog());
    std::vector<int> nextOf(kMarked, 0);
    int written = 0;
    long dropped = 0;
    int plain = 0;
    std::string line;
    const std::string droppedPrefix = "[LOG] quillmere::flushLog ";
    while (std::getline(lines, line)) {
        if (line.compare(0, droppedPrefix.size(), droppedPrefix) == 0) {
            const std::string rest = line.substr(droppedPrefix.size());
            ASSERT_EQ(rest.substr(rest.find(' ')), " lines from real-time threads dropped") << line;
            dropped += std::atol(rest.c_str());
            continue;
        }
        int t = -1;
        int i = -1;
        char tail = 0;
        if (std::sscanf(line.c_str(), "[MIDI] quillmere::Audio::render rt %d line %d%c", &t, &i, &tail) == 2) {
            ASSERT_TRUE(t >= 0 && t < kMarked) << line;
            ASSERT_GE(i, nextOf[static_cast<size_t>(t)]) << "lines of one thread come out once and in order";
            nextOf[static_cast<size_t>(t)] = i + 1;
            ++written;
            continue;
        }
        ASSERT_EQ(line, "[LOAD] quillmere::Worker::load plain line " + std::to_string(plain)) << "a whole line";
        ++plain;
    }
    EXPECT_EQ(plain, 500);
    EXPECT_GE(dropped, 100);
    EXPECT_EQ(written + dropped, static_cast<long>(kMarked) * kLines);
}
