// The footer and its start-up slideshow update against a local HTTP server of the test's
// own: the empty endpoint table that asks nothing; a newer version downloaded, cached,
// stored and shown, and the next start that finds it up to date; which published and
// stored versions lead to a download; every bad download (cut short, too large, too slow,
// silent, an error status, garbage, a tree of another kind) leaving the cached slideshow,
// its version and the settings folder exactly as they were; start-up with a version
// endpoint that never answers (the footer is built and refreshed at once, the update ends
// at its 5 s limit); a footer destroyed in the middle of a download; a damaged cache
// removed and forgotten; the layout; and snapshots of the frame with the built-in picture
// and with a downloaded slide.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LocalHttpServer.h"
#include "app/VelmoraFooter.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMSlideshowFile.h"

using juce::Colour;
using quillmere::_slide_item;
using quillmere::QMAppPersistentProps;
using quillmere::QMDialogs;
using quillmere::QMLookAndFeel;
using quillmere::QMRiffPacker;
using quillmere::QMSmartPtr;
using quillmere::QMVector;
using quillmere::VelmoraFooter;
using velmora_app_test::LocalHttpServer;
namespace QMSlideshowFile = quillmere::QMSlideshowFile;
using namespace velmora_ui_test;

using Update = VelmoraFooter::Update;
using Bytes = std::vector<uint8_t>;

namespace quillmere {
// Declared in quillmere, the namespace of VelmoraFooter, because googletest finds a printer by
// argument-dependent lookup. Placed in the test's unnamed namespace it would not be found, and a
// failed comparison would not show the text from describe().
std::ostream& operator<<(std::ostream& out, VelmoraFooter::Update update)
{
    return out << VelmoraFooter::describe(update);
}
} // namespace quillmere

namespace {

// SetUp deletes this folder with everything in it, so it must never be the name of a folder anyone
// uses. The settings store and folder() both take it from here; if they differed, cacheFile()
// would point away from the footer's own cache.
const char* const kFolder = "VelmoraFooterTest";
const char* const kAppName = "QuillMere_Velmora_free_1";
const Colour kYellowEdge(0xFFFFFF00); // the look-and-feel's highlight edge

// A slideshow of count slides, each a picture in its own colour, the first one `first`.
Bytes slideshow(int count, Colour first, int32_t time = 60000)
{
    QMVector<_slide_item> slides;
    for (int i = 0; i < count; ++i) {
        // The size of the view inside a 600 x 120 footer: 600 - 2 * 5 = 590 and 120 - 2 * 5 = 110.
        // A slide therefore covers the view completely, which the pixel checks of the last test
        // rely on.
        juce::Image image(juce::Image::RGB, 590, 110, true);
        // The hue moves on by 0.1 per slide, so slide 1 has hue 0.1 and slide 2 has 0.2, while
        // slide 0 keeps the colour given by the caller.
        image.clear(image.getBounds(), i == 0 ? first : Colour::fromHSV(0.1f * i, 0.8f, 0.8f, 1.0f));
        _slide_item slide;
        slide.setPicture(image);
        slide.setLinkText("https://velmora.example/slide" + juce::String(i));
        slide.time = time;
        slides.add(slide);
    }
    // The tests use these bytes as the published file, as the cached file and as the expected
    // value, so they count on equal slides giving equal bytes.
    return QMSlideshowFile::toBytes(slides);
}

// The server's answer body is a std::string. Building it from the iterator range keeps zero bytes,
// where a C string would end at the first one.
std::string text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A file that is missing or cannot be read gives an empty vector, just as an empty file does.
// Compared with the bytes of a real slideshow, either one fails the check.
Bytes fileBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    if (!file.loadFileAsData(block))
        return {};
    const auto* p = static_cast<const uint8_t*>(block.getData());
    return Bytes(p, p + block.getSize());
}

