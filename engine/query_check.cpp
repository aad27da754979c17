// Set-up, the reachability driver, dispatch, the query check with its
// verdict and texts, running a job and the expectation test of test mode.
#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>

#include "base/data_allocator.h"
#include "base/exceptions.h"
#include "base/random_generator.h"
#include "base/run_statistics.h"
#include "compiler/compile_error.h"
#include "compiler/compiler.h"
#include "compiler/vm/program.h"
#include "engine/engine_state.h"
#include "engine/job.h"
#include "engine/model_checker.h"
#include "engine/pipeline/connectable.h"
#include "engine/pipeline/keys.h"
#include "engine/reachability_filter.h"
#include "engine/stop_sinks.h"
#include "engine/strategy_interface.h"
#include "engine/symbolic_trace.h"
#include "engine/trace_store.h"
#include "engine/passed_waiting_list.h"
#include "model/document/document.h"
#include "system/clock_bounds.h"
#include "system/evaluation_errors.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/variable.h"

namespace keys = pipeline::keys;

namespace {

// Largest encoded bound, standing for "no limit". Encoded bounds hold the value shifted left by
// one, with the low bit set for a weak (closed) bound. This one is even, hence strict, and has to
// be tested for before decoding: its shift would give 1073741823 as if that were a real limit.
constexpr int32_t infinityBound = 2147483646;

// Smallest value of the hidden clock over the zones of the state's federation, used as the cost
// under trace criterion 1. Without a current System or with an empty zone it is infiniteCost, so
// such a state never looks cheap.
int32_t timeInfimum(const SymbolicState* state)
{
    const System* sys = engine::currentSystem;
    int32_t best = infiniteCost;
    if (sys == nullptr || state->zone.isEmpty())
        return best;
    const uint32_t t = static_cast<uint32_t>(sys->getHiddenClock());
    for (const auto& z : state->zone.zones()) {
        // Entry (0, t) bounds 0 - t from above, so its negated value is the lower bound of t. For
        // t >= 5 the entry encodes "<= -5" as -9; -9 >> 1 is -5 and the result is 5. Strictness is
        // dropped: t > 5 gives 5 as well.
        const int32_t low = -(z(0, t) >> 1);
        if (low < best)
            best = low;
    }
    return best;
}

// Evaluates a variable in a state. A null variable counts as 0, so the priority functions below
// work for a System to which "#depth" or "#dist" was never added. The cast is there because the
// evaluation context takes a mutable state.
int32_t variableValue(Variable* variable, const SymbolicState* state)
{
    if (variable == nullptr)
        return 0;
    SymbolicEvalContext context(const_cast<SymbolicState&>(*state));
    return variable->evaluate(context);
}

// Installed as a plain function pointer, so it can carry no System of its own and reads the
// variable that setup() publishes in engine::depthVariable. distancePriority works the same way
// with engine::distanceVariable.
int32_t depthPriority(const SymbolicState* state) { return variableValue(engine::depthVariable, state); }
int32_t distancePriority(const SymbolicState* state) { return variableValue(engine::distanceVariable, state); }

// Reports a model error in the document; without a document the error is dropped silently.
void addDocumentError(VRIX::Document* document, const VRIX::position_t& position, const std::string& message,
                      const std::string& context)
{
    if (document != nullptr)
        document->add_error(position, message, context);
}

VRIX::position_t toPosition(const SourcePosition& p)
{
    return VRIX::position_t(static_cast<uint32_t>(p.start), static_cast<uint32_t>(p.end));
}

} // namespace

// ---- Set-up -------------------------------------------------------------------

void ModelChecker::resetAfterFailure()
{
    // Leaves the checker without a System, which is how run() and setup() recognise that the model
    // has to be compiled again.
    ModelChecker::clear();
    compiler.reset();
    // The globals are raw pointers to the System and its variables. They are compared before
    // system.reset(), since afterwards the pointer to compare with is gone and they would dangle.
    // Globals that belong to another checker's System stay as they are.
    if (engine::currentSystem == system.get()) {
        engine::currentSystem = nullptr;
        engine::depthVariable = nullptr;
        engine::distanceVariable = nullptr;
    }
    system.reset();
    // The interned edge vectors stay: stored strategies and the traces the
    // server keeps still refer to them.
}

// Compiles the document into the System that this checker keeps. Each call raises the compilation
// counter, by which checkQuery() notices that a job prepared against an earlier System has to be
// prepared again.
void ModelChecker::compileModel()
{
    // Hybrid clocks take the highest clock indexes, counting down from the
    // number of clocks, which a first compilation finds out; a second one
    // with that base gives the System to keep.
    ++compilations;
    compiler = std::make_unique<Compiler>(*document);
    // Remembered so that errors reported by the first compilation can be told from those the
    // document already held.
    const size_t errors = document->errors.size();
    std::shared_ptr<System> first = compiler->compileSystem(0);
    // With 3 ordinary and 2 hybrid clocks the base is 5, and the second compilation receives 5
    // where the first was given 0.
    const int64_t base = static_cast<int64_t>(first->getClocks().size() + first->getHybridClocks().size());
    if (first->getHybridClocks().empty() && document->errors.size() == errors) {
        // Only hybrid clocks read the base, so the second compilation would
        // give this System again, with the base set (and repeat the model
        // errors it reports, hence none here). What would differ is its
        // Program's random generator, seeded with the next value of the
        // seed counter; this one takes that value the same way.
        first->setHybridClockBase(base);
        compiler->getProgram()->getRandom() = base::RandomGenerator();
        system = std::move(first);
    } else {
        first.reset();
        system = compiler->compileSystem(static_cast<int32_t>(base));
    }
    // Runs once, on whichever of the two Systems was kept.
    system->construct();
}

