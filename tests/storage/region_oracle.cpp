/*
 * Answers reachability, leads-to, maximal-path and deadlock questions by walking a system's region
 * graph, where finitely many regions stand for the infinitely many clock valuations. A region is
 * unpacked into one representative ConcreteState, the system's own guards, invariants and updates
 * run on it, and the outcome is packed back into a region whose key tells whether it is new.
 * Successors come from a time step and from the discrete transitions. Plain search stops at the
 * first region that meets its target, while leads-to builds the whole graph and then prunes it.
 */
#include "region_oracle.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "system/concrete_eval_context.h"
#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/expression.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"
#include "system/variable.h"

namespace region_oracle {
namespace {

// Fractions of the representative are rank / kDenominator: exact in a double.
constexpr int32_t kDenominator = 16;

struct Region {
    std::vector<const Location*> locations;
    std::vector<int32_t> integers;
    std::vector<int32_t> metas;
    std::vector<int32_t> whole; // per tracked clock, capped at max + 1
    std::vector<int32_t> rank; // 0: zero fraction (or capped)

    // The parts are joined without separators, so two keys compare correctly only while each part
    // keeps the same length throughout a search. Locations count by address, which identifies them
    // within one loaded system.
    std::vector<int64_t> key() const
    {
        std::vector<int64_t> k;
        k.reserve(locations.size() + integers.size() + metas.size() + 2 * whole.size());
        for (const Location* l : locations)
            k.push_back(reinterpret_cast<intptr_t>(l));
        k.insert(k.end(), integers.begin(), integers.end());
        k.insert(k.end(), metas.begin(), metas.end());
        k.insert(k.end(), whole.begin(), whole.end());
        k.insert(k.end(), rank.begin(), rank.end());
        return k;
    }
};

class Search {
public:
    // maxConstant must be at least the largest constant a tracked clock is compared with in model
    // or query, since values above it are merged into one.
    Search(System& system, int32_t maxConstant) : system(system), max(maxConstant)
    {
        // Index 0 and clocks whose name starts with '#' stay out of the region, so two states that
        // differ only in them are the same region.
        for (ClockVariable* c : system.getClocks())
            if (c->getClockIndex() > 0 && (c->getName().empty() || c->getName()[0] != '#'))
                clocks.push_back(static_cast<uint32_t>(c->getClockIndex()));
        // Each clock may need a rank of its own. With 15 clocks the largest fraction is 15/16,
        // still below 1; a rank of 16 would spill into the whole part.
        if (clocks.size() >= static_cast<size_t>(kDenominator))
            throw std::invalid_argument("region oracle: too many clocks");
    }

    Result run(Expression& target)
    {
        return search([&](const Region&, ConcreteState& state) {
            ConcreteEvalContext context(state);
            return target.evaluate(context) != 0;
        });
    }

    // Whether no transition can be taken from r, neither at once nor after
    // any delay; state holds r's representative (and is left holding it).
    bool deadlocked(const Region& r, ConcreteState& state)
    {
        bool found = false;
        auto any = [&](Region) { found = true; };
        Region at = r;
        // Works on a copy, so the caller's state keeps r's representative while time advances
        // here.
        ConcreteState here(state);
        // Ends because every step moves on in time, until an invariant or the state forbids delay
        // or all tracked clocks are capped, where delay returns nothing.
        while (true) {
            discrete(here, any);
            if (found)
                return false;
            std::optional<Region> later = delay(at, here);
            if (!later)
                return true;
            at = std::move(*later);
            toConcrete(at, here);
        }
    }

    // Breadth-first search that calls target with each region and its representative, and stops at
    // the first hit.
    template <typename Target>
    Result search(Target&& target)
    {
        std::unique_ptr<ConcreteState> initial = makeInitialConcreteState(system);
        std::set<std::vector<int64_t>> passed;
        std::deque<Region> waiting;
        Result result;
        // A region is marked as passed when it is queued, not when it is expanded, so it enters
        // the queue once at most.
        auto add = [&](Region r) {
            if (passed.insert(r.key()).second)
                waiting.push_back(std::move(r));
        };
        add(fromConcrete(*initial));
        ConcreteState state(*initial);
        while (!waiting.empty()) {
            Region r = std::move(waiting.front());
            waiting.pop_front();
            // One state object is reused for every region; target, delay and discrete all rely on
            // it holding r from here on.
            toConcrete(r, state);
            if (target(r, state)) {
                result.reached = true;
                break;
            }
            if (std::optional<Region> later = delay(r, state))
                add(std::move(*later));
            discrete(state, add);
        }
        // Counts the regions still waiting as well as the expanded ones, so after an early hit it
        // is not the size of the full graph.
        result.states = passed.size();
        return result;
    }

