/*
 * Estimates or tests the probability that a bounded simulated run ends as the query wants. The set
 * method stores what arrives by key and derives the outcome inversion, the threshold and the
 * planned run count; put then picks a step or clock bound and enters runLoop, so system, job and
 * options have to be set first. The loop turns each run into one accepted-or-not bit, which feeds
 * either a running log-likelihood sum or a Clopper-Pearson interval, and the code after it fills
 * the job. Nothing here resets the stop flag, so once it is set a later put simulates no run.
 */
#include "smc/proba_checker.h"

#include "smc/frequency_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "base/exceptions.h"
#include "base/run_statistics.h"
#include "concrete/concrete_trace.h"
#include "concrete/simulation_errors.h"
#include "concrete/simulation_run.h"
#include "engine/pipeline/keys.h"
#include "smc/environment.h"
#include "smc/run_monitor.h"
#include "system/concrete_eval_context.h"
#include "system/evaluation_errors.h"
#include "system/system.h"

namespace smc {

namespace {

namespace keys = pipeline::keys;

// The "probability-log" file: one character per run. Opened without
// following a symbolic link and refused unless it is a regular file.
class RunLog {
public:
    // An empty path leaves fd at -1, which makes finish do nothing. A constructor that throws
    // never reaches the destructor, so the failure paths after a successful open close the
    // descriptor themselves.
    explicit RunLog(const std::string& path) : name(path)
    {
        if (path.empty())
            return;
        // O_NONBLOCK keeps the open from hanging on a FIFO that has no reader. There is no
        // O_TRUNC: the file is emptied by ftruncate only after fstat has shown it to be a regular
        // file.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        struct stat info {};
        if (fd < 0)
            fail(errno);
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            const int e = S_ISREG(info.st_mode) ? errno : EINVAL;
            ::close(fd);
            fd = -1;
            fail(e);
        }
        if (::ftruncate(fd, 0) != 0) {
            const int e = errno;
            ::close(fd);
            fd = -1;
            fail(e);
        }
    }
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;
    ~RunLog() { close(); }

    bool isOpen() const noexcept { return fd >= 0; }
    void add(bool outcome)
    {
        const char c = outcome ? '1' : '0';
        text.push_back(c);
        if (::write(fd, &c, 1) != 1)
            fail(errno);
    }
    // Closes the file and reports the runs on standard error (standard
    // output is the server's protocol channel).
    void finish()
    {
        if (!isOpen())
            return;
        close();
        std::cerr << "Simulations log: [" << text << "]" << std::endl;
    }

private:
    [[noreturn]] void fail(int e) const
    {
        throw std::system_error(e, std::system_category(), "Failed to write to " + name);
    }
    void close() noexcept
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    std::string name;
    std::string text;
    int fd = -1;
};

// Evaluation works on a copy, so whatever it changes in the context's state cannot reach the
// caller's state.
bool holdsIn(Expression& e, const ConcreteState& state)
{
    ConcreteState copy(state);
    ConcreteEvalContext ctx(copy);
    return e.evaluate(ctx) != 0;
}

// The interval need not be symmetric about its estimate, so the longer side counts: lower 0.02,
// estimate 0.10 and upper 0.25 give 0.15.
double halfWidth(const ConfidenceInterval& ci) noexcept
{
    return std::max(ci.upper - ci.estimate, ci.estimate - ci.lower);
}

} // namespace

ProbaChecker::ProbaChecker() = default;

ProbaChecker::~ProbaChecker() = default;

void ProbaChecker::prepare()
{
    if (system != nullptr)
        system->clearVisitStatistics();
    CompoundFilter::prepare();
}

void ProbaChecker::set(const char* key, void* value)
{
    // Has to run first, because the branches below read job and options, which it fills.
    setShared(key, value);
    if (key == keys::JOB) {
        const int32_t k = job->property.kind;
        box = k == 5 || k == 7;
    } else if (key == keys::PROBABILITY_BOUND) {
        theta = *static_cast<double*>(value);
        noProbabilityBound = theta <= 0;
    } else if (key == keys::SMCOPTIONS) {
        plannedRuns = chernoffRunCount(options->epsilon, options->alpha);
    }
    CompoundFilter::set(key, value);
}

