#pragma once
// The reachability driver's loop over a passed-waiting list, and the naive
// search it is checked against: a breadth-first search that keeps the
// explored zones of each discrete state as an explicit federation and
// explores every zone that no single zone explored before for its discrete
// state includes. A model gives initial() and successors(state, out) (states
// from its System's pool) and system().

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "dbm/fed.h"
#include "engine/passed_waiting_list.h"
#include "system/location.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace storage_test {

using Key = std::vector<int32_t>;

inline Key keyOf(const SymbolicState& s)
{
    Key k;
    for (size_t p = 0; p < s.locations.size(); ++p)
        k.push_back(s.getLocation(p)->getNumber());
    k.insert(k.end(), s.integers.begin(), s.integers.end());
    return k;
}

using Explored = std::map<Key, dbm::fed_t>;

inline void addZones(Explored& e, const SymbolicState& s)
{
    auto it = e.find(keyOf(s));
    if (it == e.end())
        it = e.emplace(keyOf(s), dbm::fed_t(s.zone.dim())).first;
    for (const dbm::fed_node_t* z = s.zone.head(); z != nullptr; z = z->next)
        it->second.addZoneInFront(z->zone);
}

// Explores every zone not inside a single zone explored before for its
// discrete state (an inclusion test per stored zone, as the lists make).
template <class Model>
Explored naiveSearch(const Model& m)
{
    Explored explored;
    std::deque<SymbolicState*> queue{m.initial()};
    std::vector<SymbolicState*> next;
    addZones(explored, *queue.front());
    while (!queue.empty()) {
        SymbolicState* s = queue.front();
        queue.pop_front();
        m.successors(*s, next);
        for (SymbolicState* t : next) {
            dbm::fed_t& known = explored.emplace(keyOf(*t), dbm::fed_t(t->zone.dim())).first->second;
            bool covered = false;
            for (const dbm::fed_node_t* z = known.head(); z != nullptr && !covered; z = z->next)
                covered = t->zone <= dbm::fed_t::fromZone(z->zone);
            if (covered) {
                t->recycle();
                continue;
            }
            addZones(explored, *t);
            queue.push_back(t);
        }
        next.clear();
        s->recycle();
    }
    return explored;
}

struct Recycler : pipeline::Sink<Successor> {
    bool put(Successor* s) override
    {
        s->state->recycle();
        return true;
    }
};

inline int32_t byInteger(const SymbolicState* s) { return s->integers[0] * 7 - s->getLocation(0)->getNumber(); }

// The reachability driver's loop over a list.
template <class Model>
Explored drive(const Model& m, PassedWaitingList& list)
{
    Explored explored;
    Successor first{m.initial(), EdgeVector::empty(), nullptr};
    first.state->mark = 1;
    list.put(&first);
    std::vector<SymbolicState*> next;
    SymbolicStateReference* ref = nullptr;
    while (list.get(&ref)) {
        SymbolicState* s = m.system()->allocateState();
        ref->load(*s);
        ref->release(s->mark == 0);
        addZones(explored, *s);
        m.successors(*s, next);
        for (SymbolicState* t : next) {
            t->mark = 1;
            Successor succ{t, EdgeVector::empty(), nullptr};
            list.put(&succ);
        }
        next.clear();
        s->recycle();
    }
    return explored;
}

inline void fillPool(System& system, size_t n)
{
    std::vector<SymbolicState*> states;
    for (size_t k = 0; k < n; ++k)
        states.push_back(system.allocateState());
    for (SymbolicState* s : states)
        s->recycle();
}

} // namespace storage_test
