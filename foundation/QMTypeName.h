#pragma once
// Spelled-out type names for diagnostic lines, built into a fixed buffer without heap
// allocation so that a container range error can be logged from the audio thread.
// Names follow the system's log convention: "int", "double",
// "class quillmere::QMNetNode *", "class quillmere::QMSmartPtr<class quillmere::QMRiffPacker>",
// with a blank between the closing brackets of nested templates.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quillmere {

template <class T> class QMSmartPtr;
template <class T> class QMVector;
template <class T> class QMList;

namespace detail {

struct QMNameBuffer {
    char text[256] = {0};
    size_t length = 0;

    void append(const char* s, size_t n)
    {
        size_t room = sizeof text - 1 - length;
        if (n > room)
            n = room;
        std::memcpy(text + length, s, n);
        length += n;
        text[length] = '\0';
    }
    void append(const char* s) { append(s, std::strlen(s)); }
    // Closes a template argument list the way the log convention spells nested templates:
    // "QMSmartPtr<class quillmere::QMRiffPacker> >", never ">>".
    void closeTemplate()
    {
        if (length > 0 && text[length - 1] == '>')
            append(" ");
        append(">");
    }
};

// The compiler's own spelling of T, cut out of the function signature.
template <class T>
inline void appendRawTypeName(QMNameBuffer& buffer)
{
    const char* signature = __PRETTY_FUNCTION__;
    const char* start = std::strstr(signature, "T = ");
    if (start == nullptr) {
        buffer.append("?");
        return;
    }
    start += 4;
    const char* end = start;
    int depth = 0;
    while (*end != '\0') {
        if (*end == '<' || *end == '(' || *end == '[')
            ++depth;
        else if (*end == '>' || *end == ')')
            --depth;
        else if (*end == ']' && depth == 0)
            break;
        else if (*end == ']')
            --depth;
        else if (*end == ';' && depth == 0)
            break;
        ++end;
    }
    buffer.append(start, static_cast<size_t>(end - start));
}

template <class T, class Enable = void>
struct QMTypeName {
    static void append(QMNameBuffer& buffer)
    {
        if (std::is_class<T>::value || std::is_union<T>::value)
            buffer.append("class ");
        else if (std::is_enum<T>::value)
            buffer.append("enum ");
        appendRawTypeName<T>(buffer);
    }
};

#define QM_FIXED_TYPE_NAME(type, spelled)                                   \
    template <>                                                             \
    struct QMTypeName<type> {                                               \
        static void append(QMNameBuffer& buffer) { buffer.append(spelled); } \
    };
QM_FIXED_TYPE_NAME(bool, "bool")
QM_FIXED_TYPE_NAME(char, "char")
QM_FIXED_TYPE_NAME(signed char, "signed char")
QM_FIXED_TYPE_NAME(unsigned char, "unsigned char")
QM_FIXED_TYPE_NAME(short, "short")
QM_FIXED_TYPE_NAME(unsigned short, "unsigned short")
QM_FIXED_TYPE_NAME(int, "int")
QM_FIXED_TYPE_NAME(unsigned int, "unsigned int")
QM_FIXED_TYPE_NAME(long, "__int64")
QM_FIXED_TYPE_NAME(unsigned long, "unsigned __int64")
QM_FIXED_TYPE_NAME(long long, "__int64")
QM_FIXED_TYPE_NAME(unsigned long long, "unsigned __int64")
QM_FIXED_TYPE_NAME(float, "float")
QM_FIXED_TYPE_NAME(double, "double")
QM_FIXED_TYPE_NAME(void, "void")
#undef QM_FIXED_TYPE_NAME

template <class T>
struct QMTypeName<T*> {
    static void append(QMNameBuffer& buffer)
    {
        QMTypeName<T>::append(buffer);
        buffer.append(" *");
    }
};

template <class T>
struct QMTypeName<const T> {
    static void append(QMNameBuffer& buffer)
    {
        buffer.append("const ");
        QMTypeName<T>::append(buffer);
    }
};

template <template <class> class Template, class T>
inline void appendTemplateName(QMNameBuffer& buffer, const char* name)
{
    buffer.append("class quillmere::");
    buffer.append(name);
    buffer.append("<");
    QMTypeName<T>::append(buffer);
    buffer.closeTemplate();
}

template <class T>
struct QMTypeName<QMSmartPtr<T>> {
    static void append(QMNameBuffer& buffer) { appendTemplateName<QMSmartPtr, T>(buffer, "QMSmartPtr"); }
};
template <class T>
struct QMTypeName<QMVector<T>> {
    static void append(QMNameBuffer& buffer) { appendTemplateName<QMVector, T>(buffer, "QMVector"); }
};
template <class T>
struct QMTypeName<QMList<T>> {
    static void append(QMNameBuffer& buffer) { appendTemplateName<QMList, T>(buffer, "QMList"); }
};

} // namespace detail
} // namespace quillmere
