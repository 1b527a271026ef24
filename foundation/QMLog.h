#pragma once
// The run log: one process-wide text file of diagnostic lines.
// Audio thread: logMessage may be called; with logging off it costs one atomic load,
// with logging on it formats on the stack and writes one line under the stream's lock.

namespace quillmere {

// Opens "qm_log.txt" in the current folder (emptied), or falls back to standard output,
// and switches logging on for the rest of the process.
void enableLogging();

bool isLoggingEnabled();

// Writes "[category] functionName message\n" (no header when the function name is null or
// empty; a bare newline after it when the format is). The whole line goes out under the
// stream's lock so lines of concurrent callers never interleave. Messages are cut to 2047
// characters; the header is never cut.
void logMessage(const char* category, const char* functionName, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

} // namespace quillmere
