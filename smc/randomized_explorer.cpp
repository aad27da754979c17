/*
 * Walks a system at random, one transition per step, until the monitor is satisfied, no candidate
 * is left or a bound is hit. explore picks a start token, copies its state and hands it to walk,
 * which collects candidates, draws one with a delay and fires it through takeTransition. A failed
 * firing is rolled back by restoreStep, and searchValidDelay then looks for a delay that works.
 * With heuristic 3, tokenRule stores states that differ enough from earlier ones as further
 * starting points for later calls. addStartState has to come before explore, which reads the first
 * token.
 */
#include "smc/randomized_explorer.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "base/exceptions.h"
#include "system/concrete_eval_context.h"
#include "system/edge.h"
#include "system/expression.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"

namespace smc {

namespace {

bool anyRates(const std::vector<std::shared_ptr<Process>>& processes)
{
    for (const auto& p : processes)
        for (const Location* l : p->getLocations())
            if (l != nullptr && !l->getRates().empty())
                return true;
    return false;
}

// Positions past the end of the shorter vector count as differences: {1, 2, 3} against {1, 5}
// gives 2, one for the changed value and one for the missing one.
template <class T>
uint32_t differing(const std::vector<T>& a, const std::vector<T>& b)
{
    uint32_t n = 0;
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
        n += !(a[i] == b[i]);
    return n + static_cast<uint32_t>(std::max(a.size(), b.size()) - common);
}

} // namespace

RandomizedExplorer::RandomizedExplorer(System& system, bool liveness, int32_t heuristic) :
    system(&system), liveness(liveness), heuristic(heuristic), collector(system)
{
    // One location with rates, in a static or dynamic process, makes walk recompute the rates at
    // each step; otherwise walk leaves them at the 1.0 it assigns.
    hasRates = anyRates(system.getProcesses()) || anyRates(system.getDynamicProcesses());
    if (heuristic == 3) {
        // tokenRule adds nothing once active holds maxTokens entries, so its pushes stay within
        // this reservation.
        active.reserve(maxTokens);
        retired.reserve(maxTokens);
    }
}

void RandomizedExplorer::addStartState(const ConcreteState& state)
{
    active.push_back({std::make_unique<ConcreteState>(state), nullptr, 0, 0});
}

void RandomizedExplorer::nextDistribution() noexcept
{
    // Wraps to the first entry after the last. The two schedules are read with one index, so they
    // need equal lengths and at least one entry.
    scheduleIndex = scheduleIndex + 1 < lowerSchedule.size() ? scheduleIndex + 1 : 0;
    lb = lowerSchedule[scheduleIndex];
    ub = upperSchedule[scheduleIndex];
}

void RandomizedExplorer::seed(uint32_t value)
{
    random.seed(value);
    // Sets the generator's shared seed counter as well, so the effect reaches beyond this
    // explorer's own random source.
    base::RandomGenerator::setSeedCounter(value);
}

// lb and ub are percentages for taking the lower or upper end of the window; the rest of the
// probability goes to a uniform draw between them. Expects lo <= hi.
double RandomizedExplorer::chooseDelay(double lo, double hi)
{
    if (lo == hi)
        return lo;
    if (hi - lo < kWindowGap) {
        // In a very narrow window only the ends are drawn, in the ratio lb to ub: 20 and 30 give
        // the lower end 40 percent of the time. If both are 0 the ends are equally likely.
        const uint32_t n = lb + ub;
        if (n == 0)
            return random.uniformUpTo(1) != 0 ? lo : hi;
        return random.uniformUpTo(n - 1) < lb ? lo : hi;
    }
    // With lb 20 and ub 30, draws 0 to 19 give lo, 20 to 49 give hi and 50 to 99 a value in
    // between.
    const uint32_t r = random.uniformUpTo(99);
    if (r < lb)
        return lo;
    if (r < lb + ub)
        return hi;
    return random.uniformReal(lo, hi);
}

// Draws the delay first, uniformly over the union of all windows, and then a candidate whose
// window contains it. Overlapping windows therefore do not make their common delays more likely.
// The candidate list must not be empty.
std::pair<size_t, double> RandomizedExplorer::chooseSemanticDelay(const CandidateList& candidates)
{
    windowUnion.clear();
    for (size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].lower <= candidates[i].upper)
            windowUnion.emplace_back(candidates[i].lower, candidates[i].upper);
    std::sort(windowUnion.begin(), windowUnion.end());
    size_t merged = 0;
    for (size_t i = 0; i < windowUnion.size(); ++i) {
        // Windows also merge when they lie one representable double apart. Sorted [1,3], [2,5],
        // [8,9] become [1,5], [8,9].
        if (merged > 0 && windowUnion[i].first <= std::nextafter(windowUnion[merged - 1].second, HUGE_VAL))
            windowUnion[merged - 1].second = std::max(windowUnion[merged - 1].second, windowUnion[i].second);
        else
            windowUnion[merged++] = windowUnion[i];
    }
    windowUnion.resize(merged);

