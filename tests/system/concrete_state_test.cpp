/*
 * Checks ConcreteState, which holds a double value per clock and a location slot per process, and
 * the context that evaluates expressions on it. Tests build a small System first and the state
 * from it, because the state takes its sizes from the System; when clocks or processes join later,
 * a copy or resizeToSystem has to catch up. Constraint checks are not pure reads: a value slightly
 * over a non-strict upper bound is moved onto the bound in the state itself. Dynamic processes
 * share the location vector with static ones, and a null entry marks a slot as free.
 */
#include "system/concrete_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dbm/alloc_counter.h"
#include "system/concrete_eval_context.h"
#include "system/evaluation_errors.h"
#include "system_fixture.h"

using system_test::clockConstraint;
using system_test::run;

namespace {

// #t(0), #time, x (clock 2), y (clock 3); one process P with locations a, b.
struct Clocks {
    // Declared first because members are initialised in declaration order and the initialisers of
    // x, y and P call into it.
    system_test::SmallSystem model;
    uint32_t x = model.clock("x");
    uint32_t y = model.clock("y");
    Process& P = model.process("P", {"a", "b"});

    Clocks() { model.finish(); }
    System& system() { return *model.system; }
};

// A dynamic template instance: a process with one location, added to the
// System as a dynamic process of the template.
std::shared_ptr<Process> addInstance(System& system, int32_t templateNumber, const std::string& name)
{
    auto p = std::make_shared<Process>(name, 1);
    p->setDynamicTemplate(templateNumber);
    // Joins the System before its location is made, because the location is filed under
    // p->getIndex(), which is also the process's slot in a state's locations vector.
    system.addProcess(p, true);
    Location* l = system.getLocations().addLocation(p->getIndex(), 0, "start", {}, false, false, true);
    p->setLocation(0, l);
    p->setInitialLocation(l);
    return p;
}

} // namespace

TEST(ConcreteState, ConstructionSizesFromTheSystem)
{
    Clocks f;
    const ConcreteState s(f.system());
    EXPECT_EQ(s.getClockCount(), 4u);
    EXPECT_EQ(s.getBaseClockCount(), 4u);
    EXPECT_EQ(s.getExtraClockCount(), 0u);
    for (double v : s.getClocks())
        EXPECT_EQ(v, 0.0);
    // One process gives one slot, and it starts out null: the constructor does not put P at a
    // location.
    EXPECT_EQ(s.locations, std::vector<const Location*>(1, nullptr));
}