// Just the difference between two calls means something: the counter does not start at a calendar
// time.
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Each test gets a fixture of its own, and with it a server with a new port, no answers and all
// request counts at zero. Footers are locals of the test bodies, so they are gone before TearDown
// runs and before props and reported, which they point to, are destroyed.
class Footer : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        // The server's constructor reports no error; when it could not bind, listen or make its
        // pipe, isRunning() is the way to tell. A fatal failure here makes googletest skip the
        // test body, while TearDown still runs.
        ASSERT_TRUE(server.isRunning());
        // Requests to 127.0.0.1 go straight to it, never through a proxy of the machine's.
        unsetenv("http_proxy");
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        QMDialogs::setResponder(&responder);
        // Has to come before the settings store is made, so that the store finds no settings or
        // cached slideshow from an earlier test.
        folder().deleteRecursively();
        props = std::make_unique<QMAppPersistentProps>(kFolder, kAppName);
        VelmoraFooter::setLimits({});
    }
    void TearDown() override
    {
        // Endpoints, limits, responder and default look-and-feel are static and outlive the test.
        // The last two are pointers to members of this fixture, which is destroyed right after
        // TearDown, so they must be cleared here or the next user would follow a dangling pointer.
        VelmoraFooter::setEndpoints({});
        VelmoraFooter::setLimits({});
        QMDialogs::setResponder(nullptr);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    static juce::File folder()
    {
        return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile(kFolder);
    }
    static juce::File cacheFile() { return folder().getChildFile(VelmoraFooter::cacheFileName); }

    // Points both endpoints at this fixture's server. The tests call it before makeFooter(). A
    // path that was given no answer gets a 404 and is still counted, so a forgotten answer() shows
    // up as a failed update.
    void useServer(const std::string& versionPath = "/version", const std::string& filePath = "/file")
    {
        VelmoraFooter::setEndpoints({server.url(versionPath), server.url(filePath)});
    }

    // A cached slideshow and the version stored for it, as a previous start left them.
    void cache(const Bytes& bytes, int version)
    {
        // SetUp removed the folder, so it is made again here; when it already exists this succeeds
        // too, which lets the table tests call cache() once per row. A failed ASSERT leaves just
        // this helper: the calling test is marked as failed but runs on.
        ASSERT_TRUE(folder().createDirectory());
        ASSERT_TRUE(cacheFile().replaceWithData(bytes.data(), bytes.size()));
        ASSERT_TRUE(props->setIntValue(VelmoraFooter::versionKey, version));
    }

    // The footer gets a plain pointer to props, and its callback captures the fixture, so it must
    // not outlive either. All footers of a test append to the same reported list, in the order in
    // which their updates end.
    std::unique_ptr<VelmoraFooter> makeFooter()
    {
        auto footer = std::make_unique<VelmoraFooter>(props.get());
        footer->setSize(600, 120);
        footer->onUpdateFinished = [this](Update result) {
            reported.push_back(result);
        };
        return footer;
    }

    // Refreshes and waits for the outcome.
    Update update(VelmoraFooter& footer)
    {
        // Taken before the refresh, for two reasons: earlier updates of the test have already left
        // entries, and an outcome reported from inside refreshSlideshow() is still noticed. With 2
        // entries before, the wait ends when there are 3.
        const size_t before = reported.size();
        footer.refreshSlideshow();
        // A minute is far above the time an update may take, so running into it means that no
        // report came at all.
        if (!waitUntil([&] { return reported.size() > before; }, 60000)) {
            ADD_FAILURE() << "the update never ended";
            // No caller expects running, so the caller's own comparison fails as well.
            return Update::running;
        }
        EXPECT_EQ(reported.size(), before + 1) << "one report per update";
        EXPECT_EQ(footer.getUpdateState(), reported.back());
        return reported.back();
    }

    // The files of the settings folder other than the settings themselves.
    juce::StringArray otherFiles()
    {
        juce::StringArray names;
        // Looks at the top level of the folder only, and at directories as well as files. Names
        // that merely begin with the settings file's name are left out too, so files the store
        // keeps beside its settings do not count as leftovers of a download.
        for (const auto& file : folder().findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
            if (file != props->getSettingsFile() && !file.getFileName().startsWith(props->getSettingsFile().getFileName()))
                names.add(file.getFileName());
        // The order in which a directory lists its files is not fixed, and the callers compare the
        // whole array.
        names.sort(false);
        return names;
    }

    // Members are destroyed in reverse order, so the server goes last, after the settings store;
    // its destructor joins every connection thread.
    LocalHttpServer server;
    QMLookAndFeel laf;
    ScriptedResponder responder;
    // A pointer, because the store can be made only after SetUp has emptied the folder, later than
    // the fixture's constructor.
    std::unique_ptr<QMAppPersistentProps> props;
    std::vector<Update> reported;
};

TEST_F(Footer, TheEndpointTableIsEmptySoNothingIsAsked)
{
    // SetUp does not touch the endpoints, so this reads the table the program starts with,
    // provided no earlier test has set them. After another test it would read the empty one
    // TearDown puts in place; keep this test first.
    const auto endpoints = VelmoraFooter::getEndpoints();
    EXPECT_TRUE(endpoints.version.isEmpty());
    EXPECT_TRUE(endpoints.file.isEmpty());

    // With this answer ready, a footer that did ask would get a usable version, and the count at
    // the end of the test would no longer be 0.
    server.answer("/version", {LocalHttpServer::Kind::normal, "7"});
    auto footer = makeFooter();
    EXPECT_EQ(update(*footer), Update::noEndpoint);
    EXPECT_EQ(footer->getSlideshowView()->getNumSlides(), 0);
    const juce::Image shown = footer->getSlideshowView()->getDefaultImage();
    ASSERT_TRUE(shown.isValid()) << "the built-in picture decodes";
    EXPECT_EQ(shown.getBounds(), VelmoraFooter::builtInPicture().getBounds());
    // No cached slideshow: its version is forgotten, so the first update fetches one.
    EXPECT_EQ(props->getIntValue(VelmoraFooter::versionKey), -1);

    // Addresses that are no web pages are not used either.
    for (const auto& address : {juce::String("file:///etc/hostname"), juce::String("ftp://127.0.0.1/"),
                                juce::String("127.0.0.1:80/version"), juce::String(server.url("/version")) + "\n",
                                " " + juce::String(server.url("/version")), juce::String(server.url("/ver sion"))}) {
        SCOPED_TRACE(address.toStdString());
        VelmoraFooter::setEndpoints({address, address});
        auto another = makeFooter();
        EXPECT_EQ(update(*another), Update::noEndpoint);
    }
    // The addresses with a newline after or a space before them hold this server's real URL, so
    // trimming and using them would be counted here. The one with a space inside would not:
    // serve() ends the path at the next space and would count a raw request under "/ver". For that
    // one the noEndpoint result is the check.
    EXPECT_EQ(server.requests("/version"), 0);
}

TEST_F(Footer, ANewerSlideshowIsDownloadedCachedAndShownThenFoundUpToDate)
{
    // One slide here and two in the published file, so the number of slides alone tells which of
    // them a footer is showing.
    const Bytes old = slideshow(1, Colour(0xFF808080));
    cache(old, 2);
    // A second name for the cached file, outside the folder: a file rewritten in place
    // would change under it too; one replaced by a rename leaves it the old bytes.
    const juce::File oldName = testHome().getChildFile("old-footershow");
    // link() fails when the new name already exists, so a leftover of an earlier run has to go
    // first. It also needs both names on the same file system.
    oldName.deleteFile();
    ASSERT_EQ(::link(cacheFile().getFullPathName().toRawUTF8(), oldName.getFullPathName().toRawUTF8()), 0);

    const Bytes published = slideshow(2, Colour(0xFF20A0F0));
    server.answer("/version", {LocalHttpServer::Kind::normal, "3\n"});
    server.answer("/file", {LocalHttpServer::Kind::normal, text(published)});
    useServer();

    {
        auto footer = makeFooter();
        // Called directly rather than through update(), which would return only after the outcome
        // and leave no moment to look at the footer while the update is running.
        footer->refreshSlideshow();
        EXPECT_EQ(footer->getSlideshowView()->getNumSlides(), 1) << "the cached slideshow shows while the update runs";
        ASSERT_TRUE(waitUntil([&] { return footer->getUpdateState() != Update::running; }, 60000));
        EXPECT_EQ(footer->getUpdateState(), Update::downloaded);
        EXPECT_EQ(fileBytes(cacheFile()), published);
        EXPECT_EQ(fileBytes(oldName), old) << "the cached file was rewritten in place";
        EXPECT_EQ(props->getIntValue(VelmoraFooter::versionKey), 3);
        EXPECT_EQ(footer->getSlideshowView()->getNumSlides(), 2);
        // Packing the displayed slides again and getting the published bytes shows that pictures,
        // links and times all came through, not just the right number of slides.
        EXPECT_EQ(QMSlideshowFile::toBytes(footer->getSlideshowView()->getSlides()), published);
        EXPECT_EQ(otherFiles(), juce::StringArray(VelmoraFooter::cacheFileName)) << "no sibling is left behind";
    }
    EXPECT_EQ(server.requests("/version"), 1);
    EXPECT_EQ(server.requests("/file"), 1);

    // The next start shows the cached slideshow at once and asks only for the version.
    auto next = makeFooter();
    next->refreshSlideshow();
    // Checked before anything waits for the server, so these two slides can only come from the
    // cache file the first footer wrote.
    EXPECT_EQ(next->getSlideshowView()->getNumSlides(), 2);
    ASSERT_TRUE(waitUntil([&] { return !reported.empty() && next->getUpdateState() != Update::running; }, 60000));
    EXPECT_EQ(next->getUpdateState(), Update::upToDate);
    // The counts cover the whole test: one version query from each footer makes 2, while the file
    // count stays at the first footer's 1.
    EXPECT_EQ(server.requests("/version"), 2);
    EXPECT_EQ(server.requests("/file"), 1);
}

TEST_F(Footer, OnlyAPublishedVersionAboveTheStoredOneIsFetched)
{
    const Bytes cached = slideshow(1, Colour(0xFF808080));
    const Bytes published = slideshow(3, Colour(0xFFF08020));
    // A fetch needs a published number above the stored one: 6 against 5 fetches, 5 or 4 does not.
    // Without a cached file the stored number is ignored and -1 takes its place, so even 0 fetches
    // although 7 was stored. Text with no number reads as 0, which is above -1 but not above a
    // stored 0. The error status carries "9" and the overlong text starts with 9; both would fetch
    // if the number alone decided.
    const struct {
        const char* name;
        bool haveCache;
        int stored;
        LocalHttpServer::Answer version;
        Update expected;
    } rows[] = {
        {"nothing cached, version 0", false, 7, {LocalHttpServer::Kind::normal, "0"}, Update::downloaded},
        {"same version", true, 5, {LocalHttpServer::Kind::normal, "5"}, Update::upToDate},
        {"older version", true, 5, {LocalHttpServer::Kind::normal, "4"}, Update::upToDate},
        {"newer, text after the number", true, 5, {LocalHttpServer::Kind::normal, " 6 slides\n"}, Update::downloaded},
        {"a stored 2,000,000 counts as 0", true, 2000000, {LocalHttpServer::Kind::normal, "1"}, Update::downloaded},
        {"a stored 1,000,000 counts", true, 1000000, {LocalHttpServer::Kind::normal, "999999"}, Update::upToDate},
        {"no number is 0: not above a stored 0", true, 0, {LocalHttpServer::Kind::normal, "latest"}, Update::upToDate},
        {"no number is 0: above nothing cached", false, 0, {LocalHttpServer::Kind::normal, "latest"}, Update::downloaded},
        {"a number past the int range", true, 5, {LocalHttpServer::Kind::normal, "99999999999"}, Update::downloaded},
        {"an error status", true, -1, {LocalHttpServer::Kind::status, "9", 1, 0, 0, "500 Internal Server Error"},
         Update::noVersion},
        {"redirected", true, 5, {LocalHttpServer::Kind::redirect, server.url("/version2")}, Update::downloaded},
        {"a version text too long to be one", true, 5, {LocalHttpServer::Kind::normal, "9" + std::string(5000, ' ')},
         Update::noVersion},
    };
    // The target of the redirected row: "/version" sends the client here, and 8 is above the
    // stored 5. If redirects were not followed, that row would not end in a download.
    server.answer("/version2", {LocalHttpServer::Kind::normal, "8"});
    server.answer("/file", {LocalHttpServer::Kind::normal, text(published)});
    useServer();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The row before may have left a cached file, its own or a downloaded one; the rows
        // without a cache need it gone.
        cacheFile().deleteFile();
        if (row.haveCache)
            cache(cached, row.stored);
        else
            ASSERT_TRUE(props->setIntValue(VelmoraFooter::versionKey, row.stored));
        server.answer("/version", row.version);
        // The server adds up requests over all rows, so each row has to be judged by the
        // difference.
        const int fetchesBefore = server.requests("/file");
        auto footer = makeFooter();
        EXPECT_EQ(update(*footer), row.expected);
        const bool fetched = row.expected == Update::downloaded;
        EXPECT_EQ(server.requests("/file") - fetchesBefore, fetched ? 1 : 0);
        // Three slides are the published file, one is the cached file, and none means the built-in
        // picture is left to show.
        EXPECT_EQ(footer->getSlideshowView()->getNumSlides(), fetched ? 3 : row.haveCache ? 1 : 0);
    }
}

