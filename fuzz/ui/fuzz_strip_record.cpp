// The strip record reader fed arbitrary bytes, with and without the checksum. A refusal
// leaves the record it was given alone; a record read (whole or damaged) holds only values
// whose chunks were wide enough, and written again it reads back to the same record and
// packs to the same bytes (read, write, read, write).
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "ui/workspace/QMStripRecord.h"

using namespace quillmere;
namespace Record = QMStripRecordFile;

namespace {

constexpr fuzz::Checks check("fuzz_strip_record", "record");

bool same(const QMStripRecord& a, const QMStripRecord& b)
{
    auto packed = [](const QMSmartPtr<QMRiffPacker>& chunk) {
        return chunk ? QMPatchFile::pack(chunk, false) : std::vector<uint8_t>();
    };
    return a.name == b.name && a.hasPartId == b.hasPartId && (!a.hasPartId || a.partId == b.partId)
           && a.hasDisplayMode == b.hasDisplayMode && (!a.hasDisplayMode || a.displayMode == b.displayMode)
           && packed(a.layout) == packed(b.layout) && packed(a.metadata) == packed(b.metadata);
}

void feed(const uint8_t* data, size_t size, bool verify)
{
    const std::vector<uint8_t> bytes(data, data + size);
    QMStripRecord record;
    record.name = "sentinel";
    const Record::Status status = Record::readBytes(bytes.data(), bytes.size(), verify, record);
    if (status == Record::Status::notARecord) {
        check(record.name == "sentinel" && !record.hasPartId, "a refused record changed the record");
        return;
    }
    check(!record.name.empty(), "a record read without a name");
    if (record.hasPartId)
        check(Record::belongsTo(record, record.partId), "a record does not belong to its own part");

    const std::vector<uint8_t> first = Record::pack(record, true);
    QMStripRecord again;
    check(Record::readBytes(first.data(), first.size(), true, again) == Record::Status::ok,
          "a written record is not read whole");
    check(same(record, again), "a written record reads back differently");
    check(Record::pack(again, true) == first, "a record packs differently the second time");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    feed(data, size, false);
    feed(data, size, true);
    return 0;
}