// Prepares everything a search needs, with or without a job. The order matters: the System comes
// first, then added variables and cost functions, then the clock constants, from which the
// extrapolation kind and so the registry follow, and last the search head, which the registry
// makes. A failure at any point drops the compiled model and passes on.
void ModelChecker::setup(ExtrapolationInfo given, bool lu)
{
    try {
        propertyKind = job ? job->property.kind : -1;
        // This refusal also goes through the handler below and so costs the compiled model, which
        // run() then builds again.
        if (propertyKind == 44)
            ComponentRegistry::raiseNotSupported("scenario-observer");
        if (!system)
            compileModel();
        System& sys = *system;

        switch (options.searchOrder) {
        case 0:
        case 1:
        case 2:
            // These orders work without a cost, so a criterion left in the options is dropped
            // unless traceKind 2 asks for a cheapest trace, which needs one.
            if (options.traceKind != 2)
                options.traceCriterion = 0;
            break;
        case 3:
        case 4:
            if (options.traceCriterion == 0)
                throw LogicError("$Cannot_use_search_order_based_on_an_optimality_criterion_without_an_optimality_"
                                 "criterion");
            break;
        case 5: sys.addDistanceVariable(); break;
        default: break;
        }
        // The added variable is what depthPriority reads. An added variable also changes the
        // System's variable count, which checkQuery() compares before it reuses a job prepared
        // earlier.
        if (options.traceCriterion == 3)
            sys.addDepthVariable();

        sys.modestUpdates = options.modest;
        allowLU = lu;

        // The checker serves many queries, so the functions of the previous one, including the
        // static one in SymbolicState, are cleared before the criterion picks new ones.
        infimumCost = supremumCost = pruningCost = fourthCost = nullptr;
        SymbolicState::setPriorityFunction(nullptr);
        if (options.traceCriterion == 1) {
            infimumCost = pruningCost = timeInfimum;
        } else if (options.traceCriterion == 3) {
            // Depth is one number per state, not a range over the zone, so the same function
            // serves as lower and upper cost. Elapsed time varies within a zone, and criterion 1
            // sets only the infimum and the pruning cost.
            infimumCost = supremumCost = pruningCost = fourthCost = depthPriority;
            SymbolicState::setPriorityFunction(depthPriority);
        }

        bounds = ExtrapolationInfo();
        bounds.merge(given);
        // The hidden clock is the cost that timeInfimum reads. Its constant is made as large as a
        // cost can be, because extrapolation forgets how far a clock lies beyond its constant and
        // would blur the cost.
        if (options.traceCriterion == 1)
            bounds.addUpperBound(static_cast<uint32_t>(sys.getHiddenClock()), infiniteCost);
        // Runs after the merges above, as the processes compute their bounds against this table.
        // Whoever replaces the table later has to repeat this step, as checkValueQuery() does.
        for (const auto& process : sys.getProcesses())
            process->computeClockBounds(sys, bounds);

        if (sys.computedClockRates || sys.nonIntegerClockInit) {
            hasDifferenceConstraints = !bounds.getDifferences().empty();
        } else {
            // The walk over the model works on a copy: only the question whether differences occur
            // is of interest, and the constants it collects must not enter the bounds that the
            // search uses.
            ExtrapolationInfo visitor(bounds);
            sys.accept(visitor);
            hasDifferenceConstraints = !visitor.getDifferences().empty();
        }
        // Only difference constraints make non-zero clock assignments matter,
        // and finding them walks every update of the model.
        hasClockAssignments = hasDifferenceConstraints && compiler->hasNonZeroClockAssignments();

        // Option 0 leaves the choice to the model: 2 with difference constraints, else 4 (LU)
        // where it is usable and 3 otherwise. An explicit choice is kept even where it is too
        // coarse for the model; checkQuery() then weakens the verdict.
        uint8_t kind = options.extrapolation;
        if (hasDifferenceConstraints) {
            if (options.traceCriterion == 1 || options.traceCriterion == 2)
                throw LogicError("$Cannot_find_slowest_or_fastest_trace_for_models_with_difference_constraints");
            if (kind == 0)
                kind = 2;
        } else if (kind == 0) {
            kind = useLUExtrapolation(sys, job.get(), allowLU, false) ? 4 : 3;
        }
        // Has to precede registry.create() below, so that the head is made from components of the
        // chosen extrapolation kind.
        rebuildRegistry(kind);

        // Looked up after the variables were added above. A null result is fine, as the priority
        // functions then answer 0.
        engine::depthVariable = sys.findVariable("#depth").get();
        engine::distanceVariable = sys.findVariable("#dist").get();
        engine::currentOptions = options;
        engine::currentSystem = system.get();

        // A fresh store per set-up, so slots of an earlier query are not mixed in. A null store
        // means that no trace is wanted: states then carry slot -1 and giveTraces() does nothing.
        traceStore = options.traceKind != 0 ? std::make_shared<MemoryTraceStore>() : nullptr;

        pipelineHead.reset();
        pipeline::Connectable* made = registry.create("reachability-filter");
        // The registry hands over a raw pointer. It is owned from here on only if the component
        // accepts successors; otherwise it is deleted and the head stays null, which
        // checkReachability() and checkLeadsTo() report as a Bug.
        if (made != nullptr && dynamic_cast<pipeline::Sink<Successor>*>(made) != nullptr)
            pipelineHead.reset(made);
        else
            delete made;
        if (pipelineHead)
            configureSearch(*pipelineHead);
    } catch (...) {
        resetAfterFailure();
        throw;
    }
}

// Gives a component the settings of the current query; used for the search head in setup() and for
// each cycle checker in runCycleCheck(). Values travel as untyped addresses, which is why computed
// flags are stored in members first: the address of a local would dangle once this returns.
void ModelChecker::configureSearch(pipeline::Connectable& component)
{
    if (!dataAllocator)
        dataAllocator = std::make_shared<base::DataAllocator>();
    if (!discreteStorage && storageFactories.discreteStorage)
        discreteStorage = storageFactories.discreteStorage(system, options.compressDiscrete);

    reduceFlag = options.representation == 1;
    component.set(keys::REDUCE, &reduceFlag);
    if (storageFactories.stateSet) {
        // The component takes its own reference; this one goes on return.
        std::shared_ptr<void> store = storageFactories.stateSet(reduceFlag, dataAllocator, discreteStorage);
        component.set(keys::COLOR_STATE_SET, store.get());
        // The hint only while a component of the search holds the store:
        // they all go together.
        prefetchHook = {store.get(), storageFactories.prefetchState};
        // The local pointer accounts for one reference, so a count above 1 shows that the
        // component took its own. With a count of 1 the store dies on return, and a hint pointing
        // at it would dangle.
        const bool held = store.use_count() > 1 && prefetchHook.fn != nullptr;
        component.set(keys::PREFETCH, held ? &prefetchHook : nullptr);
    } else {
        component.set(keys::PREFETCH, nullptr);
    }
    component.set(keys::REUSE, &options.reuse);
    component.set(keys::SYSTEM, system.get());
    // Null when traceKind is 0.
    component.set(keys::TRACESTORE, traceStore.get());
    component.set(keys::EXPRESSION_INFO, &bounds);
    // Searches step their job whatever silence-progress says: the option
    // silences only the report after the search, and the interval reports
    // are where an interrupt from the client arrives.
    silentCopy = false;
    component.set(keys::SILENT, &silentCopy);
    // Keys are reused under search order 0 only.
    reuseKeysFlag = options.searchOrder == 0;
    component.set(keys::REUSE_KEYS, &reuseKeysFlag);
    // The three cost functions may be null, namely under a criterion for which setup() installed
    // none.
    component.set(keys::PRUNING, reinterpret_cast<void*>(pruningCost));
    component.set(keys::INFCOST, reinterpret_cast<void*>(infimumCost));
    component.set(keys::SUPCOST, reinterpret_cast<void*>(supremumCost));
    hashSizeCopy = options.hashSize;
    component.set(keys::PASSEDSIZE, &hashSizeCopy);
    component.set(keys::SPACEOPT, &options.reduction);
    component.set(keys::SCALARSET_INFO, compiler ? const_cast<ScalarsetInfo*>(&compiler->getScalarsetInfo()) : nullptr);
    // Without an explicit extrapolation the query decides through allowLU. An explicit 4 turns LU
    // on even where allowLU is false, and checkQuery() then treats the search as an
    // over-approximation.
    extrapolateLUFlag = options.extrapolation == 0 ? allowLU : options.extrapolation == 4;
    component.set(keys::EXTRAPOLATE_LU, &extrapolateLUFlag);
    // Order 3 ranks states by the cost setup() selected: elapsed time for criterion 1, depth for
    // criterion 3. Order 5 ranks by "#dist" and starts without a target order.
    if (options.searchOrder == 3) {
        component.set(keys::PRIORITYFUNCTION, reinterpret_cast<void*>(pruningCost));
    } else if (options.searchOrder == 5) {
        component.set(keys::TARGET_ORDER, nullptr);
        component.set(keys::PRIORITYFUNCTION, reinterpret_cast<void*>(distancePriority));
    }
}