TEST_F(Footer, ABadDownloadLeavesTheCacheAndItsVersionAsTheyWere)
{
    const Bytes cached = slideshow(1, Colour(0xFF808080));
    const Bytes published = slideshow(2, Colour(0xFFF08020));
    // As long as the real file, so its size gives nothing away. The fixed seed makes std::mt19937
    // yield the same bytes in every run, and a failure can be repeated.
    Bytes garbage(published.size());
    std::mt19937 random(7);
    for (auto& byte : garbage)
        byte = static_cast<uint8_t>(random());
    // A properly packed tree with a slide chunk directly under a plain RIFF root. It has to be
    // refused for what it contains, not for being unreadable.
    QMSmartPtr<QMRiffPacker> otherTree(new QMRiffPacker(quillmere::qmFourCC("RIFF")));
    otherTree->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMSlideshowFile::kSlideChunkId)));
    // The size is asked for after the child was added, since the buffer must hold the whole tree.
    Bytes other(static_cast<size_t>(otherTree->getPackedSize()));
    ASSERT_TRUE(otherTree->writeToBuffer(other.data(), true));
    Bytes unchecked = published;
    // Everything before the last four bytes stays as published, so a reader that skipped the
    // checksum would accept this file and show two slides.
    std::fill(unchecked.end() - 4, unchecked.end(), 0);

    using Kind = LocalHttpServer::Kind;
    // One byte over the limit, the smallest size that must be refused. The declared row can be
    // refused from its Content-Length; the streamed row gives no length, so only counting the
    // bytes as they arrive can stop it.
    const long long tooMuch = QMSlideshowFile::kMaxFileBytes + 1;
    // downloadFailed means that the transfer itself failed, notASlideshow that it ended normally
    // with unusable bytes. That is why the two half files differ: with a Content-Length the
    // missing half is noticed, while without one the closed connection is a normal end and only
    // reading the file shows the damage. The trickling row sends at most 400 pieces, 50 ms apart,
    // so up to 20 s in all; no single gap comes near the 1000 ms read limit, and the 1500 ms for
    // the whole download has to end it.
    const struct {
        const char* name;
        LocalHttpServer::Answer answer;
        Update expected;
    } rows[] = {
        {"cut short of its declared length", {Kind::cutShort, text(published)}, Update::downloadFailed},
        {"cut short without a length", {Kind::cutShortUnsized, text(published)}, Update::notASlideshow},
        {"declared too large", {Kind::declaredTooLarge, text(published), 1, 0, tooMuch}, Update::downloadFailed},
        {"streamed past the limit", {Kind::streamedTooLarge, text(published), 1, 0, tooMuch + 100000},
         Update::downloadFailed},
        {"garbage", {Kind::normal, text(garbage)}, Update::notASlideshow},
        {"a tree of another kind", {Kind::normal, text(other)}, Update::notASlideshow},
        {"a slideshow without its checksum", {Kind::normal, text(unchecked)}, Update::notASlideshow},
        {"an empty answer", {Kind::normal, ""}, Update::notASlideshow},
        {"not found", {Kind::status, "gone"}, Update::downloadFailed},
        {"never answering", {Kind::silent, ""}, Update::downloadFailed},
        {"silent after the head", {Kind::silentAfterHead, text(published)}, Update::downloadFailed},
        {"trickling past the time limit", {Kind::slow, text(published), 400, 50}, Update::downloadFailed},
    };
    // Short limits keep the rows that never finish down to a second or two each. They are static,
    // so they hold for every footer made below until TearDown resets them.
    VelmoraFooter::Limits limits;
    limits.downloadTimeoutMs = 1500;
    limits.readTimeoutMs = 1000;
    VelmoraFooter::setLimits(limits);
    server.answer("/version", {Kind::normal, "2"});
    useServer();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Written anew for each row, so a row that spoils the cache or its version cannot make the
        // next ones fail. The stored 1 is below the published 2, so every row gets as far as the
        // download.
        cache(cached, 1);
        server.answer("/file", row.answer);
        const double start = nowMs();
        auto footer = makeFooter();
        EXPECT_EQ(update(*footer), row.expected);
        // The times are printed for the reader and not checked, because they depend on the
        // machine.
        std::cout << "[ figure ] " << row.name << ": update ended after " << juce::roundToInt(nowMs() - start) << " ms\n";
        EXPECT_EQ(fileBytes(cacheFile()), cached);
        EXPECT_EQ(props->getIntValue(VelmoraFooter::versionKey), 1);
        EXPECT_EQ(footer->getSlideshowView()->getNumSlides(), 1);
        EXPECT_EQ(otherFiles(), juce::StringArray(VelmoraFooter::cacheFileName)) << "no sibling is left behind";
    }
}

