/*
 * Runs a reachability search as a loop of pipeline stages around a passed-waiting list. prepare
 * chains the stages, and put feeds the initial state in at the delay stage, then takes states from
 * the list one by one and sends each through the chain, whose end is the list again. What the list
 * lets out goes to a terminal stage: the query filter, or one of three collectors that narrow or
 * fill the job's feedback sets. Stages signal a find through set with the stop key, which put
 * looks at after each state it has pushed. Wiring must come first, as put asserts that prepare has
 * run.
 */
#include "engine/reachability_filter.h"

#include <cassert>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <typeinfo>

#include "base/exceptions.h"
#include "engine/component_registry.h"
#include "engine/copy_filters.h"
#include "engine/delay_filter.h"
#include "engine/extrapolation.h"
#include "engine/job.h"
#include "engine/passed_waiting_list.h"
#include "engine/query_filter.h"
#include "engine/pipeline/keys.h"
#include "engine/successor_filter.h"
#include "engine/symbolic_trace.h"
#include "engine/trace.h"
#include "engine/trace_store.h"
#include "engine/transition_filter.h"
#include "system/clock_bounds.h"
#include "system/expression.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/system_clock_accessor.h"

namespace keys = pipeline::keys;

namespace {

// Only the variable's presence counts, so an empty value switches the dump on as well.
bool dumpingStates() { return std::getenv("KAVREL_DUMP_STATE") != nullptr; }

} // namespace

// ---- Collectors -------------------------------------------------------------

void ReachabilitySup::set(const char* key, void* value)
{
    if (key == keys::SUP_FEEDBACK) {
        feedback = static_cast<FeedbackSet*>(value);
    } else if (key == keys::JOB) {
        auto* j = static_cast<AbstractJob*>(value);
        job = j == nullptr ? nullptr : j->shared_from_this();
    }
}

// Property 0 is the condition and properties 1 to n - 1 each pair with the feedback set of the
// same index, so three properties give two sets. Without feedback the count is 0 and the
// collectors' loops do nothing. The job must be set.
size_t ReachabilitySup::sets() const noexcept
{
    const size_t n = job->propertyCount();
    return feedback == nullptr || n == 0 ? 0 : n - 1;
}

// Tests property 0. On true the caller still holds the state, possibly with a zone narrowed by the
// evaluation; on false or an exception the state is already recycled and must not be touched
// again.
bool ReachabilitySup::condition(SymbolicState& state)
{
    try {
        SymbolicEvalContext context(state);
        if (job->properties[0].expression->evaluate(context) != 0)
            return true;
    } catch (...) {
        state.recycle();
        throw;
    }
    state.recycle();
    return false;
}

// Evaluates property i for a state that met the condition. The state is recycled only when this
// throws, so callers need no cleanup of their own.
int32_t ReachabilitySup::value(SymbolicState& state, size_t i)
{
    try {
        SymbolicEvalContext context(state);
        return job->properties[i].expression->evaluate(context);
    } catch (...) {
        state.recycle();
        throw;
    }
}

// Ends the search's work on a state: it goes downstream only once every set has shrunk to one
// value, and is recycled otherwise. With no sets the loop is empty and the state passes at once.
bool ReachabilitySup::passWhenSingle(Successor* item)
{
    for (size_t i = 1; i <= sets(); ++i)
        if (!setOf(i).isSingleValue()) {
            item->state->recycle();
            return false;
        }
    return next->put(item);
}

bool ReachabilitySup::put(Successor* item)
{
    assert(item != nullptr && job != nullptr && next != nullptr);
    SymbolicState& state = *item->state;
    if (!condition(state))
        return false;
    for (size_t i = 1; i <= sets(); ++i) {
        const int32_t v = value(state, i);
        FeedbackSet& s = setOf(i);
        // A value at or above the low end raises that end to it: in a set from 0 to 10, a value of
        // 4 leaves 4 to 10, a later 3 changes nothing, and 10 leaves a single value. An equal
        // value still marks the set as changed, which records that the value was attained.
        if (!s.empty() && v >= s.lowest()) {
            s.intersect(v, s.highest());
            s.changed = true;
        }
    }
    return passWhenSingle(item);
}

