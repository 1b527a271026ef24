#pragma once
// Shared set-up of the evolution tests: chunk bytes, genotypes built from a compact
// description, a voice that loads and renders translated patches, and stub patch
// evaluators for populations.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "evolution/QMGene.h"
#include "evolution/QMGenotype.h"
#include "evolution/QMGenotypePopulation.h"
#include "evolution/QMItemBank.h"
#include "foundation/QMByteOrder.h"
#include "foundation/QMDataBlock.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperatorRegistry.h"
#include "synth/patch/QMPolyPatch.h"

namespace velmora_evolution_test {

using namespace quillmere;

using Bytes = std::vector<uint8_t>;

struct Attr {
    int32_t value;
    uint8_t length;
};

inline Bytes packed(const QMSmartPtr<QMRiffPacker>& tree)
{
    Bytes bytes(static_cast<size_t>(tree->getPackedSize()));
    EXPECT_TRUE(tree->writeToBuffer(bytes.data(), false));
    return bytes;
}

inline Bytes dataOf(const QMSmartPtr<QMRiffPacker>& chunk)
{
    if (chunk.isNull() || chunk->getDataSize() <= 0)
        return {};
    return Bytes(chunk->getData(), chunk->getData() + chunk->getDataSize());
}

// The logical content of a block, without changing its used length.
inline Bytes poolOf(QMDataBlock* block)
{
    block->consolidate();
    const int32_t used = block->getUsedLength();
    if (used <= 0)
        return {};
    const uint8_t* data = block->getFrame(0, 1, nullptr);
    return Bytes(data, data + used);
}

inline std::vector<Attr> attributesOf(const QMGene* gene)
{
    std::vector<Attr> out;
    for (uint32_t j = 0; j < gene->getAttributeCount(); ++j)
        out.push_back({gene->getAttributeValue(j), gene->getAttributeLength(j)});
    return out;
}

inline bool sameAttributes(const std::vector<Attr>& a, const std::vector<Attr>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].value != b[i].value || a[i].length != b[i].length)
            return false;
    return true;
}

// Gene and block pools, and genotypes built from a description of genes and pool bytes.
class GenotypeMaker {
public:
    explicit GenotypeMaker(int genes = 20000, int blocks = 64) : genePool(genes), blockPool(blocks) {}

    QMDataBlock* block()
    {
        QMDataBlock* b = blockPool.acquire();
        b->clear(false);
        return b;
    }

    // Slots with a null entry stay empty.
    void build(QMGenotype& genotype, const std::vector<const std::vector<Attr>*>& genes, const Bytes& pool)
    {
        genotype.setDataBlock(block());
        for (size_t s = 0; s < genes.size(); ++s) {
            if (genes[s] == nullptr)
                continue;
            QMGene* gene = genePool.acquire();
            gene->clear();
            for (const Attr& a : *genes[s])
                gene->appendAttribute(a.value, a.length);
            genotype.setGene(static_cast<int>(s), gene);
        }
        if (!pool.empty())
            genotype.appendBytes(pool.data(), static_cast<int>(pool.size()));
    }

    // Every slot filled, in order.
    void buildDense(QMGenotype& genotype, const std::vector<std::vector<Attr>>& genes, const Bytes& pool)
    {
        std::vector<const std::vector<Attr>*> slots;
        for (const std::vector<Attr>& gene : genes)
            slots.push_back(&gene);
        build(genotype, slots, pool);
    }

    void recycle(QMGenotype& genotype)
    {
        QMDataBlock* b = genotype.getDataBlock();
        genotype.releaseGenes(&genePool);
        if (b != nullptr) {
            b->clear(false);
            blockPool.release(b);
        }
    }

    QMItemBank<QMGene> genePool;
    QMItemBank<QMDataBlock> blockPool;
};

// An engine attribute record with every operator class, the control values a part hands
// its voices, and voices that load a patch tree, compile it and render blocks.
class VoiceRig {
public:
    VoiceRig()
    {
        registerAllOperatorFactories(attributes);
        pitch.writeValue(0.5);
        pitch.flush();
        for (QMControlValue& value : parameterValues) {
            value.writeValue(1.0);
            value.flush();
            parameters.add(&value);
        }
        for (QMControlValue& value : fadeValues)
            fades.add(&value);
    }
    VoiceRig(const VoiceRig&) = delete;
    VoiceRig& operator=(const VoiceRig&) = delete;

