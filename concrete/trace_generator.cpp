/*
 * Sets up runs, works out clock rates, decides which process moves next and after what delay, and
 * lets that delay pass. nextStep refreshes the process records whose drawn time no longer holds,
 * then race compares them with the strategy's pending edge and names the winner, whose record time
 * becomes the delay. delay then moves the clocks and shortens every record's time and the
 * strategy's delay by the same amount, so that kept draws stay relative to the present. The rates
 * must be computed before the first delay of a run, because delay uses the rate vector as it
 * stands.
 */
#include "concrete/trace_generator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "concrete/simulation_errors.h"
#include "system/concrete_eval_context.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"
#include "system/trivial_expressions.h"

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Clock values snap to whole numbers only within the int32 range, where a
// whole double is exact and the model's integer arithmetic can reach it.
constexpr double snapLimit = 2147483648.0;

// std::nearbyint below the snap limit, without the library call: adding and
// taking away 1.5 * 2^52 rounds to the nearest whole number, ties to even (the
// default rounding mode, which nothing changes); copysign gives a zero the
// sign of v, as nearbyint does.
constexpr double wholeShift = 6755399441055744.0;

// Between 2^52 and 2^53 neighbouring doubles are exactly 1 apart, so the shifted sum cannot hold a
// fraction: 2.7 comes back as 3, and -0.3 as -0.0. The trick needs a small magnitude, which is why
// results are used only below snapLimit.
inline double nearestWhole(double v) noexcept { return std::copysign((v + wholeShift) - wholeShift, v); }

// The snap of a fused delay: every value below the snap limit that lies
// within 2e-9 of its nearest whole number becomes that number. Two at a
// time where the instruction set has pairs of doubles (the same operations,
// so the same results).
void snapFused(double* v, size_t n) noexcept
{
    // The index is shared by both loops: the paired loop stops when fewer than two values are left
    // and the plain loop finishes from there.
    size_t k = 0;
#if defined(__SSE2__)
    const __m128d shift = _mm_set1_pd(wholeShift);
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d limit = _mm_set1_pd(snapLimit);
    const __m128d threshold = _mm_set1_pd(2e-9);
    for (; k + 2 <= n; k += 2) {
        const __m128d x = _mm_loadu_pd(v + k);
        const __m128d rounded = _mm_sub_pd(_mm_add_pd(x, shift), shift);
        // Joins the magnitude of the rounded value with the sign bit of x, which is copysign done
        // by masks.
        const __m128d whole = _mm_or_pd(_mm_andnot_pd(signBit, rounded), _mm_and_pd(signBit, x));
        const __m128d off = _mm_andnot_pd(signBit, _mm_sub_pd(x, whole));
        // Each lane of take is all ones or all zeros and selects between whole and x. For
        // 4.0000000015 the distance 1.5e-9 is within the threshold, so 4 is stored. A NaN fails
        // both comparisons and stays as it is.
        const __m128d take = _mm_and_pd(_mm_cmplt_pd(_mm_andnot_pd(signBit, x), limit), _mm_cmple_pd(off, threshold));
        _mm_storeu_pd(v + k, _mm_or_pd(_mm_and_pd(take, whole), _mm_andnot_pd(take, x)));
    }
#endif
    for (; k < n; ++k) {
        if (std::fabs(v[k]) < snapLimit) {
            const double whole = nearestWhole(v[k]);
            if (std::fabs(v[k] - whole) <= 2e-9)
                v[k] = whole;
        }
    }
}

// Scans every location of the static and dynamic processes, not just the current ones, so the
// answer holds for a whole run and is computed once, in the constructor.
bool anyRates(const System& system)
{
    const auto hasRate = [](const std::vector<std::shared_ptr<Process>>& processes) {
        for (const auto& p : processes)
            for (const Location* l : p->getLocations())
                if (l != nullptr && !l->getRates().empty())
                    return true;
        return false;
    };
    return hasRate(system.getProcesses()) || hasRate(system.getDynamicProcesses());
}

} // namespace

void EdgeGroups::remove(size_t g)
{
    // The start and the size must be read before the erasures, as groupSize derives them from both
    // vectors. With starts 0, 2, 3 and six edges, removing group 1 erases one edge and leaves
    // starts 0, 2.
    const size_t begin = starts[g];
    const size_t count = groupSize(g);
    edges.erase(edges.begin() + static_cast<std::ptrdiff_t>(begin),
                edges.begin() + static_cast<std::ptrdiff_t>(begin + count));
    starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(g));
    for (size_t k = g; k < starts.size(); ++k)
        starts[k] -= count;
}

