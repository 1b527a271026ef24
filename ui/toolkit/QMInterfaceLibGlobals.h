#pragma once
// The interface's process-wide services: the embedded icons by number (each decoded on
// first use and then kept), the help-page and web-address tables, and opening a help
// page or a web page in the user's browser, with the fixed alerts when that fails.
// Windows fetch their icons here in lookAndFeelChanged and tint them themselves.
// Message thread only.

#include <functional>

#include <juce_graphics/juce_graphics.h>

#include "foundation/QMMap.h"
#include "foundation/QMVector.h"
#include "ui/toolkit/QMIconNumbers.h"

namespace quillmere {

class QMInterfaceLibGlobals {
public:
    virtual ~QMInterfaceLibGlobals();

    // The one instance, made on first use and kept until the program ends.
    static QMInterfaceLibGlobals* getInstance();

    // The icon of that number (QMIcon), sharing the cached pixels; the null image for a
    // number without a picture. Callers tint a copy, never the image itself.
    juce::Image getImage(int index);
    // Lets go of every decoded icon; the main component and the workspace call it as they
    // close, so no image outlives the graphics system. Icons are decoded again on demand.
    void clearImageCache();
    // The cache's length (it grows to the highest number asked for) and how many PNG
    // decodes this instance has done: a decoded icon is never decoded twice.
    int getImageCacheSize() const { return imageCache.count(); }
    int getDecodeCount() const { return decodeCount; }

    // Help pages by help key (a window's class name, some with a suffix) and web addresses
    // by key; setting a key again replaces its entry. Unknown keys read as "".
    juce::String getHelpPage(const juce::String& key) const;
    void setHelpPage(const juce::String& key, const juce::String& page);
    juce::String getUrl(const juce::String& key) const;
    void setUrl(const juce::String& key, const juce::String& address);
    // The folder or web address the help pages are found under, their common prefix.
    void setUserGuideRoot(const juce::String& root) { userGuideRoot = root; }
    juce::String getUserGuideRoot() const { return userGuideRoot; }

    // Called on the message thread once the request has run its course: true when a page
    // was opened, false after the failure alert was dismissed.
    using Done = std::function<void(bool opened)>;

    // Opens the user-guide root followed by the key's page. When that cannot be opened,
    // asks for the user guide's folder and opens the page there; the folder becomes the
    // root (until the program ends). When no folder is picked or that fails too: the
    // alert "Open URL Failed".
    void openHelpPage(const juce::String& key, Done done = {});
    // Opens the web address registered under the key, or shows "Open URL Failed" when
    // the browser cannot be started. An unknown key does nothing (done(false) at once).
    void openUrlForKey(const juce::String& key, Done done = {});

    // The maker's web addresses, one table: "user_guide_root", "app_web_site_url",
    // "app_media_share_forum_url", "app_media_download_url". Empty for other keys.
    static juce::String makerAddress(const juce::String& key);
    // Registers the user-guide root, every help page and the maker's web pages the
    // program knows, as the main component does at start-up.
    void registerStandardTables();

private:
    QMInterfaceLibGlobals();

    void askForUserGuideFolder(const juce::String& page, Done done);
    void showFailure(const juce::String& text, Done done);

    QMVector<juce::Image> imageCache;
    juce::String userGuideRoot;
    QMMap<juce::String, juce::String> helpPageTable;
    QMMap<juce::String, juce::String> urlTable;
    int decodeCount = 0;
};

} // namespace quillmere