    double length = 0;
    for (const auto& w : windowUnion)
        length += w.second - w.first;
    // With nothing but point windows there is no length to draw from, so a candidate is picked
    // evenly and its lower end taken.
    if (windowUnion.empty() || length == 0) {
        const size_t i = random.uniformUnsigned(0, static_cast<uint32_t>(candidates.size() - 1));
        return {i, candidates[i].lower};
    }
    const double r = random.uniformRealBelow(length);
    // Rounding may leave r past the last interval: its upper end then.
    double delay = windowUnion.back().second;
    double before = 0;
    for (const auto& w : windowUnion) {
        const double len = w.second - w.first;
        // r is a position along the joined windows: in [1,5], [8,9] a value of 4.5 passes the
        // first length of 4 and lands at 8 + 0.5 = 8.5.
        if (before + len >= r) {
            delay = w.first + (r - before);
            break;
        }
        before += len;
    }
    // Rebuilt from the original windows, since the merged ones no longer tell which candidate they
    // came from.
    matching.clear();
    for (size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].lower <= delay && delay <= candidates[i].upper)
            matching.push_back(i);
    if (matching.empty())
        throw RuntimeException("Precision issues!");
    return {matching[random.uniformUnsigned(0, static_cast<uint32_t>(matching.size() - 1))], delay};
}

// Counts the differing locations, clocks, integers, doubles and metas. Clock 0 is left out, and
// clocks beyond ordinaryClocks are ignored.
uint32_t RandomizedExplorer::tokenDistance(const ConcreteState& token, const ConcreteState& state,
                                           size_t ordinaryClocks)
{
    uint32_t n = differing(token.locations, state.locations);
    const auto a = token.getClocks();
    const auto b = state.getClocks();
    const size_t clocks = std::min({a.size(), b.size(), ordinaryClocks + 1});
    for (size_t i = 1; i < clocks; ++i)
        n += !(a[i] == b[i]);
    return n + differing(token.integers, state.integers) + differing(token.doubles, state.doubles) +
           differing(token.metas, state.metas);
}