// The snapping rule, in its three forms where the bound is an integer.
TEST(ConcreteState, ConstraintRuleSnapsOnlyNonStrictUpperBoundsRelativeToTheClock)
{
    Clocks f;
    const uint32_t x = f.x, y = f.y;
    // A row reads as clock i minus clock j against the bound, with clock 0 standing for zero, so x
    // >= 5 is written 0 - x <= -5. The values afterwards are compared exactly, so a row also fails
    // if a rejected constraint moves a clock.
    struct Case {
        const char* what;
        uint32_t i, j;
        double bound;
        bool strict;
        double xValue, yValue;
        bool holds;
        double xAfter, yAfter;
    };
    // The tolerance scales with clock i. At x = 1000 the excess is 2e-13 of the value and is
    // forgiven; at x = 0.1 it is 2e-9 of the value and is not. Scaled by the bound 3 instead, it
    // would be about 7e-11, less than the 2e-10 accepted for 5 + 1e-9, and the second row would
    // hold.
    const double excess = 2e-10;
    const Case cases[] = {
        {"x - y <= 3 just over at x = 1000 snaps x", x, y, 3, false, 1000, 997 - excess, true, 997 - excess + 3,
         997 - excess},
        {"the same excess at x = 0.1 fails", x, y, 3, false, 0.1, 0.1 - 3 - excess, false, 0.1, 0.1 - 3 - excess},
        {"x >= 5 at 4.9999999999: lower bounds never snap", 0, x, -5, false, 4.9999999999, 0, false, 4.9999999999, 0},
        {"x < 5 at 5 fails and changes nothing", x, 0, 5, true, 5, 0, false, 5, 0},
        {"x <= 5 at 5 holds", x, 0, 5, false, 5, 0, true, 5, 0},
        {"x <= 5 just over snaps onto 5", x, 0, 5, false, 5 + 1e-9, 0, true, 5, 0},
        {"x <= 5 at 5.1 fails", x, 0, 5, false, 5.1, 0, false, 5.1, 0},
        {"x < 5 at 4.9 holds", x, 0, 5, true, 4.9, 0, true, 4.9, 0},
        {"a NaN clock satisfies nothing", x, 0, 5, false, std::nan(""), 0, false, std::nan(""), 0},
    };
    for (const Case& c : cases) {
        // Forms 0 and 1 take the double bound, forms 2 and 3 the packed one. The two satisfies
        // calls are held to the same xAfter as the tighten calls, so they write the snapped value
        // too.
        for (int form = 0; form < 4; ++form) {
            // A snap writes to the clock, so each form needs its own state; with a shared one,
            // form 1 would start from x already on the bound.
            ConcreteState s(f.system());
            s.setClockValue(x, c.xValue, nullptr);
            s.setClockValue(y, c.yValue, nullptr);
            const bool integral = c.bound == std::floor(c.bound);
            const dbm::packed_bound_t packed =
                c.strict ? dbm::bound_lt(int32_t(c.bound)) : dbm::bound_le(int32_t(c.bound));
            const dbm::clock_constraint_t one{c.i, c.j, packed};
            bool holds;
            if (form == 0)
                holds = s.tightenDouble(c.i, c.j, c.bound, c.strict);
            else if (form == 1)
                holds = s.satisfiesDouble(c.i, c.j, c.bound, c.strict);
            else if (!integral)
                continue;
            else if (form == 2)
                holds = s.tighten(&one, 1);
            else
                holds = s.satisfies(c.i, c.j, packed);
            EXPECT_EQ(holds, c.holds) << c.what << " form " << form;
            if (std::isnan(c.xAfter))
                EXPECT_TRUE(std::isnan(s.getClockValue(x))) << c.what;
            else
                EXPECT_EQ(s.getClockValue(x), c.xAfter) << c.what << " form " << form;
            EXPECT_EQ(s.getClockValue(y), c.yAfter) << c.what << " form " << form;
        }
    }
    // After the snap the difference is the bound exactly.
    ConcreteState s(f.system());
    s.setClockValue(x, 1000, nullptr);
    s.setClockValue(y, 997 - excess, nullptr);
    ASSERT_TRUE(s.tightenDouble(x, y, 3, false));
    EXPECT_EQ(s.getClockValue(x), s.getClockValue(y) + 3);
}

TEST(ConcreteState, TightenStopsAtTheFirstFailingConstraint)
{
    Clocks f;
    ConcreteState s(f.system());
    s.setClockValue(f.x, 7, nullptr);
    s.setClockValue(f.y, 5 + 1e-9, nullptr);
    const dbm::clock_constraint_t cs[] = {
        {f.x, 0, dbm::bound_le(7)}, {f.x, 0, dbm::bound_lt(7)}, {f.y, 0, dbm::bound_le(5)}};
    EXPECT_FALSE(s.tighten(cs, 3));
    EXPECT_EQ(s.getClockValue(f.y), 5 + 1e-9); // the third would have snapped y
    EXPECT_TRUE(s.tighten(cs, 1));
    EXPECT_TRUE(s.tighten(cs, 0));
}

TEST(ConcreteState, ClockWritesAndReads)
{
    Clocks f;
    ConcreteState s(f.system());
    s.resetClock(f.x, 3);
    // The target comes first. y takes the 3 that x has now and keeps it when x moves to -2.5 on
    // the next line.
    s.copyClock(f.y, f.x);
    s.setClockValue(f.x, -2.5, nullptr); // hybrid clocks may go negative
    EXPECT_EQ(s.getClockValue(f.x), -2.5);
    EXPECT_EQ(s.getClockValue(f.y), 3.0);
    EXPECT_EQ(s.getClocks()[f.y], 3.0);
    s.getClocks()[f.y] = 4;
    EXPECT_EQ(std::as_const(s).getClockValue(f.y), 4.0);
}

