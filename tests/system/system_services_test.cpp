// The run-time services of System: initial state, invariants, transition
// updates (also through ModestContext), stopped clocks and delay, printing,
// visit statistics, and a successor step that allocates nothing.
#include "system/system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "dbm/alloc_counter.h"
#include "dbm/fed_oracle.h"
#include "dbm/random_zones.h"
#include "system/evaluation_errors.h"
#include "system/modest_context.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system_fixture.h"
#include "test_states.h"

using system_test::clockConstraint;
using system_test::run;
using system_test::TwoProcesses;

namespace {

std::shared_ptr<Expression> num(int32_t v) { return std::make_shared<Constant>(v); }

// intern gets a bare pointer and no length, so the null pushed last is what ends the list. An
// empty list becomes a vector holding just that null.
EdgeVector transition(std::initializer_list<const Edge*> edges)
{
    std::vector<const Edge*> list(edges);
    list.push_back(nullptr);
    return EdgeVector::intern(list.data());
}

// One process P at l (initial) with the given invariant; clocks #t(0),
// #time, x (initial 4) and a hybrid clock h (initial 2.5); integer v in
// 0..5 (initial 3), integer w in 0..5 (initial 7, out of range), meta m
// (initial 2), a bit array of two bits (initial 0, 1) and a double d
// (initial 1.5).
struct InitialModel
{
    std::shared_ptr<System> system = std::make_shared<System>();
    std::shared_ptr<ClockVariable> x, h;
    std::shared_ptr<StateVariable> v, w;
    std::shared_ptr<StateMetaVariable> m;
    std::vector<std::shared_ptr<StateBitVariable>> bits;
    std::shared_ptr<FPVariable> d;
    Location* l = nullptr;

    InitialModel()
    {
        System& s = *system;
        // Hybrid clocks are numbered downwards from the base, so with base 4 the clock h gets
        // index 3, just past #t(0), #time and x at 0 to 2.
        s.setHybridClockBase(4);
        s.addClock("#t(0)", 0, false, false);
        s.addClock("#time", 0, false, false);
        x = s.addClock("x", 4, false, false);
        h = s.addClock("h", 2.5, false, true);
        v = s.addIntVariable("v", 0, 5, 3, false);
        w = s.addIntVariable("w", 0, 5, 7, false);
        m = s.addMetaVariable("m", 0, 5, 2);
        // Both bits share one integer slot. Just the second is set, so the slot starts as 1 << 1 =
        // 2, which InitialState checks through the index of the first bit.
        bits = s.addBitVariable("b", 0, {false, true});
        d = s.addDoubleVariable("d", 1.5, false);
        s.reserveLocations(1);
        auto P = std::make_shared<Process>("P", 1);
        s.addProcess(P, false);
        l = s.getLocations().addLocation(0, 0, "l", {}, false, false, false);
        P->setLocation(0, l);
        P->setInitialLocation(l);
    }
};

} // namespace

