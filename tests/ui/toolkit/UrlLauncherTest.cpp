// The browser launcher: which addresses it hands on and in what form, that whatever it
// refuses starts nothing, that the opener receives the address as one untouched
// argument (no shell between), and that an opener that fails or is missing is reported.
#include <gtest/gtest.h>

#include "FakeOpener.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMUrlLauncher.h"

using quillmere::QMUrlLauncher;
using namespace velmora_ui_test;

namespace {

// Compares the returned text only; no opener is started here. The table covers both kinds of
// input, addresses that already have a scheme and bare local paths, which follow different rules
// for the same characters.
TEST(UrlLauncher, AddressesAsTheOpenerReceivesThem)
{
    struct Row {
        const char* name;
        // A juce::String rather than a char pointer, because the row with an accented letter has
        // to be built with fromUTF8; JUCE takes a plain char literal as ASCII.
        juce::String given;
        const char* expected;
    };
    // In an address, "%20" is taken as already encoded and does not become "%2520". In a local
    // path a percent sign is an ordinary character, so "50%" becomes "50%25", and a question mark
    // becomes "%3F" lest it start a query. A hash after a page name begins a fragment and stays;
    // one inside a folder name belongs to the path and becomes "%23".
    const Row rows[] = {
        {"plain web page", "https://velmora.example/guide/index.html", "https://velmora.example/guide/index.html"},
        {"scheme in capitals", "HTTP://Velmora.Example/a b", "HTTP://Velmora.Example/a%20b"},
        {"fragment with blanks and a bar", "https://velmora.example/p.html#Population Synth Panel|outline",
         "https://velmora.example/p.html#Population%20Synth%20Panel%7Coutline"},
        {"query keeps its separators", "https://velmora.example/s?q=a&b=\"x\"&c=<y>",
         "https://velmora.example/s?q=a&b=%22x%22&c=%3Cy%3E"},
        {"encoded stays encoded", "https://velmora.example/a%20b", "https://velmora.example/a%20b"},
        {"non-ASCII as UTF-8 bytes", juce::String::fromUTF8("https://velmora.example/caf\xc3\xa9"),
         "https://velmora.example/caf%C3%A9"},
        {"blanks around", "  https://velmora.example/  ", "https://velmora.example/"},
        {"file address", "file:///usr/share/doc/index.html", "file:///usr/share/doc/index.html"},
        {"local path", "/home/user/user guide/index.html", "file:///home/user/user%20guide/index.html"},
        {"local folder", "/home/user/guide/", "file:///home/user/guide/"},
        {"local page with fragment", "/home/user/guide/p.html#Population Synth Panel|outline",
         "file:///home/user/guide/p.html#Population%20Synth%20Panel%7Coutline"},
        {"hash in a folder name", "/home/us#er/guide/", "file:///home/us%23er/guide/"},
        {"percent and question mark in a path", "/home/50%/x?.html", "file:///home/50%25/x%3F.html"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(QMUrlLauncher::toLaunchAddress(row.given), juce::String(row.expected)) << row.name;
}

// Checks that localFileOf undoes toLaunchAddress, and that it gives the same file for the bare
// path.
TEST(UrlLauncher, LocalFilesBehindAddresses)
{
    // Every local path comes back from the address the opener is given, without its fragment.
    const struct {
        const char* path;
        const char* file;
    } trips[] = {
        {"/home/user/user guide/index.html", "/home/user/user guide/index.html"},
        {"/home/user/guide/p.html#Population Synth Panel|outline", "/home/user/guide/p.html"},
        {"/home/us#er/guide/index.html", "/home/us#er/guide/index.html"},
        {"/home/50%/x?.html", "/home/50%/x?.html"},
    };
    for (const auto& trip : trips) {
        const auto address = QMUrlLauncher::toLaunchAddress(trip.path);
        EXPECT_EQ(QMUrlLauncher::localFileOf(address), juce::File(trip.file)) << address;
        EXPECT_EQ(QMUrlLauncher::localFileOf(trip.path), juce::File(trip.file)) << trip.path;
    }
    // Decoded as UTF-8; a query dropped.
    EXPECT_EQ(QMUrlLauncher::localFileOf("file:///srv/caf%C3%A9/a.html?x=1"),
              juce::File(juce::String::fromUTF8("/srv/caf\xc3\xa9/a.html")));
    // Nothing local: web pages, files of other hosts, relative paths, control characters.
    for (const char* other : {"https://velmora.example/guide/", "file://server/share/index.html", "guide/index.html",
                              "", "/home/user/\n/index.html"})
        EXPECT_EQ(QMUrlLauncher::localFileOf(other), juce::File()) << other;
}

// gtest builds a new fixture for every test, so each one has its own opener, which ends with
// success.
class UrlLauncherWithOpener : public ::testing::Test {
protected:
    FakeOpener opener {"launcher", "exit 0"};
};

TEST_F(UrlLauncherWithOpener, RefusedAddressesStartNothing)
{
    // The groups are schemes other than web and file, in either case of letters; text meant for a
    // shell; file addresses with a host or a relative path; web addresses without a host; words an
    // opener would read as options; empty and relative input; and control characters, which are
    // refused rather than encoded.
    const juce::String refused[] = {
        "javascript:alert(1)",
        "JavaScript:alert(document.cookie)",
        "; rm -rf ~",
        "; rm -rf /",
        "$(touch /tmp/velmora-launched)",
        "`id`",
        "mailto:someone@velmora.example",
        "ftp://velmora.example/",
        "data:text/html,<script>alert(1)</script>",
        "file://host/share/x",
        "file:relative.html",
        "http://",
        "https:///path",
        "http://?q",
        "-h",
        "--help",
        "",
        "index.html",
        "~/guide/index.html",
        "https://velmora.example/a\nb",
        "https://velmora.example/\x01",
        "https://velmora.example/\t",
    };
    for (const auto& address : refused) {
        SCOPED_TRACE(address.toStdString());
        EXPECT_EQ(QMUrlLauncher::toLaunchAddress(address), juce::String());
        Outcome outcome;
        // The refusal is known at once from the return value, but the callback is still called, so
        // a caller can rely on the callback alone for the outcome.
        EXPECT_EQ(QMUrlLauncher::launch(address, outcome.callback()), QMUrlLauncher::Start::refused);
        // This has to be checked before wait, which is where the report arrives.
        EXPECT_FALSE(outcome.reported) << "the verdict is always given later";
        ASSERT_TRUE(outcome.wait());
        EXPECT_FALSE(outcome.opened);
        // One report for each launch, neither none nor two.
        EXPECT_EQ(outcome.reports, 1);
    }

    // An accepted address afterwards: once its opener has finished, the log holds its
    // start and no other.
    Outcome outcome;
    ASSERT_EQ(QMUrlLauncher::launch("https://velmora.example/", outcome.callback()), QMUrlLauncher::Start::started);
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.opened);
    const auto starts = opener.invocations();
    // One start after 22 refused addresses and one accepted: a refused address that had reached
    // the opener would raise the count.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(onlyArgument(starts[0]), juce::String("https://velmora.example/"));
}

TEST_F(UrlLauncherWithOpener, TheAddressArrivesAsOneArgumentThatNoShellRead)
{
    // Text that a shell would split at the semicolons, substitute ("$(id)") and unquote
    // arrives exactly as it was given.
    const juce::String address = "https://velmora.example/q?a='1'&b=$(id)&c=;ls;exit";
    // Nothing in this address needs encoding, so the text can be compared unchanged at the far
    // end. Otherwise a difference could come from the encoding as well as from a shell.
    ASSERT_EQ(QMUrlLauncher::toLaunchAddress(address), address);
    Outcome outcome;
    ASSERT_EQ(QMUrlLauncher::launch(address, outcome.callback()), QMUrlLauncher::Start::started);
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.opened);
    const auto starts = opener.invocations();
    ASSERT_EQ(starts.size(), 1u);
    // Splitting would show up here as more than one argument. The count is asserted first because
    // the next line indexes the list.
    ASSERT_EQ(starts[0].size(), 1);
    EXPECT_EQ(starts[0][0], address);
}

TEST(UrlLauncher, AnOpenerThatFailsOrIsMissingIsReported)
{
    {
        // The opener does start, so launch answers started; only its exit code, 3, makes the later
        // report negative. Started therefore never means that the page was opened.
        FakeOpener failing("failing", "exit 3");
        Outcome outcome;
        EXPECT_EQ(QMUrlLauncher::launch("https://velmora.example/", outcome.callback()),
                  QMUrlLauncher::Start::started);
        ASSERT_TRUE(outcome.wait());
        EXPECT_FALSE(outcome.opened);
        // The failing opener ran just once: a failure is reported, not tried again.
        EXPECT_EQ(failing.invocations().size(), 1u);
    }
    {
        // In a shell "$$" is the script's own process number, so the script ends itself by signal
        // 9 and leaves no ordinary exit code to read.
        FakeOpener killed("killed", "kill -9 $$");
        Outcome outcome;
        QMUrlLauncher::launch("https://velmora.example/", outcome.callback());
        ASSERT_TRUE(outcome.wait());
        EXPECT_FALSE(outcome.opened) << "an opener killed by a signal did not open the page";
    }
    // Two ways of being missing: a full path where there is no file, and a bare name to be looked
    // up on the search path.
    const juce::String missing[] = {testHome().getChildFile("no-such-opener").getFullPathName(),
                                    "velmora-no-such-opener-on-path"};
    for (const auto& program : missing) {
        SCOPED_TRACE(program.toStdString());
        QMUrlLauncher::setOpenerProgram(program);
        Outcome outcome;
        // Here the failure is known at once, unlike that of an opener which starts and then fails,
        // yet the callback still delivers its report.
        EXPECT_EQ(QMUrlLauncher::launch("https://velmora.example/", outcome.callback()),
                  QMUrlLauncher::Start::notStarted);
        ASSERT_TRUE(outcome.wait());
        EXPECT_FALSE(outcome.opened);
    }
    // Without a setting, the system's opener.
    QMUrlLauncher::setOpenerProgram({});
    EXPECT_EQ(QMUrlLauncher::getOpenerProgram(), "xdg-open");
}

} // namespace