bool ReachabilityInf::put(Successor* item)
{
    assert(item != nullptr && job != nullptr && next != nullptr);
    SymbolicState& state = *item->state;
    if (!condition(state))
        return false;
    for (size_t i = 1; i <= sets(); ++i) {
        const int32_t v = value(state, i);
        FeedbackSet& s = setOf(i);
        if (s.empty() || v < 0) // a negative bound: an empty zone
            continue;
        if (dynamic_cast<ClockInfExpr*>(job->properties[i].expression.get()) != nullptr) {
            // A clock's lower bounds are 2l + 1 for "x >= l" and 2l for
            // "x > l", so two bounds at the same l compare the wrong way
            // round: "x >= l" is the lower infimum. Comparing with the
            // strictness bit flipped puts them in order, and "x > 0" below
            // the set's start. "x >= 0" is the least there is and settles
            // the set; below it the low end stays apart from the value.
            if (!s.changed || (v ^ 1) < (s.highest() ^ 1)) {
                // Keeping the low end at most v - 1 stops the set from looking single, and so from
                // letting a state through, before the least bound is found.
                s.assignSingle(v == 1 ? 1 : std::min(s.lowest(), v - 1), v);
                s.changed = true;
            }
        } else if (v <= s.highest()) {
            s.intersect(s.lowest(), v);
            s.changed = true;
        }
    }
    return passWhenSingle(item);
}

// Collects ranges from every state that meets the condition and passes none on, so it does not
// need a next stage and never causes a stop itself. Each state ends here, recycled on every path.
bool ReachabilityBounds::put(Successor* item)
{
    assert(item != nullptr && job != nullptr);
    SymbolicState& state = *item->state;
    if (!condition(state))
        return false;
    for (size_t i = 1; i <= sets(); ++i) {
        Expression* e = job->properties[i].expression.get();
        if (auto* clockBounds = dynamic_cast<ClockBoundsExpr*>(e)) {
            std::pair<int32_t, int32_t> range;
            try {
                SymbolicEvalContext context(state);
                range = clockBounds->get_bounds(context);
            } catch (...) {
                state.recycle();
                throw;
            }
            const int32_t low = FeedbackSet::lowRegion(range.first), high = FeedbackSet::highRegion(range.second);
            // A lower bound of INT32_MIN or a range whose ends cross after the conversion to
            // regions adds nothing to the set.
            if (range.first != INT32_MIN && high >= low)
                setOf(i).insert(low, high);
        } else {
            const int32_t v = value(state, i);
            setOf(i).insert(v, v);
        }
    }
    state.recycle();
    return false;
}

// ---- ReachabilityFilter -----------------------------------------------------

template <class T>
T* ReachabilityFilter::make(const char* name)
{
    pipeline::Connectable* made = registry->create(name);
    add(made); // owned even when it is not of the stage's kind
    return dynamic_cast<T*>(made);
}

ReachabilityFilter::ReachabilityFilter(ComponentRegistry& registry) : registry(&registry)
{
    using SuccessorStage = pipeline::Filter<Successor, Successor>;
    progressFilter = make<pipeline::Filter<SymbolicState, SymbolicState>>("progress-filter");
    transitionFilter = make<pipeline::Filter<SymbolicState, Successor>>("transition-filter");
    // The states of the waiting list are handed over to them.
    if (progressFilter != nullptr)
        progressFilter->set(pipeline::keys::HANDOVER, nullptr);
    if (transitionFilter != nullptr)
        transitionFilter->set(pipeline::keys::HANDOVER, nullptr);
    copyFilter = make<SuccessorStage>("copy-filter");
    successorFilter = make<SuccessorStage>("successor-filter");
    distanceFilter = make<SuccessorStage>("distance-filter");
    sortingFilter = make<SuccessorStage>("sorting-filter");
    traceStoreFilter = make<SuccessorStage>("tracestore-filter");
    delayFilter = make<SuccessorStage>("delay-filter");
    canonizeFilter = make<SuccessorStage>("canonize-filter");
    symmetryFilter = make<SuccessorStage>("symmetry-filter");
    extrapolationFilter = make<SuccessorStage>("extrapolation-filter");
    passedWaitingList = make<PassedWaitingList>("passed-waiting-list");
    queryFilter = make<SuccessorStage>("query-filter");
    expansionFilter = make<pipeline::Filter<SymbolicState, Successor>>("expansion-filter");
    add(sup = new ReachabilitySup());
    add(inf = new ReachabilityInf());
    add(bounds = new ReachabilityBounds());
    // The cast goes sideways to a second interface of the sorting stage and gives null when that
    // stage is missing or does not observe.
    auto* observer = dynamic_cast<pipeline::ObservableFilter<SymbolicState>::Observer*>(sortingFilter);
    add(observable = new pipeline::ObservableFilter<SymbolicState>(observer));
}

