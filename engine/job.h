// Verification jobs: one query on its way through the engine.
//
// A job carries the parsed query (its property record), the engine
// expressions compiled from it (the property entries), the numbers of the
// query that job preparation reads out of the formula (runs, bounds, path
// types, the max: choice), what the statistical checkers find (run counters,
// samples, the interval estimate), the diagnostic traces, the shield part of
// an enforced query, a telemetry collector for the progress report, and the
// verdict (status). The model checker prepares and checks it; the search
// components read its entries and fields and write their outcome back; the
// server reads status, traces and estimate afterwards.
//
// Jobs are always owned through shared pointers: components that receive
// one (under pipeline::keys::JOB, as an AbstractJob*) keep it by taking a
// shared reference from the job itself, which raises std::bad_weak_ptr for a
// job that no shared pointer owns. The class is abstract: the server derives
// its job from it and supplies the progress step and the failure report.
//
// Status codes: 0 waiting, 1 running, 2 satisfied, 3 unsatisfied, 4 maybe
// satisfied, 5 maybe unsatisfied, 6 error.
//
// Some members hold objects of libraries above the engine (concrete
// runs, strategies, the histogram of a statistical result). Their types are
// only declared here; the libraries that define them make and read them.
//
// A job is used by one thread, the request thread; nothing is locked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/process_statistics.h"
#include "engine/data_series.h"
#include "engine/telemetry.h"
#include "engine/trace.h"
#include "model/builders/property.h"
#include "model/document/expression.h"

class Expression;
class System;
class SymbolicState;
class ConcreteTrace;
class StrategyInterface;
class FrequencyData;
namespace quenz {
class AbstractExpressionContainer;
}

/// True for the property kinds decided by simulation rather than by
/// symbolic exploration: 5 to 13, 36 to 39 and 45.
bool isStatisticalKind(int32_t kind) noexcept;

/// A symbolic state owned together with a shared reference to its System:
/// the state goes back into its System's pool when the holder lets go, and
/// the pool is still there however the System's other owners went first.
class OwnedSymbolicState {
public:
    OwnedSymbolicState() noexcept = default;
    /// Takes ownership of state (null holds nothing). state's System must be
    /// owned by a shared pointer, else std::bad_weak_ptr is raised and the
    /// state stays the caller's.
    explicit OwnedSymbolicState(SymbolicState* state);
    OwnedSymbolicState(OwnedSymbolicState&& other) noexcept;
    OwnedSymbolicState& operator=(OwnedSymbolicState&& other) noexcept;
    ~OwnedSymbolicState() { reset(); }

    /// Recycles the state held (if any) and holds nothing.
    void reset() noexcept;

    SymbolicState* get() const noexcept { return state; }
    SymbolicState* operator->() const noexcept { return state; }
    explicit operator bool() const noexcept { return state != nullptr; }
    /// The System the state belongs to; null when nothing is held.
    const std::shared_ptr<System>& system() const noexcept { return owner; }

private:
    std::shared_ptr<System> owner;
    SymbolicState* state = nullptr;
};

/// How the owner of a concrete trace frees it. The trace's type is complete
/// only in the simulation code, so whoever makes a trace hands its deleter
/// over with it: OwnedConcreteTrace(t, {[](ConcreteTrace* t) { delete t; }}).
struct ConcreteTraceDeleter {
    void (*destroy)(ConcreteTrace*) = nullptr;
    void operator()(ConcreteTrace* trace) const noexcept { destroy(trace); }
};
using OwnedConcreteTrace = std::unique_ptr<ConcreteTrace, ConcreteTraceDeleter>;

/// One observed expression of a simulate query with its trajectories.
struct ObservedExpression {
    /// Marks an entry that observes no particular process instance.
    static constexpr uint32_t unbound = 0xFFFFFFFF;