TEST_F(Footer, ASlowDownloadWithinItsLimitsArrives)
{
    const Bytes published = slideshow(2, Colour(0xFF40C060));
    server.answer("/version", {LocalHttpServer::Kind::normal, "1"});
    // At most ten pieces with a 150 ms pause before each, about 1.5 s in all. That would not fit
    // the short limits of the test above; here the default ones apply.
    server.answer("/file", {LocalHttpServer::Kind::slow, text(published), 10, 150});
    useServer();
    auto footer = makeFooter();
    EXPECT_EQ(update(*footer), Update::downloaded);
    EXPECT_EQ(fileBytes(cacheFile()), published);
}

TEST_F(Footer, AVersionEndpointThatNeverAnswersDoesNotHoldUpStartUp)
{
    cache(slideshow(1, Colour(0xFF808080)), 1);
    server.answer("/version", {LocalHttpServer::Kind::silent, ""});
    // A newer file is ready to be fetched, so the count of 0 at the end shows that without a
    // version the footer does not try the download at all.
    server.answer("/file", {LocalHttpServer::Kind::normal, text(slideshow(2, Colour(0xFFF08020)))});
    useServer();

    // What the main component does at start-up: build the footer and refresh it.
    const double start = nowMs();
    auto footer = makeFooter();
    footer->refreshSlideshow();
    // Taken before any check or wait, so the figure covers only building and refreshing the
    // footer.
    const double returned = nowMs();
    EXPECT_EQ(footer->getUpdateState(), Update::running);
    EXPECT_EQ(footer->getSlideshowView()->getNumSlides(), 1) << "the cached slideshow shows at once";
    // The server has the question and keeps it; the update is still waiting for it.
    ASSERT_TRUE(waitUntil([&] { return server.requests("/version") == 1; }));
    // The server counts a request once it has read its head and before it acts on the kind of
    // answer, so even a silent path reaches 1. From here on the footer is waiting for a reply that
    // does not come.
    EXPECT_EQ(footer->getUpdateState(), Update::running);

    ASSERT_TRUE(waitUntil([&] { return footer->getUpdateState() != Update::running; }, 60000));
    const double ended = nowMs();
    EXPECT_EQ(footer->getUpdateState(), Update::noVersion);
    EXPECT_EQ(server.requests("/file"), 0);
    EXPECT_EQ(footer->getSlideshowView()->getNumSlides(), 1);
    std::cout << "[ figure ] construction and refresh returned after " << (returned - start)
              << " ms; the unanswered version query ended after " << juce::roundToInt(ended - start) << " ms\n";
    // Goes into googletest's report file, where runs can be compared; no limit is set on either
    // figure.
    RecordProperty("startup_ms", juce::String(returned - start, 3).toStdString());
    RecordProperty("version_query_ms", juce::roundToInt(ended - start));
}

