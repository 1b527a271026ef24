// Population files, headless: the bytes of a small file worked out by hand, what the reader
// takes from files made by hand (a "PREP" only at exactly 80 bytes; no "PLND", no "RIFF"
// root, a broken checksum or no container at all read as invalid; every cut-off prefix of a
// file is refused), write-read-write round trips, and replacing a file on the disk: written
// whole or not at all, an existing file never deleted first and left as it was by every
// failure, no sibling left behind.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/QMRiffPacker.h"
#include "support/TestSupport.h"
#include "ui/workspace/QMPopulationFile.h"

using namespace quillmere;

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

void append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

Bytes le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// The four characters of an id as the container stores it: the id's number (first
// character in the high byte) little-endian, so the characters come reversed.
Bytes idBytes(const char (&id)[5])
{
    return {static_cast<uint8_t>(id[3]), static_cast<uint8_t>(id[2]), static_cast<uint8_t>(id[1]),
            static_cast<uint8_t>(id[0])};
}

// One chunk in the container's current form: "QMRF" (as its little-endian number, so
// "FRMQ"), format word 0x0401, the checksum flag, id, total size, data size, child count;
// then the children, the data and a 4-byte checksum slot (zero in every child).
Bytes chunk(const char (&id)[5], const std::vector<Bytes>& children, const Bytes& data)
{
    uint32_t total = 24 + static_cast<uint32_t>(data.size()) + 4;
    for (const Bytes& child : children)
        total += static_cast<uint32_t>(child.size());
    Bytes out{'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00};
    append(out, idBytes(id));
    append(out, le32(total));
    append(out, le32(static_cast<uint32_t>(data.size())));
    append(out, le32(static_cast<uint32_t>(children.size())));
    for (const Bytes& child : children)
        append(out, child);
    append(out, data);
    append(out, {0, 0, 0, 0});
    return out;
}

// The root of a file: its checksum flag set and its slot holding the checksum of every
// byte before the slot.
Bytes withRootChecksum(Bytes tree)
{
    tree[7] = 1;
    const uint32_t sum = computeRiffChecksum(tree.data(), tree.size() - 4);
    const Bytes slot = le32(sum);
    std::copy(slot.begin(), slot.end(), tree.end() - 4);
    return tree;
}

Bytes zeros(size_t n)
{
    return Bytes(n, 0);
}

// "PREP" for gene count 12, mutation 0.125 (0x3FC0000000000000), target size 50,
// evaluation mode 1.
Bytes handPrep()
{
    Bytes b{12, 0, 0, 0, /* reserved */ 0, 0, 0, 0,
            /* 0.125 */ 0, 0, 0, 0, 0, 0, 0xC0, 0x3F,
            50, 0, 0, 0, 1, 0, 0, 0};
    append(b, zeros(56));
    return b;
}

Bytes gtui(int32_t x, int32_t y, int32_t w, int32_t h)
{
    Bytes b;
    append(b, le32(static_cast<uint32_t>(x)));
    append(b, le32(static_cast<uint32_t>(y)));
    append(b, le32(static_cast<uint32_t>(w)));
    append(b, le32(static_cast<uint32_t>(h)));
    append(b, zeros(56));
    return b;
}

const Bytes kPopulation{0xDE, 0xAD, 0xBE, 0xEF, 0x01};

QMPopulationFile::Parameters handParameters()
{
    QMPopulationFile::Parameters p;
    p.geneCount = 12;
    p.mutationFactor = 0.125;
    p.populationSize = 50;
    p.evaluationMode = 1;
    return p;
}

Bytes handFile()
{
    return withRootChecksum(chunk("RIFF",
                                  {chunk("GTUI", {}, gtui(10, 20, 30, 40)), chunk("GTUI", {}, gtui(-1, 2, 3, 4)),
                                   chunk("PREP", {}, handPrep()), chunk("PLND", {}, kPopulation)},
                                  {}));
}

QMPopulationFile::Contents readBytes(const Bytes& bytes)
{
    return QMPopulationFile::read(bytes.empty() ? nullptr : bytes.data(), bytes.size());
}

TEST(PopulationFile, WritesTheBytesWorkedOutByHand)
{
    const Bytes expected = handFile();
    ASSERT_EQ(expected.size(), 24u + 100u + 100u + 108u + 33u + 4u);
    const Bytes written = QMPopulationFile::write({{10, 20, 30, 40}, {-1, 2, 3, 4}}, handParameters(),
                                                  kPopulation.data(), static_cast<int32_t>(kPopulation.size()));
    EXPECT_EQ(written, expected);

    // Without icons the file is "PREP" and "PLND" alone; the 80 parameter bytes stand on
    // their own as well.
    const Bytes bare = withRootChecksum(
        chunk("RIFF", {chunk("PREP", {}, handPrep()), chunk("PLND", {}, kPopulation)}, {}));
    EXPECT_EQ(QMPopulationFile::write({}, handParameters(), kPopulation.data(),
                                      static_cast<int32_t>(kPopulation.size())),
              bare);
    EXPECT_EQ(QMPopulationFile::encodeParameters(handParameters()), handPrep());
}

TEST(PopulationFile, NothingToWriteWithoutPopulationBytes)
{
    EXPECT_TRUE(QMPopulationFile::buildTree({{1, 2, 3, 4}}, handParameters(), nullptr, 5).isNull());
    EXPECT_TRUE(QMPopulationFile::buildTree({}, handParameters(), kPopulation.data(), 0).isNull());
    EXPECT_TRUE(QMPopulationFile::write({}, handParameters(), kPopulation.data(), -3).empty());
    EXPECT_TRUE(QMPopulationFile::pack(QMSmartPtr<QMRiffPacker>()).empty());
}

TEST(PopulationFile, ReadsWhatTheFileHolds)
{
    const QMPopulationFile::Contents contents = readBytes(handFile());
    ASSERT_TRUE(contents.valid);
    EXPECT_EQ(contents.population, kPopulation);
    ASSERT_TRUE(contents.hasParameters);
    EXPECT_EQ(contents.parameters.geneCount, 12);
    EXPECT_EQ(contents.parameters.mutationFactor, 0.125);
    EXPECT_EQ(contents.parameters.populationSize, 50);
    EXPECT_EQ(contents.parameters.evaluationMode, 1);
}

struct ReadCase {
    const char* name;
    Bytes file;
    bool valid;
    bool hasParameters;
    Bytes population;
};

std::vector<ReadCase> readCases()
{
    const Bytes prep = chunk("PREP", {}, handPrep());
    const Bytes plnd = chunk("PLND", {}, kPopulation);
    Bytes shortPrep = handPrep();
    shortPrep.pop_back();
    Bytes longPrep = handPrep();
    longPrep.push_back(0);
    Bytes damaged = handFile();
    damaged[30] ^= 0x01; // inside the first icon's bytes
    const Bytes text{'n', 'o', 't', ' ', 'a', ' ', 'p', 'o', 'p', 'u', 'l', 'a', 't', 'i', 'o', 'n',
                     ' ', 'f', 'i', 'l', 'e', ' ', 'a', 't', ' ', 'a', 'l', 'l', '!', '!'};
    return {
        {"no PREP: the members alone", withRootChecksum(chunk("RIFF", {plnd}, {})), true, false, kPopulation},
        {"PREP of 79 bytes is left alone",
         withRootChecksum(chunk("RIFF", {chunk("PREP", {}, shortPrep), plnd}, {})), true, false, kPopulation},
        {"PREP of 81 bytes is left alone",
         withRootChecksum(chunk("RIFF", {chunk("PREP", {}, longPrep), plnd}, {})), true, false, kPopulation},
        {"empty PREP is left alone", withRootChecksum(chunk("RIFF", {chunk("PREP", {}, {}), plnd}, {})), true, false,
         kPopulation},
        {"only the first PREP counts",
         withRootChecksum(chunk("RIFF", {chunk("PREP", {}, shortPrep), prep, plnd}, {})), true, false, kPopulation},
        {"children in any order", withRootChecksum(chunk("RIFF", {plnd, chunk("GTUI", {}, gtui(1, 1, 1, 1)), prep}, {})),
         true, true, kPopulation},
        {"the first PLND counts",
         withRootChecksum(chunk("RIFF", {prep, chunk("PLND", {}, {7, 7}), plnd}, {})), true, true, Bytes{7, 7}},
        {"an empty PLND is still a file (the engine refuses it)",
         withRootChecksum(chunk("RIFF", {prep, chunk("PLND", {}, {})}, {})), true, true, Bytes{}},
        {"PLND nested deeper is not the file's",
         withRootChecksum(chunk("RIFF", {chunk("LIST", {plnd}, {}), prep}, {})), false, false, Bytes{}},
        {"no PLND", withRootChecksum(chunk("RIFF", {prep}, {})), false, false, Bytes{}},
        {"another root", withRootChecksum(chunk("RIFX", {prep, plnd}, {})), false, false, Bytes{}},
        {"a broken checksum", damaged, false, false, Bytes{}},
        {"a checksum never stamped", chunk("RIFF", {prep, plnd}, {}), false, false, Bytes{}},
        {"no container", text, false, false, Bytes{}},
        {"nothing", Bytes{}, false, false, Bytes{}},
    };
}

TEST(PopulationFile, ReadsOrRefusesFilesMadeByHand)
{
    for (const ReadCase& c : readCases()) {
        SCOPED_TRACE(c.name);
        const QMPopulationFile::Contents contents = readBytes(c.file);
        EXPECT_EQ(contents.valid, c.valid);
        EXPECT_EQ(contents.hasParameters, c.hasParameters);
        EXPECT_EQ(contents.population, c.population);
        if (c.hasParameters) {
            EXPECT_EQ(contents.parameters.geneCount, 12);
            EXPECT_EQ(contents.parameters.populationSize, 50);
        }
    }
}

TEST(PopulationFile, EveryCutOffPrefixIsRefused)
{
    const Bytes file = handFile();
    for (size_t length = 0; length < file.size(); ++length) {
        // A private copy of exactly the prefix, so a read past its end is a read past an
        // allocation (caught by the address sanitizer build).
        const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(readBytes(prefix).valid) << length;
    }
}

TEST(PopulationFile, WriteReadWriteGivesTheSameBytes)
{
    const struct {
        std::vector<QMPopulationFile::IconPlace> icons;
        QMPopulationFile::Parameters parameters;
        Bytes population;
    } cases[] = {
        {{}, {5, 0.0, 5, 1}, Bytes{1}},
        {{{0, 0, 0, 0}, {100000, -7, 25, 72}}, {100, 0.25, 150, 1}, Bytes(3000, 0x5A)},
        {{{3, 4, 5, 6}}, {-1, 1e-7, 0x7FFFFFFF, -2}, Bytes{0, 255, 0, 255}},
    };
    for (const auto& c : cases) {
        const Bytes first = QMPopulationFile::write(c.icons, c.parameters, c.population.data(),
                                                    static_cast<int32_t>(c.population.size()));
        const QMPopulationFile::Contents read = readBytes(first);
        ASSERT_TRUE(read.valid);
        ASSERT_TRUE(read.hasParameters);
        EXPECT_EQ(read.population, c.population);
        EXPECT_EQ(read.parameters.geneCount, c.parameters.geneCount);
        EXPECT_EQ(read.parameters.mutationFactor, c.parameters.mutationFactor);
        EXPECT_EQ(read.parameters.populationSize, c.parameters.populationSize);
        EXPECT_EQ(read.parameters.evaluationMode, c.parameters.evaluationMode);
        const Bytes second = QMPopulationFile::write(c.icons, read.parameters, read.population.data(),
                                                     static_cast<int32_t>(read.population.size()));
        EXPECT_EQ(second, first);
    }
}

// --- Replacing files on the disk ---------------------------------------------------------

Bytes fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void putFile(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

QMPopulationFile::WriteFailure replace(const fs::path& path, const Bytes& bytes)
{
    return QMPopulationFile::replaceFile(path.string(), bytes.data(), bytes.size());
}

class PopulationFileOnDisk : public ::testing::Test {
protected:
    fs::path folder{velmora_test::makeTempFolder()};
    Bytes contents = handFile();
    const Bytes old{'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
};

TEST_F(PopulationFileOnDisk, MakesTheFolderAndTheFile)
{
    const fs::path target = folder / "a" / "b" / "pop.qm_pln";
    EXPECT_EQ(replace(target, contents), QMPopulationFile::WriteFailure::none);
    EXPECT_EQ(fileBytes(target), contents);
    EXPECT_EQ(namesIn(target.parent_path()), std::vector<std::string>{"pop.qm_pln"});
}

TEST_F(PopulationFileOnDisk, ReplacesAnExistingFileInOneStep)
{
    const fs::path target = folder / "pop.qm_pln";
    putFile(target, old);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // A reader that opened the old file before the save keeps reading the old file whole:
    // the new bytes went to another file, which took the name.
    std::ifstream reader(target, std::ios::binary);
    ASSERT_TRUE(reader.is_open());

    EXPECT_EQ(replace(target, contents), QMPopulationFile::WriteFailure::none);
    EXPECT_EQ(fileBytes(target), contents);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()), old);
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u) << "the file keeps its permissions";
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"pop.qm_pln"});
}