    /// The expression's text, or the variable's name for an element of an
    /// array or structure.
    std::string name;
    std::shared_ptr<Expression> expression;
    /// One series per run slot: slot k holds the k-th kept run.
    std::vector<DataSeries> series;
    /// The process instance this entry observes when its expression iterates
    /// over a dynamically created template; unbound otherwise.
    uint32_t boundProcess = unbound;
    /// The bound instance has ended: the entry is no longer evaluated and
    /// its series end where the instance ended.
    bool finished = false;
};

/// The data of a simulate query: what job preparation reads out of the
/// query, and what the simulator records. Always owned through a shared
/// pointer (the job's); preparation and the simulator take shared references
/// from it.
class SimulationJob : public std::enable_shared_from_this<SimulationJob> {
public:
    /// Appends an observed expression, in query order.
    void addExpression(std::string name, std::shared_ptr<Expression> expression);
    /// Removes the undefined points (NaN y) of every series, then the series
    /// left empty, then the entries left without series; the rest keeps its
    /// order. Called once, after the query ran and before its result is
    /// written.
    void prune();

    /// Number of simulation runs the query asks for.
    int64_t runs = 0;
    /// The count n of a filtered simulation: runs satisfying the stop
    /// predicate after which simulation stops.
    int32_t filterCount = 0;
    /// Query order first; the simulator appends entries for process
    /// instances behind them.
    std::vector<ObservedExpression> expressions;
    /// The predicate of a filtered simulation; null when none.
    std::shared_ptr<Expression> stopPredicate;
    /// Set together with stopPredicate.
    bool hasStopPredicate = false;
    /// Runs performed and runs accepted by the filter (every run without
    /// one), counted by the simulator.
    uint64_t total = 0;
    uint64_t accepted = 0;
};

class AbstractJob : public std::enable_shared_from_this<AbstractJob> {
public:
    /// One compiled part of the query: the sub-formula and its expression.
    struct PropertyEntry {
        VRIX::expression_t formula;
        std::shared_ptr<Expression> expression;
    };

    /// An interval estimate with its confidence level 1 - alpha.
    struct Estimate {
        double low = 0.0;
        double high = 1.0;
        double estimate = 0.5;
        double alpha = 0.05;
    };

    /// The shield part of an enforced query: the enforced expression, the
    /// strategy it is enforced with, and the expressions of the grid axes.
    struct Enforcement {
        std::shared_ptr<Expression> expression;
        std::shared_ptr<StrategyInterface> strategy;
        std::vector<std::shared_ptr<quenz::AbstractExpressionContainer>> intervals;
    };

    /// The data series of a probability comparison.
    struct ComparisonData {
        std::string label = "values";
        std::vector<double> values;
        double firstX = 0;
        double span = 0;
        double xStep = 0;
        /// Number of values; 0 when the job holds no comparison.
        uint64_t count = 0;
    };

    /// Moves the property record in (property is left empty); everything
    /// else starts empty: no entries, no traces, status 0, the estimate
    /// [0, 1] at alpha 0.05, no probability bound (-1), a new empty
    /// SimulationJob and a new empty telemetry collector.
    explicit AbstractJob(VRIX::property_t&& property);
    AbstractJob(const AbstractJob&) = delete;
    AbstractJob& operator=(const AbstractJob&) = delete;
    /// Releases everything; the start state goes back to its System's pool
    /// and the concrete trace is deleted.
    virtual ~AbstractJob();

    // ---- Supplied by the server's job ------------------------------------

    /// Forgets what the progress step keeps of the telemetry, before a new
    /// search publishes its statistics.
    virtual void restartProgress() = 0;
    /// Stores the status (codes above).
    virtual void setStatus(int32_t newStatus);
    /// Counts one step of the search; reports progress when one is due (a
    /// stop request may arrive from here). Returns the current step budget.
    virtual int64_t step() = 0;
    /// Reports a refusal of the search to the requester; the server's job
    /// raises it as an error of the request.
    virtual void fail(const std::string& message) = 0;

    // ---- Property entries -------------------------------------------------

