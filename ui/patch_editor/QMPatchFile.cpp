#include "ui/patch_editor/QMPatchFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "foundation/QMFileCalls.h"
#include "foundation/QMTempSibling.h"

namespace quillmere {

namespace {

// The largest tree the container packs or parses: its size fields are signed 32-bit.
constexpr uint64_t kLargestTree = 0x7FFFFFFF;

// The header of a chunk in the current form: magic, format word, id, total size, data
// size, child count.
constexpr int32_t kHeaderSize = QMRiffPacker::kHeaderSize;
constexpr int32_t kTotalSizeOffset = 12;

void putU32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getU32(const uint8_t* in)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | in[i];
    return value;
}

void putDouble(uint8_t* out, double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

double getDouble(const uint8_t* in)
{
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | in[i];
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

QMSmartPtr<QMRiffPacker> doublesChunk(int32_t id, const double* values, int count)
{
    uint8_t bytes[3 * 8];
    for (int i = 0; i < count; ++i)
        putDouble(bytes + 8 * i, values[i]);
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, bytes, 8 * count));
}

// The first child with that id holding at least count finite doubles.
bool readDoubles(const QMRiffPacker& parent, int32_t id, double* out, int count)
{
    const QMSmartPtr<QMRiffPacker> chunk = parent.findChild(id);
    if (!chunk || chunk->getDataSize() < 8 * count || chunk->getData() == nullptr)
        return false;
    double read[3];
    for (int i = 0; i < count; ++i) {
        read[i] = getDouble(chunk->getData() + 8 * i);
        if (!std::isfinite(read[i]))
            return false;
    }
    std::memcpy(out, read, sizeof(double) * static_cast<size_t>(count));
    return true;
}

QMSmartPtr<QMRiffPacker> parsed(const uint8_t* bytes, size_t length, bool verifyChecksum)
{
    if (bytes == nullptr || length > kLargestTree)
        return QMSmartPtr<QMRiffPacker>();
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(bytes, static_cast<int32_t>(length), verifyChecksum));
}

bool isTree(const QMSmartPtr<QMRiffPacker>& tree)
{
    return tree && tree->isValid() && tree->getChildCount() > 0;
}

// A descriptor closed when it goes out of scope.
class FileHandle {
public:
    explicit FileHandle(int descriptor) : fd(descriptor) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    // Keeps errno: a failed write's reason outlives the cleanup.
    ~FileHandle()
    {
        const int saved = errno;
        if (fd >= 0)
            ::close(fd);
        errno = saved;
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

bool writeAll(int fd, const uint8_t* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t written = QMFileCalls::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Nothing taken and no error: the disk has no room left.
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Parts

const uint8_t* QMPatchFile::Parts::patchBytes() const
{
    return data && data->getDataSize() > 0 ? data->getData() : nullptr;
}

int32_t QMPatchFile::Parts::patchLength() const
{
    return data && data->getDataSize() > 0 && data->getData() != nullptr ? data->getDataSize() : 0;
}

// ---------------------------------------------------------------------------------------
// Writing

QMSmartPtr<QMRiffPacker> QMPatchFile::makeVersionChunk()
{
    uint8_t bytes[16];
    putU32(bytes, static_cast<uint32_t>(kFormatMajor));
    putU32(bytes + 4, static_cast<uint32_t>(kFormatMinor));
    putU32(bytes + 8, static_cast<uint32_t>(kFormatRevision));
    putU32(bytes + 12, 0);
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kVersionChunkId, bytes, sizeof bytes));
}

QMSmartPtr<QMRiffPacker> QMPatchFile::makeLayoutChunk(double zoom, double centreX, double centreY, double centreZ)
{
    QMSmartPtr<QMRiffPacker> view(new QMRiffPacker(kViewChunkId));
    view->addChild(doublesChunk(kZoomChunkId, &zoom, 1));
    const double centre[3] = {centreX, centreY, centreZ};
    view->addChild(doublesChunk(kCentreChunkId, centre, 3));
    QMSmartPtr<QMRiffPacker> layout(new QMRiffPacker(kLayoutChunkId));
    layout->addChild(view);
    return layout;
}

QMSmartPtr<QMRiffPacker> QMPatchFile::build(const uint8_t* patch, int32_t length,
                                            const QMSmartPtr<QMRiffPacker>& layout,
                                            const QMSmartPtr<QMRiffPacker>& metadataChunk)
{
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(kRootChunkId));
    root->addChild(makeVersionChunk());
    QMSmartPtr<QMRiffPacker> body(new QMRiffPacker(kPatchChunkId));
    const bool hasPatch = patch != nullptr && length > 0;
    body->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kDataChunkId, hasPatch ? patch : nullptr,
                                                             hasPatch ? length : 0)));
    body->addChild(layout ? layout : QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kLayoutChunkId)));
    body->addChild(metadataChunk ? metadataChunk : QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kMetadataChunkId)));
    root->addChild(body);
    return root;
}