    // p --> q on the region graph, with avoided the negation of q; without
    // a premise only the initial region starts a path.
    Result leadsTo(Expression* premise, Expression& avoided)
    {
        // Every reachable region with its successors (discrete and delay).
        std::unique_ptr<ConcreteState> initial = makeInitialConcreteState(system);
        std::map<std::vector<int64_t>, size_t> index;
        std::vector<Region> regions;
        std::vector<std::vector<size_t>> next;
        std::vector<char> starts; // premise and avoided
        std::vector<char> kept; // avoided
        std::vector<char> ends; // no successor, or time may pass for ever
        auto add = [&](Region r) {
            // The index offered is the position push_back is about to fill. For a known region
            // emplace changes nothing and yields the old index.
            const auto [at, fresh] = index.emplace(r.key(), regions.size());
            if (fresh)
                regions.push_back(std::move(r));
            return at->second;
        };
        add(fromConcrete(*initial));
        ConcreteState state(*initial);
        for (size_t i = 0; i < regions.size(); ++i) {
            // A copy is needed: add may grow regions and so invalidate a reference into it.
            const Region r = regions[i];
            toConcrete(r, state);
            std::vector<size_t> out;
            auto collect = [&](Region t) { out.push_back(add(std::move(t))); };
            discrete(state, collect);
            // delay returns nothing both when time is blocked and when all clocks are capped. Only
            // the second, with delay allowed, is a path that stays here for ever.
            bool forEver = false;
            if (std::optional<Region> later = delay(r, state))
                out.push_back(add(std::move(*later)));
            else
                forEver = unbounded(r) && state.canDelay();
            ConcreteEvalContext context(state);
            const bool a = avoided.evaluate(context) != 0;
            kept.push_back(a);
            starts.push_back(a && (premise == nullptr ? i == 0 : premise->evaluate(context) != 0));
            ends.push_back(out.empty() || forEver);
            next.push_back(std::move(out));
        }
        // The avoided regions with a maximal path through avoided regions:
        // drop, until none is left to drop, every one that does not end a
        // path and has no successor left.
        const size_t n = regions.size();
        std::vector<char> alive(n);
        // Number of edges to kept successors not yet dropped. Two transitions into the same region
        // count twice and also put i twice into before, so the decrements match.
        std::vector<size_t> count(n, 0);
        std::vector<std::vector<size_t>> before(n);
        for (size_t i = 0; i < n; ++i) {
            alive[i] = kept[i];
            if (!kept[i])
                continue;
            for (size_t j : next[i])
                if (kept[j]) {
                    ++count[i];
                    before[j].push_back(i);
                }
        }
        std::vector<size_t> dropped;
        for (size_t i = 0; i < n; ++i)
            if (alive[i] && !ends[i] && count[i] == 0)
                dropped.push_back(i);
        // If i has j as its only kept successor and j is dropped, count[i] goes from 1 to 0 and i
        // follows, unless i ends a path. Regions on a cycle hold each other's count above 0 and
        // survive as infinite paths.
        while (!dropped.empty()) {
            const size_t j = dropped.back();
            dropped.pop_back();
            alive[j] = false;
            for (size_t i : before[j])
                if (alive[i] && !ends[i] && --count[i] == 0)
                    dropped.push_back(i);
        }
        Result result;
        result.states = n;
        // reached means that some start region survived the pruning: a path from it never leaves
        // the avoided regions.
        for (size_t i = 0; i < n; ++i)
            result.reached = result.reached || (starts[i] && alive[i]);
        return result;
    }

private:
    // Every tracked clock is above the largest constant (or there is none).
    bool unbounded(const Region& r) const
    {
        return std::all_of(r.whole.begin(), r.whole.end(), [this](int32_t w) { return w > max; });
    }

    // Whole part 2 with rank 3 becomes 2.1875. Clocks that are not tracked are set to 0, and a
    // capped clock gets max + 1, which is above every constant.
    void toConcrete(const Region& r, ConcreteState& s) const
    {
        s.locations = r.locations;
        s.integers = r.integers;
        s.metas = r.metas;
        std::span<double> values = s.getClocks();
        std::fill(values.begin(), values.end(), 0.0);
        for (size_t k = 0; k < clocks.size(); ++k)
            values[clocks[k]] = r.whole[k] + static_cast<double>(r.rank[k]) / kDenominator;
    }

