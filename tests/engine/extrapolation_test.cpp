// The extrapolation filters: a search that only ends with them, the
// constants of each filter on small models worked out by hand, results that
// contain their input (point oracle), the refusal of difference constraints
// by the local filters, and no allocation per state.
#include "engine/extrapolation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "base/exceptions.h"
#include "dbm/alloc_counter.h"
#include "dbm/fed_oracle.h"
#include "engine/copy_filters.h"
#include "engine/delay_filter.h"
#include "engine/pipeline/keys.h"
#include "engine/successor_filter.h"
#include "engine/transition_filter.h"
#include "compiled_network.h"
#include "engine_models.h"
#include "search_doubles.h"
#include "system/clock_bounds.h"
#include "system/system_fixture.h"

using dbm::bound_le;
using dbm::bound_lt;
using system_test::clockConstraint;
using system_test::clockConstraints;
using system_test::SmallSystem;
namespace keys = pipeline::keys;

namespace {

constexpr int32_t noBound = ExtrapolationInfo::noBound;
constexpr int32_t never = ExtrapolationInfo::neverExtrapolate;

enum class Kind { none, global, local, lu };

std::unique_ptr<pipeline::AbstractFilter<Successor, Successor>> makeFilter(Kind kind)
{
    switch (kind) {
    case Kind::global: return std::unique_ptr<pipeline::AbstractFilter<Successor, Successor>>(extrapolationFilterNew());
    case Kind::local:
        return std::unique_ptr<pipeline::AbstractFilter<Successor, Successor>>(localExtrapolationFilterNew());
    case Kind::lu:
        return std::unique_ptr<pipeline::AbstractFilter<Successor, Successor>>(luLocalExtrapolationFilterNew());
    case Kind::none: break;
    }
    return nullptr;
}

// Hands the filter the system and the info, derives the per-location bounds
// as set-up does, and prepares it.
void prepare(pipeline::Connectable& filter, System& system, ExtrapolationInfo& info)
{
    for (const auto& p : system.getProcesses())
        p->computeClockBounds(system, info);
    filter.set(keys::SYSTEM, &system);
    filter.set(keys::EXPRESSION_INFO, &info);
    filter.prepare();
}

// Clocks x, y; P at L0 (no invariant) loops on x == 1 resetting x, and goes
// to L1 when y > 3 (tests/models/engine/extrapolation_loop.xml).
struct LoopModel {
    SmallSystem m;
    uint32_t x = m.clock("x");
    uint32_t y = m.clock("y");

    LoopModel()
    {
        m.process("P", {"L0", "L1"});
        m.edge(0, 0, 0, clockConstraints({{x, 0, bound_le(1)}, {0, x, bound_le(-1)}}), {x});
        m.edge(0, 0, 1, clockConstraint(0, y, bound_lt(-3)));
        m.finish();
    }
};

struct SearchResult {
    size_t stored;
    bool reachedL1;
};

// From the delayed initial state of system: the stages up to the successor
// stage `last` (fed by `head`), then delay and extrapolation into a passed
// list with zone inclusion; whether a stored state is at `goal`.
SearchResult searchFrom(System& system, pipeline::Sink<SymbolicState>& head,
                        pipeline::AbstractFilter<Successor, Successor>& last, Kind kind, size_t cap,
                        const Location* goal)
{
    DelayFilter delay;
    engine_test::PassedList passed;
    ExtrapolationInfo info;
    auto extrapolation = makeFilter(kind);
    last.connect(&delay);
    if (extrapolation) {
        prepare(*extrapolation, system, info);
        delay.connect(extrapolation.get());
        extrapolation->connect(&passed);
    } else {
        delay.connect(&passed);
    }
    Successor initial{system.getInitialState(), EdgeVector(), nullptr};
    delay.put(&initial);
    passed.search(head, cap);
    return {passed.stored.size(), passed.reaches(goal)};
}

// Transition, copy and successor stages for edges without synchronisation.
SearchResult search(LoopModel& model, Kind kind, size_t cap)
{
    engine_test::EdgeTransitions transitions(model.m);
    LazyCopyFilter copy;
    engine_test::ApplyTransition apply;
    transitions.connect(&copy);
    copy.connect(&apply);
    return searchFrom(*model.m.system, transitions, apply, kind, cap, model.m.at(0, 1));
}

// The same search on the compiled model text through the real transition,
// copy and successor filters.
SearchResult searchCompiled(Kind kind, size_t cap)
{
    engine_test::Network n = engine_test::compiledNetwork("extrapolation_loop.xml");
    if (n.processes.empty())
        return {0, false};
    TransitionFilter transitions;
    LazyCopyFilter copy;
    SuccessorFilter successors;
    transitions.set(keys::SYSTEM, n.system.get());
    successors.set(keys::SYSTEM, n.system.get());
    transitions.prepare();
    transitions.connect(&copy);
    copy.connect(&successors);
    return searchFrom(*n.system, transitions, successors, kind, cap, n.processes[0]->getLocations()[1]);
}

} // namespace

