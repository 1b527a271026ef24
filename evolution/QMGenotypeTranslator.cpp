#include "evolution/QMGenotypeTranslator.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/QMDspBase.h"
#include "foundation/QMByteOrder.h"
#include "foundation/QMFibonacci.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMPolyPatch.h"

namespace quillmere {

namespace {

// One row of the operator class table. Only the class id and the parameter byte count are
// read; the other fields are fixed data of the row.
struct ClassRow {
    double one;
    int32_t classId;
    int32_t row;
    int32_t parameterBytes;
    int32_t reserved[3];
};

// The "attr" sizes differ from the operators' own blocks for the envelope, output, signal
// shaper and noise classes: a loader reads its own block size from the start of "attr".
constexpr ClassRow kClassTable[QMGenotypeTranslator::kClassRowCount] = {
    {1.0, kClassIdAdsrEnvelope, 0, 0, {0, 0, 0}},  {1.0, kClassIdConstantPcm, 1, 8, {0, 0, 0}},
    {1.0, kClassIdDelay, 2, 16, {0, 0, 0}},        {1.0, kClassIdMidiKeyIn, 3, 24, {0, 0, 0}},
    {1.0, kClassIdOscillator, 4, 16, {0, 0, 0}},   {1.0, kClassIdOutput, 5, 37, {0, 0, 0}},
    {1.0, kClassIdProduct, 6, 4, {0, 0, 0}},       {1.0, kClassIdSignalShaper, 7, 264, {0, 0, 0}},
    {1.0, kClassIdSum, 8, 4, {0, 0, 0}},           {1.0, kClassIdPassThrough, 9, 0, {0, 0, 0}},
    {1.0, kClassIdInput, 10, 4, {0, 0, 0}},        {1.0, kClassIdEnvFollower, 11, 8, {0, 0, 0}},
    {1.0, kClassIdPitchTracker, 12, 0, {0, 0, 0}}, {1.0, kClassIdBiquad, 13, 4, {0, 0, 0}},
    {1.0, kClassIdExponential, 14, 56, {0, 0, 0}}, {1.0, kClassIdSampler, 15, 8, {0, 0, 0}},
    {1.0, kClassIdNoise, 16, 5, {0, 0, 0}},        {1.0, kClassIdSmoother, 17, 4, {0, 0, 0}},
};

constexpr int32_t kLargestParameterBytes = 264;
constexpr int32_t kVersion[4] = {1, 4, 0, 0};

QMSmartPtr<QMRiffPacker> dataChunk(int32_t id, const void* data, int32_t length)
{
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, data, length));
}

QMSmartPtr<QMRiffPacker> versionChunk()
{
    uint8_t bytes[16];
    for (int i = 0; i < 4; ++i)
        writeLE<int32_t>(bytes + 4 * i, kVersion[i]);
    return dataChunk(QMPolyPatch::kVersionChunkId, bytes, 16);
}

// The genotype's pool seen as a ring: reads start at the offset modulo the pool's length
// and continue at its start after the end. An empty pool reads nothing, so a destination
// keeps what it held.
class PoolRing {
public:
    explicit PoolRing(QMDataBlock* block)
    {
        if (block == nullptr)
            return;
        block->consolidate();
        const int32_t total = block->getTotalLength();
        if (total <= 0)
            return;
        // The used length already equals total after consolidation, so this changes nothing.
        bytes = block->getBuffer(total);
        if (bytes != nullptr)
            length = total;
    }

    int32_t getLength() const { return length; }

    void read(int64_t offset, uint8_t* out, int32_t count) const
    {
        if (length < 1 || offset < 0)
            return;
        int64_t position = offset % length;
        for (int32_t k = 0; k < count; ++k) {
            out[k] = bytes[position];
            if (++position == length)
                position = 0;
        }
    }

private:
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
};

// An attribute value taken as a distance from the pool's start: its magnitude, with the
// most negative value (which has none in 32 bits) taken as 0.
int64_t magnitude(int32_t value)
{
    if (value == std::numeric_limits<int32_t>::min())
        return 0;
    return value < 0 ? -static_cast<int64_t>(value) : value;
}

