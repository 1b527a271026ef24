/*
 * Converts a population and its display settings to one checksummed chunk tree and back, and
 * replaces files on disk through a renamed sibling. Saving runs from buildTree through pack to a
 * byte vector; handing that to replaceFile is a separate step left to the caller, and read
 * likewise takes bytes already in memory. An empty vector is the failure signal on the packing
 * side, so check for it first: replaceFile accepts zero bytes and would put an empty file at the
 * path. encodeParameters and decodeParameters share the offsets below and must change together.
 */
#include "ui/workspace/QMPopulationFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/QMFileCalls.h"
#include "foundation/QMTempSibling.h"

namespace quillmere {

namespace {

// Byte offsets inside "PREP".
constexpr int kGeneCountAt = 0;
constexpr int kMutationAt = 8;
constexpr int kPopulationSizeAt = 16;
constexpr int kEvaluationModeAt = 20;

constexpr int64_t kLargestPackedSize = 0x7FFFFFFF; // the container's size fields are 32-bit

// Shifts out the lowest byte first, so the result does not depend on the machine's byte order:
// 1000 (0x3E8) becomes E8 03 00 00, and -1 becomes four FF bytes.
void putInt32(uint8_t* out, int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

int32_t getInt32(const uint8_t* in)
{
    // Collected unsigned, because a byte of 0x80 or more shifted left by 24 would not fit a signed
    // int.
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= static_cast<uint32_t>(in[i]) << (8 * i);
    return static_cast<int32_t>(bits);
}

void putDouble(uint8_t* out, double value)
{
    uint64_t bits = 0;
    // Copies the bit pattern, where a cast would convert 0.5 to the integer 0. 1.0 is
    // 0x3FF0000000000000, stored as six zero bytes, then F0 3F.
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

double getDouble(const uint8_t* in)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= static_cast<uint64_t>(in[i]) << (8 * i);
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Closes the descriptor and removes the sibling unless the rename has taken it over.
struct Sibling {
    std::string path;
    int fd = -1;
    bool renamed = false;

    ~Sibling()
    {
        if (fd >= 0)
            ::close(fd);
        if (!path.empty() && !renamed)
            ::unlink(path.c_str());
    }
    bool close()
    {
        const int result = ::close(fd);
        // Cleared even when close fails, so the destructor cannot close the same number again
        // after another thread may have been given it.
        fd = -1;
        return result == 0;
    }
};

bool writeAll(int fd, const uint8_t* bytes, size_t length)
{
    // A write may take fewer bytes than offered: with 10 to write and 4 taken, done is 4 and the
    // next call offers the other 6. A length of 0 succeeds without a call, so bytes may then be
    // null.
    size_t done = 0;
    while (done < length) {
        const ssize_t written = QMFileCalls::write(fd, bytes + done, length - done);
        if (written < 0) {
            // A signal arrived before anything was taken, so the same range is offered again.
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = ENOSPC; // nothing taken and no error: no room left
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

} // namespace

std::vector<uint8_t> QMPopulationFile::encodeParameters(const Parameters& parameters)
{
    // Zero-filled first, which is what sets the reserved ranges 4 to 7 and 24 to 79.
    std::vector<uint8_t> bytes(static_cast<size_t>(kParametersChunkSize), 0);
    putInt32(bytes.data() + kGeneCountAt, parameters.geneCount);
    putDouble(bytes.data() + kMutationAt, parameters.mutationFactor);
    putInt32(bytes.data() + kPopulationSizeAt, parameters.populationSize);
    putInt32(bytes.data() + kEvaluationModeAt, parameters.evaluationMode);
    return bytes;
}

// Reads up to offset 23 without knowing the length, so the caller checks the size first, as read
// does.
QMPopulationFile::Parameters QMPopulationFile::decodeParameters(const uint8_t* bytes)
{
    Parameters parameters;
    parameters.geneCount = getInt32(bytes + kGeneCountAt);
    parameters.mutationFactor = getDouble(bytes + kMutationAt);
    parameters.populationSize = getInt32(bytes + kPopulationSizeAt);
    parameters.evaluationMode = getInt32(bytes + kEvaluationModeAt);
    return parameters;
}

QMSmartPtr<QMRiffPacker> QMPopulationFile::buildTree(const std::vector<IconPlace>& icons,
                                                     const Parameters& parameters, const uint8_t* population,
                                                     int32_t length)
{
    if (population == nullptr || length <= 0)
        return QMSmartPtr<QMRiffPacker>();
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(kRootChunkId));
    for (const IconPlace& icon : icons) {
        // Cleared for each icon, so bytes 16 to 71 are zero; only the first 16 are set below.
        uint8_t place[kIconChunkSize] = {};
        putInt32(place, icon.x);
        putInt32(place + 4, icon.y);
        putInt32(place + 8, icon.width);
        putInt32(place + 12, icon.height);
        tree->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kIconChunkId, place, kIconChunkSize)));
    }
    const std::vector<uint8_t> prep = encodeParameters(parameters);
    tree->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kParametersChunkId, prep.data(), kParametersChunkSize)));
    tree->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kPopulationChunkId, population, length)));
    return tree;
}

std::vector<uint8_t> QMPopulationFile::pack(const QMSmartPtr<QMRiffPacker>& tree)
{
    if (!tree)
        return {};
    const int64_t size = tree->getPackedSize();
    if (size <= 0 || size > kLargestPackedSize)
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // A failed write returns no bytes at all instead of a partly filled buffer.
    if (!tree->writeToBuffer(bytes.data(), true))
        return {};
    return bytes;
}