    size_t propertyCount() const noexcept { return properties.size(); }
    /// The expression of entry index; a new Constant 1 when there is no such
    /// entry, so that an optional second or third expression reads as true.
    std::shared_ptr<Expression> getProperty(size_t index) const;
    /// The formula of entry index; index < propertyCount().
    const VRIX::expression_t& getFormula(size_t index) const;
    /// The expression of the last entry; there is one.
    const std::shared_ptr<Expression>& lastProperty() const;
    /// Appends an entry (formula, expression).
    void addProperty(VRIX::expression_t formula, std::shared_ptr<Expression> expression);
    /// Removes every entry and every simulated expression of the
    /// SimulationJob, so that preparing a job again starts afresh.
    void clearProperties();

    // ---- The query --------------------------------------------------------

    /// Replaces the query's formula (observer composition rewrites it).
    void setFormula(VRIX::expression_t formula);
    /// The name the query declares its strategy under; empty when it
    /// declares none.
    std::optional<std::string> getDeclaredName() const;
    /// isStatisticalKind of the query's property kind.
    bool isStatisticalKind() const noexcept;

    // ---- Outcome ----------------------------------------------------------

    /// Copies the shield part into the job.
    void setEnforcement(std::shared_ptr<Expression> expression, std::shared_ptr<StrategyInterface> strategy,
                        const std::vector<std::shared_ptr<quenz::AbstractExpressionContainer>>& intervals);
    /// Replaces both traces: the trace to the reached state and the trace
    /// built for the reached state and its loop start.
    void setTraces(std::shared_ptr<Trace> path, std::shared_ptr<Trace> created);
    /// Exchanges the job's concrete trace with trace: a checker hands a
    /// recorded run over and takes the previous one back.
    void swapTrace(OwnedConcreteTrace& trace) noexcept;
    /// Replaces the samples of an expected-value query and their interval
    /// (the Student's t interval its checker computed).
    void setValues(std::vector<double> samples, const Estimate& interval);

    // ---- Members ----------------------------------------------------------
    // Statistical outcome, written by the statistical checkers.

    /// Runs done and runs that satisfied the property.
    int64_t runsDone = 0;
    int64_t runsAccepted = 0;
    /// Samples of an expected-value query.
    std::vector<double> values;
    Estimate interval;

    // Written by job preparation from the query.

    /// θ of a hypothesis test; -1 when the query has none.
    double probabilityBound = -1.0;
    /// Runs a probability or expected-value query asks for.
    int32_t runs = 0;
    /// How a statistical run is bounded: 0 steps, 1 time, 2 the value of an
    /// expression (the job's last property entry); then the bound itself.
    int32_t boundKind = 0;
    int32_t boundValue = 0;
    /// The same for the second probability of a comparison.
    int32_t secondBoundKind = 0;
    int32_t secondBoundValue = 0;
    /// The path operator of each side of a comparison: 117 for [], any other
    /// value for <>.
    std::array<int32_t, 2> pathTypes{};
    /// Of an expected-value query: non-zero for max:, zero for min:.
    int32_t maxFlag = 0;

    // Statistical output series; the histogram is made by the checker that
    // fills it.
    std::shared_ptr<FrequencyData> histogram;
    ComparisonData comparison;
    /// Never null.
    std::shared_ptr<SimulationJob> simulation;

    Enforcement enforcement;
    /// The trace store's trace ending at the reached state, and the trace it
    /// builds for the reached state and its loop start; null when none.
    std::shared_ptr<Trace> pathTrace;
    std::shared_ptr<Trace> createdTrace;
    /// A concrete run recorded by a simulation; null when none.
    OwnedConcreteTrace concreteTrace;
    /// The state the query starts from when the client gives one; null
    /// otherwise (set by the server).
    OwnedSymbolicState startState;

    VRIX::property_t property;
    int32_t status = 0;
    /// Never null; handed to the search under pipeline::keys::TELEMETRY.
    std::shared_ptr<DefaultTelemetryCollector> telemetry;
    /// The compiled parts of the query, in the order job preparation adds them.
    std::vector<PropertyEntry> properties;

    // Sampled by the progress step.
    base::SystemMemory memory{};
    base::ProcessUsagePeak usage;
};