TEST_F(Footer, AFooterDestroyedInTheMiddleOfADownloadCancelsIt)
{
    const Bytes cached = slideshow(1, Colour(0xFF808080));
    cache(cached, 1);
    server.answer("/version", {LocalHttpServer::Kind::normal, "2"});
    // Sends the head and then holds the connection open until the server stops, so the download
    // cannot finish before the footer is destroyed, however slow the machine.
    server.answer("/file", {LocalHttpServer::Kind::silentAfterHead, text(slideshow(2, Colour(0xFFF08020)))});
    useServer();
    auto footer = makeFooter();
    footer->refreshSlideshow();
    ASSERT_TRUE(waitUntil([&] { return server.requests("/file") == 1; }));
    const double start = nowMs();
    footer.reset();
    std::cout << "[ figure ] destroying a footer in the middle of a download took " << (nowMs() - start) << " ms\n";
    // Gives a callback that was still queued the chance to run. It would add to reported, which
    // belongs to the fixture and outlives the footer, so the next check would see it.
    pump(100);
    EXPECT_TRUE(reported.empty()) << "a destroyed footer is told nothing";
    EXPECT_EQ(fileBytes(cacheFile()), cached);
    EXPECT_EQ(props->getIntValue(VelmoraFooter::versionKey), 1);
    EXPECT_EQ(otherFiles(), juce::StringArray(VelmoraFooter::cacheFileName));
}

