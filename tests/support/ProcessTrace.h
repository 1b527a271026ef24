#pragma once
// Runs a program under strace (Debian's, `strace -f -e trace=process`) and reads the log
// back: which calls made a new process or ran a program. A thread is a clone that shares
// the caller's thread group (CLONE_THREAD); every other clone, fork, vfork (posix_spawn's
// clone3 with CLONE_VM|CLONE_VFORK too) and every execve is a new process. The traced
// program is started with -D, so it is the direct child of the caller (its pid, its exit
// status) and the tracer runs beside it.
//
// A traced program may mark a point in its trace (markTrace): a waitid call for a process
// id that cannot exist, which strace logs like any other process call. Nothing here may
// allocate after fork in the child: the argument vector is built before.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora_test {

constexpr const char* kStrace = "/usr/bin/strace";
// Above any process id Linux hands out (4194304 at most).
constexpr int kTraceMarkerId = 2147480001;

inline bool straceInstalled() { return access(kStrace, X_OK) == 0; }

// A point in the caller's own trace.
inline void markTrace()
{
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(kTraceMarkerId), &info, WEXITED | WNOHANG);
}

// One call line of the log ("PID TIME call(...)"); "<... resumed>" lines and signal and exit
// notes are not calls.
struct TracedCall {
    long pid = 0;
    double time = 0.0; // seconds since the epoch (strace -ttt)
    std::string name;
    std::string line;
};

inline std::vector<TracedCall> readTrace(const std::string& logPath)
{
    std::vector<TracedCall> calls;
    std::ifstream in(logPath);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        TracedCall call;
        std::string rest;
        if (!(fields >> call.pid >> call.time))
            continue;
        std::getline(fields, rest);
        const size_t start = rest.find_first_not_of(' ');
        if (start == std::string::npos)
            continue;
        rest = rest.substr(start);
        const size_t paren = rest.find('(');
        if (paren == std::string::npos || rest[0] == '<' || rest[0] == '+' || rest[0] == '-')
            continue;
        call.name = rest.substr(0, paren);
        call.line = line;
        calls.push_back(call);
    }
    return calls;
}

inline bool isMarker(const TracedCall& call)
{
    return call.name == "waitid" && call.line.find(std::to_string(kTraceMarkerId)) != std::string::npos;
}

// True for a call that makes a process or runs a program. The clone's flags are on the call's
// own line, also when strace splits it into "<unfinished ...>" and "<... resumed>".
inline bool makesProcess(const TracedCall& call)
{
    if (call.name == "fork" || call.name == "vfork" || call.name == "execve" || call.name == "execveat")
        return true;
    if (call.name == "clone" || call.name == "clone3")
        return call.line.find("CLONE_THREAD") == std::string::npos;
    return false;
}

// The calls that made a process, from the first marker on, or from a time on.
inline std::vector<std::string> processesMadeAfterMarker(const std::vector<TracedCall>& calls)
{
    std::vector<std::string> made;
    bool marked = false;
    for (const TracedCall& call : calls) {
        marked = marked || isMarker(call);
        if (marked && makesProcess(call))
            made.push_back(call.line);
    }
    return made;
}

inline std::vector<std::string> processesMadeSince(const std::vector<TracedCall>& calls, double since)
{
    std::vector<std::string> made;
    for (const TracedCall& call : calls)
        if (call.time >= since && makesProcess(call))
            made.push_back(call.line);
    return made;
}

// Seconds since the epoch, the clock of strace's -ttt stamps.
inline double wallClockNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Starts program (argv[0] a path) under strace, writing process calls with their times to
// logPath; the caller waits for and kills the returned pid as its own child. -1 on failure.
inline pid_t startTraced(const std::string& logPath, const std::vector<std::string>& argv)
{
    std::vector<std::string> words = {kStrace, "-D", "-f", "--seccomp-bpf", "-ttt", "-e", "trace=process", "-o",
                                      logPath};
    words.insert(words.end(), argv.begin(), argv.end());
    std::vector<char*> pointers;
    for (std::string& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(kStrace, pointers.data());
        _exit(127);
    }
    return pid;
}

// The tracer writes a process's last lines after the process has gone: waits (up to
// timeoutMs) for the note of pid's exit.
inline bool waitForTraceEnd(const std::string& logPath, pid_t pid, int timeoutMs = 10000)
{
    const std::string exited = std::to_string(pid) + " ";
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(logPath);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(exited, 0) == 0 && line.find("+++ ") != std::string::npos)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

inline std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace velmora_test
