#include "banks/QMFilePacker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "foundation/QMException.h"
#include "foundation/QMFileCalls.h"
#include "foundation/QMTempSibling.h"

namespace quillmere {

namespace {

// Copies and checksum reads go through a buffer of this size: the fewer system calls a
// rewrite makes, the less time it spends with the sibling half-written.
constexpr size_t kIoBufferSize = 64 * 1024;

constexpr uint32_t kChecksumModulus = 134217727;
constexpr uint32_t kPositionModulus = 32767;

// The file descriptor of one open file, closed when it goes out of scope. Closing by hand
// (closeChecked) reports the failure that a deferred write may only show there.
class FileHandle {
public:
    explicit FileHandle(int descriptor = -1) : fd(descriptor) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }
    bool closeChecked()
    {
        const int held = fd;
        fd = -1;
        return held < 0 || ::close(held) == 0;
    }

private:
    int fd;
};

std::string pathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

int openForReading(const juce::File& file)
{
    const std::string path = pathOf(file);
    if (path.empty())
        return -1;
    int fd;
    do {
        fd = QMFileCalls::openForReading(path.c_str());
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Exactly count bytes at offset; false at the end of the file or on an error, so a file
// shorter than promised ends the read instead of waiting for more.
bool readAt(int fd, uint64_t offset, void* out, size_t count)
{
    auto* bytes = static_cast<uint8_t*>(out);
    while (count > 0) {
        if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
            return false;
        const ssize_t got = QMFileCalls::pread(fd, bytes, count, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0) {
            errno = EIO; // shorter than its table says: changed behind our back
            return false;
        }
        bytes += got;
        offset += static_cast<uint64_t>(got);
        count -= static_cast<size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const void* in, size_t count)
{
    const auto* bytes = static_cast<const uint8_t*>(in);
    while (count > 0) {
        const ssize_t done = QMFileCalls::write(fd, bytes, count);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (done == 0) {
            errno = ENOSPC; // nothing taken and no error: no room left
            return false;
        }
        bytes += done;
        count -= static_cast<size_t>(done);
    }
    return true;
}

bool writeAt(int fd, uint64_t offset, const void* in, size_t count)
{
    const auto* bytes = static_cast<const uint8_t*>(in);
    while (count > 0) {
        const ssize_t done = QMFileCalls::pwrite(fd, bytes, count, static_cast<off_t>(offset));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (done == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes += done;
        offset += static_cast<uint64_t>(done);
        count -= static_cast<size_t>(done);
    }
    return true;
}

bool lengthOf(int fd, uint64_t* length)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0)
        return false;
    *length = static_cast<uint64_t>(info.st_size);
    return true;
}

uint32_t get32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8)
           | (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

uint64_t get64(const uint8_t* bytes)
{
    return static_cast<uint64_t>(get32(bytes)) | (static_cast<uint64_t>(get32(bytes + 4)) << 32);
}

void put32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put64(uint8_t* bytes, uint64_t value)
{
    put32(bytes, static_cast<uint32_t>(value));
    put32(bytes + 4, static_cast<uint32_t>(value >> 32));
}

// The checksum step for count bytes whose positions within their piece start at position.
// Each byte is taken as signed 8-bit and widened to 32 bits before the shift; the sums wrap
// as unsigned 32-bit values (the shift is done on the unsigned value, which gives the same
// bits without the undefined shift of a negative number).
// The modulus is 2^27 - 1, so a 32-bit value reduces by adding its top five bits to its
// low 27 and subtracting the modulus at most once: a few cycles on the chain that every
// byte of a bank waits for, where a division would take several times as long.
uint32_t reduce(uint32_t x)
{
    const uint32_t folded = (x & kChecksumModulus) + (x >> 27);
    return folded >= kChecksumModulus ? folded - kChecksumModulus : folded;
}

uint32_t hashBytes(const uint8_t* bytes, size_t count, uint32_t h, uint32_t position)
{
    for (size_t i = 0; i < count; ++i, ++position) {
        const auto widened = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(bytes[i])));
        h = reduce(h + (widened << (position & 7)) + (position % kPositionModulus));
    }
    return h;
}

// The checksum of a byte stream fed in any slices: it cuts the stream into the format's
// 128-byte pieces itself.
class ChecksumStream {
public:
    void add(const uint8_t* bytes, size_t count)
    {
        while (count > 0) {
            const size_t take = std::min(count, static_cast<size_t>(QMFilePacker::kChecksumPiece) - position);
            h = hashBytes(bytes, take, h, static_cast<uint32_t>(position));
            position = (position + take) % static_cast<size_t>(QMFilePacker::kChecksumPiece);
            bytes += take;
            count -= take;
        }
    }
    uint32_t value() const { return h; }

private:
    uint32_t h = 0;
    size_t position = 0;
};

// The checksum of everything after the first four bytes of an open file; false when the
// file cannot be read to its end.
bool checksumOf(int fd, uint64_t length, uint32_t* computed)
{
    ChecksumStream hash;
    std::vector<uint8_t> buffer(kIoBufferSize);
    for (uint64_t offset = 4; offset < length;) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - offset));
        if (!readAt(fd, offset, buffer.data(), take))
            return false;
        hash.add(buffer.data(), take);
        offset += take;
    }
    *computed = hash.value();
    return true;
}