TEST(ConcreteState, EqualityComparesClockValuesExactly)
{
    Clocks f;
    ConcreteState a(f.system()), b(f.system());
    // Zero and minus zero differ in their bits but are equal as doubles, so the comparison goes by
    // value and not by bytes. No tolerance applies either: 1e-300 is enough to part the states.
    a.setClockValue(f.x, 0.0, nullptr);
    b.setClockValue(f.x, -0.0, nullptr);
    EXPECT_TRUE(a.equals(b));
    EXPECT_TRUE(a == b);

    b.setClockValue(f.x, 1e-300, nullptr);
    EXPECT_FALSE(a == b);

    // NaN compares unequal to itself, so a state with a NaN clock is unequal even to itself; the
    // comparison has no shortcut for the same object.
    a.setClockValue(f.y, std::numeric_limits<double>::quiet_NaN(), nullptr);
    const ConcreteState copy(a);
    EXPECT_FALSE(copy == a);
    EXPECT_FALSE(a == a);

    ConcreteState c(f.system());
    c.setLocation(0, f.P.getLocations()[0]);
    EXPECT_FALSE(c == ConcreteState(f.system())); // the discrete part counts
}

TEST(ConcreteState, CopiesAndResizesFollowTheSystemsClockCount)
{
    Clocks f;
    ConcreteState before(f.system());
    before.setClockValue(f.y, 2.5, nullptr);
    const auto z = f.system().addClock("z", 0, true, false); // a spawned instance's clock
    addInstance(f.system(), 0, "I0");

    // Copying sizes the clocks by the System as it stands now, not by the source: the 4 old values
    // are carried over and z, at index 4, starts at 0. The locations still have one slot although
    // the System now has two processes; it takes resizeToSystem to add the second.
    const ConcreteState copy(before);
    ASSERT_EQ(copy.getClockCount(), 5u);
    EXPECT_EQ(copy.getClockValue(f.y), 2.5);
    EXPECT_EQ(copy.getClockValue(static_cast<uint32_t>(z->getClockIndex())), 0.0);
    EXPECT_EQ(copy.getExtraClockCount(), 1u);
    EXPECT_EQ(copy.locations.size(), 1u); // the copy keeps the discrete sizes

    before.resizeToSystem();
    EXPECT_EQ(before.getClockCount(), 5u);
    EXPECT_EQ(before.getExtraClockCount(), 1u);
    EXPECT_EQ(before.getBaseClockCount(), 4u);
    EXPECT_EQ(before.getClockValue(f.y), 2.5);
    EXPECT_EQ(before.getClockValue(4), 0.0);
    EXPECT_EQ(before.locations.size(), 2u);
    EXPECT_EQ(before.locations[1], nullptr);

    // assign from a state of another clock count takes that count.
    ConcreteState small(f.system());
    small.assign(before); // same count: plain copy
    // Made while the System has 5 clocks. A copy made after w is added would already have 6, and
    // the assign below would have nothing to grow.
    ConcreteState older(before);
    ConcreteState grown(f.system());
    f.system().addClock("w", 0, true, false);
    grown.resizeToSystem();
    grown.setClockValue(5, 9, nullptr);
    older.assign(grown);
    EXPECT_EQ(older.getClockCount(), 6u);
    EXPECT_EQ(older.getClockValue(5), 9.0);
    EXPECT_TRUE(older == grown);
    // Grown drops from 6 clocks to 5 although the System has 6: assign follows its source, where
    // the copy constructor follows the System.
    grown.assign(small);
    EXPECT_EQ(grown.getClockCount(), 5u);
    EXPECT_TRUE(grown == small);
}

TEST(ConcreteState, ResizeCutsVectorsLongerThanTheSystem)
{
    Clocks f;
    ConcreteState s(f.system());
    s.integers.assign(10, 1);
    s.doubles.assign(3, 1.0);
    s.metas.assign(2, 1);
    s.locations.assign(4, nullptr);
    s.resizeToSystem();
    EXPECT_EQ(s.integers.size(), f.system().getStateVariables().size() + f.system().getDynamicIntCount());
    EXPECT_EQ(s.doubles.size(), 0u);
    EXPECT_EQ(s.metas.size(), 0u);
    EXPECT_EQ(s.locations.size(), 1u);
    EXPECT_EQ(s.getClockCount(), 4u);
}