TEST(Extrapolation, MakesAnEndlessSearchEnd)
{
    LoopModel model;
    // Without extrapolation every round of the loop gives a new zone
    // y - x = k, included in none before it.
    const SearchResult plain = search(model, Kind::none, 1200);
    EXPECT_GE(plain.stored, 1200u);

    for (Kind kind : {Kind::global, Kind::local, Kind::lu}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const SearchResult r = search(model, kind, 1200);
        EXPECT_LE(r.stored, 12u); // 10 with the global constants, 6 with the local ones
        EXPECT_TRUE(r.reachedL1);
    }
}

// The compiled model text behaves as the one built in code, with every
// stage of the search real but the passed list.
TEST(Extrapolation, MakesAnEndlessSearchOfTheCompiledModelEnd)
{
    LoopModel model;
    EXPECT_GE(searchCompiled(Kind::none, 1200).stored, 1200u);
    for (Kind kind : {Kind::global, Kind::local, Kind::lu}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const SearchResult r = searchCompiled(kind, 1200);
        EXPECT_EQ(r.stored, search(model, kind, 1200).stored);
        EXPECT_TRUE(r.reachedL1);
    }
}

TEST(Extrapolation, ResultsContainTheirInput)
{
    LoopModel model;
    System& system = *model.m.system;
    ExtrapolationInfo withDifference;
    withDifference.addDifference({model.x, model.y, bound_le(2)});
    withDifference.addDifference({model.y, model.x, bound_lt(-1)});

    dbm_test::ZoneGen gen(35);
    const dbm_test::Grid grid = dbm_test::Grid::half(4, 10);
    SymbolicState* state = system.getInitialState();
    for (Kind kind : {Kind::global, Kind::local, Kind::lu}) {
        auto filter = makeFilter(kind);
        ExtrapolationInfo none;
        prepare(*filter, system, none);
        auto* extrapolator = dynamic_cast<Extrapolator*>(filter.get());
        ASSERT_NE(extrapolator, nullptr);
        // The global filter also with difference constraints to split along.
        auto split = makeFilter(Kind::global);
        prepare(*split, system, withDifference);
        auto* splitter = dynamic_cast<Extrapolator*>(split.get());
        for (int round = 0; round < 60; ++round) {
            state->setLocation(0, model.m.at(0, round % 2));
            const dbm::fed_t input = dbm_test::random_fed(gen, 4, 3);
            const dbm_test::PointSet before = dbm_test::points_of(grid, input);
            for (Extrapolator* e : {extrapolator, splitter}) {
                dbm::fed_t zone = input;
                e->extrapolate(*state, zone);
                ASSERT_TRUE(dbm_test::well_formed(zone));
                ASSERT_TRUE(before.subset_of(dbm_test::points_of(grid, zone))) << "kind " << static_cast<int>(kind);
            }
        }
    }
    state->recycle();
}

namespace {

// Two processes, clocks x, y and z (which nothing mentions):
//   P: A (inv x <= 3), B (inv x <= 8)
//   Q: C (inv y <= 5), D (inv x <= 10)
// (tests/models/engine/local_constants.xml)
struct LocalModel {
    SmallSystem m;
    uint32_t x = m.clock("x");
    uint32_t y = m.clock("y");
    uint32_t z = m.clock("z");

    LocalModel()
    {
        m.process("P", {"A", "B"});
        m.process("Q", {"C", "D"});
        m.at(0, 0)->setInvariant(clockConstraint(x, 0, bound_le(3)), {});
        m.at(0, 1)->setInvariant(clockConstraint(x, 0, bound_le(8)), {});
        m.at(1, 0)->setInvariant(clockConstraint(y, 0, bound_le(5)), {});
        m.at(1, 1)->setInvariant(clockConstraint(x, 0, bound_le(10)), {});
        m.finish();
    }

