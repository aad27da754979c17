// The values the language service exchanges with the editor.
//
// The editor names a place of the model by the node path of one text field
// (a declaration, a parameter list, a label, the system section, a query;
// see navigation.h for their grammar) and offsets counted from the start of
// that field.  Offsets are unsigned 32-bit; an end of 2147483647 means "to
// the end of the field".  An Identifier is the argument of every request
// made at the cursor; EditorPosition and TextRange are the forms in which
// replies give places back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

/// The cursor and the identifier under it.
struct Identifier {
    std::string xpath;      ///< node path of the field the editor is in
    uint32_t offset = 0;    ///< cursor offset inside that field
    std::string identifier; ///< the text at the cursor; may be empty and may hold dots

    /// Reads the "args" of a request: an object with the string "xpath", the
    /// number "offset" and the string "identifier" (other members ignored).
    /// A boolean offset reads as 0 or 1, a fractional one is truncated
    /// toward zero, and every offset is kept modulo 2^32.  A value of the
    /// wrong type or a missing member raises the JSON library's error.
    static Identifier from_json(const nlohmann::json& args);
};

/// Offsets inside one text field, both ends included.
struct TextRange {
    uint32_t start = 0;
    uint32_t end = 0;

    /// The larger start and the smaller end (an empty result has start > end).
    TextRange intersect(const TextRange& other) const;
    bool contains(uint32_t x) const { return start <= x && x <= end; }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

/// A place in the editor's terms: the field's node path and offsets in it.
struct EditorPosition {
    std::shared_ptr<const std::string> xpath; ///< shared with the document's position index; null reads as ""
    uint32_t start = 0;
    uint32_t end = 0;
};

/// {"end":…,"start":…,"xpath":…}
void to_json(nlohmann::json& json, const EditorPosition& position);
/// {"end":…,"start":…}
void to_json(nlohmann::json& json, const TextRange& range);
