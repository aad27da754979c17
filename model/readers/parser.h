// Entry points of the textual model and query language.
//
// Each entry sets up the scanner's input, the syntax mode, the builder that
// the parse drives and the position counters, selects the part of the grammar
// by a start token, runs the parser once and cleans up.  Syntax and lexical
// errors reach the builder; the result only says whether the parser gave up.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "model/builders/builder.h"

namespace VRIX {

/// The part of the grammar a fragment must be.
enum kta_part_t : int32_t {
    PART_KTA = 0,
    PART_DECLARATION = 1,
    PART_LOCAL_DECL = 2,
    PART_INST = 3,
    PART_SYSTEM = 4,
    PART_PARAMETERS = 5,
    PART_INVARIANT = 6,
    PART_EXPONENTIAL_RATE = 7,
    PART_SELECT = 8,
    PART_GUARD = 9,
    PART_SYNC = 10,
    PART_ASSIGN = 11,
    PART_EXPRESSION = 12,
    PART_EXPRESSION_LIST = 13,
    PART_PROPERTY = 14,
    PART_KTA_PROCESS = 15,
    PART_PROBABILITY = 16,
    PART_INSTANCE_LINE = 17,
    PART_MESSAGE = 18,
    PART_UPDATE = 19,
    PART_CONDITION = 20,
};

/// Parses one fragment of model text (up to its first NUL) as the given part.
/// Returns 0 when the parser accepted it (errors it recovered from are
/// reported to the builder), -1 when it gave up.  Throws std::out_of_range
/// for a part outside 0..20.
int parse_KTA_fragment(const char* text, ParserBuilder& builder, bool new_syntax, int32_t part,
                       std::string_view path);
/// The same for a text that need not end in a NUL (still read up to its
/// first NUL, if it has one).
int parse_KTA_fragment(std::string_view text, ParserBuilder& builder, bool new_syntax, int32_t part,
                       std::string_view path);

/// Parses a whole textual model from memory; in the new syntax the prelude
/// is parsed first as declarations.
int parse_KTA_buffer(const char* text, ParserBuilder& builder, bool new_syntax);

/// The same for an open file, read from its current position to its end;
/// the file stays open.
int parse_KTA_file(FILE* file, ParserBuilder& builder, bool new_syntax);

/// Parses queries, one per line, from memory.
int parse_property_buffer(const char* text, ParserBuilder& builder, const std::string& path);

/// Parses queries from an open file.
int parse_property_file(FILE* file, ParserBuilder& builder);

/// The declarations parsed into every model in the new syntax before its own.
const char* builtin_prelude();

} // namespace VRIX
