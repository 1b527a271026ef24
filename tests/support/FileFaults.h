#pragma once
// Faults of the disk under one folder (or of one file), made through the system-call seam every writer and
// reader of users' files goes through (QMFileCalls): a chosen call (write, pwrite, fsync,
// rename, read, pread, open) fails with a chosen errno for files under that folder only,
// from its n-th call on (the writes before it take a few bytes each), as a full or failing
// disk fails it. Files elsewhere (the settings,
// the test's own) are untouched. Installed for the life of the object; one at a time.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "foundation/QMFileCalls.h"

namespace velmora_test {

class FileFaults {
public:
    enum class Call { write, fsync, rename, read, open };

    // call fails with error for files under folder (or for that file) from its fromCall-th
    // time on (1: the first).
    FileFaults(const std::string& folder, Call call, int error, int fromCall = 1)
    {
        State& s = state();
        s.folder = folder.empty() || folder.back() != '/' ? folder : folder.substr(0, folder.size() - 1);
        s.call = call;
        s.error = error;
        s.fromCall = fromCall;
        s.calls = 0;
        quillmere::QMFileCalls::Table table;
        table.openForReading = &openForReading;
        table.read = &read;
        table.pread = &pread;
        table.write = &write;
        table.pwrite = &pwrite;
        table.fsync = &fsync;
        table.rename = &rename;
        quillmere::QMFileCalls::install(table);
    }
    ~FileFaults() { quillmere::QMFileCalls::install({}); }
    FileFaults(const FileFaults&) = delete;
    FileFaults& operator=(const FileFaults&) = delete;

    // How often the armed call was made for a file under the folder.
    static int calls() { return state().calls; }

    static const char* name(Call call)
    {
        switch (call) {
        case Call::write: return "write";
        case Call::fsync: return "fsync";
        case Call::rename: return "rename";
        case Call::read: return "read";
        case Call::open: return "open";
        }
        return "";
    }

private:
    struct State {
        std::string folder;
        Call call = Call::write;
        int error = 0;
        int fromCall = 1;
        int calls = 0;
    };
    static State& state()
    {
        static State s;
        return s;
    }

    static bool under(const std::string& path)
    {
        const std::string& folder = state().folder;
        return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
    }
    static std::string pathOf(int fd)
    {
        char buffer[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
        return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
    }
    // Whether this call of that kind, for that path, fails (errno set).
    static bool fails(Call call, const std::string& path)
    {
        State& s = state();
        if (call != s.call || !under(path))
            return false;
        if (++s.calls < s.fromCall)
            return false;
        errno = s.error;
        return true;
    }

    static int openForReading(const char* path)
    {
        return fails(Call::open, path) ? -1 : ::open(path, O_RDONLY | O_CLOEXEC);
    }
    static ssize_t read(int fd, void* buffer, size_t size)
    {
        return fails(Call::read, pathOf(fd)) ? -1 : ::read(fd, buffer, size);
    }
    static ssize_t pread(int fd, void* buffer, size_t size, off_t offset)
    {
        return fails(Call::read, pathOf(fd)) ? -1 : ::pread(fd, buffer, size, offset);
    }
    // Before it fails, a write takes a few bytes only, as a disk with little room left does,
    // so a writer that writes all at once meets its second write too.
    static ssize_t write(int fd, const void* buffer, size_t size)
    {
        if (fails(Call::write, pathOf(fd)))
            return -1;
        const bool armed = state().call == Call::write && state().calls > 0 && state().calls < state().fromCall;
        return ::write(fd, buffer, armed ? std::min<size_t>(size, 4) : size);
    }
    static ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset)
    {
        return fails(Call::write, pathOf(fd)) ? -1 : ::pwrite(fd, buffer, size, offset);
    }
    static int fsync(int fd) { return fails(Call::fsync, pathOf(fd)) ? -1 : ::fsync(fd); }
    static int rename(const char* from, const char* to)
    {
        return fails(Call::rename, to) ? -1 : ::rename(from, to);
    }
};

} // namespace velmora_test
