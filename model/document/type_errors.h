// Exceptions of the model library and the text base of printable records.
//
// Model errors found while a document is built are thrown as TypeException
// whose text is the message (a "$" key followed by the offending name); the
// builders' error handler records it on the document at its own position.
#pragma once

#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>

namespace VRIX {

/// A model error; carries its message text only.
class TypeException : public std::logic_error {
public:
    explicit TypeException(const std::string& message) : std::logic_error(message) {}
};

/// Thrown by builder operations that a builder does not implement; the
/// text is the operation's name followed by " is not supported".
class NotSupportedException : public std::exception {
public:
    explicit NotSupportedException(std::string text) : text(std::move(text)) {}
    const char* what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};

TypeException unknown_identifier_error(const std::string& name);
TypeException has_no_member_error(const std::string& name);
TypeException not_a_structure_error(const std::string& name);
TypeException duplicate_definition_error(const std::string& name);
TypeException invalid_type_error(const std::string& name);
TypeException no_such_process_error(const std::string& name);
TypeException not_a_template_error(const std::string& name);
TypeException not_a_process_error(const std::string& name);
TypeException strategy_not_declared_error(const std::string& name);
TypeException unknown_dynamic_template_error(const std::string& name);
TypeException shadows_a_variable_error(const std::string& name);

/// Gives a record T with `void print(std::ostream&) const` a str().
template <typename T>
struct stringify_t {
    std::string str() const
    {
        std::ostringstream os;
        static_cast<const T*>(this)->print(os);
        return os.str();
    }
};

} // namespace VRIX