// The sequential writer of a new container: buffers, checks every write, and feeds every
// byte after the checksum word to the checksum.
class ContainerOutput {
public:
    explicit ContainerOutput(int descriptor) : fd(descriptor), buffer(kIoBufferSize) {}

    bool append(const void* in, size_t count)
    {
        const auto* bytes = static_cast<const uint8_t*>(in);
        if (position < 4) {
            const size_t skipped = static_cast<size_t>(std::min<uint64_t>(4 - position, count));
            hash.add(bytes + skipped, count - skipped);
        } else {
            hash.add(bytes, count);
        }
        position += count;
        while (count > 0) {
            if (used == buffer.size() && !flush())
                return false;
            const size_t take = std::min(count, buffer.size() - used);
            std::memcpy(buffer.data() + used, bytes, take);
            used += take;
            bytes += take;
            count -= take;
        }
        return true;
    }

    bool flush()
    {
        if (used > 0 && !writeAll(fd, buffer.data(), used))
            return false;
        used = 0;
        return true;
    }

    uint32_t checksum() const { return hash.value(); }

private:
    int fd;
    std::vector<uint8_t> buffer;
    size_t used = 0;
    uint64_t position = 0;
    ChecksumStream hash;
};

void encodeHeader(uint8_t* header, uint32_t checksum, uint32_t kind, uint64_t tableOffset, uint32_t count)
{
    std::memset(header, 0, QMFilePacker::kHeaderSize);
    put32(header, checksum);
    put32(header + 4, kind);
    put64(header + 8, tableOffset);
    for (size_t i = 0; i < QMFilePacker::kWriterVersion.size(); ++i)
        put32(header + 16 + 4 * i, QMFilePacker::kWriterVersion[i]);
    put32(header + 32, count);
    // bytes 36-39 are reserved and stay 0
}

} // namespace

QMFilePacker::QMFilePacker() = default;

QMFilePacker::~QMFilePacker() = default;

uint32_t QMFilePacker::hashBlock(const uint8_t* bytes, int length, uint32_t h)
{
    if (bytes == nullptr || length <= 0)
        return h;
    return hashBytes(bytes, static_cast<size_t>(length), h, 0);
}