std::vector<uint8_t> QMPatchFile::pack(const QMSmartPtr<QMRiffPacker>& tree, bool withChecksum)
{
    if (!tree)
        return {};
    const int64_t size = tree->getPackedSize();
    if (size <= 0 || static_cast<uint64_t>(size) > kLargestTree)
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!tree->writeToBuffer(bytes.data(), withChecksum))
        return {};
    return bytes;
}

// ---------------------------------------------------------------------------------------
// Reading

QMPatchFile::Status QMPatchFile::readNested(const uint8_t* bytes, size_t length, bool verifyChecksum, Parts& out)
{
    out = Parts();
    out.tree = parsed(bytes, length, verifyChecksum);
    if (!isTree(out.tree))
        return Status::notATree;
    out.version = out.tree->findChild(kVersionChunkId);
    const QMSmartPtr<QMRiffPacker> body = out.tree->findChild(kPatchChunkId);
    if (!body)
        return Status::noPatchLevel;
    out.data = body->findChild(kDataChunkId);
    if (!out.data)
        return Status::noPatchLevel;
    out.layout = body->findChild(kLayoutChunkId);
    out.metadata = body->findChild(kMetadataChunkId);
    return Status::ok;
}

QMPatchFile::Status QMPatchFile::readAnywhere(const uint8_t* bytes, size_t length, bool verifyChecksum, Parts& out)
{
    out = Parts();
    if (bytes == nullptr || length < static_cast<size_t>(kShortestFile))
        return Status::tooShort;
    const QMSmartPtr<QMRiffPacker> tree = parsed(bytes, length, verifyChecksum);
    const Status status = readAnywhere(tree, out);
    // The caller may still want the tree (a population takes unparsable bytes as a bare
    // patch, for instance).
    out.tree = tree;
    return status;
}

QMPatchFile::Status QMPatchFile::readAnywhere(const QMSmartPtr<QMRiffPacker>& tree, Parts& out)
{
    out = Parts();
    out.tree = tree;
    if (!isTree(tree))
        return Status::notATree;
    out.version = tree->findDescendant(kVersionChunkId);
    if (out.version) {
        uint32_t value = 0;
        if (!versionOf(*out.version, value) || !isReadableVersion(value))
            return Status::tooOld;
    }
    out.data = tree->findDescendant(kDataChunkId);
    out.layout = tree->findDescendant(kLayoutChunkId);
    out.metadata = tree->findDescendant(kMetadataChunkId);
    return Status::ok;
}

bool QMPatchFile::versionOf(const QMRiffPacker& versionChunk, uint32_t& value)
{
    if (versionChunk.getDataSize() < kShortestVersionChunk || versionChunk.getData() == nullptr)
        return false;
    const uint8_t* bytes = versionChunk.getData();
    // Unsigned and wrapping, as the loaders have always compared it: a negative major
    // value wraps to a large number and passes.
    const uint32_t major = getU32(bytes);
    const uint32_t minor = getU32(bytes + 4);
    const uint32_t revision = getU32(bytes + 8);
    value = ((major * 100u + minor) * 10u + revision) * 100u;
    return true;
}

const char* QMPatchFile::messageFor(Status status)
{
    switch (status) {
    case Status::ok:
        return "";
    case Status::notATree:
    case Status::noPatchLevel:
        return kInvalidDataMessage;
    case Status::tooShort:
    case Status::tooOld:
        break;
    }
    return kCorruptPatchMessage;
}

QMPatchFile::ViewRecord QMPatchFile::readViewRecord(const QMRiffPacker& layout)
{
    ViewRecord record;
    const QMSmartPtr<QMRiffPacker> view = layout.findChild(kViewChunkId);
    if (!view)
        return record;
    record.hasZoom = readDoubles(*view, kZoomChunkId, &record.zoom, 1);
    record.hasCentre = readDoubles(*view, kCentreChunkId, record.centre, 3);
    return record;
}

int32_t QMPatchFile::packedLengthAt(const uint8_t* bytes, int32_t length)
{
    if (bytes == nullptr || length < kHeaderSize + QMRiffPacker::kChecksumSize)
        return 0;
    if (getU32(bytes) != static_cast<uint32_t>(QMRiffPacker::kMagic))
        return 0;
    const uint32_t total = getU32(bytes + kTotalSizeOffset);
    if (total < static_cast<uint32_t>(kHeaderSize + QMRiffPacker::kChecksumSize) || total > static_cast<uint32_t>(length))
        return 0;
    return static_cast<int32_t>(total);
}

