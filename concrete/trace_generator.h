// TraceGenerator: the stochastic simulation engine.
//
// Given a ConcreteState of a System, the generator decides the next step of
// a run under the stochastic semantics: every process races towards its next
// transition, whose time it draws from the delays at which its outgoing
// edges are enabled, uniformly up to its location invariant's deadline, or
// exponentially with the location's rate when the invariant gives no bound;
// the earliest process moves, ties broken uniformly; committed processes move
// first; urgent synchronisations fire as soon as they are enabled; an
// attached strategy may impose its own transition and delay. Clocks advance
// at the rates of the current locations, in closed form, or in adaptive
// Runge-Kutta-Fehlberg 4(5) steps when a rate depends on the state.
//
// One step of a run (the run loops own the loop):
//   computeRates once per run; per step optionally chooseStrategyTransition,
//   then nextStep, then delay by the returned delay (or less, as the run's
//   monitor decides); when a transition is due, collectEnabledEdges,
//   chooseTransition, collectSyncPartners and executeTransition.
// The interactive simulator uses the checked client path (applyStep,
// takeChosenTransition) and the delay operations (delayBy, integrateDelay,
// advanceOneStep, invariantDelayBound).
//
// Every process keeps a record: its drawn time stays valid while the process
// does not move (delay decreases it), so a step costs one nextTransitionTime
// per process that moved or whose timing may have changed. The edge groups,
// the transition, the interval list, the candidates and the integration's
// stage vectors are members reused from step to step: a warmed-up generator
// allocates nothing per step.
//
// Where the operations live: trace_generator.cpp holds construction, rates,
// nextStep, chooseProcess and delay; trace_times.cpp nextTransitionTime and
// edgeWindow; trace_choice.cpp the strategy choice, the edge groups, the
// weighted choice, the synchronisation partners and the executions;
// trace_integration.cpp the integration and the delay operations.
//
// A generator belongs to one run loop on one thread; it shares only the
// System (read) and the process-wide seed counter (read at construction).
// Errors of evaluated expressions and the simulation errors
// (concrete/simulation_errors.h) propagate; the run is then abandoned and
// the generator's fields keep whatever values they had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "base/random_generator.h"
#include "concrete/delay_interval.h"
#include "engine/options.h"
#include "concrete/concrete_choices.h"
#include "engine/strategy_interface.h"
#include "system/concrete_state.h"
#include "system/delay_eval_context.h"
#include "system/edge.h"
#include "system/evaluation_errors.h"
#include "system/interval_set.h"

class EvaluationContext;
class Location;
class System;

/// The next step of a run: after delay time units either the chosen process
/// moves (timeOnly false) or time just passes.
struct TraceStep {
    double delay;
    bool timeOnly;
};

/// Enabled edges of the moving process, grouped: each group is one edge
/// without a branchpoint, or the enabled edges of one probabilistic
/// branchpoint, in the order of the location's outgoing edges. Flat storage,
/// so that refilling it allocates nothing once it has grown.
class EdgeGroups {
public:
    size_t size() const noexcept { return starts.size(); }
    bool empty() const noexcept { return starts.empty(); }
    /// Edges of group g: [groupBegin(g), groupEnd(g)).
    const Edge* const* groupBegin(size_t g) const noexcept { return edges.data() + starts[g]; }
    const Edge* const* groupEnd(size_t g) const noexcept
    {
        return edges.data() + (g + 1 < starts.size() ? starts[g + 1] : edges.size());
    }
    size_t groupSize(size_t g) const noexcept { return static_cast<size_t>(groupEnd(g) - groupBegin(g)); }
    const Edge* lastEdge() const noexcept { return edges.back(); }

    void clear() noexcept
    {
        edges.clear();
        starts.clear();
    }
    void openGroup(const Edge* e)
    {
        starts.push_back(edges.size());
        edges.push_back(e);
    }
    void appendToLast(const Edge* e) { edges.push_back(e); }
    /// Drops the last group.
    void dropLast() noexcept
    {
        edges.resize(starts.back());
        starts.pop_back();
    }
    /// Removes group g, keeping the order of the others.
    void remove(size_t g);

private:
    std::vector<const Edge*> edges;
    std::vector<size_t> starts;
};

class TraceGenerator {
public:
    /// The record of one process slot.
    struct ProcessRecord {
        /// The time below still holds (the process has not moved since it
        /// was drawn).
        bool timeValid = false;
        bool committed = false;
        /// Some outgoing edge is enabled now or within the window considered.
        bool canFire = false;
        /// Delay until the next transition (or until the deadline when the
        /// process cannot fire).
        double time = 0;
    };

