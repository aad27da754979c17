// The game checker's set-up, job preparation, dispatch and game runs; the
// strategy files are in games/strategy_files.cpp.
#include "games/murn_model_checker.h"

#include <boost/format.hpp>

#include <string>
#include <utility>

#include "base/data_allocator.h"
#include "base/exceptions.h"
#include "compiler/compile_error.h"
#include "compiler/compiler.h"
#include "engine/job.h"
#include "engine/job_preparation.h"
#include "engine/pipeline/keys.h"
#include "engine/strategy_interface.h"
#include "engine/trace_store.h"
#include "games/backward_filters.h"
#include "games/components.h"
#include "games/murn_filter.h"
#include "games/murn_optimal_filter.h"
#include "games/murn_variants.h"
#include "games/murn_state_set.h"
#include "games/po_road.h"
#include "games/waiting_lists.h"
#include "model/builders/property_builder.h"
#include "model/document/kinds.h"
#include "model/document/type_errors.h"
#include "model/typecheck/model_loading.h"
#include "storage/discrete_storage.h"
#include "strategy/shield/expression_containers.h"
#include "strategy/shield/grid_synthesis.h"
#include "strategy/zone_strategy.h"
#include "system/edge.h"
#include "system/evaluation_errors.h"
#include "system/expression.h"
#include "system/process.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/trivial_expressions.h"

namespace keys = pipeline::keys;
namespace names = pipeline::components::murn;
using VRIX::expression_t;

namespace {

// The stand-in of an absent first control_t* parameter.
constexpr int32_t noTimeBound = 268435455;
// Above every constant: the hidden clock of a time-optimal game is never
// extrapolated.
constexpr int32_t neverExtrapolated = ExtrapolationInfo::neverExtrapolate;

// The ranges nest: 24 to 29 pass both isGameKind and isTimeOptimalKind, so a time-optimal game
// takes the game branch of check as well. 30 to 37 are no game kinds here, and check drops the
// kept state set for them.
bool isGameKind(int32_t k) noexcept { return k >= 14 && k <= 29; }
bool isTimeOptimalKind(int32_t k) noexcept { return k >= 24 && k <= 29; }
bool isPartialObservationKind(int32_t k) noexcept { return k >= 30 && k <= 33; }
bool isLearningKind(int32_t k) noexcept { return k >= 34 && k <= 37; }

// The entries of one job in the forms of the table in the header.
class Entries {
public:
    Entries(Compiler& compiler, std::shared_ptr<AbstractJob> job, std::shared_ptr<Expression> deadlock) :
        compiler(compiler), job(job), adder(compiler, job, std::move(deadlock))
    {
    }
    // Adds the constant both as a formula and in compiled form, so it fills a position in the
    // job's entry list just as a real condition would.
    void constant(int32_t c) { job->addProperty(expression_t::create_constant(c), std::make_shared<Constant>(c)); }
    void formula(const expression_t& e) { adder.add(e); }
    void negated(const expression_t& e)
    {
        const expression_t negation = expression_t::create_unary(VRIX::NOT, e);
        job->addProperty(negation, adder.compile(negation));
    }
    void numeric(const expression_t& e, bool real = true)
    {
        job->addProperty(e, compiler.compileNumericExpression(e, real));
    }
    // The entry keeps the formula but has a null compiled form, so whoever walks the entries must
    // test for null, as noClocks does.
    void raw(const expression_t& e) { job->addProperty(e, nullptr); }
    // Adds one entry per element and none for an empty list, so the number of entries varies with
    // the query. prepareJob adds the same lists as raw entries first, and those carry the lengths.
    void eachNumeric(const expression_t& list)
    {
        for (size_t i = 0; i < list.get_sub_count(); ++i)
            numeric(list.sub(i));
    }
    /// The game entries of a quantified formula phi as the kinds 14-17 have
    /// them: A<> q, A[ p U q ], A[] p, A[ p W q ].
    void game(const expression_t& phi, int32_t form)
    {
        // The losing condition comes first, the winning one second. A<> q is A[ true U q ], whose
        // losing side is the negation of true, hence 0 and then q. A[] p is A[ p W false ], hence
        // not p and then 0. Forms 1 and 3 share the default: not p, then q.
        switch (form) {
        case 0:
            constant(0);
            formula(phi.sub(0));
            break;
        case 2:
            negated(phi.sub(0));
            constant(0);
            break;
        default:
            negated(phi.sub(0));
            formula(phi.sub(1));
            break;
        }
    }
    /// The entry just added must not constrain clocks.
    void noClocks()
    {
        // Looks at the last entry only, so it has to be called right after the formula it is meant
        // for. An entry without a compiled form passes.
        const std::shared_ptr<Expression>& last = job->lastProperty();
        if (last && !last->isTrivial())
            throw VRIX::TypeException("$No_clock_constraints_allowed_in_control_t*_expressions");
    }

private:
    Compiler& compiler;
    std::shared_ptr<AbstractJob> job;
    FormulaAdder adder;
};

} // namespace

