#include "foundation/QMXmlData.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// The tags of a text in text order, each paired with the tag that closes it, so that every
// element's content and children are found without scanning its content again.
struct QMXmlData::ReadIndex {
    struct Token {
        int32_t start;   // the '<'
        int32_t next;    // just past the '>'
        int32_t match;   // the token of the closing tag that balances this opening tag, or -1
        int32_t kind;    // QMXmlTag's kind
        bool element;    // names an element (not a declaration)
        bool finished;   // false for a tag cut off by the end of the text: always the last
    };

    std::unique_ptr<char[]> text; // a copy of the text read, zero-terminated
    int32_t length = 0;
    std::vector<Token> tokens;

    ReadIndex(const char* bytes, int32_t count);
};

// One pass over the text. Comments and CDATA sections are passed over whole and make no
// token. Only tags of one name balance each other: an opening tag is closed by the first
// closing tag of its name at which as many tags of that name have closed as opened after
// it; tags of other names are content, whatever their nesting. A stack of open tags per
// name finds exactly that closing tag for every opening tag at once.
QMXmlData::ReadIndex::ReadIndex(const char* bytes, int32_t count)
    : text(new char[static_cast<size_t>(count) + 1]), length(count)
{
    if (count > 0)
        std::memcpy(text.get(), bytes, static_cast<size_t>(count));
    text[static_cast<size_t>(count)] = 0;

    // The distinct names met, looked up without copying the name of every tag.
    std::deque<std::string> names;
    std::unordered_map<std::string_view, int32_t> nameIds;
    std::vector<std::vector<int32_t>> openByName;
    QMXmlTag tag;
    int32_t position = 0;
    while (position < length) {
        position = nextTagStart(text.get(), length, position);
        if (position >= length)
            break;
        const int32_t sectionEnd = skipSection(text.get(), length, position);
        if (sectionEnd >= 0) {
            position = sectionEnd;
            continue;
        }
        const int32_t tagEnd = tag.parseTagHead(text.get(), length, position);
        if (tagEnd == 0) {
            // Nothing after a tag that the text cuts off can be read.
            tokens.push_back(Token{position, length, -1, tag.getKind(), false, false});
            break;
        }
        const int32_t self = static_cast<int32_t>(tokens.size());
        tokens.push_back(Token{position, tagEnd + 1, -1, tag.getKind(), namesElement(tag), true});
        // Scanning resumes after the whole tag, so a '<' inside a name or value is never
        // taken for the start of another tag.
        position = tagEnd + 1;
        if (tag.getKind() == QMXmlTag::kEmpty)
            continue; // neither opens nor closes anything
        auto named = nameIds.find(std::string_view(tag.getName()));
        if (named == nameIds.end()) {
            names.emplace_back(tag.getName());
            named = nameIds.emplace(std::string_view(names.back()), static_cast<int32_t>(openByName.size())).first;
            openByName.emplace_back();
        }
        std::vector<int32_t>& open = openByName[static_cast<size_t>(named->second)];
        if (tag.getKind() == QMXmlTag::kOpening) {
            open.push_back(self);
        } else if (!open.empty()) {
            tokens[static_cast<size_t>(open.back())].match = self;
            open.pop_back();
        }
    }
}

QMXmlData::QMXmlData()
    : capacity(kInitialCapacity)
{
}

