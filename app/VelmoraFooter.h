#pragma once
// The footer of the main window's right column, shared by the program and the plug-ins: a
// black rounded frame around the slideshow strip (QMSpamScroller). Once at start-up it
// brings the slideshow up to date from the maker's web site: it shows the slideshow cached
// in the settings folder ("footershow.qm_slides") at once, asks the version endpoint for
// the published version and, only when that is newer than the cached one
// ("qm_spam_version"), downloads the slideshow file and shows it.
//
// Start-up never waits for the network. The requests run on a thread of their own and
// their outcome comes back to the message thread; each has a time limit (the version
// query 5 s, the download 30 s, every read at most 5 s) and the download a size limit.
// The cached file is replaced only by a complete download that is a slideshow, written to
// a sibling and renamed over it. A footer destroyed while a request runs cancels it.
//
// The endpoint addresses live in one table that is empty in every build, so nothing
// reaches the network until they are set; only http and https addresses are used.
// Message thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/toolkit/QMSlideshowFile.h"
#include "ui/toolkit/QMSpamScroller.h"

namespace quillmere {

class QMAppPersistentProps;

class VelmoraFooter : public juce::Component, public juce::Button::Listener {
public:
    // The maker's two endpoints: the version endpoint answers the published slideshow
    // version as decimal text, the file endpoint the slideshow file.
    struct Endpoints {
        juce::String version;
        juce::String file;
    };
    static void setEndpoints(const Endpoints& endpoints);
    static Endpoints getEndpoints();

    struct Limits {
        // The version query as a whole: connecting, the answer's head and its text.
        int versionTimeoutMs = 5000;
        // The download as a whole, and any single wait for bytes within it.
        int downloadTimeoutMs = 30000;
        int readTimeoutMs = 5000;
        int64_t maxDownloadBytes = QMSlideshowFile::kMaxFileBytes;
        // A version is a few digits; a longer answer is no version.
        int maxVersionBytes = 4096;
    };
    static void setLimits(const Limits& limits);
    static Limits getLimits();

    // How the last update ended (running while it has not).
    enum class Update {
        notRun,
        running,
        noEndpoint,       // no usable version or file endpoint: nothing was asked
        noVersion,        // the version query failed (no answer in time, an error status, too long)
        upToDate,         // the published version is not newer than the cached one
        noSettingsFolder, // nowhere to keep a download
        downloadFailed,   // no answer in time, an error status, cut short, too large
        notASlideshow,    // a whole answer that is no slideshow file
        notStored,        // the cached file could not be replaced
        downloaded,       // the new slideshow is cached, its version stored, and shown
    };
    static const char* describe(Update update);

    static constexpr const char* versionKey = "qm_spam_version";
    static constexpr const char* cacheFileName = "footershow.qm_slides";
    // Stored versions above this count as 0, so that any published version is fetched.
    static constexpr int largestStoredVersion = 1000000;
    // How long the destructor waits for a cancelled request to end before it lets the
    // thread finish on its own (a name lookup cannot be cancelled).
    static constexpr int shutdownWaitMs = 2000;

    explicit VelmoraFooter(QMAppPersistentProps* settings);
    ~VelmoraFooter() override;

    // Shows the cached slideshow (or the built-in picture) and starts the update in the
    // background; returns at once. A call while an update runs does nothing.
    void refreshSlideshow();

    Update getUpdateState() const { return updateState; }
    // Called on the message thread when an update has ended.
    std::function<void(Update)> onUpdateFinished;

    QMSpamScroller* getSlideshowView() const { return slideshowView.get(); }

    // The built-in picture, decoded through JUCE's image cache; null if it does not decode.
    static juce::Image builtInPicture();

    void resized() override;
    void paint(juce::Graphics& g) override;
    void handleCommandMessage(int commandId) override;
    void lookAndFeelChanged() override;
    void buttonClicked(juce::Button*) override;

private:
    class UpdateJob;

    void updateFinished(Update result, int remoteVersion, const juce::File& cacheFile);
    void finishWithoutRequest(Update result);

    std::unique_ptr<QMSpamScroller> slideshowView;
    QMAppPersistentProps* settings;
    std::shared_ptr<UpdateJob> job;
    Update updateState = Update::notRun;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VelmoraFooter)
};

} // namespace quillmere
