// Declaration lookup: what a name at the cursor denotes.
//
// An identifier is a name or a dotted member path (a.b.c).  Its first
// component is looked up in the scope at the cursor and the scopes around
// it; each further component in what the previous one denotes: the fields
// of a record, or, for a process instance named in the system section, the
// declarations of its template.  The result is a Declaration: the type and
// declaration position of what was found, and its symbol when it is a
// declared name (a record field has a type and a position, no symbol).
//
// DeclarationsModule answers "goto_decl" (args: an Identifier) with the
// declaration's EditorPosition, or json_fail when there is none.  The
// completion and renaming modules use the same resolution.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "langserver/navigation.h"
#include "langserver/repository.h"
#include "langserver/server.h"

struct Declaration {
    VRIX::type_t type;
    VRIX::position_t position;
    VRIX::symbol_t symbol; ///< empty for a record field
};

/// The first symbol of that name in the scope's own slice that is not a
/// location, or else the first of that name in the enclosing slices, nearest
/// first (locations included there).
std::optional<Declaration> lookup_in_scope(const VRIX::Document& document, const Scope& scope, std::string_view name);

/// The field of that name of a record (a constant wrapper is looked
/// through first); never a symbol.  Nothing for a type without fields.
std::optional<Declaration> lookup_member(const VRIX::type_t& type, std::string_view name);

/// Resolves a name or a dotted member path in the scope; a trailing '.' is
/// ignored.  A member step from a declaration of type T goes into: for an
/// instance type, the declarations of the template of the system-section
/// process of that name (or stays in the same container when there is no
/// such process); otherwise the record T denotes, looking through
/// prefixes, type names, references and labels.  Any other step finds
/// nothing.
std::optional<Declaration> resolve_identifier(const VRIX::Document& document, const Scope& scope,
                                              const std::string& text);

/// resolve_identifier in the scope at the identifier's cursor (resolve_scope).
std::optional<Declaration> resolve_identifier_at(const VRIX::Document& document, const Identifier& id);

/// The declared symbol, or the type when the path ends in a record field.
using SymbolOrType = std::variant<VRIX::symbol_t, VRIX::type_t>;
std::optional<SymbolOrType> resolve_symbol_or_type(const VRIX::Document& document, const Scope& scope,
                                                   const std::string& text);

/// Where the identifier at the cursor was declared; nothing when it does not
/// resolve or its declaration has no known position.
std::optional<EditorPosition> declaration_range(const VRIX::Document& document, const Identifier& id);

class DeclarationsModule : public ServerModule {
public:
    explicit DeclarationsModule(SystemRepository& repository) : repository(&repository) {}

    /// Registers "goto_decl".
    void configure(Server& server) override;

    nlohmann::json handle_goto_decl(const Identifier& id) const;

    /// The declaration's EditorPosition; json_fail when there is none, and
    /// also for a declaration of the system section asked for from inside a
    /// template.
    static nlohmann::json goto_decl(const VRIX::Document& document, const Identifier& id);

private:
    SystemRepository* repository;
};