// ---------------------------------------------------------------------------------------
// Files

bool QMPatchFile::hasPatchExtension(const juce::File& file, bool withImportForm)
{
    const juce::String name = file.getFileName();
    return name.endsWithIgnoreCase(kExtension) || (withImportForm && name.endsWithIgnoreCase(kImportExtension));
}

bool QMPatchFile::readFile(const juce::File& file, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    const std::string path = file.getFullPathName().toStdString();
    if (path.empty())
        return false;
    int descriptor;
    do {
        descriptor = QMFileCalls::openForReading(path.c_str());
    } while (descriptor < 0 && errno == EINTR);
    FileHandle in(descriptor);
    struct stat info {};
    if (!in.isOpen() || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0
        || static_cast<uint64_t>(info.st_size) > kLargestTree)
        return false;
    // Read up to the end whatever the size said: a file that changes while it is read
    // gives what was there, never more than a tree can hold.
    std::vector<uint8_t> read(static_cast<size_t>(info.st_size));
    size_t filled = 0;
    for (;;) {
        if (filled == read.size()) {
            if (read.size() >= kLargestTree)
                return false;
            read.resize(std::min<size_t>(read.size() + 65536, kLargestTree + 1));
        }
        const ssize_t got = QMFileCalls::read(in.get(), read.data() + filled, read.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    if (filled > kLargestTree)
        return false;
    read.resize(filled);
    bytes.swap(read);
    return true;
}

bool QMPatchFile::writeFile(const juce::File& file, const uint8_t* bytes, size_t length)
{
    if (bytes == nullptr && length > 0) {
        errno = EINVAL;
        return false;
    }
    if (file.getFullPathName().isEmpty() || file.isDirectory()) {
        errno = file.getFullPathName().isEmpty() ? ENOENT : EISDIR;
        return false;
    }
    // A file kept as a link stays a link: the file it leads to is replaced, beside it.
    std::string targetPath;
    if (const int error = QMTempSibling::resolveTarget(file.getFullPathName().toStdString(), targetPath); error != 0) {
        errno = error;
        return false;
    }
    const juce::File folder = juce::File(juce::String(targetPath)).getParentDirectory();
    if (!folder.isDirectory() && !folder.createDirectory().wasOk()) {
        // A plain file in the folder's place, or above it.
        for (juce::File above = folder; !above.isRoot() && !above.isDirectory(); above = above.getParentDirectory())
            if (above.existsAsFile()) {
                errno = ENOTDIR;
                break;
            }
        return false;
    }

    // Writers of one file (several plug-in instances sharing one preset, each library on a
    // thread of its own, or several programs) take turns: each holds the folder's lock from
    // the sibling's creation to the rename, so none writes into or renames another's sibling.
    FileHandle folderLock(::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderLock.isOpen())
        return false;
    while (::flock(folderLock.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            return false;

    // A short name of its own, so a target whose name is near the longest allowed can still
    // be written.
    std::string siblingPath;
    FileHandle out(QMTempSibling::createFor(targetPath, siblingPath));
    if (!out.isOpen())
        return false;
    struct SiblingGuard {
        const std::string& path;
        bool keep = false;
        ~SiblingGuard()
        {
            const int saved = errno;
            if (!keep)
                ::unlink(path.c_str());
            errno = saved;
        }
    } guard{siblingPath};

    // The replacement keeps the permissions the user gave the file.
    struct stat targetInfo {};
    if (::stat(targetPath.c_str(), &targetInfo) == 0)
        ::fchmod(out.get(), targetInfo.st_mode & 07777);

    // On the disk before the rename: after a power cut the name never points at a file
    // whose blocks were not written.
    if (!writeAll(out.get(), bytes, length) || QMFileCalls::fsync(out.get()) != 0 || !out.closeChecked())
        return false;
    // rename swaps the files in one step; deleting first would leave a moment without one.
    if (QMFileCalls::rename(siblingPath.c_str(), targetPath.c_str()) != 0)
        return false;
    guard.keep = true;
    // The rename reaches the disk with its folder. The file is replaced already, so a
    // failure here changes nothing that could be undone.
    FileHandle directory(::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.isOpen())
        ::fsync(directory.get());
    return true;
}

bool QMPatchFile::save(const juce::File& file, const QMSmartPtr<QMRiffPacker>& tree)
{
    const std::vector<uint8_t> bytes = pack(tree, true);
    return !bytes.empty() && writeFile(file, bytes.data(), bytes.size());
}

} // namespace quillmere