TEST_F(Footer, ADamagedCacheIsRemovedAndForgottenAndAnUnreachableSiteChangesNothing)
{
    // Damaged, no network: removed, its version forgotten, the built-in picture shows.
    Bytes damaged = slideshow(1, Colour(0xFF808080));
    // Flips a single bit in the middle and leaves the length as it was, so the damage has to be
    // found by reading the contents.
    damaged[damaged.size() / 2] ^= 0x40;
    cache(damaged, 4);
    {
        auto footer = makeFooter();
        // No endpoint is set in this part, which shows that the cache is checked and cleared even
        // when no update can follow.
        EXPECT_EQ(update(*footer), Update::noEndpoint);
        EXPECT_FALSE(cacheFile().exists());
        EXPECT_EQ(props->getIntValue(VelmoraFooter::versionKey), -1);
        EXPECT_EQ(footer->getSlideshowView()->getNumSlides(), 0);
        EXPECT_TRUE(footer->getSlideshowView()->getDefaultImage().isValid());
    }

    // A good cache and a site that cannot be reached (a port nobody listens on).
    const Bytes cached = slideshow(2, Colour(0xFF808080));
    cache(cached, 4);
    int closedPort = 0;
    {
        // Borrows a free port from the system and gives it back at the end of the block, when the
        // destructor closes the listener. Connecting to it is then refused at once, provided no
        // other program has taken the port in between.
        LocalHttpServer gone;
        closedPort = gone.port();
    }
    const juce::String nowhere = "http://127.0.0.1:" + juce::String(closedPort);
    VelmoraFooter::setEndpoints({nowhere + "/version", nowhere + "/file"});
    auto footer = makeFooter();
    EXPECT_EQ(update(*footer), Update::noVersion);
    EXPECT_EQ(footer->getSlideshowView()->getNumSlides(), 2);
    EXPECT_EQ(fileBytes(cacheFile()), cached);
    EXPECT_EQ(props->getIntValue(VelmoraFooter::versionKey), 4);
}

