#include "app/VelmoraFooter.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "app/VelmoraFooterPicture.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMLookAndFeel.h"

namespace quillmere {

namespace {

constexpr int kApplyLookAndFeelCommand = 16422;
constexpr float kCornerSize = 10.0f;
constexpr float kOutlineThickness = 2.0f;
constexpr int kViewInset = 5;
constexpr int kRedirectsFollowed = 5;

// The maker's slideshow endpoints, the one place they are kept. Empty in every build: no
// request leaves the program until they are filled in here or set by setEndpoints.
VelmoraFooter::Endpoints& endpointTable()
{
    static VelmoraFooter::Endpoints table{/* version */ "", /* file */ ""};
    return table;
}

VelmoraFooter::Limits& limitTable()
{
    static VelmoraFooter::Limits limits;
    return limits;
}

using Clock = std::chrono::steady_clock;

// An endpoint we send a request to: an http or https address with a host, exactly as
// written (no blanks, line breaks or other control characters anywhere in it).
bool isUsableEndpoint(const juce::String& address)
{
    if (!address.startsWithIgnoreCase("http://") && !address.startsWithIgnoreCase("https://"))
        return false;
    for (const auto c : address)
        if (c <= ' ' || c == 0x7f)
            return false;
    return QMSpamScroller::isWebAddress(address);
}

} // namespace

// One update, run on a thread of its own, with a watchdog thread beside it that cancels
// the request in flight when its time is up: JUCE's socket reads wait for the whole
// buffer, so a server that sends a byte now and then would otherwise hold a read for
// hours. The footer and the threads share the job: the footer may go away first (it then
// abandons the job, which cancels the request in flight and keeps the outcome from being
// reported), and the threads keep the job alive until they have ended.
class VelmoraFooter::UpdateJob {
public:
    struct Request {
        int storedVersion = -1;
        Endpoints endpoints;
        Limits limits;
        juce::File cacheFile; // none when there is no settings folder
    };

    explicit UpdateJob(Request r) : request(std::move(r)) {}

    // The footer to report to; read and cleared on the message thread only.
    VelmoraFooter* footer = nullptr;

    static void start(const std::shared_ptr<UpdateJob>& job)
    {
        job->thread = std::thread([job] { job->run(job); });
        try {
            job->watchdog = std::thread([job] { job->watch(); });
        } catch (const std::system_error&) {
            // Without a watchdog the reads' own time-outs still end a silent server.
        }
    }

    // Message thread: from now on nothing is reported, and the request in flight, if any,
    // is cancelled (its socket is shut, which ends a blocking connect or read).
    void abandon()
    {
        std::lock_guard<std::mutex> lock(mutex);
        abandoned = true;
        if (current != nullptr)
            current->cancel();
    }

    bool waitUntilDone(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return doneSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done; });
    }

    // Joins threads that have ended, or lets ones that have not finish on their own;
    // they hold the job, so nothing they touch goes away under them.
    void release()
    {
        const bool ended = waitUntilDone(0);
        for (auto* t : {&thread, &watchdog}) {
            if (!t->joinable())
                continue;
            if (ended)
                t->join();
            else
                t->detach();
        }
    }

    void join()
    {
        for (auto* t : {&thread, &watchdog})
            if (t->joinable())
                t->join();
    }

