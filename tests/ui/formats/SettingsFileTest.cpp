// The settings file's strict reader, headless, on files written out byte by byte (the
// compressed form packed with zlib's own functions, not JUCE's): what it reads from whole
// files (and that JUCE reads the same from them), and every kind of damage it refuses whole
// where JUCE's own reader would take a part: a stream cut short or changed, bytes behind it,
// counts that do not match the pairs, texts without their end or not UTF-8, an empty key,
// JUCE's XML form and files of no settings at all.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include <juce_data_structures/juce_data_structures.h>

#include "ui/toolkit/QMSettingsFile.h"

using namespace quillmere;
using Content = QMSettingsFile::Content;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(const std::string& s, bool withZero = true)
{
    Bytes bytes(s.begin(), s.end());
    if (withZero)
        bytes.push_back(0);
    return bytes;
}

Bytes count(int32_t n)
{
    const auto u = static_cast<uint32_t>(n);
    return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
            static_cast<uint8_t>(u >> 24)};
}

const Bytes kPlainMark = {'P', 'R', 'O', 'P'};
const Bytes kCompressedMark = {'C', 'P', 'R', 'P'};

// Two pairs: "a" = "1", "b" = "x y".
const Bytes kTwoPairs = count(2) + text("a") + text("1") + text("b") + text("x y");

Bytes deflated(const Bytes& values, int level = 9)
{
    uLongf size = compressBound(static_cast<uLong>(values.size()));
    Bytes stream(size);
    if (compress2(stream.data(), &size, values.data(), static_cast<uLong>(values.size()), level) != Z_OK)
        std::abort();
    stream.resize(size);
    return stream;
}

struct Pair {
    std::string key;
    std::string value;
};

std::vector<Pair> pairsOf(juce::PropertySet& set)
{
    std::vector<Pair> pairs;
    const juce::StringPairArray& all = set.getAllProperties();
    for (int i = 0; i < all.size(); ++i)
        pairs.push_back({all.getAllKeys()[i].toStdString(), all.getAllValues()[i].toStdString()});
    return pairs;
}

bool operator==(const Pair& a, const Pair& b)
{
    return a.key == b.key && a.value == b.value;
}

struct Case {
    const char* name;
    Bytes bytes;
    Content content;
    std::vector<Pair> pairs;
};

class SettingsFile : public ::testing::TestWithParam<Case> {};

TEST_P(SettingsFile, ReadsWholeFilesAndRefusesDamagedOnesWhole)
{
    const Case& c = GetParam();
    juce::PropertySet read(false);
    read.setValue("left over", "from before");
    EXPECT_EQ(QMSettingsFile::read(c.bytes.data(), c.bytes.size(), read), c.content);
    EXPECT_EQ(pairsOf(read), c.pairs);

    // From a file, and as JUCE reads a whole one.
    const juce::File file = juce::File::createTempFile("props");
    ASSERT_TRUE(file.replaceWithData(c.bytes.data(), c.bytes.size()));
    juce::PropertySet fromFile(false);
    EXPECT_EQ(QMSettingsFile::readFile(file, fromFile), c.content);
    EXPECT_EQ(pairsOf(fromFile), c.pairs);
    if (c.content == Content::whole) {
        juce::PropertiesFile::Options options;
        options.ignoreCaseOfKeyNames = false;
        juce::PropertiesFile byJuce(file, options);
        EXPECT_EQ(pairsOf(byJuce), c.pairs);
    }
    file.deleteFile();
}

const Bytes kStream = deflated(kTwoPairs);
const std::vector<Pair> kRead = {{"a", "1"}, {"b", "x y"}};

Bytes withByteChanged(Bytes bytes, size_t at)
{
    bytes[at] ^= 0x20;
    return bytes;
}

Bytes cut(Bytes bytes, size_t by)
{
    bytes.resize(bytes.size() - by);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFile,
    ::testing::Values(
        Case{"compressed", kCompressedMark + kStream, Content::whole, kRead},
        Case{"plain", kPlainMark + kTwoPairs, Content::whole, kRead},
        Case{"no_pairs", kCompressedMark + deflated(count(0)), Content::whole, {}},
        Case{"key_again_keeps_the_last", kPlainMark + count(2) + text("a") + text("1") + text("a") + text("2"),
             Content::whole, {{"a", "2"}}},
        Case{"keys_differing_in_case", kPlainMark + count(2) + text("a") + text("1") + text("A") + text("2"),
             Content::whole, {{"a", "1"}, {"A", "2"}}},
        Case{"utf8_text", kPlainMark + count(1) + text("who") + text("Zo\xC3\xAB"), Content::whole,
             {{"who", "Zo\xC3\xAB"}}},
        Case{"no_bytes", {}, Content::empty, {}},
        Case{"stream_cut_short", kCompressedMark + cut(kStream, 3), Content::damaged, {}},
        Case{"stream_byte_changed", kCompressedMark + withByteChanged(kStream, kStream.size() / 2), Content::damaged,
             {}},
        Case{"bytes_behind_the_stream", kCompressedMark + kStream + Bytes{0}, Content::damaged, {}},
        Case{"mark_alone", kCompressedMark, Content::damaged, {}},
        Case{"count_beyond_the_pairs", kPlainMark + count(3) + text("a") + text("1") + text("b") + text("x y"),
             Content::damaged, {}},
        Case{"pairs_beyond_the_count", kPlainMark + count(1) + text("a") + text("1") + text("b") + text("x y"),
             Content::damaged, {}},
        Case{"negative_count", kPlainMark + count(-1), Content::damaged, {}},
        // JUCE's own reader overflows counting down from this one.
        Case{"lowest_count", kCompressedMark + deflated(count(INT32_MIN)), Content::damaged, {}},
        Case{"value_without_its_end", kPlainMark + count(1) + text("a") + text("1", false), Content::damaged, {}},
        Case{"key_without_value", kPlainMark + count(1) + text("a"), Content::damaged, {}},
        Case{"empty_key", kPlainMark + count(1) + text("") + text("1"), Content::damaged, {}},
        Case{"text_not_utf8", kPlainMark + count(1) + text("a") + text("\xFF\xFE"), Content::damaged, {}},
        Case{"xml_form",
             text("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"a\" val=\"1\"/></PROPERTIES>", false),
             Content::damaged, {}},
        Case{"words", text("no settings in here", false), Content::damaged, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(SettingsFileLimits, AStreamInflatingBeyondTheLimitIsDamaged)
{
    // A count and one pair whose value is far larger than any settings file holds.
    const std::string huge(static_cast<size_t>(QMSettingsFile::kMaxValueBytes) + 16, 'x');
    const Bytes file = kCompressedMark + deflated(count(1) + text("a") + text(huge), 1);
    ASSERT_LT(file.size(), 1u << 20) << "a small file";
    juce::PropertySet read(false);
    EXPECT_EQ(QMSettingsFile::read(file.data(), file.size(), read), Content::damaged);
    EXPECT_EQ(read.getAllProperties().size(), 0);
}

} // namespace
