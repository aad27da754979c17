// TrajectoryRecorder: the run monitor of a simulate query. It follows the
// query's observed expressions along every run and stores their values as
// points in the current run slot of each entry of the SimulationJob.
//
// An expression is evaluated only when something it reads may have changed:
// after a transition, only the entries that read a cell the transition wrote
// (by its write log) or the location of a process that moved — the reader
// index maps cells, clocks and processes to the entries reading them; after
// a delay, the entries that read a clock (every entry with dynamic
// templates). Before a
// delay the recorder shortens it to just past (addEpsilon 2e-6) the first
// moment at which a clock-dependent value jumps, and marks the entries that
// jump there (breakpoints), so that the old value is drawn up to the jump
// and the new one from it. The jumps are those of the clock comparisons
// the evaluation meets, wherever they sit in the expression (a constraint,
// a conditional, arithmetic over comparisons, the body of a function it
// calls, a quantifier or a sum over dynamic instances): the
// ObservingContext notes when each changes its truth value next. With dynamic templates there is no index: every entry
// is re-recorded at every transition, and an expression iterating over a
// template gets one entry per spawned instance.
//
// Points are (x, value): x is the bound clock's value (ClockBound) or the
// number of transitions taken in the run (StepBound). Values are the
// evaluation's double register, its integer result when the register stays
// NaN. Besides the series the recorder writes two optional logs: a
// uniformly resampled log of all values ("sampling.log", every samplingStep
// in x) and one line of final values per run ("simulation_tail.log").
//
// One recorder serves all runs of one query: begin (the run loop's reset),
// then maxDelay / onDelay / makeWriteLog / onTransition, then end (finish),
// then commit, which keeps the run's points (the slot advances) or clears
// them (the slot is reused). Entries only grow during a query.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/epsilon.h"
#include "concrete/write_log_context.h"
#include "engine/data_series.h"
#include "engine/job.h"
#include "smc/observing_context.h"
#include "smc/run_monitor.h"
#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/expression.h"
#include "system/interval_set.h"
#include "system/memory_region_visitor.h"
#include "system/process.h"
#include "system/read_write_visitor.h"
#include "system/system.h"

namespace smc {

template <class Bound>
class TrajectoryRecorder : public RunMonitor<Bound> {
    using Monitor = RunMonitor<Bound>;

public:
    /// Over the job's entries. precision: the x distance within which
    /// points merge; samplingLog and tailLog: the logs, null when off;
    /// samplingStep: the resampled log's x step (0: none); goal: the
    /// filter predicate, null without one.
    TrajectoryRecorder(const System& system, std::shared_ptr<SimulationJob> job, double precision,
                       std::ostream* samplingLog, std::ostream* tailLog, double samplingStep,
                       std::shared_ptr<Expression> goal, Bound bound) :
        Monitor(system, std::move(goal), bound),
        system(&system), job(std::move(job)), precision(precision), samplingLog(samplingLog), tailLog(tailLog),
        samplingStep(samplingStep), dynamic(!system.dynamicTemplates.empty())
    {
        buildIndex();
    }

    // ---- The run loop's protocol -------------------------------------------

    /// Starts a run at state: (StepBound) the step count back to 0, every
    /// entry recorded and sampled, no goal reached. False when the bound
    /// allows no step (a step bound of 0): the run is not generated.
    bool reset(ConcreteState& state)
    {
        bool go = true;
        if constexpr (std::is_same_v<Bound, StepBound>)
            go = this->bound.reset();
        fitRates(state);
        recordAll(state);
        sample(state);
        this->goalReached = false;
        return go;
    }

    /// The context the next transition's updates run in; it logs what they
    /// write. One context is kept and reused while nobody else holds it.
    std::shared_ptr<ConcreteDWLogCtx> makeWriteLog(ConcreteState& state)
    {
        if (writeLog && writeLog.use_count() == 1 && writeLog->getConcreteState() == &state) {
            writeLog->writtenIntegers.clear();
            writeLog->writtenDoubles.clear();
            writeLog->writtenClocks.clear();
            writeLog->writtenSystemMeta.clear();
            writeLog->doubleResult = std::numeric_limits<double>::quiet_NaN();
        } else {
            writeLog = std::make_shared<ConcreteDWLogCtx>(state);
        }
        return writeLog;
    }

