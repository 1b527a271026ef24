// Feeds arbitrary bytes to the chunk container's parse constructor, with and without
// verification. A valid result must write back, parse again (verified) and re-pack to
// the very same bytes; a verified current-form buffer must also read unverified.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/QMRiffPacker.h"

using quillmere::QMRiffPacker;

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_riff_parse: %s\n", what);
        std::abort();
    }
}

std::vector<uint8_t> pack(const QMRiffPacker& chunk, bool withChecksum)
{
    const int64_t size = chunk.getPackedSize();
    check(size >= 28, "packed size below 28");
    std::vector<uint8_t> bytes(static_cast<size_t>(size), 0xA5);
    check(chunk.writeToBuffer(bytes.data(), withChecksum), "writeToBuffer refused a parsed tree");
    return bytes;
}

void roundTrip(const QMRiffPacker& parsed)
{
    if (parsed.getPackedSize() > 0x7FFFFFFF)
        return; // cannot be written (an older-form input grows when rewritten)
    for (bool withChecksum : {true, false}) {
        const std::vector<uint8_t> written = pack(parsed, withChecksum);
        QMRiffPacker again(written.data(), static_cast<int32_t>(written.size()), withChecksum);
        check(again.isValid(), "rewritten bytes do not parse");
        check(again.getChunkId() == parsed.getChunkId(), "rewritten root id differs");
        check(again.getChildCount() == parsed.getChildCount(), "rewritten child count differs");
        check(again.getDataSize() == parsed.getDataSize(), "rewritten data size differs");
        check(pack(again, withChecksum) == written, "re-packed bytes differ");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFF)
        return 0;
    // A private copy of exactly size bytes, so any read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    const int32_t length = static_cast<int32_t>(size);

    QMRiffPacker plain(bytes.data(), length, false);
    QMRiffPacker verified(bytes.data(), length, true);
    if (!plain.isValid())
        check(plain.getChunkId() == 0 || size >= 16, "short buffer kept an id");
    if (plain.isValid())
        roundTrip(plain);
    if (verified.isValid())
        roundTrip(verified);

    // Verification only adds a test to the current-form reader.
    const bool currentForm = size >= 4 && std::memcmp(bytes.data(), "FRMQ", 4) == 0;
    if (currentForm && verified.isValid()) {
        check(plain.isValid(), "verified current form fails unverified");
        check(pack(plain, true) == pack(verified, true), "verified and unverified reads differ");
    }
    if (currentForm && !plain.isValid())
        check(plain.getChunkId() == 0 && plain.getChildCount() == 0 && plain.getDataSize() == 0,
              "failed current-form read not emptied");
    return 0;
}
