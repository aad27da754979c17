/*
 * Checks how expressions act on the zone of a symbolic state during forward evaluation, during
 * backward steps over edges and while invariants are recorded. States are allocated from a system,
 * given a zone, evaluated through a context, compared and then handed back with recycle(). Results
 * are compared as point sets on a grid, as encoded bounds, as constraint lists or as exception
 * texts. Where a zone must stay untouched, a copy is taken first and sharesRecordWith() then shows
 * that the state still holds the same record, which is stricter than equal contents.
 */
#include "system/symbolic_eval_context.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbm/fed_oracle.h"
#include "system/clock_bounds.h"
#include "system/clock_expressions.h"
#include "system/evaluation_errors.h"
#include "system/process.h"
#include "system/trivial_expressions.h"
#include "system_fixture.h"
#include "test_states.h"

using dbm_test::fed_of;
using dbm_test::Grid;
using dbm_test::interval;
using dbm_test::make_zone;
using dbm_test::Matrix;
using dbm_test::points_of;
using dbm_test::PointSet;
using dbm_test::Valuation;
using system_test::clockConstraint;
using system_test::run;

namespace {

// Builds clock i - clock j <= c, so with j = 0 it is an upper bound: le(2, 0, 3) says that clock 2
// is at most 3.
constexpr dbm::clock_constraint_t le(uint32_t i, uint32_t j, int32_t c) { return {i, j, dbm::bound_le(c)}; }

std::shared_ptr<Expression> num(int32_t v) { return std::make_shared<Constant>(v); }

// A System of the clocks "#t(0)" and the given ones (no hidden clock among
// them that matters here), with one process P at location src, which has an
// edge to dst.
struct ZoneModel
{
    std::shared_ptr<System> system = std::make_shared<System>();
    // clocks[k] has zone index k + 1, because index 0 belongs to the reference clock "#t(0)".
    std::vector<std::shared_ptr<ClockVariable>> clocks;
    std::shared_ptr<Process> P;
    Location *src = nullptr, *dst = nullptr;
    std::shared_ptr<Edge> edge;

    explicit ZoneModel(std::vector<std::string> names)
    {
        System& s = *system;
        // Indices follow the order of addition, so the reference clock has to be added before the
        // named ones.
        s.addClock("#t(0)", 0, false, false);
        for (auto& n : names) clocks.push_back(s.addClock(n, 0, false, false));
        s.reserveLocations(2);
        P = std::make_shared<Process>("P", 2);
        s.addProcess(P, false);
        src = s.getLocations().addLocation(0, 0, "src", {}, false, false, false);
        dst = s.getLocations().addLocation(0, 1, "dst", {}, false, false, false);
        P->setLocation(0, src);
        P->setLocation(1, dst);
        P->setInitialLocation(src);
        // The edge starts without guard or update; the step-back tests set what they need before
        // each use. It keeps only a raw pointer to P, which the model's own shared pointer keeps
        // alive.
        edge = std::make_shared<Edge>();
        edge->setSource(src);
        edge->setTarget(dst);
        edge->setProcess(P.get());
    }

    // Counts the reference clock too: a model with one named clock has zones of dimension 2.
    uint32_t dim() const { return static_cast<uint32_t>(clocks.size() + 1); }

    // Returns an allocated state at src with the given zone. The caller must recycle() it.
    // Assigning the zone replaces whatever the allocated state held before.
    SymbolicState* state(const dbm::fed_t& zone)
    {
        SymbolicState* s = system->allocateState();
        s->setLocation(0, src);
        s->zone = zone;
        return s;
    }
};

// Runs f and returns the text of the SymbolicEvaluationError it raises, or an empty string if it
// raises nothing, so a missing refusal shows up as a text mismatch. The detail and position are
// written only when an error was caught; other exception types pass through.
std::string raised(const std::function<void()>& f, std::string* detail = nullptr, SourcePosition* pos = nullptr)
{
    try {
        f();
    } catch (const SymbolicEvaluationError& e) {
        if (detail != nullptr) *detail = e.getDetail();
        if (pos != nullptr) *pos = e.getPosition();
        // No process is attached to errors raised by evaluating directly through a context, so
        // each caught error must carry -1.
        EXPECT_EQ(e.getProcess(), -1);
        return e.what();
    }
    return "";
}

} // namespace