TEST(SystemServices, InitialState)
{
    InitialModel f;
    // The initial update runs after the initial values are in place, so it overwrites the 2 that m
    // was declared with. Its result is 1 when the assignment is accepted and 0 otherwise.
    f.system->setInitialUpdate(run([&](EvaluationContext& c) { return f.m->setValue(c, 4, nullptr) ? 1 : 0; }));
    SymbolicState* s = f.system->getInitialState();
    EXPECT_EQ(s->getLocation(0), f.l);
    EXPECT_EQ(s->integers[f.v->getIndex()], 3);
    EXPECT_EQ(s->integers[f.w->getIndex()], 0);  // 7 is refused by the range check
    EXPECT_EQ(s->integers[f.bits[0]->getIndex()], 2);
    EXPECT_EQ(s->metas[f.m->getIndex()], 4);     // 2, then the initial update
    // The double has a slot in the symbolic state, but the declared 1.5 is not put there: the slot
    // holds 0.0.
    EXPECT_EQ(s->doubles, std::vector<double>(1, 0.0));
    EXPECT_EQ(s->mark, 0);
    // The zero point, then x := 4; the hybrid clock is not in the zone.
    const uint32_t dim = 3;
    ASSERT_EQ(s->zone.dim(), dim);
    // The raw bounds are twice the value, plus 1 when the bound is not strict: 1 is <= 0, 9 = 2 *
    // 4 + 1 is <= 4 and -7 = 2 * -4 + 1 is <= -4. The zone is therefore #time <= 0 with x both at
    // most 4 and at least 4. The hybrid clock has no row here, hence dimension 3.
    const dbm::fed_t expected = dbm_test::fed_of(dim, {dbm_test::make_zone(dim, {{1, 0, 1}, {2, 0, 9}, {0, 2, -7}})});
    EXPECT_EQ(s->zone.relationByZones(expected), dbm::relation_equal);

    // A pooled state that held other values comes back initialised.
    s->integers[f.v->getIndex()] = 5;
    s->zone.setToUnconstrained();
    s->recycle();
    SymbolicState* again = f.system->getInitialState();
    // The same pointer shows that the state really came back from the pool. Without this check a
    // freshly made state would also pass the two value checks that follow.
    EXPECT_EQ(again, s);
    EXPECT_EQ(again->integers[f.v->getIndex()], 3);
    EXPECT_EQ(again->zone.relationByZones(expected), dbm::relation_equal);
    again->recycle();
}

TEST(SystemServices, InitialInvariantFalseAtZero)
{
    InitialModel f;
    system_test::ModelText text;
    auto invariant = clockConstraint(2, 0, dbm::bound_lt(4));  // x < 4 fails with x = 4
    invariant->setPosition({12, 17});
    f.l->setInvariant(invariant, text.binary(VRIX::LT, "x", 4));
    // Puts a state into the pool before the size is noted. The failing call can then take that
    // state, and the sizes match afterwards only if the error path gives it back.
    SymbolicState* warm = f.system->allocateState();
    warm->recycle();
    const size_t pooled = f.system->statePool.size();
    try {
        f.system->getInitialState();
        FAIL() << "no error";
    } catch (const InitialStateUndefinedException& e) {
        EXPECT_STREQ(e.what(), "Invalid invariant for this state");
        EXPECT_EQ(e.getPosition(), (SourcePosition{12, 17}));
        EXPECT_EQ(e.getText(), "x < 4");
    }
    EXPECT_EQ(f.system->statePool.size(), pooled);

    // Errors of the evaluation itself also give the state back.
    f.l->setInvariant(nullptr, {});
    // A symbolic context refuses to read doubles, so this update throws while the initial state is
    // still being built. The cast to int32_t merely fits the result type of the function.
    f.system->setInitialUpdate(run([&](EvaluationContext& c) { return int32_t(f.d->getDoubleValue(c, nullptr)); }));
    EXPECT_THROW(f.system->getInitialState(), SymbolicEvaluationError);
    EXPECT_EQ(f.system->statePool.size(), pooled);
}

TEST(SystemServices, CheckInvariants)
{
    TwoProcesses f;
    SymbolicState* s = f.system->allocateState();
    s->setLocation(0, f.A);  // x <= 3
    s->setLocation(1, f.C);  // y <= 5
    s->zone.setToUnconstrained();
    {
        SymbolicEvalContext c(*s);
        EXPECT_TRUE(f.system->checkInvariants(c));
    }
    EXPECT_FALSE(s->satisfies(0, 2, dbm::bound_lt(-3)));  // x > 3 is gone
    // The constraint reads 0 - y <= -6, which is y >= 6. Together with the y <= 5 of location C it
    // leaves nothing, while the x <= 3 of location A can still be met.
    const dbm::clock_constraint_t y6 = {0, 3, dbm::bound_le(-6)};
    s->zone.setToUnconstrained();
    s->tighten(&y6, 1);  // y >= 6
    int32_t failed = -1;
    SymbolicEvalContext c(*s);
    EXPECT_FALSE(f.system->checkInvariants(c, &failed));
    // The reported number is the index of the process whose invariant failed: P at 0 passes first,
    // then Q at 1 empties the zone. The start value -1 is no process index, so an unwritten result
    // would show.
    EXPECT_EQ(failed, 1);
    s->recycle();
}

