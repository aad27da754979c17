// Errors of the request protocol, each carrying its message as what().
#pragma once

#include "base/exceptions.h"
#include "server/full_message.h"

#include <stdexcept>
#include <string>

// Protocol-level misuse by the client; answered with an error text.
class protocol_error : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

// A request named a command that the table does not have; the message is the name as received.
class unknown_command_error : public protocol_error, public full_message
{
public:
    explicit unknown_command_error(const std::string& name): protocol_error(name), full_message(name) {}
};

// A command other than "interrupt" or "continue" arrived in answer to a progress report.
class unexpected_command_error : public protocol_error, public full_message
{
public:
    explicit unexpected_command_error(const std::string& name): protocol_error(name), full_message(name) {}
};

// A client's text was refused with a message that quotes it, NUL bytes and all.
class client_text_error : public std::logic_error, public full_message
{
public:
    explicit client_text_error(const std::string& message): std::logic_error(message), full_message(message) {}
};

namespace protocol {

// A state sent by the client does not fit the loaded system.
class ProtocolError : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

}  // namespace protocol

// A request needs a loaded model and none is loaded. It is answered with an
// error text and the server goes on, unlike the other run-time exceptions of
// the engine, which end the server after their answer.
class model_not_loaded_error : public RuntimeException
{
public:
    model_not_loaded_error() noexcept: RuntimeException("Model Checker requested when not initialized") {}
};
