#include "foundation/QMUuid.h"

#include <algorithm>
#include <ctime>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

namespace quillmere {

static_assert(sizeof(boost::uuids::uuid) == QMUuid::kSize, "a Boost identifier is 16 bytes");

void QMUuid::generate()
{
    // A generator of our own per call: Boost's generators are not safe to share between
    // threads, and identifiers are rare enough that the seeding cost does not matter.
    boost::uuids::random_generator generator;
    const boost::uuids::uuid value = generator();
    std::copy(value.begin(), value.end(), bytes.begin());
}

void QMUuid::clear()
{
    bytes.fill(0);
}

bool QMUuid::isNull() const
{
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

QMSmartPtr<QMRiffPacker> QMUuid::packToRiff() const
{
    QMSmartPtr<QMRiffPacker> outer(new QMRiffPacker(kChunkId));
    outer->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kChunkId, bytes.data(), kSize)));
    return outer;
}

void QMUuid::unpackFromRiff(const QMSmartPtr<QMRiffPacker>& chunk)
{
    if (!chunk)
        return;
    const QMSmartPtr<QMRiffPacker> inner = chunk->findChild(kChunkId, 0);
    // Fewer bytes than an identifier holds would leave a half-copied value.
    if (!inner || inner->getDataSize() < kSize || inner->getData() == nullptr)
        return;
    std::copy(inner->getData(), inner->getData() + kSize, bytes.begin());
}

int64_t QMUuid::currentCalendarTime()
{
    return static_cast<int64_t>(std::time(nullptr));
}

} // namespace quillmere
