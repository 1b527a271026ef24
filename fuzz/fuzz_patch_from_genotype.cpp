// The genotype translator on arbitrary genotypes. The input bytes are read as a genotype
// directly (so every input is one): a gene count, then per gene an attribute count and
// that many (value, length) pairs, then the byte pool. The translated patch must hold one
// operator per leading gene, load into a voice, render finite samples, and encode into a
// genotype that translates back to the same bytes; every gene must go back to its pool.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "evolution/QMGene.h"
#include "evolution/QMGenotype.h"
#include "evolution/QMGenotypeTranslator.h"
#include "evolution/QMItemBank.h"
#include "foundation/QMByteOrder.h"
#include "foundation/QMDataBlock.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperatorRegistry.h"
#include "synth/patch/QMPolyPatch.h"

using namespace quillmere;

namespace {

constexpr int32_t kOperatorChunkId = qmFourCC("op  ");
// An attribute count byte of this value leaves the gene's slot empty.
constexpr uint8_t kEmptySlot = 0xFF;

class Cursor {
public:
    Cursor(const uint8_t* bytes, size_t length) : data(bytes), size(length) {}

    uint8_t byte() { return position < size ? data[position++] : 0; }
    int32_t int32()
    {
        uint8_t bytes[4];
        for (uint8_t& b : bytes)
            b = byte();
        return readLE<int32_t>(bytes);
    }
    const uint8_t* rest() const { return data + position; }
    size_t restLength() const { return position < size ? size - position : 0; }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

// Everything a voice needs, built once.
struct Rig {
    Rig() : genePool(4000)
    {
        registerAllOperatorFactories(attributes);
        pitch.writeValue(0.5);
        pitch.flush();
        for (QMControlValue& value : parameterValues)
            parameters.add(&value);
        for (QMControlValue& value : fadeValues)
            fades.add(&value);
        voice = new QMPolyPatch(&attributes);
        voice->setPitchControl(&pitch);
        voice->setParameterControls(&parameters);
        voice->setLayerFadeControls(&fades);
        voice->setActive(true);
    }

    QMRenderEngineAttributes attributes;
    QMControlValue pitch;
    QMControlValue parameterValues[16];
    QMControlValue fadeValues[4];
    QMVector<QMControlValue*> parameters;
    QMVector<QMControlValue*> fades;
    QMPolyPatch* voice;
    QMItemBank<QMGene> genePool;
};

Rig& rig()
{
    static Rig* instance = new Rig();
    return *instance;
}

std::vector<uint8_t> bytesOf(const QMSmartPtr<QMRiffPacker>& tree)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
    if (!tree->writeToBuffer(bytes.data(), false))
        abort();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    Rig& r = rig();
    const int32_t freeAtStart = r.genePool.getFreeCount();
    Cursor in(data, size);

    QMDataBlock block;
    QMGenotype genotype;
    genotype.setDataBlock(&block);
    const int genes = in.byte() % 64;
    int leading = -1;
    for (int s = 0; s < genes; ++s) {
        const uint8_t count = in.byte();
        if (count == kEmptySlot) {
            if (leading < 0)
                leading = s;
            continue;
        }
        const int attributes = count % 24;
        for (int j = 0; j < attributes; ++j) {
            const int32_t value = in.int32();
            genotype.setGeneAttribute(s, j, value, in.byte(), true, &r.genePool);
        }
        if (attributes == 0)
            genotype.setGeneAttribute(s, 0, 0, 0, false, &r.genePool);
    }
    if (leading < 0)
        leading = genes;
    if (in.restLength() > 0)
        genotype.appendBytes(in.rest(), static_cast<int>(in.restLength()));

    QMSmartPtr<QMRiffPacker> patch = QMGenotypeTranslator::patchFromGenotype(&genotype);
    if (patch.isNull() || patch->countChildren(kOperatorChunkId) != leading)
        abort();

    // It loads and plays.
    if (r.voice->loadLayer(QMSmartPtr<QMObject>(patch), 0) != kStatusDone)
        abort();
    if (r.voice->getNodeCount(0) != leading)
        abort();
    const int32_t output = r.voice->outputNodeIndex(0, false);
    if (output >= 0)
        r.voice->compile(0, output);
    r.voice->prepareLayer(0);
    r.voice->activateLayer(0, 0, true);
    r.voice->noteOn(61, 1.0);
    std::vector<double> left(QMPolyPatch::kBlockFrames), right(QMPolyPatch::kBlockFrames);
    double* outputs[2] = {left.data(), right.data()};
    r.voice->render(0, nullptr, 2, outputs, QMPolyPatch::kBlockFrames, 0);
    for (int i = 0; i < QMPolyPatch::kBlockFrames; ++i)
        if (!std::isfinite(left[static_cast<size_t>(i)]) || !std::isfinite(right[static_cast<size_t>(i)]))
            abort();
    r.voice->release();
    r.voice->clearCopy(0);

    // Encoding the patch and translating again gives the same patch.
    if (leading > 0) {
        QMDataBlock encodedBlock;
        QMGenotype encoded;
        if (!QMGenotypeTranslator::genotypeFromPatch(&encoded, &encodedBlock, &r.genePool, patch))
            abort();
        if (bytesOf(QMGenotypeTranslator::patchFromGenotype(&encoded)) != bytesOf(patch))
            abort();
        encoded.releaseGenes(&r.genePool);
    }

    genotype.releaseGenes(&r.genePool);
    if (r.genePool.getFreeCount() != freeAtStart)
        abort();
    return 0;
}
