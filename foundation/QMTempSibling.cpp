#include "foundation/QMTempSibling.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cctype>
#include <cstring>

namespace quillmere {

namespace QMTempSibling {

std::string pathFor(const std::string& targetPath)
{
    const size_t slash = targetPath.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (nameStart >= targetPath.size())
        return {};
    static std::atomic<unsigned long> counter{0};
    return targetPath.substr(0, nameStart) + kPrefix + std::to_string(static_cast<long>(::getpid())) + "-"
           + std::to_string(counter.fetch_add(1) + 1);
}

int createFor(const std::string& targetPath, std::string& siblingPath)
{
    // Each name is new; only a leftover of a process that had the same id meets a taken one.
    constexpr int kTries = 64;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        siblingPath = pathFor(targetPath);
        const int fd = ::open(siblingPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST && errno != EINTR)
            break;
    }
    const int error = errno;
    siblingPath.clear();
    errno = error;
    return -1;
}

bool isSiblingName(const std::string& fileName)
{
    const size_t prefixLength = std::strlen(kPrefix);
    if (fileName.compare(0, prefixLength, kPrefix) != 0)
        return false;
    const size_t dash = fileName.find('-', prefixLength);
    if (dash == std::string::npos || dash == prefixLength || dash + 1 == fileName.size())
        return false;
    for (size_t i = prefixLength; i < fileName.size(); ++i)
        if (i != dash && !std::isdigit(static_cast<unsigned char>(fileName[i])))
            return false;
    return true;
}

int resolveTarget(const std::string& path, std::string& target)
{
    target.clear();
    if (path.empty())
        return ENOENT;
    // As many links as the system itself follows in one path before it gives up.
    constexpr int kMostLinks = 40;
    std::string current = path;
    for (int followed = 0;; ++followed) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            // A new file, or a link to one not made yet: written where it points. A folder
            // that is missing or a file is the writer's to find and tell.
            if (errno != ENOENT && errno != ENOTDIR)
                return errno;
            break;
        }
        if (!S_ISLNK(info.st_mode)) {
            if (::access(current.c_str(), W_OK) != 0)
                return errno;
            break;
        }
        if (followed == kMostLinks)
            return ELOOP;
        std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
        if (length < 0)
            return errno;
        if (static_cast<size_t>(length) >= link.size())
            return ENAMETOOLONG; // the link changed while it was read
        link.resize(static_cast<size_t>(length));
        if (link.empty())
            return ENOENT;
        if (link[0] == '/') {
            current = link;
        } else {
            // Relative to the folder the link is in.
            const size_t slash = current.find_last_of('/');
            current = slash == std::string::npos ? link : current.substr(0, slash + 1) + link;
        }
    }
    target = current;
    return 0;
}

} // namespace QMTempSibling

} // namespace quillmere