// Names of 249 to 255 bytes are legal and are saved: the sibling's name does not grow with
// the target's.
TEST_F(PopulationFileOnDisk, TheLongestNamesCanBeSaved)
{
    for (size_t length : {size_t{249}, size_t{255}}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 7, 'p') + ".qm_pln";
        const fs::path target = folder / name;
        EXPECT_EQ(replace(target, contents), QMPopulationFile::WriteFailure::none);
        EXPECT_EQ(replace(target, contents), QMPopulationFile::WriteFailure::none) << "replacing it too";
        EXPECT_EQ(fileBytes(target), contents);
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{name});
        fs::remove(target);
    }
}

TEST_F(PopulationFileOnDisk, AFailedWriteLeavesTheOldFileAsItWas)
{
    const fs::path target = folder / "pop.qm_pln";
    putFile(target, old);
    // Files may not grow past 16 bytes for the moment: the write of the new file fails
    // part-way (EFBIG instead of the signal).
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit tight = saved;
    tight.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    const QMPopulationFile::WriteFailure failure = replace(target, contents);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(failure, QMPopulationFile::WriteFailure::write);
    EXPECT_EQ(fileBytes(target), old);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"pop.qm_pln"}) << "the sibling went";
}

TEST_F(PopulationFileOnDisk, FailuresAreToldApart)
{
    // A folder that is a file cannot hold the new one.
    const fs::path blocker = folder / "blocker";
    putFile(blocker, old);
    EXPECT_EQ(replace(blocker / "pop.qm_pln", contents), QMPopulationFile::WriteFailure::folder);
    EXPECT_EQ(fileBytes(blocker), old);

    // A folder in the file's place: the new file cannot take it, the folder and what it
    // holds stay, and the sibling goes.
    const fs::path occupied = folder / "occupied.qm_pln";
    fs::create_directory(occupied);
    putFile(occupied / "inside", old);
    EXPECT_EQ(replace(occupied, contents), QMPopulationFile::WriteFailure::rename);
    EXPECT_TRUE(fs::is_directory(occupied));
    EXPECT_EQ(fileBytes(occupied / "inside"), old);
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"blocker", "occupied.qm_pln"}));

    EXPECT_STRNE(QMPopulationFile::describe(QMPopulationFile::WriteFailure::write), "");
}

} // namespace
