// From the editor's world to the document's scopes and back.
//
// The editor addresses the text fields of a model by node paths:
//
//   /nta/declaration!            the global declarations
//   /nta/system!                 the system section
//   /nta/queries!                the queries (they see what the system section sees)
//   /nta/template[N]...          anything inside template N (counted from 1):
//                                its parameters, declarations, labels
//
// Paths are matched on these heads only; whatever follows a head is not
// looked at, so every path into a template names that template's scope.
// Cursor offsets count from the start of the field the path names.
//
// A Scope is what a path names: a frame of symbols and the functions
// declared directly in it.  The model library keeps one global frame for
// the whole model, in declaration order: the built-in prelude first, then
// the model's global declarations and templates, then what the system
// section declares (instantiations and processes).  The service sees that
// frame as three nested scopes, as the editor does: the built-ins enclose
// the global declarations, which enclose the system section; a template
// is enclosed by the global declarations, so it does not see the system
// section.  scope_chain() lays a scope and the scopes around it out as
// slices of frames.
//
// The document keeps positions as offsets in one running count over all
// its fields, with an index from position to field (VRIX::position_index_t).
// relative_start, relative_range and editor_position turn such positions
// into the offsets of the editor's field.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "langserver/editor_types.h"
#include "model/document/document.h"

/// Which part of the global frame a scope reaches first.
enum class GlobalSection : uint8_t {
    declarations, ///< the model's global declarations and templates
    system,       ///< the system section and the queries
};

/// A declarations block as the editor addresses it.
struct Scope {
    VRIX::frame_t frame; ///< the scope's own frame
    /// Functions declared directly in the block (for the global frame, of
    /// every section; see scope_functions).  Never null.
    const std::list<VRIX::function_t>* functions = nullptr;
    /// The section of the global frame that this scope is, or that it
    /// enters when its enclosing frames reach the global frame.
    GlobalSection section = GlobalSection::declarations;
};

/// Consecutive symbols [begin, end) of one frame, in frame order.
struct FrameSlice {
    VRIX::frame_t frame;
    uint32_t begin = 0;
    uint32_t end = 0;
};

/// Where the sections of the document's global frame begin and end.
struct GlobalLayout {
    uint32_t builtins_end = 0; ///< the prelude's symbols are [0, builtins_end)
    uint32_t system_begin = 0; ///< the system section's are [system_begin, size)
    uint32_t size = 0;
};

/// Finds the prelude (matched by name against the library's own prelude)
/// and the first symbol declared in the system section or the instantiation.
GlobalLayout global_layout(const VRIX::Document& document);

/// The scope first, then every scope around it, nearest first.  The first
/// slice is the scope's own: for the global frame, just its section.
std::vector<FrameSlice> scope_chain(const VRIX::Document& document, const Scope& scope);

/// The functions that belong to the scope: for a scope of the global frame
/// those declared in its section, for any other scope all of its functions.
std::vector<const VRIX::function_t*> scope_functions(const VRIX::Document& document, const Scope& scope);

/// The scope a node path names.  std::invalid_argument "Xpath did not start
/// with '/nta/'" or "Path did not match anything" (also for a template
/// number outside 1..n), or the errors of resolve_template_index.
Scope resolve_xpath(const VRIX::Document& document, const std::string& path);

/// The scope of the template numbered by `text`, the text after "template[":
/// an optional '-' and decimal digits up to the first ']' (or the end);
/// whatever follows the digits is ignored.  std::invalid_argument
/// "invalid_argument" without a digit, std::out_of_range "out_of_range"
/// outside the signed 32-bit range, std::invalid_argument "Path did not
/// match anything" for a number that names no template.
Scope resolve_template_index(const VRIX::Document& document, std::string_view text);

/// The innermost scope at the cursor: "/nta/" alone is the global
/// declarations; otherwise the scope of resolve_xpath, or the body of the
/// first of its functions (scope_functions) that lies in the field the path
/// names and whose extent contains the offset, both ends included.  Blocks
/// nested in a function body are not looked into.
Scope resolve_scope(const VRIX::Document& document, const std::string& path, uint32_t offset);

/// The template of the first process of the system section with that name;
/// null when there is none or that process has no template.
const VRIX::template_t* find_process_template(const VRIX::Document& document, const std::string& name);

/// The node path of the field that holds a document position, with the
/// field's first position.  Raises std::logic_error "No positions have been
/// added" on a document without positions.
struct FieldOf {
    std::shared_ptr<const std::string> path; ///< may be null
    uint32_t start = 0;
};
FieldOf field_of(const VRIX::Document& document, uint32_t position);

/// Whether a position lies in the field a node path names: the path, less
/// one trailing '!', is the field's path in the position index.
bool in_field(const VRIX::Document& document, const VRIX::position_t& position, std::string_view path);

/// [start relative to its field, 2147483647].
TextRange relative_start(const VRIX::Document& document, const VRIX::position_t& position);
/// Start and end, both relative to the field that holds the start.
TextRange relative_range(const VRIX::Document& document, const VRIX::position_t& position);
/// relative_range with the node path of that field.
EditorPosition editor_position(const VRIX::Document& document, const VRIX::position_t& position);

/// The frame that declared the symbol; an empty frame when that frame is gone.
VRIX::frame_t owning_frame(const VRIX::symbol_t& symbol);
