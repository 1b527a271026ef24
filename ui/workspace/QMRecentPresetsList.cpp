#include "ui/workspace/QMRecentPresetsList.h"

#include "foundation/QMString.h"
#include "foundation/QMXmlElement.h"
#include "foundation/QMXmlTag.h"

namespace quillmere {

namespace QMRecentPresetsList {

namespace {

constexpr const char* kWrapperTag = "xml_wrapper";
constexpr const char* kListTag = "recent_presets";
constexpr const char* kEntryTag = "preset_file";
constexpr const char* kPathAttribute = "path";

// A path's text; empty when it is no UTF-8 (a damaged list, or a path cut by the XML
// reader's length limit in the middle of a character), which JUCE's strings must not be
// made from.
juce::String nativeText(const QMSmartPtr<QMString>& text)
{
    if (!text || text->getChars() == nullptr || !juce::CharPointer_UTF8::isValidString(text->getChars(), text->length()))
        return {};
    return juce::String::fromUTF8(text->getChars(), text->length());
}

} // namespace

juce::String write(const std::vector<juce::String>& paths)
{
    QMSmartPtr<QMXmlElement> list(new QMXmlElement());
    list->setTag(kListTag);
    for (const juce::String& path : paths) {
        // A path longer than an XML value keeps would be cut, perhaps in the middle of a
        // character, and name another file: it is left out like an empty one.
        if (path.isEmpty() || path.getNumBytesAsUTF8() > static_cast<size_t>(QMXmlTag::kMaxValueLength))
            continue;
        QMSmartPtr<QMXmlElement> entry(new QMXmlElement());
        entry->setTag(kEntryTag);
        entry->setStringAttribute(kPathAttribute, path.toRawUTF8());
        list->writeElement(1, entry);
    }
    QMXmlElement wrapper;
    wrapper.setTag(kWrapperTag);
    wrapper.writeElement(0, list);
    return nativeText(wrapper.childrenToText());
}

Listed read(const juce::String& text)
{
    Listed listed;
    if (text.isEmpty())
        return listed;
    QMXmlElement document(text.toRawUTF8());
    QMSmartPtr<QMXmlElement> list = document.getFirstNamedChild(kListTag);
    if (!list)
        return listed;
    listed.complete = true;
    const int32_t count = list->countNamedChildren(kEntryTag);
    // The first entry is the default preset, made again from the settings folder.
    for (int32_t i = 1; i < count; ++i) {
        const juce::String path = nativeText(list->getNamedChild(kEntryTag, i)->getStringAttribute(kPathAttribute));
        if (path.isEmpty() || !juce::File::isAbsolutePath(path)) {
            listed.complete = false;
            continue;
        }
        listed.paths.push_back(path);
    }
    return listed;
}

} // namespace QMRecentPresetsList

} // namespace quillmere
