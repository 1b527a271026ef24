// Writes the seed corpora of what the program keeps in its settings, with the program's own
// writers: settings files saved by the settings store (fuzz_settings_file: a first byte 0
// and the file, or 1 and the values inside the file's zlib stream, or 2 and the values
// behind the plain mark; and one XML file of JUCE's writer), and the values stored in them:
// colour schemes of the look-and-feel (fuzz_colour_scheme), the main component's window
// values with the librarian's element (fuzz_app_values) and the preset bar's list
// (fuzz_recent_presets).
//
// Usage: make_settings_corpus <corpus folder>   (the repository's fuzz/corpus)
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "app/VelmoraAppValues.h"
#include "foundation/QMRandom.h"
#include "foundation/QMString.h"
#include "ui/banks/QMBankMgrComponent.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/workspace/QMRecentPresetsList.h"

using namespace quillmere;

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "make_settings_corpus: %s\n", what);
        std::exit(1);
    }
}

juce::File folderIn(const juce::File& corpus, const char* name)
{
    const juce::File folder = corpus.getChildFile(name);
    require(folder.createDirectory().wasOk(), "no corpus folder");
    return folder;
}

void writeSeed(const juce::File& folder, const juce::String& name, const std::vector<uint8_t>& bytes)
{
    require(fuzz::writeWhole(folder.getChildFile(name), bytes.data(), bytes.size()), "a seed");
}

