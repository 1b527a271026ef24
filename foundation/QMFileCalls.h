#pragma once
// The system calls through which the program reads and replaces the files users own (the
// atomic writers of bank containers, of patch, preset, MIDI map and librarian files, of
// population files and of the settings file, and their readers), so that a test can make
// them fail as a full or failing disk does. Members left null are the system's own.
// Installed by tests before the calls run; any thread.

#include <sys/types.h>

#include <cstddef>

namespace quillmere {

namespace QMFileCalls {

struct Table {
    // Opens a file for reading (O_RDONLY | O_CLOEXEC).
    int (*openForReading)(const char* path) = nullptr;
    ssize_t (*read)(int fd, void* buffer, size_t size) = nullptr;
    ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset) = nullptr;
    ssize_t (*write)(int fd, const void* buffer, size_t size) = nullptr;
    ssize_t (*pwrite)(int fd, const void* buffer, size_t size, off_t offset) = nullptr;
    int (*fsync)(int fd) = nullptr;
    int (*rename)(const char* from, const char* to) = nullptr;
};

void install(const Table& table);

int openForReading(const char* path);
ssize_t read(int fd, void* buffer, size_t size);
ssize_t pread(int fd, void* buffer, size_t size, off_t offset);
ssize_t write(int fd, const void* buffer, size_t size);
ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset);
int fsync(int fd);
int rename(const char* from, const char* to);

} // namespace QMFileCalls

} // namespace quillmere