// The delay filter's form cuts the zone by the fixed lists of several
// locations at once; it must leave the zone checkInvariants leaves, with
// other invariants evaluated in their turn between the lists.
TEST(SystemServices, CutByInvariantsLeavesTheZoneOfTheCheck)
{
    system_test::SmallSystem m(20);
    std::vector<uint32_t> clocks;
    for (const char* name : {"a", "b", "c", "e"}) clocks.push_back(m.clock(name));
    const uint32_t d = static_cast<uint32_t>(m.clocks.size());
    for (size_t p = 0; p < clocks.size(); ++p) {
        m.process("P" + std::to_string(p), {"free", "upper", "pair", "code", "andTrue"});
        // The clocks form a ring, and the last process takes the first clock as its neighbour. The
        // constraints on clock differences in the second location thus link neighbouring
        // processes, so cuts made for one process can tighten the bounds of another.
        const uint32_t own = clocks[p], next = clocks[(p + 1) % clocks.size()];
        // The bound grows with the process: 2 for a, 3 for b, 4 for c and 5 for e. A list applied
        // to the wrong clock would therefore give a different zone.
        m.at(p, 1)->setInvariant(clockConstraint(own, 0, dbm::bound_le(static_cast<int32_t>(p) + 2)), {});
        m.at(p, 2)->setInvariant(
            system_test::clockConstraints({{own, 0, dbm::bound_lt(5)}, {own, next, dbm::bound_le(1)}}), {});
        // Not a fixed list: a lower bound set by code.
        m.at(p, 3)->setInvariant(run([own](EvaluationContext& c) {
                                     const dbm::clock_constraint_t atLeast = {0, own, dbm::bound_le(-1)};
                                     return c.tighten(&atLeast, 1) ? 1 : 0;
                                 }),
                                 {});
        // The form the compiler gives an invariant: true && x <= 3.
        m.at(p, 4)->setInvariant(makeConjunction(num(1), clockConstraint(own, 0, dbm::bound_le(3))), {});
    }
    m.finish();
    // The fixed seed makes each run draw the same zones and locations, so the round number in the
    // trace is enough to find a failing case again.
    dbm_test::ZoneGen gen(4711, 7);
    int nonEmpty = 0, empty = 0;
    for (int t = 0; t < 3000; ++t) {
        SCOPED_TRACE(t);
        SymbolicState* checked = m.system->allocateState();
        for (size_t p = 0; p < clocks.size(); ++p) checked->setLocation(p, m.at(p, gen.uniform(0, 4)));
        const auto zone = gen.closed(d);
        checked->zone = dbm::fed_t::fromMatrix(zone.data(), d);
        // Some rounds add a second zone, so both methods also have to cut a union in which one
        // part may vanish while the other stays.
        if (gen.coin(25)) {
            const auto other = gen.closed(d);
            checked->zone.addMatrix(other.data());
        }
        // The copy is taken before either method runs. Both cut the zone they are given, so a
        // later clone would already carry the result of the check.
        SymbolicState* cut = checked->clone();
        bool want = false;
        {
            SymbolicEvalContext c(*checked);
            // An empty zone counts as a failure just like a false result. The two methods are
            // compared by what is left of the state and not by the way each one reports it.
            want = m.system->checkInvariants(c) && !checked->zone.isEmpty();
        }
        bool got = false;
        {
            SymbolicEvalContext c(*cut);
            got = m.system->cutByInvariants(c) && !cut->zone.isEmpty();
        }
        ASSERT_EQ(got, want);
        (want ? nonEmpty : empty)++;
        // The zones are compared only when something is left. After a failure the two methods may
        // stop at different points, and what remains in the zone is not part of this test.
        if (want) {
            ASSERT_EQ(cut->zone.size(), checked->zone.size());
            // Each zone of the check is looked up in the cut state without regard to its position,
            // so the order of the zones in the union does not matter.
            for (const dbm::shared_dbm_t& z : checked->zone.zones())
                ASSERT_TRUE(cut->zone.containsMatrix(z.matrix(), d));
        }
        checked->recycle();
        cut->recycle();
    }
    // At least a tenth of the 3000 rounds must end each way. If the generator drifted to nearly
    // always empty or nearly always non-empty zones, the comparison above would show little.
    EXPECT_GT(nonEmpty, 300);
    EXPECT_GT(empty, 300);
    // Once evaluated, the lists are there to be taken.
    size_t n = 0;
    // The constant true adds no constraint, so the conjunction comes down to the single bound on
    // the clock. The pair of location 2 keeps both of its constraints, and the invariant made by
    // code has no list, which is reported as null.
    EXPECT_NE(m.at(0, 4)->getInvariant()->fixedConstraints(n), nullptr);
    EXPECT_EQ(n, 1u);
    EXPECT_NE(m.at(0, 2)->getInvariant()->fixedConstraints(n), nullptr);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(m.at(0, 3)->getInvariant()->fixedConstraints(n), nullptr);
}

