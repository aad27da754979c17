// The deadlock predicate: DeadlockExpr and NotDeadlockExpr on hand-made
// zones of tiny models, the split of reachable zones into deadlocked and
// live valuations, and the verdicts of `E<> deadlock` and
// `A[] not deadlock` through the model checker against the region-graph
// oracle.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "checkers/components.h"
#include "checkers/deadlock.h"
#include "engine/compiled_network.h"
#include "engine/component_registry.h"
#include "engine/job.h"
#include "engine/model_checker.h"
#include "engine/successor_filter.h"
#include "engine/successor_harness.h"
#include "model/builders/property_builder.h"
#include "model/typecheck/model_loading.h"
#include "storage/list_tables.h"
#include "storage/region_oracle.h"
#include "system/concrete_eval_context.h"
#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/expression_visitor.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"

namespace {

using engine_test::Network;

// Models come from the same folder that the verdict tests below name "checkers", so both levels
// can use one fixture, as they do with cycle.xml and guard_beyond.xml.
Network model(const std::string& file) { return engine_test::compiledNetwork(file, "checkers"); }

// The caller has to keep the returned registry in a local variable: the expressions and the helper
// built on it receive its address, so it must outlive them.
ComponentRegistry installedRegistry()
{
    ComponentRegistry registry;
    checkers::installComponents(registry);
    return registry;
}

// A state at the initial locations whose zone is every valuation with x in
// [0, upper] (the other clocks unconstrained).
SymbolicState* stateWithX(Network& net, int32_t upper)
{
    // The state belongs to the caller, who hands it back with recycle() at the end of the test.
    SymbolicState* s = net.system->getInitialState();
    // Widening first drops what the initial state's zone held, so the bound on x below is the sole
    // restriction left, whatever the model's initial zone was.
    s->zone.setToUnconstrained();
    // Clock 0 is the constant zero of a difference bound matrix, so this reads x - 0 <= upper. The
    // lower end of [0, upper] needs no constraint, as clocks are never negative.
    s->zone.constrain(static_cast<uint32_t>(net.clocks.at("x")->getClockIndex()), 0, dbm::bound_le(upper));
    return s;
}

// The zone of s restricted further to x - 0 within bound.
dbm::fed_t xBelow(SymbolicState* s, uint32_t x, dbm::packed_bound_t bound)
{
    // Works on a copy of the federation, so the zone of s can still serve as the reference for
    // further comparisons.
    dbm::fed_t z = s->zone;
    z.constrain(x, 0, bound);
    return z;
}

// Holds the zone by value, so it can be compared after the state it came from has been recycled.
struct Evaluated {
    dbm::fed_t zone;
    bool answer;
};

// Evaluates e on a copy of s; the copy's zone afterwards and the answer.
Evaluated evaluateOn(Expression& e, SymbolicState* s)
{
    // Evaluation narrows the zone of the state it is given. Working on a copy lets a test put the
    // deadlock expression and its negation to the same s, one after the other.
    SymbolicState* copy = s->copy();
    SymbolicEvalContext context(*copy);
    const bool answer = e.evaluate(context) != 0;
    // The zone has to be taken before recycle() below, which gives the copy back for reuse.
    Evaluated out{copy->zone, answer};
    copy->recycle();
    return out;
}

// The two cases are the extremes of the split: one expression keeps the whole zone and the other
// is left with nothing. A zone that is cut in two is the subject of the next test.
TEST(DeadlockExpr, GuardsWithinAndBeyondTheInvariant)
{
    struct Case {
        const char* file;
        // The expected answer for the zone x in [0, 5] at the initial locations.
        bool deadlocked;
    };
    for (const Case& c : {Case{"guard_reachable.xml", false}, Case{"guard_beyond.xml", true}}) {
        SCOPED_TRACE(c.file);
        Network net = model(c.file);
        ComponentRegistry registry = installedRegistry();
        // Both expressions keep plain pointers to the registry and the system. Declaring them
        // after net and registry makes them go first when the scope ends.
        DeadlockExpr deadlock(&registry, net.system.get());
        NotDeadlockExpr live(&registry, net.system.get());
        SymbolicState* s = stateWithX(net, 5);

        const Evaluated d = evaluateOn(deadlock, s);
        EXPECT_EQ(d.answer, c.deadlocked);
        const Evaluated l = evaluateOn(live, s);
        EXPECT_EQ(l.answer, !c.deadlocked);
        // The answer alone would not show a zone cut too far, so the zones are compared as well:
        // the side that answers true must return the zone of s unchanged, the other an empty one.
        if (c.deadlocked) {
            EXPECT_TRUE(engine_test::sameZone(d.zone, s->zone));
            EXPECT_TRUE(l.zone.isEmpty());
        } else {
            EXPECT_TRUE(d.zone.isEmpty());
            EXPECT_TRUE(engine_test::sameZone(l.zone, s->zone));
        }
        s->recycle();
    }
}

// Time cannot pass in a committed location, so a valuation is live only if the guard x >= 3 holds
// already. From [0, 5], x = 2 is deadlocked although waiting one unit would otherwise enable the
// edge.
TEST(DeadlockExpr, ACommittedStateCannotWaitForTheGuard)
{
    Network net = model("committed.xml");
    ComponentRegistry registry = installedRegistry();
    DeadlockExpr deadlock(&registry, net.system.get());
    NotDeadlockExpr live(&registry, net.system.get());
    SymbolicState* s = stateWithX(net, 5);
    const uint32_t x = static_cast<uint32_t>(net.clocks.at("x")->getClockIndex());

    const Evaluated d = evaluateOn(deadlock, s);
    EXPECT_TRUE(d.answer);
    // The bound is strict because x = 3 already satisfies the guard and belongs to the live part.
    EXPECT_TRUE(engine_test::sameZone(d.zone, xBelow(s, x, dbm::bound_lt(3))));
    // The live part stays inside the state's zone: x in [3, 5].
    const Evaluated l = evaluateOn(live, s);
    // Both expressions answer true on this one state: an answer means that some valuation
    // qualifies, not that the whole zone does.
    EXPECT_TRUE(l.answer);
    dbm::fed_t upper = s->zone;
    // A lower bound is written with the operands swapped: 0 - x <= -3 is x >= 3.
    upper.constrain(0, x, dbm::bound_le(-3));
    EXPECT_TRUE(engine_test::sameZone(l.zone, upper));
    s->recycle();
}

// Delay normally makes a guard x >= 3 reachable from x = 2. Where x is stopped it stays at 2
// however long the process waits, so the zone splits as it does in a committed location.
TEST(DeadlockExpr, AStoppedClockDoesNotReachItsGuardByWaiting)
{
    Network net = model("stopwatch.xml");
    // Without this flag the rest of the test would say nothing about stopped clocks, so a fixture
    // that lost its stopwatch ends the test here.
    ASSERT_TRUE(net.system->stopwatchModel);
    ComponentRegistry registry = installedRegistry();
    DeadlockExpr deadlock(&registry, net.system.get());
    // x in [0, 5], y in [0, 5]: only x >= 3 can leave.
    SymbolicState* s = stateWithX(net, 5);
    s->zone.constrain(static_cast<uint32_t>(net.clocks.at("y")->getClockIndex()), 0, dbm::bound_le(5));
    const uint32_t x = static_cast<uint32_t>(net.clocks.at("x")->getClockIndex());
    const Evaluated d = evaluateOn(deadlock, s);
    EXPECT_TRUE(d.answer);
    EXPECT_TRUE(engine_test::sameZone(d.zone, xBelow(s, x, dbm::bound_lt(3))));
    s->recycle();
}

TEST(DeadlockExpr, WithoutTransitionsTheWholeZoneIsDeadlocked)
{
    Network net = model("guard_reachable.xml");
    ComponentRegistry registry = installedRegistry();
    DeadlockExpr deadlock(&registry, net.system.get());
    NotDeadlockExpr live(&registry, net.system.get());
    SymbolicState* s = stateWithX(net, 5);
    // B has no outgoing edge.
    const Process& p = *net.system->getProcess(0);
    // Changes just the discrete part: the zone stays x in [0, 5], although it was made for the
    // initial location.
    s->setLocation(0, p.getLocations()[1]);
    // Guards the index above: if the model's locations were reordered, the test would otherwise
    // run from a location that may have edges.
    ASSERT_EQ(s->locations[0]->getName(), "B");

    const Evaluated d = evaluateOn(deadlock, s);
    EXPECT_TRUE(d.answer);
    EXPECT_TRUE(engine_test::sameZone(d.zone, s->zone));
    const Evaluated l = evaluateOn(live, s);
    EXPECT_FALSE(l.answer);
    EXPECT_TRUE(l.zone.isEmpty());
    // An emptied federation must keep its dimension, so that it can still be combined or compared
    // with zones of the same system.
    EXPECT_EQ(l.zone.dim(), s->zone.dim());
    s->recycle();
}

// Covers what surrounds evaluation: creation by name through the registry, the properties reported
// to generic code, negation in both directions and visitor dispatch.
TEST(DeadlockExpr, PrintsNegatesAndVisits)
{
    Network net = model("guard_reachable.xml");
    ComponentRegistry registry = installedRegistry();
    // Goes through the registered name, not the constructor, so this also checks that installing
    // the components made the name available.
    std::shared_ptr<Expression> deadlock = registry.createExpression("deadlock-expression", net.system.get());
    ASSERT_NE(dynamic_cast<DeadlockExpr*>(deadlock.get()), nullptr);
    EXPECT_EQ(deadlock->toString(), "deadlock");
    EXPECT_FALSE(deadlock->isTrivial());
    EXPECT_FALSE(deadlock->isConvex());
    EXPECT_FALSE(deadlock->hasClocks());
    EXPECT_FALSE(deadlock->getPosition().isKnown());

    std::shared_ptr<Expression> once = deadlock->negate();
    auto* live = dynamic_cast<NotDeadlockExpr*>(once.get());
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(once->toString(), "not deadlock");
    // The negation is built from the same registry and system as its origin. Otherwise it could
    // not be evaluated in its place.
    EXPECT_EQ(live->getRegistry(), &registry);
    EXPECT_EQ(live->getSystem(), net.system.get());
    EXPECT_THROW(live->normalise(), Bug);
    // Negating twice yields a deadlock expression again, not a wrapper around two negations.
    std::shared_ptr<Expression> twice = once->negate();
    EXPECT_NE(dynamic_cast<DeadlockExpr*>(twice.get()), nullptr);
    EXPECT_EQ(twice->toString(), "deadlock");

    // Counts the two visit methods separately, so an accept() that dispatched to the wrong one
    // would leave one counter at 0 and the other at 2.
    struct Visits : ExpressionVisitorDefault {
        int deadlock = 0, live = 0;
        void visitDeadlockExpr(DeadlockExpr*) override { ++deadlock; }
        void visitNotDeadlockExpr(NotDeadlockExpr*) override { ++live; }
    } visits;
    deadlock->accept(visits);
    once->accept(visits);
    EXPECT_EQ(visits.deadlock, 1);
    EXPECT_EQ(visits.live, 1);
}

// A concrete state is a single valuation without a zone to split, so both expressions must refuse
// it with an error instead of an answer.
TEST(DeadlockExpr, AConcreteContextIsAQueryError)
{
    Network net = model("guard_reachable.xml");
    ComponentRegistry registry = installedRegistry();
    DeadlockExpr deadlock(&registry, net.system.get());
    std::shared_ptr<Expression> live = deadlock.negate();
    std::unique_ptr<ConcreteState> state = makeInitialConcreteState(*net.system);
    ConcreteEvalContext context(*state);
    // The cast gives the braced list one element type, since &deadlock is a DeadlockExpr* and
    // live.get() an Expression*.
    for (Expression* e : {static_cast<Expression*>(&deadlock), live.get()}) {
        try {
            e->evaluate(context);
            // Reached when evaluate() returned without throwing. The failure is not fatal, so the
            // second expression is still tried.
            ADD_FAILURE() << e->toString() << " evaluated";
        } catch (const QueryError& error) {
            EXPECT_STREQ(error.what(), "Deadlock check is supported only on symbolic states.");
            // Also checks the base class, so code that catches LogicError receives this error too.
            EXPECT_NE(dynamic_cast<const LogicError*>(&error), nullptr);
        }
    }
}

// The pieces join without a gap: Lo's strict ranges leave out 2, 3, 5 and 6, and exactly these
// points are ends of Hi's closed intervals. At x = 2.5 Hi can leave, at x = 4 Lo can.
TEST(DeadlockExpr, PriorityGuardsThatAreDisjunctionsCutTheZoneAsAFederation)
{
    // Lo may leave C where x < 2, 3 < x < 5 or x > 6 (Hi outranks it
    // elsewhere); Hi leaves A in [2, 3] and [5, 6]. Waiting reaches one of
    // them from every x: nothing is deadlocked.
    Network net = model("priority_zones.xml");
    ComponentRegistry registry = installedRegistry();
    // Set before the expressions are given the registry, so what they create from it is made with
    // priorities taken into account.
    registry.alias("copy-filter", "priority-filter");
    DeadlockExpr deadlock(&registry, net.system.get());
    NotDeadlockExpr live(&registry, net.system.get());
    SymbolicState* s = net.system->getInitialState();
    // No upper bound here, unlike stateWithX: the range x > 6 must be part of the zone for Lo's
    // last piece to count.
    s->zone.setToUnconstrained();
    const Evaluated d = evaluateOn(deadlock, s);
    EXPECT_FALSE(d.answer);
    EXPECT_TRUE(d.zone.isEmpty());
    const Evaluated l = evaluateOn(live, s);
    EXPECT_TRUE(engine_test::sameZone(l.zone, s->zone));
    s->recycle();
}

// ---- DeadlockHelper: order and early stop ---------------------------------------

// The successor filter, counting the items it is given.
int computedSuccessors = 0;
// The count lives in a global because the registry creates the filter through a plain function,
// which leaves the test no instance to ask. Tests have to reset it before they measure.
class CountingSuccessorFilter : public SuccessorFilter {
public:
    bool put(Successor* item) override
    {
        // A null item carries no successor. It is passed on like the others but not counted.
        if (item != nullptr)
            ++computedSuccessors;
        return SuccessorFilter::put(item);
    }
};
pipeline::Connectable* countingSuccessorFilterNew(ComponentRegistry*) { return new CountingSuccessorFilter; }

// Answers `answer` and counts the federations it is given.
struct FederationSink : pipeline::Sink<dbm::fed_t> {
    // The return value travels back to the sender: false tells it that no further federations are
    // wanted.
    bool put(dbm::fed_t*) override
    {
        ++count;
        return answer;
    }
    bool answer = true;
    int count = 0;
};

// Takes the first edge of each transition, so each must have at least one. Joining without
// separators is readable because the fixture's location names are single letters.
std::string targetNames(const std::vector<EdgeVector>& transitions)
{
    std::string names;
    for (EdgeVector t : transitions)
        names += t[0]->getTarget()->getName();
    return names;
}

// Runs one helper on the same state several times: twice to check the state pool, once to check
// order and counts, once with a sink that stops it, and once more to see that the stop left
// nothing behind.
TEST(DeadlockHelper, ClockFreeTransitionsFirstReversedAndAStopEndsTheBatch)
{
    Network net = model("order.xml");
    ComponentRegistry registry = installedRegistry();
    // Must come after the components are installed, to replace the standard filter, and before the
    // helper is built on this registry.
    registry.setFactory("successor-filter", countingSuccessorFilterNew);
    DeadlockHelper helper(&registry);
    FederationSink sink;
    helper.connect(&sink);
    // The system has to be set before prepare(), and prepare() has to run before the first put().
    helper.set(pipeline::keys::SYSTEM, net.system.get());
    helper.prepare();
    SymbolicState* s = stateWithX(net, 5);

    computedSuccessors = 0;
    // Every copy goes back to the pool.
    EXPECT_TRUE(helper.put(s));
    // Measured after one full run, because that run may have had to allocate states that then
    // enter the pool. From here on a run must return as many as it takes, and a copy that was kept
    // would show as a different size.
    const size_t pooled = net.system->statePool.size();
    EXPECT_TRUE(helper.put(s));
    EXPECT_EQ(net.system->statePool.size(), pooled);
    // The two runs above have raised both counters, so they start again from 0 for the exact
    // counts below.
    computedSuccessors = 0;
    sink.count = 0;
    EXPECT_TRUE(helper.put(s));
    // Listed B (clock guard), C, D, E: the clock-free ones reversed, then B.
    EXPECT_EQ(targetNames(helper.transitions()), "EDCB");
    // One federation for each of the four transitions, and below one computed successor for each,
    // so no transition is expanded twice.
    EXPECT_EQ(sink.count, 4);
    EXPECT_EQ(computedSuccessors, 4);

    // Stopped at the first federation: the transition held back is computed
    // but not emitted, and nothing after it.
    sink.answer = false;
    sink.count = 0;
    computedSuccessors = 0;
    EXPECT_FALSE(helper.put(s));
    EXPECT_EQ(sink.count, 1);
    // One successor for the federation that was emitted and at most one for the transition held
    // back. Computing all four would mean that the stop was ignored.
    EXPECT_LE(computedSuccessors, 2);

    // The helper left the state alone, and nothing is held back for the
    // next one.
    const HeldState fresh(stateWithX(net, 5));
    // Compares with a state built anew, since s itself has been through each run above and could
    // not reveal a change.
    EXPECT_TRUE(engine_test::sameZone(s->zone, fresh->zone));
    sink.answer = true;
    sink.count = 0;
    EXPECT_TRUE(helper.put(s));
    EXPECT_EQ(sink.count, 4);
    helper.clear();
    s->recycle();
}

// ---- Reachable states: a split of the zone ---------------------------------------

TEST(DeadlockExpr, SplitsEveryReachableZoneIntoDeadlockedAndLive)
{
    for (const char* file : {"stuck_counter.xml", "urgent_committed.xml", "cycle.xml", "order.xml",
                             "committed_window.xml", "committed_closed.xml", "urgent_blocked.xml"}) {
        SCOPED_TRACE(file);
        Network net = model(file);
        ComponentRegistry registry = installedRegistry();
        DeadlockExpr deadlock(&registry, net.system.get());
        NotDeadlockExpr live(&registry, net.system.get());
        std::vector<SymbolicState*> states = engine_test::reachableSymbolic(*net.system, 300);
        // Keeps the loop below from passing on next to nothing if exploration ended early.
        ASSERT_GT(states.size(), 2u);
        size_t deadlocked = 0;
        for (SymbolicState* s : states) {
            const Evaluated d = evaluateOn(deadlock, s);
            const Evaluated l = evaluateOn(live, s);
            // Together these checks state a partition: each answer agrees with its zone being
            // non-empty, both parts lie within the zone, they do not overlap, and their union
            // gives the zone back. A valuation lost by both expressions fails only the last check.
            EXPECT_EQ(d.answer, !d.zone.isEmpty());
            EXPECT_EQ(l.answer, !l.zone.isEmpty());
            EXPECT_TRUE(d.zone.isIncludedIn(s->zone));
            EXPECT_TRUE(l.zone.isIncludedIn(s->zone));
            EXPECT_FALSE(d.zone.intersectsFed(l.zone));
            dbm::fed_t both = d.zone;
            both.unionWith(l.zone);
            EXPECT_TRUE(engine_test::sameZone(both, s->zone));
            deadlocked += d.answer ? 1 : 0;
        }
        // The fixtures with a deadlock reach one, the others none.
        const std::string name = file;
        // Compares two truth values, so it works in both directions: cycle.xml must count 0
        // deadlocked states, while stuck_counter.xml must count at least 1.
        EXPECT_EQ(deadlocked == 0, name == "cycle.xml" || name == "committed_closed.xml");
        for (SymbolicState* s : states)
            s->recycle();
    }
}

// ---- Verdicts against the region oracle ---------------------------------------------

class DeadlockJob : public AbstractJob {
public:
    using AbstractJob::AbstractJob;
    void restartProgress() override {}
    int64_t step() override { return 1; }
    // Turns a failure reported to the job into an exception, so it is not mistaken for a verdict.
    void fail(const std::string& message) override { throw std::logic_error(message); }
};

// The checker is given the address of document, which is why document is declared first: members
// are destroyed in reverse order, so it outlives the others.
struct Checked {
    VRIX::Document document;
    std::shared_ptr<ModelChecker> checker;
    std::shared_ptr<VRIX::PropertyBuilder> queries;
    std::ostringstream testLines;

