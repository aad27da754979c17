// Completion of identifiers at the cursor ("autocomplete", args: an Identifier).
//
// The reply lists the names the editor may offer at the cursor, each with a
// kind ("function", "variable", "channel", "type", "process", "unknown"):
// keywords and built-in functions that suit the kind of field, then the
// symbols visible at the cursor, the scope's own first (only those declared
// before the cursor when they sit in the cursor's field) and then those of
// the enclosing scopes.  After a dot, only the members of what precedes the
// dot: the fields of a record, or in the system section and the queries
// the variables, functions and named locations of a process's template.
// The letters typed so far are not used to filter: the editor does that.
// Items keep their order of insertion and are not deduplicated; no item at
// all is the reply null.
//
// The kind of label a path ends with restricts the kinds offered:
//
//   path ends with                       kinds offered
//   /parameter!, label[@kind="select"]   type
//   label[@kind="invariant"], "guard", "assignment"   function, variable
//   label[@kind="exponentialrate"]       variable
//   label[@kind="synchronisation"]       channel
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "langserver/repository.h"
#include "langserver/server.h"

/// One bit per kind of candidate.
enum CompletionKind : uint8_t {
    completion_function = 1,
    completion_variable = 2,
    completion_channel = 4,
    completion_type = 8,
    completion_process = 16,
    completion_unknown = 32, ///< keywords, locations and symbols of any other type
};

struct Completion {
    std::string name;
    CompletionKind kind;
};

/// The candidates of one request and what may still be added.
struct CompletionState {
    std::vector<Completion> items;
    std::string prefix;   ///< after a dot: the identifier up to and including its last dot
    uint8_t excluded = 0; ///< kinds not offered here
    bool processes = false; ///< whether names of process instances are offered

    /// Appends prefix + name unless the kind is excluded.
    void add(std::string_view name, CompletionKind kind);
};

/// The kind a symbol of this type is offered as.
CompletionKind completion_kind(const VRIX::type_t& type);
/// The fields of the record the type is or wraps (through prefixes, type
/// names and arrays), as variables.
void add_type_members(CompletionState& state, const VRIX::type_t& type);
/// A template's variables, functions and named locations.
void add_template_members(CompletionState& state, const VRIX::template_t& templ);
/// True for "_id" followed by one or more decimal digits: the names the
/// model gives to unnamed locations.
bool is_generated_name(std::string_view name);
/// [{"name":…,"type":…}, …], or null for no items.
nlohmann::json to_json(const std::vector<Completion>& completions);

class AutocompleteModule : public ServerModule {
public:
    explicit AutocompleteModule(SystemRepository& repository) : repository(&repository) {}

    /// Registers "autocomplete".
    void configure(Server& server) override;

    nlohmann::json handle_autocomplete(const Identifier& id) const;

private:
    SystemRepository* repository;
};