MurnModelChecker::~MurnModelChecker() = default;

// ---- Set-up ------------------------------------------------------------------

void MurnModelChecker::setup(ExtrapolationInfo info, bool allow)
{
    // Without a job the kind is -1, which lies in none of the ranges, so the bounds go to the base
    // class unchanged.
    const int32_t k = job ? job->property.kind : -1;
    if (isTimeOptimalKind(k) || isLearningKind(k)) {
        // The hidden clock measures the time of a run: its value must stay
        // exact whatever the model's constants.
        if (!system) {
            // The index of the hidden clock is known only to a compiled System, so the model is
            // compiled here, ahead of the base set-up. A failure resets the checker before the
            // error goes on.
            try {
                compileModel();
            } catch (...) {
                resetAfterFailure();
                throw;
            }
        }
        const auto hidden = static_cast<uint32_t>(system->getHiddenClock());
        info.addLowerBound(hidden, neverExtrapolated);
        info.addUpperBound(hidden, neverExtrapolated);
    }

    // The option is forced on just for the base set-up and put back on both the normal and the
    // failing path, because runGame reads it later to decide whether the state set survives.
    const bool reuse = options.reuse;
    options.reuse = true;
    try {
        ModelChecker::setup(std::move(info), allow);
    } catch (...) {
        options.reuse = reuse;
        throw;
    }
    options.reuse = reuse;

    // runGame derives propagateAllFlag from the same option. The two must agree: with reduction 0
    // both objectives get the full filter and the search propagates both sides, otherwise each
    // objective gets the filter of its own side.
    const bool all = options.reduction == 0;
    registry.setFactory(names::AUNTIL_BACKWARD,
                        all ? murn::newFullBackPropagationFilter : murn::newWinBackPropagationFilter);
    registry.setFactory(names::AWEAK_BACKWARD,
                        all ? murn::newFullBackPropagationFilter : murn::newLoseBackPropagationFilter);
    registry.setSharedFactory(names::STATE_SET, options.representation == 1 ? games::newCompactStateSet : games::newPlainStateSet);
    // Under partial observation only the time successors pass the
    // extrapolation, and the action filter compares them with the zones of
    // the discrete successors: a local extrapolation, which frees the clocks
    // a location does not read, would make every delay seem to reach new
    // points, and no state would ever be found stuck.
    if (isPartialObservationKind(k) && registry.getFactory("murn-extrapolation-filter") != nullptr)
        registry.alias("murn-extrapolation-filter", "difference-extrapolation-filter");
}

void MurnModelChecker::clear()
{
    // The state set was given a plain pointer to the System in makeStateSet, so it is let go
    // before the base class clears its own members.
    poStrategy.reset();
    stateSet.reset();
    // -1 means that no time was reported; check words its result with a time only from 0 upwards.
    optimalTime = -1;
    ModelChecker::clear();
}

std::shared_ptr<VRIX::PropertyBuilder> MurnModelChecker::makePropertyBuilder()
{
    VRIX::Document& doc = *getDocument();
    return std::make_shared<VRIX::MurnPropertyBuilder>(doc, VRIX::property_services(doc));
}

// ---- Job preparation -----------------------------------------------------------

