#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QMDataBlock.h"
#include "foundation/QMRiffPacker.h"

using namespace quillmere;

namespace {

// The block's logical content, read after consolidation.
std::string contentOf(QMDataBlock& block)
{
    block.consolidate();
    const int32_t used = block.getUsedLength();
    const uint8_t* data = used > 0 ? block.getFrame(0, 1, nullptr) : nullptr;
    return data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(used)) : std::string();
}

} // namespace

TEST(QMDataBlock, DirectAppendsThenQueuedPieceGrowsToExactlyTheTotal)
{
    QMDataBlock block(10);
    block.appendCopy("abcd", 4);
    block.appendCopy("efghij", 6);
    EXPECT_EQ(block.getUsedLength(), 10);
    EXPECT_EQ(block.getPendingLength(), 0);
    block.appendCopy("k", 1);
    EXPECT_EQ(block.getTotalLength(), 11);
    EXPECT_EQ(block.getCapacity(), 10);
    EXPECT_EQ(contentOf(block), "abcdefghijk");
    EXPECT_EQ(block.getCapacity(), 11);
}

TEST(QMDataBlock, AppendsAfterAQueuedPieceStayInOrder)
{
    QMDataBlock block(4);
    block.appendCopy("ab", 2);
    block.appendCopy("cdef", 4); // does not fit: queued
    block.clear(false);
    block.appendCopy("ab", 2);
    block.appendCopy("cdefg", 5); // queued
    block.appendCopy("h", 1);     // would fit the spare 2 bytes but must not overtake the piece
    block.appendZeros(2);
    EXPECT_EQ(block.getUsedLength(), 2);
    EXPECT_EQ(contentOf(block), std::string("abcdefgh\0\0", 10));
}

TEST(QMDataBlock, BorrowedPiecesAreReadAtConsolidation)
{
    QMDataBlock block(1);
    char borrowed[] = "xyz";
    block.appendBorrowed(borrowed, 3);
    borrowed[1] = 'Q';
    EXPECT_EQ(contentOf(block), "xQz");
    borrowed[1] = 'y'; // consolidated: the block no longer looks at the caller's memory
    EXPECT_EQ(contentOf(block), "xQz");
}

TEST(QMDataBlock, BorrowedPiecesOfTheBlocksOwnBytesSurviveConsolidation)
{
    // Doubling a block by borrowing its own bytes: the piece points into the buffer that
    // consolidation replaces, so that buffer must outlive the copying of the pieces
    // (AddressSanitizer reports the read otherwise).
    QMDataBlock block("abcd", 4);
    block.appendBorrowed(block.getFrame(0, 1, nullptr), 4);
    EXPECT_EQ(block.getPendingLength(), 4);
    EXPECT_EQ(contentOf(block), "abcdabcd");

    // A borrowed run that fits the spare room and overlaps the bytes it is copied to.
    QMDataBlock spare(8);
    uint8_t* bytes = spare.getBuffer(0);
    std::memcpy(bytes, "012345xy", 8);
    spare.getBuffer(3);
    spare.appendBorrowed(bytes + 2, 4); // "2345" into positions 3 ... 6
    EXPECT_EQ(contentOf(spare), "0122345");
}

TEST(QMDataBlock, GetBufferAndGetFrame)
{
    QMDataBlock block(8);
    block.appendCopy("abc", 3);
    EXPECT_EQ(block.getBuffer(9), nullptr);
    EXPECT_EQ(block.getUsedLength(), 3);
    EXPECT_NE(block.getBuffer(0), nullptr);
    EXPECT_EQ(block.getUsedLength(), 8);
    EXPECT_NE(block.getBuffer(5), nullptr);
    EXPECT_EQ(block.getUsedLength(), 5);

    QMDataBlock ten(std::string(10, 'a').data(), 10);
    int32_t framesLeft = -1;
    EXPECT_EQ(ten.getFrame(2, 4, &framesLeft), nullptr);
    EXPECT_EQ(framesLeft, 0);
    QMDataBlock twelve(std::string(12, 'a').data(), 12);
    uint8_t* frame = twelve.getFrame(2, 4, &framesLeft);
    EXPECT_EQ(framesLeft, 1);
    EXPECT_EQ(frame, twelve.getFrame(0, 1, nullptr) + 8);
    framesLeft = 77;
    EXPECT_EQ(twelve.getFrame(1, 0, &framesLeft), nullptr) << "a frame size of 0 is refused";
    EXPECT_EQ(framesLeft, 0);
    framesLeft = 77;
    EXPECT_EQ(twelve.getFrame(-1, 4, &framesLeft), nullptr);
    EXPECT_EQ(framesLeft, 0);
    // Past the end of the buffer the count is still answered (negative: no frame there).
    framesLeft = 77;
    EXPECT_EQ(twelve.getFrame(5, 4, &framesLeft), nullptr);
    EXPECT_EQ(framesLeft, (12 - 20) / 4);
}