    SymbolicState* state(int32_t p, int32_t q, std::initializer_list<dbm::clock_constraint_t> zone)
    {
        SymbolicState* s = m.system->allocateState();
        s->setLocation(0, m.at(0, p));
        s->setLocation(1, m.at(1, q));
        s->zone = dbm::fed_t::fromMatrix(dbm_test::make_zone(5, zone).data(), 5);
        return s;
    }
};

} // namespace

TEST(Extrapolation, LocalFiltersTakeTheLargestConstantOfTheCurrentLocations)
{
    LocalModel model;
    // A zone with every clock bounded: x = 2, y = 4, z = 1, #time free.
    const std::initializer_list<dbm::clock_constraint_t> zone = {{model.x, 0, bound_le(2)}, {0, model.x, bound_le(-2)},
                                                                 {model.y, 0, bound_le(4)}, {0, model.y, bound_le(-4)},
                                                                 {model.z, 0, bound_le(1)}, {0, model.z, bound_le(-1)}};
    struct Case {
        int32_t p, q;
        std::vector<int32_t> max; // by clock: #t(0), #time, x, y, z
    };
    const Case cases[] = {
        {0, 0, {0, noBound, 3, 5, noBound}},
        {1, 0, {0, noBound, 8, 5, noBound}},
        {0, 1, {0, noBound, 10, noBound, noBound}}, // y is bounded in neither A nor D
        {1, 1, {0, noBound, 10, noBound, noBound}},
    };
    ExtrapolationInfo info;
    auto local = makeFilter(Kind::local);
    auto lu = makeFilter(Kind::lu);
    prepare(*local, *model.m.system, info);
    prepare(*lu, *model.m.system, info);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "P at " << c.p << ", Q at " << c.q);
        SymbolicState* s = model.state(c.p, c.q, zone);
        const std::vector<int32_t> lower(c.max.size(), noBound);
        std::vector<int32_t> lowerWithRef = lower;
        lowerWithRef[0] = 0;

        dbm::fed_t expected = s->zone;
        expected.extrapolateMaxBoundsDiagonal(c.max.data());
        dbm::fed_t got = s->zone;
        dynamic_cast<Extrapolator&>(*local).extrapolate(*s, got);
        EXPECT_EQ(dbm_test::matrices_of(got), dbm_test::matrices_of(expected));

        // Invariants give upper constants only.
        dbm::fed_t expectedLU = s->zone;
        expectedLU.extrapolateLUBoundsDiagonal(lowerWithRef.data(), c.max.data());
        dbm::fed_t gotLU = s->zone;
        dynamic_cast<Extrapolator&>(*lu).extrapolate(*s, gotLU);
        EXPECT_EQ(dbm_test::matrices_of(gotLU), dbm_test::matrices_of(expectedLU));

        // z is freed: it can be anything, also far from x.
        SymbolicState* after = s->copy();
        after->zone = got;
        EXPECT_TRUE(after->satisfies(0, model.z, bound_lt(-1000)));
        EXPECT_TRUE(after->satisfies(model.x, model.z, bound_lt(-1000)));
        after->recycle();
        s->recycle();
    }
}

TEST(Extrapolation, GlobalConstants)
{
    LocalModel model;
    ExtrapolationInfo info;
    ClockSupExpr sup(std::make_shared<Constant>(model.y), IntervalSet{{int32_t(model.y), int32_t(model.y)}});
    sup.accept(info); // sup over y: never extrapolated
    ExtrapolationFilter filter;
    prepare(filter, *model.m.system, info);
    EXPECT_EQ(filter.getMaxBounds(), (std::vector<int32_t>{0, noBound, 10, never, noBound}));
    EXPECT_TRUE(filter.getDifferences().empty());

    // Prepared again after the info changed, the tables start afresh.
    ExtrapolationInfo other;
    other.addDifference({model.x, model.z, bound_lt(1)});
    filter.set(keys::EXPRESSION_INFO, &other);
    filter.prepare();
    EXPECT_EQ(filter.getMaxBounds(), (std::vector<int32_t>{0, noBound, 10, 5, noBound}));
    EXPECT_EQ(filter.getDifferences().size(), 1u);

    // A system without clocks keeps the reference clock's entry.
    System empty;
    ExtrapolationFilter bare;
    bare.set(keys::SYSTEM, &empty);
    bare.prepare();
    EXPECT_EQ(bare.getMaxBounds(), (std::vector<int32_t>{0}));
}