    // Inverse of toConcrete up to the choice of fractions: only their order is kept, so equal
    // fractions share a rank and the smallest nonzero one gets rank 1.
    Region fromConcrete(const ConcreteState& s) const
    {
        Region r;
        r.locations = s.locations;
        r.integers = s.integers;
        r.metas = s.metas;
        r.whole.resize(clocks.size());
        r.rank.resize(clocks.size());
        std::vector<double> fractions(clocks.size(), 0.0);
        for (size_t k = 0; k < clocks.size(); ++k) {
            const double v = s.getClockValue(clocks[k]);
            if (v < 0)
                throw std::logic_error("region oracle: negative clock value");
            // A value of exactly max is not capped, because a guard can still tell it from larger
            // ones.
            if (v > max) {
                r.whole[k] = max + 1;
                continue;
            }
            r.whole[k] = static_cast<int32_t>(std::floor(v));
            fractions[k] = v - r.whole[k];
        }
        std::vector<double> distinct;
        for (double f : fractions)
            if (f > 0)
                distinct.push_back(f);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        for (size_t k = 0; k < clocks.size(); ++k)
            if (fractions[k] > 0)
                r.rank[k] = static_cast<int32_t>(std::lower_bound(distinct.begin(), distinct.end(), fractions[k]) -
                                                 distinct.begin() + 1);
        return r;
    }

    // Caps clocks above the largest constant and renumbers the nonzero ranks
    // 1..n in their order.
    void normalise(Region& r) const
    {
        std::vector<int32_t> ranks;
        for (size_t k = 0; k < clocks.size(); ++k) {
            // With max 3, whole 3 and rank 1 means a value just above 3, so the clock becomes 4
            // with rank 0.
            if (r.whole[k] > max || (r.whole[k] == max && r.rank[k] > 0)) {
                r.whole[k] = max + 1;
                r.rank[k] = 0;
            }
            if (r.rank[k] > 0)
                ranks.push_back(r.rank[k]);
        }
        // Capping can leave gaps: ranks {1, 3} become {1, 2}. Without this, equal regions would
        // have different keys.
        std::sort(ranks.begin(), ranks.end());
        ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
        for (size_t k = 0; k < clocks.size(); ++k)
            if (r.rank[k] > 0)
                r.rank[k] =
                    static_cast<int32_t>(std::lower_bound(ranks.begin(), ranks.end(), r.rank[k]) - ranks.begin() + 1);
    }

    // The immediate time successor of r when time may pass into it; state
    // holds r's representative (and is left holding it).
    std::optional<Region> delay(const Region& r, ConcreteState& state)
    {
        // Capped clocks are left out of all three, as passing time no longer changes them.
        bool bounded = false;
        bool zero = false;
        int32_t top = 0;
        for (size_t k = 0; k < clocks.size(); ++k)
            if (r.whole[k] <= max) {
                bounded = true;
                zero = zero || r.rank[k] == 0;
                top = std::max(top, r.rank[k]);
            }
        if (!bounded || !state.canDelay())
            return std::nullopt;
        Region next = r;
        for (size_t k = 0; k < clocks.size(); ++k) {
            if (r.whole[k] > max)
                continue;
            // With max 3, whole {1, 2} and rank {0, 1} first become rank {1, 2}. In the next step
            // no fraction is zero, so the second clock reaches 3 and the ranks are {1, 0}.
            if (zero)
                next.rank[k] = r.rank[k] + 1; // zero fractions become the smallest
            else if (r.rank[k] == top) {
                next.whole[k] = r.whole[k] + 1; // the largest fractions reach an integer
                next.rank[k] = 0;
            }
        }
        normalise(next);
        ConcreteState later(state);
        toConcrete(next, later);
        ConcreteEvalContext context(later);
        // The invariants are tested on the successor's representative, so time stops before the
        // first region that breaks them.
        if (!system.checkInvariants(context))
            return std::nullopt;
        return next;
    }

    // An edge whose guards hold, with its sync value: 0 for no channel, positive for a sender, and
    // the negated value for a matching receiver.
    struct Enabled {
        const Edge* edge;
        int32_t sync;
    };

