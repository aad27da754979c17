// ModelChecker: the engine object that verifies queries on one loaded model.
//
// The server makes one checker per loaded model, with the document (which
// outlives the checker) and a copy of the options. The checker owns the
// compiled model (the Compiler and the System it produces), its own copy of
// the options, the clock bounds of the model and the current query, the
// strategies earlier queries stored by name, the current job and the head
// of the search pipeline that set-up builds for it.
//
// Searches never construct their stages: every stage is made by name through
// the checker's ComponentRegistry, which rebuildRegistry fills for each query
// with the variants the options and the model call for (see
// rebuildRegistry). The factories of the passed lists and sorting filters
// live above the engine, in storage/ (storage/list_tables.h); whoever links
// storage installs them with setStorageFactories(storage::storageFactories())
// before the first rebuild. Without them the rebuild registers null
// factories for those names. The stages and expressions of checkers/ (the
// deadlock predicate among them) come the same way: a registry extension,
// set with setRegistryExtension (checkers::installComponents), runs on the
// registry after every rebuild's defaults.
//
// Options: changes that VerificationOptions::invalidates reports need a new
// checker; setOptions takes only the others.
//
// Interned edge vectors (EdgeVector) stay interned when a checker goes: the
// strategies a checker stored and the traces the server keeps still hold
// them, so the process-wide table is never emptied here.
//
// Single-threaded: a checker, its registry and the process-wide state
// (engine/engine_state.h) are used by the request thread only.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/component_registry.h"
#include "engine/delay_filter.h"
#include "engine/feedback_set.h"
#include "engine/options.h"
#include "system/extrapolation_info.h"

class AbstractJob;
class Expression;
class Path;
class Trace;
class Compiler;
class MemoryTraceStore;
class StrategyInterface;
class SymbolicState;
class ReachabilityFilter;
class System;
namespace base {
class DataAllocator;
}
namespace pipeline {
class Connectable;
}
namespace storage {
class DiscreteStorage;
}
namespace VRIX {
class Document;
class PropertyBuilder;
} // namespace VRIX

/// The outcome of one check: whether the property holds, and the trace-store
/// indexes of the end of the diagnostic trace and of its loop start (-1
/// when absent).
struct CheckResult {
    bool satisfied = false;
    int32_t traceEnd = -1;
    int32_t loopStart = -1;
};

class AbstractModelChecker {
public:
    virtual ~AbstractModelChecker() = default;

    virtual void setup(ExtrapolationInfo bounds, bool allowLU) = 0;
    virtual void clear() = 0;
    virtual void resetSystem() = 0;
    virtual void rebuildRegistry(uint8_t extrapolation) = 0;
    virtual CheckResult check() = 0;
    virtual std::shared_ptr<VRIX::PropertyBuilder> makePropertyBuilder() = 0;
    virtual void prepareJob(const std::shared_ptr<AbstractJob>& job) = 0;
    virtual std::shared_ptr<StrategyInterface> getStrategy() = 0;

    /// Result text of the last query.
    std::string resultText;
    /// Values text of the last sup, inf or bounds query.
    std::string resultValues;
};

class ModelChecker : public AbstractModelChecker, public std::enable_shared_from_this<ModelChecker> {
public:
    /// A state cost used by the trace criteria; may be absent.
    using CostFunction = int32_t (*)(const SymbolicState* state);
    /// The factories of the stages that live in storage/ (above the
    /// engine): the two lists of storage/list_tables.h and the two sorting
    /// filters.
    struct StorageFactories {
        ComponentRegistry::Factory passedList = nullptr;
        ComponentRegistry::Factory passedWaitingList = nullptr;
        ComponentRegistry::Factory randomSortingFilter = nullptr;
        ComponentRegistry::Factory costSortingFilter = nullptr;
        /// The discrete-state storage of the checker's state stores, made
        /// once (system, compressDiscrete).
        std::shared_ptr<storage::DiscreteStorage> (*discreteStorage)(std::shared_ptr<System> system,
                                                                     int compress) = nullptr;
        /// A new, empty state store (compact zones, allocator, discrete
        /// storage); its address is what "verifier:COLOR_STATE_SET" carries.
        std::shared_ptr<void> (*stateSet)(bool compactZones, std::shared_ptr<base::DataAllocator> allocator,
                                          std::shared_ptr<storage::DiscreteStorage> discrete) = nullptr;
        /// Starts loading what a lookup of state in store (made by stateSet)
        /// reads first; a hint only. Returns the hashes of the state's key
        /// in that store, for Successor::keyHashes. Null: no hint.
        uint64_t (*prefetchState)(void* store, const SymbolicState& state) = nullptr;
    };

