#include "foundation/QMTempSibling.h"

#include <unistd.h>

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
