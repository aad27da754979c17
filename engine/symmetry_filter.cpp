/*
 * Sorts the elements of each scalarset by what they hold in a state and permutes the state to
 * match. put splits a federation into single zones and hands each to canonicalise, which runs sort
 * and then apply for one scalarset after another. sort reads the state through after and reorders
 * a work vector; apply turns that vector into pairwise exchanges that write the state. The work
 * vectors hold the identity between states, so prepare has to run after set has changed the table
 * and before the next state arrives.
 */
#include "engine/symmetry_filter.h"

#include <cassert>
#include <iostream>
#include <limits>

#include "compiler/symbol.h"
#include "engine/pipeline/keys.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/variable.h"

namespace {

// Stands for the index of a list that has run out: as the largest size_t it loses the comparison,
// so the other list is walked to its end.
constexpr size_t none = std::numeric_limits<size_t>::max();

int32_t valueOf(Variable* v, EvaluationContext& context) { return v->getValue(context, nullptr); }

// -1 when a comes first, 1 when b comes first, 0 when they are equal.
int32_t order(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// The first differing pair decides. Locations {2,5} against {2,3} tie at 2, then 5 against 3 gives
// 1, so b comes first.
int32_t compareProcesses(const SymmetryFilter::ElementData& a, const SymmetryFilter::ElementData& b,
                         const SymbolicState& state)
{
    for (size_t k = 0; k < a.processes.size() && k < b.processes.size(); ++k) {
        const int32_t la = state.getLocation(static_cast<size_t>(a.processes[k]))->getNumber();
        const int32_t lb = state.getLocation(static_cast<size_t>(b.processes[k]))->getNumber();
        if (const int32_t r = order(la, lb))
            return r;
    }
    return 0;
}

// Merges s.data with a's variables by state index, which needs both in ascending order; b's
// variables are read at a's position k. With data at 2 and 7 and a's variables at 5 and 7, the
// walk takes 2 as data, 5 as a plain pair and 7 as a pair of the scalarset's type.
int32_t compareVariables(const SymmetryFilter::Scalarset& s, const SymmetryFilter::ElementData& a,
                         const SymmetryFilter::ElementData& b, EvaluationContext& context)
{
    const size_t pairs = a.variables.size() < b.variables.size() ? a.variables.size() : b.variables.size();
    size_t d = 0, k = 0;
    while (d < s.data.size() || k < pairs) {
        const size_t di = d < s.data.size() ? s.data[d]->getIndex() : none;
        const size_t pi = k < pairs ? a.variables[k]->getIndex() : none;
        if (di < pi) {
            const int32_t v = valueOf(s.data[d], context);
            if (v == a.number)
                return -1;
            if (v == b.number)
                return 1;
            ++d;
        } else if (pi < di) {
            if (const int32_t r = order(valueOf(a.variables[k], context), valueOf(b.variables[k], context)))
                return r;
            ++k;
        } else {
            // An element variable holding values of the scalarset itself:
            // read b's value as if a and b were exchanged.
            int32_t vb = valueOf(b.variables[k], context);
            // With numbers 0 for a and 1 for b, a's variable holding 0 and b's holding 1 both
            // refer to their own element: the 1 is read as 0 and the pair ties.
            vb = vb == a.number ? b.number : vb == b.number ? a.number : vb;
            if (const int32_t r = order(valueOf(a.variables[k], context), vb))
                return r;
            ++k;
            ++d;
        }
    }
    return 0;
}

// Entry m[i * dim + j] bounds clock i minus clock j, so a raw value of at most 1 means clock i
// does not exceed clock j anywhere in the zone. When neither direction has such a bound, the pair
// decides nothing and the next is tried. Further zones are not looked at, so the state should hold
// one at most.
int32_t compareClocks(const SymmetryFilter::ElementData& a, const SymmetryFilter::ElementData& b,
                      const SymbolicState& state)
{
    const dbm::fed_node_t* zone = state.zone.head();
    if (zone == nullptr)
        return 0;
    const dbm::packed_bound_t* m = zone->zone.matrix();
    const uint32_t dim = state.zone.dim();
    for (size_t k = 0; k < a.clocks.size() && k < b.clocks.size(); ++k) {
        const auto i = static_cast<uint32_t>(a.clocks[k]), j = static_cast<uint32_t>(b.clocks[k]);
        const dbm::packed_bound_t ij = m[i * dim + j], ji = m[j * dim + i];
        // Raw 1 is "<= 0", raw 0 "< 0".
        if (ij <= 1) {
            if (ij == 1 && ji == 1)
                continue;
            return -1;
        }
        if (ji <= 1)
            return 1;
    }
    return 0;
}

} // namespace

void SymmetryFilter::set(const char* key, void* value)
{
    if (key == pipeline::keys::SCALARSET_INFO) {
        scalarsets.clear();
        if (const auto* info = static_cast<const ScalarsetInfo*>(value))
            scalarsets.assign(info->getScalarsets().begin(), info->getScalarsets().end());
    }
}

void SymmetryFilter::prepare()
{
    // sort relies on this start: tied elements then stay in element order.
    permutations.assign(scalarsets.size(), {});
    for (size_t s = 0; s < scalarsets.size(); ++s) {
        permutations[s].resize(scalarsets[s].size);
        for (uint64_t k = 0; k < scalarsets[s].size; ++k)
            permutations[s][k] = k;
    }
}

bool SymmetryFilter::after(const Scalarset& s, const ElementData& a, const ElementData& b, SymbolicState& state)
{
    int32_t r = compareProcesses(a, b, state);
    if (r == 0) {
        SymbolicEvalContext context(state);
        r = compareVariables(s, a, b, context);
    }
    if (r == 0)
        r = compareClocks(a, b, state);
    // Strictly greater, so that tied elements are not swapped; this keeps the sort stable.
    return r > 0;
}

// p[i] names the element whose contents belong at position i; the state stays as it is. Each round
// settles one position at either end of the open range. For n = 4 the first round compares (0,1),
// (1,2), (2,3), then (1,2), (0,1) on the way back, and the second only (1,2).
void SymmetryFilter::sort(const Scalarset& s, std::vector<uint64_t>& p, SymbolicState& state)
{
    const auto n = static_cast<int64_t>(p.size());
    if (n < 2)
        return;
    auto outOfOrder = [&](int64_t l, int64_t r) {
        return after(s, s.elements[p[static_cast<size_t>(l)]], s.elements[p[static_cast<size_t>(r)]], state);
    };
    auto swap = [&](int64_t l, int64_t r) { std::swap(p[static_cast<size_t>(l)], p[static_cast<size_t>(r)]); };
    int64_t hi = n - 2, lo = 1;
    while (lo < hi + 2) {
        bool exchanged = false;
        for (int64_t l = lo; l <= hi + 1; ++l)
            if (outOfOrder(l - 1, l)) {
                swap(l - 1, l);
                exchanged = true;
            }
        if (!exchanged)
            break;
        for (int64_t m = hi - 1; m >= lo - 1; --m)
            if (outOfOrder(m, m + 1))
                swap(m, m + 1);
        --hi;
        ++lo;
    }
}

void SymmetryFilter::exchange(const Scalarset& s, const ElementData& a, const ElementData& b, SymbolicState& state)
{
    SymbolicEvalContext context(state);
    // This must precede the swap of the element variables: a variable of a holding a's number
    // first becomes b's number and then moves to b, so an element that referred to itself still
    // does.
    for (Variable* v : s.data) {
        const int32_t value = valueOf(v, context);
        if (value == a.number)
            v->setValue(context, b.number, nullptr);
        else if (value == b.number)
            v->setValue(context, a.number, nullptr);
    }
    const System& system = *state.system;
    for (size_t k = 0; k < a.processes.size() && k < b.processes.size(); ++k) {
        const auto p = static_cast<size_t>(a.processes[k]), q = static_cast<size_t>(b.processes[k]);
        // Both numbers are read before either location is set. They index the list of the
        // receiving process, so p gets its own location with q's number, not q's location object.
        const auto lp = static_cast<size_t>(state.getLocation(p)->getNumber());
        const auto lq = static_cast<size_t>(state.getLocation(q)->getNumber());
        state.setLocation(p, system.getProcess(static_cast<int64_t>(p))->getLocations()[lq]);
        state.setLocation(q, system.getProcess(static_cast<int64_t>(q))->getLocations()[lp]);
    }
    for (size_t k = 0; k < a.variables.size() && k < b.variables.size(); ++k) {
        const int32_t va = valueOf(a.variables[k], context), vb = valueOf(b.variables[k], context);
        a.variables[k]->setValue(context, vb, nullptr);
        b.variables[k]->setValue(context, va, nullptr);
    }
    for (size_t k = 0; k < a.clocks.size() && k < b.clocks.size(); ++k)
        state.zone.swapClocks(static_cast<uint32_t>(a.clocks[k]), static_cast<uint32_t>(b.clocks[k]));
}

// Each exchange brings the wanted contents to element i and leaves i's old contents in element a,
// so the entry that named i must name a from then on. From {2,0,1}, exchanging 2 and 0 gives
// {0,2,1}, and exchanging 2 and 1 gives the identity.
void SymmetryFilter::apply(const Scalarset& s, std::vector<uint64_t>& p, SymbolicState& state)
{
    for (size_t i = 0; i < p.size(); ++i) {
        const uint64_t a = p[i];
        if (a == i)
            continue;
        // Positions before i are settled and p is a permutation, so i is found further on.
        size_t q = i + 1;
        while (p[q] != i)
            ++q;
        exchange(s, s.elements[a], s.elements[i], state);
        p[q] = a;
        p[i] = i;
    }
}

void SymmetryFilter::canonicalise(SymbolicState& state)
{
    assert(permutations.size() == scalarsets.size());
    for (size_t k = 0; k < scalarsets.size(); ++k) {
        std::vector<uint64_t>& p = permutations[k];
        try {
            sort(scalarsets[k], p, state);
            apply(scalarsets[k], p, state);
        } catch (...) {
            // Leave the work vector as the identity for the next state.
            for (uint64_t e = 0; e < p.size(); ++e)
                p[e] = e;
            throw;
        }
    }
}

bool SymmetryFilter::put(Successor* item)
{
    assert(item != nullptr && next != nullptr);
    SymbolicState* state = item->state;
    bool taken = false;
    if (state->zone.size() > 1) {
        // Hold the federation while its zones are handed out one by one.
        const dbm::fed_t all = state->zone;
        // The copies go first because canonicalising the item permutes its discrete part, while
        // the later zones belong to the values it holds now. Zones Z1, Z2, Z3 leave as Z2, Z3, Z1.
        for (const dbm::fed_node_t* z = all.head()->next; z != nullptr; z = z->next) {
            SymbolicState* copy = state->cloneDiscrete();
            copy->zone.assignZone(z->zone);
            try {
                canonicalise(*copy);
            } catch (...) {
                // The copy has not been passed on yet, so it is given back here.
                copy->recycle();
                throw;
            }
            out.state = copy;
            out.transition = item->transition;
            // The call stands left of the || so that an earlier true cannot skip it.
            taken = next->put(&out) || taken;
        }
        state->zone.assignZone(all.head()->zone);
    }
    canonicalise(*state);
    return next->put(item) || taken;
}

void SymmetryFilter::dump(std::ostream& os) const
{
    // Prints {} for an empty list and {3,5} for two entries.
    auto braces = [&os](const std::vector<int32_t>& list) {
        os << "{";
        for (size_t k = 0; k < list.size(); ++k)
            os << (k ? "," : "") << list[k];
        os << "}";
    };
    os << "*** Compiled Scalarset Info ***\n";
    os << "Number of scalarsets = " << scalarsets.size() << "\n";
    for (size_t i = 0; i < scalarsets.size(); ++i) {
        const Scalarset& s = scalarsets[i];
        os << i << ":\tsize =     " << s.size << "\n";
        os << "  \ttype =     " << s.type.str() << "\n";
        os << "  \tdata =     ";
        Symbol::printSymbolList(os, s.data);
        os << "\n";
        os << "  \telement data:\n";
        for (const ElementData& e : s.elements) {
            os << "  \t\t" << e.number << ":"
               << "  \tlocations: ";
            braces(e.processes);
            os << "\n";
            os << "  \t\t\tvariables: ";
            Symbol::printSymbolList(os, e.variables);
            os << "\n";
            os << "  \t\t\tclocks:    ";
            braces(e.clocks);
            os << "\n";
        }
    }
}

void SymmetryFilter::dumpToStandardError() const { dump(std::cerr); }

pipeline::Connectable* symmetryFilterNew(ComponentRegistry*) { return new SymmetryFilter(); }