TEST(ConcreteState, AssignWithinOneSystemAllocatesNothing)
{
    Clocks f;
    f.system().addIntVariable("v", 0, 9, 0, false);
    f.system().addDoubleVariable("d", 0, false);
    ConcreteState a(f.system()), b(f.system());
    b.setClockValue(f.x, 1.5, nullptr);
    b.integers.back() = 3;
    b.doubles.back() = 0.25;
    // This first assign is outside the measured part, so buffers may still be obtained here. From
    // then on the sizes agree and the 1000 rounds must reuse them; a single allocation in the loop
    // fails the test.
    a.assign(b);
    const uint64_t before = dbm_test::heap_allocations();
    for (int k = 0; k < 1000; ++k) {
        b.setClockValue(f.y, k, nullptr);
        a.assign(b);
    }
    EXPECT_EQ(dbm_test::heap_allocations(), before);
    EXPECT_TRUE(a == b);
}

TEST(ConcreteState, PrintWritesTheClocksAtFullPrecision)
{
    Clocks f;
    ConcreteState s(f.system());
    s.setLocation(0, f.P.getLocations()[1]);
    s.setClockValue(1, 1.5, nullptr);
    s.setClockValue(f.x, 0.1, nullptr);
    std::ostringstream os, discrete;
    s.DiscreteState::print(discrete);
    s.printTo(os);
    EXPECT_EQ(os.str(), discrete.str() + " #t(0)=0 #time=1.5 x=0.10000000000000001 y=0\n");
    // printTo leaves the stream at 17 digits, enough to tell any two doubles apart, which is why
    // 0.1 appears as 0.10000000000000001. Numbers a caller writes to the same stream later inherit
    // that precision.
    EXPECT_EQ(os.precision(), 17);

    // Without clocks: the discrete part and a line end; precision untouched.
    System bare;
    bare.addProcess(std::make_shared<Process>("Q", 1), false);
    ConcreteState none(bare);
    std::ostringstream plain, plainDiscrete;
    none.DiscreteState::print(plainDiscrete);
    none.print(plain);
    EXPECT_EQ(plain.str(), plainDiscrete.str() + "\n");
    EXPECT_EQ(plain.precision(), 6);
}

TEST(ConcreteState, DynamicProcessSlots)
{
    Clocks f;
    System& system = f.system();
    // P has slot 0, so the instances get slots 1, 2 and 3. Template 0 owns slots 1 and 3 with
    // template 1 between them, so a search has to go by template number and not by a contiguous
    // range.
    auto i0 = addInstance(system, 0, "I0");
    auto j0 = addInstance(system, 1, "J0");
    auto i1 = addInstance(system, 0, "I1");

    ConcreteState s(system);
    ASSERT_EQ(s.locations.size(), 4u);
    EXPECT_EQ(s.findFreeProcessInstance(0), i0);
    EXPECT_EQ(s.findFreeProcessInstance(1), j0);
    EXPECT_EQ(s.findFreeProcessInstance(2), nullptr);

    // A non-null location marks an instance as taken. The search returns the lowest free slot of
    // the template: i1 now, and i0 again once slot 1 is deactivated.
    s.setLocation(1, i0->getInitialLocation());
    EXPECT_EQ(s.findFreeProcessInstance(0), i1);
    s.setLocation(3, i1->getInitialLocation());
    EXPECT_EQ(s.findFreeProcessInstance(0), nullptr);

    s.deactivateProcess(1);
    EXPECT_EQ(s.locations[1], nullptr);
    EXPECT_EQ(s.findFreeProcessInstance(0), i0);
    s.deactivateProcess(99); // beyond the slots: nothing

    // A slot beyond a state built before the spawn counts as free.
    s.locations.resize(2);
    s.setLocation(1, i0->getInitialLocation());
    EXPECT_EQ(s.findFreeProcessInstance(0), i1);

    // Slots 2 and 3 come back as null while slot 1 still holds i0's location. After i1 is placed,
    // clearDynamicProcesses has two instances to empty, and P in slot 0 must keep its location.
    s.resizeToSystem();
    s.setLocation(0, f.P.getLocations()[0]);
    s.setLocation(3, i1->getInitialLocation());
    s.clearDynamicProcesses();
    EXPECT_EQ(s.locations, (std::vector<const Location*>{f.P.getLocations()[0], nullptr, nullptr, nullptr}));
}

