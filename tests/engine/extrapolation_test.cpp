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
#include "search_doubles.h"
#include "system/clock_bounds.h"

using dbm::bound_le;
using dbm::bound_lt;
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

// The compiled tests/models/engine/<file> with its clocks by name; an empty
// network (the test already failed) when the text does not compile.
struct Compiled {
    explicit Compiled(const char* file) : n(engine_test::compiledNetwork(file)) {}

    bool ok() const { return !n.processes.empty(); }
    System& system() { return *n.system; }
    uint32_t clock(const std::string& name) const { return static_cast<uint32_t>(n.clocks.at(name)->getClockIndex()); }
    Location* at(size_t process, size_t number) const { return n.processes[process]->getLocations()[number]; }

    engine_test::Network n;
};

struct SearchResult {
    size_t stored;
    bool reachedL1;
};

// tests/models/engine/extrapolation_loop.xml: clocks x, y; P at L0 (no
// invariant) loops on x == 1 resetting x, and goes to L1 when y > 3. From
// the delayed initial state, a breadth-first search through the transition,
// copy, successor, delay and extrapolation stages into a passed list with
// zone inclusion, stopped at `cap` stored states.
// A breadth-first search of the system from its delayed initial state
// through the transition, copy, successor and delay stages; wire connects
// the delay to the rest of the pipeline, which ends in passed. Stopped at
// `cap` stored states.
template <typename Wire>
void searchThroughDelay(System& system, engine_test::PassedList& passed, size_t cap, Wire wire)
{
    TransitionFilter transitions;
    LazyCopyFilter copy;
    SuccessorFilter successors;
    DelayFilter delay;
    transitions.set(keys::SYSTEM, &system);
    successors.set(keys::SYSTEM, &system);
    transitions.prepare();
    transitions.connect(&copy);
    copy.connect(&successors);
    successors.connect(&delay);
    wire(delay);
    Successor initial{system.getInitialState(), EdgeVector(), nullptr};
    delay.put(&initial);
    passed.search(transitions, cap);
}

SearchResult searchLoop(Kind kind, size_t cap)
{
    Compiled model("extrapolation_loop.xml");
    if (!model.ok())
        return {0, false};
    System& system = model.system();
    engine_test::PassedList passed;
    ExtrapolationInfo info;
    auto extrapolation = makeFilter(kind);
    searchThroughDelay(system, passed, cap, [&](DelayFilter& delay) {
        if (extrapolation) {
            prepare(*extrapolation, system, info);
            delay.connect(extrapolation.get());
            extrapolation->connect(&passed);
        } else {
            delay.connect(&passed);
        }
    });
    return {passed.stored.size(), passed.reaches(model.at(0, 1))};
}

} // namespace