// ---- Reachability driver and dispatch -------------------------------------------

CheckResult ModelChecker::checkReachability(bool exhaustive)
{
    // Entry for kinds 0 and 1 (not exhaustive: a found state is the answer) and 40 to 42
    // (exhaustive: the answer is the set of values collected in intervalSets). Exhaustive queries
    // over clocks take the route through checkValueQuery(), since extrapolation can distort clock
    // values; all others are a single search.
    if (!pipelineHead)
        throw Bug("No search head");
    valueSearchApproximate = false;
    auto* reach = dynamic_cast<ReachabilityFilter*>(pipelineHead.get());
    if (exhaustive && reach != nullptr && !intervalSets.empty()) {
        // The clocks of the query's clock expressions.
        IntervalSet watched;
        // Entry 0 is the condition; the expressions asked about start at 1, and entry i collects
        // into intervalSets[i - 1].
        for (size_t i = 1; i < job->propertyCount(); ++i)
            if (auto* e = dynamic_cast<AbstractClockBoundsExpr*>(job->getProperty(i).get()))
                watched.join(e->getClockIndexes());
        if (!watched.empty())
            return checkValueQuery(*reach, watched);
    }
    return runSearch(*pipelineHead, exhaustive);
}

namespace {

// States of the search as configured before a value query turns to
// extrapolating its clocks, and then of all its rounds together beyond the
// first (which runs to its end: its graph is finite, and an answer with no
// value above its constant is exact whatever the model's size); and how far
// above the first constant the rounds raise it.
constexpr uint64_t unextrapolatedStates = 4000;
constexpr uint64_t extrapolatedStates = 100000;
// As a factor of the first constant. Since each round doubles k, this allows at most 11 rounds: k,
// 2k, and so on up to 1024k.
constexpr int64_t largestRaise = 1024;

// The watched clocks' constants raised to k (and never exempt); every
// other clock and every difference constraint as in info.
ExtrapolationInfo boundedAt(const ExtrapolationInfo& info, const IntervalSet& watched, int32_t k)
{
    ExtrapolationInfo bounded;
    bounded.mergeExcept(info, watched);
    for (const auto& range : watched)
        for (int32_t c = range.low; c <= range.high; ++c) {
            const auto clock = static_cast<uint32_t>(c);
            // A neverExtrapolate entry is left out on purpose: copying it would keep the clock
            // exempt, and the search might then have no finite graph.
            if (info.getLowerBound(clock) != ExtrapolationInfo::neverExtrapolate)
                bounded.addLowerBound(clock, info.getLowerBound(clock));
            if (info.getUpperBound(clock) != ExtrapolationInfo::neverExtrapolate)
                bounded.addUpperBound(clock, info.getUpperBound(clock));
            bounded.addLowerBound(clock, k);
            bounded.addUpperBound(clock, k);
        }
    return bounded;
}

// The largest finite constant of the info.
int32_t largestConstant(const ExtrapolationInfo& info)
{
    // Starting at 0 makes an info without finite constants answer 0, so the caller's first k is at
    // least 1.
    int32_t largest = 0;
    for (const auto* table : {&info.getLowerBounds(), &info.getUpperBounds()})
        for (const auto& [clock, value] : *table)
            if (value != ExtrapolationInfo::neverExtrapolate)
                largest = std::max(largest, value);
    // Difference bounds are encoded and may be negative. The shift removes the strictness bit
    // before the sign is dropped: -9 becomes -5 and counts as 5.
    for (const auto& d : info.getDifferences())
        largest = std::max(largest, std::abs(d.bound >> 1));
    return largest;
}

} // namespace

// Whether the values found for the watched clocks are the real ones although the search
// extrapolated at k. For kind 41 with k = 10, an end of 19 (">= 9") or 21 (">= 10") is exact; 20
// ("> 10") may be a larger end that was lowered, so it counts as inexact, as does anything above
// 21. The other kinds are exact when the end is not unbounded.
bool ModelChecker::valuesExactBelow(const IntervalSet& watched, int32_t k) const
{
    const int32_t kind = job->property.kind;
    for (size_t i = 1; i < job->propertyCount() && i <= intervalSets.size(); ++i) {
        auto* e = dynamic_cast<AbstractClockBoundsExpr*>(job->getProperty(i).get());
        // Entries that are no clock expressions, or that use none of the watched clocks, cannot be
        // distorted by these constants.
        if (e == nullptr || !e->getClockIndexes().intersects(watched))
            continue;
        const FeedbackSet& set = intervalSets[i - 1];
        // The changed mark is not consulted for kind 42, where an empty set alone says that
        // nothing was found.
        if (set.empty() || (kind != 42 && !set.changed))
            continue; // nothing found: nothing beyond k either
        // Upper ends beyond k were made unbounded; lower ends beyond k
        // were lowered to "> k", which a real "> k" looks the same as.
        const bool exact = kind == 41   ? set.highest() < 2 * k || set.highest() == 2 * k + 1
                           : kind == 40 ? set.lowest() != infinityBound
                                        : FeedbackSet::upperBoundOf(set.highest()) != infinityBound;
        if (!exact)
            return false;
    }
    return true;
}