void writeText(const juce::File& folder, const juce::String& name, const juce::String& text)
{
    const std::string bytes = text.toStdString();
    writeSeed(folder, name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

juce::String textOf(const QMSmartPtr<QMXmlElement>& element)
{
    return juce::String::fromUTF8(element->toText(0)->getChars());
}

std::vector<uint8_t> withFlag(uint8_t flag, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> seed{flag};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    return seed;
}

// The values inside a compressed settings file: its zlib stream, inflated.
std::vector<uint8_t> inflated(const std::vector<uint8_t>& file)
{
    require(file.size() > 4, "a settings file without a stream");
    std::vector<uint8_t> out(1 << 20);
    uLongf size = static_cast<uLongf>(out.size());
    require(uncompress(out.data(), &size, file.data() + 4, static_cast<uLong>(file.size() - 4)) == Z_OK,
            "a settings file's stream does not inflate");
    out.resize(size);
    return out;
}

QMBankMgrComponent::Settings librarianSettings(bool bankInfo, bool patchInfo)
{
    QMBankMgrComponent::Settings settings;
    settings.hasVisibility = true;
    settings.bankInfoOpen = bankInfo;
    settings.patchInfoOpen = patchInfo;
    settings.hasBankTable = true;
    settings.bankNameWidth = 188;
    settings.bankAuthorWidth = 100;
    settings.hasItemTable = true;
    settings.slotWidth = 22;
    settings.patchNameWidth = 166;
    settings.patchAuthorWidth = 100;
    return settings;
}

juce::String appValues(bool withWindow, bool librarianShown)
{
    VelmoraAppValues values;
    values.hasWindow = withWindow;
    values.librarianShown = librarianShown;
    values.windowBounds = {70, 60, 1150, 720};
    values.librarianSettings = QMBankMgrComponent::writeSettings(librarianSettings(false, true));
    return textOf(VelmoraAppValues::write(values));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_settings_corpus <corpus folder>\n");
        return 2;
    }
    const juce::File corpus = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const juce::File work = juce::File::createTempFile("settings_corpus");
    require(work.createDirectory().wasOk(), "no work folder");
    // The store finds its folder under the home folder.
    setenv("HOME", work.getFullPathName().toRawUTF8(), 1);

    // Colour schemes, as the colour commands save them and the main component stores them.
    const juce::File schemes = folderIn(corpus, "colour_scheme");
    QMLookAndFeel laf;
    const juce::String brand = textOf(laf.createColourMapXml());
    writeText(schemes, "brand.xml", brand);
    QMRandom::instance()->setSeed(1966);
    laf.setRandomColours();
    laf.setCustomColour(static_cast<int>(0xBEEF1020u), juce::Colour(0x80123456));
    const juce::String random = textOf(laf.createColourMapXml());
    writeText(schemes, "random_with_new_id.xml", random);
    {
        QMLookAndFeel few;
        QMSmartPtr<QMXmlElement> map = few.createColourMapXml()->getFirstNamedChild("customized_color_map");
        QMSmartPtr<QMXmlElement> root(new QMXmlElement());
        root->setTag("customized_color_map");
        root->writeElement(0, map->getFirstNamedChild("custom_color"));
        writeText(schemes, "one_entry_map_alone.xml", textOf(root));
    }

    // Window values, standalone and plug-in.
    const juce::File values = folderIn(corpus, "app_values");
    writeText(values, "standalone.xml", appValues(true, true));
    writeText(values, "librarian_hidden.xml", appValues(true, false));
    writeText(values, "plugin.xml", appValues(false, true));

    // Recent-presets lists.
    const juce::File lists = folderIn(corpus, "recent_presets");
    const juce::String defaultPreset = work.getChildFile(".config/QuillMere_Velmora_free_1/default_preset").getFullPathName();
    const juce::String recent = QMRecentPresetsList::write(
        {defaultPreset, "/home/someone/presets/Warm pads.qm_preset", "/home/someone/presets/\"A&B\" <live>.qm_preset",
         juce::String::fromUTF8("/home/someone/Klänge/Ölfass.qm_preset")});
    writeText(lists, "three_presets.txt", recent);
    writeText(lists, "default_only.txt", QMRecentPresetsList::write({defaultPreset}));
    // The longest path the list keeps, of letters that take two bytes each (one byte more
    // and the reader would cut it in the middle of one).
    writeText(lists, "longest_path.txt",
              QMRecentPresetsList::write(
                  {defaultPreset, "/" + juce::String::repeatedString(juce::String::fromUTF8("\xC3\xB6"), 2047)}));

    // Settings files, saved by the store.
    const juce::File files = folderIn(corpus, "settings_file");
    const juce::String name = QMAppPersistentProps::defaultApplicationName();
    QMAppPersistentProps store(name, name);
    require(store.setBoolValue("show_help_buttons", true), "a set");
    const std::vector<uint8_t> firstRun = fuzz::readWhole(store.getSettingsFile());
    writeSeed(files, "first_run.bin", withFlag(0, firstRun));
    require(store.setBoolValue("hide_footer_panel", false) && store.setStringValue("qm_custom_look_and_feel", random)
                && store.setStringValue("qm_custom_app_values", appValues(true, true))
                && store.setStringValue("presets_list", recent) && store.setStringValue("preset_selected", "2")
                && store.setIntValue("qm_audio_device_out", 3) && store.setIntValue("qm_audioformat_framerate_out", 48000)
                && store.setIntValue("qm_audioformat_buffersize", 256)
                && store.setStringValue("default_patch_file_path", "/home/someone/patches")
                && store.setStringValue("qm_meta_default_author", juce::String::fromUTF8("Zoë")),
            "the sets");
    const std::vector<uint8_t> full = fuzz::readWhole(store.getSettingsFile());
    writeSeed(files, "full.bin", withFlag(0, full));
    writeSeed(files, "full_values.bin", withFlag(1, inflated(full)));
    writeSeed(files, "full_values_plain.bin", withFlag(2, inflated(full)));
    writeSeed(files, "first_run_values.bin", withFlag(1, inflated(firstRun)));
    {
        // JUCE's XML form of the same values, which the store reads too.
        juce::PropertiesFile::Options options = store.getOptions();
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        const juce::File xml = work.getChildFile("xml.props");
        juce::PropertiesFile written(xml, options);
        written.addAllPropertiesFrom(juce::PropertiesFile(store.getSettingsFile(), store.getOptions()));
        require(written.save(), "the XML form");
        writeSeed(files, "full_xml.bin", withFlag(0, fuzz::readWhole(xml)));
    }
    work.deleteRecursively();
    return 0;
}
