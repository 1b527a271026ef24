#include "foundation/QMSetAside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillmere {

namespace QMSetAside {

namespace {

// The no-replace rename is refused with these where a file system cannot do it.
bool notSupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

// A hard link fails with these where a file system has none.
bool noHardLinks(int error) { return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK; }

} // namespace

int renameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!notSupported(errno))
        return errno;
    if (::link(from.c_str(), to.c_str()) == 0) {
        // The file is under both names: the old one goes. Should that fail, the file is
        // still whole under its new name, which is what was asked for.
        ::unlink(from.c_str());
        return 0;
    }
    if (!noHardLinks(errno))
        return errno;
    // No links either: the name is claimed first, so the rename can only ever replace the
    // empty placeholder made here.
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0)
        return errno;
    const int placeholder = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (placeholder < 0)
        return errno;
    ::close(placeholder);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        return error;
    }
    return 0;
}

std::string nameFor(const std::string& path, int copy)
{
    std::string name = path + kSuffix;
    if (copy > 1)
        name += "-" + std::to_string(copy);
    return name;
}

Result setAside(const std::string& path)
{
    Result result;
    if (path.empty()) {
        result.error = ENOENT;
        return result;
    }
    for (int copy = 1; copy <= kMaxCopies; ++copy) {
        const std::string aside = nameFor(path, copy);
        result.error = renameWithoutReplacing(path, aside);
        if (result.error == 0) {
            result.path = aside;
            return result;
        }
        if (result.error != EEXIST)
            return result;
    }
    return result; // every name is taken: EEXIST
}

} // namespace QMSetAside

} // namespace quillmere