// Answers a query for clock values in two stages. The search first runs as configured under a
// small state limit, and its answer stands if it finished and no extrapolation can have touched
// it. Otherwise rounds with finite constants follow, doubling the constant until the answer lies
// below it or the budget is spent. The head and the bounds are put back on every way out.
CheckResult ModelChecker::checkValueQuery(ReachabilityFilter& head, const IntervalSet& watched)
{
    // Each round has to collect from the same starting sets; values left by an earlier round,
    // perhaps widened by its smaller constant, would otherwise stay in the answer.
    const std::vector<FeedbackSet> start = intervalSets;
    head.limitStates(unextrapolatedStates);
    CheckResult result;
    try {
        result = runSearch(head, true);
    } catch (...) {
        // The head outlives this query, so the limit is lifted before the error passes on; 0 means
        // no limit.
        head.limitStates(0);
        throw;
    }
    // A watched clock that the condition compares both ways is not exempt:
    // the search extrapolated it above its constants, which holds the
    // answer only where no value lies beyond them.
    int32_t finite = ExtrapolationInfo::neverExtrapolate;
    IntervalSet extrapolated;
    for (const auto& range : watched)
        for (int32_t c = range.low; c <= range.high; ++c) {
            const int32_t low = bounds.getLowerBound(static_cast<uint32_t>(c));
            const int32_t up = bounds.getUpperBound(static_cast<uint32_t>(c));
            // Only a clock with both constants finite was extrapolated. The smallest such constant
            // is the one to test against: with 7 and 4 for one clock and 9 and 9 for another,
            // values are trusted below 4 only.
            if (low != ExtrapolationInfo::neverExtrapolate && up != ExtrapolationInfo::neverExtrapolate) {
                extrapolated.insert(c);
                finite = std::min(finite, std::min(low, up));
            }
        }
    // Reaching the limit makes the sets partial, so the values are not even considered then.
    if (!head.limitReached() && (extrapolated.empty() || valuesExactBelow(extrapolated, finite))) {
        head.limitStates(0);
        return result;
    }

    const ExtrapolationInfo exempt = bounds;
    // Switches the search to another table of constants. The processes compute their bounds from
    // the new table before the head is told of it, and states stored under the old constants are
    // dropped last.
    const auto useBounds = [this, &head](ExtrapolationInfo info) {
        bounds = std::move(info);
        for (const auto& process : system->getProcesses())
            process->computeClockBounds(*system, bounds);
        head.set(keys::EXPRESSION_INFO, &bounds);
        if (PassedWaitingList* list = head.getPassedWaitingList())
            list->reset(); // states of other constants must not be reused
    };
    ExtrapolationInfo model;
    system->accept(model);
    // One above every finite constant of the query and the model, so that no comparison is
    // affected by the raise. With 20 in the query and 35 in the model, k starts at 36 and may grow
    // to 36864. The sum and the product are 64-bit to avoid overflow.
    int64_t k = int64_t{std::max(largestConstant(exempt), largestConstant(model))} + 1;
    // The second limit keeps k well clear of the neverExtrapolate marker, which would exempt the
    // clocks again.
    const int64_t lastK = std::min<int64_t>(k * largestRaise, ExtrapolationInfo::neverExtrapolate / 2);
    uint64_t spent = 0;
    bool exact = false;
    std::vector<FeedbackSet> complete;
    CheckResult completeResult;
    bool haveComplete = false;
    try {
        // Until one round is complete the budget does not apply, so that there is something to
        // answer with. That round's states are counted afterwards: if it takes 30000, the rounds
        // after it share the remaining 70000.
        while ((!haveComplete || spent < extrapolatedStates) && k <= lastK) {
            useBounds(boundedAt(exempt, watched, static_cast<int32_t>(k)));
            intervalSets = start;
            head.limitStates(haveComplete ? extrapolatedStates - spent : 0);
            result = runSearch(head, true);
            spent += head.statesTaken();
            // A round cut short has partial sets; the last complete round is used instead.
            if (head.limitReached())
                break;
            complete = intervalSets;
            completeResult = result;
            haveComplete = true;
            if (valuesExactBelow(watched, static_cast<int32_t>(k))) {
                exact = true;
                break;
            }
            k *= 2;
        }
    } catch (...) {
        head.limitStates(0);
        useBounds(exempt);
        throw;
    }
    head.limitStates(0);
    // Restores the query's own constants, in the processes and the head as well as in the member.
    useBounds(exempt);
    if (exact)
        return result;
    // Makes checkQuery() answer with a "maybe" verdict. The values are those of the last complete
    // round, or of the first search if no round was run.
    valueSearchApproximate = true;
    if (haveComplete) {
        intervalSets = std::move(complete);
        result = completeResult;
    }
    result.traceEnd = -1; // a trace of an approximate answer shows nothing
    return result;
}