TEST_F(Footer, WithoutASettingsFolderNothingIsDownloaded)
{
    // A plain file of the user's where the folder would be: the store says so and
    // answers no folder.
    folder().deleteRecursively();
    ASSERT_TRUE(folder().replaceWithText("in the way"));
    // Queues the reply to the store's message, button 0, before the footer is made, because nobody
    // is there to press it.
    responder.thenButton(0);
    server.answer("/version", {LocalHttpServer::Kind::normal, "3"});
    server.answer("/file", {LocalHttpServer::Kind::normal, text(slideshow(1, Colour(0xFF808080)))});
    useServer();
    auto footer = makeFooter();
    EXPECT_EQ(update(*footer), Update::noSettingsFolder);
    // The published 3 would call for a download, so it is the missing folder that prevents it.
    EXPECT_EQ(server.requests("/file"), 0);
    EXPECT_TRUE(folder().existsAsFile()) << "the user's file is left alone";
    folder().deleteFile();
}

TEST_F(Footer, TheSlideshowViewSitsFivePixelsInside)
{
    VelmoraFooter footer(props.get());
    // Width and height each lose 10 and stop at 0, while the corner stays at (5, 5): 11 gives 1,
    // 10 gives 0, and 4 gives 0 instead of -6, with the height of 300 still becoming 290.
    const struct {
        int width, height;
        juce::Rectangle<int> view;
    } rows[] = {
        {600, 120, {5, 5, 590, 110}},
        {11, 11, {5, 5, 1, 1}},
        {10, 10, {5, 5, 0, 0}},
        {4, 300, {5, 5, 0, 290}},
    };
    for (const auto& row : rows) {
        footer.setSize(row.width, row.height);
        EXPECT_EQ(footer.getSlideshowView()->getBounds(), row.view) << row.width << " x " << row.height;
    }
    EXPECT_TRUE(footer.getSlideshowView()->isVisible());
    EXPECT_EQ(footer.getSlideshowView()->getParentComponent(), &footer);
}

