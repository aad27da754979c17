// The features of a checked model that decide which engines can run it.
//
// One walk over the instantiated templates records three capability flags.
// Each starts true and is cleared by the first feature outside it: zone
// semantics (no floating-point values in clock initialisers, updates or
// guards, clock rates only 0 or 1, no dynamic templates), broadcast-only
// communication (no plain global channel, no priorities) and freedom from
// priorities.  Nothing is reported.
#pragma once

#include "model/document/document.h"
#include "model/document/statement_visitor.h"

namespace VRIX {

class FeatureChecker : public DocumentVisitor, public AbstractStatementVisitor {
public:
    bool zone_semantics_ok = true;
    bool broadcast_only = true;
    bool priority_free = true;

    /// Walks the document and records its features.
    explicit FeatureChecker(Document& document);

    /// Tag of the form that walks nothing itself: another walk of the
    /// document (the type checker's) hands each element in, through the
    /// visit operations, and finish then adds the document-wide features.
    struct handed_in_t {};
    FeatureChecker(Document& document, handed_in_t);
    /// The features of the document as a whole: its global channels,
    /// dynamic templates and priorities.
    void finish();

    void visit_variable(variable_t& variable) override;
    bool visit_template_begin(template_t& templ) override;
    void visit_location(location_t& location) override;
    void visit_edge(edge_t& edge) override;

private:
    Document& document;
};

} // namespace VRIX
