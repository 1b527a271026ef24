/*
 * Checks how a command line is split into named options and how they are looked up. The fixture
 * parses one deliberately mixed argument list before each test, and a table of lookups then runs
 * against the result. A lookup reports success through its return value and must leave the output
 * string alone on failure, which a preloaded "sentinel" makes visible.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/QMCommandLineParser.h"
#include "foundation/QMString.h"

using namespace quillmere;

namespace {

// A null character pointer reads as "", so a null string and an empty one compare equal here.
std::string textOf(const QMString& s)
{
    return s.getChars() ? std::string(s.getChars()) : std::string();
}

// A parser that has read a command line mixing options, switches, positional arguments
// and malformed options.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first entry looks like an option but sits in the program name's place, so it must
        // not be stored. The count comes from the array size, 12, so the null in the middle is an
        // entry to skip and not the end: the two options after it must still be found.
        const char* const argv[] = {"--program=ignored", "--rate=48000", "--verbose", "plain", "-x",
                                    "--Name=Pad",        "--rate=44100", "--=bad",    "--",    nullptr,
                                    "--expr=a=b",        "--empty="};
        parser.parse(static_cast<int>(sizeof(argv) / sizeof(argv[0])), argv);
    }

    QMCommandLineParser parser;
};

// One lookup against the fixture's command line, with name used as the test name suffix.
struct LookupCase {
    const char* name;
    const char* key;
    bool found;
    const char* value; // expected value; the untouched sentinel when not found
};

class CommandLineLookupTest : public CommandLineTest, public ::testing::WithParamInterface<LookupCase> {};

} // namespace

TEST(QMCommandLineParser, EmptyParserFindsNothingAndLeavesTheValue)
{
    QMCommandLineParser parser;
    EXPECT_FALSE(parser.isParsed());
    QMString value("sentinel");
    EXPECT_FALSE(parser.getOption(QMString("rate"), value));
    EXPECT_FALSE(parser.getOption(QMString(""), value));
    EXPECT_EQ(textOf(value), "sentinel");
}

TEST(QMCommandLineParser, ParsingACommandLineWithoutOptionsSetsTheFlagOnly)
{
    QMCommandLineParser parser;
    const char* const argv[] = {"velmora", "song.vlm"};
    parser.parse(2, argv);
    EXPECT_TRUE(parser.isParsed());
    QMString value("sentinel");
    EXPECT_FALSE(parser.getOption(QMString("song.vlm"), value));
    EXPECT_EQ(textOf(value), "sentinel");

    QMCommandLineParser none;
    // A negative count with a null array must read no arguments, yet still mark the parser as
    // parsed.
    none.parse(-3, nullptr);
    EXPECT_TRUE(none.isParsed());
    EXPECT_FALSE(none.getOption(QMString("x"), value));
}

TEST_P(CommandLineLookupTest, FindsExactNamesOnly)
{
    const LookupCase& c = GetParam();
    QMString value("sentinel");
    // The lookup has to run before the value is compared. A switch succeeds with "", so only the
    // return value separates it from a missing option.
    EXPECT_EQ(parser.getOption(QMString(c.key), value), c.found);
    EXPECT_EQ(textOf(value), c.value);
}

// The name ends at the first equals sign, so "--expr=a=b" gives the name "expr" and the value
// "a=b". For "rate" the later 44100 replaces 48000.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineLookupTest,
    ::testing::Values(LookupCase{"laterOptionWins", "rate", true, "44100"},
                      LookupCase{"switchHasEmptyValue", "verbose", true, ""},
                      LookupCase{"emptyValueAfterEquals", "empty", true, ""},
                      LookupCase{"valueKeepsFurtherEquals", "expr", true, "a=b"},
                      LookupCase{"exactCase", "Name", true, "Pad"},
                      LookupCase{"otherCaseNotFound", "name", false, "sentinel"},
                      LookupCase{"upperCaseNotFound", "RATE", false, "sentinel"},
                      LookupCase{"prefixNotFound", "rat", false, "sentinel"},
                      LookupCase{"longerNotFound", "rates", false, "sentinel"},
                      LookupCase{"programNameIsNoOption", "program", false, "sentinel"},
                      LookupCase{"positionalIsNoOption", "plain", false, "sentinel"},
                      LookupCase{"singleDashIsNoOption", "x", false, "sentinel"},
                      LookupCase{"emptyNameNotStored", "", false, "sentinel"}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.name; });
