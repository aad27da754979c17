// The model checker's registry, its per-query rebuild, the option update and
// the process-wide state, on a compiled model.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "base/exceptions.h"
#include "engine/reachability_filter.h"
#include "engine/broadcast_successor.h"
#include "engine/checker_fixture.h"
#include "engine/component_registry.h"
#include "engine/copy_filters.h"
#include "engine/delay_filter.h"
#include "engine/engine_state.h"
#include "engine/expansion_filter.h"
#include "engine/extrapolation.h"
#include "engine/job_progress_filter.h"
#include "engine/priority_filter.h"
#include "engine/liveness_filter.h"
#include "engine/query_filter.h"
#include "engine/successor_filter.h"
#include "engine/symmetry_filter.h"
#include "engine/trace_store.h"
#include "engine/transition_filter.h"
#include "system/edge.h"
#include "system/edge_vector.h"
#include "system/process.h"
#include "system/symbolic_state.h"

namespace {

using engine_test::LoadedChecker;

// What a registry name makes: the exact class, null, or the refusal of a
// stage that is not in the program yet.
struct Made {
    const std::type_info* type = nullptr; // null: creates nothing
    // Takes precedence over type: expectMakes looks at refusal first and never reads type when it
    // is set.
    const char* refusal = nullptr;
};

// Both pointers stay null, which expectMakes reads as "create returns null". That holds for a name
// the registry lacks as well as for a name whose factory is null, so tests that need the
// difference also ask contains.
Made nothing() { return {}; }
// Names the expected class without building one. The type_info object behind typeid lives for the
// whole program, so the stored pointer stays valid in the tables.
template <class T>
Made a()
{
    return {&typeid(T), nullptr};
}
[[maybe_unused]] Made refused(const char* message) { return {nullptr, message}; }

// Checks one name by calling create and comparing the outcome with expected. The ASSERT inside
// ends just this helper, so a caller goes on to its next name after a failure.
void expectMakes(ComponentRegistry& registry, const char* name, const Made& expected)
{
    // Puts the name into each failure message, since the lines below are shared by every table
    // row.
    SCOPED_TRACE(name);
    if (expected.refusal != nullptr) {
        try {
            // If create returns instead of throwing, the delete frees the component before the
            // failure is recorded.
            delete registry.create(name);
            ADD_FAILURE() << "made a component";
        } catch (const LogicError& e) {
            EXPECT_STREQ(e.what(), expected.refusal);
        }
        return;
    }
    // create hands over ownership of the raw pointer, so it is wrapped at once and freed on each
    // way out.
    std::unique_ptr<pipeline::Connectable> made(registry.create(name));
    if (expected.type == nullptr) {
        EXPECT_EQ(made, nullptr);
    } else {
        ASSERT_NE(made, nullptr);
        // typeid on the dereferenced pointer gives the dynamic class, so the match is exact: an
        // object of a class derived from the expected one fails here, where a dynamic_cast would
        // accept it.
        EXPECT_EQ(std::type_index(typeid(*made)), std::type_index(*expected.type));
    }
}

// Markers for the storage factories: the engine cannot make storage's lists.
struct Marker : pipeline::Connectable {
    explicit Marker(int id) : id(id) {}
    int id;
};
// expectMakes compares classes, not ids, so each storage factory needs a marker type of its own to
// be told apart from the others.
struct PassedMarker : Marker {
    PassedMarker() : Marker(1) {}
};
struct ListMarker : Marker {
    ListMarker() : Marker(2) {}
};
struct RandomMarker : Marker {
    RandomMarker() : Marker(3) {}
};
struct CostMarker : Marker {
    CostMarker() : Marker(4) {}
};

// The position in the braces matters. The first factory ends up behind "passed-list", the second
// behind "passed-waiting-list", the third serves "sorting-filter" for search order 2 and the
// fourth for search order 4. The written return types make each lambda yield the base pointer.
ModelChecker::StorageFactories markers()
{
    return {[](ComponentRegistry*) -> pipeline::Connectable* { return new PassedMarker; },
            [](ComponentRegistry*) -> pipeline::Connectable* { return new ListMarker; },
            [](ComponentRegistry*) -> pipeline::Connectable* { return new RandomMarker; },
            [](ComponentRegistry*) -> pipeline::Connectable* { return new CostMarker; }};
}

// Several names share a class on purpose: three extrapolation names make ExtrapolationFilter, and
// the liveness names start out with the same classes as their plain counterparts until a rebuild
// changes them.
TEST(ComponentRegistry, FreshRegistryHoldsTheSeventeenDefaults)
{
    ComponentRegistry r;
    const std::pair<const char*, Made> table[] = {
        {"extrapolation-filter", a<ExtrapolationFilter>()},
        {"murn-extrapolation-filter", a<ExtrapolationFilter>()},
        {"difference-extrapolation-filter", a<ExtrapolationFilter>()},
        {"local-extrapolation-filter", a<LocalExtrapolationFilter>()},
        {"lu-local-extrapolation-filter", a<LULocalExtrapolationFilter>()},
        {"delay-filter", a<DelayFilter>()},
        {"successor-filter", a<SuccessorFilter>()},
        {"successor-filter-liveness", a<SuccessorFilter>()},
        {"transition-filter", a<TransitionFilter>()},
        {"transition-filter-liveness", a<TransitionFilter>()},
        {"tracestore-filter", a<TraceStoreFilter>()},
        {"copy-filter", a<LazyCopyFilter>()},
        {"priority-filter", a<PriorityFilter>()},
        {"query-filter", a<QueryFilter>()},
        {"expansion-filter", a<ExpansionFilter>()},
        {"canonize-filter", a<CanonizeZoneFilter>()},
        {"reachability-filter", a<ReachabilityFilter>()},
        // Only a rebuild adds these; "distance-filter" never exists.
        {"progress-filter", nothing()},
        {"sorting-filter", nothing()},
        {"symmetry-filter", nothing()},
        {"passed-list", nothing()},
        {"passed-waiting-list", nothing()},
        {"distance-filter", nothing()},
    };
    for (const auto& [name, made] : table)
        expectMakes(r, name, made);
    // nothing() cannot tell a missing name from one with a null factory, so absence is checked by
    // itself. The loop has already called create with this name, so the check also shows that a
    // failed lookup adds no entry.
    EXPECT_FALSE(r.contains("distance-filter"));
}

TEST(ComponentRegistry, AliasEraseAndSharedFactories)
{
    ComponentRegistry r;
    // Names are matched by their text, not by the pointer.
    const std::string copy = "copy-filter";
    // The first name takes over the factory of the second, so "query-filter" now makes what
    // "copy-filter" makes.
    r.alias("query-filter", copy.c_str());
    expectMakes(r, "query-filter", a<LazyCopyFilter>());

    // An alias of a missing name gives both names a null factory.
    r.alias("delay-filter", "no-such-filter");
    // contains reports that a name is present, not that it can make something. Here aliasing has
    // even added the missing target name.
    EXPECT_TRUE(r.contains("no-such-filter"));
    EXPECT_TRUE(r.contains("delay-filter"));
    expectMakes(r, "delay-filter", nothing());

    r.erase("copy-filter");
    // Erasing a name that is already gone must do nothing, so the call is repeated.
    r.erase("copy-filter");
    EXPECT_FALSE(r.contains("copy-filter"));
    // An absent name gives a null factory and no exception.
    EXPECT_EQ(r.getFactory("copy-filter"), nullptr);

    // Shared factories have their own create call, and a name without one gives an empty shared
    // pointer.
    EXPECT_EQ(r.createShared("murn-state-set"), nullptr);
    r.setSharedFactory("murn-state-set",
                       [](ComponentRegistry*) { return std::shared_ptr<void>(std::make_shared<int>(7)); });
    auto shared = r.createShared("murn-state-set");
    ASSERT_NE(shared, nullptr);
    // The shared pointer was made from an int and only then turned into shared_ptr<void>, so it
    // still deletes an int, and the cast back to int is valid.
    EXPECT_EQ(*static_cast<int*>(shared.get()), 7);
    // Storing null switches the name off again: createShared must test for it, because calling an
    // empty factory would fail. The object made earlier is still owned by the local pointer.
    r.setSharedFactory("murn-state-set", nullptr);
    EXPECT_EQ(r.createShared("murn-state-set"), nullptr);
}

TEST(ModelCheckerRebuild, AddsThePerQueryStagesFromTheDefaults)
{
    LoadedChecker m("checker.xml");
    ModelChecker& c = *m.checker;
    // Installed before the rebuild, so that the rebuild can register them under the two
    // passed-list names checked below.
    c.setStorageFactories(markers());
    // A change to the registry does not survive a rebuild.
    c.getComponents().setFactory("query-filter", nullptr);
    c.rebuildRegistry(2);
    ComponentRegistry& r = c.getComponents();
    expectMakes(r, "query-filter", a<QueryFilter>());
    expectMakes(r, "progress-filter", a<JobProgressFilter<SymbolicState>>());
    expectMakes(r, "passed-list", a<PassedMarker>());
    expectMakes(r, "passed-waiting-list", a<ListMarker>());
    expectMakes(r, "sorting-filter", nothing());
    expectMakes(r, "symmetry-filter", nothing());
    expectMakes(r, "distance-filter", nothing());
    expectMakes(r, "copy-filter", a<LazyCopyFilter>());
}

// Orders 2 and 4 pick the third and fourth storage factory. The values around them, including 3
// and 5, must leave the name without a component, so a range test such as "2 or more" would fail
// here.
TEST(ModelCheckerRebuild, SortingFilterOnlyForTheRandomAndCostOrders)
{
    const std::pair<uint8_t, Made> table[] = {
        {0, nothing()}, {1, nothing()}, {2, a<RandomMarker>()}, {3, nothing()}, {4, a<CostMarker>()}, {5, nothing()},
    };
    LoadedChecker m("checker.xml");
    ModelChecker& c = *m.checker;
    c.setStorageFactories(markers());
    for (const auto& [order, made] : table) {
        // Without the cast a uint8_t would be written to the trace as a character, not as a
        // number.
        SCOPED_TRACE(int(order));
        // Starts from the checker's own options and changes one field, because setOptions throws
        // when a field that invalidates the compiled model differs.
        VerificationOptions o = c.getOptions();
        o.searchOrder = order;
        c.setOptions(o);
        c.rebuildRegistry(2);
        expectMakes(c.getComponents(), "sorting-filter", made);
    }
}

// Maps the kind number to the class behind the two extrapolation names: 1 makes nothing, 2
// ExtrapolationFilter, 3 LocalExtrapolationFilter and 4 LULocalExtrapolationFilter. An unknown
// kind such as 9 ends up like 2, while 0 throws.
TEST(ModelCheckerRebuild, ExtrapolationByKind)
{
    LoadedChecker m("checker.xml");
    ModelChecker& c = *m.checker;
    // The reference is taken before the rebuilds and read after them, so rebuildRegistry has to
    // refill the same registry object rather than replace it.
    ComponentRegistry& r = c.getComponents();

    // Kind 1: both names stay, with null factories.
    c.rebuildRegistry(1);
    EXPECT_TRUE(r.contains("extrapolation-filter"));
    EXPECT_TRUE(r.contains("murn-extrapolation-filter"));
    expectMakes(r, "extrapolation-filter", nothing());
    expectMakes(r, "murn-extrapolation-filter", nothing());

    // Kind 4 then kind 2: each rebuild starts from the defaults.
    c.rebuildRegistry(4);
    expectMakes(r, "extrapolation-filter", a<LULocalExtrapolationFilter>());
    expectMakes(r, "murn-extrapolation-filter", a<LULocalExtrapolationFilter>());
    c.rebuildRegistry(2);
    expectMakes(r, "extrapolation-filter", a<ExtrapolationFilter>());
    expectMakes(r, "murn-extrapolation-filter", a<ExtrapolationFilter>());

    c.rebuildRegistry(3);
    expectMakes(r, "extrapolation-filter", a<LocalExtrapolationFilter>());
    // A kind above the known ones falls back to ExtrapolationFilter and does not throw.
    c.rebuildRegistry(9);
    expectMakes(r, "extrapolation-filter", a<ExtrapolationFilter>());

    try {
        c.rebuildRegistry(0);
        // Reached only when nothing was thrown. Without it a rebuild that accepts kind 0 would
        // pass unnoticed.
        ADD_FAILURE() << "kind 0 accepted";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Unreachable");
    }
}

TEST(ModelCheckerRebuild, FastestTraceUnderLocationBasedExtrapolation)
{
    // These two settings together change the result for kind 3: ExtrapolationByKind loads the same
    // model without them and gets LocalExtrapolationFilter, which never appears here.
    VerificationOptions fastest;
    fastest.traceKind = 1;
    fastest.traceCriterion = 1;
    LoadedChecker m("checker.xml", fastest);
    engine_test::TestChecker& c = *m.checker;
    ComponentRegistry& r = c.getComponents();

    // Without a job LU is always sound.
    c.rebuildRegistry(3);
    expectMakes(r, "extrapolation-filter", a<LULocalExtrapolationFilter>());

    c.setJob(m.job("E<> goal"));
    // The first argument decides. With true, kind 3 gives LULocalExtrapolationFilter; with false,
    // both names fall back to ExtrapolationFilter. The second argument stays false in both calls.
    c.setLU(true, false);
    c.rebuildRegistry(3);
    expectMakes(r, "extrapolation-filter", a<LULocalExtrapolationFilter>());
    c.setLU(false, false);
    c.rebuildRegistry(3);
    expectMakes(r, "extrapolation-filter", a<ExtrapolationFilter>());
    expectMakes(r, "murn-extrapolation-filter", a<ExtrapolationFilter>());
}

// Edits flags of the compiled System directly and rebuilds after each edit. A flag is put back
// before the next block, so that a changed stage can be traced to one cause; hasPriorities is the
// exception and stays on through the query loop.
TEST(ModelCheckerRebuild, FollowsTheModelsSynchronisationAndPriorities)
{
    LoadedChecker m("checker.xml");
    engine_test::TestChecker& c = *m.checker;
    System& sys = *c.getSystem();
    ComponentRegistry& r = c.getComponents();

    // Mode 2 replaces the transition stage under both names, even with no liveness job set.
    sys.syncMode = 2;
    c.rebuildRegistry(2);
    expectMakes(r, "transition-filter", a<CSPTransitionFilter>());
    expectMakes(r, "transition-filter-liveness", a<CSPTransitionFilter>());
    sys.syncMode = 0;

    // Only the plain successor name reacts to this flag. The liveness name keeps SuccessorFilter
    // as long as no liveness job is set.
    sys.clockGuardOnBroadcastReceiver = true;
    c.rebuildRegistry(2);
    expectMakes(r, "successor-filter", a<SuccessorFilterBroadcast>());
    expectMakes(r, "successor-filter-liveness", a<SuccessorFilter>());
    sys.clockGuardOnBroadcastReceiver = false;

    // Priorities turn "copy-filter" into a PriorityFilter, yet leave the liveness transition stage
    // alone until a liveness job arrives. The flag is cleared only after the loop below.
    sys.hasPriorities = true;
    c.rebuildRegistry(2);
    expectMakes(r, "copy-filter", a<PriorityFilter>());
    expectMakes(r, "transition-filter-liveness", a<TransitionFilter>());

    // The liveness stages change only for E[], A<> and leads-to jobs.
    const std::pair<const char*, bool> queries[] = {
        {"E<> goal", false}, {"A[] v < 5", false}, {"E[] v < 5", true}, {"A<> goal", true}, {"v == 0 --> goal", true}};
    for (const auto& [query, liveness] : queries) {
        SCOPED_TRACE(query);
        c.setJob(m.job(query));
        c.rebuildRegistry(2);
        // Both liveness names change together or not at all. As the non-liveness queries come
        // first and the same registry is reused, each rebuild has to derive the stages from the
        // current job.
        if (liveness) {
            expectMakes(r, "transition-filter-liveness", a<SpecialLivenessTransitionFilter>());
            expectMakes(r, "successor-filter-liveness", a<BlockingSuccessorFilter>());
        } else {
            expectMakes(r, "transition-filter-liveness", a<TransitionFilter>());
            expectMakes(r, "successor-filter-liveness", a<SuccessorFilter>());
        }
    }

    // Broadcast guards alone: the liveness filter with the broadcast stage only.
    sys.hasPriorities = false;
    sys.clockGuardOnBroadcastReceiver = true;
    c.setJob(m.job("A<> goal"));
    c.rebuildRegistry(2);
    // Built by hand instead of through expectMakes, because the flags inside the filter are
    // checked and not just its class.
    std::unique_ptr<pipeline::Connectable> made(r.create("transition-filter-liveness"));
    // The cast only borrows the object, which made still owns. It gives null for any other class,
    // so the ASSERT must come before the two flag checks.
    auto* liveness = dynamic_cast<SpecialLivenessTransitionFilter*>(made.get());
    ASSERT_NE(liveness, nullptr);
    EXPECT_FALSE(liveness->withPriorities());
    EXPECT_TRUE(liveness->withBroadcast());
    // With the same broadcast flag but no job, this name made a plain SuccessorFilter above; the
    // A<> job is what brings in the blocking stage.
    expectMakes(r, "successor-filter-liveness", a<BlockingSuccessorFilter>());
    sys.clockGuardOnBroadcastReceiver = false;
}

// setOptions accepts changes of search order and seed, but throws Bug when a field that the
// compiled model depends on differs.
TEST(ModelChecker, OptionUpdatesThatInvalidateAreRefused)
{
    LoadedChecker m("checker.xml");
    ModelChecker& c = *m.checker;
    VerificationOptions o = c.getOptions();
    o.searchOrder = 1;
    o.seed = 42;
    c.setOptions(o);
    EXPECT_EQ(c.getOptions().searchOrder, 1);
    EXPECT_EQ(c.getOptions().seed, 42);

    VerificationOptions bigger = c.getOptions();
    bigger.hashSize = c.getOptions().hashSize + 1;
    // A permitted change travels with the forbidden one, to show that a refused update is dropped
    // as a whole.
    bigger.searchOrder = 0;
    try {
        c.setOptions(bigger);
        ADD_FAILURE() << "invalidating change accepted";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Setting invalidating options on the modelchecker object, please report");
    }
    EXPECT_EQ(c.getOptions().hashSize, o.hashSize);
    // Still 1 and not 0: the refusal comes before any field is copied.
    EXPECT_EQ(c.getOptions().searchOrder, 1);
}

TEST(ModelChecker, NoSystemBeforeCompilation)
{
    // Declared before both checkers and so destroyed after them. They keep its address, as
    // getDocument shows.
    VRIX::Document document;
    ModelChecker c(&document, VerificationOptions{});
    EXPECT_EQ(c.getDocument(), &document);
    EXPECT_TRUE(c.getStrategies().empty());
    EXPECT_TRUE(c.resultText.empty());
    EXPECT_EQ(c.getStrategy(), nullptr);
    try {
        // Unlike the getters above, which give empty or null results without a system, this one
        // throws.
        c.getSystem();
        ADD_FAILURE() << "a system without compilation";
    } catch (const RuntimeException& e) {
        EXPECT_STREQ(e.what(), "System requested when not initialized");
    }
    // The constructor leaves the process-wide options alone.
    VerificationOptions different;
    different.searchOrder = 3;
    // Read before the second checker is built, so the result does not depend on what earlier tests
    // left in the global.
    const uint8_t before = engine::currentOptions.searchOrder;
    ModelChecker other(&document, different);
    EXPECT_EQ(engine::currentOptions.searchOrder, before);
}

TEST(ModelChecker, DestructionForgetsTheSystemButKeepsInternedTransitions)
{
    // Lives outside the inner block, so that it outlasts the checker and its system.
    EdgeVector kept;
    uint64_t interned = 0;
    {
        LoadedChecker m("checker.xml");
        System* sys = m.checker->getSystem();
        EXPECT_EQ(engine::currentSystem, sys);
        // One real edge and one null slot: the null has to survive interning, as the last check
        // shows.
        const Edge* edges[] = {sys->getProcesses()[0]->getEdges()[0].get(), nullptr};
        kept = EdgeVector::intern(edges);
        // Counted after interning, so the number includes the kept transition. An equal count
        // later means that no entry was dropped.
        interned = EdgeVector::count();
        m.checker->clear();
        // The second clear meets a checker that is already empty, and the destructor then runs on
        // it as well. All three steps must cope with having nothing left to release.
        m.checker->clear();
        m.checker.reset();
        EXPECT_EQ(engine::currentSystem, nullptr);
    }
    // A trace or strategy that outlived the checker still holds its
    // transition: the table was not emptied.
    EXPECT_EQ(EdgeVector::count(), interned);
    // The pointers are only compared, never followed, because the edge came from a process of a
    // system whose checker is gone.
    EXPECT_NE(kept[0], nullptr);
    EXPECT_EQ(kept[1], nullptr);
}

TEST(ModelChecker, OnlyTheLastSetUpCheckerClearsTheCurrentSystem)
{
    // Loading a checker sets the global to its own system, so the second load below takes it over
    // from this one.
    LoadedChecker first("checker.xml");
    {
        LoadedChecker second("checker.xml");
        EXPECT_EQ(engine::currentSystem, second.checker->getSystem());
        // Points the global back at the first system by hand, so that the second checker's
        // destructor finds a system that is not its own and must leave it. A destructor that
        // always cleared the global would make the last check fail.
        engine::currentSystem = first.checker->getSystem();
    }
    EXPECT_EQ(engine::currentSystem, first.checker->getSystem());
}

TEST(ModelChecker, LowerUpperExtrapolationRule)
{
    LoadedChecker m("checker.xml");
    System& sys = *m.checker->getSystem();
    // With no job the answer is true even though LU is not allowed and there are differences, so
    // the null job has to be handled before the other arguments are looked at.
    EXPECT_TRUE(useLUExtrapolation(sys, nullptr, false, true));

    struct Case {
        const char* query;
        // In the order in which useLUExtrapolation takes them after the job.
        bool allowLU, differences;
        bool expected;
    };
    // The first row is the passing base case. The failing rows each change one thing about it: LU
    // not allowed, differences present, or a deadlock or sup query in place of the plain goal.
    const Case table[] = {
        {"E<> goal", true, false, true},   {"A[] v < 5", true, false, true}, {"v == 0 --> goal", true, false, true},
        {"E<> goal", false, false, false}, {"E<> goal", true, true, false},  {"E<> deadlock", true, false, false},
        {"sup: v", true, false, false},
    };
    for (const Case& k : table) {
        SCOPED_TRACE(k.query);
        // Held in a local so that the pointer from get() stays valid during the call.
        auto job = m.job(k.query);
        EXPECT_EQ(useLUExtrapolation(sys, job.get(), k.allowLU, k.differences), k.expected);
    }
    auto job = m.job("E<> goal");
    // Switches on one flag at a time and off again, so each refusal comes from that flag alone.
    // With all of them off, the table above already gave true for this query and these arguments.
    for (bool* flag : {&sys.hasPriorities, &sys.clockGuardOnBroadcastReceiver, &sys.hasClockCopies}) {
        *flag = true;
        EXPECT_FALSE(useLUExtrapolation(sys, job.get(), true, false));
        *flag = false;
    }
}

// Set-up reads from the locations' bounds whether the model has a
// difference constraint; the walk of the whole system with the set-up
// bounds is the oracle.
TEST(ModelChecker, SetUpFindsTheDifferenceConstraintsOfTheWholeModel)
{
    // Counts both outcomes, so that the comparison in the loop cannot pass on one kind of model
    // alone.
    int withDifferences = 0, without = 0;
    for (const char* file : {"checker.xml", "differences.xml", "differences_assigned.xml", "diagonal_guard.xml",
                             "clock_steps.xml", "fischer3.xml", "train_gate.xml", "guards.xml", "pairwise.xml",
                             "extrapolation_loop.xml", "priorities.xml", "broadcast.xml"}) {
        SCOPED_TRACE(file);
        LoadedChecker m(file);
        m.checker->setup(ExtrapolationInfo(), true);
        System& sys = *m.checker->getSystem();
        // The walk starts from the bounds that set-up left in the checker, then accept takes it
        // through the whole system, and any constraint it collects means that differences() must
        // be true.
        ExtrapolationInfo walk(m.checker->setUpBounds());
        sys.accept(walk);
        const bool expected = !walk.getDifferences().empty();
        EXPECT_EQ(m.checker->differences(), expected);
        // The conditional yields the chosen counter itself, not a copy, so the increment reaches
        // it.
        ++(expected ? withDifferences : without);
    }
    // If either count were zero, a differences() that returned the same answer for every model
    // could pass.
    EXPECT_GT(withDifferences, 0);
    EXPECT_GT(without, 0);
}

TEST(EngineState, SwitchesTestPresenceOnly)
{
    ::setenv("KAVREL_TEST_ENGINE_SWITCH", "", 1);
    // The variable is set to an empty string and still counts as on, so a switch must not be read
    // by testing its value.
    EXPECT_TRUE(engine::environmentSwitch("KAVREL_TEST_ENGINE_SWITCH"));
    ::unsetenv("KAVREL_TEST_ENGINE_SWITCH");
    EXPECT_FALSE(engine::environmentSwitch("KAVREL_TEST_ENGINE_SWITCH"));
}

} // namespace