    /// The monitor's answer; then the entries the transition may have
    /// changed are recorded.
    bool onTransition(ConcreteState& state, const Edge* const* edges)
    {
        const bool r = Monitor::onTransition(state, edges);
        if (dynamic) {
            recordAll(state);
        } else {
            collectAffected(edges);
            record(state, affected);
        }
        return r;
    }

    /// The monitor's answer; then the entries that read a clock are
    /// sampled.
    bool onDelay(ConcreteState& state, double delay, uint64_t process)
    {
        const bool r = Monitor::onDelay(state, delay, process);
        if (!timeDependent.empty())
            sample(state, true);
        return r;
    }

    /// Pre-samples the clock-dependent entries, asks the monitor, then
    /// shortens the delay to just past the first jump of a clock-dependent
    /// value, marking the entries that jump there.
    std::pair<double, bool> maxDelay(ConcreteState& state, const std::vector<double>& clockRates, double proposed)
    {
        if (timeDependent.empty())
            return Monitor::maxDelay(state, clockRates, proposed);
        rates.assign(clockRates.begin(), clockRates.end());
        const double x = xOf(state);
        // The evaluation that samples an entry also tells when its value
        // can jump next (-1: not before the state changes).
        if (nextChange.size() < pending.size())
            nextChange.resize(pending.size());
        for (uint32_t k : timeDependent) {
            nextChange[k] = -1;
            if (!bindForEvaluation(k))
                continue;
            const auto [v, integer] = evaluate(k, state, &nextChange[k]);
            PendingPoint& p = pending[k];
            if (integer)
                p.x = x;
            if (freshRun)
                p.inSeries = true;
            store(k, x, v, precision);
        }
        writeSamples(x);
        freshRun = false;

        const bool goalBefore = this->goalReached;
        auto [g, go] = Monitor::maxDelay(state, clockRates, proposed);
        for (uint32_t k : timeDependent) {
            if (nextChange[k] < 0)
                continue;
            const double e = base::addEpsilon(nextChange[k], 2e-6);
            if (e < g) {
                go = true;
                // The goal the monitor foresaw lies beyond the jump.
                this->goalReached = goalBefore;
                g = e;
            }
        }
        // The entries that jump within the delay granted, also a jump less
        // than 2e-6 before its end (the end of the run, say), are drawn as
        // jumps at its end.
        std::fill(breakpoints.begin(), breakpoints.end(), false);
        for (uint32_t k : timeDependent)
            breakpoints[k] = nextChange[k] >= 0 && nextChange[k] <= g;
        return {g, go};
    }

    /// The monitor's end of run (the trace recorder's endRun), then every
    /// entry recorded and sampled.
    void finish(ConcreteState& state)
    {
        Monitor::finish(state);
        recordAll(state);
        sample(state);
    }

    /// The most runs kept for the plot, and the most points they may hold
    /// together over all entries (each series counting as two more): the
    /// runs after are simulated and counted but not kept, so that the record
    /// stays within what one reply can carry however many runs the query
    /// asks for.
    static constexpr uint64_t maxKeptRuns = 10000;
    static constexpr uint64_t maxKeptPoints = uint64_t{1} << 24;

