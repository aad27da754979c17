// The game solver run as the game checker runs it, without the checker: a
// model compiled by a test checker (tests/engine/checker_fixture.h), jobs
// classified by the control-synthesis property builder with the game
// entries added (entry 0 the losing, entry 1 the winning condition; for
// time-optimal games 2 the bound and 3 the heuristic), the engine's set-up
// for each job (clock bounds, the registry with the extrapolation the job
// calls for) with the game stages added by hand, a game state set kept from
// one solve to the next (but for time-optimal games), the filter of the
// job's kind, and a sink that records the filter's signals and answers them
// with "verifier:STOP" as the checker's stop sink does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/checker_fixture.h"

#include "base/data_allocator.h"
#include "engine/pipeline/keys.h"
#include "engine/telemetry.h"
#include "games/backward_filters.h"
#include "games/murn_filter.h"
#include "games/murn_optimal_filter.h"
#include "games/murn_variants.h"
#include "games/storage_state_set.h"
#include "games/waiting_lists.h"
#include "model/builders/property_builder.h"
#include "model/typecheck/model_loading.h"
#include "storage/discrete_storage.h"
#include "storage/list_tables.h"
#include "system/extrapolation_info.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/trivial_expressions.h"

namespace games_test {

/// The train-gate game of tests/models/games/ (file) with n trains.
inline std::string trainGate(const char* file, int n)
{
    std::ifstream in(std::filesystem::path(KAVREL_TEST_MODELS) / "games" / file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string five = "const int N = 5;";
    const size_t at = text.find(five);
    EXPECT_NE(at, std::string::npos);
    return at == std::string::npos ? text : text.replace(at, five.size(), "const int N = " + std::to_string(n) + ";");
}

/// What a solve is run with (the checker's options that reach the filter).
struct SolveOptions {
    /// "priority-order": the index of the waiting-list factory, 0 to 4.
    int priorityOrder = 0;
    /// "search-order" and "backwards-order" codes.
    uint8_t forwardOrder = 0;
    uint8_t backwardOrder = 1;
    /// "statespace-consumption" 0: both sides propagated, by the full
    /// back-propagation filter.
    bool propagateAll = false;
    bool exploreAll = false;
    bool silent = false;
    murn::Strategy* strategy = nullptr;
};

/// Calls visit(options, description) for each of the 80 settings: the five
/// waiting lists, forward and backward order 0 and 1, both sides
/// propagated or not, every state explored or not.
template <class Visit>
void forEachSetting(Visit visit)
{
    for (int order = 0; order < 5; ++order)
        for (uint8_t forwardOrder : {0, 1})
            for (uint8_t backwardOrder : {0, 1})
                for (bool all : {false, true})
                    for (bool exploreAll : {false, true})
                        visit(SolveOptions{.priorityOrder = order,
                                           .forwardOrder = forwardOrder,
                                           .backwardOrder = backwardOrder,
                                           .propagateAll = all,
                                           .exploreAll = exploreAll},
                              "order " + std::to_string(order) + ", search " + std::to_string(forwardOrder) + "/" +
                                  std::to_string(backwardOrder) + (all ? ", both sides" : "") +
                                  (exploreAll ? ", explore all" : ""));
}

/// The output sink of a game filter: counts its items and, like the
/// checker's, stops the filter on each.
struct SignalSink : pipeline::Sink<int> {
    bool put(int* value) override
    {
        ++signals;
        nonNull += value != nullptr;
        if (value != nullptr)
            values.push_back(*value);
        if (filter != nullptr) {
            bool yes = true;
            filter->set(pipeline::keys::STOP, &yes);
        }
        return true;
    }
    pipeline::Connectable* filter = nullptr;
    int signals = 0;
    int nonNull = 0;
    /// The values of the non-null items, in order.
    std::vector<int> values;
};

/// The test checker with the clock bounds of its set-up at hand.
class GameTestChecker : public engine_test::TestChecker {
public:
    using TestChecker::TestChecker;
    ExtrapolationInfo& clockBounds() noexcept { return bounds; }
};

struct GameSolver {
    /// tests/models/<folder>/<file>, or with text set the model text.
    explicit GameSolver(const std::string& file, bool text = false, const std::string& folder = "games")
    {
        engine_test::readModel(document, folder, file, text);
        checker = std::make_shared<GameTestChecker>(&document, VerificationOptions{});
        checker->setStorageFactories(storage::storageFactories());
        checker->compile();
        queries = std::make_shared<VRIX::MurnPropertyBuilder>(document, VRIX::property_services(document));
    }
    ~GameSolver()
    {
        set.reset();
        checker.reset();
    }

    System& system() { return *checker->getSystem(); }

    /// A job for the control query of full observation (kinds 14 to 29)
    /// with its game entries as the game checker makes them: 0 the losing
    /// and 1 the winning condition, for the time-optimal kinds 2 the bound
    /// and 3 the heuristic (268435455 and 0 when the query gives none).
    std::shared_ptr<engine_test::CheckerJob> job(const std::string& query)
    {
        auto j = engine_test::makeJob(*queries, document, query, true);
        if (!j)
            return nullptr;
        const int32_t kind = j->property.kind;
        if (kind < 14 || kind > 29) {
            ADD_FAILURE() << query << ": kind " << kind << " is not a game of full observation";
            return nullptr;
        }
        const VRIX::expression_t& f = j->property.formula;
        Compiler& compiler = checker->getCompiler();
        const auto constant = [&](int32_t c) {
            j->addProperty(VRIX::expression_t::create_constant(c), std::make_shared<Constant>(c));
        };
        const auto formula = [&](const VRIX::expression_t& e) {
            j->addProperty(e, compiler.compileFormula(e, nullptr));
        };
        // The two conditions of the objective φ: (not p, q), or (0, q)
        // without p, or (not p, 0) for safety without q.
        const auto conditions = [&](const VRIX::expression_t& phi, bool withP, bool withQ) {
            if (withP)
                formula(VRIX::expression_t::create_unary(VRIX::NOT, phi.sub(0)));
            else
                constant(0);
            if (withQ)
                formula(phi.sub(withP ? 1 : 0));
            else
                constant(0);
        };
        switch (kind) {
        case 14: case 18: case 20: conditions(f, false, true); break;
        case 16: case 22: conditions(f, true, false); break;
        case 15: case 17: case 19: case 21: case 23: conditions(f, true, true); break;
        case 24: case 25: conditions(f.sub(2), kind == 25, true); formula(f.sub(0)); formula(f.sub(1)); break;
        case 26: case 27: conditions(f.sub(1), kind == 27, true); constant(268435455); formula(f.sub(0)); break;
        default: conditions(f, kind == 29, true); constant(268435455); constant(0); break;
        }
        for (size_t k = 0; k < j->propertyCount(); ++k)
            j->getProperty(k)->accept(queryBounds);
        if (kind >= 24) {
            // The time is read on the hidden clock: never extrapolated away.
            const auto hidden = static_cast<uint32_t>(system().getHiddenClock());
            queryBounds.addLowerBound(hidden, 1073741823);
            queryBounds.addUpperBound(hidden, 1073741823);
        }
        setUpDone = false;
        return j;
    }

    /// The state set, made (empty) when there is none.
    murn::MurnStorageStateSet& stateSet()
    {
        if (!set) {
            set = std::make_shared<murn::MurnStorageStateSet>(true);
            set->set(pipeline::keys::SYSTEM, &system());
            set->setAllocator(std::make_shared<base::DataAllocator>());
            set->setDiscreteStorage(storage::createDiscreteStorage(checker->getSystem()->shared_from_this(), 1));
        }
        return *set;
    }

    /// The engine's set-up, with the clock bounds of every job made so far
    /// (more bounds than a job needs only make the extrapolation finer),
    /// when a job was made since the last one; then the game stages.
    void setUp(const std::shared_ptr<engine_test::CheckerJob>& j, const SolveOptions& o)
    {
        if (!setUpDone) {
            checker->setJob(j);
            checker->setup(queryBounds, false);
            setUpDone = true;
        }
        registerStages(o);
    }

    /// Registers the game stages the checker would for the options.
    void registerStages(const SolveOptions& o)
    {
        namespace names = pipeline::components::murn;
        ComponentRegistry& r = checker->getComponents();
        r.setFactory(names::AUNTIL_BACKWARD,
                     o.propagateAll ? murn::newFullBackPropagationFilter : murn::newWinBackPropagationFilter);
        r.setFactory(names::AWEAK_BACKWARD,
                     o.propagateAll ? murn::newFullBackPropagationFilter : murn::newLoseBackPropagationFilter);
        r.setFactory(names::WAITING_LIST, murn::waitingListFactories[o.priorityOrder]);
        if (adjustRegistry != nullptr)
            adjustRegistry(r);
    }

    using GameFilter = pipeline::CompoundFilter<SymbolicState, int>;

    /// The filter the game checker makes for the job's kind: until (14,
    /// 15), weak until (16, 17), Büchi (18, 19), the testing wrapper over
    /// until or weak until (20 to 23), time-optimal (24 to 29); solver gets
    /// the MurnFilter that searches (the wrapped one for 20 to 23). Made,
    /// given the keys in the checker's order, prepared.
    std::unique_ptr<GameFilter> makeGameFilter(const std::shared_ptr<engine_test::CheckerJob>& j,
                                               const SolveOptions& o, murn::MurnFilter** solver = nullptr)
    {
        setUp(j, o);
        const int32_t kind = j->property.kind;
        weak = kind == 16 || kind == 17 || kind == 22 || kind == 23;
        ComponentRegistry& r = checker->getComponents();
        murn::MurnStateSet& set = stateSet();
        std::unique_ptr<GameFilter> filter;
        murn::MurnFilter* searching = nullptr;
        if (kind >= 24) {
            filter.reset(searching = murn::newMurnOptimalFilter(r, set));
        } else if (kind >= 20) {
            searching = weak ? murn::newMurnWeakFilter(r, set) : murn::newMurnUntilFilter(r, set);
            filter.reset(murn::newMurnTestingFilter(set, searching));
        } else if (kind >= 18) {
            filter.reset(searching = murn::newMurnBuchiFilter(r, set));
        } else {
            filter.reset(searching = weak ? murn::newMurnWeakFilter(r, set) : murn::newMurnUntilFilter(r, set));
        }
        if (solver != nullptr)
            *solver = searching;
        giveKeys(*filter, j, o);
        return filter;
    }

    /// The filter for a job of kinds 14 to 19 or 24 to 29 (see
    /// makeGameFilter).
    std::unique_ptr<murn::MurnFilter> makeFilter(const std::shared_ptr<engine_test::CheckerJob>& j,
                                                 const SolveOptions& o)
    {
        murn::MurnFilter* solver = nullptr;
        std::unique_ptr<GameFilter> filter = makeGameFilter(j, o, &solver);
        if (solver != filter.get()) {
            ADD_FAILURE() << "kind " << j->property.kind << " has a wrapped filter";
            return nullptr;
        }
        filter.release();
        return std::unique_ptr<murn::MurnFilter>(solver);
    }

    /// Connects the filter to the sink, gives it the keys in the checker's
    /// order and prepares it.
    void giveKeys(GameFilter& filter, const std::shared_ptr<engine_test::CheckerJob>& j, const SolveOptions& o)
    {
        namespace keys = pipeline::keys;
        sink.filter = &filter;
        sink.signals = sink.nonNull = 0;
        sink.values.clear();
        filter.connect(&sink);
        exploreAll = o.exploreAll;
        silent = o.silent;
        propagateAll = o.propagateAll;
        forwardOrder = o.forwardOrder;
        backwardOrder = o.backwardOrder;
        defaultSearch = weak ? 1 : 0;
        filter.set(keys::murn::MURNFORCE_EXPLORE_ALL, &exploreAll);
        filter.set(keys::murn::STORESTRATEGY, o.strategy);
        filter.set(keys::JOB, static_cast<AbstractJob*>(j.get()));
        filter.set(keys::SYSTEM, &system());
        filter.set(keys::SILENT, &silent);
        filter.set(keys::murn::BACKPROPAGATEALL, &propagateAll);
        filter.set(keys::REUSE, &reuse);
        filter.set(keys::murn::MURNPRUNE_AU, &pruneUntil);
        filter.set(keys::EXPRESSION_INFO, &checker->clockBounds());
        filter.set(keys::murn::MURNFORWARDSEARCH, &forwardOrder);
        filter.set(keys::murn::MURNBACKWARDSEARCH, &backwardOrder);
        filter.set(keys::murn::MURNDEFAULTSEARCH, &defaultSearch);
        if (telemetry)
            filter.set(keys::TELEMETRY, static_cast<TelemetryCollector*>(telemetry.get()));
        filter.prepare();
    }

    /// One solve of the query: the verdict; afterThePut (when given) sees
    /// the filter before it is cleared.
    int solve(const std::string& query, const SolveOptions& o = {},
              const std::function<void(murn::MurnFilter&)>& afterThePut = {})
    {
        auto j = job(query);
        if (!j)
            return -1;
        lastJob = j;
        return solve(j, o, afterThePut);
    }
    int solve(const std::shared_ptr<engine_test::CheckerJob>& j, const SolveOptions& o,
              const std::function<void(murn::MurnFilter&)>& afterThePut = {})
    {
        // A time-optimal game has a state set of its own (a new one unless
        // the one at hand is still empty), which it does not keep.
        const bool own = j->property.kind >= 24;
        if (own && set && (set->size() != 0 || set->initialKey != nullptr))
            set.reset();
        murn::MurnFilter* solver = nullptr;
        std::unique_ptr<GameFilter> filter = makeGameFilter(j, o, &solver);
        SymbolicState* initial = system().getInitialState();
        initial->storeSlot = -1;
        struct Recycle {
            SymbolicState* s;
            ~Recycle() { s->recycle(); }
        } recycle{initial};
        const int verdict = filter->put(initial) ? 1 : 0;
        const auto* testing = dynamic_cast<const murn::MurnTestingFilter*>(filter.get());
        stopped = testing != nullptr ? testing->stopped() : solver->stopped();
        if (afterThePut)
            afterThePut(*solver);
        filter->clear();
        if (own)
            set.reset();
        return verdict;
    }

    VRIX::Document document;
    std::shared_ptr<GameTestChecker> checker;
    std::shared_ptr<VRIX::MurnPropertyBuilder> queries;
    std::shared_ptr<murn::MurnStorageStateSet> set;
    std::shared_ptr<engine_test::CheckerJob> lastJob;
    SignalSink sink;
    bool setUpDone = false;
    ExtrapolationInfo queryBounds;
    /// Run on the registry after the game stages are registered.
    void (*adjustRegistry)(ComponentRegistry& registry) = nullptr;
    /// Given to the filter as "verifier:TELEMETRY" when set.
    std::shared_ptr<DefaultTelemetryCollector> telemetry;
    /// The last solve's objective and its stop.
    bool weak = false;
    bool stopped = false;

    // The values the keys point at, alive for the filter's life.
    bool exploreAll = false;
    bool silent = false;
    bool propagateAll = false;
    bool reuse = true;
    bool pruneUntil = false;
    uint8_t forwardOrder = 0;
    uint8_t backwardOrder = 1;
    int32_t defaultSearch = 0;
};

/// Solves the query once to count its progress steps, then once for each
/// step with "verifier:STOP" sent at that step, on a new solver each time:
/// every stopped run must give 0, stopped() and no signal.
inline void expectAStopAtEveryStepGivesZero(const std::string& model, bool text, const std::string& query)
{
    GameSolver s(model, text);
    auto job = s.job(query);
    ASSERT_TRUE(job);
    s.solve(job, {});
    const int64_t steps = job->steps;
    ASSERT_GT(steps, 1);
    for (int64_t at = 1; at <= steps; ++at) {
        SCOPED_TRACE("stop at step " + std::to_string(at));
        GameSolver t(model, text);
        auto stopped = t.job(query);
        stopped->onStep = [&](int64_t step) {
            if (step == at) {
                bool yes = true;
                t.sink.filter->set(pipeline::keys::STOP, &yes);
            }
        };
        EXPECT_EQ(t.solve(stopped, {}), 0);
        EXPECT_TRUE(t.stopped);
        EXPECT_EQ(t.sink.signals, 0);
    }
}

} // namespace games_test
