#pragma once
// The run log: one process-wide text file of diagnostic lines.
// Audio thread: logMessage may be called; with logging off it costs one atomic load. A
// thread marked real-time (QMRealTimeThreadScope) never writes the file: its line is
// formatted into a slot of a preallocated lock-free ring, or dropped and counted when the
// ring is full, with no allocation, no lock and no waiting. flushLog, called by a
// non-real-time thread (the engine's worker after each pass, any unmarked logMessage call,
// enableLogging and the end of the process), writes those lines out in their order.

#include <cstdint>

namespace quillmere {

// Room for the lines of real-time threads between two flushes: the worker flushes at least
// every quarter second, in which a dense MIDI stream logs a few hundred lines.
constexpr int32_t kRealTimeLogSlots = 2048;
// A line of a real-time thread, newline included, is cut to this many bytes (the last
// one stays the newline); real-time lines are short, and a slot of the full length of an
// unmarked line would make the ring ten times larger.
constexpr int32_t kRealTimeLogLineSize = 256;

// Opens "qm_log.txt" in the current folder (emptied), or falls back to standard output,
// and switches logging on for the rest of the process. Lines still queued by real-time
// threads go to the previous stream first.
void enableLogging();

bool isLoggingEnabled();

// Writes "[category] functionName message\n" (no header when the function name is null or
// empty; a bare newline after it when the format is). On an unmarked thread the whole line
// goes out under the stream's lock, after the lines queued by real-time threads, so lines
// of concurrent callers never interleave; messages are cut to 2047 characters and the
// header is never cut. On a marked thread the line is queued (cut to
// kRealTimeLogLineSize) or, when the ring is full, dropped and counted: the next flush
// writes "[LOG] quillmere::flushLog <n> lines from real-time threads dropped" where they
// were lost.
void logMessage(const char* category, const char* functionName, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Writes out, in their order, the lines that real-time threads queued, and flushes the
// stream. Any unmarked thread; on a marked thread it does nothing (it would take locks).
void flushLog();

// True while a QMRealTimeThreadScope lives on the calling thread.
bool isRealTimeThread();

// Marks the calling thread real-time while it lives: the render path makes one at the
// entry of every audio callback, and a shell's own audio callback (one that also feeds
// MIDI to the engine) makes one for its whole body. Scopes nest; the innermost end
// restores what was there before. Costs one thread-local write each way.
class QMRealTimeThreadScope {
public:
    QMRealTimeThreadScope();
    ~QMRealTimeThreadScope();
    QMRealTimeThreadScope(const QMRealTimeThreadScope&) = delete;
    QMRealTimeThreadScope& operator=(const QMRealTimeThreadScope&) = delete;

private:
    bool wasRealTime;
};

} // namespace quillmere