QMSmartPtr<QMRiffPacker> decodeInputs(const PoolRing& pool, int32_t start)
{
    QMSmartPtr<QMRiffPacker> inputs(new QMRiffPacker(QMOperator::kInputsChunkId));
    // wrapInteger takes the most negative value as 0, and keeps other negative values'
    // sign before folding them into 0 .. L.
    int64_t q = wrapInteger(start, 0, pool.getLength());
    for (int32_t k = 0; k < QMGenotypeTranslator::kInputCount; ++k) {
        uint8_t raw[8];
        writeLE<double>(raw, 1.0);
        pool.read(q, raw, 8);
        double weight = readLE<double>(raw);
        if (std::isnan(weight))
            weight = 1.0;
        weight = wrapDouble(weight, -32768.0, 32768.0);
        uint8_t bytes[8];
        writeLE<double>(bytes, weight);
        inputs->addChild(dataChunk(QMOperator::kInputScaleChunkId, bytes, 8));
        q += 8;
    }
    for (int32_t k = 0; k < QMGenotypeTranslator::kInputCount; ++k) {
        uint8_t raw[4];
        writeLE<int32_t>(raw, -1);
        pool.read(q, raw, 4);
        int32_t map = readLE<int32_t>(raw);
        if (map == std::numeric_limits<int32_t>::min())
            map = -1;
        map = wrapInteger(map, -1, 15);
        uint8_t bytes[4];
        writeLE<int32_t>(bytes, map);
        inputs->addChild(dataChunk(QMOperator::kInputMapChunkId, bytes, 4));
        q += 4;
    }
    return inputs;
}

QMSmartPtr<QMRiffPacker> decodeOperator(const QMGene* gene, const PoolRing& pool)
{
    QMSmartPtr<QMRiffPacker> op(new QMRiffPacker(QMOperator::kOperatorChunkId));

    uint8_t selector[4] = {0, 0, 0, 0};
    pool.read(magnitude(gene->getAttributeValue(QMGenotypeTranslator::kClassAttribute)), selector, 4);
    const int32_t row = wrapInteger(readLE<int32_t>(selector), 0, QMGenotypeTranslator::kClassRowCount - 1);
    uint8_t classBytes[4];
    writeLE<int32_t>(classBytes, kClassTable[row].classId);
    op->addChild(dataChunk(QMOperator::kClassChunkId, classBytes, 4));
    op->addChild(versionChunk());
    const uint8_t evolved = 1;
    op->addChild(dataChunk(QMOperator::kEvolutionChunkId, &evolved, 1));

    const int32_t parameterBytes = kClassTable[row].parameterBytes;
    if (parameterBytes > 0) {
        uint8_t block[kLargestParameterBytes] = {0};
        pool.read(magnitude(gene->getAttributeValue(QMGenotypeTranslator::kParameterAttribute)), block,
                  parameterBytes);
        op->addChild(dataChunk(QMOperator::kAttrChunkId, block, parameterBytes));
    }

    op->addChild(decodeInputs(pool, gene->getAttributeValue(QMGenotypeTranslator::kInputAttribute)));

    if (pool.getLength() > 0) {
        const uint32_t count = gene->getAttributeCount();
        for (uint32_t j = QMGenotypeTranslator::kFirstRouteAttribute; j < count; ++j) {
            uint8_t route[QMGenotypeTranslator::kRouteBytes] = {0};
            pool.read(magnitude(gene->getAttributeValue(j)), route, QMGenotypeTranslator::kRouteBytes);
            op->addChild(dataChunk(QMPolyPatch::kRouteChunkId, route, QMGenotypeTranslator::kRouteBytes));
        }
    }
    return op;
}

// Lays one patch's operators out in a genotype's pool. Offsets are where the next run
// starts; every run is appended as its attribute is set.
class Encoder {
public:
    Encoder(QMGenotype* target, QMItemBank<QMGene>* pool, int32_t filler)
        : genotype(target), genePool(pool), fibonacci(filler)
    {
    }

