#include "model/typecheck/rate_decomposition.h"

#include "model/typecheck/type_predicates.h"

namespace VRIX {

namespace {

// A strict comparison with a clock or a clock difference on either side,
// anywhere in the expression: x < 5, 5 > x, x - y < 2, and such comparisons
// inside conjunctions, disjunctions and quantifiers alike.
bool has_strict_clock_bound(const expression_t& e)
{
    if (e.empty())
        return false;
    const auto& subs = stored_subs(e);
    const kind_t k = e.get_kind();
    if ((k == LT || k == GT) && subs.size() == 2) {
        for (const auto& s : subs)
            if (is_clock(s) || is_diff(s))
                return true;
    }
    for (const auto& s : subs)
        if (has_strict_clock_bound(s))
            return true;
    return false;
}

} // namespace

void rate_decomposition::append(const expression_t& e, kind_t type)
{
    if (invariant.empty())
        invariant = e;
    else
        invariant = expression_t::create_binary(AND, invariant, e, e.get_position(), type_t::create_primitive(type));
}

void rate_decomposition::add(const expression_t& e, bool nested)
{
    if (e.empty())
        return;
    const kind_t k = e.get_kind();
    const auto& subs = stored_subs(e);
    if (is_invariant(e)) {
        // Every strict clock bound counts, not only a conjunct that is
        // itself a <: x < 5 && y < 3 and 5 > x are strict invariants too.
        if (has_strict_clock_bound(e))
            has_strict = true;
        if (!nested)
            append(e, INVARIANT);
    } else if (k == AND && subs.size() == 2) {
        add(subs[0], nested);
        add(subs[1], nested);
    } else if (k == EQ && subs.size() == 2) {
        const bool left_rate = type_of(subs[0]).get_kind() == RATE;
        const expression_t& rate = left_rate ? subs[0] : subs[1];
        const expression_t& value = left_rate ? subs[1] : subs[0];
        const expression_t rated = rate.empty() || stored_subs(rate).empty() ? expression_t() : rate.sub(0);
        if (is_cost(rated)) {
            cost_rate = value;
            ++count_cost_rates;
        } else {
            has_clock_rates = true;
            if (!nested)
                append(e, RATE_INVARIANT);
        }
    } else {
        if (subs.size() > 1)
            add(subs[1], true);
        if (!nested)
            append(e, RATE_INVARIANT);
    }
}

} // namespace VRIX
