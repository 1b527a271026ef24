/*
 * Holds a strip's MIDI bindings and turns them into XML text and back. Writing builds one element
 * tree, which becomes either a file's text or, without its enclosing element, a settings value.
 * Reading runs the other way in stages: a strict check walks the raw bytes, the XML reader parses
 * a copy, the version is tested, and the entries are collected into a fresh map. The caller's map
 * is replaced in the last step, so a failure at any stage leaves it as it was, with a status and a
 * message giving the reason.
 */
#include "ui/workspace/QMRendererMidiMap.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/QMXmlTag.h"
#include "ui/patch_editor/QMPatchFile.h"

namespace quillmere {

// ---- the model ----

bool QMRendererMidiMap::listensTo(int32_t channel, int32_t key) const
{
    // The range test must come before the casts: a negative number turned into size_t would index
    // far outside the array.
    if (channel < 0 || channel >= kChannels || key < 0 || key >= kKeys)
        return false;
    return keys[static_cast<size_t>(channel)].test(static_cast<size_t>(key));
}

void QMRendererMidiMap::setKey(int32_t channel, int32_t key, bool listening)
{
    // The file reader relies on this silent refusal: it passes key attributes straight in, so an
    // entry with a missing or out-of-range channel or key simply adds nothing.
    if (channel < 0 || channel >= kChannels || key < 0 || key >= kKeys)
        return;
    keys[static_cast<size_t>(channel)].set(static_cast<size_t>(key), listening);
}

int32_t QMRendererMidiMap::keyCount() const
{
    // At most 16 x 128 = 2048 bits can be set, so the narrowing to int32_t below loses nothing.
    size_t count = 0;
    for (const auto& channel : keys)
        count += channel.count();
    return static_cast<int32_t>(count);
}

bool QMRendererMidiMap::isEmpty() const
{
    if (keyCount() != 0 || volumeController.isSet() || activationController.isSet() || volumeParameterSlot >= 0
        || activationParameterSlot >= 0)
        return false;
    // With no sliders this is true, so a map without sliders and one with several unbound sliders
    // both count as empty.
    return std::all_of(sliders.begin(), sliders.end(), [](const SliderBinding& slider) {
        return !slider.controller.isSet() && slider.parameterSlot < 0;
    });
}

bool QMRendererMidiMap::operator==(const QMRendererMidiMap& o) const
{
    // The slider vectors are compared with their lengths, so two maps that are both empty still
    // differ when one has two unbound sliders and the other has none.
    return keys == o.keys && volumeController == o.volumeController && volumeParameterSlot == o.volumeParameterSlot
           && activationController == o.activationController && activationParameterSlot == o.activationParameterSlot
           && sliders == o.sliders;
}

namespace QMRendererMidiMapFile {

namespace {

// These three range tests decide which numbers from a file are accepted. Each also rejects -1, the
// mark for "none" and what a missing number reads as.
bool isChannel(int32_t value) { return value >= 0 && value < QMRendererMidiMap::kChannels; }
bool isController(int32_t value) { return value >= 0 && value < QMRendererMidiMap::kControllers; }
bool isSlot(int32_t value) { return value >= 0 && value < QMRendererMidiMap::kParameterSlots; }

QMSmartPtr<QMXmlElement> makeElement(const char* tag)
{
    QMSmartPtr<QMXmlElement> element(new QMXmlElement());
    element->setTag(tag);
    return element;
}

void appendController(QMXmlElement& map, const char* tag, const QMMidiControllerBinding& binding)
{
    // An unbound control writes no element at all; on reading, the missing element leaves the
    // binding at its unset default.
    if (!binding.isSet())
        return;
    QMSmartPtr<QMXmlElement> element = makeElement(tag);
    element->setIntAttribute("midi_channel", binding.channel);
    element->setIntAttribute("midi_CC", binding.controller);
    map.writeElement(1, element);
}

void appendSlot(QMXmlElement& map, const char* tag, int32_t slot)
{
    if (slot < 0)
        return;
    QMSmartPtr<QMXmlElement> element = makeElement(tag);
    element->setIntAttribute("parm_idx", slot);
    map.writeElement(1, element);
}

// The controller the engine would report for a control mapped to both: the last one of its
// scan over channels, then controllers, in ascending order.
void keepReported(QMMidiControllerBinding& kept, const QMMidiControllerBinding& found)
{
    // Pairs compare by channel first, then by controller. With channel 2, controller 7 kept, a
    // found channel 1, controller 200 loses, while channel 2, controller 9 replaces it. The result
    // therefore does not depend on the order of the entries in the text.
    if (!kept.isSet() || std::make_pair(found.channel, found.controller) > std::make_pair(kept.channel, kept.controller))
        kept = found;
}

void keepLowestSlot(int32_t& kept, int32_t found)
{
    // A negative kept value means nothing has been found yet and must be tested on its own, as it
    // would otherwise win as the lowest. Slots 7, 3 and 5 in turn leave 3.
    if (kept < 0 || found < kept)
        kept = found;
}

QMMidiControllerBinding controllerOf(QMXmlElement& element)
{
    const int32_t channel = element.getIntAttribute("midi_channel");
    const int32_t controller = element.getIntAttribute("midi_CC");
    // Both numbers must be in range or the whole binding is unset. isSet looks at the channel
    // alone, so a valid channel with a bad controller must not get through.
    if (!isChannel(channel) || !isController(controller))
        return {};
    return {channel, controller};
}

// ---- the strict check ----

class WellFormedness {
public:
    WellFormedness(const char* text, size_t length, bool singleRoot, std::string& message)
        : text(text), length(length), singleRoot(singleRoot), message(message)
    {
    }

