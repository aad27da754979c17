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

    explicit FeatureChecker(Document& document);

    void visit_variable(variable_t& variable) override;
    bool visit_template_begin(template_t& templ) override;
    void visit_location(location_t& location) override;
    void visit_edge(edge_t& edge) override;

private:
    Document& document;
};

} // namespace VRIX