void MurnModelChecker::prepareJob(const std::shared_ptr<AbstractJob>& j)
{
    const int32_t kind = j->property.kind;
    // Lets through 14 to 39 and 45. The cases below cover 14 to 39 completely, so 45 is the one
    // kind that reaches the default; a kind newly admitted here needs its own case or it is
    // treated as a shield query.
    if (!((kind >= 14 && kind <= 39) || kind == 45)) {
        ModelChecker::prepareJob(j);
        return;
    }
    // Entries are found by their position, so those of an earlier preparation must go before the
    // first one is added.
    j->clearProperties();
    job = j;
    System& sys = *getSystem();
    Entries add(*compiler, j, registry.createExpression("deadlock-expression", &sys));
    const expression_t& f = j->property.formula;
    switch (kind) {
    case 14:
    case 18:
    case 20: add.game(f, 0); break;
    case 16:
    case 22: add.game(f, 2); break;
    case 15:
    case 17:
    case 19:
    case 21:
    case 23: add.game(f, 1); break;
    case 24:
    case 25:
        // All kinds from 24 to 29 end up with the same sequence: losing condition, winning
        // condition, then the two control_t* parameters. An absent parameter is filled in: kind 26
        // gives 0, q, 268435455 and f.sub(0), kind 28 gives 0, q, 268435455 and 0.
        add.game(f.sub(2), kind == 24 ? 0 : 1);
        add.formula(f.sub(0));
        add.noClocks();
        add.formula(f.sub(1));
        add.noClocks();
        break;
    case 26:
    case 27:
        add.game(f.sub(1), kind == 26 ? 0 : 1);
        add.constant(noTimeBound);
        add.formula(f.sub(0));
        add.noClocks();
        break;
    case 28:
    case 29:
        add.game(f, kind == 28 ? 0 : 1);
        add.constant(noTimeBound);
        add.constant(0);
        break;
    case 30:
    case 31:
    case 32:
    case 33:
        // The observations come before the two game conditions, so the conditions sit at the end,
        // at a position that depends on the number of observations.
        for (size_t i = 0; i < f.sub(0).get_sub_count(); ++i)
            add.formula(f.sub(0).sub(i));
        // Turns the kinds 30 to 33 into the forms 0 to 3; kind 32, for example, gives form 2, the
        // negated p followed by 0.
        add.game(f.sub(1), kind - 30);
        break;
    case 34:
    case 35:
        // The parity is the reverse of the kinds before: here the odd kind 35 is the plain A<>
        // form and the even kind 34 has both conditions.
        add.game(f.sub(2), kind == 35 ? 0 : 1);
        addBoundQuery(j, 0, 1);
        break;
    case 36:
    case 37:
        // There is nothing to avoid in these kinds, so the losing condition is the constant 0 and
        // the goal follows as it stands.
        add.constant(0);
        add.formula(f.sub(2));
        addBoundQuery(j, 0, 1);
        add.numeric(f.sub(3));
        add.numeric(f.sub(4));
        // Both raw lists go in before the compiled elements of either. With two elements in
        // f.sub(5) and one in f.sub(6), the order is list, list, two numeric entries, one numeric
        // entry.
        add.raw(f.sub(5));
        add.raw(f.sub(6));
        add.eachNumeric(f.sub(5));
        add.eachNumeric(f.sub(6));
        break;
    case 38:
        add.raw(f.sub(0));
        add.raw(f.sub(1));
        add.raw(f.sub(2));
        add.eachNumeric(f.sub(1));
        add.eachNumeric(f.sub(2));
        break;
    case 39: add.raw(f.sub(0)); break;
    default: {
        // 45: the compiled formula and the grid axes; the check rebuilds the
        // container from them.
        const quenz::EnforceExpressionContainer enforced(f, *compiler);
        j->setEnforcement(enforced.compiled, nullptr, enforced.axes);
        break;
    }
    }
}

// ---- Strategies ------------------------------------------------------------------

std::shared_ptr<StrategyInterface> MurnModelChecker::getStrategy()
{
    // The member may still hold the strategy of an earlier check. The flag, cleared at the start
    // of each check, tells whether the latest one produced it.
    return strategyIsNew ? strategy : nullptr;
}