private:
    enum class Body { complete, failed, tooLarge };

    void run(const std::shared_ptr<UpdateJob>& self)
    {
        int remote = -1;
        const Update result = work(remote);
        const juce::File cacheFile = request.cacheFile;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!abandoned) {
                juce::MessageManager::callAsync([self, result, remote, cacheFile] {
                    if (self->footer != nullptr)
                        self->footer->updateFinished(result, remote, cacheFile);
                });
            }
            done = true;
        }
        doneSignal.notify_all();
    }

    // The watchdog: cancels the stream in flight once its deadline has passed; ends with
    // the job.
    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            if (current != nullptr && Clock::now() >= deadline) {
                current->cancel();
                expired = true;
                current = nullptr;
            }
            if (current != nullptr)
                doneSignal.wait_until(lock, deadline);
            else
                doneSignal.wait(lock);
        }
    }

    Update work(int& remote)
    {
        const std::optional<int> published = queryVersion();
        if (!published)
            return Update::noVersion;
        remote = *published;
        if (remote <= request.storedVersion)
            return Update::upToDate;
        if (request.cacheFile == juce::File())
            return Update::noSettingsFolder;
        if (!isUsableEndpoint(request.endpoints.file))
            return Update::noEndpoint;

        std::vector<uint8_t> bytes;
        if (!download(bytes))
            return Update::downloadFailed;
        if (!QMSlideshowFile::isSlideshow(QMSlideshowFile::parse(bytes.data(), bytes.size())))
            return Update::notASlideshow;
        if (isAbandoned() || !QMSlideshowFile::replaceFileWith(request.cacheFile, bytes.data(), bytes.size()))
            return Update::notStored;
        return Update::downloaded;
    }

    std::optional<int> queryVersion()
    {
        const int limit = request.limits.versionTimeoutMs;
        auto stream = open(request.endpoints.version, limit, limit);
        if (stream == nullptr)
            return std::nullopt;
        std::vector<uint8_t> text;
        const Body body = readBody(*stream, request.limits.maxVersionBytes, text);
        close(stream);
        if (body != Body::complete)
            return std::nullopt;
        return QMSlideshowFile::leadingNumber(reinterpret_cast<const char*>(text.data()), text.size());
    }

    bool download(std::vector<uint8_t>& bytes)
    {
        const auto& limits = request.limits;
        auto stream = open(request.endpoints.file, std::min(limits.readTimeoutMs, limits.downloadTimeoutMs),
                           limits.downloadTimeoutMs);
        if (stream == nullptr)
            return false;
        const Body body = readBody(*stream, limits.maxDownloadBytes, bytes);
        close(stream);
        return body == Body::complete;
    }

    // A GET on the address that answered with a success status, or null. waitMs bounds
    // each wait of JUCE's for the server, limitMs the whole request; while it connects and
    // is read, the stream is where abandon and the watchdog can reach it.
    std::unique_ptr<juce::WebInputStream> open(const juce::String& address, int waitMs, int limitMs)
    {
        auto stream = std::make_unique<juce::WebInputStream>(juce::URL(address), false);
        stream->withConnectionTimeout(std::max(1, waitMs)).withNumRedirectsToFollow(kRedirectsFollowed);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (abandoned)
                return nullptr;
            current = stream.get();
            deadline = Clock::now() + std::chrono::milliseconds(std::max(1, limitMs));
            expired = false;
        }
        doneSignal.notify_all();
        const bool connected = stream->connect(nullptr);
        const int status = connected ? stream->getStatusCode() : 0;
        if (!connected || status < 200 || status > 299 || stream->isError() || isStopped()) {
            close(stream);
            return nullptr;
        }
        return stream;
    }

    void close(std::unique_ptr<juce::WebInputStream>& stream)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            current = nullptr;
        }
        stream.reset();
    }

    // The answer's body, at most maxBytes of it, before the request's deadline. A read that
    // brings nothing before the end of the answer has waited out its time, or the socket
    // failed or was cancelled: the answer is given up. A declared length must be met
    // exactly, and no more is asked for than it leaves (a read waits for all it asks).
    Body readBody(juce::WebInputStream& stream, int64_t maxBytes, std::vector<uint8_t>& out)
    {
        const int64_t declared = stream.getTotalLength();
        if (declared > maxBytes)
            return Body::tooLarge;
        std::vector<uint8_t> buffer(16384);
        while (declared < 0 || static_cast<int64_t>(out.size()) < declared) {
            if (isStopped())
                return Body::failed;
            const int64_t room = declared >= 0 ? declared - static_cast<int64_t>(out.size())
                                               : maxBytes + 1 - static_cast<int64_t>(out.size());
            const int wanted = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), room));
            const int got = stream.read(buffer.data(), wanted);
            if (got > 0) {
                out.insert(out.end(), buffer.begin(), buffer.begin() + got);
                if (static_cast<int64_t>(out.size()) > maxBytes)
                    return Body::tooLarge;
                continue;
            }
            if (got == 0 && stream.isExhausted() && !stream.isError())
                break;
            return Body::failed;
        }
        if (isStopped() || (declared >= 0 && static_cast<int64_t>(out.size()) != declared))
            return Body::failed;
        return Body::complete;
    }

    bool isAbandoned()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return abandoned;
    }

    // Abandoned, or the request in flight ran out of time.
    bool isStopped()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return abandoned || expired || Clock::now() >= deadline;
    }

    const Request request;
    std::thread thread;
    std::thread watchdog;
    std::mutex mutex;
    // Tells the watchdog of a new request and everyone of the end.
    std::condition_variable doneSignal;
    // Guarded by mutex.
    juce::WebInputStream* current = nullptr;
    Clock::time_point deadline;
    bool expired = false;
    bool abandoned = false;
    bool done = false;
};

void VelmoraFooter::setEndpoints(const Endpoints& endpoints)
{
    endpointTable() = endpoints;
}

VelmoraFooter::Endpoints VelmoraFooter::getEndpoints()
{
    return endpointTable();
}

