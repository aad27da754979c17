#pragma once
// A successor chain for tests and benchmarks: a transition filter, a copy
// stage that gives each listed transition a state of its own (interning
// the transition, as the search's copy stage does), a successor filter and
// a collecting sink; a naive transition enumerator built from the
// definitions alone; a strategy double; and explorations over the states a
// chain reaches.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "engine/pipeline/keys.h"
#include "engine/strategy_interface.h"
#include "engine/successor_filter.h"
#include "engine/transition_filter.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace engine_test {

using Transition = std::vector<const Edge*>;

inline Transition edgesOf(EdgeVector t)
{
    Transition out;
    for (const Edge* e : t)
        out.push_back(e);
    return out;
}

/// Records what it is given: transitions (copied) and states (kept, or
/// given back at once when keep is false). Answers `answer`.
class CollectSink : public pipeline::Sink<Successor> {
public:
    bool put(Successor* item) override
    {
        if (item == nullptr) {
            ++ends;
            return answer;
        }
        ++items;
        if (record) {
            transitions.push_back(edgesOf(item->transition));
            guards.push_back(item->guard);
            states.push_back(item->state);
        }
        if (!keep)
            item->state->recycle();
        return answer;
    }
    void reset()
    {
        transitions.clear();
        guards.clear();
        states.clear();
        ends = 0;
        items = 0;
    }

    /// Off: nothing is recorded (no allocation), items are only counted.
    bool record = true;
    bool keep = true;
    bool answer = true;
    std::vector<Transition> transitions;
    std::vector<std::shared_ptr<Expression>> guards;
    std::vector<SymbolicState*> states;
    int ends = 0;
    uint64_t items = 0;
};

/// Gives every listed transition a copy of the state and the interned
/// transition; the end-of-list item becomes the end of the batch. The
/// source state stays the caller's.
class CopyStage : public pipeline::AbstractFilter<Successor, Successor> {
public:
    bool put(Successor* item) override
    {
        if (item->transition.data()[0] == nullptr)
            return next->put(nullptr);
        out.state = item->state->copy();
        out.transition = EdgeVector::intern(item->transition.data());
        out.guard = item->guard;
        return next->put(&out);
    }

private:
    Successor out;
};

/// Answers the filters' questions as told and records what it was asked.
class StrategyDouble : public StrategyInterface {
public:
    bool is_zone_stable() const override { return zoneStable; }
    bool strat_allows(SymbolicState&, EdgeVector transition) override
    {
        asked.push_back(edgesOf(transition));
        return allows(edgesOf(transition));
    }
    void constrain_delay(SymbolicState&) override {}

    bool zoneStable = true;
    std::function<bool(const Transition&)> allows = [](const Transition&) { return true; };
    std::vector<Transition> asked;
};

/// transition filter -> copy -> successor filter -> sink.
struct Chain {
    explicit Chain(System& system, bool csp = false, std::unique_ptr<SuccessorFilter> successors = {}) :
        transitions(csp ? std::unique_ptr<TransitionFilter>(new CSPTransitionFilter())
                        : std::make_unique<TransitionFilter>()),
        successor(successors ? std::move(successors) : std::make_unique<SuccessorFilter>())
    {
        transitions->set(pipeline::keys::SYSTEM, &system);
        successor->set(pipeline::keys::SYSTEM, &system);
        transitions->prepare();
        transitions->connect(&copy);
        copy.connect(successor.get());
        successor->connect(&sink);
    }
    /// Expands state (which stays the caller's); the successors are in sink.
    void expand(SymbolicState* state) { transitions->put(state); }

    std::unique_ptr<TransitionFilter> transitions;
    CopyStage copy;
    std::unique_ptr<SuccessorFilter> successor;
    CollectSink sink;
};

