/*
 * Fills the fixed message buffer of the exception classes: the variadic constructors hand their
 * arguments to format, while SuccessorException passes finished text to assign.
 */
#include "base/exceptions.h"

#include <cstdio>
#include <cstring>

void KavrelException::format(const char* fmt, va_list args) noexcept
{
    // After an encoding error the buffer's contents can't be relied on, so what() then returns an
    // empty string.
    if (std::vsnprintf(message, capacity, fmt, args) < 0)
        message[0] = '\0';
}

void KavrelException::assign(const char* text) noexcept
{
    std::snprintf(message, capacity, "%s", text ? text : "");
}

#define KAVREL_FORMAT_MESSAGE(fmt) \
    do {                           \
        va_list args;              \
        va_start(args, fmt);       \
        format(fmt, args);         \
        va_end(args);              \
    } while (false)

RuntimeException::RuntimeException(const char* fmt, ...) noexcept { KAVREL_FORMAT_MESSAGE(fmt); }

InterruptedException::InterruptedException(const char* fmt, ...) noexcept { KAVREL_FORMAT_MESSAGE(fmt); }

InvalidOptionsException::InvalidOptionsException(const char* fmt, ...) noexcept { KAVREL_FORMAT_MESSAGE(fmt); }

// Null texts become empty, since building a std::string from null is undefined.
SuccessorException::SuccessorException(const char* first, const char* second, const char* message):
    first(first ? first : ""), second(second ? second : "")
{
    assign(message);
}
