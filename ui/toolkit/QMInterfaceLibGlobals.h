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
    // Every key of the help-page table, in key order.
    juce::StringArray getHelpKeys() const;
    juce::String getUrl(const juce::String& key) const;
    void setUrl(const juce::String& key, const juce::String& address);
    // The folder or web address the help pages are found under, their common prefix.
    void setUserGuideRoot(const juce::String& root) { userGuideRoot = root; }
    juce::String getUserGuideRoot() const { return userGuideRoot; }

    // The user guide installed with the program: the folder kUserGuideFolderName beside
    // the running file, which is the program or, in a plug-in, the plug-in library the
    // host loaded (the banks installed with them are found the same way).
    static constexpr const char* kUserGuideFolderName = "guide";
    static juce::File findInstalledUserGuide();
    // Where help pages are looked for when the root is unset or does not hold the page:
    // the installed guide unless set otherwise (tests give a guide of their own, or none).
    void setInstalledUserGuide(const juce::File& folder) { installedUserGuide = folder; }
    juce::File getInstalledUserGuide() const { return installedUserGuide; }

    // Called on the message thread once the request has run its course: true when a page
    // was opened, false after the failure alert was dismissed.
    using Done = std::function<void(bool opened)>;

    // Opens the user-guide root followed by the key's page. A root that is unset, or a
    // local folder without that page, gives way to the installed guide when that has the
    // page (the root itself stays as it is). When there is nothing to open, or the browser
    // cannot open it, asks for the user guide's folder and opens the page there; the folder
    // becomes the root (until the program ends). When no folder is picked or that fails
    // too: the alert "Open URL Failed".
    void openHelpPage(const juce::String& key, Done done = {});
    // Opens the web address registered under the key, or shows "Open URL Failed" when
    // the browser cannot be started. An unknown key does nothing (done(false) at once).
    void openUrlForKey(const juce::String& key, Done done = {});

    // The maker's web addresses, one table: "app_web_site_url", "app_media_share_forum_url",
    // "app_media_download_url". Empty for other keys.
    static juce::String makerAddress(const juce::String& key);
    // Registers every help page and the maker's web pages the program knows, as the main
    // component does at start-up, and makes the installed guide's file address the
    // user-guide root unless a root is set already (one the user picked stays).
    void registerStandardTables();

private:
    QMInterfaceLibGlobals();

    // The address the page is opened at: under the root when that is a web address or a
    // folder holding the page, else under the installed guide when it holds the page, else
    // under the root as it is; empty when there is no root and the installed guide lacks it.
    juce::String helpPageAddress(const juce::String& page) const;
    void askForUserGuideFolder(const juce::String& page, Done done);
    void showFailure(const juce::String& text, Done done);

    QMVector<juce::Image> imageCache;
    juce::String userGuideRoot;
    juce::File installedUserGuide;
    QMMap<juce::String, juce::String> helpPageTable;
    QMMap<juce::String, juce::String> urlTable;
    int decodeCount = 0;
};

} // namespace quillmere