TEST(SystemServices, TransitionUpdatesRunInOrder)
{
    for (bool modest : {false, true}) {
        SCOPED_TRACE(modest);
        TwoProcesses f;
        f.system->modestUpdates = modest;
        std::vector<std::string> order;
        // The returned function keeps its own copy of the name, since the parameter is gone by the
        // time the update runs, but a reference to order, which outlives it.
        auto note = [&](std::string name) {
            return run([&order, name](EvaluationContext&) {
                order.push_back(name);
                return 1;
            });
        };
        f.system->setBeforeUpdate(note("before"));
        f.system->setAfterUpdate(note("after"));
        f.e1->setUpdate(note("e1"), {});
        f.e3->setUpdate(note("e3"), {});
        SymbolicState* s = f.system->allocateState();
        SymbolicEvalContext c(*s);
        // The edge of Q is given before the edge of P, against the order of the processes. The
        // expected e3, e1 therefore shows that updates follow the order of the edge list and not
        // the process index.
        f.system->applyTransitionUpdates(c, transition({f.e3.get(), f.e1.get()}));
        EXPECT_EQ(order, (std::vector<std::string>{"before", "e3", "e1", "after"}));
        order.clear();
        // A default EdgeVector has no edges. The before and after updates belong to the step
        // itself, so they still run.
        f.system->applyTransitionUpdates(c, EdgeVector());
        EXPECT_EQ(order, (std::vector<std::string>{"before", "after"}));
        s->recycle();
    }
}

TEST(SystemServices, NoUpdatesChangeNothing)
{
    for (bool modest : {false, true}) {
        SCOPED_TRACE(modest);
        TwoProcesses f;
        f.system->modestUpdates = modest;
        f.e4->setUpdate(nullptr, {});
        SymbolicState* s = f.system->allocateState();
        // The values differ from 0 on purpose of the comparison: an update step that cleared or
        // refilled the vectors would be noticed.
        s->integers[0] = 7;
        s->metas.assign(1, 3);
        s->zone.setToUnconstrained();
        const dbm::fed_t zone = s->zone;
        const std::vector<int32_t> integers = s->integers;
        SymbolicEvalContext c(*s);
        f.system->applyTransitionUpdates(c, transition({f.e4.get()}));
        EXPECT_EQ(s->integers, integers);
        EXPECT_EQ(s->metas, std::vector<int32_t>(1, 3));
        // This is stricter than equal zones: the state must still share its record with the copy
        // taken before the call. Writing to the zone, even with the same bounds, would separate
        // the two.
        EXPECT_TRUE(s->zone.sharesRecordWith(zone));
        s->recycle();
    }
}