TEST(Extrapolation, LocalFiltersRefuseDifferenceConstraints)
{
    SmallSystem m;
    const uint32_t x = m.clock("x"), y = m.clock("y");
    m.process("P", {"L0", "L1"});
    m.edge(0, 0, 1, clockConstraint(x, y, bound_lt(3)));
    m.finish();
    for (Kind kind : {Kind::local, Kind::lu}) {
        auto filter = makeFilter(kind);
        ExtrapolationInfo info;
        try {
            prepare(*filter, *m.system, info);
            ADD_FAILURE() << "no exception";
        } catch (const RuntimeException& e) {
            EXPECT_STREQ(e.what(), "$Local_extrapolation_is_used_with_diagonal_constraints");
        }
    }
    // The global filter splits along it instead.
    ExtrapolationFilter global;
    ExtrapolationInfo info;
    prepare(global, *m.system, info);
    ASSERT_EQ(global.getDifferences().size(), 1u);
    EXPECT_EQ(global.getDifferences()[0].bound, bound_lt(3));

    // A difference in the handed info alone is refused as well.
    LocalModel model;
    ExtrapolationInfo query;
    query.addDifference({model.x, model.y, bound_le(1)});
    LocalExtrapolationFilter local;
    EXPECT_THROW(prepare(local, *model.m.system, query), RuntimeException);
}

TEST(Extrapolation, WithoutLUTheLowerUpperFilterIsTheLocalOneExceptOnTheTimeClock)
{
    LocalModel model;
    ExtrapolationInfo info;
    info.addLowerBound(model.x, 6); // x > 6 somewhere: a lower constant above the upper ones
    info.addUpperBound(1, never); // the fastest-trace diagnostic's time clock
    LocalExtrapolationFilter local;
    LULocalExtrapolationFilter lu;
    bool useLU = false;
    lu.set(keys::EXTRAPOLATE_LU, &useLU);
    prepare(local, *model.m.system, info);
    prepare(lu, *model.m.system, info);
    LULocalExtrapolationFilter separate;
    prepare(separate, *model.m.system, info);

    const LocationTable& table = model.m.system->getLocations();
    for (size_t l = 0; l < table.blockSize(); ++l) {
        const auto& a = local.getLocationBounds(l);
        const auto& b = lu.getLocationBounds(l);
        ASSERT_EQ(a.size(), b.size());
        for (size_t k = 0; k < a.size(); ++k) {
            ASSERT_EQ(a[k].clock, b[k].clock);
            if (b[k].clock == 1) {
                EXPECT_EQ(b[k].lower, noBound);
                EXPECT_EQ(b[k].upper, never);
            } else {
                EXPECT_EQ(b[k].lower, std::max(a[k].lower, a[k].upper));
                EXPECT_EQ(b[k].upper, b[k].lower);
            }
        }
    }
    // With LU the constants stay apart: at A, x has lower 6 and upper 3.
    const auto& atA = separate.getLocationBounds(static_cast<size_t>(model.m.at(0, 0)->getId()));
    EXPECT_NE(std::find(atA.begin(), atA.end(), LocalExtrapolationBase::Entry{model.x, 6, 3}), atA.end());
}

TEST(Extrapolation, DelayAndExtrapolationAllocateNothingPerState)
{
    LoopModel model;
    System& system = *model.m.system;
    struct Discard : pipeline::Sink<Successor> {
        bool put(Successor*) override { return true; }
    } sink;
    for (Kind kind : {Kind::global, Kind::local, Kind::lu}) {
        auto filter = makeFilter(kind);
        ExtrapolationInfo info;
        prepare(*filter, system, info);
        DelayFilter delay;
        delay.connect(filter.get());
        filter->connect(&sink);
        SymbolicState* state = system.getInitialState();
        const dbm::fed_t start = state->zone;
        Successor s{state, EdgeVector(), nullptr};
        auto round = [&] {
            state->zone = start;
            state->zone.makeUnshared();
            ASSERT_TRUE(delay.put(&s));
        };
        for (int k = 0; k < 100; ++k)
            round();
        const uint64_t before = dbm_test::heap_allocations();
        for (int k = 0; k < 10000; ++k)
            round();
        EXPECT_EQ(dbm_test::heap_allocations(), before) << static_cast<int>(kind);
        state->recycle();
    }
}