    /// The engine is seeded from the process-wide seed counter; last and
    /// next step are "discretization"; records sized to the process slots,
    /// rates to the clocks (1.0). The options are borrowed and must outlive
    /// the generator. The owner assigns the strategy afterwards, if any.
    TraceGenerator(System& system, const VerificationOptions& options);
    virtual ~TraceGenerator();
    TraceGenerator(const TraceGenerator&) = delete;
    TraceGenerator& operator=(const TraceGenerator&) = delete;

    // ---- Run set-up ----------------------------------------------------------

    /// The per-run reset of the run loops: records, rates and candidates
    /// emptied; chosen process, min deadline, the strategy's choice (taken
    /// flag, edge and delay), Zeno time and count, stop request and stepping
    /// cleared; the working state replaced
    /// by a copy of initial (reusing its storage); the strategy's reset.
    void resetRun(const ConcreteState& initial);
    /// The state of the current run (null before the first resetRun).
    ConcreteState* getState() noexcept { return state.get(); }
    void setStrategy(std::shared_ptr<StrategyInterface> s) noexcept { strategy = std::move(s); }
    const std::shared_ptr<StrategyInterface>& getStrategy() const noexcept { return strategy; }
    base::RandomGenerator& getRandom() noexcept { return random; }
    System& getSystem() const noexcept { return *system; }
    const VerificationOptions& getOptions() const noexcept { return *options; }

    // ---- Simulation runs (defined in concrete/simulation_run.h) ----------------

    /// Runs the loop on state in place under monitor (the run-monitor
    /// protocol of smc/run_monitor.h). True when the run ended normally (the
    /// monitor ended it, an infinite delay was taken, or a stop request was
    /// noticed around a delay); false when no next step could be computed
    /// or a stop request was noticed right after a transition. Raises
    /// ZenoError after 100000 steps within the "discretization" window and
    /// TimeLockError when a due transition finds no edge.
    template <class Monitor>
    bool generate(ConcreteState& state, Monitor& monitor);
    /// One fresh run from start in the working state: resetRun, onBegin,
    /// monitor.reset(), generate (when reset asks for a run), monitor.finish,
    /// onEnd. The outcome is in the monitor and in getState().
    template <class Monitor>
    bool checkRun(const ConcreteState& start, Monitor& monitor);
    /// checkRun for a monitor that also follows a value (a member value,
    /// which it sets from the state after every delay and transition): the
    /// value is NaN and goalReached false before the first step.
    template <class Monitor>
    bool checkValueRun(const ConcreteState& start, Monitor& monitor);

    // ---- Stepping ---------------------------------------------------------------

    /// Rates of every clock in the current locations: 1.0, overridden by the
    /// rate entries of every active process's location in order.
    void computeRates(ConcreteState& state, std::vector<double>& out);
    void computeRates(ConcreteState& s) { computeRates(s, rates); }
    /// The rate of clock i, or 1.0 beyond the vector.
    double getRate(size_t i) const noexcept { return i < rates.size() ? rates[i] : 1.0; }
    const std::vector<double>& getRates() const noexcept { return rates; }
    /// The next step: draws the times of the processes whose time is not
    /// valid, runs the race, and answers the delay and whether only time
    /// passes. Raises TimeLockError (process -1) when nothing can move and
    /// no time can pass.
    TraceStep nextStep(ConcreteState& state);
    /// The race among the process records; the process that moves, or -1
    /// when time passes without a transition.
    int64_t chooseProcess(ConcreteState& state, bool urgent);
    /// Lets d pass: clocks move by rate·d (fused), values within 2e-9 of a
    /// whole number snapped onto it when d > 2e-9 (and |v| < 2^31); the
    /// strategy delay and every record's time decrease by d; while stepping
    /// the invariants of the current locations are checked
    /// (ViolatedInvariantError).
    void delay(ConcreteState& state, double d);

    // ---- Next transition times -----------------------------------------------

    /// Fills process i's record (can fire, time) and lowers the min
    /// deadline; answers true when an urgent transition is due, else urgent.
    bool nextTransitionTime(ConcreteState& state, size_t i, bool urgent)
    {
        DelayEvalContext ctx(state, rates);
        return nextTransitionTime(state, i, urgent, ctx);
    }
    /// The delays at which edge e is enabled (start > finish: never), read
    /// from ctx (over the state with the generator's rates) and the
    /// process's deadline h. May mark e's process as able to fire, set its
    /// time, and switch the generator to stepping.
    DelayInterval edgeWindow(const Edge& e, DelayEvalContext& ctx, double h);

    // ---- Windows for the interactive simulator ---------------------------