// A null tree from buildTree passes through pack as an empty vector, so one check covers a failure
// in either step.
std::vector<uint8_t> QMPopulationFile::write(const std::vector<IconPlace>& icons, const Parameters& parameters,
                                             const uint8_t* population, int32_t length)
{
    return pack(buildTree(icons, parameters, population, length));
}

QMPopulationFile::Contents QMPopulationFile::read(const uint8_t* bytes, size_t length)
{
    Contents contents;
    // The upper bound keeps the cast to int32_t below from turning a larger length negative.
    if (bytes == nullptr || length == 0 || length > static_cast<size_t>(kLargestPackedSize))
        return contents;
    const QMRiffPacker tree(bytes, static_cast<int32_t>(length), true);
    // A buffer that does not parse leaves an empty chunk (id 0): no "RIFF" root either.
    if (!tree.isValid() || tree.getChunkId() != kRootChunkId)
        return contents;
    const QMSmartPtr<QMRiffPacker> population = tree.findChild(kPopulationChunkId, 0);
    if (!population)
        return contents;
    // Set before the parameters are looked at: a file without a usable "PREP" is still valid, with
    // hasParameters false.
    contents.valid = true;
    if (population->getDataSize() > 0 && population->getData() != nullptr)
        contents.population.assign(population->getData(), population->getData() + population->getDataSize());
    const QMSmartPtr<QMRiffPacker> prep = tree.findChild(kParametersChunkId, 0);
    // The exact size check is what lets decodeParameters read its fixed offsets.
    if (prep && prep->getDataSize() == kParametersChunkSize && prep->getData() != nullptr) {
        contents.hasParameters = true;
        contents.parameters = decodeParameters(prep->getData());
    }
    return contents;
}

QMPopulationFile::WriteFailure QMPopulationFile::replaceFile(const std::string& path, const uint8_t* bytes,
                                                             size_t length, int* error)
{
    namespace fs = std::filesystem;
    // The reason is taken where the step fails, before cleaning up can change errno.
    const auto failed = [error](WriteFailure failure, int reason) {
        // A failure never reports 0, which stands for success; an unset reason becomes EIO.
        if (error != nullptr)
            *error = reason != 0 ? reason : EIO;
        return failure;
    };
    if (error != nullptr)
        *error = 0;
    if (path.empty() || (bytes == nullptr && length > 0))
        return failed(WriteFailure::create, EINVAL);
    // A file kept as a link stays a link: the file it leads to is replaced, beside it.
    std::string targetPath;
    if (const int refused = QMTempSibling::resolveTarget(path, targetPath); refused != 0)
        return failed(WriteFailure::create, refused);
    const fs::path target(targetPath);
    fs::path folder = target.parent_path();
    // A bare file name has no parent path; "." gives the folder calls below something to work on.
    if (folder.empty())
        folder = ".";
    std::error_code made;
    fs::create_directories(folder, made);
    // This check decides, not the result of create_directories, whose error it overwrites. A plain
    // file standing at that path yields no error code, hence ENOTDIR.
    if (!fs::is_directory(folder, made))
        return failed(WriteFailure::folder, made ? made.value() : ENOTDIR);

    // The new file takes the old one's permissions; a new path gets the usual ones (the
    // process's umask applies).
    mode_t mode = 0666;
    struct stat existing {};
    const bool replacing = ::stat(targetPath.c_str(), &existing) == 0;
    // Drops the file type bits and keeps the permissions: 0100644 becomes 0644.
    if (replacing)
        mode = existing.st_mode & 07777;

    // From here on each early return closes and deletes the sibling through its destructor.
    Sibling sibling;
    sibling.fd = QMTempSibling::createFor(targetPath, sibling.path);
    if (sibling.fd < 0)
        return failed(WriteFailure::create, errno);
    // Done before any byte is written, so a refusal leaves the old file in place with its
    // permissions.
    if (replacing && ::fchmod(sibling.fd, mode) != 0)
        return failed(WriteFailure::write, errno);
    if (!writeAll(sibling.fd, bytes, length))
        return failed(WriteFailure::write, errno);
    // On the disk before the rename: after a power cut the name never points at a file
    // whose blocks were not written yet.
    if (QMFileCalls::fsync(sibling.fd) != 0 || !sibling.close())
        return failed(WriteFailure::write, errno);
    // One step: there is no moment without a whole file at the path.
    if (QMFileCalls::rename(sibling.path.c_str(), targetPath.c_str()) != 0)
        return failed(WriteFailure::rename, errno);
    // The sibling's old name is no longer ours, so the destructor must not unlink it.
    sibling.renamed = true;
    // The rename reaches the disk with its folder. The file is already replaced, so a
    // failure here changes nothing that could be undone.
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is skipped and the call still reports success.
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return WriteFailure::none;
}

const char* QMPopulationFile::describe(WriteFailure failure)
{
    switch (failure) {
    case WriteFailure::none:
        return "";
    case WriteFailure::folder:
        return "The folder could not be created.";
    // Also covers an empty path, null bytes with a nonzero length and a target that resolveTarget
    // refused; the errno tells them apart.
    case WriteFailure::create:
        return "No file could be created in the folder.  Permissions issue?";
    case WriteFailure::write:
        return "Could not write to file.  Disk full?";
    case WriteFailure::rename:
        return "The new file could not take the old one's place.";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

} // namespace quillmere