    bool check()
    {
        // Empty text is an error for a file, which needs its one element, but passes for a
        // settings value; the caller then reports that as no map.
        if (text == nullptr || length == 0)
            return singleRoot ? fail("no element") : true;
        if (length > static_cast<size_t>(kMaxFileBytes))
            return fail("a text longer than a map can be", 0);
        if (std::memchr(text, 0, length) != nullptr)
            return fail("a zero byte", static_cast<const char*>(std::memchr(text, 0, length)) - text);
        // Blanks are accepted before the declaration. The declaration is looked for just this
        // once, so a second one further on is refused as unknown markup.
        skipBlanks();
        if (startsWith("<?xml")) {
            const size_t end = find("?>", pos + 5);
            if (end == npos)
                return fail("the declaration is not closed");
            pos = end + 2;
        }
        // Each round handles one comment or one tag. The order of the tests matters: a comment
        // also begins with the characters of the general "<!" refusal, so it has to be recognised
        // first.
        for (;;) {
            skipBlanks();
            if (pos >= length)
                break;
            // Applies at any depth: character data between an element's start and end tags is
            // refused too, since a map keeps its values in attributes.
            if (text[pos] != '<')
                return fail("text outside a tag");
            if (startsWith("<!--")) {
                const size_t end = find("-->", pos + 4);
                if (end == npos)
                    return fail("a comment is not closed");
                pos = end + 3;
                continue;
            }
            if (startsWith("</")) {
                if (!closingTag())
                    return false;
                continue;
            }
            if (startsWith("<!") || startsWith("<?"))
                return fail("markup of a kind a map never holds");
            if (!openingTag())
                return false;
        }
        // Names the innermost element still open, and gives the end of the text as the position
        // because that is where its closing tag is missing.
        if (!open.empty())
            return fail("the element <" + open.back() + "> is not closed", length);
        // Reached when the text holds nothing but blanks, comments or a declaration.
        if (singleRoot && topLevel == 0)
            return fail("no element", length);
        return true;
    }

private:
    static constexpr size_t npos = static_cast<size_t>(-1);

    bool fail(const std::string& why) { return fail(why, pos); }
    // Returns false in every case, so a caller can set the message and leave in one statement.
    // Callers pass a position of their own when the start of the tag says more than the byte where
    // scanning stopped.
    bool fail(const std::string& why, size_t at)
    {
        message = "Malformed XML at byte " + std::to_string(at) + ": " + why + ".";
        return false;
    }

    bool startsWith(const char* prefix) const
    {
        const size_t n = std::strlen(prefix);
        // The subtraction is unsigned and relies on pos never exceeding length; comparing the
        // remaining length first keeps memcmp inside the text.
        return length - pos >= n && std::memcmp(text + pos, prefix, n) == 0;
    }

