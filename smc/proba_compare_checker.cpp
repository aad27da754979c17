/*
 * Compares two bounded properties by simulating one run for each side in turn and judging the pair
 * of outcomes. The put method works out which clock or step count bounds each side and calls the
 * runLoop instance for that pair of types; system, job and options must be set by then. Both sides
 * share one generator, whose strategy is switched before each run. Each Record carries its own two
 * tests over the same runs, and the loop ends once every record has a status above 1 or the stop
 * flag is set.
 */
#include "smc/proba_compare_checker.h"

#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "base/exceptions.h"
#include "concrete/concrete_trace.h"
#include "concrete/simulation_errors.h"
#include "concrete/simulation_run.h"
#include "engine/pipeline/keys.h"
#include "smc/bound_clock.h"
#include "smc/failed_run.h"
#include "smc/run_monitor.h"
#include "system/concrete_eval_context.h"
#include "system/evaluation_context.h"
#include "system/system.h"

namespace keys = pipeline::keys;

namespace smc {

namespace {

// The state of both tests for one bucket. S is the agreement test's log-likelihood sum; firstOnly,
// the number of pairs where side 1 alone accepted, is judged against two parallel lines that rise
// with the discordant pairs.
struct Record {
    int32_t discordant = 0;
    int32_t firstOnly = 0;
    int32_t concordant = 0;
    double lowerLine = 0;
    double upperLine = 0;
    double S = 0;
    /// 0 undecided, 1 agreement test rejected, 2 indistinguishable, 3 side 1
    /// more probable, 4 side 1 not more probable.
    int32_t status = 0;
};

bool holdsIn(Expression& e, const ConcreteState& state)
{
    ConcreteState copy(state);
    ConcreteEvalContext ctx(copy);
    return e.evaluate(ctx) != 0;
}

struct Outcome {
    bool accepted = false;
    double value = 0;
};

} // namespace

ProbaCompareChecker::ProbaCompareChecker() = default;

ProbaCompareChecker::~ProbaCompareChecker() = default;

void ProbaCompareChecker::set(const char* key, void* value)
{
    if (key == keys::SYSTEM) {
        system = static_cast<System*>(value);
    } else if (key == keys::SILENT) {
        silent = *static_cast<bool*>(value);
    } else if (key == keys::JOB) {
        job = static_cast<AbstractJob*>(value)->shared_from_this();
    } else if (key == keys::STRATEGY) {
        // A null value still takes up a slot, which is how side 1 can go without a strategy while
        // side 2 has one.
        std::shared_ptr<StrategyInterface> s;
        if (value != nullptr)
            s = *static_cast<std::shared_ptr<StrategyInterface>*>(value);
        strategies[strategyCount == 0 ? 0 : 1] = s;
        ++strategyCount;
    } else if (key == keys::FEEDBACK) {
        feedback = static_cast<std::string*>(value);
    } else if (key == keys::SMCOPTIONS) {
        options = static_cast<const VerificationOptions*>(value);
    } else if (key == keys::STOP) {
        // Until runLoop has built the generator only this flag can carry the request, and put does
        // not clear it.
        stopped = true;
        if (generator)
            generator->stopRequested = true;
    }
    CompoundFilter::set(key, value);
}

bool ProbaCompareChecker::put(ConcreteState* initial)
{
    const int32_t kinds[2] = {job->boundKind, job->secondBoundKind};
    const int32_t limits[2] = {job->boundValue, job->secondBoundValue};
    for (int k = 0; k < 2; ++k)
        if (kinds[k] == 0 && limits[k] < 0)
            throw std::logic_error("Step bounds cannot have negative numbers");
    // Clock expressions sit at the end of the entries: side 2's last, side
    // 1's before it when side 2 has one.
    size_t end = job->propertyCount();
    // With four entries and a clock expression on both sides, side 2 gets entry 3 and side 1 entry
    // 2; with three entries and one on side 1 alone, side 1 gets entry 2.
    if (kinds[1] == 2)
        clocks[1] = job->getProperty(--end);
    if (kinds[0] == 2)
        clocks[0] = job->getProperty(--end);
    auto clockOf = [&](int k) -> uint32_t {
        if (!clocks[k])
            return static_cast<uint32_t>(system->getHiddenClock());
        return static_cast<uint32_t>(clocks[k]->evaluate(EvaluationContext::empty));
    };
    auto step = [&](int k) { return StepBound{static_cast<uint64_t>(limits[k]), 0}; };
    auto clock = [&](int k) { return ClockBound{clockOf(k), limits[k]}; };
    if (kinds[0] != 0)
        return kinds[1] != 0 ? runLoop(*initial, clock(0), clock(1)) : runLoop(*initial, clock(0), step(1));
    return kinds[1] != 0 ? runLoop(*initial, step(0), clock(1)) : runLoop(*initial, step(0), step(1));
}

template <class Bound1, class Bound2>
bool ProbaCompareChecker::runLoop(ConcreteState& initial, Bound1 bound1, Bound2 bound2)
{
    const VerificationOptions& o = *options;
    const double p0 = 1 - o.upperDelta;
    if (!(p0 > 0 && p0 < 1))
        throw RuntimeException("Invalid theta+delta = %g", p0);
    const double p1 = p0 - o.lowerDelta;
    if (!(p1 > 0 && p1 < 1))
        throw RuntimeException("Invalid theta-delta = %g", p1);
    if (o.u0 <= 0)
        throw RuntimeException("u0 must be > 0");
    if (o.u1 <= 0)
        throw RuntimeException("u1 must be > 0");
    if (o.u0 >= o.u1)
        throw RuntimeException("u0 and u1 must respect u0 < u1");
    // While the agreement test is undecided, an agreeing pair adds the negative w to S and a
    // differing one the positive v. With both deltas 0.01 and both strengths 0.05, w is about
    // -0.0102, v 0.693 and the limits are -2.944 and 2.944: 291 agreeing pairs in a row end as
    // indistinguishable, five differing ones reject agreement.
    const double w = std::log(p1 / p0);
    const double v = std::log((1 - p1) / (1 - p0));
    const double A = std::log(o.beta / (1 - o.alpha));
    const double B = std::log((1 - o.beta) / o.alpha);
    // A/R and B/R are where the odds-ratio lines start and c is their slope. For u0 0.5, u1 2 and
    // both strengths 0.05, R is 1.386, c is 0.5 and the lines start at -2.124 and 2.124. If side 1
    // alone accepts in five pairs, the upper line stands at 4.624, below 5, and side 1 is found
    // more probable.
    const double R = std::log(o.u1) - std::log(o.u0);
    const double c = std::log((1 + o.u1) / (1 + o.u0)) / R;

    constexpr bool sameType = std::is_same_v<Bound1, Bound2>;
    constexpr bool byClock = std::is_same_v<Bound1, ClockBound>;
    const bool parametric = [&] {
        if constexpr (sameType)
            return o.parametricComparison && bound1.limit == bound2.limit;
        else
            return false;
    }();
    const double limit = static_cast<double>(bound1.limit);
    uint64_t count = 1;
    double width = 0;
    if (parametric) {
        if (o.histogramBarWidth > 0) {
            width = o.histogramBarWidth;
            // The extra bucket covers a limit that is not a multiple of the width: limit 10 and
            // width 3 give four buckets, ending at 3, 6, 9 and 12.
            count = static_cast<uint64_t>(std::floor(limit / width)) + 1;
        } else {
            count = o.histogramBarCount > 0 ? static_cast<uint64_t>(o.histogramBarCount) : 200;
            width = limit / static_cast<double>(count);
        }
    }
    std::vector<Record> records(count, Record{0, 0, 0, A / R, B / R, 0, 0});

    // With path type 117 a side accepts the runs that do not reach its goal.
    const bool box1 = job->pathTypes[0] == 117;
    const bool box2 = job->pathTypes[1] == 117;
    const std::shared_ptr<Expression> goal1 = job->getProperty(0);
    const std::shared_ptr<Expression> goal2 = job->getProperty(1);
    RunMonitor<Bound1> monitor1(*system, goal1, bound1);
    RunMonitor<Bound2> monitor2(*system, goal2, bound2);
    monitor1.listener = monitor2.listener = job;
    monitor1.silent = monitor2.silent = silent;
    generator = std::make_unique<TraceGenerator>(*system, o);
    const bool start1 = holdsIn(*goal1, initial);
    const bool start2 = holdsIn(*goal2, initial);

    auto side = [&](auto& monitor, bool atStart, bool box) {
        using B = std::remove_reference_t<decltype(monitor.bound)>;
        bool reached;
        const ConcreteState* last = &initial;
        double value = 0;
        if (atStart) {
            reached = true;
        } else {
            // With a trace asked for, every side run is recorded, so that a
            // run that fails hands over what it did; no other run's trace is
            // kept.
            std::unique_ptr<ConcreteTrace> trace;
            if (o.traceKind != 0) {
                trace = std::make_unique<ConcreteTrace>(initial);
                monitor.recorder = trace.get();
            }
            const bool ok =
                handingOverFailedRun(*job, monitor, trace, [&] { return generator->checkRun(initial, monitor); });
            if (!ok) {
                stopped = true;
                bool no = false;
                if (next != nullptr)
                    next->put(&no);
                return Outcome{false, 0};
            }
            reached = monitor.goalReached;
            last = generator->getState();
            if constexpr (std::is_same_v<B, StepBound>)
                value = static_cast<double>(monitor.bound.count);
        }
        if constexpr (std::is_same_v<B, ClockBound>)
            value = BoundClock::clockValue(clocks[0], *system, *last);
        return Outcome{reached != box, value};
    };

    bool verdict = false;
    runs = 0;
    while (!stopped) {
        generator->setStrategy(strategies[0]);
        // The generator is used again for side 2, so what is needed from side 1's last state is
        // copied into the Outcome first.
        const Outcome s1 = side(monitor1, start1, box1);
        generator->setStrategy(strategies[1]);
        const Outcome s2 = side(monitor2, start2, box2);
        runs += 2;
        bool open = false;
        for (uint64_t i = 0; i < count; ++i) {
            Record& r = records[i];
            if (r.status > 1)
                continue;
            bool x = s1.accepted, y = s2.accepted;
            if (parametric) {
                // Bucket i puts the question for the bound t to the same pair of runs. An accepted
                // run with value 4 counts for t = 6 but not for t = 3; on a box side it is the
                // other way round.
                const double t = static_cast<double>(i + 1) * width;
                x = x && (box1 ? s1.value >= t : s1.value <= t);
                y = y && (box2 ? s2.value >= t : s2.value <= t);
            }
            r.discordant += x != y;
            r.concordant += x == y;
            if (r.status == 0) {
                r.S += x == y ? w : v;
                if (A >= r.S) {
                    r.status = 2;
                    continue;
                }
                // A rejected agreement test does not close the record: this sum stops, while the
                // odds-ratio test goes on.
                if (r.S >= B)
                    r.status = 1;
            }
            // An agreeing pair does not show which side is more probable, so firstOnly and both
            // lines stay as they are.
            if (x == y) {
                open = true;
                continue;
            }
            r.firstOnly += x && !y;
            r.lowerLine += c;
            r.upperLine += c;
            if (r.lowerLine >= r.firstOnly)
                r.status = 4;
            else if (r.firstOnly >= r.upperLine)
                r.status = 3;
            else
                open = true;
        }
        if (!open) {
            if (parametric) {
                AbstractJob::ComparisonData& curve = job->comparison;
                curve.label = byClock ? "time" : "steps";
                curve.values.clear();
                // With open false each record has status 2, 3 or 4, and the throw guards that
                // invariant. Indistinguishable buckets are drawn halfway, at 0.5.
                for (const Record& r : records) {
                    if (r.status == 3)
                        curve.values.push_back(1.0);
                    else if (r.status == 4)
                        curve.values.push_back(0.0);
                    else if (r.status == 2)
                        curve.values.push_back(0.5);
                    else
                        throw Bug("Incomplete stats");
                }
                curve.firstX = 0;
                curve.xStep = width;
                curve.count = count;
                curve.span = static_cast<double>(count) * width;
            }
            // The last bucket stands for the full bound, so it alone decides, and
            // indistinguishable counts as a positive verdict.
            verdict = records.back().status == 2 || records.back().status == 3;
            break;
        }
    }
    // A stop overrides even a decision reached in the same round.
    if (stopped)
        verdict = false;
    if (feedback != nullptr)
        *feedback = "(" + std::to_string(runs) + " runs) ";
    if (next != nullptr)
        next->put(&verdict);
    return verdict;
}

} // namespace smc