std::shared_ptr<StrategyInterface> MurnModelChecker::getJobStrategy(const std::shared_ptr<AbstractJob>& j)
{
    // No job or no strategy named by the query gives null. Otherwise only the first name is looked
    // up, and an unknown name raises the Bug of findStrategy.
    if (!j || j->property.subjections.empty())
        return nullptr;
    return findStrategy(j->property.subjections.front()->name);
}

// Throws instead of returning null, which lets check call it merely to test that a strategy exists
// and ignore the result.
std::shared_ptr<StrategyInterface> MurnModelChecker::findStrategy(const std::string& name) const
{
    const auto found = strategies.find(name);
    if (found == strategies.end())
        throw Bug("Strategy '" + name + "' does not exist");
    return found->second;
}

// ---- Check ---------------------------------------------------------------------

void MurnModelChecker::makeStateSet()
{
    // A set kept from before a recompilation describes another System.
    if (stateSet && stateSetSystem.lock() == system)
        return;
    // The old set is let go before the new one is made, so the checker does not hold two at once
    // and is left with none if the making fails.
    stateSet.reset();
    std::shared_ptr<void> made = registry.createShared(names::STATE_SET);
    if (!made)
        throw Bug(std::string("The game search needs a ") + names::STATE_SET);
    // The registry hands out an untyped pointer and this cast checks nothing at run time. It
    // relies on setup having registered a state set factory under this name.
    std::shared_ptr<murn::MurnStateSet> set = std::static_pointer_cast<murn::MurnStateSet>(made);
    set->set(keys::SYSTEM, system.get());
    if (!dataAllocator)
        dataAllocator = std::make_shared<base::DataAllocator>();
    // The allocator is made on first need and handed to later sets too, so it is a member and not
    // part of the set.
    set->setAllocator(dataAllocator);
    if (!discreteStorage)
        discreteStorage = storageFactories.discreteStorage ? storageFactories.discreteStorage(system, options.compressDiscrete)
                                                           : storage::createDiscreteStorage(system, options.compressDiscrete);
    set->setDiscreteStorage(discreteStorage);
    // The member is filled only once the set has its System, allocator and storage; an exception
    // above leaves it null, not half configured.
    stateSet = std::move(set);
    stateSetSystem = system;
}