    /// For every outgoing edge of the current locations of the static
    /// processes (a receiver only when some current location can send on
    /// its channel), the delays up to horizon (while stepping) after which
    /// it can be taken and the target invariant holds; edges without any
    /// are left out. The state is not changed.
    std::vector<EdgeWindow> collectEdgeWindows(const ConcreteState& state, double horizon);
    /// The delays up to about bound at which the strategy allows the
    /// candidate, sampled by asking it from successive states.
    DelayIntervalList strategyWindows(const ConcreteState& state, const TransitionCandidate& candidate, double bound);
    /// With a strategy: every candidate's ranges cut to its strategyWindows,
    /// emptied candidates removed. Nothing without one.
    void restrictToStrategy(const ConcreteState& state, std::vector<TransitionCandidate>& candidates, double horizon);

    // ---- Choosing and executing transitions ------------------------------

    /// The strategy's transition and delay (an edge of a branchpoint drawn
    /// among its controllable branches by weight); empty without a strategy.
    StrategyChoice chooseStrategyTransition(ConcreteState& state, double horizon);
    /// The enabled edges of the chosen process (which must be set), grouped;
    /// the result is a member, valid until the next call.
    const EdgeGroups& collectEnabledEdges(EvaluationContext& ctx);
    /// The moving edge: the strategy's when it won the race, else a uniform
    /// group and, within a branchpoint, a branch by weight. May remove
    /// groups whose weights leave nothing. Raises NonPositiveSumOfWeights and
    /// TimeLockError (the chosen process).
    const Edge* chooseTransition(ConcreteState& state, EvaluationContext& ctx, EdgeGroups& groups);
    /// The transition of edge: the edge, then for a send every enabled
    /// matching receiving edge of the other active processes in process
    /// order; null-terminated; a member valid until the next call. Raises
    /// NonDeterministicInputs for a process with two enabled receivers.
    const Edge* const* collectSyncPartners(ConcreteState& state, const Edge* edge);
    /// Moves the processes of the transition, runs the updates in ctx and
    /// checks the invariants (ViolatedInvariantError); invalidates the times
    /// of the processes that moved and, after a non-local update, of every
    /// process whose timing is not local.
    void executeTransition(ConcreteState& state, EvaluationContext& ctx, const Edge* const* transition);
    /// Raises when the transition (null-terminated, may be null) cannot be
    /// taken now: a logic error for a process not at the edge's source,
    /// CannotEvaluateExpression "Clock guard not satisfied" or "Integer
    /// guard not satisfied" at the guard's position.
    void checkChosenTransition(ConcreteState& state, const Edge* const* transition);
    /// checkChosenTransition, then moves, updates and checks all invariants
    /// ("Invariant not satisfied" at the failing invariant). The records are
    /// not touched.
    void takeChosenTransition(ConcreteState& state, const Edge* const* transition);

    // ---- Integration of state-dependent rates -------------------------------

    /// Fills the rate-dependent clocks from the current locations; true when
    /// there are some, or some current invariant is not solvable.
    bool needsIntegration(ConcreteState& state);
    /// needsIntegration, or some outgoing edge of a current location has a
    /// clock guard that is not solvable or reads a rate-dependent clock.
    bool needsStepping(ConcreteState& state);
    /// computeRates into the rate vector, then copied into stage 0.
    void pushRates(ConcreteState& state);
    /// One adaptive RKF 4(5) step of size h after a step of b, from the
    /// rates in stage 0; the state is unchanged and the rate vector becomes
    /// the slopes that carry every clock onto the step's fifth-order end
    /// point in one linear delay (a constant rate stays exact). Answers
    /// (step taken, next step). Retries never try a step beyond limit (nor
    /// grow a step more than fivefold at once).
    std::pair<double, double> integrationStep(ConcreteState& state, double b, double h,
                                              double limit = std::numeric_limits<double>::infinity());
    /// One integration step of at most x; answers the delay taken.
    double advanceOneStep(ConcreteState& state, double x);
    /// Lets x pass in integration steps, checking every step
    /// (checkIntegration).
    void integrateDelay(ConcreteState& state, double x);
    /// Lets x pass with the rates of the current locations; values within
    /// 1e-10 of a whole number snap onto it. Records, strategy delay and
    /// invariants are not touched.
    void closedFormDelay(ConcreteState& state, double x);
    /// Nothing for x = 0; integrated when needsIntegration, else closed form.
    void delayBy(ConcreteState& state, double x);
    /// Resets the step size, lets x pass as delayBy, then
    /// takeChosenTransition.
    void applyStep(ConcreteState& state, double x, const Edge* const* transition);
    /// The largest delay the invariants of the static processes allow (0 in
    /// an urgent or committed location; +inf while stepping, where they are
    /// only checked). Raises ViolatedInvariantError.
    double invariantDelayBound(ConcreteState& state);
    /// Raises a logic error naming the first clock that is infinite or NaN.
    void checkIntegration(ConcreteState& state);