    // Passes the region after every transition possible in state to add, duplicates included. The
    // state itself is not changed, as each transition works on a copy.
    template <typename Add>
    void discrete(ConcreteState& state, Add& add)
    {
        const size_t processes = system.getProcesses().size();
        std::vector<std::vector<Enabled>> enabled(processes);
        bool committed = false;
        {
            ConcreteEvalContext context(state);
            for (size_t p = 0; p < processes; ++p) {
                const Location* at = state.locations[p];
                committed = committed || at->isCommitted();
                const Process* process = system.getProcess(static_cast<int64_t>(p));
                for (const auto& e : process->getOutgoing()[static_cast<size_t>(at->getNumber())]) {
                    if (!e->satisfiesIntegerGuard(context) || !e->satisfiesClockGuard(context))
                        continue;
                    const int32_t sync = e->getSync() ? e->getSync()->evaluate(context) : 0;
                    enabled[p].push_back({e.get(), sync});
                }
            }
        }
        std::vector<const Edge*> transition;
        // Reads the edges from transition, which must be filled before each call. While any
        // process is in a committed location, at least one edge has to leave such a location.
        auto take = [&] {
            if (committed && std::none_of(transition.begin(), transition.end(),
                                          [](const Edge* e) { return e->getSource()->isCommitted(); }))
                return;
            ConcreteState next(state);
            for (const Edge* e : transition)
                next.locations[static_cast<size_t>(e->getProcess()->getIndex())] = e->getTarget();
            // The edge list is handed over as an array ended by a null pointer, with the sender
            // first and receivers in process order.
            std::vector<const Edge*> edges = transition;
            edges.push_back(nullptr);
            ConcreteEvalContext context(next);
            system.applyTransitionUpdates(context, edges.data());
            // Tested after both the moves and the updates, so it is the target locations and the
            // new clock values that must satisfy the invariants.
            if (system.checkInvariants(context))
                add(fromConcrete(next));
        };
        for (size_t p = 0; p < processes; ++p)
            for (const Enabled& s : enabled[p]) {
                if (s.sync == 0) {
                    transition = {s.edge};
                    take();
                    continue;
                }
                if (s.sync < 0)
                    continue; // receivers join a sender
                if (system.getChannel(s.sync).broadcast) {
                    // Every other process with a receiver takes one of them.
                    std::vector<std::vector<const Edge*>> choices;
                    for (size_t q = 0; q < processes; ++q) {
                        if (q == p)
                            continue;
                        std::vector<const Edge*> receivers;
                        for (const Enabled& r : enabled[q])
                            if (r.sync == -s.sync)
                                receivers.push_back(r.edge);
                        if (!receivers.empty())
                            choices.push_back(std::move(receivers));
                    }
                    // Counts through all combinations like an odometer. Choices of sizes 2 and 3
                    // give 6 transitions, and the loop ends when every position has wrapped. With
                    // no receivers the sender still moves once, alone.
                    std::vector<size_t> pick(choices.size(), 0);
                    while (true) {
                        transition = {s.edge};
                        for (size_t i = 0; i < choices.size(); ++i)
                            transition.push_back(choices[i][pick[i]]);
                        take();
                        size_t i = 0;
                        while (i < choices.size() && ++pick[i] == choices[i].size())
                            pick[i++] = 0;
                        if (i == choices.size())
                            break;
                    }
                    continue;
                }
                // A sender on a channel without broadcast needs exactly one partner from another
                // process, and each matching receiver makes a separate transition.
                for (size_t q = 0; q < processes; ++q)
                    if (q != p)
                        for (const Enabled& r : enabled[q])
                            if (r.sync == -s.sync) {
                                transition = {s.edge, r.edge};
                                take();
                            }
            }
    }

    System& system;
    const int32_t max;
    // The position in this vector is the index k into Region::whole and Region::rank.
    std::vector<uint32_t> clocks; // clock indexes of the tracked clocks
};

} // namespace

Result reach(System& system, Expression& target, int32_t maxConstant)
{
    return Search(system, maxConstant).run(target);
}

// reached is true when the leads-to property fails: from a reachable region with premise and
// avoided, a maximal path stays in avoided.
Result leadsTo(System& system, Expression& premise, Expression& avoided, int32_t maxConstant)
{
    return Search(system, maxConstant).leadsTo(&premise, avoided);
}

// reached is true when some maximal path from the initial region satisfies kept throughout, not
// when all paths do.
Result globally(System& system, Expression& kept, int32_t maxConstant)
{
    return Search(system, maxConstant).leadsTo(nullptr, kept);
}

Result reachDeadlock(System& system, int32_t maxConstant)
{
    Search search(system, maxConstant);
    // The check runs on the same Search object, so the regions it steps through use the same
    // clocks and cap as r.
    return search.search([&](const Region& r, ConcreteState& state) { return search.deadlocked(r, state); });
}

} // namespace region_oracle
