#pragma once
// Stand-ins for the search stages around the filters under test: a
// transition stage and a successor stage for systems of edges without
// synchronisation, a passed list with zone inclusion that drives a
// breadth-first search, and a sink that records what reaches it.

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "engine/pipeline/filter.h"
#include "system/edge.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/system_fixture.h"

namespace engine_test {

inline EdgeVector transition(std::initializer_list<const Edge*> edges)
{
    std::vector<const Edge*> list(edges);
    list.push_back(nullptr);
    return EdgeVector::intern(list.data());
}

/// For a state: one successor per edge leaving a current location, all
/// sharing the state, then one with the state and no transition.
class EdgeTransitions : public pipeline::AbstractFilter<SymbolicState, Successor> {
public:
    explicit EdgeTransitions(const system_test::SmallSystem& model)
    {
        for (const auto& list : model.edges)
            for (const auto& e : list)
                edges.push_back({e.get(), transition({e.get()})});
    }

    bool put(SymbolicState* state) override
    {
        for (const auto& [edge, t] : edges) {
            if (state->getLocation(static_cast<size_t>(edge->getProcess()->getIndex())) != edge->getSource())
                continue;
            Successor s{state, t, nullptr};
            next->put(&s);
        }
        Successor end{state, EdgeVector::empty(), nullptr};
        return next->put(&end);
    }

private:
    std::vector<std::pair<const Edge*, EdgeVector>> edges;
};

/// Applies the clock guard, the update and the target locations of the
/// successor's transition to its own state; a guard that empties the zone
/// gives the state back. Nulls (ends of batches) stop here.
class ApplyTransition : public pipeline::AbstractFilter<Successor, Successor> {
public:
    bool put(Successor* s) override
    {
        if (s == nullptr)
            return true;
        SymbolicState* state = s->state;
        SymbolicEvalContext context(*state);
        for (const Edge* e : s->transition)
            if (e->getClockGuard() && (e->getClockGuard()->evaluate(context) == 0 || state->zone.isEmpty())) {
                state->recycle();
                return false;
            }
        for (const Edge* e : s->transition) {
            if (e->getUpdate())
                e->getUpdate()->evaluate(context);
            state->setLocation(static_cast<size_t>(e->getProcess()->getIndex()), e->getTarget());
        }
        return next->put(s);
    }
};

/// Stores every successor whose zone no stored state of the same discrete
/// state includes (the others are given back) and keeps the stored ones
/// waiting in arrival order. Owns the stored states.
class PassedList : public pipeline::Sink<Successor> {
public:
    ~PassedList() override
    {
        for (SymbolicState* s : stored)
            s->recycle();
    }

    bool put(Successor* s) override
    {
        for (SymbolicState* old : stored)
            if (s->state->relation(*old) & 2) {
                s->state->recycle();
                return false;
            }
        stored.push_back(s->state);
        waiting.push_back(s->state);
        return true;
    }

    /// Breadth-first: every waiting state (a clone of it) goes into head
    /// until none is left or `cap` states are stored.
    void search(pipeline::Sink<SymbolicState>& head, size_t cap)
    {
        while (!waiting.empty() && stored.size() < cap) {
            SymbolicState* next = waiting.front();
            waiting.pop_front();
            head.put(next->clone());
        }
    }

    bool reaches(const Location* location) const
    {
        for (SymbolicState* s : stored)
            for (const Location* l : s->locations)
                if (l == location)
                    return true;
        return false;
    }

    std::vector<SymbolicState*> stored;
    std::deque<SymbolicState*> waiting;
};

/// Records each successor (state, transition, guard) or null, answering
/// `answer`; takes the states and gives them back at the end.
class SuccessorSink : public pipeline::Sink<Successor> {
public:
    ~SuccessorSink() override
    {
        for (Successor& item : items)
            if (item.state != nullptr)
                item.state->recycle();
    }

    bool put(Successor* item) override
    {
        items.push_back(item == nullptr ? Successor{} : *item);
        nulls.push_back(item == nullptr);
        return answer;
    }

    std::vector<Successor> items;
    std::vector<bool> nulls;
    bool answer = true;
};

/// Records each state and gives it back at the end.
class StateSink : public pipeline::Sink<SymbolicState> {
public:
    ~StateSink() override
    {
        for (SymbolicState* s : states)
            s->recycle();
    }
    bool put(SymbolicState* s) override
    {
        states.push_back(s);
        return true;
    }
    std::vector<SymbolicState*> states;
};

} // namespace engine_test
