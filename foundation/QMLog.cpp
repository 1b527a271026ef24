#include "foundation/QMLog.h"

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quillmere {

namespace {

constexpr size_t kMessageBufferSize = 2048; // message text, cut to 2047 characters

std::atomic<bool> loggingEnabled{false};
std::atomic<FILE*> logStream{nullptr};
std::mutex enableMutex; // serialises enableLogging only; logMessage never takes it

// In a plug-in loaded at run time, a thread-local of the default model may be allocated
// on a thread's first access; the initial-exec model keeps it in the static block that
// every thread has from its start, so marking the audio thread never allocates.
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((tls_model("initial-exec")))
#endif
thread_local bool realTimeThread = false;

// The C stream's own recursive lock, held across the separate writes of one line.
inline void lockStream(FILE* stream)
{
#if defined(_WIN32)
    _lock_file(stream);
#else
    flockfile(stream);
#endif
}

inline void unlockStream(FILE* stream)
{
#if defined(_WIN32)
    _unlock_file(stream);
#else
    funlockfile(stream);
#endif
}

// ---- the ring of the real-time threads' lines --------------------------------------------
//
// Many writers (real-time threads), one reader at a time (whoever flushes, under
// drainMutex). Position p of the queue uses slot p % kRealTimeLogSlots in lap
// p / kRealTimeLogSlots; the slot's turn says what it waits for: 2 * lap while it is free
// for position p, 2 * lap + 1 once the line of position p is in it. A writer takes a
// position only when its slot is free for it, so a full ring turns writers away instead
// of letting them wait; the reader stops at the first slot not yet written. Every field
// starts at zero, so the ring is ready before any constructor has run.

struct Slot {
    std::atomic<uint64_t> turn;
    uint64_t droppedBefore; // lines dropped just before this one was queued
    uint32_t length;
    char line[kRealTimeLogLineSize];
};

constexpr uint64_t kSlotCount = static_cast<uint64_t>(kRealTimeLogSlots);

Slot ring[kRealTimeLogSlots];
std::atomic<uint64_t> writePosition{0};
std::atomic<uint64_t> droppedLines{0};
std::mutex drainMutex;   // one reader at a time; only non-real-time threads take it
// Written only under drainMutex; read without it to see whether a flush has work.
std::atomic<uint64_t> readPosition{0};
bool ringTouched = false;  // guarded by enableMutex
bool flushAtExit = false;  // guarded by enableMutex

// Copies text into the slot's line at length, as far as room (the newline's byte kept
// free) allows.
void appendToLine(Slot& slot, const char* text)
{
    constexpr uint32_t kRoom = kRealTimeLogLineSize - 1;
    while (*text != '\0' && slot.length < kRoom)
        slot.line[slot.length++] = *text++;
}

void queueLine(const char* category, const char* functionName, const char* format, va_list args)
{
    uint64_t position = writePosition.load(std::memory_order_relaxed);
    Slot* slot = nullptr;
    for (;;) {
        slot = &ring[position % kSlotCount];
        const uint64_t free = 2 * (position / kSlotCount);
        const uint64_t turn = slot->turn.load(std::memory_order_acquire);
        if (turn == free) {
            if (writePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                break;
            continue; // another writer took it; position now holds the current one
        }
        if (turn < free) {
            // The line of the previous lap is still unread: the ring is full.
            droppedLines.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        position = writePosition.load(std::memory_order_relaxed); // taken meanwhile
    }

    // Each drop is counted once: either here, before the next line that made it in, or by
    // the reader at the end of a flush.
    slot->droppedBefore = droppedLines.exchange(0, std::memory_order_relaxed);
    slot->length = 0;
    if (functionName != nullptr && functionName[0] != '\0') {
        appendToLine(*slot, "[");
        appendToLine(*slot, category != nullptr ? category : "");
        appendToLine(*slot, "] ");
        appendToLine(*slot, functionName);
        appendToLine(*slot, " ");
    }
    if (format != nullptr && format[0] != '\0') {
        // vsnprintf writes at most the room left and a zero, and allocates nothing for
        // the conversions logged here.
        const size_t room = static_cast<size_t>(kRealTimeLogLineSize - slot->length);
        const int n = std::vsnprintf(slot->line + slot->length, room, format, args);
        if (n > 0)
            slot->length += static_cast<uint32_t>(n < static_cast<int>(room) ? n : static_cast<int>(room) - 1);
    }
    slot->line[slot->length++] = '\n';
    slot->turn.store(2 * (position / kSlotCount) + 1, std::memory_order_release);
}

void writeDropped(FILE* stream, uint64_t count)
{
    std::fprintf(stream, "[LOG] quillmere::flushLog %" PRIu64 " lines from real-time threads dropped\n", count);
}

// Writes out what is queued, in order, to stream (none: the lines are read and let go).
void drainTo(FILE* stream)
{
    std::lock_guard<std::mutex> guard(drainMutex);
    if (stream != nullptr)
        lockStream(stream);
    uint64_t position = readPosition.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = ring[position % kSlotCount];
        const uint64_t lap = position / kSlotCount;
        if (slot.turn.load(std::memory_order_acquire) != 2 * lap + 1)
            break; // empty, or its writer is still formatting
        if (stream != nullptr) {
            if (slot.droppedBefore > 0)
                writeDropped(stream, slot.droppedBefore);
            std::fwrite(slot.line, 1, slot.length, stream);
        }
        slot.turn.store(2 * (lap + 1), std::memory_order_release);
        ++position;
    }
    readPosition.store(position, std::memory_order_relaxed);
    const uint64_t dropped = droppedLines.exchange(0, std::memory_order_relaxed);
    if (stream != nullptr) {
        if (dropped > 0)
            writeDropped(stream, dropped);
        std::fflush(stream);
        unlockStream(stream);
    }
}

// Whether a flush would find a line or a drop: one look, no lock.
bool hasQueuedLines()
{
    if (droppedLines.load(std::memory_order_relaxed) != 0)
        return true;
    return readPosition.load(std::memory_order_relaxed) != writePosition.load(std::memory_order_relaxed);
}

void flushAtProcessEnd()
{
    flushLog();
}

} // namespace

void enableLogging()
{
    std::lock_guard<std::mutex> guard(enableMutex);
    if (!ringTouched) {
        // The ring's pages are mapped now, not by the first line of the audio thread. No
        // one reads or writes the lines yet: no writer queues before logging is on, and a
        // reader reads only lines written.
        for (Slot& slot : ring)
            std::memset(slot.line, 0, sizeof slot.line);
        ringTouched = true;
    }
    // Lines queued so far were written before this enabling: they end the previous log.
    drainTo(logStream.load(std::memory_order_acquire));
    FILE* file = std::fopen("qm_log.txt", "w");
    if (file == nullptr)
        file = stdout;
    // A previous stream stays open: another thread may be writing to it right now, and
    // every line is flushed as it is written, so nothing is lost by not closing it.
    logStream.store(file, std::memory_order_release);
    loggingEnabled.store(true, std::memory_order_release);
    if (!flushAtExit) {
        // Lines still queued when the process ends are written before the streams close.
        std::atexit(flushAtProcessEnd);
        flushAtExit = true;
    }
}

bool isLoggingEnabled()
{
    return loggingEnabled.load(std::memory_order_acquire);
}

void logMessage(const char* category, const char* functionName, const char* format, ...)
{
    if (!loggingEnabled.load(std::memory_order_acquire))
        return;

    if (realTimeThread) {
        va_list args;
        va_start(args, format);
        queueLine(category, functionName, format, args);
        va_end(args);
        return;
    }

    FILE* stream = logStream.load(std::memory_order_acquire);
    if (stream == nullptr)
        return;

    char message[kMessageBufferSize];
    size_t messageLength = 0;
    if (format != nullptr && format[0] != '\0') {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
        if (n > 0)
            messageLength = std::strlen(message); // cut to 2047 characters by vsnprintf
    }

    // What real-time threads queued before this line comes out before it.
    if (hasQueuedLines())
        drainTo(stream);

    // The pieces of one line go out under one hold of the stream's own lock, so lines of
    // concurrent callers never interleave, whatever the length of the header.
    lockStream(stream);
    if (functionName != nullptr && functionName[0] != '\0')
        std::fprintf(stream, "[%s] %s ", category != nullptr ? category : "", functionName);
    if (messageLength > 0)
        std::fwrite(message, 1, messageLength, stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    unlockStream(stream);
}

void flushLog()
{
    if (realTimeThread)
        return;
    drainTo(logStream.load(std::memory_order_acquire));
}

bool isRealTimeThread()
{
    return realTimeThread;
}

QMRealTimeThreadScope::QMRealTimeThreadScope()
    : wasRealTime(realTimeThread)
{
    realTimeThread = true;
}

QMRealTimeThreadScope::~QMRealTimeThreadScope()
{
    realTimeThread = wasRealTime;
}

} // namespace quillmere
