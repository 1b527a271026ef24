#pragma once
// A growable XML text and the child elements read from it. The children are parsed only
// when first asked for, and again after the text changes; each child holds its content
// as raw text and parses its own children in turn. Used by one thread at a time; reading
// and writing allocate, so none of this belongs on the audio thread.
//
// Reading costs time and memory linear in the document's size, however deep it nests: the
// first read of a text indexes all its tags in one pass (and pairs every opening tag with
// its closing tag), and the children read from it share that index and one copy of the
// text. A child copies its content out only when its text is asked for or changed, and
// reads its own children from the shared index without scanning its content again.
//
// The reader understands the subset that the writer produces: elements with a name,
// attributes in double quotes, nesting and an optional leading "?xml" declaration.
// Other markup is passed over without harm: comments and CDATA sections are skipped
// whole, tags whose names begin with '?' or '!' are no elements, closing tags that close
// nothing are ignored, and a tag cut off by the end of the text ends the reading.

#include <cstdint>
#include <memory>

#include "foundation/QMObject.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMString.h"
#include "foundation/QMVector.h"

namespace quillmere {

class QMXmlElement;

class QMXmlData : public QMObject {
public:
    static constexpr int32_t kInitialCapacity = 256;
    static constexpr int32_t kMinGrowthStep = 128;
    // Children are read at most this many levels below the object that holds the text; an
    // element at the last level keeps its content as text only. A level whose text is asked
    // for holds its own copy of it, and callers walk the tree recursively, so this bounds
    // the memory and the recursion that hostile, deeply nested text could demand. Real
    // files are a few levels deep.
    static constexpr int32_t kMaxNestingDepth = 64;

    QMXmlData();
    // Copies the text (same length and capacity, growth step back to the minimum) and the
    // stale flag; children already read are copied as well, otherwise the copy reads its own.
    QMXmlData(const QMXmlData& other);
    QMXmlData& operator=(const QMXmlData&) = delete;
    ~QMXmlData() override;

    QMXmlData* clone() const override { return new QMXmlData(*this); }
    const char* getClassName() const override { return "QMXmlData"; }

    // ---- text building; every append marks the children stale ----
    // When the byte does not fit before the terminating zero the buffer grows by the
    // growth step. An append that would pass the int32 range throws std::length_error.
    void appendChar(char c);
    void appendText(const char* text);
    // Bytes are taken as they stand, zero bytes included.
    void appendBytes(const char* bytes, int32_t count);
    void appendString(const QMSmartPtr<QMString>& text);
    // Appends character data with '&', '<', '>' and '"' written as entity references, so
    // that it cannot open or close a tag; getDecodedText gives it back.
    void appendEscapedText(const char* text);
    // The growth step becomes the larger of kMinGrowthStep and n.
    void setGrowthStep(int32_t n);

    // Always zero-terminated; may hold zero bytes of its own (see appendBytes). The pointer
    // stays valid until the text changes or the object goes.
    const char* getText() const { return text != nullptr ? text : ownText(); }
    int32_t getLength() const { return length; }
    int32_t getCapacity() const { return capacity; }
    int32_t getGrowthStep() const { return growthStep; }
    bool areChildrenStale() const { return childrenStale; }
    // The text with the references "&quot;", "&apos;", "&lt;", "&gt;" and "&amp;" turned
    // back into their bytes: the value of an element that holds character data.
    QMSmartPtr<QMString> getDecodedText() const;

    // ---- children, read from the text when stale ----
    int32_t getChildCount();
    // Empty past the end (and for a negative index).
    QMSmartPtr<QMXmlElement> getChild(int32_t index);
    // Tag names compare exactly, case included.
    int32_t countNamedChildren(const char* name);
    // The index-th child (from 0) with that tag name, or empty.
    QMSmartPtr<QMXmlElement> getNamedChild(const char* name, int32_t index);
    QMSmartPtr<QMXmlElement> getFirstNamedChild(const char* name);

    // ---- writing ----
    // toText (0) of every child in order: the text of a document whose top-level elements
    // are this object's children.
    QMSmartPtr<QMString> childrenToText();
    // Appends element as depth tabs, its start tag, a line feed, its raw text unchanged,
    // depth tabs, its end tag and a line feed. Attribute values are escaped. A null
    // element appends nothing.
    void writeElement(int32_t depth, const QMSmartPtr<QMXmlElement>& element);

private:
    // The tags of one text, found in one pass, and a copy of that text; shared by every
    // element read from it (see QMXmlData.cpp).
    struct ReadIndex;

    void parseChildren();
    // Children of the tags firstToken .. endToken - 1 of the index, whose text ends at byte
    // contentEnd of the index's text.
    void readChildrenFromIndex();
    // Makes room for count more bytes and the zero, growing by whole growth steps. The
    // text is owned (or was never allocated) when this is called.
    void reserveFor(int32_t count);
    // The text in a buffer of its own: allocated at the capacity, and filled from the
    // index while the content still lies there.
    const char* ownText() const;
    // The text's bytes without copying them out of the index (not zero-terminated there).
    const char* textBytes() const;

    // Owned; capacity bytes, text[length] is always 0. Null until first needed: a new
    // object's empty text, or a child's content that still lies in the index.
    mutable char* text = nullptr;
    int32_t growthStep = kMinGrowthStep;
    int32_t length = 0;
    int32_t capacity = 0;
    QMVector<QMSmartPtr<QMXmlElement>> children;
    bool childrenStale = true;
    // Levels below the object that holds the document: 0 for an object the program made,
    // the parent's level + 1 for a child read from text.
    int32_t nestingLevel = 0;

    // While set, the text equals the index's bytes from sourceStart on (length of them),
    // and its children are the elements of the index's tags firstToken .. endToken - 1.
    // Any change of the text lets go of it.
    std::shared_ptr<const ReadIndex> source;
    int32_t sourceStart = 0;
    int32_t firstToken = 0;
    int32_t endToken = 0;
};

} // namespace quillmere