TEST(SystemServices, ModestUpdatesCommitIntegersOnlyWhenAllSucceed)
{
    System s;
    auto a = s.addIntVariable("a", 0, 9, 0, false);
    auto m = s.addMetaVariable("m", 0, 9, 0);
    auto dyn = s.addIntVariable("dyn", 0, 9, 0, true);  // slot intCount + 0, beyond intCount
    // The dynamic variable comes after the static slots, so a buffer sized by getIntCount alone
    // would be one entry short for it.
    ASSERT_EQ(dyn->getIndex(), s.getIntCount());
    s.modestUpdates = true;
    auto e = std::make_shared<Edge>();
    bool fail = false;
    // fail is captured by reference, so the same edge first throws and later succeeds, with the
    // same writes done before that point in both runs.
    e->setUpdate(run([&](EvaluationContext& c) {
        a->setValue(c, a->getValue(c, nullptr) + 1, nullptr);
        dyn->setValue(c, 5, nullptr);
        m->setValue(c, 6, nullptr);
        // The state still holds 1 here while the buffer holds 2. The error type differs from the
        // one expected below, so a read that bypassed the buffer fails the test and is not taken
        // for the planned error.
        if (a->getValue(c, nullptr) != 2) throw std::logic_error("reads must see the buffer");
        if (fail) throw CannotEvaluateExpression("fails", {}, "");
        return 1;
    }),
                 {});
    DiscreteState d(s);
    d.integers[a->getIndex()] = 1;
    EvaluationContext plain(d);
    const Edge* edges[] = {e.get(), nullptr};

    fail = true;
    // When the update throws, the buffer already holds a = 2 and dyn = 5. The state keeps 1 and 0
    // because the buffer is copied back only after the updates have finished.
    EXPECT_THROW(s.applyTransitionUpdates(plain, edges), CannotEvaluateExpression);
    EXPECT_EQ(d.integers[a->getIndex()], 1);
    EXPECT_EQ(d.integers[dyn->getIndex()], 0);
    EXPECT_EQ(d.metas[m->getIndex()], 6);  // metas are not rolled back
    EXPECT_EQ(s.modestBuffer.size(), d.integers.size());

    fail = false;
    const int32_t* buffer = s.modestBuffer.data();
    s.applyTransitionUpdates(plain, edges);
    // The failed run left a = 2 in the buffer. Reading 2 and not 3 here shows that the buffer is
    // filled again from the state, where a is still 1, at the start of each call.
    EXPECT_EQ(d.integers[a->getIndex()], 2);
    EXPECT_EQ(d.integers[dyn->getIndex()], 5);
    // The unchanged address shows that the second call reused the storage of the first, which the
    // allocation test at the end also depends on.
    EXPECT_EQ(s.modestBuffer.data(), buffer);
}

TEST(SystemServices, ModestContextKeepsTheWrappedContextsRules)
{
    // Everything but integers goes to the wrapped context: a symbolic one
    // still refuses doubles and a step-back one still records resets.
    TwoProcesses f;
    SymbolicState* s = f.system->allocateState();
    s->zone.setToUnconstrained();
    auto d = f.system->addDoubleVariable("d", 0, false);
    SymbolicEvalContext symbolic(*s);
    ModestContext modest(symbolic, f.system->modestBuffer);
    EXPECT_EQ(modest.getSymbolicState(), s);
    EXPECT_THROW(d->getDoubleValue(modest, nullptr), SymbolicEvaluationError);

    StepBackContext back(*s);
    ModestContext overBack(back, f.system->modestBuffer);
    f.x->setValue(overBack, 0, nullptr);
    // The recorded pair is clock index and value: x is clock 2, and it was set to 0. The write
    // went through the wrapper, yet the record is in the wrapped context.
    EXPECT_EQ(back.getAssignments(), (std::vector<StepBackContext::Assignment>{{2, 0}}));
    s->recycle();
}

