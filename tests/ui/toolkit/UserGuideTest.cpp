// The user guide as the build installs it beside the program and beside the plug-in
// libraries: every key of the help-page table the program registers names a page that is
// there (and, for a page with a fragment, the place in it), every link and picture inside
// the pages leads to something that is there, nothing points off the machine, and the plug-ins
// get the same guide as the program.
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "support/BuildPaths.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"

using quillmere::QMInterfaceLibGlobals;

namespace {

const juce::File programGuide(velmora_build_paths::programGuide());
const juce::File pluginGuide(velmora_build_paths::pluginGuide());

// The values of every attribute named name="..." in an HTML text (the guide quotes all of them
// with double quotes).
juce::StringArray attributeValues(const juce::String& text, const juce::String& name)
{
    juce::StringArray values;
    const juce::String opening = " " + name + "=\"";
    for (int at = text.indexOf(opening); at >= 0; at = text.indexOf(at + 1, opening)) {
        const int start = at + opening.length();
        const int end = text.indexOfChar(start, '"');
        if (end < 0)
            break;
        values.add(text.substring(start, end));
    }
    return values;
}

// A fragment as HTML spells an id: the characters the guide writes as entities decoded.
juce::String decodeEntities(const juce::String& text)
{
    return text.replace("&amp;", "&").replace("&quot;", "\"").replace("&lt;", "<").replace("&gt;", ">");
}

// What is wrong with the place a page name or link (a path, perhaps with a fragment) leads
// to from the folder; empty when it leads to an existing file and, for a fragment, to an
// element with that id in it.
juce::String brokenTarget(const juce::File& folder, const juce::String& link)
{
    const juce::String path = link.upToFirstOccurrenceOf("#", false, false);
    const bool hasFragment = link.containsChar('#');
    const juce::String fragment = juce::URL::removeEscapeChars(link.fromFirstOccurrenceOf("#", false, false));
    const juce::File target = path.isEmpty() ? juce::File() : folder.getChildFile(path);
    if (path.isEmpty() || !target.existsAsFile())
        return "no file " + path;
    if (!target.isAChildOf(programGuide) && !target.isAChildOf(pluginGuide))
        return "outside the guide: " + path;
    if (hasFragment) {
        const auto ids = attributeValues(target.loadFileAsString(), "id");
        bool found = false;
        for (const auto& id : ids)
            found = found || decodeEntities(id) == fragment;
        if (!found)
            return "no place \"" + fragment + "\" in " + path;
    }
    return {};
}

TEST(UserGuide, EveryHelpKeyOpensAnInstalledPage)
{
    auto* globals = QMInterfaceLibGlobals::getInstance();
    globals->registerStandardTables();
    const auto keys = globals->getHelpKeys();
    // The table as the program registers it: the windows' keys, the operators' and the guide's own.
    for (const char* key : {"user_guide", "QMBankMgrComponent", "QMRenderMgrComponent_rndr", "QMRenderMgrComponent_preset",
                            "QMRendererDisplayComponent_Population", "QMPatchDisplayComponent_Smoother"})
        EXPECT_TRUE(keys.contains(key)) << key;
    for (const auto& guide : {programGuide, pluginGuide}) {
        ASSERT_TRUE(guide.isDirectory()) << guide.getFullPathName();
        for (const auto& key : keys) {
            if (key == "AppName") // the product's name, not a page
                continue;
            const auto page = globals->getHelpPage(key);
            EXPECT_EQ(brokenTarget(guide, page), "") << key << " in " << guide.getFullPathName();
        }
    }
}

TEST(UserGuide, EveryLinkAndPictureInThePagesIsThere)
{
    const auto pages = programGuide.findChildFiles(juce::File::findFiles, true, "*.html");
    ASSERT_GT(pages.size(), 0);
    std::set<juce::String> linkedPages;
    for (const auto& page : pages) {
        const auto text = page.loadFileAsString();
        juce::StringArray links = attributeValues(text, "href");
        links.addArray(attributeValues(text, "src"));
        EXPECT_GT(links.size(), 0) << page.getFileName();
        for (const auto& link : links) {
            const auto target = decodeEntities(link);
            // The guide works without a network and is read in place: only relative links.
            EXPECT_FALSE(target.contains(":") || target.startsWithChar('/')) << page.getFileName() << ": " << link;
            const auto where = target.startsWithChar('#') ? page.getFileName() + target : target;
            EXPECT_EQ(brokenTarget(page.getParentDirectory(), where), "") << page.getFileName() << ": " << link;
            linkedPages.insert(where.upToFirstOccurrenceOf("#", false, false));
        }
    }
    // Every page can be reached by following links, not only through a help button.
    for (const auto& page : pages)
        EXPECT_TRUE(linkedPages.count(page.getFileName()) == 1) << page.getFileName() << " is linked from no page";
}

TEST(UserGuide, ThePlugInsGetTheProgramsGuide)
{
    std::map<juce::String, juce::MemoryBlock> program, plugin;
    for (auto* side : {&program, &plugin}) {
        const auto& folder = side == &program ? programGuide : pluginGuide;
        for (const auto& file : folder.findChildFiles(juce::File::findFiles, true)) {
            juce::MemoryBlock bytes;
            ASSERT_TRUE(file.loadFileAsData(bytes));
            (*side)[file.getRelativePathFrom(folder)] = bytes;
        }
    }
    EXPECT_GT(program.size(), 1u);
    EXPECT_TRUE(program == plugin);
}

} // namespace