// Runs one search from the initial state through the given head and reports whether its sink
// received a state. The head gets its keys before prepare() and the initial state last, and it is
// cleared on both the normal and the failing way out.
CheckResult ModelChecker::runSearch(pipeline::Connectable& headComponent, bool exhaustive)
{
    auto* head = &headComponent;
    auto* input = dynamic_cast<pipeline::Sink<Successor>*>(head);
    auto* output = dynamic_cast<pipeline::Generator<Successor>*>(head);
    if (input == nullptr || output == nullptr)
        throw Bug("No search head");

    std::unique_ptr<StopSink> sink;
    // Kinds 0 and 1 settle for a StopSink; kind 2 uses the sink that looks for the least cost.
    if (options.traceKind <= 1)
        sink = std::make_unique<StopSink>(head, infimumCost);
    else if (options.traceKind == 2)
        sink = std::make_unique<MinCostSink>(head, infimumCost);
    else
        throw Bug("Cannot handle the requested trace type.");

    // Lets setStopFlag() reach the component while it works. It is reset on every way out after
    // the search, so that a later stop does not go to a component that is no longer running.
    runningComponent = head;
    if (job->telemetry)
        head->set(keys::TELEMETRY, job->telemetry.get());
    // The sink lives only as long as this call, so each run has to connect its own.
    output->connect(sink.get());
    head->set(keys::JOB, job.get());
    // A raw pointer into the vector: intervalSets must not be resized or replaced while the search
    // runs. checkValueQuery() assigns to it only between searches.
    head->set(keys::SUP_FEEDBACK, intervalSets.empty() ? nullptr : intervalSets.data());
    // The head receives bare pointers to the property and the strategy; these local shared
    // pointers keep both alive until the search has ended.
    std::shared_ptr<Expression> property = job->getProperty(0);
    head->set(keys::EXPRESSION, property.get());
    std::shared_ptr<StrategyInterface> strategy = getJobStrategy(job);
    head->set(keys::STRATEGY, strategy.get());
    if (options.traceKind != 0 && options.representation == 3)
        head->set(keys::CHECKTRACE, nullptr);
    head->prepare();

    Successor initial;
    try {
        // Ours until the search takes it.
        HeldState start(system->getInitialState());
        // Only the zone is taken from the job's start state; the discrete part remains that of the
        // System's initial state.
        if (job->startState)
            start->zone = job->startState->zone;
        // The root of the trace has no transition and no predecessor, hence null and -1. States
        // found later lead back to this slot.
        start->storeSlot = traceStore ? traceStore->add(nullptr, -1) : -1;
        initial.state = start.release();
        input->put(&initial);
    } catch (...) {
        head->clear();
        runningComponent = nullptr;
        throw;
    }
    head->clear();
    runningComponent = nullptr;

    // Anything but the sink's own find ended the search early: that is
    // never a verdict, whatever the kind.
    auto* reach = dynamic_cast<ReachabilityFilter*>(head);
    const bool stoppedElsewhere = reach != nullptr && reach->isStopped() && sink->state == nullptr;
    if (stopReason != nullptr || stoppedElsewhere)
        throw InterruptedException(stopReason != nullptr ? stopReason : "Search stopped");

    CheckResult result;
    if (sink->state != nullptr) {
        result.satisfied = true;
        result.traceEnd = sink->state->storeSlot;
    } else {
        // Nothing reached the sink. For an exhaustive query that is the regular end, with the
        // answer in intervalSets, and counts as success; for kinds 0 and 1 it means that no
        // matching state exists in the searched graph.
        result.satisfied = exhaustive;
    }
    return result;
}

// ---- Liveness and leads-to drivers -------------------------------------------

CheckResult ModelChecker::checkLiveness()
{
    // The checker is made for this one query and owned by it, unlike the search head, which set-up
    // prepares.
    std::unique_ptr<pipeline::Connectable> checker(registry.create(livenessCheckerName));
    if (!checker)
        throw LogicError("$Property_kind_not_supported_yet");
    return runCycleCheck(std::move(checker), true);
}

CheckResult ModelChecker::checkLeadsTo()
{
    // The leads-to checker is nested around the search head, so it needs the one setup() made. It
    // is not handed the property expression by runCycleCheck().
    if (!pipelineHead)
        throw Bug("No search head");
    std::unique_ptr<pipeline::Connectable> checker(registry.createNested(leadsToCheckerName, pipelineHead.get()));
    if (!checker)
        throw LogicError("$Property_kind_not_supported_yet");
    return runCycleCheck(std::move(checker), false);
}

// Counterpart of runSearch() for checkers that turn successors into traces with a loop. It takes
// over the checker, configures and runs it, and destroys it before reporting.
CheckResult ModelChecker::runCycleCheck(std::unique_ptr<pipeline::Connectable> checker, bool giveExpression)
{
    auto* input = dynamic_cast<pipeline::Sink<Successor>*>(checker.get());
    auto* output = dynamic_cast<pipeline::Generator<trace_t>*>(checker.get());
    if (input == nullptr || output == nullptr)
        throw Bug("The cycle-detecting checker is not a filter of successors to traces");

    TraceStopSink sink(checker.get());
    Successor initial;
    // Tells the handler who owns the initial state. Until put() is called it belongs to this
    // method and has to be recycled on failure; from the call on it is the checker's, even if
    // put() throws, and recycling it here would return it twice.
    bool handedOver = false;
    try {
        initial.state = system->getInitialState();
        if (job->startState)
            initial.state->zone = job->startState->zone;
        initial.state->storeSlot = traceStore ? traceStore->add(nullptr, -1) : -1;
        if (job->telemetry)
            checker->set(keys::TELEMETRY, job->telemetry.get());
        configureSearch(*checker);
        std::shared_ptr<StrategyInterface> strategy = getJobStrategy(job);
        checker->set(keys::STRATEGY, strategy.get());
        output->connect(&sink);
        checker->set(keys::JOB, job.get());
        std::shared_ptr<Expression> property;
        if (giveExpression) {
            property = job->getProperty(0);
            checker->set(keys::EXPRESSION, property.get());
        }
        runningComponent = checker.get();
        checker->prepare();
        handedOver = true;
        input->put(&initial);
    } catch (...) {
        runningComponent = nullptr;
        if (!handedOver && initial.state != nullptr)
            initial.state->recycle();
        checker->clear();
        throw;
    }
    runningComponent = nullptr;
    checker->clear();
    // The checker goes before anything reads the job's telemetry again:
    // its providers leave the collector with it.
    checker.reset();

    // An interrupted check found nothing it could stand by: never a verdict.
    if (stopReason != nullptr)
        throw InterruptedException("%s", stopReason);

    CheckResult result;
    // Satisfied here means that the checker found a trace. For kinds 3 and 4 that is a
    // counterexample, and checkQuery() turns it into a negative verdict.
    result.satisfied = sink.stopped;
    // The pair holds the slot of the trace's last state and the slot where its loop starts.
    result.traceEnd = sink.trace.first;
    result.loopStart = sink.trace.second;
    return result;
}

CheckResult ModelChecker::check()
{
    const int32_t k = job->property.kind;
    // Strategies are stored by the game checker above the engine, which is
    // not in the program yet: a query under or imitating a strategy that no
    // check stored cannot be answered.
    const auto stored = [this](const VRIX::property_t* p) { return strategies.count(p->name) > 0; };
    const VRIX::property_t& property = job->property;
    // Tested before the dispatch, so that a missing strategy is reported whatever the kind of
    // query. An empty list of subjections passes.
    if (!std::all_of(property.subjections.begin(), property.subjections.end(), stored) ||
        (property.imitation != nullptr && !stored(property.imitation)))
        throw LogicError("$Property_kind_not_supported_yet");
    if (options.exploration == 1) {
        if (k != 0 && k != 1)
            throw LogicError("Randomized exploration is supported only for A[] and E<> queries.");
        return checkRandomized();
    }
    switch (k) {
    case 0:
    case 1: return checkReachability(false);
    case 40:
    case 41:
    case 42: return checkReachability(true);
    case 5:
    case 6:
    case 7:
    case 8: return checkProbability();
    case 2:
    case 3: return checkLiveness();
    case 4: return checkLeadsTo();
    case 9: return checkProbabilityComparison();
    case 10: return checkExpectedValue();
    case 11:
    case 12: return checkSimulation();
    case 13: return checkMitlProbability();
    case 44: throw LogicError("$Property_kind_not_supported_yet");
    default:
        // The game kinds (14 to 39) and 45 have their drivers in the
        // checkers above the engine, which are not in the program yet.
        if ((k >= 14 && k <= 39) || k == 45)
            throw LogicError("$Property_kind_not_supported_yet");
        throw Bug("Unsupported property type.");
    }
}

