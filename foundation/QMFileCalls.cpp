/*
 * Forwards each file call to the function installed for it, or to the system's own when that entry
 * is null, passing arguments and results through unchanged.
 */
#include "foundation/QMFileCalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace quillmere {

namespace QMFileCalls {

namespace {

// Built on first use, so even a call from another file's static initialiser finds a ready table.
Table& installed()
{
    static Table table;
    return table;
}

} // namespace

// Replaces the whole table, so a default Table restores the system's calls.
void install(const Table& table) { installed() = table; }

int openForReading(const char* path)
{
    const auto seam = installed().openForReading;
    return seam != nullptr ? seam(path) : ::open(path, O_RDONLY | O_CLOEXEC);
}

ssize_t read(int fd, void* buffer, size_t size)
{
    const auto seam = installed().read;
    // Without the leading ::, this would call itself.
    return seam != nullptr ? seam(fd, buffer, size) : ::read(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset)
{
    const auto seam = installed().pread;
    return seam != nullptr ? seam(fd, buffer, size, offset) : ::pread(fd, buffer, size, offset);
}

ssize_t write(int fd, const void* buffer, size_t size)
{
    const auto seam = installed().write;
    return seam != nullptr ? seam(fd, buffer, size) : ::write(fd, buffer, size);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset)
{
    const auto seam = installed().pwrite;
    return seam != nullptr ? seam(fd, buffer, size, offset) : ::pwrite(fd, buffer, size, offset);
}

int fsync(int fd)
{
    const auto seam = installed().fsync;
    return seam != nullptr ? seam(fd) : ::fsync(fd);
}

int rename(const char* from, const char* to)
{
    const auto seam = installed().rename;
    // On POSIX an existing target is replaced atomically, within one file system.
    return seam != nullptr ? seam(from, to) : ::rename(from, to);
}

} // namespace QMFileCalls

} // namespace quillmere
