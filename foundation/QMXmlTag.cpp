/*
 * Holds one XML tag as a fixed name array, a kind and one packed byte buffer of attributes, and
 * converts it from and to text. Reading goes through readTag, a byte-driven state machine that
 * decodes references with matchEntity and passes finished pairs to storeAttribute, the same
 * routine addAttribute ends in. Lookups walk the buffer from its start, stepping over
 * zero-terminated texts, so attributesSize, attributeCount and the bytes must change together.
 * Writing takes the same walk in appendAttributesTo and sends values through escapeText, whose
 * references readTag turns back into the original bytes.
 */
#include "foundation/QMXmlTag.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "foundation/QMString.h"

namespace quillmere {

namespace {

// States of the tag reader.
enum class TagState { start, kind, name, betweenAttributes, attributeName, beforeEquals, beforeValue, value };

// length leaves out the terminating zero, since the text is compared inside a longer input where
// no zero follows.
struct Entity {
    const char* text;
    int32_t length;
    char byte;
};

// No entry is the beginning of another, so the order of the table does not affect which one
// matches. The apostrophe is recognised on reading, though escapeText leaves it plain: written
// values stand in double quotes.
constexpr Entity kEntities[] = {
    {"&quot;", 6, '"'}, {"&apos;", 6, '\''}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&amp;", 5, '&'},
};

int32_t boundedLength(const char* text, int32_t limit)
{
    // Taking null as length 0 is what lets setName and addAttribute accept it; their copies are
    // skipped at length 0, so the null pointer is never read.
    if (text == nullptr)
        return 0;
    // Never looks further than the limit, so a long text is cut without being measured.
    return static_cast<int32_t>(strnlen(text, static_cast<size_t>(limit)));
}

} // namespace

QMXmlTag::QMXmlTag()
{
    // The array has no default initialiser, unlike the other members, so it has to be terminated
    // here.
    name[0] = 0;
}

QMXmlTag::QMXmlTag(const char* text)
{
    setName(text);
}

QMXmlTag::QMXmlTag(const QMXmlTag& other)
    : kind(other.kind)
{
    std::memcpy(name, other.name, sizeof name);
    // Each stored attribute takes at least its two zero bytes, so size 0 also means count 0 and
    // the defaults already fit. The copy gets a buffer of exactly the used size; its next addition
    // has to grow it.
    if (other.attributesSize > 0) {
        attributes = new char[static_cast<size_t>(other.attributesSize)];
        std::memcpy(attributes, other.attributes, static_cast<size_t>(other.attributesSize));
        attributesSize = other.attributesSize;
        attributesCapacity = other.attributesSize;
        attributeCount = other.attributeCount;
    }
}

QMXmlTag& QMXmlTag::operator=(const QMXmlTag& other)
{
    if (this != &other) {
        // The allocation happens in this copy, before the target is touched, so a failing one
        // leaves the target as it was. After the swaps the copy's destructor frees the old buffer.
        QMXmlTag copy(other);
        std::memcpy(name, copy.name, sizeof name);
        kind = copy.kind;
        std::swap(attributes, copy.attributes);
        std::swap(attributeCount, copy.attributeCount);
        std::swap(attributesSize, copy.attributesSize);
        std::swap(attributesCapacity, copy.attributesCapacity);
    }
    return *this;
}

QMXmlTag::~QMXmlTag()
{
    delete[] attributes;
}

void QMXmlTag::setName(const char* text)
{
    // The length is at most 63 and the array has 64 bytes, so the terminating zero has room even
    // after a cut.
    const int32_t length = boundedLength(text, kMaxNameLength);
    if (length > 0)
        std::memcpy(name, text, static_cast<size_t>(length));
    name[length] = 0;
}

void QMXmlTag::addAttribute(const char* attributeName, const char* value)
{
    if (attributeName == nullptr)
        return;
    storeAttribute(attributeName, boundedLength(attributeName, kMaxNameLength), value,
                   boundedLength(value, kMaxValueLength));
}

void QMXmlTag::storeAttribute(const char* attributeName, int32_t nameLength, const char* value, int32_t valueLength)
{
    // The 2 counts the zeros behind name and value: "id" with "7" needs 2 + 1 + 2 = 5 bytes. The
    // sum is made in 64 bits so that it cannot wrap before the limit check, which throws before
    // anything has changed.
    const int64_t needed = static_cast<int64_t>(attributesSize) + nameLength + valueLength + 2;
    if (needed > std::numeric_limits<int32_t>::max())
        throw std::length_error("QMXmlTag: too many attributes");
    if (needed > attributesCapacity) {
        const int64_t doubled = static_cast<int64_t>(attributesCapacity) * 2;
        // A first attribute gets 64 bytes; with 60 of them used and 70 needed, the next capacity
        // is 128. Clamping to the int32 maximum never goes below needed, which was checked against
        // the same maximum.
        const int64_t capacity = std::min<int64_t>(std::max<int64_t>({needed, doubled, 64}),
                                                   std::numeric_limits<int32_t>::max());
        // Allocated before the old buffer is freed, so a throwing new leaves the tag intact. Once
        // the buffer is replaced, pointers handed out earlier by the getters are no longer valid.
        char* grown = new char[static_cast<size_t>(capacity)];
        if (attributesSize > 0)
            std::memcpy(grown, attributes, static_cast<size_t>(attributesSize));
        delete[] attributes;
        attributes = grown;
        attributesCapacity = static_cast<int32_t>(capacity);
    }
    char* out = attributes + attributesSize;
    if (nameLength > 0)
        std::memcpy(out, attributeName, static_cast<size_t>(nameLength));
    out[nameLength] = 0;
    out += nameLength + 1;
    if (valueLength > 0)
        std::memcpy(out, value, static_cast<size_t>(valueLength));
    out[valueLength] = 0;
    attributesSize = static_cast<int32_t>(needed);
    ++attributeCount;
}

void QMXmlTag::clearAttributes()
{
    // The capacity goes too, so the next attribute allocates anew.
    delete[] attributes;
    attributes = nullptr;
    attributeCount = 0;
    attributesSize = 0;
    attributesCapacity = 0;
}

int32_t QMXmlTag::findEntry(int32_t index) const
{
    if (index < 0 || index >= attributeCount)
        return -1;
    // With a="xy" followed by b="", entry 1 starts at 2 + 3 = 5. Each call walks from the front,
    // so loops over the whole tag, as in appendAttributesTo, keep their own position instead.
    int32_t position = 0;
    for (int32_t i = 0; i < index; ++i) {
        position += static_cast<int32_t>(std::strlen(attributes + position)) + 1; // the name
        position += static_cast<int32_t>(std::strlen(attributes + position)) + 1; // the value
    }
    return position;
}

const char* QMXmlTag::getAttributeName(int32_t index) const
{
    const int32_t position = findEntry(index);
    return position < 0 ? nullptr : attributes + position;
}

const char* QMXmlTag::getAttributeValue(int32_t index) const
{
    const int32_t position = findEntry(index);
    if (position < 0)
        return nullptr;
    return attributes + position + std::strlen(attributes + position) + 1;
}

const char* QMXmlTag::findAttribute(const char* attributeName) const
{
    if (attributeName == nullptr)
        return nullptr;
    int32_t position = 0;
    // Walks the entries once and stops at the first match, so of repeated names the earliest added
    // wins.
    for (int32_t i = 0; i < attributeCount; ++i) {
        const char* entryName = attributes + position;
        const size_t nameLength = std::strlen(entryName);
        const char* value = entryName + nameLength + 1;
        if (std::strcmp(entryName, attributeName) == 0)
            return value;
        position += static_cast<int32_t>(nameLength + 1 + std::strlen(value) + 1);
    }
    return nullptr;
}

int32_t QMXmlTag::parseTag(const char* text, int32_t length, int32_t position)
{
    return readTag(text, length, position, true);
}

int32_t QMXmlTag::parseTagHead(const char* text, int32_t length, int32_t position)
{
    return readTag(text, length, position, false);
}

int32_t QMXmlTag::readTag(const char* text, int32_t length, int32_t position, bool withAttributes)
{
    // Resetting comes before the argument check, so a refused call also leaves an empty tag rather
    // than the previous one.
    kind = kEmpty;
    clearAttributes();
    name[0] = 0;
    if (text == nullptr || position < 0)
        return 0;

    // These two are not zero-terminated; their lengths travel with them to storeAttribute.
    char attributeName[kMaxNameLength + 1];
    char value[kMaxValueLength + 1];
    int32_t nameLength = 0;
    int32_t attributeNameLength = 0;
    int32_t valueLength = 0;
    TagState state = TagState::start;

    for (int32_t i = position; i < length; ++i) {
        const char c = text[i];
        // Tested before the state, so a '>' ends the tag even inside a quoted value, and an
        // attribute still unfinished is dropped. Written values keep clear of this because
        // escapeText turns '>' into "&gt;".
        if (c == '>')
            return i; // the name is kept zero-terminated as it grows
        if (c == 0)
            continue;
        switch (state) {
        case TagState::start:
            if (c == ' ' || c == '<')
                break;
            state = TagState::kind;
            [[fallthrough]];
        case TagState::kind:
            // Set before the byte is looked at, so just one leading '/' marks a closing tag;
            // anything after it belongs to the name.
            state = TagState::name;
            if (c == '/') {
                kind = kClosing;
                break;
            }
            kind = kOpening;
            [[fallthrough]];
        case TagState::name:
            if (c == ' ') {
                state = TagState::betweenAttributes;
            } else if (nameLength < kMaxNameLength) {
                // Bytes past the limit are dropped while the scan goes on, so a long name does not
                // disturb what follows it.
                name[nameLength++] = c;
                name[nameLength] = 0;
            }
            break;
        case TagState::betweenAttributes:
            if (c == ' ' || c == '\t')
                break;
            if (c == '/') {
                // Marks an empty-element tag, and is no part of a following attribute name:
                // written opening tags must never read back as empty ones. A closing tag
                // stays a closing tag.
                if (kind != kClosing)
                    kind = kEmpty;
                break;
            }
            state = TagState::attributeName;
            [[fallthrough]];
        case TagState::attributeName:
            if (c == ' ')
                state = TagState::beforeEquals;
            else if (c == '=')
                state = TagState::beforeValue;
            else if (attributeNameLength < kMaxNameLength)
                attributeName[attributeNameLength++] = c;
            break;
        case TagState::beforeEquals:
            if (c == '=')
                state = TagState::beforeValue;
            break;
        case TagState::beforeValue:
            if (c == '"' || c == '/')
                state = TagState::value;
            break;
        case TagState::value:
            // Both lengths are reset even when nothing is stored. The head-only reading runs
            // through the same states, so that a '/' inside a value, as in b="/", is not taken for
            // the empty-element mark.
            if (c == '"') {
                if (withAttributes)
                    storeAttribute(attributeName, attributeNameLength, value, valueLength);
                attributeNameLength = 0;
                valueLength = 0;
                state = TagState::betweenAttributes;
                break;
            }
            if (withAttributes) {
                // No reference holds a '>' or a double quote: skipping one never passes
                // the end of the value or of the tag.
                char byte = c;
                // For "&lt;" the index moves on by 3 and the loop adds the last step. Decoding
                // happens once: "&amp;lt;" gives "&lt;". An unknown reference keeps its '&' as a
                // plain byte, and the value limit counts decoded bytes.
                const int32_t entityLength = c == '&' ? matchEntity(text, length, i, &byte) : 0;
                if (entityLength > 0)
                    i += entityLength - 1;
                if (valueLength < kMaxValueLength)
                    value[valueLength++] = byte;
            }
            break;
        }
    }
    // The text ended inside the tag; the kind, name and attributes read so far remain set.
    return 0;
}

void QMXmlTag::appendAttributesTo(QMString& out) const
{
    int32_t position = 0;
    for (int32_t i = 0; i < attributeCount; ++i) {
        const char* entryName = attributes + position;
        const size_t nameLength = std::strlen(entryName);
        const char* value = entryName + nameLength + 1;
        position += static_cast<int32_t>(nameLength + 1 + std::strlen(value) + 1);
        out.append(" ");
        out.append(entryName);
        out.append("=\"");
        escapeText(out, value);
        out.append("\"");
    }
}

void QMXmlTag::escapeText(QMString& out, const char* text)
{
    if (text == nullptr)
        return;
    const char* run = text;
    // The loop has no end condition because the terminating zero must also flush the last run. For
    // "a<b" it appends "a", then "&lt;", then "b" on reaching the zero.
    for (const char* p = text;; ++p) {
        const char c = *p;
        const char* reference = nullptr;
        switch (c) {
        case '"': reference = "&quot;"; break;
        case '<': reference = "&lt;"; break;
        case '>': reference = "&gt;"; break;
        case '&': reference = "&amp;"; break;
        default: break;
        }
        if (reference == nullptr && c != 0)
            continue;
        // Plain bytes go over in runs rather than one at a time.
        if (p > run)
            out.appendBytes(run, static_cast<int32_t>(p - run));
        if (c == 0)
            return;
        out.append(reference);
        run = p + 1;
    }
}

int32_t QMXmlTag::matchEntity(const char* text, int32_t length, int32_t position, char* decoded)
{
    if (text == nullptr || position < 0 || position >= length || text[position] != '&')
        return 0;
    const int32_t available = length - position;
    for (const Entity& entity : kEntities) {
        // The length test comes first, so a reference cut off by the end of the text is refused
        // without reading beyond it. decoded is written on a match alone; readTag relies on that
        // by presetting its byte.
        if (entity.length <= available && std::memcmp(text + position, entity.text, static_cast<size_t>(entity.length)) == 0) {
            if (decoded != nullptr)
                *decoded = entity.byte;
            return entity.length;
        }
    }
    return 0;
}

} // namespace quillmere
