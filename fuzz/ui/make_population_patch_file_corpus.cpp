// Writes the seed corpus of fuzz_population_patch_file with the real writers: members the
// evolution engine makes from a seed, translated to voice patches and written as the
// population window saves a selection (a patch file named after its file), one of them
// locked, one in the bank library's form without the patch level, one of a part without a
// patch, and one older than 1.1.0.
//
// Usage: make_population_patch_file_corpus <corpus folder>   (the repository's fuzz/corpus)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "evolution/QMEvolutionEngine.h"
#include "foundation/QMMetaData.h"
#include "foundation/QMRange.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/patch_editor/QMPatchFile.h"

using namespace quillmere;

namespace {

using Bytes = std::vector<uint8_t>;
using Chunk = QMSmartPtr<QMRiffPacker>;

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "make_population_patch_file_corpus: %s\n", what);
        std::exit(1);
    }
}

void save(const std::string& folder, const char* name, const Chunk& tree)
{
    const Bytes bytes = QMPatchFile::pack(tree, true);
    require(!bytes.empty(), "a corpus tree could not be packed");
    require(QMPatchFile::writeFile(juce::File(folder + "/" + name), bytes.data(), bytes.size()),
            "a corpus file could not be written");
}

int acceptEveryChild(void* context, QMSmartPtr<QMRiffPacker>, int* signature, bool* viable, uint32_t, double,
                     QMIRange, int, int, QMSmartPtr<QMRiffPacker>*)
{
    *signature = ++*static_cast<int*>(context);
    *viable = true;
    return kStatusDone;
}

void countEnd(void* context, int64_t, uint64_t, uint64_t)
{
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

Bytes voicePatchOf(QMEvolutionEngine& engine, int64_t population, int index)
{
    int64_t id = 0;
    require(engine.getGenotypeIdAt(population, index, &id) == kStatusDone, "no member");
    int32_t size = 0;
    require(engine.getGenotypePatchByteSize(population, id, &size) == kStatusDone && size > 0, "no patch size");
    Bytes patch(static_cast<size_t>(size));
    require(engine.writeGenotypePatch(population, id, patch.data(), size) == kStatusDone, "no patch");
    return patch;
}

// As the window writes a saved member: no layout, the record named after the file.
Chunk savedMember(const Bytes& patch, const char* name, bool locked)
{
    QMMetaData metadata;
    metadata.setName(QMString(name));
    metadata.stampTime();
    if (locked)
        metadata.setLocked(true);
    return QMPatchFile::build(patch.data(), static_cast<int32_t>(patch.size()), Chunk(), metadata.packToRiff());
}

} // namespace

int main(int argc, char** argv)
{
    require(argc == 2, "usage: make_population_patch_file_corpus <corpus folder>");
    const std::string folder = std::string(argv[1]) + "/population_patch_file";
    require(juce::File(folder).createDirectory().wasOk(), "no corpus folder");

    QMEvolutionEngine engine(nullptr);
    int64_t population = 0;
    require(engine.createPopulation(0, 0, &population) == kStatusDone, "no population");
    require(engine.setRandomSeed(population, 21) == kStatusDone, "no seed");
    require(engine.setGeneCount(population, 6) == kStatusDone, "no gene count");
    int signatures = 0;
    require(engine.setPatchEvaluator(population, &acceptEveryChild, &signatures) == kStatusDone, "no evaluator");
    std::atomic<int> ended{0};
    require(engine.addGenerationFinishedListener(population, &countEnd, &ended) == kStatusDone, "no listener");
    require(engine.setPopulationSize(population, 2) == kStatusDone, "no size");
    require(engine.startRandomRefill(population) == kStatusDone, "no refill");
    for (int wait = 0; wait < 6000 && ended.load() == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    require(ended.load() == 1, "the refill did not end");

    const Bytes first = voicePatchOf(engine, population, 0);
    const Bytes second = voicePatchOf(engine, population, 1);
    save(folder, "member000.qm_patch", savedMember(first, "member000", false));
    save(folder, "member001.qm_patch", savedMember(second, "member001", false));
    save(folder, "locked.qm_patch", savedMember(first, "locked", true));

    // The bank library's form: the patch without its level.
    Chunk flat(new QMRiffPacker(QMPatchFile::kRootChunkId));
    flat->addChild(QMPatchFile::makeVersionChunk());
    flat->addChild(Chunk(new QMRiffPacker(QMPatchFile::kDataChunkId, second.data(), static_cast<int32_t>(second.size()))));
    save(folder, "bank_slot.bin", flat);

    // A part without a patch: an empty 'data'.
    save(folder, "empty_part.qm_patch", savedMember(Bytes(), "empty", false));

    // 1.0.9: one step below the oldest version read.
    Chunk old = savedMember(first, "old", false);
    const uint8_t version[16] = {1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
    Chunk oldTree(new QMRiffPacker(QMPatchFile::kRootChunkId));
    oldTree->addChild(Chunk(new QMRiffPacker(QMPatchFile::kVersionChunkId, version, sizeof version)));
    oldTree->addChild(old->findChild(QMPatchFile::kPatchChunkId));
    save(folder, "version_1_0_9.qm_patch", oldTree);
    return 0;
}
