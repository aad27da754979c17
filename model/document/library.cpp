/*
 * Opens shared libraries through the native layer, hands out symbol addresses and turns failures
 * into exceptions with a uniform text. Each successful open puts the raw handle in a shared cell,
 * and the library is closed when the last owner, a library_t or a keep-alive token, lets go. Both
 * ways of loading try the name as given and then once more with the suffix, but load_from first
 * confines the name to one folder. The UTF-16 conversion at the end is independent of the rest.
 */
#include "model/document/library.h"

#include <cerrno>
#include <cstring>

#include "model/document/native_library.h"

namespace VRIX {

// Sole owner of one native handle. Copying is deleted because two cells with the same handle would
// close it twice; sharing goes through the shared_ptr around the cell.
struct library_t::handle_cell {
    void* handle = nullptr;
    explicit handle_cell(void* h) : handle(h) {}
    ~handle_cell() { native::close_library(handle); }
    handle_cell(const handle_cell&) = delete;
    handle_cell& operator=(const handle_cell&) = delete;
};

const std::string& library_t::library_suffix() { return native::library_suffix(); }

std::string system_error_text(const std::string& prefix, int code, const std::string& message)
{
    std::string text = prefix + ": error " + std::to_string(code);
    std::string msg = message;
    // Code 0 without a message adds nothing, so the text then ends at "error 0".
    if (msg.empty() && code != 0) {
        char buffer[256] = {};
        // The GNU variant may return a static string instead of filling buffer.
        const char* s = strerror_r(code, buffer, sizeof buffer);
        msg = s ? s : "";
    }
    if (!msg.empty())
        text += ": " + msg;
    return text;
}

namespace {

const std::string open_prefix = "Failed to open dynamic library ";

// Being noreturn lets load and load_from end in a call to it without a return statement.
[[noreturn]] void fail_open(const std::string& shown, const native::failure_t& f)
{
    throw std::runtime_error(system_error_text(open_prefix + shown, f.code, f.message));
}

bool has_parent_reference(const std::filesystem::path& p)
{
    // Compares whole path components, so "a/../b" is caught while a file called "a..b" passes.
    for (const auto& part : p)
        if (part == "..")
            return true;
    return false;
}

// True when `candidate`, with links resolved, lies inside `root` (canonical).
bool inside(const std::filesystem::path& root, const std::filesystem::path& candidate)
{
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(candidate, ec);
    // A path that cannot be resolved counts as outside.
    if (ec)
        return false;
    auto r = root.begin();
    auto c = resolved.begin();
    // Goes component by component because a plain string prefix would accept /lib/ab/x for the
    // root /lib/a. A candidate shorter than the root fails when it runs out; the root itself
    // counts as inside.
    for (; r != root.end(); ++r, ++c)
        if (c == resolved.end() || *r != *c)
            return false;
    return true;
}

} // namespace

library_t library_t::load(const std::string& path)
{
    native::failure_t failure;
    // open_library refuses relative paths, so the path is first resolved against the current
    // directory.
    const std::filesystem::path given = std::filesystem::absolute(std::filesystem::path(path));
    if (void* h = native::open_library(given, failure))
        return library_t(std::make_shared<handle_cell>(h));
    if (std::filesystem::path(path).extension().string() == library_suffix())
        fail_open(path, failure);
    const std::string longer = path + library_suffix();
    if (void* h = native::open_library(std::filesystem::absolute(std::filesystem::path(longer)), failure))
        return library_t(std::make_shared<handle_cell>(h));
    // Reports the second attempt: for "foo" the error names "foo.so" and carries that attempt's
    // failure, which has overwritten the first.
    fail_open(longer, failure);
}

library_t library_t::load_from(const std::filesystem::path& folder, const std::string& name)
{
    const std::filesystem::path relative = std::filesystem::path(name);
    const std::string shown = (folder / relative).string();
    if (relative.is_absolute() || relative.has_root_name() || has_parent_reference(relative))
        fail_open(shown, {EACCES, "library names must stay inside the library folder"});
    std::error_code ec;
    // The root must have its links resolved too, or inside() would compare a resolved candidate
    // with an unresolved root and refuse valid files.
    const std::filesystem::path root = std::filesystem::canonical(std::filesystem::absolute(folder), ec);
    if (ec)
        fail_open(shown, {ENOENT, "library folder does not exist"});

    auto attempt = [&](const std::filesystem::path& candidate, native::failure_t& failure) -> void* {
        const auto full = root / candidate;
        // A link inside the folder that leads out of it is refused here. A missing file skips this
        // test and gets its ENOENT from open_library.
        if (std::filesystem::exists(full, ec) && !inside(root, full)) {
            failure = {EACCES, "library resolves outside the library folder"};
            return nullptr;
        }
        return native::open_library(std::filesystem::weakly_canonical(full, ec), failure);
    };

    native::failure_t failure;
    if (void* h = attempt(relative, failure))
        return library_t(std::make_shared<handle_cell>(h));
    if (relative.extension().string() == library_suffix())
        fail_open(shown, failure);
    const std::filesystem::path longer = std::filesystem::path(name + library_suffix());
    if (void* h = attempt(longer, failure))
        return library_t(std::make_shared<handle_cell>(h));
    fail_open(shown + library_suffix(), failure);
}

void* library_t::lookup(const std::string& name) const
{
    // This preset failure survives only when there is no handle, as after the library_t has been
    // moved from; otherwise find_symbol overwrites it on error.
    native::failure_t failure{ENOENT, "no library loaded"};
    void* address = cell && cell->handle ? native::find_symbol(cell->handle, name, failure) : nullptr;
    if (!address)
        throw std::runtime_error(system_error_text("Failed to find symbol", failure.code, failure.message));
    return address;
}

std::string to_utf8(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                throw std::range_error("to_utf8: invalid UTF-16 surrogate pair");
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra step of i then skips the low half, which would otherwise be
            // rejected as unpaired.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF)
            throw std::range_error("to_utf8: invalid UTF-16 surrogate pair");
        // The lead byte marks the length and each later byte holds six bits: 0x20AC becomes E2 82
        // AC, and 0x1F600 becomes F0 9F 98 80.
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace VRIX
