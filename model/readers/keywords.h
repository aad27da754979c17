// Reserved words of the textual model and query language.
//
// Each word maps to the token the scanner returns for it and to the syntax
// modes in which it is reserved; in any other mode it is an ordinary name.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace VRIX {

/// Syntax modes of the scanner; the same bits are the keyword masks.
enum syntax_t : int32_t {
    SYNTAX_OLD = 1,       ///< old model syntax
    SYNTAX_NEW = 2,       ///< new model syntax
    SYNTAX_PROPERTY = 4,  ///< queries
};

/// Mask bit of a word that the scanner never returns as a keyword but that
/// is_keyword still counts as reserved.
constexpr int32_t KEYWORD_NOT_SCANNED = 32;

struct keyword_t {
    int32_t token;  ///< token code of the grammar
    int32_t mask;   ///< syntax bits, possibly with KEYWORD_NOT_SCANNED
};

/// The entry of a word (exact, case-sensitive), or none.
std::optional<keyword_t> find_keyword(std::string_view word);

/// True when the word is in the table and its mask shares a bit with syntax.
bool is_keyword(std::string_view word, int32_t syntax);

} // namespace VRIX