TraceGenerator::TraceGenerator(System& system, const VerificationOptions& options) :
    system(&system), options(&options), lastStep(options.discretization), nextStepSize(options.discretization)
{
    hasRates = anyRates(system);
    for (const auto& p : system.getProcesses()) {
        staticProcesses.push_back(p.get());
        for (const Location* l : p->getLocations()) {
            // The first non-zero constant found becomes trueInvariant. If none is found it stays
            // null, and executeTransition then evaluates the invariants it would otherwise skip.
            const auto* constant = l != nullptr ? dynamic_cast<const Constant*>(l->getInvariant().get()) : nullptr;
            if (trueInvariant == nullptr && constant != nullptr && constant->getValue() != 0)
                trueInvariant = constant;
        }
    }
    records.resize(system.processCount());
    rates.assign(system.totalClockCount(), 1.0);
    stages.resize(10);
}

TraceGenerator::~TraceGenerator() = default;

void TraceGenerator::resetRun(const ConcreteState& initial)
{
    // Emptying the records, instead of only marking them, means that resizeRecords fills in
    // default ones with timeValid false, so the new run draws every time afresh.
    records.clear();
    rates.clear();
    candidates.clear();
    chosen = -1;
    minDeadline = 0;
    strategyChoiceTaken = false;
    // A choice of the previous run names nothing in this one.
    strategyEdge = nullptr;
    strategyDelay = 0;
    zenoTime = 0;
    zenoCount = 0;
    stopRequested = false;
    stepping = false;
    // After the first run the same ConcreteState object is assigned to, so a pointer from getState
    // stays valid across runs.
    if (state)
        state->assign(initial);
    else
        state = std::make_unique<ConcreteState>(initial);
    if (strategy)
        strategy->reset();
}

void TraceGenerator::computeRates(ConcreteState& s, std::vector<double>& out)
{
    out.assign(s.getClockCount(), 1.0);
    ConcreteEvalContext ctx(s);
    const size_t n = s.locations.size();
    for (size_t i = 0; i < n; ++i) {
        const Location* l = s.getLocation(i);
        if (l == nullptr)
            continue;
        for (const RateAssignment& r : l->getRates()) {
            // A negative index becomes huge in this cast and then fails the range test below, so
            // it writes nothing.
            const auto clock = static_cast<size_t>(r.clock->evaluate(ctx));
            // NaN again marks the double result as unset, as in branchWeight: an integer rate is
            // taken from the return value.
            ctx.doubleResult = std::numeric_limits<double>::quiet_NaN();
            const int32_t value = r.rate->evaluate(ctx);
            if (clock < out.size())
                out[clock] = std::isnan(ctx.doubleResult) ? value : ctx.doubleResult;
        }
    }
}

TraceStep TraceGenerator::nextStep(ConcreteState& s)
{
    const size_t n = s.locations.size();
    resizeRecords(n);
    if (candidates.capacity() < n)
        candidates.reserve(n);
    bool committedState = false;
    for (size_t i = 0; i < n; ++i) {
        const Location* l = s.getLocation(i);
        // These flags are refreshed for every slot because race is told below that it may rely on
        // them.
        records[i].committed = l != nullptr && l->isCommitted();
        committedState = committedState || records[i].committed;
    }
    if (rates.size() < s.getClockCount())
        rates.resize(s.getClockCount(), 1.0);

    // Expressions over dynamic processes cannot be solved for delays.
    stepping = system->dynamicExpressionsUsed;
    // A strategy edge due now makes the step urgent and sets the deadline to 0, so no time passes
    // before the race.
    const bool strategyNow = strategy && strategyEdge != nullptr && strategyDelay == 0;
    minDeadline = strategyNow ? 0.0 : infinity;
    bool urgent = strategyNow;

    // In a committed state no time may pass, so neither rates nor transition times are needed and
    // the race decides by enabled edges alone.
    if (!committedState) {
        if (stepping || hasRates || !system->getDynamicProcesses().empty()) {
            computeRates(s, rates);
            if (needsIntegration(s))
                stepping = true;
            if (stepping && !strategyNow) {
                // integrationStep starts from the rates in stage 0 and replaces the rate vector
                // with slopes, so the copy has to come first.
                stages[0] = rates;
                std::tie(lastStep, nextStepSize) = integrationStep(s, nextStepSize, nextStepSize);
            }
        }
        const size_t staticCount = system->getProcesses().size();
        DelayEvalContext ctx(s, rates);
        for (size_t i = 0; i < n; ++i) {
            ProcessRecord& rec = records[i];
            // While stepping, the slopes change from step to step, so times drawn under the old
            // ones are dropped.
            rec.timeValid = rec.timeValid && !stepping;
            if (rec.timeValid) {
                urgent = urgent || rec.time == 0;
            } else if (s.getLocation(i) != nullptr) {
                urgent = nextTransitionTime(s, i, urgent, ctx);
                // Only static processes keep their drawn time. Dynamic ones are drawn again at
                // each step that gets here.
                if (i < staticCount)
                    records[i].timeValid = true;
            }
        }
    }

    chosen = race(s, urgent, committedState, true);
    if (chosen == -1) {
        // While stepping, time moves by at most one integration step: with a deadline of 3 and a
        // step of 0.5, the answer is 0.5 with only time passing.
        const double d = stepping ? std::min(minDeadline, lastStep) : minDeadline;
        // Neither a transition nor time: the run cannot go on.
        if (!(d > 0))
            throw TimeLockError(*system, s, -1);
        return {d, true};
    }
    const double t = records[static_cast<size_t>(chosen)].time;
    // The winner is due beyond the integration step, so only that step is taken and the race is
    // run again afterwards.
    if (stepping && lastStep < t)
        return {lastStep, true};
    return {t, false};
}

