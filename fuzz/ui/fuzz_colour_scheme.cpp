// The colour-scheme reader fed arbitrary text, as the colour commands read a scheme file
// and as the program applies the scheme kept in its settings. A scheme is applied whole or
// not at all: a text that is not applied leaves every colour and the list of scheme ids as
// they were. An applied one sets, for every id it names, the colour its last entry gives
// (an absent part reads 255), keeps the colours of the ids it does not name and adds new
// ids at the end; the settings path agrees with the file path; and the scheme written from
// the result, read into a new look-and-feel, gives the same colours and writes the same
// text again.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/QMString.h"
#include "foundation/QMXmlElement.h"
#include "ui/toolkit/QMLookAndFeel.h"

using namespace quillmere;
using SchemeText = QMLookAndFeel::SchemeText;

namespace {

constexpr fuzz::Checks check("fuzz_colour_scheme", "scheme");

std::string written(const QMLookAndFeel& laf)
{
    const QMSmartPtr<QMString> text = laf.createColourMapXml()->toText(0);
    return text && text->getChars() != nullptr ? std::string(text->getChars()) : std::string();
}

std::vector<int> idsOf(const QMLookAndFeel& laf)
{
    std::vector<int> ids;
    for (const int id : laf.getCustomColourIds())
        ids.push_back(id);
    return ids;
}

// What the scheme's entries ask for, read with the XML reader on its own: each id's last
// colour, and the ids in the order they first appear.
struct Asked {
    std::map<int, uint32_t> colours;
    std::vector<int> order;
};

QMSmartPtr<QMXmlElement> mapOf(QMXmlElement& document)
{
    if (QMSmartPtr<QMXmlElement> map = document.getFirstNamedChild("customized_color_map"))
        return map;
    if (QMSmartPtr<QMXmlElement> settings = document.getFirstNamedChild("look_and_feel_settings"))
        return settings->getFirstNamedChild("customized_color_map");
    return {};
}

Asked askedBy(const std::string& text)
{
    Asked asked;
    QMXmlElement document(text.c_str());
    const QMSmartPtr<QMXmlElement> map = mapOf(document);
    check(!map.isNull(), "an applied scheme has no map");
    for (int32_t i = 0; i < map->countNamedChildren("custom_color"); ++i) {
        const QMSmartPtr<QMXmlElement> entry = map->getNamedChild("custom_color", i);
        const int id = static_cast<int>(static_cast<uint32_t>(entry->getLongAttribute("color_id")));
        const juce::Colour colour(entry->getCharAttribute("red"), entry->getCharAttribute("green"),
                                  entry->getCharAttribute("blue"), entry->getCharAttribute("alpha"));
        if (asked.colours.count(id) == 0)
            asked.order.push_back(id);
        asked.colours[id] = colour.getARGB();
    }
    return asked;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A file's text, as the program holds it: it ends at the first zero byte.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string asText(text.c_str());

    static const QMLookAndFeel untouched;
    static const std::string defaults = written(untouched);
    static const std::vector<int> defaultIds = idsOf(untouched);

    QMLookAndFeel laf;
    const SchemeText result = laf.applyColourSchemeText(asText.c_str());
    if (result != SchemeText::applied) {
        check(written(laf) == defaults && idsOf(laf) == defaultIds, "a scheme not applied changed the colours");
        QMLookAndFeel fromSettings;
        fromSettings.applyColourMapXml(QMSmartPtr<QMXmlElement>(new QMXmlElement(asText.c_str())));
        check(written(fromSettings) == defaults, "the settings path applied what the file path refused");
        return 0;
    }

    const Asked asked = askedBy(asText);
    std::vector<int> expectedIds = defaultIds;
    for (const int id : asked.order)
        if (std::find(expectedIds.begin(), expectedIds.end(), id) == expectedIds.end())
            expectedIds.push_back(id);
    check(idsOf(laf) == expectedIds, "the scheme ids are not the old ones and the new ones behind");
    for (const int id : expectedIds) {
        const auto found = asked.colours.find(id);
        const uint32_t expected = found != asked.colours.end() ? found->second : untouched.findColour(id).getARGB();
        check(laf.findColour(id).getARGB() == expected, "a colour is not the one the scheme or the default gives");
    }

    QMLookAndFeel fromSettings;
    check(fromSettings.applyColourMapXml(QMSmartPtr<QMXmlElement>(new QMXmlElement(asText.c_str()))),
          "the settings path refused what the file path applied");
    const std::string first = written(laf);
    check(written(fromSettings) == first, "the settings path applied other colours");

    QMLookAndFeel again;
    check(again.applyColourSchemeText(first.c_str()) == SchemeText::applied, "a written scheme is not applied");
    check(written(again) == first, "a written scheme reads back to other colours");
    return 0;
}