int32_t QMFilePacker::computeFileChecksum(const juce::File& target, uint32_t* stored, uint32_t* computed)
{
    if (target.getFullPathName().isEmpty())
        return kStatusBadData;
    FileHandle in(openForReading(target));
    uint64_t length = 0;
    if (!in.isOpen() || !lengthOf(in.get(), &length))
        return 27;
    uint8_t word[4] = {0, 0, 0, 0};
    if (!readAt(in.get(), 0, word, static_cast<size_t>(std::min<uint64_t>(4, length))))
        return 27;
    uint32_t sum = 0;
    if (!checksumOf(in.get(), length, &sum))
        return 27;
    if (stored != nullptr)
        *stored = get32(word);
    if (computed != nullptr)
        *computed = sum;
    return kStatusDone;
}

QMFilePacker::WriteFailure QMFilePacker::writeContainer(const juce::File& target, uint32_t containerKind,
                                                        const std::vector<Piece>& pieces, const juce::File& source,
                                                        bool stampChecksum,
                                                        std::vector<qm_file_compartment>& newTable,
                                                        uint64_t& newTableOffset, int& error)
{
    // The reason is taken where the step fails, before cleaning up can change errno.
    const auto failed = [&error](WriteFailure failure, int reason) {
        error = reason != 0 ? reason : EIO;
        return failure;
    };
    error = 0;
    if (pathOf(target).empty())
        return failed(WriteFailure::folder, ENOENT);
    // A bank kept as a link stays a link: the file it leads to is replaced, beside it.
    std::string targetPath;
    if (const int refused = QMTempSibling::resolveTarget(pathOf(target), targetPath); refused != 0)
        return failed(WriteFailure::openOutput, refused);
    const juce::File folder = juce::File(juce::String(targetPath)).getParentDirectory();
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        return failed(WriteFailure::folder, errno);

    // The layout is known before a byte is written: the header can be final at once.
    uint64_t dataEnd = kHeaderSize;
    bool copies = false;
    for (const Piece& piece : pieces) {
        if (piece.size > kMaxCompartmentSize || (piece.bytes == nullptr && piece.size > 0 && source == juce::File()))
            return failed(WriteFailure::write, EINVAL);
        dataEnd += piece.size;
        copies = copies || (piece.bytes == nullptr && piece.size > 0);
    }
    if (pieces.size() > std::numeric_limits<uint32_t>::max())
        return failed(WriteFailure::write, EFBIG);

    // A short name of its own, so a target whose name is near the longest allowed can still
    // be written.
    std::string siblingPath;
    FileHandle out(QMTempSibling::createFor(targetPath, siblingPath));
    if (!out.isOpen())
        return failed(WriteFailure::openOutput, errno);

    struct SiblingGuard {
        const std::string& path;
        bool keep = false;
        ~SiblingGuard()
        {
            if (!keep)
                ::unlink(path.c_str());
        }
    } guard{siblingPath};

    // The replacement keeps the permissions the user gave the file.
    struct stat targetInfo {};
    if (::stat(targetPath.c_str(), &targetInfo) == 0)
        ::fchmod(out.get(), targetInfo.st_mode & 07777);

    FileHandle in(copies ? openForReading(source) : -1);
    uint64_t sourceLength = 0;
    if (copies && (!in.isOpen() || !lengthOf(in.get(), &sourceLength)))
        return failed(WriteFailure::openOutput, errno);

    ContainerOutput output(out.get());
    uint8_t header[kHeaderSize];
    encodeHeader(header, 0, containerKind, dataEnd, static_cast<uint32_t>(pieces.size()));
    if (!output.append(header, sizeof header))
        return failed(WriteFailure::write, errno);

    std::vector<qm_file_compartment> written;
    written.reserve(pieces.size());
    std::vector<uint8_t> copyBuffer(copies ? kIoBufferSize : 0);
    uint64_t position = kHeaderSize;
    for (const Piece& piece : pieces) {
        if (piece.bytes != nullptr) {
            if (!output.append(piece.bytes, static_cast<size_t>(piece.size)))
                return failed(WriteFailure::write, errno);
        } else if (piece.size > 0) {
            if (piece.sourceOffset > sourceLength || piece.size > sourceLength - piece.sourceOffset)
                return failed(WriteFailure::write, EIO);
            for (uint64_t done = 0; done < piece.size;) {
                const size_t take = static_cast<size_t>(std::min<uint64_t>(copyBuffer.size(), piece.size - done));
                if (!readAt(in.get(), piece.sourceOffset + done, copyBuffer.data(), take)
                    || !output.append(copyBuffer.data(), take))
                    return failed(WriteFailure::write, errno);
                done += take;
            }
        }
        written.push_back(qm_file_compartment{position, piece.size, piece.tag, piece.payloadKind});
        position += piece.size;
    }

    for (const qm_file_compartment& entry : written) {
        uint8_t record[kEntrySize];
        put64(record, entry.dataOffset);
        put64(record + 8, entry.size);
        put32(record + 16, entry.tag);
        put32(record + 20, entry.payloadKind);
        if (!output.append(record, sizeof record))
            return failed(WriteFailure::write, errno);
    }
    if (!output.flush())
        return failed(WriteFailure::write, errno);
    if (stampChecksum) {
        uint8_t word[4];
        put32(word, output.checksum());
        if (!writeAt(out.get(), 0, word, sizeof word))
            return failed(WriteFailure::write, errno);
    }
    // On the disk before the rename: after a power cut the new name never points at a file
    // whose blocks were not written yet.
    if (QMFileCalls::fsync(out.get()) != 0 || !out.closeChecked())
        return failed(WriteFailure::write, errno);
    in.closeChecked();

    // rename replaces the old file in one step: there is no moment without a whole file at
    // the path. Deleting first and moving afterwards would open exactly that gap.
    if (QMFileCalls::rename(siblingPath.c_str(), targetPath.c_str()) != 0)
        return failed(WriteFailure::switchFiles, errno);
    guard.keep = true;
    // The rename itself reaches the disk with its folder. The file is already replaced, so
    // a failure here changes nothing that could be undone.
    FileHandle directory(::open(pathOf(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.isOpen())
        ::fsync(directory.get());

    newTable = std::move(written);
    newTableOffset = dataEnd;
    return WriteFailure::none;
}

void QMFilePacker::adopt(const juce::File& newFile, uint32_t newKind, const Version& newVersion,
                         uint64_t newTableOffset, const std::vector<qm_file_compartment>& newTable)
{
    file = newFile;
    kind = newKind;
    version = newVersion;
    tableOffset = newTableOffset;
    table.clear();
    for (const qm_file_compartment& entry : newTable)
        table.addBack(entry);
}

int32_t QMFilePacker::create(const juce::File& target)
{
    std::vector<qm_file_compartment> newTable;
    uint64_t newTableOffset = 0;
    int error = 0;
    const WriteFailure failure = writeContainer(target, kKindBank, {}, juce::File(), false, newTable, newTableOffset, error);
    lastError = error;
    switch (failure) {
    case WriteFailure::none:
        break;
    case WriteFailure::folder:
        throw QMException(12, "Could not create file");
    case WriteFailure::openOutput:
        throw QMException(13, "Could not open output stream.  Permissions issue?");
    case WriteFailure::write:
    case WriteFailure::switchFiles:
        throw QMException(13, "Could not write to file");
    }
    adopt(target, kKindBank, kWriterVersion, newTableOffset, newTable);
    return kStatusDone;
}

int32_t QMFilePacker::open(const juce::File& target, bool verify)
{
    close();
    if (target.getFullPathName().isEmpty() || !target.existsAsFile())
        return kStatusNoFile; // "File does not exist."
    FileHandle in(openForReading(target));
    uint64_t length = 0;
    if (!in.isOpen() || !lengthOf(in.get(), &length))
        return kStatusNoReadAccess; // "File read access not allowed."

    uint8_t header[kHeaderSize];
    if (length < kHeaderSize || !readAt(in.get(), 0, header, sizeof header))
        return kStatusBadData;
    const uint32_t stored = get32(header);
    const uint32_t headerKind = get32(header + 4);
    const uint64_t headerTableOffset = get64(header + 8);
    Version headerVersion;
    for (size_t i = 0; i < headerVersion.size(); ++i)
        headerVersion[i] = get32(header + 16 + 4 * i);
    const uint32_t count = get32(header + 32);

    // The table must lie within the file, behind the header. Compared by division so that
    // no product or sum of values from the file can wrap.
    if (headerTableOffset < kHeaderSize || headerTableOffset > length
        || (length - headerTableOffset) / kEntrySize < count)
        return kStatusBadData; // "File read access not allowed."

    std::vector<uint8_t> records(static_cast<size_t>(count) * kEntrySize);
    if (!records.empty() && !readAt(in.get(), headerTableOffset, records.data(), records.size()))
        return kStatusBadData;
    std::vector<qm_file_compartment> entries(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* record = records.data() + static_cast<size_t>(i) * kEntrySize;
        qm_file_compartment& entry = entries[i];
        entry.dataOffset = get64(record);
        entry.size = get64(record + 8);
        entry.tag = get32(record + 16);
        entry.payloadKind = get32(record + 20);
        // Every compartment lies between the header and the table, and is small enough to
        // be handed around with an int count.
        if (entry.dataOffset < kHeaderSize || entry.dataOffset > headerTableOffset
            || entry.size > headerTableOffset - entry.dataOffset || entry.size > kMaxCompartmentSize)
            return kStatusBadData;
    }

    if (verify) {
        uint32_t computed = 0;
        if (!checksumOf(in.get(), length, &computed))
            return kStatusNoReadAccess;
        if (computed != stored)
            return kStatusBadData; // "File checksum incorrect.  Corrupted?"
    }
    adopt(target, headerKind, headerVersion, headerTableOffset, entries);
    return kStatusDone;
}

void QMFilePacker::close()
{
    file = juce::File();
    tableOffset = 0;
    table.clear();
    kind = 0;
    version = kWriterVersion;
}

QMFilePacker::Version QMFilePacker::getVersion() const
{
    return file == juce::File() ? kWriterVersion : version;
}

uint32_t QMFilePacker::getKind() const
{
    return file == juce::File() ? 0 : kind;
}

bool QMFilePacker::fileExists() const
{
    return file != juce::File() && file.existsAsFile();
}

std::vector<QMFilePacker::qm_file_compartment> QMFilePacker::getTable() const
{
    std::vector<qm_file_compartment> copy;
    copy.reserve(static_cast<size_t>(table.count()));
    table.forEach([&](const qm_file_compartment& entry) { copy.push_back(entry); });
    return copy;
}

QMFilePacker::qm_file_compartment QMFilePacker::findCompartment(uint32_t tag, int ordinal) const
{
    qm_file_compartment found;
    int seen = 0;
    bool done = ordinal < 0;
    table.forEach([&](const qm_file_compartment& entry) {
        if (done || entry.tag != tag)
            return;
        if (seen++ == ordinal) {
            found = entry;
            done = true;
        }
    });
    return found;
}

int32_t QMFilePacker::countCompartments(uint32_t tag, int* count) const
{
    int n = 0;
    table.forEach([&](const qm_file_compartment& entry) {
        if (entry.tag == tag)
            ++n;
    });
    if (count != nullptr)
        *count = n;
    return kStatusDone;
}

std::vector<uint8_t> QMFilePacker::readCompartmentData(const qm_file_compartment& entry) const
{
    if (entry.size == 0)
        return {};
    FileHandle in(openForReading(file));
    uint64_t length = 0;
    if (!in.isOpen() || !lengthOf(in.get(), &length))
        throw QMException(13, "No input stream.  File moved?");
    // Checked before the block is made: a table from another file must not make us
    // allocate what the file does not hold.
    if (entry.size > kMaxCompartmentSize || entry.dataOffset > length || entry.size > length - entry.dataOffset)
        throw QMException(14, "Compartment reaches past the end of the file.  File changed?");
    std::vector<uint8_t> bytes(static_cast<size_t>(entry.size));
    if (!readAt(in.get(), entry.dataOffset, bytes.data(), bytes.size()))
        throw QMException(14, "Compartment reaches past the end of the file.  File changed?");
    return bytes;
}

int32_t QMFilePacker::readCompartmentTree(uint32_t tag, int ordinal, QMSmartPtr<QMRiffPacker>& out) const
{
    out = QMSmartPtr<QMRiffPacker>();
    if (file == juce::File())
        return kStatusNoFile;
    const qm_file_compartment entry = findCompartment(tag, ordinal);
    if (entry.dataOffset == 0)
        return kStatusNoFile;
    const std::vector<uint8_t> bytes = readCompartmentData(entry);
    QMSmartPtr<QMRiffPacker> tree(
        new QMRiffPacker(bytes.data(), static_cast<int32_t>(bytes.size()), false));
    if (!tree->isValid())
        return kStatusBadData;
    out = tree;
    return kStatusDone;
}

int32_t QMFilePacker::readPatchData(int ordinal, std::vector<uint8_t>& out) const
{
    out.clear();
    if (file == juce::File())
        return kStatusNoFile;
    const qm_file_compartment entry = findCompartment(kTagPatchData, ordinal);
    if (entry.dataOffset == 0)
        return kStatusNoFile;
    out = readCompartmentData(entry);
    return kStatusDone;
}

std::vector<QMFilePacker::Piece> QMFilePacker::currentPieces() const
{
    std::vector<Piece> pieces;
    pieces.reserve(static_cast<size_t>(table.count()));
    table.forEach([&](const qm_file_compartment& entry) {
        pieces.push_back(Piece{entry.tag, entry.payloadKind, entry.size, nullptr, entry.dataOffset});
    });
    return pieces;
}

int QMFilePacker::findPiece(const std::vector<Piece>& pieces, uint32_t tag, int ordinal)
{
    if (ordinal < 0)
        return -1;
    int seen = 0;
    for (size_t i = 0; i < pieces.size(); ++i)
        if (pieces[i].tag == tag && seen++ == ordinal)
            return static_cast<int>(i);
    return -1;
}

int32_t QMFilePacker::rewrite(const std::vector<Piece>& pieces)
{
    if (file == juce::File())
        return kStatusNoFile;
    // The file must still hold the table read from it; one that was cut short or replaced
    // behind our back is not copied from.
    const std::string path = pathOf(file);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        lastError = errno;
        return kStatusFailed;
    }
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) < tableOffset
        || (static_cast<uint64_t>(info.st_size) - tableOffset) / kEntrySize
               < static_cast<uint64_t>(table.count())) {
        lastError = EIO;
        return kStatusFailed;
    }

    std::vector<qm_file_compartment> newTable;
    uint64_t newTableOffset = 0;
    int error = 0;
    if (writeContainer(file, kind, pieces, file, true, newTable, newTableOffset, error) != WriteFailure::none) {
        lastError = error;
        return kStatusFailed;
    }
    lastError = 0;
    adopt(file, kind, kWriterVersion, newTableOffset, newTable);
    return kStatusDone;
}

