// What a bank costs the message thread: opening a full bank of 64 patches with its checksum
// checked and its structure checked (what loading a bank does), reading every slot's record
// and patch (what showing its rows does), and rewriting one slot (what storing a patch
// does). The argument is the size of each of the 64 patches; a patch the engine writes for
// a bred voice is about 40 KB, so the 40 KB row is a typical bank (about 2.6 MB).
//
// Both costs grow linearly with the bank's bytes: the open reads the whole file for its
// checksum, and every rewrite copies the whole file into its sibling, forces it to the disk
// and renames it. The counters give bytes per second over the bank's size. The files live
// in TMPDIR (default /tmp); on a memory file system (TMPDIR=/dev/shm) the rewrite rows show
// the cost without the disk's flush.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "banks/QMBankFile.h"

using namespace quillmere;

namespace {

// A fresh folder under TMPDIR for one benchmark, removed with it.
class BenchFolder {
public:
    BenchFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/velmora_bank_bench_XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            folder = juce::File(juce::String(pattern));
    }
    ~BenchFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }
    juce::File file(const char* name) const { return folder.getChildFile(name); }
    bool ok() const { return folder != juce::File(); }

private:
    juce::File folder;
};

std::vector<uint8_t> patchBytes(int slot, size_t size)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = 2463534242u + static_cast<uint32_t>(slot);
    for (uint8_t& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<uint8_t>(x);
    }
    return bytes;
}

// A bank with every slot holding a patch of patchSize bytes and a named record.
bool makeFullBank(const juce::File& file, size_t patchSize)
{
    QMBankFile bank;
    if (bank.createBank(file) != QMFilePacker::kStatusDone)
        return false;
    for (int slot = 0; slot < QMBankFile::kSlotCount; ++slot) {
        QMSmartPtr<QMMetaData> record(new QMMetaData());
        record->setName(("Patch " + std::to_string(slot)).c_str());
        record->setAuthor("bench");
        if (!bank.writeSlotPatch(slot, patchBytes(slot, patchSize)) || !bank.writeSlotMetadata(slot, record))
            return false;
    }
    return true;
}

void setBankCounters(benchmark::State& state, const juce::File& file)
{
    const double bytes = static_cast<double>(file.getSize());
    state.counters["bank_bytes"] = bytes;
    state.counters["bank_bytes_per_s"] =
        benchmark::Counter(bytes * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OpenAndCheckBank(benchmark::State& state)
{
    BenchFolder folder;
    const juce::File file = folder.file("full.qm_vlbank");
    if (!folder.ok() || !makeFullBank(file, static_cast<size_t>(state.range(0)))) {
        state.SkipWithError("the bank could not be made");
        return;
    }
    for (auto _ : state) {
        QMBankFile bank;
        int32_t checked = 0;
        if (bank.open(file, true) == QMFilePacker::kStatusDone)
            bank.checkStructure([&checked](int32_t status) { checked = status; });
        if (checked != QMFilePacker::kStatusDone) {
            state.SkipWithError("the bank did not open whole");
            return;
        }
        benchmark::DoNotOptimize(checked);
    }
    setBankCounters(state, file);
}

void BM_ReadEverySlot(benchmark::State& state)
{
    BenchFolder folder;
    const juce::File file = folder.file("full.qm_vlbank");
    QMBankFile bank;
    if (!folder.ok() || !makeFullBank(file, static_cast<size_t>(state.range(0)))
        || bank.open(file, true) != QMFilePacker::kStatusDone) {
        state.SkipWithError("the bank could not be made");
        return;
    }
    for (auto _ : state) {
        size_t bytes = 0;
        for (int slot = 0; slot < QMBankFile::kSlotCount; ++slot) {
            bytes += static_cast<size_t>(bank.readSlotMetadata(slot)->getName().length());
            bytes += bank.readSlotPatch(slot).size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    setBankCounters(state, file);
}

void BM_RewriteOneSlot(benchmark::State& state)
{
    BenchFolder folder;
    const juce::File file = folder.file("full.qm_vlbank");
    QMBankFile bank;
    const size_t patchSize = static_cast<size_t>(state.range(0));
    if (!folder.ok() || !makeFullBank(file, patchSize) || bank.open(file, true) != QMFilePacker::kStatusDone) {
        state.SkipWithError("the bank could not be made");
        return;
    }
    const std::vector<uint8_t> patches[2] = {patchBytes(100, patchSize), patchBytes(101, patchSize)};
    int turn = 0;
    for (auto _ : state) {
        if (!bank.writeSlotPatch(31, patches[turn])) {
            state.SkipWithError("a slot write failed");
            return;
        }
        turn ^= 1;
    }
    setBankCounters(state, file);
}

void patchSizes(benchmark::internal::Benchmark* bench)
{
    for (int64_t size : {4 << 10, 16 << 10, 40 << 10, 160 << 10})
        bench->Arg(size);
}

} // namespace

BENCHMARK(BM_OpenAndCheckBank)->Apply(patchSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadEverySlot)->Apply(patchSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RewriteOneSlot)->Apply(patchSizes)->Unit(benchmark::kMicrosecond);