TEST(ConcreteState, VisitCountersSkipEmptySlots)
{
    Clocks f;
    addInstance(f.system(), 0, "I0");
    ConcreteState s(f.system());
    Location* a = f.P.getLocations()[0];
    s.setLocation(0, a);
    // Slot 1 is null, so each of these calls has to step over it. The totals are kept in the
    // Location, not in the state: two counts give 2, and 2.5 - 1.0 leaves 1.5.
    s.countLocationVisits();
    s.countLocationVisits();
    s.addTimeInLocations(2.5);
    s.subtractTimeInLocations(1.0);
    EXPECT_EQ(a->getEnteredCount(), 2);
    EXPECT_EQ(a->getTimeSpent(), 1.5);
}

TEST(ConcreteState, UrgencyUnderProcessMasks)
{
    system_test::TwoProcesses f; // go urgent binary (A sends, C receives), B committed
    f.system->construct();
    ConcreteState s(*f.system);
    s.setLocation(0, f.A);
    s.setLocation(1, f.C);
    // A mask has one entry per process, in index order. A process past the end counts as not
    // selected, so {1} behaves like {1, 0}.
    const std::vector<uint8_t> onlyP{1, 0}, both{1, 1}, shortMask{1};

    EXPECT_FALSE(s.isCommitted());
    EXPECT_FALSE(s.isUrgentOrCommitted());
    EXPECT_TRUE(s.hasEnabledUrgentEdge()); // e1 go! with e3 go?
    EXPECT_TRUE(s.hasEnabledUrgentEdge(both));
    EXPECT_FALSE(s.hasEnabledUrgentEdge(onlyP)); // the receiver is not selected
    EXPECT_FALSE(s.hasEnabledUrgentEdge(shortMask));
    // Neither location is committed; the enabled go synchronisation alone forbids the delay. With
    // the receiver masked out the pair is incomplete, so the next check allows it.
    EXPECT_FALSE(s.canDelay());
    EXPECT_TRUE(s.canDelay(onlyP));

    s.setLocation(0, f.B); // committed, and its bc! sender is enabled
    EXPECT_TRUE(s.isCommitted());
    EXPECT_TRUE(s.isUrgentOrCommitted());
    EXPECT_TRUE(s.isUrgentOrCommitted(onlyP));
    EXPECT_FALSE(s.isUrgentOrCommitted(std::vector<uint8_t>{0, 1}));
    // Unlike go, this sender needs no partner among the selected processes, so masking out the
    // second process does not disable it.
    EXPECT_TRUE(s.hasEnabledUrgentEdge(onlyP));
    EXPECT_FALSE(s.canDelay(onlyP));
    EXPECT_TRUE(s.canDelay(std::vector<uint8_t>{0, 1}));
}

namespace {

// The model of the initial-state tests: P at l (initial); clocks #t(0),
// #time, x (initial 4) and a hybrid clock h (initial 2.5); integer v in 0..5
// (initial 3), w in 0..5 (initial 7, refused by its range), meta m (initial
// 2), double d (initial 1.5), and one dynamic template instance.
struct InitialModel {
    std::shared_ptr<System> system = std::make_shared<System>();
    std::shared_ptr<ClockVariable> x, h;
    std::shared_ptr<StateVariable> v, w;
    std::shared_ptr<StateMetaVariable> m;
    std::shared_ptr<FPVariable> d;
    Location* l = nullptr;
    system_test::ModelText text;