// Run once more by ctest with KAVREL_DISABLE_SYMMETRY in the environment.
TEST(ModelCheckerSymmetry, RegisteredForScalarsetsUnlessSwitchedOffOrTracing)
{
    // The switch follows the presence of the variable, whatever its value.
    EXPECT_EQ(engine::disableSymmetry, std::getenv("KAVREL_DISABLE_SYMMETRY") != nullptr);
    // The expected result depends on the switch, so the same body serves the run with the variable
    // and the run without it.
    const Made symmetry = engine::disableSymmetry ? nothing() : a<SymmetryFilter>();
    {
        LoadedChecker m("symmetry_pair.xml");
        engine_test::TestChecker& c = *m.checker;
        c.rebuildRegistry(2);
        expectMakes(c.getComponents(), "symmetry-filter", symmetry);
        // Both trace kinds drop the stage, even when symmetry is switched on. setOptions accepts
        // the change because it touches the trace kind alone.
        for (uint8_t trace : {1, 2}) {
            VerificationOptions o = c.getOptions();
            o.traceKind = trace;
            c.setOptions(o);
            c.rebuildRegistry(2);
            expectMakes(c.getComponents(), "symmetry-filter", nothing());
        }
    }
    // A model that gets no symmetry stage in either run, whatever the switch says.
    LoadedChecker plain("checker.xml");
    plain.checker->rebuildRegistry(2);
    expectMakes(plain.checker->getComponents(), "symmetry-filter", nothing());
}