bool RandomizedExplorer::explore(UnboundedRunMonitor& monitor, uint32_t maxDepth)
{
    if (!thresholdComputed) {
        const ConcreteState& first = *active.front().state;
        // The threshold is a tenth of the number of state components, rounded down but at least 1:
        // 57 components give 5, and 9 give 1. It is computed once, from the first token.
        const double n = static_cast<double>(system->getDoubleCount() + system->getClocks().size() +
                                             system->getIntCount() + first.metas.size() + system->processCount());
        noveltyThreshold = static_cast<int32_t>(n * 0.1);
        if (noveltyThreshold == 0)
            noveltyThreshold = 1;
        thresholdComputed = true;
    }
    const size_t t = heuristic == 3 ? random.uniformUpTo(static_cast<uint32_t>(active.size() - 1)) : 0;
    ExplorationToken& token = active[t];
    ++token.uses;
    // Copied now because retiring the token below moves it out and invalidates the reference; its
    // state and trace are copied before that for the same reason.
    const uint32_t depth0 = token.depth;
    if (current)
        current->assign(*token.state);
    else
        current = std::make_unique<ConcreteState>(*token.state);
    // A walk from a token is recorded on from the run that reached it.
    if (token.trace)
        if (auto* recording = dynamic_cast<ConcreteTrace*>(monitor.recorder))
            *recording = *token.trace;
    // The start state (token 0) is never retired.
    if (t != 0 && token.uses >= retiringUses) {
        // A retired token is not started from again, so its trace can go. Its state stays, because
        // novel still compares against it.
        token.trace.reset();
        retired.push_back(std::move(token));
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(t));
    }

    current->resizeToSystem();
    current->clearDynamicProcesses();
    ConcreteEvalContext ctx(*current);
    system->runOnBegin(ctx);
    monitor.goalReached = false;
    // Heuristic 1 starts each walk with cleared statistics, while heuristic 2 lets the edge counts
    // build up over the walks.
    if (heuristic == 1)
        system->clearVisitStatistics();
    if (heuristic == 1 || heuristic == 2)
        current->countLocationVisits();
    const bool r = walk(*current, monitor, depth0, maxDepth);
    // The monitor gets the final state before the end hook is given a context on it.
    monitor.finish(*current);
    ConcreteEvalContext end(*current);
    system->runOnEnd(end);
    return r;
}