// ---- Query check and verdict ----------------------------------------------------

namespace {

// Encoded clock bound as a value.
int32_t boundValue(int32_t b) { return b >> 1; }

// A bounds query's clock set (regions, FeedbackSet) in the interval form
// of bounds.
void printRegionIntervals(std::ostream& os, const IntervalSet& set)
{
    for (size_t i = 0; i < set.size(); ++i) {
        if (i > 0)
            os << ",";
        printBoundInterval(os, FeedbackSet::lowerBoundOf(set[i].low), FeedbackSet::upperBoundOf(set[i].high));
    }
}

bool isClockEntry(const AbstractJob& job, size_t entry) { return job.getFormula(entry).get_type().is(VRIX::CLOCK); }

} // namespace

void ModelChecker::writeValueTexts(int32_t kind)
{
    // Builds two texts side by side: the bare values on one line and a line of detail per
    // expression. resultValues is set in each case, but resultText only for kind 42 or for two or
    // more expressions; a single sup or inf leaves it empty.
    std::ostringstream values;
    std::ostringstream detail;
    const size_t n = intervalSets.size();
    for (size_t i = 0; i < n; ++i) {
        const FeedbackSet& set = intervalSets[i];
        const bool clock = isClockEntry(*job, i + 1);
        const std::string name = job->getFormula(i + 1).str();
        if (i > 0) {
            values << (kind == 42 ? "; " : ", ");
            detail << "\n";
        }
        if (kind == 42) {
            detail << name << ": ";
            if (clock)
                printRegionIntervals(detail, set);
            else
                printIntIntervals(detail, set);
            // An empty set adds no value but keeps its separator and its "name: " line, so
            // positions still match the expressions.
            if (!set.empty()) {
                if (clock)
                    printBoundInterval(values, FeedbackSet::lowerBoundOf(set.lowest()),
                                       FeedbackSet::upperBoundOf(set.highest()));
                else
                    printIntInterval(values, set.lowest(), set.highest());
            }
            continue;
        }
        if (set.empty()) {
            values << "???";
            detail << name << " ???";
            continue;
        }
        // The supremum (kind 40) is kept as the set's lowest element and the infimum (kind 41) as
        // its highest.
        const int32_t b = kind == 40 ? set.lowest() : set.highest();
        if (clock) {
            if (!set.changed) {
                values << "???";
                detail << name << " ???";
            } else if (kind == 40 && b == infinityBound) {
                values << "∞";
                detail << name << " < ∞";
            } else {
                // The value line drops strictness, the detail keeps it. An end of 11 decodes to 5
                // and weak, giving "x <= 5" for kind 40 and "x >= 5" for kind 41; 10 gives 5 with
                // "<" or ">".
                values << boundValue(b);
                const bool weak = (b & 1) != 0;
                detail << name << (kind == 40 ? (weak ? " <= " : " < ") : (weak ? " >= " : " > ")) << boundValue(b);
            }
        } else {
            values << b;
            detail << name << (kind == 40 ? " <= " : " >= ") << b;
        }
    }
    resultValues = values.str();
    if (kind == 42)
        resultText = "bounds: " + resultValues + ":\n" + detail.str();
    else if (n >= 2)
        resultText = std::string(kind == 40 ? "sup: " : "inf: ") + resultValues + ":\n" + detail.str();
}

void ModelChecker::giveTraces(int32_t end, int32_t loop)
{
    // An end of -1 says that the search has no trace to show.
    if (end == -1 || !traceStore)
        return;
    job->setTraces(traceStore->getTrace(end), traceStore->createTrace(end, loop));
}

