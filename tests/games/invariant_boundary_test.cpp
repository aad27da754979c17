// The one-cell test of whether a zone meets an invariant's boundary, checked
// against the boundary itself: for random closed zones and constraints
// (some of them laid on a face of the zone, so that the two meet in that
// face alone, or just miss it by a strict bound),
// MurnStateSet::meetsInvariantBoundary must answer whether
// MurnStateSet::invariantBoundary of the zone is non-empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbm/fed.h"
#include "dbm/fed_oracle.h"
#include "dbm/random_zones.h"
#include "games/murn_state_set.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "tests/games/solver_harness.h"

namespace {

using namespace dbm_test;

TEST(InvariantBoundary, MeetingIsWhereTheBoundaryIsNotEmpty)
{
    int met = 0, missed = 0, onFace = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        ZoneGen gen(seed, 6);
        const auto d = static_cast<uint32_t>(gen.uniform(2, 4));
        const Matrix m = gen.closed(d);
        const dbm::shared_dbm_t z = zone_of(m, d);
        std::vector<dbm::clock_constraint_t> constraints;
        for (int n = gen.uniform(1, 3); n > 0; --n) {
            dbm::clock_constraint_t c = gen.constraint(d);
            const dbm::packed_bound_t face = dbm::cell(m.data(), d, c.i, c.j);
            if (dbm::bound_is_finite(face) && gen.coin(50)) {
                // The zone's own bound, or one tighter or looser by a step.
                c.bound = face + gen.uniform(-1, 1);
                ++onFace;
            }
            constraints.push_back(c);
        }
        dbm::fed_t boundary(d);
        murn::MurnStateSet::invariantBoundary(boundary, dbm::fed_t::fromZone(z), constraints);
        const bool meets = murn::MurnStateSet::meetsInvariantBoundary(z, constraints);
        EXPECT_EQ(meets, !boundary.isEmpty()) << "seed " << seed << ", dim " << d;
        (meets ? met : missed) += 1;
    }
    EXPECT_GT(met, 40);
    EXPECT_GT(missed, 40);
    EXPECT_GT(onFace, 100);
    const dbm::shared_dbm_t empty(2);
    EXPECT_FALSE(murn::MurnStateSet::meetsInvariantBoundary(empty, {{1, 0, dbm::make_bound(3, false)}}));
}

} // namespace

// MurnStateSet::recordSourceInvariants takes an invariant that is a fixed
// list as that list: on every edge of every record a solve stores, in the
// state of its source, it must record what the recorder context records by
// evaluating, in the same order. The models cover invariants of constants
// (fixed lists once evaluated), an invariant on an integer (evaluated each
// time), binary and broadcast receivers (skipped) and several processes.
TEST(InvariantBoundary, SourceInvariantsAreThoseTheRecorderRecords)
{
    const std::string bounded = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>clock x, y; int c = 4; chan go; broadcast chan all;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= c &amp;&amp; y &lt;= 9</label></location>
    <location id="b"><name>B</name><label kind="invariant">x &lt;= 7</label></location>
    <location id="goal"><name>Goal</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 1 &amp;&amp; c &lt; 6</label><label kind="synchronisation">go!</label><label kind="assignment">c = c + 1</label></transition>
    <transition controllable="false"><source ref="b"/><target ref="a"/><label kind="synchronisation">all!</label><label kind="assignment">x = 0</label></transition>
    <transition><source ref="b"/><target ref="goal"/><label kind="guard">x &gt;= 5 &amp;&amp; c &gt;= 6</label></transition>
  </template>
  <template>
    <name>Q</name>
    <location id="q"><name>Q0</name><label kind="invariant">y &lt;= 9</label></location>
    <location id="r"><name>Q1</name><label kind="invariant">y &lt;= 6</label></location>
    <init ref="q"/>
    <transition><source ref="q"/><target ref="r"/><label kind="synchronisation">go?</label></transition>
    <transition controllable="false"><source ref="r"/><target ref="q"/><label kind="synchronisation">all?</label><label kind="assignment">y = 0</label></transition>
  </template>
  <system>system P, Q;</system>
</nta>)";
    struct Case {
        const char* what;
        std::string model;
        bool text;
        const char* query;
    };
    const Case cases[] = {
        {"train-gate, 3 trains", games_test::trainGate("train_gate.xml", 3), true, "control: A[] onBridge <= 1"},
        {"integer bound, receivers", bounded, true, "control: A<> P.Goal"},
        {"w.xml", "w.xml", false, "control: A<> P.Goal"},
    };
    int edges = 0, withInvariants = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        games_test::GameSolver solver(c.model, c.text);
        auto job = solver.job(c.query);
        ASSERT_TRUE(job);
        solver.solve(job, {});
        murn::MurnStateSet& set = *solver.set;
        SymbolicState* s = solver.system().getInitialState();
        std::vector<dbm::clock_constraint_t> got, want;
        const int edgesBefore = edges;
        set.forEachKey([&](const void* key) {
            auto* r = static_cast<murn::MurnStateSet::StateRecord*>(const_cast<void*>(key));
            set.decode(r, s);
            for (const murn::MurnStateSet::Edge* e = r->outgoing; e != nullptr; e = e->nextOut) {
                got.assign(1, dbm::clock_constraint_t{});
                want = got;
                murn::MurnStateSet::recordSourceInvariants(*s, got, e->transition);
                ConstraintRecorderContext::recordSourceInvariants(*s, want, e->transition);
                EXPECT_EQ(got, want);
                ++edges;
                withInvariants += want.size() > 1 ? 1 : 0;
            }
        });
        s->recycle();
        EXPECT_GE(edges - edgesBefore, 2);
    }
    EXPECT_GT(withInvariants, 0);
    EXPECT_LT(withInvariants, edges) << "some edge has no source invariant";
}