TEST_F(Footer, TheFrameShowsTheBuiltInPictureThenADownloadedSlide)
{
    auto footer = makeFooter();
    // Declared after the footer it shows, so it is destroyed first and never holds a component
    // that is already gone.
    TestWindow window(*footer, 600, 120);
    EXPECT_EQ(update(*footer), Update::noEndpoint);
    pump(50);

    const juce::Image picture = VelmoraFooter::builtInPicture();
    auto shot = snapshot(*footer, "built_in_picture");
    // Outside the rounded corner nothing is painted; the outline runs along the edge in
    // the highlight colour; between it and the view, black.
    EXPECT_EQ(shot.getPixelAt(0, 0).getAlpha(), 0);
    // The last pixel of a 600 x 120 frame, the corner opposite (0, 0).
    EXPECT_EQ(shot.getPixelAt(599, 119).getAlpha(), 0);
    EXPECT_TRUE(pixelNear(shot, 300, 0, kYellowEdge, 40));
    EXPECT_TRUE(pixelNear(shot, 0, 60, kYellowEdge, 40));
    EXPECT_TRUE(pixelNear(shot, 300, 119, kYellowEdge, 40));
    EXPECT_TRUE(pixelNear(shot, 300, 3, Colour(0xFF000000)));
    EXPECT_TRUE(pixelNear(shot, 3, 60, Colour(0xFF000000)));
    // The view shows the picture at its top left.
    for (const auto& at : {juce::Point<int>(2, 2), juce::Point<int>(60, 50), juce::Point<int>(160, 40),
                           juce::Point<int>(400, 55), juce::Point<int>(589, 109)}) {
        // A point of the picture lies 5 pixels further right and down in the footer: (589, 109) is
        // at (594, 114), the last pixel of the 590 x 110 view.
        const Colour expected = picture.getPixelAt(at.x, at.y);
        EXPECT_TRUE(pixelNear(shot, 5 + at.x, 5 + at.y, expected)) << at.toString();
    }
    // A flat fill or an empty view would give only a few colours, so this confirms that a real
    // picture was painted.
    EXPECT_GT(distinctColours(shot), 50);

    // A downloaded slideshow replaces the picture.
    server.answer("/version", {LocalHttpServer::Kind::normal, "1"});
    server.answer("/file", {LocalHttpServer::Kind::normal, text(slideshow(1, Colour(0xFF2080E0)))});
    useServer();
    auto next = makeFooter();
    TestWindow secondWindow(*next, 600, 120);
    EXPECT_EQ(update(*next), Update::downloaded);
    auto* view = next->getSlideshowView();
    ASSERT_TRUE(waitUntil(
        [&] {
            // Comparing two juce::Image objects asks whether they share the same pixel data, not
            // whether they look alike. Full alpha and an idle animator are needed as well: a
            // snapshot taken during the fade would mix the slide with what was there before, and
            // the exact colour checks would fail.
            return view->getFrontImage().getImage() == view->getSlides()[0].image && view->getFrontImage().getAlpha() == 1.0f
                   && !juce::Desktop::getInstance().getAnimator().isAnimating();
        },
        20000));
    shot = snapshot(*next, "downloaded_slide");
    EXPECT_TRUE(pixelNear(shot, 300, 60, Colour(0xFF2080E0)));
    // One pixel inside the view's top left corner. Together with the centre it shows that the
    // slide fills the view, and the two checks after it that the frame around it is still painted.
    EXPECT_TRUE(pixelNear(shot, 6, 6, Colour(0xFF2080E0)));
    EXPECT_TRUE(pixelNear(shot, 300, 0, kYellowEdge, 40));
    EXPECT_TRUE(pixelNear(shot, 300, 3, Colour(0xFF000000)));
}

} // namespace
