#include "ui/toolkit/QMInterfaceLibGlobals.h"

#include "foundation/QMSmartPtr.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMIconData.h"
#include "ui/toolkit/QMUrlLauncher.h"

namespace quillmere {

namespace {

const char* const failureTitle = "Open URL Failed";
const char* const helpFailureText = "Unable to open your default web browser and/or access Help page.  "
                                    "Please check your network connection and try again.";
const char* const webFailureText = "Unable to open remote web page.  "
                                   "Please check your network connection and try again.";
const char* const folderPrompt = "Select User Guide root directory";

// Why a page that was found could not be shown, for the user who opens it by hand.
juce::String openerProblem(QMUrlLauncher::Outcome outcome)
{
    const juce::String opener = "\"" + QMUrlLauncher::getOpenerProgram() + "\"";
    return outcome == QMUrlLauncher::Outcome::noOpener
               ? "No program to open web pages could be run (" + opener + ")."
               : opener + " could not show it.";
}

// A help page of this machine that could not be shown: the design's first sentence, why,
// and the file to open by hand.
juce::String localHelpFailureText(QMUrlLauncher::Outcome outcome, const juce::File& page)
{
    return "Unable to open your default web browser and/or access Help page.  " + openerProblem(outcome)
           + "\n\nThe page is the file\n" + page.getFullPathName() + "\nOpen it in a web browser by hand.";
}

struct Entry {
    const char* key;
    const char* value;
};

// The maker's web addresses. Placeholders on a reserved domain until the product has
// its site: this table is the one place to change them.
const Entry makerAddresses[] = {
    {"app_web_site_url", "https://velmora.example/"},
    {"app_media_share_forum_url", "https://velmora.example/forum/sounds"},
    {"app_media_download_url", "https://velmora.example/downloads/media"},
};

// Help pages of the user guide by help key: the class name of the window whose help
// button asks, with a suffix where one window has several pages (an operator's label in
// the patch view, a strip's display title, a panel of the control bar).
const Entry helpPages[] = {
    {"AppName", "Velmora"},
    {"user_guide", "index.html"},
    {"QMBankMgrComponent", "01000000_bank_manager.html"},
    {"QMMetadataComponent", "01100000_metadata_editor_display.html"},
    {"QMPatchEditorComponent", "00700000_patch_editor.html"},
    {"QMPopulationControlComponent", "00900000_population_window.html"},
    {"QMRendererDisplayComponent", "00600000_mod_synth_panel_section.html"},
    {"QMRendererDisplayComponent_Population", "00900000_population_window.html#Population Synth Panel|outline"},
    {"QMRenderMgrComponent_rndr", "00400000_mod_synth_control_panel.html"},
    {"QMRenderMgrComponent_preset", "00500000_presets_panel.html"},
    {"VelmoraColourDialog", "00100000_main_window.html#colours"},
    {"QMPatchDisplayComponent_+", "00830500_module_sum.html"},
    {"QMPatchDisplayComponent_MidiKeyIn", "00830800_module_midikeyin.html"},
    {"QMPatchDisplayComponent_Const", "00830400_module_const.html"},
    {"QMPatchDisplayComponent_*", "00830600_module_product.html"},
    {"QMPatchDisplayComponent_Out", "00830100_module_output.html"},
    {"QMPatchDisplayComponent_Osc", "00830300_module_oscillator.html"},
    {"QMPatchDisplayComponent_Delay", "00830900_module_delay.html"},
    {"QMPatchDisplayComponent_Env Follower", "00831100_module_env_follower.html"},
    {"QMPatchDisplayComponent_ADSR Env", "00831500_module_adsr.html"},
    {"QMPatchDisplayComponent_In", "00830200_module_input.html"},
    {"QMPatchDisplayComponent_Sig Shaper", "00831000_module_shaper.html"},
    {"QMPatchDisplayComponent_Wire", "00831600_wire_module.html"},
    {"QMPatchDisplayComponent_Pitch Tracker", "00831300_module_pitch_tracker.html"},
    {"QMPatchDisplayComponent_Biquad", "00830700_module_biquad.html"},
    {"QMPatchDisplayComponent_Exp-Env", "00831200_module_exp_pulse.html"},
    {"QMPatchDisplayComponent_Sampler", "00831400_module_sampler.html"},
    {"QMPatchDisplayComponent_Noise", "00831700_module_noise.html"},
    {"QMPatchDisplayComponent_Smoother", "00832600_module_smoother.html"},
};

// The file a page name (a file name, perhaps with a '#' fragment) stands for in a folder.
juce::File pageFile(const juce::File& folder, const juce::String& page)
{
    return folder.getChildFile(page.upToFirstOccurrenceOf("#", false, false));
}

// A local folder as the address its pages are appended to: a file address ending in '/'.
juce::String folderAddress(const juce::File& folder)
{
    auto path = folder.getFullPathName();
    if (!path.endsWithChar('/'))
        path << '/';
    return QMUrlLauncher::toLaunchAddress(path);
}

juce::String lookUp(const QMMap<juce::String, juce::String>& table, const juce::String& key)
{
    auto found = table.find(key);
    return found == table.end() ? juce::String() : found->second;
}

} // namespace

QMInterfaceLibGlobals::QMInterfaceLibGlobals() : installedUserGuide(findInstalledUserGuide())
{
    imageCache.setDefaultItem(juce::Image());
}

QMInterfaceLibGlobals::~QMInterfaceLibGlobals() = default;

QMInterfaceLibGlobals* QMInterfaceLibGlobals::getInstance()
{
    static QMSmartPtr<QMInterfaceLibGlobals> holder(new QMInterfaceLibGlobals());
    return holder.get();
}

juce::Image QMInterfaceLibGlobals::getImage(int index)
{
    // A number without a picture answers the null image and leaves the cache alone, so a
    // wild number cannot make it grow.
    const auto png = QMIconData::find(index);
    if (png.data == nullptr)
        return {};
    if (imageCache.count() <= index)
        imageCache.resize(index + 1);
    if (imageCache[index].isNull()) {
        imageCache.setItemAt(index, juce::ImageFileFormat::loadFrom(png.data, static_cast<size_t>(png.size)));
        ++decodeCount;
    }
    return imageCache[index];
}

void QMInterfaceLibGlobals::clearImageCache()
{
    imageCache.clear();
}

juce::String QMInterfaceLibGlobals::getHelpPage(const juce::String& key) const
{
    return lookUp(helpPageTable, key);
}

void QMInterfaceLibGlobals::setHelpPage(const juce::String& key, const juce::String& page)
{
    helpPageTable.set(key, page);
}

juce::StringArray QMInterfaceLibGlobals::getHelpKeys() const
{
    juce::StringArray keys;
    for (const auto& entry : helpPageTable)
        keys.add(entry.first);
    return keys;
}

juce::String QMInterfaceLibGlobals::getUrl(const juce::String& key) const
{
    return lookUp(urlTable, key);
}

void QMInterfaceLibGlobals::setUrl(const juce::String& key, const juce::String& address)
{
    urlTable.set(key, address);
}

juce::File QMInterfaceLibGlobals::findInstalledUserGuide()
{
    return juce::File::getSpecialLocation(juce::File::currentApplicationFile)
        .getParentDirectory()
        .getChildFile(kUserGuideFolderName);
}

juce::String QMInterfaceLibGlobals::helpPageAddress(const juce::String& page) const
{
    const juce::File rootFolder = QMUrlLauncher::localFileOf(userGuideRoot);
    // Whether a web root has the page only the browser can tell.
    if (userGuideRoot.isNotEmpty() && (rootFolder == juce::File() || pageFile(rootFolder, page).exists()))
        return userGuideRoot + page;
    if (page.isNotEmpty() && installedUserGuide != juce::File() && pageFile(installedUserGuide, page).existsAsFile())
        return folderAddress(installedUserGuide) + page;
    // Neither has it: the browser says so, or the opener fails and the folder is asked for.
    if (userGuideRoot.isNotEmpty())
        return userGuideRoot + page;
    return {};
}

void QMInterfaceLibGlobals::openHelpPage(const juce::String& key, Done done)
{
    const auto page = getHelpPage(key);
    const auto location = helpPageAddress(page);
    if (location.isEmpty()) {
        askForUserGuideFolder(page, std::move(done));
        return;
    }
    QMUrlLauncher::launchTelling(location, [this, page, location, done](QMUrlLauncher::Outcome outcome) {
        if (outcome == QMUrlLauncher::Outcome::opened) {
            if (done)
                done(true);
            return;
        }
        // The guide is here: another folder would fail the same way. The user is told why
        // and which file to open.
        const juce::File local = QMUrlLauncher::localFileOf(location);
        if (local.existsAsFile()) {
            showFailure(localHelpFailureText(outcome, local), done);
            return;
        }
        askForUserGuideFolder(page, done);
    });
}

void QMInterfaceLibGlobals::askForUserGuideFolder(const juce::String& page, Done done)
{
    QMDialogs::chooseFile(QMDialogs::FileMode::chooseFolder, folderPrompt, juce::File(), {},
                          [this, page, done](const juce::File& folder) {
                              if (folder == juce::File()) {
                                  showFailure(helpFailureText, done);
                                  return;
                              }
                              // Kept with its separator: every later page is then found
                              // under the folder as well, not beside it.
                              userGuideRoot = folder.getFullPathName();
                              if (!userGuideRoot.endsWith(juce::File::getSeparatorString()))
                                  userGuideRoot << juce::File::getSeparatorString();
                              const juce::String location = userGuideRoot + page;
                              QMUrlLauncher::launchTelling(location, [this, location, done](QMUrlLauncher::Outcome outcome) {
                                  if (outcome == QMUrlLauncher::Outcome::opened) {
                                      if (done)
                                          done(true);
                                      return;
                                  }
                                  const juce::File local = QMUrlLauncher::localFileOf(location);
                                  showFailure(local.existsAsFile() ? localHelpFailureText(outcome, local)
                                                                   : juce::String(helpFailureText),
                                              done);
                              });
                          });
}

void QMInterfaceLibGlobals::openUrlForKey(const juce::String& key, Done done)
{
    const auto* address = urlTable.lookup(key);
    if (address == nullptr) {
        if (done)
            done(false);
        return;
    }
    const juce::String target = *address;
    QMUrlLauncher::launchTelling(target, [this, target, done](QMUrlLauncher::Outcome outcome) {
        if (outcome == QMUrlLauncher::Outcome::opened) {
            if (done)
                done(true);
            return;
        }
        showFailure(outcome == QMUrlLauncher::Outcome::noOpener
                        ? juce::String("Unable to open remote web page.  ") + openerProblem(outcome)
                              + "\n\nThe page's address is\n" + target
                        : juce::String(webFailureText),
                    done);
    });
}

void QMInterfaceLibGlobals::showFailure(const juce::String& text, Done done)
{
    QMDialogs::showMessage(QMDialogs::Icon::warning, failureTitle, text, nullptr, [done] {
        if (done)
            done(false);
    });
}

juce::String QMInterfaceLibGlobals::makerAddress(const juce::String& key)
{
    for (const auto& entry : makerAddresses)
        if (key == entry.key)
            return entry.value;
    return {};
}

void QMInterfaceLibGlobals::registerStandardTables()
{
    if (userGuideRoot.isEmpty() && installedUserGuide != juce::File() && installedUserGuide.isDirectory())
        setUserGuideRoot(folderAddress(installedUserGuide));
    for (const auto& entry : helpPages)
        setHelpPage(entry.key, entry.value);
    setUrl("AppName", "Velmora");
    setUrl("app_media_share_forum_url", makerAddress("app_media_share_forum_url"));
    setUrl("app_media_download_url", makerAddress("app_media_download_url"));
}

} // namespace quillmere