CheckResult MurnModelChecker::check()
{
    const uint8_t order = options.murnPriorityOrder;
    // The value indexes the two factory tables below, so it must be tested first. It is cast for
    // the message because boost::format would print a uint8_t as a character.
    if (order > 4)
        throw Bug(boost::format("Unknown priority order %1%") % static_cast<int>(order));
    // The filter constructors fetch their waiting list from the registry, so the factories must be
    // registered before any filter is made below.
    registry.setFactory(names::WAITING_LIST, murn::waitingListFactories[order]);
    registry.setFactory(names::PO_WAITING_LIST, murn::setWaitingListFactories[order]);
    // The results of the previous check are wiped before anything that can fail in the search, so
    // a query that throws does not show an old time or strategy.
    testing = false;
    optimalTime = -1;
    strategyIsNew = false;
    poStrategy.reset();

    const int32_t k = job->property.kind;
    if (isGameKind(k)) {
        testing = k >= 20 && k <= 23;
        safety = k == 16 || k == 17 || k == 22 || k == 23;
        // Handed to the search by address as the default order, so it must be set before the run
        // starts.
        defaultSearch = safety ? 1 : 0;
        if (options.traceKind == 2 && options.traceCriterion == 1)
            throw CannotEvaluateExpression("The fastest trace causes extrapolation issues while generating a "
                                           "strategy. Please select a different trace option.",
                                           sourcePosition(job->property.formula.get_position()), "");
        // A time-optimal game narrows the stored zones to its bound: it
        // needs a state set of its own, which it does not keep.
        if (isTimeOptimalKind(k))
            stateSet.reset();
        makeStateSet();
    } else {
        // Any query that is not a game ends the life of a kept state set; reuse works only between
        // game queries that follow one another.
        stateSet.reset();
    }

    CheckResult result;
    switch (k) {
    case 14:
    case 15:
        // The last three arguments are keep, exploreAllowed and buchi. The filter is made over
        // *stateSet, which is why makeStateSet has to run before this switch.
        result = runGame(murn::newMurnUntilFilter(registry, *stateSet), true, true, false);
        break;
    case 16:
    case 17:
        result = runGame(murn::newMurnWeakFilter(registry, *stateSet), true, true, false);
        break;
    case 18:
    case 19:
        result = runGame(murn::newMurnBuchiFilter(registry, *stateSet), true, true, true);
        break;
    case 20:
    case 21:
        // The until filter is wrapped by the testing filter. The second flag is false, so
        // exploreAllFlag stays off for these kinds even when the strategy option is 2.
        result = runGame(murn::newMurnTestingFilter(*stateSet, murn::newMurnUntilFilter(registry, *stateSet)), true,
                         false, false);
        break;
    case 22:
    case 23:
        result = runGame(murn::newMurnTestingFilter(*stateSet, murn::newMurnWeakFilter(registry, *stateSet)), true,
                         false, false);
        break;
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
        // keep is false: runGame drops the state set afterwards whatever the reuse option says, as
        // its zones fit only this query's bound.
        result = runGame(murn::newMurnOptimalFilter(registry, *stateSet), false, true, false);
        break;
    case 30:
    case 31:
    case 32:
    case 33:
        safety = k >= 32;
        defaultSearch = safety ? 1 : 0;
        result = runPartialObservation();
        break;
    case 34:
    case 35:
    case 36:
    // Learning, loading, saving and the shield return from inside the switch, so the game wording
    // below does not overwrite their result text.
    case 37: return runLearning();
    case 38:
        result.satisfied = loadStrategy(job);
        resultText = "$v_gameLoaded\n";
        return result;
    case 39: {
        const std::shared_ptr<StrategyInterface> saved = getJobStrategy(job);
        result.satisfied = saveStrategy(std::string(job->property.formula.sub(0).get_string_value()), saved);
        resultText = "$v_gameSaved\n";
        return result;
    }
    case 45:
        result.satisfied = synthesizeShield();
        resultText = "$strategy_done\n";
        return result;
    default:
        // The base checker's kinds; a strategy the query runs under or
        // imitates must be stored.
        for (const VRIX::property_t* subject : job->property.subjections)
            findStrategy(subject->name);
        if (job->property.imitation != nullptr)
            findStrategy(job->property.imitation->name);
        return ModelChecker::check();
    }

    // The time arrives through MurnStopSink during the run. With 12, a won game reads
    // "$v_gameOptimalTime 12." and one not won "$v_gameLimitOptimalTime 12.".
    if (optimalTime >= 0) {
        const std::string time = std::to_string(optimalTime);
        resultText = result.satisfied ? "$v_gameOptimalTime " + time + ".\n$v_gameInfoPlay\n"
                                      : "$v_gameLimitOptimalTime " + time + ".\n$v_gameInfoCounterPlay\n";
    } else {
        resultText = result.satisfied ? "$v_gameInfoPlay\n" : "$v_gameInfoCounterPlay\n";
    }
    return result;
}

// ---- Shield run ------------------------------------------------------------------

bool MurnModelChecker::synthesizeShield()
{
    const quenz::EnforceExpressionContainer enforced(job->property.formula.sub(0), job->enforcement.expression,
                                                     job->enforcement.intervals);
    const quenz::SamplingOptions sampling{options.quenzSamplesPerAxis, options.quenzRepeatSamples,
                                          options.quenzOutOfBounds};
    // The client's interrupt arrives through the job's steps; a stopped
    // synthesis keeps nothing.
    auto betweenCells = [this] {
        // The step comes before the test because an interrupt is delivered inside it; the other
        // way round, a stop would be noticed one cell late.
        job->step();
        if (stopReason != nullptr)
            throw InterruptedException("%s", stopReason);
    };
    strategy = quenz::synthesizeGridStrategy(enforced, system, options, sampling, betweenCells);
    strategyIsNew = true;
    return true;
}

// ---- Game run --------------------------------------------------------------------