// Returns false only when a failed entry ended the walk. True does not mean success: dead ends,
// the time and depth bounds and a stop return it too, and foundGoal carries the outcome.
bool RandomizedExplorer::walk(ConcreteState& state, UnboundedRunMonitor& monitor, uint32_t depth0, uint32_t maxDepth)
{
    // A step per walk besides the monitor's: a walk that finds no candidate
    // at its start steps nothing there.
    if (monitor.listener && !monitor.silent)
        monitor.listener->step();
    stepsSinceToken = 0;
    // A failed entry into a location ends its own walk, not the search: the
    // flag starts clear at every walk.
    sanity = false;
    collector.sanityFailed = false;
    std::vector<double>& rates = collector.getRates();
    rates.assign(state.getClockCount(), 1.0);
    collector.resetProcessCache(state);
    double elapsed = 0;
    // Depth counts from the token's own: a token at depth 5 under a bound of 16 leaves 11 steps,
    // and one at or past the bound leaves none.
    uint64_t depth = uint64_t{depth0} + 1;
    while (depth <= maxDepth) {
        if (hasRates)
            collector.computeRates(state);
        CandidateList& candidates = collector.collectCandidates(state);
        sanity = sanity || collector.sanityFailed;
        // Ranks the full list before any candidate is erased, so one that is dropped later can
        // still outrank the others in this step.
        if (system->hasPriorities)
            rankCandidates(state, candidates);
        size_t k = 0;
        if ((heuristic == 1 || heuristic == 2) && candidates.size() >= 2) {
            candidates.sort([](const ExplorationCandidate& x, const ExplorationCandidate& y) {
                return x.edges[0]->getVisits() < y.edges[0]->getVisits();
            });
            // k ends as the last index of the least visited group: visits 0, 0, 3 give k = 1, and
            // the draw is between the first two.
            const int64_t least = candidates[0].edges[0]->getVisits();
            while (k + 1 < candidates.size() && candidates[k + 1].edges[0]->getVisits() == least)
                ++k;
        }

        size_t e = 0;
        double m = 0;
        for (;;) {
            if (candidates.empty())
                return true;
            k = std::min(k, candidates.size() - 1);
            if (heuristic == 0 || heuristic == 3) {
                e = random.uniformUnsigned(0, static_cast<uint32_t>(candidates.size() - 1));
                m = chooseDelay(candidates[e].lower, candidates[e].upper);
            } else if (heuristic == 1 || heuristic == 2) {
                e = static_cast<size_t>(random.uniformInt(0, static_cast<int32_t>(k)));
                // A draw that fails erases its candidate, so the group shrinks by one for the next
                // draw.
                if (k > 0)
                    --k;
                m = chooseDelay(candidates[e].lower, candidates[e].upper);
            } else if (heuristic == 4) {
                std::tie(e, m) = chooseSemanticDelay(candidates);
            } else {
                e = 0;
                m = chooseDelay(candidates[e].lower, candidates[e].upper);
            }
            const ExplorationCandidate& c = candidates[e];
            if (timeBound > 0 && (m > timeBound || m + elapsed > timeBound)) {
                // A delay past the time bound is cut to the time left: bound 10, elapsed 7 and m 5
                // give 3. If the candidate's window does not contain that value, the walk ends.
                m = std::max(timeBound - elapsed, 2e-6);
                if (m < c.lower || m > c.upper)
                    return true;
            }
            // Priority depends on the delay, since only windows open at m compete, so it is tested
            // after each draw.
            if (system->hasPriorities && outranked(c, m)) {
                candidates.erase(e);
                continue;
            }
            monitor.maxDelay(state, rates, m);
            // State and cache must be saved before the delay, because restoreStep undoes the delay
            // and the transition together.
            if (stepStart)
                stepStart->assign(state);
            else
                stepStart = std::make_unique<ConcreteState>(state);
            cacheAtStart = collector.getCache();
            if (m != 0)
                collector.delay(state, m);
            state.addTimeInLocations(m);
            if (takeTransition(state, c))
                break;
            // The failed transition is undone, variables included, before a
            // delay that lets it succeed is looked for.
            restoreStep(state);
            state.subtractTimeInLocations(m);
            // Needs the state restored to the start of the step, as each probe applies its own
            // delay from there.
            const double g = searchValidDelay(state, c, c.lower, m);
            if (g >= 0) {
                m = chooseDelay(c.lower, g);
                // The new delay can fall into the window of another, higher ranked candidate, so
                // the test is repeated.
                if (system->hasPriorities && outranked(c, m)) {
                    candidates.erase(e);
                    continue;
                }
                if (m != 0)
                    collector.delay(state, m);
                state.addTimeInLocations(m);
                if (takeTransition(state, c))
                    break;
                restoreStep(state);
                state.subtractTimeInLocations(m);
            }
            candidates.erase(e);
        }

        const ExplorationCandidate& c = candidates[e];
        // Must run before the monitor records this step: tokenRule copies the recording and
        // appends the step itself, which would otherwise appear twice.
        if (heuristic == 3)
            tokenRule(state, candidates, depth, m, c.edges.data(), monitor.recorder);
        for (const Edge* edge : c.transition())
            // Visit statistics are the only part of an edge a run changes.
            const_cast<Edge*>(edge)->setVisits(edge->getVisits() + 1);
        state.countLocationVisits();
        monitor.onDelay(state, m, 0);
        monitor.recordTransition(state, c.edges.data());
        elapsed += m;
        const bool keep = monitor.onTransition(state, c.edges.data());
        foundGoal = monitor.goalReached;
        if (!liveness) {
            // Tested before sanity, so a step with which the monitor ends the run still counts if
            // another candidate failed earlier.
            if (!keep) {
                std::ostringstream text;
                text << "Found with probability distribution: LB/UB: " << lb << "/" << ub
                     << " and curr. depth/max depth: " << depth << "/" << maxDepth;
                resultText = text.str();
                return true;
            }
            if (sanity)
                return false;
            if (stopRequested)
                return true;
        } else if (!monitor.goalReached) {
            // For liveness the goal has to hold after each step; the first step without it ends
            // the walk with foundGoal already false.
            return true;
        }
        ++depth;
    }
    // Using up the depth shows only a finite prefix of a run, which is no liveness witness.
    if (liveness)
        foundGoal = false;
    return true;
}