    // ---- Fields the run loops read and set -------------------------------

    std::vector<ProcessRecord>& getRecords() noexcept { return records; }
    int64_t getChosenProcess() const noexcept { return chosen; }
    void setChosenProcess(int64_t p) noexcept { chosen = p; }
    bool isStepping() const noexcept { return stepping; }
    double getMinDeadline() const noexcept { return minDeadline; }
    /// For callers that draw the times of single processes outside nextStep
    /// (which starts every step from +inf).
    void setMinDeadline(double d) noexcept { minDeadline = d; }
    double getLastStep() const noexcept { return lastStep; }
    double getNextStepSize() const noexcept { return nextStepSize; }
    /// The last chooseProcess gave the step to the strategy's transition.
    bool strategyChoiceTaken = false;
    /// Delay of the strategy's chosen transition, decreased by every delay.
    double strategyDelay = 0;
    /// The strategy's chosen edge, or null.
    const Edge* strategyEdge = nullptr;
    /// Time and discrete steps since the Zeno counter was last reset.
    double zenoTime = 0;
    uint64_t zenoCount = 0;
    /// Set by an owner to end the current run.
    bool stopRequested = false;

private:
    // nextTransitionTime's draw over `intervals`, from g up to the deadline
    // h: uniform for rate 0, else exponential with that rate; a draw in a gap
    // is drawn again from the next interval's start; a draw at or past
    // urgentTime gives urgentTime.
    double drawTime(double g, double h, double urgentTime, double rate);
    // e synchronises on an urgent channel.
    bool syncsOnUrgentChannel(const Edge& e) const noexcept
    {
        return system->getUrgentCount() != 0 && syncsOnSomeUrgentChannel(e);
    }
    bool syncsOnSomeUrgentChannel(const Edge& e) const noexcept;
    // Every synchronisation value of e is a receive (a receiver moves only
    // with a sender).
    static bool onlyReceives(const Edge& e) noexcept
    {
        const IntervalSet& sv = e.getSyncValues();
        return !sv.empty() && sv[sv.size() - 1].high < 0;
    }
    // The outgoing edges of a current location, in order.
    const std::vector<std::shared_ptr<Edge>>& outgoing(const Location& l) const noexcept
    {
        const auto p = static_cast<size_t>(l.getProcessIndex());
        const Process* process =
            p < staticProcesses.size() ? staticProcesses[p] : system->getProcess(l.getProcessIndex());
        return process->getOutgoing()[static_cast<size_t>(l.getNumber())];
    }
    // nextTransitionTime in ctx (over state and the rate vector), which it
    // resets first: a step's processes share one context.
    bool nextTransitionTime(ConcreteState& state, size_t i, bool urgent, DelayEvalContext& ctx);
    // chooseProcess, told whether some current location is committed and
    // whether the records' committed flags are those of the state now.
    int64_t race(ConcreteState& state, bool urgent, bool committedState, bool flagsFresh);
    // The branch weight of e in ctx.
    static double branchWeight(const Edge& e, EvaluationContext& ctx);
    // Moves the clocks of state by rates·d; snaps when d > threshold.
    void advanceClocks(ConcreteState& state, const std::vector<double>& r, double d, bool fused);
    void resizeRecords(size_t n)
    {
        if (records.size() < n)
            records.resize(n);
    }

    base::RandomGenerator random;
    System* system;
    // The static processes by index (fixed once the system is compiled).
    std::vector<const Process*> staticProcesses;
    // The non-zero Constant that the invariants of the static processes
    // without a bound share (the compiler makes one per value), or null: it
    // holds everywhere and reads nothing, so it is not evaluated.
    const Expression* trueInvariant = nullptr;
    std::shared_ptr<StrategyInterface> strategy;
    std::unique_ptr<ConcreteState> state;
    std::vector<ProcessRecord> records;
    std::vector<double> rates;
    IntervalSet rateDependentClocks;
    std::vector<std::vector<double>> stages;
    std::vector<double> savedClocks;
    std::vector<double> scratchRates;
    std::vector<uint32_t> candidates;
    int64_t chosen = -1;
    const VerificationOptions* options;
    double lastStep;
    double nextStepSize;
    double minDeadline = 0;
    bool hasRates = false;
    bool stepping = false;
    DelayIntervalList intervals;
    EdgeGroups groups;
    std::vector<const Edge*> transition;
    std::vector<double> weights;
    std::vector<const Edge*> branchEdges;
};
