// The XML reader: arbitrary bytes read as a document with every lazy child expanded. The
// text written from what was read must read back to a document that writes the very same
// text, and a copy of the expanded document must write it too.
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
    return 0;
}
