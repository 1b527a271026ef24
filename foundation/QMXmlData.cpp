#include "foundation/QMXmlData.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "foundation/QMXmlElement.h"
#include "foundation/QMXmlTag.h"

namespace quillmere {

namespace {

constexpr int64_t kMaxCapacity = std::numeric_limits<int32_t>::max();

bool startsWith(const char* text, int32_t length, int32_t position, const char* prefix, int32_t prefixLength)
{
    return length - position >= prefixLength && std::memcmp(text + position, prefix, static_cast<size_t>(prefixLength)) == 0;
}

// Position just past the first terminator at or after from, or length when there is none.
int32_t skipPast(const char* text, int32_t length, int32_t from, const char* terminator, int32_t terminatorLength)
{
    if (from >= length)
        return length;
    const char* found = std::search(text + from, text + length, terminator, terminator + terminatorLength);
    return found == text + length ? length : static_cast<int32_t>(found - text) + terminatorLength;
}

// When a comment or a CDATA section starts at position, the position just past its end
// (or the end of the text when it is not closed); otherwise -1. Both are passed over
// whole, since either may hold '<' and '>' that belong to no tag.
int32_t skipSection(const char* text, int32_t length, int32_t position)
{
    if (startsWith(text, length, position, "<!--", 4))
        return skipPast(text, length, position + 4, "-->", 3);
    if (startsWith(text, length, position, "<![CDATA[", 9))
        return skipPast(text, length, position + 9, "]]>", 3);
    return -1;
}

// Declarations ("?xml" and other processing instructions, "!DOCTYPE" and the like) are
// read as tags but make no elements and count for no nesting.
bool namesElement(const QMXmlTag& tag)
{
    const char first = tag.getName()[0];
    return first != '?' && first != '!';
}

// Position of the next '<' at or after from, or length.
int32_t nextTagStart(const char* text, int32_t length, int32_t from)
{
    if (from >= length)
        return length;
    const void* found = std::memchr(text + from, '<', static_cast<size_t>(length - from));
    return found == nullptr ? length : static_cast<int32_t>(static_cast<const char*>(found) - text);
}

} // namespace

QMXmlData::QMXmlData()
    : text(new char[kInitialCapacity]), capacity(kInitialCapacity)
{
    text[0] = 0;
}

QMXmlData::QMXmlData(const QMXmlData& other)
    : QMObject(other),
      text(new char[static_cast<size_t>(other.capacity)]),
      length(other.length),
      capacity(other.capacity),
      childrenStale(other.childrenStale),
      nestingLevel(other.nestingLevel)
{
    std::memcpy(text, other.text, static_cast<size_t>(other.length) + 1);
    if (!childrenStale) {
        children.reserve(other.children.count());
        for (const QMSmartPtr<QMXmlElement>& child : other.children)
            children.add(QMSmartPtr<QMXmlElement>(child->clone()));
    }
}

QMXmlData::~QMXmlData()
{
    delete[] text;
}

void QMXmlData::reserveFor(int32_t count)
{
    const int64_t needed = static_cast<int64_t>(length) + count + 1;
    if (needed > kMaxCapacity)
        throw std::length_error("QMXmlData: text too long");
    if (needed <= capacity)
        return;
    // Whole growth steps, as many as the bytes need: the same size that appending them
    // one at a time would reach, in one allocation.
    const int64_t steps = (needed - capacity + growthStep - 1) / growthStep;
    const int64_t grownCapacity = std::min(kMaxCapacity, capacity + steps * growthStep);
    char* grown = new char[static_cast<size_t>(grownCapacity)];
    std::memcpy(grown, text, static_cast<size_t>(length) + 1);
    delete[] text;
    text = grown;
    capacity = static_cast<int32_t>(grownCapacity);
}

void QMXmlData::appendChar(char c)
{
    reserveFor(1);
    text[length++] = c;
    text[length] = 0;
    childrenStale = true;
}

void QMXmlData::appendText(const char* more)
{
    if (more != nullptr)
        appendBytes(more, textLength(more));
}

void QMXmlData::appendBytes(const char* bytes, int32_t count)
{
    if (bytes == nullptr || count <= 0)
        return;
    // Bytes out of this very text must be found again after the buffer moves.
    const std::less<const char*> before;
    const bool ownBytes = !before(bytes, text) && before(bytes, text + capacity);
    const int64_t offset = ownBytes ? bytes - text : 0;
    reserveFor(count);
    if (ownBytes)
        bytes = text + offset;
    std::memmove(text + length, bytes, static_cast<size_t>(count));
    length += count;
    text[length] = 0;
    childrenStale = true;
}

void QMXmlData::appendString(const QMSmartPtr<QMString>& more)
{
    if (more)
        appendBytes(more->getChars(), more->length());
}

void QMXmlData::appendEscapedText(const char* more)
{
    if (more == nullptr)
        return;
    QMString escaped;
    QMXmlTag::escapeText(escaped, more);
    appendBytes(escaped.getChars(), escaped.length());
}

void QMXmlData::setGrowthStep(int32_t n)
{
    growthStep = std::max(kMinGrowthStep, n);
}

QMSmartPtr<QMString> QMXmlData::getDecodedText() const
{
    QMSmartPtr<QMString> out(new QMString(std::max(length, 1)));
    int32_t run = 0;
    for (int32_t i = 0; i < length; ++i) {
        char byte = 0;
        const int32_t entityLength = text[i] == '&' ? QMXmlTag::matchEntity(text, length, i, &byte) : 0;
        if (entityLength == 0)
            continue;
        out->appendBytes(text + run, i - run);
        out->appendBytes(&byte, 1);
        i += entityLength - 1;
        run = i + 1;
    }
    out->appendBytes(text + run, length - run);
    return out;
}

int32_t QMXmlData::getChildCount()
{
    if (childrenStale)
        parseChildren();
    return children.count();
}

QMSmartPtr<QMXmlElement> QMXmlData::getChild(int32_t index)
{
    if (index < 0 || index >= getChildCount())
        return QMSmartPtr<QMXmlElement>();
    return children[index];
}

int32_t QMXmlData::countNamedChildren(const char* name)
{
    const int32_t count = getChildCount();
    int32_t named = 0;
    for (int32_t i = 0; i < count; ++i)
        if (children[i]->hasTagName(name))
            ++named;
    return named;
}

QMSmartPtr<QMXmlElement> QMXmlData::getNamedChild(const char* name, int32_t index)
{
    const int32_t count = getChildCount();
    for (int32_t i = 0; i < count && index >= 0; ++i) {
        if (!children[i]->hasTagName(name))
            continue;
        if (index == 0)
            return children[i];
        --index;
    }
    return QMSmartPtr<QMXmlElement>();
}

QMSmartPtr<QMXmlElement> QMXmlData::getFirstNamedChild(const char* name)
{
    return getNamedChild(name, 0);
}

QMSmartPtr<QMString> QMXmlData::childrenToText()
{
    const int32_t count = getChildCount();
    QMSmartPtr<QMString> out(new QMString(static_cast<int32_t>(std::min<int64_t>(kMaxCapacity - 1, int64_t{length} + 512))));
    for (int32_t i = 0; i < count; ++i)
        children[i]->appendTextTo(*out, 0);
    return out;
}

void QMXmlData::writeElement(int32_t depth, const QMSmartPtr<QMXmlElement>& element)
{
    if (!element)
        return;
    // Held for the whole call, so writing an element into its own parent chain is safe.
    QMSmartPtr<QMXmlElement> source = element;
    const std::string tabs(static_cast<size_t>(std::max(depth, 0)), '\t');

    QMString startTag;
    startTag.append(tabs.c_str());
    startTag.append("<");
    startTag.append(source->getTagName());
    source->getTag().appendAttributesTo(startTag);
    startTag.append(">\n");
    appendBytes(startTag.getChars(), startTag.length());

    setGrowthStep(source->getLength());
    appendBytes(source->getText(), source->getLength());

    QMString endTag;
    endTag.append(tabs.c_str());
    endTag.append("</");
    endTag.append(source->getTagName());
    endTag.append(">\n");
    appendBytes(endTag.getChars(), endTag.length());
}

void QMXmlData::parseChildren()
{
    children.clear();
    childrenStale = false;
    if (nestingLevel >= kMaxNestingDepth)
        return;

    QMXmlTag tag;
    QMXmlTag inner;
    int32_t position = 0;
    while (position < length) {
        // Outside an element only tags matter; text between them is passed over.
        position = nextTagStart(text, length, position);
        if (position >= length)
            break;
        const int32_t sectionEnd = skipSection(text, length, position);
        if (sectionEnd >= 0) {
            position = sectionEnd;
            continue;
        }
        const int32_t tagEnd = tag.parseTag(text, length, position);
        if (tagEnd == 0)
            break; // a tag cut off by the end of the text: nothing more can be read
        // Scanning resumes after the whole tag, so a '<' inside a name or value is never
        // taken for the start of another tag.
        position = tagEnd + 1;
        if (!namesElement(tag) || tag.getKind() == QMXmlTag::kClosing)
            continue; // closing tags that reach this level close nothing

        QMSmartPtr<QMXmlElement> child(new QMXmlElement(tag));
        static_cast<QMXmlData&>(*child).nestingLevel = nestingLevel + 1;
        children.add(child);
        if (tag.getKind() == QMXmlTag::kEmpty)
            continue;

        // Inside the element: its content runs to the closing tag of its name that
        // balances the opening and closing tags of that name met on the way. Tags of other
        // names are content; they are balanced when the child reads its own children, so
        // a stray or missing closing tag of another name cannot move this element's end.
        const int32_t contentStart = position;
        int32_t contentEnd = length;
        int32_t open = 1;
        while (position < length) {
            position = nextTagStart(text, length, position);
            if (position >= length)
                break;
            const int32_t innerSectionEnd = skipSection(text, length, position);
            if (innerSectionEnd >= 0) {
                position = innerSectionEnd;
                continue;
            }
            const int32_t innerStart = position;
            const int32_t innerEnd = inner.parseTag(text, length, position);
            if (innerEnd == 0) {
                position = length; // the unfinished tag stays part of the content
                break;
            }
            position = innerEnd + 1;
            if (std::strcmp(inner.getName(), tag.getName()) != 0)
                continue;
            if (inner.getKind() == QMXmlTag::kOpening) {
                ++open;
            } else if (inner.getKind() == QMXmlTag::kClosing && --open == 0) {
                contentEnd = innerStart;
                break;
            }
        }
        // The content is known whole before it is copied, so one step of its own size
        // takes it in one allocation without reserving the rest of the document.
        const int32_t contentLength = contentEnd - contentStart;
        child->setGrowthStep(contentLength);
        child->appendBytes(text + contentStart, contentLength);
    }
}

} // namespace quillmere
