// Symmetry reduction: canonical forms of small compiled models, zones
// handed out one by one, the table dump, and allocation.
#include "engine/symmetry_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dbm/alloc_counter.h"
#include "engine/checker_fixture.h"
#include "engine/pipeline/keys.h"
#include "successor_harness.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/trivial_expressions.h"
#include "system/variable.h"

using namespace engine_test;
namespace keys = pipeline::keys;

namespace {

/// A compiled model and a symmetry filter over it, collecting what leaves.
struct Reduced {
    // Both keys are set before prepare() and the sink is connected after it, the same order Chain
    // uses for its transition filter.
    explicit Reduced(const std::string& file) : m(file)
    {
        filter.set(keys::SCALARSET_INFO, const_cast<ScalarsetInfo*>(&info()));
        filter.set(keys::SYSTEM, &system());
        filter.prepare();
        filter.connect(&sink);
    }
    System& system() { return *m.checker->getSystem(); }
    const ScalarsetInfo& info() { return m.checker->getCompiler().getScalarsetInfo(); }
    // Walks from begin() instead of indexing, so it does not depend on the container offering
    // random access. k must be below the number of scalarsets, and the tests that pass a literal 0
    // rely on their model having at least one.
    const ScalarsetInfo::Scalarset& scalarset(size_t k)
    {
        auto it = info().getScalarsets().begin();
        std::advance(it, static_cast<long>(k));
        return *it;
    }
    // Linear search for the exact name, array entries included, as in "a[0]". A missing name is
    // recorded as a non-fatal failure, because a fatal gtest assertion cannot be used in a
    // function that returns a value. value() and assign() dereference the result, so they need a
    // name the model has.
    Variable* variable(const std::string& name)
    {
        for (const auto& v : system().getVariables())
            if (v->getName() == name)
                return v.get();
        ADD_FAILURE() << "no variable " << name;
        return nullptr;
    }
    int32_t value(SymbolicState* s, const std::string& name)
    {
        SymbolicEvalContext context(*s);
        return variable(name)->getValue(context, nullptr);
    }
    // Writes into s itself. The context is built afresh for each call, so mixing assign(), place()
    // and filter runs on one state is fine.
    void assign(SymbolicState* s, const std::string& name, int32_t v)
    {
        SymbolicEvalContext context(*s);
        variable(name)->setValue(context, v, nullptr);
    }
    /// Process p at its location number `location`.
    void place(SymbolicState* s, size_t p, size_t location)
    {
        // location is a position in the process's own location list, while at() reads back the
        // location's number. The tests compare the two directly, so they count on both numberings
        // agreeing.
        s->setLocation(p, system().getProcesses()[p]->getLocations()[location]);
    }
    int32_t at(SymbolicState* s, size_t p) { return s->getLocation(p)->getNumber(); }

    // Declared before filter and therefore destroyed after it: the filter was given pointers to
    // the system and the scalarset table, which are both reached through m.
    LoadedChecker m;
    SymmetryFilter filter;
    CollectSink sink;
};

/// lo <= x_i <= hi.
std::vector<dbm::clock_constraint_t> within(uint32_t i, int32_t lo, int32_t hi)
{
    // Clock 0 is the reference, so the pair reads x_i - 0 <= hi and 0 - x_i <= -lo. For lo = 3 and
    // hi = 5 that is x_i <= 5 and -x_i <= -3, in other words 3 <= x_i <= 5; false makes both
    // bounds non-strict.
    return {{i, 0, dbm::make_bound(hi, false)}, {0, i, dbm::make_bound(-lo, false)}};
}

// A zone bounding two clocks and leaving the others free. Only the dimension is taken from s; its
// own zone is neither read further nor changed, so callers assign the result themselves.
dbm::fed_t box(SymbolicState* s, uint32_t x0, int32_t lo0, int32_t hi0, uint32_t x1, int32_t lo1, int32_t hi1)
{
    dbm::fed_t z(s->zone.dim());
    z.setToUnconstrained();
    for (const auto& c : within(x0, lo0, hi0))
        z.constrain(c.i, c.j, c.bound);
    for (const auto& c : within(x1, lo1, hi1))
        z.constrain(c.i, c.j, c.bound);
    return z;
}

} // namespace