    /// A checker for document (not owned; it must outlive the checker) with
    /// a copy of options. Compiles nothing and leaves the process-wide
    /// state alone; the registry holds its defaults.
    ModelChecker(VRIX::Document* document, const VerificationOptions& options);
    /// Clears, deletes the compiler and releases the System (currentSystem
    /// becomes null when it is this checker's), then the storage and the
    /// trace store.
    ~ModelChecker() override;
    ModelChecker(const ModelChecker&) = delete;
    ModelChecker& operator=(const ModelChecker&) = delete;

    /// Makes the checker ready for the next search: compiles the model
    /// when there is no System (twice, the second time with the hybrid
    /// clocks numbered from the first one's clock count), reconciles the
    /// search order with the trace options (LogicError for an optimal-first
    /// order without a criterion; "#dist" for order 5, "#depth" for the
    /// shortest trace), installs the cost functions, gathers the clock
    /// bounds (given, then per location), decides whether clock differences
    /// are constrained (LogicError for the fastest or slowest trace if so),
    /// chooses the extrapolation, rebuilds the registry, publishes options
    /// and System to the engine state, makes a trace store when traces are
    /// wanted and builds and configures the "reachability-filter" head.
    /// Scenario properties (kind 44) are not in the program yet. Any
    /// exception first runs resetAfterFailure and then passes on.
    void setup(ExtrapolationInfo bounds, bool allowLU) override;
    /// Clears, deletes the compiler and releases the System (so that the
    /// next set-up compiles again). Interned edge vectors stay.
    void resetAfterFailure();
    /// Compiles the document into a new System (twice, the second time with
    /// the hybrid clocks numbered from the first one's clock count) and
    /// constructs it; compilation errors pass on.
    void compileModel();
    /// Hands component the checker's search resources and per-query keys
    /// (state store, system, trace store, clock bounds, cost functions,
    /// option flags). The flags handed by address are members, so they
    /// outlive the call.
    void configureSearch(pipeline::Connectable& component);
    /// One reachability search from the initial state (or the job's start
    /// zone) through the head, ended by a StopSink (trace kinds 0, 1) or a
    /// MinCostSink (2); Bug "Cannot handle the requested trace type."
    /// otherwise. satisfied: a state was kept, else exhaustive. A stop
    /// request, or a head stopped by anything but the sink's find, throws
    /// InterruptedException: an interrupted search is never a verdict.
    ///
    /// A sup, inf or bounds query over clocks, which the clock bounds exempt
    /// from extrapolation unless the query's condition compares them both
    /// ways, can have an infinite zone graph; see checkValueQuery.
    CheckResult checkReachability(bool exhaustive);
    /// The search of checkReachability, once, with the head's current keys.
    CheckResult runSearch(pipeline::Connectable& head, bool exhaustive);
    /// A value query over the clocks `watched`. The search as configured
    /// runs first, up to a number of states; when it ends, its answer
    /// stands, unless a watched clock that was extrapolated (above the
    /// condition's constants) has a value beyond them. Otherwise the watched clocks are extrapolated above a
    /// constant K (above every constant of the model and the query), which
    /// makes the zone graph finite and keeps every value of those clocks up
    /// to K exactly: the searched states simulate real ones with the same
    /// value of the clock wherever that value is at most K. So the answer
    /// is exact when no collected value lies beyond K (sup: no unbounded
    /// zone; inf: a least value at most K; bounds: no unbounded zone);
    /// otherwise K is doubled and the search run again, up to a total
    /// number of states and a largest K. When either runs out, the last
    /// complete answer
    /// stands, marked approximate (`valueSearchApproximate`), which the
    /// verdict turns into a "maybe" status. The clock bounds are restored
    /// afterwards.
    CheckResult checkValueQuery(ReachabilityFilter& head, const IntervalSet& watched);
    /// Whether the sets of the last value search are exact with the watched
    /// clocks extrapolated above K.
    bool valuesExactBelow(const IntervalSet& watched, int32_t k) const;
    /// The keys a statistical driver hands its checker, in the fixed order
    /// SYSTEM, SILENT, JOB, EXPRESSION, PROBABILITY_BOUND, FEEDBACK,
    /// STRATEGY, SMCOPTIONS, one STRATEGY per strategy the query runs under,
    /// OPTIONTRACE, OPTIMALITY, RANDOPTIONS, LIVENESS (false), TELEMETRY
    /// (the flags leave keys out).
    struct StatisticalKeys {
        bool expression = true;
        /// The expression is a new Constant 0 rather than property 0.
        bool zeroExpression = false;
        bool probabilityBound = false;
        bool strategy = true;
        bool smcOptions = true;
        /// The strategies named by the query's subjections, looked up in
        /// the strategy map (std::out_of_range "map::at" for an unknown one).
        bool strategyReferences = false;
        bool optionTrace = true;
        /// OPTIMALITY, RANDOPTIONS and LIVENESS.
        bool randomized = false;
        /// The job's start state is applied to the initial concrete state.
        bool applyStartState = false;
    };
    /// The common steps of the statistical drivers: makes the checker
    /// registered under name (LogicError "$Property_kind_not_supported_yet"
    /// when none is), connects a SimpleStop, sets the keys, makes it the
    /// running component, prepares it, puts the initial concrete state and
    /// answers the sink's last verdict (traceEnd, loopStart -1); the checker
    /// is cleared and deleted however the steps end. A stop request that
    /// reached the checker raises InterruptedException: an interrupted
    /// statistical check is never a verdict.
    CheckResult runStatisticalChecker(const char* name, const StatisticalKeys& keys);
    /// Kinds 5 to 8: "proba-checker" with the probability bound.
    CheckResult checkProbability();
    /// Kind 13: "proba-mitl", keys as checkProbability.
    CheckResult checkMitlProbability();
    /// Kind 10: "proba-e-checker".
    CheckResult checkExpectedValue();
    /// Kind 9: "proba-compare-checker", with the strategies the query runs
    /// under and no expression.
    CheckResult checkProbabilityComparison();
    /// Kinds 11 and 12: "proba-simulator" with the constant 0 as expression,
    /// from the job's start state.
    CheckResult checkSimulation();
    /// Kinds 0 and 1 under randomized exploration: "rand-simulator", from
    /// the job's start state.
    CheckResult checkRandomized();
    /// Checks the job's query once: reset, capability checks (their
    /// LogicErrors reach the caller), set-up, preparation, the refusal of
    /// under-approximations the model makes meaningless, check, traces,
    /// verdict (the job's status) and the sup, inf and bounds texts.
    /// Errors of the query (std::logic_error, and any KavrelException but
    /// InterruptedException) become a document error and status 6;
    /// InterruptedException passes on with status 1.
    void checkQuery(const ExtrapolationInfo& bounds, const std::shared_ptr<AbstractJob>& job);
    /// Compiles and sets up a freshly made checker; CannotEvaluateExpression
    /// and CompileError become document errors (the checker then has no
    /// System).
    void initialise();
    /// Prepares the job, gathers the clock bounds of its expressions and
    /// checks the query; a set-up that failed for the query leaves the
    /// model compiled again afterwards. In test mode (testAlpha > 0) the outcome is then
    /// compared with the query's expectation, the verdict line going to
    /// testOutput.
    void run(const std::shared_ptr<AbstractJob>& job, std::ostream& testOutput);
    /// Records the reason (static text) and forwards "verifier:STOP" to the
    /// running search, if any.
    void setStopFlag(const char* reason);
    /// The symbolic states along trace from initial, rebuilt through the
    /// registry's stages.
    std::shared_ptr<Path> selectSuccessor(const SymbolicState& initial, Trace& trace,
                                          const std::shared_ptr<Expression>& goal);
    /// Writes one verdict line comparing the job's outcome with its
    /// expectation to os; true.
    bool testExpectation(const std::shared_ptr<AbstractJob>& job, std::ostream& os);
    /// Runs the System's destruction hooks (when there is one), empties the
    /// interval sets, deletes the pipeline head and removes the state
    /// priority function. Harmless when repeated.
    void clear() override;
    /// System::reset on the compiled System; RuntimeException "System
    /// requested when not initialized" without one.
    void resetSystem() override;
    /// Refills the registry for a search with extrapolation kind e (1 none,
    /// 2 difference, 3 location based, 4 lower/upper; 0 is Bug
    /// "Unreachable"), starting from the defaults every time:
    ///  - "progress-filter" always; "sorting-filter" for search orders 2
    ///    (random) and 4 (cost); "symmetry-filter" for a model with
    ///    scalarsets unless KAVREL_DISABLE_SYMMETRY was set or a diagnostic
    ///    trace is asked for;
    ///  - with priorities "copy-filter" becomes "priority-filter"; a clock
    ///    guard on a broadcast receiver gives the broadcast successor filter;
    ///    CSP synchronisation the CSP transition filters;
    ///  - for E[], A<> and leads-to jobs with priorities or such broadcast
    ///    guards, the liveness transition filter (with the priority and the
    ///    broadcast stage as the model needs them) and the blocking
    ///    successor filter;
    ///  - "extrapolation-filter" by e (erased for 1, so that with step 10 it
    ///    returns with a null factory), and "murn-extrapolation-filter"
    ///    follows it;
    ///  - the two list factories;
    ///  - then the registry extension, when one is installed.
    void rebuildRegistry(uint8_t extrapolation) override;
    /// Hands the job to the driver of its property kind: the reachability
    /// search for 0, 1 (exhaustive false) and 40-42 (exhaustive true), the
    /// liveness driver for 2 and 3, the leads-to driver for 4, the
    /// statistical drivers for 5-13 and, under randomized exploration, for
    /// 0 and 1 (LogicError "Randomized exploration is supported only for A[]
    /// and E<> queries." for any other kind). The kinds whose drivers are
    /// not in the program yet (14-39, 44, 45) raise LogicError
    /// "$Property_kind_not_supported_yet", and so does a query under or
    /// imitating a strategy the checker has not stored (strategies come
    /// from those kinds); other kinds Bug "Unsupported property type.".
    CheckResult check() override;
    /// E[] p and A<> p (the job holds p, or the negation of p, as the
    /// property that must hold for ever): a "liveness-checker" from the
    /// registry, run from the initial state with the job's property 0.
    /// satisfied: it found a run keeping the property for ever, whose
    /// trace-store indexes are traceEnd (where the lasso starts, or the
    /// state where the run stays) and loopStart (where it closes). LogicError
    /// "$Property_kind_not_supported_yet" when the registry has no checker
    /// (checkers::installComponents not installed).
    CheckResult checkLiveness();
    /// p --> q: a "leads-to-checker" over the set-up head (the outer search
    /// for p), whose inner search looks for a run avoiding q for ever from
    /// every p-state. satisfied: a counterexample was found.
    CheckResult checkLeadsTo();
    /// A new property builder over the document that type-checks its
    /// queries.
    std::shared_ptr<VRIX::PropertyBuilder> makePropertyBuilder() override;
    /// Compiles the job's query into property entries and fields (see
    /// engine/job_preparation.cpp); the old entries go first.
    void prepareJob(const std::shared_ptr<AbstractJob>& job) override;
    /// The base checker synthesises no strategies: empty.
    std::shared_ptr<StrategyInterface> getStrategy() override;
    virtual std::shared_ptr<StrategyInterface> getJobStrategy(const std::shared_ptr<AbstractJob>& job);

