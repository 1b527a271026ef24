/*
 * Gives a tag to the text and children held by QMXmlData, turns typed attribute values into tag
 * text and back, and prints the tree with indentation. The setters format a value and add it to
 * the tag, while the typed getters go through one lookup that treats empty as absent. Printing
 * pulls children from the base class, which parses them from the raw text when stale, so it may
 * change the element's cached state. Replacing the tag discards its attributes, so the name has to
 * be set before they are added.
 */
#include "foundation/QMXmlElement.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace quillmere {

namespace {

constexpr const char* kTrueText = "QM_TRUE";
constexpr const char* kFalseText = "QM_FALSE";

// printf-style into a 32-byte buffer: room for any 64-bit decimal number and its sign.
struct QMShortText {
    char text[32];
};

// Returned by value, so the buffer lives until the end of the calling statement. The longest
// 64-bit number, -9223372036854775808, takes 20 characters plus the zero.
QMShortText formatShortText(const char* format, ...)
{
    QMShortText out{};
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(out.text, sizeof out.text, format, arguments);
    va_end(arguments);
    return out;
}

int64_t readNumber(const char* value)
{
    return QMString(value).toInt64();
}

// Room for another `more` bytes behind the text, grown geometrically so that writing a
// large tree piece by piece does not copy the output over and over.
void reserveMore(QMString& out, int64_t more)
{
    const int64_t needed = out.length() + more;
    if (needed <= out.getCapacity())
        return;
    const int64_t limit = std::numeric_limits<int32_t>::max() - 2;
    // With capacity 1000, length 900 and 600 more, needed is 1500 and the target 2000. Near the
    // int32 range the limit wins, even over needed.
    const int64_t target = std::min(limit, std::max(needed, int64_t{out.getCapacity()} * 2));
    out.reserve(static_cast<int32_t>(target));
}

} // namespace

QMXmlElement::QMXmlElement()
    : tag(new QMXmlTag())
{
}

QMXmlElement::QMXmlElement(const char* documentText)
    : tag(new QMXmlTag())
{
    if (documentText == nullptr)
        return;
    const int32_t count = textLength(documentText);
    // One step as large as the whole text: at most one reallocation.
    setGrowthStep(count < std::numeric_limits<int32_t>::max() ? count + 1 : count);
    appendBytes(documentText, count);
}

// The tag is copied because the reader parses every tag into one reused object.
QMXmlElement::QMXmlElement(const QMXmlTag& parsedTag)
    : tag(new QMXmlTag(parsedTag))
{
}

QMXmlElement::QMXmlElement(const QMXmlElement& other)
    : QMXmlData(other), tag(new QMXmlTag(*other.tag))
{
}

QMXmlElement::~QMXmlElement() = default;

void QMXmlElement::setTag(const char* name)
{
    // The new tag is built before the old one is destroyed, so name may point into the old tag.
    // References from getTag and pointers from getTagName end here.
    tag.reset(new QMXmlTag(name));
}

bool QMXmlElement::hasTagName(const char* text) const
{
    return text != nullptr && std::strcmp(tag->getName(), text) == 0;
}

void QMXmlElement::setStringAttribute(const char* name, const char* text)
{
    // Adding a name twice leaves the first value as the one the getters find.
    tag->addAttribute(name, text);
}

void QMXmlElement::setIntAttribute(const char* name, int32_t value)
{
    tag->addAttribute(name, formatShortText("%" PRId32, value).text);
}

void QMXmlElement::setLongAttribute(const char* name, int64_t value)
{
    tag->addAttribute(name, formatShortText("%" PRId64, value).text);
}

void QMXmlElement::setCharAttribute(const char* name, unsigned char value)
{
    // Written as a decimal number, not as a character: 'A' becomes "65".
    tag->addAttribute(name, formatShortText("%d", static_cast<int>(value)).text);
}

void QMXmlElement::setBoolAttribute(const char* name, bool value)
{
    tag->addAttribute(name, value ? kTrueText : kFalseText);
}

QMSmartPtr<QMString> QMXmlElement::getAttributeName(int32_t index) const
{
    const char* name = tag->getAttributeName(index);
    if (name == nullptr || name[0] == 0)
        return QMSmartPtr<QMString>();
    return QMSmartPtr<QMString>(new QMString(name));
}

QMSmartPtr<QMString> QMXmlElement::getAttributeValue(int32_t index) const
{
    const char* value = tag->getAttributeValue(index);
    if (value == nullptr || value[0] == 0)
        return QMSmartPtr<QMString>();
    return QMSmartPtr<QMString>(new QMString(value));
}

const char* QMXmlElement::findValue(const char* name) const
{
    const char* value = tag->findAttribute(name);
    return value == nullptr || value[0] == 0 ? nullptr : value;
}

QMSmartPtr<QMString> QMXmlElement::getStringAttribute(const char* name) const
{
    const char* value = findValue(name);
    return value == nullptr ? QMSmartPtr<QMString>() : QMSmartPtr<QMString>(new QMString(value));
}

bool QMXmlElement::getBoolAttribute(const char* name) const
{
    const char* value = findValue(name);
    return value != nullptr && std::strcmp(value, kTrueText) == 0;
}

unsigned char QMXmlElement::getCharAttribute(const char* name) const
{
    const char* value = findValue(name);
    if (value == nullptr)
        return 255;
    // 300 reads as 44, and -1 as 255, the same as an absent attribute.
    return static_cast<unsigned char>(static_cast<uint64_t>(readNumber(value)) & 0xFFu);
}

int32_t QMXmlElement::getIntAttribute(const char* name) const
{
    const char* value = findValue(name);
    if (value == nullptr)
        return -1;
    // Going through unsigned types keeps the low 32 bits: 4294967297 reads as 1. A stored -1 looks
    // like an absent attribute.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(readNumber(value))));
}

int64_t QMXmlElement::getLongAttribute(const char* name) const
{
    const char* value = findValue(name);
    return value == nullptr ? -1 : readNumber(value);
}

QMSmartPtr<QMString> QMXmlElement::toText(int32_t depth)
{
    // Summed in 64 bits, since a length near the int32 limit plus 512 would overflow.
    const int64_t reserved = std::min<int64_t>(int64_t{getLength()} + 512, std::numeric_limits<int32_t>::max() - 2);
    QMSmartPtr<QMString> out(new QMString(static_cast<int32_t>(reserved)));
    appendTextTo(*out, depth);
    return out;
}

void QMXmlElement::appendTextTo(QMString& out, int32_t depth)
{
    // A negative depth would turn into a huge size in the cast below.
    depth = std::max(depth, 0);
    // An estimate only, as indentation can exceed it; each nested call reserves again for its own
    // content.
    reserveMore(out, int64_t{getLength()} + 512);
    const std::string indent(static_cast<size_t>(depth) * 4, ' ');

    out.append(indent.c_str());
    out.append("<");
    out.append(tag->getName());
    tag->appendAttributesTo(out);
    out.append(">\n");

    const int32_t count = getChildCount();
    // The recursion ends because elements at kMaxNestingDepth report no children; their content is
    // then left out of the output.
    for (int32_t i = 0; i < count; ++i)
        getChild(i)->appendTextTo(out, depth + 1);

    out.append(indent.c_str());
    out.append("</");
    out.append(tag->getName());
    out.append(">\n");
}

} // namespace quillmere
