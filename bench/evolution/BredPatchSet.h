#pragma once
// Reads the fixed set of bred patches that make_bred_patches writes (its header describes
// the file): the patches with the arguments the evolution engine evaluated them with, and
// the verdict, signature and repaired patch the analysis gave them when the set was judged. Shared by the
// analysis benchmark and the analysis regression test.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/QMByteOrder.h"
#include "foundation/QMRange.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {
namespace bench {

struct BredPatch {
    QMSmartPtr<QMRiffPacker> patch;
    double seconds = 0.0;
    QMIRange complexity;
    int repairAllowed = 0;
    int yieldLevel = 0;
    bool viable = false;
    int signature = 0;
    // The patch the analysis handed back; empty when the file holds none.
    QMSmartPtr<QMRiffPacker> repaired;
};

// The shared generator's seed the set was judged with, set before each evaluation.
constexpr int64_t kBredPatchReplaySeed = 20240611;

namespace detail {

// True when any operator of the tree is of classId: an "op  " chunk whose "clas" holds it.
inline bool containsClass(const QMSmartPtr<QMRiffPacker>& tree, int32_t classId)
{
    if (!tree)
        return false;
    if (tree->getChunkId() == qmFourCC("clas") && tree->getDataSize() >= 4)
        return readLE<int32_t>(tree->getData()) == classId;
    for (int32_t i = 0; i < tree->getChildCount(); ++i)
        if (containsClass(tree->getChild(i), classId))
            return true;
    return false;
}

} // namespace detail

inline bool patchUsesClass(const BredPatch& bred, int32_t classId)
{
    return detail::containsClass(bred.patch, classId);
}

// True when two patch trees hold the same chunks, data and order, whatever object ids their
// "guid" chunks carry: an operator loaded from a patch without one is given a new id each
// time, so only the ids may differ between two judgements of one patch.
inline bool sameTreeButIds(const QMSmartPtr<QMRiffPacker>& a, const QMSmartPtr<QMRiffPacker>& b)
{
    if (!a || !b)
        return !a && !b;
    if (a->getChunkId() != b->getChunkId() || a->getChildCount() != b->getChildCount()
        || a->getDataSize() != b->getDataSize())
        return false;
    if (a->getChunkId() != qmFourCC("guid") && a->getDataSize() > 0
        && std::memcmp(a->getData(), b->getData(), static_cast<size_t>(a->getDataSize())) != 0)
        return false;
    for (int32_t i = 0; i < a->getChildCount(); ++i)
        if (!sameTreeButIds(a->getChild(i), b->getChild(i)))
            return false;
    return true;
}

// The set in the file at path; empty when the file is missing or not a set.
inline std::vector<BredPatch> loadBredPatchSet(const char* path)
{
    std::vector<BredPatch> set;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return set;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    if (bytes.empty() || bytes.size() > 0x7FFFFFFF)
        return set;

    const QMRiffPacker root(bytes.data(), static_cast<int32_t>(bytes.size()), true);
    if (!root.isValid())
        return set;
    for (int32_t i = 0; i < root.getChildCount(); ++i) {
        const QMSmartPtr<QMRiffPacker> entry = root.getChild(i);
        if (!entry || entry->getChunkId() != qmFourCC("bred"))
            continue;
        const QMSmartPtr<QMRiffPacker> args = entry->findChild(qmFourCC("args"));
        const QMSmartPtr<QMRiffPacker> want = entry->findChild(qmFourCC("want"));
        const QMSmartPtr<QMRiffPacker> patch = entry->findChild(qmFourCC("ptch"));
        if (!args || args->getDataSize() < 32 || !want || want->getDataSize() < 8 || !patch)
            continue;
        BredPatch bred;
        bred.patch = patch;
        bred.seconds = readLE<double>(args->getData());
        bred.complexity = QMIRange(readLE<int64_t>(args->getData() + 8), readLE<int64_t>(args->getData() + 16), true);
        bred.repairAllowed = readLE<int32_t>(args->getData() + 24);
        bred.yieldLevel = readLE<int32_t>(args->getData() + 28);
        bred.viable = readLE<int32_t>(want->getData()) != 0;
        bred.signature = readLE<int32_t>(want->getData() + 4);
        if (const QMSmartPtr<QMRiffPacker> repaired = entry->findChild(qmFourCC("rpar")))
            bred.repaired = repaired->findChild(qmFourCC("ptch"));
        set.push_back(bred);
    }
    return set;
}

} // namespace bench
} // namespace quillmere
