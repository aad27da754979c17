// Usages of a name, for a rename the editor carries out itself.
//
// RenamingModule answers "find_usages" (args: an Identifier) with every
// place where the symbol under the cursor is used, its declaration first,
// each as an EditorPosition.  UsageFinder does the search over the
// document: for a global symbol the global declarations (variables,
// initialisers, types, function bodies), then every template's
// declarations, locations (cost rate, exponential rate, invariant, name)
// and edges (update, guard, synchronisation, probability); for a symbol of
// a template or of its parameters only that template; for a local of a
// global function that function's body.  Expressions inside a named type
// count once, at the type definition.  Select bindings and locals of
// template functions list only their declaration.
//
// Names of templates and instantiations (instance types) are refused with
// "Cannot rename processes", and a global symbol that an instantiation
// names as its template with "Cannot rename template names".
#pragma once

#include <vector>

#include "langserver/editor_types.h"
#include "langserver/repository.h"
#include "langserver/server.h"
#include "model/document/document.h"
#include "model/document/statement_visitor.h"

class UsageFinder : public VRIX::DocumentVisitor, public VRIX::ExpressionVisitor {
public:
    explicit UsageFinder(VRIX::symbol_t symbol);

    /// In discovery order, the declaration first; filled by Document::accept.
    const std::vector<EditorPosition>& get_usages() const { return usages; }

    void visit_document_begin(VRIX::Document& document) override;
    bool visit_template_begin(VRIX::template_t& templ) override;
    void visit_template_end(VRIX::template_t& templ) override;
    void visit_typedef(VRIX::symbol_t symbol) override;
    void visit_expression(VRIX::expression_t expression) override;

    /// Records the identifiers of the symbol in an expression tree.
    void visit_symbol(const VRIX::expression_t& expression);
    /// The expressions attached to a type and its sub-types, unless the type
    /// is an array over a named index type.
    void visit_type(const VRIX::type_t& type);
    /// A block's variables (initialisers and types) and function bodies.
    void visit_declarations(VRIX::declarations_t& block);

private:
    // Whether the symbol's frame is `frame` or one around it.
    bool declared_around(VRIX::frame_t frame) const;

    VRIX::symbol_t symbol;
    VRIX::frame_t frame;
    std::vector<EditorPosition> usages;
    VRIX::Document* document = nullptr;
};

class RenamingModule : public ServerModule {
public:
    explicit RenamingModule(SystemRepository& repository) : repository(&repository) {}

    /// Registers "find_usages".
    void configure(Server& server) override;

    /// The usages as an array; null when there are none.
    nlohmann::json handle_find_usages(const Identifier& id) const;

    /// std::bad_optional_access when the identifier does not resolve,
    /// std::bad_variant_access when it ends in a record field, and the
    /// refusals above.
    static std::vector<EditorPosition> find_usages(VRIX::Document& document, const Identifier& id);

private:
    SystemRepository* repository;
};