TEST(SystemServices, StoppedClocks)
{
    // P and Q each at one location that gives clocks rates; x (2) and y (3)
    // ordinary, h hybrid.
    struct Model {
        std::shared_ptr<System> system = std::make_shared<System>();
        std::shared_ptr<ClockVariable> x, y, h;
        Location *p = nullptr, *q = nullptr;
        Model()
        {
            System& s = *system;
            s.setHybridClockBase(5);
            s.addClock("#t(0)", 0, false, false);
            s.addClock("#time", 0, false, false);
            x = s.addClock("x", 0, false, false);
            y = s.addClock("y", 0, false, false);
            h = s.addClock("h", 0, false, true);
            s.reserveLocations(2);
            for (const char* name : {"P", "Q"}) {
                auto proc = std::make_shared<Process>(name, 1);
                s.addProcess(proc, false);
                Location* l = s.getLocations().addLocation(proc->getIndex(), 0, name[0] == 'P' ? "l" : "k", {},
                                                           false, false, false);
                proc->setLocation(0, l);
                proc->setInitialLocation(l);
                (name[0] == 'P' ? p : q) = l;
            }
            s.stopwatchModel = true;
        }
        void rate(Location* l, const std::shared_ptr<ClockVariable>& c, double r)
        {
            auto value = std::make_shared<DoubleConstant>(r);
            // The position belongs to the rate expression, so the test can tell that a refused
            // rate is reported where the rate is written.
            value->setPosition({40, 44});
            l->addClockRate(num(c->getClockIndex()), value);
        }
    };
    struct Case {
        const char* what;
        std::vector<std::tuple<char, char, double>> rates;  // process, clock, rate
        std::string error;
        bool stopped;
        // 0xdead and 0xbeef are the fill values put into the words before the call. A case that
        // expects them says that the call left the words untouched, which differs from writing 0.
        uint32_t stoppedBits, ratedBits;
    };
    // Process order matters. With 0 then 1, x is already stopped when Q asks for it to run, which
    // is a conflict reported at Q.k. With 1 then 0, the later 0 stops x and its bit is in both
    // words. Running x and y gives rated bits 4 | 8 = 12 and no stopped bit.
    const std::vector<Case> cases = {
        {"no rates", {}, "", false, 0xdead, 0xbeef},
        {"0 then 1", {{'P', 'x', 0}, {'Q', 'x', 1}}, "[Q.k] Conflicting x'==1", false, 0, 0},
        {"1 then 0", {{'P', 'x', 1}, {'Q', 'x', 0}}, "", true, 1u << 2, 1u << 2},
        {"1 and 1", {{'P', 'x', 1}, {'Q', 'y', 1}}, "", false, 0, (1u << 2) | (1u << 3)},
        {"0.5", {{'P', 'y', 0.5}}, "Symbolic simulation, the clock rate must be 0 or 1.", false, 0, 0},
        {"NaN", {{'P', 'y', std::nan("")}}, "Symbolic simulation, the clock rate must be 0 or 1.", false, 0, 0},
        {"hybrid skipped", {{'P', 'h', 0.5}, {'Q', 'h', 0}}, "", false, 0xdead, 0xbeef},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model model;
        for (const auto& [proc, clock, r] : c.rates)
            model.rate(proc == 'P' ? model.p : model.q, clock == 'x' ? model.x : clock == 'y' ? model.y : model.h, r);
        SymbolicState* s = model.system->getInitialState();
        // Four ordinary clocks fit into one 32-bit word. The array below needs twice that: first
        // the word of stopped clocks, then the word of clocks that were given a rate.
        ASSERT_EQ(model.system->stoppedClockWords(), 1u);
        uint32_t bits[2] = {0xdead, 0xbeef};
        SymbolicEvalContext context(*s);
        std::string error;
        bool stopped = false;
        try {
            stopped = model.system->getStoppedClocks(context, bits);
        } catch (const RuntimeException& e) {
            error = e.what();
        } catch (const CannotEvaluateExpression& e) {
            error = e.what();
            EXPECT_EQ(e.getPosition(), (SourcePosition{40, 44}));
        }
        EXPECT_EQ(error, c.error);
        // After an error neither the result nor the words are compared, so the zeros in the error
        // cases carry no meaning.
        if (!error.empty()) {
            s->recycle();
            continue;
        }
        EXPECT_EQ(stopped, c.stopped);
        EXPECT_EQ(bits[0], c.stoppedBits);
        EXPECT_EQ(bits[1], c.ratedBits);

        // The delay holds the stopped clocks and says so.
        s->delay();
        EXPECT_EQ(model.system->stopwatchesUsed, c.stopped);
        // The constraint is 0 - x <= -6, which is x >= 6. Clock x starts at 0, so it can be met
        // only if the delay let x run.
        EXPECT_EQ(s->satisfies(0, 2, dbm::bound_le(-6)), !c.stopped);  // x reaches 6 unless stopped
        EXPECT_TRUE(s->satisfies(0, 3, dbm::bound_le(-6)));             // y always runs here
        if (c.stopped) {
            try {
                model.system->checkNoStopwatches();
                ADD_FAILURE() << "no error";
            } catch (const LogicError& e) {
                EXPECT_STREQ(e.what(), "MURN does not support stop-watches");
            }
        } else {
            EXPECT_NO_THROW(model.system->checkNoStopwatches());
        }
        s->recycle();
    }
}

