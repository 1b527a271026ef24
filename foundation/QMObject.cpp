#include "foundation/QMObject.h"

#include <atomic>
#include <cstring>

#include "foundation/QMTime.h"

namespace quillmere {

namespace {
// Only ever incremented; unsigned so that wrapping after 2^32 objects is defined.
std::atomic<uint32_t> instanceCounter{0};
}

int64_t QMObject::makeIdentifier()
{
    // The value produced by this very increment, so two objects made in the same
    // millisecond on different threads still differ.
    const int32_t counter = static_cast<int32_t>(instanceCounter.fetch_add(1, std::memory_order_relaxed) + 1u);
    const int64_t elapsed = QMTime::instance()->elapsed();
    // Unsigned arithmetic: the product wraps by design, which signed arithmetic may not do.
    const uint64_t value = static_cast<uint64_t>(elapsed) * 1000u
                           + static_cast<uint64_t>(static_cast<int64_t>(counter));
    return static_cast<int64_t>(value);
}

QMObject::QMObject()
    : id(makeIdentifier())
{
}

QMObject::QMObject(const QMObject& other)
    : id(makeIdentifier()), active(other.isActive())
{
}

QMObject& QMObject::operator=(const QMObject& other)
{
    if (this != &other)
        active = other.isActive();
    return *this;
}

bool QMObject::isKindOf(const char* name) const
{
    const char* own = getClassName();
    if (name == nullptr || own == nullptr)
        return false;
    return std::strcmp(name, own) == 0;
}

void QMObject::copyIdFrom(const QMObject& other)
{
    id = other.getId();
    active = other.isActive();
}

} // namespace quillmere
