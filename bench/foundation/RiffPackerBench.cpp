// Chunk container: writing and parsing (with checksum) of trees of about 64 KB and 1 MB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "foundation/QMRiffPacker.h"

using quillmere::qmFourCC;
using quillmere::QMRiffPacker;
using quillmere::QMSmartPtr;

namespace {

// A two-level tree of about `targetBytes` packed bytes: a root with groups of 16 leaves,
// each leaf holding 1 KB of data, in the shape of a bank of presets.
QMSmartPtr<QMRiffPacker> makeTree(int64_t targetBytes)
{
    constexpr int kLeafData = 1024;
    constexpr int kLeavesPerGroup = 16;
    // The size one leaf is counted at, 1052 bytes. The group chunks are not counted, so the target
    // is only approximate.
    const int64_t leafSize = 28 + kLeafData;
    // Division rounds down: 65536 / 1052 gives 62 leaves, in three full groups and one of 14. A
    // target below 1052 still gives one leaf.
    const int64_t leaves = targetBytes / leafSize > 0 ? targetBytes / leafSize : 1;

    std::vector<uint8_t> payload(kLeafData);
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(QMRiffPacker::getRootChunkId()));
    QMSmartPtr<QMRiffPacker> group;
    for (int64_t i = 0; i < leaves; ++i) {
        if (i % kLeavesPerGroup == 0) {
            group = QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("grup")));
            root->addChild(group);
        }
        // The cast keeps the low eight bits, so leaf 8 holds 2 at j = 10 (258 - 256). Neighbouring
        // leaves differ, and the pattern repeats after 256 leaves.
        for (int j = 0; j < kLeafData; ++j)
            payload[static_cast<size_t>(j)] = static_cast<uint8_t>(i * 31 + j);
        group->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("dblk"), payload.data(), kLeafData)));
    }
    return root;
}

void BM_RiffWrite(benchmark::State& state)
{
    QMSmartPtr<QMRiffPacker> tree = makeTree(state.range(0));
    // Sized once from the finished tree, so the loop times no allocation of the buffer.
    std::vector<uint8_t> buffer(static_cast<size_t>(tree->getPackedSize()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(tree->writeToBuffer(buffer.data(), true));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer.size()));
}
BENCHMARK(BM_RiffWrite)->Arg(64 << 10)->Arg(1 << 20);

void BM_RiffParse(benchmark::State& state)
{
    QMSmartPtr<QMRiffPacker> tree = makeTree(state.range(0));
    std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
    tree->writeToBuffer(bytes.data(), true);
    // Parsed once untimed, so that a rejected tree is reported instead of being timed as a quick
    // parse.
    if (!QMRiffPacker(bytes.data(), static_cast<int32_t>(bytes.size()), true).isValid()) {
        state.SkipWithError("the written tree does not parse");
        return;
    }
    for (auto _ : state) {
        // The constructor does the parsing. The parsed tree is destroyed within the iteration, so
        // its release is timed too.
        QMRiffPacker parsed(bytes.data(), static_cast<int32_t>(bytes.size()), true);
        benchmark::DoNotOptimize(parsed.isValid());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_RiffParse)->Arg(64 << 10)->Arg(1 << 20);

} // namespace
