/*
 * Determines which kinds of analysis a model still admits by walking its document and withdrawing
 * a flag whenever it meets a feature that rules one out. The visit methods look at variables,
 * locations and edges, and finish() adds the tests on global channels, dynamic templates and
 * priorities. Flags are only ever cleared here, so the order of the visits does not affect the
 * result.
 */
#include "model/typecheck/feature_checker.h"

#include "model/typecheck/type_predicates.h"

namespace VRIX {

namespace {

// A rate setting x' == c with a constant other than 0 and 1 on an ordinary
// clock, searched through conjunctions at any depth.
bool sets_non_unit_rate(const expression_t& e)
{
    if (e.empty())
        return false;
    const auto& s = stored_subs(e);
    if (e.get_kind() == AND)
        return (s.size() > 0 && sets_non_unit_rate(s[0])) || (s.size() > 1 && sets_non_unit_rate(s[1]));
    if (e.get_kind() != EQ || s.size() != 2)
        return false;
    // Both orders are tried, so x' == 2 and 2 == x' are found alike, while x' == 1 and x' == 0 are
    // not reported. Rates of hybrid clocks and values that are not constants are passed over.
    for (int side = 0; side < 2; ++side) {
        const expression_t& rate = s[side];
        const expression_t& value = s[1 - side];
        if (rate.empty() || rate.get_kind() != RATE || stored_subs(rate).empty() || value.empty())
            continue;
        const expression_t& clock = rate.sub(0);
        if (clock.empty() || type_of(clock).is(HYBRID))
            continue;
        if (value.get_kind() != CONSTANT)
            continue;
        const auto& raw = value.get_raw_value();
        if (const auto* i = std::get_if<int32_t>(&raw))
            return *i != 0 && *i != 1;
        if (const auto* d = std::get_if<double>(&raw))
            return *d != 0.0 && *d != 1.0;
    }
    return false;
}

// A plain assignment of a floating-point value to no hybrid clock, directly
// or inside comma expressions.
bool assigns_double(const expression_t& e)
{
    if (e.empty())
        return false;
    const auto& s = stored_subs(e);
    if (e.get_kind() == COMMA)
        return (s.size() > 0 && assigns_double(s[0])) || (s.size() > 1 && assigns_double(s[1]));
    return e.get_kind() == ASSIGN && e.uses_double() && !e.uses_hybrid_clock();
}

} // namespace

FeatureChecker::FeatureChecker(Document& document) : document(document)
{
    document.accept(*this);
    finish();
}

// Only stores the document, leaving the walk and the call of finish() to the caller. Until both
// are done the flags do not reflect the model.
FeatureChecker::FeatureChecker(Document& document, handed_in_t) : document(document) {}

void FeatureChecker::finish()
{
    if (!document.globals.frame.is_null())
        for (const symbol_t& s : document.globals.frame) {
            const type_t t = type_of(s);
            if (t.empty())
                continue;
            // Arrays of plain channels count as plain channels; the element
            // keeps its prefixes.
            type_t element = t;
            while (element.get_kind() == ARRAY && element.size() > 0)
                element = element[0];
            if (element.is(CHANNEL) && !element.is(BROADCAST))
                broadcast_only = false;
        }
    if (!document.dynamic_templates.empty())
        zone_semantics_ok = false;
    if (document.has_priorities) {
        broadcast_only = false;
        priority_free = false;
    }
}

void FeatureChecker::visit_variable(variable_t& variable)
{
    const type_t t = type_of(variable.uid);
    if (!t.empty() && t.is(CLOCK) && variable.init.uses_double())
        zone_semantics_ok = false;
}

bool FeatureChecker::visit_template_begin(template_t& templ)
{
    // Compares addresses, so a template counts as used only if a process points to this very
    // object. A template without a process returns false.
    for (const auto& process : document.processes)
        if (process.templ == &templ)
            return true;
    return false;
}

void FeatureChecker::visit_location(location_t& location)
{
    if (sets_non_unit_rate(location.invariant))
        zone_semantics_ok = false;
}

void FeatureChecker::visit_edge(edge_t& edge)
{
    if (assigns_double(edge.assign))
        zone_semantics_ok = false;
    const expression_t& g = edge.guard;
    if (!g.empty() && (g.get_kind() == LT || g.get_kind() == LE || g.get_kind() == EQ)) {
        for (const auto& operand : stored_subs(g))
            if (operand.uses_double())
                zone_semantics_ok = false;
    }
}

} // namespace VRIX