TEST(SystemServices, StateTexts)
{
    TwoProcesses f;
    f.system->addDepthVariable();
    DiscreteState d(*f.system);
    d.setLocation(0, f.A);
    d.setLocation(1, f.D);
    d.integers[f.g->getIndex()] = 3;
    auto text = [&](auto print) {
        std::ostringstream os;
        print(os);
        return os.str();
    };
    // The depth variable added above is a meta variable and does not appear in the text, which
    // lists g and P.n alone.
    EXPECT_EQ(text([&](std::ostream& os) { f.system->printVariables(d, os); }), "g=3 P.n=0");
    EXPECT_EQ(text([&](std::ostream& os) { f.system->printLocations(d, os); }), "( P.A Q.D )");
    // The filter is indexed by process, so false at 0 leaves out P and true at 1 keeps Q.
    const std::vector<bool> onlyQ = {false, true};
    EXPECT_EQ(text([&](std::ostream& os) { f.system->printLocations(d, os, &onlyQ); }), "( Q.D )");
    // A process without a location is skipped in the text and leaves no gap in the brackets.
    d.setLocation(0, nullptr);
    EXPECT_EQ(text([&](std::ostream& os) { f.system->printState(d, os); }), "( Q.D ) g=3 P.n=0");

    f.system->setActionNames({{"go", 0}, {"stop", 1}});
    EXPECT_EQ(f.system->getActionName(-1), "delay");
    EXPECT_EQ(f.system->getActionName(1), "stop");
}

