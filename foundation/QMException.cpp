/*
 * Allocates the message once, in the constructor taking a text; copying and assignment only pass
 * on the code and the shared pointer.
 */
#include "foundation/QMException.h"

namespace quillmere {

QMException::QMException(int32_t code, const char* text)
    : code(code), message(new QMString(text))
{
}

QMException::QMException(const QMException& other) noexcept
    : std::exception(other), code(other.code), message(other.message)
{
}

QMException& QMException::operator=(const QMException& other) noexcept
{
    std::exception::operator=(other);
    code = other.code;
    message = other.message;
    return *this;
}

QMException::~QMException() = default;

const char* QMException::what() const noexcept
{
    // A missing message and null characters both end as "".
    const char* text = message ? message->getChars() : nullptr;
    return text != nullptr ? text : "";
}

} // namespace quillmere