    /// Ends the run in the recorder: writes its tail line, keeps its points
    /// (accept, within maxKeptRuns and maxKeptPoints; the next run gets the
    /// next slot) or clears them (the slot is reused), and forgets the
    /// pending points.
    void commit(bool accept)
    {
        auto& entries = job->expressions;
        if (tailLog != nullptr && tailLog->good()) {
            for (const PendingPoint& p : pending)
                *tailLog << ' ' << p.x << ' ' << p.y;
            *tailLog << '\n';
        }
        if (accept && runSlot < maxKeptRuns && keptPoints <= maxKeptPoints) {
            for (size_t k = 0; k < entries.size(); ++k) {
                DataSeries& s = slot(k);
                const DataSeries::Point last{pending[k].x, pending[k].y};
                // Compared bit for bit: the NaN placeholder of an entry that
                // was not evaluated is always stored.
                if (s.points.empty() || !samePoint(s.points.back(), last))
                    s.points.push_back(last);
                keptPoints += s.points.size() + 2;
            }
            ++runSlot;
        } else {
            for (size_t k = 0; k < entries.size(); ++k)
                if (entries[k].series.size() > runSlot)
                    entries[k].series[runSlot].points.clear();
        }
        for (PendingPoint& p : pending)
            p = placeholder();
        freshRun = true;
    }

    // ---- Inspection --------------------------------------------------------

    /// Evaluations of observed expressions since construction.
    uint64_t evaluations() const noexcept { return evaluated; }
    /// The slot the current run records into.
    uint64_t currentSlot() const noexcept { return runSlot; }
    const std::vector<uint32_t>& timeDependentEntries() const noexcept { return timeDependent; }
    /// Whether the reader index replaces re-recording every entry.
    bool indexed() const noexcept { return !dynamic && !recordEveryEntry; }
    /// Makes every transition re-record every entry (for measuring the index).
    void setRecordEveryEntry(bool on) noexcept { recordEveryEntry = on; }

private:
    static PendingPoint placeholder() noexcept { return {true, 0.0, std::numeric_limits<double>::quiet_NaN()}; }
    static bool samePoint(const DataSeries::Point& a, const DataSeries::Point& b) noexcept
    {
        return a.first == b.first && (a.second == b.second || (std::isnan(a.second) && std::isnan(b.second)));
    }

    double xOf(const ConcreteState& state) const noexcept
    {
        if constexpr (std::is_same_v<Bound, ClockBound>)
            return state.getClocks()[this->bound.clock];
        else
            return static_cast<double>(this->bound.count);
    }

    DataSeries& slot(size_t k)
    {
        auto& series = job->expressions[k].series;
        if (series.size() <= runSlot)
            series.resize(runSlot + 1);
        return series[runSlot];
    }

    // The reader index and the per-entry vectors.
    void buildIndex()
    {
        const auto& entries = job->expressions;
        const size_t n = entries.size();
        pending.assign(n, placeholder());
        isTimeDependent.assign(n, 0);
        prevValues.assign(n, 0.0);
        breakpoints.assign(n, false);
        const size_t slots = job->hasStopPredicate && job->filterCount > 0 ? static_cast<size_t>(job->filterCount)
                                                                           : static_cast<size_t>(job->runs);
        // Slots grow as runs are kept; a few are made ahead.
        reserveSlots = std::min<size_t>(slots, 64);
        readersByInteger.assign(system->getIntCount() + system->getDynamicIntCount(), {});
        readersByDouble.assign(system->getDoubleCount() + system->getDynamicDoubleCount(), {});
        readersByClock.assign(system->totalClockCount(), {});
        readersByProcess.assign(system->getProcesses().size(), {});
        readersByMeta.clear();
        readersByMeta.max_load_factor(1.0);
        for (size_t i = 0; i < n; ++i)
            addEntry(static_cast<uint32_t>(i), !dynamic);
    }