int32_t QMFilePacker::writeNewContainer(const juce::File& target, const std::vector<Piece>& pieces)
{
    std::vector<qm_file_compartment> newTable;
    uint64_t newTableOffset = 0;
    int error = 0;
    const WriteFailure failure =
        writeContainer(target, kKindBank, pieces, juce::File(), true, newTable, newTableOffset, error);
    if (failure == WriteFailure::folder)
        throw QMException(12, "Could not create file");
    errno = error;
    return failure == WriteFailure::none ? kStatusDone : kStatusFailed;
}

int32_t QMFilePacker::writeCompartment(uint32_t tag, int ordinal, uint32_t payloadKind, bool insert, void* data,
                                       int size)
{
    // Ours from here on, on every path.
    const std::unique_ptr<void, void (*)(void*)> owned(data, &std::free);
    if (file == juce::File())
        return kStatusNoFile;
    if (ordinal < 0 || size < 0 || (size > 0 && data == nullptr))
        return kStatusFailed;

    std::vector<Piece> pieces = currentPieces();
    const Piece fresh{tag, payloadKind, static_cast<uint64_t>(size), static_cast<const uint8_t*>(data), 0};
    const int target = findPiece(pieces, tag, ordinal);
    if (insert) {
        if (target < 0)
            pieces.push_back(fresh); // past the last of its tag: appended, even when empty
        else if (size > 0)
            pieces.insert(pieces.begin() + target, fresh);
    } else if (target >= 0) {
        if (size > 0)
            pieces[static_cast<size_t>(target)] = fresh;
        else
            pieces.erase(pieces.begin() + target);
    }
    return rewrite(pieces);
}