// Moves all participating processes first, then applies the updates, then checks the invariants in
// the resulting state. On failure it returns with the state and cache partly changed, so the
// caller has to call restoreStep.
bool RandomizedExplorer::takeTransition(ConcreteState& state, const ExplorationCandidate& candidate)
{
    std::vector<ProcessDelayCache>& cache = collector.getCache();
    bool invalidating = false;
    for (const Edge* edge : candidate.transition()) {
        const auto p = static_cast<size_t>(edge->getProcess()->getIndex());
        state.setLocation(p, edge->getTarget());
        // What was cached for the old location does not hold for the new one, so the entry is
        // reset and marked invalid.
        if (p < cache.size())
            cache[p] = {false, edge->getTarget()->isCommitted(), 0};
        invalidating = invalidating || edge->isWritesNonLocal();
    }
    ConcreteEvalContext update(state);
    system->applyTransitionUpdates(update, candidate.edges.data());
    ConcreteEvalContext ctx(state);
    const size_t n = std::min(cache.size(), system->processCount());
    for (size_t p = 0; p < n; ++p) {
        const Location* l = state.getLocation(p);
        if (l == nullptr) {
            if (invalidating)
                cache[p].valid = false;
            continue;
        }
        // The invariant of a local location with a valid cache entry is not evaluated again; any
        // other invariant is checked, also for processes that did not move.
        if (!(l->isLocal() && cache[p].valid) && l->getInvariant() && l->getInvariant()->evaluate(ctx) == 0) {
            sanity = true;
            return false;
        }
        // A write to non-local data may change the bounds of locations that depend on it, so their
        // cached entries are dropped.
        if (invalidating && !l->isLocal())
            cache[p].valid = false;
    }
    return true;
}

// Relies on the copies walk made at the start of the current attempt; there must have been one.
void RandomizedExplorer::restoreStep(ConcreteState& state)
{
    state.assign(*stepStart);
    collector.getCache() = cacheAtStart;
}

// Tries the candidate after delay x and rolls back whether or not it succeeds, so probes can
// follow one another from the same state.
bool RandomizedExplorer::probe(ConcreteState& state, const ExplorationCandidate& candidate, double x)
{
    // A failed trial must not count as a failed entry of the walk, so the flag is put back.
    const bool saved = sanity;
    if (x != 0)
        collector.delay(state, x);
    const bool ok = takeTransition(state, candidate);
    sanity = saved;
    restoreStep(state);
    return ok;
}

// Bisects between lo and the failed delay m for a delay that lets the transition succeed, keeping
// the last success in g, and returns -1 if no probe succeeds. It assumes that shorter delays work
// where longer ones fail; lo itself is not probed.
double RandomizedExplorer::searchValidDelay(ConcreteState& state, const ExplorationCandidate& candidate, double lo,
                                            double m)
{
    if (lo == m)
        return -1;
    double a = lo;
    double b = m;
    double g = -1;
    constexpr double exact = 4503599627370496.0; // 2^52
    // Halves [a, b] until it holds at most one integer; also when it holds
    // none, by width and by count.
    for (int i = 0; i < 64 && b - a >= kWindowGap; ++i) {
        // With kWindowGap below 1, window [0.5, 4.5] and success up to 3.2: 2.5 works, 3.5 fails,
        // and 3 is then the only integer left between them, so halving stops.
        if (std::fabs(a) < exact && std::fabs(b) < exact && std::ceil(a) == std::floor(b))
            break;
        const double x = (b - a) * 0.5 + a;
        if (probe(state, candidate, x)) {
            a = x;
            g = x;
        } else {
            b = x;
        }
    }
    if (g < 0)
        return -1;
    // Tries the next integer above g, which halving may have missed: from 2.5 it probes 3 and
    // returns that if it works, else 2.5.
    const double n = std::ceil(g);
    if (n <= m && n != g && probe(state, candidate, n))
        return n;
    return g;
}