// Checks one query from set-up to verdict. Errors inside the main try block become messages in the
// document and status 6, so one bad query does not end the session; an interruption passes on to
// the caller.
void ModelChecker::checkQuery(const ExtrapolationInfo& given, const std::shared_ptr<AbstractJob>& newJob)
{
    // After a failed set-up there is no System to reset: set-up compiles
    // the model again.
    const AheadPreparation prepared = ahead;
    // Taken over once and cleared at once, so that a later query cannot pick up this preparation,
    // even if this one fails early.
    ahead = {};
    if (system)
        resetSystem();
    const std::optional<std::string> name = newJob->getDeclaredName();
    // An older strategy of the same name goes before the check, so a query that fails leaves none
    // behind under its name.
    if (name && !name->empty()) {
        options.generateStrategy = 2;
        strategies.erase(*name);
    }
    // Raised before the try block and before the job is taken on, so this error reaches the caller
    // of run() instead of becoming status 6.
    if (system && !newJob->isStatisticalKind()) {
        if (system->clockGuardOnUrgentEdge)
            throw LogicError("$Clock_guards_are_not_allowed_on_urgent_edges");
    }
    job = newJob;
    job->setStatus(1);

    int32_t verdict = -1;
    auto onError = [&](const VRIX::position_t& position, const std::string& message, const std::string& context) {
        addDocumentError(document, position, message, context);
        job->setStatus(6);
    };
    try {
        const bool deadlock = !job->property.formula.empty() && job->property.formula.contains_deadlock();
        if (deadlock)
            propertyKind = -1;
        intervalSets.clear();
        resultText.clear();
        resultValues.clear();
        const int32_t k = job->property.kind;
        // LU extrapolation is allowed only for kinds 0 and 1, and not if the formula asks about
        // deadlocks.
        setup(given, (k == 0 || k == 1) && !deadlock);
        // setup() writes the job's own kind into propertyKind, so the value for deadlock queries
        // has to be set after it.
        if (deadlock)
            propertyKind = -1;
        // The entries run() made stay when set-up changed nothing they
        // were compiled against.
        const bool preparedAhead = prepared.job == job.get() && prepared.compilation == compilations && k >= 0 &&
                                   k <= 4 && !deadlock && system->getVariables().size() == prepared.variables &&
                                   system->getDynamicProcesses().empty() && system->dynamicTemplates.empty();
        // If run() prepared the job with 12 variables and set-up then added "#dist", the count is
        // 13 and the job is prepared again.
        if (!preparedAhead)
            prepareJob(job);

        // An under-approximation may miss behaviour, an over-approximation may add some. Either
        // one alone still leaves one direction of the verdict firm; both together leave neither,
        // and that is when refuse is set. A randomised search counts as under in every case.
        const bool under = options.representation == 2 || options.exploration == 1;
        const bool randomized = options.exploration == 1;
        const uint8_t x = options.extrapolation;
        bool over = false;
        bool refuse = false;
        // With differences and non-zero assignments a regular search is treated as
        // over-approximating whatever the extrapolation. With differences alone only an explicit 3
        // or 4 is; without them, only an explicit LU for a query that does not allow it.
        if (hasDifferenceConstraints && hasClockAssignments) {
            if (!randomized) {
                over = true;
                refuse = under;
            } else if (x == 3 || x == 4) {
                over = refuse = true;
            }
        } else if (hasDifferenceConstraints) {
            if (x == 3 || x == 4) {
                over = true;
                refuse = under;
            }
        } else if (x == 4 && !allowLU) {
            over = true;
            refuse = under;
        }
        if (refuse)
            job->fail("$Cannot_use_under-approximation_for_system_with_expressions_over_clock_differences_and_non-"
                      "zero_assignments_to_clocks");
        const bool approx = over || (options.representation == 3 && !traceStore);

        const CheckResult r = check();
        // A trace found in an over-approximation may not exist in the model, so it is not shown.
        if (r.traceEnd != -1 && !over)
            giveTraces(r.traceEnd, r.loopStart);

        const bool maybe = approx || system->stopwatchesUsed || valueSearchApproximate;
        // A find becomes doubtful when behaviour may have been added. A search that found nothing
        // is not affected by that, since it covered at least the real behaviour; there only under
        // matters, as seen below.
        const int situation = !r.satisfied ? 2 : maybe ? 1 : 0; // 0 E, 1 A, 2 N
        switch (k) {
        case 0:
        case 3:
        case 4:
        // For these kinds a find refutes the property: a firm find gives 3 (unsatisfied), a
        // doubtful one 5. Finding nothing gives 2 (satisfied), or 4 if part of the behaviour may
        // have been skipped. The other kinds mirror this, with a find giving 2 or 4.
        case 44: verdict = situation == 0 ? 3 : situation == 1 ? 5 : (under ? 4 : 2); break;
        case 40:
        case 41:
        case 42:
            verdict = situation == 0 ? 2 : situation == 1 ? 4 : (under ? 5 : 3);
            writeValueTexts(k);
            break;
        case 5:
        case 6:
        case 7:
        case 8:
        case 13:
            verdict = situation == 0 ? 2 : situation == 1 ? 4 : (under ? 5 : 3);
            writeProbabilityText(k, r.satisfied);
            break;
        default: verdict = situation == 0 ? 2 : situation == 1 ? 4 : (under ? 5 : 3); break;
        }
        job->setStatus(verdict);
    } catch (const CannotEvaluateExpression& e) {
        onError(toPosition(e.getPosition()), e.what(), e.getDetail());
    } catch (const CompileError& e) {
        onError(toPosition(e.getPosition()), e.what(), {});
    } catch (const InitialStateUndefinedException& e) {
        // A simulation's initial state outside an invariant: at the invariant.
        onError(toPosition(e.getPosition()), e.what(), e.getText());
    } catch (const std::logic_error& e) {
        onError(VRIX::position_t::unknown(), e.what(), {});
    } catch (const InterruptedException&) {
        // Stands ahead of the general handler, so that an interrupted query is not turned into an
        // error of the model.
        throw;
    } catch (const KavrelException& e) {
        // A model condition met mid-search (a successor that cannot be
        // computed, a clock constraint the extrapolation cannot handle)
        // fails this query only.
        onError(VRIX::position_t::unknown(), e.what(), {});
    }
    // Stored for satisfied and maybe satisfied results only. The name is free at this point,
    // because any earlier entry was erased at the start.
    if ((verdict == 2 || verdict == 4) && name && !name->empty())
        strategies.emplace(*name, getStrategy());
}

// ---- Running a job ----------------------------------------------------------------

void ModelChecker::initialise()
{
    // Sets up without a job and without query constants. Errors that carry a position go to the
    // document and leave no System; other errors pass to the caller.
    ExtrapolationInfo empty;
    try {
        setup(ExtrapolationInfo(empty), true);
    } catch (const CannotEvaluateExpression& e) {
        addDocumentError(document, toPosition(e.getPosition()), e.what(), e.getDetail());
    } catch (const CompileError& e) {
        addDocumentError(document, toPosition(e.getPosition()), e.what(), {});
    }
}

void ModelChecker::run(const std::shared_ptr<AbstractJob>& newJob, std::ostream& testOutput)
{
    // A stop request applies to one run; the reason of the previous one would otherwise interrupt
    // this query as soon as its search returned.
    stopReason = nullptr;
    if (!system) {
        // A failed set-up left no compiled model: compile it again before
        // the query is prepared, failing this query if that fails.
        try {
            initialise();
        } catch (const std::logic_error& e) {
            addDocumentError(document, VRIX::position_t::unknown(), e.what(), {});
        }
        if (!system) {
            newJob->setStatus(6);
            return;
        }
    }
    ExtrapolationInfo clockBounds;
    // Compiles the job's expressions ahead of set-up, because the clock constants they contain are
    // input to it: they reach setup() as the bounds to merge.
    try {
        prepareJob(newJob);
        for (size_t i = 0; i < newJob->propertyCount(); ++i) {
            const std::shared_ptr<Expression> e = newJob->getProperty(i);
            if (e)
                e->accept(clockBounds);
        }
        // Records what the preparation was made against: the job, the compilation and the number
        // of variables. checkQuery() compares all three.
        ahead = {newJob.get(), compilations, system->getVariables().size()};
    } catch (const CompileError&) {
        // checkQuery prepares the job again and answers the same error as
        // the query's, placed where the compiler found it.
    }
    // A set-up that failed for this query (a trace option the model cannot
    // serve, a search order without its criterion) dropped the compiled
    // model; the model itself is sound, and the simulation requests between
    // queries need it.
    const auto recompile = [this] {
        if (system)
            return;
        try {
            compileModel();
        } catch (const std::exception&) {
            // A failure here is swallowed, as the query already has its outcome. The System stays
            // absent and the next run tries again.
            resetAfterFailure();
        }
    };
    try {
        checkQuery(clockBounds, newJob);
    } catch (...) {
        recompile();
        throw;
    }
    recompile();
    // Test mode is on when testAlpha is positive; the same number is the significance level of the
    // statistical tests.
    if (options.testAlpha > 0)
        testExpectation(newJob, testOutput);
}

