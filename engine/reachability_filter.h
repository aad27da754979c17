// The head of every symbolic reachability search, and the collectors of
// sup, inf and bounds queries.
//
// ReachabilityFilter builds its stages by name through the model checker's
// registry and wires them into one chain around a passed/waiting list:
//
//   [observable] -> [progress] -> transition -> [copy] -> [successor]
//     -> [distance] -> [sorting] -> [tracestore] -> delay -> [canonize]
//     -> [symmetry] -> [extrapolation] -> passed/waiting list -> terminal
//     -> the filter's own output
//
// (stages in brackets are left out when the registry has none; the distance
// filter joins only under "verifier:TARGET_ORDER", the trace-store filter
// only with a trace store). The terminal is chosen by the job's property
// kind: ReachabilitySup for 40, ReachabilityInf for 41, ReachabilityBounds
// for 42, else the query filter; without one the list feeds the output
// directly. The output is a stop sink (engine/stop_sinks.h), which stops the
// search by sending "verifier:STOP" and the reached state back to the head.
//
// The search runs inside put of the initial successor: first the states the
// list kept from an earlier query go, through the expansion filter, to the
// terminal (state-space reuse); then the initial successor enters at the
// delay filter and, until a stop or an empty waiting list, each waiting
// state is loaded into a state from the system's pool and pushed into the
// chain. Each stored state is released as passed unless its store flag
// (SymbolicState::mark) is 0. Nothing is allocated per state beyond what
// the stages and the list allocate.
//
// With "verifier:CHECKTRACE" a stop is checked: the reached state's trace is
// replayed (engine/symbolic_trace.h); when the replay shows it cannot be
// followed, the states it names are taken out of or put back into the list
// (PassedWaitingList::removeState, replaceState), the stop sink is reset with
// a null item and the search goes on.
//
// Owner's order of use: construct, connect the output, set the keys
// ("verifier:JOB" before prepare: the terminal depends on it), prepare, put.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/feedback_set.h"
#include "engine/pipeline/compound_filter.h"
#include "engine/pipeline/observable_filter.h"
#include "system/edge_vector.h"
#include "system/interval_set.h"

class AbstractJob;
class ComponentRegistry;
class Expression;
class PassedWaitingList;
class StrategyInterface;
class SymbolicState;
class System;
class TraceStore;

/// The terminal of a sup query. Job entry 0 is the condition, entries 1 to
/// n-1 the expressions, whose sets are the n-1 FeedbackSets starting at the
/// one given as "verifier:SUP_FEEDBACK".
class ReachabilitySup : public pipeline::AbstractFilter<Successor, Successor> {
public:
    /// "verifier:SUP_FEEDBACK" (FeedbackSet*, the sender's, null for none);
    /// "verifier:JOB" (AbstractJob*, shared: std::bad_weak_ptr otherwise).
    void set(const char* key, void* value) override;
    /// A state where the condition is 0 is given back (false). Otherwise
    /// each expression's value v cuts its set to [v, highest] when v is at
    /// least its lowest, marking it changed (a value above the highest
    /// empties it); an empty set is skipped and counts as more than one
    /// value. When every set is a single value the state goes on and the
    /// answer is the downstream one; else it is given back (false). Without
    /// sets only the condition counts. Evaluation errors give the state
    /// back and pass on.
    bool put(Successor* item) override;

protected:
    /// The condition in a context over the item's state (which may narrow
    /// its zone); gives the state back and raises what the evaluation raises.
    bool condition(SymbolicState& state);
    /// Entry i's value in a context over state, or its set's bounds.
    int32_t value(SymbolicState& state, size_t i);
    /// Passes the item on when every set is a single value, else gives the
    /// state back.
    bool passWhenSingle(Successor* item);
    /// The set of entry i (i >= 1).
    FeedbackSet& setOf(size_t i) const noexcept { return feedback[i - 1]; }
    size_t sets() const noexcept;

    FeedbackSet* feedback = nullptr;
    std::shared_ptr<AbstractJob> job;
};

/// The terminal of an inf query: as ReachabilitySup with v cutting its set
/// to [lowest, v] when v is at most its highest. For a clock the bounds
/// are ordered as infima ("x >= l" below "x > l"), the set becomes ending
/// at v when v is below its highest (or it was never changed), and only
/// "x >= 0" makes it a single value.
class ReachabilityInf : public ReachabilitySup {
public:
    bool put(Successor* item) override;
};

/// The terminal of a bounds query: in a state where the condition holds,
/// the value of each expression is added to its set; for a ClockBoundsExpr
/// the regions from its lower to its upper bound (FeedbackSet::lowRegion,
/// highRegion), when there are any. Every state is given back (false): the
/// search explores everything.
class ReachabilityBounds : public ReachabilitySup {
public:
    bool put(Successor* item) override;
};

class ReachabilityFilter : public pipeline::CompoundFilter<Successor, Successor> {
public:
    /// Makes, in this order, "progress-filter", "transition-filter",
    /// "copy-filter", "successor-filter", "distance-filter",
    /// "sorting-filter", "tracestore-filter", "delay-filter",
    /// "canonize-filter", "symmetry-filter", "extrapolation-filter",
    /// "passed-waiting-list", "query-filter" and "expansion-filter", then the
    /// three collectors and the observable stage (whose observer is the
    /// sorting filter). Everything made is a member; a name the registry
    /// lacks, or a component of the wrong kind, leaves its stage out. The
    /// registry must outlive the filter (the trace check uses it).
    explicit ReachabilityFilter(ComponentRegistry& registry);