void RandomizedExplorer::rankCandidates(ConcreteState& state, const CandidateList& candidates)
{
    ConcreteEvalContext ctx(state);
    // The buffer only grows and is reused, so entries from rankedCount on are left over from
    // earlier steps and must not be read.
    if (ranked.size() < candidates.size())
        ranked.resize(candidates.size());
    rankedCount = candidates.size();
    for (size_t i = 0; i < rankedCount; ++i) {
        const ExplorationCandidate& c = candidates[i];
        RankedCandidate& r = ranked[i];
        // The absolute synchronisation value of the first edge and the
        // process level: the sender's for a broadcast, else the highest of
        // the processes taking part (compared unsigned).
        const Edge& first = *c.edges[0];
        r.channel = first.getSyncValues().empty() ? 0 : std::abs(first.getSync()->evaluate(ctx));
        r.level = 0;
        if (r.channel != 0 && static_cast<size_t>(r.channel) <= system->getChannelCount() &&
            system->getChannel(r.channel).broadcast) {
            r.level = static_cast<uint32_t>(first.getProcess()->getPriority());
        } else {
            // Without a broadcast channel the strongest participant decides: priorities 1 and 4
            // give level 4.
            for (const Edge* e : c.transition())
                r.level = std::max(r.level, static_cast<uint32_t>(e->getProcess()->getPriority()));
        }
        r.lower = c.lower;
        r.upper = c.upper;
        // Copied, because the candidate list is sorted and erased from while the ranking is still
        // in use.
        r.edges.assign(c.edges.begin(), c.edges.end());
    }
}

// Tells whether another candidate enabled at delay x takes precedence. Channel priority decides
// first, and process levels count only when neither channel has priority over the other.
bool RandomizedExplorer::outranked(const ExplorationCandidate& candidate, double x) const
{
    const RankedCandidate* self = nullptr;
    // Looked up by edges, since sorting and erasing make list positions differ from ranking
    // positions. A candidate that is not found is not outranked.
    for (size_t i = 0; i < rankedCount && self == nullptr; ++i)
        if (ranked[i].edges == candidate.edges)
            self = &ranked[i];
    if (self == nullptr)
        return false;
    for (size_t i = 0; i < rankedCount; ++i) {
        const RankedCandidate& other = ranked[i];
        // Windows are widened by kWindowGap on both sides. With equal channel priority, levels 1
        // and 3, the other's window [2,6] and a gap below 2, x = 4 is outranked and x = 8 is not.
        if (&other == self || x < other.lower - kWindowGap || x > other.upper + kWindowGap)
            continue;
        if (system->hasPriorityOver(other.channel, self->channel))
            return true;
        if (!system->hasPriorityOver(self->channel, other.channel) && self->level < other.level)
            return true;
    }
    return false;
}

// A state is novel when it differs from each stored token, retired ones included, in at least
// noveltyThreshold components.
bool RandomizedExplorer::novel(const ConcreteState& state) const
{
    const size_t clocks = system->getClocks().size();
    for (const auto* list : {&active, &retired})
        for (const ExplorationToken& t : *list)
            if (static_cast<int64_t>(tokenDistance(*t.state, state, clocks)) < noveltyThreshold)
                return false;
    return true;
}

void RandomizedExplorer::tokenRule(const ConcreteState& state, const CandidateList& candidates, uint64_t depth,
                                   double delay, const Edge* const* edges, AbstractTraceRecorder* recorder)
{
    // The full list and the step interval are tested first, as novel compares against all stored
    // tokens.
    if (active.size() >= maxTokens || stepsSinceToken < tokenInterval) {
        ++stepsSinceToken;
        return;
    }
    // One remaining candidate with a single possible delay leaves no choice at this step, so no
    // token is made and the step is counted.
    if (candidates.size() == 1 && candidates[0].lower == candidates[0].upper) {
        ++stepsSinceToken;
        return;
    }
    // The counter stays at the interval here, so the next step is tested again at once.
    if (!novel(state))
        return;
    stepsSinceToken = 0;
    std::unique_ptr<ConcreteTrace> trace;
    if (const auto* recorded = dynamic_cast<const ConcreteTrace*>(recorder)) {
        // The recording holds the steps before this one.
        trace = std::make_unique<ConcreteTrace>(*recorded);
        trace->addDelay(delay, state);
        trace->addTransition(edges, state);
        trace->commitStep(state);
    }
    // The stored depth lets a later walk from this token keep to the same overall depth bound.
    active.push_back({std::make_unique<ConcreteState>(state), std::move(trace), static_cast<uint32_t>(depth), 0});
}

} // namespace smc