    size_t find(const char* needle, size_t from) const
    {
        const size_t n = std::strlen(needle);
        // A start too close to the end makes the condition false at once, so the result is npos
        // and nothing past the text is read.
        for (size_t i = from; i + n <= length; ++i)
            if (std::memcmp(text + i, needle, n) == 0)
                return i;
        return npos;
    }

    void skipBlanks()
    {
        while (pos < length && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
            ++pos;
    }

    // Inside a tag only the space character separates parts. Tabs and line breaks, which
    // skipBlanks accepts between elements, end up as errors here.
    void skipSpaces()
    {
        while (pos < length && text[pos] == ' ')
            ++pos;
    }

    static bool isNameStart(char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
    }
    static bool isNameChar(char c)
    {
        return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }

    // A name at pos (left behind it), or false with the message set.
    bool name(std::string& out, const char* what)
    {
        if (pos >= length || !isNameStart(text[pos]))
            return fail(std::string("a tag without ") + what);
        const size_t start = pos;
        while (pos < length && isNameChar(text[pos]))
            ++pos;
        // Measured after the whole name has been scanned, so an overlong name is refused and never
        // cut short. The position reported is the name's first byte.
        if (pos - start > static_cast<size_t>(QMXmlTag::kMaxNameLength))
            return fail(std::string("a name longer than 63 bytes"), start);
        out.assign(text + start, pos - start);
        return true;
    }

    bool closingTag()
    {
        // Remembered so that a mismatch is reported at the tag's first byte, although pos has
        // moved past the tag by then.
        const size_t start = pos;
        pos += 2;
        std::string closed;
        if (!name(closed, "a name"))
            return false;
        skipSpaces();
        if (pos >= length || text[pos] != '>')
            return fail("the closing tag </" + closed + "> is not closed properly");
        ++pos;
        // The emptiness test must precede the comparison below, because back() on an empty vector
        // is undefined.
        if (open.empty())
            return fail("</" + closed + "> closes no element", start);
        if (open.back() != closed)
            return fail("</" + closed + "> where </" + open.back() + "> belongs", start);
        open.pop_back();
        return true;
    }

    bool openingTag()
    {
        const size_t start = pos;
        ++pos;
        std::string tag;
        if (!name(tag, "a name"))
            return false;
        // Counts elements that start while nothing is open, empty-element tags included. A file
        // stops at the second one; a settings value may have any number, as its top level is the
        // map's list of children.
        if (open.empty()) {
            if (singleRoot && topLevel > 0)
                return fail("a second top-level element <" + tag + ">", start);
            ++topLevel;
        }
        std::vector<std::string> attributes;
        // The reader ends a tag's name only at a blank: "/>" straight after the name would
        // read as part of it.
        bool afterValue = false;
        for (;;) {
            if (pos >= length)
                return fail("the tag <" + tag + "> is cut off", start);
            const char c = text[pos];
            if (c == '>') {
                ++pos;
                // Tested before the push, so the number of open elements never goes above the
                // limit.
                if (open.size() >= static_cast<size_t>(QMXmlData::kMaxNestingDepth))
                    return fail("elements nested more than 64 deep", start);
                open.push_back(tag);
                return true;
            }
            if (c == '/') {
                // Catches a '/' directly after the tag's name. With a space between them, the
                // branch for blanks has already set afterValue, so the tag passes.
                if (!afterValue && attributes.empty() && text[pos - 1] != ' ')
                    return fail("an empty-element tag without a blank after its name");
                if (pos + 1 >= length || text[pos + 1] != '>')
                    return fail("'/' inside the tag <" + tag + ">");
                // An empty-element tag is complete here. It is not pushed onto open, so no closing
                // tag is expected for it.
                pos += 2;
                return true;
            }
            if (c != ' ') {
                if (afterValue)
                    return fail("attributes without a blank between them");
                return fail("'" + std::string(1, c) + "' inside the tag <" + tag + ">");
            }
            skipSpaces();
            if (pos < length && (text[pos] == '>' || text[pos] == '/')) {
                afterValue = true; // blanks before the end are fine
                continue;
            }
            std::string attribute;
            if (!name(attribute, "an attribute name"))
                return false;
            // A linear search over the names seen so far in this tag; the comparison is exact, so
            // names differing in case count as different.
            if (std::find(attributes.begin(), attributes.end(), attribute) != attributes.end())
                return fail("the attribute " + attribute + " twice in <" + tag + ">");
            attributes.push_back(attribute);
            skipSpaces();
            if (pos >= length)
                return fail("the tag <" + tag + "> is cut off", start);
            if (pos >= length || text[pos] != '=')
                return fail("the attribute " + attribute + " without a value");
            ++pos;
            skipSpaces();
            if (pos >= length || text[pos] != '"')
                return fail("the value of " + attribute + " not in double quotes");
            ++pos;
            if (!value(attribute))
                return false;
            afterValue = true;
        }
    }

    // Starts just behind the opening quote and, on success, leaves pos just behind the closing
    // one, where openingTag expects a space, '/' or the end of the tag.
    bool value(const std::string& attribute)
    {
        // Counts the bytes of the value after decoding, so a reference counts as one: a quote
        // written as a six-byte reference adds 1 here while pos moves by 6.
        size_t decoded = 0;
        while (pos < length && text[pos] != '"') {
            const char c = text[pos];
            if (c == '<' || c == '>')
                return fail("'" + std::string(1, c) + "' in the value of " + attribute);
            if (c == '&') {
                static const char* const references[] = {"&quot;", "&apos;", "&lt;", "&gt;", "&amp;"};
                size_t matched = 0;
                // Each reference includes its semicolon, so at most one can match. A bare
                // ampersand and numeric references match none and are refused. After a matched
                // reference scanning goes on behind it, so decoding happens once and is not
                // repeated on the result.
                for (const char* reference : references)
                    if (startsWith(reference))
                        matched = std::strlen(reference);
                if (matched == 0)
                    return fail("an unknown reference in the value of " + attribute);
                pos += matched;
            } else {
                ++pos;
            }
            if (++decoded > static_cast<size_t>(QMXmlTag::kMaxValueLength))
                return fail("the value of " + attribute + " is longer than 4095 bytes");
        }
        if (pos >= length)
            return fail("the value of " + attribute + " is not closed");
        ++pos;
        return true;
    }

    const char* text;
    size_t length;
    bool singleRoot;
    std::string& message;
    // Byte offset of the next unread character; it stays at or below length, which startsWith
    // depends on.
    size_t pos = 0;
    int32_t topLevel = 0;
    // Names of the elements started and not yet closed, the innermost last.
    std::vector<std::string> open;
};

// Shared by both text forms. The file flag asks the check for a single top-level element and
// selects where the map's entries are found: under the map element for a file, directly under the
// document for a settings value.
Status readDocument(const char* text, size_t length, bool file, int32_t sliderCount, QMRendererMidiMap& out,
                    std::string& message)
{
    message.clear();
    if (!isWellFormed(text, length, file, message))
        return Status::malformed;
    // The reader takes a zero-terminated text; the check refused zero bytes inside.
    const std::string copy(text, length);
    // The top-level elements of the text become this element's children. For a settings value it
    // can therefore stand in for the map element itself and go straight to readElement.
    QMXmlElement document(copy.c_str());
    if (!file) {
        // An empty default map is no map: the strip then changes nothing.
        if (document.getChildCount() == 0) {
            message = "The text holds no MIDI map.";
            return Status::noMap;
        }
        return readElement(document, sliderCount, out, message);
    }
    // The check has ensured exactly one top-level element, so a null result means that this
    // element has another tag.
    QMSmartPtr<QMXmlElement> map = document.getFirstNamedChild(kMapTag);
    if (!map) {
        message = "The file holds no MIDI map.";
        return Status::noMap;
    }
    return readElement(*map, sliderCount, out, message);
}

} // namespace

// ---- writing ----

QMSmartPtr<QMXmlElement> toElement(const QMRendererMidiMap& map)
{
    QMSmartPtr<QMXmlElement> element = makeElement(kMapTag);
    QMSmartPtr<QMXmlElement> version = makeElement(kVersionTag);
    version->setStringAttribute("target_component", kTargetComponent);
    version->setIntAttribute("major_version", kMajorVersion);
    version->setIntAttribute("minor_version", kMinorVersion);
    version->setIntAttribute("maint_version", kMaintVersion);
    element->writeElement(1, version);

    for (int32_t channel = 0; channel < QMRendererMidiMap::kChannels; ++channel) {
        for (int32_t key = 0; key < QMRendererMidiMap::kKeys; ++key) {
            if (!map.listensTo(channel, key))
                continue;
            QMSmartPtr<QMXmlElement> entry = makeElement(kKeyTag);
            entry->setIntAttribute("midi_channel", channel);
            entry->setIntAttribute("midi_key", key);
            element->writeElement(1, entry);
        }
    }
    appendController(*element, kGainTag, map.volumeController);
    appendSlot(*element, kParameterGainTag, map.volumeParameterSlot);
    appendController(*element, kActivationTag, map.activationController);
    appendSlot(*element, kParameterTriggerTag, map.activationParameterSlot);
    // The slider's index becomes its number in the file. Its controller entry comes directly
    // before its slot entry, which also fits the rule for slot entries that do not name their
    // slider.
    for (size_t i = 0; i < map.sliders.size(); ++i) {
        const QMRendererMidiMap::SliderBinding& slider = map.sliders[i];
        if (slider.controller.isSet()) {
            QMSmartPtr<QMXmlElement> entry = makeElement(kVariableTag);
            entry->setIntAttribute("var_num", static_cast<int32_t>(i));
            entry->setIntAttribute("midi_channel", slider.controller.channel);
            entry->setIntAttribute("midi_CC", slider.controller.controller);
            element->writeElement(1, entry);
        }
        if (slider.parameterSlot >= 0) {
            QMSmartPtr<QMXmlElement> entry = makeElement(kParameterVariableTag);
            entry->setIntAttribute("parm_idx", slider.parameterSlot);
            entry->setIntAttribute("var_num", static_cast<int32_t>(i));
            element->writeElement(1, entry);
        }
    }
    return element;
}

std::string toFileText(const QMRendererMidiMap& map)
{
    QMSmartPtr<QMString> text = toElement(map)->toText(0);
    return std::string(text->getChars(), static_cast<size_t>(text->length()));
}

std::string toSettingText(const QMRendererMidiMap& map)
{
    // Leaves out the enclosing element, so the result has several top-level elements and suits
    // readSettingText, not readFileText.
    QMSmartPtr<QMString> text = toElement(map)->childrenToText();
    return std::string(text->getChars(), static_cast<size_t>(text->length()));
}

bool writeFile(const juce::File& file, const QMRendererMidiMap& map)
{
    const std::string text = toFileText(map);
    // Without text the write is not attempted, and an existing file is not replaced by an empty
    // one.
    return !text.empty()
           && QMPatchFile::writeFile(file, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// ---- reading ----

Status readElement(QMXmlElement& element, int32_t sliderCount, QMRendererMidiMap& out, std::string& message)
{
    message.clear();
    // A negative count would turn into an enormous size in the resize below.
    sliderCount = std::max(sliderCount, 0);
    QMSmartPtr<QMXmlElement> version = element.getFirstNamedChild(kVersionTag);
    bool compatible = false;
    if (version) {
        QMSmartPtr<QMString> target = version->getStringAttribute("target_component");
        // Version 1.4.0 gives 100000 + 4000 + 0 = 104000. Version 0.9.2 gives 9000 + 200 = 9200
        // and is just accepted; 0.9.1 gives 9100 and is refused. The sum is unsigned so that
        // wrapping is well defined: three missing numbers, each -1, give 4294866196, which passes.
        const uint32_t value = static_cast<uint32_t>(version->getIntAttribute("major_version")) * 100000u
                               + static_cast<uint32_t>(version->getIntAttribute("minor_version")) * 1000u
                               + static_cast<uint32_t>(version->getIntAttribute("maint_version")) * 100u;
        compatible = target && target->equalsText(kTargetComponent) && value >= kOldestReadVersion;
    }
    if (!compatible) {
        message = kVersionAlertText;
        return Status::wrongVersion;
    }

    // Filled separately from out, so the caller's map stays whole until everything has been read.
    QMRendererMidiMap map;
    map.sliders.resize(static_cast<size_t>(sliderCount));
    // These count entries, not distinct sliders: an entry with an unusable slider number or
    // binding still uses up one of the sliderCount places.
    int32_t variablesSeen = 0;
    int32_t slotsSeen = 0;
    // The slider of the "var_map" just before, for entries that do not name their slider.
    int32_t previousVariable = -1;
    const int32_t count = element.getChildCount();
    for (int32_t i = 0; i < count; ++i) {
        QMSmartPtr<QMXmlElement> child = element.getChild(i);
        // Stays -1 unless this child is an accepted controller entry for a slider. Copied to
        // previousVariable at the end of the round, it makes the link last for exactly one
        // following child.
        int32_t variableHere = -1;
        if (child->hasTagName(kKeyTag)) {
            map.setKey(child->getIntAttribute("midi_channel"), child->getIntAttribute("midi_key"), true);
        } else if (child->hasTagName(kGainTag)) {
            const QMMidiControllerBinding binding = controllerOf(*child);
            if (binding.isSet())
                keepReported(map.volumeController, binding);
        } else if (child->hasTagName(kParameterGainTag)) {
            const int32_t slot = child->getIntAttribute("parm_idx");
            if (isSlot(slot))
                keepLowestSlot(map.volumeParameterSlot, slot);
        } else if (child->hasTagName(kActivationTag)) {
            const QMMidiControllerBinding binding = controllerOf(*child);
            if (binding.isSet())
                keepReported(map.activationController, binding);
        } else if (child->hasTagName(kParameterTriggerTag)) {
            const int32_t slot = child->getIntAttribute("parm_idx");
            if (isSlot(slot))
                keepLowestSlot(map.activationParameterSlot, slot);
        } else if (child->hasTagName(kVariableTag)) {
            if (variablesSeen < sliderCount) {
                ++variablesSeen;
                const int32_t slider = child->getIntAttribute("var_num");
                const QMMidiControllerBinding binding = controllerOf(*child);
                if (slider >= 0 && slider < sliderCount) {
                    // Set even when the controller is out of range: the entry still names its
                    // slider, and a slot entry after it may rely on that.
                    variableHere = slider;
                    if (binding.isSet())
                        keepReported(map.sliders[static_cast<size_t>(slider)].controller, binding);
                }
            }
        } else if (child->hasTagName(kParameterVariableTag)) {
            if (slotsSeen < sliderCount) {
                const int32_t k = slotsSeen++;
                int32_t slider = k;
                // Presence is tested through the string, because the number alone cannot tell a
                // missing attribute from -1. A number that is present but out of range drops the
                // entry and does not fall back to the guesses below.
                if (child->getStringAttribute("var_num"))
                    slider = child->getIntAttribute("var_num");
                else if (previousVariable >= 0)
                    slider = previousVariable;
                const int32_t slot = child->getIntAttribute("parm_idx");
                if (slider >= 0 && slider < sliderCount && isSlot(slot))
                    keepLowestSlot(map.sliders[static_cast<size_t>(slider)].parameterSlot, slot);
            }
        }
        previousVariable = variableHere;
    }
    // The one place where out changes; the returns above leave it untouched.
    out = std::move(map);
    return Status::ok;
}

Status readFileText(const char* text, size_t length, int32_t sliderCount, QMRendererMidiMap& out,
                    std::string& message)
{
    return readDocument(text, length, true, sliderCount, out, message);
}

Status readSettingText(const char* text, size_t length, int32_t sliderCount, QMRendererMidiMap& out,
                       std::string& message)
{
    return readDocument(text, length, false, sliderCount, out, message);
}

Status readFile(const juce::File& file, int32_t sliderCount, QMRendererMidiMap& out, std::string& message)
{
    message.clear();
    // The size is tested before reading, so an oversized file is not loaded into memory. It is
    // tested again on the bytes read, as the file can change in between.
    if (!file.existsAsFile() || file.getSize() > kMaxFileBytes) {
        message = "The MIDI map file cannot be read.";
        return Status::unreadable;
    }
    std::vector<uint8_t> bytes;
    if (!QMPatchFile::readFile(file, bytes) || bytes.size() > static_cast<size_t>(kMaxFileBytes)) {
        message = "The MIDI map file cannot be read.";
        return Status::unreadable;
    }
    // A file of zero bytes gets this far and is reported as malformed, not as unreadable.
    return readFileText(reinterpret_cast<const char*>(bytes.data()), bytes.size(), sliderCount, out, message);
}

bool isWellFormed(const char* text, size_t length, bool singleRoot, std::string& message)
{
    message.clear();
    return WellFormedness(text, length, singleRoot, message).check();
}

} // namespace QMRendererMidiMapFile

} // namespace quillmere