    /// Wires the chain of the header and prepares the members. The
    /// transition filter, the delay filter and the passed/waiting list are
    /// required: Bug naming the one missing.
    void prepare() override;
    /// Also rewires the list's output when prepare has run.
    void connect(pipeline::Sink<Successor>* sink) override;
    /// Handles the keys below, then forwards every key to the members.
    ///  - "verifier:STOP": the search stops after the current state (the
    ///    value is not read).
    ///  - "verifier:REACHEDSTATE" (SymbolicState*, borrowed): the state that
    ///    stopped it; with KAVREL_DUMP_STATE set in the environment it is
    ///    printed on standard error after a line "Reached:".
    ///  - "verifier:MINCOST" (int32_t*): with KAVREL_DUMP_STATE, "cost=" and
    ///    the value on standard error.
    ///  - "verifier:SILENT" (bool*), "verifier:CHECKTRACE",
    ///    "verifier:TARGET_ORDER", "verifier:TRACESTORE" (TraceStore* or null).
    ///  - "verifier:SYSTEM" (System*), "verifier:JOB" (AbstractJob*),
    ///    "verifier:EXPRESSION" (Expression*): shared, std::bad_weak_ptr
    ///    otherwise; the job's property kind picks the terminal.
    ///  - "verifier:STRATEGY" (StrategyInterface*): a strategy other than the
    ///    last one resets the passed/waiting list.
    void set(const char* key, void* value) override;
    /// Runs the search from the initial successor (its state is taken);
    /// true. Needs prepare and "verifier:SYSTEM". Errors of the stages pass
    /// on.
    bool put(Successor* initial) override;

    bool isStopped() const noexcept { return stopped; }
    /// Later searches end, as if the list ran empty, once they have taken
    /// this many states from the passed/waiting list; 0 (the default) sets
    /// no limit.
    void limitStates(uint64_t count) noexcept { stateLimit = count; }
    /// Whether the last search ended at that limit.
    bool limitReached() const noexcept { return stoppedAtLimit; }
    /// The states the last search took from the passed/waiting list.
    uint64_t statesTaken() const noexcept { return taken; }
    bool isSilent() const noexcept { return silent; }
    PassedWaitingList* getPassedWaitingList() const noexcept { return passedWaitingList; }

private:
    template <class T>
    T* make(const char* name);
    pipeline::Filter<Successor, Successor>* terminal() const noexcept;
    void wireOutput();
    // After each state: whether the search stops (running the trace check
    // when asked to).
    bool stopHere();
    void checkTrace();
    // A state of the reuse pass: through the expansion filter when there is
    // one, else straight to the terminal.
    void expandStored(SymbolicState* state);

    ComponentRegistry* registry;
    PassedWaitingList* passedWaitingList = nullptr;
    std::shared_ptr<System> system;
    bool silent = true;
    bool isSup = false;
    bool isInf = false;
    bool isBounds = false;
    bool prepared = false;
    pipeline::Sink<SymbolicState>* head = nullptr;
    bool stopped = false;
    uint64_t stateLimit = 0;
    uint64_t taken = 0;
    bool stoppedAtLimit = false;
    pipeline::Filter<SymbolicState, SymbolicState>* progressFilter = nullptr;
    pipeline::Filter<Successor, Successor>* successorFilter = nullptr;
    pipeline::Filter<Successor, Successor>* traceStoreFilter = nullptr;
    pipeline::Filter<Successor, Successor>* delayFilter = nullptr;
    pipeline::Filter<Successor, Successor>* queryFilter = nullptr;
    pipeline::Filter<Successor, Successor>* extrapolationFilter = nullptr;
    pipeline::Filter<Successor, Successor>* copyFilter = nullptr;
    pipeline::Filter<Successor, Successor>* canonizeFilter = nullptr;
    ReachabilitySup* sup = nullptr;
    ReachabilityInf* inf = nullptr;
    ReachabilityBounds* bounds = nullptr;
    pipeline::Filter<SymbolicState, Successor>* expansionFilter = nullptr;
    pipeline::Filter<SymbolicState, Successor>* transitionFilter = nullptr;
    pipeline::ObservableFilter<SymbolicState>* observable = nullptr;
    pipeline::Filter<Successor, Successor>* symmetryFilter = nullptr;
    pipeline::Filter<Successor, Successor>* distanceFilter = nullptr;
    bool tracing = false;
    bool targetOrder = false;
    std::shared_ptr<AbstractJob> job;
    pipeline::Filter<Successor, Successor>* sortingFilter = nullptr;
    bool checkingTrace = false;
    SymbolicState* reachedState = nullptr;
    TraceStore* traceStore = nullptr;
    std::shared_ptr<Expression> expression;
    StrategyInterface* lastStrategy = nullptr;
};

/// The registry factory ("reachability-filter").
pipeline::Connectable* reachabilityFilterNew(ComponentRegistry* registry);
