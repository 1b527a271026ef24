// A rewrite killed at any moment leaves a whole container behind: a child process rewrites
// the container (toggling it between an old and a new content) and is killed with SIGKILL
// at 50 random points of the rewrite; after each kill the container must open with a valid
// checksum and hold exactly the old or the new content.
//
// The points are system calls: the parent traces the child and stops it at the entry and
// the exit of every call it makes, counts those stops, and kills it at a chosen one. A first
// run without a kill counts the stops of one rewrite; the kill points are drawn from that
// range without repetition, so every step of the rewrite is hit when it has no more than 50
// stops (a gap between removing the old file and moving the new one in would be found).
// Where tracing is refused, the child rewrites in a loop and is killed after random delays.

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BankTestSupport.h"

namespace {

using namespace velmora_bank_test;

constexpr uint32_t kMeta = 0x6D657461u;
constexpr uint32_t kPdat = 0x70646174u;
constexpr int kKills = 50;
constexpr int kTraceRefused = 90;

using Contents = std::vector<std::pair<uint32_t, Bytes>>;

Bytes pattern(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// The two contents differ in a middle compartment's size and bytes, so a mix of them or a
// shifted table would show.
const Bytes& oldPatch()
{
    static const Bytes bytes = pattern(3000, 1);
    return bytes;
}
const Bytes& newPatch()
{
    static const Bytes bytes = pattern(4500, 99);
    return bytes;
}

Contents expected(const Bytes& patch)
{
    return {{kMeta, text("bank record")}, {kPdat, patch}, {kPdat, pattern(2000, 50)}};
}

Contents contents(const QMFilePacker& packer)
{
    Contents all;
    for (const auto& entry : packer.getTable())
        all.emplace_back(entry.tag, packer.readCompartmentData(entry));
    return all;
}

// In the child: opens the container and finds which content it holds; false when it does
// not open.
bool prepare(QMFilePacker& packer, const juce::File& file, const Bytes** next)
{
    Bytes current;
    if (packer.open(file, true) != QMFilePacker::kStatusDone
        || packer.readPatchData(0, current) != QMFilePacker::kStatusDone)
        return false;
    *next = current == oldPatch() ? &newPatch() : &oldPatch();
    return true;
}

// Replaces the first patch with the other content: the rewrite's status, -1 when the
// container did not open.
int32_t toggle(const juce::File& file)
{
    QMFilePacker packer;
    const Bytes* next = nullptr;
    if (!prepare(packer, file, &next))
        return -1;
    return packer.replacePatchData(0, *next);
}

// Waits for the child to end after a kill; true when it was killed or exited.
void reap(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) == child) {
        if (WIFEXITED(status) || WIFSIGNALED(status))
            return;
    }
}

struct TraceResult {
    bool traced = false;   // false: the child could not be traced
    int stops = 0;         // system-call stops seen
    bool killed = false;
    int exitCode = -1;
};

// Forks a child that prepares, stops itself, then makes one rewrite under the trace; kills
// it at stop killAt (never when killAt is negative).
TraceResult traceOneRewrite(const juce::File& file, int killAt)
{
    TraceResult result;
    const pid_t child = fork();
    if (child == 0) {
        // Everything but the rewrite happens before the trace starts counting.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(kTraceRefused);
        int32_t status = -1;
        try {
            QMFilePacker packer;
            const Bytes* next = nullptr;
            if (!prepare(packer, file, &next))
                _exit(1);
            raise(SIGSTOP);
            status = packer.replacePatchData(0, *next);
        } catch (...) {
        }
        _exit(status == QMFilePacker::kStatusDone ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return result;
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
        return result;
    }
    result.traced = true;
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int deliver = 0;
    for (;;) {
        if (result.stops == killAt) {
            kill(child, SIGKILL);
            reap(child);
            result.killed = true;
            return result;
        }
        if (ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(deliver))) != 0) {
            kill(child, SIGKILL);
            reap(child);
            return result;
        }
        if (waitpid(child, &status, 0) != child)
            return result;
        if (WIFEXITED(status)) {
            result.exitCode = WEXITSTATUS(status);
            return result;
        }
        if (WIFSIGNALED(status))
            return result;
        if (WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            ++result.stops;
            deliver = 0;
        } else if (WIFSTOPPED(status)) {
            deliver = WSTOPSIG(status); // not ours: pass it on
        }
    }
}

// Without tracing: a child that rewrites until it is killed, after a random delay.
void killLoopingChild(const juce::File& file, std::mt19937& random)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        ::close(ready[0]);
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1)
            _exit(1);
        for (;;) {
            try {
                toggle(file);
            } catch (...) {
            }
        }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random)));
    kill(child, SIGKILL);
    reap(child);
}

void expectWholeContainer(const juce::File& file, int* oldSeen, int* newSeen)
{
    QMFilePacker reader;
    ASSERT_EQ(reader.open(file, true), QMFilePacker::kStatusDone) << "the container must open with a valid checksum";
    const Contents found = contents(reader);
    if (found == expected(oldPatch()))
        ++*oldSeen;
    else if (found == expected(newPatch()))
        ++*newSeen;
    else
        ADD_FAILURE() << "the container holds neither the old nor the new content";
}

TEST(FilePackerCrash, KilledRewritesLeaveTheOldOrTheNewContainerWhole)
{
    const ScratchFolder scratch;
    const juce::File file = scratch.get().getChildFile("crash.qm_vlbank");
    {
        QMFilePacker packer;
        ASSERT_EQ(packer.create(file), QMFilePacker::kStatusDone);
        for (const auto& [tag, bytes] : expected(oldPatch()))
            ASSERT_EQ(packer.writeCompartment(tag, 9, tag == kMeta ? 2 : 1, true,
                                              std::memcpy(std::malloc(bytes.size()), bytes.data(), bytes.size()),
                                              static_cast<int>(bytes.size())),
                      QMFilePacker::kStatusDone);
    }

    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int oldSeen = 0;
    int newSeen = 0;

    // One rewrite without a kill: it must toggle the content, and tells how many stops a
    // rewrite makes.
    const TraceResult whole = traceOneRewrite(file, -1);
    if (whole.exitCode == kTraceRefused || !whole.traced) {
        for (int i = 0; i < kKills; ++i) {
            killLoopingChild(file, random);
            expectWholeContainer(file, &oldSeen, &newSeen);
        }
        RecordProperty("kill_method", "delay");
        return;
    }
    ASSERT_EQ(whole.exitCode, 0);
    expectWholeContainer(file, &oldSeen, &newSeen);
    ASSERT_EQ(newSeen, 1) << "the untouched rewrite must have put the new content in";

    std::vector<int> points(static_cast<size_t>(whole.stops));
    std::iota(points.begin(), points.end(), 0);
    std::shuffle(points.begin(), points.end(), random);
    while (points.size() < static_cast<size_t>(kKills))
        points.push_back(std::uniform_int_distribution<int>(0, whole.stops - 1)(random));
    points.resize(kKills);

    for (int point : points) {
        SCOPED_TRACE("killed at stop " + std::to_string(point) + " of " + std::to_string(whole.stops));
        const TraceResult run = traceOneRewrite(file, point);
        ASSERT_TRUE(run.traced);
        expectWholeContainer(file, &oldSeen, &newSeen);
    }
    RecordProperty("stops_per_rewrite", whole.stops);
    EXPECT_EQ(oldSeen + newSeen, kKills + 1);
}

} // namespace
