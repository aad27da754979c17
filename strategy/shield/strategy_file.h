// Shield strategy files: what the grid and the decision-tree files share.
//
// Both shields are stored as one JSON object with these members:
//   "type"           "grid" (strategy/shield/grid_file.h) or
//                    "state->actionset" (strategy/shield/minimized_strategy.h);
//                    read by the caller, which picks the loader by it;
//   "version"        1.0 is written; anything greater is refused;
//   "state_mapping"  the axes: [[type name, index], ...] (StateMapping);
//   "actions"        the edge text of every action number (ActionTable); a
//                    file is accepted only for a model whose action table
//                    has exactly those texts at those numbers.
//
// A file is loaded for a compiled model, and it is outside input: every
// index, length and action bit it holds is checked against the model and
// the grid when it is read, so that a loaded strategy never reads past a
// table. Load errors are QuenzStrategyLoadException with a "$key\n"
// message (below); a load that fails leaves nothing behind, and the caller
// replaces its strategy only with a loaded one.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quenz {

/// The "type" of a grid file and of a decision-tree file.
extern const std::string gridTypeName;
extern const std::string minimizedTypeName;

/// The format version written and the greatest one read.
inline constexpr double strategyFileVersion = 1.0;

/// A strategy file that cannot be loaded. The message is a key the client
/// translates, a line break, and the argument:
///   "$not_json\n"                 not one JSON document (also an empty or
///                                 unreadable file);
///   "$missing_version\n1.000000"  not an object, or no "version";
///   "$wrong_version\n1.000000"    a "version" above 1.0;
///   "$edge_mismatch\n"            "actions" do not describe the model's
///                                 action table;
///   "$missing_key\n" and a text   a member absent or of the wrong JSON type
///                                 (the JSON library's text), or a value
///                                 outside the model or the grid (a text
///                                 naming the member).
class QuenzStrategyLoadException : public std::exception {
public:
    explicit QuenzStrategyLoadException(std::string message) : message(std::move(message)) {}
    const char* what() const noexcept override { return message.c_str(); }

private:
    std::string message;
};

/// "$missing_key\n" followed by what.
[[noreturn]] void missingKey(const std::string& what);

/// The first steps of both loaders: the file read whole and parsed as one
/// JSON document ("$not_json\n" otherwise, also for a file that cannot be
/// opened), and its "version" checked.
nlohmann::json readStrategyDocument(const std::filesystem::path& path);

/// An index of a strategy file (an axis, a mapping index, an action set):
/// an integer or a number truncated toward zero, neither negative nor beyond
/// 64 bits; "$missing_key\n" naming member otherwise. Other JSON types raise
/// the library's type error 302.
uint64_t readIndex(const nlohmann::json& value, const std::string& member);

} // namespace quenz
