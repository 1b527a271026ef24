#include "evolution/QMGene.h"

#include "foundation/QMByteOrder.h"
#include "foundation/QMRandom.h"
#include "foundation/QMRange.h"

namespace quillmere {

namespace {

QMRandom* generatorOr(QMRandom* random)
{
    return random != nullptr ? random : QMRandom::instance();
}

// The length mutation: a factor in [0.5, 1.5] applied to the length, truncated, and kept
// to its low 8 bits (so 200 scaled by 1.4 is 280, stored as 24).
uint8_t scaledLength(QMRandom* random, uint8_t length)
{
    const double factor = random->nextDouble(QMFRange(0.5, 1.5));
    return static_cast<uint8_t>(toInt32Saturated(factor * static_cast<double>(length)) & 0xFF);
}

} // namespace

QMGene::QMGene()
{
    attributes.setDefaultItem(QMGeneAttribute{});
}

QMGene::QMGene(const QMGene& other)
    : QMObject(other), attributeCount(other.attributeCount)
{
    attributes.setDefaultItem(QMGeneAttribute{});
    attributes.copyItems(other.attributes);
}

QMGene::~QMGene() = default;

void QMGene::readRiff(QMSmartPtr<QMRiffPacker> chunk)
{
    if (chunk.isNull())
        return;
    const int32_t children = chunk->getChildCount();
    int32_t count = 0;
    for (int32_t i = 0; i < children; ++i) {
        QMSmartPtr<QMRiffPacker> child = chunk->getChild(i);
        if (!child.isNull() && child->getChunkId() == kAttributeChunkId)
            ++count;
    }
    if (count > kMaxAttributeCount)
        return;

    if (attributes.count() < count)
        attributes.resize(count);
    attributeCount = static_cast<uint32_t>(count);
    // One pass over the children in order: the i-th "gatr" among them is attribute i.
    int32_t index = 0;
    for (int32_t i = 0; i < children && index < count; ++i) {
        QMSmartPtr<QMRiffPacker> child = chunk->getChild(i);
        if (child.isNull() || child->getChunkId() != kAttributeChunkId)
            continue;
        uint8_t record[kAttributeChunkSize] = {0};
        const int32_t size = child->getDataSize();
        const uint8_t* data = child->getData();
        for (int32_t b = 0; b < kAttributeChunkSize && b < size && data != nullptr; ++b)
            record[b] = data[b];
        attributes[index].value = readLE<int32_t>(record);
        attributes[index].length = record[4];
        ++index;
    }
}

void QMGene::clear()
{
    while (attributeCount > 0) {
        --attributeCount;
        attributes[static_cast<int>(attributeCount)] = QMGeneAttribute{};
    }
}

QMSmartPtr<QMRiffPacker> QMGene::writeRiff() const
{
    QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(kChunkId));
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const QMGeneAttribute attribute = attributes.itemAt(static_cast<int>(i));
        uint8_t record[kAttributeChunkSize] = {0};
        writeLE<int32_t>(record, attribute.value);
        record[4] = attribute.length;
        chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kAttributeChunkId, record, kAttributeChunkSize)));
    }
    return chunk;
}

void QMGene::setAttribute(int index, int32_t value, uint8_t length, bool makeLast)
{
    if (index < 0 || index >= kMaxAttributeCount)
        return;
    if (index >= attributes.count())
        attributes.resize(index + 1);
    if (makeLast || static_cast<uint32_t>(index) >= attributeCount) {
        // Elements past the count may still hold an earlier use's attributes (a shortened
        // or re-copied gene keeps its vector); those that the count now takes in read as
        // empty, the same as they did outside it.
        for (uint32_t k = attributeCount; k < static_cast<uint32_t>(index); ++k)
            attributes[static_cast<int>(k)] = QMGeneAttribute{};
        attributeCount = static_cast<uint32_t>(index + 1);
    }
    attributes[index] = QMGeneAttribute{value, length};
}

void QMGene::appendAttribute(int32_t value, uint8_t length)
{
    setAttribute(static_cast<int>(attributeCount), value, length, true);
}

uint32_t QMGene::getAttributeCount() const
{
    return attributeCount;
}

int32_t QMGene::getAttributeValue(uint32_t index) const
{
    if (index >= attributeCount)
        return 0;
    return attributes.itemAt(static_cast<int>(index)).value;
}

uint8_t QMGene::getAttributeLength(uint32_t index) const
{
    if (index >= attributeCount)
        return 0;
    return attributes.itemAt(static_cast<int>(index)).length;
}

void QMGene::setRandomAttributes(int count, QMRandom* random)
{
    if (count < 0 || count > kMaxAttributeCount)
        return;
    QMRandom* generator = generatorOr(random);
    if (attributes.count() < count)
        attributes.resize(count);
    attributeCount = static_cast<uint32_t>(count);
    for (int i = 0; i < count; ++i) {
        // The value is drawn before the length.
        const int32_t value = generator->next();
        const uint8_t length = static_cast<uint8_t>(generator->nextByte());
        attributes[i] = QMGeneAttribute{value, length};
    }
}

void QMGene::copyWithMutation(const QMGene* parent, double mutationFactor, QMRandom* random)
{
    if (parent == nullptr) {
        clear();
        return;
    }
    const uint32_t count = parent->attributeCount;
    if (static_cast<uint32_t>(attributes.count()) < count)
        attributes.resize(static_cast<int>(count));

    if (mutationFactor == 0.0) {
        // Read every element before the count changes, so a gene copying itself stays whole.
        for (uint32_t j = 0; j < count; ++j)
            attributes[static_cast<int>(j)] = parent->attributes.itemAt(static_cast<int>(j));
        attributeCount = count;
        return;
    }

    QMRandom* generator = generatorOr(random);
    for (uint32_t k = count; k > 0; --k) {
        const int j = static_cast<int>(k - 1);
        QMGeneAttribute attribute = parent->attributes.itemAt(j);
        if (generator->chance(mutationFactor)) {
            if (generator->chance(0.5)) {
                // The value's bytes in file order, so that the bit a mutation inverts is
                // chosen the same way on every host.
                uint8_t bytes[4];
                writeLE<int32_t>(bytes, attribute.value);
                generator->flipRandomBit(bytes, 4);
                attribute.value = readLE<int32_t>(bytes);
            } else {
                attribute.length = scaledLength(generator, attribute.length);
            }
        }
        attributes[j] = attribute;
    }
    attributeCount = count;
}

} // namespace quillmere