TEST(SymmetryFilter, ThePairModelRecordsOneProcessVariableAndClockPerElement)
{
    Reduced r("symmetry_pair.xml");
    ASSERT_EQ(r.info().getScalarsets().size(), 1u);
    const auto& s = r.scalarset(0);
    // The sizes are asserted, not just expected, because the lines after them index into the
    // lists.
    ASSERT_EQ(s.size, 2u);
    ASSERT_EQ(s.data.size(), 1u);
    EXPECT_EQ(s.data[0]->getName(), "owner");
    for (int32_t k = 0; k < 2; ++k) {
        const auto& e = s.elements[static_cast<size_t>(k)];
        // Element k owns exactly process k. The other tests on this model use that when they
        // address processes 0 and 1 directly and take the first variable and clock of each
        // element.
        EXPECT_EQ(e.processes, std::vector<int32_t>{k});
        ASSERT_EQ(e.variables.size(), 1u);
        EXPECT_EQ(e.clocks.size(), 1u);
    }
}

TEST(SymmetryFilter, ExchangesTwoProcessesWithTheirVariablesClocksAndValues)
{
    Reduced r("symmetry_pair.xml");
    const auto& s = r.scalarset(0);
    const auto x0 = static_cast<uint32_t>(s.elements[0].clocks[0]), x1 = static_cast<uint32_t>(s.elements[1].clocks[0]);
    const std::string n0 = s.elements[0].variables[0]->getName(), n1 = s.elements[1].variables[0]->getName();

    // Process 0 in L1 with n = 2 and 3 <= x <= 5, process 1 in L0 with n = 0
    // and x = 0, owner = 0: element 1 sorts first, so the two change places.
    SymbolicState* state = r.system().getInitialState();
    r.place(state, 0, 1);
    r.assign(state, n0, 2);
    r.assign(state, "owner", 0);
    state->zone = box(state, x0, 3, 5, x1, 0, 0);
    Successor item{state, EdgeVector::empty(), nullptr};
    EXPECT_TRUE(r.filter.put(&item));
    ASSERT_EQ(r.sink.states.size(), 1u);
    // A state with one zone is reordered in place and passed on itself, without a copy.
    EXPECT_EQ(r.sink.states[0], state);
    EXPECT_EQ(r.at(state, 0), 0);
    EXPECT_EQ(r.at(state, 1), 1);
    EXPECT_EQ(r.value(state, n0), 0);
    EXPECT_EQ(r.value(state, n1), 2);
    // owner holds an element number, so it has to follow the exchange: the element that was 0 is
    // now 1. The variables and clocks swap contents between the elements, whereas owner keeps its
    // slot and has its value renamed.
    EXPECT_EQ(r.value(state, "owner"), 1);
    EXPECT_TRUE(sameZone(state->zone, box(state, x0, 0, 0, x1, 3, 5)));

    // Already canonical (and a fixed point): nothing changes.
    r.sink.reset();
    // The reset only drops the sink's pointer. The state still belongs to the test, so the same
    // item can go through again and is recycled once at the end.
    const std::vector<int32_t> integers = state->integers;
    r.filter.put(&item);
    EXPECT_EQ(state->integers, integers);
    EXPECT_EQ(r.at(state, 0), 0);
    EXPECT_TRUE(sameZone(state->zone, box(state, x0, 0, 0, x1, 3, 5)));
    state->recycle();
}