    // False when a gene cannot be had or the pool would outgrow 32-bit offsets.
    bool encodeOperator(int32_t index, const QMSmartPtr<QMRiffPacker>& op)
    {
        uint8_t inputs[QMGenotypeTranslator::kInputBytes];
        QMSmartPtr<QMRiffPacker> inpt = op->findChild(QMOperator::kInputsChunkId);
        for (int32_t k = 0; k < QMGenotypeTranslator::kInputCount; ++k) {
            QMSmartPtr<QMRiffPacker> scale =
                inpt.isNull() ? QMSmartPtr<QMRiffPacker>() : inpt->findChild(QMOperator::kInputScaleChunkId, k);
            // A weight chunk too short to hold a double counts as missing.
            const double weight = !scale.isNull() && scale->getDataSize() >= 8 ? readLE<double>(scale->getData()) : 1.0;
            writeLE<double>(inputs + 8 * k, weight);
            QMSmartPtr<QMRiffPacker> map =
                inpt.isNull() ? QMSmartPtr<QMRiffPacker>() : inpt->findChild(QMOperator::kInputMapChunkId, k);
            const int32_t value = !map.isNull() && map->getDataSize() >= 4 ? readLE<int32_t>(map->getData()) : -1;
            writeLE<int32_t>(inputs + 8 * QMGenotypeTranslator::kInputCount + 4 * k, value);
        }

        QMSmartPtr<QMRiffPacker> attr = op->findChild(QMOperator::kAttrChunkId);
        const int32_t attrSize = attr.isNull() ? 0 : attr->getDataSize();

        // The 4 bytes the decoder takes the operator's class row from: its class run, or
        // without one the pool's first 4 bytes (attribute 0 stays 0).
        uint8_t selector[4];
        QMSmartPtr<QMRiffPacker> classChunk = op->findChild(QMOperator::kClassChunkId);
        if (!classChunk.isNull()) {
            const int32_t row = classChunk->getDataSize() >= 4
                                    ? QMGenotypeTranslator::findClassRow(readLE<int32_t>(classChunk->getData()))
                                    : -1;
            writeLE<int32_t>(selector, row);
            if (!append(index, QMGenotypeTranslator::kClassAttribute, selector, 4, 4, false))
                return false;
            if (row == QMGenotypeTranslator::kOutputRow && outputGene < 0)
                outputGene = index;
        } else if (headLength == 4) {
            std::memcpy(selector, head, 4);
        } else {
            // The first operator without a class: its parameter bytes, then its inputs,
            // open the pool.
            for (int32_t k = 0; k < 4; ++k)
                selector[k] = k < attrSize ? attr->getData()[k] : inputs[k - attrSize];
        }
        const int32_t parameterBytes = QMGenotypeTranslator::getParameterBytesOfRow(
            wrapInteger(readLE<int32_t>(selector), 0, QMGenotypeTranslator::kClassRowCount - 1));

        // The decoder reads the class's parameter size from attribute 1's offset on,
        // running into whatever follows a shorter parameter run. That read must end before
        // a filler run: its terms depend on the genotype's id, so the same patch would
        // decode differently in every genotype. Where it would not, nothing is added, and
        // the layout is the plain one.
        if (attrSize >= 1) {
            // The inputs follow the parameter run, then this operator's filler.
            const int32_t zeros =
                parameterBytes > attrSize + QMGenotypeTranslator::kInputBytes ? parameterBytes - attrSize : 0;
            if (!append(index, QMGenotypeTranslator::kParameterAttribute, attr->getData(), attrSize, attrSize, false,
                        zeros))
                return false;
        } else {
            // Attribute 1 stays 0, so the read starts at the pool's start and runs through
            // the first operator's runs up to its filler; when that is too short, the
            // operator gets a parameter run of zeros of its class's size.
            const int64_t reach = index == 0 ? offset + QMGenotypeTranslator::kInputBytes : firstFillerOffset;
            if (parameterBytes > reach
                && !append(index, QMGenotypeTranslator::kParameterAttribute, nullptr, 0, 0, false, parameterBytes))
                return false;
        }

        if (!append(index, QMGenotypeTranslator::kInputAttribute, inputs, QMGenotypeTranslator::kInputBytes,
                    QMGenotypeTranslator::kInputBytes, true))
            return false;

        if (index == 0)
            firstFillerOffset = offset;
        // Filler runs that no decoder reads; they keep the layout of genes the same for
        // every operator.
        for (int32_t a = 0; a < QMGenotypeTranslator::kFillerAttributeCount; ++a) {
            uint8_t terms[QMGenotypeTranslator::kFillerTerms * 4];
            for (int32_t t = 0; t < QMGenotypeTranslator::kFillerTerms; ++t)
                writeLE<int32_t>(terms + 4 * t, fibonacci.next());
            if (!append(index, QMGenotypeTranslator::kFirstFillerAttribute + a, terms, sizeof terms,
                        QMGenotypeTranslator::kFillerTerms, true))
                return false;
        }

        int32_t route = 0;
        const int32_t children = op->getChildCount();
        for (int32_t c = 0; c < children; ++c) {
            QMSmartPtr<QMRiffPacker> child = op->getChild(c);
            if (child.isNull() || child->getChunkId() != QMPolyPatch::kRouteChunkId)
                continue;
            const int32_t attribute = QMGenotypeTranslator::kFirstRouteAttribute + route;
            if (attribute >= QMGene::kMaxAttributeCount)
                return false;
            // Only the first 80 bytes are ever decoded; a longer route keeps those.
            uint8_t bytes[QMGenotypeTranslator::kRouteBytes] = {0};
            const int32_t size = child->getDataSize();
            if (size > 0 && child->getData() != nullptr)
                std::memcpy(bytes, child->getData(),
                            static_cast<size_t>(size < QMGenotypeTranslator::kRouteBytes ? size
                                                                                      : QMGenotypeTranslator::kRouteBytes));
            if (!append(index, attribute, bytes, QMGenotypeTranslator::kRouteBytes, size, true))
                return false;
            ++route;
        }
        return true;
    }