// The job's kind picks the last stage: 40 the supremum, 41 the infimum, 42 the bounds, anything
// else the query filter, which may be null.
pipeline::Filter<Successor, Successor>* ReachabilityFilter::terminal() const noexcept
{
    if (isSup)
        return sup;
    if (isInf)
        return inf;
    if (isBounds)
        return bounds;
    return queryFilter;
}

// Connects the output end alone, so it can be repeated when the sink or the job changes after
// prepare. The list and the expansion stage share one target, so that stored and new states are
// judged alike. Needs a non-null passed-waiting list, which prepare has checked.
void ReachabilityFilter::wireOutput()
{
    pipeline::Filter<Successor, Successor>* last = terminal();
    if (last != nullptr)
        last->connect(next);
    pipeline::Sink<Successor>* out = last != nullptr ? static_cast<pipeline::Sink<Successor>*>(last) : next;
    passedWaitingList->connect(out);
    if (expansionFilter != nullptr)
        expansionFilter->connect(out);
}

void ReachabilityFilter::prepare()
{
    if (transitionFilter == nullptr)
        throw Bug("The reachability search needs a transition-filter");
    if (delayFilter == nullptr)
        throw Bug("The reachability search needs a delay-filter");
    if (passedWaitingList == nullptr)
        throw Bug("The reachability search needs a passed-waiting-list");

    pipeline::Sink<SymbolicState>* front = transitionFilter;
    if (progressFilter != nullptr) {
        progressFilter->connect(transitionFilter);
        front = progressFilter;
    }
    observable->connect(front);
    // States pass the observable only where a sorting stage exists; otherwise they go straight to
    // the front.
    head = sortingFilter != nullptr ? observable : front;

    pipeline::Generator<Successor>* last = transitionFilter;
    // Links a stage behind the last one and makes it the new end; null stages leave the chain
    // closed around them.
    auto append = [&last](pipeline::Filter<Successor, Successor>* stage) {
        if (stage == nullptr)
            return;
        last->connect(stage);
        last = stage;
    };
    append(copyFilter);
    append(successorFilter);
    // This flag and the tracing flag are read only here, so setting them after prepare has no
    // effect on the wiring until prepare runs again.
    if (targetOrder)
        append(distanceFilter);
    append(sortingFilter);
    if (tracing)
        append(traceStoreFilter);
    append(delayFilter);
    append(canonizeFilter);
    append(symmetryFilter);
    append(extrapolationFilter);
    last->connect(passedWaitingList);
    // The transition filter does the lazy copy itself where the copy and
    // successor stages are exactly the plain ones, one after the other.
    if (auto* transitions = dynamic_cast<TransitionFilter*>(transitionFilter)) {
        // The exact type is compared because a derived class could do more in its own put, which
        // fusing would bypass.
        auto* copy = copyFilter != nullptr && typeid(*copyFilter) == typeid(LazyCopyFilter)
                         ? static_cast<LazyCopyFilter*>(copyFilter)
                         : nullptr;
        auto* successors = successorFilter != nullptr && typeid(*successorFilter) == typeid(SuccessorFilter)
                               ? static_cast<SuccessorFilter*>(successorFilter)
                               : nullptr;
        if (copy != nullptr && successors != nullptr)
            transitions->fuseCopy(copy, successors);
        else
            transitions->fuseCopy(nullptr, nullptr);
    }
    // Delay, invariants and a local LU extrapolation in one step where only
    // the canonize stage, which passes successors on unchanged, sits between.
    if (auto* delay = dynamic_cast<DelayFilter*>(delayFilter)) {
        auto* lu = dynamic_cast<LULocalExtrapolationFilter*>(extrapolationFilter);
        const bool between =
            symmetryFilter != nullptr ||
            (canonizeFilter != nullptr && dynamic_cast<CanonizeZoneFilter*>(canonizeFilter) == nullptr);
        delay->fuseExtrapolation(between ? nullptr : lu);
        // The stages up to the store change zones alone: the store may take
        // the key hashes of the delay stage's prefetch.
        delay->handKeys(!between && (extrapolationFilter == nullptr ||
                                     dynamic_cast<ExtrapolationStage*>(extrapolationFilter) != nullptr));
    }

    // The output is wired before the members prepare themselves, so they already see their final
    // neighbours.
    wireOutput();
    pipeline::forwardPrepare(members);
    prepared = true;
}