    // Sizes the per-entry data of entry i and, with index, enters it in the
    // reader index.
    void addEntry(uint32_t i, bool index)
    {
        ObservedExpression& entry = job->expressions[i];
        if (entry.series.capacity() < reserveSlots)
            entry.series.reserve(reserveSlots);
        ReadWriteVisitor visitor(*system);
        entry.expression->accept(visitor);
        const bool readsClocks = !visitor.getClocksRead().empty();
        if (readsClocks || (dynamic && entry.boundProcess == ObservedExpression::unbound)) {
            timeDependent.push_back(i);
            isTimeDependent[i] = 1;
        }
        if (!index)
            return;
        MemoryRegionVisitor regions;
        for (const IntervalSet* ids : {&visitor.getVariablesRead(), &visitor.getClocksRead()})
            for (const auto& range : *ids)
                for (int32_t id = range.low; id <= range.high; ++id)
                    if (const auto& v = system->getVariable(id))
                        v->acceptVariableVisitor(regions);
        enter(readersByClock, regions.clocks, i);
        enter(readersByDouble, regions.doubleVariables, i);
        enter(readersByInteger, regions.integerVariables, i);
        enter(readersByProcess, IntervalSet::unite(regions.processes, visitor.getProcessesTested()), i);
        for (const auto& range : regions.systemMetaVariables)
            for (int32_t m = range.low; m <= range.high; ++m)
                readersByMeta[static_cast<uint32_t>(m)].insert(static_cast<int32_t>(i));
    }

    static void enter(std::vector<IntervalSet>& readers, const IntervalSet& cells, uint32_t i)
    {
        for (const auto& range : cells)
            for (int32_t c = range.low; c <= range.high; ++c) {
                if (c < 0)
                    continue;
                if (static_cast<size_t>(c) >= readers.size())
                    readers.resize(static_cast<size_t>(c) + 1);
                readers[static_cast<size_t>(c)].insert(static_cast<int32_t>(i));
            }
    }

    // Adds the ranges of from to into in place (IntervalSet::join would
    // build a new vector at every transition).
    static void add(IntervalSet& into, const IntervalSet& from)
    {
        for (const auto& range : from)
            into.insert(range.low, range.high);
    }

    static void unite(IntervalSet& into, const std::vector<IntervalSet>& readers, const IntervalSet& cells)
    {
        for (const auto& range : cells)
            for (int32_t c = std::max(range.low, 0); c <= range.high && static_cast<size_t>(c) < readers.size(); ++c)
                add(into, readers[static_cast<size_t>(c)]);
    }

    // The entries the last transition may have changed.
    void collectAffected(const Edge* const* edges)
    {
        affected.clear();
        const int32_t n = static_cast<int32_t>(job->expressions.size());
        if (recordEveryEntry || !writeLog) {
            if (n > 0)
                affected.insert(0, n - 1);
            return;
        }
        unite(affected, readersByInteger, writeLog->writtenIntegers);
        unite(affected, readersByDouble, writeLog->writtenDoubles);
        unite(affected, readersByClock, writeLog->writtenClocks);
        if (!readersByMeta.empty())
            for (const auto& range : writeLog->writtenSystemMeta)
                for (int32_t m = range.low; m <= range.high; ++m) {
                    const auto it = readersByMeta.find(static_cast<uint32_t>(m));
                    if (it != readersByMeta.end())
                        add(affected, it->second);
                }
        if (edges != nullptr)
            for (const Edge* const* e = edges; *e != nullptr; ++e)
                if (const Process* p = (*e)->getProcess()) {
                    const auto index = static_cast<size_t>(p->getIndex());
                    if (index < readersByProcess.size())
                        add(affected, readersByProcess[index]);
                }
    }

    void recordAll(ConcreteState& state)
    {
        affected.clear();
        const int32_t n = static_cast<int32_t>(job->expressions.size());
        if (n > 0)
            affected.insert(0, n - 1);
        record(state, affected);
    }

    void fitRates(const ConcreteState& state)
    {
        if (rates.size() < state.getClockCount())
            rates.resize(state.getClockCount(), 1.0);
    }

    // Whether entry k is evaluated now; binds an iterating entry to its
    // instance. Only dynamic systems have iterating entries.
    bool bindForEvaluation(uint32_t k)
    {
        if (!dynamic)
            return true;
        ObservedExpression& e = job->expressions[k];
        if (!e.expression->isIterator())
            return true;
        if (e.boundProcess == ObservedExpression::unbound || e.finished)
            return false;
        e.expression->setVal(static_cast<int32_t>(e.boundProcess));
        return true;
    }