TEST(SymmetryFilter, EqualElementsLeaveTheStateAsItIs)
{
    // Equal locations, variables and clocks. owner = 0 puts element 0
    // first: nothing changes. owner = 1 puts element 1 first: the exchange
    // of two equal elements changes only owner.
    for (int32_t owner : {0, 1}) {
        SCOPED_TRACE(owner);
        Reduced r("symmetry_pair.xml");
        const auto& s = r.scalarset(0);
        const auto x0 = static_cast<uint32_t>(s.elements[0].clocks[0]),
                   x1 = static_cast<uint32_t>(s.elements[1].clocks[0]);
        SymbolicState* state = r.system().getInitialState();
        r.place(state, 0, 1);
        r.place(state, 1, 1);
        r.assign(state, s.elements[0].variables[0]->getName(), 1);
        r.assign(state, s.elements[1].variables[0]->getName(), 1);
        r.assign(state, "owner", owner);
        // x0 == x1 in the whole zone.
        dbm::fed_t z = box(state, x0, 1, 4, x1, 1, 4);
        // Differences of at most 0 in both directions force equality. The zone is then symmetric
        // in the two clocks, so an exchange maps it onto itself and the comparison with z below
        // holds for either owner.
        z.constrain(x0, x1, dbm::make_bound(0, false));
        z.constrain(x1, x0, dbm::make_bound(0, false));
        state->zone = z;
        const std::vector<int32_t> integers = state->integers;
        Successor item{state, EdgeVector::empty(), nullptr};
        r.filter.put(&item);
        // Both rounds end with 0: owner = 0 is left alone, and owner = 1 is renamed by the
        // exchange.
        EXPECT_EQ(r.value(state, "owner"), 0);
        // Undo the one permitted change so that the whole integer vector can be compared with the
        // snapshot. Any other integer the exchange disturbed would show up here.
        r.assign(state, "owner", owner);
        EXPECT_EQ(state->integers, integers);
        EXPECT_EQ(r.at(state, 0), 1);
        EXPECT_EQ(r.at(state, 1), 1);
        EXPECT_TRUE(sameZone(state->zone, z));
        state->recycle();
    }
}

TEST(SymmetryFilter, ArrayEntriesAndScalarsetValuesAreSorted)
{
    Reduced r("symmetry_values.xml");
    ASSERT_EQ(r.info().getScalarsets().size(), 2u);
    SymbolicState* state = r.system().getInitialState();
    // S: a[0] = 2, a[1] = 1, element 1 sorts first. T: g = 2, the element
    // it holds sorts first and becomes 0.
    r.assign(state, "a[0]", 2);
    r.assign(state, "a[1]", 1);
    r.assign(state, "g", 2);
    Successor item{state, EdgeVector::empty(), nullptr};
    r.filter.put(&item);
    EXPECT_EQ(r.value(state, "a[0]"), 1);
    EXPECT_EQ(r.value(state, "a[1]"), 2);
    // The elements of T have no locations, variables or clocks of their own, so g is all that
    // tells them apart.
    EXPECT_EQ(r.value(state, "g"), 0);
    state->recycle();
}