void ReachabilityFilter::connect(pipeline::Sink<Successor>* sink)
{
    next = sink;
    if (prepared)
        wireOutput();
}

// Records what this stage needs and then forwards every key to the members, including those
// handled here.
void ReachabilityFilter::set(const char* key, void* value)
{
    if (key == keys::STOP) {
        stopped = true;
    } else if (key == keys::EXPRESSION) {
        auto* e = static_cast<Expression*>(value);
        expression = e == nullptr ? nullptr : e->shared_from_this();
    } else if (key == keys::REACHEDSTATE) {
        reachedState = static_cast<SymbolicState*>(value);
        if (reachedState != nullptr && dumpingStates()) {
            std::cerr << "Reached:\n";
            // The qualified call prints the discrete part only; the zone follows separately with
            // clock names.
            reachedState->DiscreteState::print(std::cerr) << '\n';
            SystemClockAccessor names(*reachedState->system, *reachedState);
            std::cerr << reachedState->zone.toConstraintString(names) << std::endl;
        }
    } else if (key == keys::MINCOST) {
        if (value != nullptr && dumpingStates())
            std::cerr << "cost=" << *static_cast<const int32_t*>(value) << std::endl;
    } else if (key == keys::SILENT) {
        silent = value != nullptr && *static_cast<const bool*>(value);
    } else if (key == keys::SYSTEM) {
        auto* s = static_cast<System*>(value);
        system = s == nullptr ? nullptr : s->shared_from_this();
    } else if (key == keys::CHECKTRACE) {
        checkingTrace = true;
    } else if (key == keys::TRACESTORE) {
        traceStore = static_cast<TraceStore*>(value);
        tracing = traceStore != nullptr;
    } else if (key == keys::TARGET_ORDER) {
        targetOrder = true;
    } else if (key == keys::JOB) {
        auto* j = static_cast<AbstractJob*>(value);
        job = j == nullptr ? nullptr : j->shared_from_this();
        // Without a job the kind is -1, so all three flags fall and the query filter becomes
        // terminal.
        const int32_t kind = job == nullptr ? -1 : job->property.kind;
        isSup = kind == 40;
        isInf = kind == 41;
        isBounds = kind == 42;
        if (prepared)
            wireOutput();
    } else if (key == keys::STRATEGY) {
        auto* strategy = static_cast<StrategyInterface*>(value);
        // Setting the same strategy again keeps the list, so a later put can start from the states
        // stored by an earlier query.
        if (strategy != lastStrategy) {
            lastStrategy = strategy;
            if (passedWaitingList != nullptr)
                passedWaitingList->reset();
        }
    }
    pipeline::forwardSet(members, key, value);
}

