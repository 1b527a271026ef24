#include "foundation/QMLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace quillmere {

namespace {

constexpr size_t kMessageBufferSize = 2048; // message text, cut to 2047 characters
constexpr size_t kHeaderBufferSize = 512;   // "[category] function " prefix

std::atomic<bool> loggingEnabled{false};
std::atomic<FILE*> logStream{nullptr};
std::mutex enableMutex; // serialises enableLogging only; logMessage never takes it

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

    char line[kHeaderBufferSize + kMessageBufferSize + 1];
    size_t used = 0;
    if (functionName != nullptr && functionName[0] != '\0') {
        int n = std::snprintf(line, kHeaderBufferSize, "[%s] %s ", category ? category : "", functionName);
        if (n > 0)
            used = static_cast<size_t>(n) < kHeaderBufferSize ? static_cast<size_t>(n) : kHeaderBufferSize - 1;
    }
    if (format != nullptr && format[0] != '\0') {
        char message[kMessageBufferSize];
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
        if (n > 0) {
            size_t length = std::strlen(message);
            std::memcpy(line + used, message, length);
            used += length;
        }
    }
    line[used++] = '\n';
    // One fwrite per line: stdio locks the stream for the call, so concurrent lines stay whole.
    std::fwrite(line, 1, used, stream);
    std::fflush(stream);
}

} // namespace quillmere