TEST(SymmetryFilter, AFederationLeavesAsOneCanonicalItemPerZone)
{
    Reduced r("symmetry_clocks.xml");
    const auto& s = r.scalarset(0);
    const auto x0 = static_cast<uint32_t>(s.elements[0].clocks[0]), x1 = static_cast<uint32_t>(s.elements[1].clocks[0]);
    SymbolicState* state = r.system().getInitialState();
    // Zone 1 has x0 below x1 (canonical), zones 2 and 3 have it above.
    dbm::fed_t z(state->zone.dim());
    // The three boxes are pairwise disjoint: x0 is 0 in the first, 3 to 4 in the second and 6 to 7
    // in the third.
    dbm::fed_t one = box(state, x0, 0, 0, x1, 1, 2), two = box(state, x0, 3, 4, x1, 0, 0),
               three = box(state, x0, 6, 7, x1, 0, 0);
    z.appendStealing(one);
    z.appendStealing(two);
    z.appendStealing(three);
    ASSERT_EQ(z.size(), 3u);
    // Taken in list order before the filter runs, since the expected order further down is given
    // as positions in this list.
    std::vector<dbm::fed_t> zones;
    for (const dbm::fed_node_t* n = z.head(); n != nullptr; n = n->next)
        zones.push_back(dbm::fed_t::fromZone(n->zone));
    state->zone = z;
    const EdgeVector t = EdgeVector::empty();
    // The non-null guard marks the original item: it must leave with that item only, and the
    // states split off from it carry none.
    Successor item{state, t, std::make_shared<Constant>(1)};
    EXPECT_TRUE(r.filter.put(&item));

    ASSERT_EQ(r.sink.states.size(), 3u);
    EXPECT_EQ(r.sink.states[2], state); // the item itself comes last
    EXPECT_NE(r.sink.guards[2], nullptr);
    EXPECT_EQ(r.sink.guards[0], nullptr);
    EXPECT_EQ(r.sink.guards[1], nullptr);
    // Each leaves with one zone, canonicalised on its own: x0 below x1.
    auto canonical = [&](const dbm::fed_t& zone) {
        dbm::fed_t c = zone;
        c.swapClocks(x0, x1);
        // Row x0, column x1 holds the upper bound on x0 - x1. In the first box it is 0 - 1 = -1,
        // so that zone is returned as it is; in the second it is 4 - 0 = 4, so the swapped copy is
        // returned, with x0 = 0 and 3 <= x1 <= 4.
        const auto& m = zone.head()->zone.matrix()[x0 * zone.dim() + x1];
        return m <= 1 ? zone : c;
    };
    // Output k must hold the zone at position order[k]: the second and third zones leave first in
    // states of their own, and the head zone stays with the original state, which goes last.
    const size_t order[] = {1, 2, 0};
    for (size_t k = 0; k < 3; ++k) {
        SymbolicState* out = r.sink.states[k];
        ASSERT_EQ(out->zone.size(), 1u);
        EXPECT_TRUE(sameZone(out->zone, canonical(zones[order[k]]))) << k;
    }
    for (SymbolicState* out : r.sink.states)
        out->recycle();
}

TEST(SymmetryFilter, DumpsItsTable)
{
    Reduced r("symmetry_values.xml");
    std::ostringstream out;
    r.filter.dump(out);
    // The full text is compared, so tabs, padding, the order of scalarsets and the {} for empty
    // lists all count.
    EXPECT_EQ(out.str(), "*** Compiled Scalarset Info ***\n"
                         "Number of scalarsets = 2\n"
                         "0:\tsize =     2\n"
                         "  \ttype =     (label S:(label #scalarset0:(range (scalar) \"0\" \"2 - 1\")))\n"
                         "  \tdata =     {}\n"
                         "  \telement data:\n"
                         "  \t\t0:  \tlocations: {}\n"
                         "  \t\t\tvariables: {a[0]}\n"
                         "  \t\t\tclocks:    {}\n"
                         "  \t\t1:  \tlocations: {}\n"
                         "  \t\t\tvariables: {a[1]}\n"
                         "  \t\t\tclocks:    {}\n"
                         "1:\tsize =     3\n"
                         "  \ttype =     (label T:(label #scalarset1:(range (scalar) \"0\" \"3 - 1\")))\n"
                         "  \tdata =     {g}\n"
                         "  \telement data:\n"
                         "  \t\t0:  \tlocations: {}\n"
                         "  \t\t\tvariables: {}\n"
                         "  \t\t\tclocks:    {}\n"
                         "  \t\t1:  \tlocations: {}\n"
                         "  \t\t\tvariables: {}\n"
                         "  \t\t\tclocks:    {}\n"
                         "  \t\t2:  \tlocations: {}\n"
                         "  \t\t\tvariables: {}\n"
                         "  \t\t\tclocks:    {}\n");
}

