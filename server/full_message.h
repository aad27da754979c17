// Exception messages that keep every byte.
//
// what() is a C string, so it ends at the first NUL. A message that quotes the
// client's input (a command name, a character that was not expected) may hold
// NUL bytes, and the client must see the whole of it. Such exceptions derive
// from full_message as well as from their standard base, and the request loop
// answers with message_of(e), which prefers the full text to what().
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

class full_message
{
public:
    // Keeps a copy of text only when it holds a NUL, that is when what() would cut it short.
    explicit full_message(const std::string& text)
    {
        if (text.find('\0') != std::string::npos)
            message = std::make_shared<const std::string>(text);
    }
    virtual ~full_message() = default;

    // Null when what() is the whole text.
    const std::string* text() const noexcept { return message.get(); }

private:
    // Shared, so that copying the exception cannot throw.
    std::shared_ptr<const std::string> message;
};

// The whole message of e: its full text when it keeps one, what() otherwise.
// The view lives as long as e.
std::string_view message_of(const std::exception& e);
