#pragma once
// One XML element: a tag and, as its text, the element's content (every byte between its
// start tag and its end tag, nested elements included). An element made from a whole
// text is a document whose children are the text's top-level elements.
// Used by one thread at a time; reading and writing allocate, so none of this belongs on
// the audio thread.
//
// A document is built bottom-up: name each element with setTag, add attributes, write
// each finished child into its parent with writeElement, write the top-level elements
// into an empty root and take the file text with the root's childrenToText.

#include <cstdint>
#include <memory>

#include "foundation/QMSmartPtr.h"
#include "foundation/QMString.h"
#include "foundation/QMXmlData.h"
#include "foundation/QMXmlTag.h"

namespace quillmere {

class QMXmlElement : public QMXmlData {
public:
    static constexpr int32_t kTypeId = 0xC00014;

    // Empty text, a tag with the empty name and no attributes.
    QMXmlElement();
    // A document: the text (null counts as empty) taken whole in one allocation, an empty tag.
    explicit QMXmlElement(const char* documentText);
    // A copy of the tag and an empty text; the reader makes its children this way.
    explicit QMXmlElement(const QMXmlTag& parsedTag);
    QMXmlElement(const QMXmlElement& other);
    QMXmlElement& operator=(const QMXmlElement&) = delete;
    ~QMXmlElement() override;

    QMXmlElement* clone() const override { return new QMXmlElement(*this); }
    const char* getClassName() const override { return "QMXmlElement"; }
    int32_t getTypeId() const override { return kTypeId; }

    // A new tag with that name, kind 0 and no attributes. A name that is to be read back
    // is not empty, holds no blank or '>' and does not begin with '<', '/', '?' or '!';
    // an attribute name holds no blank, '=' or '>' and does not begin with '/' or a tab.
    void setTag(const char* name);
    const QMXmlTag& getTag() const { return *tag; }
    const char* getTagName() const { return tag->getName(); }
    // False for null.
    bool hasTagName(const char* text) const;

    // Each setter adds an attribute (see QMXmlTag::addAttribute); nothing is replaced.
    void setStringAttribute(const char* name, const char* text);
    void setIntAttribute(const char* name, int32_t value);
    void setLongAttribute(const char* name, int64_t value);
    void setCharAttribute(const char* name, unsigned char value);
    // Stored as "QM_TRUE" or "QM_FALSE".
    void setBoolAttribute(const char* name, bool value);

    // The index-th name or value, or empty when the index is out of range or the text is empty.
    QMSmartPtr<QMString> getAttributeName(int32_t index) const;
    QMSmartPtr<QMString> getAttributeValue(int32_t index) const;

    // The getters read the first attribute with that exact name; an empty value counts as
    // absent. Numbers follow QMString::toInt64: leading blanks and tabs, an optional
    // '-', then digits to the end; anything else reads as 0.
    // Empty when absent.
    QMSmartPtr<QMString> getStringAttribute(const char* name) const;
    // True only for the exact text "QM_TRUE".
    bool getBoolAttribute(const char* name) const;
    // The low 8 bits of the number; 255 when absent.
    unsigned char getCharAttribute(const char* name) const;
    // The low 32 bits of the number; -1 when absent.
    int32_t getIntAttribute(const char* name) const;
    // The whole 64-bit number; -1 when absent.
    int64_t getLongAttribute(const char* name) const;

    // The element and its children, indented by 4 blanks per level from depth, each line
    // ending in a line feed. Text outside child elements is not written; an element
    // without children still gets an opening and a closing tag.
    QMSmartPtr<QMString> toText(int32_t depth);
    // The same text, appended to out.
    void appendTextTo(QMString& out, int32_t depth);

private:
    // The value of the first attribute called name, or null when absent or empty.
    const char* findValue(const char* name) const;

    std::unique_ptr<QMXmlTag> tag;
};

} // namespace quillmere