TEST(SymbolicEvalContext, RefusalsAndTheirTexts)
{
    System s;
    s.setHybridClockBase(5);
    s.addClock("#t(0)", 0, false, false);
    s.addClock("#time", 0, false, false);
    auto x = s.addClock("x", 0, false, false);
    auto y = s.addClock("y", 0, false, false);
    auto h = s.addClock("h", 0, false, true);
    auto d = s.addDoubleVariable("d", 0, false);
    // The clocks take indices 0 to 4 in order of addition, which puts x at 2 and y at 3; the raw
    // satisfies(2, 0, ...) calls at the end rely on that.
    ASSERT_EQ(h->getClockIndex(), 4);

    // Builds x - y < 2.5 or x - y <= 2.5 with a position of its own. No position is passed to
    // evaluate(), so the reported {20, 30} can come only from the expression.
    auto clockDouble = [&](bool strict) {
        auto e = std::make_shared<DoubleClockExpr>(num(x->getClockIndex()), num(y->getClockIndex()),
                                                   std::make_shared<DoubleConstant>(2.5), strict, false);
        e->setPosition({20, 30});
        return e;
    };
    const SourcePosition at{5, 9};
    struct Case {
        const char* what;
        // The plain context takes a double for a clock only if it is a usable integer, while the
        // symbolic one refuses doubles for ordinary clocks altogether: 3.0 is refused symbolically
        // below, yet stored through the plain context at the end of the test.
        bool symbolicContext;  // else a plain context over the state (its integer-only rule)
        std::function<void(EvaluationContext&)> f;
        std::string message, detail;
        SourcePosition position;
    };
    const std::string integersOnly = "Symbolic methods cannot use values other than integers.\n";
    // The plain cases cover three different reasons to refuse: 2.5 has a fraction, -1.0 is whole
    // but negative, and 1073741824.0 is whole but one above 1073741823, the largest finite value
    // that a bound can encode. The texts print it as 1.07374e+09, the six significant digits of
    // default stream output.
    const std::vector<Case> cases = {
        {"2.5 to a clock", false, [&](EvaluationContext& c) { x->setDoubleValue(c, 2.5, &at); },
         integersOnly + "SymbolicState: clock: x attempted set to 2.5", "x", at},
        {"-1.0 to a clock", false, [&](EvaluationContext& c) { x->setDoubleValue(c, -1.0, nullptr); },
         integersOnly + "SymbolicState: clock: x attempted set to -1", "x", {}},
        {"1073741824.0 to a clock", false, [&](EvaluationContext& c) { y->setDoubleValue(c, 1073741824.0, &at); },
         integersOnly + "SymbolicState: clock: y attempted set to 1.07374e+09", "y", at},
        {"a double to a clock, symbolically", true, [&](EvaluationContext& c) { x->setDoubleValue(c, 3.0, &at); },
         "When using symbolic methods double variables cannot be assigned to non-hybrid clocks:\n"
         "clock x cannot store double value.",
         "x", at},
        {"double read", true, [&](EvaluationContext& c) { d->getDoubleValue(c, &at); },
         "When using symbolic methods you cannot get state-doubles. \nSymbolicState: variable: d", "d", at},
        {"double write", true, [&](EvaluationContext& c) { d->setDoubleValue(c, 1.0, nullptr); },
         "When using symbolic methods you cannot set state-doubles. \nSymbolicState: variable: d", "d", {}},
        {"clock read", true, [&](EvaluationContext& c) { x->getDoubleValue(c, &at); },
         "When using symbolic methods clock cannot be read as double value:\nclock x cannot be read as double", "x",
         at},
        {"x - y < 2.5", true, [&](EvaluationContext& c) { clockDouble(true)->evaluate(c); },
         "When using symbolic methods you cannot use doubles in clock-guards or clock-invariants. \n"
         "SymbolicState: x - y <2.5",
         "", {20, 30}},
        {"x - y <= 2.5", true, [&](EvaluationContext& c) { clockDouble(false)->evaluate(c); },
         "When using symbolic methods you cannot use doubles in clock-guards or clock-invariants. \n"
         "SymbolicState: x - y <= 2.5",
         "", {20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SymbolicState* state = s.allocateState();
        state->zone.setToUnconstrained();
        // Copying a fed_t shares its record, so any later write to the state's zone would separate
        // the two.
        const dbm::fed_t before = state->zone;
        SymbolicEvalContext symbolic(*state);
        EvaluationContext plain(*state, *state);
        std::string detail;
        // Starts at a value no case expects, so a case expecting the default {} passes only if the
        // error really delivered its position.
        SourcePosition position{1, 1};
        EXPECT_EQ(raised([&] { c.f(c.symbolicContext ? symbolic : plain); }, &detail, &position), c.message);
        EXPECT_EQ(detail, c.detail);
        EXPECT_EQ(position, c.position);
        // A refusal must come before any change to the zone, not after a partial update.
        EXPECT_TRUE(state->zone.sharesRecordWith(before));
        state->recycle();
    }

    // A double for a hybrid clock is dropped; a symbolic state still takes
    // integral values through the plain path.
    SymbolicState* state = s.allocateState();
    state->zone.setToUnconstrained();
    const dbm::fed_t before = state->zone;
    SymbolicEvalContext symbolic(*state);
    EXPECT_EQ(symbolic.getSymbolicState(), state);
    EXPECT_TRUE(h->setDoubleValue(symbolic, 2.5, &at));
    EXPECT_TRUE(state->zone.sharesRecordWith(before));
    EvaluationContext plain(*state, *state);
    x->setDoubleValue(plain, 3.0, nullptr);
    // No point with x < 3 remains but one with x <= 3 does, which together pin x to exactly 3.
    EXPECT_FALSE(state->satisfies(2, 0, dbm::bound_lt(3)));
    EXPECT_TRUE(state->satisfies(2, 0, dbm::bound_le(3)));
    state->recycle();
}

// Each operand of a disjunction must see the zone as it was before the other one cut it. For x1 <=
// 2 || x1 >= 8 on [0, 10], the slices are [0, 2] and [8, 10]; cutting one after the other would
// leave nothing, since no point of [0, 2] reaches 8.
TEST(SymbolicEvalContext, DisjunctionUnitesTheSlicesOfTheZone)
{
    ZoneModel m({"x1"});
    const Grid grid = Grid::exact(2, 24);
    auto atMost = [](int32_t c) { return clockConstraint(1, 0, dbm::bound_le(c)); };
    // A lower bound is written as a difference from the reference clock: x1 >= 8 becomes 0 - x1 <=
    // -8, hence the swapped indices and the negated constant.
    auto atLeast = [](int32_t c) { return clockConstraint(0, 1, dbm::bound_le(-c)); };
    struct Case {
        const char* what;
        std::shared_ptr<Expression> first, second;
        int32_t result;
        std::vector<Matrix> zones;
    };
    // The second case has a first operand that empties the zone, which must not stop the second
    // from yielding [0, 2]. In the last one the slices [4, 10] and [6, 10] overlap, and their
    // union is [4, 10].
    const std::vector<Case> cases = {
        {"x1 <= 2 || x1 >= 8", atMost(2), atLeast(8), 1, {interval(0, 2), interval(8, 10)}},
        {"x1 >= 20 || x1 <= 2", atLeast(20), atMost(2), 1, {interval(0, 2)}},
        {"x1 >= 20 || x1 >= 30", atLeast(20), atLeast(30), 0, {}},
        {"x1 >= 4 || x1 >= 6", atLeast(4), atLeast(6), 1, {interval(4, 10)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SymbolicState* s = m.state(fed_of(2, {interval(0, 10)}));
        SymbolicEvalContext context(*s);
        auto disjunction = std::make_shared<OrExpr>(c.first, c.second);
        EXPECT_EQ(disjunction->evaluate(context), c.result);
        // Comparing points rather than matrices accepts any way of splitting the same set into
        // zones.
        EXPECT_EQ(points_of(grid, s->zone), points_of(grid, fed_of(2, c.zones)));
        s->recycle();
    }

    // A trivial operand that holds leaves the zone untouched.
    SymbolicState* s = m.state(fed_of(2, {interval(0, 10)}));
    const dbm::fed_t before = s->zone;
    SymbolicEvalContext context(*s);
    // Since 1 holds on the whole zone, the union is the zone itself, so the slice x1 <= 2 must not
    // replace it. Sharing the record also rules out an equal copy.
    EXPECT_EQ(std::make_shared<OrExpr>(atMost(2), num(1))->evaluate(context), 1);
    EXPECT_TRUE(s->zone.sharesRecordWith(before));
    s->recycle();
}

// Bounds come back encoded as twice the value, plus 1 if the value itself is attained. The first
// case has lower bound 1 attained, giving 2 * 1 + 1 = 3, and upper bound 9 not attained, giving 2
// * 9 = 18.
TEST(SymbolicEvalContext, ClockBoundsOverTheFederation)
{
    ZoneModel m({"x"});
    struct Case {
        const char* what;
        dbm::fed_t zone;
        int32_t lower, upper;
    };
    // The bounds span all zones of the federation, so the gap between 4 and 6 does not show. An
    // upper limit of -1 given to interval() means none, and the result is then 2147483646, or 2 *
    // 1073741823. An empty federation has no bounds and gives INT_MIN for both.
    const std::vector<Case> cases = {
        {"1 <= x <= 4 and 6 < x < 9", fed_of(2, {interval(1, 4), interval(6, 9, true, true)}), 3, 18},
        {"empty federation", dbm::fed_t(2), INT_MIN, INT_MIN},
        {"no upper bound", fed_of(2, {interval(0, -1)}), 1, 2147483646},
        {"x >= 3", fed_of(2, {interval(3, -1)}), 7, 2147483646},
        {"x > 3", fed_of(2, {interval(3, 5, true)}), 6, 11},
    };
    // As the clock operand of these expressions, the constant is a zone index, here that of x.
    auto clock = num(1);
    auto bounds = std::make_shared<ClockBoundsExpr>(clock, IntervalSet{{1, 1}});
    auto sup = std::make_shared<ClockSupExpr>(clock, IntervalSet{{1, 1}});
    auto inf = std::make_shared<ClockInfExpr>(clock, IntervalSet{{1, 1}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SymbolicState* s = m.state(c.zone);
        SymbolicEvalContext context(*s);
        EXPECT_EQ(bounds->get_bounds(context), std::make_pair(c.lower, c.upper));
        EXPECT_EQ(sup->evaluate(context), c.upper);
        EXPECT_EQ(inf->evaluate(context), c.lower);
        s->recycle();
    }
    // This zone has dimension 2, so the only valid indices are 0 and 1 and asking for clock 5 must
    // be reported as a bug rather than read past the matrix.
    SymbolicState* s = m.state(fed_of(2, {interval(0, 1)}));
    SymbolicEvalContext context(*s);
    auto outside = std::make_shared<ClockSupExpr>(num(5), IntervalSet{{5, 5}});
    EXPECT_EQ(system_test::bugText([&] { outside->evaluate(context); }),
              "Clock bounds asked of a clock outside the zone");
    s->recycle();
}

// Step back against the point oracle: for random zones, guards, invariants
// and updates x := 0 and x := y, the predecessor is exactly the set of
// source points that satisfy the invariant, the extra constraint and the
// guard and whose image under the updates lies in the target.
TEST(StepBackContext, PredecessorsMatchThePointOracle)
{
    struct Update {
        uint32_t clock;
        int32_t from;  // -1: reset to 0, else copy that clock (perhaps itself)
    };
    for (uint32_t clocks = 1; clocks <= 3; ++clocks) {
        std::vector<std::string> names;
        for (uint32_t k = 1; k <= clocks; ++k) names.push_back("c" + std::to_string(k));
        ZoneModel m(names);
        const uint32_t d = m.dim();
        const Grid grid = Grid::exact(d, 10);
        dbm_test::ZoneGen gen(1000 + clocks);
        // The grid gains a dimension with each clock, which makes every comparison dearer, so
        // three clocks run 60 cases instead of 150.
        const int cases = clocks == 3 ? 60 : 150;
        for (int n = 0; n < cases; ++n) {
            SCOPED_TRACE(testing::Message() << clocks << " clocks, case " << n);
            auto randomConstraints = [&](int most) {
                std::vector<dbm::clock_constraint_t> list;
                for (int k = gen.uniform(0, most); k > 0; --k) list.push_back(gen.constraint(d));
                return list;
            };
            auto conjunction = [](const std::vector<dbm::clock_constraint_t>& list) {
                std::shared_ptr<Expression> e;
                for (const auto& c : list) e = makeConjunction(e, clockConstraint(c.i, c.j, c.bound));
                return e;
            };
            const auto invariant = randomConstraints(2), guard = randomConstraints(2), extra = randomConstraints(1);
            std::vector<Update> updates;
            for (int k = gen.uniform(0, 2); k > 0; --k) {
                const auto x = static_cast<uint32_t>(gen.uniform(1, static_cast<int32_t>(clocks)));
                const auto y = static_cast<uint32_t>(gen.uniform(1, static_cast<int32_t>(clocks)));
                // A source of -1 means a reset. The copied clock may equal the one written, so x
                // := x is among the cases.
                updates.push_back({x, gen.coin() ? -1 : static_cast<int32_t>(y)});
            }
            std::vector<Matrix> targetZones;
            // One or two zones may overlap or lie apart; the target is their union.
            for (int k = gen.uniform(1, 2); k > 0; --k) targetZones.push_back(gen.closed(d));

            m.src->setInvariant(invariant.empty() ? nullptr : conjunction(invariant), {});
            m.edge->setGuard(num(1), guard.empty() ? num(1) : conjunction(guard), {});
            // The lambda refers to this iteration's updates, so the edge must be given a new
            // update before the next step back, as happens here on each pass. It writes through
            // the context alone, with clocks[u.clock - 1] turning a zone index back into its
            // variable.
            m.edge->setUpdate(updates.empty() ? nullptr : run([&](EvaluationContext& c) {
                for (const Update& u : updates) {
                    if (u.from < 0)
                        m.clocks[u.clock - 1]->setValue(c, 0, nullptr);
                    else
                        c.copyClock(u.clock, static_cast<uint32_t>(u.from));
                }
                return 1;
            }),
                              {});
            // Every second case runs with the flag set. The oracle ignores it, so both settings
            // must give the same predecessor.
            m.system->modestUpdates = n % 2 == 1;
            // The edge list ends with a null pointer, which intern() needs to find its end.
            const Edge* edges[] = {m.edge.get(), nullptr};

            SymbolicState* s = m.state(fed_of(d, {make_zone(d, {})}));
            const dbm::fed_t source = s->zone;
            dbm::fed_t target = fed_of(d, targetZones);
            // The predecessor replaces the contents of target, while the state's own zone only
            // supplies the source and must keep its record.
            s->stepBack(EdgeVector::intern(edges), target, conjunction(extra));
            EXPECT_TRUE(s->zone.sharesRecordWith(source));
            EXPECT_TRUE(dbm_test::well_formed(target));

            // Checks the constraints on a point whose clocks are fractions num / denom. The bound
            // is multiplied by denom instead of dividing the clocks, so no rounding occurs: with
            // denom 2, a clock at 2.5 has num 5, and <= 2 compares 5 with 4 and fails. The 64-bit
            // type leaves room for the product.
            auto holds = [](const std::vector<dbm::clock_constraint_t>& list, const Valuation& v) {
                for (const auto& c : list) {
                    const int64_t lhs = v.num[c.i] - v.num[c.j];
                    const int64_t rhs = int64_t{dbm::bound_value(c.bound)} * v.denom;
                    if (dbm::bound_is_strict(c.bound) ? !(lhs < rhs) : !(lhs <= rhs)) return false;
                }
                return true;
            };
            const PointSet expected = PointSet::of(grid, [&](const Valuation& v) {
                // The conditions are tested on v, before the updates, since the invariant and the
                // guard belong to the source side.
                if (!holds(invariant, v) || !holds(extra, v) || !holds(guard, v)) return false;
                Valuation image = v;
                // Updates apply in order and read from the image built so far: c1 := 0 followed by
                // c2 := c1 leaves both at 0, whatever c1 was before.
                for (const Update& u : updates) image.num[u.clock] = u.from < 0 ? 0 : image.num[u.from];
                for (const Matrix& z : targetZones)
                    if (dbm_test::zone_contains(z.data(), d, image)) return true;
                return false;
            });
            const PointSet actual = points_of(grid, target);
            EXPECT_EQ(actual, expected) << actual.diff(expected);
            s->recycle();
        }
        // Puts the flag back once the cases for this number of clocks are done.
        m.system->modestUpdates = false;
    }
}

// A step-back record may be reused for another state of the same discrete
// part only when its evaluation did not look at the zone: the flag must say
// so for a guard that slices the zone, and start false for each record.
TEST(StepBackContext, NotesWhetherTheRecordReadTheZone)
{
    ZoneModel m({"x1"});
    auto atMost = [](int32_t c) { return clockConstraint(1, 0, dbm::bound_le(c)); };
    auto atLeast = [](int32_t c) { return clockConstraint(0, 1, dbm::bound_le(-c)); };
    struct Case {
        const char* what;
        std::shared_ptr<Expression> guard;
        bool readsZone;
    };
    // A conjunction of plain bounds holds the same for every zone, so it can be recorded without
    // looking. The disjunction is the only guard here that has to slice the zone.
    const std::vector<Case> cases = {
        {"true", num(1), false},
        {"x1 <= 2", atMost(2), false},
        {"x1 <= 2 || x1 >= 8", std::make_shared<OrExpr>(atMost(2), atLeast(8)), true},
        {"x1 >= 1 && x1 <= 9", makeConjunction(atLeast(1), atMost(9)), false},
    };
    // All cases share this scratch object. The last one follows the disjunction, so its expected
    // false also proves that the flag does not carry over from one record to the next.
    StepBackScratch scratch;
    const Edge* edges[] = {m.edge.get(), nullptr};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m.edge->setGuard(num(1), c.guard, {});
        SymbolicState* s = m.state(fed_of(2, {interval(0, 10)}));
        recordStepBack(*s, EdgeVector::intern(edges), nullptr, scratch);
        EXPECT_EQ(scratch.readsZone, c.readsZone);
        s->recycle();
    }
}

TEST(ConstraintRecorderContext, RecordsTheInvariantsOfTheEdgesThatDoNotReceive)
{
    system_test::TwoProcesses f;
    SymbolicState* s = f.system->allocateState();
    s->zone.setToUnconstrained();
    // Appends the null terminator that intern() expects and passes the edges in the order given.
    auto transition = [](std::initializer_list<const Edge*> edges) {
        std::vector<const Edge*> list(edges);
        list.push_back(nullptr);
        return EdgeVector::intern(list.data());
    };
    const uint32_t x = 2, y = 3;
    struct Case {
        const char* what;
        EdgeVector t;
        std::vector<dbm::clock_constraint_t> recorded;
    };
    // Each expected list holds what the edges that do not receive contribute. The first pairs e1
    // with the receiver e3 and expects only clock x <= 3, and e4 on its own, being a receiver,
    // leaves the list empty.
    const std::vector<Case> cases = {
        {"sender and receiver: the sender's source", transition({f.e1.get(), f.e3.get()}), {le(x, 0, 3)}},
        {"every edge receives", transition({f.e4.get()}), {}},
        {"broadcast", transition({f.e2.get(), f.e4.get()}), {le(y, 0, 2)}},
        {"no synchronisation counts as internal", transition({f.e5.get()}), {le(y, 0, 5)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop because the recorder appends to the list it is given; entries
        // from an earlier case would break the comparison.
        std::vector<dbm::clock_constraint_t> recorded;
        ConstraintRecorderContext::recordSourceInvariants(*s, recorded, c.t);
        EXPECT_EQ(recorded, c.recorded);
    }

    std::vector<dbm::clock_constraint_t> target;
    ConstraintRecorderContext recorder(*s, target);
    const dbm::fed_t before = s->zone;
    // Asked directly, the recorder answers false to both kinds of query and adds nothing to the
    // list. Assignments and clock copies are ignored as well, so an expression evaluated through
    // it cannot alter the state it was made from.
    EXPECT_FALSE(recorder.satisfies(x, 0, dbm::bound_le(5)));
    EXPECT_FALSE(recorder.satisfiesDouble(x, 0, 1073741823.0, false));
    f.x->setValue(recorder, 4, nullptr);
    recorder.copyClock(x, y);
    EXPECT_TRUE(target.empty());
    EXPECT_TRUE(s->zone.sharesRecordWith(before));
    s->recycle();
}
