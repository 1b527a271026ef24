#pragma once
// What the chunk-tree fuzz programs share: their checks, packing a tree they wrote, and
// turning the fuzzer's bytes into the trees they feed to a reader.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {
namespace fuzz {

// One program's checks: a failed one prints "<program>: <what>" and aborts, which the fuzzer
// (or the replay driver) reports as a finding. noun names the trees the program writes
// ("section", "tree") in what packed() reports.
class Checks {
public:
    constexpr Checks(const char* programName, const char* treeNoun) : program(programName), noun(treeNoun) {}

    void operator()(bool condition, const char* what) const
    {
        if (!condition)
            fail(what, "");
    }

    // A tree the program wrote, packed into exactly its packed size (the buffer is filled
    // with 0xA5 first, so a byte left unwritten shows when two are compared); one that
    // cannot be packed is a finding.
    std::vector<uint8_t> packed(const QMSmartPtr<QMRiffPacker>& tree, bool withChecksum) const
    {
        const int64_t size = tree->getPackedSize();
        if (!(size >= 28 && size <= 0x7FFFFFFF))
            fail(noun, " cannot be packed");
        std::vector<uint8_t> bytes(static_cast<size_t>(size), 0xA5);
        if (!tree->writeToBuffer(bytes.data(), withChecksum))
            fail("writeToBuffer refused a written ", noun);
        return bytes;
    }

private:
    [[noreturn]] void fail(const char* first, const char* second) const
    {
        std::fprintf(stderr, "%s: %s%s\n", program, first, second);
        std::abort();
    }

    const char* program;
    const char* noun;
};

// Parses a private copy of exactly size bytes (so any read past the end is caught) as a
// chunk tree and, when it is one, hands it to feed.
template <typename Feed>
void feedTree(const uint8_t* data, size_t size, Feed feed)
{
    if (size > 0x7FFFFFFF)
        return;
    std::vector<uint8_t> bytes(data, data + size);
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(bytes.data(), static_cast<int32_t>(size), false));
    if (!tree->isValid())
        return;
    feed(tree);
}

// feedTree, and after the root every direct child with sectionId too, as a preset holds
// its sections.
template <typename Feed>
void feedTreeAndSections(const uint8_t* data, size_t size, int32_t sectionId, Feed feed)
{
    feedTree(data, size, [&](const QMSmartPtr<QMRiffPacker>& tree) {
        feed(tree);
        for (int32_t i = 0; i < tree->getChildCount(); ++i) {
            const QMSmartPtr<QMRiffPacker> child = tree->getChild(i);
            if (child && child->getChunkId() == sectionId)
                feed(child);
        }
    });
}

} // namespace fuzz
} // namespace quillmere