int32_t ProbaChecker::value(int id) const noexcept
{
    // plannedRuns does not end the loop, so the result can go negative: 700 planned and 750 done
    // give -50.
    return id == 3 ? static_cast<int32_t>(plannedRuns) - static_cast<int32_t>(runs) : 0;
}

bool ProbaChecker::put(ConcreteState* initial)
{
    if (clockBounded)
        return runLoop(*initial, ClockBound{clockIndex(), bound});
    // Cast to uint64_t, a bound of -1 would become 18446744073709551615 steps.
    if (bound < 0)
        throw std::logic_error("Step bounds cannot have negative numbers");
    return runLoop(*initial, StepBound{static_cast<uint64_t>(bound), 0});
}

namespace {

// The x-axis label of a run-length distribution, from the clock part of the
// query's bound.
std::string boundLabel(const AbstractJob& job)
{
    const VRIX::expression_t& formula = job.property.formula;
    if (formula.empty() || formula.get_sub_count() < 2)
        return "values";
    const VRIX::expression_t& clock = formula.sub(1);
    if (clock.get_kind() == VRIX::CONSTANT && clock.get_value() == 0)
        return "run length in steps";
    if (clock.get_kind() == VRIX::CONSTANT && clock.get_value() == 1)
        return "run duration in time";
    return clock.str();
}

} // namespace