    Checked(const std::string& folder, const std::string& file, const VerificationOptions& options)
    {
        const auto path = std::filesystem::path(KAVREL_TEST_MODELS) / folder / file;
        if (VRIX::parse_XML_model_file(path.c_str(), document, true) != 0)
            ADD_FAILURE() << file << ": not read";
        // Problems are reported without stopping, because fatal assertions cannot be used in a
        // constructor.
        for (const auto& e : document.errors)
            ADD_FAILURE() << file << ": " << e.message;
        checker = std::make_shared<ModelChecker>(&document, options);
        // Storage factories and the registry extension must be in place before initialise(), and
        // the property builder is requested after it.
        checker->setStorageFactories(storage::storageFactories());
        checker->setRegistryExtension(checkers::installComponents);
        checker->initialise();
        queries = checker->makePropertyBuilder();
    }
    // Lets go of the checker before the property builder. Plain member order would destroy the
    // builder first.
    ~Checked() { checker.reset(); }

    int32_t status(const std::string& query)
    {
        queries->parse(query.c_str());
        for (const auto& e : document.errors)
            ADD_FAILURE() << query << ": " << e.message;
        // The last property is the one just parsed. This matters because one builder serves
        // several status() calls.
        VRIX::property_t property = queries->get_properties().back();
        auto job = std::make_shared<DeadlockJob>(std::move(property));
        checker->run(job, testLines);
        return job->status;
    }
};

TEST(DeadlockVerdicts, AgreeWithTheRegionOracle)
{
    struct Model {
        const char* folder;
        const char* file;
        // The largest constant the region oracle distinguishes for a clock. It must cover the
        // constants of the model, or valuations that a guard tells apart would fall into one
        // region.
        int32_t maxConstant;
    };
    const Model models[] = {
        {"checkers", "stuck_counter.xml", 6},
        {"checkers", "urgent_committed.xml", 2},
        {"checkers", "cycle.xml", 3},
        {"checkers", "guard_beyond.xml", 7},
        {"checkers", "committed_window.xml", 2},
        {"checkers", "committed_closed.xml", 2},
        {"checkers", "urgent_blocked.xml", 5},
        {"engine", "train_gate.xml", 4},
        {"engine", "fischer2.xml", 2},
        {"engine", "clock_steps.xml", 7},
        {"engine", "error_state.xml", 9},
    };
    // Exact searches in breadth- and depth-first order, with and without the
    // compact zone representation.
    std::vector<VerificationOptions> optionSets(3);
    // Each set changes one option from the defaults in set 0, so a mismatch seen with a single
    // index points at that option.
    optionSets[1].searchOrder = 1;
    optionSets[2].representation = 1;
    for (const Model& m : models) {
        SCOPED_TRACE(m.file);
        for (size_t o = 0; o < optionSets.size(); ++o) {
            SCOPED_TRACE(o);
            Checked c(m.folder, m.file, optionSets[o]);
            const int32_t reachable = c.status("E<> deadlock");
            const int32_t never = c.status("A[] not deadlock");
            // The oracle searches the system this checker compiled, so both sides judge the same
            // transitions and differ only in how they explore them.
            const bool oracle = region_oracle::reachDeadlock(*c.checker->getSystem(), m.maxConstant).reached;
            // Status 2 means the property holds and 3 that it does not. The queries are opposites,
            // so their statuses must be too: cycle.xml has no deadlock, which gives 3 for the
            // first and 2 for the second.
            EXPECT_EQ(reachable, oracle ? 2 : 3);
            EXPECT_EQ(never, oracle ? 3 : 2);
        }
    }
}

} // namespace
