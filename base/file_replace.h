// Replacing a file's contents as one step.
//
// replaceFileContents writes the whole text into a new file beside the
// target (same directory, so that the rename stays within one file system)
// and renames it over the target. A reader of the target sees either the
// old contents or the new ones, never a part; a failure at any step leaves
// the target as it was and removes the new file. The new file gets the
// target's permission bits when the target exists, else those a plain
// creation would give (0666 less the umask). A symbolic link as target is
// followed: the file it names is replaced, the link stays.
#pragma once

#include <filesystem>
#include <string_view>

namespace base {

/// Puts text into target as described above. Returns true on success;
/// false with errno telling the failing call otherwise (the target is then
/// untouched).
bool replaceFileContents(const std::filesystem::path& target, std::string_view text);

} // namespace base
