#pragma once
// One gene of a genotype: a short list of attributes, each a (32-bit value, 8-bit length)
// pair that the genotype translator reads as an offset and a byte count into the
// genotype's byte pool. Genes live in a population's gene pool and are borrowed by
// genotypes; they have no lock, so one thread at a time changes a gene.
// Not used on the audio thread.

#include <cstdint>

#include "foundation/QMObject.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"

namespace quillmere {

class QMRandom;

class QMGene : public QMObject {
public:
    struct QMGeneAttribute {
        int32_t value = 0;
        uint8_t length = 0;

        bool operator==(const QMGeneAttribute& other) const
        {
            return value == other.value && length == other.length;
        }
    };

    static constexpr int32_t kChunkId = qmFourCC("gene");
    static constexpr int32_t kAttributeChunkId = qmFourCC("gatr");
    // Value (int32 little-endian), length (one byte), three bytes of zero padding.
    static constexpr int32_t kAttributeChunkSize = 8;
    // Most attributes one gene may hold. Decoded genes use a handful (class, parameters,
    // inputs, four filler runs, one per route); an index beyond this is a bad value, and
    // honouring it would allocate the attribute vector up to that index.
    static constexpr int32_t kMaxAttributeCount = 65536;

    QMGene();
    // A fresh object id, the same count and a copy of every element of the source's vector.
    QMGene(const QMGene& other);
    QMGene& operator=(const QMGene&) = delete;
    ~QMGene() override;

    QMGene* clone() const override { return new QMGene(*this); }
    const char* getClassName() const override { return "QMGene"; }

    // Attribute i from the i-th "gatr" child (bytes 0-3 the value, byte 4 the length); the
    // count becomes the number of "gatr" children. A "gatr" shorter than 8 bytes gives the
    // bytes it has and zeros for the rest (nothing outside the chunk is read). A gene chunk
    // with more than kMaxAttributeCount attributes, or an empty pointer, changes nothing.
    virtual void readRiff(QMSmartPtr<QMRiffPacker> chunk);
    // Zeroes the attributes in use and makes the count 0; the vector keeps its size.
    virtual void clear();
    // A "gene" chunk with one 8-byte "gatr" child per attribute in use, in order.
    virtual QMSmartPtr<QMRiffPacker> writeRiff() const;
    // Grows the vector (with {0, 0}) to cover index and stores {value, length} there; the
    // count becomes index + 1 when index was past it or when makeLast asks for it (which
    // can shorten the gene). Attributes that a growing count takes in are {0, 0}. A
    // negative index or one at or beyond kMaxAttributeCount changes nothing.
    virtual void setAttribute(int index, int32_t value, uint8_t length, bool makeLast);
    virtual void appendAttribute(int32_t value, uint8_t length);
    virtual uint32_t getAttributeCount() const;
    // 0 for an index at or past the count, even when the vector holds an element there.
    virtual int32_t getAttributeValue(uint32_t index) const;
    virtual uint8_t getAttributeLength(uint32_t index) const;
    // count random attributes: for each in order a full 32-bit value, then a length
    // 0..127, both from random (the process-wide generator when null). A count below 0 or
    // above kMaxAttributeCount changes nothing.
    virtual void setRandomAttributes(int count, QMRandom* random = nullptr);

    // Makes this gene a copy of parent, each attribute mutated with probability
    // mutationFactor: half the mutations invert one bit of the value, the other half scale
    // the length by a factor in [0.5, 1.5] (kept modulo 256). A factor of exactly 0 copies
    // without drawing. A null parent leaves the gene empty.
    void copyWithMutation(const QMGene* parent, double mutationFactor, QMRandom* random = nullptr);

    // Number of elements of the attribute vector (at least the count).
    int32_t getAttributeStorageSize() const { return attributes.count(); }

private:
    QMVector<QMGeneAttribute> attributes;
    uint32_t attributeCount = 0;
};

} // namespace quillmere
