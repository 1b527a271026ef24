// The XML reader: arbitrary bytes read as a document with every lazy child expanded. The
// text written from what was read must read back to a document that writes the very same
// text, and a copy of the expanded document must write it too. That written text is a valid
// document, so every prefix of it (a file cut short) must read cleanly as well, and what the
// prefix gives must again write a text that reads back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/QMString.h"
#include "foundation/QMXmlElement.h"
#include "foundation/QMXmlTag.h"

using namespace quillmere;

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

void expand(QMXmlData& data)
{
    const int32_t count = data.getChildCount();
    for (int32_t i = 0; i < count; ++i) {
        QMSmartPtr<QMXmlElement> child = data.getChild(i);
        check(!child.isNull());
        check(std::strlen(child->getTagName()) <= static_cast<size_t>(QMXmlTag::kMaxNameLength));
        const QMXmlTag& tag = child->getTag();
        for (int32_t a = 0; a < tag.getAttributeCount(); ++a) {
            check(std::strlen(tag.getAttributeName(a)) <= static_cast<size_t>(QMXmlTag::kMaxNameLength));
            check(std::strlen(tag.getAttributeValue(a)) <= static_cast<size_t>(QMXmlTag::kMaxValueLength));
            child->getIntAttribute(tag.getAttributeName(a));
            child->getLongAttribute(tag.getAttributeName(a));
            child->getStringAttribute(tag.getAttributeName(a));
        }
        check(child->getAttributeName(tag.getAttributeCount()).isNull());
        child->getDecodedText();
        expand(*child);
    }
    check(data.getChild(count).isNull());
}

std::string textOf(const QMSmartPtr<QMString>& text)
{
    return std::string(text->getChars() == nullptr ? "" : text->getChars(), static_cast<size_t>(text->length()));
}

// Reads text, expands it and answers the text written from it; that text must be stable.
std::string readAndWrite(const std::string& text)
{
    QMXmlElement document;
    document.appendBytes(text.data(), static_cast<int32_t>(text.size()));
    expand(document);
    const std::string written = textOf(document.childrenToText());
    QMXmlElement reread(written.c_str());
    check(textOf(reread.childrenToText()) == written);
    return written;
}

// Each prefix costs a whole read, so only this many evenly spaced cuts are tried per input;
// the first cut moves with the input, so that over many inputs every position is cut.
constexpr size_t kPrefixesPerInput = 8;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    QMXmlElement document;
    document.appendBytes(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
    expand(document);
    const std::string written = textOf(document.childrenToText());
    // The writer never produces a zero byte, so the written text is a C text.
    check(std::memchr(written.data(), 0, written.size()) == nullptr);

    QMXmlElement reread(written.c_str());
    expand(reread);
    check(textOf(reread.childrenToText()) == written);

    QMSmartPtr<QMXmlElement> copy(document.clone());
    check(textOf(copy->childrenToText()) == written);

    const size_t step = written.size() / kPrefixesPerInput + 1;
    for (size_t cut = size % step; cut < written.size(); cut += step)
        readAndWrite(written.substr(0, cut));
    return 0;
}