void ModelChecker::setStopFlag(const char* reason)
{
    // The pointer is stored, not the text, so the string has to outlive the query. It is kept even
    // if no component is running yet: the drivers look at it after the search and then refuse a
    // verdict.
    stopReason = reason;
    if (runningComponent != nullptr)
        runningComponent->set(keys::STOP, const_cast<char*>(reason));
}

std::shared_ptr<Path> ModelChecker::selectSuccessor(const SymbolicState& initial, Trace& trace,
                                                    const std::shared_ptr<Expression>& goal)
{
    return generateSymbolicTrace(registry, initial, trace, goal);
}

// ---- Interval printers --------------------------------------------------------------

std::ostream& printBoundInterval(std::ostream& os, int32_t low, int32_t high)
{
    // Prints encoded bounds, a set low bit meaning a closed end: 7 and 12 print as "[3,6)", and
    // two equal ends as a single value. The unbounded upper end is caught before decoding.
    if (low == high)
        return os << (low >> 1);
    os << ((low & 1) != 0 ? "[" : "(") << (low >> 1) << ",";
    if (high == infinityBound)
        return os << "∞)";
    return os << (high >> 1) << ((high & 1) != 0 ? "]" : ")");
}

std::ostream& printIntInterval(std::ostream& os, int32_t low, int32_t high)
{
    if (low == high)
        return os << low;
    return os << "[" << low << "," << high << "]";
}

std::ostream& printBoundIntervals(std::ostream& os, const IntervalSet& set)
{
    for (size_t i = 0; i < set.size(); ++i) {
        if (i > 0)
            os << ",";
        printBoundInterval(os, set[i].low, set[i].high);
    }
    return os;
}

std::ostream& printIntIntervals(std::ostream& os, const IntervalSet& set)
{
    for (size_t i = 0; i < set.size(); ++i) {
        if (i > 0)
            os << ",";
        printIntInterval(os, set[i].low, set[i].high);
    }
    return os;
}

// ---- Expectations --------------------------------------------------------------------

const char* statusName(int32_t status) noexcept
{
    // The position in the table is the status number that checkQuery() sets, so the order must not
    // change.
    static const char* const names[] = {"waiting",         "running",           "satisfied", "unsatisfied",
                                        "maybe satisfied", "maybe unsatisfied", "error"};
    return status >= 0 && status <= 6 ? names[status] : "unknown";
}

void printStatusMismatch(std::ostream& os, int32_t expected, int32_t actual)
{
    os << " -- Test failed: expected \"" << statusName(expected) << "\", got \"" << statusName(actual) << "\".\n";
}

void printValueMismatch(std::ostream& os, double expected, const AbstractJob::Estimate& estimate)
{
    os << " -- Test failed: expected " << expected << ", got ";
    // A point estimate has equal ends. Otherwise the interval is printed with its confidence: an
    // alpha of 0.05 gives "95% CI".
    if (estimate.low == estimate.high)
        os << "≈ " << estimate.low;
    else
        os << "[" << estimate.low << ", " << estimate.high << "] (" << (1 - estimate.alpha) * 100 << "% CI)";
    os << ".\n";
}

// Compares a finished job with the expectation stored in the model and prints one line. The result
// is true in every case, so a failed test shows only in the output. Kinds outside -1 to 45 print
// nothing.
bool ModelChecker::testExpectation(const std::shared_ptr<AbstractJob>& tested, std::ostream& os)
{
    const int32_t k = tested->property.kind;
    const int32_t s = tested->status;
    const VRIX::property_expectation_t* x = tested->property.expectation.get();
    const char* passed = " -- Test passed.\n";
    if (k < -1 || k > 45)
        return true;
    switch (k) {
    case 5:
    case 6:
    case 9:
    case 34:
    case 35:
    case 36:
    case 37:
    case 43: os << " -- Test inconclusive: checks are not implemented.\n"; return true;
    case 7:
    case 8:
    case 10:
    case 12:
    case 13: {
        if (x == nullptr) {
            os << " -- Test inconclusive: no expectation.\n";
            return true;
        }
        // A failed query can still pass if the model expects an error. With a numeric expectation
        // it cannot, and is reported below as a mismatch with "satisfied".
        if (s == 6 && !x->is_numeric) {
            if (x->status == 6)
                os << passed;
            else
                printStatusMismatch(os, x->status, 6);
            return true;
        }
        if (!x->is_numeric) {
            os << " -- Test inconclusive: result is qualitative, but expectation is not.\n";
            return true;
        }
        if (s == 6) {
            printStatusMismatch(os, 2, 6);
            return true;
        }
        bool pass = false;
        if (k == 10) {
            const std::vector<double>& v = tested->values;
            // The t-test needs at least two values to estimate a spread. A single value has to
            // equal the expectation exactly, and no values at all fail.
            if (v.size() > 1)
                pass = oneSampleTTestPValue(v, x->number) > options.testAlpha;
            else if (v.size() == 1)
                pass = v[0] == x->number;
        } else {
            const TrialCounts counts{static_cast<uint64_t>(tested->runsDone),
                                     static_cast<uint64_t>(tested->runsAccepted)};
            // Passes unless the runs contradict the expected probability: at testAlpha 0.01 a
            // p-value of 0.2 passes and 0.005 fails. A larger testAlpha makes the test stricter.
            pass = binomialTestPValue(counts, x->number) > options.testAlpha;
        }
        if (pass)
            os << passed;
        else
            printValueMismatch(os, x->number, tested->interval);
        return true;
    }
    default: break;
    }
    if (x == nullptr) {
        os << " -- Test inconclusive: no expectation.\n";
        return true;
    }
    if (x->is_numeric) {
        os << " -- Test inconclusive: result is quantitative, but expectation is not.\n";
        return true;
    }
    const int32_t t = x->status;
    // An expected "maybe" also accepts the firm verdict of the same direction, so 4 passes with 2
    // or 4. The reverse does not hold: expecting 2 and getting 4 fails.
    const bool pass = (t == 2 && s == 2) || (t == 3 && s == 3) || (t == 4 && (s == 2 || s == 4)) ||
                      (t == 5 && (s == 3 || s == 5)) || (t == 6 && s == 6);
    if (pass)
        os << passed;
    else
        printStatusMismatch(os, t, s);
    return true;
}