namespace {

// A malloc block holding the tree packed without checksum, for writeCompartment; null when
// the tree is missing or cannot be packed.
void* packTree(const QMSmartPtr<QMRiffPacker>& tree, int* size)
{
    *size = 0;
    if (!tree)
        return nullptr;
    const int64_t packed = tree->getPackedSize();
    if (packed <= 0 || packed > 0x7FFFFFFF)
        return nullptr;
    void* block = std::malloc(static_cast<size_t>(packed));
    if (block == nullptr)
        return nullptr;
    if (!tree->writeToBuffer(static_cast<uint8_t*>(block), false)) {
        std::free(block);
        return nullptr;
    }
    *size = static_cast<int>(packed);
    return block;
}

void* copyBytes(const std::vector<uint8_t>& bytes, int* size)
{
    *size = 0;
    if (bytes.size() > 0x7FFFFFFF)
        return nullptr;
    void* block = std::malloc(std::max<size_t>(bytes.size(), 1));
    if (block == nullptr)
        return nullptr;
    if (!bytes.empty())
        std::memcpy(block, bytes.data(), bytes.size());
    *size = static_cast<int>(bytes.size());
    return block;
}

} // namespace

int32_t QMFilePacker::insertCompartmentTree(uint32_t tag, int ordinal, const QMSmartPtr<QMRiffPacker>& tree)
{
    int size = 0;
    void* block = packTree(tree, &size);
    if (block == nullptr)
        return file == juce::File() ? kStatusNoFile : kStatusFailed;
    return writeCompartment(tag, ordinal, kPayloadTree, true, block, size);
}

int32_t QMFilePacker::replaceCompartmentTree(uint32_t tag, int ordinal, const QMSmartPtr<QMRiffPacker>& tree)
{
    int size = 0;
    void* block = packTree(tree, &size);
    if (block == nullptr)
        return file == juce::File() ? kStatusNoFile : kStatusFailed;
    return writeCompartment(tag, ordinal, kPayloadTree, false, block, size);
}

int32_t QMFilePacker::insertPatchData(int ordinal, const std::vector<uint8_t>& bytes)
{
    int size = 0;
    void* block = copyBytes(bytes, &size);
    if (block == nullptr)
        return file == juce::File() ? kStatusNoFile : kStatusFailed;
    return writeCompartment(kTagPatchData, ordinal, kPayloadBytes, true, block, size);
}

int32_t QMFilePacker::replacePatchData(int ordinal, const std::vector<uint8_t>& bytes)
{
    try {
        int size = 0;
        void* block = copyBytes(bytes, &size);
        if (block == nullptr)
            return file == juce::File() ? kStatusNoFile : kStatusFailed;
        return writeCompartment(kTagPatchData, ordinal, kPayloadBytes, false, block, size);
    } catch (const QMException&) {
        return kStatusFailed;
    }
}

} // namespace quillmere