// The committed flags are read from the locations here, since the records may date from an earlier
// state.
int64_t TraceGenerator::chooseProcess(ConcreteState& s, bool urgent) { return race(s, urgent, s.isCommitted(), false); }

// b is the earliest time found so far and candidates holds the processes that can fire at exactly
// b. In a committed state only committed processes with an enabled edge become candidates, and b
// keeps its starting value, 0 or infinity.
int64_t TraceGenerator::race(ConcreteState& s, bool urgent, bool committedState, bool flagsFresh)
{
    double b = urgent ? 0.0 : infinity;
    strategyChoiceTaken = false;
    candidates.clear();
    const size_t n = s.locations.size();
    resizeRecords(n);
    for (size_t i = 0; i < n; ++i) {
        const Location* l = s.getLocation(i);
        if (l == nullptr)
            continue;
        ProcessRecord& rec = records[i];
        const bool committed = flagsFresh ? rec.committed : l->isCommitted();
        if (!committedState && !committed) {
            // A strictly earlier time discards the candidates so far, even if its own process
            // cannot fire. Times 3 and 2, where only the first can fire, leave b = 2 and no
            // candidate: the deadline at 2 blocks the move at 3.
            if (rec.time < b) {
                b = rec.time;
                candidates.clear();
                if (rec.canFire)
                    candidates.push_back(static_cast<uint32_t>(i));
            } else if (rec.time == b && rec.canFire && b < infinity) {
                // A process due at +inf never moves by itself: it is no
                // candidate, even when nothing else is due.
                candidates.push_back(static_cast<uint32_t>(i));
            }
        } else if (committed) {
            // A committed location has deadline 0, whether or not an edge is
            // enabled: time never passes here.
            rec.time = 0;
            ConcreteEvalContext ctx(s);
            // One enabled edge is enough to enter the race; collectEnabledEdges gathers the rest
            // once the process is chosen.
            for (const auto& e : outgoing(*l)) {
                if ((strategy && e->isControllable()) || onlyReceives(*e))
                    continue;
                if (e->satisfiesIntegerGuard(ctx) && e->satisfiesClockGuard(ctx)) {
                    candidates.push_back(static_cast<uint32_t>(i));
                    break;
                }
            }
        }
    }
    const auto d = static_cast<uint32_t>(candidates.size());
    // Call this only with d > 0, because d - 1 wraps around for an unsigned zero.
    const auto uniformCandidate = [&] { return static_cast<int64_t>(candidates[random.uniformUnsigned(0, d - 1)]); };
    const auto noStrategy = [&]() -> int64_t {
        if (d > 0)
            return uniformCandidate();
        // A process whose time was kept did not lower minDeadline in this step, so the record
        // times are folded in here before the deadline is judged.
        for (size_t i = 0; i < n; ++i)
            if (s.getLocation(i) != nullptr)
                minDeadline = std::min(minDeadline, records[i].time);
        if (minDeadline == 0)
            throw TimeLockError(*system, s, -1);
        return -1;
    };
    if (strategyEdge == nullptr)
        return noStrategy();

    const Edge& E = *strategyEdge;
    const double e = strategyDelay;
    const bool sourceCommitted = E.getSource()->isCommitted();
    // Overwrites the time of the strategy's process because nextStep reads its delay from the
    // winner's record.
    const auto wins = [&](double withDelay) {
        strategyChoiceTaken = true;
        const auto p = static_cast<size_t>(E.getProcess()->getIndex());
        resizeRecords(p + 1);
        records[p].time = withDelay;
        return static_cast<int64_t>(p);
    };
    // k = d gives the strategy the step, else a second draw a candidate.
    const auto tie = [&] {
        // The draw has d + 1 outcomes, so with two candidates the strategy and each of them get
        // one third.
        if (random.uniformUnsigned(0, d) == d)
            return wins(e);
        return uniformCandidate();
    };
    if (committedState) {
        if (!sourceCommitted)
            return noStrategy();
        // Without urgency b is infinite here, so a strategy edge with a finite delay wins at once,
        // with delay 0 because a committed state lets no time pass.
        if (b < e) {
            if (d > 0)
                return uniformCandidate();
            random.uniformUnsigned(0, 0);
            return wins(e);
        }
        if (b > e || d == 0)
            return wins(0);
        return tie();
    }
    // A process due before the strategy's delay goes first if one can fire; otherwise the step
    // still falls to the strategy's edge.
    if (b < e) {
        if (d > 0)
            return uniformCandidate();
        if (sourceCommitted)
            return wins(0);
        random.uniformUnsigned(0, 0);
        return wins(e);
    }
    // The strategy is earlier, or level with nobody able to fire. With b = 4 and e = 1.5 its
    // process gets time 1.5, unless the step is urgent or the source is committed, which makes it
    // 0.
    if (b > e || d == 0)
        return wins(urgent || sourceCommitted ? 0.0 : e);
    if (sourceCommitted)
        return wins(0);
    return tie();
}