TEST(QMDataBlock, RingCopiesWrapAroundTheUsedBytes)
{
    QMDataBlock block("0123456789", 10);
    char out[9] = {0};
    block.readCircular(out, 3, 4, 2);
    EXPECT_EQ(std::string(out, 8), "67890123");

    // A request longer than the ring passes it more than once.
    char longOut[25] = {0};
    block.readCircular(longOut, 0, 25, 1);
    EXPECT_EQ(std::string(longOut, 25), "0123456789012345678901234");

    block.writeCircular("abcd", 4, 2, 2); // frames 4 and 5 of 2 bytes: offset 8 then wraps to 0
    EXPECT_EQ(contentOf(block), "cd234567ab");

    QMDataBlock empty(16);
    empty.writeCircular("abcd", 0, 4, 1);
    EXPECT_EQ(empty.getUsedLength(), 0);
    char untouched[4] = {'z', 'z', 'z', 'z'};
    empty.readCircular(untouched, 0, 4, 1);
    EXPECT_EQ(std::string(untouched, 4), "zzzz");
}

TEST(QMDataBlock, CopiesHoldTheirOwnBytes)
{
    QMDataBlock source(4);
    source.appendCopy("abc", 3);
    source.appendCopy("defgh", 5); // pending
    QMDataBlock copy(source);
    EXPECT_NE(copy.getId(), source.getId());
    EXPECT_EQ(copy.getTotalLength(), 3) << "pending pieces are not part of a copy";
    EXPECT_EQ(contentOf(copy), "abc");

    // Assignment takes the whole logical content as a copy of its own: destroying or
    // changing one block never touches the other (no shared buffer, no double free).
    auto assigned = std::make_unique<QMDataBlock>();
    {
        QMDataBlock temporary(2);
        temporary.appendCopy("xy", 2);
        temporary.appendCopy("zw", 2);
        *assigned = temporary;
        EXPECT_EQ(assigned->getId(), temporary.getId());
        temporary.getBuffer(0)[0] = '!';
    }
    EXPECT_EQ(contentOf(*assigned), "xyzw");
    *assigned = *assigned;
    EXPECT_EQ(contentOf(*assigned), "xyzw");
}

TEST(QMDataBlock, ChunkRoundTrip)
{
    QMDataBlock block(2);
    block.appendCopy("hello", 5);
    QMSmartPtr<QMRiffPacker> chunk = block.packToRiff();
    EXPECT_EQ(chunk->getChunkId(), qmFourCC("dblk"));
    EXPECT_EQ(chunk->getChildCount(), 0);
    ASSERT_EQ(chunk->getDataSize(), 5);
    EXPECT_EQ(std::memcmp(chunk->getData(), "hello", 5), 0);

    // Through bytes and back, as a stored block travels.
    std::vector<uint8_t> bytes(static_cast<size_t>(chunk->getPackedSize()));
    chunk->writeToBuffer(bytes.data(), true);
    QMSmartPtr<QMRiffPacker> parsed(new QMRiffPacker(bytes.data(), static_cast<int32_t>(bytes.size()), true));
    ASSERT_TRUE(parsed->isValid());
    QMDataBlock loaded;
    loaded.unpackFromRiff(parsed);
    EXPECT_EQ(contentOf(loaded), "hello");
    EXPECT_EQ(loaded.getCapacity(), 5);

    QMDataBlock empty;
    QMSmartPtr<QMRiffPacker> emptyChunk = empty.packToRiff();
    EXPECT_EQ(emptyChunk->getDataSize(), 0);
    QMDataBlock keeps(8);
    keeps.appendCopy("abc", 3);
    keeps.unpackFromRiff(emptyChunk);
    EXPECT_EQ(keeps.getUsedLength(), 0);
    EXPECT_EQ(keeps.getCapacity(), 8) << "the buffer stays in place";
    keeps.unpackFromRiff(QMSmartPtr<QMRiffPacker>());
    EXPECT_EQ(keeps.getCapacity(), 8);
}

TEST(QMDataBlock, ClearFillAndReset)
{
    QMDataBlock block(6);
    block.appendCopy("abc", 3);
    block.appendCopy("defghij", 7);
    block.clear(false);
    EXPECT_EQ(block.getTotalLength(), 0);
    EXPECT_EQ(block.getCapacity(), 6);
    block.fillZeros();
    EXPECT_EQ(contentOf(block), std::string(6, '\0'));
    block.resetWithCapacity(4);
    EXPECT_EQ(block.getCapacity(), 6) << "never shrinks";
    EXPECT_EQ(block.getUsedLength(), 0);
    block.resetWithCapacity(32);
    EXPECT_EQ(block.getCapacity(), 32);
    block.clear(true);
    EXPECT_EQ(block.getCapacity(), 0);
    EXPECT_EQ(block.getBuffer(0), nullptr);
}

TEST(QMDataBlock, IgnoresEmptyAndNullAppends)
{
    QMDataBlock block;
    block.appendCopy(nullptr, 4);
    block.appendBorrowed(nullptr, 4);
    block.appendCopy("abc", 0);
    block.appendCopy("abc", -3);
    block.appendZeros(-1);
    EXPECT_EQ(block.getTotalLength(), 0);
    EXPECT_STREQ(block.getClassName(), "QMDataBlock");
    EXPECT_EQ(block.getTypeId(), 0xC00003);
}