TEST(SystemServices, VisitStatistics)
{
    TwoProcesses f;
    f.system->construct();
    // The counters are set by hand on one entry per list, so the expected text also shows that
    // entries with a count of 0 are printed.
    f.A->setEnteredCount(3);
    f.D->setTimeSpent(2.5);
    f.e3->setVisits(4);
    std::ostringstream os;
    f.system->printVisitStatistics(os);
    EXPECT_EQ(os.str(),
              "\nEntered locations:\nP.A => 3\nP.B => 0\nQ.C => 0\nQ.D => 0\n"
              "\nTime spent in locations:\nP.A => 0\nP.B => 0\nQ.C => 0\nQ.D => 2.5\n"
              "\nVisited edges: \n"
              "P.A->P.B { g > 0, go!, n := 1 } => 0\n"
              "P.B->P.A { n == 1, bc!, g := 1 } => 0\n"
              "Q.C->Q.D { g > 0, go?, x := 0 } => 4\n"
              "Q.D->Q.C { , bc?,  } => 0\n"
              "Q.C->Q.C { y <= 5, tau, y := 0 } => 0\n");
    f.system->clearVisitStatistics();
    EXPECT_EQ(f.A->getEnteredCount(), 0);
    EXPECT_EQ(f.D->getTimeSpent(), 0.0);
    EXPECT_EQ(f.e3->getVisits(), 0);
    std::vector<std::string> ran;
    // These functions return 0, and running them raises nothing: the result is not read as a
    // failure here.
    f.system->onBegin.push_back(run([&](EvaluationContext&) {
        ran.push_back("begin");
        return 0;
    }));
    f.system->onEnd.push_back(run([&](EvaluationContext&) {
        ran.push_back("end");
        return 0;
    }));
    f.system->runOnBegin(EvaluationContext::empty);
    f.system->runOnEnd(EvaluationContext::empty);
    EXPECT_EQ(ran, (std::vector<std::string>{"begin", "end"}));
}

// The successor step of a symbolic search: clone, move the processes,
// updates, delay, invariants, recycle. After warm-up it allocates nothing.
TEST(SystemServices, SuccessorStepAllocatesNothingAfterWarmUp)
{
    for (bool modest : {false, true}) {
        SCOPED_TRACE(modest);
        TwoProcesses f;
        // This update resets y and flips g between 0 and 1, as 1 - g does, so the measured step
        // writes to both the zone and the integers.
        f.e5->setUpdate(run([&](EvaluationContext& c) {
            f.y->setValue(c, 0, nullptr);
            return f.g->setValue(c, 1 - f.g->getValue(c, nullptr), nullptr) ? 1 : 0;
        }),
                        {});
        f.system->modestUpdates = modest;
        // No urgent synchronisation is enabled, so time passes.
        static_cast<system_test::FixedCode&>(*f.e1->getIntegerGuard()).value = 0;
        f.system->construct();
        SymbolicState* initial = f.system->getInitialState();
        const EdgeVector t = transition({f.e5.get()});
        // The order of the step matters. The clock guard y <= 5 must cut the zone before the
        // update sets y to 0, or it would always hold. The invariants come after the delay,
        // because letting time pass can carry the clocks beyond them.
        auto step = [&] {
            SymbolicState* s = initial->clone();
            SymbolicEvalContext c(*s);
            f.e5->satisfiesClockGuard(c);
            s->setLocation(1, f.e5->getTarget());
            f.system->applyTransitionUpdates(c, t);
            // Time may pass only when no process is in an urgent or committed location and no
            // urgent synchronisation is enabled. Otherwise the successor keeps the zone the
            // updates left.
            if (!s->hasUrgentOrCommitted() && !s->hasEnabledUrgentSync()) s->delay();
            const bool ok = f.system->checkInvariants(c);
            s->recycle();
            return ok;
        };
        // The warm-up fills the state pool and lets the reused buffers grow to their size. The
        // assertion also makes sure that the step passes its invariants, so the loop measured
        // below covers a successful step.
        for (int k = 0; k < 100; ++k) ASSERT_TRUE(step());
        const uint64_t before = dbm_test::heap_allocations();
        // The results are dropped and no test macro is used inside this loop, so the difference of
        // the counter belongs to the steps alone.
        for (int k = 0; k < 1000; ++k) step();
        EXPECT_EQ(dbm_test::heap_allocations() - before, 0u);
        initial->recycle();
    }
}