TEST(Extrapolation, MakesAnEndlessSearchEnd)
{
    // Without extrapolation every round of the loop gives a new zone
    // y - x = k, included in none before it.
    EXPECT_GE(searchLoop(Kind::none, 1200).stored, 1200u);

    // 10 states with the global constants, 6 with the local ones.
    const struct {
        Kind kind;
        size_t stored;
    } cases[] = {{Kind::global, 10}, {Kind::local, 6}, {Kind::lu, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const SearchResult r = searchLoop(c.kind, 1200);
        EXPECT_EQ(r.stored, c.stored);
        EXPECT_TRUE(r.reachedL1);
    }
}

TEST(Extrapolation, ResultsContainTheirInput)
{
    Compiled model("extrapolation_loop.xml");
    ASSERT_TRUE(model.ok());
    System& system = model.system();
    ASSERT_EQ(system.getClocks().size(), 4u);
    const uint32_t x = model.clock("x"), y = model.clock("y");
    ExtrapolationInfo withDifference;
    withDifference.addDifference({x, y, bound_le(2)});
    withDifference.addDifference({y, x, bound_lt(-1)});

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
            state->setLocation(0, model.at(0, static_cast<size_t>(round % 2)));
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

// tests/models/engine/local_constants.xml: two processes, clocks x, y and z
// (which nothing mentions):
//   P: A (inv x <= 3), B (inv x <= 8)
//   Q: C (inv y <= 5), D (inv x <= 10)
struct LocalModel : Compiled {
    LocalModel() : Compiled("local_constants.xml") {}

    uint32_t x = clock("x");
    uint32_t y = clock("y");
    uint32_t z = clock("z");

    /// A state with P at location p, Q at q and the zone x = vx, y = vy,
    /// z = vz (#time free).
    SymbolicState* state(size_t p, size_t q, int32_t vx, int32_t vy, int32_t vz)
    {
        SymbolicState* s = system().allocateState();
        s->setLocation(0, at(0, p));
        s->setLocation(1, at(1, q));
        const dbm_test::Matrix zone = dbm_test::make_zone(5, {{x, 0, bound_le(vx)},
                                                              {0, x, bound_le(-vx)},
                                                              {y, 0, bound_le(vy)},
                                                              {0, y, bound_le(-vy)},
                                                              {z, 0, bound_le(vz)},
                                                              {0, z, bound_le(-vz)}});
        s->zone = dbm::fed_t::fromMatrix(zone.data(), 5);
        return s;
    }
};

} // namespace

TEST(Extrapolation, LocalFiltersTakeTheLargestConstantOfTheCurrentLocations)
{
    LocalModel model;
    // The largest constant of x and of y over P's and Q's current locations.
    struct Case {
        size_t p, q;
        int32_t x, y;
    };
    const Case cases[] = {
        {0, 0, 3, 5},
        {1, 0, 8, 5},
        {0, 1, 10, noBound}, // y is bounded in neither A nor D
        {1, 1, 10, noBound},
    };
    ASSERT_EQ(model.system().getClocks().size(), 5u);
    ExtrapolationInfo info;
    auto local = makeFilter(Kind::local);
    auto lu = makeFilter(Kind::lu);
    prepare(*local, model.system(), info);
    prepare(*lu, model.system(), info);
    // Points with every clock bounded: one below every constant, and x = 10,
    // y = 6, which only the right constants of x and y leave as they are.
    const int32_t points[][3] = {{2, 4, 1}, {10, 6, 1}};
    for (const Case& c : cases)
        for (const auto& point : points) {
            SCOPED_TRACE(testing::Message() << "P at " << c.p << ", Q at " << c.q << ", x = " << point[0]);
            SymbolicState* s = model.state(c.p, c.q, point[0], point[1], point[2]);
            // By clock: the reference clock 0, #time and z unbounded.
            std::vector<int32_t> max(5, noBound);
            max[0] = 0;
            max[model.x] = c.x;
            max[model.y] = c.y;
            const std::vector<int32_t> lower(max.size(), noBound);
            std::vector<int32_t> lowerWithRef = lower;
            lowerWithRef[0] = 0;

            dbm::fed_t expected = s->zone;
            expected.extrapolateMaxBoundsDiagonal(max.data());
            dbm::fed_t got = s->zone;
            dynamic_cast<Extrapolator&>(*local).extrapolate(*s, got);
            EXPECT_EQ(dbm_test::matrices_of(got), dbm_test::matrices_of(expected));

            // Invariants give upper constants only.
            dbm::fed_t expectedLU = s->zone;
            expectedLU.extrapolateLUBoundsDiagonal(lowerWithRef.data(), max.data());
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
    ASSERT_EQ((std::vector<uint32_t>{model.x, model.y, model.z}), (std::vector<uint32_t>{2, 3, 4}));
    ExtrapolationInfo info;
    ClockSupExpr sup(std::make_shared<Constant>(model.y), IntervalSet{{int32_t(model.y), int32_t(model.y)}});
    sup.accept(info); // sup over y: never extrapolated
    ExtrapolationFilter filter;
    prepare(filter, model.system(), info);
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
    // P: L0 -> L1 guarded by x - y < 3.
    Compiled m("diagonal_guard.xml");
    ASSERT_TRUE(m.ok());
    for (Kind kind : {Kind::local, Kind::lu}) {
        auto filter = makeFilter(kind);
        ExtrapolationInfo info;
        try {
            prepare(*filter, m.system(), info);
            ADD_FAILURE() << "no exception";
        } catch (const RuntimeException& e) {
            EXPECT_STREQ(e.what(), "$Local_extrapolation_is_used_with_diagonal_constraints");
        }
    }
    // The global filter splits along it instead.
    ExtrapolationFilter global;
    ExtrapolationInfo info;
    prepare(global, m.system(), info);
    ASSERT_EQ(global.getDifferences().size(), 1u);
    EXPECT_EQ(global.getDifferences()[0].bound, bound_lt(3));

    // A difference in the handed info alone is refused as well.
    LocalModel model;
    ExtrapolationInfo query;
    query.addDifference({model.x, model.y, bound_le(1)});
    LocalExtrapolationFilter local;
    EXPECT_THROW(prepare(local, model.system(), query), RuntimeException);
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
    prepare(local, model.system(), info);
    prepare(lu, model.system(), info);
    LULocalExtrapolationFilter separate;
    prepare(separate, model.system(), info);

    const LocationTable& table = model.system().getLocations();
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
    const auto& atA = separate.getLocationBounds(static_cast<size_t>(model.at(0, 0)->getId()));
    EXPECT_NE(std::find(atA.begin(), atA.end(), LocalExtrapolationBase::Entry{model.x, 6, 3}), atA.end());
}

TEST(Extrapolation, DelayAndExtrapolationAllocateNothingPerState)
{
    Compiled model("extrapolation_loop.xml");
    ASSERT_TRUE(model.ok());
    System& system = model.system();
    struct Discard : pipeline::Sink<Successor> {
        bool put(Successor*) override { return true; }
    } sink;
    // The LU filter also joined to the delay, in one step.
    for (const auto& [kind, joined] : {std::pair{Kind::global, false}, std::pair{Kind::local, false},
                                       std::pair{Kind::lu, false}, std::pair{Kind::lu, true}}) {
        auto filter = makeFilter(kind);
        ExtrapolationInfo info;
        prepare(*filter, system, info);
        DelayFilter delay;
        delay.connect(filter.get());
        if (joined)
            delay.fuseExtrapolation(static_cast<LULocalExtrapolationFilter*>(filter.get()));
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
        EXPECT_EQ(dbm_test::heap_allocations(), before) << static_cast<int>(kind) << (joined ? " joined" : "");
        state->recycle();
    }
}

namespace {

// Compares, for every state that reaches it, the constants the one step of
// delay, invariants and extrapolation kept with those worked out afresh
// from the location tables; passes the item on.
class KeptConstantsCheck : public pipeline::AbstractFilter<Successor, Successor> {
public:
    explicit KeptConstantsCheck(LULocalExtrapolationFilter& lu, uint32_t clocks) : lu(lu), clocks(clocks) {}

    bool put(Successor* item) override
    {
        const SymbolicState& state = *item->state;
        std::vector<int32_t> lower(clocks, noBound), upper(clocks, noBound);
        lower[0] = upper[0] = 0;
        for (const Location* location : state.locations) {
            if (location == nullptr)
                continue;
            for (const LocalExtrapolationBase::Entry& e :
                 lu.getLocationBounds(static_cast<size_t>(location->getId()))) {
                lower[e.clock] = std::max(lower[e.clock], e.lower);
                upper[e.clock] = std::max(upper[e.clock], e.upper);
            }
        }
        const int32_t* keptLower = nullptr;
        const int32_t* keptUpper = nullptr;
        if (lu.keptConstants(state, keptLower, keptUpper)) {
            ++checked;
            if (std::vector<int32_t>(keptLower, keptLower + clocks) != lower ||
                std::vector<int32_t>(keptUpper, keptUpper + clocks) != upper)
                ++wrong;
        }
        return next->put(item);
    }

    LULocalExtrapolationFilter& lu;
    uint32_t clocks;
    int checked = 0;
    int wrong = 0;
};

struct KeptSearch {
    bool kept = false;
    int checked = 0;
    int wrong = 0;
    size_t stored = 0;
};

// A breadth-first search of tests/models/engine/<file> (at most 3000 stored
// states) with the delay joined to the LU extrapolation, every state checked
// by KeptConstantsCheck.
KeptSearch searchKept(const char* file, bool useLU)
{
    Compiled model(file);
    if (!model.ok())
        return {};
    System& system = model.system();
    LULocalExtrapolationFilter lu;
    engine_test::PassedList passed;
    ExtrapolationInfo info;
    lu.set(keys::EXTRAPOLATE_LU, &useLU);
    prepare(lu, system, info);
    KeptConstantsCheck check(lu, static_cast<uint32_t>(std::max<size_t>(1, system.getClocks().size())));
    searchThroughDelay(system, passed, 3000, [&](DelayFilter& delay) {
        delay.connect(&lu);
        delay.fuseExtrapolation(&lu);
        lu.connect(&check);
        check.connect(&passed);
    });
    return {lu.keepsConstants(), check.checked, check.wrong, passed.stored.size()};
}

} // namespace

TEST(Extrapolation, ConstantsKeptFromStateToStateAreThoseOfTheStatesLocations)
{
    // Whole searches in which every state's kept constants are compared with
    // those of its locations; the processes of the first models have
    // constants for their own clocks only, those of local_constants.xml
    // share x, which keeps the one step from keeping constants.
    for (const bool useLU : {true, false}) {
        for (const char* file :
             {"fischer3.xml", "fischer4.xml", "fischer9.xml", "train_gate.xml", "three_locations.xml",
              "clock_steps.xml", "extrapolation_loop.xml", "error_state.xml"}) {
            SCOPED_TRACE(std::string(file) + (useLU ? " LU" : " maximal constants"));
            const KeptSearch search = searchKept(file, useLU);
            EXPECT_TRUE(search.kept);
            EXPECT_GT(search.stored, 1u);
            EXPECT_GE(static_cast<size_t>(search.checked), search.stored - 1);
            EXPECT_EQ(search.wrong, 0);
        }
        const KeptSearch shared = searchKept("local_constants.xml", useLU);
        EXPECT_FALSE(shared.kept);
        EXPECT_EQ(shared.checked, 0);
    }
}

TEST(Extrapolation, ConstantsHandedForEveryLocationAreNotKept)
{
    // The query's constants go into every location's table: no clock is
    // then one process's own.
    Compiled model("fischer3.xml");
    ASSERT_TRUE(model.ok());
    LULocalExtrapolationFilter lu;
    ExtrapolationInfo none;
    prepare(lu, model.system(), none);
    EXPECT_TRUE(lu.keepsConstants());
    ExtrapolationInfo query;
    query.addLowerBound(1, 7);
    prepare(lu, model.system(), query);
    EXPECT_FALSE(lu.keepsConstants());
}
