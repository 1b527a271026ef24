#include "foundation/QMTempSibling.h"

#include <fcntl.h>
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

} // namespace QMTempSibling

} // namespace quillmere