/// Every transition the definitions give in state, built edge combination
/// by edge combination: internal edges; for each binary channel every
/// sender with every receiver of another process; for each broadcast
/// sender every choice of one enabled receiver of each other process that
/// has one; with CSP, every choice of one edge per offering process on a
/// channel two process sets share, unless a process with it in its set
/// offers none. In a committed state only those with a committed party.
inline std::vector<Transition> enumerateTransitions(System& system, SymbolicState& state)
{
    SymbolicEvalContext context(state);
    const size_t n = system.getProcesses().size();
    std::vector<std::vector<std::pair<const Edge*, int32_t>>> enabled(n);
    std::vector<bool> committedAt(n, false);
    bool committed = false;
    for (size_t p = 0; p < n; ++p) {
        const Location* l = state.getLocation(p);
        committedAt[p] = l->isCommitted();
        committed = committed || committedAt[p];
        for (const auto& e : system.getProcesses()[p]->getOutgoing()[static_cast<size_t>(l->getNumber())])
            if (e->getIntegerGuard()->evaluate(context) != 0)
                enabled[p].emplace_back(e.get(), e->getSync()->evaluate(context));
    }
    std::vector<Transition> out;
    auto admit = [&](const Transition& t) {
        bool any = false;
        for (const Edge* e : t)
            any = any || committedAt[static_cast<size_t>(e->getProcess()->getIndex())];
        if (!committed || any)
            out.push_back(t);
    };
    // Every choice of one edge from each non-empty list, after prefix.
    std::function<void(Transition&, const std::vector<std::vector<const Edge*>>&, size_t)> product =
        [&](Transition& t, const std::vector<std::vector<const Edge*>>& lists, size_t k) {
            if (k == lists.size()) {
                admit(t);
                return;
            }
            if (lists[k].empty())
                return product(t, lists, k + 1);
            for (const Edge* e : lists[k]) {
                t.push_back(e);
                product(t, lists, k + 1);
                t.pop_back();
            }
        };
    const auto channels = static_cast<int32_t>(system.getChannelCount());
    if (system.syncMode == 2) {
        auto inSet = [&](size_t p, int32_t c) {
            const auto& set = system.getProcesses()[p]->getCspChannels();
            return static_cast<size_t>(c / 32) < set.size() && ((set[static_cast<size_t>(c / 32)] >> (c % 32)) & 1u);
        };
        auto shared = [&](int32_t c) {
            int sets = 0;
            for (size_t p = 0; p < n; ++p)
                sets += inSet(p, c) ? 1 : 0;
            return sets >= 2;
        };
        for (size_t p = 0; p < n; ++p)
            for (auto [e, v] : enabled[p])
                if (v < 1 || !shared(v))
                    admit({e});
        for (int32_t c = 1; c <= channels; ++c) {
            if (!shared(c))
                continue;
            std::vector<std::vector<const Edge*>> lists(n);
            bool any = false, blocked = false;
            for (size_t p = 0; p < n; ++p) {
                for (auto [e, v] : enabled[p])
                    if (v == c)
                        lists[p].push_back(e);
                any = any || !lists[p].empty();
                blocked = blocked || (lists[p].empty() && inSet(p, c));
            }
            if (!any || blocked)
                continue;
            Transition t;
            product(t, lists, 0);
        }
        return out;
    }
    for (size_t p = 0; p < n; ++p)
        for (auto [e, v] : enabled[p])
            if (v == 0)
                admit({e});
    for (int32_t c = 1; c <= channels; ++c) {
        const bool broadcast = system.getChannel(c).broadcast;
        for (size_t p = 0; p < n; ++p)
            for (auto [s, v] : enabled[p]) {
                if (v != c)
                    continue;
                if (!broadcast) {
                    for (size_t q = 0; q < n; ++q)
                        for (auto [r, w] : enabled[q])
                            if (q != p && w == -c)
                                admit({s, r});
                    continue;
                }
                std::vector<std::vector<const Edge*>> lists(n);
                for (size_t q = 0; q < n; ++q)
                    for (auto [r, w] : enabled[q])
                        if (q != p && w == -c)
                            lists[q].push_back(r);
                Transition t{s};
                product(t, lists, 0);
            }
    }
    return out;
}

/// The zone of a copy of from after the clock constraints.
inline dbm::fed_t zoneWhere(SymbolicState* from, std::initializer_list<std::shared_ptr<Expression>> constraints)
{
    SymbolicState* t = from->copy();
    SymbolicEvalContext context(*t);
    for (const auto& c : constraints)
        c->evaluate(context);
    dbm::fed_t z = t->zone;
    t->recycle();
    return z;
}

/// Whether the two federations hold the same valuations.
inline bool sameZone(const dbm::fed_t& a, const dbm::fed_t& b) { return a.isIncludedIn(b) && b.isIncludedIn(a); }

/// The discrete part that identifies a state in the explorations.
inline std::pair<std::vector<int32_t>, std::vector<int32_t>> discreteKey(const SymbolicState& s)
{
    std::vector<int32_t> locations;
    for (const Location* l : s.locations)
        locations.push_back(l ? l->getNumber() : -1);
    return {locations, s.integers};
}

/// Every discrete state reachable without delay through the chain, from
/// the initial state (owned by the System's pool; give them back with
/// recycleAll).
inline std::vector<SymbolicState*> reachableDiscrete(System& system, bool csp, size_t limit = 100000)
{
    Chain chain(system, csp);
    std::set<std::pair<std::vector<int32_t>, std::vector<int32_t>>> seen;
    std::vector<SymbolicState*> states{system.getInitialState()};
    seen.insert(discreteKey(*states[0]));
    for (size_t k = 0; k < states.size() && states.size() < limit; ++k) {
        chain.sink.reset();
        chain.expand(states[k]);
        for (SymbolicState* s : chain.sink.states)
            if (seen.insert(discreteKey(*s)).second)
                states.push_back(s);
            else
                s->recycle();
    }
    return states;
}

/// Symbolic states reachable through the chain with the invariants and
/// delay applied (no extrapolation), keeping a state only when no stored
/// state of the same discrete part includes it; at most limit states.
inline std::vector<SymbolicState*> reachableSymbolic(System& system, size_t limit)
{
    Chain chain(system);
    std::map<std::pair<std::vector<int32_t>, std::vector<int32_t>>, std::vector<SymbolicState*>> passed;
    SymbolicState* initial = system.getInitialState();
    initial->delay();
    {
        SymbolicEvalContext context(*initial);
        system.checkInvariants(context);
    }
    std::vector<SymbolicState*> states{initial};
    passed[discreteKey(*initial)].push_back(initial);
    for (size_t k = 0; k < states.size() && states.size() < limit; ++k) {
        chain.sink.reset();
        chain.expand(states[k]);
        for (SymbolicState* s : chain.sink.states) {
            SymbolicEvalContext context(*s);
            bool keep = system.checkInvariants(context) && !s->zone.isEmpty();
            if (keep) {
                s->delay();
                keep = system.checkInvariants(context) && !s->zone.isEmpty();
            }
            auto& same = passed[discreteKey(*s)];
            for (SymbolicState* t : same)
                if (keep && (s->relation(*t) & 2) != 0)
                    keep = false;
            if (keep && states.size() < limit) {
                same.push_back(s);
                states.push_back(s);
            } else {
                s->recycle();
            }
        }
    }
    return states;
}

inline void recycleAll(std::vector<SymbolicState*>& states)
{
    for (SymbolicState* s : states)
        s->recycle();
    states.clear();
}

} // namespace engine_test
