#include "foundation/QMLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace quillmere {

namespace {

constexpr size_t kMessageBufferSize = 2048; // message text, cut to 2047 characters

std::atomic<bool> loggingEnabled{false};
std::atomic<FILE*> logStream{nullptr};
std::mutex enableMutex; // serialises enableLogging only; logMessage never takes it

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

} // namespace

void enableLogging()
{
    std::lock_guard<std::mutex> guard(enableMutex);
    FILE* file = std::fopen("qm_log.txt", "w");
    if (file == nullptr)
        file = stdout;
    // A previous stream stays open: another thread may be writing to it right now, and
    // every line is flushed as it is written, so nothing is lost by not closing it.
    logStream.store(file, std::memory_order_release);
    loggingEnabled.store(true, std::memory_order_release);
}

bool isLoggingEnabled()
{
    return loggingEnabled.load(std::memory_order_acquire);
}

void logMessage(const char* category, const char* functionName, const char* format, ...)
{
    if (!loggingEnabled.load(std::memory_order_acquire))
        return;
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

} // namespace quillmere