    std::unique_ptr<QMPolyPatch> makeVoice()
    {
        std::unique_ptr<QMPolyPatch> voice(new QMPolyPatch(&attributes));
        voice->setPitchControl(&pitch);
        voice->setParameterControls(&parameters);
        voice->setLayerFadeControls(&fades);
        voice->setActive(true);
        return voice;
    }

    // Loads tree into layer 0 of voice: the loader's status.
    static int32_t load(QMPolyPatch& voice, const QMSmartPtr<QMRiffPacker>& tree)
    {
        return voice.loadLayer(QMSmartPtr<QMObject>(tree), 0);
    }

    // Compiles from the output operator (when there is one), prepares, plays a note and
    // renders blocks; false when any output sample is not finite.
    bool playLoaded(QMPolyPatch& voice, int blocks)
    {
        const int32_t output = voice.outputNodeIndex(0, false);
        if (output >= 0)
            voice.compile(0, output);
        voice.prepareLayer(0);
        voice.activateLayer(0, 0, true);
        voice.noteOn(61, 1.0);
        bool finite = true;
        for (int b = 0; b < blocks; ++b) {
            for (auto& channel : channels)
                std::fill(channel.begin(), channel.end(), 0.0);
            double* outputs[2] = {channels[0].data(), channels[1].data()};
            voice.render(0, nullptr, 2, outputs, QMPolyPatch::kBlockFrames, 0);
            for (auto& channel : channels)
                for (double sample : channel)
                    finite = finite && std::isfinite(sample);
        }
        voice.release();
        return finite;
    }

    QMRenderEngineAttributes attributes;
    QMControlValue pitch;
    QMControlValue parameterValues[16];
    QMControlValue fadeValues[4];
    QMVector<QMControlValue*> parameters;
    QMVector<QMControlValue*> fades;
    std::vector<double> channels[2] = {std::vector<double>(QMPolyPatch::kBlockFrames),
                                       std::vector<double>(QMPolyPatch::kBlockFrames)};
};

// FNV-1a over the packed bytes of a patch: a signature that differs for different patches.
inline int signatureOf(const QMSmartPtr<QMRiffPacker>& patch)
{
    const Bytes bytes = packed(patch);
    uint32_t hash = 2166136261u;
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 16777619u;
    }
    return static_cast<int>(hash);
}

// What a stub evaluator does, and what it saw.
struct StubEvaluator {
    // Every patch viable with its own signature, unless told otherwise.
    bool viable = true;
    bool distinctSignatures = true;
    // Hands the patch back as the repaired tree (as a complete analysis does).
    bool handBack = false;
    // Hands back this tree instead, when set.
    QMSmartPtr<QMRiffPacker> replacement;
    std::atomic<int> calls{0};
    uint32_t lastFlags = 0;
    double lastSeconds = 0.0;
    int64_t lastRangeStart = -1;
    int64_t lastRangeExtent = -1;
    int lastRepairAllowed = -1;
    int lastYield = -1;
    bool entryStateSeen = true; // signature 0, viable true and repaired empty on every entry
    std::vector<int> signatures; // every signature handed out, in order

    static int evaluate(void* context, QMSmartPtr<QMRiffPacker> patch, int* signatureOut, bool* viableOut,
                        uint32_t flags, double seconds, QMIRange range, int repairAllowed, int yieldLevel,
                        QMSmartPtr<QMRiffPacker>* repairedOut)
    {
        StubEvaluator* self = static_cast<StubEvaluator*>(context);
        ++self->calls;
        if (*signatureOut != 0 || !*viableOut || !repairedOut->isNull())
            self->entryStateSeen = false;
        self->lastFlags = flags;
        self->lastSeconds = seconds;
        self->lastRangeStart = range.start;
        self->lastRangeExtent = range.extent;
        self->lastRepairAllowed = repairAllowed;
        self->lastYield = yieldLevel;
        *viableOut = self->viable;
        *signatureOut = self->distinctSignatures ? signatureOf(patch) : 7;
        self->signatures.push_back(*signatureOut);
        if (self->viable && !self->replacement.isNull())
            *repairedOut = self->replacement;
        else if (self->viable && self->handBack)
            *repairedOut = patch;
        return 0;
    }
};

} // namespace velmora_evolution_test