// Clock 0 is never moved, and clocks beyond the end of r run at rate 1. The fused form rounds once
// per clock, the plain form rounds the product and the sum separately.
void TraceGenerator::advanceClocks(ConcreteState& s, const std::vector<double>& r, double d, bool fused)
{
    auto clocks = s.getClocks();
    if (clocks.size() <= 1)
        return;
    if (fused) {
        const size_t rated = std::min(r.size(), clocks.size());
        size_t k = 1;
        for (; k < rated; ++k) {
            const double rate = r[k];
            // fma(1, d, c) rounds d + c once, as the addition does.
            clocks[k] = rate == 1.0 ? clocks[k] + d : std::fma(rate, d, clocks[k]);
        }
        for (; k < clocks.size(); ++k)
            clocks[k] += d;
        // A delay no longer than the snap distance must not snap: a clock at 3 moved by 1e-9 would
        // be pulled back to 3, and repeated small delays would get nowhere.
        if (d > 2e-9)
            snapFused(clocks.data() + 1, clocks.size() - 1);
        return;
    }
    for (size_t k = 1; k < clocks.size(); ++k) {
        const double rate = k < r.size() ? r[k] : 1.0;
        double v = clocks[k] + rate * d;
        if (std::fabs(v) < snapLimit) {
            const double whole = nearestWhole(v);
            // The plain form has a tighter, exclusive threshold: 2.99999999995 is 5e-11 away from
            // 3 and becomes 3.
            if (std::fabs(v - whole) < 1e-10)
                v = whole;
        }
        clocks[k] = v;
    }
}

void TraceGenerator::delay(ConcreteState& s, double d)
{
    advanceClocks(s, rates, d, true);
    strategyDelay -= d;
    const size_t n = s.locations.size();
    resizeRecords(n);
    for (size_t i = 0; i < n; ++i) {
        // Keeps each time relative to the present: a draw of 5 has 3 left after a delay of 2, so a
        // process that has not moved needs no new draw.
        records[i].time -= d;
        const Location* l = s.getLocation(i);
        // While stepping, the length of a step can come from the integration instead of a solved
        // deadline, so the invariants are evaluated once the clocks have moved.
        if (stepping && l != nullptr) {
            ConcreteEvalContext ctx(s);
            if (l->getInvariant()->evaluate(ctx) == 0)
                throw ViolatedInvariantError(l->getInvariant()->getPosition(), std::string(), -1);
        }
    }
}