TEST(SymmetryFilter, ASingleZoneStateAllocatesNothing)
{
    Reduced r("symmetry_pair.xml");
    // Recording would grow the sink's vectors inside the measured span and be counted against the
    // filter.
    r.sink.record = false;
    // The sink gives each state back at once, so the second run can draw on the pool.
    r.sink.keep = false;
    const auto& s = r.scalarset(0);
    const auto x0 = static_cast<uint32_t>(s.elements[0].clocks[0]), x1 = static_cast<uint32_t>(s.elements[1].clocks[0]);
    // Built once, outside the measured function; the probe state only supplies the dimension.
    const dbm::fed_t unordered = [&] {
        SymbolicState* probe = r.system().getInitialState();
        dbm::fed_t z = box(probe, x0, 3, 5, x1, 0, 0);
        probe->recycle();
        return z;
    }();
    auto once = [&] {
        SymbolicState* state = r.system().getInitialState();
        r.place(state, 0, 1);
        state->zone = unordered;
        // Done before the counter is read, so whatever separating the zone from the shared
        // original costs stays out of the result.
        state->zone.makeUnshared();
        Successor item{state, EdgeVector::empty(), nullptr};
        const uint64_t before = dbm_test::heap_allocations();
        r.filter.put(&item);
        return dbm_test::heap_allocations() - before;
    };
    // A warm-up run whose count is ignored: first-time allocations happen here, and only the
    // second run has to be free of them.
    once();
    EXPECT_EQ(once(), 0u);
}

// States whose elements all differ (distinct clock values order them when
// locations and the identity variable do not): permuting the processes of
// such a state in any way gives the same canonical form.
TEST(SymmetryFilter, PermutedStatesShareOneCanonicalForm)
{
    Reduced r("fischer_sym5.xml");
    const auto& s = r.scalarset(0);
    ASSERT_EQ(s.size, 5u);
    // The fixed seed repeats the same number sequence on every run, so the round named by a
    // failure can be reproduced.
    std::mt19937 random(43);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        SymbolicState* state = r.system().getInitialState();
        std::vector<uint32_t> clocks;
        for (const auto& e : s.elements) {
            // Five elements are spread over four locations, so at least two always share one and
            // their order has to be settled by something else.
            r.place(state, static_cast<size_t>(e.processes[0]), random() % 4);
            clocks.push_back(static_cast<uint32_t>(e.clocks[0]));
        }
        std::shuffle(clocks.begin(), clocks.end(), random);
        dbm::fed_t z(state->zone.dim());
        z.setToUnconstrained();
        // Each clock lies at least 1 below the next in the shuffled order (strictly more than 1 in
        // even rounds), so no two are equal and the first and last of the five are at least 4
        // apart.
        for (size_t c = 1; c < clocks.size(); ++c)
            z.constrain(clocks[c - 1], clocks[c], dbm::make_bound(-1, round % 2 == 0));
        state->zone = z;
        r.assign(state, "id", static_cast<int32_t>(random() % 5));
        r.assign(state, "busy", static_cast<int32_t>(random() % 2));

        // A random permutation as a sequence of element exchanges.
        SymbolicState* permuted = state->copy();
        // Up to six exchanges, as draws with a equal to b are skipped. Only the copy is permuted;
        // state keeps the original arrangement.
        for (int k = 0; k < 6; ++k) {
            const size_t a = random() % 5, b = random() % 5;
            if (a != b)
                SymmetryFilter::exchange(s, s.elements[a], s.elements[b], *permuted);
        }
        // Called directly instead of through put(), so nothing reaches the sink and the test
        // recycles all its states itself.
        r.filter.canonicalise(*state);
        r.filter.canonicalise(*permuted);
        EXPECT_TRUE(state->discreteEquals(*permuted));
        EXPECT_TRUE(sameZone(state->zone, permuted->zone));
        // Canonical forms are fixed points, and the sort left the elements ordered.
        SymbolicState* again = state->copy();
        r.filter.canonicalise(*again);
        EXPECT_TRUE(again->discreteEquals(*state));
        EXPECT_TRUE(sameZone(again->zone, state->zone));
        // Checks the four neighbouring pairs: none may have its left element sorting after its
        // right one.
        for (size_t k = 1; k < s.elements.size(); ++k)
            EXPECT_FALSE(SymmetryFilter::after(s, s.elements[k - 1], s.elements[k], *state)) << k;
        again->recycle();
        permuted->recycle();
        state->recycle();
    }
}