void VelmoraFooter::setLimits(const Limits& limits)
{
    limitTable() = limits;
}

VelmoraFooter::Limits VelmoraFooter::getLimits()
{
    return limitTable();
}

const char* VelmoraFooter::describe(Update update)
{
    switch (update) {
        case Update::notRun: return "not run";
        case Update::running: return "running";
        case Update::noEndpoint: return "no endpoint";
        case Update::noVersion: return "no version";
        case Update::upToDate: return "up to date";
        case Update::noSettingsFolder: return "no settings folder";
        case Update::downloadFailed: return "download failed";
        case Update::notASlideshow: return "not a slideshow";
        case Update::notStored: return "not stored";
        case Update::downloaded: return "downloaded";
    }
    return "?";
}

VelmoraFooter::VelmoraFooter(QMAppPersistentProps* settingsStore) : settings(settingsStore)
{
    slideshowView = std::make_unique<QMSpamScroller>();
    addAndMakeVisible(*slideshowView);
    postCommandMessage(kApplyLookAndFeelCommand);
}

VelmoraFooter::~VelmoraFooter()
{
    if (job != nullptr) {
        job->footer = nullptr;
        job->abandon();
        job->waitUntilDone(shutdownWaitMs);
        job->release();
        job.reset();
    }
}

juce::Image VelmoraFooter::builtInPicture()
{
    return juce::ImageCache::getFromMemory(VelmoraFooterPicture::data, VelmoraFooterPicture::size);
}

void VelmoraFooter::refreshSlideshow()
{
    if (job != nullptr)
        return;

    int stored = settings != nullptr ? settings->getIntValue(versionKey) : -1;
    if (stored > largestStoredVersion)
        stored = 0;

    const juce::Image picture = builtInPicture();
    if (picture.isValid())
        slideshowView->setDefaultImage(picture);

    // The cached slideshow shows at once, whatever the network does later. One that does
    // not load is removed and forgotten, so the update fetches a new one.
    juce::File cacheFile;
    if (settings != nullptr) {
        const juce::File folder = settings->getSettingsDirectory();
        if (folder.isDirectory())
            cacheFile = folder.getChildFile(cacheFileName);
    }
    if (cacheFile != juce::File() && !slideshowView->loadSlideshowFile(cacheFile)) {
        cacheFile.deleteFile();
        settings->setIntValue(versionKey, -1);
        stored = -1;
    }

    UpdateJob::Request request;
    request.storedVersion = stored;
    request.endpoints = getEndpoints();
    request.limits = getLimits();
    request.cacheFile = cacheFile;
    if (!isUsableEndpoint(request.endpoints.version)) {
        finishWithoutRequest(Update::noEndpoint);
        return;
    }
    job = std::make_shared<UpdateJob>(std::move(request));
    job->footer = this;
    updateState = Update::running;
    try {
        UpdateJob::start(job);
    } catch (const std::system_error&) {
        job.reset();
        finishWithoutRequest(Update::noVersion);
    }
}

void VelmoraFooter::finishWithoutRequest(Update result)
{
    // Reported later, as an update that ran would be.
    updateState = result;
    juce::Component::SafePointer<VelmoraFooter> self(this);
    juce::MessageManager::callAsync([self, result] {
        if (self != nullptr && self->onUpdateFinished)
            self->onUpdateFinished(result);
    });
}

void VelmoraFooter::updateFinished(Update result, int remoteVersion, const juce::File& cacheFile)
{
    if (job != nullptr) {
        job->footer = nullptr;
        job->join();
        job.reset();
    }
    if (result == Update::downloaded) {
        if (settings != nullptr)
            settings->setIntValue(versionKey, remoteVersion);
        slideshowView->loadSlideshowFile(cacheFile);
    }
    updateState = result;
    if (onUpdateFinished)
        onUpdateFinished(result);
}

void VelmoraFooter::resized()
{
    slideshowView->setBounds(kViewInset, kViewInset, std::max(0, getWidth() - 2 * kViewInset),
                             std::max(0, getHeight() - 2 * kViewInset));
}

void VelmoraFooter::paint(juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour(juce::Colour(0xFF000000));
    g.fillRoundedRectangle(area, kCornerSize);
    g.setColour(findColour(highlightEdgeColourId));
    g.drawRoundedRectangle(area, kCornerSize, kOutlineThickness);
}

void VelmoraFooter::handleCommandMessage(int commandId)
{
    if (commandId == kApplyLookAndFeelCommand)
        lookAndFeelChanged();
}

void VelmoraFooter::lookAndFeelChanged()
{
    repaint();
}

void VelmoraFooter::buttonClicked(juce::Button*) {}

} // namespace quillmere