template <class Built>
struct MurnModelChecker::RunGuard {
    MurnModelChecker& owner;
    std::unique_ptr<GameFilter> filter;
    // The checker's member that is dropped unless the run finishes: the state set in runGame, the
    // strategy in runPartialObservation. It is a reference, so the reset reaches the member
    // itself.
    std::shared_ptr<Built>& built;
    SymbolicState* initial = nullptr;
    // True between a successful prepare and the matching clear, so the destructor clears a filter
    // left in the middle of a run and does not repeat a clear already done.
    bool prepared = false;
    bool finished = false;
    ~RunGuard()
    {
        // The order matters. The checker's pointer to the filter goes first so that it cannot
        // dangle, the filter is cleared while it still exists, and it is deleted before the object
        // it worked on. The initial state comes last: put does not take it, so it is recycled here
        // on every path.
        owner.runningComponent = nullptr;
        if (prepared)
            filter->clear();
        filter.reset();
        if (!finished)
            built.reset();
        if (initial != nullptr)
            initial->recycle();
    }
};

// Takes ownership of the filter at once, so each later throw deletes it. keep allows the state set
// to outlive the run, exploreAllowed lets strategy option 2 explore every state, and buchi is
// passed on to the strategy.
CheckResult MurnModelChecker::runGame(GameFilter* made, bool keep, bool exploreAllowed, bool buchi)
{
    // After a stop or an error the state set goes too (keys and federations
    // half done).
    RunGuard<murn::MurnStateSet> run{*this, std::unique_ptr<GameFilter>(made), stateSet};
    GameFilter& filter = *run.filter;
    System& sys = *system;

    // Checked before the search starts. Only edges that are both controllable and in a branch
    // group other than 0 are refused; uncontrollable branching is accepted.
    for (const auto& process : sys.getProcesses())
        for (const auto& edge : process->getEdges())
            if (edge->isControllable() && edge->getBranchGroup() != 0)
                throw Bug("MuRn does not support controllable edges with branching.\n\n" + edge->toString() + "\n");

    // The sink gets the filter it is connected to, because it answers a decided game by sending
    // the stop back into that same filter.
    MurnStopSink sink(this, &filter);
    filter.connect(&sink);
    traceStore.reset();

    std::shared_ptr<murn::Strategy> built;
    const uint8_t generate = options.generateStrategy;
    // 255 means that no strategy is wanted; built then stays null, and that null is also what the
    // filter receives under STORESTRATEGY.
    if (generate != 255)
        built = murn::createStrategy(options.strategyStore, generate != 0, stateSet, sys, generate, buchi);
    // Only a won game keeps its strategy (below).
    if (built)
        built->readsCounterMoves = false;

    run.initial = sys.getInitialState();
    run.initial->storeSlot = -1;
    runningComponent = &filter;

    exploreAllFlag = generate == 2 && exploreAllowed;
    // The progress stages step the job whatever silence-progress says, as
    // every search does: the job's steps are where the client's interrupt
    // arrives (ModelChecker::configureSearch).
    silentFlag = false;
    propagateAllFlag = options.reduction == 0;
    reuseFlag = options.reuse && keep;
    pruneFlag = false;
    // Values travel as void pointers, so each must point to exactly the type that the reader of
    // the key expects; the compiler cannot check it. All of them are set before prepare.
    filter.set(keys::murn::MURNFORCE_EXPLORE_ALL, &exploreAllFlag);
    filter.set(keys::murn::STORESTRATEGY, built.get());
    filter.set(keys::JOB, job.get());
    filter.set(keys::SYSTEM, &sys);
    filter.set(keys::SILENT, &silentFlag);
    filter.set(keys::murn::BACKPROPAGATEALL, &propagateAllFlag);
    filter.set(keys::REUSE, &reuseFlag);
    filter.set(keys::murn::MURNPRUNE_AU, &pruneFlag);
    filter.set(keys::EXPRESSION_INFO, &bounds);
    filter.set(keys::murn::MURNFORWARDSEARCH, &options.searchOrder);
    filter.set(keys::murn::MURNBACKWARDSEARCH, &options.murnBackwardsOrder);
    filter.set(keys::murn::MURNDEFAULTSEARCH, &defaultSearch);
    if (job->telemetry)
        filter.set(keys::TELEMETRY, job->telemetry.get());

    filter.prepare();
    run.prepared = true;
    const bool verdict = filter.put(run.initial);
    filter.clear();
    run.prepared = false;
    // put gives 0 for a stopped search as well as for a lost game, so this test must come before
    // the verdict is used. MurnStopSink stops a decided game without setting stopReason, so such a
    // game passes. Throwing here leaves finished false, and the guard drops the state set.
    if (stopReason != nullptr)
        throw InterruptedException("%s", stopReason);

    if (built) {
        built->cooperative = testing;
        built->winning = verdict;
        // The run has filed the moves already. Sharing the federations of a
        // discrete state's records serves only the concrete look-ups of the
        // kept set (findConcrete), which "some strategy" (0) goes without:
        // the sharing is quadratic in the records of a discrete state, and
        // on a large game it costs more than the moves.
        if (generate != 0)
            stateSet->prepareForStrategy(options.silenceProgress);
        // For a game not won, built is released on return and the member keeps its earlier value,
        // which getStrategy hides because strategyIsNew is still false.
        if (verdict) {
            strategy = built;
            strategyIsNew = true;
        }
    }
    // From here on the guard leaves the state set alone; whether it stays is decided just below,
    // after the filter that works on it is gone.
    run.finished = true;
    runningComponent = nullptr;
    run.filter.reset();
    if (!(options.reuse && keep))
        stateSet.reset();

    CheckResult result;
    result.satisfied = verdict;
    return result;
}

