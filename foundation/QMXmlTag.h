#pragma once
// One XML tag: a name, a kind (opening, closing or empty-element) and its attributes in
// the order they were added. The XML classes are used by one thread at a time; reading
// and writing allocate, so none of this belongs on the audio thread.

#include <cstdint>

namespace quillmere {

class QMString;

class QMXmlTag {
public:
    static constexpr int32_t kOpening = 1;
    static constexpr int32_t kClosing = -1;
    // Also the kind of every tag made by the program.
    static constexpr int32_t kEmpty = 0;

    // Names (tag and attribute) and values are kept to these lengths, on reading and on
    // adding alike, so that what is stored is exactly what reads back from written text.
    static constexpr int32_t kMaxNameLength = 63;
    static constexpr int32_t kMaxValueLength = 4095;

    QMXmlTag();
    // A tag of kind 0 with that name (cut to kMaxNameLength); null gives the empty name.
    explicit QMXmlTag(const char* name);
    QMXmlTag(const QMXmlTag& other);
    QMXmlTag& operator=(const QMXmlTag& other);
    virtual ~QMXmlTag();

    const char* getName() const { return name; }
    void setName(const char* text);
    int32_t getKind() const { return kind; }
    void setKind(int32_t newKind) { kind = newKind; }

    int32_t getAttributeCount() const { return attributeCount; }
    // Bytes used in the attribute buffer: every name and value with a zero byte behind it.
    int32_t getAttributesSize() const { return attributesSize; }

    // Appends the pair (a null value counts as empty); names may repeat and nothing is
    // replaced. A null name adds nothing. Name and value are cut to the limits above.
    void addAttribute(const char* attributeName, const char* value);
    void clearAttributes();
    // The index-th name or value, or null when index is not below the count.
    const char* getAttributeName(int32_t index) const;
    const char* getAttributeValue(int32_t index) const;
    // The value of the first attribute called attributeName, or null when there is none.
    const char* findAttribute(const char* attributeName) const;

    // Reads the tag whose '<' stands at position in the length bytes of text and answers
    // the position of the '>' that ends it, or 0 when the text ends first. Kind, name and
    // attributes are all set afresh, so a tag without name bytes has the empty name.
    // Every read is checked against length; zero bytes inside a tag are ignored, since
    // names and values are stored as zero-terminated texts.
    int32_t parseTag(const char* text, int32_t length, int32_t position);
    // parseTag without storing attributes: the same kind, name and answer, no attribute.
    int32_t parseTagHead(const char* text, int32_t length, int32_t position);

    // Appends, for every attribute in order, a blank, the name, '=' and the value in
    // double quotes, escaped with escapeText.
    void appendAttributesTo(QMString& out) const;

    // Appends text with '&', '<', '>' and '"' written as entity references, so that
    // neither a quoted value nor element text can end early or open a tag when read back.
    static void escapeText(QMString& out, const char* text);
    // When the bytes at position (below length) begin one of the references "&quot;",
    // "&apos;", "&lt;", "&gt;" or "&amp;", stores the byte it stands for in decoded and
    // answers its length; otherwise answers 0. Other references are left as they stand.
    static int32_t matchEntity(const char* text, int32_t length, int32_t position, char* decoded);

private:
    int32_t readTag(const char* text, int32_t length, int32_t position, bool withAttributes);
    void storeAttribute(const char* attributeName, int32_t nameLength, const char* value, int32_t valueLength);
    // Position of the byte that starts the index-th name in the buffer, or -1.
    int32_t findEntry(int32_t index) const;

    char name[kMaxNameLength + 1];
    int32_t kind = kEmpty;
    int32_t attributeCount = 0;
    // Owned; each attribute as name bytes, a zero, value bytes, a zero.
    char* attributes = nullptr;
    int32_t attributesSize = 0;
    // Room in the buffer; it grows geometrically, so a tag with many attributes is read
    // in linear time.
    int32_t attributesCapacity = 0;
};

} // namespace quillmere