    int32_t getOutputGene() const { return outputGene; }

private:
    // Points attribute (index, attribute) at the pool's end and appends the run there:
    // length bytes of data, then zeros more zero bytes; the stored length is the low 8
    // bits of storedLength.
    bool append(int32_t index, int32_t attribute, const void* data, int32_t length, int32_t storedLength,
                bool makeLast, int32_t zeros = 0)
    {
        if (offset > std::numeric_limits<int32_t>::max() - static_cast<int64_t>(length) - zeros)
            return false;
        genotype->setGeneAttribute(index, attribute, static_cast<int32_t>(offset),
                                   static_cast<uint8_t>(storedLength & 0xFF), makeLast, genePool);
        if (genotype->getGene(index) == nullptr)
            return false; // the gene pool ran out
        if (length > 0)
            genotype->appendBytes(data, length);
        if (zeros > 0)
            genotype->appendZeroBytes(zeros);
        // Keep the pool's first 4 bytes, where a gene without a class run reads its row.
        for (int32_t k = 0; headLength < 4 && k < length + zeros; ++k)
            head[headLength++] = k < length ? static_cast<const uint8_t*>(data)[k] : 0;
        offset += length + zeros;
        return true;
    }

    QMGenotype* genotype;
    QMItemBank<QMGene>* genePool;
    QMFibonacci fibonacci;
    int64_t offset = 0;
    int32_t outputGene = -1;
    // Where the first operator's filler starts.
    int64_t firstFillerOffset = 0;
    uint8_t head[4] = {0, 0, 0, 0};
    int32_t headLength = 0;
};

} // namespace

int32_t QMGenotypeTranslator::getClassIdOfRow(int32_t row)
{
    if (row < 0 || row >= kClassRowCount)
        return 0;
    return kClassTable[row].classId;
}

int32_t QMGenotypeTranslator::getParameterBytesOfRow(int32_t row)
{
    if (row < 0 || row >= kClassRowCount)
        return 0;
    return kClassTable[row].parameterBytes;
}

int32_t QMGenotypeTranslator::findClassRow(int32_t classId)
{
    const int32_t low = classId & 0xFFFF;
    for (int32_t row = 0; row < kClassRowCount; ++row)
        if ((kClassTable[row].classId & 0xFFFF) == low)
            return row;
    return -1;
}

QMSmartPtr<QMRiffPacker> QMGenotypeTranslator::patchFromGenotype(const QMGenotype* genotype)
{
    QMSmartPtr<QMRiffPacker> patch(new QMRiffPacker(QMPolyPatch::kPatchChunkId));
    patch->addChild(versionChunk());
    if (genotype == nullptr)
        return patch;
    const PoolRing pool(genotype->getDataBlock());
    const int32_t last = genotype->getLastGeneIndex();
    for (int32_t i = 0; i <= last; ++i) {
        const QMGene* gene = genotype->getGene(i);
        if (gene == nullptr)
            break;
        patch->addChild(decodeOperator(gene, pool));
    }
    return patch;
}

bool QMGenotypeTranslator::genotypeFromPatch(QMGenotype* genotype, QMDataBlock* block, QMItemBank<QMGene>* genePool,
                                             QMSmartPtr<QMRiffPacker> patch)
{
    if (genotype == nullptr || patch.isNull() || patch->getChunkId() != QMPolyPatch::kPatchChunkId)
        return false;
    const int32_t operators = patch->countChildren(QMOperator::kOperatorChunkId);
    if (operators < 1 || operators > QMGenotype::kMaxGeneCount)
        return false;
    if (genotype->getGeneSlotCount() > 0)
        return false;
    if (block == nullptr) {
        block = genotype->getDataBlock();
        if (block == nullptr || block->getTotalLength() > 0)
            return false;
    } else {
        block->clear(false);
        genotype->setDataBlock(block);
    }

    // The filler sequence's modulus: the low 32 bits of the genotype's id, as a signed number.
    const int32_t modulus = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(genotype->getId())));
    Encoder encoder(genotype, genePool, modulus);
    int32_t index = 0;
    const int32_t children = patch->getChildCount();
    for (int32_t c = 0; c < children; ++c) {
        QMSmartPtr<QMRiffPacker> op = patch->getChild(c);
        if (op.isNull() || op->getChunkId() != QMOperator::kOperatorChunkId)
            continue;
        if (!encoder.encodeOperator(index, op)) {
            genotype->releaseGenes(genePool);
            block->clear(false);
            genotype->setDataBlock(block);
            genotype->setRootGene(0);
            return false;
        }
        ++index;
    }

    block->consolidate();
    const int32_t root = encoder.getOutputGene();
    genotype->setRootGene(root >= 0 && root <= genotype->getLastGeneIndex() ? root : 0);
    return true;
}

} // namespace quillmere