CheckResult MurnModelChecker::runPartialObservation()
{
    const std::shared_ptr<void> found = registry.createShared(murn::poGameRoadName);
    if (!found)
        throw LogicError("$Property_kind_not_supported_yet");
    const auto road = std::static_pointer_cast<murn::POGameRoad>(found);
    // One mask bit per entry: more would alias observations with the
    // losing and goal conditions.
    if (job->propertyCount() > murn::poMaxPropertyEntries)
        throw LogicError("At most 30 observations are supported");
    System& sys = *system;
    // Made before the filter, which receives it as a plain pointer, or null when the option is
    // 255. The guard refers to this member, so a stopped or failed run discards it.
    if (options.generateStrategy != 255)
        poStrategy = road->newStrategy(sys, job);

    RunGuard<murn::POStrategy> run{*this, std::unique_ptr<GameFilter>(road->newFilter(registry, safety, poStrategy.get())),
                                   poStrategy};
    GameFilter& filter = *run.filter;
    traceStore.reset();
    run.initial = sys.getInitialState();
    // The job steps at every key whatever silence-progress says: its steps
    // are where the client's interrupt arrives.
    silentFlag = false;
    filter.set(keys::JOB, job.get());
    filter.set(keys::SYSTEM, &sys);
    filter.set(keys::SILENT, &silentFlag);
    filter.set(keys::EXPRESSION_INFO, &bounds);
    filter.set(keys::murn::MURNFORWARDSEARCH, &options.searchOrder);
    filter.set(keys::murn::MURNBACKWARDSEARCH, &options.murnBackwardsOrder);
    filter.set(keys::murn::MURNDEFAULTSEARCH, &defaultSearch);
    runningComponent = &filter;

    filter.prepare();
    run.prepared = true;
    const bool verdict = filter.put(run.initial);
    filter.clear();
    run.prepared = false;
    if (stopReason != nullptr)
        throw InterruptedException("%s", stopReason);
    // Reached only with a real verdict, since an interrupted search has thrown above.
    if (poStrategy)
        road->conclude(*poStrategy, safety, verdict);
    run.finished = true;

    CheckResult result;
    result.satisfied = verdict;
    return result;
}

// Called from inside the filter's own put. A null item just means that the game is decided;
// otherwise the time is recorded first, and then the search is stopped.
bool MurnStopSink::put(int* time)
{
    if (time != nullptr)
        checker->setOptimalTime(*time);
    bool yes = true;
    // The address of a local is passed, so it is valid only for the duration of this call.
    pipeline->set(keys::STOP, &yes);
    return true;
}