    /// Fills the job's bound kind and value from sub kindPos (the kind: a
    /// constant, non-zero for time, zero for steps; otherwise a clock or
    /// cost expression, added as an entry) and sub valuePos (the value).
    /// CannotEvaluateExpression "Invalid_bound_value: " + formula + "\n"
    /// for a time bound below 1 or a step bound below 0.
    void addBoundQuery(const std::shared_ptr<AbstractJob>& job, size_t kindPos, size_t valuePos);

    /// Replaces the options by a copy of options unless
    /// VerificationOptions::invalidates reports a change; then Bug "Setting
    /// invalidating options on the modelchecker object, please report" and
    /// the old copy stays.
    void setOptions(const VerificationOptions& options);
    const VerificationOptions& getOptions() const noexcept { return options; }

    /// The compiled System; RuntimeException "System requested when not
    /// initialized" before a compilation.
    System* getSystem() const;
    VRIX::Document* getDocument() const noexcept { return document; }
    ComponentRegistry& getComponents() noexcept { return registry; }
    std::map<std::string, std::shared_ptr<StrategyInterface>>& getStrategies() noexcept { return strategies; }
    std::vector<FeedbackSet>& getIntervalSets() noexcept { return intervalSets; }

    /// Installs the storage factories the rebuild registers.
    void setStorageFactories(StorageFactories factories) noexcept { storageFactories = factories; }
    /// What adds the components of the layers above the engine to a registry.
    using RegistryExtension = void (*)(ComponentRegistry& registry);
    /// Installs extension (null: none): it runs on the current registry at
    /// once and at the end of every rebuild.
    void setRegistryExtension(RegistryExtension extension);

protected:
    /// Both drivers: the checker is configured, run from the initial state
    /// into a TraceStopSink, cleared and destroyed (also on an exception);
    /// then a stop request throws InterruptedException, never a verdict.
    CheckResult runCycleCheck(std::unique_ptr<pipeline::Connectable> checker, bool giveExpression);
    void writeValueTexts(int32_t kind);
    /// Appends the result text of a probability query (kinds 5 to 8, and 13
    /// for MITL) to resultText: the hypothesis accepted, or the estimate interval.
    void writeProbabilityText(int32_t kind, bool satisfied);
    void giveTraces(int32_t end, int32_t loop);