    // (value, whether it is the integer result). With change, also the
    // delay after which a clock comparison met on the way changes its truth
    // value first (-1 when none does).
    std::pair<double, bool> evaluate(uint32_t k, ConcreteState& state, double* change = nullptr)
    {
        ++evaluated;
        // A spawned instance may have brought clocks of its own.
        fitRates(state);
        ObservingContext ctx(state, rates);
        ctx.doubleResult = std::numeric_limits<double>::quiet_NaN();
        const int32_t i = job->expressions[k].expression->evaluate(ctx);
        if (change != nullptr)
            *change = ctx.hasChange() ? ctx.nextChange() : -1;
        if (std::isnan(ctx.doubleResult))
            return {static_cast<double>(i), true};
        return {ctx.doubleResult, false};
    }

    // addPoint into entry k's current slot; pending follows.
    void store(uint32_t k, double x, double v, double merge)
    {
        const ObservedExpression& e = job->expressions[k];
        PendingPoint& p = pending[k];
        const bool r = slot(k).addPoint(x, v, merge, p, e.name, e.expression->getPosition());
        p = {r, x, v};
    }

    // New entries for the instances of iterated templates spawned since the
    // last evaluation; knownProcesses becomes the live instances.
    void expandIterators(ConcreteState& state, const IntervalSet& entries)
    {
        seen.clear();
        created.clear();
        const size_t staticCount = system->getProcesses().size();
        const size_t slots = state.locations.size();
        for (const auto& range : entries)
            for (int32_t k = range.low; k <= range.high; ++k) {
                ObservedExpression& e = job->expressions[static_cast<size_t>(k)];
                if (e.boundProcess != ObservedExpression::unbound || !e.expression->isIterator())
                    continue;
                const int32_t templ = e.expression->getIteratorIndex();
                for (size_t j = staticCount; j < slots; ++j) {
                    if (state.getLocation(j) == nullptr)
                        continue;
                    const Process* p = system->getProcess(static_cast<int64_t>(j));
                    if (p == nullptr || p->getDynamicTemplate() != templ)
                        continue;
                    seen.insert(static_cast<int32_t>(j));
                    if (!knownProcesses.overlaps(static_cast<int32_t>(j), static_cast<int32_t>(j)))
                        created.emplace_back(static_cast<uint32_t>(k), static_cast<uint32_t>(j));
                }
            }
        knownProcesses = seen;
        const double x = xOf(state);
        for (const auto& [from, process] : created) {
            ObservedExpression entry;
            entry.name = job->expressions[from].name;
            entry.expression = job->expressions[from].expression;
            entry.boundProcess = process;
            job->expressions.push_back(std::move(entry));
            const auto i = static_cast<uint32_t>(job->expressions.size() - 1);
            pending.push_back(placeholder());
            isTimeDependent.push_back(0);
            prevValues.push_back(0.0);
            breakpoints.push_back(false);
            addEntry(i, false);
            job->expressions[i].expression->setVal(static_cast<int32_t>(process));
            store(i, x, evaluate(i, state).first, precision);
        }
    }

    void record(ConcreteState& state, const IntervalSet& entries)
    {
        if (dynamic)
            expandIterators(state, entries);
        const double x = xOf(state);
        for (const auto& range : entries)
            for (int32_t k = range.low; k <= range.high; ++k) {
                const auto i = static_cast<uint32_t>(k);
                ObservedExpression& e = job->expressions[i];
                if (dynamic && e.expression->isIterator()) {
                    if (e.boundProcess == ObservedExpression::unbound)
                        continue;
                    if (e.finished || !knownProcesses.overlaps(static_cast<int32_t>(e.boundProcess),
                                                               static_cast<int32_t>(e.boundProcess))) {
                        e.finished = true;
                        continue;
                    }
                    e.expression->setVal(static_cast<int32_t>(e.boundProcess));
                }
                const auto [v, integer] = evaluate(i, state);
                (void)integer;
                PendingPoint& p = pending[i];
                if (isTimeDependent[i] || std::isnan(p.y) || slot(i).points.empty()) {
                    store(i, x, v, precision);
                } else {
                    // A piecewise-constant value that may have jumped here:
                    // the old value drawn up to x, the new one from x, not
                    // merged by distance.
                    const ObservedExpression& entry = job->expressions[i];
                    p.inSeries = slot(i).addPoint(x, p.y, precision, p, entry.name, entry.expression->getPosition());
                    store(i, x, v, 0);
                }
            }
        writeSamples(x);
    }

