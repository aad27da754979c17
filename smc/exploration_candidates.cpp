/*
 * Finds the transitions that can be taken from a concrete state, with the range of delays after
 * which each can fire. collectCandidates gets the longest allowed delay from maxInvariantDelay,
 * tests the edges that do not merely receive, and passes them to collectBinary or
 * collectBroadcast, which append to one shared list. The rates and the per-process cache outlive a
 * call: computeRates and resetProcessCache have to follow a change of locations, while delay()
 * keeps clocks and cached bounds in step as time passes.
 */
#include "smc/exploration_candidates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "system/concrete_eval_context.h"
#include "system/concrete_state.h"
#include "system/delay_eval_context.h"
#include "system/edge.h"
#include "system/expression.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"

namespace smc {

ExplorationCandidate& CandidateList::add()
{
    // A slot is created only when all are in use; otherwise an old one is emptied, and its edge
    // list keeps its storage.
    if (count == items.size())
        items.emplace_back();
    ExplorationCandidate& c = items[count++];
    c.edges.clear();
    c.lower = c.upper = 0;
    return c;
}

// i must be below count, and the other candidates keep their order. With four candidates and i =
// 1, slots 0 1 2 3 become 0 2 3 1 and count drops to 3.
void CandidateList::erase(size_t i)
{
    // Rotate the dropped slot to the end so that its storage stays.
    std::rotate(items.begin() + static_cast<std::ptrdiff_t>(i), items.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                items.begin() + static_cast<std::ptrdiff_t>(count));
    --count;
}

void sortWindowEvents(std::vector<WindowEvent>& events)
{
    insertionSort(events.begin(), events.end(), [](const WindowEvent& x, const WindowEvent& y) {
        // At equal times starts come before ends, so windows that only touch still overlap in that
        // one point. The initiator comes first among equals, which puts the sender at the head of
        // the edge list.
        if (x.time != y.time)
            return x.time < y.time;
        if (x.start != y.start)
            return x.start;
        return x.initiator && !y.initiator;
    });
}

namespace {

void emit(const std::vector<const Edge*>& active, double lower, double upper, CandidateList& out)
{
    ExplorationCandidate& c = out.add();
    c.edges.assign(active.begin(), active.end());
    c.edges.push_back(nullptr);
    c.lower = lower;
    c.upper = upper;
}

} // namespace

// Cuts sorted events into pieces in which the set of open edges stays the same; b is the lower end
// of the current piece. For a sender open on [0, 10] and a receiver on [3, 5], with g for
// kWindowGap, the pieces are the sender alone on [0, 3 - g], both on [3, 5], and the sender alone
// on [5 + g, 10].
void sweepWindows(std::span<const WindowEvent> events, std::vector<const Edge*>& active, CandidateList& out)
{
    active.clear();
    if (events.empty())
        return;
    active.push_back(events[0].edge);
    double b = events[0].time;
    for (size_t i = 1; i < events.size(); ++i) {
        const WindowEvent& v = events[i];
        const WindowEvent& p = events[i - 1];
        if (v.start) {
            // Edges that open at the same time join one piece, so nothing is emitted between them.
            if (p.start && p.time == v.time) {
                active.push_back(v.edge);
                continue;
            }
            // The old piece ends just below the new start, so that the two do not share a delay.
            // When v.time equals b, its upper end would fall below its lower end.
            if (!active.empty() && v.time != b)
                emit(active, b, v.time - kWindowGap, out);
            active.push_back(v.edge);
            b = v.time;
        } else {
            // Of several ends at one time only the first emits, while all the closing edges are
            // still active. A sender and a receiver both open on [0, 5] thus give a single piece.
            if (!(!p.start && p.time == v.time))
                emit(active, b, v.time, out);
            auto it = std::find(active.begin(), active.end(), v.edge);
            if (it != active.end())
                active.erase(it);
            b = v.time + kWindowGap;
        }
    }
}

// Intersects [h, m] with [a, b]: [2, 8] and [5, 10] give [5, 8], and windows that touch give a
// single point. On false, lower and upper are not written.
bool partnerWindow(double h, double m, double a, double b, double& lower, double& upper) noexcept
{
    if (a > b || a > m || h > b)
        return false;
    lower = std::max(h, a);
    upper = std::min(b, m);
    return true;
}

void delayClocks(std::span<double> clocks, std::span<const double> rates, double d,
                 std::span<ProcessDelayCache> cache) noexcept
{
    // Clock 0 is skipped and keeps its value; a clock beyond the end of rates runs at speed 1.
    for (size_t i = 1; i < clocks.size(); ++i) {
        double& x = clocks[i];
        x += (i < rates.size() ? rates[i] : 1.0) * d;
        // Repeated additions leave rounding errors, and a clock just beside an integer could miss
        // a guard that compares with it.
        const double n = std::nearbyint(x);
        if (std::fabs(x - n) < kClockSnap)
            x = n;
    }
    // Cached bounds count from the current moment, so they shrink by the time that has passed.
    for (ProcessDelayCache& e : cache)
        e.remaining -= d;
}

// ---- The collector over a System --------------------------------------------------

namespace {

// A send on channel c has sync value c and a receive has -c. An edge without sync values is not a
// receiver.
bool onlyReceives(const Edge& e) noexcept
{
    const IntervalSet& sv = e.getSyncValues();
    return !sv.empty() && sv[sv.size() - 1].high < 0;
}

int32_t syncValue(const Edge& e, EvaluationContext& ctx) { return e.getSync() ? e.getSync()->evaluate(ctx) : 0; }

double doubleValue(Expression& e, EvaluationContext& ctx)
{
    // NaN marks that no double was produced: if it is still there after the evaluation, the
    // integer return value is the result.
    ctx.doubleResult = std::numeric_limits<double>::quiet_NaN();
    const int32_t v = e.evaluate(ctx);
    return std::isnan(ctx.doubleResult) ? v : ctx.doubleResult;
}

// The guard holds now or becomes true after the window's lower end. A
// guard that fails with its window violated has closed for good: without
// the violated test its window would read [0, 0] and the edge would be
// taken against its guard.
bool qualifies(const Edge& e, DelayEvalContext& ctx)
{
    // ctx still holds the window of whatever was evaluated before. On success this edge's own
    // window stays in ctx, and callers read it from there.
    ctx.reset();
    if (!e.satisfiesIntegerGuard(ctx))
        return false;
    return e.satisfiesClockGuard(ctx) || (!ctx.isViolated() && ctx.getMinDelay() >= 0);
}

} // namespace

// The location of process p must not be null; callers test it first.
const std::vector<std::shared_ptr<Edge>>& CandidateCollector::outgoing(const ConcreteState& state, size_t p) const
{
    const Location& l = *state.getLocation(p);
    return system->getProcess(l.getProcessIndex())->getOutgoing()[static_cast<size_t>(l.getNumber())];
}

void CandidateCollector::computeRates(ConcreteState& state)
{
    // Clocks to which no location assigns a rate run at speed 1.
    rates.assign(state.getClockCount(), 1.0);
    ConcreteEvalContext ctx(state);
    const size_t n = system->processCount();
    for (size_t p = 0; p < n; ++p) {
        const Location* l = state.getLocation(p);
        if (l == nullptr)
            continue;
        for (const RateAssignment& r : l->getRates()) {
            const int32_t clock = r.clock->evaluate(ctx);
            if (clock >= 0 && static_cast<size_t>(clock) < rates.size())
                rates[static_cast<size_t>(clock)] = doubleValue(*r.rate, ctx);
        }
    }
}

void CandidateCollector::resetProcessCache(ConcreteState& state)
{
    const size_t n = system->processCount();
    // Fresh entries are not valid, so the next maxInvariantDelay evaluates the invariants again.
    cache.assign(n, ProcessDelayCache{});
    for (size_t p = 0; p < n; ++p) {
        const Location* l = state.getLocation(p);
        cache[p].committed = l != nullptr && l->isCommitted();
    }
}

void CandidateCollector::delay(ConcreteState& state, double d) noexcept
{
    delayClocks(state.getClocks(), rates, d, cache);
}

// Returns the smallest bound over all processes: bounds of 4 and 7 give 4. A result of -1 means
// that an invariant is already false, and sanityFailed is then set.
double CandidateCollector::maxInvariantDelay(ConcreteState& state)
{
    double best = kNoInvariantBound;
    const size_t n = system->processCount();
    if (cache.size() < n)
        cache.resize(n);
    if (rates.size() < state.getClockCount())
        rates.resize(state.getClockCount(), 1.0);
    DelayEvalContext ctx(state, rates);
    for (size_t p = 0; p < n; ++p) {
        const Location* l = state.getLocation(p);
        if (l == nullptr)
            continue;
        ProcessDelayCache& entry = cache[p];
        double d;
        // A cached bound can stand in for the invariant because delay() has already subtracted the
        // time spent since.
        if (entry.valid) {
            d = entry.remaining;
        } else if (l->isUrgent()) {
            d = 0;
            entry.valid = true;
            entry.remaining = 0;
        } else {
            // Without an invariant the window stays unbounded, so that
            // delays never wear the bound down.
            ctx.reset();
            if (l->getInvariant() && l->getInvariant()->evaluate(ctx) == 0) {
                sanityFailed = true;
                return -1;
            }
            d = ctx.getMaxDelay();
            entry.valid = true;
            entry.remaining = d;
        }
        best = std::min(best, d);
    }
    return best;
}

// The returned list is a member that the next call overwrites.
CandidateList& CandidateCollector::collectCandidates(ConcreteState& state)
{
    candidates.clear();
    bool anyCommitted = false;
    for (const ProcessDelayCache& e : cache)
        anyCommitted = anyCommitted || e.committed;
    // u stays 0 when a committed location or an enabled urgent edge forbids waiting; the
    // invariants are not evaluated then.
    double u = 0;
    if (!anyCommitted && !state.hasEnabledUrgentEdge())
        u = maxInvariantDelay(state);
    if (u < 0)
        return candidates;
    DelayEvalContext ctx(state, rates);
    const size_t n = system->processCount();
    for (size_t p = 0; p < n; ++p) {
        if (state.getLocation(p) == nullptr)
            continue;
        for (const auto& s : outgoing(state, p)) {
            // Edges that only receive are found from the sender's side.
            if (onlyReceives(*s) || !qualifies(*s, ctx))
                continue;
            const double lower = ctx.getMinDelay();
            if (lower > ctx.getMaxDelay() || lower > u)
                continue;
            const IntervalSet& sv = s->getSyncValues();
            // An edge without synchronization also takes the broadcast path, where its sync value
            // of 0 keeps it from looking for receivers.
            const bool broadcast = sv.empty() || system->getChannel(sv[sv.size() - 1].high).broadcast;
            if (broadcast)
                collectBroadcast(*s, ctx, u, state);
            else
                collectBinary(*s, ctx, u, state);
        }
    }
    if (anyCommitted) {
        // Committed locations go first: a candidate stays only if one of its edges leaves such a
        // location. Going backwards keeps the indices still to be visited valid after an erase.
        for (size_t i = candidates.size(); i-- > 0;) {
            bool keep = false;
            for (const Edge* e : candidates[i].transition())
                keep = keep || e->getSource()->isCommitted();
            if (!keep)
                candidates.erase(i);
        }
    }
    return candidates;
}

// Overwrites the window in ctx, so a caller must have read the sender's values before. a and b are
// set only on success.
bool CandidateCollector::partner(const Edge& r, int32_t c, DelayEvalContext& ctx, double& a, double& b)
{
    ctx.reset();
    if (syncValue(r, ctx) != -c || !qualifies(r, ctx))
        return false;
    a = ctx.getMinDelay();
    b = ctx.getMaxDelay();
    return true;
}

void CandidateCollector::collectBinary(const Edge& s, DelayEvalContext& ctx, double u, ConcreteState& state)
{
    // s's window is still in ctx.
    const double h = std::max(0.0, ctx.getMinDelay());
    const double m = std::min(u, ctx.getMaxDelay());
    // Like h and m, this has to be read before the loop, since partner() resets ctx. The clamp on
    // h covers a guard that has held for some time already.
    const int32_t c = syncValue(s, ctx);
    const size_t self = static_cast<size_t>(s.getProcess()->getIndex());
    const size_t n = system->processCount();
    for (size_t q = 0; q < n; ++q) {
        const Location* l = state.getLocation(q);
        // The location's own sync values rule out a process without looking at its edges.
        if (q == self || l == nullptr || !l->getSyncValues().contains(-c))
            continue;
        for (const auto& r : outgoing(state, q)) {
            double a, b, lower, upper;
            if (!partner(*r, c, ctx, a, b) || !partnerWindow(h, m, a, b, lower, upper))
                continue;
            // Every matching receiving edge makes a candidate of its own, with the sender first
            // and a null pointer closing the list.
            ExplorationCandidate& k = candidates.add();
            k.edges = {&s, r.get(), nullptr};
            k.lower = lower;
            k.upper = upper;
        }
    }
}

void CandidateCollector::collectBroadcast(const Edge& s, DelayEvalContext& ctx, double u, ConcreteState& state)
{
    const double h = std::max(0.0, ctx.getMinDelay());
    const double m = std::min(u, ctx.getMaxDelay());
    events.clear();
    // The sender needs no partner: with no receivers, these two events give one candidate on [h,
    // m].
    events.push_back({&s, h, true, true});
    events.push_back({&s, m, false, true});
    const int32_t c = syncValue(s, ctx);
    bool several = false; // some process can receive on more than one edge
    if (c != 0) {
        const size_t self = static_cast<size_t>(s.getProcess()->getIndex());
        const size_t n = system->processCount();
        for (size_t q = 0; q < n; ++q) {
            const Location* l = state.getLocation(q);
            if (q == self || l == nullptr || !l->getSyncValues().contains(-c))
                continue;
            bool any = false;
            for (const auto& r : outgoing(state, q)) {
                double a, b, lower, upper;
                if (!partner(*r, c, ctx, a, b) || !partnerWindow(h, m, a, b, lower, upper))
                    continue;
                // partnerWindow has clipped the receiver to the sender's window, so the sender is
                // active in every piece of the sweep.
                events.push_back({r.get(), lower, true, false});
                events.push_back({r.get(), upper, false, false});
                // The order matters: several becomes true only when the same process matches a
                // second time.
                several = several || any;
                any = true;
            }
        }
    }
    sortWindowEvents(events);
    // Marks where this sender's candidates begin, so that splitReceivers leaves earlier ones
    // alone.
    const size_t first = candidates.size();
    sweepWindows(events, active, candidates);
    if (several)
        splitReceivers(first);
}

// A process can take only one edge in a transition, but the sweep lists all that are open
// together. Each candidate from first on is replaced by one per combination: sender s with a1 and
// a2 in one process and b1 in another gives s a1 b1 and s a2 b1, on the same window.
void CandidateCollector::splitReceivers(size_t first)
{
    pending.clear();
    // Copies are needed because add() reuses the very slots that truncate() gives up.
    for (size_t i = first; i < candidates.size(); ++i)
        pending.push_back(candidates[i]);
    candidates.truncate(first);
    for (const ExplorationCandidate& k : pending) {
        // The edges grouped by process, in the order the processes joined.
        size_t used = 0;
        for (const Edge* e : k.transition()) {
            size_t g = 0;
            while (g < used && groups[g][0]->getProcess() != e->getProcess())
                ++g;
            if (g == used) {
                // groups keeps its vectors between rounds for their storage; only the first used
                // entries belong to this candidate.
                if (groups.size() == used)
                    groups.emplace_back();
                groups[used++].clear();
            }
            groups[g].push_back(e);
        }
        picks.assign(used, 0);
        for (;;) {
            ExplorationCandidate& out = candidates.add();
            for (size_t g = 0; g < used; ++g)
                out.edges.push_back(groups[g][picks[g]]);
            out.edges.push_back(nullptr);
            out.lower = k.lower;
            out.upper = k.upper;
            size_t g = used;
            // Counts through the picks like an odometer, last group fastest. A group that runs out
            // returns to 0 and carries to the one before it; a carry out of the first group ends
            // the loop.
            while (g > 0 && ++picks[g - 1] == groups[g - 1].size())
                picks[--g] = 0;
            if (g == 0)
                break;
        }
    }
}

} // namespace smc
