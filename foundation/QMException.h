#pragma once
// The one exception type of the system: an integer code chosen by the thrower and a
// message text. Loaders throw it; the user interface catches it and shows the message.
// Copies share the message through an atomically counted QMSmartPtr, so copying never
// allocates and never throws, as an exception's copy must not.

#include <cstdint>
#include <exception>

#include "foundation/QMSmartPtr.h"
#include "foundation/QMString.h"

namespace quillmere {

class QMException : public std::exception {
public:
    // Keeps a copy of text; a null text gives an empty message.
    QMException(int32_t code, const char* text);
    QMException(const QMException& other) noexcept;
    QMException& operator=(const QMException& other) noexcept;
    ~QMException() override;

    int32_t getCode() const noexcept { return code; }
    // A shared reference to the message; never empty.
    QMSmartPtr<QMString> getMessage() const noexcept { return message; }
    // The message text, for handlers that catch std::exception; "" when there is none.
    const char* what() const noexcept override;

private:
    int32_t code;
    QMSmartPtr<QMString> message;
};

} // namespace quillmere