// Sends a stored state to the output without the successor chain, as it was explored before. The
// fallback wraps it in a successor with no edges that lives only for the call; with nowhere to go,
// the state is recycled.
void ReachabilityFilter::expandStored(SymbolicState* state)
{
    if (expansionFilter != nullptr) {
        expansionFilter->put(state);
        return;
    }
    Successor item{state, EdgeVector(), nullptr};
    pipeline::Filter<Successor, Successor>* last = terminal();
    if (last != nullptr)
        last->put(&item);
    else if (next != nullptr)
        next->put(&item);
    else
        state->recycle();
}

// Reads the flag again after checkTrace, which may clear it and let the search go on.
bool ReachabilityFilter::stopHere()
{
    if (!stopped)
        return false;
    if (checkingTrace)
        checkTrace();
    return stopped;
}

// Runs one search: stored states first, then the initial state, then the waiting list until it is
// empty, a stop holds or the limit is reached. It returns true in each case, so the outcome has to
// be read from the sink and the members.
bool ReachabilityFilter::put(Successor* initial)
{
    assert(initial != nullptr && initial->state != nullptr && system != nullptr && prepared);
    stopped = false;
    stoppedAtLimit = false;
    taken = 0;
    // The initial state is ours until the delay filter takes it.
    HeldState start(initial->state);

    // States kept from an earlier query come first.
    if (auto stored = passedWaitingList->enumerate()) {
        SymbolicStateReference* reference = nullptr;
        while (stored->get(&reference)) {
            SymbolicState* state = system->allocateState();
            try {
                reference->load(*state);
            } catch (...) {
                state->recycle();
                throw;
            }
            reference->release(false);
            expandStored(state);
            if (stopHere())
                return true;
        }
    }

    initial->state->mark = 1;
    // Released before the call because the delay stage owns the state from there on; keeping the
    // hold would give it back twice.
    start.release();
    delayFilter->put(initial);
    // The initial state may already settle the query, before anything is taken from the list.
    if (stopHere())
        return true;
    SymbolicStateReference* reference = nullptr;
    while (passedWaitingList->get(&reference)) {
        SymbolicState* state = system->allocateState();
        try {
            reference->load(*state);
        } catch (...) {
            state->recycle();
            throw;
        }
        // The mark has to be read before head->put, which gives the state away.
        reference->release(state->mark == 0);
        head->put(state);
        if (stopHere())
            break;
        // A limit of 3 ends the search after the third state is expanded, and 0 does not limit it,
        // as the count starts at 1. A stop on the last allowed state breaks out earlier and is not
        // reported as the limit.
        if (++taken == stateLimit) {
            stoppedAtLimit = true;
            break;
        }
    }
    return true;
}

// Replays the trace to the reached state from a fresh initial state. If no path results and some
// states were retracted, the list is corrected and the stop is withdrawn; in other cases the stop
// stands. The fresh state is recycled on both ways out.
void ReachabilityFilter::checkTrace()
{
    if (reachedState == nullptr || traceStore == nullptr)
        return;
    SymbolicState* start = system->getInitialState();
    try {
        std::shared_ptr<Trace> trace = traceStore->getTrace(reachedState->storeSlot);
        PathList retracted;
        PathList reopened;
        const std::shared_ptr<Path> found =
            generateSymbolicTrace(*registry, *start, *trace, expression, &retracted, &reopened);
        if (found == nullptr && !retracted.empty()) {
            passedWaitingList->replaceState(reachedState);
            for (const std::shared_ptr<Path>& p : retracted)
                passedWaitingList->removeState(p->state);
            for (const std::shared_ptr<Path>& p : reopened)
                passedWaitingList->replaceState(p->state);
            stopped = false;
            // Forgotten before the sink is reset, since the sink gives the state back and the
            // pointer would dangle.
            reachedState = nullptr;
            if (next != nullptr)
                next->put(nullptr); // resets the stop sink, which gives its state back
        }
    } catch (...) {
        reachedState = nullptr;
        start->recycle();
        throw;
    }
    reachedState = nullptr;
    start->recycle();
}

// The registry is dereferenced at once and kept by address, so it must not be null and has to
// outlive the filter's use of it.
pipeline::Connectable* reachabilityFilterNew(ComponentRegistry* registry) { return new ReachabilityFilter(*registry); }