    InitialModel()
    {
        System& s = *system;
        s.setHybridClockBase(4);
        s.addClock("#t(0)", 0, false, false);
        s.addClock("#time", 0, false, false);
        x = s.addClock("x", 4, false, false);
        h = s.addClock("h", 2.5, false, true);
        v = s.addIntVariable("v", 0, 5, 3, false);
        w = s.addIntVariable("w", 0, 5, 7, false);
        m = s.addMetaVariable("m", 0, 5, 2);
        d = s.addDoubleVariable("d", 1.5, false);
        s.reserveLocations(2);
        auto P = std::make_shared<Process>("P", 1);
        s.addProcess(P, false);
        l = s.getLocations().addLocation(0, 0, "l", {}, false, false, false);
        P->setLocation(0, l);
        P->setInitialLocation(l);
        // The instance has an initial location of its own, yet the initial state must leave its
        // slot null: dynamic instances start inactive.
        addInstance(s, 0, "I");
    }
};

} // namespace

TEST(ConcreteState, InitialState)
{
    InitialModel f;
    // Runs after the declared initial values are in place: m is declared with 2 and must read 4 in
    // the finished state.
    f.system->setInitialUpdate(run([&](EvaluationContext& c) { return f.m->setValue(c, 4, nullptr) ? 1 : 0; }));
    const auto s = makeInitialConcreteState(*f.system);
    EXPECT_EQ(s->locations, (std::vector<const Location*>{f.l, nullptr}));
    EXPECT_EQ(s->integers[f.v->getIndex()], 3);
    EXPECT_EQ(s->integers[f.w->getIndex()], 0);
    EXPECT_EQ(s->metas[f.m->getIndex()], 4);
    EXPECT_EQ(s->doubles[f.d->getIndex()], 1.5);
    EXPECT_EQ(s->getClockValue(static_cast<uint32_t>(f.x->getClockIndex())), 4.0);
    EXPECT_EQ(s->getClockValue(static_cast<uint32_t>(f.h->getClockIndex())), 2.5);
    EXPECT_EQ(s->getClockValue(0), 0.0);
    EXPECT_EQ(s->getClockValue(1), 0.0);
}

TEST(ConcreteState, InitialInvariantViolatedByTheInitialUpdate)
{
    InitialModel f;
    auto invariant = clockConstraint(2, 0, dbm::bound_le(0)); // x <= 0
    invariant->setPosition({30, 36});
    // The first argument is the constraint that gets evaluated; the second supplies the "x <= 0"
    // that the exception reports.
    f.l->setInvariant(invariant, f.text.binary(VRIX::LE, "x", 0));
    // x starts at 4 and would break x <= 0, but this update sets it to 0. That no exception
    // follows shows that the invariant is checked after the update, not before.
    f.system->setInitialUpdate(run([&](EvaluationContext& c) {
        c.setClockValue(2, 0, nullptr);
        return 1;
    }));
    EXPECT_NO_THROW(makeInitialConcreteState(*f.system));

    f.system->setInitialUpdate(run([&](EvaluationContext& c) {
        c.setClockValue(2, 1, nullptr); // x = 1
        return 1;
    }));
    try {
        makeInitialConcreteState(*f.system);
        FAIL() << "no error";
    } catch (const InitialStateUndefinedException& e) {
        EXPECT_STREQ(e.what(), "Invalid invariant for this state");
        EXPECT_EQ(e.getPosition(), (SourcePosition{30, 36}));
        EXPECT_EQ(e.getText(), "x <= 0");
    }
}

TEST(ConcreteEvalContext, EvaluatesOnTheStateAndAnswersIt)
{
    Clocks f;
    ConcreteState s(f.system());
    ConcreteEvalContext c(s);
    EXPECT_EQ(c.getConcreteState(), &s);
    EXPECT_EQ(c.getSymbolicState(), nullptr);
    EXPECT_EQ(c.getSystem(), &f.system());
    EXPECT_TRUE(std::isnan(c.doubleResult));
    // Written through the context and read back from s, because the context works on the state it
    // was given and keeps no copy. The evaluation below snaps x to 5, and at exactly 5 the strict
    // form then fails.
    c.setClockValue(f.x, 5 + 1e-9, nullptr);
    EXPECT_TRUE(clockConstraint(f.x, 0, dbm::bound_le(5))->evaluate(c));
    EXPECT_EQ(s.getClockValue(f.x), 5.0); // snapped through the context
    EXPECT_FALSE(clockConstraint(f.x, 0, dbm::bound_lt(5))->evaluate(c));
}