template <class Bound>
bool ProbaChecker::runLoop(ConcreteState& initial, Bound runBound)
{
    constexpr bool byClock = std::is_same_v<Bound, ClockBound>;
    runs = 0;
    accepted = 0;
    TraceSelector selector(static_cast<int8_t>(traceOption));
    std::vector<double> samples;
    RunLog log(options->probabilityLog);

    double w = 0, v = 0, A = 0, B = 0;
    const bool testing = !noProbabilityBound;
    if (testing) {
        // Both ends of the indifference region must lie strictly inside (0, 1), or a logarithm
        // below would be infinite or undefined. A theta of 0.99 with an upper-delta of 0.01 is
        // refused.
        const double p0 = theta + options->upperDelta;
        if (!(p0 > 0 && p0 < 1))
            throw RuntimeException("Invalid theta+delta = %g", p0);
        const double p1 = theta - options->lowerDelta;
        if (!(p1 > 0 && p1 < 1))
            throw RuntimeException("Invalid theta-delta = %g", p1);
        // With positive deltas p1 is below p0, so an accepted run lowers S and a rejected one
        // raises it. For theta 0.5, both deltas 0.01 and both strengths 0.05, w is about -0.040, v
        // 0.040, A -2.944 and B 2.944; 74 accepted runs in a row bring S to -2.96 and end with the
        // verdict true.
        w = std::log(p1 / p0);
        v = std::log((1 - p1) / (1 - p0));
        A = std::log(options->beta / (1 - options->alpha));
        B = std::log((1 - options->beta) / options->alpha);
    } else if (job->runs < 1 && !(options->epsilon > 0)) {
        // Without a run count the estimation ends only once the interval is
        // within epsilon, which a non-positive epsilon never is.
        throw RuntimeException("Invalid epsilon = %g", options->epsilon);
    }

    RunMonitor<Bound> monitor(*system, property, runBound);
    monitor.listener = job;
    monitor.silent = silent;
    generator = std::make_unique<TraceGenerator>(*system, *options);
    generator->setStrategy(strategy);

    const double limit = static_cast<double>(bound) + 2.220446049250313e-16;
    // The same for every run: the start state does not change.
    const bool holdsAtStart = holdsIn(*property, initial);
    uint32_t boundIndex = 0;
    if constexpr (byClock)
        boundIndex = runBound.clock;
    bool verdict = false;
    bool cutShort = false;
    const int64_t wanted = job->runs;
    double S = 0;
    while (!stopped) {
        // A step per run besides the monitor's: a run whose goal holds at
        // the start, or that ends before any delay, steps nothing there.
        if (!silent)
            job->step();
        std::unique_ptr<ConcreteTrace> trace;
        // With a trace asked for, every run is recorded: the selector keeps
        // the one it wants, and a run that fails hands over what it did.
        if (traceOption != 0) {
            trace = std::make_unique<ConcreteTrace>(initial);
            monitor.recorder = trace.get();
        }
        bool reached;
        const ConcreteState* last;
        uint64_t steps = 0;
        if (holdsAtStart) {
            reached = true;
            last = &initial;
            // Nothing is simulated here, so the trace is ended by hand, and the monitor must not
            // keep a pointer to a trace that this iteration gives away or destroys.
            monitor.recorder = nullptr;
            if (trace)
                trace->endRun(initial);
        } else {
            const bool ok = checkRun(initial, monitor, trace);
            if (!ok) {
                // A failed run counts neither as accepted nor as rejected, and cutShort keeps the
                // job's counts and interval from being written.
                stopped = true;
                cutShort = true;
                break;
            }
            reached = monitor.goalReached;
            last = generator->getState();
            if constexpr (!byClock)
                steps = monitor.bound.count;
        }
        bool within;
        double clockAtEnd = 0;
        if constexpr (byClock) {
            clockAtEnd = last->getClocks()[boundIndex];
            within = reached && clockAtEnd <= limit;
        } else {
            within = reached;
        }
        // The test is on within and not on the outcome: with box set, the trace offered is of a
        // run that reached the goal and counts as rejected.
        if (within && trace && selector.wantsTrace()) {
            bool better;
            if constexpr (byClock)
                better = selector.isFaster(boundIndex, *trace);
            else
                better = selector.isShorter(*trace);
            selector.offer(std::move(trace), better);
        }
        // The inequality inverts the result for kinds 5 and 7: a run that reaches the goal has
        // within and box both true, so o is false.
        const bool o = within != box;
        if (log.isOpen())
            log.add(o);
        if (environmentHas("KAVREL_DUMP_STATE")) {
            ConcreteState copy(*last);
            std::cerr << (o ? '1' : '0') << ' ';
            copy.printTo(std::cerr);
            std::cerr << '\n';
        }
        ++runs;
        accepted += o ? 1 : 0;
        if (testing) {
            S += o ? w : v;
            if (A >= S) {
                verdict = true;
                break;
            }
            if (S >= B) {
                verdict = false;
                break;
            }
        } else {
            // With box set, o and within are never both true, so kinds 5 and 7 yield no samples
            // and no histogram.
            if (o && within)
                samples.push_back(byClock ? clockAtEnd : static_cast<double>(steps));
            // With a fixed count the interval is looked at once, after the last run, and the
            // verdict says whether it came within epsilon. Otherwise it is recomputed after every
            // run until it is narrow enough.
            if (wanted >= 1) {
                if (static_cast<int64_t>(runs) < wanted)
                    continue;
                stopped = true;
                verdict = options->epsilon >= halfWidth(clopperPearsonInterval(runs, accepted, options->alpha));
                break;
            }
            if (options->epsilon >= halfWidth(clopperPearsonInterval(runs, accepted, options->alpha))) {
                verdict = true;
                break;
            }
        }
    }

    // A stop noticed between two runs leaves cutShort false, so the runs done so far are still
    // reported, with the verdict at its initial false.
    if (!cutShort) {
        job->runsDone = static_cast<int64_t>(runs);
        job->runsAccepted = static_cast<int64_t>(accepted);
        const ConfidenceInterval ci = clopperPearsonInterval(runs, accepted, options->alpha);
        job->interval = AbstractJob::Estimate{ci.lower, ci.upper, ci.estimate, ci.alpha};
        if (!samples.empty()) {
            if (!job->histogram)
                job->histogram = std::make_shared<FrequencyData>();
            // A negative bar count is raised to zero, as the cast would turn it into a huge
            // number. The run total is passed separately because rejected runs have no sample.
            job->histogram->compute(clockBounded, static_cast<uint64_t>(std::max(0, options->histogramBarCount)),
                                    options->histogramBarWidth, std::move(samples), runs, boundLabel(*job));
        }
    } else {
        verdict = false;
    }
    if (feedback != nullptr)
        *feedback = "(" + std::to_string(accepted) + "/" + std::to_string(runs) + " runs) ";
    log.finish();
    OwnedConcreteTrace kept = ownTrace(selector.release());
    job->swapTrace(kept);
    if (next != nullptr)
        next->put(&verdict);
    return verdict;
}

} // namespace smc
