// The engine's exception family.
//
// Run-time failures of a verification (an interrupted job, an overflow while
// computing successors, bad options) are KavrelException subclasses carrying a
// printf-formatted message of at most 255 characters in a fixed buffer, so that
// throwing one never allocates. Internal errors and misuse of the engine are
// std::logic_error subclasses (Bug, LogicError, FatalError) with a string
// message. The server turns every caught exception into an error reply and ends
// the process after a FatalError has been answered.
//
// Format strings must be literals: text that comes from a client or a model
// goes through "%s", never as the format itself.
#pragma once

#include <boost/format.hpp>

#include <cstdarg>
#include <exception>
#include <stdexcept>
#include <string>

#define KAVREL_PRINTF_FORMAT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

class KavrelException : public std::exception
{
public:
    static constexpr size_t capacity = 256;  // bytes, terminator included

    const char* what() const noexcept override { return message; }

protected:
    KavrelException() noexcept { message[0] = '\0'; }

    // Formats into the buffer as vsnprintf does: a longer result is cut to
    // capacity - 1 characters.
    void format(const char* fmt, va_list args) noexcept;
    // Copies text into the buffer, cut to capacity - 1 characters.
    void assign(const char* text) noexcept;

private:
    char message[capacity];
};

class RuntimeException : public KavrelException
{
public:
    explicit RuntimeException(const char* fmt, ...) noexcept KAVREL_PRINTF_FORMAT(2, 3);

protected:
    RuntimeException() noexcept = default;
};

class InterruptedException : public KavrelException
{
public:
    explicit InterruptedException(const char* fmt, ...) noexcept KAVREL_PRINTF_FORMAT(2, 3);
};

class InvalidOptionsException : public KavrelException
{
public:
    explicit InvalidOptionsException(const char* fmt, ...) noexcept KAVREL_PRINTF_FORMAT(2, 3);
};

// Thrown while computing successors, e.g. "$Combinatorial_explosion_caused_overflow"
// with a printed description of the transition as the first text and a name as
// the second. The texts are owned as strings so that copies of the exception
// (throw by value, std::exception_ptr) are independent.
class SuccessorException : public RuntimeException
{
public:
    SuccessorException(const char* first, const char* second, const char* message);

    const std::string& getFirst() const noexcept { return first; }
    const std::string& getSecond() const noexcept { return second; }

private:
    std::string first;
    std::string second;
};

class Bug : public std::logic_error
{
public:
    using std::logic_error::logic_error;
    explicit Bug(const boost::format& formatted): std::logic_error(formatted.str()) {}
};

class LogicError : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

class FatalError : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

class UnstableZoneStrategyUnsupported : public LogicError
{
public:
    using LogicError::LogicError;
};

// A query that cannot be evaluated where it is asked, e.g. the deadlock
// predicate outside a symbolic state.
class QueryError : public LogicError
{
public:
    using LogicError::LogicError;
};