    // Every entry at the current x (after a delay; at the start and the end).
    // After a delay, without dynamic templates, only the clock-dependent
    // entries: a delay changes no other value, and the next record draws an
    // unchanged value up to its x just as a sample would have.
    void sample(ConcreteState& state, bool afterDelay = false)
    {
        const double x = xOf(state);
        const size_t n = job->expressions.size();
        for (size_t k = 0; k < n; ++k) {
            const auto i = static_cast<uint32_t>(k);
            if ((afterDelay && !dynamic && !isTimeDependent[i]) || !bindForEvaluation(i))
                continue;
            const auto [v, integer] = evaluate(i, state);
            PendingPoint& p = pending[i];
            if (breakpoints[i]) {
                p.inSeries = false;
                p.x = x;
            }
            if (integer)
                p.x = x;
            store(i, x, v, precision);
        }
        writeSamples(x);
    }

    // The resampled log: a line every samplingStep in x, values
    // interpolated between the previous call and this one.
    void writeSamples(double x)
    {
        if (samplingStep == 0 || samplingLog == nullptr || samplingLog->fail())
            return;
        const size_t n = pending.size();
        if (firstSample || x == 0) {
            prevX = x;
            for (size_t i = 0; i < n; ++i)
                prevValues[i] = pending[i].y;
            firstSample = false;
            nextSampleX = samplingStep;
            return;
        }
        std::ostream& out = *samplingLog;
        if (!headerWritten) {
            out << prevX;
            for (size_t i = 0; i < n; ++i)
                out << ' ' << prevValues[i];
            out << '\n';
            headerWritten = true;
        }
        while (x >= nextSampleX) {
            out << nextSampleX;
            for (size_t i = 0; i < n; ++i)
                out << ' ' << prevValues[i] + (nextSampleX - prevX) * (pending[i].y - prevValues[i]) / (x - prevX);
            out << '\n';
            nextSampleX += samplingStep;
        }
        prevX = x;
        for (size_t i = 0; i < n; ++i)
            prevValues[i] = pending[i].y;
    }

    const System* system;
    std::shared_ptr<ConcreteDWLogCtx> writeLog;
    std::shared_ptr<SimulationJob> job;
    double precision;
    std::vector<PendingPoint> pending;
    std::vector<uint32_t> timeDependent;
    std::vector<uint8_t> isTimeDependent;
    std::vector<IntervalSet> readersByClock;
    std::vector<IntervalSet> readersByInteger;
    std::vector<IntervalSet> readersByDouble;
    std::vector<IntervalSet> readersByProcess;
    std::unordered_map<uint32_t, IntervalSet> readersByMeta;
    uint64_t runSlot = 0;
    IntervalSet knownProcesses;
    std::ostream* samplingLog;
    std::ostream* tailLog;
    bool firstSample = true;
    bool headerWritten = false;
    double nextSampleX = 0;
    std::vector<double> prevValues;
    double prevX = 0;
    double samplingStep;
    bool freshRun = true;
    std::vector<bool> breakpoints;

    // Working data, kept between calls so that nothing is allocated once
    // warm.
    bool dynamic;
    bool recordEveryEntry = false;
    size_t reserveSlots = 0;
    std::vector<double> nextChange;
    std::vector<double> rates;
    IntervalSet affected;
    IntervalSet seen;
    std::vector<std::pair<uint32_t, uint32_t>> created;
    uint64_t evaluated = 0;
    uint64_t keptPoints = 0;
};

} // namespace smc