QMXmlData::QMXmlData(const QMXmlData& other)
    : QMObject(other),
      length(other.length),
      capacity(other.capacity),
      childrenStale(other.childrenStale),
      nestingLevel(other.nestingLevel),
      source(other.source),
      sourceStart(other.sourceStart),
      firstToken(other.firstToken),
      endToken(other.endToken)
{
    // Content still in the index stays there, shared; a text of its own is copied.
    if (other.text != nullptr) {
        text = new char[static_cast<size_t>(capacity)];
        std::memcpy(text, other.text, static_cast<size_t>(other.length) + 1);
    }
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

const char* QMXmlData::ownText() const
{
    if (text == nullptr) {
        char* made = new char[static_cast<size_t>(capacity)];
        if (length > 0)
            std::memcpy(made, source->text.get() + sourceStart, static_cast<size_t>(length));
        made[length] = 0;
        text = made;
    }
    return text;
}

const char* QMXmlData::textBytes() const
{
    if (text != nullptr)
        return text;
    return length > 0 ? source->text.get() + sourceStart : "";
}

void QMXmlData::reserveFor(int32_t count)
{
    const int64_t needed = static_cast<int64_t>(length) + count + 1;
    if (needed > kMaxCapacity)
        throw std::length_error("QMXmlData: text too long");
    if (needed <= capacity) {
        ownText();
        return;
    }
    // Whole growth steps, as many as the bytes need: the same size that appending them
    // one at a time would reach, in one allocation.
    const int64_t steps = (needed - capacity + growthStep - 1) / growthStep;
    const int64_t grownCapacity = std::min(kMaxCapacity, capacity + steps * growthStep);
    char* grown = new char[static_cast<size_t>(grownCapacity)];
    if (length > 0)
        std::memcpy(grown, textBytes(), static_cast<size_t>(length));
    grown[length] = 0;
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
    source.reset();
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
    ownText();
    // Bytes out of the shared index (another element's content) must outlive letting go of it.
    const std::shared_ptr<const ReadIndex> keep = std::move(source);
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
    const char* bytes = textBytes();
    int32_t run = 0;
    int32_t i = 0;
    while (i < length) {
        // Only an ampersand can start a reference; the bytes up to it are taken in one run.
        const void* found = std::memchr(bytes + i, '&', static_cast<size_t>(length - i));
        if (found == nullptr)
            break;
        i = static_cast<int32_t>(static_cast<const char*>(found) - bytes);
        char byte = 0;
        const int32_t entityLength = QMXmlTag::matchEntity(bytes, length, i, &byte);
        if (entityLength == 0) {
            ++i;
            continue;
        }
        out->appendBytes(bytes + run, i - run);
        out->appendBytes(&byte, 1);
        i += entityLength;
        run = i;
    }
    out->appendBytes(bytes + run, length - run);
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
    QMSmartPtr<QMXmlElement> written = element;
    const std::string tabs(static_cast<size_t>(std::max(depth, 0)), '\t');

    QMString startTag;
    startTag.append(tabs.c_str());
    startTag.append("<");
    startTag.append(written->getTagName());
    written->getTag().appendAttributesTo(startTag);
    startTag.append(">\n");
    appendBytes(startTag.getChars(), startTag.length());

    setGrowthStep(written->getLength());
    appendBytes(written->textBytes(), written->getLength());

    QMString endTag;
    endTag.append(tabs.c_str());
    endTag.append("</");
    endTag.append(written->getTagName());
    endTag.append(">\n");
    appendBytes(endTag.getChars(), endTag.length());
}

void QMXmlData::parseChildren()
{
    children.clear();
    childrenStale = false;
    if (nestingLevel >= kMaxNestingDepth)
        return;
    if (!source) {
        // A text of its own: index it once; the children read from it share the index.
        source = std::make_shared<const ReadIndex>(textBytes(), length);
        sourceStart = 0;
        firstToken = 0;
        endToken = static_cast<int32_t>(source->tokens.size());
    }
    readChildrenFromIndex();
}

void QMXmlData::readChildrenFromIndex()
{
    const std::vector<ReadIndex::Token>& tokens = source->tokens;
    const int32_t contentEnd = sourceStart + length;
    QMXmlTag tag;
    int32_t t = firstToken;
    while (t < endToken) {
        const ReadIndex::Token& token = tokens[static_cast<size_t>(t)];
        if (!token.finished)
            break; // a tag cut off by the end of the text: nothing more can be read
        if (!token.element || token.kind == QMXmlTag::kClosing) {
            ++t; // closing tags that reach this level close nothing
            continue;
        }
        tag.parseTag(source->text.get(), source->length, token.start);
        QMSmartPtr<QMXmlElement> child(new QMXmlElement(tag));
        QMXmlData& data = *child;
        data.nestingLevel = nestingLevel + 1;
        children.add(child);
        if (token.kind == QMXmlTag::kEmpty) {
            ++t;
            continue;
        }

        // The content runs to the closing tag paired with this one, when that lies inside
        // this text; otherwise to the end of this text. Either way the child's tags are
        // passed over in one step: each tag is looked at by one level only.
        const bool closed = token.match >= 0 && token.match < endToken;
        const int32_t end = closed ? tokens[static_cast<size_t>(token.match)].start : contentEnd;
        const int32_t contentLength = end - token.next;
        data.source = source;
        data.sourceStart = token.next;
        data.firstToken = t + 1;
        data.endToken = closed ? token.match : endToken;
        data.length = contentLength;
        // The buffer it gets when its text is copied out: one step of the content's own
        // size, taking it in one allocation without reserving the rest of the document.
        data.setGrowthStep(contentLength);
        if (contentLength + int64_t{1} > data.capacity)
            data.capacity = static_cast<int32_t>(std::min(kMaxCapacity, int64_t{data.capacity} + data.growthStep));
        t = closed ? token.match + 1 : endToken;
    }
}

} // namespace quillmere