    VRIX::Document* document;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;
    std::map<std::string, std::shared_ptr<StrategyInterface>> strategies;
    bool hasClockAssignments = false;
    bool hasDifferenceConstraints = false;
    bool allowLU = false;
    CostFunction infimumCost = nullptr;
    CostFunction supremumCost = nullptr;
    CostFunction pruningCost = nullptr;
    CostFunction fourthCost = nullptr;
    ComponentRegistry registry;
    std::vector<FeedbackSet> intervalSets;
    /// The last value search stopped at its budget of states: its answer
    /// is approximate.
    bool valueSearchApproximate = false;
    std::unique_ptr<pipeline::Connectable> pipelineHead;
    std::shared_ptr<AbstractJob> job;
    /// run() prepares the job for its clock bounds before checkQuery sets
    /// up: what it prepared it against, so that checkQuery can keep those
    /// entries where set-up changed nothing they depend on (a query of
    /// kinds 0 to 4 without deadlock, the same compilation, no variable
    /// added, no dynamic process). checkQuery takes it and clears it.
    struct AheadPreparation {
        const AbstractJob* job = nullptr;
        uint64_t compilation = 0;
        size_t variables = 0;
    } ahead;
    /// compileModel calls so far.
    uint64_t compilations = 0;
    int32_t propertyKind = -1;
    ExtrapolationInfo bounds;
    const char* stopReason = nullptr;
    pipeline::Connectable* runningComponent = nullptr;
    VerificationOptions options;
    std::shared_ptr<MemoryTraceStore> traceStore;
    std::shared_ptr<base::DataAllocator> dataAllocator;
    std::shared_ptr<storage::DiscreteStorage> discreteStorage;
    StorageFactories storageFactories;
    RegistryExtension registryExtension = nullptr;
    // Handed to the search components by address: they must outlive the
    // search.
    bool reduceFlag = false;
    bool reuseKeysFlag = false;
    bool extrapolateLUFlag = false;
    bool silentCopy = true;
    uint32_t hashSizeCopy = 0;
    StatePrefetch prefetchHook;
};

/// The name of a job status (0 "waiting" ... 6 "error").
const char* statusName(int32_t status) noexcept;
/// An interval of encoded clock bounds: one value when the ends are equal,
/// else "[" or "(", low, ",", then "∞)" or high and "]" or ")".
std::ostream& printBoundInterval(std::ostream& os, int32_t low, int32_t high);
/// One value, or "[low,high]".
std::ostream& printIntInterval(std::ostream& os, int32_t low, int32_t high);
/// The intervals of set joined by ",".
std::ostream& printBoundIntervals(std::ostream& os, const IntervalSet& set);
std::ostream& printIntIntervals(std::ostream& os, const IntervalSet& set);
/// " -- Test failed: expected \"name\", got \"name\".\n".
void printStatusMismatch(std::ostream& os, int32_t expected, int32_t actual);

/// Whether the lower/upper-bound extrapolation is sound for the job on the
/// system: always without a job; never when the query uses deadlock, the
/// model has priorities, a clock-guarded broadcast receiver or clock copies,
/// LU is not allowed or clock differences are constrained; otherwise for
/// property kinds 0 to 4.
bool useLUExtrapolation(const System& system, const AbstractJob* job, bool allowLU, bool hasDifferenceConstraints);
