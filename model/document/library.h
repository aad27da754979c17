// External function libraries that a model imports.
//
// library_t owns one loaded library.  The addresses it looks up stay valid
// only while it stays loaded: the document holds its libraries, and anything
// that keeps such an address beyond the document (a compiled system) must
// hold the library's keep_alive() token as well.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace VRIX {

class library_t {
public:
    library_t(library_t&&) noexcept = default;
    library_t& operator=(library_t&&) noexcept = default;
    library_t(const library_t&) = delete;
    library_t& operator=(const library_t&) = delete;
    ~library_t() = default;

    /// Opens the library at `path` (made absolute), retrying once with the
    /// platform suffix when the path does not already end in it.  Throws
    /// std::runtime_error "Failed to open dynamic library <path>: error N: <message>".
    static library_t load(const std::string& path);

    /// Opens `name` inside `folder` only: absolute names and names with a
    /// ".." part are refused, and a candidate whose canonical path (links
    /// resolved) leaves the folder is not opened.  Otherwise as load().
    static library_t load_from(const std::filesystem::path& folder, const std::string& name);

    /// Address of an exported symbol; throws std::runtime_error
    /// "Failed to find symbol: error N: <message>".
    void* lookup(const std::string& name) const;

    /// Keeps the library loaded for as long as the token lives.
    std::shared_ptr<const void> keep_alive() const { return cell; }

    /// The platform suffix of shared libraries (".so").
    static const std::string& library_suffix();

private:
    struct handle_cell;
    explicit library_t(std::shared_ptr<handle_cell> cell) : cell(std::move(cell)) {}
    std::shared_ptr<handle_cell> cell;
};

/// "<prefix>: error <code>" followed by ": <message>" when there is one (the
/// system's text for the code when no message is given).
std::string system_error_text(const std::string& prefix, int code, const std::string& message = {});

/// Converts UTF-16 text to UTF-8; throws std::range_error on invalid input.
std::string to_utf8(const std::u16string& text);

} // namespace VRIX
